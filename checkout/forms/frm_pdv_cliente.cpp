// The sale screen's customer panel (customer, payment condition,
// instalments and down payment), the consumer CPF panel and the cash
// closing. The logic is TParcelamento's, TLimiteCredito's and
// TFechamentoSessao's; these are their views.

#include "checkout/forms/frm_pdv.h"

#include "checkout/forms/form_widgets.h"

#include "checkout/forms/frm_sessao_fechamento.h"
#include "kit/anim_hook.h"
#include "kit/scaled_layout.h"
#include "checkout/sale/money_text.h"
#include "common/log/log.h"
#include "common/util/switches.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRegularExpressionValidator>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>

#include <strings.h>

namespace zel::checkout {

namespace {

// Roles of the instalment list's and the search list's named texts.
enum ParcelaRole { NumParc = Qt::UserRole + 1, TotalParc, DataVencimento, DataEmissao, Valor };
enum PesquisaRole { Codigo = Qt::UserRole + 1, Descricao, Cnpj, IE };

// An instalment row in the columns of the list's header: number, due date,
// issue date and amount.
class ParcelaDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), int(34 * LayoutScale(option.widget))};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, option.palette.highlight());
        QFont fonte = option.font;
        const double escala = LayoutScale(option.widget);
        fonte.setPixelSize(int(20 * escala));
        painter->setFont(fonte);
        const QRect r = option.rect;
        const QString textos[] = {QString("%1/%2").arg(index.data(NumParc).toInt()).arg(index.data(TotalParc).toInt()),
                                  index.data(DataVencimento).toString(), index.data(DataEmissao).toString(),
                                  index.data(Valor).toString()};
        const int xs[] = {10, 130, 300, 470};
        for (int i = 0; i < 4; ++i)
            painter->drawText(QRect(r.left() + int(xs[i] * escala), r.top(), int((i == 3 ? 120 : 160) * escala), r.height()),
                              (i == 3 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, textos[i]);
        painter->restore();
    }
};

QString qs(const std::string &s) { return QString::fromStdString(s); }

bool iguais(const std::string &a, const std::string &b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// Runs a function when its widget loses the focus.
class FocusOut : public QObject {
public:
    FocusOut(QObject *parent, std::function<void()> fn) : QObject(parent), m_fn(std::move(fn)) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::FocusOut)
            m_fn();
        return false;
    }

private:
    std::function<void()> m_fn;
};

} // namespace

void TfrmPDV::ligaCliente()
{
    m_parcelamento = std::make_unique<TParcelamento>(*m_venda);
    m_limite = std::make_unique<TLimiteCredito>(*m_venda, m_context.clock, m_context.limite);
    // The wait for the store server keeps the screen painting, keys off.
    m_limite->Processa = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    m_limite->TeclasHabilitadas = [](bool on) { SetFormKeyEnabled(on); };
    m_parcelamento->RecalculaPrecoCondicao = [this] { m_itemEntry->RecalculaPrecoCondicao(); };
    m_parcelamento->ParcelasAlteradas = [this] { PreencheListViewParcelasFinan(); };
    m_itemEntry->MontaParcelas = [this] { montaParcelas(); };
    m_fechamento->MontaParcelas = [this] { montaParcelas(); };
    m_fechamento->CheckCreditLimit = [this](const std::string &cliente, double aPrazo, double &saldo,
                                            std::string &mensagem) {
        return m_limite->CheckCreditLimit(cliente, aPrazo, saldo, mensagem);
    };
    m_venda->Hooks.MostraClienteCondicao = [this] { MostraClienteCondicao(); };
    m_itemEntry->ReleaseHooks.FechamentoSessao = [this] { FechamentoSessao(); };
    // Ctrl+F2 and the PIN-pad reading of Ctrl+F7 are the card payments'.
    TefAdministrativo = [this] { AdministrativoTef(); };
    LeCpfPinPad = [this] { LeituraCpfPinPad(); };

    auto *edtCodCliente = findChild<QLineEdit *>("edtCodCliente");
    auto *edtValorEntrada = findChild<QLineEdit *>("edtValorEntrada");
    auto *lvDuplicatas = findChild<QListView *>("lvDuplicatas");
    m_filtrosFoco.push_back(new FocusOut(edtCodCliente, [this] { edtCodClienteExit(); }));
    edtCodCliente->installEventFilter(m_filtrosFoco.back());
    edtValorEntrada->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9,]*"), edtValorEntrada));
    m_filtrosFoco.push_back(new FocusOut(edtValorEntrada, [edtValorEntrada] {
        edtValorEntrada->setText(qs(TParcelamento::FormataEntrada(edtValorEntrada->text().toStdString())));
    }));
    edtValorEntrada->installEventFilter(m_filtrosFoco.back());
    connect(lvDuplicatas, &QListView::doubleClicked, this, [this] { lvDuplicatasDblClick(); });
    findChild<QWidget *>("recValorEntrada")->hide();

    edtCPFConsumidor->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9./-]{0,18}"), edtCPFConsumidor));
    // The mask follows the typing once the keystroke is done.
    connect(edtCPFConsumidor, &QLineEdit::textEdited, this, [this] {
        QTimer::singleShot(0, this, [this] {
            edtCPFConsumidor->setText(qs(TParcelamento::MascaraDocumento(edtCPFConsumidor->text().toStdString())));
            edtCPFConsumidor->end(false);
        });
    });
    for (const char *nome : {"edtCodCliente", "edtCodCondicaoPagto"})
        connect(findChild<QLineEdit *>(nome), &QLineEdit::textChanged, this, [this, nome] {
            findChild<QLineEdit *>(nome)->end(false);
        });
}

