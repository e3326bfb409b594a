#pragma once

#include "kit/form.h"
#include "kit/msg_box.h"
#include "checkout/payments/terminal_pagamento.h"
#include "common/util/clock.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QFrame;
class QLabel;

// The wait for the outside payment terminal: posts the order, then shows
// "Processando recebimento via Smart POS." while a thread asks the service
// for the order's status every 10 s until it is paid, fails or the
// operator cancels it. The thread is stopped and joined before the screen
// goes.
namespace zel::checkout {

class TfrmSmartPos : public TFormKey {
    Q_OBJECT

public:
    TfrmSmartPos(TPosControleConfig config, Clock &clock, IMsgBox &msgBox, QWidget *parent = nullptr);
    ~TfrmSmartPos() override;

    /// Runs the whole exchange (main thread) and answers its result.
    TDadosRetornoPos NovoRecebimento(const TDadosPagto &AData);
    TDadosRetornoPos DadosRetorno() const { return m_terminal.Retorno(); }
    TTerminalPagamento &Terminal() { return m_terminal; }

    /// The status texts shown in lblStatus, in order ("11 Em Aberto"...).
    const std::vector<std::string> &StatusMostrados() const { return m_statusMostrados; }

    /// "Cancelar (Esc)".
    void btnCancelarClick();
    /// A double click on the status refreshes it.
    void lblStatusDblClick();

    QLabel *lblStatus = nullptr;
    QFrame *btnCancelar = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void FormKeyDown(int &key, Qt::KeyboardModifiers modifiers) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    /// Main thread: what the polling thread asked for.
    Q_INVOKABLE void mostraStatusPendente();
    Q_INVOKABLE void falhaStatusPendente();
    Q_INVOKABLE void fechaPago();
    void consulta();
    bool espera(std::int64_t fim);
    void paraConsulta();
    void mostraStatus();
    void falhaStatus(const std::string &mensagem, bool cancelar);

    TPosControleConfig m_config;
    Clock &m_clock;
    IMsgBox &m_msgBox;
    TTerminalPagamento m_terminal;
    std::vector<std::string> m_statusMostrados;
    bool m_encerrado = false;

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_parar = false;
    /// A status failure handed from the polling thread, under m_mutex.
    std::string m_falhaPendente;
};

} // namespace zel::checkout
