/*
 * Shows the expected and counted amount of each payment form in a grid, takes the counted ones
 * from the cashier and closes the session. The model keeps no rows of its own: it reads them from
 * the TFechamentoSessao the form owns, so grid and totals share one source. A typed amount goes
 * through setData to InformaValor, and the ValorInformado signal then makes the form refresh its
 * totals. Enter walks down the rows and ends on the save button; a successful save ends the form
 * with mrOk, a refused one reloads the figures and leaves it open.
 */
#include "checkout/forms/frm_sessao_fechamento.h"
#include "kit/scaled_layout.h"

#include "checkout/sale/money_text.h"

#include <cmath>
#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QTableView>

namespace zel::checkout {

namespace {

// The decimal separator of the store's locale.
const QChar kSeparador = QLocale(QLocale::Portuguese, QLocale::Brazil).decimalPoint().at(0);

QString moeda(double v) { return QString::fromStdString(FormatMoney(v)); }

// A number in the general format ("-5", "12,5").
QString geral(double v)
{
    // Up to 15 significant digits without trailing zeros, so 12.50 gives "12,5". The grouping is
    // taken out because this text also fills the cell's editor: 1234.5 gives "1234,5", not
    // "1.234,5".
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(v, 'g', 15).remove(
        QLocale(QLocale::Portuguese, QLocale::Brazil).groupSeparator());
}

// The label's name is the edit's with its first three characters replaced, "edtCaixa" giving
// "lblCaixa", so `name` needs at least three characters. The label starts 24 px above the edit,
// and `geometry` has to leave that room. Without a focus policy these display fields stay out of
// the Tab order.
QLineEdit *campo(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QString("lbl") + (name + 3));
    label->setGeometry(geometry.x(), geometry.y() - 24, geometry.width(), 22);
    label->setStyleSheet("font-size: 16px;");
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(geometry);
    edit->setStyleSheet("font-size: 18px;");
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    return edit;
}

} // namespace

TValoresSessaoModel::TValoresSessaoModel(TFechamentoSessao &fechamento, QObject *parent)
    : QAbstractTableModel(parent), m_fechamento(fechamento)
{
}

int TValoresSessaoModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and a cell has no child rows.
    return parent.isValid() ? 0 : static_cast<int>(m_fechamento.Linhas().size());
}

int TValoresSessaoModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : kColunas; }

QVariant TValoresSessaoModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const TLinhaFechamento &l = m_fechamento.Linhas()[static_cast<std::size_t>(index.row())];
    if (role == Qt::TextAlignmentRole && index.column() != colFormaPagamento)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    switch (index.column()) {
    case colFormaPagamento:
        return QString::fromStdString(l.FormaPagamento);
    case colValorCaixa:
        return moeda(l.ValorCaixa());
    // An amount not yet informed is displayed as "0" but opens an empty editor, so there is no
    // zero to erase before typing.
    case colValorApurado:
        if (role == Qt::EditRole)
            return l.ValorFechamento ? geral(*l.ValorFechamento) : QString();
        return l.ValorFechamento ? geral(*l.ValorFechamento) : QString("0");
    case colValorDiferenca:
        // Until a value is informed, the whole expected amount counts as missing: with 50
        // expected, the cell shows minus 50 in the money format.
        return l.ValorFechamento ? geral(l.ValorDiferenca) : moeda(-l.ValorCaixa());
    case colIndexObject:
        return QString::number(index.row());
    default:
        return {};
    }
}

QVariant TValoresSessaoModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order has to follow Coluna; the blank title belongs to colIndexObject. The range check
    // below keeps `section` inside the five entries.
    static const char *titulos[] = {"Forma Pagamento", "Valor Caixa", "Valor Informado", "Valor Diferença", ""};
    return section >= 0 && section < kColunas ? QString::fromUtf8(titulos[section]) : QVariant();
}

Qt::ItemFlags TValoresSessaoModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == colValorApurado)
        f |= Qt::ItemIsEditable;
    return f;
}

