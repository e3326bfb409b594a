// The notes of sales rung up through the sale screen's own code (item entry,
// discounts and surcharges) and handed to the invoice service program
// against the fake tax authority, the answers stored by the checkout's data
// module, and the upload of those sales through the store server into a
// back office on a private Firebird server: what the authority accepts,
// and the store's books equal to the notes.

#include "checkout/sale/invoice_answer.h"
#include "checkout/sale/item_entry.h"
#include "checkout/sale/sale_document.h"
#include "checkout/tests/sale_test_support.h"
#include "common/datamodule/dm_conexao.h"
#include "common/datamodule/figuras_nota.h"
#include "common/util/base64.h"
#include "common/util/cript_senha.h"
#include "common/util/text.h"
#include "common/json/basic_json.h"
#include "invoice_service/tests/cobrel_client.h"
#include "store_server/tests/upload_fixture.h"
#include "testing/cobrel_child.h"
#include "testing/fake_sefaz.h"
#include "testing/nfe_rules/nfe_rules.h"
#include "testing/run_program.h"
#include "testing/sefaz_service_table.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <optional>
#include <regex>
#include <set>

namespace zel::checkout {
namespace {

using namespace std::chrono_literals;
using testsupport::CompletePointOfSale;
using testsupport::NormalRegimeStore;
using testsupport::RecordingView;
using testsupport::ScriptedMsgBox;

class EntryView : public IItemEntryView {
public:
    void SetEntryText(const std::string &) override {}
    void SetQuantidadeLabel(bool, const std::string &) override {}
    void CloseSearchList() override {}
    void ShowTotals(const std::string &, const std::string &, bool) override {}
    void FocusDiscountField() override {}
    void FocusItemNumberField() override {}
};

std::string tag(const std::string &xml, const std::string &name)
{
    std::smatch m;
    if (std::regex_search(xml, m, std::regex("<" + name + ">([^<]*)</" + name + ">")))
        return m[1].str();
    return {};
}

std::string campo(const std::string &reply, const std::string &key)
{
    const auto tree = json::StrToBasicJson(reply);
    const json::TBasicJson *v = tree ? tree->Find(key) : nullptr;
    return v ? v->AsString() : std::string();
}

std::int64_t cents(double v)
{
    return std::llround(v * 100);
}

// Codes the authority refuses as a note's numeric code, written out here
// apart from the service's own rule.
const std::set<std::string> kCodigosRecusados = {
    "00000000", "11111111", "22222222", "33333333", "44444444", "55555555", "66666666", "77777777",
    "88888888", "99999999", "12345678", "23456789", "34567890", "45678901", "56789012", "67890123",
    "78901234", "89012345", "90123456", "01234567", "87654321", "98765432", "09876543", "10987654",
    "21098765", "32109876", "43210987", "54321098", "65432109", "76543210"};

/// One checkout: its database, the sale screen's logic without widgets,
/// item entry and the data module that stores the invoice answers.
struct Caixa {
    zel::testing::TempDatabase db{zel::testing::TempDatabase::Schema::Checkout};
    db::Connection &cx = db.connection();
    ScriptedMsgBox msg;
    RecordingView view;
    zel::testing::FakeModule module;
    zel::testing::ManualClock clock;
    TSaleLifecycle pdv;
    EntryView ev;
    TItemEntry entry;
    std::unique_ptr<TDMConexao> dm;

    explicit Caixa(double agora)
        : clock{agora}, pdv{cx, view, msg, module, clock, [] { return true; }, db.file().string()},
          entry{pdv, view, ev}
    {
        clock.setAdvanceOnSleep(true);
        CompletePointOfSale(cx);
        module.ValidadeCertificado(Now() + 365);
        NormalRegimeStore(cx);
        // ICMS 18 %; 12 % on bases reduced by 38,89 %, 61,11 % and 33,33 %;
        // 7 %; tax substitution (no own ICMS). PIS 1,65 % and COFINS 7,6 %.
        produto(10, "CAFE 500G", "00", 18, 0);
        produto(11, "ARROZ 5KG", "20", 12, 38.89);
        produto(12, "FEIJAO 1KG", "20", 12, 61.11);
        produto(13, "OLEO 900ML", "20", 12, 33.33);
        produto(14, "PAO DE FORMA", "00", 7, 0);
        produto(15, "REFRIGERANTE 2L", "60", 0, 0, "0300700", "5.405");
        cx.execute("INSERT INTO SESSAOCAIXA (STATUS, CONTACAIXAID, USUARIOSESSAOID, INTEGRADO) VALUES ('A', 1, 1, 'F')");
        pdv.vIdUsuarioLogado = 1;
        pdv.IniciaVenda();
        pdv.vIdUsuarioLogado = 2;  // a supervisor: discounts without a release
    }

    void produto(int id, const std::string &nome, const std::string &cst, double icms, double reducao,
                 const std::string &cest = "", const std::string &cfop = "5.102")
    {
        cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, NCM, CSOSNICMS, CSTICMS, CFOP, CSTPISCOFINS,"
                   " UNIDADE, CODIGOBARRAS, ORIGEMMERCADORIA, ATIVO, ALIQUOTAICMS, REDUCAOBASEICMS, ALIQUOTAPIS,"
                   " ALIQUOTACOFINS, CEST, TIPONATICMS) VALUES (?, ?, ?, 1, '2202.10.00', '102', ?, ?, '01',"
                   " 'UN', 'SEM GTIN', '0', 'T', ?, ?, 1.65, 7.6, ?, '3')",
                   {id, std::to_string(id), nome, cst, cfop, icms, reducao, cest});
    }

    int id() const { return pdv.vMovimento->Id.GetValue(); }
    double liquido() const { return pdv.vMovimento->ValorLiquido.GetValue(); }

