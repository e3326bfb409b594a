/*
 * Runs the sale screen: it builds the widgets and panels, passes keys to the sale logic and draws
 * what that logic reports. ControlKeyDown answers keys by the focused control, and executaComando
 * gathers the screen's state and carries out form-wide commands. The item entry, closing, sending
 * and payment objects work on the same m_venda and call back through hooks that capture this
 * screen, so the order in which they are made and released matters. The flag vPainelAberto records
 * that a panel covers the sale. FormShow settles the login and the start checks before the first
 * sale opens.
 */
#include "checkout/forms/frm_pdv.h"

#include "checkout/forms/form_widgets.h"
#include "checkout/forms/frm_login.h"
#include "checkout/forms/frm_recebimento_venda.h"
#include "common/net/server_listener.h"
#include "checkout/forms/frm_sessao_caixa.h"
#include "kit/anim_hook.h"
#include "kit/scaled_layout.h"
#include "checkout/sale/confere_pdv.h"
#include "checkout/sale/key_commands.h"
#include "checkout/app/tessik_settings.h"
#include "checkout/payments/provedor_pagamento.h"
#include "checkout/payments/tef_pagamento.h"
#include "common/app/home.h"
#include "checkout/sale/money_text.h"
#include "checkout/sale/product_search.h"
#include "checkout/sale/sale_resume.h"
#include "common/util/datetime.h"
#include "common/log/log.h"
#include "common/util/switches.h"

#include <QCloseEvent>
#include <QApplication>
#include <algorithm>
#include <QDateTime>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>

namespace zel::checkout {

namespace {

// The geometries in this file are written for this drawing size. resizeEvent hands the same pair
// to ScaleLayout, so changing it means redrawing the screen.
constexpr int kLargura = 1366;
constexpr int kAltura = 768;
constexpr int kLarguraMenu = 350;
/// Where the release panel stands when it serves no other panel.
constexpr QPoint kPosPedeSenha{473, 250};
// More than a sale, its items and the next sale's start run apart.
constexpr std::size_t kComandosPreparados = 128;

// Roles of the item list's named texts.
enum ItemRole { NumSeq = Qt::UserRole + 1, DescProduto, QtdProduto, CodUnidade, ValorUnitario, ValorTotal };
// The other named texts of an item row, and whether it is cancelled.
enum ItemTextRole { Circulo = Qt::UserRole + 10, SimboloX, SimboloIgual, DescontoItemTexto, ItemCancelado };
// Roles of the search list's named texts.
enum PesRole { CodProduto = Qt::UserRole + 1, DescricaoProduto, Unidade, Sifrao, PrecoProduto, Gtin };
// Used both by the row delegate's pen and as the item's foreground, so a cancelled row has one
// colour wherever it is read from.
const QColor kVermelhoCancelado(0xF4, 0x3D, 0x56);

QLabel *rotulo(QWidget *parent, const char *name, const QString &text, const QRect &geometry, int fontSize = 12)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setStyleSheet(QString("font-size: %1px;").arg(fontSize));
    return label;
}

// A plain QWidget paints a style sheet background only with WA_StyledBackground. The selector
// names the widget itself, which keeps the border and the white background rule from applying to
// the controls placed inside the panel.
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
    // Read at arm's length, prompts included; scaled with the screen.
    edit->setStyleSheet("font-size: 20px;");
    return edit;
}

// The model is made here and owned by the view. Other methods cast model() to QStandardItemModel
// without a check, which holds as long as the lists come from this function.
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

// An item row as aligned columns in a type read at arm's length: number,
// circle, code and description, then quantity, unit, "x", unit price, "="
// and total on the right; the quantity-rule discount on a second line.
// The widest texts of the item list's columns, kept on the list.
constexpr const char *kMaiorTotal = "zelMaiorTotal";
// These strings are property names shared by two places: ItemRowsChanged writes the texts under
// them and the delegate's paint reads them back. The view is the meeting point because the
// delegate has no access to the sale.
constexpr const char *kMaiorPreco = "zelMaiorPreco";
constexpr const char *kMaiorQuantidade = "zelMaiorQuantidade";
constexpr const char *kMaiorUnidade = "zelMaiorUnidade";

// Draws a row from the texts stored under the item roles and ignores the item's plain display
// text. The constants are sizes at the drawing scale; each use multiplies them by LayoutScale, so
// rows grow with the screen without new numbers.
class ItemRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kFonte = 22;
    static constexpr int kLinha = 36;
    static constexpr int kLinhaDesconto = 24;

    // A row with a discount needs a second line: 36 at scale 1 becomes 36 + 24 = 60, and at scale
    // 1.5 the two heights are 54 and 90. paint uses the same constants, so the heights have to
    // stay in step.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const bool desconto = !index.data(DescontoItemTexto).toString().isEmpty();
        const double escala = LayoutScale(option.widget);
        return {option.rect.width(), int((kLinha + (desconto ? kLinhaDesconto : 0)) * escala)};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        const QRect r = option.rect;
        // The stripe goes down first and the selection over it, so a selected odd row shows the
        // highlight. The text is drawn last.
        if (index.row() % 2 == 1)
            painter->fillRect(r, QColor(0xF2, 0xF7, 0xFA));
        if (option.state & QStyle::State_Selected)
            painter->fillRect(r, option.palette.highlight());
        const double escala = LayoutScale(option.widget);
        QFont fonte = option.font;
        fonte.setPixelSize(int(kFonte * escala));
        painter->setFont(fonte);
        const bool cancelado = index.data(ItemCancelado).toBool();
        painter->setPen(cancelado ? kVermelhoCancelado : QColor(Qt::black));
        const QFontMetrics m(fonte);
        // Right-hand columns, as wide as their widest figure in the list
        // (never narrower than the usual ones), measured at this size.
        const auto largura = [&](const char *modelo, const char *maior) {
            // The width comes from the longest text in the whole list and not from this row, which
            // is what keeps the columns of different rows aligned. Without a widget the property
            // text is empty and the sample alone sets the width.
            const QString texto = option.widget ? option.widget->property(maior).toString() : QString();
            return std::max(m.horizontalAdvance(modelo), m.horizontalAdvance(texto));
        };
        const int total = largura("00.000,00", kMaiorTotal), preco = largura("0.000,00", kMaiorPreco),
                  qtd = largura("0.000,000", kMaiorQuantidade), unidade = largura("UNID", kMaiorUnidade),
                  simbolo = m.horizontalAdvance(" = ");
        const int gap = 8;
        int x = r.right() - gap;
        const QRect linha(r.left(), r.top(), r.width(), int(kLinha * escala));
        // Places one column and moves x to the left for the next. With x at 992, a width of 100
        // and the gap of 8, the text starts at 892 and the next column ends at 884. The order of
        // the calls below is therefore the order on screen read from right to left.
        const auto coluna = [&](int largura, const QVariant &texto, Qt::Alignment alinhamento) {
            x -= largura;
            painter->drawText(QRect(x, linha.top(), largura, linha.height()), alinhamento | Qt::AlignVCenter,
                              texto.toString());
            x -= gap;
        };
        coluna(total, index.data(ValorTotal), Qt::AlignRight);
        coluna(simbolo, index.data(SimboloIgual), Qt::AlignHCenter);
        coluna(preco, index.data(ValorUnitario), Qt::AlignRight);
        coluna(simbolo, index.data(SimboloX), Qt::AlignHCenter);
        coluna(unidade, index.data(CodUnidade), Qt::AlignLeft);
        coluna(qtd, index.data(QtdProduto), Qt::AlignRight);
        // The left-hand columns are placed from the other edge with fixed widths: room for three
        // digits, then one circle and its gap. The description later takes the space between the
        // two groups.
        const int numero = m.horizontalAdvance("000"), circulo = m.horizontalAdvance(QChar(0x25CB)) + gap;
        int esquerda = r.left() + gap;
        painter->drawText(QRect(esquerda, linha.top(), numero, linha.height()), Qt::AlignRight | Qt::AlignVCenter,
                          index.data(NumSeq).toString());
        esquerda += numero + gap;
        painter->drawText(QRect(esquerda, linha.top(), circulo, linha.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Circulo).toString());
        esquerda += circulo;
        // After the last right-hand column, x marks the end of the free space. On a very narrow
        // list it can lie left of the start, so the width stops at 0; a longer description is cut
        // with an ellipsis.
        const QRect descricao(esquerda, linha.top(), std::max(0, x - esquerda), linha.height());
        painter->drawText(descricao, Qt::AlignLeft | Qt::AlignVCenter,
                          m.elidedText(index.data(DescProduto).toString(), Qt::ElideRight, descricao.width()));
        if (const QString desconto = index.data(DescontoItemTexto).toString().trimmed(); !desconto.isEmpty()) {
            QFont menor = fonte;
            // The discount line uses three quarters of the row's type: at scale 1, 22 * 3 / 4 is
            // 16.5 and the cast makes it 16.
            menor.setPixelSize(int(kFonte * escala * 3 / 4));
            painter->setFont(menor);
            painter->setPen(cancelado ? kVermelhoCancelado : QColor(0x00, 0x80, 0x35));
            painter->drawText(QRect(esquerda, linha.bottom() + 1, r.right() - gap - esquerda, int(kLinhaDesconto * escala)),
                              Qt::AlignLeft | Qt::AlignVCenter, desconto);
        }
        painter->restore();
    }
};

/// A figure in its drawn type at the screen's scale, smaller only when its
/// text needs it (never below the smallest type a cashier reads): not cut,
/// not over the caption at its left.
void cabeFigura(QLabel *figura, const QLabel *legenda, int desenhado, bool negrito = false)
{
    if (!figura)
        return;
    // Works out the largest size first and only then the room for it. The type is chosen anew from
    // the drawn size on each call, so a figure that was shrunk for a long amount grows back for a
    // short one.
    const int inicial = TipoEscalado(desenhado, figura);
    int livre = figura->width() - 4;
    // A caption takes room only while it is visible. At scale 1, a figure 420 wide beside a
    // caption of 70 has 420 - 4 - 70 - 12 = 334 pixels left.
    if (legenda && legenda->isVisible()) {
        QFont f = legenda->font();
        livre -= QFontMetrics(f).horizontalAdvance(legenda->text()) + int(12 * LayoutScale(figura));
    }
    QFont fonte = figura->font();
    fonte.setBold(negrito);
    int px = inicial;
    // Goes down one pixel at a time and stops at the first size that fits. At kTipoMinimoPx the
    // loop ends without a measurement, so a text too long even for that size keeps the minimum.
    for (; px > kTipoMinimoPx; --px) {
        fonte.setPixelSize(px);
        if (QFontMetrics(fonte).horizontalAdvance(figura->text()) <= livre)
            break;
    }
    const QString estilo = QString("font-size: %1px;%2").arg(px).arg(negrito ? " font-weight: bold;" : "");
    // Setting a style sheet makes Qt restyle the widget, so an unchanged size is not set again.
    if (figura->styleSheet() != estilo)
        figura->setStyleSheet(estilo);
}

