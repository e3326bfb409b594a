// The sale screen's customer panel, consumer CPF panel and the keys of the
// table, offscreen over a real database.

#include "checkout/forms/frm_pdv.h"
#include "checkout/forms/frm_recebimento_venda.h"
#include "checkout/forms/frm_sessao_fechamento.h"
#include "checkout/sale/product_search.h"
#include "checkout/tests/sale_test_support.h"
#include "common/util/switches.h"
#include "testing/qt/dialog_driver.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStandardItemModel>
#include <QtTest/QTest>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;
using zel::testing::DialogDriver;

namespace {

// Each test drives the real sale screen through key events and reads the result from its widgets,
// the sale object and the database. The SaleFixture base is constructed before the members below,
// so contexto can take its connection, clock and message stub. SetUp leaves the form open with an
// empty sale.
class CustomerFormsTest : public ::testing::Test, public SaleFixture {
protected:
    TPdvContext contexto{cx, module, msg, clock, [] { return true; }, db.file().string(), [] { return 1; }};
    std::unique_ptr<TfrmPDV> tela;
    // Counts the calls of ExecTelaPagamento; a test sees from it whether a key led to payment,
    // since no payment screen is run.
    int telasPagamento = 0;

    void SetUp() override
    {
        // Qt needs the application object before the first widget is constructed, so this comes
        // ahead of everything that makes the form.
        zel::testing::EnsureQtApplication();
        SetAnimationEnabled(false);
        // This switch lives outside the form and outlasts it, so each test sets it again instead
        // of inheriting what the one before left.
        SetFormKeyEnabled(true);
        openSession(0);
        cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, UNIDADE, ATIVO) VALUES (1, '100', 'ARROZ', 100, 'UN', 'T')");
        cx.execute("INSERT INTO CONDICAOPAGAMENTO (ID, CODIGO, NOME, NUMEROPARCELAS, DIASPARCELA1,"
                   " INTERVALODIASPARCELA, AVISTA) VALUES (1, '1', 'A VISTA', 1, 0, 0, 'T')");
        // Three instalments, the first after 30 days and the others 30 days apart. The code '30'
        // is what the tests type, not a number of days.
        cx.execute("INSERT INTO CONDICAOPAGAMENTO (ID, CODIGO, NOME, NUMEROPARCELAS, DIASPARCELA1,"
                   " INTERVALODIASPARCELA, AVISTA) VALUES (2, '30', '3X30', 3, 30, 30, 'F')");
        // TIPOVENCIMENTO 'F' with day 15 pulls the due dates to the 15th. NOME and NOMEFANTASIA
        // differ so that a test can tell which of them the panel shows.
        cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, NOMEFANTASIA, ATIVO, TIPOVENCIMENTO, DIAFIXOVENCIMENTO)"
                   " VALUES (2, 'C2', 'JOAO DA SILVA', 'JOAO', 'T', 'F', 15)");
        tela = std::make_unique<TfrmPDV>(contexto);
        tela->ExecTelaPagamento = [this](TfrmRecebimentoVenda &) {
            ++telasPagamento;
            return false;
        };
        tela->show();
        // The sale is there only some time after show(), once events have run. The tests
        // dereference vMovimento without a check, and a failed ASSERT here keeps the test body
        // from running.
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela->Venda().vMovimento != nullptr; }));
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped before the form was made, hence the check for
        // null.
        if (tela)
            tela->Venda().vSairSemLimpar = true;
        tela.reset();
        // The searches are waited for after the form is gone and before the SaleFixture base, with
        // its database, is destroyed.
        TProductSearch::WaitAll();
    }
    // Finds a widget by object name anywhere below the form. A wrong name or a wrong type T gives
    // null; the failure is recorded with the name but does not stop the test, so a caller that
    // dereferences the result would crash right after it.
    template <class T = QWidget>
    T *child(const char *name)
    {
        auto *c = tela->findChild<T *>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Puts the focus on the field and types into it without clearing it first, so callers clear a
    // field that already holds text. A finalKey of 0 sends no closing key, which leaves a search
    // list open for inspection.
    void typeIn(const char *name, const QString &text, int finalKey = Qt::Key_Return)
    {
        QWidget *w = child(name);
        w->setFocus();
        QTest::keyClicks(w, text);
        if (finalKey)
            QTest::keyClick(w, static_cast<Qt::Key>(finalKey));
    }
    // Sends the key to whatever has the focus, because the same key means different things by
    // field: F7 opens the customer panel from the product field and closes it from the condition
    // field. Without a focused widget the product field gets it.
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        QWidget *w = QApplication::focusWidget() ? QApplication::focusWidget() : child("edtPesProduto");
        QTest::keyClick(w, static_cast<Qt::Key>(k), m);
    }
    // Returns one string for each instalment in the list, the due date, one space and the amount,
    // as in "15/01/2026 33,33". The down-payment test splits at that space, so the format must
    // stay.
    QStringList datas()
    {
        QStringList r;
        // The cast is unchecked: it holds only while the list is backed by a QStandardItemModel.
        auto *m = static_cast<QStandardItemModel *>(child<QListView>("lvDuplicatas")->model());
        for (int i = 0; i < m->rowCount(); ++i)
            r << m->item(i)->data(Qt::UserRole + 3).toString() + " " + m->item(i)->data(Qt::UserRole + 5).toString();
        return r;
    }
    // Sells one item at 100, the total behind the amounts expected in the tests. The ASSERT leaves
    // only this helper, so the calling test goes on after a failure.
    void vendeArroz()
    {
        typeIn("edtPesProduto", "100");
        ASSERT_EQ(tela->Venda().vMovimento->ValorLiquido.GetValue(), 100);
    }
};

