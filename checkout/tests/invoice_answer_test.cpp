#include "checkout/sale/invoice_answer.h"
#include "checkout/tests/sale_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

class InvoiceAnswerTest : public ::testing::Test, public SaleFixture {
public:
    TRetornoVenda ret{pdv};
    int proximas = 0;
    std::string gaveta = (home.path() / "gaveta").string();

    InvoiceAnswerTest()
    {
        ret.IniciaProximaVenda = [this] { ++proximas; };
        cx.execute("UPDATE PONTOVENDA SET IMPRESSORAPADRAO = ? WHERE ID = 1", {gaveta});
    }
    /// The open sale on screen, written, waiting for its invoice.
    int saleOnScreen()
    {
        openSession(0);
        pdv.IniciaVenda();
        pdv.vMovimento->ValorBruto.SetValue(100);
        pdv.vMovimento->ValorLiquido.SetValue(100);
        pdv.PostaVenda();
        const int id = pdv.vMovimento->Id.GetValue();
        ret.IdAguardandoNota = id;
        return id;
    }
    void nfe(int id, db::Value status, int tipo, const std::string &cstat, const std::string &motivo)
    {
        const std::string xml = "<nfeProc>" + cstat + "</nfeProc>";
        cx.execute("INSERT INTO NFE (MOVIMENTOID, STATUSNFE, TIPOEMISSAO, CSTAT, XMOTIVO, XMLNFE) VALUES (?, ?, ?, ?, ?, ?)",
                   {id, status, tipo, cstat, motivo, db::Bytes(xml.begin(), xml.end())});
    }
    std::vector<std::string> printed()
    {
        std::vector<std::string> out;
        for (const auto &c : module.Calls())
            if (c.name != "GetDadosCertificado" && c.name != "SetConnection" && c.name != "CreateNFCe")
                out.push_back(c.name);
        return out;
    }
    std::string status(int id) { return cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {id}).getString(0); }
};

struct AnswerCase {
    const char *name;
    int status;  // -1: no value
    int tipo;
    const char *cstat;
    bool ok;
    bool confirmaCancel;  // ConfirmaImpressao "T" and Cancel chosen
    std::vector<std::string> calls;
    std::string message;  // empty: none
};

void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.name; }

class AnswerTableTest : public InvoiceAnswerTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTableTest, AnswerPrintsFinishesAndStartsTheNextSale)
{
    const auto &c = GetParam();
    const int id = saleOnScreen();
    nfe(id, c.status < 0 ? db::Value() : db::Value(c.status), c.tipo, c.cstat, "Motivo");
    if (c.confirmaCancel) {
        cx.execute("UPDATE PONTOVENDA SET CONFIRMAIMPRESSAO = 'T' WHERE ID = 1");
        msg.answers.push_back(dr::Cancel);
    }
    ret.ViasTef = {"via cliente"};
    int fechou = 0;
    ret.FechaTelaPagamento = [&] { ++fechou; };
    ret.RetNota(c.ok);
    EXPECT_EQ(printed(), c.calls);
    EXPECT_EQ(status(id), "F");
    EXPECT_EQ(fechou, 1);
    EXPECT_EQ(proximas, 1);
    if (c.message.empty())
        EXPECT_FALSE(msg.saw("Falha na emissão da Nota. Venda Finalizada !!\r\n" + std::string(c.cstat) + " - Motivo"));
    else
        EXPECT_TRUE(msg.saw(c.message)) << (msg.shown.empty() ? "" : msg.shown.back());
    // Every answer opens the drawer once.
    EXPECT_EQ(zel::testing::readFile(gaveta), std::string("\x1b\x70\x00\x0a\x64\x0d\x0a", 7));
}

const std::vector<std::string> kNota{"LoadFromStream", "Imprimir", "ImprimirViasTef", "ImprimirComprovantePIX",
                                     "ImprimirDuplicatas"};