// Reached from the grid's own editor and from ControlKeyDown. An invalid index has column -1, so
// the column test turns it away. False means that nothing was stored and no signal was sent.
bool TValoresSessaoModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || index.column() != colValorApurado || index.row() >= rowCount())
        return false;
    const QString texto = value.toString().trimmed();
    // An empty cell counts as 0; a text that is no amount changes nothing.
    const auto centavos = texto.isEmpty() ? std::optional<std::int64_t>(0) : ParseCentavos(texto.toStdString());
    if (!centavos)
        return false;
    // The parsed text is in whole centavos: 1250 is informed as 12.5.
    m_fechamento.InformaValor(static_cast<std::size_t>(index.row()), static_cast<double>(*centavos) / 100.0);
    // The whole row is announced because the difference cell depends on the new amount. Both
    // signals come after the storing, since their receivers read the values back from
    // m_fechamento.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kColunas - 1));
    emit ValorInformado(index.row());
    return true;
}

void TValoresSessaoModel::Recarrega()
{
    // The rows live in m_fechamento, so nothing has to be swapped between the two calls; the reset
    // alone makes the view read them again. It also drops the view's current cell.
    beginResetModel();
    endResetModel();
}

TfrmSessaoFechamento::TfrmSessaoFechamento(TSaleLifecycle &pdv, QWidget *parent)
    : TForm(parent), m_fechamento(std::make_unique<TFechamentoSessao>(pdv))
{
    setObjectName("frmSessaoFechamento");
    MontaVeu(128);

    auto *layout = new QWidget(this);
    layout->setObjectName("layoutFechamento");
    layout->setAttribute(Qt::WA_StyledBackground);
    layout->setStyleSheet("QWidget#layoutFechamento { background-color: white; border-radius: 6px; }");
    // Centred on a 1366 x 768 area: (1366 - 1083) / 2 gives 141 and (768 - 638) / 2 gives 65.
    layout->setGeometry(141, 65, 1083, 638);
    auto *titulo = new QLabel("Fechamento de Caixa", layout);
    titulo->setObjectName("lblTitulo");
    titulo->setGeometry(20, 10, 600, 36);
    titulo->setStyleSheet("font-size: 24px; font-weight: bold;");

    edtUsuario = campo(layout, "edtUsuario", "Usuário", QRect(20, 80, 300, 32));
    edtCaixa = campo(layout, "edtCaixa", "Conta Caixa", QRect(340, 80, 400, 32));
    edtDataAbertura = campo(layout, "edtDataAbertura", "Data/Hora Abertura", QRect(760, 80, 300, 32));

    grdValoresSessao = new QTableView(layout);
    grdValoresSessao->setObjectName("grdValoresSessao");
    grdValoresSessao->setGeometry(20, 130, 1043, 330);
    grdValoresSessao->setStyleSheet("font-size: 18px;");
    // A view does not own its model, so the grid is made its parent and deletes it.
    m_modelo = new TValoresSessaoModel(*m_fechamento, grdValoresSessao);
    grdValoresSessao->setModel(m_modelo);
    grdValoresSessao->setColumnHidden(TValoresSessaoModel::colIndexObject, true);
    // Typing on a cell starts the edit at once; flags() limits this to the informed column.
    grdValoresSessao->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked |
                                      QAbstractItemView::EditKeyPressed);
    grdValoresSessao->setSelectionMode(QAbstractItemView::SingleSelection);
    grdValoresSessao->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    grdValoresSessao->verticalHeader()->hide();
    grdValoresSessao->verticalScrollBar()->setStyleSheet("QScrollBar:vertical { width: 2px; }");
    grdValoresSessao->horizontalScrollBar()->setStyleSheet("QScrollBar:horizontal { height: 2px; }");
    // Runs for an amount stored by the grid's editor as well as by ControlKeyDown. The row is
    // ignored, since the totals are refreshed as a whole.
    connect(m_modelo, &TValoresSessaoModel::ValorInformado, this, [this](int) { UpdateTotals(); });

    edtValorAbertura = campo(layout, "edtValorAbertura", "Valor Abertura", QRect(20, 500, 200, 32));
    edtValorCaixa = campo(layout, "edtValorCaixa", "Valor Movimentado", QRect(240, 500, 200, 32));
    edtValorTotal = campo(layout, "edtValorTotal", "Valor no Caixa", QRect(460, 500, 200, 32));
    // These two figures get a container of their own so that a blind closing can make them
    // transparent together.
    recDadosFechamento = new QWidget(layout);
    recDadosFechamento->setObjectName("recDadosFechamento");
    recDadosFechamento->setGeometry(680, 470, 383, 80);
    edtValorInformado = campo(recDadosFechamento, "edtValorInformado", "Valor Informado", QRect(0, 30, 180, 32));
    edtValorDiferenca = campo(recDadosFechamento, "edtValorDiferenca", "Valor Diferença", QRect(200, 30, 180, 32));
    // campo returns just the edit, so its label is fetched by the name derived there; UpdateTotals
    // colours both.
    lblValorDiferenca = recDadosFechamento->findChild<QLabel *>("lblValorDiferenca");

    recBtnSalvar = new QFrame(layout);
    recBtnSalvar->setObjectName("recBtnSalvar");
    recBtnSalvar->setGeometry(863, 570, 200, 50);
    recBtnSalvar->setFocusPolicy(Qt::NoFocus);
    // The button is a frame with a label, and neither takes the keyboard. This 1 x 1 read-only
    // edit holds the focus for them: ControlKeyDown handles its keys and eventFilter recolours the
    // button when its focus changes.
    edtBtnSalvar = new QLineEdit(recBtnSalvar);
    edtBtnSalvar->setObjectName("edtBtnSalvar");
    edtBtnSalvar->setReadOnly(true);
    edtBtnSalvar->setGeometry(0, 0, 1, 1);
    btnSalvar = new QLabel("Salvar", recBtnSalvar);
    btnSalvar->setObjectName("btnSalvar");
    btnSalvar->setAlignment(Qt::AlignCenter);
    btnSalvar->setGeometry(0, 0, 200, 50);
    SetLayoutButton(false);

    // The amounts are worked out before the grid, the totals and the header fields are read from
    // m_fechamento.
    m_fechamento->ValoresSessao();
    m_modelo->Recarrega();
    UpdateTotals();
    const TCabecalhoSessao &c = m_fechamento->Cabecalho();
    edtUsuario->setText(QString::fromStdString(c.Usuario));
    edtCaixa->setText(QString::fromStdString(c.Caixa));
    edtDataAbertura->setText(QString::fromStdString(c.DataAbertura));
    // In a blind closing the cashier must not see the expected amount or the difference while
    // counting. The container is made transparent rather than hidden, so UpdateTotals goes on
    // filling its fields as usual.
    if (m_fechamento->AsCegas()) {
        grdValoresSessao->setColumnHidden(TValoresSessaoModel::colValorCaixa, true);
        grdValoresSessao->setColumnHidden(TValoresSessaoModel::colValorDiferenca, true);
        auto *transparente = new QGraphicsOpacityEffect(recDadosFechamento);
        transparente->setOpacity(0.0);
        recDadosFechamento->setGraphicsEffect(transparente);
    }
}

