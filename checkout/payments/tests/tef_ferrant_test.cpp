// Card payments through libferrant.so and the fake SiTef library: the
// provider and its panel answer the client's menus and fields as the
// operator would, offscreen. Each test runs in a process of its own (one
// library, one script).

#include "checkout/payments/tests/tef_support.h"

#include "checkout/forms/frm_recebimento_venda.h"
#include "checkout/payments/provedor_pagamento.h"
#include "checkout/sale/invoice_answer.h"
#include "common/app/home.h"
#include "common/util/switches.h"
#include "module/boundary/nfce_header.h"
#include "checkout/tests/payment_screen_keys.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QListView>
#include <QKeyEvent>
#include <QtTest/QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zel;
using namespace zel::checkout;
using namespace zel::checkout::testsupport;
using zel::testing::DialogDriver;

namespace {

namespace fs = std::filesystem;

// Absolute path into the build tree, which SetUp writes to Ferrant.ini so that the module loads
// the fake client instead of a real one.
const fs::path kFakeCliSiTef = fs::path(ZEL_BINARY_DIR) / "testing" / "fake_clisitef" / "libfakeclisitef.so";

/// The module library bound at load time for card payments, counting the
/// TEF objects made; receipts and certificates are the scripted module's
/// (no printer here).
class GateFerrant : public TModuleGate {
public:
    // The scripted module is held by reference and must outlive this gate; the fixture declares
    // recibos before gate for that reason.
    explicit GateFerrant(zel::testing::FakeModule &recibos) : m_recibos(recibos) {}
    // Lets a test tell a reused TEF object from a second one: two payments in a row must leave
    // this at 1.
    int tefsCriados = 0;
    bool CreateNFCe(ferrant::Ref<ferrant::INFCe> &out) override { return m_recibos.CreateNFCe(out); }
    bool CreateTef(ferrant::Ref<ferrant::ITef> &out) override
    {
        // Counted before the library is called, so a failed attempt counts too. The leading ::
        // below is needed because the plain name would find this member function and not the
        // exported one.
        ++tefsCriados;
        return ::CreateTef(out.put());
    }
    bool CreatePix(ferrant::Ref<ferrant::IPixCobranca> &out) override { return ::CreatePix(out.put()); }
    bool CreateBalanca(ferrant::Ref<ferrant::IBalanca> &out) override { return ::CreateBalanca(out.put()); }
    std::string ErrorStr() override
    {
        // The library fills a string passed by reference, so the text is copied into a local and
        // returned by value.
        std::string m;
        ::GetErrorStr(m);
        return m;
    }

private:
    zel::testing::FakeModule &m_recibos;
};

// Fixture for one provider against a scripted client. Member order matters: cx refers into db,
// gate refers to recibos, and pdv is built in SetUp from cx, view, msg, gate and clock, so it is
// declared after them all and is destroyed first.
class TefFerrant : public ::testing::Test {
protected:
    zel::testing::TempDir home{"tef-ferrant"};
    zel::testing::TempDatabase db{zel::testing::TempDatabase::Schema::Checkout};
    db::Connection &cx = db.connection();
    ScriptedMsgBox msg;
    RecordingView view;
    zel::testing::FakeModule recibos;
    GateFerrant gate{recibos};
    zel::testing::ManualClock clock{Now()};
    std::unique_ptr<TSaleLifecycle> pdv;

