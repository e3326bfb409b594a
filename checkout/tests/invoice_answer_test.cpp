/*
 * Checks what the point of sale does once an invoice answer arrives or a reprint is asked for:
 * what prints, what the cashier is told, and how the sale's status, the cash drawer and the next
 * sale follow. A typical test writes a sale, stores an NFE row for it, calls RetNota or
 * ReimprimirVenda, and reads the effects back from the database, the recorded module calls, the
 * messages and the log. The NFE row, queued dialog answers and simulated printer failures must be
 * in place before that call. Recorded calls pile up within a test, so loops that inspect them
 * compare only what was added.
 */
#include "checkout/sale/invoice_answer.h"
#include "checkout/sale/invoice_reason.h"
#include "checkout/tests/sale_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

// SaleFixture is a base, not a member, so pdv and home already exist when the member initialisers
// below use them.
class InvoiceAnswerTest : public ::testing::Test, public SaleFixture {
public:
    TRetornoVenda ret{pdv};
    int proximas = 0;
    // The drawer is pointed at a plain file path, which lets a test read the bytes sent to it, or
    // see from the file's absence that it was not opened.
    std::string gaveta = (home.path() / "gaveta").string();

    InvoiceAnswerTest()
    {
        ret.IniciaProximaVenda = [this] { ++proximas; };
        cx.execute("UPDATE PONTOVENDA SET IMPRESSORAPADRAO = ? WHERE ID = 1", {gaveta});
    }
    /// The open sale on screen, written, waiting for its invoice.
    int saleOnScreen()
    {
        // The sale has to be started before its values are set and posted before its id is read.
        // It is left with status "I"; tests look for the change to "F". Setting IdAguardandoNota
        // is what makes the next answer belong to this sale.
        openSession(0);
        pdv.IniciaVenda();
        pdv.vMovimento->ValorBruto.SetValue(100);
        pdv.vMovimento->ValorLiquido.SetValue(100);
        pdv.PostaVenda();
        const int id = pdv.vMovimento->Id.GetValue();
        ret.IdAguardandoNota = id;
        return id;
    }
    // status is a db::Value rather than an int so that a test can store NULL. The XML is only a
    // wrapper around cstat, such as <nfeProc>100</nfeProc>, stored as bytes.
    void nfe(int id, db::Value status, int tipo, const std::string &cstat, const std::string &motivo)
    {
        const std::string xml = "<nfeProc>" + cstat + "</nfeProc>";
        cx.execute("INSERT INTO NFE (MOVIMENTOID, STATUSNFE, TIPOEMISSAO, CSTAT, XMOTIVO, XMLNFE) VALUES (?, ?, ?, ?, ?, ?)",
                   {id, status, tipo, cstat, motivo, db::Bytes(xml.begin(), xml.end())});
    }
    std::vector<std::string> printed()
    {
        // Drops the three calls that print nothing, so the expected lists hold printing steps
        // alone, in order. The result covers the whole test so far, not just the last action.
        std::vector<std::string> out;
        for (const auto &c : module.Calls())
            if (c.name != "GetDadosCertificado" && c.name != "SetConnection" && c.name != "CreateNFCe")
                out.push_back(c.name);
        return out;
    }
    // Reads the row itself, so a status changed only in memory would not satisfy a test.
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

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AnswerCase; failures then show the case name instead of a dump of the struct.
void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.name; }

