/*
 * Runs the agent's main window: it builds the screens in code, hands the work to the TLumaroCore
 * it owns and shows what comes back. Orders go down through the button handlers; progress and
 * messages return through methods that worker threads may call, and which pass to the main thread
 * before touching a widget. Saving, relinking for an import and closing wait for other threads
 * with an event loop running, since a worker blocked on this window would otherwise never finish.
 * FormShow must run once after construction to start the link and the loops. Ending the program
 * goes through Fechar, as a plain close only hides the window.
 */
#include "sync_agent/frm_config_pdv.h"

#include "kit/anim_hook.h"
#include "kit/msg_box.h"
#include "common/log/log.h"
#include "common/util/format.h"
#include "sync_agent/frm_pede_senha.h"
#include "sync_agent/lumaro_core.h"
#include "sync_agent/tela_info_pdv.h"
#include "sync_agent/config_pdv.h"
#include "sync_agent/tela_relatorios.h"
#include "common/db/connection.h"
#include "common/util/datetime.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace zel::lumaro {

using checkout::MsgBox;

namespace {

const QString kAzul = "#00AFEF";

// Starting texts of the eight panel rows for an upload. ShowProgressRow counts rows from 1, so its
// row 7 is entry 6, the processing time, in this list and in the one for loads.
const char *const kLinhasVendas[8] = {
    "Conexão servidor", "Verificação dos dados à serem enviados.", "Carga enviada ao servidor.",
    "Início do processamento de dados no sevidor.", "Finalizado processamento pelo servidor.",
    "Processando dados de retorno.", "Tempo de processamento: 00:00:00:000 ", "Integração de dados concluída."};
const char *const kLinhasCargas[8] = {
    "Conexão servidor", "Carga Solitada.", "Carga recebida.", "Validação dos dados recebidos.",
    "Início de inserção dos dados no PDV.", "Inserção de dados concluída.",
    "Tempo de processamento: 00:00:00:000 ", "Carga Finalizada."};

QPushButton *botao(QWidget *parent, const char *name, const QString &text, const QString &hint = {})
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setToolTip(hint);
    return b;
}

} // namespace

// ---- tray ------------------------------------------------------------------------

TQtTrayIcon::TQtTrayIcon() = default;
TQtTrayIcon::~TQtTrayIcon() = default;

void TQtTrayIcon::Mostra(std::function<void()> abrir, std::function<void()> fechar)
{
    // A second call does nothing: the icon keeps the callbacks it was first given.
    if (m_icon)
        return;
    m_icon = std::make_unique<QSystemTrayIcon>(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    m_icon->setToolTip(QApplication::applicationName());
    m_menu = std::make_unique<QMenu>();
    QObject::connect(m_menu->addAction("Abrir"), &QAction::triggered, [abrir] { abrir(); });
    QObject::connect(m_menu->addAction("Fechar"), &QAction::triggered, [fechar] { fechar(); });
    // The tray icon does not take ownership of its menu, so m_menu has to keep it alive for as
    // long as the icon is in use.
    m_icon->setContextMenu(m_menu.get());
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, [abrir](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            abrir();
    });
    m_icon->show();
}

// Without an icon, a tray or message support the text goes to the log, so a warning raised before
// Mostra or on a desktop without a tray leaves a trace.
void TQtTrayIcon::Notifica(const QString &titulo, const QString &texto)
{
    if (m_icon && QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages())
        m_icon->showMessage(titulo, texto, QSystemTrayIcon::Warning);
    else
        WriteLog((titulo + ": " + texto).toStdString());
}

// ---- window ----------------------------------------------------------------------

