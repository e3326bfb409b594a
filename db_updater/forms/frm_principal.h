#pragma once

#include <QWizard>
#include <QWizardPage>

#ifndef Q_MOC_RUN // see atualizacao_thread.h
#include "db_updater/atualizacao_thread.h"
#include "db_updater/configuracao.h"
#include "db_updater/forms/atualizador_view.h"
#endif

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace zel::db_updater {

/// The update page: the next button waits for a finished run.
class TPaginaAtualizacao : public QWizardPage {
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;
    bool isComplete() const override { return m_concluida; }
    void Concluir()
    {
        m_concluida = true;
        emit completeChanged();
    }

private:
    bool m_concluida = false;
};

/// The updater's wizard: welcome (`Step0`), the run (`Step3`) and its end
/// (`Finish`). The run goes on a worker thread; its questions and messages
/// go through the view.
class TfrmPrincipal : public QWizard {
    Q_OBJECT
public:
    enum Pagina { Step0, Step3, Finish };

    TfrmPrincipal(TConfiguracao cfg, IAtualizadorView &view, QWidget *parent = nullptr);
    ~TfrmPrincipal() override;

    /// The run button's action (also for tests).
    void btnIniciarAtualizacaoClick();
    bool Executando() const;
    const TResultadoAtualizacao &Resultado() const { return m_thread->Resultado(); }

    void accept() override; // "&Concluir"
    void reject() override; // "&Cancelar", closing the window

private:
    void criarPaginas();
    void fimAtualizacao();

    TConfiguracao m_cfg;
    IAtualizadorView &m_view;
    TAtualizacaoThread *m_thread = nullptr;
    TPaginaAtualizacao *m_step3 = nullptr;
    QLabel *m_step3Base = nullptr;
    QLabel *m_avisoLog = nullptr;
    QCheckBox *m_cbxBackup = nullptr;
    QPushButton *m_btnIniciar = nullptr;
    QLabel *m_vUpdateProg = nullptr;
    QLabel *m_lblStatus = nullptr;
    QLabel *m_vErrors = nullptr;
    QProgressBar *m_progressUpdate = nullptr;
    QProgressBar *m_progressBar1 = nullptr;
    QLabel *m_resultado = nullptr;
    QLabel *m_arquivoLog = nullptr;
    QCheckBox *m_vVisualizarLog = nullptr;
};

} // namespace zel::db_updater