TEST_F(CustomerFormsTest, CustomerWithAFixedDayAndAConditionGiveTheInstalmentDates)
{
    vendeArroz();
    auto &mov = *tela->Venda().vMovimento;
    // A fixed issue date, posted before the panel opens, makes the due dates below independent of
    // the clock.
    mov.DataEmissao.SetValue(TDate(EncodeDate(2026, 1, 10)));
    tela->Venda().PostaVenda();

    key(Qt::Key_F7);
    ASSERT_TRUE(child("layoutCliente")->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), child("edtCodCliente"));
    EXPECT_EQ(child<QLineEdit>("edtCodCliente")->text(), "1") << "the consumer of the sale";

    // The field opened holding "1", and typeIn does not clear it, so the code typed next would be
    // mixed with it.
    child<QLineEdit>("edtCodCliente")->clear();
    typeIn("edtCodCliente", "C2");
    EXPECT_EQ(mov.ClienteCodigo.GetValue(), "C2");
    EXPECT_EQ(child<QLabel>("lblNomeCliente")->text(), "JOAO");
    ASSERT_EQ(QApplication::focusWidget(), child("edtCodCondicaoPagto"));
    child<QLineEdit>("edtCodCondicaoPagto")->clear();
    typeIn("edtCodCondicaoPagto", "30");
    EXPECT_EQ(mov.CondicaoPagamentoCodigo.GetValue(), "30");
    // Without the customer's rule the dates would be 09/02, 11/03 and 10/04. Day 15 moves the
    // first back to 15/01 and the others forward to 15/03 and 15/04. 100 in three gives 33,33
    // twice, and the last takes the remaining 33,34.
    EXPECT_EQ(datas(), (QStringList{"15/01/2026 33,33", "15/03/2026 33,33", "15/04/2026 33,34"}));

    // F7 in the condition field closes the panel and opens the payment screen.
    key(Qt::Key_F7);
    EXPECT_FALSE(child("layoutCliente")->isVisible());
    EXPECT_EQ(telasPagamento, 1);
    EXPECT_TRUE(FormKeyEnabled());
}

