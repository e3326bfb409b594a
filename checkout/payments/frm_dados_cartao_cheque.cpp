/*
 * Collects card or cheque data typed by hand, in one of two panels that FECartao selects when the
 * form is shown. ControlKeyDown routes keys by control: Enter on a panel's last field runs its
 * checks, where a failure goes through recusa and leaves the form open, and success ends it with
 * mrOk. The bank field doubles as a search box: its keys refill a list below it, and choosing a
 * row writes the code back. The fields themselves hold the result, which Parcelas and DadosCheque
 * convert on request.
 */
#include "checkout/payments/frm_dados_cartao_cheque.h"

#include "common/log/log.h"
#include "common/util/datetime.h"
#include "common/util/text.h"

#include <QDate>
#include <QDateEdit>
#include <QEvent>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>

namespace zel::checkout {

namespace {

// Code and name are kept apart from the joined text of the row, so a choice needs no parsing.
constexpr int kRoleCodigo = Qt::UserRole;
constexpr int kRoleNome = Qt::UserRole + 1;

// The position is relative to the parent panel. A maximo of 0 sets no limit, leaving Qt's default
// length.
QLineEdit *campo(QWidget *parent, const char *nome, const QString &prompt, int maximo, int y)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(nome);
    edit->setPlaceholderText(prompt);
    if (maximo > 0)
        edit->setMaxLength(maximo);
    edit->setGeometry(20, y, 460, 36);
    return edit;
}

QWidget *painel(QWidget *parent, const char *nome, const QString &titulo, int altura)
{
    auto *p = new QWidget(parent);
    p->setObjectName(nome);
    p->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget, so the labels and fields inside do not take over the
    // white background and round corners.
    p->setStyleSheet(QString("QWidget#%1 { background-color: white; border-radius: 6px; }").arg(nome));
    p->setGeometry(433, 80, 500, altura);
    auto *t = new QLabel(titulo, p);
    t->setAlignment(Qt::AlignCenter);
    t->setStyleSheet("font-size: 20px; font-weight: bold;");
    t->setGeometry(0, 10, 500, 30);
    return p;
}

// Day numbers count from 30 December 1899. The cast drops the time of day: 2.75 becomes the date
// two days after that base.
QDate paraQDate(double dia)
{
    return QDate(1899, 12, 30).addDays(static_cast<qint64>(dia));
}

// The way back from paraQDate, in whole days: a time of day dropped there does not return.
double deQDate(const QDate &d) { return static_cast<double>(QDate(1899, 12, 30).daysTo(d)); }

} // namespace

// Both panels are built here at the same place, and showEvent decides which one is seen. The form
// keeps a reference to pdv, which must outlive it.
TfrmDadosCartaoCheque::TfrmDadosCartaoCheque(TSaleLifecycle &pdv, QWidget *parent) : TFormKey(parent), m_pdv(pdv)
{
    setObjectName("frmDadosCartaoCheque");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    resize(1366, 768);
    auto *fundo = new QWidget(this);
    fundo->setObjectName("recFundo");
    fundo->setAttribute(Qt::WA_StyledBackground);
    fundo->setStyleSheet("background-color: rgba(0, 0, 0, 102);");
    fundo->setGeometry(0, 0, 1366, 768);

    layoutCartao = painel(this, "layoutCartao", "Informe os dados do cartão", 260);
    edtNSU = campo(layoutCartao, "edtNSU", "Número NSU", 15, 50);
    edtAutorizacao = campo(layoutCartao, "edtAutorizacao", "Número Autorização", 15, 100);
    lblParcelasCartao = new QLabel("Parcelas", layoutCartao);
    lblParcelasCartao->setObjectName("lblParcelasCartao");
    lblParcelasCartao->setGeometry(20, 145, 200, 20);
    edtParcela = campo(layoutCartao, "edtParcela", "Número Parcelas", 3, 168);
    edtParcela->setText("1");
    // Whole instalments only, 1 to 999.
    edtParcela->setValidator(new QIntValidator(1, 999, edtParcela));

    layoutCheque = painel(this, "layoutCheque", "Informe os dados do cheque", 520);
    edtNumeroBanco = campo(layoutCheque, "edtNumeroBanco", "Número Banco", 0, 50);
    edtAgencia = campo(layoutCheque, "edtAgencia", "Código Agência", 6, 100);
    edtConta = campo(layoutCheque, "edtConta", "Número Conta", 15, 150);
    edtNumeroCheque = campo(layoutCheque, "edtNumeroCheque", "Número Cheque", 20, 200);
    edtDataVencimento = new QDateEdit(layoutCheque);
    edtDataVencimento->setObjectName("edtDataVencimento");
    edtDataVencimento->setDisplayFormat("dd/MM/yyyy");
    edtDataVencimento->setCalendarPopup(true);
    edtDataVencimento->setGeometry(20, 250, 460, 36);
    edtEmitenteCheque = campo(layoutCheque, "edtEmitenteCheque", "Emitido por", 40, 300);
    edtCGCEmitente = campo(layoutCheque, "edtCGCEmitente", "CNPJ / CPF", 20, 350);
    edtTelefoneEmitente = campo(layoutCheque, "edtTelefoneEmitente", "Telefone", 15, 400);

    // A child of the form, not of the cheque panel, so it can lie over the fields and is placed in
    // form coordinates.
    layoutPesBanco = new QWidget(this);
    layoutPesBanco->setObjectName("layoutPesBanco");
    layoutPesBanco->setAttribute(Qt::WA_StyledBackground);
    layoutPesBanco->setStyleSheet("QWidget#layoutPesBanco { background-color: white; border: 1px solid #00AFEF; }");
    lvPesBanco = new QListWidget(layoutPesBanco);
    lvPesBanco->setObjectName("lvPesBanco");
    lvPesBanco->setGeometry(0, 0, 300, 100);
    layoutPesBanco->hide();

    // textEdited fires for the user's edits only. The setText that applies the mask does not raise
    // it, so the formatting cannot trigger itself.
    connect(edtCGCEmitente, &QLineEdit::textEdited, this, [this] { edtCGCEmitenteTyping(); });
    edtNumeroBanco->installEventFilter(this);
    FTabList = TAbsTabList::Create(this, false);
}

