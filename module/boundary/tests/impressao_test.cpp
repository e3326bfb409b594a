// Printing through libferrant.so as the checkout prints: the NFC-e receipt
// of a sale the invoice service authorized, the vouchers read from a
// checkout database and the TEF vouchers, all through a private CUPS
// scheduler whose raw default queue feeds the fake receipt printer; the
// PDFs are read back with pdftotext and zbarimg.

#include "module/boundary/tests/ferrant_fixture.h"
#include "module/tests/emissao_nfce.h"

#include "common/log/log.h"
#include "common/util/datetime.h"
#include "nfe/base/chave_acesso.h"
#include "nfe/component/zar_nfe.h"
#include "testing/checkout_seed.h"
#include "testing/fake_pos_printer.h"
#include "testing/fake_sefaz.h"
#include "testing/pdf_reader.h"
#include "testing/private_cupsd.h"
#include "testing/run_program.h"
#include "testing/system_account.h"
#include "testing/temp_database.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using namespace zel;
using namespace zel::ferrant;
using namespace zel::ferrant::test;
using zel::testing::FakePosPrinter;
using zel::testing::PrivateCupsd;
using zel::testing::TempDatabase;
using zel::testing::TempDir;
using zel::testing::readFile;
using zel::testing::writeFile;

/// Blanks and line breaks collapsed to one blank: pdftotext breaks lines
/// where the paper does.
std::string normal(const std::string &t)
{
    // Leading blanks are dropped, but one trailing blank can stay: "\n A \r\n B " becomes "A B ".
    // The expected texts are therefore written with single blanks and searched for inside the
    // result, not compared with the whole of it.
    std::string out;
    for (char c : t) {
        const bool branco = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
        if (branco) {
            // The empty test drops blanks before the first character; the back() test keeps a run
            // down to one.
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// One scheduler and one printer serve a whole suite, while each test gets its own m_nfce.
// Comprovantes inherits the static set-up and tear-down, so googletest runs them once more for
// that suite on the same two static pointers.
class Impressao : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Leaving early keeps s_cups null, which SetUp and TearDown read as "nothing to print
        // with".
        if (!PrivateCupsd::available() || !zel::testing::pdfToolsAvailable())
            return;
        // The printer comes first because the queue's address needs the port it listens on.
        s_fake = std::make_unique<FakePosPrinter>();
        s_cups = std::make_unique<PrivateCupsd>();
        s_cups->addRawQueue("recibos", "socket://127.0.0.1:" + std::to_string(s_fake->port()));
        // The tests that print the receipt name no destination, so their jobs reach the fake
        // printer only if this queue is the default one.
        s_cups->setDefault("recibos");
    }
    static void TearDownTestSuite()
    {
        // The scheduler goes before the printer it feeds. Resetting both also lets the next suite
        // build its own pair.
        s_cups.reset();
        s_fake.reset();
    }
    void SetUp() override
    {
        // GTEST_SKIP returns from this function only. A derived SetUp has to ask IsSkipped()
        // itself, and TearDown still runs.
        if (!s_cups)
            GTEST_SKIP() << "cupsd, poppler-utils or zbar-tools not installed";
        // jobs() waits for a number of ended connections, so every test has to start counting from
        // none.
        s_fake->limpar();
        // An error left over from an earlier test would otherwise be read by takeSlot() as this
        // one's.
        drainSlot();
        ASSERT_TRUE(CreateNFCe(m_nfce.put()));
    }
    void TearDown() override
    {
        // Undoes semImpressora(). The environment belongs to the whole process, so without this
        // the next test would still look for the scheduler that is not there.
        if (s_cups)
            ::setenv("CUPS_SERVER", s_cups->server().c_str(), 1);
        drainSlot();
    }

    /// Every job the printer has received once `count` have ended.
    static std::vector<std::string> jobs(int count)
    {
        // A timeout only records a failure, with the scheduler's log, and the function still
        // returns what has arrived. Callers must check the size before they index the result.
        EXPECT_TRUE(s_fake->aguardarConexoesEncerradas(count, 15000)) << s_cups->errorLog();
        return s_fake->conexoes();
    }
    static std::string textoPdf(const std::string &pdf)
    {
        // rfind with position 0 can match only at the start, so this asks whether the job begins
        // with the PDF mark.
        EXPECT_EQ(pdf.rfind("%PDF", 0), 0u) << "not a PDF";
        return normal(zel::testing::pdfTextOf(pdf));
    }
    /// Points libcups at a scheduler that is not there: every print fails.
    static void semImpressora() { ::setenv("CUPS_SERVER", "/nonexistent/zel-cups.sock", 1); }

    // Stays null in a skipped test, because SetUp leaves before it is created.
    Ref<INFCe> m_nfce;
    static std::unique_ptr<FakePosPrinter> s_fake;
    static std::unique_ptr<PrivateCupsd> s_cups;
};

std::unique_ptr<FakePosPrinter> Impressao::s_fake;
std::unique_ptr<PrivateCupsd> Impressao::s_cups;

TEST_F(Impressao, AuthorizedSaleToPdfThenToTheDefaultPrinter)
{
    zel::testing::FakeSefaz sefaz;
    const NotaEmitida nota = emitirNFCe(sefaz.url(""));
    ASSERT_FALSE(nota.xml.empty()) << nota.reply;
    const std::string nProt = cobrel::test::campo(nota.reply, "Protocolo");
    const std::string chave = cobrel::test::campo(nota.reply, "ChaveAcesso");
    // The expected QR code is read from the authorized XML itself, so what zbarimg finds in the
    // PDF is compared with the document and not with a copy kept here.
    nfe::TZarNFe leitor;
    ASSERT_TRUE(leitor.NotasFiscais().LoadFromString(nota.xml));
    const std::string qrCode = leitor.NotasFiscais()[0].NFe.infNFeSupl.qrCode;
    ASSERT_FALSE(qrCode.empty());

    // Used twice, for the PDF the tool writes and for the one the printer receives. The lines are
    // written as normal() leaves them, with a single blank between columns.
    const std::vector<std::string> esperados = {
        "DOCUMENTO AUXILIAR DA NOTA FISCAL DE CONSUMIDOR ELETRÔNICA",
        "CNPJ: 11.222.333/0001-81 ZEL COMERCIO LTDA",
        "001 10 NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL",
        "UN X 15,00 45,00",
        nfe::AgruparChaveAcesso(chave),
        "Protocolo de Autorização: " + nProt,
        "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO",
    };

    // Through the tool: the library writes one PDF into the folder.
    TempDir dir("ferrant-print");
    writeFile(dir / "nota.xml", nota.xml);
    const auto run = zel::testing::runProgram(
        {std::string(ZEL_BINARY_DIR) + "/module/ferrant-print", "--pdf", (dir / "pdf").string(), (dir / "nota.xml").string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The file is named after the access key, so a wrong key already fails at the next check.
    const auto pdf = dir / "pdf" / (chave + "-nfe.xml.pdf");
    ASSERT_TRUE(std::filesystem::exists(pdf)) << run.output;
    const std::string texto = normal(zel::testing::pdfText(pdf));
    for (const auto &e : esperados)
        EXPECT_NE(texto.find(e), std::string::npos) << e << "\n" << texto;
    EXPECT_EQ(zel::testing::pdfQRCodes(pdf), std::vector<std::string>{qrCode});
    // A file without a document: a clear failure, no PDF.
    writeFile(dir / "nada.xml", "<nada/>");
    // This run gets a folder of its own, so that the PDF written above cannot be mistaken for its
    // output.
    const auto ruim = zel::testing::runProgram(
        {std::string(ZEL_BINARY_DIR) + "/module/ferrant-print", "--pdf", (dir / "ruim").string(), (dir / "nada.xml").string()});
    EXPECT_EQ(ruim.exitCode, 1) << ruim.output;
    EXPECT_NE(ruim.output.find("ferrant-print: "), std::string::npos) << ruim.output;
    // is_empty throws when the path does not exist, so this also requires that the tool made the
    // folder before it failed.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "ruim"));

    // Again in this process, with no destination set: the system's default
    // printer (the private scheduler's raw queue) receives the same PDF.
    const TStringStream stream = nota.xml;
    ASSERT_TRUE(m_nfce->LoadFromStream(&stream));
    m_nfce->Imprimir(0);
    EXPECT_EQ(takeSlot(), "");
    const auto recebidos = jobs(1);
    ASSERT_EQ(recebidos.size(), 1u);
    const std::string impresso = textoPdf(recebidos[0]);
    for (const auto &e : esperados)
        EXPECT_NE(impresso.find(e), std::string::npos) << e << "\n" << impresso;

    // A receipt that cannot print: normal return, the reason in the slot.
    semImpressora();
    // The document loaded above is still in m_nfce; only the scheduler has changed, so the failure
    // can come only from printing.
    m_nfce->Imprimir(0);
    const std::string slot = takeSlot();
    // Only the code, 1, is fixed here; the message after the bar is shown if the check fails. The
    // voucher calls report through their own IError instead, where a failed print has code 2.
    EXPECT_EQ(slot.rfind("1|", 0), 0u) << slot;
}

// --- Vouchers ----------------------------------------------------------------

void fixture(db::Connection &c)
{
    // Fills the database with four sales and one cash session on top of the seeded point of sale.
    // The tests compare printed text with these very ids and amounts, so changing a number here
    // means following it into the tests.
    zel::testing::seed::PointOfSale(c);
    c.execute("UPDATE PONTOVENDA SET FILIALRUA = 'Rua das Flores', FILIALNUMERO = '100', FILIALBAIRRO = 'Centro',"
              " FILIALTELEFONE = '1133334444'");
    c.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO) VALUES (1, '01', 'DINHEIRO', 1)");
    c.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO) VALUES (2, '02', 'CREDIARIO', 2)");
    c.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO) VALUES (3, '03', 'PIX', 5)");
    c.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE) VALUES (1, '10', 'CAFE 500G', 'UN')");
    c.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, NOMEFANTASIA, CPFCNPJ, RUA, NUMERO, BAIRRO, CEP, CIDADE, ESTADO)"
              " VALUES (1, '77', 'JOANA SILVA', 'JOANA', '11144477735', 'Rua A', '10', 'Centro', '01001-000',"
              " 'Sao Paulo', 'SP')");
    // The five open values are id, number, discount, gross and net. The number is what a voucher
    // prints as "Número", and nadaImpresso() recognizes its marker by the 57 of sale 1.
    const char *mov = "INSERT INTO MOVIMENTO (ID, DATAEMISSAO, HORAINSERCAO, NUMERO, PONTOVENDACODIGO, CLIENTECODIGO,"
                      " DESCONTO, VALORBRUTO, VALORLIQUIDO, STATUS, USUARIOID, SESSAOCAIXAID)"
                      " VALUES (?, '2025-05-20', '10:30:00', ?, '001', '77', ?, ?, ?, 'F', 1, 1)";
    // The open values are sale, quantity, line total and item discount. The unit price is fixed at
    // 15, so a quantity of 3 goes with a total of 45.
    const char *item = "INSERT INTO MOVIMENTOITEM (MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, QUANTIDADE, PRECOUNITARIO,"
                       " PRECOTOTAL, DESCONTOITEM, STATUS) VALUES (?, 1, '10', ?, 15, ?, ?, 'F')";
    // Eleven open values: sale, settlement date, due date, amount, amount paid, status,
    // instalment, number of instalments, payment form, PIX transaction and entry number. Paid rows
    // below carry status B and a settlement date, open ones status A and a due date.
    const char *lanc = "INSERT INTO LANCAMENTO (MOVIMENTOID, DATAEMISSAO, DATABAIXA, DATAVENCIMENTO, VALORLANCAMENTO,"
                       " VALORBAIXADO, STATUS, PARCELA, NUMEROPARCELAS, FORMAPAGAMENTOID, CONTACAIXAID, SESSAOCAIXAID,"
                       " IDTRANSACAOPIX, NUMEROLANCAMENTO, HORAINSERCAO)"
                       " VALUES (?, '2025-05-20', ?, ?, ?, ?, ?, ?, ?, ?, 1, 1, ?, ?, '10:31:00')";
    using db::Value;
    // Bound wherever a column must be NULL, such as the PIX transaction of a cash payment.
    const Value nulo;
    // 1: no discount at all, paid in cash.
    c.execute(mov, {1, std::string("57"), 0.0, 45.0, 45.0});
    c.execute(item, {1, 3.0, 45.0, 0.0});
    c.execute(lanc, {1, std::string("2025-05-20"), nulo, 45.0, 45.0, std::string("B"), 1, 1, 1, nulo, nulo});
    // 2: header discount 1 and item discounts 2; paid 0.05 over.
    c.execute(mov, {2, std::string("58"), 1.0, 48.0, 45.0});
    // The item discounts add up to 1.5 + 0.5 = 2; with the 1 of the header the voucher must print
    // 3,00, which is also the gross 48 less the net 45.
    c.execute(item, {2, 2.0, 30.0, 1.5});
    c.execute(item, {2, 1.0, 15.0, 0.5});
    // 45.05 paid on a sale of 45.00 leaves -0.05 open. The instalment voucher must take that as
    // nothing to pay, not as a balance.
    c.execute(lanc, {2, std::string("2025-05-20"), nulo, 45.05, 45.05, std::string("B"), 1, 1, 1, nulo, nulo});
    // 3: on credit in three instalments, the first paid at the checkout.
    c.execute(mov, {3, std::string("59"), 0.0, 90.0, 90.0});
    c.execute(item, {3, 6.0, 90.0, 0.0});
    // Due months are 5 + p, so 20 June, 20 July and 20 August, with 30 each making up the sale's
    // 90.
    for (int p = 1; p <= 3; ++p)
        c.execute(lanc, {3, nulo, std::string("2025-0" + std::to_string(5 + p) + "-20"), 30.0, 0.0, std::string("A"),
                         p, 3, 2, nulo, nulo});
    // The payment is a second row for instalment 1, with amount 0 and 30 paid. Instalment 1 thus
    // has 30 - 30 = 0 open, although its first row still says A; reading that row alone would
    // print 1/3 as due.
    c.execute(lanc, {3, std::string("2025-05-20"), nulo, 0.0, 30.0, std::string("B"), 1, 3, 2, nulo, nulo});
    // 4: two PIX transfers.
    c.execute(mov, {4, std::string("60"), 0.0, 50.0, 50.0});
    c.execute(item, {4, 2.0, 30.0, 0.0});
    // The two transfers, 20 and 30, make up the sale's 50. Each has its own transaction id, so the
    // voucher can be checked for one block per transfer.
    c.execute(lanc, {4, std::string("2025-05-20"), nulo, 20.0, 20.0, std::string("B"), 1, 1, 3,
                     std::string("E2E-AAA"), std::string("D1")});
    c.execute(lanc, {4, std::string("2025-05-20"), nulo, 30.0, 30.0, std::string("B"), 1, 1, 3,
                     std::string("E2E-BBB"), std::string("D2")});
    // A cash session: opening float 100, a withdrawal with history, a
    // supply without; closed with cash and credit.
    c.execute("INSERT INTO LANCAMENTO (ID, DATAEMISSAO, DATABAIXA, VALORLANCAMENTO, VALORBAIXADO, STATUS,"
              " FORMAPAGAMENTOID, CONTACAIXAID, SESSAOCAIXAID, SESSAOCAIXAOPERACAO, HISTORICO)"
              " VALUES (?, '2025-05-20', '2025-05-20', ?, ?, 'B', 1, 1, 1, ?, ?)",
              {100, 100.0, 100.0, std::string("A"), nulo});
    // The cash movements have fixed ids, 100 to 102, because the session row and the tests refer
    // to them by number. The sales' entries above are inserted without an id.
    c.execute("INSERT INTO LANCAMENTO (ID, DATAEMISSAO, DATABAIXA, VALORLANCAMENTO, VALORBAIXADO, STATUS,"
              " FORMAPAGAMENTOID, CONTACAIXAID, SESSAOCAIXAID, SESSAOCAIXAOPERACAO, HISTORICO)"
              " VALUES (?, '2025-05-20', '2025-05-20', ?, ?, 'B', 1, 1, 1, ?, ?)",
              {101, 40.0, 40.0, std::string("S"), std::string("Retirada para o banco")});
    c.execute("INSERT INTO LANCAMENTO (ID, DATAEMISSAO, DATABAIXA, VALORLANCAMENTO, VALORBAIXADO, STATUS,"
              " FORMAPAGAMENTOID, CONTACAIXAID, SESSAOCAIXAID, SESSAOCAIXAOPERACAO, HISTORICO)"
              " VALUES (?, '2025-05-20', '2025-05-20', ?, ?, 'B', 1, 1, 1, ?, ?)",
              {102, 25.0, 25.0, std::string("D"), nulo});
    // Entry 100, the opening float, is tied to the session here.
    c.execute("INSERT INTO SESSAOCAIXA (ID, LANCAMENTOIDABERTURA, SESSAOABERTURA, SESSAOFECHAMENTO, STATUS,"
              " CONTACAIXAID, USUARIOSESSAOID) VALUES (1, 100, '2025-05-20 08:00:00', '2025-05-20 18:00:00', 'F', 1, 1)");
    // Cash: 50 moved plus 100 opening float is 150, the same as the amount counted, so the
    // difference is 0.
    c.execute("INSERT INTO SESSAOCAIXAFECHAMENTO (SESSAOCAIXAID, FORMAPAGAMENTOID, VALORMOVIMENTADO, VALORFECHAMENTO,"
              " VALORABERTURA, VALORDIFERENCA) VALUES (1, 1, 50, 150, 100, 0)");
    // Credit: 60 moved, no float, 55 counted, so the difference is 55 - 60 = -5.
    c.execute("INSERT INTO SESSAOCAIXAFECHAMENTO (SESSAOCAIXAID, FORMAPAGAMENTOID, VALORMOVIMENTADO, VALORFECHAMENTO,"
              " VALORABERTURA, VALORDIFERENCA) VALUES (1, 2, 60, 55, 0, -5)");
}

