// The CliSiTef client through the TEF component, the data module's handlers
// and the fake SiTef library (a real shared object, its dialogue scripted).
// The scripts check the answers the library gets: a wrong answer or
// Continua ends the function with -2 and an "erro" in the journal.
#include "common/app/home.h"
#include "common/util/cp1252.h"
#include "common/util/datetime.h"
#include "payments/tef/tef_clisitef.h"
#include "payments/tef/tef_componente.h"
#include "payments/tef/tef_dm_handlers.h"
#include "testing/manual_clock.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace zel::tef;
using Msg = TZarTEFDOperacaoMensagem;
using json = nlohmann::json;

// The fake is loaded as a real shared object from the build tree, so it has to be built before
// these tests run.
const fs::path kPastaFake = fs::path(ZEL_BINARY_DIR) / "testing" / "fake_clisitef";
// 17/12/2026 10:20:30.
const double kAgora = zel::EncodeDate(2026, 12, 17) + zel::EncodeTime(10, 20, 30);

// Each "passo" is what one Continua call returns: status, command, field, minimum and maximum
// length, then the text. The last two columns are what the client must send in the following call:
// the answer and the Continua value. Status 10000 means more passes follow and 0 ends the
// function. The raw string leaves \n and \xE7 as escapes for the fake to decode.
const char *const kVendaAprovada = R"(configura 0
inicia 10000
passo 10000 1 5005 0 0 | Opera\xE7\xE3o@processando | | 0
passo 10000 21 0 0 0 | 1:A Vista;2:Parcelado; | 1 | 0
passo 10000 30 1500 1 20 | Vendedor | Concei\xE7\xE3o | 0
passo 10000 23 0 0 0 | | | 0
passo 10000 23 0 0 0 | | | 0
passo 10000 0 100 0 0 | 0200 | | 0
passo 10000 0 121 0 0 | VIA CLIENTE\nVALOR 1.234,50 | | 0
passo 10000 0 122 0 0 | VIA LOJA\nVALOR 1.234,50 | | 0
passo 10000 0 133 0 0 | 777001 | | 0
passo 10000 0 134 0 0 | 123456 | | 0
passo 10000 0 135 0 0 | AUT001 | | 0
passo 10000 0 156 0 0 | REDETESTE | | 0
passo 10000 0 951 0 0 | 2 | | 0
passo 0 0 0 0 0 | |
)";

class CliSiTefTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The home folder is shared by the whole process, so TearDown has to reset it for the
        // tests that follow.
        zel::setHomeFolder(m_dir.path() / "home");
        ::setenv("ZEL_FAKE_CLISITEF_SCRIPT", (m_dir / "roteiro").c_str(), 1);
        ::setenv("ZEL_FAKE_CLISITEF_JOURNAL", (m_dir / "journal").c_str(), 1);
        m_relogio.setAdvanceOnSleep(true);
        // Comes before the handlers below are assigned, so that theirs are the ones in force
        // whatever Ligar installs.
        m_dm.Ligar(m_tefd);
        m_tefd.OnExibeMsg = [this](Msg op, const std::string &texto, int &resultado) {
            m_mensagens.emplace_back(op, texto);
            // Only yes/no questions use up a queued answer. With the queue empty, resultado keeps
            // the value the caller gave it.
            if (op == Msg::opmYesNo && !m_simNao.empty()) {
                resultado = m_simNao.front();
                m_simNao.erase(m_simNao.begin());
            }
        };
        m_tefd.SetPathBackup(backup().string());
        m_tefd.SetArqLOG((m_dir / "tef.log").string());
        m_tefd.ImprimirViaClienteReduzida = true;
        m_tefd.SetGPAtual(TZarTEFDTipo::gpCliSiTef);
        TZarTEFDCliSiTef &c = cliente();
        c.API().PathDLL = kPastaFake.string();
        c.API().NomeDLL = "libfakeclisitef.so";
        c.CodigoLoja = "00000000";
        c.EnderecoIP = "127.0.0.1";
        c.NumeroTerminal = "ZL000001";
        c.CNPJEstabelecimento = "11222333000181";
        c.CNPJSoftwareHouse = "44555666000199";
        // Answers with the next queued pair. The item is a position in opcoes counted from zero,
        // not the number shown in the option; with no pair queued, item and voltar stay as the
        // caller set them.
        c.OnExibeMenu = [this](const std::string &, const std::vector<std::string> &opcoes, int &item, bool &voltar) {
            m_menus.push_back(opcoes);
            if (m_escolhas.empty())
                return;
            item = m_escolhas.front().first;
            voltar = m_escolhas.front().second;
            m_escolhas.erase(m_escolhas.begin());
        };
        // Plays the operator's typing. An empty queue means that nothing was typed, which abandons
        // the field, and the text "<voltar>" stands for going back, with an empty answer.
        c.OnObtemCampo = [this](const std::string &, int, int, int, TZarTEFDCliSiTefOperacaoCampo,
                                std::string &resposta, bool &digitado, bool &voltar) {
            if (m_digitados.empty()) {
                digitado = false;
                return;
            }
            resposta = m_digitados.front();
            m_digitados.erase(m_digitados.begin());
            voltar = resposta == "<voltar>";
            if (voltar)
                resposta.clear();
        };
    }

    void TearDown() override { zel::setHomeFolder({}); }

    TZarTEFDCliSiTef &cliente() { return m_tefd.TEFCliSiTef(); }
    fs::path backup() const { return m_dir.path() / "backup"; }

    void roteiro(const std::string &texto) { zel::testing::writeFile(m_dir / "roteiro", texto); }

    void inicializar(TEstadoECFSimulado estado = TEstadoECFSimulado::tpsVenda)
    {
        // The simulated printer's state is set before Inicializar, so that it is already in place
        // if the start has to consult it.
        m_dm.EstadoEcfTEF = estado;
        m_tefd.Inicializar(TZarTEFDTipo::gpCliSiTef);
    }

    /// One card sale as the module's TEF object runs it.
    bool venda(double valor, const std::string &documento = "")
    {
        m_dm.EstadoEcfTEF = TEstadoECFSimulado::tpsVenda;
        // The subtotal equals the card amount, so this one card covers the whole sale.
        m_dm.ValorSubTotalTef = valor;
        inicializar();
        return m_tefd.CRT(valor, "0", documento, 0);
    }

    // Reads the fake's journal, one JSON object per line, keeping the calls to one function or all
    // of them when no name is given. A journal not yet written counts as no calls.
    std::vector<json> journal(const std::string &funcao = {}) const
    {
        std::vector<json> linhas;
        std::error_code ec;
        if (!fs::exists(m_dir / "journal", ec))
            return linhas;
        std::istringstream in{zel::testing::readFile(m_dir / "journal")};
        std::string linha;
        while (std::getline(in, linha)) {
            json j = json::parse(linha);
            if (funcao.empty() || j["funcao"] == funcao)
                linhas.push_back(j);
        }
        return linhas;
    }
    // The Continua values in call order. The value at position n answers the pass returned by call
    // n - 1, so the first answers nothing.
    std::vector<int> continuas() const
    {
        std::vector<int> c;
        for (const json &j : journal("Continua"))
            c.push_back(j["continua"]);
        return c;
    }
    // Collects the mismatches the fake noted. An empty result means that no answer or Continua
    // value differed from the script, which is why many tests compare it with "".
    std::string errosDoRoteiro() const
    {
        std::string erros;
        for (const json &j : journal("Continua"))
            if (j.contains("erro"))
                erros += j["erro"].get<std::string>() + "\n";
        return erros;
    }
    // Matches the whole text, line breaks included, and not a part of it.
    bool mostrou(const std::string &texto) const
    {
        for (const auto &[op, t] : m_mensagens)
            if (t == texto)
                return true;
        return false;
    }
    // Lists the files in the backup folder. A folder that does not exist sets the error code and
    // gives an empty list, so tests can ask before anything was written.
    std::vector<fs::path> backups() const
    {
        std::vector<fs::path> arquivos;
        std::error_code ec;
        for (fs::directory_iterator it{backup(), ec}, fim; !ec && it != fim; it.increment(ec))
            if (it->is_regular_file())
                arquivos.push_back(it->path());
        return arquivos;
    }

    zel::testing::TempDir m_dir{"clisitef"};
    // Declared before the component that is built with it, so it is constructed first and
    // destroyed later.
    zel::testing::ManualClock m_relogio{kAgora};
    TZarTEFD m_tefd{m_relogio};
    TDMNFCeTef m_dm;
    std::vector<std::pair<Msg, std::string>> m_mensagens;
    // This queue and the ones for menus and typed fields are consumed from the front, so their
    // order must follow the script's passes.
    std::vector<int> m_simNao;
    std::vector<std::pair<int, bool>> m_escolhas;
    std::vector<std::vector<std::string>> m_menus;
    std::vector<std::string> m_digitados;
};