    void SetUp() override
    {
        zel::testing::EnsureQtApplication();
        // Written before setHomeFolder points the application at this folder, so the ini is
        // already there for whatever reads the home folder from then on.
        zel::testing::writeFile(home / "Ferrant.ini",
                                "[TEF]\r\nBibliotecaCliSiTef=" + kFakeCliSiTef.string() + "\r\n");
        setHomeFolder(home.path());
        CompletePointOfSale(cx);
        // PontoVendaTef is a plain UPDATE of the PONTOVENDA row with ID 1 and changes nothing if
        // that row is absent, so it has to follow CompletePointOfSale.
        PontoVendaTef(cx);
        pdv = std::make_unique<TSaleLifecycle>(cx, view, msg, gate, clock, [] { return true; }, db.file().string());
        pdv->vCodPontoVenda = "001";
        pdv->vUsaTef = true;
        pdv->vMovimento = std::make_unique<entities::TMovimento>(&cx);
        // The Inicia journal entry must show this id as its cupom, so changing 77 here breaks the
        // "77" expected in the debit test.
        pdv->vMovimento->Id.SetValue(77);
    }
    void TearDown() override
    {
        // The sale object goes while the home folder is still set and before the members it was
        // built from are destroyed.
        pdv.reset();
        setHomeFolder({});
    }

