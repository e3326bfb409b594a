/*
 * Leads the user through an update: a welcome page, a page that starts the run and shows its
 * progress, and a closing page with the result. The start button asks for confirmation, locks the
 * buttons, settles the two database files and starts the worker thread. The worker's signals move
 * the bars and labels, and its finished signal leads to fimAtualizacao, which unlocks the buttons
 * and either reports an exception or turns to the last page. The worker's result is read there and
 * again when the wizard is closed with its finish button.
 */
#include "db_updater/forms/frm_principal.h"

#include "db_updater/correcoes_versao.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace zel::db_updater {

namespace fs = std::filesystem;

namespace {

// The parent owns the label. Labels given a name can be found again through it; the fixed texts go
// without.
QLabel *rotulo(const QString &texto, QWidget *pai, const QString &nome = {})
{
    auto *l = new QLabel(texto, pai);
    l->setWordWrap(true);
    if (!nome.isEmpty())
        l->setObjectName(nome);
    return l;
}

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

} // namespace

TfrmPrincipal::TfrmPrincipal(TConfiguracao cfg, IAtualizadorView &view, QWidget *parent)
    : QWizard(parent), m_cfg(std::move(cfg)), m_view(view)
{
    setObjectName("frmPrincipal");
    setWindowTitle(QStringLiteral("Atualizador de Base de Dados Tessik"));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoCancelButtonOnLastPage, true);
    // Back stays available on the last page, so the user can return to the run page and start
    // another run.
    setOption(QWizard::NoBackButtonOnLastPage, false);
    setButtonText(QWizard::BackButton, QStringLiteral("&Voltar"));
    setButtonText(QWizard::NextButton, QStringLiteral("&Avançar"));
    setButtonText(QWizard::CancelButton, QStringLiteral("&Cancelar"));
    setButtonText(QWizard::FinishButton, QStringLiteral("&Concluir"));
    button(QWizard::BackButton)->setObjectName("btnBack");
    button(QWizard::NextButton)->setObjectName("btnNext");
    button(QWizard::CancelButton)->setObjectName("btnCancel");
    button(QWizard::FinishButton)->setObjectName("btnConcluir");

    m_thread = new TAtualizacaoThread(m_cfg, m_view, this);
    // The pages must exist before a run starts, because the handlers connected below use their
    // widgets without testing for null.
    criarPaginas();

    // Passing `this` as context makes Qt queue the call to the window's thread when the signal
    // comes from the worker, so widgets are touched only there. Each new phase empties the lower
    // bar for its own items.
    connect(m_thread, &TAtualizacaoThread::fase, this, [this](int numero, const QString &texto) {
        m_progressUpdate->setValue(numero);
        m_vUpdateProg->setText(texto);
        m_progressBar1->setValue(0);
    });
    connect(m_thread, &TAtualizacaoThread::item, this, [this](int posicao, int maximo, const QString &texto) {
        // A maximum of 0 would turn the bar into a busy indicator, so it is at least 1. The
        // position is capped because the bar ignores values beyond its range: 7 of 5 shows 5, and
        // 3 of 0 shows 1 of 1.
        m_progressBar1->setMaximum(std::max(maximo, 1));
        m_progressBar1->setValue(std::min(posicao, std::max(maximo, 1)));
        m_lblStatus->setText(texto);
    });
    connect(m_thread, &TAtualizacaoThread::erros, this,
            [this](int quantidade) { m_vErrors->setText(QString::number(quantidade) + " errors"); });
    connect(m_thread, &QThread::finished, this, &TfrmPrincipal::fimAtualizacao);
}

TfrmPrincipal::~TfrmPrincipal()
{
    // Destroying a QThread that still runs ends the program, so the worker, a child of this
    // window, must finish first. The wait returns at once if no run was started.
    m_thread->wait();
}

