// The TEF component in process: a manual clock that advances on every sleep
// and lets the fake TEF manager act between two cycles of the client.
#include "common/app/home.h"
#include "common/util/datetime.h"
#include "common/util/text.h"
#include "payments/tef/tef_componente.h"
#include "payments/tef/tef_dm_handlers.h"
#include "testing/fake_tef_manager.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace zel::tef;
using zel::testing::FakeTefManager;
using Msg = TZarTEFDOperacaoMensagem;

// Drives a complete TEF client against a fake manager that shares its folders, all in one thread.
// The client writes a request file and sleeps on the manual clock; the sleep hook lets the manager
// read it and reply, and the client then finds the reply on its next cycle. Tests script the
// manager's faults, swap event handlers or plant backup files, then assert on the requests the
// manager recorded, the messages shown, the vouchers printed and the files left behind. Backup
// path, folders and handlers must be in place before the client is initialized.
class TefTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The daily log is written under the home folder, so pointing it into the temporary
        // directory lets logDiario read this test's entries alone.
        zel::setHomeFolder(m_dir.path() / "home");
        m_relogio.setAdvanceOnSleep(true);
        // The flag is read at each sleep, not captured, so a test can stop and restart the manager
        // in the middle of a scenario.
        m_relogio.setSleepHook([this] {
            if (m_gpAtivo)
                m_gp.poll();
        });
        m_dm.Ligar(m_tefd);
        // Assigned after Ligar so that this handler is the one that stays. It records each
        // message, and for a yes/no question it uses up one queued answer; with the queue empty,
        // resultado keeps the value the client put in it.
        m_tefd.OnExibeMsg = [this](Msg op, const std::string &texto, int &resultado) {
            m_mensagens.emplace_back(op, texto);
            if (op == Msg::opmYesNo && !m_respostasSimNao.empty()) {
                resultado = m_respostasSimNao.front();
                m_respostasSimNao.erase(m_respostasSimNao.begin());
            }
        };
        // Every client gets the same folder, the one the fake manager watches, so a single fake
        // serves the Auttar tests as well as the TEF_DIAL ones.
        for (const auto &c : m_tefd.Clientes())
            c->DefinirPastaTef(m_pastaTef);
        // This has to come before initialization, because SetPathBackup throws once the client has
        // been initialized.
        m_tefd.SetPathBackup(backup().string());
        m_tefd.ImprimirViaClienteReduzida = true;
        m_tefd.SetGPAtual(TZarTEFDTipo::gpTefDial);
    }

    // Clears the override so that code run later doesn't resolve its home inside a temporary
    // directory that is about to disappear.
    void TearDown() override { zel::setHomeFolder({}); }

    fs::path backup() const { return m_dir.path() / "backup"; }

    /// Initializes the client in the state given, as a configuration ("L")
    /// or a card sale ("V") would.
    void inicializar(TEstadoECFSimulado estado = TEstadoECFSimulado::tpsVenda,
                     TZarTEFDTipo tipo = TZarTEFDTipo::gpTefDial)
    {
        m_dm.EstadoEcfTEF = estado;
        m_tefd.Inicializar(tipo);
    }

    /// One card of a sale whose subtotal is `subtotal`, as the module's TEF
    /// object runs it.
    bool cartao(double valor, double subtotal, const std::string &documento = "000123")
    {
        m_dm.EstadoEcfTEF = TEstadoECFSimulado::tpsVenda;
        m_dm.ValorSubTotalTef = subtotal;
        m_dm.TipoTransacaoTef = 1;
        // Repeating the initialization of a client that is already up sends no request, so tests
        // may call inicializar first and still count only the card's own traffic.
        m_tefd.Inicializar(m_tefd.GPAtual());
        const bool aprovado = m_tefd.CRT(valor, "0", documento, 0);
        if (aprovado) {
            // Accumulated only on approval, so successive calls with the same subtotal act as
            // cards of one sale: after two cards of 10.00 on 30.00, 10.00 is left to pay.
            m_dm.ValorJaPago += valor;
            // Leaves the receipt closed, so printing goes straight to the vouchers; a test that
            // wants the closing steps must set the sale state again.
            m_dm.EstadoEcfTEF = TEstadoECFSimulado::tpsLivre;
        }
        return aprovado;
    }

    std::vector<std::string> headers() const { return m_gp.headers(); }
    // An ATV check goes out ahead of the other requests, so dropping them all leaves just the
    // sequence a test cares about.
    std::vector<std::string> headersSemATV() const
    {
        std::vector<std::string> h = headers();
        std::erase(h, "ATV");
        return h;
    }
    std::vector<std::string> nsusDe(const std::string &header) const
    {
        std::vector<std::string> nsus;
        for (const auto &r : m_gp.requisicoes())
            if (r.header == header)
                nsus.push_back(r.campos.count("012-000") ? r.campos.at("012-000") : "");
        return nsus;
    }
    // A folder that doesn't exist counts as empty, since the backup folder may not have been
    // created yet. The error_code overloads keep a filesystem error from throwing in the middle of
    // an assertion.
    bool pastaVazia(const fs::path &pasta) const
    {
        std::error_code ec;
        return !fs::exists(pasta, ec) || fs::is_empty(pasta, ec);
    }
    // True when no request, answer or backup file remains, which means a following start would
    // find nothing to settle.
    bool semArquivos() const
    {
        return pastaVazia(m_pastaTef / "req") && pastaVazia(m_pastaTef / "resp") && pastaVazia(backup());
    }
    // Writes the backup that a program stopped after an approval would leave. The number gives
    // both the file's place in the order and its name: 2 becomes Zar_TEF_DIAL_002.tef with request
    // id 102. The client name in the file decides which client will pick it up.
    void plantarBackup(int numero, const std::string &nsu, bool cnfEnviado, double valor = 10.0,
                       const std::string &cliente = "TEF_DIAL")
    {
        fs::create_directories(backup());
        TZarTEFArquivo a;
        a.GravaInformacao(0, 0, "CRT");
        a.GravaInformacao(1, 0, std::to_string(100 + numero));
        a.GravaInformacao(3, 0, valor::ValorParaTexto(valor));
        a.GravaInformacao(9, 0, "0");
        a.GravaInformacao(10, 0, "REDETESTE");
        a.GravaInformacao(12, 0, nsu);
        a.GravaInformacao(27, 0, "FIN" + nsu);
        a.GravaInformacao(28, 0, "1");
        a.GravaInformacao(29, 1, "\"VIA\"");
        // Field 899-001 tells whether the confirmation was already sent. It decides how an
        // unwanted card is undone: N leads to a non-confirmation (NCN), S to a cancellation (CNC).
        a.GravaInformacao(899, 1, cnfEnviado ? "S" : "N");
        // The closing 999-999 field ends the record, as it does in the requests and answers.
        a.GravaInformacao(999, 999, "0");
        a.GravarArquivo(backup() / ("Zar_" + cliente + "_" + zel::IntToStrZeros(3, numero) + ".tef"), false);
    }
    /// Everything the daily log holds (the home folder is the test's).
    std::string logDiario() const
    {
        std::string texto;
        std::error_code ec;
        // With no Log folder the iterator starts at its end and the text is empty. Files are
        // joined in directory order, which isn't specified, so tests search for fragments and
        // never compare the whole text.
        for (fs::directory_iterator it{m_dir.path() / "home" / "Log", ec}, fim; !ec && it != fim; it.increment(ec))
            texto += zel::testing::readFile(it->path());
        return texto;
    }
    // Matches a fragment of the text together with the kind of message. Messages pile up for the
    // whole test, so a match says that it was shown, not when.
    bool houveMensagem(Msg op, const std::string &parte) const
    {
        return std::any_of(m_mensagens.begin(), m_mensagens.end(), [&](const auto &m) {
            return m.first == op && m.second.find(parte) != std::string::npos;
        });
    }

    // Declared first because the folders below are built from its path; being destroyed last, it
    // also outlives the manager and the client that use those folders.
    zel::testing::TempDir m_dir{"tef"};
    fs::path m_pastaTef = m_dir.path() / "tef";
    // The fixed start at 10:00:00 makes request ids predictable, since their sequence begins from
    // the seconds since midnight.
    zel::testing::ManualClock m_relogio{zel::EncodeDate(2026, 12, 17) + zel::EncodeTime(10, 0, 0)};
    // Takes the same clock as the client, so the delays in a script and the client's timeouts are
    // measured on one time line.
    FakeTefManager m_gp{m_pastaTef, m_relogio};
    // When false, the manager is never polled and requests stay unanswered, as if its program were
    // not running.
    bool m_gpAtivo = true;
    TZarTEFD m_tefd{m_relogio};
    TDMNFCeTef m_dm;
    std::vector<std::pair<Msg, std::string>> m_mensagens;
    // Answers for yes/no questions, used in order from the front: 0 declines and mrYes accepts.
    std::vector<int> m_respostasSimNao;
};