const std::vector<std::string> kSimples{"IprimirMov", "ImprimirViasTef", "ImprimirComprovantePIX",
                                        "ImprimirDuplicatas"};

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerTableTest,
    ::testing::Values(
        AnswerCase{"authorized_100", 1, 1, "100", true, false, kNota, ""},
        AnswerCase{"authorized_150", 1, 1, "150", true, false, kNota, ""},
        AnswerCase{"contingency", 0, 8, "0", true, false, kNota, ""},
        // Stored by earlier versions with its 0 as NULL: still the note.
        AnswerCase{"contingency_stored_null", -1, 8, "0", true, false, kNota, ""},
        AnswerCase{"rejected_301", 2, 1, "301", false, false, kSimples,
                   "Falha na emissão da Nota. Venda Finalizada !!\r\n301 - Motivo"},
        AnswerCase{"no_status_code", -1, 1, "", false, false, kSimples,
                   "Falha na emissão da Nota. Venda Finalizada !!\r\n - Motivo"},
        AnswerCase{"print_declined", 1, 1, "100", true, true, {}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InvoiceAnswerTest, LateAnswerForAnotherSaleLeavesTheScreenAlone)
{
    const int antiga = insertSale("5", "I");
    nfe(antiga, 1, 1, "100", "Autorizado");
    const int id = saleOnScreen();
    ret.IdAguardandoNota = 0;  // the screen gave up waiting
    ret.RetNota(true);
    EXPECT_TRUE(printed().empty());
    EXPECT_EQ(status(id), "I");
    EXPECT_EQ(proximas, 0);
    EXPECT_NE(log().find("Retorno da nota recebido sem venda aguardando"), std::string::npos);
}

TEST_F(InvoiceAnswerTest, AnswerFromTheLinkThreadRunsOnTheMainThread)
{
    const int id = saleOnScreen();
    nfe(id, 1, 1, "100", "Autorizado");
    std::vector<std::function<void()>> fila;
    ret.NaThreadPrincipal = [&](std::function<void()> f) { fila.push_back(std::move(f)); };
    ret.RetNota(true);
    EXPECT_EQ(status(id), "I") << "nothing runs before the main thread takes it";
    ASSERT_EQ(fila.size(), 1u);
    fila[0]();
    EXPECT_EQ(status(id), "F");
}

struct DrawerCase {
    const char *name;
    std::string destino;  // "%d": inside the test folder
    bool written;
    bool logged;
};

TEST_F(InvoiceAnswerTest, DrawerTargets)
{
    const DrawerCase cases[] = {
        {"empty", "", false, false},
        {"file", "%d/g1", true, false},
        {"unwritable", "%d/sem-pasta/g2", false, true},
    };
    pdv.IdPdv = 1;  // no sale open: the active point of sale
    for (const auto &c : cases) {
        std::string destino = c.destino;
        if (destino.rfind("%d", 0) == 0)
            destino = home.path().string() + destino.substr(2);
        cx.execute("UPDATE PONTOVENDA SET IMPRESSORAPADRAO = ? WHERE ID = 1", {destino});
        ret.AbreGaveta();
        EXPECT_EQ(!destino.empty() && std::filesystem::exists(destino), c.written) << c.name;
        EXPECT_EQ(log().find("Erro ao abrir gaveta") != std::string::npos, c.logged) << c.name;
    }
}

TEST_F(InvoiceAnswerTest, ReprintTakesTheNewestFinishedSale)
{
    const int finalizada = insertSale("42", "F");
    nfe(finalizada, 1, 1, "100", "Autorizado");
    insertSale("43", "I");
    ret.ReimprimirVenda();
    EXPECT_TRUE(msg.saw("A Venda 0000042 foi reimpressa !!"));
    EXPECT_EQ(printed(), (std::vector<std::string>{"LoadFromStream", "Imprimir", "ImprimirComprovantePIX",
                                                   "ImprimirDuplicatas"}));
    EXPECT_FALSE(std::filesystem::exists(gaveta)) << "a reprint opens no drawer";
}

// F10 reprints the note whenever one went through, whatever way its
// status was stored; anything else reprints the plain sale document.
TEST_F(InvoiceAnswerTest, ReprintChoosesTheNoteByItsStoredStatus)
{
    struct Case {
        const char *name;
        int status;  // -1: NULL
        int tipo;
        bool nota;
    };
    const Case cases[] = {
        {"authorized", 1, 0, true},         {"contingency", 0, 8, true},   {"contingency_null", -1, 8, true},
        {"rejected", 5, 0, false},          {"null_normal", -1, 0, false}, {"zero_normal", 0, 0, false},
        {"cancelled", 2, 0, false},
    };
    int numero = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t antes = printed().size();
        const int id = insertSale(std::to_string(++numero), "F");
        nfe(id, c.status < 0 ? db::Value() : db::Value(c.status), c.tipo, c.status == 1 ? "100" : "0", "Motivo");
        ret.ReimprimirVenda();
        EXPECT_TRUE(msg.saw("A Venda 0000" + std::to_string(numero) + " foi reimpressa !!"));
        const std::vector<std::string> nota{"LoadFromStream", "Imprimir", "ImprimirComprovantePIX", "ImprimirDuplicatas"};
        const std::vector<std::string> simples{"IprimirMov", "ImprimirComprovantePIX", "ImprimirDuplicatas"};
        const std::vector<std::string> todas = printed();
        EXPECT_EQ(std::vector<std::string>(todas.begin() + static_cast<std::ptrdiff_t>(antes), todas.end()),
                  c.nota ? nota : simples);
    }
}

TEST_F(InvoiceAnswerTest, ReprintWithoutFinishedSale)
{
    insertSale("43", "I");
    pdv.vPainelAberto = true;
    ret.ReimprimirVenda();
    EXPECT_TRUE(msg.saw("Não foi possível reimprimir a última venda !!"));
    EXPECT_FALSE(pdv.vPainelAberto);
    EXPECT_TRUE(printed().empty());
}

} // namespace
