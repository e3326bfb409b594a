#include "checkout/forms/frm_recebimento_venda.h"

#include "checkout/forms/frm_tem_acesso.h"
#include "checkout/sale/money_text.h"
#include "common/fault/fault_point.h"
#include "kit/scaled_layout.h"
#include "common/log/log.h"
#include "common/util/switches.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QProgressBar>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace zel::checkout {

namespace {

TfrmRecebimentoVenda *g_atual = nullptr;

enum FormaRole { CodigoForma = Qt::UserRole + 1, NomeForma };
enum UsadaRole { NomeUsada = Qt::UserRole + 1, ValorUsada };

QLabel *rotulo(QWidget *parent, const char *name, const QString &text, const QRect &geometry, int fontSize = 16)
{
    auto *label = new QLabel(text, parent);
    if (name && *name)
        label->setObjectName(name);
    label->setGeometry(geometry);
    // Black in every state: a panel shown while the screen takes no keys
    // ("Enviando Nota Fiscal") is read, not greyed out.
    label->setStyleSheet(QString("font-size: %1px; color: black;").arg(fontSize));
    return label;
}

// A figure with its caption above it; `alturaLegenda` lets a long caption
// wrap onto a second line on a narrow screen rather than shrink its type.
QLineEdit *valor(QWidget *parent, const char *name, const QString &caption, const QRect &geometry, bool readOnly,
                 int alturaLegenda = 22)
{
    auto *legenda = rotulo(parent, "", caption,
                           QRect(geometry.x(), geometry.y() - alturaLegenda - 2, geometry.width(), alturaLegenda));
    legenda->setWordWrap(true);
    legenda->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    auto *edit = new QLineEdit("0,00", parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit->setReadOnly(readOnly);
    edit->setStyleSheet("font-size: 22px; color: black;");
    return edit;
}

QWidget *painel(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setStyleSheet(QString("QWidget#%1 { background-color: white; border-radius: 6px; }").arg(name));
    return widget;
}

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

} // namespace

TfrmRecebimentoVenda *TfrmRecebimentoVenda::Atual() { return g_atual; }

TfrmRecebimentoVenda::TfrmRecebimentoVenda(TSaleLifecycle &pdv, TRetornoVenda &retorno, TEnvioNota *envio,
                                           IProvedorPagamento *provedor, QWidget *parent)
    : TFormKey(parent), m_pdv(pdv), m_retorno(retorno), m_envio(envio), m_provedor(provedor)
{
    g_atual = this;
    setObjectName("frmRecebimentoVenda");
    MontaVeu(128);

    ScaledLayout = new QWidget(this);
    ScaledLayout->setObjectName("ScaledLayout");
    ScaledLayout->setGeometry(0, 0, 1366, 768);

    layoutRecebimento = painel(ScaledLayout, "layoutRecebimento", QRect(183, 84, 1000, 600));
    auto *titulo = rotulo(layoutRecebimento, "lblFinalizarVenda", "FINALIZAR VENDA", QRect(0, 10, 1000, 40), 28);
    titulo->setAlignment(Qt::AlignCenter);
    rotulo(layoutRecebimento, "lblSelecioneForma", "SELECIONE A FORMA DE PAGAMENTO", QRect(20, 60, 460, 24), 16);
    lvFormasPagto = new QListView(layoutRecebimento);
    lvFormasPagto->setObjectName("lvFormasPagto");
    lvFormasPagto->setGeometry(20, 90, 460, 390);
    m_formas = new QStandardItemModel(lvFormasPagto);
    lvFormasPagto->setModel(m_formas);
    lvFormasPagto->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvFormasPagto->setStyleSheet("font-size: 20px;");
    lvFormasPagto->verticalScrollBar()->setStyleSheet("QScrollBar:vertical { width: 6px; }");
    lvFormasPagto->horizontalScrollBar()->setStyleSheet("QScrollBar:horizontal { height: 6px; }");
    edtPesForma = new QLineEdit(layoutRecebimento);
    edtPesForma->setObjectName("edtPesForma");
    edtPesForma->setGeometry(20, 490, 460, 36);
    edtPesForma->setPlaceholderText("ou informe o código para localizar");
    edtPesForma->setStyleSheet("font-size: 20px;");

    edtSubTotal = valor(layoutRecebimento, "edtSubTotal", "Sub Total", QRect(520, 90, 220, 40), true);
    edtRestante = valor(layoutRecebimento, "edtRestante", "Saldo a Pagar", QRect(760, 90, 220, 40), true);
    edtTroco = valor(layoutRecebimento, "edtTroco", "Troco", QRect(760, 180, 220, 40), true, 42);
    edtValorReceber = valor(layoutRecebimento, "edtValorReceber", "Informe o Valor Recebido", QRect(520, 180, 220, 40),
                            false, 42);
    edtCodForma = new QLineEdit(layoutRecebimento);
    edtCodForma->setObjectName("edtCodForma");
    edtCodForma->setGeometry(520, 260, 80, 36);
    edtCodForma->setReadOnly(true);
    edtCodForma->setStyleSheet("font-size: 20px; color: black;");
    rotulo(layoutRecebimento, "lblFormaPagamento", "Forma de Pagamento", QRect(520, 234, 460, 24));
    lblNomeForma = rotulo(layoutRecebimento, "lblNomeForma", "", QRect(610, 260, 370, 36), 18);
    rotulo(layoutRecebimento, "lblValoresRecebidos", "Valores Recebidos", QRect(520, 304, 460, 24));
    lbFormasUsadas = new QListWidget(layoutRecebimento);
    lbFormasUsadas->setObjectName("lbFormasUsadas");
    lbFormasUsadas->setGeometry(520, 330, 460, 196);
    lbFormasUsadas->setFocusPolicy(Qt::NoFocus);
    auto *rodape = rotulo(layoutRecebimento, "lblEscCancelar", "ESC - Cancelar Recebimentos", QRect(0, 560, 1000, 28));
    rodape->setAlignment(Qt::AlignCenter);

    // Card and printing.
    layoutTEF = painel(ScaledLayout, "layoutTEF", QRect(433, 234, 500, 300));
    imgTEF = rotulo(layoutTEF, "imgTEF", "", QRect(150, 20, 200, 150));
    lblTEF = rotulo(layoutTEF, "lblTEF", "Aguarde . . .", QRect(0, 190, 500, 40), 22);
    lblTEF->setAlignment(Qt::AlignCenter);
    imgImpressora = rotulo(layoutTEF, "imgImpressora", "", QRect(150, 20, 200, 150));
    lblImpressao = rotulo(layoutTEF, "lblImpressao", "Preparando impressões, aguarde ...", QRect(0, 190, 500, 40), 22);
    lblImpressao->setAlignment(Qt::AlignCenter);

    // Hosts the TEF and PIX components fill.
    layoutSitefDll = painel(ScaledLayout, "layoutSitefDll", QRect(333, 134, 700, 500));
    layoutPixCobranca = painel(ScaledLayout, "layoutPixCobranca", QRect(333, 84, 700, 600));

    layoutEnviandoNFCe = painel(ScaledLayout, "layoutEnviandoNFCe", QRect(483, 309, 400, 150));
    auto *enviando = rotulo(layoutEnviandoNFCe, "lblEnviandoNFCe", "Enviando Nota Fiscal", QRect(0, 20, 400, 40), 22);
    enviando->setAlignment(Qt::AlignCenter);
    pbEnviandoNFCe = new QProgressBar(layoutEnviandoNFCe);
    pbEnviandoNFCe->setObjectName("pbEnviandoNFCe");
    pbEnviandoNFCe->setGeometry(50, 90, 300, 12);
    pbEnviandoNFCe->setTextVisible(false);
    circleEnviando = new QWidget(pbEnviandoNFCe);
    circleEnviando->setObjectName("circleEnviando");
    circleEnviando->setGeometry(0, 0, 12, 12);
    circleEnviando->setAttribute(Qt::WA_StyledBackground);
    circleEnviando->setStyleSheet("background-color: #00AFEF; border-radius: 6px;");
    FloatAnimation2 = new QVariantAnimation(this);
    FloatAnimation2->setObjectName("FloatAnimation2");
    FloatAnimation2->setDuration(4000);
    FloatAnimation2->setKeyValueAt(0, 0.0);
    FloatAnimation2->setKeyValueAt(0.5, 300.0);
    FloatAnimation2->setKeyValueAt(1, 0.0);
    FloatAnimation2->setLoopCount(-1);
    connect(FloatAnimation2, &QVariantAnimation::valueChanged, this, [this](const QVariant &x) {
        circleEnviando->move(static_cast<int>(x.toDouble()) * (pbEnviandoNFCe->width() - 12) / 300, 0);
    });

    for (QWidget *w : {layoutTEF, layoutSitefDll, layoutPixCobranca, layoutEnviandoNFCe})
        w->hide();

    if (m_envio && !m_envio->Processa)
        m_envio->Processa = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); };
}