// ----- one card, event by event -----

TEST_F(TefTest, OneCardRaisesTheEventsInOrder)
{
    std::vector<std::string> eventos;
    // Drops an entry equal to the one before it. The wait event fires on every cycle, so without
    // this the list would depend on how many cycles a wait takes.
    auto anotar = [&](const std::string &e) {
        if (eventos.empty() || eventos.back() != e)
            eventos.push_back(e);
    };
    // Puts a recording layer around an event that is already wired, keeping the behaviour of the
    // handler beneath.
    auto envolver = [&](auto &evento, auto nome) {
        auto original = evento;
        // The original handler and the naming function are copied in because they are locals of
        // envolver and the wrapper outlives that call. Only anotar is held by reference, and it
        // lives until the test ends.
        evento = [=, &anotar](auto &&...args) {
            // The name is built before the original runs, so it shows the arguments as the client
            // passed them, not as the handler changed them.
            anotar(nome(args...));
            original(std::forward<decltype(args)>(args)...);
        };
    };
    envolver(m_tefd.OnAguardaResp, [](const std::string &a, int s, bool &) {
        // The call that ends a wait carries a negative number. Marking it keeps it from merging
        // with the waiting calls before it, so the list shows that each wait was closed.
        return "Aguarda " + fs::path(a).filename().string() + (s < 0 ? " -1" : "");
    });
    envolver(m_tefd.OnAntesFinalizarRequisicao, [](TZarTEFDReq &r) { return "Antes " + r.Header; });
    envolver(m_tefd.OnInfoECF, [](TZarTEFDInfoECF o, std::string &) { return "Info " + NomeDe(o); });
    envolver(m_tefd.OnBloqueiaMouseTeclado,
             [](bool b, bool &) { return std::string("Bloqueia ") + (b ? "sim" : "nao"); });
    envolver(m_tefd.OnComandaECF, [](TZarTEFDOperacaoECF o, TZarTEFDResp &, int &) { return "ECF " + NomeDe(o); });
    envolver(m_tefd.OnComandaECFAbreVinculado, [](const std::string &coo, const std::string &i, double v, int &) {
        return "AbreVinculado " + coo + " " + i + " " + valor::FormataValor(v);
    });
    envolver(m_tefd.OnComandaECFImprimeVia,
             [](TZarTEFDTipoRelatorio t, int via, const std::vector<std::string> &, int &) {
                 return "ImprimeVia " + NomeDe(t) + " " + std::to_string(via);
             });
    auto exibe = m_tefd.OnExibeMsg;
    m_tefd.OnExibeMsg = [&, exibe](Msg op, const std::string &t, int &r) {
        anotar("Msg " + NomeDe(op) + " " + t);
        exibe(op, t, r);
    };

    m_dm.EstadoEcfTEF = TEstadoECFSimulado::tpsVenda;
    m_tefd.Inicializar(TZarTEFDTipo::gpTefDial);
    ASSERT_TRUE(cartao(50.0, 50.0));
    m_tefd.ImprimirTransacoesPendentes();

    const std::vector<std::string> esperado{
        // first initialization: ATV
        "Antes ATV", "Aguarda intpos.sts", "Aguarda intpos.sts -1",
        // CRT: validation, ATV, the request and its answer
        "Info ineEstadoECF", "Info ineSubTotal", "Info ineTotalAPagar", "Antes ATV", "Aguarda intpos.sts",
        "Aguarda intpos.sts -1", "Antes CRT", "Aguarda intpos.sts", "Aguarda intpos.sts -1", "Aguarda intpos.001",
        "Aguarda intpos.001 -1",
        // printing, then the confirmation
        "Info ineEstadoECF", "Bloqueia sim", "AbreVinculado 000123 0 50.00", "ImprimeVia trVinculado 1",
        "ECF opePulaLinhas", "Msg opmDestaqueVia Destaque a 1ª Via", "ImprimeVia trVinculado 2",
        "ECF opeFechaVinculado", "Antes ATV", "Aguarda intpos.sts", "Aguarda intpos.sts -1", "Antes CNF",
        "Aguarda intpos.sts", "Aguarda intpos.sts -1", "Bloqueia nao"};
    EXPECT_EQ(eventos, esperado);
    // One voucher for the establishment and one for the customer.
    EXPECT_EQ(m_dm.ViasTef.size(), 2u);
    // The fake manager numbers its approvals from 1001, so the first card of a test has that NSU.
    EXPECT_EQ(m_gp.ledger().at("1001"), FakeTefManager::EstadoNSU::confirmado);
    EXPECT_TRUE(semArquivos());
}

