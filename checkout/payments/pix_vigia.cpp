/*
 * Watches the PIX charges of cancelled sales until the bank has ended them or the cashier has been
 * told of a payment. A timer tick starts a look, which gathers the charges on the main thread and
 * hands them to a worker thread that only talks to the bank. The answers come back through a
 * queued call and are applied to the record on the main thread. A busy flag under the mutex keeps
 * two looks from overlapping, so the request list has one user at a time.
 */
#include "checkout/payments/pix_vigia.h"

#include "checkout/sale/money_text.h"
#include "common/log/log.h"
#include "common/util/text.h"

#include <QMetaObject>
#include <QTimer>

namespace zel::checkout {

namespace {

/// A charge lives 3600 s at the bank; the record keeps it a little longer.
constexpr double kValidadeDias = 2.0 / 24.0;

/// The module's answer when the bank could not be asked (no answer read).
bool semResposta(const ferrant::TPixRetorno &r)
{
    // Three shapes count as no answer: an error with the credentials text, a non-error message
    // that starts with the no-answer text, and an empty status on a charge not concluded. Callers
    // must not drop a charge on such an answer, since it says nothing about its state.
    return (r.ErroCobranca && r.MsgCobranca.find("Verifique suas credenciais") != std::string::npos) ||
           (!r.ErroCobranca && r.MsgCobranca.rfind("Sem resposta do banco", 0) == 0) ||
           (r.StatusCobranca.empty() && !r.CobrancoConcluida);
}

} // namespace

// The next-look time starts at 0, so the first tick already looks. The sale and the record are
// held by reference and must outlive this object.
TVigiaPixCancelado::TVigiaPixCancelado(TSaleLifecycle &pdv, TRegistroPix &registro, QObject *parent)
    : QObject(parent), m_pdv(pdv), m_registro(registro)
{
    // The timer only looks at the checkout's clock: the looks come every
    // interval of that clock, which a test may run faster.
    m_timer = new QTimer(this);
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, &TVigiaPixCancelado::tique);
    m_timer->start();
}

// The worker uses this object's request list, and destroying a joinable std::thread would end the
// program.
TVigiaPixCancelado::~TVigiaPixCancelado() { aguardaThread(); }

void TVigiaPixCancelado::aguardaThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

// If a look is under way the 0 stays, because Olha returns before setting a new time, so another
// look follows once the answers are applied.
void TVigiaPixCancelado::Agenda() { m_proxima = 0; }

bool TVigiaPixCancelado::Ocupado() const
{
    std::lock_guard lock(m_mutex);
    return m_ocupado;
}

void TVigiaPixCancelado::tique()
{
    if (m_pdv.clock().steadyMs() < m_proxima || Ocupado())
        return;
    Olha();
}

bool TVigiaPixCancelado::Olha()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ocupado)
            return false;
    }
    aguardaThread();
    // Counted from the start of the look, and set even when no charge is found.
    m_proxima = m_pdv.clock().steadyMs() + m_intervaloMs;
    std::vector<Pedido> pedidos;
    std::unique_ptr<entities::TPontoVenda> pv;
    try {
        for (TCobrancaPix &c : m_registro.Lista()) {
            if (c.MovimentoId <= 0)
                continue;
            // Only a cancelled sale's: the open sale's charges are the
            // payment screen's, which settles them before any payment.
            auto venda = m_pdv.Connection().execute("SELECT STATUS, NUMERO FROM MOVIMENTO WHERE ID = ?",
                                                    db::Params{c.MovimentoId});
            // A sale that is missing or has no status is passed over, and its charge stays in the
            // record.
            if (venda.empty() || venda.isNull(0) || Trim(venda.getString(0)) != "C")
                continue;
            Pedido p;
            p.numeroVenda = venda.isNull(1) ? std::string("-") : Trim(venda.getString(1));
            p.cobranca = std::move(c);
            // Only a charge awaiting payment needs the bank. One already marked "N" goes along
            // without a bank object, the worker skips it and aplica shows its notice.
            if (p.cobranca.Estado == "A") {
                if (!pv)
                    pv = m_pdv.PontoVendaAtivo();
                entities::TPesFormaPagamento formas(&m_pdv.Connection());
                const std::string codigo = p.cobranca.FormaCodigo;
                formas.Table([&](entities::TFormaPagamento &f, expr::TValueExpression &filter) {
                    filter = (f.Codigo == codigo);
                });
                if (!pv || formas.Count() == 0 || !m_pdv.module().CreatePix(p.pix) || !p.pix) {
                    WriteLogFmt("Cobrança PIX %s da venda cancelada %s não consultada: forma de pagamento ou ponto de "
                                "venda ausente.",
                                p.cobranca.TxId, p.numeroVenda);
                    continue;
                }
                // The record keeps whole cents: 1234 becomes 12.34 here. The recorded id goes with
                // the request so that it names the existing charge.
                p.dados = MontaPixData(formas[0], *pv, static_cast<double>(p.cobranca.Centavos) / 100.0);
                p.dados.TxIdGerado = p.cobranca.TxId;
            }
            pedidos.push_back(std::move(p));
        }
    } catch (const std::exception &e) {
        // A failure ends the reading, but the requests gathered before it still go to the bank.
        WriteLogFmt("Falha ao ler as cobranças PIX de vendas canceladas: %s", e.what());
    }
    m_vigiadas = static_cast<int>(pedidos.size());
    if (pedidos.empty())
        return true;
    {
        // The flag is set before the thread starts; from here until respostas clears it, the main
        // thread leaves m_pedidos alone.
        std::lock_guard lock(m_mutex);
        m_ocupado = true;
        m_pedidos = std::move(pedidos);
    }
    m_thread = std::thread([this] {
        std::vector<Pedido> *lista = nullptr;
        {
            // The lock covers only taking the address. The answers are written without it, as the
            // busy flag keeps the main thread away.
            std::lock_guard lock(m_mutex);
            lista = &m_pedidos;
        }
        for (Pedido &p : *lista) {
            if (!p.pix)
                continue;
            p.resposta = p.pix->ConsultaPix(p.dados);
            // The answer to the ending replaces the query's, so aplica judges the later state,
            // including a payment made between the two calls.
            if (p.resposta.StatusCobranca == "ATIVA")
                p.resposta = p.pix->EncerraCobranca(p.dados);
        }
        QMetaObject::invokeMethod(this, "respostas", Qt::QueuedConnection);
    });
    return true;
}