// A caption over a figure of the sale screen.
QLabel *legenda(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *label = rotulo(parent, name, text, geometry, 16);
    // This replaces the whole style that rotulo set, which is why the font size is repeated next
    // to the colour.
    label->setStyleSheet("font-size: 16px; color: #505050;");
    return label;
}

} // namespace

// The sale object comes first because the payment, item entry and closing objects are built on it.
// It receives this screen as its view while the widgets do not exist yet, so no view method may
// run before they are built further down. The hooks are joined last, when both sides are there.
TfrmPDV::TfrmPDV(TPdvContext context, QWidget *parent) : TFormKey(parent), m_context(std::move(context))
{
    setObjectName("frmPDV");
    setWindowFlags(Qt::Window);
    resize(kLargura, kAltura);

    // Every sale and item runs the same few dozen statements on the local
    // database: kept prepared, they are not parsed again each time.
    if (m_context.connection.isOpen())
        m_context.connection.setStatementCache(kComandosPreparados);

    m_venda = std::make_unique<TSaleLifecycle>(m_context.connection, *this, m_context.msgBox, m_context.module,
                                               m_context.clock, m_context.servicoConectado, m_context.databasePath);
    m_tef = std::make_unique<TTefPagamento>(
        *m_venda, TTessikSettings::Load(homeFolder(), executableFolder()).CnpjSoftwareHouse);
    // The payment kinds beyond plain forms, card payments through the TEF
    // client among them, unless the program brings its own providers.
    if (!m_context.provedor) {
        // The screen's own provider is made only when the context brings none, and
        // m_context.provedor then points to it. Later code uses that one pointer and need not know
        // who owns the provider. It is also given m_tef, which therefore has to exist by now and
        // outlive it.
        m_provedor = std::make_unique<TProvedorPagamento>(*m_venda, m_tef.get());
        m_context.provedor = m_provedor.get();
    }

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
    recProduto->setGeometry(350, 50, 1006, 496);
    edtPesProduto = edicao(recProduto, "edtPesProduto", QRect(0, 0, 1006, 56));
    edtPesProduto->setStyleSheet("font-size: 28px;");
    edtPesProduto->setPlaceholderText("Pesquisar Descrição, Código, GTIN...");
    // The quantity typed for the next item, under the entry with its caption.
    lblLegendaQuantidade = legenda(recProduto, "lblLegendaQuantidade", "Quantidade", QRect(10, 58, 130, 30));
    lblQuantidadeProd = rotulo(recProduto, "lblQuantidadeProd", "0,000", QRect(145, 58, 220, 30), 22);
    lblQuantidadeProd->setStyleSheet("font-size: 22px; font-weight: bold;");
    lvProdutos = lista(recProduto, "lvProdutos", QRect(0, 90, 1006, 406));
    lvProdutos->setItemDelegate(new ItemRowDelegate(lvProdutos));
    // Kept as a typed pointer because the rows are rebuilt often. The view still owns the model.
    m_itens = static_cast<QStandardItemModel *>(lvProdutos->model());

    layoutTotalVenda = new QWidget(this);
    layoutTotalVenda->setObjectName("layoutTotalVenda");
    // Total and discount in one band under the items, the keys below it.
    layoutTotalVenda->setGeometry(350, 550, 1006, 64);
    legenda(layoutTotalVenda, "lblLegendaTotal", "Total", QRect(450, 2, 120, 60))
        ->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The figure and its caption start at the same x and overlap on purpose, one aligned right and
    // the other left. cabeFigura subtracts the caption's width so that a long amount does not run
    // into it.
    lblValorVenda = rotulo(layoutTotalVenda, "lblValorVenda", "0,00", QRect(450, 2, 550, 60), 40);
    lblValorVenda->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    recDesconto = new QFrame(layoutTotalVenda);
    recDesconto->setObjectName("recDesconto");
    recDesconto->setGeometry(10, 2, 420, 60);
    legenda(recDesconto, "lblLegendaDesconto", "Desconto", QRect(0, 0, 120, 60))
        ->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblValorDesconto = rotulo(recDesconto, "lblValorDesconto", "0,00", QRect(0, 0, 420, 60), 24);
    lblValorDesconto->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layoutTroco = new QWidget(this);
    layoutTroco->setObjectName("layoutTroco");
    layoutTroco->setGeometry(10, 620, 330, 140);
    legenda(layoutTroco, "lblLegendaPago", "Pago", QRect(0, 10, 120, 50))->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    legenda(layoutTroco, "lblLegendaTroco", "Troco", QRect(0, 70, 120, 50))
        ->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblTotalPago = rotulo(layoutTroco, "lblTotalPago", "0,00", QRect(0, 10, 330, 50), 24);
    lblTotalTroco = rotulo(layoutTroco, "lblTotalTroco", "0,00", QRect(0, 70, 330, 50), 24);
    for (QLabel *figura : {lblTotalPago, lblTotalTroco})
        figura->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // The keys the sale screen answers, as the F1 menu names them, always in
    // sight under the item list.
    recTeclas = new QWidget(this);
    recTeclas->setObjectName("recTeclas");
    recTeclas->setGeometry(350, 622, 1006, 140);
    {
        // Five rows of three columns across the item list's width.
        const auto teclaEm = [](int n) { return QRect(10 + (n / 5) * 335, (n % 5) * 27, 330, 26); };
        // Counts only the entries shown, so hidden ones leave no hole in the grid. For n = 7 the
        // column is 7 / 5 = 1 and the row 7 % 5 = 2, which puts the label at x 345 and y 54.
        // Fifteen labels fill the three columns, the F1 label included.
        int n = 0;
        for (const TItemMenu &item : kMenuOpcoes) {
            if (!item.Visivel)
                continue;
            const QString tecla = QString(item.Tecla).trimmed();
            const QString texto = QString::fromUtf8(item.Texto).remove(QRegularExpression("^- "));
            // The label is rich text, so the key and its description are escaped before they go
            // between the tags; a "<" in either would otherwise be read as markup.
            auto *l = rotulo(recTeclas, "", QString("<b>%1</b> %2").arg(tecla.toHtmlEscaped(), texto.toHtmlEscaped()),
                             teclaEm(n), 16);
            // The object name is the key's text without spaces and plus signs, so a text like "A +
            // B" gives lblTeclaAB. Changing a key's text in kMenuOpcoes changes this name too.
            l->setObjectName(QString("lblTecla%1").arg(QString(item.Tecla).remove(' ').remove('+')));
            l->setTextFormat(Qt::RichText);
            ++n;
        }
        auto *menu = rotulo(recTeclas, "lblTeclaF1", "<b>F1</b> Menu", teclaEm(n), 16);
        menu->setTextFormat(Qt::RichText);
    }

    // Panels opened by the keys and by the item entry.
    layoutPesqProdutos = painel(this, "layoutPesqProdutos", QRect(350, 106, 1006, 400));
    lvPesProdutos = lista(layoutPesqProdutos, "lvPesProdutos", QRect(0, 30, 1006, 370));
    m_pesItens = static_cast<QStandardItemModel *>(lvPesProdutos->model());
    lvPesProdutos->setStyleSheet("font-size: 20px;");
    lblPesqProdutos = rotulo(layoutPesqProdutos, "lblPesqProdutos", "Pesquisando...", QRect(10, 2, 600, 26), 18);

    layoutMenuOpcoes = painel(this, "layoutMenuOpcoes", QRect(0, 40, kLarguraMenu, 560));
    rotulo(layoutMenuOpcoes, "lblMenuOpcoes", "Menu Opções", QRect(10, 6, 180, 24), 16);
    // y moves on only after a visible entry. A hidden one still gets its label and name, at the
    // place that the next visible entry then takes.
    int y = 40;
    for (const TItemMenu &item : kMenuOpcoes) {
        auto *linha = rotulo(layoutMenuOpcoes, "", QString("%1 %2").arg(item.Tecla, QString::fromUtf8(item.Texto)),
                             QRect(10, y, kLarguraMenu - 20, 26), 16);
        linha->setObjectName(QString("lblMenu%1").arg(QString(item.Tecla).remove(' ').remove('+')));
        if (!item.Visivel)
            linha->hide();
        else
            y += 34;
    }

    layoutCancelaItem = painel(this, "layoutCancelaItem", QRect(483, 170, 400, 150));
    rotulo(layoutCancelaItem, "lblCancelaItem", "Cancelar Item", QRect(10, 6, 380, 24), 16);
    edtNumItem = edicao(layoutCancelaItem, "edtNumItem", QRect(10, 40, 380, 36));
    edtNumItem->setPlaceholderText("Digite aqui o número do item");
    edtNumItem->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edtNumItem));
    lblNomeProduto = rotulo(layoutCancelaItem, "lblNomeProduto", "", QRect(10, 86, 380, 56), 18);
    lblNomeProduto->setWordWrap(true);
    lblNomeProduto->setTextFormat(Qt::PlainText);

    layoutDescMov = painel(this, "layoutDescMov", QRect(483, 170, 400, 150));
    lblDescontoMov = rotulo(layoutDescMov, "lblDescontoMov", "Desconto na Venda", QRect(10, 6, 380, 26), 18);
    rotulo(layoutDescMov, "lblValorDesc", "Valor Desconto", QRect(10, 34, 380, 24), 16);
    edtValorDesc = edicao(layoutDescMov, "edtValorDesc", QRect(10, 60, 380, 36));
    edtValorDesc->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9,]*"), edtValorDesc));
    // editingFinished comes with Enter and when the field loses the focus, so the amount is put in
    // its money form on both paths. An empty field is left empty and does not become zero.
    connect(edtValorDesc, &QLineEdit::editingFinished, this, [this] {
        if (!edtValorDesc->text().isEmpty())
            edtValorDesc->setText(QString::fromStdString(ReformataValor(edtValorDesc->text().toStdString())));
    });

    layoutPedeSenha = painel(this, "layoutPedeSenha", QRect(kPosPedeSenha, QSize(420, 160)));
    rotulo(layoutPedeSenha, "lblAutorizacao", "Autorização Requerida", QRect(10, 6, 400, 24), 16);
    // Two lines: a reason with the credit available is long.
    lblMotivoSenha = rotulo(layoutPedeSenha, "lblMotivoSenha", "", QRect(10, 32, 400, 48), 16);
    lblMotivoSenha->setWordWrap(true);
    edtUsuario = edicao(layoutPedeSenha, "edtUsuario", QRect(10, 84, 195, 36));
    edtUsuario->setPlaceholderText("Usuário");
    MakeUpperCase(edtUsuario);
    edtSenhaUsuario = edicao(layoutPedeSenha, "edtSenhaUsuario", QRect(215, 84, 195, 36));
    edtSenhaUsuario->setEchoMode(QLineEdit::Password);
    edtSenhaUsuario->setPlaceholderText("Senha");
    layoutPesUsuario = painel(this, "layoutPesUsuario", QRect(473, 410, 420, 200));
    lvPesUsuario = lista(layoutPesUsuario, "lvPesUsuario", QRect(0, 0, 420, 200));

    layoutCliente = painel(this, "layoutCliente", QRect(350, 50, 1006, 560));
    // Several controls of this panel have no member of their own: other methods find
    // edtCodCliente, edtCodCondicaoPagto, lvDuplicatas and the frames with findChild. Their object
    // names are the only link, so a name changed here must be changed at each look-up.
    auto *recDadosCliente = new QFrame(layoutCliente);
    recDadosCliente->setObjectName("recDadosCliente");
    recDadosCliente->setGeometry(0, 0, 1006, 100);
    edicao(recDadosCliente, "edtCodCliente", QRect(10, 30, 200, 36))->setStyleSheet("font-size: 20px;");
    rotulo(recDadosCliente, "lblNomeCliente", "", QRect(220, 30, 440, 36), 22);
    // Two lines: the caption and the amount, however large.
    rotulo(recDadosCliente, "lblLimiteCredito", "", QRect(670, 6, 330, 90), 16)->setWordWrap(true);
    auto *recCondicaoPagamento = new QFrame(layoutCliente);
    recCondicaoPagamento->setObjectName("recCondicaoPagamento");
    recCondicaoPagamento->setGeometry(0, 100, 1006, 100);
    auto *recCondPagto = new QFrame(recCondicaoPagamento);
    recCondPagto->setObjectName("recCondPagto");
    recCondPagto->setGeometry(0, 0, 1006, 100);
    edicao(recCondPagto, "edtCodCondicaoPagto", QRect(10, 30, 200, 36))->setStyleSheet("font-size: 20px;");
    rotulo(recCondPagto, "lblNomeCondicaoPagto", "", QRect(220, 30, 500, 36), 22);
    auto *recCabecalhoDuplicatas = new QFrame(layoutCliente);
    recCabecalhoDuplicatas->setObjectName("recCabecalhoDuplicatas");
    recCabecalhoDuplicatas->setGeometry(0, 200, 1006, 30);
    recCabecalhoDuplicatas->setStyleSheet("QFrame#recCabecalhoDuplicatas { background-color: #E6F6FD; }");
    // The amount's heading at x 470 is treated apart: it is 120 wide and aligned right, so its
    // text ends near 590. The other three are 160 wide and start at their x.
    for (const auto &[nome, texto, x] : {std::tuple{"lblCabParcela", "Parcela", 10},
                                         std::tuple{"lblCabVencimento", "Vencimento", 130},
                                         std::tuple{"lblCabEmissao", "Emissão", 300},
                                         std::tuple{"lblCabValor", "Valor", 470}})
        legenda(recCabecalhoDuplicatas, nome, texto, QRect(x, 4, x == 470 ? 120 : 160, 22))
            ->setAlignment((x == 470 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    legenda(recDadosCliente, "lblLegendaCliente", "Cliente", QRect(10, 6, 200, 22));
    legenda(recCondPagto, "lblLegendaCondicao", "Condição de Pagamento", QRect(10, 6, 300, 22));
    lista(layoutCliente, "lvDuplicatas", QRect(0, 230, 1006, 250));
    auto *recValorEntrada = new QFrame(layoutCliente);
    recValorEntrada->setObjectName("recValorEntrada");
    recValorEntrada->setGeometry(0, 490, 1006, 60);
    legenda(recValorEntrada, "lblLegendaEntrada", "Entrada", QRect(220, 10, 200, 36))
        ->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    edicao(recValorEntrada, "edtValorEntrada", QRect(10, 10, 200, 36))->setStyleSheet("font-size: 20px;");
    layoutPescliente = painel(this, "layoutPescliente", QRect(350, 144, 1006, 300));
    lista(layoutPescliente, "lvPesCliente", QRect(0, 0, 1006, 300));

    layoutCPFConsumidor = painel(this, "layoutCPFConsumidor", QRect(10, 260, 330, 150));
    rotulo(layoutCPFConsumidor, "lblCPFConsumidor", "CPF / CNPJ do Consumidor", QRect(10, 6, 310, 28), 18);
    edtCPFConsumidor = edicao(layoutCPFConsumidor, "edtCPFConsumidor", QRect(10, 40, 310, 40));
    edtCPFConsumidor->setPlaceholderText("Digite o CPF ou CNPJ");
    lblMsgTef = rotulo(layoutCPFConsumidor, "lblMsgTef", "", QRect(10, 86, 310, 60), 16);
    lblMsgTef->setWordWrap(true);
    // The consumer's document once accepted, in sight for the whole sale.
    lblCpfVenda = rotulo(this, "lblCpfVenda", "", QRect(10, 420, 330, 60), 18);
    lblCpfVenda->setWordWrap(true);

    // A child hidden explicitly stays hidden when its window is shown, so these panels wait for
    // their own show(). recDesconto returns through ShowTotals when there is a discount.
    for (QWidget *w : {layoutPesqProdutos, layoutMenuOpcoes, layoutCliente, layoutPescliente, layoutPesUsuario,
                       layoutCancelaItem, layoutDescMov, layoutPedeSenha, layoutCPFConsumidor,
                       static_cast<QWidget *>(recDesconto)})
        w->hide();

    // Shown later by the item entry and the closing of a sale.
    for (QWidget *w : {layoutTroco, static_cast<QWidget *>(lblQuantidadeProd), static_cast<QWidget *>(lblLegendaQuantidade),
                       static_cast<QWidget *>(lblPesqProdutos)}) {
        // With opacity 0 these widgets remain visible as far as isVisible() is concerned, so code
        // that shows or hides them must change the effect, which it gets back from
        // graphicsEffect(). Each needs an effect of its own, because Qt takes an effect away from
        // its first widget when it is set on a second.
        auto *transparente = new QGraphicsOpacityEffect(w);
        transparente->setOpacity(0.0);
        w->setGraphicsEffect(transparente);
    }

    // The menu slides open from the left; its end decides whether a panel
    // is open.
    animationMenu = animacao("animationMenu", layoutMenuOpcoes, "maximumWidth", 300);
    animationMenu->setStartValue(0);
    animationMenu->setEndValue(kLarguraMenu);  // the scaled width, at each opening
    // finished is sent for both directions, and the direction tells an opened menu from a closed
    // one. The panel flag changes here, at the end of the slide, and the menu is hidden only once
    // it has slid shut.
    connect(animationMenu, &QPropertyAnimation::finished, this, [this] {
        const bool aberto = animationMenu->direction() == QAbstractAnimation::Forward;
        m_venda->vPainelAberto = aberto;
        if (!aberto)
            layoutMenuOpcoes->hide();
        else if (GetAnimationEnabled())
            SetFormKeyEnabled(true);
        RepintaTela();
    });
    // Must follow the building of the panels, since it looks up some of their children by name and
    // stores the pointers in its handlers.
    criaAnimacoesPaineis();
    m_animHook = CreateAnimHook(this);

    // The item entry takes this screen twice, for the two view roles its constructor asks for. It
    // has to exist before ligaFechamento, which fills in its ReleaseHooks.
    m_itemEntry = std::make_unique<TItemEntry>(*m_venda, *this, *this);
    m_itemEntry->AsyncPesquisaProduto = [this](const std::string &text) { AsyncPesquisaProduto(text); };
    m_venda->Hooks.AtivaBalanca = [this] { m_itemEntry->AtivaBalanca(); };
    // The hook is set only when a folder was given. Without one, the check for a copied point of
    // sale is left out here just as it is in FormShow.
    if (!m_context.pastaPdv.empty())
        m_venda->Hooks.PontoVendaDeOutro = [this] { return RecusaGuardada(m_context.connection, m_context.pastaPdv); };
    m_venda->Hooks.RecalculaVenda = [this] { m_itemEntry->RecalculaVenda(); };
    // The provider is looked up when the hook runs and not captured now, and a context without one
    // makes the hook do nothing.
    m_venda->Hooks.EncerraPixDaVenda = [this](int idVenda) {
        if (m_context.provedor)
            m_context.provedor->EncerraPixDaVenda(idVenda);
    };
    ligaFechamento();
    ligaCliente();

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TfrmPDV::Timer1Timer);
    // Called once by hand so the clock shows at once and not a second later. The handler also uses
    // m_retorno, which ligaFechamento has made by now.
    Timer1Timer();
    Timer1->start();
}