TfrmConfigPDV::TfrmConfigPDV(const db::ConnectionParams &local, const TLumaroSettings &settings, Clock &clock, ITrayIcon &tray,
                             bool iniciarAtras)
    : m_tray(tray), m_iniciarAtras(iniciarAtras)
{
    setObjectName("frmConfigPDV");
    setWindowTitle("Lumaro");
    // The core is made before the screens because the reports screen below takes its database
    // parameters from it.
    m_core = std::make_unique<TLumaroCore>(local, settings, clock, *this);

    auto *central = new QWidget(this);
    auto *layout = new QHBoxLayout(central);
    auto *menu = new QVBoxLayout;
    // The connections further down address these buttons by index, so their order here and there
    // has to match.
    QPushButton *menus[] = {
        botao(central, "btnConfigBanco", "Configurações", "Configurações do banco Retaguarda / PDV"),
        botao(central, "btnComunicacao", "Comunicação", "Opções de Comunicação"),
        botao(central, "btnConfigPDV", "PDV", "Informações do PDV"),
        botao(central, "btnRelatorio", "Relatórios", "Relatórios do PDV"),
    };
    for (QPushButton *b : menus)
        menu->addWidget(b);
    menu->addStretch();
    lblVersao = new QLabel(central);
    lblVersao->setObjectName("lblVersao");
    menu->addWidget(lblVersao);
    layout->addLayout(menu);
    connect(menus[0], &QPushButton::clicked, this, [this] { btnConfigBancoClick(); });
    connect(menus[1], &QPushButton::clicked, this, [this] { btnComunicacaoClick(); });
    connect(menus[2], &QPushButton::clicked, this, [this] { btnConfigPDVClick(); });
    connect(menus[3], &QPushButton::clicked, this, [this] { btnRelatorioClick(); });

    m_telas = new QStackedWidget(central);
    layout->addWidget(m_telas, 1);

    // Settings: the store server and the back office (the rest is the settings screen's).
    m_telaConfig = new QWidget(m_telas);
    m_telaConfig->setObjectName("telaConfig");
    auto *cfg = new QVBoxLayout(m_telaConfig);
    cfg->addWidget(new QLabel("Servidor", m_telaConfig));
    edtIpServer = new QLineEdit(m_telaConfig);
    edtIpServer->setObjectName("edtIpServer");
    cfg->addWidget(edtIpServer);
    cfg->addWidget(new QLabel("Banco de dados no servidor", m_telaConfig));
    edtPathBanco = new QLineEdit(m_telaConfig);
    edtPathBanco->setObjectName("edtPathBanco");
    cfg->addWidget(edtPathBanco);
    btnBancoTeste = botao(m_telaConfig, "btnBancoTeste", "Testar", "Testar conexão com o banco Retaguarda");
    cfg->addWidget(btnBancoTeste);
    lblPontoVenda = new QLabel("Ponto de Venda", m_telaConfig);
    cfg->addWidget(lblPontoVenda);
    edtIdPontoVenda = new QLineEdit(m_telaConfig);
    edtIdPontoVenda->setObjectName("edtIdPontoVenda");
    edtIdPontoVenda->setPlaceholderText("Pesquisar . . .");
    cfg->addWidget(edtIdPontoVenda);
    lblDescricaoPontoVenda = new QLabel(m_telaConfig);
    lblDescricaoPontoVenda->setObjectName("lblDescricaoPontoVenda");
    cfg->addWidget(lblDescricaoPontoVenda);
    // The search list floats over the screen below the field (not in the layout).
    lvPesPontoVenda = new QListWidget(m_telaConfig);
    lvPesPontoVenda->setObjectName("lvPesPontoVenda");
    lvPesPontoVenda->hide();
    // One animation serves both ways: abreLista runs it forward and fechaLista runs the same sizes
    // backward.
    animationPesPontoVenda = new QPropertyAnimation(lvPesPontoVenda, "size", this);
    animationPesPontoVenda->setObjectName("animationPesPontoVenda");
    animationPesPontoVenda->setDuration(300);
    animationPesPontoVenda->setEasingCurve(QEasingCurve::InOutQuad);
    // Fires at the end of opening as well as of closing. The flag tells them apart, so the list is
    // hidden only once it has shrunk.
    connect(animationPesPontoVenda, &QAbstractAnimation::finished, this, [this] {
        if (!m_listaAberta)
            lvPesPontoVenda->hide();
    });
    btnImportarPDV = botao(m_telaConfig, "btnImportarPDV", "Importar pontos de venda");
    cfg->addWidget(btnImportarPDV);
    cfg->addWidget(new QLabel("Impressora para abertura de Gaveta", m_telaConfig));
    edtImpressora = new QLineEdit(m_telaConfig);
    edtImpressora->setObjectName("edtImpressora");
    edtImpressora->setPlaceholderText("Informar o caminho \"Compartilhado\" da impressora para Abertura de Gaveta.");
    cfg->addWidget(edtImpressora);
    const char *nomesBalanca[7] = {"cbBalancaModelo",   "cbBalancaPorta",     "cbBalancaBaudRate",
                                   "cbBalancaDataBits", "cbBalancaParity",    "cbBalancaStopBits",
                                   "cbBalancaHandShaking"};
    const char *rotulosBalanca[7] = {"Modelo", "Porta", "Baud Rate", "Data Bits", "Parity", "Stop Bits", "Handshaking"};
    for (std::size_t i = 0; i < 7; ++i) {
        cfg->addWidget(new QLabel(rotulosBalanca[i], m_telaConfig));
        m_balanca[i] = new QComboBox(m_telaConfig);
        m_balanca[i]->setObjectName(nomesBalanca[i]);
        for (const char *item : kListasBalanca[i])
            m_balanca[i]->addItem(item);
        // Adding the first item to an empty combo box selects it. Without this reset an untouched
        // list would be saved as its first entry instead of as no selection.
        m_balanca[i]->setCurrentIndex(-1);
        cfg->addWidget(m_balanca[i]);
    }
    chbUltNumAlterado = new QCheckBox("Utilizar último número informado", m_telaConfig);
    chbUltNumAlterado->setObjectName("chbUltNumAlterado");
    chbUltNumAlterado->setToolTip("Atenção: Está alteração irá influenciar no sequencial de números no PDV!");
    cfg->addWidget(chbUltNumAlterado);
    edtUltNumNFCe = new QLineEdit(m_telaConfig);
    edtUltNumNFCe->setObjectName("edtUltNumNFCe");
    edtUltNumNFCe->setPlaceholderText("Último Número NFCe");
    edtUltNumNFCe->setToolTip("Último número para emissão de NFC-e");
    cfg->addWidget(edtUltNumNFCe);
    edtUltNumPreVenda = new QLineEdit(m_telaConfig);
    edtUltNumPreVenda->setObjectName("edtUltNumPreVenda");
    edtUltNumPreVenda->setPlaceholderText("Último Número Pré-Venda");
    edtUltNumPreVenda->setToolTip("Último número para emissão de Pré-Venda");
    cfg->addWidget(edtUltNumPreVenda);
    btnSalvarConfigPDV = botao(m_telaConfig, "btnSalvarConfigPDV", "Salvar");
    cfg->addWidget(btnSalvarConfigPDV);
    cfg->addStretch();
    // The toggled signal comes only with a change, so the fields' first state, matching the
    // unticked box, is set by hand.
    chbUltNumAlteradoChange();
    connect(chbUltNumAlterado, &QCheckBox::toggled, this, [this] { chbUltNumAlteradoChange(); });
    connect(btnBancoTeste, &QPushButton::clicked, this, [this] { btnBancoTesteClick(); });
    connect(btnSalvarConfigPDV, &QPushButton::clicked, this, [this] { btnSalvarConfigPDVClick(); });
    // textEdited answers to typing and not to setText, so PickPontoVenda and ShowLastNumbers can
    // fill the field without starting a search.
    connect(edtIdPontoVenda, &QLineEdit::textEdited, this, [this] { PesquisaPontoVendaTela(); });
    // One pick may raise both this signal and the next; the second run writes the same texts again
    // and finds the list already closed.
    connect(lvPesPontoVenda, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { PickPontoVenda(item); });
    connect(lvPesPontoVenda, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { PickPontoVenda(item); });
    connect(btnImportarPDV, &QPushButton::clicked, this, [this] { btnImportarPDVClick(); });
    // eventFilter sees the keys and focus changes of these widgets alone. A field added to its
    // chain has to be added here as well.
    for (QWidget *w : std::initializer_list<QWidget *>{edtIpServer, edtPathBanco, edtImpressora, edtIdPontoVenda,
                                                       lvPesPontoVenda})
        w->installEventFilter(this);

    // Communication: the three actions, the strip and the panel.
    m_telaComunicacao = new QWidget(m_telas);
    m_telaComunicacao->setObjectName("telaComunicacao");
    auto *com = new QVBoxLayout(m_telaComunicacao);
    auto *acoes = new QHBoxLayout;
    QPushButton *btnCarga = botao(m_telaComunicacao, "btnCargaCompleta", "Carga Completa");
    QPushButton *btnAlt = botao(m_telaComunicacao, "btnPromocao", "Carga Alterados");
    QPushButton *btnVendas = botao(m_telaComunicacao, "btnEnviarVendasServidor", "Enviar Vendas");
    acoes->addWidget(btnCarga);
    acoes->addWidget(btnAlt);
    acoes->addWidget(btnVendas);
    com->addLayout(acoes);
    connect(btnCarga, &QPushButton::clicked, this, [this] { btnCargaCompletaClick(); });
    connect(btnAlt, &QPushButton::clicked, this, [this] { btnPromocaoClick(); });
    connect(btnVendas, &QPushButton::clicked, this, [this] { btnEnviarVendasServidorClick(); });
    m_strip = new QWidget(m_telaComunicacao);
    m_strip->setObjectName("strip");
    auto *strip = new QVBoxLayout(m_strip);
    m_barra = new QProgressBar(m_strip);
    // The range 0 to 3 matches the four step labels below; LoadingIncrement moves both together.
    m_barra->setRange(0, 3);
    m_barra->setTextVisible(false);
    strip->addWidget(m_barra);
    auto *passos = new QHBoxLayout;
    for (std::size_t i = 0; i < m_passos.size(); ++i) {
        m_passos[i] = new QLabel(m_strip);
        m_passos[i]->setObjectName(QString("lblPasso%1").arg(i + 1));
        passos->addWidget(m_passos[i]);
    }
    strip->addLayout(passos);
    com->addWidget(m_strip);
    m_painel = new QWidget(m_telaComunicacao);
    m_painel->setObjectName("painel");
    auto *painel = new QVBoxLayout(m_painel);
    for (std::size_t i = 0; i < m_linhas.size(); ++i) {
        m_linhas[i] = new QLabel(m_painel);
        m_linhas[i]->setObjectName(QString("lblLinha%1").arg(i + 1));
        painel->addWidget(m_linhas[i]);
    }
    com->addWidget(m_painel);
    com->addStretch();

    // The point of sale's data and the reports come with their own screens.
    m_telaPdv = new TfrmInfoPDV(m_telas);
    m_telaRelatorio = new TfrmRelatorios(m_core->Local(), m_telas);
    for (QWidget *w : {m_telaConfig, m_telaComunicacao, m_telaPdv, m_telaRelatorio})
        m_telas->addWidget(w);
    setCentralWidget(central);
    // The agent animates (the checkout's switch is not this program's).
    new checkout::TAnimHook(this, true);
    // No screen is up until a menu button opens one, or FormShow does on a checkout without
    // settings.
    HideScreens();
    m_strip->hide();
    m_painel->hide();
}

