/*
 * Drives TCashSession through openings ("A"), withdrawals ("S") and supplies ("D") and checks the
 * rows written, the messages shown and the voucher calls. A form is made ready with Prepara and
 * then saved with Salva, whose question is answered from the queue msg.answers. The message box,
 * the module and the database come from SaleFixture and record what the form did; withdrawals and
 * supplies run on a session opened beforehand with openSession. A separate test without the
 * fixture covers the rounding of amounts.
 */
#include "checkout/sale/cash_session.h"
#include "checkout/sale/money_text.h"
#include "checkout/tests/sale_test_support.h"

#include <gtest/gtest.h>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;

namespace {

using Resultado = TCashSession::Resultado;

class CashSessionTest : public ::testing::Test, public SaleFixture {
protected:
    // The opening test expects account 1 both in the session row and, as "01 - CAIXA 01", in the
    // text of the form.
    CashSessionTest()
    {
        pdv.vCodPontoVenda = "001";
        pdv.vIdContaCaixa = 1;
    }
    // The OK is queued before the call because Salva asks its question before it returns. Tests
    // that expect no question, or a Cancel, call Salva directly.
    TCashSession::Salvar confirm(TCashSession &caixa, const std::string &valor, const std::string &historico = {})
    {
        msg.answers.push_back(dr::OK);
        return caixa.Salva(valor, historico);
    }
};

// An exact half goes to the even cent: 0,125 becomes 0,12 and 0,135 becomes 0,14, while 0,1251 is
// past the half and becomes 0,13. Working on the typed digits keeps 2,005 an exact half, which a
// double could not hold. Comma and point both serve as decimal sign, and text that is no number
// comes back unchanged.
TEST(MoneyText, AmountsAreRoundedHalfToEvenFromTheTypedDigits)
{
    const std::pair<const char *, const char *> cases[] = {
        {"0,125", "0,12"}, {"0,135", "0,14"}, {"0,1251", "0,13"}, {"150", "150,00"}, {"1.5", "1,50"},
        {"2,005", "2,00"}, {"abc", "abc"},    {"1,2,3", "1,2,3"}, {"", ""},          {",5", "0,50"},
    };
    for (const auto &[typed, shown] : cases)
        EXPECT_EQ(ReformataValor(typed), shown) << typed;
    // A double takes another rule than typed text: 0.285 gives 0,29 here, where half to even would
    // give 0,28.
    EXPECT_EQ(FormatMoney(0.285), "0,29");
    EXPECT_EQ(Centavos(-50.0), -5000);
}

// The session row names its opening entry in LANCAMENTOIDABERTURA and the entry names the session
// in SESSAOCAIXAID; both are compared with the ids actually stored. The failing next() calls prove
// that there is exactly one row of each.
TEST_F(CashSessionTest, OpeningWritesSessionAndEntryLinkedBothWays)
{
    TCashSession caixa(pdv, "A");
    ASSERT_TRUE(caixa.Prepara());
    EXPECT_EQ(caixa.ContaCaixaTexto(), "01 - CAIXA 01");
    EXPECT_EQ(caixa.NomeUsuario(), "MARIA");

    EXPECT_EQ(confirm(caixa, "150").resultado, Resultado::Ok);

    auto s = cx.execute("SELECT ID, STATUS, INTEGRADO, LANCAMENTOIDABERTURA, CONTACAIXAID, USUARIOSESSAOID,"
                        " SESSAOABERTURA FROM SESSAOCAIXA");
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.getString("STATUS"), "A");
    EXPECT_EQ(s.getString("INTEGRADO"), "F");
    EXPECT_EQ(s.getInt("CONTACAIXAID"), 1);
    EXPECT_EQ(s.getInt("USUARIOSESSAOID"), 1);
    EXPECT_FALSE(s.isNull("SESSAOABERTURA"));
    EXPECT_FALSE(s.next());
    auto l = cx.execute("SELECT ID, STATUS, VALORBAIXADO, SESSAOCAIXAOPERACAO, SESSAOCAIXAID, FORMAPAGAMENTOID,"
                        " SEQUENCIAL FROM LANCAMENTO");
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.getString("STATUS"), "B");
    EXPECT_DOUBLE_EQ(l.getDouble("VALORBAIXADO"), 150.0);
    EXPECT_EQ(l.getString("SESSAOCAIXAOPERACAO"), "A");
    EXPECT_EQ(l.getInt("FORMAPAGAMENTOID"), 1);
    EXPECT_EQ(l.getInt("SEQUENCIAL"), -1);
    // at() takes row and column, so it reads the first row although next() has been called on the
    // result.
    EXPECT_EQ(l.getInt("SESSAOCAIXAID"), s.at(0, 0).asInt());
    EXPECT_EQ(s.at(0, 3).asInt(), l.getInt("ID"));
    EXPECT_FALSE(l.next());

    const auto voucher = module.Calls("ImprimirSangriaSuprimento");
    ASSERT_EQ(voucher.size(), 1u);
    // The voucher is asked for by the entry's id, not the session's, and carries the operation as
    // its last argument.
    EXPECT_EQ(voucher[0].args, (std::vector<std::string>{std::to_string(l.at(0, 0).asInt()), "1", "1", "A"}));
    EXPECT_EQ(module.Calls("SetConnection").at(0).args.at(0), db.file().string());
}

