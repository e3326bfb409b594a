/*
 * Runs the life of a sale without any window: the checks before selling, numbering, the cash
 * limit, recovery after an interruption, cancelling, closing and payment entries. IniciaVenda is
 * the centre of it. It refuses with a message, recovers a pending sale, or prepares a new one in
 * vMovimento that gets a row and an Id when it is first posted. The fixture supplies a database
 * together with a scripted view, message box, module and clock, so the tests queue answers
 * beforehand and then compare the tables, the counters of the point of sale and what the view was
 * told. The order matters: PostaVenda must run before entries can be added to a sale.
 */
#include "checkout/sale/cash_session.h"
#include "checkout/sale/sale_lifecycle.h"
#include "checkout/tests/sale_test_support.h"
#include "common/util/switches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

class SaleLifecycleTest : public ::testing::Test, public SaleFixture {};

// --- Start checks ----------------------------------------------------------

struct StartCheckCase {
    const char *name;
    // Breaks one condition of a point of sale that could otherwise sell. It runs after the session
    // is opened and before the sale is started.
    std::function<void(SaleLifecycleTest &)> setup;
    std::string message;
    bool closes;        // the screen closes without touching the database
    std::string prompt; // the item entry's prompt afterwards
};

void PrintTo(const StartCheckCase &c, std::ostream *os) { *os << c.name; }

class StartCheckTest : public SaleLifecycleTest, public ::testing::WithParamInterface<StartCheckCase> {};

TEST_P(StartCheckTest, RefusesToSellWithItsMessage)
{
    const StartCheckCase &c = GetParam();
    // With a session open, a missing one cannot be the reason for the refusal.
    openSession(0);
    c.setup(*this);
    // Read after the setup, which may itself change the row, so that the later comparison shows
    // what IniciaVenda did.
    const std::string ultimo = pdvText("ULTIMONUMERO");

    pdv.IniciaVenda();

    EXPECT_TRUE(msg.saw(c.message)) << (msg.shown.empty() ? "nothing shown" : msg.shown.front());
    EXPECT_EQ(view.closes, c.closes ? 1 : 0);
    // Both flags must be set when the screen closes itself: one skips the exit question, the other
    // the release of the sale. In the remaining cases they must not both be set.
    EXPECT_EQ(pdv.vSairConfirmado && pdv.vSairSemLimpar, c.closes);
    EXPECT_FALSE(view.entryEnabled);
    EXPECT_EQ(view.prompt, c.prompt);
    // A refusal leaves no trace: no sale in memory, no number used and no row written.
    EXPECT_EQ(pdv.vMovimento, nullptr);
    EXPECT_EQ(pdvText("ULTIMONUMERO"), ultimo);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MOVIMENTO"), 0);
}

