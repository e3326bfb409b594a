/*
 * Asks for a supervisor's user and password and ends with mrOk once VerificaUsuario returns an id
 * of at least 1. Typing in the user field searches the supervisors and drops a list below it;
 * choosing a row fills in the name and moves on to the password. ControlKeyDown hands each key to
 * the handler of the focused control. The search, the key handlers and the animation share
 * m_listOpen, which tells whether the list is open or closing.
 */
#include "checkout/forms/frm_tem_acesso.h"

#include "checkout/forms/form_widgets.h"

#include "kit/anim_hook.h"
#include "checkout/login/verifica_usuario.h"
#include "common/entities/ponto_venda.h"

#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QTreeWidget>

#include <limits>

namespace zel::checkout {

namespace {
// PesquisaUsuario fills the list by these positions and listaKey reads the name back by them, so
// they must agree with the header labels.
constexpr int kColCodigo = 0;
constexpr int kColNome = 1;
} // namespace

TfrmTemAcesso::TfrmTemAcesso(db::Connection &connection, IMsgBox &msgBox, QWidget *parent)
    : TForm(parent), m_connection(connection), m_msgBox(msgBox)
{
    setObjectName("frmTemAcesso");
    MontaVeu(128);

    recUsuarioAcesso = new QFrame(this);
    recUsuarioAcesso->setObjectName("recUsuarioAcesso");
    recUsuarioAcesso->setStyleSheet(
        "QFrame#recUsuarioAcesso { background-color: white; border: 1px solid #00AFEF; border-radius: 5px; }");
    // Drawn for 1366 x 768 and scaled with the screen, in the type of the
    // payment screen behind it; roomy enough that the smallest screen's
    // type (never below 16 px) still fits, the reason on as many lines as
    // it needs.
    recUsuarioAcesso->setGeometry((1366 - 500) / 2, (768 - 250) / 2, 500, 250);

    lblUsuarioLiberacao = new QLabel("Autorização Requerida", recUsuarioAcesso);
    lblUsuarioLiberacao->setObjectName("lblUsuarioLiberacao");
    lblUsuarioLiberacao->setStyleSheet("font-size: 22px; font-weight: bold;");
    lblUsuarioLiberacao->setGeometry(12, 8, 476, 32);
    auto *hint = new QLabel("Informe os dados do supervisor", recUsuarioAcesso);
    hint->setObjectName("lblInformeSupervisor");
    hint->setStyleSheet("font-size: 18px;");
    hint->setGeometry(12, 42, 476, 28);

    edtUsuario = new QLineEdit(recUsuarioAcesso);
    edtUsuario->setObjectName("edtUsuario");
    edtUsuario->setPlaceholderText("Usuário");
    edtUsuario->setStyleSheet("font-size: 20px;");
    edtUsuario->setGeometry(12, 76, 232, 44);
    edtSenhaUsuario = new QLineEdit(recUsuarioAcesso);
    edtSenhaUsuario->setObjectName("edtSenhaUsuario");
    edtSenhaUsuario->setPlaceholderText("Senha");
    edtSenhaUsuario->setEchoMode(QLineEdit::Password);
    edtSenhaUsuario->setStyleSheet("font-size: 20px;");
    // The two fields fill the 500 px panel with equal gaps: 12 + 232 + 12 + 232 + 12.
    edtSenhaUsuario->setGeometry(256, 76, 232, 44);
    setTabOrder(edtUsuario, edtSenhaUsuario);

    lblMotivoSenha = new QLabel(recUsuarioAcesso);
    lblMotivoSenha->setObjectName("lblMotivoSenha");
    lblMotivoSenha->setStyleSheet("color: red; font-size: 18px;");
    lblMotivoSenha->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblMotivoSenha->setWordWrap(true);
    lblMotivoSenha->setGeometry(12, 128, 476, 114);

    layoutPesUsuario = new QFrame(this);
    layoutPesUsuario->setObjectName("layoutPesUsuario");
    layoutPesUsuario->setStyleSheet("QFrame#layoutPesUsuario { background-color: white; }");
    layoutPesUsuario->hide();
    lvPesUsuario = new QTreeWidget(layoutPesUsuario);
    lvPesUsuario->setObjectName("lvPesUsuario");
    lvPesUsuario->setColumnCount(2);
    lvPesUsuario->setHeaderLabels({"CodUsuario", "NomeUsuario"});
    lvPesUsuario->setHeaderHidden(true);
    lvPesUsuario->setRootIsDecorated(false);
    lvPesUsuario->setIndentation(0);
    lvPesUsuario->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lvPesUsuario->setColumnWidth(kColCodigo, 26);
    lvPesUsuario->setColumnWidth(kColNome, 169);

    animationPesUsuario = new QPropertyAnimation(layoutPesUsuario, "size", this);
    animationPesUsuario->setObjectName("animationPesUsuario");
    animationPesUsuario->setDuration(200);
    animationPesUsuario->setEasingCurve(QEasingCurve::InOutQuad);
    // The animation resizes just the frame, and no layout ties the list to it, so the list is
    // fitted to the frame at each step.
    connect(animationPesUsuario, &QVariantAnimation::valueChanged, this, [this] {
        lvPesUsuario->setGeometry(0, 0, layoutPesUsuario->width(), layoutPesUsuario->height());
    });
    // This fires at the end of opening and of closing alike; m_listOpen tells them apart, and the
    // frame is hidden after a closing.
    connect(animationPesUsuario, &QAbstractAnimation::finished, this, [this] {
        if (!m_listOpen)
            layoutPesUsuario->hide();
    });
    // abrirLista and fecharLista use TAnimHook::Of(this) without a check, so the hook is created
    // before either can run.
    CreateAnimHook(this);

    // Search as you type: the edit's text after each key.
    connect(edtUsuario, &QLineEdit::textEdited, this, [this](const QString &text) {
        // textEdited is sent for the user's edits and not for setText, so the names filled in by
        // GetUsuario and listaKey start no new search. An emptied field closes the list instead of
        // searching.
        if (text.isEmpty()) {
            fecharLista();
            return;
        }
        PesquisaUsuario(text);
    });
    // Leaving the user field with the list open and nothing chosen closes it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        // Moving into the list with Down is excepted, or the list would close on entering it. When
        // the focus leaves the application `now` is null, which closes it as well.
        if (old == edtUsuario && now != lvPesUsuario && m_listOpen && !lvPesUsuario->currentItem())
            fecharLista();
    });
}