    /// A new sale of `itens` (code, price, quantity), as the cashier rings
    /// them up; the sale before it stays finished.
    void novaVenda(const std::vector<std::tuple<std::string, double, std::string>> &itens)
    {
        if (pdv.vMovimento->Count() > 0)
            pdv.IniciaVenda(true);
        for (const auto &[codigo, preco, quantidade] : itens) {
            cx.execute("UPDATE PRODUTO SET PRECO = ? WHERE CODIGO = ?", {preco, codigo});
            if (!quantidade.empty()) {
                int semTecla = 0;
                std::string vezes = "*";
                entry.KeyDown(quantidade, semTecla, vezes);
            }
            int key = keys::Enter;
            std::string ch;
            entry.KeyDown(codigo, key, ch);
        }
    }
    void desconto(const std::string &valor)
    {
        entry.edtValorDesc = valor;
        entry.ConfirmaValorDesc(true);
    }
    void acrescimo(const std::string &valor)
    {
        entry.edtValorDesc = valor;
        entry.ConfirmaValorDesc(false);
    }

    /// The open sale paid in cash (under `numero` when given), handed to
    /// the invoice service; the service's reply, stored as the checkout
    /// stores it, and the sale finished.
    std::string emite(cobrel::test::CobrelClient &cliente, std::optional<std::string> numero = std::nullopt)
    {
        if (numero)
            cx.execute("UPDATE MOVIMENTO SET NUMERO = ? WHERE ID = ?", {*numero, id()});
        paga();
        const std::string reply = envia(cliente);
        cx.execute("UPDATE MOVIMENTO SET STATUS = 'F' WHERE ID = ?", {id()});
        pdv.vMovimento->Status.SetValue("F");
        return reply;
    }
    /// The open sale paid in cash, once.
    void paga()
    {
        if (cx.execute("SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = ?", {id()}).getInt(0) == 0
            && liquido() > 0)
            cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, SEQUENCIAL, NUMEROLANCAMENTO, FORMAPAGAMENTOID,"
                       " VALORORIGINAL, VALORLANCAMENTO, VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, DATAEMISSAO,"
                       " DATABAIXA, DATAVENCIMENTO, SESSAOCAIXAID) SELECT ID, 1, NUMERO, 1, ?, ?, ?, 'B', 1, 1,"
                       " CURRENT_DATE, CURRENT_DATE, CURRENT_DATE, SESSAOCAIXAID FROM MOVIMENTO WHERE ID = ?",
                       {liquido(), liquido(), liquido(), id()});
    }
    /// The sale's document sent as it stands; the reply, stored.
    std::string envia(cobrel::test::CobrelClient &cliente)
    {
        const auto frames = cliente.request("EnviaNFCe", EnviaNFCe(cx, id()), 60s);
        const std::string reply = frames.empty() ? std::string() : frames[0].second;
        guarda(reply);
        return reply;
    }
    bool guarda(const std::string &reply)
    {
        if (!dm) {
            dm = std::make_unique<TDMConexao>();
            dm->ConexaoParams() = db.params();
        }
        return dm->VerificaNotaEnviada(reply);
    }
};

/// A sale awaiting its note, sent again whenever the reply asks (as the
/// sale screen does): the sends counted, the last one's word kept.
struct Reenvio {
    Reenvio(Caixa &c, cobrel::test::CobrelClient &cl, int venda) : caixa(c), cliente(cl), id(venda), retorno(c.pdv)
    {
        retorno.IdAguardandoNota = id;
        retorno.ReenviaNota = [this] {
            envia();
            return true;
        };
    }
    Reenvio(const Reenvio &) = delete;
    Reenvio &operator=(const Reenvio &) = delete;
    std::string envia()
    {
        ++envios;
        const auto frames = cliente.request("EnviaNFCe", EnviaNFCe(caixa.cx, id), 60s);
        const std::string reply = frames.empty() ? std::string() : frames[0].second;
        ok = caixa.guarda(reply);
        return reply;
    }
    Caixa &caixa;
    cobrel::test::CobrelClient &cliente;
    const int id;
    bool ok = false;
    int envios = 0;
    TRetornoVenda retorno;
};

class NotaRetaguardaTest : public ::testing::Test {
protected:
    zel::testing::TempDir home{"zel-nota"};
    zel::testing::FakeSefaz sefaz;
    zel::testing::TempDir cobrelHome{"zel-cobrel"};
    std::optional<zel::testing::CobrelChild> cobrel;
    std::optional<cobrel::test::CobrelClient> cliente;
    std::optional<Caixa> caixa;