TfrmDadosCartaoCheque::~TfrmDadosCartaoCheque() = default;

void TfrmDadosCartaoCheque::showEvent(QShowEvent *event)
{
    TFormKey::showEvent(event);
    layoutCartao->setVisible(FECartao);
    layoutCheque->setVisible(!FECartao);
    layoutPesBanco->hide();
    // isHidden looks at the field's own flag, so the label follows it even while the whole card
    // panel is hidden; isVisible would depend on the parents too.
    lblParcelasCartao->setVisible(!edtParcela->isHidden());
    // The due date starts at today on each showing; the text fields are not cleared here.
    edtDataVencimento->setDate(paraQDate(Date()));
    FTabList->SetForm(this);
    QWidget *foco = FECartao ? static_cast<QWidget *>(edtNSU) : edtNumeroBanco;
    foco->setFocus();
    FTabList->SetActiveControl(foco);
}

// Empty text fails the conversion and gives 1, as does a number below 1; "12" gives 12.
int TfrmDadosCartaoCheque::Parcelas() const
{
    bool ok = false;
    const int n = edtParcela->text().toInt(&ok);
    return ok && n >= 1 ? n : 1;
}

// Texts are copied as they stand in the fields, so the issuer's document keeps its mask
// punctuation.
TDadosCheque TfrmDadosCartaoCheque::DadosCheque() const
{
    TDadosCheque c;
    c.CodigoBanco = edtNumeroBanco->text().toStdString();
    c.CodigoAgencia = edtAgencia->text().toStdString();
    c.ContaCorrente = edtConta->text().toStdString();
    c.NumeroCheque = edtNumeroCheque->text().toStdString();
    c.DataVencimentoCheque = TDate(deQDate(edtDataVencimento->date()));
    c.NominalCheque = edtEmitenteCheque->text().toStdString();
    c.CnpjCpfCheque = edtCGCEmitente->text().toStdString();
    c.TelefoneCheque = edtTelefoneEmitente->text().toStdString();
    return c;
}