// The cases fall into two groups. Wrong registration data, another database version and an
// outdated full load close the screen. A stopped service or a certificate problem leaves it open
// with the entry disabled and the reason in the prompt. A module that cannot be created is
// reported with the same text as an expired certificate.
INSTANTIATE_TEST_SUITE_P(
    Checks, StartCheckTest,
    ::testing::Values(
        StartCheckCase{"SemCnpj", [](auto &t) { t.cx.execute("UPDATE PONTOVENDA SET FILIALCNPJ = NULL"); },
                       "Verifique o Cadastro de Ponto de Venda !!\r\nFilialCnpj", true,
                       "Dados do Ponto de Venda incompletos !!"},
        StartCheckCase{"ConsumidorInexistente",
                       [](auto &t) { t.cx.execute("UPDATE PONTOVENDA SET CODIGOCLIENTECONSUMIDOR = '99'"); },
                       "Verifique o Cadastro de Ponto de Venda !!\r\nCodigoClienteConsumidor", true,
                       "Dados do Ponto de Venda incompletos !!"},
        StartCheckCase{"VersaoAntiga",
                       [](auto &t) { t.cx.execute("INSERT INTO VERSAO (VERSAO) VALUES ('25.05.00')"); },
                       "Versão da base de dados 25.05.00 diferente da versão do executável 25.06.01. Verifique!",
                       true, ""},
        StartCheckCase{"CargaDeOntem",
                       [](auto &t) {
                           // Yesterday is taken from the test clock, the one the lifecycle reads,
                           // and not from the database server. Taking off the time of day first
                           // makes it a whole date.
                           t.cx.execute("UPDATE PONTOVENDA SET BLOQUEIOCARGACOMPLETA = 'T', DATACARGACOMPLETA = ?",
                                        {TDate(DateOf(t.clock.now()) - 1)});
                       },
                       "Carga completa necessária. Verifique o concentrador!", true, ""},
        StartCheckCase{"ServicoParado", [](auto &t) { t.servicoAtivo = false; },
                       "Serviço de emissão de nota não está ativo. Verifique !!", false,
                       "Serviço de emissão de nota não está ativo"},
        StartCheckCase{"CertificadoVencido", [](auto &t) { t.module.ValidadeCertificado(t.clock.now() - 1); },
                       "Certificado digital com validade expirada. Verifique !!", false,
                       "Certificado digital com validade expirada."},
        StartCheckCase{"CertificadoIlegivel", [](auto &t) { t.module.CertificadoInvalido("PFX corrompido"); },
                       "Erro na validação do Certificado digital: \r\nPFX corrompido", false,
                       "Erro na validação do Certificado digital."},
        StartCheckCase{"ModuloIndisponivel", [](auto &t) { t.module.FalharCriacao("sem impressora"); },
                       "Certificado digital com validade expirada. Verifique !!", false,
                       "Certificado digital com validade expirada."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SaleLifecycleTest, PreSaleNeedsNoCertificateButNfceDoes)
{
    cx.execute("UPDATE PONTOVENDA SET FILIALCERTIFICADODIGITALPFX = NULL");
    std::string campo;
    EXPECT_FALSE(pdv.ValidaPontoVenda("001", campo));
    // The output argument names the first field found missing, which is what the message to the
    // operator shows.
    EXPECT_EQ(campo, "FilialCertificadoDigitalPfx");
    // Turning the fiscal mode off lifts the demand for a certificate; nothing else in the row
    // changes.
    cx.execute("UPDATE PONTOVENDA SET FISCAL = 'F'");
    EXPECT_TRUE(pdv.ValidaPontoVenda("001", campo));
}

TEST_F(SaleLifecycleTest, InvoiceServiceStillConnectingIsAwaitedBriefly)
{
    // The service counts as connected from the fifth question on, so a single check would refuse
    // while repeated ones succeed.
    int perguntas = 0;
    TSaleLifecycle lento{cx, view, msg, module, clock, [&] { return ++perguntas >= 5; }, db.file().string()};
    // The wait is measured on the clock that was handed to the lifecycle, so both see the same
    // time.
    const auto antes = clock.steadyMs();
    EXPECT_TRUE(lento.VerificaServico());
    EXPECT_LT(clock.steadyMs() - antes, TSaleLifecycle::kEsperaServicoMs);

    // A service that does not answer must end in a refusal, not in an endless wait.
    TSaleLifecycle parado{cx, view, msg, module, clock, [] { return false; }, db.file().string()};
    EXPECT_FALSE(parado.VerificaServico());
    EXPECT_GE(clock.steadyMs() - antes, TSaleLifecycle::kEsperaServicoMs);
}

// Each sale switches the screens' animations as the point of sale says.
TEST_F(SaleLifecycleTest, EachSaleSwitchesAnimationsFromThePointOfSale)
{
    openSession(0);
    // Going on, off and on again shows that a sale sets the switch both ways instead of only
    // turning it off.
    for (const char *usa : {"T", "F", "T"}) {
        cx.execute("UPDATE PONTOVENDA SET USAANIMACAO = ?", {std::string(usa)});
        pdv.IniciaVenda();
        EXPECT_EQ(GetAnimationEnabled(), std::string(usa) == "T") << usa;
    }
    // A missing value counts as off. The switch is on at this point, so the change is visible.
    cx.execute("UPDATE PONTOVENDA SET USAANIMACAO = NULL");
    pdv.IniciaVenda();
    EXPECT_FALSE(GetAnimationEnabled());
}

TEST_F(SaleLifecycleTest, NewSaleIsPreparedWithThePointOfSalesData)
{
    openSession(0);
    pdv.IniciaVenda();
    ASSERT_NE(pdv.vMovimento, nullptr);
    const auto &m = *pdv.vMovimento;
    EXPECT_EQ(m.Numero.GetValue(), "1");
    EXPECT_EQ(m.Serie.GetValue(), "1");
    EXPECT_EQ(m.Status.GetValue(), "I");
    EXPECT_EQ(m.ClienteId.GetValue(), 1);
    EXPECT_EQ(m.UsuarioId.GetValue(), 1);
    // The newest session is the one opened above, and the sale has to belong to it.
    EXPECT_EQ(m.SessaoCaixaId.GetValue(), count("SELECT MAX(ID) FROM SESSAOCAIXA"));
    EXPECT_TRUE(view.fiscal);
    EXPECT_TRUE(view.keysEnabled);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MOVIMENTO"), 0) << "a new sale is written with its first item";
    // The certificate goes to the module as the inner Base64 text.
    const auto certificado = module.Calls("GetDadosCertificado");
    // Exactly one call, because the arguments of that call are examined next.
    ASSERT_EQ(certificado.size(), 1u);
    EXPECT_EQ(certificado[0].args[0], EncodeBase64("PFX-DE-TESTE"));
}

// --- Numbering -------------------------------------------------------------

struct NumberCase {
    const char *name;
    // The last number stored for the NFC-e series, as text, since leading zeros count.
    const char *ultimo;  // nullptr: no value
    // Tells which series keep a number that was set by hand or by a load: "T" both, "1" the NFC-e
    // series, "2" the pre-sale series and "F" neither.
    const char *alterado;
    std::vector<std::string> finalizadas;
    std::string numero;
    // The counter expected in the table right after numbering; it differs from the number given
    // out when the stored number stands.
    std::string gravado;
};

void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.name; }

class NumberingTest : public SaleLifecycleTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberingTest, NextNumber)
{
    const NumberCase &c = GetParam();
    cx.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = ?, ULTIMONUMEROALTERADO = ?",
               {c.ultimo ? db::Value(std::string(c.ultimo)) : db::Value(nullptr), std::string(c.alterado)});
    for (const auto &n : c.finalizadas)
        insertSale(n, "F");
    // Numbering is called without IniciaVenda, so the row id and the mode that it would have set
    // are filled in by hand.
    pdv.IdPdv = 1;
    pdv.vModoFiscal = true;
    EXPECT_EQ(pdv.GeraSequencialNumero("001"), c.numero);
    EXPECT_EQ(pdvText("ULTIMONUMERO"), c.gravado);
}