void TfrmPDV::montaParcelas()
{
    if (!m_venda->vMovimento)
        return;
    m_parcelamento->MontaParcelas(m_venda->vMovimento->CondicaoPagamentoCodigo.GetValue());
    PreencheListViewParcelasFinan();
}

void TfrmPDV::PreencheListViewParcelasFinan()
{
    auto *lista = findChild<QListView *>("lvDuplicatas");
    if (!dynamic_cast<ParcelaDelegate *>(lista->itemDelegate()))
        lista->setItemDelegate(new ParcelaDelegate(lista));
    auto *modelo = static_cast<QStandardItemModel *>(lista->model());
    modelo->clear();
    for (const TParcelaLinha &l : m_parcelamento->Parcelas()) {
        const QString venc = qs(FormatDateTime("dd/mm/yyyy", l.DataVencimento.value));
        const QString emis = qs(FormatDateTime("dd/mm/yyyy", l.DataEmissao.value));
        const QString valor = qs(FormatNumero(l.ValorOriginal, 2));
        auto *linha = new QStandardItem(
            QString("%1/%2  %3  %4  %5").arg(l.Parcela).arg(l.NumeroParcelas).arg(venc, emis, valor));
        linha->setData(l.Parcela, NumParc);
        linha->setData(l.NumeroParcelas, TotalParc);
        linha->setData(venc, DataVencimento);
        linha->setData(emis, DataEmissao);
        linha->setData(valor, Valor);
        modelo->appendRow(linha);
    }
    RepintaTela();
}

void TfrmPDV::MostraClienteCondicao()
{
    const TClienteCondicaoTela t = m_parcelamento->GetClienteCondicao();
    findChild<QLineEdit *>("edtCodCliente")->setText(qs(t.CodCliente));
    findChild<QLabel *>("lblNomeCliente")->setText(qs(t.NomeCliente));
    findChild<QLineEdit *>("edtCodCondicaoPagto")->setText(qs(t.CodCondicao));
    findChild<QLabel *>("lblNomeCondicaoPagto")->setText(qs(t.NomeCondicao));
}

