#include "checkout/forms/frm_pdv.h"

#include "checkout/forms/frm_login.h"
#include "checkout/forms/frm_sessao_caixa.h"
#include "checkout/kit/anim_hook.h"
#include "common/log/log.h"
#include "common/util/switches.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMetaObject>
#include <QPixmap>
#include <QScreen>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>

namespace zel::checkout {

namespace {

constexpr int kLargura = 1366;
constexpr int kAltura = 768;
constexpr int kLarguraMenu = 201;

// Roles of the item list's named texts.
enum ItemRole { NumSeq = Qt::UserRole + 1, DescProduto, QtdProduto, CodUnidade, ValorUnitario, ValorTotal };

QLabel *rotulo(QWidget *parent, const char *name, const QString &text, const QRect &geometry, int fontSize = 12)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setStyleSheet(QString("font-size: %1px;").arg(fontSize));
    return label;
}

QWidget *painel(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setStyleSheet(QString("QWidget#%1 { background-color: white; border: 1px solid #00AFEF; }").arg(name));
    return widget;
}

QLineEdit *edicao(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    return edit;
}

QListView *lista(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *view = new QListView(parent);
    view->setObjectName(name);
    view->setGeometry(geometry);
    view->setModel(new QStandardItemModel(view));
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Thin scroll bars for the touch screen.
    view->verticalScrollBar()->setStyleSheet("QScrollBar:vertical { width: 5px; }");
    view->verticalScrollBar()->setObjectName("ScrollBarStyleCustom");
    return view;
}

QString numero(double value, int decimals)
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value, 'f', decimals).remove('.');
}

} // namespace

