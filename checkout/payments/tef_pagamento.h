#pragma once

#include "checkout/payments/sitef_panel.h"
#include "checkout/sale/payment_providers.h"
#include "checkout/sale/sale_lifecycle.h"

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Card payments through the TEF client (the module's ITef): the program's
// one TEF object, made and configured at the first card payment and kept;
// one transaction per payment with the SiTef panel answering the client;
// the vouchers and pending transactions of the sale; the administrative
// functions of the sale screen and the reading of the consumer's CPF on the
// PIN pad.
//
// The module keeps one lock per component. The PIN-pad reading runs on a
// worker thread and holds the TEF component while its callbacks wait for
// the main thread, so the main thread makes no TEF call while it runs:
// the administrative functions are refused and payments wait for it.
namespace zel::checkout {

/// What a card payment needs of the payment screen around the panel; every
/// member may stay empty.
struct TTefTela {
    /// The waiting screen of the clients without a panel (layoutTEF with
    /// lblTEF), shown with its text or hidden.
    std::function<void(bool visivel, const std::string &texto)> LayoutTef;
    /// Enables or disables the rest of the screen (ScaledLayout).
    std::function<void(bool)> HabilitaTela;
    /// Focuses the payment-form list.
    std::function<void()> FocaLista;
    /// Focuses the amount.
    std::function<void()> FocaValor;
    /// The text prompt for the card instalments; empty when left.
    std::function<std::optional<std::string>(const std::string &titulo, const std::string &texto,
                                             const std::string &padrao)>
        Pergunta;
    /// The subtotal shown (edtSubTotal).
    std::function<double()> SubTotal;
};

/// What the PIN-pad CPF reading changes on the sale screen; each runs on
/// the main thread and may stay empty.
struct TLeituraCpfTela {
    /// The reading is not made (the TEF client has no PIN pad).
    std::function<void()> SemLeitura;
    /// The reading starts: the waiting text shown, the CPF edit disabled.
    std::function<void(const std::string &texto)> Aguarde;
    /// The CPF read (empty when the PIN pad gave nothing).
    std::function<void(const std::string &cpf)> Cpf;
    /// The reading failed.
    std::function<void()> Falha;
    /// Always at the end: the waiting text hidden, the edit enabled and focused.
    std::function<void()> Fim;
};

class TTefPagamento : public IProvedorPagamento {
public:
    /// `cnpjSoftwareHouse`: the software house's CNPJ handed to the client.
    TTefPagamento(TSaleLifecycle &pdv, std::string cnpjSoftwareHouse);
    ~TTefPagamento() override;
    TTefPagamento(const TTefPagamento &) = delete;
    TTefPagamento &operator=(const TTefPagamento &) = delete;

    /// The payment screen's panel and hooks, while it exists (nullptr:
    /// none). Without them a payment puts its panel into the open payment
    /// screen's layoutSitefDll (TfrmRecebimentoVenda), or into a window of
    /// its own when there is none.
    void UsaTela(TSitefPanel *painel, TTefTela tela);

    // IProvedorPagamento
    std::optional<TPagamentoCartao> PagaTef(const entities::TFormaPagamento &forma, double valor,
                                            double valorJaPago) override;
    std::optional<TPagamentoCartao> DadosCartao(const entities::TFormaPagamento &, double, bool) override
    {
        return std::nullopt;
    }
    std::optional<TDadosCheque> DadosCheque(const entities::TFormaPagamento &, double) override
    {
        return std::nullopt;
    }
    std::optional<TPagamentoCartao> PagaTerminal(const entities::TFormaPagamento &, double, std::string &) override
    {
        return std::nullopt;
    }
    void IniciaPix(const entities::TFormaPagamento &, double, std::function<bool(const TPixConcluido &)>) override {}
    /// This provider makes its TEF object at the first card payment, so it
    /// always offers TEF; the pending work is none before that.
    bool TemTef() const override { return true; }
    /// The TEF object has been made (a card payment ran).
    bool TefCriado() const { return static_cast<bool>(_Tef); }
    std::string ImprimirTransacoesPendentes() override;
    std::vector<std::string> ViasTransacoesPendentes() override;
    void CancelarTransacoesPendentes() override;
    bool ConcluiTransacoesPendentes() override;

    /// Ctrl+F2: the client's administrative menu, then its voucher on the
    /// receipt printer. `exibeMsg` is the sale screen's message callback;
    /// `host` parents the SiTef panel made for the menu.
    void Administrativo(const ferrant::TTEFExibeMsg &exibeMsg, QWidget *host);
    /// Starts the PIN-pad CPF reading on a worker thread; `contexto` is the
    /// sale screen (every screen change runs on its thread). Answers false
    /// when a reading is already running.
    bool LeituraCpfPinPad(QWidget *contexto, TLeituraCpfTela tela);
    /// A PIN-pad reading is running.
    bool LendoCpf() const { return m_lendoCpf.load(); }
    /// Waits (turning the event loop) until the reading has ended.
    void AguardaLeituraCpf();

    /// The program's TEF object (null before the first card payment).
    ferrant::Ref<ferrant::ITef> _Tef;

    /// Keeps the vouchers the TEF handed out (its whole list so far) for the
    /// sale on screen, before their cards' backups go; run on the main
    /// thread. Empty: they are held only in memory until the closing takes
    /// them.
    std::function<void(const std::vector<std::string> &vias)> GuardaVias;

    static constexpr const char *kLeituraEmCurso =
        "Aguarde o fim da captura de CPF no Pin Pad antes de usar o TEF.";

private:
    ferrant::TTefDialData DadosPontoVenda(const entities::TPontoVenda &pv) const;
    /// Makes and configures the program's TEF object (which settles the
    /// pending transactions); false with the reason in `falha`.
    bool criaTef(const entities::TPontoVenda &pv, std::int16_t tipoTransacao, double subTotal, std::string &falha);
    /// The callbacks of the dial data, routed to the panel bound now (run
    /// on its thread whatever thread the client calls from).
    void LigaCallbacks(ferrant::TTefDialData &dados);
    TSitefPanel *Painel();
    /// Binds the panel and hooks of the open payment screen.
    void LigaTelaRecebimento();
    void EscondeTef();

    TSaleLifecycle &m_pdv;
    std::string m_cnpjSoftwareHouse;
    ferrant::TTefDialData vTefDialDataConf;
    QPointer<TSitefPanel> m_painel;
    std::unique_ptr<TSitefPanel> m_painelProprio;
    TTefTela m_tela;
    bool m_telaFixa = false;
    std::atomic<bool> m_lendoCpf{false};
    std::thread m_leitura;
};

} // namespace zel::checkout
