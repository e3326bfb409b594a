/*
 * Draws the progress of a card transaction and collects the operator's answers for the TEF client.
 * The client's handlers arrive as plain calls that must return with an answer, so the menu and
 * field prompts loop over a short nested event loop until a flag changes. Those flags are set by
 * the key handlers, which an application-wide event filter feeds, and a signal ends the current
 * wait early. Cancelling takes another route: it raises a shared flag that the next wait call
 * reads to interrupt the client. Prompt flags are reset when a prompt opens and again when it
 * closes.
 */
#include "checkout/payments/sitef_panel.h"

#include "common/log/log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>

namespace zel::checkout {

namespace {

// Upper limit of one turn of a prompt's wait. The loops test their flags again after each turn, so
// a flag set without the signal is still seen within about 100 ms.
constexpr int kEsperaMs = 100;
constexpr int kLarguraBarra = 600;

/// The texts that choose a step, in the order they are tried.
const char *const kPassos[] = {"Carregando configurações ...",
                               "Conectando Servidor",
                               "Servidor Conectado",
                               "Aproxime, insira ou passe o cartao na leitora",
                               "Aguarde, em processamento...",
                               "Transacao Aprov."};

QString paraQt(const std::string &s) { return QString::fromStdString(s); }

// Compares the option at a zero-based position with a whole text, ignoring case. A list too short
// for that position gives false, so callers can probe any line without checking the size first.
bool igualSemCaixa(const ferrant::TStringList &opcoes, std::size_t linha, const char *texto)
{
    return linha < opcoes.size() && paraQt(opcoes[linha]).compare(QString::fromUtf8(texto), Qt::CaseInsensitive) == 0;
}

// Looser than igualSemCaixa: the text may stand anywhere in the option, so a number or other words
// around it do not matter.
bool contemSemCaixa(const ferrant::TStringList &opcoes, std::size_t linha, const char *texto)
{
    return linha < opcoes.size() && paraQt(opcoes[linha]).contains(QString::fromUtf8(texto), Qt::CaseInsensitive);
}

void pinta(QFrame *retangulo, bool aceso)
{
    retangulo->setStyleSheet(aceso ? "background-color: #00AFEF;" : "background-color: #FFFFFF;");
}

} // namespace

TSitefPanel::TSitefPanel(IMsgBox &msgBox, QWidget *parent) : QWidget(parent), m_msgBox(msgBox)
{
    setObjectName("frmSitefDll");
    resize(640, 420);

    auto *titulo = new QLabel("Recebimento via TEF ...", this);
    titulo->setObjectName("lblTituloSitef");
    titulo->setGeometry(20, 6, 600, 30);

    // Six columns, 100 pixels apart: column 0 starts at x = 20 and column 5 at 520, ending at 610
    // inside the 640-pixel panel. The vector's order is the step number, which ValidaPasso and
    // eventFilter use as an index without a range check, so it is filled before the filter is
    // installed.
    for (int i = 0; i < 6; ++i) {
        const int x = 20 + i * 100;
        auto *imagem = new QLabel(QString::fromUtf8("\u25CF"), this);
        imagem->setObjectName(QString("Image%1").arg(i));
        imagem->setGeometry(x, 44, 90, 30);
        imagem->setAlignment(Qt::AlignCenter);
        auto *rotulo = new QLabel(this);
        rotulo->setObjectName(QString("lblStep%1").arg(i));
        rotulo->setGeometry(x, 78, 90, 40);
        rotulo->setWordWrap(true);
        rotulo->setTextFormat(Qt::PlainText);
        auto *retangulo = new QFrame(this);
        retangulo->setObjectName(QString("Rectangle0%1").arg(i));
        retangulo->setGeometry(x + 40, 122, 12, 12);
        vListaImagemTefDll.push_back({imagem, rotulo, retangulo});
    }
    // The forms see every key first through an application filter; this
    // one, installed later, runs before theirs, so the panel's keys (and
    // Esc in the payment-form list) stay the panel's while it waits.
    qApp->installEventFilter(this);

    recBarraStatus = new QFrame(this);
    recBarraStatus->setObjectName("recBarraStatus");
    recBarraStatus->setGeometry(20, 140, kLarguraBarra, 8);
    recBarraStatus->setStyleSheet("background-color: #E0E0E0;");
    recIncremento = new QFrame(recBarraStatus);
    recIncremento->setObjectName("recIncremento");
    recIncremento->setGeometry(0, 0, 0, 8);
    recIncremento->setStyleSheet("background-color: #00AFEF;");

    lblMsgTef = new QLabel(this);
    lblMsgTef->setObjectName("lblMsgTef");
    lblMsgTef->setGeometry(20, 156, 600, 50);
    lblMsgTef->setWordWrap(true);
    lblMsgTef->setTextFormat(Qt::PlainText);
    lblMsgTef->setAlignment(Qt::AlignCenter);

    recOpcao = new QFrame(this);
    recOpcao->setObjectName("recOpcao");
    recOpcao->setGeometry(20, 210, 600, 200);
    lblTituloMenuSitef = new QLabel(recOpcao);
    lblTituloMenuSitef->setObjectName("lblTituloMenuSitef");
    lblTituloMenuSitef->setGeometry(0, 0, 600, 30);
    lblTituloMenuSitef->setTextFormat(Qt::PlainText);
    edtResposta = new QLineEdit(recOpcao);
    edtResposta->setObjectName("edtResposta");
    edtResposta->setGeometry(0, 40, 600, 36);
    ltbMenuSitef = new QListWidget(recOpcao);
    ltbMenuSitef->setObjectName("ltbMenuSitef");
    ltbMenuSitef->setGeometry(0, 40, 600, 160);
    connect(ltbMenuSitef, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        FItemSelecionadoMenuSitef = ltbMenuSitef->row(item);
        emit Respondido();
    });
    // Children not hidden explicitly would appear together with the panel, so the prompt box
    // starts hidden and stays so until a handler needs it.
    EscondePrompt();
}