// Qt's focus and the tab list's active control are moved together, so that Enter goes on from the
// refused field. This neither closes the form nor throws: the caller must return after it.
void TfrmDadosCartaoCheque::recusa(const std::string &mensagem, QWidget *campo)
{
    m_pdv.msgBox().Show(mensagem, MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
    campo->setFocus();
    FTabList->SetActiveControl(campo);
    repaint();
}

// Only the authorization is required, and spaces alone count as empty. The NSU is accepted even
// when blank.
void TfrmDadosCartaoCheque::confirmaCartao()
{
    if (edtAutorizacao->text().trimmed().isEmpty()) {
        recusa("Obrigatório informar número da autorização !!", edtAutorizacao);
        return;
    }
    done(mrOk);
}

void TfrmDadosCartaoCheque::confirmaCheque()
{
    // Besides checking, GetBanco rewrites the field with the stored code. A database failure also
    // returns false and ends in this same refusal.
    if (!GetBanco(edtNumeroBanco->text().trimmed().toStdString())) {
        recusa("Banco Inválido. Verifique !!", edtNumeroBanco);
        return;
    }
    if (edtNumeroCheque->text().trimmed().isEmpty()) {
        recusa("Obrigatório informar número do cheque!!", edtNumeroCheque);
        return;
    }
    // Strictly earlier days are refused; a cheque due today passes.
    if (deQDate(edtDataVencimento->date()) < Date()) {
        recusa("Data de vencimento inválida !!", edtDataVencimento);
        return;
    }
    ferrant::Ref<ferrant::INFCe> nfce;
    if (m_pdv.module().CreateNFCe(nfce) && nfce) {
        const std::string doc = edtCGCEmitente->text().toStdString();
        // The length is counted without the mask, but the text is passed on with it: 14 characters
        // give type 1, while 11 or fewer give 0. With no module object this check is skipped.
        const int tipo = RemoveMaskChars(doc).size() > 11 ? 1 : 0;
        if (!nfce->ValidaDocumento(tipo, doc)) {
            recusa("CPF / CNPJ inválido, verifique !!", edtCGCEmitente);
            return;
        }
    }
    done(mrOk);
}

bool TfrmDadosCartaoCheque::GetBanco(const std::string &ArgPesquisa)
{
    try {
        auto r = m_pdv.Connection().execute("SELECT FIRST 1 CODIGOBANCO FROM BANCO WHERE CODIGOBANCO = ?",
                                            db::Params{ArgPesquisa});
        if (r.empty())
            return false;
        edtNumeroBanco->setText(QString::fromStdString(r.getString(0)));
        // The code is settled, so an open search list has no more use.
        if (layoutPesBanco->isVisible())
            escondePesquisa();
        return true;
    } catch (const std::exception &e) {
        WriteLogFmt("Falha ao buscar banco: %s", e.what());
        return false;
    }
}

void TfrmDadosCartaoCheque::PesquisaBanco(const std::string &texto)
{
    // Cleared before the query, so a failed or empty search leaves no rows of the previous one.
    lvPesBanco->clear();
    try {
        // Bound, never spliced: the text is whatever the operator typed.
        auto r = texto.empty()
                     ? m_pdv.Connection().execute("SELECT FIRST 40 CODIGOBANCO, NOME FROM BANCO WHERE ID > 0 "
                                                  "ORDER BY NOME")
                     : m_pdv.Connection().execute("SELECT FIRST 40 CODIGOBANCO, NOME FROM BANCO WHERE NOME "
                                                  "CONTAINING ? OR CODIGOBANCO CONTAINING ? ORDER BY NOME",
                                                  db::Params{texto, texto});
        if (!r.empty() && layoutPesBanco->isHidden()) {
            // Placed just under the bank field: x is 433 + 20 = 453 and y is 80 + 50 + 36 = 166
            // with the constructor's geometry.
            layoutPesBanco->setGeometry(layoutCheque->x() + edtNumeroBanco->x(),
                                        layoutCheque->y() + edtNumeroBanco->y() + edtNumeroBanco->height(), 300,
                                        100);
            layoutPesBanco->raise();
            layoutPesBanco->show();
        }
        // The result already stands on its first row, so next is called only after that row has
        // been read.
        for (bool mais = !r.empty(); mais; mais = r.next()) {
            const QString codigo = QString::fromStdString(r.getString(0));
            const QString nome = QString::fromStdString(r.getString(1));
            auto *item = new QListWidgetItem(codigo + "  " + nome, lvPesBanco);
            item->setData(kRoleCodigo, codigo);
            item->setData(kRoleNome, nome);
        }
    } catch (const std::exception &e) {
        WriteLogFmt("Falha ao pesquisar bancos: %s", e.what());
    }
}

void TfrmDadosCartaoCheque::escondePesquisa()
{
    layoutPesBanco->hide();

}

void TfrmDadosCartaoCheque::edtNumeroBancoKeyDown(int &key, Qt::KeyboardModifiers, const QString &text)
{
    // The search text is worked out from the key, as the field does not hold it yet: "12" and the
    // key "3" search for "123". A selection would be replaced by the typed key, so the text then
    // starts empty.
    std::string pesquisa = edtNumeroBanco->hasSelectedText() ? std::string() : edtNumeroBanco->text().toStdString();
    const QChar c = text.isEmpty() ? QChar() : text.at(0);
    if (text == "+") {
        key = 0;
        // The space is a real filter: it lists banks with a space in the name or code. Zeroing the
        // key first marks the "+" as handled.
        PesquisaBanco(" ");
        return;
    }
    if (!c.isNull() && (c == ' ' || c.isDigit() || (c.toLatin1() >= 'a' && c.toLatin1() <= 'z') ||
                        (c.toLatin1() >= 'A' && c.toLatin1() <= 'Z')))
        pesquisa += static_cast<char>(c.toUpper().toLatin1());
    else if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && !pesquisa.empty())
        pesquisa.pop_back();
    // Enter and Shift start no search, and their key stays set for later handling. Escape here
    // cancels the whole form, not just the list.
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Shift:
        return;
    case Qt::Key_Escape:
        key = 0;
        escondePesquisa();
        done(mrCancel);
        return;
    case Qt::Key_Down:
        // With the list closed, Down falls through to the search below, which can open it.
        if (layoutPesBanco->isVisible()) {
            key = 0;
            lvPesBanco->setFocus();
            lvPesBanco->setCurrentRow(0);
            return;
        }
        break;
    default:
        break;
    }
    // An empty text would list banks without a filter, so the panel is hidden again afterwards:
    // emptying the field closes the search.
    PesquisaBanco(pesquisa);
    if (pesquisa.empty() && layoutPesBanco->isVisible())
        escondePesquisa();
}

