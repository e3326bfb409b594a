#pragma once

#include "checkout/sale/sale_lifecycle.h"
#include "checkout/sale/sale_view.h"
#include "common/entities/movimento.h"
#include "common/entities/produto.h"
#include "module/boundary/nfce_header.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The item entry of the sale screen without widgets: the entry's keys
// (quantity with "*", price look-up, scale labels, weighing), ringing up
// and cancelling items, the prices of promotions, quantity rules and price
// tables, the sale totals with discount and surcharge, and the supervisor
// release of the operations that need one. Every change of the sale is
// written, header and items, in one transaction: from its first item the
// database holds the sale as the screen shows it. Main thread only.
namespace zel::checkout {

/// Key codes the entry reacts to.
namespace keys {
inline constexpr int Backspace = 8, Tab = 9, Enter = 13, Esc = 27, Left = 37, Up = 38, Down = 40, Delete = 46;
}

/// One row of the item list, as its named texts show it.
struct TItemLine {
    std::string NumSeq, Circulo, DescProduto, QtdProduto, CodUnidade, SimboloX, ValorUnitario, SimboloIgual,
        ValorTotal, DescontoItem;
    bool Cancelado = false;  // drawn in F43D56, "DescontoItem" empty
};

/// What the item entry asks of the screen beyond ISaleView; each may stay a no-op.
class IItemEntryView {
public:
    virtual ~IItemEntryView() = default;
    virtual void SetEntryText(const std::string &) {}
    virtual void SetQuantidadeLabel(bool /*visible*/, const std::string & /*text*/) {}
    virtual void CloseSearchList() {}
    virtual bool SearchListOpen() const { return false; }
    /// The item rows changed (one added, repriced or cancelled).
    virtual void ItemRowsChanged() {}
    /// lblValorVenda, lblValorDesconto and whether recDesconto shows.
    virtual void ShowTotals(const std::string & /*valorVenda*/, const std::string & /*valorDesconto*/,
                            bool /*descontoVisivel*/) {}
    virtual void SetDiscountField(const std::string &) {}
    /// Hides the item-cancel panel (recCancelaItemOut's screen part).
    virtual void CloseCancelPanel() {}
    /// Hides the discount panel (recDescontoMovOut's screen part).
    virtual void CloseDiscountPanel() {}
    virtual void CloseReleasePanel() {}
    virtual void FocusDiscountField() {}
    virtual void FocusItemNumberField() {}
};

/// The promotion a product sells at today: price 0 and code "0" for none.
struct TDadosPromocaoItem {
    double Preco = 0;
    std::string Codigo = "0";
};

/// What the supervisor release runs for the codes the item entry does not own.
struct TReleaseHooks {
    std::function<void()> FechamentoSessao;  // "FS"
    std::function<void()> AbreGaveta;        // "AG"
    std::function<void()> FechaVenda;        // "LC"
};

class TItemEntry {
public:
    TItemEntry(TSaleLifecycle &venda, ISaleView &view, IItemEntryView &entryView);

    /// Starts a word search for the text (the screen's product search).
    std::function<void(const std::string &)> AsyncPesquisaProduto;
    /// Builds the instalments of the sale's payment condition.
    std::function<void()> MontaParcelas;
    TReleaseHooks ReleaseHooks;

    bool FBuscaPreco = false;
    bool vBalancaAtiva = false;
    /// The texts of the item-cancel and discount fields.
    std::string edtNumItem;
    std::string edtValorDesc;

    static constexpr const char *kPromptPadrao = "Pesquisar Descrição, Código, GTIN...";
    static constexpr const char *kBalancaInstavel =
        "Balança Instável.\r\nAguarde a estabilização do peso para depois realizar a leitura !!";
    static constexpr std::int32_t kTimeoutPesoMs = 1500;
    /// The look-ups of a typed code (code, reference, bar code) and of a
    /// scale code; each branch reads PRODUTO through the index of its column.
    static constexpr const char *kSqlBuscaProduto =
        "SELECT FIRST 1 ID FROM PRODUTO WHERE (CODIGO = ? AND CODIGO <> '' AND ATIVO = 'T')"
        " OR (REFERENCIAFAB2 = ? AND CODIGO <> '' AND ATIVO = 'T')"
        " OR (CODIGOBARRAS = ? AND CODIGOBARRAS <> '' AND ATIVO = 'T')";
    static constexpr const char *kSqlBuscaBalanca =
        "SELECT FIRST 1 ID FROM PRODUTO WHERE CODIGOBALANCA = ? AND CODIGO <> '' AND ATIVO = 'T' AND USABALANCA = 'T'";