// A confirmed card's vouchers are never given again: the host gets them
// while the cards' backups still stand, at the end of a sale before the
// cards are confirmed, and when a kept card a stop left is settled once it
// is confirmed (a stop before that confirms it again from its backup).
TEST_F(TefTest, VouchersReachTheHostBeforeTheirCardsAreConfirmed)
{
    inicializar();
    // What the host could observe at the moment the vouchers were handed over: how many there
    // were, which backups still stood and which cards had been confirmed.
    struct Vista {
        std::size_t vias;
        std::size_t backups;
        std::vector<std::string> confirmados;
    };
    std::vector<Vista> vistas;
    // The counting must happen inside the callback, because by the time
    // ImprimirTransacoesPendentes returns the backups are gone and both cards are confirmed.
    m_tefd.OnViasEntregues = [&] {
        std::size_t backups = 0;
        for ([[maybe_unused]] const auto &e : fs::directory_iterator(backup()))
            ++backups;
        vistas.push_back({m_dm.ViasTef.size(), backups, nsusDe("CNF")});
    };
    ASSERT_TRUE(cartao(30.0, 50.0));
    ASSERT_TRUE(cartao(20.0, 50.0));
    m_tefd.ImprimirTransacoesPendentes();
    // One delivery covers the whole sale: two cards with two copies each give four vouchers in a
    // single call.
    ASSERT_EQ(vistas.size(), 1u);
    EXPECT_EQ(vistas[0].vias, 4u);
    EXPECT_EQ(vistas[0].backups, 2u);
    // The first card went when the second started; the second waits.
    EXPECT_EQ(vistas[0].confirmados, (std::vector<std::string>{"1001"}));
    EXPECT_TRUE(semArquivos());

    vistas.clear();
    m_dm.ViasTef.clear();
    plantarBackup(1, "701", false);
    // The host answers that its sale keeps the card, so the leftover is confirmed where it would
    // otherwise be undone.
    m_tefd.OnTransacaoMantida = [](const TZarTEFDResp &) { return true; };
    m_tefd.CancelarTransacoesPendentes();
    ASSERT_EQ(vistas.size(), 1u);
    EXPECT_EQ(vistas[0].vias, 2u);
    EXPECT_EQ(vistas[0].backups, 1u);
    // Here the order is the reverse of a sale's: the confirmation has already gone out when the
    // vouchers arrive, while the backup is still on disk.
    EXPECT_EQ(vistas[0].confirmados.back(), "701");
    // Given once, the two copies.
    EXPECT_EQ(m_dm.ViasTef.size(), 2u);
    EXPECT_TRUE(pastaVazia(backup()));
}

// The handler's number has two meanings: during the wait for the status file it counts the seconds
// left, and during the wait for the answer it counts the seconds gone. In both cases -1 closes the
// wait.
TEST_F(TefTest, WaitHandlerGetsSecondsRemainingThenElapsedThenMinusOne)
{
    inicializar();
    m_gp.setScript("CRT status=late:3000 delay=5600"); // the answer 2.6 s after the status
    std::vector<std::pair<std::string, int>> chamadas;
    auto original = m_tefd.OnAguardaResp;
    m_tefd.OnAguardaResp = [&](const std::string &a, int s, bool &i) {
        chamadas.emplace_back(fs::path(a).filename().string(), s);
        original(a, s, i);
    };
    ASSERT_TRUE(cartao(10.0, 10.0));
    // The CRT's own two waits are the last two runs of calls.
    std::vector<int> sts, resp;
    std::size_t i = chamadas.size();
    // Walks backwards from the last call and inserts at the front, which restores the order in
    // time.
    while (i > 0 && chamadas[i - 1].first == "intpos.001")
        resp.insert(resp.begin(), chamadas[--i].second);
    // The first call met here is the closing -1. A second -1 belongs to the earlier ATV wait,
    // which uses the same file name, so the run stops there.
    while (i > 0 && chamadas[i - 1].first == "intpos.sts" && (sts.empty() || chamadas[i - 1].second >= 0))
        sts.insert(sts.begin(), chamadas[--i].second);
    ASSERT_GE(sts.size(), 3u);
    EXPECT_EQ(sts.front(), 6);                     // 7 s less the first 250 ms cycle
    // Whole seconds are cut, not rounded: at 3.25 s elapsed, 3.75 s remain and 3 is reported. A 4
    // would mean the last reading came no later than the 3 s mark.
    EXPECT_EQ(sts[sts.size() - 2], 3);             // acknowledged after 3 s
    EXPECT_TRUE(std::is_sorted(sts.begin(), sts.end() - 1, std::greater<int>()));
    EXPECT_EQ(sts.back(), -1);
    ASSERT_GE(resp.size(), 3u);
    EXPECT_EQ(resp.front(), 0);
    EXPECT_EQ(resp[resp.size() - 2], 2);           // answered after 2.6 s
    // Repeated values are fine, since several 250 ms cycles fall within one second. The closing -1
    // is left out because it would break the rising order.
    EXPECT_TRUE(std::is_sorted(resp.begin(), resp.end() - 1));
    EXPECT_EQ(resp.back(), -1);
}

TEST_F(TefTest, InterruptedAnswerWaitReportsTheMissingFile)
{
    inicializar();
    m_gp.setScript("CRT answer=none");
    // Replaces the fixture's hook, so it has to poll the manager itself; otherwise not even the
    // status files would be answered.
    m_relogio.setSleepHook([this] {
        m_gp.poll();
        if (m_relogio.steadyMs() > 60000)
            m_dm.CancelarOperacaoTef = true; // the operator gives up after a minute
    });
    try {
        cartao(10.0, 10.0);
        // FAIL returns from the test without throwing, so the handler below can't swallow it.
        FAIL() << "no exception";
    } catch (const EZarTEFArquivo &e) {
        EXPECT_NE(std::string(e.what()).find("não encontrado"), std::string::npos) << e.what();
    }
    // The wait flag must be released even when the wait ends in an exception, or the client would
    // still look busy.
    EXPECT_FALSE(m_tefd.TEF()->AguardandoResposta());
}

TEST_F(TefTest, TwoCardsGiveFourVouchersAndAreBothConfirmed)
{
    inicializar();
    ASSERT_TRUE(cartao(30.0, 50.0));
    ASSERT_TRUE(cartao(20.0, 50.0));
    // Card 1 is confirmed when card 2's request starts.
    EXPECT_EQ(headersSemATV(), (std::vector<std::string>{"CRT", "CNF", "CRT"}));
    m_tefd.ImprimirTransacoesPendentes();
    ASSERT_EQ(m_dm.ViasTef.size(), 4u);
    // Vouchers come card by card, establishment copy first: index 0 is card 1's establishment copy
    // and index 3 is card 2's customer copy.
    EXPECT_NE(m_dm.ViasTef[0].find("VIA ESTABELECIMENTO\r\nNSU: 1001"), std::string::npos);
    EXPECT_NE(m_dm.ViasTef[3].find("VIA CLIENTE\r\nNSU: 1002"), std::string::npos);
    EXPECT_EQ(nsusDe("CNF"), (std::vector<std::string>{"1001", "1002"}));
    EXPECT_EQ(m_gp.pendentes(), 0);
    EXPECT_TRUE(m_gp.erros().empty());
    EXPECT_TRUE(semArquivos());
    EXPECT_TRUE(m_tefd.RespostasPendentes().empty());
}