    void SetUp() override
    {
        setHomeFolder(home.path());
        const auto &certs = zel::testing::testCertificates();
        zel::testing::writeFile(cobrelHome / "Cobrel.ini",
                                "[Servico]\nPorta=0\nSchemasNFe="
                                    + (zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4").string()
                                    + "\nCAFile=" + certs.caPem.string() + "\n");
        zel::testing::writeFile(cobrelHome / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(sefaz.url("")));
        cobrel.emplace(ZEL_COBREL, cobrelHome.path());
        const std::uint16_t porta = cobrel->port();
        ASSERT_NE(porta, 0);
        // The data modules' links go to the service too (they only listen).
        SetInvoiceServiceHost("127.0.0.1");
        SetInvoiceServicePort(porta);
        cliente.emplace(porta);
        ASSERT_TRUE(cliente->connected());
        caixa.emplace(Now());
    }
    void TearDown() override
    {
        caixa.reset();
        SetInvoiceServicePort(2525);
        setHomeFolder({});
    }
    std::string log() const
    {
        try {
            return zel::testing::readFile(LogFilePath(Now()));
        } catch (...) {
            return {};
        }
    }
    static std::string xmlDe(const std::string &reply) { return DecodeBase64(campo(reply, "XmlNfe")); }
    void semViolacoes(const std::string &xml)
    {
        const auto violacoes = zel::testing::CheckNfeRules(xml);
        EXPECT_TRUE(violacoes.empty()) << zel::testing::DescribeNfeRuleViolations(violacoes);
    }
};

// A new checkout's ids and numbers start together; ids the authority
// refuses as codes: each note gets a code it accepts, and the sale sent
// again gets its note with the same key.
TEST_F(NotaRetaguardaTest, TheNumericCodeIsNeverTheNumberNorGuessableAndASaleSentAgainKeepsItsKey)
{
    struct Case {
        const char *name;
        int id;           // 0: the new checkout's own first sale
        const char *numero;
        bool idIsCode;    // the sale's id itself is the note's code
    };
    const std::vector<Case> cases = {
        {"first sale of a new checkout", 0, nullptr, false},
        {"id equal to the number", 4711, "4711", false},
        {"id of one digit repeated", 11111111, "31", false},
        {"id running up", 12345678, "32", false},
        {"id running up through 9 and 0", 90123456, "33", false},
        {"id running down", 87654321, "34", false},
        {"id running down through 0 and 9", 10987654, "35", false},
        {"id of seven digits running up", 1234567, "36", false},
        {"an id the authority takes", 4712, "37", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.id != 0)
            caixa->cx.execute("SET GENERATOR GEN_MOVIMENTO_ID TO " + std::to_string(c.id - 1));
        caixa->novaVenda({{"10", 9.90, ""}});
        if (c.id != 0) {
            ASSERT_EQ(caixa->id(), c.id);
        } else {
            ASSERT_EQ(caixa->id(), 1);
            ASSERT_EQ(caixa->pdv.vMovimento->Numero.GetValue(), "1");
        }
        const std::string reply = caixa->emite(*cliente, c.numero ? std::optional<std::string>(c.numero) : std::nullopt);
        ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo") << "\n" << log();
        const std::string xml = xmlDe(reply);
        semViolacoes(xml);
        const std::string cNF = tag(xml, "cNF"), nNF = tag(xml, "nNF");
        ASSERT_EQ(cNF.size(), 8u);
        EXPECT_NE(std::stoll(cNF), std::stoll(nNF));
        EXPECT_EQ(kCodigosRecusados.count(cNF), 0u) << cNF;
        if (c.idIsCode) {
            EXPECT_EQ(std::stoll(cNF), c.id);
        }
        // The key carries the code.
        EXPECT_EQ(campo(reply, "ChaveAcesso").substr(35, 8), cNF);

        // Sent again (its reply lost): its own note, nothing sent.
        const std::size_t enviadas = sefaz.authorizations().size();
        const std::string outra = caixa->envia(*cliente);
        EXPECT_EQ(campo(outra, "ChaveAcesso"), campo(reply, "ChaveAcesso"));
        EXPECT_EQ(sefaz.authorizations().size(), enviadas);
    }
    EXPECT_TRUE(sefaz.ruleViolations().empty()) << ::testing::PrintToString(sefaz.ruleViolations());
}

// Bases whose figure lies just below half a cent: rounded once, from the
// sale's own figure, they keep the lower cent (twice, through four
// decimals, they went up).
TEST_F(NotaRetaguardaTest, TheIcmsBaseIsRoundedOnceFromTheSalesFigure)
{
    struct Case {
        const char *codigo;
        double preco;
        const char *vBC;  // twice would give the cent above
    };
    const std::vector<Case> cases = {
        {"11", 50.18, "30.66"},  // 30,664998
        {"11", 50.36, "30.77"},  // 30,774996
        {"12", 45.68, "17.76"},  // 17,764952
        {"13", 48.53, "32.35"},  // 32,354951
        {"13", 27.90, "18.60"},  // 18,59493: rounds up either way
        {"10", 32.97, "32.97"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.codigo) + " at " + std::to_string(c.preco));
        caixa->novaVenda({{c.codigo, c.preco, ""}});
        const std::string reply = caixa->emite(*cliente);
        ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
        const std::string xml = xmlDe(reply);
        semViolacoes(xml);
        const auto itens = upload::FigurasDosItens(xml);
        ASSERT_EQ(itens.size(), 1u);
        std::smatch icms;
        ASSERT_TRUE(std::regex_search(xml, icms, std::regex("<ICMS>(.*?)</ICMS>")));
        EXPECT_EQ(tag(icms[1].str(), "vBC"), c.vBC);
        std::smatch tot;
        ASSERT_TRUE(std::regex_search(xml, tot, std::regex("<ICMSTot>(.*?)</ICMSTot>")));
        EXPECT_EQ(tag(tot[1].str(), "vBC"), c.vBC);
        EXPECT_EQ(tag(tot[1].str(), "vICMS"), tag(icms[1].str(), "vICMS"));
    }
}

// Only the CFOPs of a sale to a consumer are issued; any other is refused
// before anything is signed, naming the product.
TEST_F(NotaRetaguardaTest, OnlyTheConsumerSaleCfopsAreIssued)
{
    struct Case {
        const char *cfop;
        bool issued;
    };
    const std::vector<Case> cases = {
        {"5.101", true}, {"5102", true},  {"5.103", true},  {"5.104", true},  {"5.115", true},
        {"5.405", true}, {"5.656", true}, {"5.667", true},  {"5.933", true},  {"5.929", false},
        {"5.949", false}, {"5.405.", true}, {"5.910", false}, {"6.102", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cfop);
        caixa->cx.execute("UPDATE PRODUTO SET CFOP = ? WHERE CODIGO = '14'", {std::string(c.cfop)});
        caixa->novaVenda({{"14", 4.50, ""}});
        const std::size_t enviadas = sefaz.requestCount("NFeAutorizacao4");
        const std::string reply = caixa->emite(*cliente);
        if (c.issued) {
            EXPECT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
            semViolacoes(xmlDe(reply));
        } else {
            EXPECT_NE(campo(reply, "CStat"), "100");
            EXPECT_NE(campo(reply, "XMotivo").find("Produto 14 - PAO DE FORMA: CFOP " + std::string(c.cfop)),
                      std::string::npos)
                << campo(reply, "XMotivo");
            EXPECT_EQ(sefaz.requestCount("NFeAutorizacao4"), enviadas) << "nothing reaches the authority";
            EXPECT_EQ(campo(reply, "XmlNfe"), "");
        }
    }
    EXPECT_TRUE(sefaz.ruleViolations().empty()) << ::testing::PrintToString(sefaz.ruleViolations());
}