void TVigiaPixCancelado::respostas()
{
    aguardaThread();
    std::vector<Pedido> pedidos;
    {
        std::lock_guard lock(m_mutex);
        pedidos = std::move(m_pedidos);
        m_pedidos.clear();
        // Cleared before the answers are applied, which work on a local list, so a new look could
        // start meanwhile without touching them.
        m_ocupado = false;
    }
    for (Pedido &p : pedidos) {
        try {
            aplica(p);
        } catch (const std::exception &e) {
            WriteLogFmt("Falha ao acertar a cobrança PIX %s da venda cancelada %s: %s", p.cobranca.TxId,
                        p.numeroVenda, e.what());
        }
    }
}

void TVigiaPixCancelado::aplica(Pedido &p)
{
    TCobrancaPix &c = p.cobranca;
    const std::string valor = CentavosTexto(c.Centavos);
    const ferrant::TPixRetorno &r = p.resposta;
    // Both the concluded flag and an end-to-end id are needed before the money counts as received.
    if (c.Estado == "A" && r.CobrancoConcluida && !r.E2eId.empty()) {
        c.Estado = "N";
        c.E2eId = r.E2eId;
    }
    if (c.Estado == "N") {
        // The money is at the bank and the sale it was for is cancelled:
        // the cashier decides with the customer now, while they are there.
        const std::string aviso = Format(
            "Pagamento PIX recebido de uma venda cancelada!\r\nVenda: %s\r\nValor: R$ %s\r\nTxId: %s\r\nE2eId: %s\r\n"
            "O valor está na conta da loja e nenhuma venda o registra.\r\nChame o supervisor para devolvê-lo ao "
            "cliente pelo banco.",
            p.numeroVenda, valor, c.TxId, c.E2eId.empty() ? std::string("-") : c.E2eId);
        WriteLog(aviso);
        // The entry leaves the record before the message box opens, so a look made while the box
        // is up would not find the charge and announce it twice.
        m_avisos.push_back(aviso);
        // Shown once, at once; the day's log keeps it.
        m_registro.Remove(c.TxId);
        m_semResposta.erase(c.TxId);
        m_pdv.msgBox().Show(aviso, MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
        return;
    }
    if (!p.pix)
        return;
    if (r.StatusCobranca.rfind("REMOVIDA", 0) == 0 || (r.CobrancoConcluida && r.E2eId.empty() && !semResposta(r))) {
        WriteLogFmt("Cobrança PIX da venda cancelada %s encerrada sem pagamento. TxId: %s Valor: %s Situação: %s",
                    p.numeroVenda, c.TxId, valor, r.StatusCobranca);
        m_registro.Remove(c.TxId);
        m_semResposta.erase(c.TxId);
        return;
    }
    // Times are in days, so 2.0 / 24.0 is two hours: a charge created at 10:00 is dropped after
    // 12:00. Without an answer it stays however old it is, since it may have been paid.
    if (!semResposta(r) && m_pdv.clock().now() > c.Criacao + kValidadeDias) {
        // Past its life at the bank, which answers: nothing more to watch.
        WriteLogFmt("Cobrança PIX da venda cancelada %s vencida sem pagamento. TxId: %s Valor: %s Situação: %s",
                    p.numeroVenda, c.TxId, valor, r.StatusCobranca);
        m_registro.Remove(c.TxId);
        m_semResposta.erase(c.TxId);
        return;
    }
    // insert reports true only for an id not yet in the set, so repeated looks log the charge
    // once.
    if (m_semResposta.insert(c.TxId).second)
        WriteLogFmt("Cobrança PIX da venda cancelada %s ainda não encerrada no banco; segue vigiada. TxId: %s "
                    "Situação: %s %s",
                    p.numeroVenda, c.TxId, r.StatusCobranca, r.MsgCobranca);
}

} // namespace zel::checkout