TfrmPDV::TfrmPDV(TPdvContext context, QWidget *parent) : TFormKey(parent), m_context(std::move(context))
{
    setObjectName("frmPDV");
    setWindowFlags(Qt::Window);
    resize(kLargura, kAltura);

    m_venda = std::make_unique<TSaleLifecycle>(m_context.connection, *this, m_context.msgBox, m_context.module,
                                               m_context.clock, m_context.servicoConectado, m_context.databasePath);

    // Top bar: operator, mode, clock.
    recToolTop = new QFrame(this);
    recToolTop->setObjectName("recToolTop");
    recToolTop->setGeometry(0, 0, kLargura, 40);
    lblUsuarioLogado = rotulo(recToolTop, "lblUsuarioLogado", "", QRect(10, 8, 400, 24), 16);
    lblTipoMovimento = rotulo(recToolTop, "lblTipoMovimento", "", QRect(560, 8, 250, 24), 16);
    Label3 = rotulo(recToolTop, "Label3", "", QRect(960, 8, 396, 24), 16);
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    imgLogoPrincipal = rotulo(this, "imgLogoPrincipal", "", QRect(10, 50, 330, 200));
    imgLogoPrincipal->setAlignment(Qt::AlignCenter);

    // Item entry and items.
    recProduto = new QFrame(this);
    recProduto->setObjectName("recProduto");
    recProduto->setGeometry(350, 50, 1006, 560);
    edtPesProduto = edicao(recProduto, "edtPesProduto", QRect(0, 0, 1006, 56));
    edtPesProduto->setStyleSheet("font-size: 28px;");
    edtPesProduto->setPlaceholderText("Pesquisar Descrição, Código, GTIN...");
    lblQuantidadeProd = rotulo(recProduto, "lblQuantidadeProd", "0,000", QRect(880, 60, 120, 24));
    lvProdutos = lista(recProduto, "lvProdutos", QRect(0, 90, 1006, 470));
    m_itens = static_cast<QStandardItemModel *>(lvProdutos->model());

    layoutTotalVenda = new QWidget(this);
    layoutTotalVenda->setObjectName("layoutTotalVenda");
    layoutTotalVenda->setGeometry(350, 620, 1006, 140);
    lblValorVenda = rotulo(layoutTotalVenda, "lblValorVenda", "0,00", QRect(600, 10, 400, 60), 40);
    lblValorVenda->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    recDesconto = new QFrame(layoutTotalVenda);
    recDesconto->setObjectName("recDesconto");
    recDesconto->setGeometry(600, 80, 400, 40);
    lblValorDesconto = rotulo(recDesconto, "lblValorDesconto", "0,00", QRect(0, 0, 400, 40), 20);
    layoutTroco = new QWidget(this);
    layoutTroco->setObjectName("layoutTroco");
    layoutTroco->setGeometry(10, 620, 330, 140);
    lblTotalPago = rotulo(layoutTroco, "lblTotalPago", "0,00", QRect(0, 10, 330, 50), 24);
    lblTotalTroco = rotulo(layoutTroco, "lblTotalTroco", "0,00", QRect(0, 70, 330, 50), 24);

    // Panels opened by the keys and by the item entry.
    layoutPesqProdutos = painel(this, "layoutPesqProdutos", QRect(350, 106, 1006, 400));
    lvPesProdutos = lista(layoutPesqProdutos, "lvPesProdutos", QRect(0, 30, 1006, 370));
    lblPesqProdutos = rotulo(layoutPesqProdutos, "lblPesqProdutos", "Pesquisando...", QRect(10, 5, 300, 20));

    layoutMenuOpcoes = painel(this, "layoutMenuOpcoes", QRect(0, 40, kLarguraMenu, 560));
    rotulo(layoutMenuOpcoes, "lblMenuOpcoes", "Menu Opções", QRect(10, 6, 180, 24), 16);
    const std::pair<const char *, const char *> menu[] = {
        {"ESC", "- Fechar PDV"},          {"F11", "- Finalizar Venda"},     {"F2", "- Fechamento de Caixa"},
        {"F3", "- Cancela Item"},         {"F4", "- Aplicar Desconto Geral"}, {"F5", "- Aplicar Acréscimo Geral"},
        {"F6", "- Vazio"},                {"F7", "- Identificar Cliente"},  {"Ctrl + F7  ", "- CPF Consumidor"},
        {"F8", "- Sangria de Caixa"},     {"F9", "- Reforço de Caixa"},     {"F10", "- Reimprimir Última Venda"},
        {"F12", "- Abrir Gaveta"},        {"Ctrl + F2", "- Tef Administrativo"}};
    int y = 40;
    for (const auto &[tecla, texto] : menu) {
        auto *linha = rotulo(layoutMenuOpcoes, "", QString("%1 %2").arg(tecla, texto), QRect(10, y, 190, 22));
        linha->setObjectName(QString("lblMenu%1").arg(QString(tecla).remove(' ').remove('+')));
        if (QString(tecla) == "F6")
            linha->hide();
        else
            y += 34;
    }

    layoutCancelaItem = painel(this, "layoutCancelaItem", QRect(483, 250, 400, 150));
    edicao(layoutCancelaItem, "edtNumItem", QRect(10, 40, 380, 36));
    rotulo(layoutCancelaItem, "lblNomeProduto", "", QRect(10, 90, 380, 24))->setTextFormat(Qt::PlainText);

    layoutDescMov = painel(this, "layoutDescMov", QRect(483, 250, 400, 150));
    rotulo(layoutDescMov, "lblDescontoMov", "Desconto na Venda", QRect(10, 6, 380, 24));
    rotulo(layoutDescMov, "lblValorDesc", "Valor Desconto", QRect(10, 36, 380, 20));
    edicao(layoutDescMov, "edtValorDesc", QRect(10, 60, 380, 36));

    layoutPedeSenha = painel(this, "layoutPedeSenha", QRect(473, 250, 420, 160));
    rotulo(layoutPedeSenha, "lblAutorizacao", "Autorização Requerida", QRect(10, 6, 400, 24), 16);
    lblMotivoSenha = rotulo(layoutPedeSenha, "lblMotivoSenha", "", QRect(10, 34, 400, 22));
    edtUsuario = edicao(layoutPedeSenha, "edtUsuario", QRect(10, 66, 195, 36));
    edtUsuario->setPlaceholderText("Usuário");
    edtSenhaUsuario = edicao(layoutPedeSenha, "edtSenhaUsuario", QRect(215, 66, 195, 36));
    edtSenhaUsuario->setEchoMode(QLineEdit::Password);
    edtSenhaUsuario->setPlaceholderText("Senha");
    layoutPesUsuario = painel(this, "layoutPesUsuario", QRect(473, 410, 420, 200));
    lista(layoutPesUsuario, "lvPesUsuario", QRect(0, 0, 420, 200));

    layoutCliente = painel(this, "layoutCliente", QRect(350, 50, 1006, 560));
    auto *recDadosCliente = new QFrame(layoutCliente);
    recDadosCliente->setObjectName("recDadosCliente");
    recDadosCliente->setGeometry(0, 0, 1006, 100);
    edicao(recDadosCliente, "edtCodCliente", QRect(10, 30, 200, 36));
    rotulo(recDadosCliente, "lblNomeCliente", "", QRect(220, 30, 500, 36));
    rotulo(recDadosCliente, "lblLimiteCredito", "", QRect(730, 30, 270, 36));
    auto *recCondicaoPagamento = new QFrame(layoutCliente);
    recCondicaoPagamento->setObjectName("recCondicaoPagamento");
    recCondicaoPagamento->setGeometry(0, 100, 1006, 100);
    auto *recCondPagto = new QFrame(recCondicaoPagamento);
    recCondPagto->setObjectName("recCondPagto");
    recCondPagto->setGeometry(0, 0, 1006, 100);
    edicao(recCondPagto, "edtCodCondicaoPagto", QRect(10, 30, 200, 36));
    rotulo(recCondPagto, "lblNomeCondicaoPagto", "", QRect(220, 30, 500, 36));
    auto *recCabecalhoDuplicatas = new QFrame(layoutCliente);
    recCabecalhoDuplicatas->setObjectName("recCabecalhoDuplicatas");
    recCabecalhoDuplicatas->setGeometry(0, 200, 1006, 30);
    lista(layoutCliente, "lvDuplicatas", QRect(0, 230, 1006, 250));
    auto *recValorEntrada = new QFrame(layoutCliente);
    recValorEntrada->setObjectName("recValorEntrada");
    recValorEntrada->setGeometry(0, 490, 1006, 60);
    edicao(recValorEntrada, "edtValorEntrada", QRect(10, 10, 200, 36));
    layoutPescliente = painel(this, "layoutPescliente", QRect(350, 144, 1006, 300));
    lista(layoutPescliente, "lvPesCliente", QRect(0, 0, 1006, 300));

    layoutCPFConsumidor = painel(this, "layoutCPFConsumidor", QRect(10, 260, 330, 150));
    edtCPFConsumidor = edicao(layoutCPFConsumidor, "edtCPFConsumidor", QRect(10, 40, 310, 36));
    lblMsgTef = rotulo(layoutCPFConsumidor, "lblMsgTef", "", QRect(10, 90, 310, 50), 8);
    lblMsgTef->setWordWrap(true);

    for (QWidget *w : {layoutPesqProdutos, layoutMenuOpcoes, layoutCliente, layoutPescliente, layoutPesUsuario,
                       layoutCancelaItem, layoutDescMov, layoutPedeSenha, layoutCPFConsumidor,
                       static_cast<QWidget *>(recDesconto)})
        w->hide();

    // Shown later by the item entry and the closing of a sale.
    for (QWidget *w : {layoutTroco, static_cast<QWidget *>(lblQuantidadeProd), static_cast<QWidget *>(lblPesqProdutos)}) {
        auto *transparente = new QGraphicsOpacityEffect(w);
        transparente->setOpacity(0.0);
        w->setGraphicsEffect(transparente);
    }

    // The menu slides open from the left; its end decides whether a panel
    // is open.
    animationMenu = animacao("animationMenu", layoutMenuOpcoes, "maximumWidth", 300);
    animationMenu->setStartValue(0);
    animationMenu->setEndValue(kLarguraMenu);
    connect(animationMenu, &QPropertyAnimation::finished, this, [this] {
        const bool aberto = animationMenu->direction() == QAbstractAnimation::Forward;
        m_venda->vPainelAberto = aberto;
        if (!aberto)
            layoutMenuOpcoes->hide();
        else if (GetAnimationEnabled())
            SetFormKeyEnabled(true);
        RepintaTela();
    });
    criaAnimacoesPaineis();
    m_animHook = CreateAnimHook(this);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TfrmPDV::Timer1Timer);
    Timer1Timer();
    Timer1->start();
}