// The limit is the cash of the session, inclusive: with 150 in the drawer 150,01 is refused and
// 150 is taken, which leaves 0, so that even 0,01 is refused afterwards.
TEST_F(CashSessionTest, WithdrawalUpToTheCashInTheDrawer)
{
    const int sessao = openSession(150);
    TCashSession saque(pdv, "S");
    ASSERT_TRUE(saque.Prepara());
    EXPECT_EQ(confirm(saque, "150,01").resultado, Resultado::Fica);
    EXPECT_TRUE(msg.saw("Saldo do caixa insuficiente para a operação !!"));
    EXPECT_FALSE(saque.EfetuandoOperacao());

    // The refusal left the form usable, so the same object saves again. The amount is typed as
    // positive but booked as -150, which is how the balance comes down to 0.
    EXPECT_EQ(confirm(saque, "150", "cofre").resultado, Resultado::Ok);
    EXPECT_DOUBLE_EQ(saque.ValoremCaixa(1, sessao), 0.0);
    auto l = cx.execute("SELECT VALORBAIXADO, HISTORICO, SESSAOCAIXAID FROM LANCAMENTO WHERE SESSAOCAIXAOPERACAO = 'S'");
    ASSERT_FALSE(l.empty());
    EXPECT_DOUBLE_EQ(l.getDouble(0), -150.0);
    EXPECT_EQ(l.getString(1), "cofre");
    EXPECT_EQ(l.getInt(2), sessao);

    // A later withdrawal sees the cash reduced by the first one.
    TCashSession outro(pdv, "S");
    ASSERT_TRUE(outro.Prepara());
    EXPECT_EQ(confirm(outro, "0,01").resultado, Resultado::Fica);
}

// Empty text is invalid rather than zero, and 0,004 is refused as zero because it rounds to 0,00.
// The upper limit is inclusive: 100000,01 is refused, while 100000 is booked further down.
TEST_F(CashSessionTest, AmountsRefusedBeforeTheQuestion)
{
    openSession(0);
    struct Case {
        const char *valor;
        const char *mensagem;
        TCashSession::Foco foco;
    };
    const Case cases[] = {
        {"", "Valor inválido !!", TCashSession::Foco::Valor},
        {"1,2,3", "Valor inválido !!", TCashSession::Foco::Valor},
        {"0", "Valor deve ser maior que Zero !!", TCashSession::Foco::ValorSelecionado},
        {"0,004", "Valor deve ser maior que Zero !!", TCashSession::Foco::ValorSelecionado},
        {"100000,01", "Verifique o valor informado!", TCashSession::Foco::ValorSelecionado},
    };
    TCashSession reforco(pdv, "D");
    ASSERT_TRUE(reforco.Prepara());
    for (const Case &c : cases) {
        // Cleared for each case, since the whole list is compared: one message and nothing else,
        // hence no question either.
        msg.shown.clear();
        const auto r = reforco.Salva(c.valor, "");
        EXPECT_EQ(r.resultado, Resultado::Fica) << c.valor;
        EXPECT_EQ(r.foco, c.foco) << c.valor;
        EXPECT_EQ(msg.shown, std::vector<std::string>{c.mensagem}) << c.valor;
    }
    // Cancel at the question writes nothing either.
    msg.answers.push_back(dr::Cancel);
    EXPECT_EQ(reforco.Salva("10", "").resultado, Resultado::Fica);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE SESSAOCAIXAOPERACAO = 'D'"), 0);

    EXPECT_EQ(confirm(reforco, "100000").resultado, Resultado::Ok);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE SESSAOCAIXAOPERACAO = 'D'"), 1);
    // Confirmed once: a second save does nothing.
    EXPECT_EQ(reforco.Salva("5", "").resultado, Resultado::Fica);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE SESSAOCAIXAOPERACAO = 'D'"), 1);
}