class AnswerTableTest : public InvoiceAnswerTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTableTest, AnswerPrintsFinishesAndStartsTheNextSale)
{
    // The outcome varies by row only in what prints and what is said. Status "F", one closing of
    // the payment screen, one next sale and one drawer opening are expected of each row, even when
    // the note was rejected or printing declined.
    const auto &c = GetParam();
    const int id = saleOnScreen();
    // A negative status becomes NULL, which is a different stored value from 0.
    nfe(id, c.status < 0 ? db::Value() : db::Value(c.status), c.tipo, c.cstat, "Motivo");
    // The Cancel answer must be queued before RetNota, which asks the question while it runs. In
    // print_declined this leaves the list of calls empty, yet the sale still finishes.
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
    // With no message expected, the check is that the failure text built from this row's cstat did
    // not appear.
    if (c.message.empty())
        EXPECT_FALSE(msg.saw("Falha na emissão da Nota. Venda Finalizada !!\r\n" + std::string(c.cstat) + " - Motivo"));
    else
        EXPECT_TRUE(msg.saw(c.message)) << (msg.shown.empty() ? "" : msg.shown.back());
    // Every answer opens the drawer once.
    EXPECT_EQ(zel::testing::readFile(gaveta), std::string("\x1b\x70\x00\x0a\x64\x0d\x0a", 7));
}

// Both lists are compared element by element, so order counts. They differ only at the start: the
// note is loaded and then printed, while the plain sale document takes a single call.
const std::vector<std::string> kNota{"LoadFromStream", "Imprimir", "ImprimirViasTef", "ImprimirComprovantePIX",
                                     "ImprimirDuplicatas"};
const std::vector<std::string> kSimples{"IprimirMov", "ImprimirViasTef", "ImprimirComprovantePIX",
                                        "ImprimirDuplicatas"};

// Status 1 prints the note, and so does tipo 8 with status 0 or NULL; the rows answered with ok
// false print the plain document and show cstat and reason. For example, no_status_code has an
// empty cstat, so its message line starts with " - Motivo". The case names become test names, so
// they must be unique and use only letters, digits and underscores.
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

// A note refused by the schema: the cashier reads the field and what is
// wrong in one line; the log keeps the service's whole report.
TEST_F(InvoiceAnswerTest, ARefusedNoteShowsItsReasonShortAndLogsItWhole)
{
    // The parts that matter to the short text are the tag after the namespace, xBairro, and the
    // empty quoted value: together they give "bairro (xBairro) vazio".
    const std::string relato =
        "Falha na validação dos dados da nota: 57 --> 1839 - Element "
        "'{http://www.portalfiscal.inf.br/nfe}xBairro': [facet 'pattern'] The value '' is not accepted by the "
        "pattern '[!-\xc3\xbf]{1}[ -\xc3\xbf]{0,}[!-\xc3\xbf]{1}|[!-\xc3\xbf]{1}'.";
    const int id = saleOnScreen();
    nfe(id, 2, 1, "0", relato);
    ret.FechaTelaPagamento = [] {};
    ret.RetNota(false);
    EXPECT_TRUE(msg.saw("Falha na emissão da Nota. Venda Finalizada !!\r\n0 - Nota recusada: bairro (xBairro) vazio"))
        << (msg.shown.empty() ? "" : msg.shown.back());
    // Searches for the untouched report, so shortening the reason before logging it would fail
    // here.
    EXPECT_NE(log().find(relato), std::string::npos);
}