// The order matters: ScaleLayout gives the labels their new width, and cabeFiguras measures the
// texts against that width. Swapped, the figures would be fitted to the size before the resize.
void TfrmPDV::resizeEvent(QResizeEvent *event)
{
    TFormKey::resizeEvent(event);
    ScaleLayout(this, QSize(kLargura, kAltura));
    cabeFiguras();
}

// The sizes are the drawn ones given to these labels in the constructor and have to be changed in
// both places. Methods that set the figures' texts call this afterwards, since a longer amount may
// need a smaller type.
void TfrmPDV::cabeFiguras()
{
    cabeFigura(lblValorVenda, findChild<QLabel *>("lblLegendaTotal"), 40);
    cabeFigura(lblValorDesconto, findChild<QLabel *>("lblLegendaDesconto"), 24);
    cabeFigura(lblTotalPago, findChild<QLabel *>("lblLegendaPago"), 24);
    cabeFigura(lblTotalTroco, findChild<QLabel *>("lblLegendaTroco"), 24);
    cabeFigura(lblQuantidadeProd, nullptr, 22, true);
}

TfrmPDV::~TfrmPDV()
{
    // Hiding the screen moves the focus: no handler may run on it then.
    for (QObject *filtro : m_filtrosFoco)
        delete filtro;
    // A PIN-pad reading hands its last screen work to this screen.
    m_provedor.reset();
    // The provider was given m_tef's raw pointer, so it is released first. Both were built on
    // *m_venda, which is still alive at this point.
    m_tef.reset();
    // The callback set in ligaFechamento captures this screen. It is emptied here so that an
    // invoice answer arriving later does not call into a destroyed object.
    SetRetornoNota({});
    // A link this screen made calls back into it: it goes with the screen.
    if (m_envio && m_context.dm)
        m_context.dm->SetListenner(nullptr);
    // A running search ends on its own; it never reaches this screen again.
    if (m_searchCancel)
        m_searchCancel->store(true);
}

// --- Closing the sale --------------------------------------------------------