TEST_F(TefTest, ConfirmationBeforePrintingIsRecordedInTheKeptBackup)
{
    m_tefd.ConfirmarAntesDosComprovantes = true;
    inicializar();
    ASSERT_TRUE(cartao(10.0, 10.0));
    // The path is copied out now, while the pending response that holds it is certain to be in the
    // list.
    const std::string arquivo = m_tefd.RespostasPendentes()[0].ArqBackup;
    EXPECT_NE(zel::testing::readFile(arquivo).find("899-001 = N\r\n"), std::string::npos);
    // Called with false, this leaves the backup on disk, with its confirmation flag changed from N
    // to S.
    m_tefd.ConfirmarTransacoesPendentes(false);
    // Were the program to die now, the next start must cancel a confirmed
    // transaction, not send a non-confirmation the manager would refuse.
    EXPECT_NE(zel::testing::readFile(arquivo).find("899-001 = S\r\n"), std::string::npos);
    m_tefd.ImprimirTransacoesPendentes();
    // Printing must see that the card is already confirmed: a single CNF is expected in all.
    EXPECT_EQ(nsusDe("CNF"), (std::vector<std::string>{"1001"}));
    EXPECT_EQ(m_dm.ViasTef.size(), 2u);
    EXPECT_TRUE(semArquivos());
}

// An administrative operation has no sale receipt to attach to, so its copies go out as
// trGerencial, where a card sale uses trVinculado.
TEST_F(TefTest, MenuAnswerPrintsAsAReportAndCustomerDocumentIsRead)
{
    inicializar(TEstadoECFSimulado::tpsLivre);
    std::vector<TZarTEFDTipoRelatorio> tipos;
    auto original = m_tefd.OnComandaECFImprimeVia;
    m_tefd.OnComandaECFImprimeVia = [&](TZarTEFDTipoRelatorio t, int v, const std::vector<std::string> &l, int &r) {
        tipos.push_back(t);
        original(t, v, l, r);
    };
    EXPECT_TRUE(m_tefd.ADM());
    EXPECT_EQ(tipos, (std::vector<TZarTEFDTipoRelatorio>(2, TZarTEFDTipoRelatorio::trGerencial)));
    EXPECT_EQ(nsusDe("CNF"), (std::vector<std::string>{"1001"}));
    // Filled beforehand so that a CDP that returned true without storing the document would be
    // noticed.
    std::string cpf = "velho";
    EXPECT_TRUE(m_tefd.CDP("F", cpf));
    EXPECT_EQ(cpf, "12345678909");
    EXPECT_EQ(m_gp.requisicoes().back().campos.at("006-000"), "F");
    EXPECT_TRUE(semArquivos());
}

// ----- exact request files -----

TEST_F(TefTest, CardRequestIsByteForByteTheExchangeFormat)
{
    inicializar();
    ASSERT_TRUE(cartao(50.0, 50.0, "000123"));
    // The card isn't confirmed until printing, so the CRT is still the last request received.
    const auto &crt = m_gp.requisicoes().back();
    ASSERT_EQ(crt.header, "CRT");
    // The amount travels in cents with no separator, so 50.00 is written as 5000, and every line
    // ends in CR LF, the last one included.
    EXPECT_EQ(crt.bruto, "000-000 = CRT\r\n001-000 = " + std::to_string(crt.id) +
                             "\r\n002-000 = 000123\r\n003-000 = 5000\r\n004-000 = 0\r\n011-000 = 10\r\n"
                             "777-777 = REDECARD\r\n999-999 = 0\r\n");
    // The sequence starts at the seconds since midnight and grows by one.
    EXPECT_EQ(m_gp.requisicoes().front().id, 10 * 3600 + 1);
    // Uses the distance between ids as an index: with ids 36001, 36002 and 36003, the CRT is at
    // position 2. The equality holds only if no id was skipped or repeated along the way.
    EXPECT_EQ(crt.id, m_gp.requisicoes()[crt.id - m_gp.requisicoes().front().id].id);
}

// A line break inside a value would start a new field, and a stray 999-999 would end the record
// early. CR and LF each become a space, so a CR LF pair leaves two spaces and a lone LF leaves
// one.
TEST_F(TefTest, NetworkDataHoldingLineBreaksStaysOnOneLine)
{
    inicializar(TEstadoECFSimulado::tpsLivre);
    m_tefd.CNF("REDE\r\n", "123\r\n999-999 = X", "FIN\n000-000 = ADM", "1");
    const std::string &bruto = m_gp.requisicoes().back().bruto;
    EXPECT_NE(bruto.find("\r\n012-000 = 123  999-999 = X\r\n"), std::string::npos) << bruto;
    EXPECT_NE(bruto.find("\r\n027-000 = FIN 000-000 = ADM\r\n"), std::string::npos) << bruto;
    EXPECT_EQ(std::count(bruto.begin(), bruto.end(), '\n'), 7); // 000 001 002 010 012 027 999
}

TEST_F(TefTest, AuttarMarksOnlyTheSecondCard)
{
    m_tefd.SetGPAtual(TZarTEFDTipo::gpTefAuttar);
    inicializar(TEstadoECFSimulado::tpsVenda, TZarTEFDTipo::gpTefAuttar);
    ASSERT_TRUE(cartao(30.0, 50.0));
    ASSERT_TRUE(cartao(20.0, 50.0));
    std::vector<std::pair<std::string, bool>> marcas;
    for (const auto &r : m_gp.requisicoes())
        if (r.header != "ATV")
            marcas.emplace_back(r.header, r.campos.count("099-000") && r.campos.at("099-000") == "1");
    // The mark, field 099-000 set to 1, first shows on the confirmation that the second card
    // triggers, and then on that card's own CRT. The first CRT goes out before a second card is
    // known.
    EXPECT_EQ(marcas, (std::vector<std::pair<std::string, bool>>{{"CRT", false}, {"CNF", true}, {"CRT", true}}));
    EXPECT_EQ(m_tefd.TEF()->GPExeName, (m_pastaTef / "tef_dial").string());
}