    /// The fake SiTef library plays this dialogue.
    void Dialogo(const std::string &roteiro)
    {
        // The script and the journal reach the library as paths in the process environment, with 1
        // as the last argument so that an earlier value is replaced. The tests call this before
        // they make the provider.
        zel::testing::writeFile(home / "roteiro", roteiro);
        ::setenv("ZEL_FAKE_CLISITEF_SCRIPT", (home / "roteiro").c_str(), 1);
        ::setenv("ZEL_FAKE_CLISITEF_JOURNAL", (home / "journal").c_str(), 1);
    }
    /// The journal's lines of one function.
    std::vector<nlohmann::json> Journal(const std::string &funcao)
    {
        // Reads one JSON object per journal line and keeps file order, so back() is the latest
        // call. Without a journal file the loop does not run and the result is empty; a line that
        // is not valid JSON throws and fails the test.
        std::vector<nlohmann::json> r;
        std::ifstream in(home / "journal");
        for (std::string linha; std::getline(in, linha);) {
            auto j = nlohmann::json::parse(linha);
            // The default "" makes an entry without a funcao key count as no match instead of
            // throwing.
            if (j.value("funcao", "") == funcao)
                r.push_back(std::move(j));
        }
        return r;
    }
    std::string Log()
    {
        // Joins the log files as the explanation printed when a payment fails. The error_code form
        // of is_directory turns a missing Log folder into an empty text; directory order is
        // unspecified, so nothing should depend on the order of the parts.
        std::string tudo;
        std::error_code ec;
        if (fs::is_directory(home / "Log", ec))
            for (const auto &f : fs::directory_iterator(home / "Log"))
                tudo += zel::testing::readFile(f.path());
        return tudo;
    }
};

// An approved sale's fields, after the dialogue named before it.
const char *const kAprovada = "passo 10000 0 121 0 0 | TERM: ZL000001 VIA CLIENTE | | 0\n"
                              "passo 10000 0 133 0 0 | 777001 | | 0\n"
                              "passo 10000 0 134 0 0 | 123456 | | 0\n"
                              "passo 10000 0 135 0 0 | AUT001 | | 0\n"
                              "passo 10000 0 951 0 0 | 2 | | 0\n";

// Plays two approved debit sales through one provider. The script holds a single configura line
// before both, and the menu step expects answer 1, which the provider must give from the payment
// form's type while the panel's menu stays hidden.
TEST_F(TefFerrant, DebitMenuIsAnsweredWithoutShowingItAndTwoPaymentsConfigureOnce)
{
    std::string roteiro = "configura 0\n";
    for (int i = 0; i < 2; ++i)
        roteiro += std::string("inicia 10000\n"
                               "passo 10000 1 0 0 0 | Conectando Servidor | | 0\n"
                               "passo 10000 21 0 0 0 | 1:Cartao de Debito;2:Cartao de Credito; | 1 | 0\n") +
                   kAprovada + "passo 0 0 0 0 0 | |\n";
    Dialogo(roteiro);
    TelaRecebimento tela(msg);
    TTefPagamento tef(*pdv, "44555666000199");
    tef.UsaTela(tela.painel, tela.Tela());
    bool menuMostrado = false;
    Roteiro r;
    // Latched on the runner's 10 ms ticks while PagaTef waits in its nested loops. Looking at the
    // menu after the call would prove nothing, because the panel is hidden again by then.
    r.Observa([&] { menuMostrado = menuMostrado || tela.painel->ltbMenuSitef->isVisible(); });

    // Type 2 is debit, which corresponds to "1:Cartao de Debito" in the scripted menu: the form's
    // number and the menu's number are not the same.
    const auto debito = FormaCartao(cx, 2);
    const auto primeiro = tef.PagaTef(*debito, 40.0, 0.0);
    // On failure prints the last message box, or the log when no box was shown.
    ASSERT_TRUE(primeiro) << (msg.shown.empty() ? Log() : msg.shown.back());
    // Comes from field 134 of kAprovada, as the authorisation AUT001 below comes from field 135.
    EXPECT_EQ(primeiro->Nsu, "123456");
    EXPECT_EQ(primeiro->NumeroAutorizacao, "AUT001");
    EXPECT_EQ(primeiro->TerminalTef, "ZL000001");
    EXPECT_EQ(primeiro->IdBandeiraCartaoSefaz, 2);
    // This dialogue sends no field 511, the one that carries 3 in the instalment test, so the
    // count stays at 1.
    EXPECT_EQ(primeiro->NumeroParcelas, 1);
    EXPECT_FALSE(menuMostrado);
    EXPECT_FALSE(tela.layoutSitefDll->isVisible()) << "hidden again once approved";
    EXPECT_TRUE(tef.TefCriado());

    const auto segundo = tef.PagaTef(*debito, 60.0, 40.0);
    ASSERT_TRUE(segundo) << (msg.shown.empty() ? Log() : msg.shown.back());
    // The second payment must reuse both the TEF object and its configuration, hence one object
    // and one Configura entry for two Inicia entries.
    EXPECT_EQ(gate.tefsCriados, 1);
    EXPECT_EQ(Journal("Configura").size(), 1u);
    const auto configura = Journal("Configura");
    // Parameter 1 is FILIALCNPJ from PontoVendaTef stripped to digits, 11.222.333/0001-81 becoming
    // 11222333000181; parameter 2 is the number given to the TTefPagamento constructor.
    EXPECT_EQ(configura[0]["parametros"], "[ParmsClient=1=11222333000181;2=44555666000199]");
    const auto inicia = Journal("Inicia");
    ASSERT_EQ(inicia.size(), 2u);
    EXPECT_EQ(inicia[0]["cupom"], "77");
    EXPECT_TRUE(msg.shown.empty());

    // The vouchers confirm both and come back one entry per copy, also
    // through the sale screen's provider that delegates card payments.
    TProvedorPagamento provedor(*pdv, &tef);
    // Both approved sales are still pending here. The wrapper works on the same tef object, so
    // fetching the vouchers through it also empties the list that tef itself returns further down.
    const auto vias = provedor.ViasTransacoesPendentes();
    ASSERT_FALSE(vias.empty());
    for (const auto &via : vias) {
        // A form feed left inside an entry would mean that two copies had not been split apart.
        EXPECT_EQ(via.find('\f'), std::string::npos);
        EXPECT_NE(via.find("VIA CLIENTE"), std::string::npos) << via;
    }
    EXPECT_TRUE(tef.ViasTransacoesPendentes().empty()) << "printed once";
    const auto finaliza = Journal("Finaliza");
    // Keeps the loop below from passing on an empty journal.
    ASSERT_FALSE(finaliza.empty());
    for (const auto &f : finaliza)
        EXPECT_EQ(f["confirma"], 1) << "confirmed, not undone";
}

// The number of instalments is asked through the Pergunta hook before the client asks for it, and
// that answer is then fed to the client's field 505 without opening the panel's prompt. The second
// sale covers an answer that is not a number.
TEST_F(TefFerrant, InstalmentsTypedBeforeAnswerTheClientsQuestion)
{
    const std::string credito = "passo 10000 21 0 0 0 | 1:A Vista;2:Cartao de Credito; | 2 | 0\n";
    // The two dialogues differ in the answer expected for field 505, first 3 and then 1, and in
    // field 511, which only the first one sends back.
    Dialogo("configura 0\n"
            "inicia 10000\n" + credito +
            "passo 10000 30 505 1 2 | Forneca o numero de parcelas | 3 | 0\n" + kAprovada +
            "passo 10000 0 511 0 0 | 3 | | 0\n"
            "passo 0 0 0 0 0 | |\n"
            "inicia 10000\n" + credito +
            "passo 10000 30 505 1 2 | Forneca o numero de parcelas | 1 | 0\n" + kAprovada +
            "passo 0 0 0 0 0 | |\n");
    TelaRecebimento tela(msg);
    TTefPagamento tef(*pdv, "44555666000199");
    tef.UsaTela(tela.painel, tela.Tela());
    bool promptMostrado = false;
    Roteiro r;
    r.Observa([&] { promptMostrado = promptMostrado || tela.painel->edtResposta->isVisible(); });

    const auto parcelado = FormaCartao(cx, 3);
    // Pergunta returns this value when it is set and the offered default otherwise.
    tela.parcelas = "3";
    const auto tres = tef.PagaTef(*parcelado, 100.0, 0.0);
    ASSERT_TRUE(tres) << (msg.shown.empty() ? Log() : msg.shown.back());
    EXPECT_EQ(tres->NumeroParcelas, 3);
    // Checked before the second payment, which may add its own title to the same list.
    EXPECT_EQ(tela.perguntas, std::vector<std::string>{"Parcelas Cartão"});
    EXPECT_FALSE(promptMostrado);

    // Text that is no number falls back to one instalment: the script expects 1 for field 505 and
    // the result must report 1.
    tela.parcelas = "tres";
    const auto uma = tef.PagaTef(*parcelado, 100.0, 0.0);
    ASSERT_TRUE(uma) << (msg.shown.empty() ? Log() : msg.shown.back());
    EXPECT_EQ(uma->NumeroParcelas, 1);
    // No vouchers are fetched in this test, so nothing has confirmed the two approved sales; they
    // are cancelled while the screen and the sale object still exist.
    tef.CancelarTransacoesPendentes();
}

// Esc pressed in the payment list does not end PagaTef on the spot. The key reaches the panel
// through the list it observes, and the request takes effect when the client next hands control
// back, as a Continua call with -1.
TEST_F(TefFerrant, EscInThePaymentListCancelsAtTheNextWait)
{
    std::string roteiro = "configura 0\ninicia 10000\npasso 10000 1 0 0 0 | Aguarde, em processamento... | | 0\n";
    // Each wait expects to go on (0): the interruption (-1) ends the
    // dialogue with an error, before the approval that would follow.
    for (int i = 0; i < 200; ++i)
        roteiro += "passo 10000 23 0 0 0 | | | 0\n";
    // The approval stands behind the waits, so a missed Esc would end in an approved payment and
    // fail the test instead of hanging it.
    roteiro += kAprovada;
    roteiro += "passo 0 0 0 0 0 | |\n";
    Dialogo(roteiro);
    TelaRecebimento tela(msg);
    TTefPagamento tef(*pdv, "");
    tef.UsaTela(tela.painel, tela.Tela());
    // The operator presses Esc in the list as the client starts waiting.
    int escs = 0;
    // Replaces the hook set by TelaRecebimento, so lblTEF no longer receives these texts. The key
    // is posted, not sent, so it is delivered from the event loop after this callback has
    // returned; escs also counts the matching messages, and only the first posts a key.
    tela.painel->MostraMensagemTef = [&](const std::string &texto) {
        if (texto == "Aguarde, em processamento..." && escs++ == 0)
            QCoreApplication::postEvent(tela.lvFormasPagto,
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    };

    const auto pago = tef.PagaTef(*FormaCartao(cx, 2), 40.0, 0.0);
    EXPECT_FALSE(pago);
    EXPECT_EQ(escs, 1);
    ASSERT_FALSE(msg.shown.empty());
    EXPECT_EQ(msg.shown.back(), "Transação cancelada pelo operador!");
    EXPECT_TRUE(tela.janela.isVisible()) << "Esc in the list did not leave the screen";
    // The request must be cleared once served, or it would still be standing when the next payment
    // starts.
    EXPECT_FALSE(tela.painel->vCancelaOperacaoSitef);
    const auto continua = Journal("Continua");
    ASSERT_FALSE(continua.empty());
    EXPECT_EQ(continua.back()["continua"], -1);
    // With 200 waits in the script, a count below 10 shows that the dialogue stopped near its
    // start; the bound leaves room for the calls around the first wait.
    EXPECT_LT(continua.size(), 10u) << "interrupted at the first wait";
}

// Drives the panel by hand for a menu the provider cannot answer itself. The steps below run in
// order, at most one per tick, while PagaTef blocks, and the two length errors must leave the
// prompt open for another try.
TEST_F(TefFerrant, FieldLengthsEscInTheMenuAndTypedText)
{
    // In a passo line the fourth and fifth numbers are the shortest and longest answer, here 4 and
    // 6; the text after the second bar is the expected answer and the last number the expected
    // continue code, 1 for going back. The script writes é as \xe9, its single-byte Latin-1 code,
    // although the field is given UTF-8 text below.
    Dialogo(std::string("configura 0\n"
                        "inicia 10000\n"
                        "passo 10000 21 0 0 0 | 1:Consulta;2:Outra; | | 1\n"
                        "passo 10000 21 0 0 0 | 1:Consulta;2:Outra; | 2 | 0\n"
                        "passo 10000 30 500 4 6 | Digite o codigo | 1234 | 0\n"
                        "passo 10000 30 501 0 0 | Nome do portador | Jos\\xe9 | 0\n") +
            kAprovada + "passo 0 0 0 0 0 | |\n");
    TelaRecebimento tela(msg);
    TTefPagamento tef(*pdv, "");
    tef.UsaTela(tela.painel, tela.Tela());
    Roteiro r;
    auto menu = [&] { return tela.painel->ltbMenuSitef->isVisible(); };
    // Builds a condition that holds while the prompt is open under this title. The pointer is
    // captured by value because the parameter is gone by the time the runner evaluates the inner
    // lambda.
    auto campo = [&](const char *titulo) {
        return [&, titulo] {
            return tela.painel->edtResposta->isVisible() &&
                   tela.painel->lblTituloMenuSitef->text() == QString::fromUtf8(titulo);
        };
    };
    // Esc in the menu goes back; the menu comes again, the second line is chosen.
    r.Quando(menu, [&] { QTest::keyClick(tela.painel->ltbMenuSitef, Qt::Key_Escape); });
    // The same condition serves twice because a step is removed before its action runs, so this
    // one is first tested on a later tick. Row 1 counts from zero and is "2:Outra", the answer 2
    // the script expects.
    r.Quando(menu, [&] {
        tela.painel->ltbMenuSitef->setCurrentRow(1);
        QTest::keyClick(tela.painel->ltbMenuSitef, Qt::Key_Return);
    });
    // Two characters are under the minimum of 4, which raises the first message box.
    r.Quando(campo("Digite o codigo"), [&] {
        QTest::keyClicks(tela.painel->edtResposta, "12");
        QTest::keyClick(tela.painel->edtResposta, Qt::Key_Return);
    });
    // Waits for the first message instead of the prompt, which is visible all along. The seven
    // keys typed here exceed the maximum of 6 whether or not the earlier "12" is still in the
    // field.
    r.Quando([&] { return msg.shown.size() == 1; }, [&] {
        EXPECT_TRUE(tela.painel->edtResposta->isVisible()) << "the prompt stays";
        QTest::keyClicks(tela.painel->edtResposta, "3456789");
        QTest::keyClick(tela.painel->edtResposta, Qt::Key_Return);
    });
    // setText replaces whatever was typed; "1234" has exactly the minimum length and is the answer
    // in the script.
    r.Quando([&] { return msg.shown.size() == 2; }, [&] {
        tela.painel->edtResposta->setText("1234");
        QTest::keyClick(tela.painel->edtResposta, Qt::Key_Return);
    });
    // This field has 0 and 0 as its lengths and must accept four characters without a third
    // message.
    r.Quando(campo("Nome do portador"), [&] {
        EXPECT_EQ(tela.painel->edtResposta->text(), "") << "the earlier answer is not shown again";
        tela.painel->edtResposta->setText(QString::fromUtf8("José"));
        QTest::keyClick(tela.painel->edtResposta, Qt::Key_Return);
    });

    const auto pago = tef.PagaTef(*FormaCartao(cx, 1), 40.0, 0.0);
    ASSERT_TRUE(pago) << Log();
    // Zero shows that all the steps ran; a condition that never held would leave its step, and
    // those after it, in the queue.
    EXPECT_EQ(r.Pendentes(), 0);
    ASSERT_EQ(msg.shown.size(), 2u);
    EXPECT_EQ(msg.shown[0], "O Tamanho Mínimo para este campo é: 4");
    EXPECT_EQ(msg.shown[1], "O Tamanho Máximo para este campo é: 6");
    tef.CancelarTransacoesPendentes();
}

/// The payment screen with this provider, over a sale of 100.00 started
/// the usual way.
class TefTelaRecebimento : public TefFerrant {
protected:
    int idVenda = 0;

    // Swaps the bare movement of the base fixture for a real sale. The user, the cash account and
    // the open session have to be in place before IniciaVenda, and the totals are set before
    // PostaVenda stores the sale that the payment screen will work on.
    void SetUp() override
    {
        TefFerrant::SetUp();
        SetAnimationEnabled(false);
        SetFormKeyEnabled(true);
        recibos.ValidadeCertificado(Now() + 365);
        pdv->vMovimento.reset();
        pdv->vIdUsuarioLogado = 1;
        pdv->vIdContaCaixa = 1;
        pdv->vModoFiscal = false;
        // Codes 7 and 8 are what the tests key in on the screen: 7 is a debit form (type 2) and 8
        // an instalment form (type 3), both going through the TEF client.
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, TIPOTRANSACAOCARTAO, TIPOGPTEF, ATIVO)"
                   " VALUES (7, '7', 'DEBITO TEF', 3, 2, 1, 'T')");
        cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, TIPOTRANSACAOCARTAO, TIPOGPTEF, ATIVO)"
                   " VALUES (8, '8', 'CREDITO PARCELADO', 3, 3, 1, 'T')");
        cx.execute("INSERT INTO SESSAOCAIXA (STATUS, CONTACAIXAID, USUARIOSESSAOID, INTEGRADO) VALUES ('A', 1, 1, 'F')");
        pdv->IniciaVenda();
        ASSERT_TRUE(pdv->vMovimento);
        ASSERT_TRUE(pdv->vUsaTef);
        pdv->vMovimento->ValorBruto.SetValue(100);
        pdv->vMovimento->ValorLiquido.SetValue(100);
        pdv->PostaVenda();
        // Kept as a plain number so that Lancamentos can query the entries without going through
        // vMovimento.
        idVenda = pdv->vMovimento->Id.GetValue();
    }
    void TearDown() override
    {
        // Has to be set before the base class destroys pdv.
        pdv->vSairSemLimpar = true;
        TefFerrant::TearDown();
    }

    // One booked entry as the tests compare it; a NULL in the terminal or in one of the integer
    // columns is read as an empty text or 0.
    struct Linha {
        double baixado;
        std::string nsu, autorizacao, terminal;
        int bandeira, parcelaCartao, numeroParcelaCartao;
    };
    std::vector<Linha> Lancamentos()
    {
        std::vector<Linha> out;
        // The condition on FORMAPAGAMENTOID leaves out entries without a payment form, NULL
        // included, since a comparison with NULL is not true. Ordering by ID gives the instalments
        // in the order they were booked.
        auto r = cx.execute("SELECT VALORBAIXADO, NUMERONSU, NUMEROAUTORIZACAO, TERMINALTEF, IDBANDEIRACARTAOSEFAZ,"
                            " PARCELACARTAO, NUMEROPARCELACARTAO FROM LANCAMENTO WHERE MOVIMENTOID = ?"
                            " AND FORMAPAGAMENTOID > 0 ORDER BY ID",
                            {idVenda});
        for (r.first(); !r.eof(); r.next())
            out.push_back({r.getDouble(0), r.getString(1), r.getString(2), r.isNull(3) ? "" : r.getString(3),
                           r.isNull(4) ? 0 : r.getInt(4), r.isNull(5) ? 0 : r.getInt(5),
                           r.isNull(6) ? 0 : r.getInt(6)});
        return out;
    }
};