void TfrmPDV::VisualizaLimiteCredito(bool AMudouCliente)
{
    auto *label = findChild<QLabel *>("lblLimiteCredito");
    if (!AMudouCliente && !label->text().isEmpty())
        return;
    label->clear();
    const std::string cliente = m_venda->vMovimento->ClienteCodigo.GetValue();
    if (m_parcelamento->Consumidor(cliente))
        return;
    double saldo = 0;
    std::string mensagem;
    m_limite->CheckCreditLimit(cliente, 0, saldo, mensagem);
    if (!mensagem.empty())
        return;  // no answer: the label stays empty
    label->setText("Limite de crédito disponível: R$ " + qs(FormatMoney(saldo)));
    // The colour says whether credit is left; the type stays the drawn one
    // at the screen's scale.
    label->setStyleSheet(QString("font-size: %1px; color: %2;")
                             .arg(TipoEscalado(16, label))
                             .arg(Centavos(saldo) > 0 ? "#FF0000" : "#00AFEF"));
}

void TfrmPDV::AbreCliente()
{
    TSaleLifecycle &v = *m_venda;
    MostraClienteCondicao();
    PreencheListViewParcelasFinan();
    FOldCodCliente = v.vMovimento->ClienteCodigo.GetValue();
    // The consumer keeps the cash condition.
    findChild<QLineEdit *>("edtCodCondicaoPagto")->setEnabled(!m_parcelamento->Consumidor(FOldCodCliente));
    if (GetAnimationEnabled())
        SetFormKeyEnabled(false);
    findChild<QWidget *>("recValorEntrada")->hide();
    findChild<QLabel *>("lblLimiteCredito")->clear();
    v.vPainelAberto = true;
    layoutCliente->setGeometry(recProduto->x(), recProduto->y(), recProduto->width(), layoutCliente->height());
    layoutCliente->show();
    layoutCliente->raise();
    auto *animacao = findChild<QPropertyAnimation *>("animationCliente");
    animacao->setStartValue(0);
    animacao->setEndValue(recProduto->width());
    animacao->setDirection(QAbstractAnimation::Forward);
    m_animHook->Start(animacao);
}

void TfrmPDV::FechaCliente()
{
    FechaPesquisa();
    auto *animacao = findChild<QPropertyAnimation *>("animationCliente");
    animacao->setDirection(QAbstractAnimation::Backward);
    m_animHook->Start(animacao);
}

void TfrmPDV::AbreCpfConsumidor()
{
    if (GetAnimationEnabled())
        SetFormKeyEnabled(false);
    m_venda->vPainelAberto = true;
    layoutCPFConsumidor->show();
    layoutCPFConsumidor->raise();
    auto *animacao = findChild<QPropertyAnimation *>("animationCPFConsumidor");
    animacao->setStartValue(0);
    animacao->setEndValue(imgLogoPrincipal->width());
    animacao->setDirection(QAbstractAnimation::Forward);
    m_animHook->Start(animacao);
    RepintaTela();
    if (m_venda->vUsaTef && m_venda->vMovimento->CpfClienteMovimento.GetValue().size() < 11 && LeCpfPinPad)
        LeCpfPinPad();
}

void TfrmPDV::FechaCpfConsumidor()
{
    auto *animacao = findChild<QPropertyAnimation *>("animationCPFConsumidor");
    animacao->setDirection(QAbstractAnimation::Backward);
    m_animHook->Start(animacao);
}

void TfrmPDV::MostraPesquisa(const std::vector<TPesquisaLinha> &linhas, bool condicao)
{
    auto *lista = findChild<QListView *>("lvPesCliente");
    auto *modelo = static_cast<QStandardItemModel *>(lista->model());
    modelo->clear();
    for (const TPesquisaLinha &l : linhas) {
        auto *linha = new QStandardItem(qs(l.Codigo + " - " + l.Descricao + (l.Cnpj.empty() ? "" : "  " + l.Cnpj)));
        linha->setData(qs(l.Codigo), Codigo);
        linha->setData(qs(l.Descricao), Descricao);
        linha->setData(qs(l.Cnpj), Cnpj);
        linha->setData(qs(l.Ie), IE);
        modelo->appendRow(linha);
    }
    m_pesquisaCondicao = condicao;
    // The list opens under the field it searches for.
    auto *campo = findChild<QWidget *>(condicao ? "recCondicaoPagamento" : "recDadosCliente");
    layoutPescliente->move(layoutCliente->x(), layoutCliente->y() + campo->y() + 70);
    layoutPescliente->show();
    layoutPescliente->raise();
}

