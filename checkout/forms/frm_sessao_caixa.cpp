/*
 * Builds and drives the cash session dialog, which has two panels: a "cash closed" notice offering
 * to open or leave, and an operation panel for the amount and, except when opening, a history
 * text. The constructor creates the widgets and a TCashSession; the first show event runs
 * FormShow, which prepares that session and words the panel for its operation code. Keys arrive
 * through ControlKeyDown and mouse clicks through eventFilter, and both lead to AbreOperacao,
 * btnSalvarClick or done(). Saving is refused while m_valido is false, so Prepara has to succeed
 * first. The session judges the input, and its answer closes the form or sends the cashier back to
 * the amount.
 */
#include "checkout/forms/frm_sessao_caixa.h"
#include "kit/scaled_layout.h"

#include "checkout/sale/money_text.h"

#include <cmath>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QWidget>

namespace zel::checkout {

namespace {

// Button fills, used when the buttons are built and again by eventFilter when it restyles them.
// Both places must name the same constant for a button, or its colour changes the first time it is
// hovered or focused.
constexpr const char *kAzul = "#00AFEF";
constexpr const char *kVerde = "#008035";
constexpr const char *kCinza = "#7A7A7A";

// Builds a button from a coloured frame, a caption label that covers it and a one-pixel edit that
// holds the focus. The label and edit are handed back through the reference parameters because
// eventFilter and ControlKeyDown compare against those pointers; the Qt parent owns all three.
QFrame *botao(QWidget *parent, const char *rectName, const char *labelName, const char *editName,
              const QString &caption, const char *color, QLabel *&label, QLineEdit *&holder, const QRect &geometry)
{
    auto *rect = new QFrame(parent);
    rect->setObjectName(rectName);
    rect->setGeometry(geometry);
    // The id selector must match the object name set above. QLabel derives from QFrame, so a bare
    // QFrame rule would also paint the caption.
    rect->setStyleSheet(QString("QFrame#%1 { background-color: %2; border-radius: 4px; }").arg(rectName, color));
    // The focus holder takes the keys; it sits behind the caption.
    holder = new QLineEdit(rect);
    holder->setObjectName(editName);
    holder->setReadOnly(true);
    // Shrunk to one pixel rather than hidden, since Qt gives no keyboard focus to a hidden widget.
    holder->setGeometry(0, 0, 1, 1);
    label = new QLabel(caption, rect);
    label->setObjectName(labelName);
    // A caption's "&" marks its Alt key (drawn underlined), as on the
    // buttons it stands for; the key moves the focus to the holder.
    label->setBuddy(holder);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(0, 0, geometry.width(), geometry.height());
    label->setStyleSheet("color: white; font-size: 18px; font-weight: bold;");
    return rect;
}

// Places a caption with its edit below it and returns only the edit. The caption remains reachable
// by object name.
QLineEdit *campo(QWidget *parent, const char *name, const QString &caption, int y)
{
    auto *label = new QLabel(caption, parent);
    // Skips the three-letter prefix of the edit's name, so "edtContacaixa" gives "lblContacaixa".
    // The name must therefore have at least three characters.
    label->setObjectName(QString("lbl") + (name + 3));
    label->setGeometry(20, y - 2, 480, 24);
    label->setStyleSheet("font-size: 16px;");
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(20, y + 22, 480, 34);
    edit->setStyleSheet("font-size: 20px;");
    return edit;
}

} // namespace

// The operation code goes straight to the session; FormShow reads it back to choose the texts,
// which is why the title and the save caption start empty here.
TfrmSessaoCaixa::TfrmSessaoCaixa(TSaleLifecycle &pdv, const std::string &vTipoOpCaixa, QWidget *parent)
    : TForm(parent), m_sessao(std::make_unique<TCashSession>(pdv, vTipoOpCaixa))
{
    setObjectName("frmSessaoCaixa");
    MontaVeu(102);

    // The closed-cash screen.
    layoutAbertura = new QWidget(this);
    layoutAbertura->setObjectName("layoutAbertura");
    layoutAbertura->setGeometry(333, 184, 700, 400);
    layoutAbertura->setAttribute(Qt::WA_StyledBackground);
    layoutAbertura->setStyleSheet("QWidget#layoutAbertura { background-color: white; border-radius: 6px; }");
    lblCaixaFechado = new QLabel("CAIXA FECHADO", layoutAbertura);
    lblCaixaFechado->setObjectName("lblCaixaFechado");
    lblCaixaFechado->setAlignment(Qt::AlignCenter);
    lblCaixaFechado->setStyleSheet("color: red; font-size: 48px; font-weight: bold;");
    lblCaixaFechado->setGeometry(0, 30, 700, 70);
    auto *dica1 = new QLabel("ABRA O CAIXA PARA INICIAR AS VENDAS", layoutAbertura);
    dica1->setObjectName("lblAbraCaixa");
    dica1->setAlignment(Qt::AlignCenter);
    dica1->setGeometry(0, 120, 700, 30);
    dica1->setStyleSheet("font-size: 18px;");
    auto *dica2 = new QLabel("DIRIJA-SE A OUTRO CAIXA", layoutAbertura);
    dica2->setObjectName("lblOutroCaixa");
    dica2->setAlignment(Qt::AlignCenter);
    dica2->setGeometry(0, 155, 700, 30);
    dica2->setStyleSheet("font-size: 18px;");
    // Opening the cash is the main action: filled in the strong colour;
    // leaving is the quiet one beside it.
    recBtnAbrirCaixa = botao(layoutAbertura, "recBtnAbrirCaixa", "lblBtnAbrirCaixa", "edtBtnAbrirCaixa",
                             "&ABRIR CAIXA", kVerde, lblBtnAbrirCaixa, edtBtnAbrirCaixa, QRect(110, 260, 220, 60));
    recBtnSair = botao(layoutAbertura, "recBtnSair", "lblBtnSair", "edtBtnSair", "&SAIR", kCinza, lblBtnSair,
                       edtBtnSair, QRect(370, 260, 220, 60));
    // The "&" works as an Alt shortcut only in plain text, so the format is fixed instead of left
    // to Qt's detection.
    lblBtnAbrirCaixa->setTextFormat(Qt::PlainText);
    lblBtnSair->setTextFormat(Qt::PlainText);

    // The operation screen.
    layoutSessaoCaixa = new QWidget(this);
    layoutSessaoCaixa->setObjectName("layoutSessaoCaixa");
    // Shares its centre with the first panel: 423 + 520/2 and 333 + 700/2 both give 683, 134 +
    // 500/2 and 184 + 400/2 both give 384. Resizing one means moving its origin too.
    layoutSessaoCaixa->setGeometry(423, 134, 520, 500);
    layoutSessaoCaixa->setAttribute(Qt::WA_StyledBackground);
    layoutSessaoCaixa->setStyleSheet("QWidget#layoutSessaoCaixa { background-color: white; border-radius: 6px; }");
    lblTituloSessao = new QLabel(layoutSessaoCaixa);
    lblTituloSessao->setObjectName("lblTituloSessao");
    lblTituloSessao->setAlignment(Qt::AlignCenter);
    lblTituloSessao->setStyleSheet("font-size: 24px; font-weight: bold;");
    lblTituloSessao->setGeometry(0, 10, 520, 40);
    edtNomeUsuario = campo(layoutSessaoCaixa, "edtNomeUsuario", "Usuário", 60);
    edtNomeUsuario->setReadOnly(true);
    edtContacaixa = campo(layoutSessaoCaixa, "edtContacaixa", "Conta Caixa", 120);
    edtContacaixa->setReadOnly(true);
    edtSessaoValorAbertura = campo(layoutSessaoCaixa, "edtSessaoValorAbertura", "", 180);
    // Relies on the name campo derived from "edtSessaoValorAbertura". The lookup must come before
    // the rename below, and a changed edit name would make it return null.
    lblSessaoAbertura = layoutSessaoCaixa->findChild<QLabel *>("lblSessaoValorAbertura");
    lblSessaoAbertura->setObjectName("lblSessaoAbertura");
    edtSessaoValorAbertura->setAlignment(Qt::AlignRight);
    edtSessaoValorAbertura->setMaxLength(30);
    // Only a hint for on-screen keyboards; typed characters are filtered in ControlKeyDown.
    edtSessaoValorAbertura->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Groups the history caption and edit so they hide together. Its visibility also decides where
    // Enter on the amount leads.
    recHistSangria = new QFrame(layoutSessaoCaixa);
    recHistSangria->setObjectName("recHistSangria");
    recHistSangria->setGeometry(0, 240, 520, 70);
    lblHistSangria = new QLabel("Histórico", recHistSangria);
    lblHistSangria->setObjectName("lblHistSangria");
    lblHistSangria->setGeometry(20, 0, 480, 20);
    edtHistoricoSangria = new QLineEdit(recHistSangria);
    edtHistoricoSangria->setObjectName("edtHistoricoSangria");
    edtHistoricoSangria->setPlaceholderText("Histórico");
    edtHistoricoSangria->setMaxLength(200);
    edtHistoricoSangria->setGeometry(20, 22, 480, 32);
    recSessaoSalvarAbertura = botao(layoutSessaoCaixa, "recSessaoSalvarAbertura", "btnSalvar", "edtBtnSalvar", "",
                                    kAzul, btnSalvar, edtBtnSalvar, QRect(150, 400, 220, 60));

    setTabOrder(edtSessaoValorAbertura, edtHistoricoSangria);
    setTabOrder(edtHistoricoSangria, edtBtnSalvar);
    // Each button is watched twice: its label for the pointer and clicks, its holder for the
    // focus.
    for (QObject *o : {static_cast<QObject *>(lblBtnAbrirCaixa), static_cast<QObject *>(lblBtnSair),
                       static_cast<QObject *>(btnSalvar), static_cast<QObject *>(edtBtnAbrirCaixa),
                       static_cast<QObject *>(edtBtnSair), static_cast<QObject *>(edtBtnSalvar)})
        o->installEventFilter(this);
    // Runs on leaving the field, not on each keystroke, so the text is not rewritten under the
    // cashier's typing.
    connect(edtSessaoValorAbertura, &QLineEdit::editingFinished, this,
            &TfrmSessaoCaixa::edtSessaoValorAberturaChange);
    // The form starts on the closed-cash panel until MostraAbertura(false) or AbreOperacao
    // switches it.
    layoutSessaoCaixa->hide();
}

// Deleting the session needs the complete TCashSession type, which is available in this file.
TfrmSessaoCaixa::~TfrmSessaoCaixa() = default;

// Shows exactly one of the two panels and leaves the focus alone, unlike AbreOperacao.
void TfrmSessaoCaixa::MostraAbertura(bool abertura)
{
    layoutAbertura->setVisible(abertura);
    layoutSessaoCaixa->setVisible(!abertura);
}

void TfrmSessaoCaixa::showEvent(QShowEvent *event)
{
    TForm::showEvent(event);
    // A form can receive several show events; a second FormShow would prepare the session again
    // and reset the texts and focus.
    if (m_shown)
        return;
    m_shown = true;
    FormShow();
}

void TfrmSessaoCaixa::FormShow()
{
    m_valido = m_sessao->Prepara();
    if (!m_valido) {
        // Without a cash form, cash account or operator nothing may be
        // written: the form leaves as if the cashier had left.
        QMetaObject::invokeMethod(this, [this] { done(mrCancel); }, Qt::QueuedConnection);
        return;
    }
    edtContacaixa->setText(QString::fromStdString(m_sessao->ContaCaixaTexto()));
    edtNomeUsuario->setText(QString::fromStdString(m_sessao->NomeUsuario()));
    const std::string &op = m_sessao->Operacao();
    recHistSangria->setVisible(op != "A");
    // "A" opens the cash, "S" takes money out and "D" adds some. Any other code leaves the title
    // and the save caption blank. The visible panel is not changed here.
    if (op == "A") {
        lblTituloSessao->setText("ABERTURA DE CAIXA");
        edtSessaoValorAbertura->setPlaceholderText("Digite o Valor disponível para abertura do caixa");
        lblSessaoAbertura->setText("Disponível em caixa");
        btnSalvar->setText("ABRIR CAIXA");
        edtBtnAbrirCaixa->setFocus();
    } else if (op == "S") {
        lblTituloSessao->setText("SANGRIA DE CAIXA");
        edtSessaoValorAbertura->setPlaceholderText("Digite aqui o Valor da Sangria");
        lblSessaoAbertura->setText("Sangria de caixa");
        btnSalvar->setText("SANGRIA CAIXA");
        edtSessaoValorAbertura->setFocus();
    } else if (op == "D") {
        lblTituloSessao->setText("REFORÇO DE CAIXA");
        edtSessaoValorAbertura->setPlaceholderText("Digite aqui o Valor da Reforço");
        lblSessaoAbertura->setText("Reforço de caixa");
        btnSalvar->setText("REFORÇO CAIXA");
        edtSessaoValorAbertura->setFocus();
    }
}

void TfrmSessaoCaixa::AbreOperacao()
{
    layoutAbertura->hide();
    layoutSessaoCaixa->show();
    // Comes after show(), as a widget in a hidden panel cannot take the focus at once.
    edtSessaoValorAbertura->setFocus();
}

void TfrmSessaoCaixa::edtSessaoValorAberturaChange()
{
    const QString text = edtSessaoValorAbertura->text();
    // An empty field stays empty, so its placeholder remains visible.
    if (text.isEmpty())
        return;
    // Keeps the programmatic setText from sending the edit's change signals.
    const QSignalBlocker bloqueio(edtSessaoValorAbertura);
    edtSessaoValorAbertura->setText(QString::fromStdString(ReformataValor(text.toStdString())));
    edtSessaoValorAbertura->end(false);
}

void TfrmSessaoCaixa::btnSalvarClick()
{
    if (!m_valido)
        return;
    // Clicking the save label does not take the focus from the amount, so editingFinished may not
    // have fired yet; this makes the session receive the reformatted text.
    edtSessaoValorAberturaChange();
    const auto r = m_sessao->Salva(edtSessaoValorAbertura->text().toStdString(),
                                   edtHistoricoSangria->text().toStdString());
    switch (r.resultado) {
    case TCashSession::Resultado::Ok:
        done(mrOk);
        return;
    case TCashSession::Resultado::Cancela:
        done(mrCancel);
        return;
    case TCashSession::Resultado::Fica:
        break;
    }
    // The form stays open. Any focus request leads to the amount, and ValorSelecionado also
    // selects it so that the next digit replaces the old value.
    if (r.foco != TCashSession::Foco::Nenhum)
        edtSessaoValorAbertura->setFocus();
    if (r.foco == TCashSession::Foco::ValorSelecionado)
        edtSessaoValorAbertura->selectAll();
}

// Rewrites both style sheets in full, so the fill has to be passed again even when only the ring
// changes.
void TfrmSessaoCaixa::SetLayoutButton(QFrame *rect, QLabel *label, const char *color, bool enter)
{
    // The button under the pointer or the focus keeps its fill and gains a
    // dark ring: turned white it read as a link beside the filled one.
    rect->setStyleSheet(QString("QFrame#%1 { background-color: %2; border-radius: 4px; border: %3; }")
                            .arg(rect->objectName(), color, enter ? "4px solid #1A1A1A" : "none"));
    // At the screen's scale, as the other button's caption.
    label->setStyleSheet(QString("color: white; font-size: %1px; font-weight: bold;")
                             .arg(TipoEscalado(18, label)));
}

bool TfrmSessaoCaixa::eventFilter(QObject *watched, QEvent *event)
{
    const auto tipo = event->type();
    const bool entra = tipo == QEvent::Enter || tipo == QEvent::FocusIn;
    const bool sai = tipo == QEvent::Leave || tipo == QEvent::FocusOut;
    // Enter and leave events only restyle and then go on to the base class; the handled clicks
    // below are consumed.
    if (entra || sai) {
        if (watched == lblBtnAbrirCaixa || watched == edtBtnAbrirCaixa)
            SetLayoutButton(recBtnAbrirCaixa, lblBtnAbrirCaixa, kVerde, entra);
        else if (watched == lblBtnSair || watched == edtBtnSair)
            SetLayoutButton(recBtnSair, lblBtnSair, kCinza, entra);
        else if (watched == btnSalvar || watched == edtBtnSalvar)
            SetLayoutButton(recSessaoSalvarAbertura, btnSalvar, kAzul, entra);
    } else if (tipo == QEvent::MouseButtonRelease) {
        if (watched == lblBtnAbrirCaixa) {
            AbreOperacao();
            return true;
        }
        if (watched == lblBtnSair) {
            done(mrCancel);
            return true;
        }
        if (watched == btnSalvar) {
            btnSalvarClick();
            return true;
        }
    }
    return TForm::eventFilter(watched, event);
}

// Chooses the action by the control holding the focus. Keys that are handled or refused leave with
// key set to 0; the rest pass through unchanged.
void TfrmSessaoCaixa::ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers, const QString &text)
{
    const QString letra = text.toUpper();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (control == edtBtnAbrirCaixa) {
        // A and S work without Alt from either button. Enter here only moves on to the leave
        // button, and whatever else is typed is swallowed.
        if (letra == "A")
            AbreOperacao();
        else if (letra == "S" || key == Qt::Key_Escape)
            done(mrCancel);
        else if (enter)
            edtBtnSair->setFocus();
        key = 0;
    } else if (control == edtBtnSair) {
        if (letra == "S")
            done(mrCancel);
        else if (letra == "A")
            AbreOperacao();
        else if (key == Qt::Key_Escape)
            edtBtnAbrirCaixa->setFocus();
        key = 0;
    } else if (control == edtSessaoValorAbertura) {
        if (key == Qt::Key_Escape) {
            key = 0;
            done(mrCancel);
        } else if (enter) {
            key = 0;
            edtSessaoValorAberturaChange();
            // Text that ParseCentavos turns down keeps the cursor in the amount. Otherwise a
            // withdrawal or reinforcement goes on to the history, while an opening, which has
            // none, saves at once.
            if (!ParseCentavos(edtSessaoValorAbertura->text().toStdString()))
                return;
            if (recHistSangria->isVisible())
                edtHistoricoSangria->setFocus();
            else
                btnSalvarClick();
        } else if (text == ".") {
            // The locale's decimal separator, whatever the keypad sends.
            key = 0;
            edtSessaoValorAbertura->insert(",");
        } else if (!text.isEmpty() && text.at(0).isPrint() && !text.at(0).isDigit() && text != ",") {
            key = 0;
        }
    } else if (control == edtHistoricoSangria) {
        if (enter) {
            key = 0;
            btnSalvarClick();
        } else if (key == Qt::Key_Escape) {
            key = 0;
            done(mrCancel);
        }
    } else if (control == edtBtnSalvar) {
        if (enter) {
            key = 0;
            btnSalvarClick();
        } else if (key == Qt::Key_Escape) {
            // Escape steps back to the amount here, whereas in the amount and history fields it
            // cancels the form.
            key = 0;
            edtSessaoValorAbertura->setFocus();
        }
    }
}

} // namespace zel::checkout