// The filter sits on the whole application, so it is taken off while the members that eventFilter
// compares against still exist.
TSitefPanel::~TSitefPanel() { qApp->removeEventFilter(this); }

void TSitefPanel::Mostra(bool visivel)
{
    // The parent is touched only when it is the screen's layoutSitefDll; any other parent keeps
    // its state. It is shown before the panel, since a child cannot be visible inside a hidden
    // parent.
    if (QWidget *pai = parentWidget(); pai && pai->objectName() == "layoutSitefDll")
        pai->setVisible(visivel);
    setVisible(visivel);
    if (visivel)
        raise();
    else
        EscondePrompt();
}

bool TSitefPanel::Mostrado() const
{
    // isVisible needs the whole chain of parents on screen. The second test also accepts a panel
    // that was not itself hidden and whose parent is visible; without a parent, isVisible alone
    // decides.
    return isVisible() || (!isHidden() && parentWidget() && parentWidget()->isVisible());
}

void TSitefPanel::EscondePrompt()
{
    recOpcao->hide();
    edtResposta->hide();
    ltbMenuSitef->hide();
}

void TSitefPanel::ObservaLista(QWidget *lista) { m_lista = lista; }

bool TSitefPanel::CancelaSitef()
{
    // The flag is assigned, not just raised: a call while the panel is not shown also clears an
    // earlier request, so it cannot interrupt a later transaction.
    const bool mostrado = Mostrado();
    vCancelaOperacaoSitef = mostrado;
    return mostrado;
}