// Builds the three pages and keeps pointers to the widgets that change later. The wizard moves
// through the page ids in rising order, so the order of the Pagina enum is the order the user
// sees.
void TfrmPrincipal::criarPaginas()
{
    auto *step0 = new QWizardPage(this);
    step0->setObjectName("Step0");
    auto *l0 = new QVBoxLayout(step0);
    l0->addWidget(rotulo(QStringLiteral("Bem Vindo ao Atualizador de Base de Dados Tessik"), step0));
    l0->addWidget(rotulo(QStringLiteral("Este programa atualiza sua base de dados para que ela fique compatível com a "
                                        "versão atual do seu sistema.\n\nEm caso de dúvida durante o processo de "
                                        "atualização, consulte o Administrador do sistema."),
                         step0));
    l0->addWidget(rotulo(QStringLiteral("Para continuar com a atualização, clique em Avançar. Para sair do programa, "
                                        "clique em Cancelar. "),
                         step0));
    setPage(Step0, step0);

    // This page reports itself incomplete until Concluir is called, which keeps the next button
    // disabled before a run has ended.
    m_step3 = new TPaginaAtualizacao(this);
    m_step3->setObjectName("Step3");
    auto *l3 = new QVBoxLayout(m_step3);
    l3->addWidget(rotulo(QStringLiteral("Atualizando a Base de Dados"), m_step3));
    // The page names the file the run really writes.
    m_avisoLog = rotulo(QStringLiteral("O programa vai gerar um arquivo de log %1 na pasta da aplicação, Clique em "
                                       "Iniciar Atualização"),
                        m_step3, "lblArquivoLog");
    l3->addWidget(m_avisoLog);
    l3->addWidget(rotulo(QStringLiteral("Base Selecionada:"), m_step3));
    m_step3Base = rotulo(q(m_cfg.pastaDados.string()) + "/", m_step3, "Step3Base");
    l3->addWidget(m_step3Base);
    m_cbxBackup = new QCheckBox(QStringLiteral("Efetuar Backup antes de atualizar"), m_step3);
    m_cbxBackup->setObjectName("cbxBackup");
    m_cbxBackup->setToolTip(QStringLiteral("Efetuar backup automatico"));
    l3->addWidget(m_cbxBackup);
    m_btnIniciar = new QPushButton(QStringLiteral("&Iniciar Atualização"), m_step3);
    m_btnIniciar->setObjectName("btnIniciarAtualizacao");
    m_btnIniciar->setMinimumHeight(48);
    l3->addWidget(m_btnIniciar);
    m_vUpdateProg = rotulo({}, m_step3, "vUpdateProg");
    l3->addWidget(m_vUpdateProg);
    m_progressUpdate = new QProgressBar(m_step3);
    m_progressUpdate->setObjectName("ProgressUpdate");
    // Phase numbers go straight into this bar, so they must lie between 0 and FasesAtualizacao;
    // the bar ignores others.
    m_progressUpdate->setRange(0, FasesAtualizacao);
    m_progressUpdate->setValue(0);
    l3->addWidget(m_progressUpdate);
    m_progressBar1 = new QProgressBar(m_step3);
    m_progressBar1->setObjectName("ProgressBar1");
    m_progressBar1->setValue(0);
    l3->addWidget(m_progressBar1);
    m_lblStatus = rotulo({}, m_step3, "LblStatus");
    l3->addWidget(m_lblStatus);
    m_vErrors = rotulo({}, m_step3, "vErrors");
    m_vErrors->setStyleSheet("color: red");
    l3->addWidget(m_vErrors);
    setPage(Step3, m_step3);
    connect(m_btnIniciar, &QPushButton::clicked, this, &TfrmPrincipal::btnIniciarAtualizacaoClick);

    auto *finish = new QWizardPage(this);
    finish->setObjectName("Finish");
    auto *lf = new QVBoxLayout(finish);
    lf->addWidget(rotulo(QStringLiteral("Finalizada a Atualização da Base de Dados Tessik"), finish));
    m_resultado = rotulo({}, finish, "lblResultado");
    lf->addWidget(m_resultado);
    m_arquivoLog = rotulo({}, finish, "lblLog");
    lf->addWidget(m_arquivoLog);
    m_vVisualizarLog = new QCheckBox(QStringLiteral("Visualizar Arquivo de Log"), finish);
    m_vVisualizarLog->setObjectName("vVisualizarLog");
    // Checked from the start: unless the user clears it, accept opens the log.
    m_vVisualizarLog->setChecked(true);
    lf->addWidget(m_vVisualizarLog);
    setPage(Finish, finish);

    // The label was created with a bare %1, filled here with the file name alone, without its
    // folder.
    m_avisoLog->setText(m_avisoLog->text().arg(q(ArquivoLogDoDia(m_cfg.pastaPrograma).filename().string())));
}

bool TfrmPrincipal::Executando() const
{
    return m_thread->isRunning();
}

