/*
 * Runs sales, payments, a reprint, a session's closing and the look-ups for waiting sales on a
 * database seeded with 3000 older sales, and fails when a recorded plan reads a growing table
 * whole. Both plan tests open a PlanLog, drive the checkout's objects with scripted answers, check
 * that known statements were seen and then report the full reads. The last part tests the
 * numbering: it stores a last number beside a chosen set of sales and compares the number
 * GeraSequencialNumero returns and stores.
 */
#include "checkout/payments/pix_pagamento.h"
#include "checkout/sale/invoice_answer.h"
#include "checkout/sale/confere_pdv.h"
#include "checkout/sale/payment_session.h"
#include "checkout/sale/session_closing.h"
#include "checkout/tests/sale_test_support.h"
#include "common/app/identidade_pdv.h"
#include "common/datamodule/dm_conexao.h"
#include "testing/plan_log.h"

#include <gtest/gtest.h>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

// Seeds the old sales and moves the point of sale's last number along with them, so that numbering
// goes on after them: with 3000 sales the next one is 3001.
void SeedOlderSales(db::Connection &cx, int vendas)
{
    zel::testing::seed::OlderSales(cx, vendas);
    cx.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = ? WHERE ID = 1", {std::to_string(vendas)});
}

// Adds the payment forms the sales below use by code: 3 for a card in instalments, 4 for a cheque
// and 6 for PIX. Codes 1 and 2 are not inserted here, so they have to come from SaleFixture.
// ScriptedProvider stands in for the card, cheque and PIX dialogues.
class StatementPlansTest : public ::testing::Test, public SaleFixture {
public:
    ScriptedProvider provedor;
    StatementPlansTest()
    {
        SeedOlderSales(cx, 3000);
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, TIPOTRANSACAOCARTAO,"
                   " SOLICITACARTAOCHEQUE, ATIVO) VALUES (3, '3', 'CREDITO PARCELADO', 14, 3, 'T', 'T')");
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, SOLICITACARTAOCHEQUE, ATIVO)"
                   " VALUES (4, '4', 'CHEQUE', 2, 'T', 'T')");
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, USAINTEGRACAOPIX, ATIVO)"
                   " VALUES (6, '6', 'PIX', 17, 'T', 'T')");
        pdv.vIdContaCaixa = 1;
    }
    /// A sale started, written and paid by `pagar`; answers its id.
    int sale(const std::function<void(TSessaoPagamento &)> &pagar)
    {
        pdv.IniciaVenda();
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function returns an int.
        EXPECT_TRUE(pdv.vMovimento) << msg.shown.size();
        pdv.vMovimento->ValorBruto.SetValue(100);
        pdv.vMovimento->ValorLiquido.SetValue(100);
        pdv.PostaVenda();
        // Read after PostaVenda, once the sale has been written.
        const int id = pdv.vMovimento->Id.GetValue();
        TSessaoPagamento s(pdv, 100, &provedor);
        pagar(s);
        // The payment session reports its outcome but the finishing step is not run here, so the
        // status is set directly. The later steps that look for finished sales then find this one.
        pdv.Connection().execute("UPDATE MOVIMENTO SET STATUS = 'F' WHERE ID = ?", {id});
        return id;
    }
};