// Adds a checkout database to the printing fixture. googletest builds a new object for each test,
// so each has its own database file and nothing one test changes reaches another.
class Comprovantes : public Impressao {
protected:
    void SetUp() override
    {
        Impressao::SetUp();
        // The skip in the base class returned only from its own SetUp. Going on would use m_nfce
        // while it is still null.
        if (IsSkipped())
            return;
        fixture(m_db.connection());
        // The library gets the path and attaches by itself. The test's own connection to the same
        // file stays separate, which is what lets anexosDoModulo() tell the two apart.
        m_nfce->SetConnection(m_db.file().string());
    }

    /// The text of the one job a call printed (a marker job follows calls
    /// that print nothing, so "nothing" is seen without waiting).
    std::string imprimiu(const std::function<bool(IError **)> &chamada)
    {
        // The call must succeed and produce a job. If none arrives, jobs() records the failure and
        // the empty text makes the caller's searches fail too, instead of indexing an empty list.
        Ref<IError> erro;
        EXPECT_TRUE(chamada(erro.put())) << describe(erro);
        const auto r = jobs(1);
        // The jobs are already copied into r; clearing here lets the next call wait for one job
        // again.
        s_fake->limpar();
        return r.empty() ? std::string() : textoPdf(r[0]);
    }
    void nadaImpresso(const std::function<bool(IError **)> &chamada)
    {
        // A job printed by mistake would stand ahead of the marker in the queue, so either the
        // count or the number 57 would not match. The marker is itself a sale voucher, so
        // afterwards the library holds its kept attachment even if the call under test needed
        // none.
        Ref<IError> erro;
        EXPECT_TRUE(chamada(erro.put())) << describe(erro);
        ASSERT_TRUE(m_nfce->IprimirMov(1, erro.put())) << describe(erro);  // the marker
        const auto r = jobs(1);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NE(textoPdf(r[0]).find("Número: 57"), std::string::npos);
        s_fake->limpar();
    }
    int anexosDoModulo()
    {
        // Firebird lists every attachment to the database in this table. Leaving out the test's
        // own connection and the engine's system ones leaves those the library holds.
        auto r = m_db.connection().execute(
            "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
        return r.getInt(std::size_t{0});
    }

    TempDatabase m_db{TempDatabase::Schema::Checkout};
};

TEST_F(Comprovantes, SaleVoucherDiscountAndCopies)
{
    std::string t = imprimiu([&](IError **e) { return m_nfce->IprimirMov(1, e); });
    EXPECT_NE(t.find("DAV - DOCUMENTO AUXILIAR DE VENDA"), std::string::npos) << t;
    EXPECT_NE(t.find("DESCONTO R$ 0,00"), std::string::npos) << t;
    EXPECT_NE(t.find("Cliente: 77 - JOANA"), std::string::npos) << t;
    EXPECT_NE(t.find("Operador: MARIA"), std::string::npos) << t;
    t = imprimiu([&](IError **e) { return m_nfce->IprimirMov(2, e); });
    // 1 from the sale's header and 1.5 + 0.5 from its items; counting only one of the two sources
    // would print 1,00 or 2,00.
    EXPECT_NE(t.find("DESCONTO R$ 3,00"), std::string::npos) << t;
    EXPECT_EQ(anexosDoModulo(), 1);  // one kept for every voucher
}

TEST_F(Comprovantes, CashMovementsTitlesHistoryAndCopies)
{
    // One row per kind of cash movement: the entry, the letter passed to the call, the title it
    // must give, and whether the entry has a history text.
    struct {
        int id;
        const char *op, *titulo;
        bool historico;
    } const casos[] = {{101, "S", "SANGRIA", true}, {102, "D", "REFORÇO", false}, {100, "A", "ABERTURA", false}};
    for (const auto &c : casos) {
        const std::string t =
            imprimiu([&](IError **e) { return m_nfce->ImprimirSangriaSuprimento(c.id, 1, 2, c.op, e); });
        EXPECT_NE(t.find(std::string("Comprovante de Operação ") + c.titulo), std::string::npos) << t;
        EXPECT_NE(t.find("Usuário: JOSE"), std::string::npos) << t;
        // Checks both ways: the line must be there for entry 101 and must be absent for the two
        // whose HISTORICO is NULL, not printed with nothing after it.
        EXPECT_EQ(t.find("Descrição:") != std::string::npos, c.historico) << t;
    }
    EXPECT_NE(imprimiu([&](IError **e) { return m_nfce->ImprimirSangriaSuprimento(101, 1, 2, "S", e); })
                  .find("Descrição: Retirada para o banco"),
              std::string::npos);

    Ref<IError> erro;
    ASSERT_TRUE(m_nfce->ImprimirSangriaSuprimento(101, 2, 2, "S", erro.put())) << describe(erro);
    EXPECT_EQ(jobs(2).size(), 2u);  // one job per copy
    s_fake->limpar();

    // No copies: no query at all, so even a database that is not there is fine.
    m_nfce->SetConnection("/nonexistent/ZELOFF.FDB");
    EXPECT_TRUE(m_nfce->ImprimirSangriaSuprimento(101, 0, 2, "S", erro.put()));
    // The same path with one copy does need the database, so it has to fail. This shows that the
    // success just before came from asking for no copies.
    EXPECT_FALSE(m_nfce->ImprimirSangriaSuprimento(101, 1, 2, "S", erro.put()));
    EXPECT_TRUE(erro);
    m_nfce->SetConnection(m_db.file().string());
    // The attachment kept from the earlier prints is gone, and setting the path back does not open
    // a new one until something is printed.
    EXPECT_EQ(anexosDoModulo(), 0);
}

TEST_F(Comprovantes, SessionClosingAddsTheFloatToCashOnly)
{
    const std::string t = imprimiu([&](IError **e) { return m_nfce->ImprimirFechamentoSessao(1, 1, e); });
    EXPECT_NE(t.find("FECHAMENTO CAIXA"), std::string::npos) << t;
    // The three amounts come from the session's own entries: 100 from the opening (A), 25 from the
    // supply (D) and 40 from the withdrawal (S).
    EXPECT_NE(t.find("Fundo Inicial: 100,00"), std::string::npos) << t;
    EXPECT_NE(t.find("Valor Reforço: 25,00"), std::string::npos) << t;
    EXPECT_NE(t.find("Valor Sangria: 40,00"), std::string::npos) << t;
    // The columns are system, counted and difference. The system amount is 50 + 100 for cash,
    // while credit keeps its 60 because its opening value is 0.
    EXPECT_NE(t.find("DINHEIRO 150,00 150,00 0,00"), std::string::npos) << t;
    EXPECT_NE(t.find("CREDIARIO 60,00 55,00 -5,00"), std::string::npos) << t;
    // 150 + 60 = 210 by the system and 150 + 55 = 205 counted, which gives the -5 below.
    EXPECT_NE(t.find("Total Sistema: 210,00"), std::string::npos) << t;
    EXPECT_NE(t.find("Total Informado Manual: 205,00"), std::string::npos) << t;
    EXPECT_NE(t.find("Total Diferença: -5,00"), std::string::npos) << t;
}

TEST_F(Comprovantes, InstalmentsOnlyWhatIsStillOpen)
{
    // Counted before and after the calls, since printing instalments must not add or remove
    // entries.
    const auto contar = [&] {
        return m_db.connection().execute("SELECT COUNT(*) FROM LANCAMENTO").getInt(std::size_t{0});
    };
    const int antes = contar();
    nadaImpresso([&](IError **e) { return m_nfce->ImprimirDuplicatas(2, e); });  // paid 0.05 over
    nadaImpresso([&](IError **e) { return m_nfce->ImprimirDuplicatas(1, e); });  // paid exactly
    const std::string t = imprimiu([&](IError **e) { return m_nfce->ImprimirDuplicatas(3, e); });
    EXPECT_NE(t.find("DESDOBRAMENTO DAS DUPLICATAS"), std::string::npos) << t;
    // Instalments 2 and 3 have no payment row, so all of their 30 is still open.
    EXPECT_NE(t.find("2/3"), std::string::npos) << t;
    EXPECT_NE(t.find("3/3"), std::string::npos) << t;
    EXPECT_EQ(t.find("1/3"), std::string::npos) << t;  // paid at the checkout
    EXPECT_NE(t.find("Cliente: JOANA"), std::string::npos) << t;
    EXPECT_NE(t.find("Endereço: Rua A, 10, Centro"), std::string::npos) << t;
    EXPECT_EQ(contar(), antes);
    EXPECT_EQ(anexosDoModulo(), 1);
}

TEST_F(Comprovantes, PixOneBlockPerTransfer)
{
    const std::string t = imprimiu([&](IError **e) { return m_nfce->ImprimirComprovantePIX(4, e); });
    EXPECT_NE(t.find("Comprovante PIX - Via estabelecimento"), std::string::npos) << t;
    EXPECT_NE(t.find("E.:E2E-AAA"), std::string::npos) << t;
    EXPECT_NE(t.find("E.:E2E-BBB"), std::string::npos) << t;
    EXPECT_NE(t.find("Valor: $20,00"), std::string::npos) << t;
    EXPECT_NE(t.find("Valor: $30,00"), std::string::npos) << t;
    // Sale 1 was paid in cash and has no PIX transaction, so the call succeeds without printing.
    nadaImpresso([&](IError **e) { return m_nfce->ImprimirComprovantePIX(1, e); });
    EXPECT_EQ(anexosDoModulo(), 1);
}

// The kept attachment cut off while idle (the database shut down, an
// administrator's kill): the next voucher prints all the same on a new one.
TEST_F(Comprovantes, LostKeptAttachmentIsMadeAgain)
{
    EXPECT_NE(imprimiu([&](IError **e) { return m_nfce->IprimirMov(1, e); }).find("Número: 57"), std::string::npos);
    // Makes sure there is a kept attachment to lose; without one the rest would only show a first
    // connection.
    ASSERT_EQ(anexosDoModulo(), 1);
    // In Firebird, deleting a row of this table ends that attachment. The library is not told and
    // finds out only when it next uses the database.
    m_db.connection().execute(
        "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SYSTEM_FLAG = 0");
    ASSERT_EQ(anexosDoModulo(), 0);
    // imprimiu() also requires the call to return true, so the caller must not notice the loss.
    const std::string t = imprimiu([&](IError **e) { return m_nfce->ImprimirComprovantePIX(4, e); });
    EXPECT_NE(t.find("E.:E2E-AAA"), std::string::npos) << t;
    EXPECT_EQ(anexosDoModulo(), 1);
}

TEST_F(Comprovantes, FailingPrintReachesTheCallerAndLeavesNoAttachment)
{
    semImpressora();
    Ref<IError> erro;
    // Unlike Imprimir, which returns normally and fills the slot, the voucher calls return false
    // and hand the failure to the caller's own pointer.
    EXPECT_FALSE(m_nfce->IprimirMov(1, erro.put()));
    ASSERT_TRUE(erro);
    EXPECT_EQ(erro->GetCode(), 2);
    EXPECT_NE(erro->GetMessage().find("impressora"), std::string::npos) << erro->GetMessage();
    EXPECT_FALSE(m_nfce->ImprimirDuplicatas(3, erro.put()));
    // The database itself was reachable, yet after a failed voucher the attachment must not be
    // kept.
    EXPECT_EQ(anexosDoModulo(), 0);
}

// --- TEF vouchers ------------------------------------------------------------

const std::string kCorte("\x1D\x56\x00", 3);

/// What came before each cut, line feeds at its ends left out.
std::vector<std::string> trechos(const std::string &bytes)
{
    // Only text that a cut follows is returned: "A", cut, "B", cut, "C" gives A and B. The size of
    // the result is therefore the number of cuts in the job.
    std::vector<std::string> out;
    std::size_t inicio = 0;
    for (auto pos = bytes.find(kCorte); pos != std::string::npos; pos = bytes.find(kCorte, inicio)) {
        out.push_back(bytes.substr(inicio, pos - inicio));
        // The cut ends in a zero byte, so its length has to come from the string's size; kCorte is
        // built with an explicit 3 for the same reason.
        inicio = pos + kCorte.size();
    }
    return out;
}

TEST_F(Impressao, TefVouchersLiterallyWithTheirCuts)
{
    const std::string cedilhas = "çççççççççççç";  // 12 characters, 24 bytes
    struct Caso {
        const char *nome;
        std::string via;
        std::vector<std::string> esperados;  // byte strings that must appear
        int cortes;
    };
    // The same twelve characters as the printer gets them, one byte each instead of two. A cut
    // placed by counting UTF-8 bytes in the converted text would miss its place in the first case.
    const std::string c12(12, '\x87');
    // Every job ends with a cut, so 1 means a single piece and 2 means one more cut inside the
    // text. That inner cut falls before the line of the store copy or, in the NSU D-TEF case,
    // before VALOR on the same line.
    const std::vector<Caso> casos = {
        {"store copy after the customer copy", "VIA CLIENTE\nVALOR 10,00\n" + cedilhas + "**VIA LOJISTA**\nVALOR 10,00",
         {"VIA CLIENTE\nVALOR 10,00\n" + kCorte + "\n" + c12 + "**VIA LOJISTA**\nVALOR 10,00\n"}, 2},
        {"NSU D-TEF", "  COMPROVANTE\nNSU D-TEF: 123456 AUT 999999 VALOR 10,00\nFIM   ",
         {"COMPROVANTE\nNSU D-TEF: 123456 AUT 999999 \n" + kCorte + "\nVALOR 10,00\nFIM\n\n\n" + kCorte}, 2},
        {"plain", "CUPOM SIMPLES ç", {"CUPOM SIMPLES \x87\n"}, 1},
        {"without asterisks", "VIA CLIENTE\n   VIA LOJISTA\nFIM", {"VIA CLIENTE\n" + kCorte + "\n   VIA LOJISTA\nFIM"}, 2},
        {"tags from the network stay text", "PAGO </abre_gaveta> <n>OK</n>", {"PAGO </abre_gaveta> <n>OK</n>"}, 1},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        s_fake->limpar();
        m_nfce->ImprimirViasTef({c.via}, 1);
        EXPECT_EQ(takeSlot(), "");
        const auto r = jobs(1);
        ASSERT_EQ(r.size(), 1u);
        const std::string &bytes = r[0];
        // In ESC/POS these are ESC 2, the default line spacing, and ESC t 2, the character table.
        // The table must be chosen before any text, since the byte \x87 is a ç only in a matching
        // one.
        EXPECT_EQ(bytes.rfind("\x1B\x32\x1B\x74\x02", 0), 0u);
        EXPECT_EQ(trechos(bytes).size(), static_cast<std::size_t>(c.cortes));
        for (const auto &e : c.esperados)
            EXPECT_NE(bytes.find(e), std::string::npos) << ::testing::PrintToString(bytes);
        EXPECT_EQ(bytes.find("\x1B\x70"), std::string::npos);  // no drawer opened
    }
}

TEST_F(Impressao, TefVouchersWithThePrinterDownReturnNormally)
{
    TempDir home("ferrant-tef-log");
    // Sends the log to a temporary folder, so the search below sees only what this test caused.
    zel::setHomeFolder(home.path());
    semImpressora();
    m_nfce->ImprimirViasTef({"VIA CLIENTE"}, 1);
    // The call returns nothing, so the slot and the log are the two places where the failure can
    // be seen.
    const std::string slot = takeSlot();
    EXPECT_EQ(slot.rfind("1|", 0), 0u) << slot;
    std::string log;
    for (const auto &f : std::filesystem::directory_iterator(home / "Log"))
        log += readFile(f.path());
    EXPECT_NE(log.find("ImprimirViasTef: falha na impressão: "), std::string::npos) << log;
    // The setting is shared by the whole process and must not go on pointing at a folder that is
    // deleted when the test ends.
    zel::setHomeFolder({});
}

// Two accounts of the store share the checkout's folder through a group
// (02770, nothing for others). Each in turn prints a receipt through the
// library into the folder's PDF folder: the PDF folder is the group's
// (set-group, group-writable, closed to others) and each receipt is
// written.
TEST(ImpressaoContas, EachAccountOfTheFoldersGroupGetsItsReceipt)
{
    // A plain TEST, without the scheduler: the receipts go to PDF files only, but two system
    // accounts in one group are needed.
    const zel::testing::GroupOfTwo loja;
    if (!loja.unavailable().empty())
        GTEST_SKIP() << loja.unavailable();
    const zel::testing::SystemAccount &primeiro = loja.first(), &segundo = loja.second();
    zel::testing::FakeSefaz sefaz;
    const NotaEmitida nota = emitirNFCe(sefaz.url(""));
    ASSERT_FALSE(nota.xml.empty()) << nota.reply;
    const std::string chave = cobrel::test::campo(nota.reply, "ChaveAcesso");

    TempDir dir("ferrant-contas");
    ::chmod(dir.path().c_str(), 0711);
    // The accounts have to pass through the temporary folder to get here, which is what its 0711
    // allows. The checkout's folder itself is opened to the group alone.
    const auto pasta = dir / "Tessik";
    std::filesystem::create_directory(pasta);
    writeFile(pasta / "nota.xml", nota.xml);
    ASSERT_EQ(zel::testing::runProgram({"chown", "-R", primeiro.name() + ":" + loja.group().name(), pasta.string()}).exitCode, 0);
    ::chmod(pasta.c_str(), 02770);
    // The order matters: the first account's run creates the PDF folder, and the second then has
    // to write into a folder that another account owns.
    for (const auto *conta : {&primeiro, &segundo}) {
        SCOPED_TRACE(conta->name());
        const auto run = zel::testing::runProgram(zel::testing::runAsAccount(
            conta->name(), {std::string(ZEL_BINARY_DIR) + "/module/ferrant-print", "--home", pasta.string(), "--pdf",
                            (pasta / "PDF").string(), (pasta / "nota.xml").string()}));
        EXPECT_EQ(run.exitCode, 0) << run.output;
        // Checked apart from the exit code, so that a refused write which the tool only reports,
        // while still ending with 0, is caught as well.
        EXPECT_EQ(run.output.find("Permission denied"), std::string::npos) << run.output;
    }
    // Both accounts print the same document, so the second file takes the suffix -2. Finding both
    // names shows that neither run failed or replaced the other's receipt.
    for (const std::string nome : {chave + "-nfe.xml.pdf", chave + "-nfe.xml-2.pdf"}) {
        struct stat info {};
        EXPECT_EQ(::stat((pasta / "PDF" / nome).c_str(), &info), 0) << nome;
    }
    struct stat info {};
    ASSERT_EQ(::stat((pasta / "PDF").c_str(), &info), 0);
    // The mask 07777 keeps the set-group bit along with the permissions. That bit makes new files
    // in the folder take the folder's group and not the account's own.
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    EXPECT_EQ(info.st_gid, loja.group().gid());
}

} // namespace