// Normally the next number follows the highest finished sale not above the counter, so gaps are
// reused: counter 60 with 55 and 57 finished gives 58. A number marked as altered is simply
// continued, 500 to 501, and the counter stays at 500 for now. Without any finished sale the
// counter itself is given out, so 10 stays 10, while 0 or no value gives 1. With counter 5 and
// just 9 finished, nothing lies at or below the counter and the result is 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberingTest,
    ::testing::Values(NumberCase{"PrimeiraVenda", nullptr, "F", {}, "1", "1"},
                      NumberCase{"UltimaFinalizada", "57", "F", {"57"}, "58", "58"},
                      NumberCase{"LacunaAposFinalizada", "60", "F", {"55", "57"}, "58", "58"},
                      NumberCase{"ZerosAEsquerda", "000123", "F", {"123"}, "124", "124"},
                      NumberCase{"LarguraMantida", "0000000123", "F", {"123"}, "0000124", "0000124"},
                      NumberCase{"NumeroAlterado", "500", "T", {"12"}, "501", "500"},
                      // Only the other series' number stands: this one walks.
                      NumberCase{"SoOutraSerieMantida", "500", "2", {"12"}, "13", "13"},
                      NumberCase{"SoEstaSerieMantida", "500", "1", {"12"}, "501", "500"},
                      NumberCase{"SemVendaDaSerie", "10", "F", {}, "10", "10"},
                      NumberCase{"ZeroSemVenda", "0", "F", {}, "1", "1"},
                      NumberCase{"UltimoEnorme", "1000000000", "F", {"57", "0058", "C59"}, "00000058", "00000058"},
                      NumberCase{"NenhumaAbaixo", "5", "F", {"9"}, "2", "2"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SaleLifecycleTest, AlteredNumberIsStoredOnlyAfterTheSale)
{
    openSession(0);
    cx.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = '500', ULTIMONUMEROALTERADO = 'T'");
    pdv.IniciaVenda();
    ASSERT_NE(pdv.vMovimento, nullptr);
    EXPECT_EQ(pdv.vMovimento->Numero.GetValue(), "501");
    EXPECT_EQ(pdvText("ULTIMONUMERO"), "500");
    // AltLastNum writes the number of the current sale into the counter. Until then an altered
    // counter stays as it was loaded, so an abandoned sale does not use it up.
    pdv.AltLastNum();
    EXPECT_EQ(pdvText("ULTIMONUMERO"), "501");
    // The pre-sale series' number still stands until a pre-sale is numbered.
    EXPECT_EQ(pdvText("ULTIMONUMEROALTERADO"), "2");
}

// Both series' loaded numbers stand (a full load after a put-back): a
// pre-sale numbered first takes its own series' and leaves the NFC-e
// series' standing for the first NFC-e sale.
TEST_F(SaleLifecycleTest, EachSeriesKeepsItsLoadedNumberUntilASaleOfItIsNumbered)
{
    openSession(0);
    // FISCAL 'F' starts the point of sale in pre-sale mode, so the second counter, 7, is continued
    // first.
    cx.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = '51', ULTIMONUMERO2 = '7', ULTIMONUMEROALTERADO = 'T',"
               " FISCAL = 'F'");
    pdv.IniciaVenda();
    ASSERT_NE(pdv.vMovimento, nullptr);
    ASSERT_FALSE(pdv.vModoFiscal);
    EXPECT_EQ(pdv.vMovimento->Numero.GetValue(), "8");
    pdv.AltLastNum();
    EXPECT_EQ(pdvText("ULTIMONUMERO2"), "8");
    // The mark goes from "T" to "1": the pre-sale number is used, the NFC-e one still stands.
    EXPECT_EQ(pdvText("ULTIMONUMEROALTERADO"), "1");
    // Changes the mode directly instead of through AlteraMovimentoPDV, which would also renumber
    // the current sale.
    pdv.vModoFiscal = true;
    EXPECT_EQ(pdv.GeraSequencialNumero("001"), "52");
    // AltLastNum takes its value from the current sale, so the new number has to be put there
    // first.
    pdv.vMovimento->Numero.SetValue("52");
    pdv.AltLastNum();
    EXPECT_EQ(pdvText("ULTIMONUMERO"), "52");
    EXPECT_EQ(pdvText("ULTIMONUMERO2"), "8");
    // With both loaded numbers used, numbering goes back to following the finished sales.
    EXPECT_EQ(pdvText("ULTIMONUMEROALTERADO"), "F");
}