// Lights one step and leaves the others as they are, so a step the client skips stays unlit. passo
// must be 0 to 5, as it indexes the vector directly.
void TSitefPanel::ValidaPasso(int passo, const std::string &texto)
{
    m_passo = passo;
    const TStepTef &s = vListaImagemTefDll[static_cast<std::size_t>(passo)];
    s.imagem->setEnabled(true);
    s.rotulo->setText(paraQt(texto));
    pinta(s.retangulo, true);
    // With the 600-pixel bar, one step is 600 / 5 = 120 pixels: step 0 gives 0, step 2 gives 240
    // and step 5 fills the bar.
    recIncremento->resize(recBarraStatus->width() / 5 * passo, recIncremento->height());
}

void TSitefPanel::PassoSitef(const std::string &texto)
{
    try {
        if (texto.empty()) {
            // Back to the state before any step: m_passo is -1, labels are empty, squares white
            // and the bar has no width.
            m_passo = -1;
            for (const TStepTef &s : vListaImagemTefDll) {
                s.imagem->setEnabled(false);
                s.rotulo->clear();
                pinta(s.retangulo, false);
            }
            recIncremento->resize(0, recIncremento->height());
        } else {
            for (int i = 0; i < 6; ++i) {
                // The search is case-sensitive and byte by byte, so a caller's text must carry the
                // same spelling and accents as the table. A text that matches nothing leaves the
                // display unchanged.
                if (texto.find(kPassos[i]) == std::string::npos)
                    continue;
                if (i == 0)
                    lblMsgTef->setText(paraQt(texto));
                ValidaPasso(i, texto);
                break;
            }
        }
        if (FocaLista)
            FocaLista();
        // Paints at once instead of waiting for the event loop, which may not turn again until the
        // client makes its next call.
        repaint();
    } catch (const std::exception &e) {
        // A failure while showing progress is logged and dropped here, so that it does not travel
        // back into the client in the middle of a transaction.
        WriteLog(std::string("Passo do TEF: ") + e.what());
    }
}

void TSitefPanel::ExibeMsgTef(const std::string &Mensagem, std::int32_t Operacao, ferrant::TModalResult &Result)
{
    switch (Operacao) {
    // Result is left as the caller set it when the question is a different one.
    case 1:  // a question: only the client's cancel question is answered
        if (Mensagem.find("Operacao Cancelada") != std::string::npos) {
            if (m_msgBox.Show("Confirmar cancelar transação?", MsgBoxButtons::YesNo, MsgBoxIcon::Question,
                              MsgBoxDefaultButton::Button1) == dr::Yes) {
                Result = dr::Yes;
            } else {
                // Withdraws the cancel request; left set, it would make the next
                // SitefAguardaResposta interrupt the client although the operator chose to go on.
                vCancelaOperacaoSitef = false;
                Result = dr::No;
            }
        }
        break;
    case 2:  // a message for the operator
        PassoSitef(Mensagem);
        // A message for the operator may also move the step display; it then goes to the labels
        // just as operation 0 does.
        [[fallthrough]];
    case 0:
        if (MostraMensagemTef)
            MostraMensagemTef(Mensagem);
        lblMsgTef->setText(paraQt(Mensagem));
        repaint();
        break;
    default:
        break;
    }
}