void TfrmDadosCartaoCheque::lvPesBancoKeyDown(int &key)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        key = 0;
        QListWidgetItem *item = lvPesBanco->currentItem();
        escondePesquisa();
        if (item)
            edtNumeroBanco->setText(item->data(kRoleCodigo).toString());
        edtNumeroBanco->setFocus();
        // A selection left in the field would make the next key start a new search text instead of
        // extending the chosen code.
        edtNumeroBanco->deselect();
        FTabList->SetActiveControl(edtNumeroBanco);
    } else if (key == Qt::Key_Up && lvPesBanco->currentRow() <= 0) {
        // From the first row, or with none current, Up goes back to the field and leaves the list
        // open.
        key = 0;
        edtNumeroBanco->setFocus();
    } else if (key == Qt::Key_Escape) {
        // Escape in the list closes only the search; the form stays open.
        key = 0;
        escondePesquisa();
        edtNumeroBanco->setFocus();
    }
}

void TfrmDadosCartaoCheque::edtCGCEmitenteTyping()
{
    const std::string digitos = RemoveMaskChars(edtCGCEmitente->text().toStdString());
    // Up to 11 digits take the CPF mask, and the twelfth switches to the CNPJ one. The old mask is
    // stripped first, so its punctuation is not counted.
    const char *mascara = digitos.size() > 11 ? "##.###.###/####-##" : "###.###.###-##";
    // Rewriting the text inside its own change signal would fight the edit.
    QMetaObject::invokeMethod(
        this,
        [this, d = digitos, mascara] {
            // Runs after the typing method has returned, hence the digits captured by value;
            // mascara points to a literal and stays valid.
            edtCGCEmitente->setText(QString::fromStdString(ApplyMask(mascara, d)));
            edtCGCEmitente->end(false);
        },
        Qt::QueuedConnection);
}

void TfrmDadosCartaoCheque::ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers,
                                           const QString &text)
{
    // Enter confirms on the last card field, which is the authorization when the instalments field
    // is hidden. Keys used here are set to 0, a value FormKeyDown ignores.
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (control == edtNSU && key == Qt::Key_Escape) {
        key = 0;
        done(mrCancel);
    } else if (enter && (control == edtParcela || (control == edtAutorizacao && edtParcela->isHidden()))) {
        key = 0;
        confirmaCartao();
    } else if (control == edtNumeroBanco) {
        edtNumeroBancoKeyDown(key, modifiers, text);
    } else if (control == lvPesBanco) {
        lvPesBancoKeyDown(key);
    } else if (enter && control == edtTelefoneEmitente) {
        key = 0;
        confirmaCheque();
    }
}

void TfrmDadosCartaoCheque::FormKeyDown(int &key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        FTabList->HandleKey(key, modifiers);
        // Handled here: a date editor would otherwise keep its Enter.
        key = 0;
    }
}

bool TfrmDadosCartaoCheque::eventFilter(QObject *watched, QEvent *event)
{
    // Leaving the bank field closes the list unless the focus went into it or a row is current.
    // Without the hasFocus test, Down would close the list it is entering, as the row is set only
    // after the focus moves.
    if (watched == edtNumeroBanco && event->type() == QEvent::FocusOut && layoutPesBanco->isVisible() &&
        !lvPesBanco->hasFocus() && lvPesBanco->currentRow() < 0)
        escondePesquisa();
    // The event is only observed, so the field still gets its normal focus handling.
    return TFormKey::eventFilter(watched, event);
}

} // namespace zel::checkout
