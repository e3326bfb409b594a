#pragma once

#include "kit/form.h"
#include "checkout/sale/session_closing.h"

#include <QAbstractTableModel>

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QTableView;
class QWidget;

// The cash-closing form: the session's expected amounts per payment form,
// the amounts the cashier counted, the totals and the save button. What it
// stores is TFechamentoSessao's; it answers OK once the session was closed
// and Cancel when left with Esc. "." types the decimal separator anywhere.
namespace zel::checkout {

/// The grid's rows: one per closing row; only "Valor Informado" is edited,
/// and a value set there is stored at once.
class TValoresSessaoModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Coluna { colFormaPagamento, colValorCaixa, colValorApurado, colValorDiferenca, colIndexObject, kColunas };

    explicit TValoresSessaoModel(TFechamentoSessao &fechamento, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    void Recarrega();

signals:
    /// A typed amount was stored; the totals follow.
    void ValorInformado(int row);

private:
    TFechamentoSessao &m_fechamento;
};

class TfrmSessaoFechamento : public TForm {
    Q_OBJECT

public:
    /// Works out the session's amounts at once.
    explicit TfrmSessaoFechamento(TSaleLifecycle &pdv, QWidget *parent = nullptr);
    ~TfrmSessaoFechamento() override;

    TFechamentoSessao &Fechamento() { return *m_fechamento; }
    /// The save action (Enter on the save button).
    void btnSalvarClick();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void ControlKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers modifiers, const QString &text) override;
    void FormKeyDown(int &key, Qt::KeyboardModifiers modifiers) override;

private:
    void UpdateTotals();
    void SelecionaPrimeira();
    void ProximaLinha(int row);
    void SetLayoutButton(bool entra);

    std::unique_ptr<TFechamentoSessao> m_fechamento;
    TValoresSessaoModel *m_modelo = nullptr;

    QLineEdit *edtUsuario = nullptr;
    QLineEdit *edtCaixa = nullptr;
    QLineEdit *edtDataAbertura = nullptr;
    QTableView *grdValoresSessao = nullptr;
    QLineEdit *edtValorAbertura = nullptr;
    QLineEdit *edtValorCaixa = nullptr;
    QLineEdit *edtValorTotal = nullptr;
    QWidget *recDadosFechamento = nullptr;
    QLineEdit *edtValorInformado = nullptr;
    QLineEdit *edtValorDiferenca = nullptr;
    QLabel *lblValorDiferenca = nullptr;
    QFrame *recBtnSalvar = nullptr;
    QLabel *btnSalvar = nullptr;
    QLineEdit *edtBtnSalvar = nullptr;
};

} // namespace zel::checkout
