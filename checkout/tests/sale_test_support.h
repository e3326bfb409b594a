/*
 * Lets a test drive the sale logic without real message boxes, payments or devices. The fixture
 * wires one sale lifecycle to a temporary database and to fakes that record what the sale asks of
 * them and answer from values set beforehand. A test fills in the answers, calls the sale, then
 * checks the recordings and the database rows. The point of sale, customer and payment forms are
 * seeded under fixed ids that the session and sale helpers refer to, so seeding has to come first.
 * The payment provider is not part of the fixture; a test creates its own.
 */
#pragma once

#include "kit/msg_box.h"
#include "checkout/sale/payment_providers.h"
#include "checkout/sale/sale_lifecycle.h"
#include "common/app/home.h"
#include "common/entities/ponto_venda.h"
#include "common/log/log.h"
#include "common/util/base64.h"
#include "common/util/datetime.h"
#include "testing/checkout_seed.h"
#include "testing/fake_module.h"
#include "testing/manual_clock.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A sale screen without widgets for the sale's logic: a recording view, a
// scripted message box, the scripted module and a complete point of sale
// in a real checkout database.
namespace zel::checkout::testsupport {

class ScriptedMsgBox : public IMsgBox {
public:
    std::vector<std::string> shown;
    std::deque<DialogResult> answers;  // taken in order by questions
    /// Called with each text as it is shown (what the screen shows then).
    std::function<void(const std::string &)> onShow;
    DialogResult Show(const std::string &text, MsgBoxButtons buttons, MsgBoxIcon, MsgBoxDefaultButton) override
    {
        // Recorded before the callback runs, so onShow already finds the text in `shown`.
        shown.push_back(text);
        if (onShow)
            onShow(text);
        // A plain notice returns without touching `answers`, so a test queues replies for
        // questions alone and need not count the notices between them.
        if (buttons == MsgBoxButtons::OK)
            return dr::OK;
        // With the script used up, a question gets the declining reply, No or Cancel, instead of
        // blocking the test.
        if (answers.empty())
            return buttons == MsgBoxButtons::YesNo ? dr::No : dr::Cancel;
        const DialogResult answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // Compares the whole text, so a fragment of a message does not match.
    bool saw(const std::string &text) const
    {
        for (const auto &s : shown)
            if (s == text)
                return true;
        return false;
    }
};

// A payment provider that answers from a script and records its calls.
class ScriptedProvider : public IProvedorPagamento {
public:
    // Shared answer of PagaTef, DadosCartao and PagaTerminal. It is copied out and not used up, so
    // repeated calls get the same card until the test changes it; empty stands for a payment that
    // did not go through.
    std::optional<TPagamentoCartao> cartao;
    std::optional<TDadosCheque> cheque;
    std::vector<std::string> calls;
    bool tef = false;
    // Receives the sale's completion callback. The test may call it at once or keep it and
    // complete the payment later.
    std::function<void(std::function<bool(const TPixConcluido &)>)> onPix;

    std::optional<TPagamentoCartao> PagaTef(const entities::TFormaPagamento &, double, double) override
    {
        calls.push_back("PagaTef");
        return cartao;
    }
    std::optional<TPagamentoCartao> DadosCartao(const entities::TFormaPagamento &, double, bool parcelas) override
    {
        // The instalment flag is folded into the recorded name, so a test can check it by
        // comparing strings.
        calls.push_back(parcelas ? "DadosCartao+parcelas" : "DadosCartao");
        return cartao;
    }
    std::optional<TDadosCheque> DadosCheque(const entities::TFormaPagamento &, double) override
    {
        calls.push_back("DadosCheque");
        return cheque;
    }
    std::optional<TPagamentoCartao> PagaTerminal(const entities::TFormaPagamento &, double,
                                                 std::string &mensagem) override
    {
        calls.push_back("PagaTerminal");
        // The message is written on refusal alone; with a card set, the caller's string stays as
        // it was.
        if (!cartao)
            mensagem = "Transação negada";
        return cartao;
    }
    void IniciaPix(const entities::TFormaPagamento &, double, std::function<bool(const TPixConcluido &)> b) override
    {
        calls.push_back("IniciaPix");
        // Without a handler the callback is dropped and the Pix payment never completes.
        if (onPix)
            onPix(std::move(b));
    }
    bool TemTef() const override { return tef; }
    std::string ImprimirTransacoesPendentes() override
    {
        calls.push_back("ImprimirTransacoesPendentes");
        return {};
    }
    void CancelarTransacoesPendentes() override { calls.push_back("CancelarTransacoesPendentes"); }
};

class RecordingView : public ISaleView {
public:
    bool entryEnabled = true;
    std::string prompt;
    // A counter and not a flag, so closing the screen twice shows up as 2.
    int closes = 0;
    bool fiscal = true;
    bool keysEnabled = true;
    std::vector<TItemRow> rows;
    std::vector<std::string> cashForms;
    std::vector<std::string> releases;
    /// Carries out a cash form; answers its OK.
    std::function<bool(const std::string &)> onCashForm;