TEST_F(TefTest, AuttarUndoesSilentlyThenTellsToKeepTheReceipt)
{
    m_tefd.SetGPAtual(TZarTEFDTipo::gpTefAuttar);
    // Both files carry number 1 and don't collide, because the client name is part of the file
    // name; each client settles only its own.
    plantarBackup(1, "501", false, 10.0, "TEFAuttar");
    plantarBackup(1, "601", false); // another client's file stays
    inicializar(TEstadoECFSimulado::tpsVenda, TZarTEFDTipo::gpTefAuttar);
    EXPECT_EQ(nsusDe("NCN"), (std::vector<std::string>{"501"}));
    // The per-transaction notice that the TEF_DIAL client gives is withheld here, and one closing
    // message takes its place.
    EXPECT_FALSE(houveMensagem(Msg::opmOK, "Última Transação TEF foi cancelada"));
    EXPECT_TRUE(houveMensagem(Msg::opmOK, "Transação TEF não Efetuada Reter o Cupom Fiscal!"));
    EXPECT_TRUE(fs::exists(backup() / "Zar_TEF_DIAL_001.tef"));
}

TEST_F(TefTest, DefaultFilesLiveUnderTheRootSetting)
{
    // Replaces the temporary folders that SetUp assigned, so each client falls back to its own
    // default layout below the new root.
    m_tefd.SetRaizPadrao("/srv/tef");
    EXPECT_EQ(m_tefd.TEFDial().ArqReq, "/srv/tef/TEF_DIAL/req/intpos.001");
    EXPECT_EQ(m_tefd.TEFDial().GPExeName, "/srv/tef/TEF_DIAL/tef_dial");
    EXPECT_EQ(m_tefd.TEFAuttar().ArqSTS, "/srv/tef/Auttar_TefIP/resp/intpos.sts");
    EXPECT_EQ(m_tefd.TEFAuttar().GPExeName, "/srv/tef/Auttar/IntegradorTEF-IP");
    EXPECT_EQ(m_tefd.TEFCliSiTefModular().ArqTemp, "/srv/tef/Client/req/intpos.tmp");
    EXPECT_EQ(m_tefd.TEFCliSiTefModular().GPExeName, "/srv/tef/Client/ClientSiTef");
    // A fresh component still starts from /opt, which shows that the root belongs to each object
    // and isn't shared between them.
    TZarTEFD outro{m_relogio};
    EXPECT_EQ(outro.TEFDial().ArqResp, "/opt/TEF_DIAL/resp/intpos.001");
}

// ----- manager faults -----

TEST_F(TefTest, LateStatusMeansTheManagerIsNotActive)
{
    // Without this, a silent manager would lead to an attempt to start its program and a second
    // ATV, instead of the exception tested here.
    m_tefd.SetAutoAtivarGP(false);
    // The client waits 7 s for the status file, so one that comes after 7.5 s is too late.
    m_gp.setScript("ATV status=late:7500");
    try {
        inicializar();
        FAIL() << "no exception";
    } catch (const EZarTEFDGPNaoResponde &e) {
        EXPECT_STREQ(e.what(), "O gerenciador padrão TEF_DIAL não está ativo !");
    }
    EXPECT_FALSE(m_tefd.TEF()->Inicializado());
}

TEST_F(TefTest, StatusOfAnotherRequestIsRefused)
{
    m_gp.setScript("ATV status=foreign");
    try {
        inicializar();
        FAIL() << "no exception";
    } catch (const EZarTEFDSTSInvalido &e) {
        EXPECT_STREQ(e.what(), "Falha na comunicação com o Gereciador Padrão: TEF_DIAL");
    }
}

TEST_F(TefTest, ForeignAndHalfWrittenAnswersDoNotLoseTheTransaction)
{
    inicializar();
    // The second script targets the second CRT, which is the one the loop's second card sends.
    for (const char *script : {"CRT answer=foreign", "CRT#2 answer=split"}) {
        m_gp.setScript(script);
        ASSERT_TRUE(cartao(10.0, 30.0)) << script;
        // Takes the newest response, since the first card's may also be in the list on the second
        // pass.
        const TZarTEFDResp &r = m_tefd.RespostasPendentes()[m_tefd.RespostasPendentes().Count() - 1];
        // Three voucher lines mean the answer was read whole; a file taken half-written would give
        // fewer lines or no NSU.
        EXPECT_EQ(r.ImagemComprovante1aVia.size(), 3u) << script;
        EXPECT_FALSE(r.NSU.empty()) << script;
    }
    EXPECT_EQ(m_tefd.RespostasPendentes().Count(), 2);
}

TEST_F(TefTest, StaleAnswerAtStartIsDeletedUnlessItMaySettle)
{
    struct Caso {
        const char *status;
        bool ncn;
    };
    // Field 009-000 holds the status of the leftover answer. FF in either letter case and 101 are
    // dropped without a request, while 0 may be a live transaction and is answered with an NCN for
    // its NSU, 77. The file is removed in all four cases.
    for (const Caso &c : {Caso{"FF", false}, Caso{"ff", false}, Caso{"101", false}, Caso{"0", true}}) {
        // Each case builds its own folder, clock, manager and client, because the leftover answer
        // must be there before a client's first initialization.
        zel::testing::TempDir dir{"tef-stale"};
        zel::testing::ManualClock relogio{zel::EncodeDate(2026, 12, 17)};
        FakeTefManager gp{dir.path(), relogio};
        relogio.setAdvanceOnSleep(true);
        relogio.setSleepHook([&] { gp.poll(); });
        TZarTEFD tefd{relogio};
        TDMNFCeTef dm;
        dm.Ligar(tefd);
        tefd.OnExibeMsg = [](Msg, const std::string &, int &) {};
        tefd.TEFDial().DefinirPastaTef(dir.path());
        tefd.SetPathBackup((dir.path() / "bk").string());
        zel::testing::writeFile(dir.path() / "resp" / "intpos.001",
                                std::string("000-000 = CRT\r\n001-000 = 5\r\n009-000 = ") + c.status +
                                    "\r\n012-000 = 77\r\n999-999 = 0\r\n");
        dm.EstadoEcfTEF = TEstadoECFSimulado::tpsVenda;
        tefd.Inicializar(TZarTEFDTipo::gpTefDial);
        std::vector<std::string> ncn;
        for (const auto &r : gp.requisicoes())
            if (r.header == "NCN")
                ncn.push_back(r.campos.at("012-000"));
        EXPECT_EQ(ncn, c.ncn ? std::vector<std::string>{"77"} : std::vector<std::string>{}) << c.status;
        EXPECT_FALSE(fs::exists(dir.path() / "resp" / "intpos.001")) << c.status;
    }
}

TEST_F(TefTest, LeftoverBackupsAreUndoneNewestFirstDuringASale)
{
    m_gp.setScript("CRT answer=none");
    plantarBackup(1, "501", false);
    plantarBackup(2, "502", false);
    inicializar(TEstadoECFSimulado::tpsVenda);
    // The higher file number is the newer card, so 002 is undone before 001.
    EXPECT_EQ(nsusDe("NCN"), (std::vector<std::string>{"502", "501"}));
    EXPECT_TRUE(houveMensagem(Msg::opmOK, "Última Transação TEF foi cancelada\r\n\r\nRede: REDETESTE\r\nNSU: 502"));
    EXPECT_TRUE(pastaVazia(backup()));
}