TfrmConfigPDV::~TfrmConfigPDV()
{
    // The link thread uses m_core, so it is joined before the core goes. The core is then dropped
    // here by hand, while the widgets and members it reports to still exist.
    if (m_conecta.joinable())
        m_conecta.join();
    m_core.reset();
}

// Runs f on the window's thread and returns once it has run, which is why callers may capture by
// reference. On that thread itself f is called directly, as a blocking queued call to one's own
// thread would deadlock. From a worker it needs a running event loop here, so this thread must not
// join a worker that may call it unless a loop runs meanwhile.
void TfrmConfigPDV::noPrincipal(const std::function<void()> &f)
{
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
}

void TfrmConfigPDV::HideScreens()
{
    m_telas->hide();
}

// Answers false when the program must not go on, which is when the core finds the database's
// version at odds with the executable's. The checks come before anything is started, so in that
// case there is no link or loop to stop.
bool TfrmConfigPDV::FormShow()
{
    if (m_iniciarAtras)
        lower();
    m_tray.Mostra([this] { Mostrar(); }, [this] { Fechar(); });

    const TVersaoPdv versao = m_core->VersaoPdv();
    if (!versao.versaoBanco.empty()) {
        setWindowTitle(QString("Lumaro v.%1").arg(kVersaoExecutavel));
        lblVersao->setText(QString("v.%1").arg(kVersaoExecutavel));
    }
    if (!versao.ok) {
        MsgBox::Show(Format("Versão da base de dados %s diferente da versão do executável %s. Verifique!",
                            versao.versaoBanco, std::string(kVersaoExecutavel)));
        // Makes closeEvent accept at once, without the question and without awaiting threads.
        m_fechando = true;
        return false;
    }

    // Without stored settings the agent goes straight to the settings screen. The link is made in
    // place here, and the loops wait until btnSalvarConfigPDVClick starts them.
    if (!m_core->CarregaConfiguracao()) {
        m_telas->setCurrentWidget(m_telaConfig);
        m_telas->show();
        edtIpServer->setFocus();
        m_core->ConectaServicoServidor(m_core->Host(), m_core->Settings().portaServidor);
        return true;
    }
    // The agent starts with the PC, before anyone looks at it: the loops and
    // the link start whatever the back office answers, and the next upload
    // finds it once it is back.
    verificaRetaguardaEmSegundoPlano();
    edtIpServer->setText(QString::fromStdString(m_core->Host()));
    edtPathBanco->setText(QString::fromStdString(m_core->PathBancoServer()));
    // The loops start only for a checkout that has its point of sale; otherwise just the link is
    // made, and saving the settings starts them later.
    if (m_core->TemPontoVenda())
        m_core->StartAutoSync();
    conectaEmSegundoPlano();
    return true;
}