void TfrmPrincipal::btnIniciarAtualizacaoClick()
{
    // The running test comes first, so a second call during a run asks nothing. It is needed
    // besides the disabled button because this method is public and can be called directly.
    if (Executando() || !m_view.Pergunta("Confirma Atualizar esta Base ?"))
        return;
    // Locked before the file choosers open and until fimAtualizacao, so the user cannot leave the
    // page or start twice in between.
    m_btnIniciar->setEnabled(false);
    for (auto b : {QWizard::BackButton, QWizard::NextButton, QWizard::CancelButton})
        button(b)->setEnabled(false);
    m_vErrors->clear();
    m_lblStatus->clear();
    m_vUpdateProg->clear();
    m_progressUpdate->setValue(0);

    fs::path origem = m_cfg.ArquivoOrigem();
    fs::path destino = m_cfg.ArquivoDestino();
    // With an error code, exists does not throw: a path that cannot be examined counts as absent
    // and opens the chooser. Cancelling the chooser keeps the configured path, and the run starts
    // with it.
    std::error_code ec;
    if (!fs::exists(origem, ec))
        if (auto escolhido = m_view.EscolherArquivo(
                "Selecionar O Dollar($) (*.GDB,*.FDB)|*.GDB;*.FDB|Todos os arquivos (*.*)|*.*", "$ZELOFF.FDB"))
            origem = *escolhido;
    if (!fs::exists(destino, ec))
        if (auto escolhido = m_view.EscolherArquivo(
                "Selecionar Base Tessik (*.GDB,*.FDB)|*.GDB;*.FDB|Todos os arquivos (*.*)|*.*", "$ZELOFF.FDB"))
            destino = *escolhido;
    // Preparar must come before start, since it hands the worker its files and the backup choice.
    // The check box is read here, in the window's thread, so changing it later does not affect
    // this run.
    m_thread->Preparar(origem, destino, m_cbxBackup->isChecked());
    m_thread->start();
}

// Runs in the window's thread once the worker has finished, so the result is no longer being
// written. It tells three endings apart: an exception, failed statements, and success.
void TfrmPrincipal::fimAtualizacao()
{
    const TResultadoAtualizacao &r = m_thread->Resultado();
    m_btnIniciar->setEnabled(true);
    for (auto b : {QWizard::BackButton, QWizard::CancelButton})
        button(b)->setEnabled(true);
    // Next follows the page's state and is not simply switched on: after a first run that ended by
    // an exception it stays disabled, but if an earlier run was completed it comes back.
    button(QWizard::NextButton)->setEnabled(m_step3->isComplete());
    if (r.excecao) {
        // The wizard stays on this page; the log holds the message too.
        m_view.Erro(r.mensagem);
        // Leaving before Concluir keeps the page as it was; the start button is enabled again, so
        // the user can retry.
        return;
    }
    const QString log = q(r.arquivoLog.string());
    // An empty path means the log was not saved, and the warning text takes its place on the last
    // page.
    m_arquivoLog->setText(r.arquivoLog.empty() ? QStringLiteral("Aviso: ") + q(r.avisoLog)
                                               : QStringLiteral("Arquivo de log: ") + log);
    if (r.erros == 0)
        m_resultado->setText(QStringLiteral("Comandos executados: %1. Versão %2 gravada.")
                                 .arg(r.comandosDDL)
                                 .arg(q(std::string{VersaoPrograma})));
    else
        m_resultado->setText(QStringLiteral("%1 erro(s) na atualização: a versão %2 não foi gravada. Consulte o log.")
                                 .arg(r.erros)
                                 .arg(q(std::string{VersaoPrograma})));
    // A run with failed statements also counts as concluded; only an exception does not. The last
    // page then shows the number of errors.
    m_step3->Concluir();
    // If the run was started from code while another page was showing, that page is left alone.
    if (currentId() == Step3)
        next();
    // Told after the page has turned, so the message appears over the filled-in last page.
    if (r.erros == 0)
        m_view.Informa("Atualização Finalizada !!!");
    else
        m_view.Informa("Atualização terminada com " + std::to_string(r.erros) + " erro(s). A versão " +
                       std::string{VersaoPrograma} + " não foi gravada. Log: " + r.arquivoLog.string());
}

void TfrmPrincipal::accept()
{
    // Without a saved log there is nothing to open, even when the box is checked.
    if (m_vVisualizarLog->isChecked() && !Resultado().arquivoLog.empty())
        m_view.AbrirLog(Resultado().arquivoLog);
    QWizard::accept();
}

void TfrmPrincipal::reject()
{
    // Tested before the question, so closing the window or pressing Escape during a run does
    // nothing. Returning without calling QWizard::reject is what keeps the window open, here and
    // when the user answers No.
    if (Executando())
        return; // a run is not left half-way
    if (m_view.Pergunta("Confirma sair do ZEL atualizador ?"))
        QWizard::reject();
}

} // namespace zel::db_updater