TEST_F(CliSiTefTest, ApprovedSaleIsPendingUntilPrintedThenConfirmed)
{
    roteiro(kVendaAprovada);
    // Position 0 is the option "1:A Vista", and the script expects its code "1" as the answer.
    m_escolhas = {{0, false}};
    // Typed in UTF-8; the script compares the CP1252 bytes, so the client must convert before
    // answering.
    m_digitados = {"Conceição"};
    ASSERT_TRUE(venda(1234.50)) << errosDoRoteiro();
    EXPECT_EQ(errosDoRoteiro(), "");

    const auto configura = journal("Configura");
    ASSERT_EQ(configura.size(), 1u);
    // The client numbers the two CNPJs in this string, 1 for the establishment and 2 for the
    // software house.
    EXPECT_EQ(configura[0]["parametros"], "[ParmsClient=1=11222333000181;2=44555666000199]");
    EXPECT_EQ(configura[0]["ip"], "127.0.0.1");
    EXPECT_EQ(configura[0]["loja"], "00000000");
    EXPECT_EQ(configura[0]["terminal"], "ZL000001");
    const auto inicia = journal("Inicia");
    ASSERT_EQ(inicia.size(), 1u);
    EXPECT_EQ(inicia[0]["modalidade"], 0);
    EXPECT_EQ(inicia[0]["valor"], "1.234,50");
    EXPECT_EQ(inicia[0]["cupom"], "102030"); // no document: the time
    EXPECT_EQ(inicia[0]["data"], "20261217");
    EXPECT_EQ(inicia[0]["hora"], "102030");
    EXPECT_EQ(inicia[0]["operador"], "");
    EXPECT_EQ(inicia[0]["parametros"], "[10]");
    // Thirteen passes with status 10000 and the closing one with status 0.
    EXPECT_EQ(journal("Continua").size(), 14u);
    ASSERT_EQ(m_menus.size(), 1u);
    // The semicolon that ends the scripted list adds no empty third option.
    EXPECT_EQ(m_menus[0], (std::vector<std::string>{"1:A Vista", "2:Parcelado"}));
    EXPECT_TRUE(mostrou("Operação\r\nprocessando")); // CP1252 from the library
    // Approval alone settles nothing with the library; that waits until the vouchers are printed.
    EXPECT_TRUE(journal("Finaliza").empty());

    ASSERT_EQ(m_tefd.RespostasPendentes().Count(), 1);
    // The cast to a reference throws if the pending response is of another type, so the test fails
    // here instead of reading wrong members.
    const auto &r = dynamic_cast<const TZarTEFDRespCliSiTef &>(m_tefd.RespostasPendentes()[0]);
    EXPECT_EQ(r.NSU, "123456");
    EXPECT_EQ(r.NSU_TEF, "777001");
    EXPECT_EQ(r.Rede, "REDETESTE");
    EXPECT_EQ(r.CodigoAutorizacaoTransacao, "AUT001");
    EXPECT_EQ(r.NFCeSAT.Bandeira, "2");
    // Comes from field 100, "0200", whose first two digits 02 mean credit.
    EXPECT_TRUE(r.Credito);
    // Field 121 fills the first copy and field 122 the second, each split into lines at the line
    // breaks.
    EXPECT_EQ(r.ImagemComprovante1aVia, (std::vector<std::string>{"VIA CLIENTE", "VALOR 1.234,50"}));
    EXPECT_EQ(r.ImagemComprovante2aVia, (std::vector<std::string>{"VIA LOJA", "VALOR 1.234,50"}));
    EXPECT_EQ(r.Header, "CRT");
    EXPECT_EQ(r.DocumentoVinculado, "102030");
    EXPECT_DOUBLE_EQ(r.ValorTotal, 1234.50);
    // Sequences 100 to 103 of field 899 are the client's own record of the operation, kept beside
    // the library's fields: kind, identifier, document and amount.
    EXPECT_EQ(r.Conteudo.LeInformacao(899, 100), "CRT");
    EXPECT_EQ(r.Conteudo.LeInformacao(899, 101), std::to_string(cliente().IDSeq()));
    EXPECT_EQ(r.Conteudo.LeInformacao(899, 102), "102030");
    // The amount is stored in cents without separators, unlike the "1.234,50" sent to the library.
    EXPECT_EQ(r.Conteudo.LeInformacao(899, 103), "123450");
    EXPECT_EQ(r.Conteudo.LeInformacao(1500, 0), "Concei\\xE7\\xE3o"); // stored escaped
    EXPECT_EQ(r.TipoGP, TZarTEFDTipo::gpCliSiTef);
    ASSERT_EQ(backups().size(), 1u); // the one written during the dialogue is gone
    EXPECT_EQ(backups()[0].filename(), "Zar_CliSiTef_001.tef");
    EXPECT_FALSE(m_tefd.TecladoBloqueado());

    // Printing is what completes the sale: each copy reaches the module as one text joined with CR
    // LF, the library gets its confirmation, and the backup and the pending response go away.
    m_tefd.ImprimirTransacoesPendentes();
    ASSERT_EQ(m_dm.ViasTef.size(), 2u);
    EXPECT_EQ(m_dm.ViasTef[0], "VIA CLIENTE\r\nVALOR 1.234,50");
    const auto finaliza = journal("Finaliza");
    ASSERT_EQ(finaliza.size(), 1u);
    EXPECT_EQ(finaliza[0]["confirma"], 1);
    // Must be the document given to Inicia, because the library is told by it which transaction to
    // settle.
    EXPECT_EQ(finaliza[0]["cupom"], "102030");
    EXPECT_EQ(finaliza[0]["data"], "20261217");
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(m_tefd.RespostasPendentes().Count(), 0);
}

TEST_F(CliSiTefTest, ConfigurationErrorIsRaisedAndTheClientStaysUninitialized)
{
    // Makes the library's configuration call return 10, which must come back as the matching
    // translated message.
    roteiro("configura 10\n");
    try {
        inicializar();
        // Reached only if nothing was raised; without it a silent success would pass.
        ADD_FAILURE() << "initialized";
    } catch (const EZarTEFDErro &e) {
        EXPECT_EQ(std::string(e.what()), TZarTEFCliSiTefAPI::TraduzirErroInicializacao(10));
    }
    EXPECT_FALSE(cliente().Inicializado());
    EXPECT_FALSE(cliente().API().Inicializada());
    // A failed start leaves the client refusing operations instead of calling a library that was
    // never configured.
    EXPECT_THROW(m_tefd.ADM(), EZarTEFDErro); // "CliSiTEF não inicializado"

    TZarTEFDCliSiTef &c = cliente();
    // The script still answers the configuration with 10, so getting the event's message instead
    // shows that the missing handler is checked first.
    c.OnExibeMenu = nullptr;
    try {
        inicializar();
        ADD_FAILURE() << "initialized";
    } catch (const EZarTEFDErro &e) {
        EXPECT_EQ(std::string(e.what()), "Evento \"OnExibeMenu\" não programado");
    }
}

// ----- the end of each pass -----