void TfrmConfigPDV::conectaEmSegundoPlano()
{
    // Assigning to a std::thread that is still joinable ends the program, so an earlier attempt is
    // awaited first.
    if (m_conecta.joinable())
        m_conecta.join();
    // The window's contents stay disabled until the attempt is over, whether it succeeded or
    // failed.
    centralWidget()->setEnabled(false);
    m_conecta = std::thread([this] {
        // An exception leaving a thread's function would end the program, so it stops here in the
        // log.
        try {
            m_core->ConectaServicoServidor(m_core->Host(), m_core->Settings().portaServidor);
        } catch (const std::exception &e) {
            WriteLog(e.what());
        }
        // Queued and not blocking: the destructor joins this thread without an event loop, and a
        // blocking call would then leave each waiting for the other.
        QMetaObject::invokeMethod(this, [this] { centralWidget()->setEnabled(true); }, Qt::QueuedConnection);
    });
}

void TfrmConfigPDV::verificaRetaguardaEmSegundoPlano()
{
    // Shared by the detached thread and the timer through a shared_ptr, so it lives until the
    // later of the two lets go, even when the window is closed first.
    struct Resultado {
        std::mutex mutex;
        bool pronto = false;
        std::string erro;
    };
    auto resultado = std::make_shared<Resultado>();
    // With the agent's own login, as every reach of the back office. The
    // thread holds only its own copies: a back office that never answers
    // keeps neither the window nor its closing waiting.
    std::thread([resultado, params = m_core->Settings().ParamsRetaguarda(m_core->Host(), m_core->PathBancoServer())] {
        std::string erro;
        try {
            db::Connection::open(params).close();
        } catch (const std::exception &e) {
            erro = e.what();
            // The timer reads an empty text as success, so a failure that brings no text has to be
            // given one.
            if (erro.empty())
                erro = "erro desconhecido";
        }
        std::lock_guard lock{resultado->mutex};
        resultado->erro = std::move(erro);
        resultado->pronto = true;
    }).detach();
    // Looks for the result every 100 ms instead of being called by the thread, which therefore
    // needs no pointer to the window. As a child of the window the timer goes away with it.
    auto *espera = new QTimer(this);
    espera->setInterval(100);
    connect(espera, &QTimer::timeout, this, [this, espera, resultado] {
        std::string erro;
        {
            std::lock_guard lock{resultado->mutex};
            if (!resultado->pronto)
                return;
            erro = resultado->erro;
        }
        espera->stop();
        // The timer is still emitting the signal that runs this code, so it may not be deleted on
        // the spot; deleteLater waits for the event loop.
        espera->deleteLater();
        if (erro.empty()) {
            WriteLog("Banco de dados do Retaguarda conectado.");
            return;
        }
        const std::string texto = "Não foi possível conectar ao banco de dados.\r\nDetalhes: " + erro;
        WriteLog(texto);
        if (!m_fechando)
            m_tray.Notifica("ZEL Tessik", QString::fromStdString(texto));
    });
    espera->start();
}

void TfrmConfigPDV::Mostrar()
{
    FMinimized = false;
    show();
    raise();
    activateWindow();
}

// True means the caller must not go on. Without AskOnClose any work in progress gives true after a
// notice. With it the user decides: No gives true, Yes gives false although the work still runs.
// The second button is the default, so a hasty Enter does not end the agent.
bool TfrmConfigPDV::IsProcessing(bool AskOnClose)
{
    if (!m_core->IsProcessing())
        return false;
    if (!AskOnClose) {
        MsgBox::Show("Aguarde. Processando Dados de comunicação !!");
        return true;
    }
    return MsgBox::Show("Processando dados de comunicação, o encerramento poderá ocasionar erro no Banco de Dados!! "
                        "Encerrar mesmo assim?",
                        checkout::MsgBoxButtons::YesNo, checkout::MsgBoxIcon::Question,
                        checkout::MsgBoxDefaultButton::Button2) == checkout::dr::No;
}

void TfrmConfigPDV::Fechar()
{
    // This flag is how closeEvent tells a real end from the window's own close button, so it has
    // to be set before close().
    FCanClose = true;
    close();
}

void TfrmConfigPDV::FecharSemPergunta()
{
    m_semPergunta = true;
    Fechar();
}