TEST_F(CustomerFormsTest, SearchListsOfTheCustomerAndTheCondition)
{
    vendeArroz();
    key(Qt::Key_F7);
    auto *cliente = child<QLineEdit>("edtCodCliente");
    cliente->clear();
    // Lower case on purpose: the search must still find JOAO. No Return is sent, so the list stays
    // open.
    typeIn("edtCodCliente", "jo", 0);
    auto *lista = child<QListView>("lvPesCliente");
    ASSERT_TRUE(child("layoutPescliente")->isVisible());
    ASSERT_EQ(lista->model()->rowCount(), 1);
    // Down hands the focus from the field to the list, and Return there takes the row and gives
    // the focus back to the customer field.
    QTest::keyClick(cliente, Qt::Key_Down);
    ASSERT_EQ(QApplication::focusWidget(), lista);
    QTest::keyClick(lista, Qt::Key_Return);
    EXPECT_FALSE(child("layoutPescliente")->isVisible());
    EXPECT_EQ(cliente->text(), "C2");
    EXPECT_EQ(child<QLabel>("lblNomeCliente")->text(), "JOAO");
    ASSERT_EQ(QApplication::focusWidget(), cliente);
    // This Return confirms the customer already filled in and moves on to the condition field.
    QTest::keyClick(cliente, Qt::Key_Return);
    EXPECT_EQ(tela->Venda().vMovimento->ClienteCodigo.GetValue(), "C2");

    // "+" in the condition field lists every condition; Esc goes back.
    auto *condicao = child<QLineEdit>("edtCodCondicaoPagto");
    ASSERT_EQ(QApplication::focusWidget(), condicao);
    QTest::keyClick(condicao, Qt::Key_Plus);
    ASSERT_TRUE(child("layoutPescliente")->isVisible());
    EXPECT_EQ(lista->model()->rowCount(), 2);
    QTest::keyClick(condicao, Qt::Key_Down);
    // The first Down only enters the list at condition '1'; this one moves to the second row,
    // '30'. Unlike the customer, the chosen condition is expected on the sale without another
    // Return in the field.
    QTest::keyClick(lista, Qt::Key_Down);
    QTest::keyClick(lista, Qt::Key_Return);
    EXPECT_EQ(condicao->text(), "30");
    EXPECT_EQ(tela->Venda().vMovimento->CondicaoPagamentoCodigo.GetValue(), "30");
    // An unknown customer is refused and keeps the focus.
    cliente->setFocus();
    cliente->setText("XX");
    QTest::keyClick(cliente, Qt::Key_Return);
    EXPECT_TRUE(msg.saw("Cliente Inválido. Verifique !!"));
    EXPECT_EQ(QApplication::focusWidget(), cliente);
    EXPECT_EQ(tela->Venda().vMovimento->ClienteCodigo.GetValue(), "C2");
}

TEST_F(CustomerFormsTest, DownPaymentFromTheCondition)
{
    // The -1 days make the first instalment due on the day of the sale, which is what lets F8
    // offer a down payment.
    cx.execute("INSERT INTO CONDICAOPAGAMENTO (ID, CODIGO, NOME, NUMEROPARCELAS, DIASPARCELA1,"
               " INTERVALODIASPARCELA, AVISTA) VALUES (3, '12', 'ENTRADA + 2', 3, -1, 30, 'F')");
    // A customer without a due-date rule; the fixed day of C2 would move the first instalment away
    // from the day of the sale.
    cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME, NOMEFANTASIA, ATIVO) VALUES (5, 'C5', 'ANA', 'ANA', 'T')");
    vendeArroz();
    key(Qt::Key_F7);
    child<QLineEdit>("edtCodCliente")->clear();
    typeIn("edtCodCliente", "C5");
    child<QLineEdit>("edtCodCondicaoPagto")->clear();
    typeIn("edtCodCondicaoPagto", "12");
    ASSERT_EQ(datas().size(), 3);
    // Only the amount is compared, because the sale carries the current date of the fixture's
    // clock.
    EXPECT_TRUE(datas()[0].endsWith(" 33,33"));

    key(Qt::Key_F8);  // in the condition field: the down payment
    auto *entrada = child<QLineEdit>("edtValorEntrada");
    ASSERT_TRUE(child("recValorEntrada")->isVisible());
    EXPECT_EQ(entrada->text(), "33,33");
    entrada->clear();
    // The third decimal is dropped, giving 12,34. What is left, 100 - 12,34 = 87,66, is shared by
    // the other two instalments at 43,83 each.
    typeIn("edtValorEntrada", "12,345");
    EXPECT_EQ(entrada->text(), "12,34");
    EXPECT_FALSE(child("recValorEntrada")->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), child("edtCodCondicaoPagto"));
    QStringList valores;
    for (const QString &d : datas())
        valores << d.section(' ', 1);
    EXPECT_EQ(valores, (QStringList{"12,34", "43,83", "43,83"}));
}