void TfrmPDV::ligaFechamento()
{
    // Joins closing, sending and answering. m_fechamento closes the sale, m_envio sends its note
    // and m_retorno deals with the answer. m_envio is made only when the context has a dm, so
    // later code tests it or passes on a pointer that may be null.
    m_fechamento = std::make_unique<TFechamentoVenda>(*m_venda);
    m_retorno = std::make_unique<TRetornoVenda>(*m_venda);
    if (m_context.dm) {
        m_envio = std::make_unique<TEnvioNota>(*m_venda, *m_context.dm);
        m_envio->EsperaNotaMs = m_context.esperaNotaMs;
        m_envio->EsperaLinkMs = m_context.esperaLinkMs;
        // The two objects call each other: the sender hands its answer to m_retorno, and m_retorno
        // asks the sender for a resend or for a waiting sale. Neither owns the other, and this
        // screen holds both.
        m_envio->RetornoNota = [this](bool ok) { m_retorno->RetNota(ok); };
        m_envio->TrabalhoPendente = [this] { return m_retorno->RetornoNaFila(); };
        m_retorno->ReenviaNota = [this] { return m_envio->EnviaNota("EnviaNFCe"); };
        m_retorno->EnviaVendaAguardando = [this](int id) { return m_envio->EnviaVendaAguardando(id); };
    }
    // The answer arrives on the link's thread; its work runs here.
    m_retorno->NaThreadPrincipal = [this](std::function<void()> trabalho) {
        // The queued call runs in this object's thread at a later turn of the event loop, even
        // when it is posted from the same thread. Qt drops it if the screen is destroyed before
        // then.
        QMetaObject::invokeMethod(this, std::move(trabalho), Qt::QueuedConnection);
    };
    m_retorno->FechaTelaPagamento = [] {
        if (auto *tela = TfrmRecebimentoVenda::Atual())
            tela->FimEnvioNota();
    };
    m_retorno->IniciaProximaVenda = [this] {
        // The answer can come in through the event loop while FechaVenda is still on the stack.
        // The request is then only noted, and FechaVenda repeats it once the closing is over.
        if (m_fechandoVenda) {
            m_proximaPendente = true;
            return;
        }
        try {
            m_venda->IniciaVenda(true);
        } catch (const std::exception &e) {
            WriteLog(std::string("Erro ao inicar Venda: \r\n") + e.what());
        }
    };
    SetRetornoNota([this](bool ok) { m_retorno->RetNota(ok); });
    // The receipts are stored under the sale's id, so without an open sale, or before it has an
    // id, there is nothing to file them under and they are skipped.
    m_tef->GuardaVias = [this](const std::vector<std::string> &vias) {
        if (m_venda->vMovimento && m_venda->vMovimento->Id.GetHasValue())
            m_retorno->GuardaViasAConfirmar(m_venda->vMovimento->Id.GetValue(), vias);
    };

    m_fechamento->MostraTelaPagamento = [this] { return mostraTelaPagamento(); };
    m_fechamento->MostraPainelCpf = [this] {
        layoutCPFConsumidor->show();
        layoutCPFConsumidor->raise();
        // criaAnimacoesPaineis made this animation under that name. The end value is the logo's
        // present width, because the panel stands in the same column and that width changes with
        // the screen.
        if (auto *animacao = findChild<QPropertyAnimation *>("animationCPFConsumidor")) {
            animacao->setStartValue(0);
            animacao->setEndValue(imgLogoPrincipal->width());
            animacao->setDirection(QAbstractAnimation::Forward);
            m_animHook->Start(animacao);
        }
    };
    m_fechamento->AbrePainelLiberacao = [this](const std::string &texto) { OpenReleasePanel("LC", texto); };
    m_fechamento->SetPrompt = [this](const std::string &texto) { SetEntryPrompt(texto); };
    m_venda->Hooks.GetTroco = [this] { mostraTroco(); };
    m_venda->Hooks.RetomaVendaEnviada = [this] {
        // The answer arrives through the event loop, as at the payment screen.
        if (m_envio && !m_envio->Processa)
            m_envio->Processa = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); };
        TRetomadaVenda(*m_venda, *m_retorno, m_envio.get(), m_context.provedor).Retoma();
    };
    m_itemEntry->ReleaseHooks.AbreGaveta = [this] {
        m_retorno->AbreGaveta();
        m_retorno->AvisaFalhaGaveta();
    };
    // After a supervisor's release the closing runs again with liberadoLimite true; the key's path
    // through fechaVendaTecla passes false.
    m_itemEntry->ReleaseHooks.FechaVenda = [this] { FechaVenda(true); };
}

// The payment screen lives for this call only. PreencheFormas fills it before it is run, and
// ExecTelaPagamento, when set, receives the same prepared screen in place of the modal exec. The
// form keys are switched on again whatever the result.
bool TfrmPDV::mostraTelaPagamento()
{
    TfrmRecebimentoVenda tela(*m_venda, *m_retorno, m_envio.get(), m_context.provedor, this);
    tela.PreencheFormas();
    tela.MontaParcelas = [this] { montaParcelas(); };
    const bool ok = ExecTelaPagamento ? ExecTelaPagamento(tela) : tela.exec() == mrOk;
    SetFormKeyEnabled(true);
    return ok;
}

// The flag m_fechandoVenda covers the whole closing, payment screen included. While it is up,
// IniciaProximaVenda only sets m_proximaPendente and the timer leaves the waiting sales alone. The
// pending mark is cleared first so that a request from an earlier closing cannot start a sale now.
void TfrmPDV::FechaVenda(bool liberadoLimite)
{
    m_fechandoVenda = true;
    m_proximaPendente = false;
    m_fechamento->FechaVenda(liberadoLimite);
    // The flag must drop before IniciaProximaVenda is called below; with it still up, that hook
    // would only note the request again and no sale would start.
    m_fechandoVenda = false;
    // The invoice answer came while the payment screen was up: its next
    // sale starts now that the closing is over.
    if (m_proximaPendente) {
        m_proximaPendente = false;
        m_retorno->IniciaProximaVenda();
    }
    FocusEntry();
}

// Needs an open sale, since the movement is used without a test. A net amount of zero or less is
// not closed and gives no message.
void TfrmPDV::fechaVendaTecla()
{
    auto &mov = *m_venda->vMovimento;
    if (mov.ValorLiquido.GetValue() <= 0)
        return;
    // A sale left open since an earlier day is sold today; its instalments
    // move with it.
    const double hoje = DateOf(m_context.clock.now());
    if (mov.DataEmissao.GetHasValue() && mov.DataEmissao.GetValue().value < hoje) {
        // Dates are day numbers, so the difference is whole days. A sale from three days ago gives
        // dias = 3, and an instalment due ten days after the sale is moved by 3 too, which keeps
        // the ten days between them.
        const int dias = static_cast<int>(hoje - mov.DataEmissao.GetValue().value);
        mov.DataEmissao.SetValue(TDate(hoje));
        m_venda->PostaVenda();
        // A sale without an id has no instalment rows to move. Rows with no due date are left as
        // they are.
        if (mov.Id.GetHasValue())
            m_context.connection.execute("UPDATE LANCAMENTO SET DATAVENCIMENTO = DATAVENCIMENTO + CAST(? AS INTEGER)"
                                         " WHERE MOVIMENTOID = ? AND DATAVENCIMENTO IS NOT NULL",
                                         {dias, mov.Id.GetValue()});
    }
    FechaVenda(false);
}

// The paid amount and the change take the place of the total: one band fades in and the other is
// hidden. They stay like this until ItemRowsChanged sees the first item of the next sale and swaps
// them back.
void TfrmPDV::mostraTroco()
{
    const TTotaisPagamento t = m_fechamento->GetTroco();
    lblTotalPago->setText(QString::fromStdString(FormatMoney(t.TotalPago)));
    lblTotalTroco->setText(QString::fromStdString(FormatMoney(t.Troco)));
    cabeFiguras();
    if (auto *efeito = qobject_cast<QGraphicsOpacityEffect *>(layoutTroco->graphicsEffect()))
        efeito->setOpacity(1.0);
    layoutTotalVenda->hide();
    RepintaTela();
}

// The animation belongs to this screen and not to its target, which is why findChild on the screen
// finds it by name.
QPropertyAnimation *TfrmPDV::animacao(const char *name, QWidget *target, const QByteArray &property, int ms)
{
    auto *animation = new QPropertyAnimation(target, property, this);
    animation->setObjectName(name);
    animation->setDuration(ms);
    return animation;
}

// Two local helpers connect the panels' animations. enquanto runs its function when a slide starts
// and aoTerminar when it ends; both pass true for opening and false for closing. The open and
// close methods only set the direction and start the slide, and what follows from it is decided
// here.
void TfrmPDV::criaAnimacoesPaineis()
{
    const auto aoTerminar = [this](QPropertyAnimation *animation, bool marcaPainel,
                                   std::function<void(bool)> fim) {
        // marcaPainel tells whether this panel counts as covering the sale. The customer search
        // list passes false because it lies over the customer panel: closing the list must not
        // clear the flag while that panel is still open.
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
                    // stateChanged also reports pauses and stops, so only the change to Running
                    // passes.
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
    // The release panel may be up when the customer panel closes. It then gets the focus for its
    // user name; otherwise FocusEntry decides.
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
    // The heading is hidden while the panel's width changes and comes back in the end handler.
    enquanto(animationCliente, [cabecalho](bool) { cabecalho->hide(); });
    // The local pointers are captured by value because this function has long returned when a
    // slide ends. The widgets they point to live as long as the screen.
    aoTerminar(animationCliente, true, [=, this](bool frente) {
        cabecalho->show();
        if (frente) {
            teclasLigadas();
            FocusSelected(edtCodCliente);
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
            // The field is filled from the sale at each opening, so text typed and given up
            // earlier does not return. With no sale open the field is empty.
            const auto &venda = m_venda->vMovimento;
            edtCPFConsumidor->setText(venda ? QString::fromStdString(venda->CpfClienteMovimento.GetValue()) : QString());
            FocusSelected(edtCPFConsumidor);
        } else {
            layoutCPFConsumidor->hide();
            mostraCpfVenda();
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
        // At the drawn sizes this is 100 + 0 + 44 = 144, the y at which the constructor places the
        // list. The list's position is thus the record of which field opened it.
        if (layoutPescliente->y() == recCondicaoPagamento->y() + recDadosCliente->y() + 44)
            edtCodCliente->setFocus();
        else
            edtCodCondicaoPagto->setFocus();
        layoutPescliente->hide();
    });

    auto *animationPesquisaProd = animacao("animationPesquisaProd", layoutPesqProdutos, "maximumHeight", 200);
    animationPesquisaProd->setStartValue(500);
    animationPesquisaProd->setEndValue(400);
    // The rows are shown while the panel opens and hidden while it closes. The end handler makes
    // the list visible again, so the next opening does not find it hidden.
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

// The locale is fixed, so the day and month names are Portuguese whatever the system's language.
// The quotes keep "de" as text; without them the d would be replaced by the day number.
QString TfrmPDV::TextoRelogio(const QDateTime &moment)
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(moment, "dddd, dd 'de' MMMM HH:mm");
}

// Runs once a second. The time is taken from the context's clock, which is also the one that dates
// the sale, so the bar and the sale agree.
void TfrmPDV::Timer1Timer()
{
    const DateTimeParts p = DecodeDateTime(m_context.clock.now());
    Label3->setText(TextoRelogio(QDateTime(QDate(p.year, p.month, p.day), QTime(p.hour, p.minute, p.second))));
    mostraCpfVenda();
    // Sales whose note awaits the tax authority are settled from here, with
    // no dialog open over the screen (the payment screen sends its own).
    if (m_retorno && !QApplication::activeModalWidget() && !m_fechandoVenda)
        m_retorno->ConcluiAguardandoSefaz();
}

void TfrmPDV::mostraCpfVenda()
{
    const std::string doc = m_venda && m_venda->vMovimento ? m_venda->vMovimento->CpfClienteMovimento.GetValue() : "";
    QString texto = QString::fromStdString(doc);
    // Grouping needs digits alone, so the test comes before the length. Eleven digits such as
    // 12345678901 show as 123.456.789-01 and fourteen such as 12345678000195 as
    // 12.345.678/0001-95. A text of another length or with other characters is shown as it was
    // stored.
    const bool digitos = !texto.isEmpty() && std::all_of(texto.begin(), texto.end(), [](QChar c) { return c.isDigit(); });
    if (digitos && texto.size() == 11)
        texto = "CPF do consumidor\n" + texto.left(3) + "." + texto.mid(3, 3) + "." + texto.mid(6, 3) + "-" + texto.mid(9);
    else if (digitos && texto.size() == 14)
        texto = "CNPJ do consumidor\n" + texto.left(2) + "." + texto.mid(2, 3) + "." + texto.mid(5, 3) + "/" +
                texto.mid(8, 4) + "-" + texto.mid(12);
    else if (!texto.isEmpty())
        texto = "CPF / CNPJ do consumidor\n" + texto;
    // The timer calls this every second, so the label is touched only when the text changed.
    if (lblCpfVenda && lblCpfVenda->text() != texto)
        lblCpfVenda->setText(texto);
}

// --- ISaleView -------------------------------------------------------------

void TfrmPDV::SetKeysEnabled(bool on) { SetFormKeyEnabled(on); }

// Clears the items, instalments and totals but leaves the change band alone, so the cashier still
// sees the last sale's change while the next sale has no items.
void TfrmPDV::ResetaTelaPDV()
{
    m_itens->clear();
    if (auto *duplicatas = findChild<QListView *>("lvDuplicatas"))
        static_cast<QStandardItemModel *>(duplicatas->model())->clear();
    edtPesProduto->clear();
    lblValorVenda->setText("0,00");
    lblValorDesconto->setText("0,00");
    recDesconto->hide();
    mostraCpfVenda();
    RepintaTela();
}

void TfrmPDV::SetEntryEnabled(bool on) { edtPesProduto->setEnabled(on); }
bool TfrmPDV::EntryEnabled() const { return edtPesProduto->isEnabled(); }
// The prompt is the field's placeholder, so it shows only while the entry is empty, and
// EntryPrompt reads the same text back.
void TfrmPDV::SetEntryPrompt(const std::string &prompt) { edtPesProduto->setPlaceholderText(QString::fromStdString(prompt)); }
std::string TfrmPDV::EntryPrompt() const { return edtPesProduto->placeholderText().toStdString(); }

void TfrmPDV::SingleShot(std::int64_t ms, std::function<void()> fn)
{
    // A precise timer: a coarse one may wake a little early, which the
    // caller would only answer with another round.
    QTimer::singleShot(std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)), Qt::PreciseTimer, this,
                       std::move(fn));
}