// Handles three kinds of close: one during or after the shutdown is accepted at once, one from the
// close button hides the window, and one asked through Fechar stops the core and then lets the
// window go.
void TfrmConfigPDV::closeEvent(QCloseEvent *event)
{
    // While the loop below runs, a further close can arrive; it must not start a second shutdown.
    if (m_fechando) {
        event->accept();
        return;
    }
    if (!FCanClose) {
        // The close button only hides the window: the agent keeps working.
        event->ignore();
        hide();
        FMinimized = true;
        return;
    }
    // Taken back at once, so that after an answer of No the close button goes back to hiding the
    // window.
    FCanClose = false;
    if (!m_semPergunta && IsProcessing(true)) {
        event->ignore();
        return;
    }
    // Set before the wait: from here on mostraMensagens opens no further box, which would hold up
    // the shutdown.
    m_fechando = true;
    // The threads may be waiting for this thread (a message, a progress
    // row): they are awaited with the event loop running.
    QEventLoop espera;
    std::thread encerra([this, &espera] {
        if (m_conecta.joinable())
            m_conecta.join();
        m_core->Encerrar();
        // Posted to the loop and not called directly: a quit() that came before exec() would be
        // lost, while a queued one waits until the loop runs.
        QMetaObject::invokeMethod(&espera, &QEventLoop::quit, Qt::QueuedConnection);
    });
    espera.exec();
    // The thread refers to the local loop, so it has to be over before this function returns.
    encerra.join();
    event->accept();
    // Sent last, when the core has stopped and the link thread has been joined, so whoever listens
    // may go on to end the program.
    emit Encerrado();
}

// Does two jobs: clears the test button's colour when a connection or printer field is left, and
// moves the focus by keyboard. Enter leads from the server to the path and on to the point of
// sale, Escape leads back, and Down enters the open search list.
bool TfrmConfigPDV::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusOut && (watched == edtIpServer || watched == edtPathBanco ||
                                              watched == edtImpressora)) {
        // Leaving the field, not the window losing focus to a message.
        const Qt::FocusReason motivo = static_cast<QFocusEvent *>(event)->reason();
        if (motivo != Qt::ActiveWindowFocusReason && motivo != Qt::PopupFocusReason)
            testeNeutro();
        // The event is only watched; the field still needs it to handle its own loss of focus.
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    QWidget *destino = nullptr;
    if (enter && (watched == edtIpServer || watched == edtImpressora))
        destino = edtPathBanco;
    else if (enter && watched == edtPathBanco)
        destino = edtIdPontoVenda;
    else if (key == Qt::Key_Escape && watched == edtPathBanco)
        destino = edtIpServer;
    else if (key == Qt::Key_Escape && watched == edtIdPontoVenda)
        destino = edtPathBanco;
    else if (key == Qt::Key_Down && watched == edtIdPontoVenda && m_listaAberta && lvPesPontoVenda->count() > 0) {
        lvPesPontoVenda->setCurrentRow(0);
        destino = lvPesPontoVenda;
    } else if (enter && watched == lvPesPontoVenda) {
        // The current item may be null when no row is selected; PickPontoVenda then changes
        // nothing, and the focus still returns to the field.
        PickPontoVenda(lvPesPontoVenda->currentItem());
        destino = edtIdPontoVenda;
    }
    if (!destino)
        return QMainWindow::eventFilter(watched, event);
    destino->setFocus();
    // True swallows the key. Let through, Enter could travel on to keyPressEvent, which would move
    // the focus a second time.
    return true;
}

// The colour speaks for the address and path that were tested, so it goes as soon as one of those
// fields is left, whether or not its text changed.
void TfrmConfigPDV::testeNeutro()
{
    btnBancoTeste->setProperty("conectado", QVariant());
    btnBancoTeste->setStyleSheet({});
}

// Gets the Enter presses that neither the filter nor the focused widget used up, and makes them
// work like Tab.
void TfrmConfigPDV::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        focusNextChild();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// ---- menu and actions ---------------------------------------------------------------

void TfrmConfigPDV::btnConfigBancoClick()
{
    if (IsProcessing(false))
        return;
    // Asked on every opening: the settings change what the checkout sends.
    if (!AskSupportPassword(m_core->Settings().suporte, this))
        return;
    // Brings back the stored values of the point of sale over edits left unsaved; the server and
    // path fields are not among them.
    ShowLastNumbers();
    m_telas->setCurrentWidget(m_telaConfig);
    m_telas->show();
}

void TfrmConfigPDV::btnComunicacaoClick()
{
    if (IsProcessing(false))
        return;
    if (!m_core->TemPontoVenda()) {
        MsgBox::Show("Configurações do Ponto de Venda incorretas. Verifique !!");
        return;
    }
    m_telas->setCurrentWidget(m_telaComunicacao);
    m_telas->show();
}

void TfrmConfigPDV::btnConfigPDVClick()
{
    if (IsProcessing(false))
        return;
    db::Connection conexao = db::Connection::open(m_core->Local());
    if (!ValidaConfig(conexao)) {
        MsgBox::Show("Configurações do Ponto de Venda incorretas. Verifique !!");
        return;
    }
    const std::string codigo = m_core->CodigoPontoVenda();
    // The cast holds because the constructor made m_telaPdv a TfrmInfoPDV; a change of type there
    // has to be followed here. When Carrega answers false the screen shown before stays up.
    if (codigo.empty() || !static_cast<TfrmInfoPDV *>(m_telaPdv)->Carrega(conexao, codigo, zel::Now()))
        return;
    m_telas->setCurrentWidget(m_telaPdv);
    m_telas->show();
}

void TfrmConfigPDV::btnRelatorioClick()
{
    if (IsProcessing(false))
        return;
    if (m_core->CodigoPontoVenda().empty())
        return;
    m_telas->setCurrentWidget(m_telaRelatorio);
    m_telas->show();
}

void TfrmConfigPDV::btnCargaCompletaClick()
{
    m_core->CargaCompleta();
}

void TfrmConfigPDV::btnPromocaoClick()
{
    m_core->CargaAlterados();
}

void TfrmConfigPDV::btnEnviarVendasServidorClick()
{
    m_core->EnviarVendas();
}