TfrmRecebimentoVenda::~TfrmRecebimentoVenda()
{
    FFinalizaVenda = false;
    if (g_atual == this)
        g_atual = nullptr;
}

void TfrmRecebimentoVenda::aviso(const std::string &texto)
{
    m_pdv.msgBox().Show(texto, MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
}

void TfrmRecebimentoVenda::PreencheFormas()
{
    m_formas->clear();
    auto rows = m_pdv.Connection().execute(
        "SELECT CODIGO, NOME FROM FORMAPAGAMENTO WHERE (ATIVO IS NULL OR ATIVO <> 'F') AND ID > 0 ORDER BY ID");
    std::vector<std::pair<QString, QString>> formas;
    for (rows.first(); !rows.eof(); rows.next())
        formas.emplace_back(QString::fromStdString(rows.isNull(0) ? std::string() : rows.getString(0)),
                            QString::fromStdString(rows.isNull(1) ? std::string() : rows.getString(1)));
    // In the order of their codes as numbers (1, 2, 3 ... 14, 15), as the
    // cashier types them; codes that are not numbers follow in text order.
    std::stable_sort(formas.begin(), formas.end(), [](const auto &a, const auto &b) {
        bool na = false, nb = false;
        const qlonglong va = a.first.toLongLong(&na), vb = b.first.toLongLong(&nb);
        if (na != nb)
            return na;
        return na ? va < vb : a.first < b.first;
    });
    for (const auto &[codigo, nome] : formas) {
        auto *linha = new QStandardItem(codigo + " - " + nome);
        linha->setData(codigo, CodigoForma);
        linha->setData(nome, NomeForma);
        m_formas->appendRow(linha);
    }
    if (m_formas->rowCount() > 0)
        lvFormasPagto->setCurrentIndex(m_formas->index(0, 0));
}

void TfrmRecebimentoVenda::CreateItemFormaPagamento(const QString &nome, const QString &valorTexto)
{
    auto *item = new QListWidgetItem(lbFormasUsadas);
    item->setData(NomeUsada, nome);
    item->setData(ValorUsada, valorTexto);
    auto *linha = new QWidget;
    auto *layout = new QHBoxLayout(linha);
    layout->setContentsMargins(4, 0, 4, 0);
    auto *lblNome = new QLabel(nome, linha);
    lblNome->setObjectName("lblNomeFormaUsada");
    auto *lblValor = new QLabel(valorTexto, linha);
    lblValor->setObjectName("lblValorFormaUsada");
    // The rows are laid out by the list, not by the screen's scaling: their
    // type follows the screen here.
    const double escala = LayoutScale(this);
    for (QLabel *l : {lblNome, lblValor}) {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setStyleSheet(QString("font-size: %1px; color: black;").arg(TipoEscalado(18, escala)));
    }
    layout->addWidget(lblNome, 1);
    layout->addWidget(lblValor, 0);
    item->setSizeHint(QSize(lbFormasUsadas->width() - 10, int(std::lround(32 * escala))));
    lbFormasUsadas->setItemWidget(item, linha);
}

void TfrmRecebimentoVenda::showEvent(QShowEvent *event)
{
    TFormKey::showEvent(event);
    if (m_mostrado)
        return;
    m_mostrado = true;
    ScaledLayout->setEnabled(true);
    for (QWidget *w : {layoutEnviandoNFCe, layoutTEF, layoutSitefDll, layoutPixCobranca})
        w->hide();
    SetFormKeyEnabled(true);
    lvFormasPagto->setFocus();
    // Once the modal loop turns.
    QTimer::singleShot(0, this, [this] { valorDevido(); });
}

void TfrmRecebimentoVenda::valorDevido()
{
    try {
        // A PIX charge of this sale still open at the bank (its QR code on a
        // stopped checkout's screen) is booked or ended before any payment.
        if (m_provedor && m_pdv.vMovimento && m_pdv.vMovimento->Id.GetHasValue() &&
            !m_provedor->AcertaPixDaVenda(m_pdv.vMovimento->Id.GetValue())) {
            done(mrCancel);
            return;
        }
        const TValorDevido d = TSessaoPagamento::ValorDevido(m_pdv);
        m_sessao = std::make_unique<TSessaoPagamento>(m_pdv, d.APrazo ? 0.0 : d.SubTotal, m_provedor);
        m_sessao->PedeSupervisor = [this](const std::string &motivo) {
            if (PedeSupervisor)
                return PedeSupervisor(motivo);
            TfrmTemAcesso acesso(m_pdv.Connection(), m_pdv.msgBox(), this);
            acesso.SetAcaoSenha(QString::fromStdString(motivo));
            return acesso.exec() == mrOk;
        };
        m_sessao->AoReceberPix = [this](TSessaoPagamento::Resultado r) { aplica(r); };
        m_sessao->MontaParcelas = MontaParcelas;
        m_sessao->MostraValores = [this] {
            mostraSessao();
            repaint();
        };
        const QString texto = QString::fromStdString(FormatMoney(d.SubTotal));
        edtSubTotal->setText(texto);
        if (!d.APrazo) {
            edtRestante->setText(texto);
            edtValorReceber->setText(texto);
            // A recovered sale goes on from the payments it kept; kept card
            // or PIX money above its total is no change: back to the sale,
            // its payments kept (the session named them).
            if (m_sessao->RetomaPagamentos()) {
                if (m_sessao->MantidosAcimaDoTotal()) {
                    lbFormasUsadas->clear();
                    done(mrCancel);
                    return;
                }
                aplica(m_sessao->Restante() > 0 ? TSessaoPagamento::Resultado::Restante : m_sessao->Finaliza());
            }
            return;
        }
        // The whole sale on credit: nothing to receive now.
        edtValorReceber->setText("0");
        edtRestante->setText("0");
        aplica(m_sessao->RecebimentoAPrazo(d.SubTotal));
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao calcular o valor a receber: \r\n") + e.what());
        aviso(std::string("Erro ao calcular o valor a receber: ") + e.what());
    }
}

void TfrmRecebimentoVenda::mostraSessao()
{
    if (!m_sessao)
        return;
    lbFormasUsadas->clear();
    for (const auto &[nome, v] : m_sessao->FormasUsadas)
        CreateItemFormaPagamento(QString::fromStdString(nome), QString::fromStdString(v));
    const double restante = m_sessao->Restante();
    edtRestante->setText(QString::fromStdString(FormatMoney(restante > 0 ? restante : 0.0)));
    edtTroco->setText(QString::fromStdString(FormatMoney(m_sessao->Troco())));
}

void TfrmRecebimentoVenda::aplica(TSessaoPagamento::Resultado r)
{
    using R = TSessaoPagamento::Resultado;
    mostraSessao();
    switch (r) {
    case R::Pendente:
        break;
    case R::Falhou:
        edtValorReceber->setFocus();
        edtValorReceber->selectAll();
        break;
    case R::Restante:
        edtCodForma->clear();
        lblNomeForma->clear();
        // The rest is offered as the next amount.
        edtValorReceber->setText(edtRestante->text());
        lvFormasPagto->setFocus();
        break;
    case R::Finalizar:
        edtCodForma->clear();
        lblNomeForma->clear();
        SetFormKeyEnabled(false);
        FFinalizaVenda = true;
        ImpressaoVisivel(true);
        ImprimeVenda();
        ImpressaoVisivel(false);
        break;
    case R::NaoFinalizar:
        edtCodForma->clear();
        lblNomeForma->clear();
        edtValorReceber->setText("0,00");
        edtValorReceber->setReadOnly(true);
        edtValorReceber->setFocus();
        SetFormKeyEnabled(true);
        break;
    }
}

void TfrmRecebimentoVenda::processaForma(double v)
{
    FProcessForma = true;
    try {
        if (m_sessao) {
            const TParcelaPagamento parcela = m_sessao->ParcelaHoje();
            aplica(m_sessao->AddForma(edtCodForma->text().toStdString(), v, parcela));
        }
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao registrar recebimento: \r\n") + e.what());
        aviso(std::string("Erro ao registrar recebimento: ") + e.what());
    }
    FProcessForma = false;
}

void TfrmRecebimentoVenda::ImpressaoVisivel(bool visible)
{
    layoutTEF->setVisible(visible);
    if (visible)
        layoutTEF->raise();
    imgTEF->setVisible(!visible);
    lblTEF->setVisible(!visible);
    imgImpressora->setVisible(visible);
    lblImpressao->setVisible(visible);
    layoutRecebimento->setEnabled(!visible);
    repaint();
}

void TfrmRecebimentoVenda::naoEnviada(int idVenda)
{
    // The checkout goes on without the invoice service until it is back.
    m_pdv.vModoFiscal = false;
    m_pdv.vPreVendaForcada = true;
    m_retorno.AbreGaveta();
    if (m_retorno.EnviaImpressora())
        m_retorno.ImprimeSemNota(idVenda);
    ScaledLayout->setEnabled(true);
    layoutEnviandoNFCe->hide();
    FloatAnimation2->stop();
    m_retorno.FinalizaVenda(idVenda);
    done(mrOk);
}

void TfrmRecebimentoVenda::ImprimeVenda()
{
    if (!m_pdv.vMovimento)
        return;
    auto &mov = *m_pdv.vMovimento;
    if (mov.Status.GetValue() == "F" || !mov.ValorLiquido.GetHasValue() || mov.ValorLiquido.GetValue() <= 0)
        return;
    const int id = mov.Id.GetValue();
    try {
        // Recorded before any card is confirmed: from here the sale keeps
        // its payments, and a checkout stopped now finishes it with them at
        // its next start (its cards confirmed then) instead of reopening it
        // and charging again.
        m_pdv.MarcaFechamento();
        ZEL_FAULT_POINT("tessik.closing-marked");
        if (m_provedor && m_provedor->TemTef()) {
            // A card a recovery kept may still be pending at the TEF, whose
            // client this run has not started: settled now, it is confirmed
            // with this sale and its vouchers print with it.
            if (m_sessao && m_sessao->TemCartaoMantido() && !m_provedor->ConcluiTransacoesPendentes())
                WriteLog("Venda " + mov.Numero.GetValue() + ": o TEF não respondeu; os cartões mantidos na "
                         "recuperação ficam confirmados no próximo uso.");
            // One entry per copy: the printer cuts between them. The TEF
            // handed them to GuardaViasAConfirmar before it confirmed their
            // cards; kept again here in case that could not write them.
            m_retorno.ViasTef = m_provedor->ViasTransacoesPendentes();
            ZEL_FAULT_POINT("tessik.vouchers-taken");
            m_retorno.GuardaViasTef(id);
        }
        ZEL_FAULT_POINT("tessik.cards-confirmed");
        if (!m_pdv.vModoFiscal) {
            m_retorno.AbreGaveta();
            if (m_retorno.EnviaImpressora())
                m_retorno.ImprimeSemNota(id);
            m_retorno.FinalizaVenda(id);
            done(mrOk);
            return;
        }
        layoutTEF->hide();
        layoutEnviandoNFCe->show();
        layoutEnviandoNFCe->raise();
        FloatAnimation2->start();
        ScaledLayout->setEnabled(false);
        // Set before sending: the answer may come back at once.
        m_retorno.IdAguardandoNota = id;
        bool enviada = false;
        if (m_envio) {
            enviada = m_envio->EnviaNota("EnviaNFCe");
        } else {
            aviso("Problemas de conexão com o serviço de emissão de nota. Verifique !!");
        }
        if (enviada && m_envio->AguardaRetorno([this] { return m_retorno.IdAguardandoNota == 0; }))
            return;
        // Not sent, or the operator stopped waiting: a late answer is only
        // stored in its sale's row.
        m_retorno.IdAguardandoNota = 0;
        if (enviada) {
            // The service has the sale: its note may be at the authority. It
            // waits for the answer, sent again until one comes.
            m_retorno.AguardaSefaz(id, "o serviço de emissão de nota não respondeu");
            FimEnvioNota();
            m_retorno.ProximaVenda();
            return;
        }
        naoEnviada(id);
    } catch (const std::exception &e) {
        m_retorno.IdAguardandoNota = 0;
        try {
            m_retorno.FinalizaVenda(id);
        } catch (const std::exception &e2) {
            WriteLog(std::string("Falha ao finalizar a venda: ") + e2.what());
        }
        WriteLog(std::string("Falha na impressão de movimento / doc fiscal / Tef.\r\n") + e.what());
        FloatAnimation2->stop();
        done(mrOk);
    }
}

void TfrmRecebimentoVenda::FimEnvioNota()
{
    FloatAnimation2->stop();
    layoutEnviandoNFCe->hide();
    ScaledLayout->setEnabled(true);
    done(mrOk);
}

bool TfrmRecebimentoVenda::fechaTela()
{
    if (!m_sessao)
        return true;
    const bool fecha = m_sessao->FechaTela();
    if (fecha) {
        lbFormasUsadas->clear();
    } else {
        edtValorReceber->setFocus();
    }
    return fecha;
}

void TfrmRecebimentoVenda::sair()
{
    // While the SiTef client runs, Esc is its own (it asks it to cancel).
    if (layoutSitefDll->isVisible())
        return;
    if (fechaTela())
        done(mrCancel);
}

void TfrmRecebimentoVenda::closeEvent(QCloseEvent *event)
{
    if (!FFinalizaVenda && result() != mrOk && !fechaTela()) {
        event->ignore();
        return;
    }
    TFormKey::closeEvent(event);
}

void TfrmRecebimentoVenda::escolheForma()
{
    const QModelIndex atual = lvFormasPagto->currentIndex();
    if (!atual.isValid())
        return;
    edtCodForma->setText(atual.data(CodigoForma).toString());
    lblNomeForma->setText(atual.data(NomeForma).toString());
    edtValorReceber->setFocus();
    edtValorReceber->selectAll();
}

void TfrmRecebimentoVenda::pesquisaForma()
{
    const QString codigo = edtPesForma->text();
    for (int i = 0; i < m_formas->rowCount(); ++i) {
        if (m_formas->item(i)->data(CodigoForma).toString().compare(codigo, Qt::CaseInsensitive) == 0) {
            lvFormasPagto->setCurrentIndex(m_formas->index(i, 0));
            lvFormasPagto->setFocus();
            break;
        }
    }
    edtPesForma->clear();
}

void TfrmRecebimentoVenda::valorKey(int &key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    const auto restanteCentavos = [this] { return ParseCentavos(edtRestante->text().toStdString()).value_or(0); };
    if (isEnter(key)) {
        key = 0;
        if (FProcessForma || !m_sessao)
            return;
        if (restanteCentavos() > 0) {
            double v = 0;
            const std::string erro = TSessaoPagamento::VerificaValor(edtValorReceber->text().toStdString(), v);
            if (!erro.empty()) {
                FProcessForma = false;
                aviso(erro);
                edtValorReceber->setFocus();
                return;
            }
            // Applied once the key is done; a second Enter meanwhile is
            // ignored.
            FProcessForma = true;
            QTimer::singleShot(0, this, [this, v] { processaForma(v); });
        } else {
            aplica(m_sessao->Finaliza());
        }
        return;
    }
    if (key == Qt::Key_Escape) {
        key = 0;
        if (restanteCentavos() > 0) {
            if (m_formas->rowCount() > 0)
                lvFormasPagto->setCurrentIndex(m_formas->index(0, 0));
            lvFormasPagto->setFocus();
        } else {
            sair();
        }
        return;
    }
    if (text.isEmpty() || !text.at(0).isPrint())
        return;
    if (text == ".") {
        key = 0;
        if (!edtValorReceber->isReadOnly())
            edtValorReceber->insert(",");
    } else if (modifiers & Qt::ShiftModifier) {
        key = 0;
    } else if (!(text.at(0).isDigit() || text == "," || text == "%")) {
        key = 0;
    }
}

void TfrmRecebimentoVenda::ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers,
                                          const QString &text)
{
    try {
        if (control == lvFormasPagto) {
            if (key == Qt::Key_F7) {
                key = 0;
            } else if (isEnter(key)) {
                key = 0;
                escolheForma();
            } else if (key == Qt::Key_Escape) {
                key = 0;
                sair();
            } else if (!text.isEmpty() && text.at(0).isLetterOrNumber() && text.at(0).unicode() < 128) {
                key = 0;
                edtPesForma->setText(text.toUpper());
                edtPesForma->setFocus();
                edtPesForma->end(false);
            }
            return;
        }
        if (control == edtPesForma) {
            if (edtPesForma->hasSelectedText())
                edtPesForma->end(false);
            if (key == Qt::Key_F7) {
                key = 0;
            } else if (isEnter(key)) {
                key = 0;
                pesquisaForma();
            } else if (key == Qt::Key_Down) {
                key = 0;
                lvFormasPagto->setFocus();
                edtPesForma->clear();
            }
            return;
        }
        if (control == edtValorReceber) {
            valorKey(key, modifiers, text);
            return;
        }
        if (key == Qt::Key_Escape) {
            key = 0;
            sair();
        }
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro na tela de recebimento: \r\n") + e.what());
    }
}

} // namespace zel::checkout
