#pragma once

#include "kit/msg_box.h"
#include "module/boundary/nfce_header.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;

// The SiTef client's panel of the payment screen: the six-step progress
// display, the operator message, and the prompt box with the menu list and
// the answer edit. The TEF client calls its four handlers during a card
// transaction; they wait for the operator in short nested event loops
// (100 ms), so the keys reach the menu, the edit and the cancel request
// meanwhile. Main thread only.
namespace zel::checkout {

class TSitefPanel : public QWidget {
    Q_OBJECT

public:
    explicit TSitefPanel(IMsgBox &msgBox, QWidget *parent = nullptr);
    ~TSitefPanel() override;

    /// The transaction type of the running payment (1 credit, 2 debit, 3
    /// credit in instalments): chooses menu options without asking.
    int TipoTransacao = 0;
    /// Card instalments chosen before the transaction: the answer to the
    /// client's own question for them.
    int vNParcCartao = 0;
    /// The operator asked to cancel; the next wait interrupts the client.
    std::atomic<bool> vCancelaOperacaoSitef{false};
    /// Shows a message in the screen's other TEF label (lblTEF); may be empty.
    std::function<void(const std::string &)> MostraMensagemTef;
    /// Gives the focus back to the payment-form list; may be empty.
    std::function<void()> FocaLista;

    // The TEF client's callbacks.
    void ExibeMsgTef(const std::string &Mensagem, std::int32_t Operacao, ferrant::TModalResult &Result);
    void SitefExibeMenu(const std::string &Titulo, const ferrant::TStringList &Opcoes, std::int32_t &ItemSelecionado,
                        bool &VoltarMenu);
    void SiTefObtemCampo(const std::string &Titulo, std::int32_t TamanhoMinimo, std::int32_t TamanhoMaximo,
                         std::int32_t TipoCampo, std::int32_t Operacao, std::string &Resposta, bool &Digitado,
                         bool &VoltarMenu);
    void SitefAguardaResposta(const std::string &Arquivo, std::int32_t SegundosTimeOut, bool &Interromper);

    /// Asks the running transaction to stop: true (and the request set)
    /// only while the panel is shown.
    bool CancelaSitef();
    /// The step display: the first known text the message contains chooses
    /// the step; an empty text switches every step off.
    void PassoSitef(const std::string &texto);
    /// Shows or hides the panel (and the screen's layoutSitefDll holding it).
    void Mostra(bool visivel);
    bool Mostrado() const;
    /// Hides the prompt box, its edit and its list.
    void EscondePrompt();
    /// Esc in this widget (the payment-form list) cancels the transaction
    /// while the panel is shown, instead of leaving the screen.
    void ObservaLista(QWidget *lista);
    /// The step lit now (-1: none).
    int PassoAtual() const { return m_passo; }

    QLabel *lblMsgTef = nullptr;
    QFrame *recOpcao = nullptr;
    QLabel *lblTituloMenuSitef = nullptr;
    QLineEdit *edtResposta = nullptr;
    QListWidget *ltbMenuSitef = nullptr;

signals:
    /// The operator answered, chose or gave up: ends a wait early.
    void Respondido();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TStepTef {
        QLabel *imagem;
        QLabel *rotulo;
        QFrame *retangulo;
    };
    void ValidaPasso(int passo, const std::string &texto);
    void Espera();
    bool TeclaResposta(int key);
    bool TeclaMenu(int key);

    IMsgBox &m_msgBox;
    std::vector<TStepTef> vListaImagemTefDll;
    QFrame *recBarraStatus = nullptr;
    QFrame *recIncremento = nullptr;
    QPointer<QWidget> m_lista;
    int m_passo = -1;

    int FItemSelecionadoMenuSitef = -1;
    bool FVoltarMenuSitef = false;
    bool FDigitadoSitef = false;
    int FTamanhoMinimoSitef = 0;
    int FTamanhoMaximoSitef = 0;
};

} // namespace zel::checkout