TfrmTemAcesso::~TfrmTemAcesso()
{
    // The base's destructor still moves the focus; this object is gone by then.
    disconnect(qApp, nullptr, this, nullptr);
}

void TfrmTemAcesso::showEvent(QShowEvent *event)
{
    TForm::showEvent(event);
    // FAcaoSenha is read here and not in the constructor, so the reason has to be set before the
    // form is shown.
    lblMotivoSenha->setText(FAcaoSenha);
    edtUsuario->setFocus();
}

void TfrmTemAcesso::ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers, const QString &)
{
    if (control == edtUsuario)
        usuarioKey(key);
    else if (control == edtSenhaUsuario)
        senhaKey(key);
    else if (control == lvPesUsuario)
        listaKey(key);
}

// Enter accepts a supervisor's code or exact name, Esc cancels the form and Down goes to the list.
// Each of these keys is set to 0 once taken.
void TfrmTemAcesso::usuarioKey(int &key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = 0;
        if (GetUsuario(edtUsuario->text())) {
            edtSenhaUsuario->setFocus();
        } else {
            m_msgBox.Show("Usuário Inválido. Verifique !!", MsgBoxButtons::OK, MsgBoxIcon::Information,
                          MsgBoxDefaultButton::Button1);
            // This follows the message so that the focus ends up in the field, with its text
            // selected for retyping. The search then offers the supervisors whose name or code
            // contains what was typed.
            FocusSelected(edtUsuario);
            PesquisaUsuario(edtUsuario->text());
        }
        break;
    case Qt::Key_Escape:
        key = 0;
        fecharLista();
        done(mrCancel);
        break;
    case Qt::Key_Down:
        key = 0;
        // The row count is checked too, because a search without hits leaves an open list open and
        // empty. If the list is closed, Down searches again with the present text, and the next
        // Down can enter it.
        if (m_listOpen && lvPesUsuario->topLevelItemCount() > 0) {
            lvPesUsuario->setCurrentItem(lvPesUsuario->topLevelItem(0));
            lvPesUsuario->setFocus();
        } else if (!edtUsuario->text().isEmpty()) {
            PesquisaUsuario(edtUsuario->text());
        }
        break;
    default:
        // Typed characters reach the edit; textEdited searches with them.
        break;
    }
}

// Esc goes back to the user field instead of cancelling, so leaving the form from here takes a
// second Esc there.
void TfrmTemAcesso::senhaKey(int &key)
{
    if (key == Qt::Key_Escape) {
        key = 0;
        edtUsuario->setFocus();
        return;
    }
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    key = 0;
    if (edtUsuario->text().isEmpty() || edtSenhaUsuario->text().isEmpty()) {
        m_msgBox.Show("Obrigatório Informar Usuário e Senha !!", MsgBoxButtons::OK, MsgBoxIcon::Information,
                      MsgBoxDefaultButton::Button1);
        edtUsuario->setFocus();
        return;
    }
    // The password is passed on as its digest. An id below 1 is a refusal, and one message covers
    // an unknown user, a wrong password and missing access; the password is cleared and the user
    // selected for another try.
    const int id = VerificaUsuario(m_connection, edtUsuario->text().toStdString(),
                                   PasswordDigest(edtSenhaUsuario->text().toStdString()), true, 0);
    if (id < 1) {
        m_msgBox.Show("Usuário ou senha Inválidos / Sem acesso !!", MsgBoxButtons::OK, MsgBoxIcon::Information,
                      MsgBoxDefaultButton::Button1);
        edtSenhaUsuario->clear();
        FocusSelected(edtUsuario);
        return;
    }
    done(mrOk);
}