// One turn of waiting: ends after kEsperaMs or on Respondido, whichever comes first. The
// connection is queued, so the key handler that emitted the signal returns before the loop quits.
// Callers must test their own flags afterwards, as the end of a turn does not mean an answer.
void TSitefPanel::Espera()
{
    QEventLoop loop;
    QTimer::singleShot(kEsperaMs, &loop, &QEventLoop::quit);
    const auto ligacao = connect(this, &TSitefPanel::Respondido, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();
    disconnect(ligacao);
}

void TSitefPanel::SitefExibeMenu(const std::string &Titulo, const ferrant::TStringList &Opcoes,
                                 std::int32_t &ItemSelecionado, bool &VoltarMenu)
{
    edtResposta->hide();
    FItemSelecionadoMenuSitef = -1;
    FVoltarMenuSitef = false;

    // The card kind of the payment form already tells these menus' answer.
    switch (TipoTransacao) {
    // Positions are zero-based while the texts count from 1, so "2:Cartao de Credito" is looked
    // for at index 1. With type 2 and the options "1:Cartao de Debito", "2:Cartao de Credito", the
    // answer is 0 and no list is shown. When neither text fits, the value stays -1 and the
    // operator is asked.
    case 1:
        if (igualSemCaixa(Opcoes, 1, "2:Cartao de Credito"))
            FItemSelecionadoMenuSitef = 1;
        else if (igualSemCaixa(Opcoes, 0, "1:A Vista"))
            FItemSelecionadoMenuSitef = 0;
        break;
    case 2:
        if (igualSemCaixa(Opcoes, 0, "1:Cartao de Debito") || igualSemCaixa(Opcoes, 0, "1:A Vista"))
            FItemSelecionadoMenuSitef = 0;
        break;
    case 3:
        if (igualSemCaixa(Opcoes, 1, "2:Cartao de Credito"))
            FItemSelecionadoMenuSitef = 1;
        else if (contemSemCaixa(Opcoes, 0, "Parcelado pelo Estabelecimento"))
            FItemSelecionadoMenuSitef = 0;
        break;
    default:
        break;
    }

    if (FItemSelecionadoMenuSitef < 0) {
        lblTituloMenuSitef->setText(paraQt(Titulo));
        ltbMenuSitef->clear();
        for (const std::string &o : Opcoes)
            ltbMenuSitef->addItem(paraQt(o));
        recOpcao->show();
        ltbMenuSitef->show();
        if (ltbMenuSitef->count() > 0)
            ltbMenuSitef->setCurrentRow(0);
        ltbMenuSitef->setFocus();
    }

    ItemSelecionado = FItemSelecionadoMenuSitef;
    // Not entered when the card kind already gave the answer. Otherwise it turns until a row is
    // chosen or Esc sets the back flag.
    while (ItemSelecionado < 0 && !FVoltarMenuSitef) {
        Espera();
        ItemSelecionado = FItemSelecionadoMenuSitef;
    }
    // Esc goes back in the client's menus rather than ending the
    // transaction with nothing chosen.
    VoltarMenu = ItemSelecionado < 0 && FVoltarMenuSitef;

    ltbMenuSitef->hide();
    recOpcao->hide();
    FVoltarMenuSitef = false;
    FItemSelecionadoMenuSitef = -1;
}

void TSitefPanel::SiTefObtemCampo(const std::string &Titulo, std::int32_t TamanhoMinimo, std::int32_t TamanhoMaximo,
                                  std::int32_t /*TipoCampo*/, std::int32_t /*Operacao*/, std::string &Resposta,
                                  bool & /*Digitado*/, bool &VoltarMenu)
{
    // This path leaves VoltarMenu untouched, so it relies on the caller having set it to false
    // beforehand.
    if (Titulo.find("Forneca o numero de parcelas") != std::string::npos) {
        // Asked before the transaction started: given without a prompt.
        Resposta = std::to_string(vNParcCartao);
        FDigitadoSitef = false;
        FVoltarMenuSitef = false;
        return;
    }

    FDigitadoSitef = false;
    FVoltarMenuSitef = false;
    recOpcao->show();
    ltbMenuSitef->hide();
    // The limits are kept in members because TeclaResposta, reached through the event filter
    // during the wait, is what enforces them.
    FTamanhoMinimoSitef = TamanhoMinimo;
    FTamanhoMaximoSitef = TamanhoMaximo;
    lblTituloMenuSitef->setText(paraQt(Titulo));
    edtResposta->setPlaceholderText(paraQt(Titulo));
    edtResposta->show();
    edtResposta->setFocus();

    VoltarMenu = false;
    while (!FDigitadoSitef && !FVoltarMenuSitef) {
        Espera();
        VoltarMenu = FVoltarMenuSitef;
    }
    VoltarMenu = FVoltarMenuSitef;
    // After Esc the caller's Resposta keeps its earlier content; only an accepted Enter overwrites
    // it.
    if (FDigitadoSitef)
        Resposta = edtResposta->text().toStdString();
    // What was typed (a card number, a code) does not stay on the screen
    // for the next prompt.
    edtResposta->clear();

    edtResposta->hide();
    recOpcao->hide();
    FVoltarMenuSitef = false;
    FDigitadoSitef = false;
}

void TSitefPanel::SitefAguardaResposta(const std::string & /*Arquivo*/, std::int32_t /*SegundosTimeOut*/,
                                       bool &Interromper)
{
    // The flag is read but not cleared, so further waits of the same transaction are interrupted
    // too until the payment code resets it.
    if (vCancelaOperacaoSitef) {
        Interromper = true;
        return;
    }
    // No input blocking exists here, so there is nothing to give back
    // before the client waits; the screen keeps working.
    QCoreApplication::processEvents();
}

// Keys of the answer edit. True means the key is consumed; false lets it reach the edit as
// ordinary typing.
bool TSitefPanel::TeclaResposta(int key)
{
    if (key == Qt::Key_Escape) {
        FVoltarMenuSitef = true;
        emit Respondido();
        return true;
    }
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    const int tamanho = static_cast<int>(edtResposta->text().size());
    // A limit of 0 or less means no limit. With a minimum and maximum of 4, "123" has size 3 and
    // brings the message; the prompt stays open with its text, because FDigitadoSitef is not set.
    if (FTamanhoMinimoSitef > 0 && tamanho < FTamanhoMinimoSitef) {
        m_msgBox.Show("O Tamanho Mínimo para este campo é: " + std::to_string(FTamanhoMinimoSitef),
                      MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
        edtResposta->setFocus();
        return true;
    }
    if (FTamanhoMaximoSitef > 0 && tamanho > FTamanhoMaximoSitef) {
        m_msgBox.Show("O Tamanho Máximo para este campo é: " + std::to_string(FTamanhoMaximoSitef),
                      MsgBoxButtons::OK, MsgBoxIcon::Information, MsgBoxDefaultButton::Button1);
        edtResposta->setFocus();
        return true;
    }
    // An empty field is not an answer even without a minimum: Enter is consumed and the prompt
    // keeps waiting.
    if (tamanho > 0) {
        FDigitadoSitef = true;
        emit Respondido();
    }
    return true;
}

bool TSitefPanel::TeclaMenu(int key)
{
    if (key == Qt::Key_Escape) {
        FVoltarMenuSitef = true;
        emit Respondido();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // On an empty list currentRow is -1, which the loop in SitefExibeMenu reads as no choice
        // yet, so the menu stays open until Esc.
        FItemSelecionadoMenuSitef = ltbMenuSitef->currentRow();
        emit Respondido();
        return true;
    }
    return false;
}

bool TSitefPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (watched == edtResposta)
            return TeclaResposta(key);
        if (watched == ltbMenuSitef)
            return TeclaMenu(key);
        // Esc is taken from the list only while the panel is shown; otherwise it passes on and
        // keeps its usual meaning on the screen.
        if (watched == m_lista && m_lista && key == Qt::Key_Escape && Mostrado()) {
            CancelaSitef();
            return true;
        }
    } else if (event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // The presses of these keys were consumed above, so their releases are consumed as well; a
        // form acting on key release would otherwise react to an answer meant for the prompt.
        if ((watched == edtResposta || watched == ltbMenuSitef) &&
            (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter))
            return true;
    } else if (event->type() == QEvent::MouseButtonPress && watched == vListaImagemTefDll[2].rotulo) {
        // A click on the second step's label cancels, like Esc in the list.
        CancelaSitef();
        return true;
    }
    return false;
}

} // namespace zel::checkout
