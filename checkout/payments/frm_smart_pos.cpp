/*
 * Takes one payment through an outside terminal behind a modal screen. NovoRecebimento prepares
 * and posts the order, then exec() shows the form and showEvent starts a thread running consulta.
 * That thread touches no widget: it posts queued calls, and the main thread updates the label or
 * closes the form. m_mutex guards the stop flag and the pending failure text, while m_encerrado
 * belongs to the main thread and lets the first ending win. The outcome is read from m_terminal's
 * result, not from the dialog code.
 */
#include "checkout/payments/frm_smart_pos.h"

#include "common/log/log.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMetaObject>

#include <chrono>

namespace zel::checkout {

namespace {

constexpr const char *kValidacaoChamada = "Erro na validação de dados para integração POS Controle. Verifique os "
                                          "valores informados na chamada da função!";
constexpr const char *kValidacaoFilial = "Erro na validação de dados para integração POS Controle. Verifique as "
                                         "informações no cadastro da filial!";

} // namespace

TfrmSmartPos::TfrmSmartPos(TPosControleConfig config, Clock &clock, IMsgBox &msgBox, QWidget *parent)
    : TFormKey(parent), m_config(config), m_clock(clock), m_msgBox(msgBox), m_terminal(std::move(config))
{
    setObjectName("frmSmartPos");
    MontaVeu(102);
    auto *painel = new QWidget(this);
    painel->setObjectName("layoutSmartPos");
    painel->setAttribute(Qt::WA_StyledBackground);
    painel->setStyleSheet("QWidget#layoutSmartPos { background-color: white; border-radius: 6px; }");
    // These numbers centre the panel on 1366 by 768: 383 + 600 + 383 and 184 + 400 + 184. The
    // children sit at fixed places inside it, so a new size means moving them too.
    painel->setGeometry(383, 184, 600, 400);
    auto *titulo = new QLabel("Processando recebimento via Smart POS.", painel);
    titulo->setObjectName("lblTitulo");
    titulo->setAlignment(Qt::AlignCenter);
    titulo->setStyleSheet("font-size: 22px; font-weight: bold;");
    titulo->setGeometry(0, 20, 600, 40);
    auto *aguarde = new QLabel("Aguarde . . .", painel);
    aguarde->setObjectName("lblAguarde");
    aguarde->setAlignment(Qt::AlignCenter);
    aguarde->setStyleSheet("font-size: 20px;");
    aguarde->setGeometry(0, 120, 600, 40);
    lblStatus = new QLabel(painel);
    lblStatus->setObjectName("lblStatus");
    lblStatus->setAlignment(Qt::AlignCenter);
    lblStatus->setGeometry(0, 200, 600, 30);
    lblStatus->installEventFilter(this);
    btnCancelar = new QFrame(painel);
    btnCancelar->setObjectName("btnCancelar");
    btnCancelar->setGeometry(190, 300, 220, 60);
    btnCancelar->setStyleSheet("QFrame#btnCancelar { background-color: #F43F3F; border-radius: 4px; }");
    auto *lblCancelar = new QLabel("Cancelar (Esc)", btnCancelar);
    lblCancelar->setObjectName("lblBtnCancelar");
    lblCancelar->setAlignment(Qt::AlignCenter);
    lblCancelar->setGeometry(0, 0, 220, 60);
    lblCancelar->setStyleSheet("color: white; font-size: 18px; font-weight: bold;");
    btnCancelar->installEventFilter(this);
    // The caption covers the whole frame, so a click lands on it first. eventFilter consumes the
    // release, and one click asks once.
    lblCancelar->installEventFilter(this);
}

// Destroying a std::thread that is still joinable ends the program, so the join is repeated here.
TfrmSmartPos::~TfrmSmartPos() { paraConsulta(); }

TDadosRetornoPos TfrmSmartPos::NovoRecebimento(const TDadosPagto &AData)
{
    m_terminal.Inicia(AData);
    // Writes the failure into the terminal's own result, so DadosRetorno() agrees with the
    // returned copy.
    const auto falha = [&](const std::string &msg) {
        m_terminal.AlteraRetorno([&](TDadosRetornoPos &r) {
            r.Erro = true;
            r.Msg = msg;
            r.PagtoConcluido = false;
        });
        return m_terminal.Retorno();
    };
    if (AData.NumeroVenda.empty() || AData.ValorVenda <= 0)
        return falha(kValidacaoChamada);
    if (!m_terminal.BuscaToken() || !m_terminal.BuscaIdProduto()) {
        // Copied first because falha replaces Msg with the general text; the detail then survives
        // in the log.
        const std::string detalhe = m_terminal.Retorno().Msg;
        if (!detalhe.empty())
            WriteLogFmt("POS Controle: %s", detalhe);
        return falha(kValidacaoFilial);
    }
    // An order left under this charge id by an earlier attempt goes first.
    m_terminal.CancelaVenda(true);
    if (!m_terminal.EnviarVenda())
        return falha("Erro ao enviar venda! \r\n" + m_terminal.Retorno().Msg);
    // An earlier payment on this form leaves it true, and showEvent starts no thread while it is.
    m_encerrado = false;
    exec();
    // The form can close while the thread is still finishing; after the join it can no longer
    // change the result returned below.
    paraConsulta();
    return m_terminal.Retorno();
}

void TfrmSmartPos::showEvent(QShowEvent *event)
{
    TFormKey::showEvent(event);
    // A form may be shown more than once. Assigning over a joinable thread would end the program,
    // and a finished exchange is not polled again.
    if (m_thread.joinable() || m_encerrado)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_parar = false;
    }
    m_thread = std::thread([this] { consulta(); });
}