struct CasoPasso {
    const char *nome;
    const char *passos;                     // the passes, ending the function with status 0
    std::vector<std::pair<int, bool>> menu; // (item, VoltarMenu) per menu
    std::vector<bool> esperas;              // the wait event's answers, in turn
    std::vector<std::string> digitados;
    std::vector<int> simNao;
    int finalizacoes;                       // Finaliza(0) calls after the loop
};

std::ostream &operator<<(std::ostream &os, const CasoPasso &c)
{
    return os << c.nome;
}

// Joins the scripted client fixture with the case table, so each case gets its own folders,
// journal and queues.
class CliSiTefPassoTest : public CliSiTefTest, public ::testing::WithParamInterface<CasoPasso> {};

// An interrupted wait must send -1 in the next Continua. For command 52, and for command 3 once
// field 107 has arrived, the interruption must also undo the transaction with one Finaliza(0)
// after the loop; for command 23 it must not.
TEST_P(CliSiTefPassoTest, NextContinuaIsTheOneTheLibraryExpects)
{
    const CasoPasso &c = GetParam();
    // The closing pass has status 0 in every case, so the function ends well even after a -1 and
    // ADM returns true.
    roteiro(std::string("inicia 10000\n") + c.passos + "passo 0 0 0 0 0 | |\n");
    m_escolhas = c.menu;
    // A typed amount is rewritten before it is sent: "1234.5" must reach the library as
    // "1.234,50".
    m_digitados = c.digitados;
    // The library wants "0" for yes and "1" for no, so the dialog's 6 becomes "0" and its 0
    // becomes "1". At field 5013 a no also clears the interruption noted earlier, so the next
    // Continua is 0 again and not -1.
    m_simNao = c.simNao;
    // Shared because the handler stored in the component outlives this local, and because the test
    // checks afterwards what is left in the queue.
    auto esperas = std::make_shared<std::vector<bool>>(c.esperas);
    inicializar(TEstadoECFSimulado::tpsLivre);
    m_tefd.OnAguardaResp = [esperas](const std::string &, int, bool &interromper) {
        // Once the queue is used up, further waits go on uninterrupted.
        if (esperas->empty())
            return;
        interromper = esperas->front();
        esperas->erase(esperas->begin());
    };
    EXPECT_TRUE(m_tefd.ADM()) << errosDoRoteiro();
    EXPECT_EQ(errosDoRoteiro(), "");
    // Leftover answers would mean that the client raised fewer wait events than the case expects.
    EXPECT_TRUE(esperas->empty());
    // Counts only the calls that undo, those with 0, so a confirmation would not be mistaken for
    // one.
    int desfeitas = 0;
    for (const json &f : journal("Finaliza"))
        desfeitas += f["confirma"] == 0 ? 1 : 0;
    EXPECT_EQ(desfeitas, c.finalizacoes);
    // However the passes ended, the keyboard must be free and no wait left open, or the operator
    // would be stuck.
    EXPECT_FALSE(m_tefd.TecladoBloqueado());
    EXPECT_FALSE(cliente().AguardandoResposta());
}

// The last column of each pass is the Continua the client owes: 0 goes on, 1 goes back and -1
// gives up. In the menus, position 2 of a two-item list is past the end and gives -1, while
// position 1 of "10:Dez;20:Vinte" answers the code 20. Going back wins over the position: 5 with
// the back flag set gives 1, not -1.
INSTANTIATE_TEST_SUITE_P(
    FimDoPasso, CliSiTefPassoTest,
    ::testing::Values(
        CasoPasso{"MenuSemEscolha", "passo 10000 21 0 0 0 | 1:A;2:B | | -1\n", {{-1, false}}, {}, {}, {}, 0},
        CasoPasso{"MenuAlemDaLista", "passo 10000 21 0 0 0 | 1:A;2:B; | | -1\n", {{2, false}}, {}, {}, {}, 0},
        CasoPasso{"MenuEscolhido", "passo 10000 21 0 0 0 | 10:Dez;20:Vinte | 20 | 0\n", {{1, false}}, {}, {}, {}, 0},
        CasoPasso{"VoltarMenuVence", "passo 10000 21 0 0 0 | 1:A;2:B | | 1\n", {{5, true}}, {}, {}, {}, 0},
        CasoPasso{"VoltarNoCampo", "passo 10000 30 1500 0 9 | Campo | | 1\n", {}, {}, {"<voltar>"}, {}, 0},
        CasoPasso{"CampoAbandonado", "passo 10000 30 1500 0 9 | Campo | | -1\n", {}, {}, {}, {}, 0},
        CasoPasso{"EsperaInterrompida", "passo 10000 23 0 0 0 | | | -1\n", {}, {true}, {}, {}, 0},
        CasoPasso{"NaoNa5013LimpaInterrupcao",
                  "passo 10000 23 0 0 0 | | | -1\npasso 10000 20 5013 0 0 | Continua? | 1 | 0\n", {}, {true}, {},
                  {0}, 0},
        CasoPasso{"SimNaPergunta", "passo 10000 20 0 0 0 | | 0 | 0\n", {}, {}, {}, {6}, 0},
        CasoPasso{"Espera52InterrompidaDesfaz", "passo 10000 52 0 0 0 | | | -1\n", {}, {true}, {}, {}, 1},
        CasoPasso{"Espera52SemInterrupcao", "passo 10000 52 0 0 0 | | | 0\n", {}, {false}, {}, {}, 0},
        CasoPasso{"Mensagem3ComEsperaDesfaz",
                  "passo 10000 0 107 0 0 | x | | 0\npasso 10000 3 0 0 0 | Retire o cartao | | -1\n", {}, {true}, {},
                  {}, 1},
        CasoPasso{"ValorDigitado", "passo 10000 34 0 0 0 | Valor | 1.234,50 | 0\n", {}, {}, {"1234.5"}, {}, 0}),
    [](const ::testing::TestParamInfo<CasoPasso> &info) { return std::string(info.param.nome); });