// Asks for the focus and does not force it. The release panel is looked at before the CPF panel,
// and inside it the password field and the user list keep the focus if they have it. A disabled
// entry gets no focus.
void TfrmPDV::FocusEntry()
{
    // A panel that asks for a supervisor or the consumer's CPF keeps the
    // keyboard while it is up: nothing typed for it may reach the entry.
    if (layoutPedeSenha->isVisible()) {
        QWidget *atual = focusWidget();
        if (atual != edtSenhaUsuario && atual != lvPesUsuario)
            edtUsuario->setFocus();
        return;
    }
    if (layoutCPFConsumidor->isVisible()) {
        edtCPFConsumidor->setFocus();
        return;
    }
    if (edtPesProduto->isEnabled())
        edtPesProduto->setFocus();
}

void TfrmPDV::RepintaTela() { update(); }

void TfrmPDV::LabelMovPDV(bool modoFiscal)
{
    lblTipoMovimento->setText(modoFiscal ? "Venda NFCe" : "Pré Venda");
    recToolTop->setStyleSheet(QString("QFrame#recToolTop { background-color: #%1; }").arg(modoFiscal ? "E0E0E0" : "FFBA50"));
}

// The string holds the bytes of an image file, and Qt finds the format from the data. Empty or
// unreadable bytes leave the present logo in place. The picture is fitted to the label's size at
// this moment with its proportions kept.
void TfrmPDV::ShowLogo(const std::string &picture)
{
    QPixmap logo;
    if (!picture.empty() && logo.loadFromData(reinterpret_cast<const uchar *>(picture.data()),
                                              static_cast<uint>(picture.size())))
        imgLogoPrincipal->setPixmap(logo.scaled(imgLogoPrincipal->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TfrmPDV::ClearItems() { m_itens->clear(); }

// The row handed in is not read: ItemRowsChanged redraws the list from the item entry's own lines.
// The discount is passed on as zero and hidden when it is not above zero.
void TfrmPDV::AddItemRow(const TItemRow &)
{
    // Every row is drawn from the sale as a ring-up draws it, whoever adds
    // it (a resumed sale's rows too), and the totals with them.
    ItemRowsChanged();
    if (const auto &mov = m_venda->vMovimento) {
        const double desconto = mov->Desconto.GetValue();
        ShowTotals(FormatNumero(mov->ValorLiquido.GetValue(), 2), FormatNumero(desconto > 0 ? desconto : 0, 2),
                   desconto > 0);
    }
}

// The code "A" makes the form show its opening part; with another code it is switched off. The
// answer is true only when the form closed with mrOk.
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
    // The supervisor sees what is being released: the panel goes below the
    // item-cancel or discount panel it serves, both readable.
    QWidget *servido = nullptr;
    if (layoutCancelaItem->isVisible())
        servido = layoutCancelaItem;
    else if (layoutDescMov->isVisible())
        servido = layoutDescMov;
    // At the screen's scale: within the item list at every size.
    const double sx = double(width()) / kLargura, sy = double(height()) / kAltura;
    // Without a panel to serve, the drawn position is scaled: at 1920 x 1080 the point 473, 250
    // becomes 664, 351. With one, the release panel takes its x and goes 11 scaled pixels below
    // its lower edge.
    layoutPedeSenha->move(servido ? servido->x() : int(kPosPedeSenha.x() * sx),
                          servido ? servido->geometry().bottom() + int(11 * sy) : int(kPosPedeSenha.y() * sy));
    // Placed from the release panel's final position, so it must come after the move above.
    layoutPesUsuario->move(layoutPedeSenha->x(), layoutPedeSenha->geometry().bottom() + 1);
    layoutPedeSenha->show();
    layoutPedeSenha->raise();
    // Set directly because this panel opens without an animation whose end would set it.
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
    ocupaTela();
    if (m_shown)
        return;
    m_shown = true;
    // FormShow may run a modal login or close the window, so it is queued and starts after the
    // show event has been dealt with. m_shown is already set, so a second show does not queue it
    // again.
    QMetaObject::invokeMethod(this, [this] { FormShow(); }, Qt::QueuedConnection);
}

// Full screen is the window manager's to grant; without one (a kiosk X
// server) the window takes the screen's size itself, and the layout scales.
void TfrmPDV::ocupaTela()
{
    // The comparison matters because ocupaTela runs on shows and on state changes; once the window
    // fits, nothing is set again.
    if (isFullScreen() && screen() && geometry() != screen()->geometry())
        setGeometry(screen()->geometry());
}

void TfrmPDV::changeEvent(QEvent *event)
{
    TFormKey::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        ocupaTela();
    // A full-screen window that came up narrower than its screen (the
    // resolution changed meanwhile) is put to full screen again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isFullScreen() && screen() &&
        width() != screen()->geometry().width()) {
        // Both calls send a window state change back into this method. It settles because the test
        // above fails as soon as the widths agree.
        showNormal();
        showFullScreen();
    }
}

// A row of gates, each of which can end the start: the login, sales from another point of sale,
// and a copied disk. Only then are pending PIX charges looked at and the first sale opened. The
// login is skipped when vLogado is already set.
void TfrmPDV::FormShow()
{
    if (!vLogado) {
        // The context's login function, when there is one, takes the place of the login window.
        // Both give a user id, and zero or less means nobody logged in.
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
            // Both flags are set before close() because it calls closeEvent at once, and with
            // vSairSemLimpar that handler accepts without a question and without touching the
            // sale.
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
        // A check that throws is logged and leaves estrangeiras false, so the start goes on to the
        // next gate.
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
    // A second PC made from this one's disk image is refused before it sells:
    // its sales would take the other's ids and numbers.
    if (!m_context.pastaPdv.empty())
        if (const auto recusa = PontoVendaDeOutraCopia(m_context.connection, m_context.limite, m_context.pastaPdv)) {
            m_context.msgBox.Show(*recusa, MsgBoxButtons::OK, MsgBoxIcon::Error, MsgBoxDefaultButton::Button1);
            m_venda->vSairConfirmado = true;
            m_venda->vSairSemLimpar = true;
            close();
            return;
        }
    // PIX charges paid while the checkout was down are shown before selling.
    if (m_provedor) {
        // Only the screen's own provider is asked; one brought in through the context is not asked
        // here. A failure is logged and does not keep the checkout from selling.
        try {
            m_provedor->VerificaPixPendentes();
        } catch (const std::exception &e) {
            WriteLog(std::string("Falha ao verificar cobranças PIX pendentes: ") + e.what());
        }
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
        // ClosePDV is asked only when the exit is not confirmed yet, and its false keeps the
        // window open. On both paths that go on, LiberaVendaAoSair runs before the close is
        // accepted.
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
    // A reason for which there is no text opens no panel.
    const std::string texto = TextoLiberacao(motivo);
    if (!texto.empty())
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
        // The panel's width follows the screen's scale, so the end value is read again at each
        // opening. Closing runs the same animation backwards and needs no values of its own.
        animationMenu->setEndValue(layoutMenuOpcoes->width());
        animationMenu->setDirection(QAbstractAnimation::Forward);
    }
    // The slide is started through the hook, and the handler connected in the constructor finishes
    // the work in either direction.
    m_animHook->Start(animationMenu);
}

bool TfrmPDV::EntryKey(int &key, const QString &text)
{
    // The entry's key as the item entry reads it: the typed character, or
    // the key's code for the keys it reacts to.
    int codigo = 1000;
    // 1000 stands for a key the entry does not care about and 0 for a printable character, whose
    // text goes along in ch. Other values name the key. Only the first character of the text is
    // tested.
    switch (key) {
    case Qt::Key_Backspace: codigo = keys::Backspace; break;
    case Qt::Key_Left: codigo = keys::Left; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: codigo = keys::Enter; break;
    case Qt::Key_Escape: codigo = keys::Esc; break;
    case Qt::Key_Down: codigo = keys::Down; break;
    case Qt::Key_Up: codigo = keys::Up; break;
    case Qt::Key_Delete: codigo = keys::Delete; break;
    case Qt::Key_Shift: codigo = 16; break;
    case Qt::Key_Control: codigo = 17; break;
    case Qt::Key_Alt: codigo = 18; break;
    case Qt::Key_End: codigo = 35; break;
    case Qt::Key_Home: codigo = 36; break;
    case Qt::Key_Right: codigo = 39; break;
    default:
        if (!text.isEmpty() && text.at(0).isPrint())
            codigo = 0;
        break;
    }
    // The key is left unchanged, so the edit or the form can still use it.
    if (codigo == 1000)
        return false;
    // With the search list open, Down moves into its first row and does not reach the item entry.
    // It is consumed even when the list is still empty.
    if (codigo == keys::Down && SearchListOpen()) {
        key = 0;
        if (m_pesItens->rowCount() > 0) {
            lvPesProdutos->setCurrentIndex(m_pesItens->index(0, 0));
            lvPesProdutos->setFocus();
        }
        return true;
    }
    std::string ch = codigo == 0 ? text.toStdString() : std::string();
    // True only when there is a selection and it covers the whole text, so an empty entry gives
    // false.
    const bool tudo = edtPesProduto->hasSelectedText() && edtPesProduto->selectedText() == edtPesProduto->text();
    int k = codigo;
    m_entryTextSet = false;
    m_pesquisaConfirmada = codigo == keys::Enter;
    // m_pesquisaConfirmada must be up while KeyDown runs, because a search started inside it
    // copies the value. The destructor takes it down on every way out, an exception included.
    struct Limpa {
        bool &b;
        ~Limpa() { b = false; }
    } limpa{m_pesquisaConfirmada};
    // A character typed over the whole text (a refused code left selected)
    // replaces it.
    const std::string atual = tudo && codigo == 0 ? std::string() : edtPesProduto->text().toStdString();
    // k and ch go in by reference and may come back changed. If a typed "7" comes back with ch
    // empty, or the entry's text was set meanwhile, key becomes 0 below and the edit does not
    // insert the "7" as well.
    m_itemEntry->KeyDown(atual, k, ch, tudo);
    // A character that rang a product up is not typed into the emptied entry.
    if ((codigo == 0 && (ch.empty() || m_entryTextSet)) || codigo == keys::Enter || codigo == keys::Left ||
        (codigo == keys::Esc && k == 0))
        key = 0;
    return true;
}

// Sorts the key by the control that has the focus, after the customer panel has had its turn. A
// handled key is set to 0; keys left unchanged remain for the edit or the form. Exceptions from
// the sale logic end here in the log, so they do not escape into Qt's event loop.
void TfrmPDV::ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    try {
        if (ClienteKeyDown(control, key, modifiers, text))
            return;
        if (control == edtPesProduto) {
            // Function keys are left for executaComando, which handles them the same way wherever
            // the focus is.
            if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
                return;
            EntryKey(key, text);
            return;
        }
        if (control == lvPesProdutos) {
            const QModelIndex atual = lvPesProdutos->currentIndex();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                key = 0;
                CloseSearchList();
                if (atual.isValid()) {
                    // The chosen product is entered as if its code had been typed and confirmed
                    // with Enter, so it takes the same path as a scanned code. The price search is
                    // switched off first, so that this Enter is handled outside that mode.
                    edtPesProduto->setText(atual.data(CodProduto).toString());
                    m_itemEntry->SetBuscaPreco(false);
                    int k = keys::Enter;
                    std::string ch;
                    m_itemEntry->KeyDown(edtPesProduto->text().toStdString(), k, ch);
                }
            } else if (key == Qt::Key_Escape) {
                key = 0;
                CloseSearchList();
                m_itemEntry->SetBuscaPreco(false);
                FocusEntry();
            } else if (key == Qt::Key_Up && atual.row() <= 0) {
                // Reached from the first row, or with no current row, where row() is -1. The list
                // stays open and the focus returns to the entry.
                key = 0;
                m_itemEntry->SetBuscaPreco(false);
                FocusEntry();
            }
            return;
        }
        if (control == edtNumItem) {
            if (key == Qt::Key_Escape) {
                key = 0;
                m_itemEntry->recCancelaItemOut();
            } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                key = 0;
                // The item entry works on its own copies of the panel fields, so the text is
                // handed over before the confirmation reads it.
                m_itemEntry->edtNumItem = edtNumItem->text().toStdString();
                bool ok = false;
                const int n = edtNumItem->text().toInt(&ok);
                // The cashier counts from 1 and the lines from 0: item 3 is Linha(2). The test
                // only guards the name shown here; ConfirmaCancelaItem is called with any number.
                if (ok && n >= 1 && n <= m_itens->rowCount())
                    lblNomeProduto->setText(QString::fromStdString(m_itemEntry->Linha(n - 1).DescProduto));
                m_itemEntry->ConfirmaCancelaItem();
            }
            return;
        }
        if (control == edtValorDesc) {
            // The field's validator accepts digits and commas only, so "%" is free to act as a
            // command: what was typed is taken as a percentage.
            if (text == "%") {
                key = 0;
                m_itemEntry->edtValorDesc = edtValorDesc->text().toStdString();
                m_itemEntry->AplicaPercentual();
            } else if (key == Qt::Key_Escape) {
                key = 0;
                m_itemEntry->recDescontoMovOut();
            } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                key = 0;
                m_itemEntry->edtValorDesc = edtValorDesc->text().toStdString();
                // The panel's caption is the record of its mode: AbreDescontoMov writes it and
                // this comparison reads it. If the caption is reworded there, it has to be
                // reworded here too.
                m_itemEntry->ConfirmaValorDesc(
                    lblDescontoMov->text().compare("Desconto na Venda", Qt::CaseInsensitive) == 0);
            }
            return;
        }
        if (control == edtUsuario) {
            if (key == Qt::Key_Down && layoutPesUsuario->isVisible()) {
                key = 0;
                if (lvPesUsuario->model()->rowCount() > 0) {
                    lvPesUsuario->setCurrentIndex(lvPesUsuario->model()->index(0, 0));
                    lvPesUsuario->setFocus();
                }
            } else if (key == Qt::Key_Escape) {
                // The release is abandoned; the opener's field gets the focus back.
                key = 0;
                layoutPesUsuario->hide();
                edtUsuario->clear();
                edtSenhaUsuario->clear();
                m_itemEntry->CancelaLiberacao();
                RepintaTela();
            } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                key = 0;
                // A valid name is written back in the form the look-up returned, and the focus
                // moves on to the password. An unknown one stays selected with the matching users
                // listed.
                if (const auto nome = m_itemEntry->GetUsuario(edtUsuario->text().toStdString())) {
                    edtUsuario->setText(QString::fromStdString(*nome));
                    layoutPesUsuario->hide();
                    edtSenhaUsuario->setFocus();
                } else {
                    m_context.msgBox.Show("Usuário Inválido. Verifique !!", MsgBoxButtons::OK, MsgBoxIcon::Warning,
                                          MsgBoxDefaultButton::Button1);
                    FocusSelected(edtUsuario);
                    PesquisaUsuario(edtUsuario->text());
                }
            } else {
                // The supervisors matching what is being typed.
                QString trabalho = edtUsuario->hasSelectedText() ? QString() : edtUsuario->text();
                // This runs before the edit has changed, so the coming text is worked out here:
                // "MA" and a typed "R" search for "MAR", and Backspace on "MAR" searches for "MA".
                // A selection counts as empty because the key will replace it. The key itself is
                // left for the edit.
                if (!text.isEmpty() && (text.at(0).isLetterOrNumber() || text == " "))
                    trabalho += text;
                else if (key == Qt::Key_Backspace || key == Qt::Key_Delete)
                    trabalho.chop(1);
                else
                    return;
                if (trabalho.isEmpty())
                    layoutPesUsuario->hide();
                else
                    PesquisaUsuario(trabalho);
            }
            return;
        }
        if (control == lvPesUsuario) {
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                key = 0;
                // The current row is read before the panel is hidden. The role is the one under
                // which PesquisaUsuario stores the bare name, without the code shown in the row.
                const QModelIndex atual = lvPesUsuario->currentIndex();
                layoutPesUsuario->hide();
                if (atual.isValid())
                    edtUsuario->setText(atual.data(Qt::UserRole + 2).toString());
                edtSenhaUsuario->setFocus();
            }
            return;
        }
        if (control == edtSenhaUsuario) {
            if (key == Qt::Key_Escape) {
                key = 0;
                edtUsuario->setFocus();
            } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                key = 0;
                // One release panel serves several requests, so both the item number and the
                // discount are handed over, whichever of them is being released.
                m_itemEntry->edtNumItem = edtNumItem->text().toStdString();
                m_itemEntry->edtValorDesc = edtValorDesc->text().toStdString();
                const std::string usuario = edtUsuario->text().toStdString();
                const std::string senha = edtSenhaUsuario->text().toStdString();
                // On success both fields are emptied, so the next request starts without the last
                // supervisor's data. On a refusal the panel is still visible, which is how the two
                // cases are told apart from a panel that closed itself.
                if (m_itemEntry->LiberaSupervisor(usuario, senha)) {
                    edtUsuario->clear();
                    edtSenhaUsuario->clear();
                } else if (layoutPedeSenha->isVisible()) {
                    // Refused: the password is typed again from nothing.
                    edtSenhaUsuario->clear();
                    FocusSelected(edtUsuario);
                }
                RepintaTela();
            }
            return;
        }
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao pesquisar produto. \r\n") + e.what());
    }
}