    void SetKeysEnabled(bool on) override { keysEnabled = on; }
    void ResetaTelaPDV() override { rows.clear(); }
    void SetEntryEnabled(bool on) override { entryEnabled = on; }
    bool EntryEnabled() const override { return entryEnabled; }
    void SetEntryPrompt(const std::string &p) override { prompt = p; }
    void FocusEntry() override {}
    void RepintaTela() override {}
    void LabelMovPDV(bool modoFiscal) override { fiscal = modoFiscal; }
    void ShowLogo(const std::string &) override {}
    void ClearItems() override { rows.clear(); }
    void AddItemRow(const TItemRow &row) override { rows.push_back(row); }
    bool ShowCashForm(const std::string &operacao) override
    {
        cashForms.push_back(operacao);
        // With no handler the cash form counts as not confirmed.
        return onCashForm ? onCashForm(operacao) : false;
    }
    void OpenReleasePanel(const std::string &motivo, const std::string &) override { releases.push_back(motivo); }
    void CloseScreen() override { ++closes; }
    std::string EntryPrompt() const override { return prompt; }
    /// The timers set and not yet run, with their delays.
    std::vector<std::pair<std::int64_t, std::function<void()>>> timers;
    // Nothing waits here: the delay is kept for the test to inspect, and the callback runs when
    // RunTimers is called.
    void SingleShot(std::int64_t ms, std::function<void()> fn) override { timers.emplace_back(ms, std::move(fn)); }
    /// Runs the timers set so far, as if their time had come (those they set run later).
    void RunTimers()
    {
        // The list is moved out before anything runs, because a callback may call SingleShot and
        // grow `timers` during the loop. clear() then brings the moved-from vector to a known
        // empty state.
        auto due = std::move(timers);
        timers.clear();
        for (auto &timer : due)
            timer.second();
    }
};

/// The seeded point of sale made complete: branch address, consumer
/// customer, certificate, CSC; a cash form (1) and a debit card form (2).
inline void CompletePointOfSale(db::Connection &cx)
{
    // Must run first: the UPDATE and the entity below both work on the row with id 1.
    zel::testing::seed::PointOfSale(cx);
    cx.execute("UPDATE PONTOVENDA SET FILIALRUA = 'RUA A', FILIALNUMERO = '10', FILIALBAIRRO = 'CENTRO',"
               " FILIALCEP = '01000000', CODIGOCLIENTECONSUMIDOR = '1', TIPODOCUMENTOFINANCEIRO = 'NFCE',"
               " NUMEROTOKEN = 1, CONDICAOPAGAMENTOCODIGO = '1', TIPORETORNOBALANCA = 'P',"
               " FILIALCODIGOREGIMETRIBUTARIO = 1, CONFIRMAIMPRESSAO = 'F', ULTIMONUMEROALTERADO = 'F' WHERE ID = 1");
    entities::TPontoVenda pv(&cx);
    pv.UsingReference(false);
    pv.Id.SetValue(1);
    pv.Open();
    // The certificate column holds Base64 of Base64, so the text is encoded twice: 12 bytes become
    // 16 characters, then 24. A reader has to decode twice to get the text back.
    const std::string inner = EncodeBase64("PFX-DE-TESTE");
    const std::string outer = EncodeBase64(inner);
    pv.FilialCertificadoDigitalPfx.SetValue(TBytes(outer.begin(), outer.end()));
    pv.FilialSenhaCertificado.SetValue("SENHA-EMBARALHADA");
    pv.CodigoToken.SetValue("CSC-DE-TESTE");
    pv.Post();
    // Code '1' is the one CODIGOCLIENTECONSUMIDOR was given above; the two must stay equal.
    cx.execute("INSERT INTO CLIENTE (ID, CODIGO, NOME) VALUES (1, '1', 'CONSUMIDOR')");
    cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, ATIVO) VALUES (1, '1', 'DINHEIRO', 1, 'T')");
    cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, ATIVO) VALUES (2, '2', 'DEBITO', 14, 'T')");
}