TEST_F(SaleLifecycleTest, CancellingTheOpenSaleGivesItsNumberBack)
{
    openSession(0);
    // A finished sale 41 must exist, because the next number is derived from finished sales and
    // not from the counter alone.
    insertSale("41", "F");
    cx.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = '41'");
    pdv.IniciaVenda();
    ASSERT_EQ(pdv.vMovimento->Numero.GetValue(), "42");
    // Writes the sale, so that cancelling has a row to mark instead of just dropping an object in
    // memory.
    pdv.PostaVenda();
    // Copied now, because cancelling replaces vMovimento with the next sale.
    const int id = pdv.vMovimento->Id.GetValue();

    pdv.CancelaVendaAberta();

    auto row = cx.execute("SELECT NUMERO, STATUS FROM MOVIMENTO WHERE ID = ?", {id});
    ASSERT_FALSE(row.empty());
    // The prefix takes the cancelled sale out of the numbering, which frees 42 for the sale that
    // CancelaVendaAberta starts next.
    EXPECT_EQ(row.getString(0), "C42");
    EXPECT_EQ(row.getString(1), "C");
    ASSERT_NE(pdv.vMovimento, nullptr);
    EXPECT_EQ(pdv.vMovimento->Numero.GetValue(), "42") << "UltimoNumero went back to 41";
}

TEST_F(SaleLifecycleTest, SwitchingModeRenumbersTheSaleAndItsEntries)
{
    openSession(0);
    // Each series has its own counter and a finished sale to go with it: 7 leads to 8 in the first
    // series and 30 to 31 in the second.
    cx.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = '7', ULTIMONUMERO2 = '30'");
    insertSale("7", "F");
    insertSale("30", "F", "2");
    pdv.IniciaVenda();
    ASSERT_EQ(pdv.vMovimento->Numero.GetValue(), "8");
    pdv.PostaVenda();
    // An entry copies the sale's number, so there has to be one before the switch to show that it
    // is updated too.
    TDadosLancamento entrada;
    entrada.IdForma = 1;
    entrada.Parcela = 1;
    entrada.NParcela = 1;
    entrada.Valor = entrada.ValorParcela = 10;
    ASSERT_GT(pdv.AddLancamento(entrada), 0);

    pdv.AlteraMovimentoPDV();

    EXPECT_FALSE(pdv.vModoFiscal);
    EXPECT_FALSE(view.fiscal);
    EXPECT_EQ(pdv.vMovimento->Serie.GetValue(), "2");
    EXPECT_EQ(pdv.vMovimento->Numero.GetValue(), "31");
    // The number 8 taken at the start is given back, so the first series shows no gap.
    EXPECT_EQ(pdvText("ULTIMONUMERO"), "7");
    EXPECT_EQ(pdvText("ULTIMONUMERO2"), "31");
    // The mode is saved on the point of sale, so it outlasts this sale.
    EXPECT_EQ(pdvText("FISCAL"), "F");
    auto l = cx.execute("SELECT NUMEROLANCAMENTO FROM LANCAMENTO WHERE MOVIMENTOID = ?", {pdv.vMovimento->Id.GetValue()});
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.getString(0), "31");
}

TEST_F(SaleLifecycleTest, SwitchingModeWithoutSecondSeriesChangesNothing)
{
    openSession(0);
    // Without a second series there is nothing to number a pre-sale with, so the request is
    // ignored and the sale keeps its mode and number.
    cx.execute("UPDATE PONTOVENDA SET SERIE2 = NULL");
    pdv.IniciaVenda();
    pdv.AlteraMovimentoPDV();
    EXPECT_TRUE(pdv.vModoFiscal);
    EXPECT_EQ(pdv.vMovimento->Numero.GetValue(), "1");
    EXPECT_EQ(pdvText("FISCAL"), "T");
}

// --- Cash limit -------------------------------------------------------------

TEST_F(SaleLifecycleTest, BlockModeForcesAWithdrawalUntilTheCashIsBelowTheLimit)
{
    // 600 in cash stands against a limit of 500. One of the two warnings has already been given,
    // so this start brings the count to 2 and forces the withdrawal.
    openSession(600);
    cx.execute("UPDATE PONTOVENDA SET BLOQUEIOSALDOTIPO = 'B', BLOQUEIOSALDOVALORMAX = 500,"
               " BLOQUEIOSALDONUMAVISO = 2, BLOQUEIOSALDOQTDAVISO = 1");
    std::string contadorNoFormulario;
    // Plays the operator at the withdrawal form and is called from inside IniciaVenda. The counter
    // is read here because it is back at 0 once the withdrawal is done.
    view.onCashForm = [&](const std::string &op) {
        contadorNoFormulario = pdvText("BLOQUEIOSALDOQTDAVISO");
        TCashSession caixa(pdv, op);
        EXPECT_TRUE(caixa.Prepara());
        msg.answers.push_back(dr::OK);
        // Answers whether the form was completed. Taking 200 leaves 400, below the limit, so the
        // check lets the sale go on.
        return caixa.Salva("200", "sangria forçada").resultado == TCashSession::Resultado::Ok;
    };

    pdv.IniciaVenda();

    // One form is enough: after the withdrawal the limit is checked again and no longer exceeded.
    EXPECT_EQ(view.cashForms, std::vector<std::string>{"S"});
    EXPECT_EQ(contadorNoFormulario, "2");
    EXPECT_TRUE(msg.saw("Valor limite de saldo em dinheiro excedido. Necessário fazer sangria de caixa!"));
    EXPECT_EQ(pdvText("BLOQUEIOSALDOQTDAVISO"), "0");
    EXPECT_DOUBLE_EQ(pdv.ValorDinheiroCaixa(), 400);
    EXPECT_NE(pdv.vMovimento, nullptr) << "the start went on once the cash was below the limit";
}