TfrmPDV::~TfrmPDV() = default;

QPropertyAnimation *TfrmPDV::animacao(const char *name, QWidget *target, const QByteArray &property, int ms)
{
    auto *animation = new QPropertyAnimation(target, property, this);
    animation->setObjectName(name);
    animation->setDuration(ms);
    return animation;
}

void TfrmPDV::criaAnimacoesPaineis()
{
    const auto aoTerminar = [this](QPropertyAnimation *animation, bool marcaPainel,
                                   std::function<void(bool)> fim) {
        connect(animation, &QPropertyAnimation::finished, this, [this, animation, marcaPainel, fim] {
            const bool frente = animation->direction() == QAbstractAnimation::Forward;
            if (marcaPainel)
                m_venda->vPainelAberto = frente;
            fim(frente);
        });
    };
    const auto enquanto = [this](QPropertyAnimation *animation, std::function<void(bool)> rodando) {
        connect(animation, &QPropertyAnimation::stateChanged, this,
                [this, animation, rodando](QAbstractAnimation::State novo, QAbstractAnimation::State) {
                    if (novo != QAbstractAnimation::Running)
                        return;
                    const bool frente = animation->direction() == QAbstractAnimation::Forward;
                    rodando(frente);
                    if (!frente)
                        RepintaTela();
                });
    };
    const auto teclasLigadas = [] {
        if (GetAnimationEnabled())
            SetFormKeyEnabled(true);
    };
    const auto focaEntrada = [this] {
        if (layoutPedeSenha->isVisible())
            edtUsuario->setFocus();
        else
            FocusEntry();
    };

    auto *cabecalho = findChild<QWidget *>("recCabecalhoDuplicatas");
    auto *edtCodCliente = findChild<QLineEdit *>("edtCodCliente");
    auto *edtCodCondicaoPagto = findChild<QLineEdit *>("edtCodCondicaoPagto");
    auto *animationCliente = animacao("animationCliente", layoutCliente, "maximumWidth", 400);
    enquanto(animationCliente, [cabecalho](bool) { cabecalho->hide(); });
    aoTerminar(animationCliente, true, [=, this](bool frente) {
        cabecalho->show();
        if (frente) {
            teclasLigadas();
            edtCodCliente->setFocus();
        } else {
            layoutCliente->hide();
            focaEntrada();
        }
    });

    auto *animationCPFConsumidor = animacao("animationCPFConsumidor", layoutCPFConsumidor, "maximumWidth", 400);
    enquanto(animationCPFConsumidor, [this](bool) { edtCPFConsumidor->hide(); });
    aoTerminar(animationCPFConsumidor, true, [=, this](bool frente) {
        edtCPFConsumidor->show();
        if (frente) {
            teclasLigadas();
            const auto &venda = m_venda->vMovimento;
            edtCPFConsumidor->setText(venda ? QString::fromStdString(venda->CpfClienteMovimento.GetValue()) : QString());
            edtCPFConsumidor->setFocus();
        } else {
            layoutCPFConsumidor->hide();
            FocusEntry();
        }
    });

    auto *animationPesCliente = animacao("animationPesCliente", layoutPescliente, "maximumHeight", 300);
    enquanto(animationPesCliente, [](bool) {});
    aoTerminar(animationPesCliente, false, [=, this](bool frente) {
        if (frente)
            return;
        // The list under the customer field returns there, else to the
        // payment condition.
        auto *recCondicaoPagamento = findChild<QWidget *>("recCondicaoPagamento");
        auto *recDadosCliente = findChild<QWidget *>("recDadosCliente");
        if (layoutPescliente->y() == recCondicaoPagamento->y() + recDadosCliente->y() + 44)
            edtCodCliente->setFocus();
        else
            edtCodCondicaoPagto->setFocus();
        layoutPescliente->hide();
    });

    auto *animationPesquisaProd = animacao("animationPesquisaProd", layoutPesqProdutos, "maximumHeight", 200);
    animationPesquisaProd->setStartValue(500);
    animationPesquisaProd->setEndValue(400);
    enquanto(animationPesquisaProd, [this](bool frente) { lvPesProdutos->setVisible(frente); });
    aoTerminar(animationPesquisaProd, true, [this](bool frente) {
        lvPesProdutos->show();
        if (!frente)
            layoutPesqProdutos->hide();
    });

    auto *animationPesUsuario = animacao("animationPesUsuario", layoutPesUsuario, "maximumHeight", 200);
    enquanto(animationPesUsuario, [](bool) {});
    aoTerminar(animationPesUsuario, true, [this](bool frente) {
        if (!frente)
            layoutPesUsuario->hide();
    });
}