TEST_F(TefTest, LeftoverBackupsAreConfirmedAfterAClosedReceipt)
{
    m_tefd.ConfirmarAntesDosComprovantes = true;
    plantarBackup(1, "501", false);
    plantarBackup(2, "502", false);
    // The flag says this copy is already confirmed, and it repeats an NSU, yet it is confirmed
    // once more: after a closed receipt each file gets its own CNF, in ascending order.
    plantarBackup(3, "502", true); // the same transaction twice
    inicializar(TEstadoECFSimulado::tpsLivre);
    EXPECT_EQ(nsusDe("CNF"), (std::vector<std::string>{"501", "502", "502"}));
    EXPECT_TRUE(houveMensagem(Msg::opmOK, "Transação T.E.F. realizada com sucesso.\r\nPara reimpressão, favor "
                                          "solicitar o último cupom.\r\nNSU: 501\r\nNSU: 502\r\nNSU: 502\r\n"));
    EXPECT_TRUE(pastaVazia(backup()));
}

TEST_F(TefTest, LeftoverCardsAreSettledAsTheHostsSaleKeepsThem)
{
    // A backup as a stopped program left it, by how far its confirmation
    // went; the host's answer (kept by a sale, dropped, no host at all);
    // what the manager then gets, in order.
    enum class Estado { Aprovado, Confirmando, Confirmado };
    // One row of the decision table: how far the card's confirmation had gone, what the host says,
    // and the requests expected as a result.
    struct Caso {
        const char *nome;
        Estado estado;
        int host; // 1 kept, 0 dropped, -1 no host
        std::vector<std::string> pedidos;
    };
    const std::vector<Caso> casos{
        {"approved, kept: confirmed", Estado::Aprovado, 1, {"CNF"}},
        {"approved, dropped: undone", Estado::Aprovado, 0, {"NCN"}},
        {"approved, no host: undone", Estado::Aprovado, -1, {"NCN"}},
        {"confirming, kept: confirmed", Estado::Confirmando, 1, {"CNF"}},
        {"confirming, dropped: confirmed then cancelled", Estado::Confirmando, 0, {"CNF", "CNC"}},
        {"confirming, no host: confirmed", Estado::Confirmando, -1, {"CNF"}},
        {"confirmed, kept: left alone", Estado::Confirmado, 1, {}},
        {"confirmed, dropped: cancelled", Estado::Confirmado, 0, {"CNC"}},
        {"confirmed, no host: cancelled", Estado::Confirmado, -1, {"CNC"}},
    };
    inicializar(TEstadoECFSimulado::tpsVenda);
    int numero = 0;
    for (const Caso &c : casos) {
        // A new NSU for every case, 601 onwards, keeps the handling of repeated transactions out
        // of the results.
        const std::string nsu = std::to_string(600 + ++numero);
        plantarBackup(numero, nsu, c.estado == Estado::Confirmado);
        if (c.estado == Estado::Confirmando) {
            const fs::path arquivo = backup() / ("Zar_TEF_DIAL_" + zel::IntToStrZeros(3, numero) + ".tef");
            TZarTEFArquivo a;
            a.LeArquivo(arquivo);
            // Adds the mark of a confirmation that was begun, while 899-001 still says N. The
            // client can't tell whether the manager got it, so it confirms again before it cancels
            // anything.
            a.GravaInformacao(899, 4, "S");
            a.GravarArquivo(arquivo, false);
        }
        std::vector<std::string> perguntados;
        // Set anew for each case because the handler refers to this iteration's locals. Having no
        // handler at all is a case of its own, distinct from one that answers false.
        if (c.host >= 0)
            m_tefd.OnTransacaoMantida = [&](const TZarTEFDResp &r) {
                perguntados.push_back(r.NSU);
                return c.host == 1;
            };
        else
            m_tefd.OnTransacaoMantida = nullptr;
        // Requests pile up across the cases, so only those after this position belong to the
        // current one.
        const std::size_t antes = m_gp.requisicoes().size();
        m_tefd.CancelarTransacoesPendentes();
        std::vector<std::string> pedidos;
        for (std::size_t i = antes; i < m_gp.requisicoes().size(); ++i) {
            const auto &r = m_gp.requisicoes()[i];
            if (r.header != "ATV") {
                pedidos.push_back(r.header);
                // The NSU is compared only for CNF and NCN; a CNC is checked by its header alone.
                if (r.header != "CNC")
                    EXPECT_EQ(r.campos.count("012-000") ? r.campos.at("012-000") : "", nsu) << c.nome;
            }
        }
        EXPECT_EQ(pedidos, c.pedidos) << c.nome;
        // The host is asked exactly once about each leftover, even when settling it takes two
        // requests.
        EXPECT_EQ(perguntados, c.host >= 0 ? std::vector<std::string>{nsu} : std::vector<std::string>{}) << c.nome;
        EXPECT_TRUE(pastaVazia(backup())) << c.nome;
    }
}

// While a sale is open, a second file with an NSU already undone is just removed, since its
// transaction has been settled by the first.
TEST_F(TefTest, RepeatedBackupIsDeletedWithoutARequest)
{
    plantarBackup(1, "501", false);
    plantarBackup(2, "501", false);
    inicializar(TEstadoECFSimulado::tpsVenda);
    EXPECT_EQ(nsusDe("NCN"), (std::vector<std::string>{"501"}));
    EXPECT_TRUE(pastaVazia(backup()));
}

TEST_F(TefTest, ManagerGoneWhileSettlingGivesUpAfterThreeTriesAndKeepsTheBackup)
{
    m_gpAtivo = false;
    m_tefd.SetAutoAtivarGP(false);
    int atv = 0;
    auto original = m_tefd.OnAntesFinalizarRequisicao;
    m_tefd.OnAntesFinalizarRequisicao = [&](TZarTEFDReq &r) {
        // The comparison yields 0 or 1, so the counter grows only for activity checks.
        atv += r.Header == "ATV";
        original(r);
    };
    plantarBackup(1, "501", false);
    EXPECT_THROW(inicializar(TEstadoECFSimulado::tpsVenda), EZarTEFDGPNaoResponde);
    // Each try costs one unanswered ATV; after the third the exception reaches the caller instead
    // of the client trying for ever.
    EXPECT_EQ(atv, 3);
    // The backup is the only thing that lets a later start settle the card, so giving up must not
    // delete it.
    EXPECT_TRUE(fs::exists(backup() / "Zar_TEF_DIAL_001.tef"));
    EXPECT_NE(logDiario().find("Rede: REDETESTE NSU: 501 Valor: 10.00"), std::string::npos) << logDiario();
    EXPECT_FALSE(m_tefd.TEF()->Inicializado());
    // The next start, with the manager back, settles it.
    m_gpAtivo = true;
    inicializar(TEstadoECFSimulado::tpsVenda);
    EXPECT_EQ(nsusDe("NCN"), (std::vector<std::string>{"501"}));
    EXPECT_TRUE(pastaVazia(backup()));
}