// Runs the debit sale through the real payment screen and checks the database row, so it covers
// the path from the typed form code to the booked entry. The waiting message must show the panel,
// while the menu is still answered out of sight.
TEST_F(TefTelaRecebimento, DebitThroughThePaymentScreenBooksTheCardsEntry)
{
    Dialogo(std::string("configura 0\ninicia 10000\n"
                        "passo 10000 1 0 0 0 | Aproxime, insira ou passe o cartao na leitora | | 0\n"
                        "passo 10000 21 0 0 0 | 1:Cartao de Debito;2:Cartao de Credito; | 1 | 0\n") +
            kAprovada + "passo 0 0 0 0 0 | |\n");
    TTefPagamento tef(*pdv, "44555666000199");
    TRetornoVenda retorno(*pdv);
    // Declared after tef and retorno, which it uses, so it is destroyed before them.
    TfrmRecebimentoVenda tela(*pdv, retorno, nullptr, &tef);
    tela.PreencheFormas();
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Sessao() != nullptr; }));
    bool painelMostrado = false, menuMostrado = false;
    Roteiro r;
    r.Observa([&] {
        painelMostrado = painelMostrado || tela.LayoutSitefDll()->isVisible();
        // Looked up on each tick and checked for null, so the observer does not depend on the list
        // existing when it starts.
        if (auto *l = tela.findChild<QListWidget *>("ltbMenuSitef"))
            menuMostrado = menuMostrado || l->isVisible();
    });
    PagaNaTela(&tela, "7", "100");
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return !Lancamentos().empty(); })) << Log();
    const auto l = Lancamentos();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_DOUBLE_EQ(l[0].baixado, 100.0);
    EXPECT_EQ(l[0].nsu, "123456");
    EXPECT_EQ(l[0].autorizacao, "AUT001");
    EXPECT_EQ(l[0].terminal, "ZL000001");
    EXPECT_EQ(l[0].bandeira, 2);
    EXPECT_TRUE(painelMostrado);
    EXPECT_FALSE(menuMostrado);
    EXPECT_FALSE(tela.LayoutSitefDll()->isVisible());
    // The single payment covers the whole 100.00, so the screen goes on to ask whether to finish
    // the sale.
    EXPECT_TRUE(msg.saw("Confirmar Finalizar Venda?"));
    tef.CancelarTransacoesPendentes();
    tela.FFinalizaVenda = true;
    tela.close();
}