void TfrmPDV::FechaPesquisa() { layoutPescliente->hide(); }

void TfrmPDV::edtCodClienteExit()
{
    TSaleLifecycle &v = *m_venda;
    if (layoutPescliente->isVisible() || !v.vMovimento || !layoutCliente->isVisible())
        return;
    try {
        auto &mov = *v.vMovimento;
        const std::string atual = mov.ClienteCodigo.GetValue();
        if (!iguais(FOldCodCliente, atual)) {
            if (!m_parcelamento->Consumidor(atual))
                mov.CpfClienteMovimento.SetValue(std::string());
            m_parcelamento->DeletaLancamentos();
        }
        FOldCodCliente = atual;
        m_itemEntry->GetTabelaPreco(atual);
        m_itemEntry->RecalculaMovimento();
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao trocar o cliente da venda: ") + e.what());
    }
}

void TfrmPDV::lvDuplicatasDblClick()
{
    const auto entrada = m_parcelamento->ValorEntrada();
    if (!entrada)
        return;
    auto *edt = findChild<QLineEdit *>("edtValorEntrada");
    edt->setText(qs(FormatMoney(*entrada)));
    auto *box = findChild<QWidget *>("recValorEntrada");
    box->show();
    box->raise();
    edt->setFocus();
    edt->selectAll();
}

void TfrmPDV::FechaVendaDoPainel(bool aplicaCondicao)
{
    auto *edtCond = findChild<QLineEdit *>("edtCodCondicaoPagto");
    SetFormKeyEnabled(false);
    try {
        if (aplicaCondicao && edtCond->text().toStdString() != m_venda->vMovimento->CondicaoPagamentoCodigo.GetValue() &&
            !m_parcelamento->AplicaCondicao(edtCond->text().toStdString())) {
            SetFormKeyEnabled(true);
            FocusSelected(edtCond);
            return;
        }
        MostraClienteCondicao();
        FechaCliente();
        FechaVenda(false);
    } catch (const std::exception &e) {
        WriteLog(std::string("Erro ao finalizar a venda: ") + e.what());
    }
    SetFormKeyEnabled(true);
}

bool TfrmPDV::ClienteKeyDown(QWidget *control, int &key, Qt::KeyboardModifiers, const QString &text)
{
    if (!control || !m_venda->vMovimento)
        return false;
    const QString nome = control->objectName();
    if (nome == "edtCodCliente")
        edtCodClienteKeyDown(key, text);
    else if (nome == "edtCodCondicaoPagto")
        edtCodCondicaoPagtoKeyDown(key, text);
    else if (nome == "lvPesCliente")
        lvPesClienteKeyDown(key);
    else if (nome == "edtValorEntrada")
        edtValorEntradaKeyDown(key);
    else if (nome == "lvDuplicatas") {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            key = 0;
            lvDuplicatasDblClick();
        }
    } else if (control == edtCPFConsumidor)
        edtCPFConsumidorKeyDown(key);
    else
        return false;
    return true;
}