TEST_F(CliSiTefTest, AdministrativeVoucherIsPrintedAsAReportThenConfirmed)
{
    // The doubled backslash leaves a literal \n for the fake to turn into the voucher's line
    // break.
    roteiro("inicia 10000\n"
            "passo 10000 0 121 0 0 | REIMPRESSAO\\nLINHA | | 0\n"
            "passo 10000 0 133 0 0 | 777009 | | 0\n"
            "passo 0 0 0 0 0 | |\n");
    cliente().Restricoes = "";
    inicializar(TEstadoECFSimulado::tpsLivre);
    EXPECT_TRUE(m_tefd.ADM()) << errosDoRoteiro();
    const auto inicia = journal("Inicia");
    ASSERT_EQ(inicia.size(), 1u);
    // ADM starts function 110 where a card sale starts 0, and it has no amount, so "0,00" is sent.
    EXPECT_EQ(inicia[0]["modalidade"], 110);
    EXPECT_EQ(inicia[0]["valor"], "0,00");
    EXPECT_EQ(inicia[0]["parametros"], ""); // unlike a sale, no "[10]"
    // ADM has already printed the voucher and, as checked below, confirmed it. No call to
    // ImprimirTransacoesPendentes is needed, unlike after a sale.
    EXPECT_EQ(m_dm.ViasTef, (std::vector<std::string>{"REIMPRESSAO\r\nLINHA"}));
    const auto finaliza = journal("Finaliza");
    ASSERT_EQ(finaliza.size(), 1u);
    EXPECT_EQ(finaliza[0]["confirma"], 1);
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(m_tefd.RespostasPendentes().Count(), 0);
}

TEST_F(CliSiTefTest, QrCodeIsShownThenRemoved)
{
    roteiro("inicia 10000\n"
            "passo 10000 50 0 0 0 | 00020101021226@br.gov.bcb.pix | | 0\n"
            "passo 10000 51 0 0 0 | | | 0\n"
            "passo 0 0 0 0 0 | |\n");
    std::vector<std::string> qr;
    // Command 50 delivers the code and command 51 takes it away. The handler sees the removal as
    // an empty string, so it must treat empty as a request to hide the code.
    m_tefd.OnExibeQRCode = [&qr](const std::string &dados) { qr.push_back(dados); };
    inicializar(TEstadoECFSimulado::tpsLivre);
    EXPECT_TRUE(m_tefd.ADM()) << errosDoRoteiro();
    EXPECT_EQ(qr, (std::vector<std::string>{"00020101021226\r\nbr.gov.bcb.pix", ""}));
}

// ----- finalizing -----

TEST_F(CliSiTefTest, FinalizingTheSameDocumentTwiceCallsTheLibraryOnce)
{
    // No passes are needed, since this test only initializes and finalizes.
    roteiro("");
    inicializar(TEstadoECFSimulado::tpsLivre);
    // The first call decides. The second repeats it and the third contradicts it with false, yet
    // neither reaches the library, so a confirmed document cannot be undone afterwards.
    cliente().FinalizarTransacao(true, "000123", "");
    cliente().FinalizarTransacao(true, "000123", "");
    cliente().FinalizarTransacao(false, "000123", "");
    const auto finaliza = journal("Finaliza");
    ASSERT_EQ(finaliza.size(), 1u);
    EXPECT_EQ(finaliza[0]["confirma"], 1);
    // No function was started here, so the date and time sent are those of the clock.
    EXPECT_EQ(finaliza[0]["data"], "20261217");
    EXPECT_EQ(finaliza[0]["hora"], "102030");
}

struct CasoDesfazer {
    const char *nome;
    const char *campos; // command-0 passes of an administrative function
    // Set only after the administrative function has ended, so it affects the undoing alone.
    TEstadoECFSimulado estado;
    // Zero means that the library must not be called at all, in which case confirma is not
    // checked.
    int chamadas;       // Finaliza calls
    int confirma;       // its value
    // Empty when the operator must see nothing.
    const char *mensagem;
};

std::ostream &operator<<(std::ostream &os, const CasoDesfazer &c)
{
    return os << c.nome;
}

// Runs the undo table on the same scripted client, with a fresh journal for each case.
class CliSiTefDesfazerTest : public CliSiTefTest, public ::testing::WithParamInterface<CasoDesfazer> {};