TfrmSessaoFechamento::~TfrmSessaoFechamento() = default;

void TfrmSessaoFechamento::UpdateTotals()
{
    const TTotaisFechamento t = m_fechamento->Totais();
    edtValorAbertura->setText(moeda(t.ValorAbertura));
    edtValorCaixa->setText(moeda(t.ValorMovimentado));
    edtValorTotal->setText(moeda(t.ValorTotal));
    edtValorInformado->setText(moeda(t.ValorInformado));
    edtValorDiferenca->setText(moeda(t.ValorDiferenca));
    const QString cor = t.DiferencaNegativa() ? "#FF0000" : "#008000";
    // The colour is also kept as a property, where it can be read without parsing the style sheet.
    edtValorDiferenca->setProperty("corDiferenca", cor);
    // The type at the screen's scale, as the other figures'.
    const double e = LayoutScale(this);
    // setStyleSheet replaces the whole sheet, so the size must be given again with the colour; 18
    // here and 16 for the label are the sizes campo uses.
    edtValorDiferenca->setStyleSheet(QString("color: %1; font-size: %2px;").arg(cor).arg(TipoEscalado(18, e)));
    if (lblValorDiferenca)
        lblValorDiferenca->setStyleSheet(QString("color: %1; font-size: %2px;").arg(cor).arg(TipoEscalado(16, e)));
}

void TfrmSessaoFechamento::SetLayoutButton(bool entra)
{
    // Caption and fill swap when the focus enters or leaves the button.
    recBtnSalvar->setStyleSheet(QString("QFrame#recBtnSalvar { background-color: %1; border-radius: 4px; }")
                                    .arg(entra ? "white" : "#00AFEF"));
    // Each swap replaces the sheet, so the size is worked out again from 18 for this label.
    btnSalvar->setStyleSheet(QString("color: %1; font-size: %2px; font-weight: bold;")
                                 .arg(entra ? "#00AFEF" : "white")
                                 .arg(TipoEscalado(18, btnSalvar)));
}