/// The back office of these tests: the store's seed, the checkout's point
/// of sale "001" in it, and the store server taking uploads over it.
struct Retaguarda {
    halvex::test::BackOffice bo;
    db::Connection c = bo.connect();
    halvex::test::RunningHalvex halvex{halvex::test::settingsFor({bo.path()})};

    Retaguarda()
    {
        halvex.module().SetGravaVendasRetaguarda(halvex::GravaVendasRetaguarda);
        db::runScript(c, halvex::test::kSeedUpload);
        db::runScript(c, "INSERT INTO TPONTOVENDA (CODEMPRESA, CODPONTOVENDA, CODFILIAL, DESCRICAO, CODCAIXA, SERIE,"
                         " SERIE2, CODTMV, CODTMV2) VALUES (1, '001', 1, 'PDV 1', '01', '1', '2', '2.2.01', '2.2.02');"
                         " COMMIT;");
    }
    /// One upload of the checkout's pending sales; the reply.
    std::string envia(Caixa &caixa)
    {
        TDMConexao dm;
        dm.ConexaoParams() = caixa.db.params();
        dm.Conectar();
        return halvex::test::enviaPorListener(halvex.port(), "001", bo.path(), dm.EnviaVendas());
    }
    int idMov(int idTessik)
    {
        auto r = c.execute("SELECT IDMOV FROM TMOV WHERE IDTESSIK = ?", {idTessik});
        return r.empty() ? 0 : r.getInt(0);
    }
};

// A table of sales with discount and surcharge shares over several rates,
// authorised and issued offline: the back office states every item's
// shares, bases and taxes as its note does, and each sale's totals as the
// note's.
TEST_F(NotaRetaguardaTest, TheBackOfficeStatesEveryItemAsItsNote)
{
    struct Case {
        const char *name;
        std::vector<std::tuple<std::string, double, std::string>> itens;
        const char *desconto, *acrescimo;
        bool offline;
    };
    const std::vector<Case> cases = {
        {"shares of 0,01 to 0,99 over five rates",
         {{"10", 0.99, ""}, {"11", 17.33, ""}, {"12", 3.07, "1,375"}, {"13", 48.53, ""}, {"14", 0.37, "3"},
          {"15", 9.99, ""}},
         "1,37", "0,89", false},
        {"surcharge only, three decimals", {{"10", 12.34, "0,777"}, {"13", 27.90, ""}, {"14", 1.01, ""}}, "", "0,23",
         false},
        {"discount only", {{"11", 50.18, ""}, {"12", 45.68, ""}, {"10", 0.05, ""}}, "7,77", "", false},
        {"offline, both", {{"10", 27.90, ""}, {"11", 17.90, "2,5"}, {"15", 9.99, ""}, {"14", 0.01, ""}}, "3,33",
         "1,11", true},
        {"offline, many small items", {{"14", 0.10, ""}, {"14", 0.11, ""}, {"13", 0.13, ""}, {"12", 0.17, ""},
                                       {"11", 0.19, ""}, {"10", 0.23, ""}}, "0,07", "0,05", true},
    };
    std::vector<std::pair<int, std::string>> notas;  // sale id, its note
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.offline) {
            // The authority down: the status says so and the note sent
            // gets no answer (the offline cases come last).
            sefaz.setStatus(zel::testing::FakeSefaz::Status::Paralysed108);
            zel::testing::FakeSefazAnswer fora;
            fora.status = 503;
            sefaz.setAnswer("/ws/NFeAutorizacao4.asmx", fora);
        }
        caixa->novaVenda(c.itens);
        if (*c.acrescimo)
            caixa->acrescimo(c.acrescimo);
        if (*c.desconto)
            caixa->desconto(c.desconto);
        const std::string reply = caixa->emite(*cliente);
        ASSERT_EQ(campo(reply, "CStat"), c.offline ? "0" : "100") << campo(reply, "XMotivo") << "\n" << log();
        const std::string xml = xmlDe(reply);
        semViolacoes(xml);
        const int id = caixa->id();
        EXPECT_EQ(caixa->cx.execute("SELECT STATUSNFE FROM NFE WHERE MOVIMENTOID = ?", {id}).getInt(0),
                  c.offline ? 0 : 1);
        // The sale's own item rows hold the note's figures.
        const auto figuras = upload::FigurasDosItens(xml);
        auto rows = caixa->cx.execute(
            "SELECT COALESCE(DESCONTOITEM, 0) + COALESCE(VALORDESCONTO, 0), RATEIODESPESA, BASECALCULOICMS, VALORICMS,"
            " BASECALCULOPIS, VALORPIS, BASECALCULOCOFINS, VALORCOFINS FROM MOVIMENTOITEM WHERE MOVIMENTOID = ?"
            " ORDER BY ID",
            {id});
        std::vector<upload::TFigurasItemNota> linhas;
        for (rows.first(); !rows.eof(); rows.next())
            linhas.push_back({cents(rows.getDouble(0)), cents(rows.getDouble(1)), cents(rows.getDouble(2)),
                              cents(rows.getDouble(3)), cents(rows.getDouble(4)), cents(rows.getDouble(5)),
                              cents(rows.getDouble(6)), cents(rows.getDouble(7))});
        ASSERT_EQ(figuras.size(), c.itens.size());
        EXPECT_EQ(linhas, figuras);
        notas.emplace_back(id, xml);
    }
    caixa->pdv.IniciaVenda(true);

    Retaguarda retaguarda;
    const std::string reply = retaguarda.envia(*caixa);
    ASSERT_FALSE(reply.empty());
    for (const auto &[id, xml] : notas) {
        SCOPED_TRACE("sale " + std::to_string(id));
        const int idMov = retaguarda.idMov(id);
        ASSERT_GT(idMov, 0) << reply;
        const auto figuras = upload::FigurasDosItens(xml);
        auto itens = retaguarda.c.execute("SELECT NSEQ, COALESCE(VALORDESC, 0) + COALESCE(RATEIODESC, 0),"
                                          " COALESCE(RATEIODESP, 0) FROM TMOVITENS WHERE IDMOV = ? ORDER BY NSEQ",
                                          {idMov});
        std::map<int, upload::TFigurasItemNota> livros;
        std::vector<int> sequencias;
        for (itens.first(); !itens.eof(); itens.next()) {
            sequencias.push_back(itens.getInt(0));
            livros[itens.getInt(0)].vDesc = cents(itens.getDouble(1));
            livros[itens.getInt(0)].vOutro = cents(itens.getDouble(2));
        }
        auto tributos = retaguarda.c.execute(
            "SELECT NSEQITMMOV, CODTRB, COALESCE(BASEDECALCULO, 0), COALESCE(VALOR, 0) FROM TTRBMOV WHERE IDMOV = ?",
            {idMov});
        for (tributos.first(); !tributos.eof(); tributos.next()) {
            auto &f = livros[tributos.getInt(0)];
            const std::string trb = tributos.getString(1);
            (trb == "ICMS" ? f.icmsBase : trb == "PIS" ? f.pisBase : f.cofinsBase) = cents(tributos.getDouble(2));
            (trb == "ICMS" ? f.icmsValor : trb == "PIS" ? f.pisValor : f.cofinsValor) = cents(tributos.getDouble(3));
        }
        ASSERT_EQ(sequencias.size(), figuras.size());
        for (std::size_t i = 0; i < figuras.size(); ++i) {
            SCOPED_TRACE("item " + std::to_string(i + 1));
            EXPECT_EQ(livros[sequencias[i]], figuras[i]);
        }
        // The sale's totals are the note's.
        std::smatch tot;
        ASSERT_TRUE(std::regex_search(xml, tot, std::regex("<ICMSTot>(.*?)</ICMSTot>")));
        auto mov = retaguarda.c.execute("SELECT VALORLIQUIDO, VALORBRUTO, COALESCE(VALORDESP, 0), CHAVEACESSO"
                                        " FROM TMOV WHERE IDMOV = ?",
                                        {idMov});
        const std::string totais = tot[1].str();
        const auto emCentavos = [](const std::string &t) { return std::llround(std::stod(t) * 100); };
        EXPECT_EQ(cents(mov.getDouble(0)), emCentavos(tag(totais, "vNF")));
        EXPECT_EQ(cents(mov.getDouble(1)), emCentavos(tag(totais, "vProd")));
        EXPECT_EQ(cents(mov.getDouble(2)), emCentavos(tag(totais, "vOutro")));
        std::int64_t desconto = 0, icms = 0, pis = 0, cofins = 0;
        for (const auto &[seq, f] : livros) {
            desconto += f.vDesc;
            icms += f.icmsValor;
            pis += f.pisValor;
            cofins += f.cofinsValor;
        }
        EXPECT_EQ(desconto, emCentavos(tag(totais, "vDesc")));
        EXPECT_EQ(icms, emCentavos(tag(totais, "vICMS")));
        EXPECT_EQ(pis, emCentavos(tag(totais, "vPIS")));
        EXPECT_EQ(cofins, emCentavos(tag(totais, "vCOFINS")));
        std::smatch chave;
        ASSERT_TRUE(std::regex_search(xml, chave, std::regex("Id=\"NFe(\\d{44})\"")));
        EXPECT_EQ(mov.getString(3), chave[1].str());
    }
}