TEST_F(SaleLifecycleTest, UnknownOrEmptyCashLimitModeIsNoControl)
{
    openSession(600);
    for (const char *modo : {"", "X"}) {
        // With 600 in cash and a limit of 1, a mode that is in force would certainly object.
        cx.execute("UPDATE PONTOVENDA SET BLOQUEIOSALDOTIPO = ?, BLOQUEIOSALDOVALORMAX = 1", {std::string(modo)});
        int avisados = 0;
        EXPECT_TRUE(pdv.VerificaSangria(modo, 1, 0, avisados)) << modo;
    }
    EXPECT_TRUE(view.cashForms.empty());
}

TEST_F(SaleLifecycleTest, NoOpenSessionAsksForAnOpening)
{
    // Stands for the operator filling in the opening form, here with 150 in cash; the confirmation
    // is queued just before it is asked.
    view.onCashForm = [&](const std::string &op) {
        TCashSession caixa(pdv, op);
        EXPECT_TRUE(caixa.Prepara());
        msg.answers.push_back(dr::OK);
        return caixa.Salva("150", "").resultado == TCashSession::Resultado::Ok;
    };
    pdv.IniciaVenda();
    EXPECT_EQ(view.cashForms, std::vector<std::string>{"A"});
    ASSERT_NE(pdv.vMovimento, nullptr);
    // The sale has to pick up the session that was created while IniciaVenda was already running.
    EXPECT_EQ(pdv.vMovimento->SessaoCaixaId.GetValue(), count("SELECT MAX(ID) FROM SESSAOCAIXA"));
}

TEST_F(SaleLifecycleTest, RefusedOpeningAndExitClosesWithoutASale)
{
    // No cash form handler is set here, so the opening counts as refused and the question about
    // leaving follows.
    msg.answers.push_back(dr::Yes);  // "Deseja sair do PDV ?"
    pdv.IniciaVenda();
    EXPECT_TRUE(msg.saw("Deseja sair do PDV ?"));
    EXPECT_TRUE(pdv.vSairConfirmado);
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(pdv.vMovimento, nullptr);
}

// --- Recovery and exit -----------------------------------------------------

class RecoveryTest : public SaleLifecycleTest {
protected:
    // Leaves the database as an interruption would: open sale 5 with two items of 10.00 and a card
    // payment of 20.00 already authorised. The product ids are fixed, so a second call in one test
    // needs the products deleted first.
    int pendingSaleWithCard()
    {
        cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE) VALUES (1, 'P1', 'ARROZ', 'KG')");
        cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE) VALUES (2, 'P2', 'FEIJAO', 'UN')");
        const int id = insertSale("5", "I");
        // The counter agrees with the sale, as its number was taken before the interruption.
        cx.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = '5'");
        // The sequence doubles as the product id, so the first item is P1 and the second P2.
        for (int seq : {1, 2})
            cx.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, PRODUTOID, QUANTIDADE, PRECOUNITARIO,"
                       " PRECOTOTAL, STATUS) VALUES (?, ?, ?, 2, 5, 10, 'A')",
                       {seq, id, seq});
        cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, MOVIMENTOID, FORMAPAGAMENTOID, STATUS, VALORBAIXADO,"
                   " NUMERONSU, NUMEROAUTORIZACAO) VALUES (1, ?, 2, 'B', 20, '123456', 'AUT77')",
                   {id});
        return id;
    }
};

TEST_F(RecoveryTest, PendingSaleIsRecoveredAndItsCardPaymentNamed)
{
    openSession(0);
    const int id = pendingSaleWithCard();

    pdv.IniciaVenda();

    ASSERT_NE(pdv.vMovimento, nullptr);
    EXPECT_EQ(pdv.vMovimento->Id.GetValue(), id);
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.rows[0].Descricao, "P1 - ARROZ");
    EXPECT_EQ(view.rows[1].Unidade, "UN");
    // Reopening the sale removes its payments. The card was already charged, so the operator must
    // be told which authorisation it was.
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = " + std::to_string(id)), 0);
    EXPECT_TRUE(msg.saw("A última venda pendente foi recuperada !!"));
    // NSU and amount must appear in the same message, so each message is tested for both.
    bool named = false;
    for (const auto &s : msg.shown)
        named |= s.find("NSU 123456") != std::string::npos && s.find("20,00") != std::string::npos;
    EXPECT_TRUE(named);
    const std::string log = this->log();
    EXPECT_NE(log.find("NSU 123456"), std::string::npos);
    EXPECT_NE(log.find("autorização AUT77"), std::string::npos);
}

TEST_F(RecoveryTest, PendingSaleWithAnIssuedNoteIsFinished)
{
    openSession(0);
    const int id = pendingSaleWithCard();
    // A stored note is what decides here: the sale counts as issued and is finished instead of
    // reopened. The content of the XML plays no part, so a few bytes are enough.
    cx.execute("INSERT INTO NFE (ID, MOVIMENTOID, XMLNFE) VALUES (1, ?, ?)", {id, db::Bytes{'<', 'N', '/', '>'}});

    pdv.IniciaVenda();

    auto row = cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {id});
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.getString(0), "F");
    ASSERT_NE(pdv.vMovimento, nullptr);
    // A missing Id marks a new sale that has not been written yet, as opposed to a recovered one.
    EXPECT_FALSE(pdv.vMovimento->Id.GetHasValue());
    EXPECT_EQ(pdv.vMovimento->Numero.GetValue(), "6");
}