void TfrmPDV::edtCodClienteKeyDown(int &key, const QString &text)
{
    TSaleLifecycle &v = *m_venda;
    auto *edt = findChild<QLineEdit *>("edtCodCliente");
    auto *lblNome = findChild<QLabel *>("lblNomeCliente");
    auto *edtCond = findChild<QLineEdit *>("edtCodCondicaoPagto");
    auto *lista = findChild<QListView *>("lvPesCliente");
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab: {
        key = 0;
        const std::string antigo = v.vMovimento->ClienteCodigo.GetValue();
        const bool valido = m_parcelamento->ValidaCliente(edt->text().toStdString());
        if (!valido) {
            FechaPesquisa();
            FocusSelected(edt);
        } else {
            FechaPesquisa();
            FOldCodCliente = antigo;
            VisualizaLimiteCredito(!iguais(antigo, v.vMovimento->ClienteCodigo.GetValue()));
        }
        const bool condicao = valido && !m_parcelamento->Consumidor(v.vMovimento->ClienteCodigo.GetValue());
        edtCond->setEnabled(condicao);
        if (condicao) {
            // The condition filled in ("AV") is what the next keys replace.
            FocusSelected(edtCond);
        } else if (valido) {
            m_parcelamento->DeletaLancamentos();
            MostraClienteCondicao();
            m_itemEntry->RecalculaPrecoCondicao();
        }
        return;
    }
    case Qt::Key_Escape:
        key = 0;
        MostraClienteCondicao();
        FechaCliente();
        return;
    case Qt::Key_Down:
        if (layoutPescliente->isVisible()) {
            key = 0;
            lista->setCurrentIndex(lista->model()->index(0, 0));
            lista->setFocus();
        }
        return;
    case Qt::Key_F7:
        key = 0;
        FechaVendaDoPainel(false);
        return;
    default:
        break;
    }
    QString trabalho = edt->hasSelectedText() ? QString() : edt->text();
    if (!text.isEmpty() && (text.at(0).isLetterOrNumber() || text == " "))
        trabalho += text;
    else if (key == Qt::Key_Backspace || key == Qt::Key_Delete)
        trabalho.chop(1);
    else
        return;
    if (trabalho.isEmpty()) {
        FechaPesquisa();
        lblNome->clear();
        return;
    }
    if (const auto nomeCliente = m_parcelamento->GetCliente(trabalho.toStdString())) {
        edt->setText(trabalho);
        lblNome->setText(qs(*nomeCliente));
        FechaPesquisa();
        key = 0;
        return;
    }
    MostraPesquisa(m_parcelamento->PesquisaCliente(trabalho.toStdString()), false);
}

void TfrmPDV::edtCodCondicaoPagtoKeyDown(int &key, const QString &text)
{
    TSaleLifecycle &v = *m_venda;
    auto *edt = findChild<QLineEdit *>("edtCodCondicaoPagto");
    auto *lblNome = findChild<QLabel *>("lblNomeCondicaoPagto");
    auto *lista = findChild<QListView *>("lvPesCliente");
    if (key == Qt::Key_Escape) {
        key = 0;
        FechaPesquisa();
        findChild<QLineEdit *>("edtCodCliente")->setFocus();
        return;
    }
    if (Centavos(v.vMovimento->ValorLiquido.GetValue()) <= 0) {
        key = 0;  // nothing to split yet
        return;
    }
    switch (key) {
    case Qt::Key_Plus:
        key = 0;
        MostraPesquisa(m_parcelamento->PesquisaCondicao(" "), true);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = 0;
        FechaPesquisa();
        if (!m_parcelamento->AplicaCondicao(edt->text().toStdString()))
            FocusSelected(edt);
        else
            lblNome->setText(qs(m_parcelamento->GetCondicao(edt->text().toStdString()).value_or("")));
        return;
    case Qt::Key_Down:
        if (layoutPescliente->isVisible()) {
            key = 0;
            lista->setCurrentIndex(lista->model()->index(0, 0));
            lista->setFocus();
        }
        return;
    case Qt::Key_F7:
        key = 0;
        FechaVendaDoPainel(true);
        return;
    case Qt::Key_F8:
        key = 0;
        lvDuplicatasDblClick();
        return;
    default:
        break;
    }
    QString trabalho = edt->hasSelectedText() ? QString() : edt->text();
    if (!text.isEmpty() && (text.at(0).isLetterOrNumber() || text == " "))
        trabalho += text;
    else if (key == Qt::Key_Backspace || key == Qt::Key_Delete)
        trabalho.chop(1);
    else
        return;
    if (trabalho.isEmpty()) {
        FechaPesquisa();
        lblNome->setText(qs(m_parcelamento->GetCondicao(edt->text().toStdString()).value_or("")));
        return;
    }
    if (const auto nomeCondicao = m_parcelamento->GetCondicao(trabalho.toStdString())) {
        edt->setText(trabalho);
        lblNome->setText(qs(*nomeCondicao));
        FechaPesquisa();
        key = 0;
        return;
    }
    MostraPesquisa(m_parcelamento->PesquisaCondicao(trabalho.toStdString()), true);
}