// One card transaction is split into three entries. The count typed in the dialog also answers the
// client's field 505, and all three rows carry the same NSU.
TEST_F(TefTelaRecebimento, CreditInThreeInstalmentsBooksThreeEntries)
{
    Dialogo(std::string("configura 0\ninicia 10000\n"
                        "passo 10000 21 0 0 0 | 1:A Vista;2:Cartao de Credito; | 2 | 0\n"
                        "passo 10000 30 505 1 2 | Forneca o numero de parcelas | 3 | 0\n") +
            kAprovada + "passo 10000 0 511 0 0 | 3 | | 0\npasso 0 0 0 0 0 | |\n");
    TTefPagamento tef(*pdv, "");
    TRetornoVenda retorno(*pdv);
    TfrmRecebimentoVenda tela(*pdv, retorno, nullptr, &tef);
    tela.PreencheFormas();
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Sessao() != nullptr; }));
    DialogDriver driver;
    // Registered before the payment starts, because the dialog opens while the payment is running.
    // ASSERT_NE leaves just this lambda, not the test.
    driver.Expect("frmParcelasCartao", [](QWidget *w) {
        auto *edit = w->findChild<QLineEdit *>();
        ASSERT_NE(edit, nullptr);
        edit->setText("3");
        DialogDriver::Key(w, Qt::Key_Return);
    });
    PagaNaTela(&tela, "8", "100");
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return Lancamentos().size() >= 3; })) << Log();
    EXPECT_EQ(driver.Pending(), 0);
    const auto l = Lancamentos();
    ASSERT_EQ(l.size(), 3u);
    // 100.00 in three parts rounds to 33.33; two of those make 66.66, and the last entry takes the
    // remaining 33.34 so that the sum is exact.
    const double esperado[] = {33.33, 33.33, 33.34};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(l[i].baixado, esperado[i]) << i;
        EXPECT_EQ(l[i].parcelaCartao, i + 1);
        EXPECT_EQ(l[i].numeroParcelaCartao, 3);
        EXPECT_EQ(l[i].nsu, "123456");
    }
    tef.CancelarTransacoesPendentes();
    tela.FFinalizaVenda = true;
    tela.close();
}