// The sale's start (with the numbering and the start's checks), a sale of
// each payment kind, the checks for kept card and PIX payments, a reprint
// and a session's closing, on a checkout that keeps a few thousand sales:
// none of their statements reads a growing table whole. Every statement
// they prepare is checked, so a new one on these paths is too.
TEST_F(StatementPlansTest, NoStatementOfASaleReadsAGrowingTableWhole)
{
    // Without recorded plans the checks at the end would have nothing to judge, so the test is
    // skipped and does not count as passed.
    if (!db::planRecordingBuilt())
        GTEST_SKIP() << "this build records no plans";
    openSession(50);
    // Opened after the seeding and before the first step under test, since its contents are judged
    // at the end.
    zel::testing::PlanLog planos;

    EXPECT_FALSE(pdv.InvalidDataInDbPdv());
    const int primeira = sale([&](TSessaoPagamento &s) {
        msg.answers = {dr::Yes};
        EXPECT_EQ(s.AddForma("1", 100), TSessaoPagamento::Resultado::Finalizar);
    });
    EXPECT_EQ(pdv.Connection().execute("SELECT NUMERO FROM MOVIMENTO WHERE ID = ?", {primeira}).getString(0), "3001");
    sale([&](TSessaoPagamento &s) {
        TPagamentoCartao c;
        // This number is looked up again by CartaoMantido further down, so the two must stay
        // equal.
        c.Nsu = "NSU77";
        c.NumeroAutorizacao = "AUT88";
        c.NumeroParcelas = 2;
        provedor.cartao = c;
        msg.answers = {dr::Yes};
        EXPECT_EQ(s.AddForma("3", 100), TSessaoPagamento::Resultado::Finalizar);
    });
    sale([&](TSessaoPagamento &s) {
        TDadosCheque cheque;
        provedor.cheque = cheque;
        // 40 of the 100 leaves 60 to pay, hence Restante. The cheque then covers exactly that
        // remainder.
        EXPECT_EQ(s.AddForma("2", 40), TSessaoPagamento::Resultado::Restante);
        msg.answers = {dr::Yes};
        EXPECT_NE(s.AddForma("4", 60), TSessaoPagamento::Resultado::Falhou);
    });
    sale([&](TSessaoPagamento &s) {
        std::function<bool(const TPixConcluido &)> booking;
        // Keeps the booking callback instead of calling it, so AddForma returns while the charge
        // is still open (Pendente). Calling it afterwards plays the part of the customer's payment
        // arriving.
        provedor.onPix = [&](std::function<bool(const TPixConcluido &)> b) { booking = std::move(b); };
        EXPECT_EQ(s.AddForma("6", 100), TSessaoPagamento::Resultado::Pendente);
        // Inside a lambda this leaves the lambda alone: the test itself goes on with the next
        // step.
        ASSERT_TRUE(booking);
        msg.answers = {dr::Yes};
        EXPECT_TRUE(booking({100, "TXID1", "E2E1"}));
    });
    EXPECT_TRUE(pdv.CartaoMantido("NSU77", ""));
    TRegistroPix registro(home.path() / "Pix");
    TCobrancaPix cobranca;
    // The same TxId and amount as the PIX just booked, 10000 cents being 100,00. The check
    // therefore meets a charge whose payment is already in the database and must drop it from the
    // register.
    cobranca.TxId = "TXID1";
    cobranca.Centavos = 10000;
    cobranca.FormaCodigo = "6";
    registro.Grava(cobranca);
    VerificaCobrancasPix(pdv, registro);
    EXPECT_TRUE(registro.Lista().empty()) << "a booked charge is done with";
    pdv.IniciaVenda();

    TRetornoVenda ret{pdv};
    // The reprint needs no next sale here, so the hook does nothing.
    ret.IniciaProximaVenda = [] {};
    ret.ReimprimirVenda();

    TFechamentoSessao f(pdv);
    f.ValoresSessao();
    // Typing the expected amount on each row closes the session without a difference, whatever the
    // sales above added up to.
    for (std::size_t i = 0; i < f.Linhas().size(); ++i)
        f.InformaValor(static_cast<int>(i), f.Linhas()[i].ValorCaixa());
    msg.answers = {dr::Yes};
    EXPECT_TRUE(f.Salvar());

    // A copy refused as its point of sale counts, at each sale's start, the
    // sales it has still to send.
    const std::string codPdv = CodigoPontoVendaAtivo(cx);
    ASSERT_FALSE(codPdv.empty());
    ASSERT_TRUE(GravaRecusaPdv(home.path(), IdentidadeDaCopia(home.path()), {codPdv, ""}));
    const auto recusa = RecusaGuardada(cx, home.path());
    ASSERT_TRUE(recusa);
    EXPECT_NE(recusa->find("ainda por enviar"), std::string::npos) << *recusa;

    // An empty log would pass the loop below. These checks make sure that plans were recorded and
    // that the numbering and the count of unsent sales were among them.
    EXPECT_GT(planos.Plans().size(), 20u) << "the statements were recorded";
    EXPECT_TRUE(planos.Saw("NUMERO = ?")) << "the numbering ran";
    EXPECT_TRUE(planos.Saw("SELECT COUNT(*) FROM MOVIMENTO M WHERE M.STATUS = 'F'")) << "the count ran";
    for (const std::string &s : planos.CheckoutFullReads())
        ADD_FAILURE() << "reads a growing table whole:\n" << s;
}