QString TfrmPDV::TextoRelogio(const QDateTime &moment)
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(moment, "dddd, dd 'de' MMMM HH:mm");
}

void TfrmPDV::Timer1Timer()
{
    const DateTimeParts p = DecodeDateTime(m_context.clock.now());
    Label3->setText(TextoRelogio(QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second))));
}

// --- ISaleView -------------------------------------------------------------

void TfrmPDV::SetKeysEnabled(bool on) { SetFormKeyEnabled(on); }

void TfrmPDV::ResetaTelaPDV()
{
    m_itens->clear();
    if (auto *duplicatas = findChild<QListView *>("lvDuplicatas"))
        static_cast<QStandardItemModel *>(duplicatas->model())->clear();
    edtPesProduto->clear();
    lblValorVenda->setText("0,00");
    lblValorDesconto->setText("0,00");
    recDesconto->hide();
    RepintaTela();
}

void TfrmPDV::SetEntryEnabled(bool on) { edtPesProduto->setEnabled(on); }
bool TfrmPDV::EntryEnabled() const { return edtPesProduto->isEnabled(); }
void TfrmPDV::SetEntryPrompt(const std::string &prompt) { edtPesProduto->setPlaceholderText(QString::fromStdString(prompt)); }

void TfrmPDV::FocusEntry()
{
    if (edtPesProduto->isEnabled())
        edtPesProduto->setFocus();
}