// Esc arrives while the client is inside a menu, not a wait. The menu still has to be answered,
// and the cancellation follows at the first of the 20 scripted waits, before the approval behind
// them.
TEST_F(TefTelaRecebimento, EscInTheFormListStopsTheTransactionAndBooksNothing)
{
    std::string roteiro = "configura 0\ninicia 10000\npasso 10000 21 0 0 0 | 1:Consulta;2:Outra; | 1 | 0\n";
    for (int i = 0; i < 20; ++i)
        roteiro += "passo 10000 23 0 0 0 | | | 0\n";
    Dialogo(roteiro + kAprovada + "passo 0 0 0 0 0 | |\n");
    TTefPagamento tef(*pdv, "");
    TRetornoVenda retorno(*pdv);
    TfrmRecebimentoVenda tela(*pdv, retorno, nullptr, &tef);
    tela.PreencheFormas();
    tela.show();
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return tela.Sessao() != nullptr; }));
    Roteiro r;
    // The operator presses Esc in the form list while the client shows a
    // menu, then answers the menu; the client's next wait stops it.
    r.Quando([&] {
        auto *menu = tela.findChild<QListWidget *>("ltbMenuSitef");
        return menu && menu->isVisible();
    },
             [&] {
                 // Esc goes to the list first, so the request is already standing when Return
                 // answers the menu with the expected 1 and the client moves on to its wait.
                 QTest::keyClick(tela.findChild<QListView *>("lvFormasPagto"), Qt::Key_Escape);
                 QTest::keyClick(tela.findChild<QListWidget *>("ltbMenuSitef"), Qt::Key_Return);
             });
    PagaNaTela(&tela, "7", "100");
    // The message marks the end of the attempt; the entries are checked after it, when a payment
    // that got through would have been booked.
    ASSERT_TRUE(DialogDriver::WaitUntil([&] { return msg.saw("Transação cancelada pelo operador!"); })) << Log();
    EXPECT_EQ(r.Pendentes(), 0);
    EXPECT_TRUE(Lancamentos().empty());
    EXPECT_TRUE(tela.isVisible()) << "Esc stopped the card, not the screen";
    EXPECT_FALSE(tela.LayoutSitefDll()->isVisible());
    tela.FFinalizaVenda = true;
    tela.close();
}

} // namespace