// What the screen's clock runs every 15 s while a sale waits: the sales
// awaiting the authority's answer (the answered one finished, the other sent
// again) and the recovery of a paid open sale with a concluded PIX, on a
// checkout keeping a few thousand sales: each reads by an index.
TEST_F(StatementPlansTest, TheAwaitingAndPixLookUpsReadNoGrowingTableWhole)
{
    if (!db::planRecordingBuilt())
        GTEST_SKIP() << "this build records no plans";
    // Three sales, one for each road: this one has an authority's answer on its note and must be
    // finished, the next has none and must be sent again, and the third is still open but fully
    // paid by PIX.
    const int respondida = insertSale("3001", kStatusAguardandoSefaz);
    cx.execute("INSERT INTO NFE (MOVIMENTOID, STATUSNFE, TIPOEMISSAO, CSTAT) VALUES (?, 1, 1, '100')", {respondida});
    const int semResposta = insertSale("3002", kStatusAguardandoSefaz);
    cx.execute("INSERT INTO NFE (MOVIMENTOID, STATUSNFE, TIPOEMISSAO) VALUES (?, ?, 1)",
               {semResposta, zel::kStatusNFeAguardandoSefaz});
    const int pixPago = insertSale("3003", "I");
    // The net value equals the posted PIX entry of 20 inserted next, which is what makes this open
    // sale a paid one.
    cx.execute("UPDATE MOVIMENTO SET VALORLIQUIDO = 20 WHERE ID = ?", {pixPago});
    cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, MOVIMENTOID, FORMAPAGAMENTOID, STATUS, VALORBAIXADO, ENDTOENDIDPIX)"
               " VALUES (1, ?, 6, 'B', 20, 'E2E3003')",
               {pixPago});

    pdv.vCodPontoVenda = "001";
    zel::testing::PlanLog planos;
    TRetornoVenda ret{pdv};
    std::vector<int> enviadas;
    // Stands in for the sending: it notes the id and reports success. The list then shows that the
    // unanswered sale alone was sent, and once.
    ret.EnviaVendaAguardando = [&](int id) {
        enviadas.push_back(id);
        return true;
    };
    ret.ConcluiAguardandoSefaz();
    EXPECT_EQ(cx.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {respondida}).getString(0), "F");
    EXPECT_EQ(enviadas, std::vector<int>{semResposta});
    EXPECT_EQ(pdv.MarcaVendaLiquidada(), pixPago);

    EXPECT_TRUE(planos.Saw("PONTOVENDACODIGO = ?")) << "the look-ups ran";
    for (const std::string &s : planos.CheckoutFullReads())
        ADD_FAILURE() << "reads a growing table whole:\n" << s;
}

} // namespace

namespace {

// The numbering's cases: the highest counted number not above
// the stored one, whatever the sales kept around it.
struct SearchCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> sales;  // number, status ("CR": cancelled by the back office)
    // The number stored before the call, as text, since one case stores it with leading zeros.
    // proximo is both the expected return value and what must be stored afterwards.
    const char *ultimo;
    const char *proximo;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of SearchCase. It
// makes a failure show the case's name and not the bytes of the struct.
void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.name; }