// A sale handed to the invoice service ("E") is never reopened: its entries
// stay, the closing road (the hook) gets it once, and its number is never
// given to the next sale, whatever the road managed.
TEST_F(RecoveryTest, HandedOffSaleGoesToTheClosingRoadOnceAndKeepsItsEntriesAndNumber)
{
    enum class Road { None, Finishes, Fails };
    // The three rounds share one fixture, so the tables are emptied at the start of each, entries
    // and items before the sales and sessions they refer to.
    for (const Road road : {Road::None, Road::Finishes, Road::Fails}) {
        SCOPED_TRACE(static_cast<int>(road));
        cx.execute("DELETE FROM LANCAMENTO");
        cx.execute("DELETE FROM MOVIMENTOITEM");
        cx.execute("DELETE FROM MOVIMENTO");
        cx.execute("DELETE FROM PRODUTO");
        cx.execute("DELETE FROM SESSAOCAIXA");
        openSession(0);
        const int id = pendingSaleWithCard();
        cx.execute("UPDATE MOVIMENTO SET STATUS = 'E' WHERE ID = ?", {id});
        msg.shown.clear();
        view.rows.clear();
        int calls = 0;
        std::size_t rowsSeen = 0;
        // The previous round's hook refers to local variables that no longer exist, so it is
        // cleared before anything can call it.
        pdv.Hooks.RetomaVendaEnviada = nullptr;
        if (road != Road::None)
            pdv.Hooks.RetomaVendaEnviada = [&] {
                ++calls;
                ASSERT_NE(pdv.vMovimento, nullptr);
                EXPECT_EQ(pdv.vMovimento->Id.GetValue(), id);
                // Checked inside the hook: the payment must still be there when the closing takes
                // over, since it is needed to finish the sale.
                EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = " + std::to_string(id)), 1);
                // Counted now, because the rows make way for the next sale once the hook returns.
                rowsSeen = view.rows.size();
                // An exception from the hook must not escape IniciaVenda: the sale stays at "E"
                // and the operator still gets a new one.
                if (road == Road::Fails)
                    throw std::runtime_error("road failed");
                // Changes both the row and the object in memory, so that the two agree when
                // IniciaVenda goes on.
                cx.execute("UPDATE MOVIMENTO SET STATUS = 'F' WHERE ID = ?", {id});
                pdv.vMovimento->Status.SetValue("F");
            };

        pdv.IniciaVenda();

        EXPECT_EQ(calls, road == Road::None ? 0 : 1);
        if (road != Road::None)
            EXPECT_EQ(rowsSeen, 2u) << "the operator sees the sale being finished";
        EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {id}).getString(0),
                  road == Road::Finishes ? "F" : "E");
        EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = " + std::to_string(id)), 1);
        EXPECT_FALSE(msg.saw("A última venda pendente foi recuperada !!"));
        ASSERT_NE(pdv.vMovimento, nullptr);
        EXPECT_FALSE(pdv.vMovimento->Id.GetHasValue());
        // Sale 5 keeps its number even while it is still "E", so the next one is 6 in all three
        // rounds.
        EXPECT_EQ(pdv.vMovimento->Numero.GetValue(), "6");
        // Drops the sale in memory, so that the next round has to look in the database.
        pdv.vMovimento.reset();
    }
}

TEST_F(RecoveryTest, ExitDeletesOnlyAnEmptyOpenSale)
{
    openSession(0);
    pdv.IniciaVenda();
    pdv.PostaVenda();
    const int vazia = pdv.vMovimento->Id.GetValue();
    // An entry without a payment form is an open instalment. It does not make the sale worth
    // keeping; the items decide that.
    TDadosLancamento parcela;
    parcela.Parcela = 1;
    parcela.NParcela = 1;
    parcela.Valor = parcela.ValorParcela = 10;
    pdv.AddLancamento(parcela);
    ASSERT_EQ(pdvText("ULTIMONUMERO"), "1");

    pdv.LiberaVendaAoSair();

    EXPECT_EQ(count("SELECT COUNT(*) FROM MOVIMENTO WHERE ID = " + std::to_string(vazia)), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE MOVIMENTOID = " + std::to_string(vazia)), 0);
    // The deleted sale had number 1, so the counter steps back to 0 and no gap is left.
    EXPECT_EQ(pdvText("ULTIMONUMERO"), "0");

    // A sale with items stays open, keeps its number and comes back.
    const int comItens = pendingSaleWithCard();
    // Simulates a restart: with nothing in memory, the pending sale has to be found in the
    // database.
    pdv.vMovimento.reset();
    pdv.IniciaVenda();
    ASSERT_EQ(pdv.vMovimento->Id.GetValue(), comItens);
    pdv.LiberaVendaAoSair();
    auto row = cx.execute("SELECT STATUS, NUMERO FROM MOVIMENTO WHERE ID = ?", {comItens});
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.getString(0), "I");
    EXPECT_EQ(row.getString(1), "5");
    EXPECT_EQ(pdvText("ULTIMONUMERO"), "5");
}