TEST_F(CustomerFormsTest, ConsumerCpfIsMaskedAndChecked)
{
    vendeArroz();
    int leituras = 0;
    // Stands in for the PIN pad and only counts the requests, so the CPF field stays empty for the
    // keys typed below.
    tela->LeCpfPinPad = [&] { ++leituras; };
    tela->Venda().vUsaTef = true;
    key(Qt::Key_F7, Qt::ControlModifier);
    ASSERT_TRUE(child("layoutCPFConsumidor")->isVisible());
    EXPECT_EQ(leituras, 1) << "no CPF on the sale: the PIN pad is asked";
    auto *cpf = child<QLineEdit>("edtCPFConsumidor");
    ASSERT_EQ(QApplication::focusWidget(), cpf);
    // The right check digits for 111.444.777 are 35, so the last digit alone makes this CPF wrong.
    QTest::keyClicks(cpf, "11144477736");
    // The mask is waited for while events run, since the text need not be formatted as soon as the
    // last key returns.
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return cpf->text() == "111.444.777-36"; })) << cpf->text().toStdString();
    QTest::keyClick(cpf, Qt::Key_Return);
    EXPECT_TRUE(msg.saw("CPF inválido, verifique !!"));
    EXPECT_TRUE(child("layoutCPFConsumidor")->isVisible());
    // The refused text is selected: the next keys replace it.
    EXPECT_EQ(cpf->selectedText(), cpf->text());

    // A twelfth digit switches to the CNPJ mask.
    QTest::keyClick(cpf, Qt::Key_End);
    // End has dropped the selection, so this digit is added to the eleven already there instead of
    // replacing them. The twelve digits 111444777361 are then regrouped as 11.144.477/7361.
    QTest::keyClick(cpf, Qt::Key_1);
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return cpf->text() == "11.144.477/7361"; })) << cpf->text().toStdString();

    cpf->setText("111.444.777-35");
    QTest::keyClick(cpf, Qt::Key_Return);
    EXPECT_FALSE(child("layoutCPFConsumidor")->isVisible());
    EXPECT_EQ(tela->Venda().vMovimento->CpfClienteMovimento.GetValue(), "111.444.777-35");

    // With a CPF of 11 characters on the sale the panel opens without the PIN pad.
    key(Qt::Key_F7, Qt::ControlModifier);
    ASSERT_TRUE(child("layoutCPFConsumidor")->isVisible());
    EXPECT_EQ(cpf->text(), "111.444.777-35");
    // Still the one reading from the first opening: the number now on the sale is shown instead.
    EXPECT_EQ(leituras, 1);
}

// The module library could not be made: the check digits are still
// checked, so a wrong document never reaches the invoice.
TEST_F(CustomerFormsTest, ConsumerDocumentIsCheckedWithoutTheModule)
{
    vendeArroz();
    module.FalharCriacao("sem módulo");
    key(Qt::Key_F7, Qt::ControlModifier);
    ASSERT_TRUE(child("layoutCPFConsumidor")->isVisible());
    auto *cpf = child<QLineEdit>("edtCPFConsumidor");
    // The accepted document must stay last. The panel is opened once before the loop, a refusal
    // keeps it open and an acceptance closes it.
    const struct {
        const char *digitado;
        const char *mascarado;
        const char *aviso;  // null: taken
    } casos[] = {
        {"11144477736", "111.444.777-36", "CPF inválido, verifique !!"},
        {"11222333000180", "11.222.333/0001-80", "CNPJ inválido, verifique !!"},
        {"11144477735", "111.444.777-35", nullptr},
    };
    for (const auto &c : casos) {
        // Emptied for each case, because the whole list of messages is compared and not just
        // searched.
        msg.shown.clear();
        cpf->clear();
        cpf->setFocus();
        QTest::keyClicks(cpf, c.digitado);
        ASSERT_TRUE(DialogDriver::WaitUntil([&] { return cpf->text() == c.mascarado; })) << cpf->text().toStdString();
        QTest::keyClick(cpf, Qt::Key_Return);
        if (c.aviso) {
            EXPECT_EQ(msg.shown, std::vector<std::string>{c.aviso}) << c.digitado;
            EXPECT_TRUE(child("layoutCPFConsumidor")->isVisible()) << c.digitado;
            EXPECT_EQ(tela->Venda().vMovimento->CpfClienteMovimento.GetValue(), "") << c.digitado;
        } else {
            EXPECT_TRUE(msg.shown.empty()) << ::testing::PrintToString(msg.shown);
            EXPECT_FALSE(child("layoutCPFConsumidor")->isVisible());
        }
    }
    // Read back from the table, which shows that the number was saved and not only set on the sale
    // in memory.
    EXPECT_EQ(cx.execute("SELECT CPFCLIENTEMOVIMENTO FROM MOVIMENTO WHERE ID = ?", {tela->Venda().vMovimento->Id.GetValue()})
                  .getString(0),
              "111.444.777-35");
}