TEST_F(TefTest, CancelGivenUpIsSetAside)
{
    m_gp.setScript("CNC answer=decline");
    // Planted as already confirmed, so it has to be cancelled with a CNC, which the script makes
    // the manager decline.
    plantarBackup(1, "501", true, 12.5);
    inicializar(TEstadoECFSimulado::tpsVenda);
    EXPECT_EQ(headersSemATV(), (std::vector<std::string>{"CNC"}));
    // No answer is queued, so the question keeps its initial result, and the client doesn't try
    // again: the single CNC above shows it.
    EXPECT_TRUE(houveMensagem(Msg::opmYesNo, "Não foi possível Cancelar a Transação TEF.\r\nDeseja tentar novamente ?"));
    // The file is moved aside, not deleted, so the details of the unsettled transaction survive
    // for someone to look up.
    EXPECT_TRUE(fs::exists(backup() / "Abandonadas" / "Zar_TEF_DIAL_001.tef"));
    EXPECT_FALSE(fs::exists(backup() / "Zar_TEF_DIAL_001.tef"));
    EXPECT_NE(logDiario().find("cancelamento abandonado; Rede: REDETESTE NSU: 501 Valor: 12.50"), std::string::npos)
        << logDiario();
}

TEST_F(TefTest, AutoStartRunsTheManagerProgramAndRetriesOnce)
{
    const std::string programa = std::string(ZEL_BINARY_DIR) + "/testing/fake-tef-gp";
    ASSERT_TRUE(fs::exists(programa));
    // The in-process manager stays silent so that only the started program can answer the second
    // ATV.
    m_gpAtivo = false;
    // Once the program is started, real time passes at each cycle so it can
    // come up within the manual 7 seconds of the second ATV.
    m_relogio.setSleepHook([this] {
        const bool iniciado = houveMensagem(Msg::opmOK, "será ativado automaticamente");
        // The 7 s timeout is about 28 cycles of 250 ms, so 100 ms of real time in each gives the
        // program close to 3 s to come up. Until it is started, 1 ms keeps the failing first try
        // short.
        std::this_thread::sleep_for(std::chrono::milliseconds(iniciado ? 100 : 1));
    });
    int atv = 0;
    auto original = m_tefd.OnAntesFinalizarRequisicao;
    m_tefd.OnAntesFinalizarRequisicao = [&](TZarTEFDReq &r) {
        atv += r.Header == "ATV";
        original(r);
    };
    ::setenv("ZEL_FAKE_TEF_DIR", m_pastaTef.c_str(), 1);
    m_tefd.TEFDial().GPExeName = programa;
    inicializar(TEstadoECFSimulado::tpsLivre);
    ::unsetenv("ZEL_FAKE_TEF_DIR");
    // The first check times out and the second follows the start of the program.
    EXPECT_EQ(atv, 2);
    EXPECT_TRUE(houveMensagem(Msg::opmOK, "O Gerenciador Padrão não está ativo e será ativado automaticamente!"));
    const fs::path arquivoPid = m_pastaTef / "fake-tef-gp.pid";
    ASSERT_TRUE(fs::exists(arquivoPid));
    pid_t pid = 0;
    std::ifstream{arquivoPid} >> pid;
    // This guard matters: kill with a pid of 0 would signal the whole process group, the test
    // itself included.
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    // Waits up to 2 s (100 times 20 ms) for the program to remove its pid file, so that it has
    // finished with the temporary directory before that is deleted.
    for (int i = 0; i < 100 && fs::exists(arquivoPid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(m_tefd.TEF()->Inicializado());
}

// ----- rules -----

TEST_F(TefTest, CardValueRules)
{
    inicializar();
    struct Caso {
        double valor;
        const char *erro; // nullptr: approved
    };
    // Kept in a named string because the case below holds only a pointer to its text.
    const std::string troco = "Operação TEF permite Troco Máximo de R$ 1,00";
    // With 10.00 due, 11.02 would need 1.02 in change, over the limit of 1.00, while 10.50 needs
    // only 0.50. The accepted value comes last because an approval changes the amount already
    // paid, and with it the balance that later cases would meet.
    for (const Caso &c : {Caso{0.0, "Valor inválido"}, Caso{-1.0, "Valor inválido"}, Caso{11.02, troco.c_str()},
                          Caso{10.50, nullptr}}) {
        const std::size_t antes = m_gp.requisicoes().size();
        try {
            EXPECT_TRUE(cartao(c.valor, 10.0)) << c.valor;
            EXPECT_EQ(c.erro, nullptr) << c.valor;
        } catch (const EZarTEFDErro &e) {
            ASSERT_NE(c.erro, nullptr) << c.valor << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), c.erro);
            // The value is checked before anything is written, so a refusal leaves no request and
            // not even an ATV.
            EXPECT_EQ(m_gp.requisicoes().size(), antes) << "nothing sent for " << c.valor;
            EXPECT_TRUE(pastaVazia(m_pastaTef / "req"));
        }
    }
}

TEST_F(TefTest, LastCardAllowedMustPayTheExactBalance)
{
    m_tefd.SetNumeroMaximoCartoes(3);
    inicializar();
    ASSERT_TRUE(cartao(10.0, 30.0));
    ASSERT_TRUE(cartao(10.0, 30.0));
    try {
        // Two of three cards have paid 20.00 of 30.00, so the third must be exactly 10.00. A
        // payment of 5.00 would leave a balance with no card left to pay it.
        cartao(5.0, 30.0);
        FAIL() << "no exception";
    } catch (const EZarTEFDErro &e) {
        EXPECT_STREQ(e.what(),
                     "Multiplos Cartões Limitado a 3 operações.\r\nEsta Operação TEF deve ser igual ao Saldo a Pagar");
    }
    // The refusal didn't use up the third card: the right amount still goes through.
    EXPECT_TRUE(cartao(10.0, 30.0));
    EXPECT_THROW(m_tefd.SetMultiplosCartoes(false), EZarTEFDErro);
}

TEST_F(TefTest, FailedPrintAsksAndThenUndoesTheCard)
{
    inicializar();
    ASSERT_TRUE(cartao(10.0, 10.0));
    m_dm.FalharImpressao = true;
    // Declining the retry means the customer gets no voucher, so the card is undone with an NCN
    // and no voucher is kept.
    m_respostasSimNao = {0};
    m_tefd.ImprimirTransacoesPendentes();
    EXPECT_TRUE(houveMensagem(Msg::opmYesNo, "Erro na impressão.\r\nDeseja tentar novamente ?"));
    EXPECT_EQ(nsusDe("NCN"), (std::vector<std::string>{"1001"}));
    EXPECT_EQ(m_gp.ledger().at("1001"), FakeTefManager::EstadoNSU::naoConfirmado);
    EXPECT_TRUE(m_dm.ViasTef.empty());
    EXPECT_TRUE(semArquivos());
}

