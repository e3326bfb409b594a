#pragma once

#include "sync_agent/lumaro_view.h"

#include <QMainWindow>
#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QLineEdit;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QMenu;

// The sync agent's window: the left menu, the communication screen with
// its progress strip and panel, the tray icon and its menu. The logic lives
// in TLumaroCore; the window shows what the core tells it.
namespace zel {
class Clock;
namespace db {
struct ConnectionParams;
}
} // namespace zel

namespace zel::lumaro {

class TLumaroCore;
struct TLumaroSettings;

/// The notification-area icon: "Abrir" and "Fechar", and notifications.
class ITrayIcon {
public:
    virtual ~ITrayIcon() = default;
    virtual void Mostra(std::function<void()> abrir, std::function<void()> fechar) = 0;
    virtual void Notifica(const QString &titulo, const QString &texto) = 0;
};

/// The real icon (QSystemTrayIcon). Without a tray the program still runs
/// and notifications go to the log.
class TQtTrayIcon : public ITrayIcon {
public:
    TQtTrayIcon();
    ~TQtTrayIcon() override;
    void Mostra(std::function<void()> abrir, std::function<void()> fechar) override;
    void Notifica(const QString &titulo, const QString &texto) override;

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
};

class TfrmConfigPDV : public QMainWindow, public ILumaroView {
    Q_OBJECT

public:
    /// `iniciarAtras`: started with "-M", behind the checkout's window.
    TfrmConfigPDV(const db::ConnectionParams &local, const TLumaroSettings &settings, Clock &clock, ITrayIcon &tray,
                  bool iniciarAtras = false);
    ~TfrmConfigPDV() override;

    TLumaroCore &Core() { return *m_core; }
    /// Also tells `observador` what the core shows (rows, messages,
    /// notifications) until set back to nullptr: a one-shot action asked
    /// over the socket follows its outcome this way.
    void SetObservador(ILumaroView *observador);

    /// The start sequence; false when the program must end (wrong
    /// database version, after its message).
    bool FormShow();
    /// Brings the window up (the "show" of a second start, "Abrir").
    void Mostrar();
    /// "Fechar" from the tray: asks while busy, then ends the program.
    void Fechar();
    /// A stop asked from outside (SIGTERM, Ctrl-C): "Fechar" without the
    /// question, still waiting for the threads to end.
    void FecharSemPergunta();
    bool Minimized() const { return FMinimized; }

    // ILumaroView.
    void ShowProgressRow(int row, bool isError, const std::string &text) override;
    void PrepareProgressPanel(bool isSales) override;
    void LoadingIncrement(int step) override;
    void ResetLoading() override;
    void ShowStrip(bool show, bool isSales) override;
    void Mensagem(const std::string &text) override;
    void NotifyIntegrationError(const std::string &text) override;
    void HabilitaImportacao() override;

    /// The busy guard: without a question shows the wait message and
    /// answers True; with the question answers True only for No.
    bool IsProcessing(bool AskOnClose);

signals:
    void Encerrado();

protected:
    void closeEvent(QCloseEvent *event) override;
    /// Enter moves the focus to the next control, as Tab does.
    void keyPressEvent(QKeyEvent *event) override;
    /// The settings screen's key moves between its fields.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void noPrincipal(const std::function<void()> &f);
    void HideScreens();
    void btnComunicacaoClick();
    void btnConfigBancoClick();
    void btnConfigPDVClick();
    void btnRelatorioClick();
    void btnCargaCompletaClick();
    void btnPromocaoClick();
    void btnEnviarVendasServidorClick();
    void btnImportarPDVClick();
    void conectaEmSegundoPlano();
    /// The back office checked off the start: the outcome goes to the log,
    /// a failure also to the tray; nothing waits for it.
    void verificaRetaguardaEmSegundoPlano();
    // The settings screen.
    void chbUltNumAlteradoChange();
    void ShowLastNumbers();
    void btnBancoTesteClick();
    void PesquisaPontoVendaTela();
    void PickPontoVenda(QListWidgetItem *item);
    /// The search list drops below the point-of-sale field growing to its
    /// height, and shrinks away (hidden at the end) when closed.
    void abreLista();
    void fechaLista();
    /// The test button back to its neutral look.
    void testeNeutro();
    void btnSalvarConfigPDVClick();
    /// Off this thread when the address changed: links to the new host.
    void relinkSeMudou(const std::string &host);
    /// Runs f on a thread of its own while this window's event loop turns
    /// (and the window takes no clicks): what f waits for may be showing
    /// something on this window.
    void emSegundoPlano(const std::function<void()> &f);
    /// Shows the messages waiting, one box at a time (main thread).
    void mostraMensagens();

    std::unique_ptr<TLumaroCore> m_core;
    std::deque<std::string> m_mensagens;
    bool m_mostrandoMensagem = false;
    std::mutex m_observadorMutex;
    ILumaroView *m_observador = nullptr;
    ITrayIcon &m_tray;
    bool m_iniciarAtras;
    bool FCanClose = false;
    bool FMinimized = false;
    bool m_fechando = false;
    bool m_semPergunta = false;
    std::thread m_conecta;

    QStackedWidget *m_telas = nullptr;
    QWidget *m_telaConfig = nullptr;
    QWidget *m_telaComunicacao = nullptr;
    QWidget *m_telaPdv = nullptr;
    QWidget *m_telaRelatorio = nullptr;
    QLineEdit *edtIpServer = nullptr;
    QLineEdit *edtPathBanco = nullptr;
    QPushButton *btnImportarPDV = nullptr;
    QPushButton *btnBancoTeste = nullptr;
    QLabel *lblPontoVenda = nullptr;
    QLineEdit *edtIdPontoVenda = nullptr;
    QLabel *lblDescricaoPontoVenda = nullptr;
    QListWidget *lvPesPontoVenda = nullptr;
    QPropertyAnimation *animationPesPontoVenda = nullptr;
    bool m_listaAberta = false;
    QLineEdit *edtImpressora = nullptr;
    std::array<QComboBox *, 7> m_balanca{};
    QCheckBox *chbUltNumAlterado = nullptr;
    QLineEdit *edtUltNumNFCe = nullptr;
    QLineEdit *edtUltNumPreVenda = nullptr;
    QPushButton *btnSalvarConfigPDV = nullptr;
    QLabel *lblVersao = nullptr;
    QWidget *m_strip = nullptr;
    QProgressBar *m_barra = nullptr;
    std::array<QLabel *, 4> m_passos{};
    QWidget *m_painel = nullptr;
    std::array<QLabel *, 8> m_linhas{};
};

} // namespace zel::lumaro
