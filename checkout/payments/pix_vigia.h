#pragma once

// Qt first: moc reads the standard headers after it without trouble.
#include <QObject>

#include "checkout/payments/pix_pagamento.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class QTimer;

// The watch of the PIX charges that cancelled sales left live at the bank.
// A sale is cancelled even when the bank cannot be reached (the till serves
// the next customer), but its charge's code may still be on the customer's
// phone: until the bank has ended it, a payment of that code would reach
// the store's account with no sale to carry it.
namespace zel::checkout {

/// Every 10 s of the checkout's clock, the charges of the record whose sale
/// is cancelled are asked about at the bank, on a thread of its own (the
/// sale screen goes on meanwhile; a bank out of reach may take seconds to
/// fail): one still awaiting payment is ended there; one the bank no longer
/// holds as payable leaves the record; one the customer paid first is shown
/// to the cashier at once (the cancelled sale, the amount, what to do),
/// logged, and leaves the record. A charge the bank did not answer for is
/// asked about again at the next look. The record is read and written on
/// the main thread only.
class TVigiaPixCancelado : public QObject {
    Q_OBJECT

public:
    TVigiaPixCancelado(TSaleLifecycle &pdv, TRegistroPix &registro, QObject *parent = nullptr);
    /// Waits for the bank's answers under way (they are then dropped: the
    /// next start asks again).
    ~TVigiaPixCancelado() override;

    /// Milliseconds of the checkout's clock between two looks (10 s).
    void SetIntervalo(std::int64_t ms) { m_intervaloMs = ms; }
    /// The next look comes at once (a sale was just cancelled).
    void Agenda();
    /// One look now, on the main thread: the charges of cancelled sales are
    /// handed to the bank's thread; false when a look is still under way.
    bool Olha();
    /// Whether the bank's answers of a look are still awaited.
    bool Ocupado() const;
    /// The charges of cancelled sales found at the last look.
    int Vigiadas() const { return m_vigiadas; }
    /// The notices shown so far, in order.
    const std::vector<std::string> &Avisos() const { return m_avisos; }

private:
    /// One charge asked about: what the bank needs, and its answer.
    struct Pedido {
        TCobrancaPix cobranca;
        std::string numeroVenda;
        ferrant::Ref<ferrant::IPixCobranca> pix;
        ferrant::TPixData dados;
        ferrant::TPixRetorno resposta;
    };
    void tique();
    /// Main thread: the answers of the bank's thread.
    Q_INVOKABLE void respostas();
    void aplica(Pedido &p);
    void aguardaThread();

    TSaleLifecycle &m_pdv;
    TRegistroPix &m_registro;
    QTimer *m_timer = nullptr;
    std::int64_t m_intervaloMs = 10000;
    std::int64_t m_proxima = 0;
    int m_vigiadas = 0;
    std::vector<std::string> m_avisos;
    /// The charges whose end was already logged as not reached (logged once).
    std::set<std::string> m_semResposta;

    std::thread m_thread;
    mutable std::mutex m_mutex;
    bool m_ocupado = false;   // under m_mutex
    /// The look under way: written by the main thread before the bank's
    /// thread starts, answered by it, read back after it is joined.
    std::vector<Pedido> m_pedidos;
};

} // namespace zel::checkout