TEST_F(TefTest, RetryAfterAFailedPrintUsesAManagementReport)
{
    inicializar();
    ASSERT_TRUE(cartao(10.0, 10.0));
    m_dm.FalharImpressao = true;
    m_respostasSimNao = {mrYes};
    std::vector<TZarTEFDTipoRelatorio> tipos;
    auto original = m_tefd.OnComandaECFImprimeVia;
    m_tefd.OnComandaECFImprimeVia = [&](TZarTEFDTipoRelatorio t, int v, const std::vector<std::string> &l, int &r) {
        tipos.push_back(t);
        // The type was just recorded, so the size is 1 only on the first call: that print fails
        // and the later ones succeed.
        m_dm.FalharImpressao = tipos.size() == 1;
        original(t, v, l, r);
    };
    m_tefd.ImprimirTransacoesPendentes();
    // The failed linked copy is followed by both copies again, so the retry starts over from the
    // first copy, as a report.
    EXPECT_EQ(tipos, (std::vector<TZarTEFDTipoRelatorio>{TZarTEFDTipoRelatorio::trVinculado,
                                                         TZarTEFDTipoRelatorio::trGerencial,
                                                         TZarTEFDTipoRelatorio::trGerencial}));
    EXPECT_EQ(m_gp.ledger().at("1001"), FakeTefManager::EstadoNSU::confirmado);
}

TEST_F(TefTest, PrintingDuringASaleClosesTheSimulatedReceiptFirst)
{
    inicializar();
    ASSERT_TRUE(cartao(10.0, 10.0));
    // The card helper left the receipt closed; reopening it forces the client to close the sale
    // before the vouchers.
    m_dm.EstadoEcfTEF = TEstadoECFSimulado::tpsVenda;
    std::vector<std::string> ecf;
    auto original = m_tefd.OnComandaECF;
    m_tefd.OnComandaECF = [&](TZarTEFDOperacaoECF o, TZarTEFDResp &r, int &ret) {
        ecf.push_back(NomeDe(o));
        original(o, r, ret);
    };
    m_tefd.ImprimirTransacoesPendentes();
    // The first two commands register the payments and close the receipt; the last two are the
    // ones any linked voucher print issues.
    EXPECT_EQ(ecf, (std::vector<std::string>{"opeImprimePagamentos", "opeFechaCupom", "opePulaLinhas",
                                             "opeFechaVinculado"}));
    EXPECT_EQ(m_dm.EstadoEcfTEF, TEstadoECFSimulado::tpsLivre);
    EXPECT_EQ(m_dm.ViasTef.size(), 2u);
    EXPECT_EQ(m_gp.ledger().at("1001"), FakeTefManager::EstadoNSU::confirmado);
}

TEST_F(TefTest, PrinterThatAnswersNothingIsAskedAboutNotSpunOn)
{
    // Leaves the reply untouched, as a printer that doesn't respond would.
    m_tefd.OnInfoECF = [](TZarTEFDInfoECF, std::string &) {};
    try {
        m_tefd.EstadoECF();
        FAIL() << "no exception";
    } catch (const EZarTEFDECF &e) {
        EXPECT_STREQ(e.what(), "Impressora não responde");
    }
    EXPECT_TRUE(houveMensagem(Msg::opmYesNo, "Impressora não responde.\r\nDeseja continuar ?"));
    // The exact count proves that the client pauses between its attempts and stops after a bounded
    // number of them.
    EXPECT_EQ(m_relogio.sleeps(), 19);
}

TEST_F(TefTest, PrinterAmountsAndStates)
{
    std::string resposta;
    m_tefd.OnInfoECF = [&](TZarTEFDInfoECF, std::string &r) { r = resposta; };
    struct Caso {
        const char *texto;
        double valor;
    };
    // A lone comma or a lone dot is taken as the decimal separator, and with both present the dot
    // groups thousands, so 1.234,56 reads as 1234.56. Text that isn't a number returns the
    // default, -1.0.
    for (const Caso &c : {Caso{"12,34", 12.34}, Caso{"12.34", 12.34}, Caso{"1.234,56", 1234.56}, Caso{"abc", -1.0}}) {
        resposta = c.texto;
        EXPECT_DOUBLE_EQ(m_tefd.InfoECFAsDouble(TZarTEFDInfoECF::ineSubTotal, -1.0), c.valor) << c.texto;
    }
    // A state that isn't recognised throws instead of being guessed; a full word such as livre is
    // reduced to its capital initial, L.
    resposta = "x";
    EXPECT_THROW(m_tefd.EstadoECF(), EZarTEFDECF);
    resposta = "livre";
    EXPECT_EQ(m_tefd.EstadoECF(), 'L');
}

TEST_F(TefTest, InitializationNeedsEveryEventAndMakesTheBackupFolder)
{
    const std::vector<std::pair<const char *, std::function<void(TZarTEFD &)>>> eventos{
        {"OnExibeMsg", [](TZarTEFD &t) { t.OnExibeMsg = nullptr; }},
        {"OnComandaECF", [](TZarTEFD &t) { t.OnComandaECF = nullptr; }},
        {"OnComandaECFAbreVinculado", [](TZarTEFD &t) { t.OnComandaECFAbreVinculado = nullptr; }},
        {"OnComandaECFImprimeVia", [](TZarTEFD &t) { t.OnComandaECFImprimeVia = nullptr; }},
        {"OnInfoECF", [](TZarTEFD &t) { t.OnInfoECF = nullptr; }},
    };
    for (const auto &[nome, tirar] : eventos) {
        TZarTEFD tefd{m_relogio};
        TDMNFCeTef dm;
        dm.Ligar(tefd);
        // Gives the client the one handler that these tests supply themselves, so that only the
        // event removed next is missing.
        tefd.OnExibeMsg = [](Msg, const std::string &, int &) {};
        tirar(tefd);
        try {
            tefd.Inicializar(TZarTEFDTipo::gpTefDial);
            // Records the failure and moves on to the next event, where FAIL would leave the test
            // at the first one.
            ADD_FAILURE() << nome;
        } catch (const EZarTEFDErro &e) {
            EXPECT_EQ(std::string(e.what()), std::string("Evento \"") + nome + "\" não programado");
        }
    }
    m_tefd.SetPathBackup("");
    inicializar(TEstadoECFSimulado::tpsLivre);
    EXPECT_TRUE(fs::is_directory(m_dir.path() / "home" / "TEF"));
    // The backup folder is fixed once the client is initialized, since its pending files are kept
    // there.
    EXPECT_THROW(m_tefd.SetPathBackup("/tmp/x"), EZarTEFDErro);
}

} // namespace