TEST_F(RecoveryTest, ClosingWithItemsAsOperatorOpensTheReleasePanel)
{
    openSession(0);
    pendingSaleWithCard();
    pdv.IniciaVenda();
    msg.answers.push_back(dr::OK);  // "A venda atual será Cancelada"
    // False keeps the screen open: the cancellation now waits for someone with the authority to
    // release it, and the sale is untouched so far.
    EXPECT_FALSE(pdv.ClosePDV());
    EXPECT_EQ(view.releases, std::vector<std::string>{"CV"});
    EXPECT_EQ(pdv.vMotivoLiberacao, "CV");
    EXPECT_EQ(pdv.vMovimento->Status.GetValue(), "I");
}

TEST_F(RecoveryTest, ClosingWithItemsAsSupervisorCancelsTheSale)
{
    openSession(0);
    const int id = pendingSaleWithCard();
    // Replaces the operator with a user who may cancel, so no release is asked for.
    pdv.vIdUsuarioLogado = 2;  // JOSE, supervisor
    pdv.IniciaVenda();
    msg.answers.push_back(dr::OK);
    EXPECT_TRUE(pdv.ClosePDV());
    auto row = cx.execute("SELECT STATUS, NUMERO FROM MOVIMENTO WHERE ID = ?", {id});
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.getString(0), "C");
    // Cancelling prefixes the number here as well, which frees 5 for another sale.
    EXPECT_EQ(row.getString(1), "C5");
}

TEST_F(SaleLifecycleTest, EmptySaleExitAsksAndStaysOnNo)
{
    openSession(0);
    pdv.IniciaVenda();
    // One answer for each call of ClosePDV: No keeps the screen, Yes lets it go.
    msg.answers.push_back(dr::No);
    EXPECT_FALSE(pdv.ClosePDV());
    msg.answers.push_back(dr::Yes);
    EXPECT_TRUE(pdv.ClosePDV());
    EXPECT_TRUE(msg.saw("Confirmar Sair do PDV ?"));
}

TEST_F(SaleLifecycleTest, FinishedPreviousSaleIsClosedOnlyWhenPaid)
{
    openSession(0);
    pdv.IniciaVenda();
    pdv.vMovimento->ValorLiquido.SetValue(10);
    pdv.PostaVenda();
    const int id = pdv.vMovimento->Id.GetValue();
    pdv.IniciaVenda();  // not said to be paid: stays open and is recovered
    EXPECT_EQ(pdv.vMovimento->Id.GetValue(), id);

    // True says that the previous sale was paid. It is then finished, and a new one starts in the
    // same call.
    pdv.IniciaVenda(true);
    auto row = cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {id});
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.getString(0), "F");
    EXPECT_FALSE(pdv.vMovimento->Id.GetHasValue());

    // "Venda Concluída" comes a second later on the clock, nothing waits
    // for it; the first round's timer (its sale was recovered) is spent.
    EXPECT_NE(view.prompt, "Venda Concluída");
    EXPECT_TRUE(pdv.PromptConcluidaPendente());
    // 400 of the 1000 ms have passed when the timers are run, so the callback comes too early and
    // must set a new timer for the remaining 600 instead of showing the text.
    clock.advanceMs(400);
    view.RunTimers();  // woken early: it waits the rest
    EXPECT_NE(view.prompt, "Venda Concluída");
    // A single timer is left: the one from the earlier round ended without setting another.
    ASSERT_EQ(view.timers.size(), 1u);
    EXPECT_EQ(view.timers[0].first, 600);
    clock.advanceMs(600);
    view.RunTimers();
    EXPECT_EQ(view.prompt, "Venda Concluída");
    EXPECT_FALSE(pdv.PromptConcluidaPendente());
    EXPECT_TRUE(view.timers.empty());
}

// The next sale begun (written from its first item) or another prompt set
// during the pause: the late "Venda Concluída" is dropped and changes nothing.
TEST_F(SaleLifecycleTest, LatePromptGivesWayToTheNextSale)
{
    openSession(0);
    // Two different ways for the pause to be overtaken; each is run after the paid sale is closed
    // and before the clock moves.
    const std::vector<std::pair<const char *, std::function<void()>>> cases = {
        {"the next sale written", [this] { pdv.PostaVenda(); }},
        {"another prompt", [this] { view.SetEntryPrompt("Buscar Preço..."); }},
    };
    for (const auto &[what, during] : cases) {
        SCOPED_TRACE(what);
        pdv.IniciaVenda();
        pdv.vMovimento->ValorLiquido.SetValue(10);
        pdv.PostaVenda();
        // Cleared so that a text left by the previous round cannot be taken for the result of this
        // one.
        view.prompt = "";
        pdv.IniciaVenda(true);
        EXPECT_FALSE(pdv.vMovimento->Id.GetHasValue()) << "a new sale, not yet written";
        during();
        // Taken after the interruption, so whatever it put in the prompt is what has to survive
        // the late timer.
        const std::string shown = view.prompt;
        clock.advanceMs(TSaleLifecycle::kPausaConcluidaMs);
        view.RunTimers();
        EXPECT_EQ(view.prompt, shown);
        EXPECT_FALSE(pdv.PromptConcluidaPendente());
        EXPECT_TRUE(view.timers.empty());
        pdv.vMovimento->ValorLiquido.SetValue(0);
    }
}

} // namespace