// Rebuilds the list for the text given. Each row shows code and name together and also carries
// them apart under two roles. With no match the panel is hidden, so Down in the name field does
// not lead into an empty list.
void TfrmPDV::PesquisaUsuario(const QString &text)
{
    auto *modelo = static_cast<QStandardItemModel *>(lvPesUsuario->model());
    modelo->clear();
    for (const auto &[codigo, nome] : m_itemEntry->PesquisaUsuario(text.toStdString())) {
        auto *linha = new QStandardItem(QString("%1 - %2").arg(codigo).arg(QString::fromStdString(nome)));
        linha->setData(codigo, Qt::UserRole + 1);                        // "CodUsuario"
        linha->setData(QString::fromStdString(nome), Qt::UserRole + 2);  // "NomeUsuario"
        // The model takes ownership of the item, which is why it is not deleted here.
        modelo->appendRow(linha);
    }
    if (modelo->rowCount() > 0) {
        layoutPesUsuario->show();
        layoutPesUsuario->raise();
    } else {
        layoutPesUsuario->hide();
    }
}

void TfrmPDV::AbreDescontoMov(bool desconto)
{
    TSaleLifecycle &v = *m_venda;
    lblDescontoMov->setText(desconto ? "Desconto na Venda" : "Acréscimo na Venda");
    if (auto *lblValorDesc = findChild<QLabel *>("lblValorDesc"))
        lblValorDesc->setText(desconto ? "Valor Desconto" : "Valor Acréscimo");
    edtValorDesc->setPlaceholderText(desconto ? "Digite aqui o valor do Desconto" : "Digite aqui o valor do Acréscimo");
    // A discount is read from Desconto and a surcharge from Despesa. An amount already on the sale
    // is offered for editing, while zero leaves the field empty so that its placeholder shows.
    const double atual = desconto ? v.vMovimento->Desconto.GetValue() : v.vMovimento->Despesa.GetValue();
    edtValorDesc->setText(atual > 0 ? QString::fromStdString(FormatMoney(atual)) : QString());
    layoutDescMov->show();
    layoutDescMov->raise();
    // Set by hand, as this panel opens without an animation.
    v.vPainelAberto = true;
    edtValorDesc->setFocus();
    RepintaTela();
}

// --- Item entry ------------------------------------------------------------