// Each case first runs an administrative function that leaves its fields in the client's response,
// then asks for that transaction to be undone. The fields and the printer's state decide what the
// library and the operator are told.
TEST_P(CliSiTefDesfazerTest, UndoingTellsTheLibraryAndTheOperator)
{
    const CasoDesfazer &c = GetParam();
    roteiro(std::string("inicia 10000\n") + c.campos + "passo 0 0 0 0 0 | |\n");
    inicializar(TEstadoECFSimulado::tpsLivre);
    ASSERT_TRUE(m_tefd.ADM()) << errosDoRoteiro();
    m_dm.EstadoEcfTEF = c.estado;
    // Drops the messages of the administrative function, so that only those of the undoing are
    // counted.
    m_mensagens.clear();
    cliente().FinalizarTransacao(false, "000123", "");
    const auto finaliza = journal("Finaliza");
    ASSERT_EQ(static_cast<int>(finaliza.size()), c.chamadas);
    // With no call expected the list is empty, and element 0 must not be read.
    if (c.chamadas > 0) {
        EXPECT_EQ(finaliza[0]["confirma"], c.confirma);
    }
    if (*c.mensagem) {
        ASSERT_EQ(m_mensagens.size(), 1u);
        EXPECT_EQ(m_mensagens[0].first, Msg::opmOK);
        EXPECT_EQ(m_mensagens[0].second, c.mensagem);
    } else {
        EXPECT_TRUE(m_mensagens.empty());
    }
}

// Field 110 marks a cancellation: undoing it sends 1 instead of 0 and shows the number 5555 from
// field 134. With field 56, a reprint, neither the library nor the operator is told anything. The
// other two cases both send 0 and differ only in the message, which asks to keep the coupon when
// the printer is in the middle of a sale.
INSTANTIATE_TEST_SUITE_P(
    Desfazer, CliSiTefDesfazerTest,
    ::testing::Values(
        CasoDesfazer{"CancelamentoConfirma", "passo 10000 0 110 0 0 | x | | 0\npasso 10000 0 134 0 0 | 5555 | | 0\n",
                     TEstadoECFSimulado::tpsVenda, 1, 1,
                     "Transação T.E.F. realizada com sucesso.\r\nPara reimpressão, favor solicitar o último "
                     "cupom.\r\n5555\r\nNo caso da Cielo, utilize apenas os 6 últimos dígitos"},
        CasoDesfazer{"Reimpressao", "passo 10000 0 56 0 0 | x | | 0\n", TEstadoECFSimulado::tpsVenda, 0, 0, ""},
        CasoDesfazer{"EstadoOutro", "", TEstadoECFSimulado::tpsSubTotal, 1, 0, "Transação T.E.F. não efetuada."},
        CasoDesfazer{"EstadoVenda", "", TEstadoECFSimulado::tpsVenda, 1, 0,
                     "Transação T.E.F. não efetuada.\r\nFavor reter o Cupom"}),
    [](const ::testing::TestParamInfo<CasoDesfazer> &info) { return std::string(info.param.nome); });

// ----- callbacks that raise, card data, buffers -----