// The two numbers count only with the box ticked, as SalvarConfigPDV ignores them otherwise, so
// the fields are open for typing only then.
void TfrmConfigPDV::chbUltNumAlteradoChange()
{
    edtUltNumNFCe->setEnabled(chbUltNumAlterado->isChecked());
    edtUltNumPreVenda->setEnabled(chbUltNumAlterado->isChecked());
}

// Fills the settings screen from the PONTOVENDA row of the configured point of sale. Without a
// code, or without its row, the screen is left as it is.
void TfrmConfigPDV::ShowLastNumbers()
{
    const std::string codigo = m_core->CodigoPontoVenda();
    if (codigo.empty())
        return;
    db::Connection conexao = db::Connection::open(m_core->Local());
    const db::ResultSet r = conexao.execute("SELECT ULTIMONUMERO, ULTIMONUMERO2, IMPRESSORAPADRAO FROM PONTOVENDA "
                                            "WHERE CODIGO = ?",
                                            db::Params{codigo});
    if (r.empty())
        return;
    // A NULL column leaves the text already in the field. The scale lists differ: a NULL there
    // gives -1 and clears the selection.
    if (!r.value("ULTIMONUMERO").isNull())
        edtUltNumNFCe->setText(QString::fromStdString(r.value("ULTIMONUMERO").asString()));
    if (!r.value("ULTIMONUMERO2").isNull())
        edtUltNumPreVenda->setText(QString::fromStdString(r.value("ULTIMONUMERO2").asString()));
    // Taking over typed numbers has to be asked for anew each time: a save with the box left
    // unticked writes 'F' and does not touch the stored numbers.
    chbUltNumAlterado->setChecked(false);
    const std::array<int, 7> balanca = BalancaPontoVenda(conexao, codigo);
    for (std::size_t i = 0; i < 7; ++i)
        m_balanca[i]->setCurrentIndex(balanca[i]);
    const auto pv = PontoVendaPorCodigo(conexao, codigo);
    edtIdPontoVenda->setText(QString::fromStdString(pv.first));
    lblDescricaoPontoVenda->setText(QString::fromStdString(pv.second));
    if (!r.value("IMPRESSORAPADRAO").isNull())
        edtImpressora->setText(QString::fromStdString(r.value("IMPRESSORAPADRAO").asString()));
}

// A passed test has also stored the address and path, so the button does more than look. The point
// of sale's field is shown only after a success and hidden after a failure.
void TfrmConfigPDV::btnBancoTesteClick()
{
    db::Connection conexao = db::Connection::open(m_core->Local());
    const std::string erro = TestaConexaoRetaguarda(conexao, m_core->Settings(), edtIpServer->text().toStdString(),
                                                    edtPathBanco->text().toStdString());
    btnBancoTeste->setProperty("conectado", erro.empty());
    btnBancoTeste->setStyleSheet(erro.empty() ? "background: #2E7D32; color: white;" : "background: #C62828; color: white;");
    lblPontoVenda->setVisible(erro.empty());
    edtIdPontoVenda->setVisible(erro.empty());
    if (!erro.empty())
        MsgBox::Show(erro);
}

// Runs at each typed change. A code typed in full wins over the search: if "1" is a code, typing
// it shows its description and closes the list, and going on to "12" searches again unless that is
// a code too.
void TfrmConfigPDV::PesquisaPontoVendaTela()
{
    const std::string texto = edtIdPontoVenda->text().toStdString();
    if (texto.empty()) {
        fechaLista();
        return;
    }
    db::Connection conexao = db::Connection::open(m_core->Local());
    const auto exato = PontoVendaPorCodigo(conexao, texto);
    if (!exato.first.empty()) {
        lblDescricaoPontoVenda->setText(QString::fromStdString(exato.second));
        fechaLista();
        return;
    }
    const auto linhas = PesquisaPontoVenda(conexao, texto);
    // Nothing found: the list is left empty, shown or not as it was.
    lvPesPontoVenda->clear();
    if (linhas.empty())
        return;
    for (const auto &[codigo, descricao] : linhas) {
        auto *item = new QListWidgetItem(QString::fromStdString(codigo + " - " + descricao), lvPesPontoVenda);
        // Code and description travel with the item, so that picking it does not have to split the
        // shown text, which may hold " - " inside the description.
        item->setData(Qt::UserRole, QString::fromStdString(codigo));
        item->setData(Qt::UserRole + 1, QString::fromStdString(descricao));
    }
    if (!m_listaAberta)
        abreLista();
}

void TfrmConfigPDV::abreLista()
{
    m_listaAberta = true;
    const QRect campo = edtIdPontoVenda->geometry();
    // The field and the list are children of the same screen, so the field's geometry can be used
    // without converting coordinates.
    lvPesPontoVenda->move(campo.left(), campo.bottom() + 1);
    // Brought to no height before it is shown, so the list does not flash at its earlier size
    // before growing to 60 pixels.
    lvPesPontoVenda->resize(campo.width(), 0);
    lvPesPontoVenda->raise();
    lvPesPontoVenda->show();
    // A closing animation may still be running. Stopping it short of its end raises no finished
    // signal, so the list just shown is not hidden again.
    animationPesPontoVenda->stop();
    animationPesPontoVenda->setDirection(QAbstractAnimation::Forward);
    animationPesPontoVenda->setStartValue(QSize(campo.width(), 0));
    animationPesPontoVenda->setEndValue(QSize(campo.width(), 60));
    checkout::TAnimHook::Of(this)->Start(animationPesPontoVenda);
}