// A trigger makes the database refuse the session row. The opening's entry must then be absent as
// well, or it would belong to no session; the database's own text reaches the operator and no
// voucher is printed.
TEST_F(CashSessionTest, RejectedSessionInsertLeavesNoRowAtAll)
{
    cx.executeRaw("CREATE EXCEPTION E_SESSAO 'Sessao recusada pelo teste'");
    cx.executeRaw("CREATE TRIGGER SESSAOCAIXA_RECUSA FOR SESSAOCAIXA ACTIVE BEFORE INSERT POSITION 10 AS "
                  "BEGIN EXCEPTION E_SESSAO; END");
    TCashSession caixa(pdv, "A");
    ASSERT_TRUE(caixa.Prepara());

    // A database failure ends with Cancela, unlike a refused amount, which ends with Fica.
    EXPECT_EQ(confirm(caixa, "150").resultado, Resultado::Cancela);

    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SESSAOCAIXA"), 0);
    ASSERT_FALSE(msg.shown.empty());
    EXPECT_NE(msg.shown.back().find("Sessao recusada pelo teste"), std::string::npos);
    EXPECT_TRUE(module.Calls("ImprimirSangriaSuprimento").empty());
}

// The supply stays booked and the result is Ok although printing fails; the printer's message goes
// to the log.
TEST_F(CashSessionTest, VoucherFailureIsOnlyLogged)
{
    openSession(0);
    module.FalharImpressao("impressora sem papel");
    TCashSession reforco(pdv, "D");
    ASSERT_TRUE(reforco.Prepara());
    EXPECT_EQ(confirm(reforco, "20").resultado, Resultado::Ok);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LANCAMENTO WHERE SESSAOCAIXAOPERACAO = 'D'"), 1);
    EXPECT_NE(log().find("impressora sem papel"), std::string::npos);
}

TEST_F(CashSessionTest, MissingCashFormAccountOrOperatorWritesNothing)
{
    struct Case {
        const char *sql;
        const char *mensagem;
    };
    const Case cases[] = {
        {"UPDATE FORMAPAGAMENTO SET TIPOPRIMITIVO = 3 WHERE ID = 1",
         "Forma de pagamento em dinheiro não cadastrada. Verifique !!"},
        {"DELETE FROM CONTACAIXA", "Conta caixa do ponto de venda não cadastrada. Verifique !!"},
        {"DELETE FROM USUARIO WHERE ID = 1", "Operador não cadastrado. Verifique !!"},
    };
    for (const Case &c : cases) {
        // Each statement damages the base data, so each case gets a fixture of its own and cannot
        // affect the next one.
        SaleFixture f;
        f.pdv.vCodPontoVenda = "001";
        f.cx.execute(c.sql);
        TCashSession caixa(f.pdv, "A");
        EXPECT_FALSE(caixa.Prepara()) << c.sql;
        EXPECT_EQ(f.msg.shown, std::vector<std::string>{c.mensagem});
    }
}

// Withdrawals and supplies each have their own number of copies, passed as the second voucher
// argument. The negative setting of -1 reaches the module as 0.
TEST_F(CashSessionTest, VoucherCopiesFollowThePointOfSale)
{
    openSession(500);
    cx.execute("UPDATE PONTOVENDA SET NUMVIASSANGRIA = 3, NUMVIASSUPRIMENTO = -1");
    TCashSession saque(pdv, "S");
    ASSERT_TRUE(saque.Prepara());
    ASSERT_EQ(confirm(saque, "10").resultado, Resultado::Ok);
    TCashSession reforco(pdv, "D");
    ASSERT_TRUE(reforco.Prepara());
    ASSERT_EQ(confirm(reforco, "10").resultado, Resultado::Ok);
    const auto vias = module.Calls("ImprimirSangriaSuprimento");
    ASSERT_EQ(vias.size(), 2u);
    EXPECT_EQ(vias[0].args[1], "3");
    EXPECT_EQ(vias[0].args[3], "S");
    EXPECT_EQ(vias[1].args[1], "0");
    EXPECT_EQ(vias[1].args[3], "D");
}

} // namespace
