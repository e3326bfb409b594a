/*
 * Takes card payments through the TEF client, and also runs its administrative menu and reads a
 * CPF on the PIN pad. A payment attaches a panel to the open payment screen, creates and
 * configures the client on first use, binds the callbacks to the panel and starts the transaction;
 * later payments and the pending-transaction calls reuse that client. The menu and the CPF reading
 * each create a client of their own. The reading runs on a worker thread, so callbacks hop to the
 * thread of their target object, and a shared flag makes the other operations refuse or wait
 * meanwhile.
 */
#include "checkout/payments/tef_pagamento.h"

#include "checkout/forms/frm_recebimento_venda.h"
#include "checkout/sale/money_text.h"
#include "common/fault/fault_point.h"
#include "common/log/log.h"
#include "common/util/text.h"

#include <QApplication>
#include <QCoreApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QThread>

#include <charconv>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

namespace zel::checkout {

namespace {

using ferrant::Ref;
using ferrant::TModalResult;
using ferrant::TStringList;
using ferrant::TTefDialData;

/// Runs f on the object's thread and waits for it; nothing when the
/// object is gone.
template <typename F>
void naThreadDe(QObject *alvo, F &&f)
{
    // A blocking queued call to the current thread would wait for itself forever, hence the direct
    // call in that case. From another thread the caller stops until f has run, which lets f use
    // the caller's locals by reference, but the target thread must be turning its event loop.
    if (!alvo)
        return;
    if (QThread::currentThread() == alvo->thread())
        f();
    else
        QMetaObject::invokeMethod(alvo, std::forward<F>(f), Qt::BlockingQueuedConnection);
}

// Lets pending paints through but holds back keys and clicks, so the operator cannot start
// something else while the payment is being set up.
void repinta() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

/// The instalments typed: a whole number of at least 1, else 1.
int parcelasDe(const std::optional<std::string> &resposta)
{
    if (!resposta)
        return 1;
    const std::string t = Trim(*resposta);
    int n = 0;
    const auto [fim, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // from_chars must consume the whole trimmed text: " 3 " gives 3, while "3x" stops at the x and
    // gives 1. "0", a negative number, an empty text and a number too large for int give 1 as
    // well.
    if (t.empty() || ec != std::errc() || fim != t.data() + t.size() || n < 1)
        return 1;
    return n;
}

std::string mensagemErro(const Ref<ferrant::IError> &erro)
{
    // A call can fail without filling in its error object, so a fixed text stands in for the
    // missing message.
    return erro ? erro->GetMessage() : std::string("Falha sem mensagem no módulo.");
}

} // namespace

TTefPagamento::TTefPagamento(TSaleLifecycle &pdv, std::string cnpjSoftwareHouse)
    : m_pdv(pdv), m_cnpjSoftwareHouse(std::move(cnpjSoftwareHouse))
{
}

TTefPagamento::~TTefPagamento()
{
    // The wait comes before the join because the reading hands screen work to the main thread, and
    // a plain join there would stop the events that work needs. The join itself is needed since
    // destroying a std::thread that is still joinable ends the program.
    AguardaLeituraCpf();
    if (m_leitura.joinable())
        m_leitura.join();
}

// Fixes the panel and hooks from outside. While a panel is fixed, LigaTelaRecebimento changes
// nothing; passing null lifts that, and the next payment attaches to the open screen again.
void TTefPagamento::UsaTela(TSitefPanel *painel, TTefTela tela)
{
    m_painel = painel;
    m_tela = std::move(tela);
    m_telaFixa = painel != nullptr;
    if (painel)
        m_painelProprio.reset();
}

// Gives the open payment screen a panel and fills the hooks that the payment uses to reach that
// screen. Without an open screen the current panel and hooks stay as they are.
void TTefPagamento::LigaTelaRecebimento()
{
    TfrmRecebimentoVenda *atual = TfrmRecebimentoVenda::Atual();
    if (m_telaFixa || !atual)
        return;
    QWidget *host = atual->LayoutSitefDll();
    // One panel per screen: a second payment on the same screen finds its panel already under this
    // host and keeps it.
    if (m_painel && m_painel->parentWidget() == host)
        return;
    auto *painel = new TSitefPanel(m_pdv.msgBox(), host);
    painel->setGeometry(host->rect());
    painel->show();
    const QPointer<TfrmRecebimentoVenda> tela = atual;
    // Looks the widget up by name at each call and gives null once the screen is gone. The hooks
    // can outlive the screen, so they hold this guarded lookup rather than widget pointers.
    auto filho = [tela](const char *nome) -> QWidget * { return tela ? tela->findChild<QWidget *>(nome) : nullptr; };
    painel->ObservaLista(filho("lvFormasPagto"));
    painel->FocaLista = [filho] {
        if (QWidget *l = filho("lvFormasPagto"))
            l->setFocus();
    };
    painel->MostraMensagemTef = [filho](const std::string &texto) {
        if (auto *l = qobject_cast<QLabel *>(filho("lblTEF")))
            l->setText(QString::fromStdString(texto));
    };
    TTefTela t;
    t.LayoutTef = [tela, filho](bool visivel, const std::string &texto) {
        if (!tela)
            return;
        QWidget *layout = tela->LayoutTEF();
        // The printing picture and text and the TEF ones take turns: showing one pair hides the
        // other.
        for (const char *nome : {"imgImpressora", "lblImpressao"})
            if (QWidget *w = filho(nome))
                w->setVisible(!visivel);
        for (const char *nome : {"imgTEF", "lblTEF"})
            if (QWidget *w = filho(nome))
                w->setVisible(visivel);
        if (auto *l = qobject_cast<QLabel *>(filho("lblTEF")); l && visivel)
            l->setText(QString::fromStdString(texto));
        layout->setVisible(visivel);
        if (visivel)
            layout->raise();
    };
    t.HabilitaTela = [filho](bool on) {
        if (QWidget *w = filho("ScaledLayout"))
            w->setEnabled(on);
    };
    t.FocaLista = painel->FocaLista;
    t.FocaValor = [tela] {
        if (tela)
            tela->ValorReceber()->setFocus();
    };
    t.SubTotal = [filho]() -> double {
        auto *e = qobject_cast<QLineEdit *>(filho("edtSubTotal"));
        // The subtotal comes from the text on the screen: a text read as 1234 centavos returns
        // 12.34. A missing edit or unreadable text returns 0.0.
        const auto c = e ? ParseCentavos(e->text().toStdString()) : std::nullopt;
        return c ? static_cast<double>(*c) / 100.0 : 0.0;
    };
    // Panel and hooks are replaced together, so both refer to the same screen.
    m_painel = painel;
    m_tela = std::move(t);
}

// Gives the attached panel or, when there is none or its screen has destroyed it, a hidden
// stand-alone one made once and kept. The callbacks therefore have a panel to be bound to even
// with no payment screen open.
TSitefPanel *TTefPagamento::Painel()
{
    if (m_painel)
        return m_painel;
    if (!m_painelProprio) {
        m_painelProprio = std::make_unique<TSitefPanel>(m_pdv.msgBox());
        m_painelProprio->hide();
    }
    return m_painelProprio.get();
}

// Fills what depends on the point of sale and is the same for payments, the menu and the CPF
// reading. Amounts, transaction type and panel callbacks are left to the caller.
TTefDialData TTefPagamento::DadosPontoVenda(const entities::TPontoVenda &pv) const
{
    TTefDialData d;
    d.CnpjEmpresa = RemoveMaskChars(pv.FilialCnpj.GetValue());
    d.OperadoraTef = static_cast<std::int16_t>(pv.OperadoraTef.GetValue());
    d.PathTef = pv.TefCaminhoArquivo.GetValue();
    d.CodigoLojaSitef = pv.TefCodigoLojaSitef.GetValue();
    d.EnderecoIpSitef = pv.TefEnderecoIpSitef.GetValue();
    d.NumeroTerminalSitef = pv.TefNumeroTerminalSitef.GetValue();
    d.NumeroVias = pv.TefNumeroVias.GetValue();
    d.NumeroMaximoCartoes = pv.TefMaxCartoes.GetValue();
    d.CnpjSoftwareHouse = m_cnpjSoftwareHouse;
    // Settling the pending cards asks the sale: a card booked on a sale
    // whose closing began is confirmed, any other undone. The database is
    // read on the main thread, whatever thread the client runs on; no
    // answer leaves the client to settle by its files alone.
    d.OnTransacaoMantida = [pdv = &m_pdv](const std::string &nsu, const std::string &documento, double) {
        // Two flags keep "not kept" apart from "could not be asked". The exception is caught
        // inside the hop, where it would otherwise escape into the main thread's event handling,
        // and a new one is thrown on the client's own thread below.
        bool mantida = false, respondida = false;
        naThreadDe(QCoreApplication::instance(), [&] {
            try {
                mantida = pdv->CartaoMantido(nsu, documento);
                respondida = true;
            } catch (const std::exception &e) {
                WriteLog("Consulta do cartão NSU " + nsu + " nas vendas falhou: " + e.what());
            }
        });
        if (!respondida)
            throw std::runtime_error("venda do cartão NSU " + nsu + " não consultada");
        return mantida;
    };
    // A confirmed card's vouchers come once: kept on disk before its
    // backup goes, a stop at any moment after finds them.
    d.OnViasEntregues = [guarda = &GuardaVias](const TStringList &vias) {
        const std::vector<std::string> copia = vias;
        naThreadDe(QCoreApplication::instance(), [&] {
            // The handler is read through a pointer to the member when the vouchers arrive, so one
            // assigned after this data was built is still used. This object must therefore outlive
            // the client that holds the callback.
            if (*guarda)
                (*guarda)(copia);
        });
    };
    return d;
}

// Creates a client and loads its configuration. _Tef and vTefDialDataConf are stored only after
// both succeed, so a failure leaves _Tef empty and the next payment tries again from the start;
// falha then holds the reason.
bool TTefPagamento::criaTef(const entities::TPontoVenda &pv, std::int16_t tipoTransacao, double subTotal,
                            std::string &falha)
{
    ferrant::Ref<ferrant::ITef> tef;
    if (!m_pdv.module().CreateTef(tef)) {
        falha = "TEF não criado: " + m_pdv.module().ErrorStr();
        return false;
    }
    TTefDialData d = DadosPontoVenda(pv);
    d.ValorSubTotal = subTotal;
    // "T" or "t" switches this on; any other value, an empty one included, leaves it off.
    d.ConfirmarAntesDeImprimir =
        QString::fromStdString(pv.TefConfirmarAntesDaImpressao.GetValue()).compare("T", Qt::CaseInsensitive) == 0;
    d.TipoTransacao = tipoTransacao;
    d.QtdParcela = 0;
    // Bound before the configuration is loaded, so that messages and questions the client raises
    // during the load already reach the panel.
    LigaCallbacks(d);
    TSitefPanel *painel = Painel();
    painel->PassoSitef("Carregando configurações ...");
    painel->vCancelaOperacaoSitef = false;
    ferrant::Ref<ferrant::IError> erro;
    if (!tef->CarregarConfiguracaoTEF(d, erro.put())) {
        falha = "Configuração do TEF falhou: " + mensagemErro(erro);
        return false;
    }
    vTefDialDataConf = std::move(d);
    _Tef = std::move(tef);
    return true;
}

// True means the client reported its pending transactions as settled; a client that could not be
// created, or a failed call, is logged and gives false.
bool TTefPagamento::ConcluiTransacoesPendentes()
{
    AguardaLeituraCpf();
    if (!_Tef) {
        // The first use of the TEF in this run.
        auto pv = m_pdv.PontoVendaPorCodigo(m_pdv.vCodPontoVenda);
        // This text is the reason logged when the point of sale is missing: the test below then
        // stops before criaTef, which would have replaced it.
        std::string falha = "ponto de venda não encontrado";
        if (!pv || !criaTef(*pv, 1, 0, falha)) {
            WriteLog("Transações TEF pendentes não concluídas: " + falha);
            return false;
        }
    }
    // The client, started if it was not, settles what the stopped run left.
    ferrant::Ref<ferrant::IError> erro;
    if (_Tef->CancelarTransacoesPendentes(erro.put()))
        return true;
    WriteLog("Falha ao concluir as transações TEF pendentes: " + mensagemErro(erro));
    return false;
}

void TTefPagamento::LigaCallbacks(TTefDialData &dados)
{
    // The callbacks outlive a payment screen (the client binds them again
    // for the sale's vouchers), so they reach the panel through a guarded
    // pointer and answer "go back" once it is gone.
    QPointer<TSitefPanel> painel = m_painel ? m_painel.data() : Painel();
    dados.OnExibeMsgTef = [painel](const std::string &m, std::int32_t op, TModalResult &r) {
        naThreadDe(painel.data(), [&] {
            // Tested again after the hop, because the panel may have been destroyed between the
            // request and its run. The caller's result then stays unchanged.
            if (painel)
                painel->ExibeMsgTef(m, op, r);
        });
    };
    dados.OnExibeMenuSitef = [painel](const std::string &t, const TStringList &o, std::int32_t &item, bool &voltar) {
        // The default is set before the hop: if the panel is gone the lambda does not run and "go
        // back" stands. With a panel it is reset to false, as the handler does not set it on each
        // of its paths.
        voltar = true;
        naThreadDe(painel.data(), [&] {
            if (painel) {
                voltar = false;
                painel->SitefExibeMenu(t, o, item, voltar);
            }
        });
    };
    dados.OnObtemCampoSitef = [painel](const std::string &t, std::int32_t mn, std::int32_t mx, std::int32_t tipo,
                                       std::int32_t op, std::string &resp, bool &dig, bool &voltar) {
        voltar = true;
        naThreadDe(painel.data(), [&] {
            if (painel) {
                voltar = false;
                painel->SiTefObtemCampo(t, mn, mx, tipo, op, resp, dig, voltar);
            }
        });
    };
    dados.OnAguardaRespostaSitef = [painel](const std::string &a, std::int32_t s, bool &interromper) {
        // With no panel left nobody could cancel any more, so the default interrupts the client
        // instead of letting it wait on.
        interromper = true;
        naThreadDe(painel.data(), [&] {
            if (painel) {
                interromper = false;
                painel->SitefAguardaResposta(a, s, interromper);
            }
        });
    };
}

// Undoes both kinds of waiting screen, whichever was shown. Callers move the focus after this
// call, because a disabled widget does not accept it.
void TTefPagamento::EscondeTef()
{
    if (m_tela.LayoutTef)
        m_tela.LayoutTef(false, {});
    // Uses the stand-alone panel only if it already exists; calling Painel() here would create one
    // just to hide it.
    if (TSitefPanel *p = m_painel ? m_painel.data() : m_painelProprio.get())
        p->Mostra(false);
    if (m_tela.HabilitaTela)
        m_tela.HabilitaTela(true);
}

// Runs one card payment from waiting screen to result. A value is returned only for an approved
// card; refusal, cancellation and errors give none, after the screen is restored and the operator
// told. The approved card is neither booked nor confirmed here, so the caller must book what it
// receives.
std::optional<TPagamentoCartao> TTefPagamento::PagaTef(const entities::TFormaPagamento &forma, double valor,
                                                       double valorJaPago)
{
    IMsgBox &msg = m_pdv.msgBox();
    // A reading in progress holds the PIN pad, so the payment is refused at once rather than
    // queued behind it.
    if (m_lendoCpf) {
        msg.Show(kLeituraEmCurso, MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
        return std::nullopt;
    }
    auto pv = m_pdv.PontoVendaPorCodigo(m_pdv.vCodPontoVenda);
    if (!pv) {
        msg.Show("Erro ao Carregar Configuração do TEF", MsgBoxButtons::OK, MsgBoxIcon::Error,
                 MsgBoxDefaultButton::Button1);
        return std::nullopt;
    }
    const int operadora = pv->OperadoraTef.GetValue();
    LigaTelaRecebimento();
    TSitefPanel *painel = Painel();

    // The waiting screen first.
    if (operadora == 4) {
        // This kind shows its progress and prompts on the step panel and leaves the screen
        // enabled, so the payment-form list can still receive the Esc that cancels. The others
        // disable the screen and show a plain notice.
        painel->Mostra(true);
        painel->PassoSitef("");
    } else {
        if (m_tela.HabilitaTela)
            m_tela.HabilitaTela(false);
        if (m_tela.LayoutTef)
            m_tela.LayoutTef(true, "Operação com Cartão.");
    }
    repinta();
    vTefDialDataConf.OperadoraTef = static_cast<std::int16_t>(operadora);
    // Without a screen to read the subtotal from, the amount being paid stands in for it.
    const double subTotal = m_tela.SubTotal ? m_tela.SubTotal() : valor;

    // The client is configured once and kept, so a later payment skips this block and passes its
    // own values in vTefDialDataConf.
    if (!_Tef) {
        auto tipo = static_cast<std::int16_t>(forma.TipoTransacaoCartao.GetValue());
        // This type goes into the configuration load; the transaction further down takes the
        // form's own type again.
        if (forma.TipoPrimitivo.GetValue() == 14 && forma.TipoGpTef.GetHasValue())
            tipo = 4;
        std::string falha;
        if (!criaTef(*pv, tipo, subTotal, falha)) {
            // The operator sees one message whatever failed; the log says what.
            WriteLog(falha);
            EscondeTef();
            // The waiting screen was taken down first, so the message does not appear over a
            // disabled screen, and the focus returns to the amount to allow another try.
            msg.Show("Erro ao Carregar Configuração do TEF", MsgBoxButtons::OK, MsgBoxIcon::Error,
                     MsgBoxDefaultButton::Button1);
            if (m_tela.FocaValor)
                m_tela.FocaValor();
            return std::nullopt;
        }
    }

    try {
        painel->PassoSitef("Carregando configurações ...");
        int vNParcCartao = 1;
        // Instalments are asked for type 3 alone; other types go with 1. Cancelling the question
        // does not stop the payment: parcelasDe turns the missing answer into 1 instalment.
        if (forma.TipoTransacaoCartao.GetValue() == 3) {
            std::optional<std::string> resposta;
            if (m_tela.Pergunta) {
                resposta = m_tela.Pergunta("Parcelas Cartão", "Informe a quantidade de parcelas: ", "1");
            } else {
                QInputDialog pergunta(painel->window());
                pergunta.setObjectName("frmParcelasCartao");
                pergunta.setWindowTitle(QString::fromUtf8("Parcelas Cartão"));
                pergunta.setLabelText("Informe a quantidade de parcelas: ");
                pergunta.setTextValue("1");
                if (pergunta.exec() == QDialog::Accepted)
                    resposta = pergunta.textValue().toStdString();
            }
            vNParcCartao = parcelasDe(resposta);
        }
        // A reference, not a copy: the sale's values overwrite those of the previous payment while
        // the point-of-sale settings loaded earlier remain.
        TTefDialData &d = vTefDialDataConf;
        d.ValorSubTotal = subTotal;
        d.Valor = valor;
        d.ValorJaPago = valorJaPago;
        // Ties the transaction to the current sale by its id; with no sale open the document is
        // left empty.
        d.DocumentoVinculado = m_pdv.vMovimento ? std::to_string(m_pdv.vMovimento->Id.GetValue()) : std::string();
        d.TipoTransacao = static_cast<std::int16_t>(forma.TipoTransacaoCartao.GetValue());
        d.QtdParcela = static_cast<std::int16_t>(vNParcCartao);
        // Bound again for each payment, since the screen and its panel may be new while the client
        // still carries callbacks for the earlier one.
        LigaCallbacks(d);
        painel->TipoTransacao = d.TipoTransacao;
        // The panel gets the same count as QtdParcela, so its automatic answer to the client's
        // instalment question agrees with the request.
        painel->vNParcCartao = vNParcCartao;
        // Clears a request left by an earlier payment; otherwise the first wait would interrupt
        // this one. It must come before IniciarTEF.
        painel->vCancelaOperacaoSitef = false;

        // Returns when the transaction is over. Meanwhile the callbacks run the panel's nested
        // event loops, which is how the operator's keys get through.
        const ferrant::TDadosRetornoTef r = _Tef->IniciarTEF(d);
        if (r.StatusTEF) {
            // Approved by the manager, not confirmed, not booked: the next
            // start confirms or undoes it.
            ZEL_FAULT_POINT("tessik.card-approved");
            EscondeTef();
            if (m_tela.FocaLista)
                m_tela.FocaLista();
            TPagamentoCartao pago;
            pago.Nsu = r.NSU;
            pago.NumeroAutorizacao = r.CodigoAutorizacaoTransacao;
            pago.IdTransacaoPix = r.TxIdPix;
            pago.E2eIdPix = r.E2eIdPix;
            pago.IdBandeiraCartaoSefaz = r.IdBandeiraCartaoSefaz;
            pago.TerminalTef = r.TerminalTef;
            pago.NumeroParcelas = r.QtdParcelas;
            return pago;
        }
        // Reads and clears the request in one step. It decides the message: set, the operator
        // cancelled; clear, the client's own text in r.Msg is shown.
        const bool cancelada = painel->vCancelaOperacaoSitef.exchange(false);
        EscondeTef();
        msg.Show(cancelada ? std::string("Transação cancelada pelo operador!")
                           : "Erro na transação TEF. Se necessário, repita a operação! \r\n" + r.Msg,
                 MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
        if (m_tela.FocaLista)
            m_tela.FocaLista();
        return std::nullopt;
    } catch (const std::exception &e) {
        // An exception takes the same way out as a refusal: without this the screen could stay
        // disabled behind the TEF notice.
        EscondeTef();
        msg.Show(std::string("Erro ao iniciar o TEF. ") + e.what(), MsgBoxButtons::OK, MsgBoxIcon::Error,
                 MsgBoxDefaultButton::Button1);
        if (m_tela.FocaLista)
            m_tela.FocaLista();
        return std::nullopt;
    }
}

// Takes the vouchers waiting in the client and leaves its list empty, so a second call does not
// return them again. No client, a failed call or no list gives an empty result.
std::vector<std::string> TTefPagamento::ViasTransacoesPendentes()
{
    if (!_Tef)
        return {};
    // The wait may turn the event loop, so screen events can run before this call continues.
    AguardaLeituraCpf();
    TStringList *vias = nullptr;
    ferrant::Ref<ferrant::IError> erro;
    if (!_Tef->ImprimirTransacoesPendentes(&vias, erro.put())) {
        WriteLog("Falha ao finalizar as transações TEF pendentes: " + mensagemErro(erro));
        return {};
    }
    if (!vias)
        return {};
    // The list is the library's: copied, then emptied so the next sale
    // prints only its own vouchers.
    std::vector<std::string> copia = *vias;
    vias->clear();
    return copia;
}

std::string TTefPagamento::ImprimirTransacoesPendentes()
{
    std::string texto;
    // Each voucher ends with a form feed, the last one included: vouchers "A" and "B" become
    // "A\fB\f", and none gives an empty text. As the vouchers are taken from the client here, the
    // text must not be dropped by the caller.
    for (const std::string &via : ViasTransacoesPendentes())
        texto += via + '\f';
    return texto;
}

// Same request to the client as in ConcluiTransacoesPendentes, but it creates no client when there
// is none, and a failure is logged without being reported to the caller.
void TTefPagamento::CancelarTransacoesPendentes()
{
    if (!_Tef)
        return;
    AguardaLeituraCpf();
    ferrant::Ref<ferrant::IError> erro;
    if (!_Tef->CancelarTransacoesPendentes(erro.put()))
        WriteLog("Falha ao cancelar as transações TEF pendentes: " + mensagemErro(erro));
}

// Opens the client's administrative menu on a separate client, so the one kept for payments and
// its configuration are not disturbed. The panel lives on the stack for the length of the call.
void TTefPagamento::Administrativo(const ferrant::TTEFExibeMsg &exibeMsg, QWidget *host)
{
    IMsgBox &msg = m_pdv.msgBox();
    if (m_lendoCpf) {
        // The reading holds the TEF client until the PIN pad answers.
        msg.Show(kLeituraEmCurso, MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
        return;
    }
    auto pv = m_pdv.PontoVendaPorCodigo(m_pdv.vCodPontoVenda);
    ferrant::Ref<ferrant::ITef> tef;
    if (!pv || !m_pdv.module().CreateTef(tef)) {
        WriteLog("TEF administrativo não criado: " + m_pdv.module().ErrorStr());
        return;
    }
    // The SiTef client's menus need a panel while its functions run.
    TSitefPanel painel(msg, host);
    painel.setObjectName("layoutSitefDll");
    // Centres the panel: in a host 1024 wide, the 640-wide panel goes to (1024 - 640) / 2 = 192. A
    // host smaller than the panel would give a negative offset, which max turns into 0.
    if (host)
        painel.move(std::max(0, (host->width() - painel.width()) / 2),
                    std::max(0, (host->height() - painel.height()) / 2));
    const QPointer<TSitefPanel> anterior = m_painel;
    // Set before LigaCallbacks, which binds to whatever m_painel holds at that moment.
    m_painel = &painel;

    TTefDialData d = DadosPontoVenda(*pv);
    d.ValorSubTotal = 0;
    d.ConfirmarAntesDeImprimir = false;
    d.TipoTransacao = 1;
    d.QtdParcela = 1;
    LigaCallbacks(d);
    // Replaces the message handler LigaCallbacks has just bound, so it has to come after that
    // call: messages go to the caller's screen, while menus and fields stay with the panel.
    d.OnExibeMsgTef = exibeMsg;
    // The vouchers of a card the menu's start settles print with its
    // report below; kept for the sale as well they would print twice.
    d.OnViasEntregues = nullptr;
    if (d.OperadoraTef == 4)
        painel.Mostra(true);

    TStringList *vias = nullptr;
    try {
        ferrant::Ref<ferrant::IError> erro;
        if (!tef->CarregarConfiguracaoTEF(d, erro.put()))
            throw std::runtime_error(mensagemErro(erro));
        // The result is kept and tested only after printing, so vouchers the menu produced are
        // printed even when it reports failure.
        const bool ok = tef->ADM(0);
        vias = &tef->ImprimirComprovanteADM();
        const std::vector<std::string> linhas = *vias;
        if (!linhas.empty()) {
            ferrant::Ref<ferrant::INFCe> nfce;
            if (m_pdv.module().CreateNFCe(nfce))
                nfce->ImprimirViasTef(linhas, m_pdv.vModeloImpressoraTef);
            else
                WriteLog("Comprovante administrativo do TEF não impresso: " + m_pdv.module().ErrorStr());
        }
        if (!ok)
            throw std::runtime_error("ADM");
    } catch (const std::exception &e) {
        WriteLog(std::string("TEF administrativo: ") + e.what());
        msg.Show("Não foi possível acessar opções adiministrativas do TEF.", MsgBoxButtons::OK, MsgBoxIcon::Error,
                 MsgBoxDefaultButton::Button1);
    }
    // Done outside the try so that the list is emptied after a failure too. vias is still null
    // when the error came before the menu ran.
    if (vias)
        vias->clear();
    painel.Mostra(false);
    // The panel is destroyed on return, so the earlier one is put back for the next payment.
    m_painel = anterior;
}

// Starts a CPF reading on a worker thread and returns without waiting for it. False means another
// reading is still running and no handler of tela will be called; true covers both a started
// reading and the case with nothing to read from, where SemLeitura is called at once.
bool TTefPagamento::LeituraCpfPinPad(QWidget *contexto, TLeituraCpfTela tela)
{
    // Testing and setting in one step lets a single caller through even if two arrive together.
    if (m_lendoCpf.exchange(true))
        return false;
    // The previous reading has finished but its thread object may still be joinable, and assigning
    // a new thread over a joinable one ends the program.
    if (m_leitura.joinable())
        m_leitura.join();
    auto pv = m_pdv.PontoVendaPorCodigo(m_pdv.vCodPontoVenda);
    // A missing point of sale gives 0, which takes the branch without a reading; past that branch
    // pv is therefore known to hold a value.
    const int operadora = pv ? pv->OperadoraTef.GetValue() : 0;
    if (operadora != 3 && operadora != 4) {
        if (tela.SemLeitura)
            tela.SemLeitura();
        m_lendoCpf = false;
        return true;
    }
    TTefDialData d = DadosPontoVenda(*pv);
    d.ValorSubTotal = 0;
    d.ConfirmarAntesDeImprimir = false;
    d.TipoTransacao = 1;
    // The payment screen's handlers for the client, on a panel of its own
    // that lives as long as the reading.
    auto *painel = new TSitefPanel(m_pdv.msgBox(), contexto);
    painel->hide();
    // m_painel is swapped just while the callbacks are bound: they keep their own pointer to this
    // panel, and payments go on using the earlier one.
    const QPointer<TSitefPanel> anterior = m_painel;
    m_painel = painel;
    LigaCallbacks(d);
    m_painel = anterior;

    auto compartilhada = std::make_shared<TLeituraCpfTela>(std::move(tela));
    QPointer<QWidget> ctx = contexto;
    QPointer<TSitefPanel> guarda = painel;
    m_leitura = std::thread([this, d = std::move(d), compartilhada, ctx, guarda]() mutable {
        const TLeituraCpfTela &t = *compartilhada;
        // Screen work runs on the thread of contexto, one piece at a time, with the worker waiting
        // for each. Once contexto is gone, the pieces are skipped.
        auto naTela = [&](auto f) { naThreadDe(ctx.data(), f); };
        try {
            ferrant::Ref<ferrant::ITef> tef;
            if (m_pdv.module().CreateTef(tef)) {
                ferrant::Ref<ferrant::IError> erro;
                if (!tef->CarregarConfiguracaoTEF(d, erro.put()))
                    throw std::runtime_error(mensagemErro(erro));
                naTela([&] {
                    if (t.Aguarde)
                        t.Aguarde("Aguarde a captura de CPF no Pin Pad. Pressione o botão ANULA no Pin Pad para "
                                  "cancelar!");
                });
                // Blocks the worker, not the screen, until the PIN pad answers.
                const std::string cpf = tef->ObtemCpf(0);
                naTela([&] {
                    if (t.Cpf)
                        t.Cpf(cpf);
                });
            } else {
                WriteLog("TEF da leitura de CPF não criado.");
            }
        } catch (const std::exception &e) {
            WriteLog(std::string("Leitura de CPF no Pin Pad: ") + e.what());
            naTela([&] {
                if (t.Falha)
                    t.Falha();
            });
        }
        // Reached after success, after a failure and when no client could be created, so Fim is
        // the place for the caller's clean-up. The panel is deleted here because a widget must be
        // destroyed on its own thread.
        naTela([&] {
            if (t.Fim)
                t.Fim();
            delete guarda.data();
        });
        // Cleared last: whoever waits on the flag may go on at once, and by now the reading's
        // client has been released and its screen work is done.
        m_lendoCpf = false;
    });
    return true;
}

// Waits for a running reading for up to two minutes and joins its thread once it is finished. With
// no reading running it returns without delay.
void TTefPagamento::AguardaLeituraCpf()
{
    // The reading hands its screen work to this thread: keep it turning.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (m_lendoCpf && std::chrono::steady_clock::now() < limite) {
        // Only the main thread turns events here; another thread just sleeps between tests.
        // Without this the worker's blocking calls to the screen would not complete and the flag
        // would stay set until the limit.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // Past the limit the thread is left running and the case logged, since a join would block the
    // caller for as long as the PIN pad does not answer.
    if (m_lendoCpf)
        WriteLog("A leitura de CPF no Pin Pad não terminou.");
    else if (m_leitura.joinable())
        m_leitura.join();
}

} // namespace zel::checkout