// A sale the discount takes to 0,00 has its note ("no payment") and
// reaches the back office with it.
TEST_F(NotaRetaguardaTest, ASaleDiscountedToZeroReachesTheBackOfficeWithItsNote)
{
    caixa->novaVenda({{"10", 27.90, ""}, {"14", 2.10, ""}});
    caixa->desconto("30,00");
    ASSERT_DOUBLE_EQ(caixa->liquido(), 0);
    const std::string reply = caixa->emite(*cliente);
    ASSERT_EQ(campo(reply, "CStat"), "100") << campo(reply, "XMotivo");
    const std::string xml = xmlDe(reply);
    EXPECT_EQ(tag(xml, "vNF"), "0.00");
    EXPECT_EQ(tag(xml, "tPag"), "90");
    const int id = caixa->id();
    caixa->pdv.IniciaVenda(true);

    Retaguarda retaguarda;
    const std::string upload = retaguarda.envia(*caixa);
    const int idMov = retaguarda.idMov(id);
    ASSERT_GT(idMov, 0) << upload;
    auto mov = retaguarda.c.execute("SELECT VALORLIQUIDO, CHAVEACESSO FROM TMOV WHERE IDMOV = ?", {idMov});
    EXPECT_EQ(mov.getDouble(0), 0);
    EXPECT_EQ(mov.getString(1), campo(reply, "ChaveAcesso"));
    EXPECT_EQ(retaguarda.c.execute("SELECT COUNT(*) FROM TMOVITENS WHERE IDMOV = ?", {idMov}).getInt(0), 2);
}