class NumberSearchTest : public ::testing::TestWithParam<SearchCase>, public SaleFixture {};

TEST_P(NumberSearchTest, NextNumberFollowsTheCountedSales)
{
    const SearchCase &c = GetParam();
    for (const auto &[numero, status] : c.sales) {
        // "CR" is a mark of this table, not a stored status: the sale is written as "C" and then
        // flagged as cancelled by the back office, which makes its number count.
        const int id = insertSale(numero, status == "CR" ? "C" : status);
        if (status == "CR")
            cx.execute("UPDATE MOVIMENTO SET CANCELADORETAGUARDA = 'T' WHERE ID = ?", {id});
    }
    cx.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = ? WHERE ID = 1", {std::string(c.ultimo)});
    pdv.IdPdv = 1;
    pdv.vModoFiscal = true;
    EXPECT_EQ(pdv.GeraSequencialNumero("001"), c.proximo);
    EXPECT_EQ(pdvText("ULTIMONUMERO"), c.proximo);
}

// Finished sales numbered from `from` to `to`, both included, without leading zeros. Empty when
// `from` is above `to`.
std::vector<std::pair<std::string, std::string>> Finished(int from, int to)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (int n = from; n <= to; ++n)
        out.emplace_back(std::to_string(n), "F");
    return out;
}

// Takes the first list by value, so it can be extended and returned without touching the caller's.
std::vector<std::pair<std::string, std::string>> With(std::vector<std::pair<std::string, std::string>> a,
                                                      const std::vector<std::pair<std::string, std::string>> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Results are compared as text, so "010" and "10" differ. In mistyped_below_longer_numbers the
// stored 200 must lead to 105 and so to 106: ordered as text, "1000" would sort below "200" and be
// taken wrongly. In gap_above_the_highest the stored 60 falls back to 57 and gives 58. When sales
// exist but none at or below the stored number counts, 2 is expected; with no sale, or just a
// local cancel numbered "C5", the stored 10 is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberSearchTest,
    ::testing::Values(
        SearchCase{"last_finished", {{"56", "F"}, {"57", "F"}}, "57", "58"},
        SearchCase{"gap_above_the_highest", {{"57", "F"}}, "60", "58"},
        SearchCase{"open_and_local_cancel_not_counted", {{"57", "F"}, {"58", "I"}, {"C59", "C"}}, "59", "58"},
        SearchCase{"handed_off_counts", {{"57", "F"}, {"58", "E"}, {"59", "P"}}, "59", "60"},
        SearchCase{"back_office_cancel_counts", {{"57", "F"}, {"58", "CR"}}, "58", "59"},
        SearchCase{"leading_zeros_stored", {{"123", "F"}}, "000123", "124"},
        SearchCase{"leading_zeros_in_a_sale_not_counted", {{"0058", "F"}, {"57", "F"}}, "58", "58"},
        SearchCase{"no_sale_at_all", {}, "10", "10"},
        SearchCase{"only_local_cancels", {{"C5", "C"}}, "10", "10"},
        SearchCase{"no_counted_sale", {{"5", "I"}}, "10", "2"},
        SearchCase{"counted_only_above", {{"50", "F"}}, "10", "2"},
        SearchCase{"mistyped_million", With(Finished(1, 40), {{"99", "F"}, {"1000", "F"}}), "1000000", "1001"},
        SearchCase{"mistyped_below_longer_numbers", With(Finished(95, 105), {{"1000", "F"}}), "200", "106"},
        SearchCase{"far_gap_crosses_a_length", With(Finished(1, 9), {{"99", "I"}, {"100000", "F"}}), "99999", "010"},
        SearchCase{"far_gap_same_length", {{"1000", "F"}, {"1500", "F"}, {"10000", "F"}}, "9999", "1501"}),
    [](const ::testing::TestParamInfo<SearchCase> &i) { return std::string(i.param.name); });

} // namespace