void TfrmConfigPDV::fechaLista()
{
    if (!m_listaAberta)
        return;
    // Cleared before the animation starts, because the finished handler hides the list only when
    // it finds the flag down.
    m_listaAberta = false;
    animationPesPontoVenda->stop();
    animationPesPontoVenda->setDirection(QAbstractAnimation::Backward);
    checkout::TAnimHook::Of(this)->Start(animationPesPontoVenda);
}

void TfrmConfigPDV::PickPontoVenda(QListWidgetItem *item)
{
    if (!item)
        return;
    edtIdPontoVenda->setText(item->data(Qt::UserRole).toString());
    lblDescricaoPontoVenda->setText(item->data(Qt::UserRole + 1).toString());
    fechaLista();
}

void TfrmConfigPDV::relinkSeMudou(const std::string &host)
{
    // A changed address re-makes the link to the new host.
    if (host == m_core->Host() && m_core->Conectado())
        return;
    // The new host is set before linking, so the core's address and its link agree. Both callers
    // run this on a helper thread, so it must not touch widgets.
    m_core->SetHost(host);
    m_core->ConectaServicoServidor(host, m_core->Settings().portaServidor);
}

// Runs f on a helper thread and returns when it is over, keeping the event loop alive so that f,
// or a thread it awaits, can still show things on the window. An exception is logged and not
// passed on: the caller continues as if f had ended normally.
void TfrmConfigPDV::emSegundoPlano(const std::function<void()> &f)
{
    // The earlier state is put back afterwards, not simply "enabled", so a window that was
    // disabled before the call stays so.
    const bool habilitado = centralWidget()->isEnabled();
    centralWidget()->setEnabled(false);
    QEventLoop espera;
    std::thread t([&] {
        try {
            f();
        } catch (const std::exception &e) {
            WriteLog(e.what());
        }
        QMetaObject::invokeMethod(&espera, &QEventLoop::quit, Qt::QueuedConnection);
    });
    espera.exec();
    t.join();
    centralWidget()->setEnabled(habilitado);
}

void TfrmConfigPDV::btnSalvarConfigPDVClick()
{
    TDadosConfigPDV d;
    d.ip = edtIpServer->text().toStdString();
    d.codigoPontoVenda = edtIdPontoVenda->text().toStdString();
    d.impressora = edtImpressora->text().toStdString();
    for (std::size_t i = 0; i < 7; ++i)
        d.balanca[i] = m_balanca[i]->currentIndex();
    d.alterarNumeros = chbUltNumAlterado->isChecked();
    // Trimmed here because SalvarConfigPDV accepts nothing but digits and would refuse a stray
    // blank.
    d.ultimoNumero = edtUltNumNFCe->text().trimmed().toStdString();
    d.ultimoNumero2 = edtUltNumPreVenda->text().trimmed().toStdString();
    TResultadoSalvar r;
    {
        // The inner block lets go of this connection before the core is reloaded and its loops
        // start again.
        db::Connection conexao = db::Connection::open(m_core->Local());
        r = SalvarConfigPDV(conexao, d);
    }
    if (!r.salvo) {
        // The field to return to is chosen by searching the message for "Ponto de Venda", with
        // that exact case. An unknown code leads to the point of sale's field; a refusal from
        // MudancaRecusada, which writes it in lower case, leads to the server's. Rewording those
        // messages can move the focus.
        MsgBox::Show(r.mensagem);
        (r.mensagem.find("Ponto de Venda") != std::string::npos ? edtIdPontoVenda : edtIpServer)->setFocus();
        return;
    }
    // The old loops are awaited before the new ones start; a loop (or the
    // old link) may be showing something on this window meanwhile.
    const std::string host = edtIpServer->text().trimmed().toStdString();
    // The order matters: the link goes to the new host first, then the core reads the settings
    // just saved, and only then do the loops start with them.
    emSegundoPlano([&] {
        relinkSeMudou(host);
        m_core->CarregaConfiguracao();
        m_core->StartAutoSync();
    });
    // Shows the values as stored and unticks the box, so saving again does not set the numbers a
    // second time.
    ShowLastNumbers();
    MsgBox::Show(r.mensagem);
}

void TfrmConfigPDV::btnImportarPDVClick()
{
    if (edtIpServer->text().trimmed().isEmpty() || edtPathBanco->text().trimmed().isEmpty()) {
        MsgBox::Show("Informar os dados de conexão com o banco de dados do Servidor !!");
        return;
    }
    // Nothing has been opened, relinked or disabled yet when a running checkout stops the import
    // here.
    if (m_core->CheckoutRunning())
        return;
    {
        // The import reaches the typed store and relinks the agent to it.
        db::Connection conexao = db::Connection::open(m_core->Local());
        if (const std::string recusa = MudancaRecusada(conexao, edtIpServer->text().toStdString(),
                                                       edtPathBanco->text().toStdString(), 0);
            !recusa.empty()) {
            MsgBox::Show(recusa);
            return;
        }
    }
    {
        // Tries the typed back office before relinking, so a mistyped address or path leaves the
        // present link alone.
        try {
            db::Connection::open(m_core->Settings().ParamsRetaguarda(edtIpServer->text().toStdString(),
                                                                     edtPathBanco->text().toStdString()));
        } catch (const std::exception &e) {
            WriteLog(std::string("Importação dos pontos de venda: ") + e.what());
            MsgBox::Show("Banco de dados do servidor inválido ou incorreto !!");
            return;
        }
    }
    const std::string host = edtIpServer->text().trimmed().toStdString();
    emSegundoPlano([&] { relinkSeMudou(host); });
    // Kept disabled while the import runs. A non-empty answer from ImportaPontosVenda enables it
    // again at once; otherwise that is left to HabilitaImportacao.
    btnImportarPDV->setEnabled(false);
    if (!m_core->ImportaPontosVenda().empty())
        btnImportarPDV->setEnabled(true);
}

