#pragma once

#include "checkout/payments/pix_pagamento.h"
#include "checkout/payments/pix_vigia.h"
#include "checkout/payments/terminal_pagamento.h"
#include "checkout/sale/payment_providers.h"
#include "checkout/sale/sale_lifecycle.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

// The payment screen's provider of the kinds that need more than an
// amount: PIX, the payment terminal and the typed card and cheque data are
// here; card payments through the TEF client are delegated to the TEF
// provider given (none: no TEF at this checkout).
namespace zel::checkout {

class TfrmDadosCartaoCheque;
class TfrmSmartPos;

class TProvedorPagamento : public IProvedorPagamento {
public:
    /// `tef` may be null; it is not owned. `hostPix` hosts the PIX panel;
    /// null: the open payment screen's layoutPixCobranca, or a window of its
    /// own when no payment screen is open.
    TProvedorPagamento(TSaleLifecycle &pdv, IProvedorPagamento *tef, QWidget *hostPix = nullptr);
    ~TProvedorPagamento() override;

    std::optional<TPagamentoCartao> PagaTef(const entities::TFormaPagamento &forma, double valor,
                                            double valorJaPago) override;
    std::optional<TPagamentoCartao> DadosCartao(const entities::TFormaPagamento &forma, double valor,
                                                bool mostraParcelas) override;
    std::optional<TDadosCheque> DadosCheque(const entities::TFormaPagamento &forma, double valor) override;
    std::optional<TPagamentoCartao> PagaTerminal(const entities::TFormaPagamento &forma, double valor,
                                                 std::string &mensagem) override;
    void IniciaPix(const entities::TFormaPagamento &forma, double valor,
                   std::function<bool(const TPixConcluido &)> booking) override;
    bool TemTef() const override;
    std::string ImprimirTransacoesPendentes() override;
    std::vector<std::string> ViasTransacoesPendentes() override;
    void CancelarTransacoesPendentes() override;
    bool ConcluiTransacoesPendentes() override;

    // --- Additions to the seam
    /// The PIX panel (made on first use).
    TPixPagamento &PainelPix();
    /// Shows and hides the screen's PIX area; see TPixPagamento::OnVisivel.
    void SetPixVisivel(std::function<void(bool)> onVisivel);
    /// At the program's start: the PIX charges paid while it was down.
    std::vector<std::string> VerificaPixPendentes();
    bool AcertaPixDaVenda(int idVenda) override;
    void EncerraPixDaVenda(int idVenda) override;
    /// The watch of the charges cancelled sales left live at the bank.
    TVigiaPixCancelado &VigiaPix();
    /// The terminal service's settings (Tessik.ini [PosControle] by default).
    TPosControleConfig ConfigPos;
    /// A text prompt (title, caption, default); none when cancelled. By
    /// default a dialog on the main thread.
    std::function<std::optional<std::string>(const std::string &, const std::string &, const std::string &)>
        PerguntaTexto;
    /// Called with each form before it shows (tests drive them from here).
    std::function<void(TfrmSmartPos &)> OnTerminal;
    std::function<void(TfrmDadosCartaoCheque &)> OnDadosCartaoCheque;

private:
    TSaleLifecycle &m_pdv;
    IProvedorPagamento *m_tef;
    QWidget *m_hostPix;
    std::function<void(bool)> m_pixVisivel;
    TRegistroPix m_registro;
    QPointer<TPixPagamento> m_pix;            // a child of the host: the host frees it
    std::unique_ptr<TPixPagamento> m_pixProprio;  // without a host
    std::unique_ptr<TfrmSmartPos> m_terminal;
    std::string m_serialPos;
    /// Made on first use; before m_registro goes.
    std::unique_ptr<TVigiaPixCancelado> m_vigiaPix;
};

} // namespace zel::checkout