void TfrmPDV::lvPesClienteKeyDown(int &key)
{
    auto *lista = findChild<QListView *>("lvPesCliente");
    auto *edtCliente = findChild<QLineEdit *>("edtCodCliente");
    auto *edtCond = findChild<QLineEdit *>("edtCodCondicaoPagto");
    const QModelIndex atual = lista->currentIndex();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        key = 0;
        FechaPesquisa();
        if (!atual.isValid())
            return;
        const QString codigo = atual.data(Codigo).toString();
        if (m_pesquisaCondicao) {
            edtCond->setText(codigo);
            findChild<QLabel *>("lblNomeCondicaoPagto")->setText(atual.data(Descricao).toString());
            m_venda->vMovimento->CondicaoPagamentoCodigo.SetValue(codigo.toStdString());
            m_venda->PostaVenda();
            FocusSelected(edtCond);
        } else {
            edtCliente->setText(codigo);
            findChild<QLabel *>("lblNomeCliente")->setText(atual.data(Descricao).toString());
            FocusSelected(edtCliente);
        }
    } else if (key == Qt::Key_Escape) {
        key = 0;
        FechaPesquisa();
        (m_pesquisaCondicao ? edtCond : edtCliente)->setFocus();
    } else if (key == Qt::Key_Up && atual.row() <= 0) {
        key = 0;
        (m_pesquisaCondicao ? edtCond : edtCliente)->setFocus();
    }
}

void TfrmPDV::edtValorEntradaKeyDown(int &key)
{
    auto *edt = findChild<QLineEdit *>("edtValorEntrada");
    auto *box = findChild<QWidget *>("recValorEntrada");
    auto *edtCond = findChild<QLineEdit *>("edtCodCondicaoPagto");
    if (key == Qt::Key_Escape) {
        key = 0;
        box->hide();
        edtCond->setFocus();
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        key = 0;
        edt->setText(qs(TParcelamento::FormataEntrada(edt->text().toStdString())));
        if (m_parcelamento->AplicaEntrada(edt->text().toStdString())) {
            box->hide();
            FocusSelected(edtCond);
        } else {
            FocusSelected(edt);
        }
    }
}

void TfrmPDV::edtCPFConsumidorKeyDown(int &key)
{
    if (key == Qt::Key_Escape) {
        key = 0;
        FechaCpfConsumidor();
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        key = 0;
        if (m_parcelamento->ConfirmaCpfConsumidor(edtCPFConsumidor->text().toStdString()))
            FechaCpfConsumidor();
        else
            FocusSelected(edtCPFConsumidor);
    }
}

void TfrmPDV::FechamentoSessao()
{
    TSaleLifecycle &v = *m_venda;
    int resposta = mrCancel;
    {
        TfrmSessaoFechamento form(v, this);
        resposta = ExecFechamentoSessao ? ExecFechamentoSessao(form) : form.exec();
    }
    if (resposta != mrOk) {
        FocusEntry();
        return;
    }
    m_itemEntry->LimpaDadosLiberacao();
    if (m_context.msgBox.Show("Deseja sair do PDV ?", MsgBoxButtons::YesNo, MsgBoxIcon::Question,
                              MsgBoxDefaultButton::Button2) == dr::Yes) {
        // The empty sale gives its number back.
        if (v.vMovimento && !v.vMovimento->Numero.GetValue().empty()) {
            try {
                v.AjustaSequencialNumero(v.vMovimento->PontoVendaCodigo.GetValue(),
                                         std::stoll(v.vMovimento->Numero.GetValue()));
            } catch (const std::exception &e) {
                WriteLog(std::string("Erro ao devolver o número da venda: ") + e.what());
            }
        }
        v.vSairConfirmado = true;
        close();
        return;
    }
    if (auto *efeito = qobject_cast<QGraphicsOpacityEffect *>(layoutTroco->graphicsEffect()))
        efeito->setOpacity(0.0);
    layoutTotalVenda->show();
    SetEntryPrompt(TItemEntry::kPromptPadrao);
    v.IniciaVenda();
    FocusEntry();
}

} // namespace zel::checkout