// ---- what the core shows ---------------------------------------------------------

void TfrmConfigPDV::SetObservador(ILumaroView *observador)
{
    // Observers are called under this same lock, so once this returns no call to the previous one
    // is still running and its owner may let it go.
    std::lock_guard lock{m_observadorMutex};
    m_observador = observador;
}

void TfrmConfigPDV::ShowProgressRow(int row, bool isError, const std::string &text)
{
    {
        // The lock ends with this block, before noPrincipal waits for the main thread. Held any
        // longer, it would deadlock with a main thread that wants it in Mensagem or SetObservador.
        std::lock_guard lock{m_observadorMutex};
        if (m_observador)
            m_observador->ShowProgressRow(row, isError, text);
    }
    // The observer has already received the row, whatever its number; the panel has labels for 1
    // to 8 only.
    if (row < 1 || row > 8)
        return;
    noPrincipal([&] {
        QLabel *l = m_linhas[static_cast<std::size_t>(row - 1)];
        // An empty text keeps the label that PrepareProgressPanel wrote and changes only the
        // colour, except in row 1, which gets a text of its own.
        if (!text.empty())
            l->setText(QString::fromStdString(text));
        else if (row == 1)
            l->setText("Conexão com o Servidor");
        l->setStyleSheet(isError ? "color: black; border-left: 4px solid red;"
                                 : "color: black; border-left: 4px solid " + kAzul + ";");
        l->setProperty("erro", isError);
        l->show();
    });
}

void TfrmConfigPDV::PrepareProgressPanel(bool isSales)
{
    noPrincipal([&] {
        for (std::size_t i = 0; i < m_linhas.size(); ++i) {
            m_linhas[i]->setText((isSales ? kLinhasVendas : kLinhasCargas)[i]);
            // Grey marks a row not reached yet; ShowProgressRow turns it black, with a red bar for
            // an error and a blue one otherwise.
            m_linhas[i]->setStyleSheet("color: #808080;");
            m_linhas[i]->setProperty("erro", false);
        }
        m_painel->show();
    });
}

void TfrmConfigPDV::LoadingIncrement(int step)
{
    noPrincipal([&] {
        // Step 2 puts the bar at 2, colours the first three labels and clears the fourth. A step
        // above 3 fills everything, and a negative one leaves the bar at 0 with no label coloured.
        m_barra->setValue(std::clamp(step, 0, 3));
        for (int i = 0; i < 4; ++i)
            m_passos[static_cast<std::size_t>(i)]->setStyleSheet(i <= step ? "background: " + kAzul + ";" : "");
    });
}

void TfrmConfigPDV::ResetLoading()
{
    noPrincipal([&] {
        m_barra->setValue(0);
        for (QLabel *p : m_passos)
            p->setStyleSheet("");
    });
}

// One strip serves both directions, so its texts are written anew on each call. The colours and
// the bar are left as they are; ResetLoading clears those.
void TfrmConfigPDV::ShowStrip(bool show, bool isSales)
{
    noPrincipal([&] {
        m_passos[0]->setText("Verificando Conexão com o Servidor");
        m_passos[1]->setText(isSales ? "Processando Dados à serem enviados" : "Processando Dados Recebidos");
        m_passos[2]->setText(isSales ? "Inserindo Dados no Retaguarda" : "Inserindo Dados no PDV");
        m_passos[3]->setText("Processo Concluído");
        m_strip->setVisible(show);
    });
}

void TfrmConfigPDV::Mensagem(const std::string &text)
{
    {
        // An action a script asked for: its messages go to the script and
        // the log; a box nobody waits for would keep the agent busy.
        std::lock_guard lock{m_observadorMutex};
        if (m_observador) {
            m_observador->Mensagem(text);
            WriteLog("Lumaro: " + text);
            return;
        }
    }
    if (QThread::currentThread() == thread()) {
        // Queued even on the main thread: if a box is already open, the message waits its turn and
        // the loop showing that box picks it up.
        m_mensagens.push_back(text);
        mostraMensagens();
        return;
    }
    // A worker never waits on the screen: closing waits on the workers, and
    // a box left open would hold both forever. The message is shown on the
    // main thread, after those before it.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            m_mensagens.push_back(text);
            mostraMensagens();
        },
        Qt::QueuedConnection);
}

void TfrmConfigPDV::mostraMensagens()
{
    // One box at a time, in order; none once the agent is closing.
    if (m_mostrandoMensagem)
        return;
    // While a box is open, events go on and a queued message can enter here again. The flag sends
    // it back, and the outer loop shows it next.
    m_mostrandoMensagem = true;
    while (!m_fechando && !m_mensagens.empty()) {
        // Copied and removed before the box opens, because the queue may grow while the box is
        // waiting.
        const std::string text = m_mensagens.front();
        m_mensagens.pop_front();
        MsgBox::Show(text);
    }
    // Something is left here only when the agent is closing; it is dropped unshown.
    m_mensagens.clear();
    m_mostrandoMensagem = false;
}

void TfrmConfigPDV::NotifyIntegrationError(const std::string &text)
{
    {
        std::lock_guard lock{m_observadorMutex};
        if (m_observador)
            m_observador->NotifyIntegrationError(text);
    }
    // Goes to the tray even when an observer has already been told, unlike Mensagem. It also waits
    // for the main thread, which a tray notice holds only briefly.
    noPrincipal([&] { m_tray.Notifica("ZEL Tessik", QString::fromStdString(text)); });
}

// The other half of btnImportarPDVClick, which leaves the button disabled when the import was
// accepted.
void TfrmConfigPDV::HabilitaImportacao()
{
    noPrincipal([&] { btnImportarPDV->setEnabled(true); });
}

} // namespace zel::lumaro