TEST_F(CustomerFormsTest, KeysOfTheTableOnTheScreen)
{
    // F2 on an empty sale as an operator: the release panel "FS".
    key(Qt::Key_F2);
    ASSERT_TRUE(child("layoutPedeSenha")->isVisible());
    EXPECT_EQ(child<QLabel>("lblMotivoSenha")->text(), "Liberação para fechamento de caixa !");
    EXPECT_EQ(tela->Venda().vMotivoLiberacao, "FS");
    QTest::keyClick(child("edtUsuario"), Qt::Key_Escape);
    EXPECT_FALSE(child("layoutPedeSenha")->isVisible());

    // The steps depend on their order: the first F2 needs the empty sale, while the F2 and Esc
    // below need one with items.
    vendeArroz();
    // F2 with items: refused.
    key(Qt::Key_F2);
    EXPECT_TRUE(msg.saw("Não é possível realizar fechamento de caixa com venda aberta !"));
    // Ctrl+F7 for a registered customer: nothing.
    tela->Venda().vMovimento->ClienteCodigo.SetValue("C2");
    key(Qt::Key_F7, Qt::ControlModifier);
    EXPECT_FALSE(child("layoutCPFConsumidor")->isVisible());
    // Esc with items as an operator: the question, then the release "CV".
    msg.answers = {dr::OK};
    // The answer is queued before the key, since the question is asked while the key is being
    // handled. OK alone does not cancel the sale for an operator: the release panel follows and
    // the screen stays open.
    key(Qt::Key_Escape);
    EXPECT_TRUE(msg.saw("A venda atual será Cancelada"));
    EXPECT_EQ(child<QLabel>("lblMotivoSenha")->text(), "Liberação para cancelamento da venda !!");
    EXPECT_TRUE(tela->isVisible());
}

TEST_F(CustomerFormsTest, F11MovesAnOldSaleAndItsInstalmentsToToday)
{
    vendeArroz();
    auto &v = tela->Venda();
    auto &mov = *v.vMovimento;
    const double hoje = DateOf(clock.now());
    // The sale is dated yesterday, with two instalments of 50 due 30 and 60 days after that. F11
    // must move everything by the same single day, so the instalments end at today + 30 and today
    // + 60 and keep their distance from the sale.
    mov.DataEmissao.SetValue(TDate(hoje - 1));
    v.PostaVenda();
    for (int p = 1; p <= 2; ++p)
        cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, SEQUENCIAL, PARCELA, NUMEROPARCELAS, VALORORIGINAL,"
                   " VALORLANCAMENTO, DATAEMISSAO, DATAVENCIMENTO, STATUS) VALUES (?, ?, ?, 2, 50, 50, ?, ?, 'A')",
                   {mov.Id.GetValue(), p, p, TDate(hoje - 1), TDate(hoje - 1 + 30 * p)});
    key(Qt::Key_F11);
    EXPECT_EQ(telasPagamento, 1);
    EXPECT_EQ(cx.execute("SELECT DATAEMISSAO FROM MOVIMENTO WHERE ID = ?", {mov.Id.GetValue()}).getDate(0).value, hoje);
    auto r = cx.execute("SELECT DATAVENCIMENTO FROM LANCAMENTO WHERE MOVIMENTOID = ? ORDER BY PARCELA",
                        {mov.Id.GetValue()});
    ASSERT_EQ(r.rowCount(), 2u);
    EXPECT_EQ(r.at(0, 0).asDate().value, hoje + 30);
    EXPECT_EQ(r.at(1, 0).asDate().value, hoje + 60);

    // F11 on a sale worth nothing does nothing.
    mov.ValorLiquido.SetValue(0);
    key(Qt::Key_F11);
    // The count is still the 1 of the first F11, so no second payment screen was opened.
    EXPECT_EQ(telasPagamento, 1);
}

TEST_F(CustomerFormsTest, F2ClosesTheSessionForASupervisor)
{
    tela->Venda().vIdUsuarioLogado = 2;  // JOSE, supervisor
    int formularios = 0;
    // Takes the place of showing the closing form: it saves directly and returns the result code
    // that the form would have given.
    tela->ExecFechamentoSessao = [&](TfrmSessaoFechamento &f) {
        ++formularios;
        // The answers are used in the order of the questions, the closing of the session first and
        // leaving the checkout second.
        msg.answers = {dr::Yes, dr::Yes};  // close the session; leave the checkout
        return f.Fechamento().Salvar() ? int(TBaseForm::mrOk) : int(TBaseForm::mrCancel);
    };
    key(Qt::Key_F2);
    EXPECT_EQ(formularios, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SESSAOCAIXA WHERE STATUS = 'F'"), 1);
    EXPECT_TRUE(msg.saw("Deseja sair do PDV ?"));
    EXPECT_TRUE(tela->Venda().vSairConfirmado);
    // The window closes through the event loop, so its disappearance is waited for rather than
    // checked at once.
    EXPECT_TRUE(DialogDriver::WaitUntil([&] { return !tela->isVisible(); }));
}

} // namespace