void TfrmPDV::RepintaTela() { update(); }

void TfrmPDV::LabelMovPDV(bool modoFiscal)
{
    lblTipoMovimento->setText(modoFiscal ? "Venda NFCe" : "Pré Venda");
    recToolTop->setStyleSheet(QString("QFrame#recToolTop { background-color: #%1; }").arg(modoFiscal ? "E0E0E0" : "FFBA50"));
}

void TfrmPDV::ShowLogo(const std::string &picture)
{
    QPixmap logo;
    if (!picture.empty() && logo.loadFromData(reinterpret_cast<const uchar *>(picture.data()),
                                              static_cast<uint>(picture.size())))
        imgLogoPrincipal->setPixmap(logo.scaled(imgLogoPrincipal->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TfrmPDV::ClearItems() { m_itens->clear(); }

void TfrmPDV::AddItemRow(const TItemRow &row)
{
    auto *item = new QStandardItem(QString("%1  %2  %3 %4 x %5 = %6")
                                       .arg(row.Sequencial, 3, 10, QChar('0'))
                                       .arg(QString::fromStdString(row.Descricao), numero(row.Quantidade, 3),
                                            QString::fromStdString(row.Unidade), numero(row.PrecoUnitario, 2),
                                            numero(row.PrecoTotal, 2)));
    item->setData(row.Sequencial, NumSeq);
    item->setData(QString::fromStdString(row.Descricao), DescProduto);
    item->setData(row.Quantidade, QtdProduto);
    item->setData(QString::fromStdString(row.Unidade), CodUnidade);
    item->setData(row.PrecoUnitario, ValorUnitario);
    item->setData(row.PrecoTotal, ValorTotal);
    m_itens->appendRow(item);
    lvProdutos->setCurrentIndex(item->index());
}

bool TfrmPDV::ShowCashForm(const std::string &operacao)
{
    TfrmSessaoCaixa form(*m_venda, operacao, this);
    form.MostraAbertura(operacao == "A");
    return form.exec() == mrOk;
}

void TfrmPDV::OpenReleasePanel(const std::string &motivo, const std::string &texto)
{
    m_venda->vMotivoLiberacao = motivo;
    lblMotivoSenha->setText(QString::fromStdString(texto));
    layoutPedeSenha->show();
    layoutPedeSenha->raise();
    m_venda->vPainelAberto = true;
    edtUsuario->setFocus();
    RepintaTela();
}

void TfrmPDV::CloseScreen()
{
    // Closing from inside a start routine waits until that routine is done.
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

// --- Form events -----------------------------------------------------------

void TfrmPDV::showEvent(QShowEvent *event)
{
    TFormKey::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    QMetaObject::invokeMethod(this, [this] { FormShow(); }, Qt::QueuedConnection);
}

void TfrmPDV::changeEvent(QEvent *event)
{
    TFormKey::changeEvent(event);
    // A full-screen window that came up narrower than its screen (the
    // resolution changed meanwhile) is put to full screen again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isFullScreen() && screen() &&
        width() != screen()->geometry().width()) {
        showNormal();
        showFullScreen();
    }
}

void TfrmPDV::FormShow()
{
    if (!vLogado) {
        int usuario = 0;
        if (m_context.login) {
            usuario = m_context.login();
        } else {
            TfrmLogin login(m_context.connection, m_context.msgBox, this);
            if (login.exec() == mrOk)
                usuario = login.IdUsuario();
        }
        vLogado = usuario > 0;
        if (!vLogado) {
            // A cancelled login ends the checkout, touching nothing.
            m_venda->vSairConfirmado = true;
            m_venda->vSairSemLimpar = true;
            close();
            return;
        }
        m_venda->vIdUsuarioLogado = usuario;
    }
    lblUsuarioLogado->setText(QString::fromStdString(m_venda->GetNameUser(0)));
    bool estrangeiras = false;
    try {
        estrangeiras = m_venda->InvalidDataInDbPdv();
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao iniciar Venda -> ") + e.what());
    }
    if (estrangeiras) {
        m_context.msgBox.Show("Existem vendas de outro ponto venda já inseridas neste banco de dados. Não é possível "
                              "dar continuidade com essa configuração. Entre em contato com o Suporte Técnico!",
                              MsgBoxButtons::OK, MsgBoxIcon::Error, MsgBoxDefaultButton::Button1);
        m_venda->vSairConfirmado = true;
        m_venda->vSairSemLimpar = true;
        close();
        return;
    }
    m_venda->IniciaVenda();
}

void TfrmPDV::closeEvent(QCloseEvent *event)
{
    TSaleLifecycle &v = *m_venda;
    if (v.vSairSemLimpar) {
        event->accept();
        return;
    }
    try {
        if (!v.vSairConfirmado && !v.ClosePDV()) {
            event->ignore();
            return;
        }
        v.LiberaVendaAoSair();
    } catch (const std::exception &e) {
        // The program closes anyway; the sale is recovered at the next start.
        WriteLog(std::string("Erro ao fechar o PDV: ") + e.what());
    }
    event->accept();
}

void TfrmPDV::AbreLiberacao(const std::string &motivo)
{
    static const std::pair<const char *, const char *> textos[] = {
        {"CV", "Liberação para cancelamento da venda !!"}, {"AG", "Liberação para abrir gaveta de dinheiro !!"},
        {"FS", "Liberação para fechamento de caixa !"},     {"SC", "Liberação para sangria do caixa !!"},
        {"DC", "Liberação para suprimento do caixa !!"}};
    for (const auto &[codigo, texto] : textos)
        if (motivo == codigo)
            OpenReleasePanel(motivo, texto);
}

void TfrmPDV::AlternaMenu()
{
    if (GetAnimationEnabled())
        SetFormKeyEnabled(false);
    if (layoutMenuOpcoes->isVisible()) {
        animationMenu->setDirection(QAbstractAnimation::Backward);
    } else {
        layoutMenuOpcoes->show();
        layoutMenuOpcoes->raise();
        animationMenu->setDirection(QAbstractAnimation::Forward);
    }
    m_animHook->Start(animationMenu);
}

void TfrmPDV::ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers, const QString &)
{
    if (key != Qt::Key_Escape)
        return;
    // The release panel is left with Esc from its user field (the password
    // field goes back to the user field); the release itself comes later.
    if (control == edtUsuario) {
        key = 0;
        layoutPesUsuario->hide();
        layoutPedeSenha->hide();
        edtUsuario->clear();
        edtSenhaUsuario->clear();
        m_venda->vMotivoLiberacao.clear();
        m_venda->vPainelAberto = false;
        FocusEntry();
        RepintaTela();
    } else if (control == edtSenhaUsuario) {
        key = 0;
        edtUsuario->setFocus();
    }
}

void TfrmPDV::FormKeyDown(int &key, Qt::KeyboardModifiers modifiers)
{
    TSaleLifecycle &v = *m_venda;
    const bool venda = v.vMovimento != nullptr;
    const bool semPainel = !v.vPainelAberto;
    const bool alt = modifiers & Qt::AltModifier;
    try {
        switch (key) {
        case Qt::Key_Escape:
            key = 0;
            if (layoutMenuOpcoes->isVisible()) {
                AlternaMenu();
            } else if (!venda || v.ItensVenda() == 0) {
                close();
            } else if (m_context.msgBox.Show("A venda atual será Cancelada", MsgBoxButtons::OKCancel,
                                             MsgBoxIcon::Exclamation, MsgBoxDefaultButton::Button1) == dr::OK) {
                if (v.EhSupervisor(v.vIdUsuarioLogado))
                    v.CancelaVendaAberta();
                else
                    AbreLiberacao("CV");
            } else {
                FocusEntry();
            }
            break;
        case Qt::Key_F1:
            if (semPainel || layoutMenuOpcoes->isVisible()) {
                key = 0;
                AlternaMenu();
            }
            break;
        case Qt::Key_F6:
            if (!alt && semPainel) {
                key = 0;
                v.AlteraMovimentoPDV();
                if (!v.vMovimento)
                    v.IniciaVenda();
            }
            break;
        case Qt::Key_F8:
        case Qt::Key_F9:
            if (venda && semPainel) {
                const bool sangria = key == Qt::Key_F8;
                key = 0;
                if (v.EhSupervisor(v.vIdUsuarioLogado))
                    v.SangriaSuprimentoCaixa(sangria ? "S" : "D");
                else
                    AbreLiberacao(sangria ? "SC" : "DC");
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            key = 0;
            focusNextChild();
            break;
        default:
            break;
        }
    } catch (const std::exception &e) {
        WriteLog(std::string("Evento da Aplicacao:\r\n") + e.what());
    }
}

} // namespace zel::checkout