// Two checkouts restored from one backup ring the same sales a minute
// apart: the same ids and numbers. Each sale gets its own note, which
// reaches the authority; each sent again gets its kept note; a reply kept
// without the sale's digest is handed to no sale.
TEST_F(NotaRetaguardaTest, ARestoredDatabaseNeverGetsAnotherSalesNote)
{
    Caixa outro(Now() + 60.0 / 86400);
    struct Venda {
        std::function<void(Caixa &)> registra;
        std::optional<std::string> numero;  // both checkouts' next number after the backup
    };
    const std::vector<Venda> vendas{
        {[](Caixa &c) { c.novaVenda({{"10", 9.90, ""}}); }, std::nullopt},
        {[](Caixa &c) {
             c.novaVenda({{"10", 9.90, ""}, {"11", 17.90, ""}, {"12", 5.50, "2"}, {"13", 8.00, ""}, {"14", 3.25, ""}});
             c.cx.execute("UPDATE MOVIMENTO SET CPFCLIENTEMOVIMENTO = '52998224725' WHERE ID = ?", {c.id()});
         },
         "101"},
    };
    for (const Venda &venda : vendas) {
        venda.registra(*caixa);
        const std::string primeira = caixa->emite(*cliente, venda.numero);
        ASSERT_EQ(campo(primeira, "CStat"), "100") << campo(primeira, "XMotivo");

        venda.registra(outro);
        ASSERT_EQ(outro.id(), caixa->id());
        const std::size_t antes = sefaz.authorizations().size();
        // The other checkout's answer handling: the number is another
        // sale's, so the sale takes the next one and goes again.
        TRetornoVenda retorno(outro.pdv);
        retorno.IdAguardandoNota = outro.id();
        std::string segunda;
        retorno.ReenviaNota = [&] {
            segunda = outro.envia(*cliente);
            return true;
        };
        const std::string recusada = outro.emite(*cliente, venda.numero);
        EXPECT_EQ(outro.cx.execute("SELECT NUMERO FROM MOVIMENTO WHERE ID = ?", {outro.id()}).getString(0),
                  caixa->cx.execute("SELECT NUMERO FROM MOVIMENTO WHERE ID = ?", {caixa->id()}).getString(0));
        EXPECT_NE(campo(recusada, "CStat"), "100");
        EXPECT_EQ(campo(recusada, "ChaveAcesso"), "") << "nothing of the other sale's note";
        EXPECT_EQ(campo(recusada, "XmlNfe"), "");
        EXPECT_EQ(sefaz.authorizations().size(), antes);
        outro.cx.execute("UPDATE MOVIMENTO SET STATUS = 'E' WHERE ID = ?", {outro.id()});
        outro.pdv.vMovimento->Status.SetValue("E");
        const int idOutro = outro.id();
        retorno.ProcessaRetorno(false);
        ASSERT_EQ(campo(segunda, "CStat"), "100") << campo(segunda, "XMotivo") << "\n" << log();
        EXPECT_NE(campo(segunda, "ChaveAcesso"), campo(primeira, "ChaveAcesso"));
        EXPECT_EQ(sefaz.authorizations().size(), antes + 1) << "the second sale reached the authority";
        retorno.ProcessaRetorno(true);
        auto nfe = outro.cx.execute("SELECT CHAVEACESSO, STATUSNFE FROM NFE WHERE MOVIMENTOID = ?", {idOutro});
        EXPECT_EQ(nfe.getString(0), campo(segunda, "ChaveAcesso"));
        EXPECT_EQ(nfe.getInt(1), 1);
        EXPECT_EQ(outro.cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {idOutro}).getString(0), "F");
        ASSERT_NE(outro.id(), idOutro) << "the next sale is open";
    }
    // Every sale sent again gets its own kept note; nothing reaches the
    // authority.
    const std::size_t total = sefaz.authorizations().size();
    EXPECT_EQ(total, 4u);
    for (Caixa *c : {&*caixa, &outro}) {
        auto notas = c->cx.execute("SELECT MOVIMENTOID, CHAVEACESSO FROM NFE ORDER BY MOVIMENTOID");
        int vistas = 0;
        for (notas.first(); !notas.eof(); notas.next(), ++vistas) {
            const auto frames = cliente->request("EnviaNFCe", EnviaNFCe(c->cx, notas.getInt(0)), 60s);
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(campo(frames[0].second, "ChaveAcesso"), notas.getString(1));
        }
        EXPECT_EQ(vistas, 2);
    }
    EXPECT_EQ(sefaz.authorizations().size(), total);

    // A reply kept before the digest existed: a sale with its number and id
    // is refused it (another customer's note, CPF and address), and nothing
    // is signed.
    caixa->novaVenda({{"10", 9.90, ""}});
    const std::string antiga = R"({"MovimentoId":")" + std::to_string(caixa->id())
                               + R"(","CStat":"100","ChaveAcesso":"35261211222333000181650010000005001000005002",)"
                               + R"("XMotivo":"Autorizado o uso da NF-e","Cpf":"52998224725"})";
    zel::testing::writeFile(cobrelHome / "NFCe" / "Autorizadas"
                                / (zel::testing::testCertificates().cnpj + "-2-1-500.json"),
                            antiga);
    const std::string reply = caixa->emite(*cliente, "500");
    EXPECT_NE(campo(reply, "CStat"), "100");
    EXPECT_EQ(campo(reply, "ChaveAcesso"), "");
    EXPECT_EQ(reply.find("52998224725"), std::string::npos) << reply;
    EXPECT_EQ(sefaz.authorizations().size(), total);
}