TEST(InvoiceReason, TheCashierReadsTheFieldAndWhatIsWrong)
{
    // Ends just after the namespace, inside the open quote; each case adds the tag name and the
    // closing quote.
    const std::string ns = "Element '{http://www.portalfiscal.inf.br/nfe}";
    // Text not recognised as a schema report must come back unchanged, including the empty string
    // and "Element sem aspas". The same pattern facet gives "vazio" for '' but "com formato
    // inválido" for '123'. A missing child is reported by the child's name, nro, not by its parent
    // enderDest, and a tag with no friendly name, vOutro, appears as it is.
    const struct {
        std::string motivo;
        std::string curto;
    } cases[] = {
        {"Rejeição: Duplicidade de NF-e", "Rejeição: Duplicidade de NF-e"},
        {"", ""},
        {"x --> 1839 - " + ns + "xBairro': [facet 'pattern'] The value '' is not accepted by the pattern 'x'.",
         "Nota recusada: bairro (xBairro) vazio"},
        {"x --> 1839 - " + ns + "NCM': [facet 'pattern'] The value '123' is not accepted by the pattern '[0-9]{2}'.",
         "Nota recusada: NCM do produto (NCM) com formato inválido"},
        {"x --> 1831 - " + ns + "xNome': [facet 'minLength'] The value has a length of '1'; this underruns the "
                                "allowed minimum length of '2'.",
         "Nota recusada: nome (xNome) curto demais"},
        {"x --> 1830 - " + ns + "xLgr': [facet 'maxLength'] The value has a length of '70'; this exceeds the "
                                "allowed maximum length of '60'.",
         "Nota recusada: endereço (xLgr) longo demais"},
        {"x --> 1840 - " + ns + "UF': [facet 'enumeration'] The value 'XX' is not an element of the set {'AC'}.",
         "Nota recusada: estado (UF) com valor não permitido"},
        {"x --> 1871 - " + ns + "enderDest': Missing child element(s). Expected is ( "
                                "{http://www.portalfiscal.inf.br/nfe}nro ).",
         "Nota recusada: número do endereço (nro) não informado"},
        {"x --> 1871 - " + ns + "vOutro': This element is not expected.", "Nota recusada: vOutro fora do lugar"},
        {"Element sem aspas", "Element sem aspas"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MotivoParaOperador(c.motivo), c.curto) << c.motivo;
}

TEST_F(InvoiceAnswerTest, LateAnswerForAnotherSaleLeavesTheScreenAlone)
{
    // The older sale has an authorised note, so an answer with ok true is plausible; what must
    // stop it is that no sale is waiting.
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
    // Holds the work instead of running it, standing in for the main thread's queue. The other
    // RetNota tests leave NaThreadPrincipal unset and see the effects as soon as the call returns.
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
    // An empty target is neither written nor logged as an error. The last one fails because the
    // folder sem-pasta does not exist. The log check searches the whole of log(), so an error
    // entry from one row could also be found by rows after it; keep the logging row last.
    const DrawerCase cases[] = {
        {"empty", "", false, false},
        {"file", "%d/g1", true, false},
        {"unwritable", "%d/sem-pasta/g2", false, true},
    };
    pdv.IdPdv = 1;  // no sale open: the active point of sale
    for (const auto &c : cases) {
        std::string destino = c.destino;
        // Replaces a leading "%d" with the test folder: "%d/g1" becomes that folder followed by
        // "/g1".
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
    // Sale 43 is inserted later but is unfinished, so 42 must be chosen. The message pads its
    // number to seven digits, 0000042.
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
    // The stored status alone does not decide: 0 and NULL mean the note with tipo 8 and the plain
    // document with tipo 0.
    const Case cases[] = {
        {"authorized", 1, 0, true},         {"contingency", 0, 8, true},   {"contingency_null", -1, 8, true},
        {"rejected", 5, 0, false},          {"null_normal", -1, 0, false}, {"zero_normal", 0, 0, false},
        {"cancelled", 2, 0, false},
    };
    // Incremented before use, so the sales run from 101 to 107. Three digits are needed because
    // the expected message puts a fixed "0000" in front.
    int numero = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Marks where this round's calls begin, since printed() still returns those of earlier
        // rounds.
        const std::size_t antes = printed().size();
        // Each round adds a newer finished sale, which is the one the reprint then picks.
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

// A receipt or voucher the printer did not take is told on the sale screen
// (not only in the log), and F10 prints it again, vouchers included, until
// they print.
TEST_F(InvoiceAnswerTest, WhatDidNotPrintIsToldAndF10PrintsItAgain)
{
    // viasNoReimprimir is tested only as zero or not: two lost vouchers go out again in one call
    // that carries both.
    const struct {
        const char *name;
        std::string cupom, vias;
        std::string linhas;  // what the message lists
        int viasNoReimprimir;
    } cases[] = {
        {"vouchers", "", "sem impressora de comprovantes",
         "Comprovante do TEF não impresso: sem impressora de comprovantes\r\n", 2},
        {"receipt", "impressora desligada", "", "Cupom da NFC-e não impresso: impressora desligada\r\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int id = saleOnScreen();
        nfe(id, 1, 1, "100", "Autorizado");
        // A fixed number makes the reprint message predictable: 77 is shown as 0000077.
        cx.execute("UPDATE MOVIMENTO SET NUMERO = 77 WHERE ID = ?", {id});
        ret.ViasTef = {"via cliente", "via loja"};
        ret.FechaTelaPagamento = [] {};
        // A non-empty text makes that kind of printing fail with the text as its reason; an empty
        // one lets it work.
        module.FalharCupom(c.cupom);
        module.FalharVias(c.vias);
        ret.RetNota(true);
        const std::string aviso = "A impressão da venda falhou:\r\n" + c.linhas +
                                  "Verifique a impressora e tecle F10 para imprimir novamente.";
        EXPECT_TRUE(msg.saw(aviso)) << (msg.shown.empty() ? "" : msg.shown.back());
        // A failed print does not hold the sale back; it is finished all the same.
        EXPECT_EQ(status(id), "F");

        // The printer is back: F10 prints the receipt and the lost vouchers.
        module.FalharCupom("");
        module.FalharVias("");
        ret.ViasTef.clear();  // the screen moved on to the next sale
        // Taken after the first attempt, so only the calls made by F10 are counted below.
        const auto antes = module.Calls("ImprimirViasTef").size();
        ret.ReimprimirVenda();
        EXPECT_TRUE(msg.saw("A Venda 0000077 foi reimpressa !!"));
        const auto vias = module.Calls("ImprimirViasTef");
        ASSERT_EQ(vias.size(), antes + (c.viasNoReimprimir ? 1 : 0));
        if (c.viasNoReimprimir) {
            EXPECT_EQ(vias.back().args, (std::vector<std::string>{"2", "0", "via cliente", "via loja"}));
        }
        // Printed once, they are not printed again.
        ret.ReimprimirVenda();
        EXPECT_EQ(module.Calls("ImprimirViasTef").size(), vias.size());
        // Takes 77 off this sale, because the next round gives the same number to its own.
        cx.execute("UPDATE MOVIMENTO SET NUMERO = 0 WHERE ID = ?", {id});
        // Without this, a message from the first round could satisfy the second round's checks.
        msg.shown.clear();
    }
}

// A reprint that fails again says so rather than "reimpressa".
TEST_F(InvoiceAnswerTest, AReprintThatDoesNotPrintSaysSo)
{
    const int finalizada = insertSale("42", "F");
    nfe(finalizada, 1, 1, "100", "Autorizado");
    // Set before the reprint and never lifted, so the only attempt fails and the failure notice
    // must replace the success message.
    module.FalharCupom("impressora desligada");
    ret.ReimprimirVenda();
    EXPECT_FALSE(msg.saw("A Venda 0000042 foi reimpressa !!"));
    EXPECT_TRUE(msg.saw("A impressão da venda falhou:\r\nCupom da NFC-e não impresso: impressora desligada\r\n"
                        "Verifique a impressora e tecle F10 para imprimir novamente."));
}

TEST_F(InvoiceAnswerTest, ReprintWithoutFinishedSale)
{
    insertSale("43", "I");
    // Starts open so that the check below shows the reprint closing the panel even when there is
    // nothing to print.
    pdv.vPainelAberto = true;
    ret.ReimprimirVenda();
    EXPECT_TRUE(msg.saw("Não foi possível reimprimir a última venda !!"));
    EXPECT_FALSE(pdv.vPainelAberto);
    EXPECT_TRUE(printed().empty());
}

} // namespace