void TfrmPDV::SetEntryText(const std::string &text)
{
    // EntryKey lowers this flag before it calls the item entry and looks at it afterwards. Raised
    // here, it tells EntryKey that the text was replaced during the key, so the typed character is
    // not added to it.
    m_entryTextSet = true;
    edtPesProduto->setText(QString::fromStdString(text));
    // The cursor goes to the end with nothing selected, so further typing continues the text.
    edtPesProduto->end(false);
}

void TfrmPDV::SetQuantidadeLabel(bool visible, const std::string &text)
{
    lblQuantidadeProd->setText(QString::fromStdString(text));
    for (QLabel *l : {lblQuantidadeProd, lblLegendaQuantidade})
        if (auto *efeito = qobject_cast<QGraphicsOpacityEffect *>(l->graphicsEffect()))
            efeito->setOpacity(visible ? 1.0 : 0.0);
    // Opacity does not change isVisible(), so the intended state is kept as a property for code
    // that needs to know it.
    lblQuantidadeProd->setProperty("quantidadeVisivel", visible);
}

void TfrmPDV::CloseSearchList() { layoutPesqProdutos->hide(); }

bool TfrmPDV::SearchListOpen() const { return layoutPesqProdutos->isVisible(); }

// Builds the whole list again from the item entry's lines, so a cancelled item or a changed
// quantity needs no separate update. It is called for every change of the rows, and the scroll
// position and the selection are set anew each time.
void TfrmPDV::ItemRowsChanged()
{
    // The last sale's change gives way to the new sale's total.
    if (m_itemEntry && !m_itemEntry->Linhas().empty() && !layoutTotalVenda->isVisible()) {
        layoutTotalVenda->show();
        if (auto *efeito = qobject_cast<QGraphicsOpacityEffect *>(layoutTroco->graphicsEffect()))
            efeito->setOpacity(0.0);
    }
    m_itens->clear();
    // The keys compare as pointers and not as texts. That works because both the writing and the
    // reading below use the same four constants.
    std::map<const char *, QString> maiores;
    const auto maior = [&](const char *coluna, const std::string &texto) {
        QString &m = maiores[coluna];
        // The longest text stands for the widest, which suits figures: "1.234,56" replaces
        // "12,00". For texts of equal length the first one stays.
        if (int(texto.size()) > m.size())
            m = QString::fromStdString(texto);
    };
    for (const TItemLine &l : m_itemEntry->Linhas()) {
        maior(kMaiorTotal, l.ValorTotal);
        maior(kMaiorPreco, l.ValorUnitario);
        maior(kMaiorQuantidade, l.QtdProduto);
        maior(kMaiorUnidade, l.CodUnidade);
        // This joined text is what the item answers as its plain content. The delegate draws from
        // the roles set below, so a new column needs a role as well as a place in this text.
        auto *item = new QStandardItem(QString("%1  %2  %3  %4 %5 %6 %7 %8 %9")
                                           .arg(QString::fromStdString(l.NumSeq), QString::fromStdString(l.Circulo),
                                                QString::fromStdString(l.DescProduto), QString::fromStdString(l.QtdProduto),
                                                QString::fromStdString(l.CodUnidade), QString::fromStdString(l.SimboloX),
                                                QString::fromStdString(l.ValorUnitario),
                                                QString::fromStdString(l.SimboloIgual),
                                                QString::fromStdString(l.ValorTotal)) +
                                       QString::fromStdString(l.DescontoItem));
        item->setData(QString::fromStdString(l.NumSeq), NumSeq);
        item->setData(QString::fromStdString(l.DescProduto), DescProduto);
        item->setData(QString::fromStdString(l.QtdProduto), QtdProduto);
        item->setData(QString::fromStdString(l.CodUnidade), CodUnidade);
        item->setData(QString::fromStdString(l.ValorUnitario), ValorUnitario);
        item->setData(QString::fromStdString(l.ValorTotal), ValorTotal);
        item->setData(QString::fromStdString(l.Circulo), Circulo);
        item->setData(QString::fromStdString(l.SimboloX), SimboloX);
        item->setData(QString::fromStdString(l.SimboloIgual), SimboloIgual);
        item->setData(QString::fromStdString(l.DescontoItem), DescontoItemTexto);
        item->setData(l.Cancelado, ItemCancelado);
        if (l.Cancelado)
            item->setForeground(kVermelhoCancelado);
        m_itens->appendRow(item);
    }
    // With no lines the map gives empty texts, and the columns fall back to the sample widths in
    // paint.
    for (const char *coluna : {kMaiorTotal, kMaiorPreco, kMaiorQuantidade, kMaiorUnidade})
        lvProdutos->setProperty(coluna, maiores[coluna]);
    // The newest item is the last row, so the list moves to it.
    if (m_itens->rowCount() > 0)
        lvProdutos->scrollToBottom();
    lvProdutos->clearSelection();
    mostraCpfVenda();
}

void TfrmPDV::ShowTotals(const std::string &valorVenda, const std::string &valorDesconto, bool descontoVisivel)
{
    lblValorVenda->setText(QString::fromStdString(valorVenda));
    lblValorDesconto->setText(QString::fromStdString(valorDesconto));
    // Set before cabeFiguras, because that method counts a caption's width only while the caption
    // is visible.
    recDesconto->setVisible(descontoVisivel);
    cabeFiguras();
}

void TfrmPDV::SetDiscountField(const std::string &text) { edtValorDesc->setText(QString::fromStdString(text)); }

// The number and the product's name are cleared with the panel, so the next opening does not show
// the last item.
void TfrmPDV::CloseCancelPanel()
{
    layoutCancelaItem->hide();
    edtNumItem->clear();
    lblNomeProduto->clear();
}

void TfrmPDV::CloseDiscountPanel() { layoutDescMov->hide(); }

void TfrmPDV::CloseReleasePanel()
{
    // The keys go back to the sale, not to a field that is no longer shown.
    QWidget *foco = focusWidget();
    // Read before the panels are hidden, because hiding a widget moves the focus away. The user
    // list is a panel of its own beside the release panel, so both are searched. If the focus was
    // elsewhere it is left there.
    const bool tinhaFoco = foco && (layoutPedeSenha->isAncestorOf(foco) || layoutPesUsuario->isAncestorOf(foco));
    layoutPesUsuario->hide();
    layoutPedeSenha->hide();
    if (tinhaFoco)
        FocusEntry();
}

void TfrmPDV::FocusDiscountField() { FocusSelected(edtValorDesc); }

void TfrmPDV::FocusItemNumberField() { FocusSelected(edtNumItem); }

// Replaces the running search with a new one and prepares its three callbacks. The earlier search
// is told to stop through its shared flag but is not waited for. m_searchCancel then holds the new
// flag, which also serves as the mark of the current search.
void TfrmPDV::AsyncPesquisaProduto(const std::string &text)
{
    m_pesItens->clear();
    if (m_searchCancel)
        m_searchCancel->store(true);
    auto search = TProductSearch::Create(m_context.connection, text);
    m_searchCancel = search->CancelState();
    // The panel opens only over a free screen. It is placed just under the entry, overlapping it
    // by four pixels: at the drawn size that is 50 + 56 - 4 = 102.
    if (!layoutPesqProdutos->isVisible() && !m_venda->vPainelAberto) {
        layoutPesqProdutos->move(layoutPesqProdutos->x(), recProduto->y() + edtPesProduto->height() - 4);
        layoutPesqProdutos->show();
        layoutPesqProdutos->raise();
    }
    // The search can outlast the screen. The callbacks hold this guarded pointer, which turns null
    // when the screen is destroyed, and they test it before touching a widget.
    QPointer<TfrmPDV> self(this);
    search->OnBeforeUpdate([self] {
        QMetaObject::invokeMethod(qApp, [self] {
            if (!self)
                return;
            self->lblPesqProdutos->setText("Pesquisando produtos...");
            if (auto *efeito = qobject_cast<QGraphicsOpacityEffect *>(self->lblPesqProdutos->graphicsEffect()))
                efeito->setOpacity(1.0);
        }, Qt::QueuedConnection);
    });
    // Runs on the main thread inside the search's one synchronized call.
    search->OnUpdateListView([self](const entities::TProduto &p, const entities::TPromocaoItem &promocao) {
        if (self)
            self->AddPesquisaRow(p, promocao);
    });
    const auto cancel = m_searchCancel;
    // Copied now because EntryKey lowers the member as soon as the key has been handled, long
    // before the search reports its end.
    const bool confirmada = m_pesquisaConfirmada;
    search->OnAfterUpdate([self, text, cancel, confirmada](bool canceled) {
        QMetaObject::invokeMethod(qApp, [self, text, cancel, canceled, confirmada] {
            // A search this screen replaced reports nothing to it.
            if (self && self->m_searchCancel == cancel)
                self->FimPesquisa(text, canceled, confirmada);
        }, Qt::QueuedConnection);
    });
    // The start is queued, so the key handling that asked for the search finishes first.
    QMetaObject::invokeMethod(this, [search] { search->Start(); }, Qt::QueuedConnection);
}

void TfrmPDV::AddPesquisaRow(const entities::TProduto &p, const entities::TPromocaoItem &promocao)
{
    try {
        // A product lacking its code, description, unit or price gets no row, since these four
        // make up the text below.
        if (!p.Codigo.GetHasValue() || !p.Descricao.GetHasValue() || !p.Unidade.GetHasValue() ||
            !p.Preco.GetHasValue())
            return;
        const double hoje = DateOf(m_context.clock.now());
        double preco = p.Preco.GetValue();
        // The promotion's price counts when it is above zero and today lies between its two dates,
        // both included. hoje has no time of day, so the last day counts whole: a product at 10,00
        // with 7,50 ending today is listed at 7,50.
        if (promocao.Preco.GetValue() > 0 && promocao.DataInicio.GetHasValue() && promocao.DataFim.GetHasValue() &&
            promocao.DataInicio.GetValue().value <= hoje && hoje <= promocao.DataFim.GetValue().value)
            preco = promocao.Preco.GetValue();
        const QString precoTexto = QLocale(QLocale::Portuguese, QLocale::Brazil).toString(preco, 'f', 2);
        auto *linha = new QStandardItem(QString("%1  %2  %3  R$ %4")
                                            .arg(QString::fromStdString(p.Codigo.GetValue()),
                                                 QString::fromStdString(p.Descricao.GetValue()),
                                                 QString::fromStdString(p.Unidade.GetValue()), precoTexto));
        linha->setData(QString::fromStdString(p.Codigo.GetValue()), CodProduto);
        linha->setData(QString::fromStdString(p.Descricao.GetValue()), DescricaoProduto);
        linha->setData(QString::fromStdString(p.Unidade.GetValue()), Unidade);
        linha->setData(QString("R$"), Sifrao);
        linha->setData(precoTexto, PrecoProduto);
        if (p.CodigoBarras.GetHasValue())
            linha->setData(QString::fromStdString(p.CodigoBarras.GetValue()), Gtin);
        m_pesItens->appendRow(linha);
    } catch (const std::exception &) {
        // A row that cannot be shown is left out.
    }
}