TEST_F(CliSiTefTest, ThrowingCallbackEndsTheLibraryFunctionThenReachesTheCaller)
{
    // After the menu the script expects -1 twice and only then returns status -1. The client must
    // therefore keep calling Continua after the handler has thrown, until the library itself ends
    // the function.
    roteiro("inicia 10000\n"
            "passo 10000 0 1 0 0 | 1 | | 0\n"
            "passo 10000 21 0 0 0 | 1:A;2:B | | -1\n"
            "passo 10000 1 0 0 0 | ainda | | -1\n"
            "passo -1 0 0 0 0 | |\n");
    inicializar(TEstadoECFSimulado::tpsLivre);
    // Replaces the queue-driven handler once the client is initialized, because initialization
    // insists on having one.
    cliente().OnExibeMenu = [](const std::string &, const std::vector<std::string> &, int &, bool &) {
        throw std::runtime_error("tela fechada");
    };
    // The inner block checks the message and throws again, so that both the text and the type are
    // verified.
    EXPECT_THROW(
        {
            try {
                m_tefd.ADM();
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), "tela fechada");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(errosDoRoteiro(), "");
    // The first call answers nothing and the second answers field 1. The menu handler then throws,
    // so the third call gives up, and so does the fourth, after the message "ainda".
    EXPECT_EQ(continuas(), (std::vector<int>{0, 0, -1, -1}));
    // The status the library ended with is kept, although the caller received an exception.
    EXPECT_EQ(cliente().UltimoSTS(), -1);
    EXPECT_FALSE(m_tefd.TecladoBloqueado());
    EXPECT_FALSE(cliente().AguardandoResposta());
    EXPECT_TRUE(backups().empty()); // the copy written at field 1 is gone
}

TEST_F(CliSiTefTest, TypedCardDataReachesTheLibraryButNoFileOrLog)
{
    // The first three are asked by fields 512 to 514 and must be hidden because of the field: an
    // expiry date or a short code does not look like a card number. The last is asked by the
    // ordinary field 4711 and can be recognized only by its digits.
    const std::string numero = "4111111111111111", validade = "0931", codigo = "987", outroCartao = "5555555555554444";
    roteiro("inicia 10000\n"
            "passo 10000 30 512 13 19 | Numero do cartao | " + numero + " | 0\n"
            "passo 10000 30 513 4 4 | Vencimento | " + validade + " | 0\n"
            "passo 10000 30 514 3 4 | Codigo de seguranca | " + codigo + " | 0\n"
            "passo 10000 30 4711 0 20 | Outro campo | " + outroCartao + " | 0\n"
            "passo 10000 30 4712 0 20 | Pedido | 4111111111111112 | 0\n"
            "passo 10000 0 121 0 0 | COMPROVANTE | | 0\n"
            "passo 10000 0 133 0 0 | 777002 | | 0\n"
            "passo 10000 0 134 0 0 | 654321 | | 0\n"
            "passo 0 0 0 0 0 | |\n");
    // Must follow the order of the five typed fields in the script, as each question takes the
    // next one.
    m_digitados = {numero, validade, codigo, outroCartao, "4111111111111112"};
    // Has the exchanged contents written to the log; otherwise finding no card data there would
    // prove little.
    cliente().LogDebug = true;
    ASSERT_TRUE(venda(10.0, "000123")) << errosDoRoteiro();
    EXPECT_EQ(errosDoRoteiro(), "");
    std::vector<std::string> recebidos;
    for (const json &j : journal("Continua"))
        recebidos.push_back(j["buffer"]);
    // The first call carries no answer to a question, so the typed values are in calls 2 to 6.
    // They must arrive exactly as typed, since hiding applies only to what is kept.
    EXPECT_EQ(std::vector<std::string>(recebidos.begin() + 1, recebidos.begin() + 6),
              (std::vector<std::string>{numero, validade, codigo, outroCartao, "4111111111111112"}));

    ASSERT_EQ(backups().size(), 1u);
    // The three places where an answer could stay: the log, the backup on disk and the pending
    // response in memory, from which vouchers and properties are read.
    const std::string arquivos[] = {zel::testing::readFile(m_dir / "tef.log"), zel::testing::readFile(backups()[0]),
                                    m_tefd.RespostasPendentes()[0].Conteudo.Texto()};
    for (const std::string &texto : arquivos) {
        for (const std::string &segredo : {numero, validade, codigo, outroCartao})
            EXPECT_EQ(texto.find(segredo), std::string::npos) << segredo << " in:\n" << texto;
    }
    // A number that fails the Luhn check is an ordinary answer.
    EXPECT_EQ(m_tefd.RespostasPendentes()[0].Conteudo.LeInformacao(4712, 0), "4111111111111112");
    // Shows that the exchange was logged, with the sixteen-digit numbers replaced by their length.
    EXPECT_NE(arquivos[0].find("Buffer = <16 caracteres>"), std::string::npos);
}

TEST_F(CliSiTefTest, OversizedTextsStayInsideTheBuffers)
{
    // The library's text fills all 20001 bytes without a NUL; the answer
    // typed next is 30000 characters, of which the library gets 20000.
    roteiro("inicia 10000\n"
            "passo 10000 1 0 0 0 | @encher | | 0\n"
            "passo 10000 30 1500 0 0 | Campo | #20000 | 0\n"
            "passo 0 0 0 0 0 | |\n");
    // Longer than the answer buffer, so the client must cut it; "#20000" in the script checks the
    // length that arrives.
    m_digitados = {std::string(30000, '7')};
    inicializar(TEstadoECFSimulado::tpsLivre);
    EXPECT_TRUE(m_tefd.ADM()) << errosDoRoteiro();
    EXPECT_EQ(errosDoRoteiro(), "");
    bool cheia = false;
    // The message must hold all 20001 bytes and nothing after them, so the reading has to stop at
    // the end of the buffer and not look for a NUL.
    for (const auto &[op, texto] : m_mensagens)
        cheia = cheia || (op == Msg::opmExibirMsgOperador && texto == std::string(20001, 'A'));
    EXPECT_TRUE(cheia);
}

// ----- the response -----

TEST(CliSiTefRespostaTest, EscapedValuesReadBackUnchanged)
{
    TZarTEFDRespCliSiTef r;
    // Mixes what could break a line-based file or its decoding: a literal \x41, an accented
    // letter, a line break and a control byte. The tilde is printable and must stay as it is.
    const std::string valor = "a\\x41b ç\r\n\x01~";
    r.GravaInformacao(1500, valor);
    const std::string gravado = r.Conteudo.LeInformacao(1500, 0);
    // The backslash itself is escaped as \x5C. Otherwise the literal \x41 would read back as the
    // letter A.
    EXPECT_EQ(gravado, "a\\x5Cx41b \\xE7\\x0D\\x0A\\x01~");
    // DesEscapar gives back CP1252 bytes, so the comparison converts them to UTF-8 first.
    EXPECT_EQ(zel::Cp1252ToUtf8(TZarTEFDRespCliSiTef::DesEscapar(gravado)), valor);
    r.GravaInformacao(102, "Crédito à vista");
    // The properties receive the text unescaped and in UTF-8, so only code that reads Conteudo
    // directly sees the escapes.
    r.ConteudoToProperty();
    EXPECT_EQ(r.ModalidadePagtoDescrita, "Crédito à vista");

    // List fields take the next empty sequence; others are replaced.
    r.GravaInformacao(141, "01/01");
    r.GravaInformacao(141, "01/02");
    r.GravaInformacao(1500, "x");
    // A list field is numbered from sequence 1, while a field that is replaced stays at sequence
    // 0.
    EXPECT_EQ(r.Conteudo.LeInformacao(141, 1), "01/01");
    EXPECT_EQ(r.Conteudo.LeInformacao(141, 2), "01/02");
    EXPECT_EQ(r.Conteudo.LeInformacao(1500, 0), "x");
}

TEST(CliSiTefRespostaTest, ModalityFieldSetsKindAndInstalments)
{
    struct Caso {
        const char *modalidade;
        bool debito, credito, voucher;
        TZarTEFRespParceladoPor por;
        TZarTEFRespTipoOperacao operacao;
    };
    using P = TZarTEFRespParceladoPor;
    using O = TZarTEFRespTipoOperacao;
    // The first two digits give the kind of card: 01 debit, 02 credit and 03 voucher. The last two
    // give the way of paying: 00 at once, 01 post-dated, 02 instalments by the shop and 03
    // instalments by the administrator. Any other ending, such as 09, falls into opOutras.
    for (const Caso &c : {Caso{"0202", false, true, false, P::parcLoja, O::opParcelado},
                          Caso{"0303", false, false, true, P::parcADM, O::opParcelado},
                          Caso{"0100", true, false, false, P::parcNenhum, O::opAvista},
                          Caso{"0201", false, true, false, P::parcNenhum, O::opPreDatado},
                          Caso{"0209", false, true, false, P::parcNenhum, O::opOutras}}) {
        SCOPED_TRACE(c.modalidade);
        TZarTEFDRespCliSiTef r;
        r.GravaInformacao(100, c.modalidade);
        r.ConteudoToProperty();
        EXPECT_EQ(r.ModalidadePagto, c.modalidade);
        EXPECT_EQ(r.Debito, c.debito);
        EXPECT_EQ(r.Credito, c.credito);
        EXPECT_EQ(r.Voucher, c.voucher);
        EXPECT_EQ(r.ParceladoPor, c.por);
        EXPECT_EQ(r.TipoOperacao, c.operacao);
    }
}

// The library announced how many instalments there are but sent no amounts or due dates for them,
// so the response has to work them out from the total, the host's time and the transaction's
// number.
TEST(CliSiTefRespostaTest, InstalmentsWithoutTheirFieldsShareTheTotal)
{
    struct Caso {
        std::int64_t centavos;
        int parcelas;
        std::vector<double> valores;
    };
    // Each instalment but the last gets the rounded share and the last takes the rest, so the sum
    // stays exact: 10000 cents in three are 3333, 3333 and 10000 - 6666 = 3334. For 1003 in two,
    // 501.5 rounds to 502 and leaves 501.
    for (const Caso &c : {Caso{10000, 3, {33.33, 33.33, 33.34}},
                          // An exact half goes to the even cent (NBR 5891).
                          Caso{1001, 2, {5.0, 5.01}}, Caso{1003, 2, {5.02, 5.01}}, Caso{10000, 1, {100.0}}}) {
        SCOPED_TRACE(c.centavos);
        TZarTEFDRespCliSiTef r;
        // Written straight into Conteudo because the total belongs at sequence 103, and the
        // response's own GravaInformacao chooses the sequence itself.
        r.Conteudo.GravaInformacao(899, 103, std::to_string(c.centavos));
        r.GravaInformacao(505, std::to_string(c.parcelas));
        r.GravaInformacao(105, "2026-12-17 10:20:30");
        r.GravaInformacao(134, "123456");
        r.ConteudoToProperty();
        ASSERT_EQ(r.Parcelas.size(), c.valores.size());
        const double host = zel::EncodeDate(2026, 12, 17) + zel::EncodeTime(10, 20, 30);
        EXPECT_DOUBLE_EQ(r.DataHoraTransacaoHost, host);
        for (std::size_t i = 0; i < c.valores.size(); ++i) {
            EXPECT_DOUBLE_EQ(r.Parcelas[i].Valor, c.valores[i]) << i;
            // Due dates fall 30 days apart, the first one 30 days after the host's time, and keep
            // its time of day.
            EXPECT_DOUBLE_EQ(r.Parcelas[i].Vencimento, host + 30.0 * static_cast<double>(i + 1)) << i;
            // With no number of their own, the instalments take the transaction's NSU from field
            // 134.
            EXPECT_EQ(r.Parcelas[i].NSUParcela, "123456");
        }
    }
}

TEST(CliSiTefValorTest, AmountsAreWrittenTheBrazilianWay)
{
    // The amount is rounded to cents before the thousands are grouped, so 999.999 carries over to
    // "1.000,00". The half cent 0.005 goes up, and zero is written out in full as "0,00", unlike
    // in the exchange file.
    const std::pair<double, const char *> casos[] = {{1234.5, "1.234,50"}, {0, "0,00"},   {0.005, "0,01"},
                                                     {999.999, "1.000,00"}, {1234567.89, "1.234.567,89"},
                                                     {12.3, "12,30"}};
    for (const auto &[valor, texto] : casos)
        EXPECT_EQ(TZarTEFDCliSiTef::FormatarValor(valor), texto) << valor;
    EXPECT_TRUE(TZarTEFDCliSiTef::PareceNumeroCartao("4111111111111111"));
    // Only the last digit differs from the number above, which is enough to break the Luhn sum.
    EXPECT_FALSE(TZarTEFDCliSiTef::PareceNumeroCartao("4111111111111112"));
    // Ten zeros satisfy the Luhn sum, so the length is what rejects them.
    EXPECT_FALSE(TZarTEFDCliSiTef::PareceNumeroCartao("0000000000"));     // too short
    EXPECT_TRUE(TZarTEFDCliSiTef::PareceNumeroCartao(" 4111 1111-1111.1111 ")); // typed with separators
}

} // namespace