/// A sale's digest as the previous release of the invoice service made it
/// (without the moment the sale was opened), written out here as that
/// release wrote it: a frozen copy of a format already in the stores, which
/// must not follow later changes of the service's own digest.
std::string resumoDaVersaoAnterior(const sale::TNota &nota)
{
    std::string t;
    const auto campo = [&t](const std::string &v) { t += std::to_string(v.size()) + ":" + v + ";"; };
    const auto valor = [&campo](double v) {
        char texto[64];
        std::snprintf(texto, sizeof texto, "%.4f", v);
        campo(texto);
    };
    const auto inteiro = [](const std::string &v) { return std::to_string(std::stoll(Trim(v))); };
    campo(std::to_string(nota.Id));
    valor(nota.DataEmissao.value);
    campo(inteiro(nota.Serie));
    campo(inteiro(nota.Numero));
    campo(OnlyDigits(nota.FilialCnpj));
    campo(std::to_string(nota.FilialAmbienteNFe));
    campo(OnlyDigits(nota.ClienteCpf));
    valor(nota.ValorBruto);
    valor(nota.ValorLiquido);
    valor(nota.Desconto);
    valor(nota.Despesa);
    campo(std::to_string(nota.Itens.size()));
    for (const auto &item : nota.Itens) {
        campo(item->ProdutoCodigo);
        valor(item->Quantidade);
        valor(item->PrecoUnitario);
        valor(item->PrecoTotal);
        valor(item->ValorDesc);
        valor(item->ValorRateioDespesa);
    }
    campo(std::to_string(nota.Pagamento.size()));
    for (const auto &pagamento : nota.Pagamento) {
        campo(std::to_string(pagamento->TipoPrimitivo));
        valor(pagamento->ValorOriginal);
        valor(pagamento->ValorBaixado);
        campo(pagamento->NumeroNSU);
        campo(pagamento->NumeroAutorizacao);
        campo(pagamento->EndToEndIdPix);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    EVP_Digest(t.data(), t.size(), digest, &tamanho, EVP_sha256(), nullptr);
    std::string hex;
    char par[3];
    for (unsigned int i = 0; i < tamanho; ++i) {
        std::snprintf(par, sizeof par, "%02x", digest[i]);
        hex += par;
    }
    return hex;
}

// During an update the new checkout's sale went to the previous release's
// invoice service, which had it authorised and kept its reply in its own
// form, and the checkout stopped before storing the answer. Sent again to
// this release's service: the kept note under the same number, no second
// authorisation, the sale finished with it.
TEST_F(NotaRetaguardaTest, ASaleAnsweredByThePreviousReleaseGetsItsKeptNoteWhenSentAgain)
{
    caixa->novaVenda({{"10", 9.90, ""}, {"11", 17.90, "2"}});
    caixa->paga();
    const int id = caixa->id();
    const std::string numero = caixa->cx.execute("SELECT NUMERO FROM MOVIMENTO WHERE ID = ?", {id}).getString(0);
    const std::string documento = EnviaNFCe(caixa->cx, id);
    sale::TNota nota;
    json::StrToBasicJson(documento)->ToObject(&nota);
    ASSERT_FALSE(nota.DataHoraAbertura.empty()) << "the new checkout sends the moment the sale was opened";
    const auto frames = cliente->request("EnviaNFCe", documento, 60s);
    ASSERT_FALSE(frames.empty());
    const std::string autorizada = frames[0].second;
    ASSERT_EQ(campo(autorizada, "CStat"), "100") << campo(autorizada, "XMotivo");
    ASSERT_EQ(sefaz.authorizations().size(), 1u);

    // The folder as the previous release left it: the reply under the sale's
    // id and its digest of that form, and nothing else.
    const auto pasta = cobrelHome / "NFCe" / "Autorizadas";
    const auto arquivo = pasta / (zel::testing::testCertificates().cnpj + "-2-" + Trim(nota.Serie) + "-" + numero + ".json");
    ASSERT_TRUE(std::filesystem::exists(arquivo));
    for (const auto &entry : std::filesystem::directory_iterator(pasta))
        if (entry.path() != arquivo)
            std::filesystem::remove(entry.path());
    json::TBasicObject anterior;
    anterior["MovimentoId"].SetAsString(std::to_string(id));
    anterior["Venda"].SetAsString(resumoDaVersaoAnterior(nota));
    anterior["Resposta"].SetAsString(autorizada);
    zel::testing::writeFile(arquivo, anterior.ToJson());

    TRetornoVenda retorno(caixa->pdv);
    retorno.IdAguardandoNota = id;
    int reenvios = 0;
    retorno.ReenviaNota = [&] {
        ++reenvios;
        caixa->envia(*cliente);
        return true;
    };
    const std::string reply = caixa->envia(*cliente);
    retorno.ProcessaRetorno(campo(reply, "CStat") == "100");
    EXPECT_EQ(campo(reply, "ChaveAcesso"), campo(autorizada, "ChaveAcesso")) << campo(reply, "XMotivo");
    EXPECT_EQ(reenvios, 0) << "never renumbered";
    EXPECT_EQ(sefaz.authorizations().size(), 1u) << "authorised once";
    auto venda = caixa->cx.execute("SELECT NUMERO, STATUS FROM MOVIMENTO WHERE ID = ?", {id});
    EXPECT_EQ(venda.getString(0), numero);
    EXPECT_EQ(venda.getString(1), "F");
    auto nfe = caixa->cx.execute("SELECT CHAVEACESSO, STATUSNFE FROM NFE WHERE MOVIMENTOID = ?", {id});
    ASSERT_FALSE(nfe.empty());
    EXPECT_EQ(nfe.getString(0), campo(autorizada, "ChaveAcesso"));
    EXPECT_EQ(nfe.getInt(1), 1);
    EXPECT_FALSE(nfe.next()) << "one note";
}

// A checkout put back five sales, talking to an invoice service of the
// previous release, which refuses a used number without saying the highest
// it keeps (its replies are this service's without that key): the sale is
// given one number after the other, past the old bound of three, until it
// reaches a free one and its own note.
TEST_F(NotaRetaguardaTest, ARestoredSaleReachesAFreeNumberWithAServiceThatDoesNotSayTheHighest)
{
    for (int i = 0; i < 5; ++i) {
        caixa->novaVenda({{"10", 9.90 + i, ""}});
        ASSERT_EQ(campo(caixa->emite(*cliente), "CStat"), "100");
    }
    const std::string maior = caixa->cx.execute("SELECT MAX(CAST(NUMERO AS INTEGER)) FROM MOVIMENTO").getString(0);
    Caixa restaurado(Now() + 60.0 / 86400);
    restaurado.novaVenda({{"10", 4.50, ""}});
    restaurado.paga();
    const int id = restaurado.id();
    bool ok = false;
    const auto enviaAoAnterior = [&] {
        const auto frames = cliente->request("EnviaNFCe", EnviaNFCe(restaurado.cx, id), 60s);
        const std::string reply = std::regex_replace(frames.empty() ? std::string() : frames[0].second,
                                                     std::regex(R"(,"UltimoNumeroUsado":"[0-9]*")"), "");
        ok = restaurado.guarda(reply);
        return reply;
    };
    TRetornoVenda retorno(restaurado.pdv);
    retorno.IdAguardandoNota = id;
    int reenvios = 0;
    retorno.ReenviaNota = [&] {
        ++reenvios;
        enviaAoAnterior();
        return true;
    };
    EXPECT_EQ(campo(enviaAoAnterior(), "CStat"), "539");
    for (int vez = 0; vez < 20 && retorno.IdAguardandoNota != 0; ++vez)
        retorno.ProcessaRetorno(ok);
    EXPECT_EQ(reenvios, 5) << log();
    const std::string livre = std::to_string(std::stoll(maior) + 1);
    auto venda = restaurado.cx.execute("SELECT NUMERO, STATUS FROM MOVIMENTO WHERE ID = ?", {id});
    EXPECT_EQ(venda.getString(0), livre);
    EXPECT_EQ(venda.getString(1), "F");
    auto nfe = restaurado.cx.execute("SELECT CHAVEACESSO, STATUSNFE FROM NFE WHERE MOVIMENTOID = ?", {id});
    ASSERT_FALSE(nfe.empty());
    EXPECT_EQ(nfe.getInt(1), 1);
    EXPECT_EQ(std::stoll(nfe.getString(0).substr(25, 9)), std::stoll(livre));
    EXPECT_EQ(sefaz.authorizations().size(), 6u);
}

// The invoice service refuses a restored checkout's sale (its number is
// another sale's note) and says the highest number it keeps for the series
// is the series' last, 999999999. The sale is never given a number past the
// end (a note's number has nine digits): it goes to the next free number
// below and ends with its own note.
// An authority that refuses every number as held under another key and
// names no such key (nothing shows another note under the number, so it
// may refuse any number alike): the sale goes three numbers further, then
// ends as a sale whose note was refused. A refusal that names the other
// note under the number is a number a lost sale used, and is passed
// without a bound (the restore tests of the crash harness).
TEST_F(NotaRetaguardaTest, ARefusalNamingNoOtherNoteEndsTheSaleAfterThreeNumbers)
{
    sefaz.setAuthorization(zel::testing::FakeSefaz::Authorization::Rejected539);
    sefaz.setSituation(zel::testing::FakeSefaz::Situation::Unknown217);
    caixa->novaVenda({{"10", 9.90, ""}});
    caixa->paga();
    const int id = caixa->id();
    const long long usado = std::stoll(caixa->cx.execute("SELECT NUMERO FROM MOVIMENTO WHERE ID = ?", {id}).getString(0));
    Reenvio reenvio(*caixa, *cliente, id);
    const std::string recusa = reenvio.envia();
    ASSERT_EQ(campo(recusa, "CStat"), "539") << recusa;
    for (int vez = 0; vez < 10 && reenvio.retorno.IdAguardandoNota != 0; ++vez)
        reenvio.retorno.ProcessaRetorno(reenvio.ok);
    EXPECT_EQ(reenvio.envios, 1 + TRetornoVenda::kMaxRenumeracoes) << log();
    auto venda = caixa->cx.execute("SELECT NUMERO, STATUS FROM MOVIMENTO WHERE ID = ?", {id});
    EXPECT_EQ(std::stoll(venda.getString(0)), usado + TRetornoVenda::kMaxRenumeracoes);
    EXPECT_EQ(venda.getString(1), "F");
    EXPECT_EQ(caixa->cx.execute("SELECT COUNT(*) FROM NFE WHERE MOVIMENTOID = ? AND STATUSNFE = 1", {id}).getInt(0), 0);
    EXPECT_NE(log().find("a venda foi finalizada sem nota"), std::string::npos) << log();
}

TEST_F(NotaRetaguardaTest, ARefusalNeverMovesTheNumberingPastTheSeriesEnd)
{
    caixa->novaVenda({{"10", 9.90, ""}});
    ASSERT_EQ(campo(caixa->emite(*cliente), "CStat"), "100");
    caixa->novaVenda({{"10", 8.90, ""}});
    ASSERT_EQ(campo(caixa->emite(*cliente, "999999999"), "CStat"), "100");
    Caixa restaurado(Now() + 60.0 / 86400);
    restaurado.novaVenda({{"10", 4.50, ""}});
    restaurado.paga();
    const int id = restaurado.id();
    const long long usado =
        std::stoll(restaurado.cx.execute("SELECT NUMERO FROM MOVIMENTO WHERE ID = ?", {id}).getString(0));
    Reenvio reenvio(restaurado, *cliente, id);
    const std::string recusa = reenvio.envia();
    ASSERT_EQ(campo(recusa, "CStat"), "539") << recusa;
    ASSERT_EQ(campo(recusa, "UltimoNumeroUsado"), "999999999") << recusa;
    for (int vez = 0; vez < 5 && reenvio.retorno.IdAguardandoNota != 0; ++vez)
        reenvio.retorno.ProcessaRetorno(reenvio.ok);
    auto venda = restaurado.cx.execute("SELECT NUMERO, STATUS FROM MOVIMENTO WHERE ID = ?", {id});
    const long long numero = std::stoll(venda.getString(0));
    EXPECT_GT(numero, usado);
    EXPECT_LT(numero, 999999999LL);
    EXPECT_EQ(venda.getString(1), "F");
    auto nfe = restaurado.cx.execute("SELECT CHAVEACESSO, STATUSNFE FROM NFE WHERE MOVIMENTOID = ?", {id});
    ASSERT_FALSE(nfe.empty()) << log();
    EXPECT_EQ(nfe.getInt(1), 1) << log();
    EXPECT_EQ(std::stoll(nfe.getString(0).substr(25, 9)), numero);
    EXPECT_LE(std::stoll(restaurado.cx.execute("SELECT ULTIMONUMERO FROM PONTOVENDA").getString(0)), 999999999LL);
}

} // namespace
} // namespace zel::checkout