/// The test store under the normal regime, with its real certificate and
/// CSC, on point of sale 1.
inline void NormalRegimeStore(db::Connection &cx)
{
    // Call this after CompletePointOfSale, which writes regime 1 and another postal code to the
    // same row and would undo these values. The CNPJ comes from the test certificates, so that
    // store and certificate agree.
    cx.execute("UPDATE PONTOVENDA SET FILIALCNPJ = ?, FILIALINSCRICAOESTADUAL = '111111111111',"
               " FILIALCIDADENOME = 'Sao Paulo', FILIALCIDADEIBGE = '3550308', FILIALESTADO = 'SP',"
               " FILIALCEP = '01001000', FILIALAMBIENTENFE = 2, FILIALCODIGOREGIMETRIBUTARIO = 3,"
               " CODIGOTOKEN = '0123456789ABCDEF', NUMEROTOKEN = 1 WHERE ID = 1",
               {zel::testing::testCertificates().cnpj});
    zel::testing::seed::StoreCertificate(cx);
}

// Members are built in the order declared and destroyed in reverse. `pdv` holds on to the ones
// above it, so it has to stay last, and `cx` has to follow `db`.
class SaleFixture {
public:
    zel::testing::TempDir home{"zel-sale"};
    zel::testing::TempDatabase db{zel::testing::TempDatabase::Schema::Checkout};
    db::Connection &cx = db.connection();
    ScriptedMsgBox msg;
    RecordingView view;
    zel::testing::FakeModule module;
    zel::testing::ManualClock clock{Now()};
    // Read through the lambda at the moment of asking, so a test can switch the service off
    // halfway through.
    bool servicoAtivo = true;
    TSaleLifecycle pdv{cx, view, msg, module, clock, [this] { return servicoAtivo; }, db.file().string()};

    // `pdv` is already constructed when this body runs, so its constructor sees neither the home
    // folder nor the completed point of sale.
    SaleFixture()
    {
        setHomeFolder(home.path());
        clock.setAdvanceOnSleep(true);
        CompletePointOfSale(cx);
        module.ValidadeCertificado(Now() + 365);
        pdv.vIdUsuarioLogado = 1;  // MARIA, operator
    }
    // The body runs before the members are destroyed, so the home folder is reset while the
    // temporary directory still exists.
    ~SaleFixture() { setHomeFolder({}); }

    // The path comes from Now() and not from `clock`, so moving the manual clock does not change
    // which file is read. An unreadable or absent log gives an empty string.
    std::string log() const
    {
        try {
            return zel::testing::readFile(LogFilePath(Now()));
        } catch (...) {
            return {};
        }
    }
    // The column is pasted into the SQL text, so pass literals. NULL comes back as "<null>" to
    // tell it from an empty string.
    std::string pdvText(const std::string &column)
    {
        auto r = cx.execute("SELECT " + column + " FROM PONTOVENDA WHERE ID = 1");
        EXPECT_FALSE(r.empty());
        return r.isNull(0) ? std::string("<null>") : r.getString(0);
    }
    // Returns the first column of the first row as an integer, so it also serves for MAX(ID).
    // EXPECT is used because ASSERT does not compile in a function that returns a value.
    int count(const std::string &sql)
    {
        auto r = cx.execute(sql);
        EXPECT_FALSE(r.empty());
        return r.getInt(0);
    }
    /// An open session of cash account 1 for MARIA with `cash` in it.
    int openSession(double cash)
    {
        // The new id is read back with MAX(ID), which relies on the latest row having the highest
        // id. The opening amount is then booked as an entry in payment form 1, the cash form.
        cx.execute("INSERT INTO SESSAOCAIXA (STATUS, CONTACAIXAID, USUARIOSESSAOID, INTEGRADO) VALUES ('A', 1, 1, 'F')");
        const int sessao = count("SELECT MAX(ID) FROM SESSAOCAIXA");
        cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, FORMAPAGAMENTOID, SESSAOCAIXAID, STATUS, VALORBAIXADO,"
                   " SESSAOCAIXAOPERACAO) VALUES (-1, 1, ?, 'B', ?, 'A')",
                   {sessao, cash});
        return sessao;
    }
    /// A written sale row; answers its id.
    int insertSale(const std::string &numero, const std::string &status, const std::string &serie = "1")
    {
        // The values follow the column list, number, series, status, while the parameters come as
        // number, status, series.
        cx.execute("INSERT INTO MOVIMENTO (NUMERO, SERIE, STATUS, PONTOVENDAID, PONTOVENDACODIGO, CANCELADORETAGUARDA)"
                   " VALUES (?, ?, ?, 1, '001', 'F')",
                   {numero, serie, status});
        return count("SELECT MAX(ID) FROM MOVIMENTO");
    }
};

} // namespace zel::checkout::testsupport