// Settles the panel after a search: cancelled, nothing found, or rows found. It runs only for the
// current search, as the caller compares the flags first.
void TfrmPDV::FimPesquisa(const std::string &text, bool canceled, bool confirmada)
{
    auto *efeito = qobject_cast<QGraphicsOpacityEffect *>(lblPesqProdutos->graphicsEffect());
    // Rows that had arrived before the cancel are dropped, so a partial result is not taken for a
    // full one.
    if (canceled) {
        m_pesItens->clear();
        if (efeito)
            efeito->setOpacity(0.0);
        return;
    }
    // The text is set in advance for all results, but it is seen only where the opacity is raised,
    // which is when there are no rows.
    lblPesqProdutos->setText("Nenhum produto encontrado...");
    // An empty text is not a number, though all_of alone would answer true for it. The message box
    // below opens only for numbers; a description that finds nothing gets the text in the panel.
    bool numero = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (m_pesItens->rowCount() == 0) {
        lvPesProdutos->hide();
        if (efeito)
            efeito->setOpacity(1.0);
        if (numero)
            m_context.msgBox.Show("Nenhum produto encontrado...", MsgBoxButtons::OK, MsgBoxIcon::Information,
                                  MsgBoxDefaultButton::Button1);
        FocusEntry();
        // The refused code, or the text Enter found nothing for, is
        // replaced by the next scan; a search run as the cashier types
        // leaves the text to grow.
        if (numero || confirmada)
            edtPesProduto->selectAll();
    } else {
        lvPesProdutos->show();
        if (efeito)
            efeito->setOpacity(0.0);
        // Thirteen digits are selected even when rows were found, so the next input replaces them.
        // Shorter numbers are left to be continued.
        if (numero && text.size() == 13)
            edtPesProduto->selectAll();
    }
    RepintaTela();
}

void TfrmPDV::FormKeyDown(int &key, Qt::KeyboardModifiers modifiers)
{
    try {
        executaComando(key, modifiers);
    } catch (const std::exception &e) {
        WriteLog(std::string("Evento da Aplicacao:\r\n") + e.what());
    }
}

// Works in three steps: it gathers the screen's state in a TEstadoPdv, lets ComandoTecla choose
// the action from that state, and carries the action out. The rules on which key is allowed when
// are not in the switch, so a new state that matters to them has to be filled in here first.
void TfrmPDV::executaComando(int &key, Qt::KeyboardModifiers modifiers)
{
    TSaleLifecycle &v = *m_venda;
    const bool ctrl = modifiers & Qt::ControlModifier;
    TEstadoPdv e;
    e.Venda = v.vMovimento != nullptr;
    e.PainelAberto = v.vPainelAberto;
    e.MenuVisivel = layoutMenuOpcoes->isVisible();
    e.ClienteVisivel = layoutCliente->isVisible();
    e.CpfVisivel = layoutCPFConsumidor->isVisible();
    e.UsaTef = v.vUsaTef;
    // Without a sale these fields keep their defaults, and the movement is not touched.
    if (e.Venda) {
        // The written items count too where the sale is given up or
        // closed; elsewhere the items on screen decide.
        const bool contaGravados = key == Qt::Key_Escape || key == Qt::Key_F2 || key == Qt::Key_F10;
        e.Itens = contaGravados ? v.ItensVenda() > 0 : v.vMovimento->Count() > 0;
        e.TemValorLiquido = v.vMovimento->ValorLiquido.GetHasValue();
        e.ValorLiquido = Centavos(v.vMovimento->ValorLiquido.GetValue()) > 0;
    }
    // The look-ups in the database only for the keys that need them.
    if (key == Qt::Key_Escape || key == Qt::Key_F2 || key == Qt::Key_F8 || key == Qt::Key_F9 || key == Qt::Key_F12)
        e.Supervisor = v.EhSupervisor(v.vIdUsuarioLogado);
    if (key == Qt::Key_F7 && ctrl && e.Venda)
        e.Consumidor = m_parcelamento->Consumidor(v.vMovimento->ClienteCodigo.GetValue());
    const TAcaoTecla acao = ComandoTecla(key, ctrl, modifiers & Qt::AltModifier, e);
    // The switch runs after this. Rola still reads key to choose its direction, so an action with
    // that command has to leave Consome off.
    if (acao.Consome)
        key = 0;
    switch (acao.Comando) {
    case TComandoPdv::Nenhum:
    case TComandoPdv::Ignora:
        break;
    // Closing the menu uses the toggle too, since the menu is visible when that command is chosen.
    case TComandoPdv::FechaMenu:
    case TComandoPdv::AlternaMenu:
        AlternaMenu();
        break;
    case TComandoPdv::SairPdv:
        close();
        break;
    case TComandoPdv::CancelaVenda:
        // Cancel is the default button. After OK, an empty reason cancels the sale at once, while
        // a reason opens the release panel and the cancelling waits for the supervisor.
        if (m_context.msgBox.Show("A venda atual será Cancelada", MsgBoxButtons::OKCancel, MsgBoxIcon::Exclamation,
                                  MsgBoxDefaultButton::Button2) == dr::OK) {
            if (acao.Motivo.empty())
                v.CancelaVendaAberta();
            else
                AbreLiberacao(acao.Motivo);
        } else {
            FocusEntry();
        }
        break;
    case TComandoPdv::Liberacao:
        AbreLiberacao(acao.Motivo);
        break;
    case TComandoPdv::FinalizaVenda:
        fechaVendaTecla();
        break;
    case TComandoPdv::AbreGaveta:
        m_retorno->AbreGaveta();
        m_retorno->AvisaFalhaGaveta();
        break;
    case TComandoPdv::ClienteCondicao:
        AbreCliente();
        break;
    case TComandoPdv::FechaCliente:
        FechaCliente();
        break;
    case TComandoPdv::CpfConsumidor:
        AbreCpfConsumidor();
        break;
    case TComandoPdv::FechaCpf:
        FechaCpfConsumidor();
        break;
    case TComandoPdv::FechamentoSessao:
        FechamentoSessao();
        break;
    case TComandoPdv::RecusaFechamento:
        m_context.msgBox.Show("Não é possível realizar fechamento de caixa com venda aberta !", MsgBoxButtons::OK,
                              MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
        FocusEntry();
        break;
    case TComandoPdv::TefAdministrativo:
        // The TEF administrative functions belong to the card payments.
        if (TefAdministrativo)
            TefAdministrativo();
        FocusEntry();
        break;
    case TComandoPdv::CancelaItem:
        layoutCancelaItem->show();
        layoutCancelaItem->raise();
        // This panel opens without an animation, so the flag is raised here.
        v.vPainelAberto = true;
        edtNumItem->setFocus();
        break;
    case TComandoPdv::Rola:
        // Moves 300 units of the scroll bar per key; Qt keeps the value within the bar's range at
        // both ends.
        lvProdutos->verticalScrollBar()->setValue(lvProdutos->verticalScrollBar()->value() +
                                                  (key == Qt::Key_Up ? -300 : 300));
        break;
    case TComandoPdv::Desconto:
    case TComandoPdv::Acrescimo:
        AbreDescontoMov(acao.Comando == TComandoPdv::Desconto);
        break;
    case TComandoPdv::AlteraModo:
        v.AlteraMovimentoPDV();
        // A sale is started only when the change of mode left none open.
        if (!v.vMovimento)
            v.IniciaVenda();
        break;
    case TComandoPdv::Sangria:
    case TComandoPdv::Suprimento:
        v.SangriaSuprimentoCaixa(acao.Comando == TComandoPdv::Sangria ? "S" : "D");
        break;
    case TComandoPdv::RecusaReimpressao:
        m_context.msgBox.Show("Venda aberta, não é possível reimprimir última venda !!", MsgBoxButtons::OK,
                              MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
        FocusEntry();
        break;
    case TComandoPdv::Reimprime:
        v.vPainelAberto = true;
        m_retorno->ReimprimirVenda();
        FocusEntry();
        break;
    case TComandoPdv::ProximoCampo:
        focusNextChild();
        break;
    }
}

// --- TEF at the sale screen

void TfrmPDV::ExibeMsgTef(const std::string &Mensagem, std::int32_t Operacao, std::int32_t &Result)
{
    // Result is changed only in case 1, and there only for the cancel message. In the other cases
    // it keeps the value the caller put in.
    switch (Operacao) {
    case 0:
    case 2:
        m_context.msgBox.Show("Mensagem TEF: " + Mensagem, MsgBoxButtons::OK, MsgBoxIcon::Information,
                              MsgBoxDefaultButton::Button1);
        break;
    case 1:
        if (Mensagem.find("Operacao Cancelada") != std::string::npos)
            Result = m_context.msgBox.Show("Confirmar cancelar transação?", MsgBoxButtons::YesNo,
                                           MsgBoxIcon::Question, MsgBoxDefaultButton::Button1) == dr::Yes
                         ? dr::Yes
                         : dr::No;
        break;
    default:
        break;
    }
}

void TfrmPDV::AdministrativoTef()
{
    // The reading of messages is handed to ExibeMsgTef, and the entry gets the focus when the
    // function returns.
    m_tef->Administrativo(
        [this](const std::string &m, std::int32_t op, std::int32_t &r) { ExibeMsgTef(m, op, r); }, this);
    FocusEntry();
}

// Fills a set of callbacks and passes them to the TEF object. Each holds a guarded pointer and
// returns at once if the screen is gone, because the reading may still report after it closed.
// Aguarde locks the CPF field while the PIN pad is in use, and Fim unlocks it and gives it the
// focus.
void TfrmPDV::LeituraCpfPinPad()
{
    QPointer<TfrmPDV> tela = this;
    TLeituraCpfTela t;
    // Handles the case in which no reading takes place: it hides the message and switches the form
    // keys on, and the field stays as it was for typing.
    t.SemLeitura = [tela] {
        if (!tela)
            return;
        tela->lblMsgTef->hide();
        SetFormKeyEnabled(true);
        tela->RepintaTela();
    };
    t.Aguarde = [tela](const std::string &texto) {
        if (!tela)
            return;
        tela->lblMsgTef->setText(QString::fromStdString(texto));
        tela->lblMsgTef->show();
        tela->edtCPFConsumidor->setEnabled(false);
        SetFormKeyEnabled(true);
        tela->RepintaTela();
    };
    t.Cpf = [tela](const std::string &cpf) {
        if (tela)
            tela->edtCPFConsumidor->setText(QString::fromStdString(cpf));
    };
    t.Falha = [tela] {
        if (!tela)
            return;
        tela->m_context.msgBox.Show("Não foi possível capturar CPF via TEF.", MsgBoxButtons::OK,
                                    MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
        tela->edtCPFConsumidor->setFocus();
    };
    t.Fim = [tela] {
        if (!tela)
            return;
        tela->lblMsgTef->hide();
        tela->edtCPFConsumidor->setEnabled(true);
        tela->edtCPFConsumidor->setFocus();
        tela->RepintaTela();
    };
    // The callbacks are moved into the call, so t must not be used after this.
    m_tef->LeituraCpfPinPad(this, std::move(t));
}

} // namespace zel::checkout