// Answers true when the steady clock reaches fim, false once a stop is asked. With 10000 ms left
// it sleeps 20 ms, with 7 left it sleeps 7, so m_clock is read again soon even if it runs apart
// from real time.
bool TfrmSmartPos::espera(std::int64_t fim)
{
    std::unique_lock lock(m_mutex);
    while (!m_parar) {
        const std::int64_t agora = m_clock.steadyMs();
        if (agora >= fim)
            return true;
        m_cv.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(fim - agora, 20)));
    }
    return false;
}

// The thread's body. The first query goes out at once and the wait follows it. A false answer or
// an exception ends the loop through falhaStatusPendente, a payment through fechaPago, and a stop
// posts nothing.
void TfrmSmartPos::consulta()
{
    const auto parado = [this] {
        std::lock_guard lock(m_mutex);
        return m_parar;
    };
    for (;;) {
        const TDadosRetornoPos r = m_terminal.Retorno();
        if (parado() || r.Erro || r.PagtoConcluido || r.HDIDVenda.empty())
            break;
        bool ok = false;
        std::string erro;
        try {
            ok = m_terminal.BuscaStatusVenda();
        } catch (const std::exception &e) {
            erro = std::string("Erro ao buscar status venda - ") + e.what();
        }
        // A stop may have come during the request. Its answer is dropped, since the main thread is
        // already handling the ending.
        if (parado())
            return;
        // The next wait counts from the answer, before anyone sees it.
        const std::int64_t fim = m_clock.steadyMs() + m_config.IntervaloMs;
        if (!ok) {
            {
                // Stored before the call is posted: the queued call carries no argument and reads
                // the text under this lock.
                std::lock_guard lock(m_mutex);
                m_falhaPendente = erro.empty() ? m_terminal.Retorno().Msg : erro;
            }
            QMetaObject::invokeMethod(this, "falhaStatusPendente", Qt::QueuedConnection);
            return;
        }
        // Queued calls to one object run in order, so the last status is shown before fechaPago
        // closes the form.
        QMetaObject::invokeMethod(this, "mostraStatusPendente", Qt::QueuedConnection);
        if (m_terminal.Retorno().PagtoConcluido)
            break;
        if (!espera(fim))
            return;
    }
    if (parado())
        return;
    const TDadosRetornoPos r = m_terminal.Retorno();
    if (r.Erro || r.PagtoConcluido)
        QMetaObject::invokeMethod(this, "fechaPago", Qt::QueuedConnection);
}

void TfrmSmartPos::fechaPago()
{
    if (m_encerrado)
        return;
    m_encerrado = true;
    done(mrOk);
}

void TfrmSmartPos::mostraStatusPendente()
{
    if (!m_encerrado)
        mostraStatus();
}

void TfrmSmartPos::falhaStatusPendente()
{
    std::string msg;
    {
        std::lock_guard lock(m_mutex);
        msg = m_falhaPendente;
    }
    falhaStatus(msg, true);
}