// Used when the form is shown and when Esc leaves the save button. With no rows, just the grid
// gets the focus.
void TfrmSessaoFechamento::SelecionaPrimeira()
{
    if (m_modelo->rowCount() > 0)
        grdValoresSessao->setCurrentIndex(m_modelo->index(0, TValoresSessaoModel::colValorApurado));
    grdValoresSessao->setFocus();
}

void TfrmSessaoFechamento::showEvent(QShowEvent *event)
{
    TForm::showEvent(event);
    SelecionaPrimeira();
}

void TfrmSessaoFechamento::ProximaLinha(int row)
{
    // With three rows, row 0 leads to row 1, while row 2 fails 2 + 1 < 3 and leads to the save
    // button.
    if (row + 1 < m_modelo->rowCount()) {
        grdValoresSessao->setCurrentIndex(m_modelo->index(row + 1, TValoresSessaoModel::colValorApurado));
        grdValoresSessao->setFocus();
    } else {
        // The Enter that ended the last edit was taken here, so it does not
        // also press the button.
        edtBtnSalvar->setFocus();
    }
}

bool TfrmSessaoFechamento::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtBtnSalvar && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        SetLayoutButton(event->type() == QEvent::FocusIn);
    // When the mouse leaves, the button stays highlighted if the keyboard focus is still on it.
    if (watched == recBtnSalvar && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
        SetLayoutButton(event->type() == QEvent::Enter || edtBtnSalvar->hasFocus());
    // A click on the button saves, as Enter on it does.
    if (watched == btnSalvar && event->type() == QEvent::MouseButtonRelease) {
        btnSalvarClick();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto *tecla = static_cast<QKeyEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        // "." types the decimal separator anywhere on the form.
        if (tecla->text() == "." && widget && (widget == this || isAncestorOf(widget))) {
            // The dot is swallowed and a comma key is sent in its place. The new event passes this
            // filter too, but its text is no longer ".", so it is not replaced again. sendEvent
            // returns once it is handled, which lets the event live on the stack.
            QKeyEvent separador(QEvent::KeyPress, Qt::Key_Comma, tecla->modifiers(), QString(kSeparador));
            QApplication::sendEvent(watched, &separador);
            return true;
        }
    }
    return TForm::eventFilter(watched, event);
}

// A key dealt with here is set to 0. On the save button Enter saves and Esc goes back to the first
// row; in the grid or its editor just Enter is taken, and other keys are left as they are.
void TfrmSessaoFechamento::ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers, const QString &)
{
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (control == edtBtnSalvar) {
        if (enter) {
            key = 0;
            btnSalvarClick();
        } else if (key == Qt::Key_Escape) {
            key = 0;
            SelecionaPrimeira();
        }
        return;
    }
    if (!enter || (!grdValoresSessao->isAncestorOf(control) && control != grdValoresSessao))
        return;
    key = 0;
    // The cell editor does not know its row, so the row comes from the grid's current cell. An
    // empty or freshly reloaded grid has none, and Enter then does nothing.
    const QModelIndex atual = grdValoresSessao->currentIndex();
    if (!atual.isValid())
        return;
    // Enter in the informed cell's editor stores the value, then moves on.
    if (auto *editor = qobject_cast<QLineEdit *>(control); editor && control != grdValoresSessao)
        m_modelo->setData(m_modelo->index(atual.row(), TValoresSessaoModel::colValorApurado), editor->text(),
                          Qt::EditRole);
    ProximaLinha(atual.row());
}

// Nothing here takes back the amounts already passed to InformaValor when the form is left with
// Esc.
void TfrmSessaoFechamento::FormKeyDown(int &key, Qt::KeyboardModifiers)
{
    if (key == Qt::Key_Escape) {
        key = 0;
        done(mrCancel);
    }
}

// Shared by Enter and the mouse click. After a refused save the form stays open, and grid and
// totals are read again to show what m_fechamento now holds.
void TfrmSessaoFechamento::btnSalvarClick()
{
    if (m_fechamento->Salvar()) {
        done(mrOk);
        return;
    }
    m_modelo->Recarrega();
    UpdateTotals();
}

} // namespace zel::checkout