void TfrmTemAcesso::listaKey(int &key)
{
    QTreeWidgetItem *current = lvPesUsuario->currentItem();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = 0;
        if (!current)
            return;  // nothing chosen yet: stay in the list
        // `current` stays valid after this: fecharLista removes no rows, and the setText below
        // triggers no search that would clear them.
        fecharLista();
        edtUsuario->setText(current->text(kColNome));
        edtSenhaUsuario->setFocus();
        break;
    case Qt::Key_Up:
        // The index is 0 on the first row and -1 with no current row; in both cases Up returns to
        // the user field. Further down the key is left for the list to move by itself.
        if (lvPesUsuario->indexOfTopLevelItem(current) <= 0) {
            key = 0;
            edtUsuario->setFocus();
        }
        break;
    case Qt::Key_Down: break;
    // Other keys are swallowed, so letters do not start the list's own keyboard search.
    default: key = 0; break;
    }
}

// A text that reads as a number is looked up as a code, anything else as an exact name, and in
// both cases the user must be a supervisor. On a hit the list is closed; on a miss the field stays
// as typed.
bool TfrmTemAcesso::GetUsuario(const QString &text)
{
    entities::TPesUsuario usuarios(&m_connection);
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber);
    // The column is compared as an int, so the range is checked before the cast: 3000000000 parses
    // as a number but exceeds 2147483647 and is refused instead of wrapping to another code.
    if (isNumber && (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()))
        return false;  // no code that large
    const std::string name = text.toStdString();
    usuarios.Table([&](entities::TUsuario &u, expr::TValueExpression &filter) {
        expr::TBooleanExpression byWhat = isNumber ? (u.Codigo == static_cast<int>(number)) : (u.Nome == name);
        filter = byWhat && (u.Supervisor == std::string("T"));
    });
    if (usuarios.Count() == 0)
        return false;
    // A typed code is replaced by the stored name, as the field's text is what senhaKey hands to
    // VerificaUsuario.
    edtUsuario->setText(QString::fromStdString(usuarios[0].Nome.GetValue()));
    fecharLista();
    return true;
}

// Matches supervisors by part of the name or of the code, so "1" finds codes 1, 10 and 21, up to
// kMaxRows rows. The old rows are cleared first, since each search fills the list anew.
void TfrmTemAcesso::PesquisaUsuario(const QString &text)
{
    lvPesUsuario->clear();
    entities::TPesUsuario usuarios(&m_connection);
    usuarios.SetLimit(kMaxRows);
    const std::string typed = text.toStdString();
    usuarios.Table([&](entities::TUsuario &u, expr::TValueExpression &filter) {
        filter = (u.Nome.Containing(typed) || u.Codigo.Containing(typed)) && (u.Supervisor == std::string("T"));
        filter.OrderBy({expr::TValueExpression::BareColumn("NOME")});
    });
    for (entities::TUsuario *u : usuarios.ToArray()) {
        // Constructed with the list as parent, the row is added to it and owned by it. The texts
        // are copied, so no row depends on `usuarios` after the return.
        auto *row = new QTreeWidgetItem(lvPesUsuario);
        row->setText(kColCodigo, QString::number(u->Codigo.GetValue()));
        row->setTextAlignment(kColCodigo, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(kColNome, QString::fromStdString(u->Nome.GetValue()));
    }
    // An open list is just refilled; opening it again would restart the animation at each key.
    if (usuarios.Count() > 0 && !m_listOpen)
        abrirLista();
}

// The flag is set before the animation starts, so the finished handler does not hide the frame.
// Position and width are taken from the user field at each opening, which keeps them right when
// the form is scaled.
void TfrmTemAcesso::abrirLista()
{
    m_listOpen = true;
    // Under the user field.
    layoutPesUsuario->move(edtUsuario->mapTo(this, QPoint(0, edtUsuario->height())));
    const int width = edtUsuario->width() + 5;
    // Height 0 before show() keeps the frame from flashing at its previous size. It is raised
    // because the panel is its sibling and could cover it.
    layoutPesUsuario->resize(width, 0);
    layoutPesUsuario->raise();
    layoutPesUsuario->show();
    // The direction is set again because fecharLista leaves it at Backward.
    animationPesUsuario->setDirection(QAbstractAnimation::Forward);
    animationPesUsuario->setStartValue(QSize(width, 0));
    animationPesUsuario->setEndValue(QSize(width, 100));
    TAnimHook::Of(this)->Start(animationPesUsuario);
}

// Does nothing when the list is already closed, so callers need not check. The opening animation
// is run backward, from height 100 to 0. The flag is cleared first, since the finished handler
// hides the frame only if it finds it false.
void TfrmTemAcesso::fecharLista()
{
    if (!m_listOpen)
        return;
    m_listOpen = false;
    animationPesUsuario->setDirection(QAbstractAnimation::Backward);
    TAnimHook::Of(this)->Start(animationPesUsuario);
}

} // namespace zel::checkout
