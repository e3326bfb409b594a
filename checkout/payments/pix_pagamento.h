#pragma once

// Qt first: moc reads the standard headers after it without trouble.
#include <QImage>
#include <QWidget>

#include "checkout/sale/payment_providers.h"
#include "checkout/sale/sale_lifecycle.h"
#include "common/entities/ponto_venda.h"
#include "common/entities/produto.h"
#include "module/boundary/nfce_header.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QFrame;
class QLabel;

// PIX at the checkout: the module library creates an immediate charge at
// the store's bank, the panel shows its QR code and a thread asks the bank
// every 10 s whether it was paid. A charge is booked only when the bank
// reports it concluded with an end-to-end id.
//
// Every charge is written to the charge record before its QR code shows, so
// a payment that arrives while the checkout is down (or after the operator
// gave up) is found at the next start (TRegistroPix, VerificaCobrancasPix).
namespace zel::checkout {

/// The module's charge request from the payment form and the point of sale.
/// It holds the bank credentials: never log it.
ferrant::TPixData MontaPixData(const entities::TFormaPagamento &forma, const entities::TPontoVenda &pv,
                               double valor);

/// One charge of the record.
struct TCobrancaPix {
    std::string TxId;
    std::int64_t Centavos = 0;
    std::string FormaCodigo;
    int MovimentoId = 0;
    double Criacao = 0;  // local day count
    /// "A" awaiting payment, "N" paid but not booked (shown at the next start).
    std::string Estado = "A";
    std::string E2eId;
};

/// The charge record: one file "<txid>.cob" per charge in a folder of the
/// home folder ("Pix"), lines "Name=value"; written before the QR code shows,
/// removed when the charge is booked or when the bank no longer has it
/// awaiting payment.
class TRegistroPix {
public:
    explicit TRegistroPix(std::filesystem::path pasta);
    /// The default folder: <home>/Pix.
    static std::filesystem::path PastaPadrao();

    /// Throws std::runtime_error when the record cannot be written.
    void Grava(const TCobrancaPix &cobranca);
    void Remove(const std::string &txid);
    std::vector<TCobrancaPix> Lista() const;
    const std::filesystem::path &Pasta() const { return m_pasta; }

private:
    std::filesystem::path arquivo(const std::string &txid) const;
    std::filesystem::path m_pasta;
};

/// At the checkout's start: asks the bank about every recorded charge. A
/// charge concluded that no entry holds is shown (ids and amount) and
/// logged, once; a charge the bank no longer holds as awaiting payment, or
/// one past its expiry, leaves the record. Answers the texts shown.
std::vector<std::string> VerificaCobrancasPix(TSaleLifecycle &pdv, TRegistroPix &registro);

/// Before the payment screen of the open sale `idVenda` takes a payment:
/// each charge of that sale the record still holds (a stopped checkout
/// showed its QR code, or the operator gave it up) is settled at the bank.
/// One the bank concluded is booked on the sale; one still awaiting payment
/// is ended there, and booked after all when the payer concluded it first.
/// The cashier is told which. False, the cashier told, when a charge could
/// not be settled (the bank not reached): no other payment may be taken
/// then, or the sale could be paid twice. `vendaCancelada`: the sale is
/// being cancelled instead; a charge not settled stays in the record for
/// the watch of cancelled sales' charges (TVigiaPixCancelado), and the
/// cashier is told so.
bool AcertaCobrancasDaVenda(TSaleLifecycle &pdv, TRegistroPix &registro, int idVenda, bool vendaCancelada = false);

/// The PIX charge panel, hosted by the payment screen in its
/// layoutPixCobranca. Main thread, except the polling thread.
class TPixPagamento : public QWidget {
    Q_OBJECT

public:
    TPixPagamento(TSaleLifecycle &pdv, TRegistroPix &registro, QWidget *parent = nullptr);
    /// Stops and joins the polling thread first.
    ~TPixPagamento() override;

    /// Milliseconds between two queries (10 s).
    void SetIntervalo(std::int64_t ms) { m_intervaloMs = ms; }
    /// Called with true when the panel shows and false when it closes; the
    /// payment screen shows its layoutPixCobranca and disables its
    /// layoutRecebimento. Without one the panel shows and hides itself.
    std::function<void(bool)> OnVisivel;

    /// Creates the charge and shows it; the booking comes later through
    /// `booking`. False when no charge is shown (the message was shown).
    bool Inicia(const entities::TFormaPagamento &forma, double valor,
                std::function<bool(const TPixConcluido &)> booking);
    /// The operator gives up ("Cancelar"): asks, stops the polling and
    /// queries the charge one last time; a concluded charge is still booked.
    void Cancelar();

    bool Ativo() const { return m_ativo; }
    const std::string &TxId() const { return m_txid; }
    /// The charge's copy-and-paste text (what the QR code holds).
    const std::string &QrCode() const { return m_qrCode; }
    /// The status texts shown so far, in order.
    const std::vector<std::string> &Mensagens() const { return m_mensagens; }

    QLabel *imgQrCode = nullptr;
    QLabel *lblValorPix = nullptr;
    QLabel *lblIdTransacao = nullptr;
    QLabel *lblMsgConsultaPix = nullptr;
    QFrame *recBtnCancelarPix = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    /// Lays the panel out at its present size: the whole code, its caption
    /// and the button in sight, texts in the screen's type scale.
    void dispoe();
    /// Main thread: takes the answers the polling thread left.
    Q_INVOKABLE void drenaResultados();
    void consulta(std::int64_t fim);
    bool espera(std::int64_t fim);
    void paraConsulta();
    void resultado(const std::shared_ptr<ferrant::TPixRetorno> &r);
    void conclui(const ferrant::TPixRetorno &r);
    void encerra();

    TSaleLifecycle &m_pdv;
    TRegistroPix &m_registro;
    std::int64_t m_intervaloMs = 10000;

    ferrant::Ref<ferrant::IPixCobranca> m_pix;
    ferrant::TPixData m_dados;
    std::function<bool(const TPixConcluido &)> m_booking;
    TCobrancaPix m_cobranca;
    std::string m_txid;
    std::string m_qrCode;
    /// The code as the library drew it, one pixel per module.
    QImage m_imagemQr;
    bool m_ativo = false;
    std::vector<std::string> m_mensagens;

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_parar = false;
    /// Answers handed from the polling thread, under m_mutex.
    std::deque<std::shared_ptr<ferrant::TPixRetorno>> m_pendentes;
};

} // namespace zel::checkout