// Belongs to the main thread, as the polling thread cannot join itself. The lock is released
// before the join because the thread takes it to see the flag. The join waits for a request under
// way; a second call finds nothing to join.
void TfrmSmartPos::paraConsulta()
{
    {
        std::lock_guard lock(m_mutex);
        m_parar = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Appends on each call, so a status seen in three polls is listed three times.
void TfrmSmartPos::mostraStatus()
{
    const TDadosRetornoPos r = m_terminal.Retorno();
    const std::string texto = TextoStatusPos(r.Status);
    m_statusMostrados.push_back(texto);
    lblStatus->setText(QString::fromStdString("HDID = " + r.HDIDVenda + "   Status = " + texto));
    lblStatus->setToolTip(QString::fromStdString(r.Msg));
}

void TfrmSmartPos::falhaStatus(const std::string &mensagem, bool cancelar)
{
    if (m_encerrado)
        return;
    paraConsulta();
    WriteLogFmt("POS Controle: falha ao consultar o pedido %s: %s", m_terminal.Retorno().HDIDVenda, mensagem);
    // The order must not stay open at the terminal: the operator is asked
    // to cancel it, as with Cancelar.
    if (cancelar && !m_terminal.Retorno().HDIDVenda.empty() &&
        m_msgBox.Show("Confirmar cancelar solicitação de pagamento? ", MsgBoxButtons::YesNo,
                      MsgBoxIcon::Exclamation, MsgBoxDefaultButton::Button1) == dr::Yes)
        m_terminal.CancelaVenda(false);
    // Written after CancelaVenda, which may leave its own message, so that the query's failure is
    // the final text.
    m_terminal.AlteraRetorno([&](TDadosRetornoPos &r) {
        r.Erro = true;
        r.Msg = mensagem;
        r.PagtoConcluido = false;
    });
    m_encerrado = true;
    done(mrOk);
}

// Polling goes on while the question is up, so a payment may close the form meanwhile; m_encerrado
// is tested again after the answer.
void TfrmSmartPos::btnCancelarClick()
{
    if (m_encerrado)
        return;
    if (m_msgBox.Show("Confirmar cancelar solicitação de pagamento? ", MsgBoxButtons::YesNo, MsgBoxIcon::Exclamation,
                      MsgBoxDefaultButton::Button1) != dr::Yes)
        return;
    if (m_encerrado)
        return;
    // The operator's cancellation ends the polling.
    paraConsulta();
    if (m_terminal.CancelaVenda(false)) {
        m_encerrado = true;
        done(mrCancel);
        return;
    }
    // Refused: the order may have been paid meanwhile; one look settles it.
    const TDadosRetornoPos recusa = m_terminal.Retorno();
    // recusa is a copy because the status query below may replace Msg, and the refusal's text is
    // needed if the order proves unpaid.
    WriteLogFmt("POS Controle: cancelamento do pedido %s recusado: %s", recusa.HDIDVenda, recusa.Msg);
    bool pago = false;
    try {
        pago = m_terminal.BuscaStatusVenda() && m_terminal.Retorno().PagtoConcluido;
    } catch (const std::exception &e) {
        WriteLogFmt("POS Controle: falha ao consultar o pedido %s: %s", recusa.HDIDVenda, e.what());
    }
    // A failed query counts as unpaid and keeps the refusal as the error. Both outcomes close with
    // mrOk, so the caller tells them apart by the result.
    if (!pago)
        m_terminal.AlteraRetorno([&](TDadosRetornoPos &r) {
            r.Erro = true;
            r.Msg = recusa.Msg;
            r.PagtoConcluido = false;
        });
    else
        mostraStatus();
    m_encerrado = true;
    done(mrOk);
}

// Refreshes the label and does not close the form: a payment found here is seen by consulta at its
// next turn, which posts fechaPago.
void TfrmSmartPos::lblStatusDblClick()
{
    if (m_encerrado)
        return;
    try {
        if (m_terminal.BuscaStatusVenda())
            mostraStatus();
    } catch (const std::exception &e) {
        WriteLogFmt("POS Controle: falha ao consultar o pedido: %s", e.what());
    }
}

void TfrmSmartPos::FormKeyDown(int &key, Qt::KeyboardModifiers)
{
    if (key == Qt::Key_Escape) {
        key = 0;
        btnCancelarClick();
    }
}

bool TfrmSmartPos::eventFilter(QObject *watched, QEvent *event)
{
    if (!EventoProprio(watched))
        return TFormKey::eventFilter(watched, event);
    if (watched == lblStatus && event->type() == QEvent::MouseButtonDblClick) {
        lblStatusDblClick();
        return true;
    }
    // Only the button (its frame or caption) is Cancelar.
    if ((watched == btnCancelar || btnCancelar->isAncestorOf(static_cast<QWidget *>(watched))) &&
        event->type() == QEvent::MouseButtonRelease) {
        btnCancelarClick();
        return true;
    }
    return TFormKey::eventFilter(watched, event);
}

} // namespace zel::checkout