    // --- Entry
    /// The entry's key: `text` is its text before the key, `allSelected`
    /// whether all of it is selected. Key and KeyChar may be consumed (0 / empty).
    void KeyDown(const std::string &text, int &Key, std::string &KeyChar, bool allSelected = false);
    void SetBuscaPreco(bool on);
    bool GetProduto(const std::string &text, bool AddIfFound, bool ByScaleCode);
    void EtiquetaBalanca(const std::string &text);
    void AddItemMovimento(const std::string &Codigo, const std::string &LabelValue = {});
    /// The weight in kilograms; not > 0 when the scale could not give one.
    double GetPesoBalanca();
    std::string GetTipoRetornoBalanca();
    /// Configures and opens the scale of the sale's point of sale.
    void AtivaBalanca();
    /// The scale settings as the module takes them; none when a setting is
    /// outside its table or no model is set.
    static std::optional<ferrant::TBalancaConfig> ConfigBalanca(const entities::TPontoVenda &pv);

    // --- Item list
    std::vector<TItemLine> Linhas() const;
    TItemLine Linha(std::size_t index) const;

    // --- Item cancel
    /// Enter in the item-number field: checks it, then cancels (supervisor)
    /// or opens the release. False when the number was refused.
    bool ConfirmaCancelaItem();
    void CancelaItem(int NSeqItem);
    void recCancelaItemOut();

    // --- Pricing
    TDadosPromocaoItem GetPrecoPromocao(const std::string &CodPrd);
    bool GetRegraPreco(const std::string &CodPrd, double Quantidade = 0);
    void GetTabelaPreco(const std::string &CodCliente);
    double GetPercTabela(int CodTabela);
    void RecalculaPrecoCondicao();
    void RecalculaMovimento();
    /// Re-prices a recovered sale: its price table, else its quantity rules.
    void RecalculaVenda();

    // --- Discount and surcharge
    /// The percent sign in the discount field: its number as a percentage of
    /// the amount payable, "0,00".
    void AplicaPercentual();
    /// Enter in the discount field; `modoDesconto` as the panel's title says.
    void ConfirmaValorDesc(bool modoDesconto);
    void SetDescontoMov(double ValorDesc);
    void SetDespesaMov(double ValorDesp);
    void recDescontoMovOut();

    // --- Supervisor release
    /// Enter in the user field: a supervisor by code or name; its name, or none.
    std::optional<std::string> GetUsuario(const std::string &text);
    /// Supervisors whose name or code contains the text, by name, at most 40:
    /// (code, name) pairs.
    std::vector<std::pair<int, std::string>> PesquisaUsuario(const std::string &text);
    /// Enter in the password field; true when the pending operation ran.
    bool LiberaSupervisor(const std::string &usuario, const std::string &senha);
    /// Esc in the user field: the release is dropped, the opener's field focused.
    void CancelaLiberacao();
    void LimpaDadosLiberacao();
    bool ReleasePending() const { return !m_venda.vMotivoLiberacao.empty(); }

private:
    db::Connection &cx() { return m_venda.Connection(); }
    entities::TMovimento &mov() { return *m_venda.vMovimento; }
    bool ehSupervisor();
    void abreLiberacao(const std::string &motivo, const std::string &texto);
    void postaVenda();
    void restauraQuantidade();
    void mostraTotais();
    std::unique_ptr<entities::TProduto> produtoPorCodigo(const std::string &codigo);
    /// Rings up a loaded product (none: refused as not found).
    void addItem(std::unique_ptr<entities::TProduto> produto, const std::string &LabelValue);

    TSaleLifecycle &m_venda;
    ISaleView &m_view;
    IItemEntryView &m_entry;
    /// Description ("code - text") and unit of the rows, by product code.
    mutable std::map<std::string, std::pair<std::string, std::string>> m_descricoes;
    /// The products' ICMS base reductions (percent), by code, for the taxes
    /// of every recalculation.
    std::map<std::string, double> m_reducoes;
    double reducaoIcms(const std::string &codigo);
    /// The valid items' net value (their totals less their own discounts),
    /// leaving out the item at position `excetoSeq` (1-based; 0: none).
    double liquidoDosItens(int excetoSeq = 0) const;
    /// Whether a sale discount of `valor` fits the items; says why not.
    bool descontoCabe(double valor);
    /// Whether item `NSeqItem` can be cancelled without leaving the sale's
    /// discount above the remaining items; says why not.
    bool cancelamentoCabe(int NSeqItem);
};

/// ",0.00"-style numbers of the item list: "1.234,50".
std::string FormatNumero(double value, int decimals);

/// The most a typed quantity may hold: the invoice's quantity field has 11
/// whole digits and 4 decimals.
inline constexpr std::size_t kQuantidadeDigitosInteiros = 11;
inline constexpr std::size_t kQuantidadeDecimais = 4;
inline constexpr const char *kMsgQuantidadeInvalida =
    "Quantidade inválida: no máximo 11 dígitos inteiros e 4 decimais. Verifique !!";
/// The most a till sells of one item at once, as the item list shows it
/// whole ("9.999,999"); a larger quantity is a slip of the keys.
inline constexpr double kQuantidadeMaxima = 9999.999;
inline constexpr const char *kMsgQuantidadeMaxima =
    "Quantidade acima do máximo de 9.999,999 por item. Verifique !!";
/// Whether a typed quantity ("2,5", "12") fits those digits.
bool QuantidadeCabe(const std::string &texto);

} // namespace zel::checkout