namespace {

TEST_F(SaleLifecycleTest, ForeignSalesAreFoundOnlyAgainstAConfiguredPointOfSale)
{
    EXPECT_FALSE(pdv.InvalidDataInDbPdv());
    insertSale("1", "F");
    EXPECT_FALSE(pdv.InvalidDataInDbPdv()) << "a sale of this point of sale";
    // The stored sale now belongs to another point of sale than the one in CONFIG.
    cx.execute("UPDATE MOVIMENTO SET PONTOVENDAID = 7");
    EXPECT_TRUE(pdv.InvalidDataInDbPdv());
    // The foreign sale is still there, but without a configured point of sale there is nothing to
    // compare it with.
    cx.execute("UPDATE CONFIG SET PONTOVENDAID = NULL");
    EXPECT_FALSE(pdv.InvalidDataInDbPdv());
}

TEST_F(SaleLifecycleTest, SaleEntriesContinueTheirSequenceAndPayOpenInstalments)
{
    openSession(0);
    pdv.IniciaVenda();
    pdv.PostaVenda();
    // First of two instalments of a sale of 100. No payment form is given, so the entry is created
    // open.
    TDadosLancamento parcela;
    parcela.Parcela = 1;
    parcela.NParcela = 2;
    parcela.Valor = 100;
    parcela.ValorParcela = 50;
    const int aberta = pdv.AddLancamento(parcela);
    ASSERT_GT(aberta, 0);
    // The same instalment, now with a payment form, which makes it a payment. AddLancamento finds
    // the open entry and settles that one, so the same id comes back.
    TDadosLancamento pagamento = parcela;
    pagamento.IdForma = 1;
    pagamento.Valor = 50;
    EXPECT_EQ(pdv.AddLancamento(pagamento), aberta) << "the open instalment is paid in place";
    auto l = cx.execute("SELECT STATUS, VALORBAIXADO, SEQUENCIAL, NUMEROLANCAMENTO FROM LANCAMENTO WHERE ID = ?",
                        {aberta});
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.getString(0), "B");
    EXPECT_DOUBLE_EQ(l.getDouble(1), 50);
    EXPECT_EQ(l.getInt(2), 1);
    EXPECT_EQ(l.getString(3), "1");
    // A second payment of a paid instalment is a new entry after the first.
    const int nova = pdv.AddLancamento(pagamento);
    EXPECT_NE(nova, aberta);
    // The new entry gets the next sequence number within the sale, after the 1 of the instalment.
    EXPECT_EQ(count("SELECT SEQUENCIAL FROM LANCAMENTO WHERE ID = " + std::to_string(nova)), 2);
    // A failed write answers 0 and is logged.
    cx.executeRaw("CREATE EXCEPTION E_LANC 'lancamento recusado'");
    // The trigger fires on inserts, not on updates, so the failure shows only when a new entry has
    // to be created.
    cx.executeRaw("CREATE TRIGGER LANCAMENTO_RECUSA FOR LANCAMENTO ACTIVE BEFORE INSERT POSITION 10 AS "
                  "BEGIN EXCEPTION E_LANC; END");
    // Instalment 2 has no open entry that could be settled in place, so this call must insert and
    // runs into the trigger.
    pagamento.Parcela = 2;
    EXPECT_EQ(pdv.AddLancamento(pagamento), 0);
    const std::string log = this->log();
    EXPECT_NE(log.find("Erro ao registrar lançamento: \r\n"), std::string::npos);
    EXPECT_NE(log.find("lancamento recusado"), std::string::npos);
}

} // namespace

#include "common/datamodule/dm_conexao.h"
#include "common/net/server_listener.h"
#include "testing/fake_invoice_service.h"

namespace {

// The real link of the data module towards a stand-in invoice service.
TEST_F(SaleLifecycleTest, InvoiceServiceCheckFollowsTheRealLink)
{
    auto servico = std::make_unique<zel::testing::FakeInvoiceService>();
    // The port has to be set before the data module is created, because its link connects to it.
    SetInvoiceServicePort(servico->port());
    TDMConexao dm;
    // The listener may not exist yet, so the pointer is tested before it is asked about the
    // connection.
    const auto conectado = [&dm] { return dm.Listenner() && dm.Listenner()->IsConnected(); };
    // Right after the start the link is still connecting: it is awaited.
    TSaleLifecycle comLink{cx, view, msg, module, systemClock(), conectado, db.file().string()};
    EXPECT_TRUE(comLink.VerificaServico());
    EXPECT_TRUE(msg.shown.empty());

    servico.reset();  // the service stops
    // The end of the service is noticed with some delay; this waits up to 100 times 20 ms, two
    // seconds, and stops as soon as the link is down.
    for (int i = 0; i < 100 && conectado(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Without a lost link the refusal below would prove nothing, so the test ends here if it is
    // still up.
    ASSERT_FALSE(conectado());
    EXPECT_FALSE(comLink.VerificaServico());
    EXPECT_TRUE(msg.saw("Serviço de emissão de nota não está ativo. Verifique !!"));
    EXPECT_FALSE(view.entryEnabled);
    // The port is a setting of the whole process, so it is set again for the tests that follow.
    SetInvoiceServicePort(2525);
}

} // namespace
