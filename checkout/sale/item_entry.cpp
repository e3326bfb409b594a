/*
 * Turns the cashier's keys into items of the open sale and keeps its prices, discounts, taxes and
 * totals in step. KeyDown reads a quantity, a code or a scale label, and addItem builds the item.
 * Each price change then runs the promotion, customer table or quantity rules first and
 * RecalculaMovimento after them, which sums the sale, stores it and only then shows the totals.
 * Cancels, discounts and surcharges that need a supervisor leave a reason in vMotivoLiberacao and
 * their input in edtNumItem or edtValorDesc, and LiberaSupervisor carries them out from there.
 */
#include "checkout/sale/item_entry.h"


#include "checkout/login/verifica_usuario.h"
#include "checkout/sale/money_text.h"
#include "checkout/sale/sale_document.h"
#include "common/entities/ponto_venda.h"
#include "common/fault/fault_point.h"
#include "common/log/log.h"
#include "common/util/datetime.h"
#include "common/util/numbers.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

namespace zel::checkout {

using entities::TMovimentoItem;
using entities::TProduto;

namespace {

std::string upper(std::string s)
{
    // toupper is undefined for negative values, which a plain char may hold for bytes above 127;
    // the cast avoids that.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool isDigits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// A whole number that fits in 64 bits (an optional sign, then digits).
bool isInt64(const std::string &s)
{
    if (s.empty())
        return false;
    long long v = 0;
    // from_chars accepts a leading minus but no plus, so a plus is stepped over. The test on ptr
    // then refuses trailing text such as "12a", and ec refuses a number too large for 64 bits.
    const char *begin = s.data() + (s[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), v);
    return ec == std::errc() && ptr == s.data() + s.size();
}

/// A number typed with "," as the decimal separator ("2,5", "-3", "10").
std::optional<double> parseNumero(const std::string &s)
{
    std::string t = s;
    std::size_t commas = std::count(t.begin(), t.end(), ',');
    if (t.empty() || commas > 1)
        return std::nullopt;
    std::replace(t.begin(), t.end(), ',', '.');
    std::size_t start = (t[0] == '-') ? 1 : 0;
    if (start == t.size())
        return std::nullopt;
    for (std::size_t i = start; i < t.size(); ++i)
        if (!(std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.'))
            return std::nullopt;
    if (t == "." || t == "-.")
        return std::nullopt;
    // A run of digits too long for a double makes stod throw; the caller sees it as text that is
    // no number.
    try {
        return std::stod(t);
    } catch (...) {
        return std::nullopt;
    }
}

// Three decimals with a comma and no thousands separator: 1.5 becomes "1,500".
std::string quantidadeTexto(double q)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", RoundValue(q, 3));
    std::string s = buf;
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

// A cancelled item stays in the list with status "C", so the numbers of the others do not shift.
// Whatever sums or shares over the items has to skip it.
bool valido(const TMovimentoItem &item) { return item.Status.GetValue() != "C"; }

} // namespace

// Judges the digits as typed, not the value: "0012,50" counts two whole digits and two decimals,
// so trailing zeros count and leading ones do not. The sign is ignored.
bool QuantidadeCabe(const std::string &texto)
{
    std::string t = texto;
    if (!t.empty() && t[0] == '-')
        t.erase(0, 1);
    const auto virgula = t.find(',');
    std::string inteiro = t.substr(0, virgula);
    const std::size_t decimais = virgula == std::string::npos ? 0 : t.size() - virgula - 1;
    // Text of zeros alone finds no other digit and gets npos; the min then erases all of it,
    // leaving zero whole digits.
    inteiro.erase(0, std::min(inteiro.find_first_not_of('0'), inteiro.size()));
    return inteiro.size() <= kQuantidadeDigitosInteiros && decimais <= kQuantidadeDecimais;
}

// Brazilian form, point for thousands and comma for decimals: 1234.5 with 2 decimals gives
// "1.234,50". The sign is taken from the rounded value and added last, so that it takes no part in
// the grouping and an amount that rounds to zero shows no minus.
std::string FormatNumero(double value, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(RoundValue(value, decimals)));
    std::string s = buf;
    const auto dot = s.find('.');
    std::string whole = s.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A point goes in wherever a multiple of three digits is still to come: for "1234" that is
        // at i = 1, with three left.
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += '.';
        grouped += whole[i];
    }
    std::string out = (RoundValue(value, decimals) < 0 ? "-" : "") + grouped;
    if (!frac.empty())
        out += "," + frac;
    return out;
}

TItemEntry::TItemEntry(TSaleLifecycle &venda, ISaleView &view, IItemEntryView &entryView)
    : m_venda(venda), m_view(view), m_entry(entryView)
{
}

// ---------------------------------------------------------------------------
// Entry keys

void TItemEntry::SetBuscaPreco(bool on)
{
    // While this is on, addItem returns before touching the sale and KeyDown sends typed codes to
    // the product search, so looking up a price cannot ring anything up.
    FBuscaPreco = on;
    m_view.SetEntryPrompt(on ? "Buscar Preço..." : "");
}

// Works on the text as it will be once the key takes effect, not as it is in the field. The order
// of the tests matters: the quantity mark first, then the keys that act on an empty field, then
// Esc, and only what is left is searched as a product. Key and KeyChar are in-out: zeroing or
// clearing them marks a key already dealt with here.
void TItemEntry::KeyDown(const std::string &text, int &Key, std::string &KeyChar, bool allSelected)
{
    try {
        std::string work = text;
        std::string ch = KeyChar;
        if (ch.size() == 1 && ch[0] >= 'a' && ch[0] <= 'z')
            ch[0] = static_cast<char>(ch[0] - 'a' + 'A');
        // Only letters, digits and the space join the text. "*" does not, so typing it after "2,5"
        // leaves "2,5" to be read as the quantity. The capital in ch serves this test alone; the
        // character is appended as typed.
        if (ch.size() == 1 && (ch[0] == ' ' || (ch[0] >= '0' && ch[0] <= '9') || (ch[0] >= 'A' && ch[0] <= 'Z'))) {
            work += KeyChar;
        } else if (Key == keys::Backspace || Key == keys::Left) {
            if (!work.empty())
                work.pop_back();
            // Left erases like Backspace, but here the shortened text is written to the field and
            // the key consumed.
            if (Key == keys::Left) {
                m_entry.SetEntryText(work);
                Key = 0;
            }
        }

        // A number followed by "*" becomes the quantity of the next item: "3*" sets 3 and empties
        // the field. Text that is not a number falls through to the search below.
        if (KeyChar == "*" && !work.empty()) {
            const auto q = parseNumero(work);
            if (q && !QuantidadeCabe(work)) {
                // The invoice would refuse it later, after the sale was rung up.
                m_venda.msgBox().Show(kMsgQuantidadeInvalida, MsgBoxButtons::OK, MsgBoxIcon::Warning,
                                      MsgBoxDefaultButton::Button1);
                KeyChar.clear();
                m_view.FocusEntry();
                return;
            }
            if (q && *q > kQuantidadeMaxima) {
                m_venda.msgBox().Show(kMsgQuantidadeMaxima, MsgBoxButtons::OK, MsgBoxIcon::Warning,
                                      MsgBoxDefaultButton::Button1);
                KeyChar.clear();
                m_view.FocusEntry();
                return;
            }
            if (q) {
                m_venda.vQuantidade = *q;
                bool visivel = true;
                // Zero or a negative number ("0*", "-3*") cancels a typed quantity: it goes back
                // to 1 and the label is hidden.
                if (!(m_venda.vQuantidade > 0)) {
                    m_venda.vQuantidade = 1;
                    visivel = false;
                }
                m_entry.SetQuantidadeLabel(visivel, quantidadeTexto(m_venda.vQuantidade));
                m_entry.SetEntryText("");
                m_entry.CloseSearchList();
                KeyChar.clear();
                return;
            }
        }
        if (Key == keys::Enter && work.empty()) {
            Key = 0;
            SetBuscaPreco(!FBuscaPreco);
            return;
        }
        // With the whole text selected, Backspace or Delete will empty the field although work
        // still holds characters, so this counts as empty too.
        if (work.empty() || (Key == keys::Backspace && allSelected) || (Key == keys::Delete && allSelected)) {
            m_entry.CloseSearchList();
            return;
        }
        // Key is zeroed only when Esc had a list to close; the text and the price search are reset
        // in either case.
        if (Key == keys::Esc) {
            if (m_entry.SearchListOpen()) {
                m_entry.CloseSearchList();
                Key = 0;
            }
            m_entry.SetEntryText("");
            m_view.FocusEntry();
            SetBuscaPreco(false);
            return;
        }
        if (Key == keys::Down)
            return;  // the screen moves into an open search list

        work.erase(std::remove(work.begin(), work.end(), ','), work.end());
        static const std::set<int> ignorados = {16, 17, 18, 35, 36, 39, 91, 92, 160, 162, 164};
        // A plain number waits for Enter, so that a code is not looked up, and perhaps sold, half
        // typed. Text with letters is searched at each key.
        if ((isInt64(work) && Key != keys::Enter) || ignorados.count(Key))
            return;
        // Thirteen characters starting with "2" are taken as a label printed by the store's scale,
        // with code and value inside.
        if (work.size() == 13 && work[0] == '2') {
            // GetProduto sells on an exact match and answers true; the search list is asked for
            // only when there is none. In price search the first test already holds, so GetProduto
            // is not even called.
            EtiquetaBalanca(work);
        } else if (FBuscaPreco || !GetProduto(work, true, false)) {
            if (AsyncPesquisaProduto)
                AsyncPesquisaProduto(work);
        }
    } catch (const std::exception &e) {
        // A failed search or sale ends here, in the log, and does not reach the screen's key
        // handler.
        WriteLog(std::string("Erro ao pesquisar produto. \r\n") + e.what());
    }
}

namespace {

/// The active product with that code, bar code or reference, or the active
/// scale product with that scale code: its Id, or 0.
int buscaProduto(db::Connection &cx, const std::string &text, bool byScaleCode)
{
    // Each branch reads PRODUTO through the index of its column.
    db::ResultSet rows = byScaleCode ? cx.execute(TItemEntry::kSqlBuscaBalanca, {text})
                                     : cx.execute(TItemEntry::kSqlBuscaProduto, {text, text, text});
    return rows.empty() ? 0 : rows.getInt(0);
}

std::unique_ptr<TProduto> produtoPorId(db::Connection &cx, int id)
{
    auto p = std::make_unique<TProduto>(&cx);
    p->UsingReference(false);
    p->Id.SetValue(id);
    p->Open();
    return p;
}

} // namespace

// Null when no product has the code, so callers must test it. The query does not ask whether the
// product is active: an item already in the sale can still be repriced after its product was
// deactivated.
std::unique_ptr<TProduto> TItemEntry::produtoPorCodigo(const std::string &codigo)
{
    auto rows = cx().execute("SELECT FIRST 1 ID FROM PRODUTO WHERE CODIGO = ?", {codigo});
    if (rows.empty())
        return nullptr;
    return produtoPorId(cx(), rows.getInt(0));
}

// The reduction is queried once per product code and then kept, because RecalculaMovimento asks
// for it at each change of the sale. No row or a null is kept as 0. addItem overwrites the kept
// value with the one of the product just sold.
double TItemEntry::reducaoIcms(const std::string &codigo)
{
    auto it = m_reducoes.find(codigo);
    if (it == m_reducoes.end()) {
        auto rows = cx().execute("SELECT FIRST 1 REDUCAOBASEICMS FROM PRODUTO WHERE CODIGO = ?", {codigo});
        it = m_reducoes.emplace(codigo, rows.empty() || rows.isNull(0) ? 0.0 : rows.getDouble(0)).first;
    }
    return it->second;
}

// Answers whether the product exists, not whether it was sold: it is true also in price search,
// and when addItem refused the product for lacking a price. KeyDown then opens no search list.
bool TItemEntry::GetProduto(const std::string &text, bool AddIfFound, bool ByScaleCode)
{
    const int id = buscaProduto(cx(), text, ByScaleCode);
    if (id == 0)
        return false;
    if (AddIfFound) {
        if (!FBuscaPreco)
            addItem(produtoPorId(cx(), id), {});
        m_entry.CloseSearchList();
    }
    return true;
}

void TItemEntry::EtiquetaBalanca(const std::string &text)
{
    // Layout by position: "2", six digits of scale code, five of value, and a last digit that is
    // not read. "2001234015007" gives code "001234" and value "01500".
    const std::string codigoBalanca = text.substr(1, 6);
    const std::string valor = text.substr(7, 5);
    // The active scale product found is the one sold, never an inactive row
    // that happens to share its scale code.
    if (const int id = buscaProduto(cx(), codigoBalanca, true)) {
        if (!FBuscaPreco)
            addItem(produtoPorId(cx(), id), valor);
        m_entry.CloseSearchList();
        return;
    }
    // No scale product has that code, but the same thirteen characters may still be an ordinary
    // bar code.
    if (!GetProduto(text, true, false)) {
        m_venda.msgBox().Show("Produto não encontrado !!", MsgBoxButtons::OK, MsgBoxIcon::Warning,
                              MsgBoxDefaultButton::Button1);
        m_entry.SetEntryText("");
        m_view.FocusEntry();
    }
}

// Says how the five digits of a label are to be read, as set for this point of sale. Empty when
// nothing is set, and addItem then leaves the digits unused.
std::string TItemEntry::GetTipoRetornoBalanca()
{
    auto rows = cx().execute("SELECT FIRST 1 TIPORETORNOBALANCA FROM PONTOVENDA WHERE CODIGO = ?",
                             {m_venda.vCodPontoVenda});
    if (rows.empty() || rows.isNull(0))
        return {};
    return rows.getString(0);
}

double TItemEntry::GetPesoBalanca()
{
    // A scale that cannot be reached gives no weight: the cashier weighs
    // again rather than selling one unit of a weighed product.
    ferrant::Ref<ferrant::IBalanca> balanca;
    if (!m_venda.module().CreateBalanca(balanca) || !balanca.get())
        return -1;
    double peso = 0;
    // The -1 needs no test of its own in addItem, which refuses anything not above zero, an empty
    // plate included.
    if (!balanca->LerPeso(kTimeoutPesoMs, peso))
        return -1;
    return peso;
}

// A typed or weighed quantity is good for one item. Without this the next product would be sold
// with it too.
void TItemEntry::restauraQuantidade()
{
    m_venda.vQuantidade = 1;
    m_entry.SetQuantidadeLabel(false, quantidadeTexto(0));
}

// Adds by product code instead of typed text. An unknown code passes a null product on, and
// addItem shows the message for it. The test here repeats addItem's so that no query runs for
// nothing.
void TItemEntry::AddItemMovimento(const std::string &Codigo, const std::string &LabelValue)
{
    if (FBuscaPreco || !m_venda.vMovimento)
        return;
    addItem(produtoPorCodigo(Codigo), LabelValue);
}

// Order matters here: the weight is read before the item exists, so a failed weighing leaves
// nothing to undo; the item is then built and priced, RecalculaMovimento stores the sale, and the
// row reaches the screen last. LabelValue holds the five value digits of a scale label, or
// nothing.
void TItemEntry::addItem(std::unique_ptr<TProduto> produto, const std::string &LabelValue)
{
    if (FBuscaPreco || !m_venda.vMovimento)
        return;
    IMsgBox &msg = m_venda.msgBox();
    if (!produto || !produto->Id.GetHasValue() || !produto->Preco.GetHasValue() || produto->Preco.GetValue() == 0) {
        msg.Show("Produto não encontrado ou com Preço 0.00 !!", MsgBoxButtons::OK, MsgBoxIcon::Warning,
                 MsgBoxDefaultButton::Button1);
        m_view.FocusEntry();
        return;
    }
    const bool usaBalanca = upper(produto->UsaBalanca.GetValue()) == "T";
    // The scale is read only if neither a label nor the cashier gave a quantity: after "0,5*" the
    // typed 0.5 is kept. A typed "1*" cannot be told from the default 1 and is weighed.
    if (LabelValue.empty() && usaBalanca && vBalancaAtiva && m_venda.vQuantidade == 1) {
        const double peso = GetPesoBalanca();
        if (!(peso > 0)) {
            msg.Show(kBalancaInstavel, MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
            m_view.SetEntryPrompt("");
            m_entry.SetEntryText("");
            m_view.FocusEntry();
            restauraQuantidade();
            return;
        }
        m_venda.vQuantidade = peso;
    }

    TMovimentoItem &item = mov().Add();
    item.UsingReference(false);
    item.ProdutoId.SetValue(produto->Id.GetValue());
    item.ProdutoCodigo.SetValue(produto->Codigo.GetValue());
    if (!usaBalanca) {
        // A product not sold by weight goes in whole units: 2.7 becomes 2, and 0.5 is cut to 0 and
        // then raised to 1.
        m_venda.vQuantidade = std::trunc(m_venda.vQuantidade);
        if (!(m_venda.vQuantidade > 0))
            m_venda.vQuantidade = 1;
    }
    item.Quantidade.SetValue(m_venda.vQuantidade);
    const TDadosPromocaoItem promocao = GetPrecoPromocao(produto->Codigo.GetValue());
    if (promocao.Preco > 0) {
        item.PrecoUnitario.SetValue(promocao.Preco);
        // stoi cannot meet an empty text here, as GetPrecoPromocao gives "0" for a promotion
        // without a code. The field also marks the item for RecalculaPrecoCondicao, which then
        // does not put the normal cash price back.
        item.PromocaoCodigo.SetValue(std::stoi(promocao.Codigo));
    } else {
        item.PrecoUnitario.SetValue(produto->Preco.GetValue());
    }
    if (!LabelValue.empty() && isDigits(LabelValue)) {
        const std::string tipo = GetTipoRetornoBalanca();
        if (!tipo.empty()) {
            // For "01500", type "P" reads 15.00 of money, which at 30.00 a unit makes a quantity
            // of 0.500. Other types read a quantity: 1.500 for a "KG" product, from grams, and
            // 1500 for any other unit. The division is sound because a product without a price was
            // refused above.
            const double valor = std::stod(LabelValue);
            if (tipo == "P")
                item.Quantidade.SetValue(RoundValue((valor / 100) / item.PrecoUnitario.GetValue(), 3));
            else if (produto->Unidade.GetValue() == "KG")
                item.Quantidade.SetValue(RoundValue(valor / 1000, 3));
            else
                item.Quantidade.SetValue(RoundValue(valor, 3));
        }
    }
    const double total = RoundValue(item.PrecoUnitario.GetValue() * item.Quantidade.GetValue(), 2);
    item.PrecoTotal.SetValue(total);
    item.NaturezaCodigo.SetValue(produto->NaturezaCodigo.GetValue());
    item.CustoUnitario.SetValue(produto->CustoUnitario.GetValue());
    // Taken after Add, so the first item gets 1. Cancelled items stay in the count, which keeps
    // this equal to the position Linha shows.
    item.Sequencial.SetValue(static_cast<int>(mov().Count()));
    item.Status.SetValue("F");
    item.HoraInsercao.SetValue(TTime(TimeOf(m_venda.clock().now())));
    // First figures, on the gross total; RecalculaMovimento redoes them on the net amount where
    // the rate is above zero. With a total of 100.00, a reduction of 40 and a rate of 18, the base
    // is 60.00 and the tax 10.80. A product without a rate leaves the fields unset.
    if (produto->AliquotaIcms.GetHasValue()) {
        const double rate = produto->AliquotaIcms.GetValue();
        const double base = produto->ReducaoBaseIcms.GetHasValue()
                                ? total - produto->ReducaoBaseIcms.GetValue() / 100 * total
                                : total;
        item.AliquotaIcms.SetValue(rate);
        item.BaseCalculoIcms.SetValue(base);
        item.ValorIcms.SetValue(RoundValue(rate / 100 * base, 2));
    }
    if (produto->AliquotaPis.GetHasValue()) {
        const double rate = produto->AliquotaPis.GetValue();
        item.AliquotaPis.SetValue(rate);
        item.BaseCalculoPis.SetValue(total);
        item.ValorPis.SetValue(RoundValue(rate / 100 * total, 2));
    }
    if (produto->AliquotaCofins.GetHasValue()) {
        const double rate = produto->AliquotaCofins.GetValue();
        item.AliquotaCofins.SetValue(rate);
        item.BaseCalculoCofins.SetValue(total);
        item.ValorCofins.SetValue(RoundValue(rate / 100 * total, 2));
    }
    const std::string codigo = produto->Codigo.GetValue();
    // Kept so that Linha can draw the item and reducaoIcms can answer without another query.
    m_descricoes[codigo] = {codigo + " - " + produto->Descricao.GetValue(), produto->Unidade.GetValue()};
    m_reducoes[codigo] = produto->ReducaoBaseIcms.GetHasValue() ? produto->ReducaoBaseIcms.GetValue() : 0.0;

    try {
        // A customer table reprices all the items, as GetTabelaPreco does not work on one alone.
        // It also runs the quantity rules itself when the customer turns out to have no table, so
        // only the other branch calls them.
        if (mov().TabelaPrecoCodigo.GetHasValue())
            GetTabelaPreco(mov().ClienteCodigo.GetValue());
        else
            GetRegraPreco(item.ProdutoCodigo.GetValue(), item.Quantidade.GetValue());
        RecalculaMovimento();
    } catch (...) {
        // Not written: the screen must not show an item the database lacks.
        mov().Delete(mov().Count() - 1);
        restauraQuantidade();
        // Passed on so that the caller knows the sale did not take the item; when it came from a
        // key, KeyDown logs it.
        throw;
    }
    // Built from the item rather than the product, so that it carries the price and quantity as
    // the label, promotion or table left them.
    m_view.AddItemRow(TItemRow{item.Sequencial.GetValue(), m_descricoes[codigo].first, m_descricoes[codigo].second,
                               item.Quantidade.GetValue(), item.PrecoUnitario.GetValue(),
                               item.PrecoTotal.GetValue()});
    m_entry.ItemRowsChanged();
    m_view.SetEntryPrompt("");
    m_entry.SetEntryText("");
    m_view.FocusEntry();
    restauraQuantidade();
}

// Translates the point of sale's stored choices, which count from 1 with 0 for "not chosen", into
// the scale library's values. Anything out of range gives no configuration at all, never a partly
// valid one, and the bounds are tested before each table access or cast.
std::optional<ferrant::TBalancaConfig> TItemEntry::ConfigBalanca(const entities::TPontoVenda &pv)
{
    using namespace ferrant;
    static constexpr int bauds[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600};
    const int modelo = pv.BalancaModelo.GetValue();
    if (modelo < 1 || modelo - 1 > static_cast<int>(TBalancaModelo::balToledoTi420))
        return std::nullopt;
    TBalancaConfig c;
    c.Modelo = static_cast<TBalancaModelo>(modelo - 1);
    const int baud = pv.BalancaBaudRate.GetValue();
    if (baud < 0 || baud > 12)
        return std::nullopt;
    // The upper bound of 12 is the length of bauds and has to change with it. Choice 7 gives
    // bauds[6], 9600.
    c.Device.Baud = baud == 0 ? 0 : bauds[baud - 1];
    const int data = pv.BalancaDataBits.GetValue();
    if (data < 0 || data > 4)
        return std::nullopt;
    // Choices 1 to 4 stand for 5 to 8 data bits.
    c.Device.Data = data == 0 ? 0 : data + 4;
    const int parity = pv.BalancaParity.GetValue();
    if (parity < 0 || parity > 5)
        return std::nullopt;
    // 0 and 1 both give the first value of the enumeration; stop bits and handshaking below follow
    // the same pattern.
    c.Device.Parity = static_cast<TBalancaSerialParity>(parity == 0 ? 0 : parity - 1);
    const int stop = pv.BalancaStopBits.GetValue();
    if (stop < 0 || stop > 3)
        return std::nullopt;
    c.Device.Stop = static_cast<TBalancaSerialStop>(stop == 0 ? 0 : stop - 1);
    const int hs = pv.BalancaHandShaking.GetValue();
    if (hs < 0 || hs > 4)
        return std::nullopt;
    c.Device.HandShale = static_cast<TBalancaHandShake>(hs == 0 ? 0 : hs - 1);
    c.Device.SoftFlow = false;
    c.Device.HardFlow = false;
    const int porta = pv.BalancaPorta.GetValue();
    if (porta < 0)
        return std::nullopt;
    c.Port = porta == 0 ? 1 : porta;
    c.Interval = 200;
    return c;
}

// The flag is cleared first and set only after Abrir succeeds, so each early return leaves the
// scale off, and addItem then sells without weighing. A model of 0 means there is no scale and is
// not logged; a bad configuration is.
void TItemEntry::AtivaBalanca()
{
    vBalancaAtiva = false;
    if (!m_venda.vMovimento)
        return;
    entities::TPontoVenda pv(&cx());
    pv.UsingReference(false);
    pv.Id.SetValue(mov().PontoVendaId.GetValue());
    pv.Open();
    if (!(pv.BalancaModelo.GetValue() > 0))
        return;
    const auto config = ConfigBalanca(pv);
    if (!config) {
        WriteLog("Balança desligada: configuração da balança fora das faixas aceitas (modelo "
                 + std::to_string(pv.BalancaModelo.GetValue()) + ", velocidade "
                 + std::to_string(pv.BalancaBaudRate.GetValue()) + ", bits de dados "
                 + std::to_string(pv.BalancaDataBits.GetValue()) + ")");
        return;
    }
    ferrant::Ref<ferrant::IBalanca> balanca;
    if (!m_venda.module().CreateBalanca(balanca) || !balanca.get())
        return;
    try {
        balanca->SetConfig(*config);
        balanca->Abrir();
        vBalancaAtiva = true;
    } catch (const std::exception &e) {
        // Either call above may have thrown, perhaps with the port already open, so the scale is
        // closed before it is marked off. The sale goes on without it.
        balanca->Fechar(nullptr);
        vBalancaAtiva = false;
        WriteLog(std::string("Erro Ativar Balança: \r\n") + e.what());
    }
}

// ---------------------------------------------------------------------------
// Item list

TItemLine TItemEntry::Linha(std::size_t index) const
{
    // The index is not checked here: callers need an open sale and an index below its count, as
    // Linhas ensures.
    const TMovimentoItem &item = (*m_venda.vMovimento)[index];
    TItemLine l;
    l.NumSeq = std::to_string(index + 1);
    l.Circulo = "\u25CB";
    auto it = m_descricoes.find(item.ProdutoCodigo.GetValue());
    // Items that did not pass through addItem have no description kept yet. It is read once and
    // kept, and a product without a row shows as its code followed by " - ".
    if (it == m_descricoes.end()) {
        auto rows = const_cast<TItemEntry *>(this)->cx().execute(
            "SELECT FIRST 1 DESCRICAO, UNIDADE FROM PRODUTO WHERE CODIGO = ?", {item.ProdutoCodigo.GetValue()});
        std::pair<std::string, std::string> d{item.ProdutoCodigo.GetValue() + " - ", ""};
        if (!rows.empty()) {
            d.first += rows.isNull(0) ? "" : rows.getString(0);
            d.second = rows.isNull(1) ? "" : rows.getString(1);
        }
        it = m_descricoes.emplace(item.ProdutoCodigo.GetValue(), d).first;
    }
    l.DescProduto = it->second.first;
    l.CodUnidade = it->second.second;
    l.QtdProduto = FormatNumero(item.Quantidade.GetValue(), 3);
    l.SimboloX = "x";
    l.SimboloIgual = "=";
    l.Cancelado = !valido(item);
    const double desconto = item.DescontoItem.GetValue();
    if (desconto > 0 && !l.Cancelado) {
        const double q = item.Quantidade.GetValue();
        // The item's discount is spread over its units for display: 3 units at 10.00 with 1.50 off
        // show 9.50 each and 28.50 in all. A quantity of zero must not reach the division.
        l.ValorUnitario = FormatNumero(q > 0 ? item.PrecoUnitario.GetValue() - desconto / q : 0, 2);
        l.ValorTotal = FormatNumero(item.PrecoTotal.GetValue() - desconto, 2);
        l.DescontoItem = " R$ " + FormatNumero(desconto, 2) + " OFF";
    } else {
        l.ValorUnitario = FormatNumero(item.PrecoUnitario.GetValue(), 2);
        l.ValorTotal = FormatNumero(item.PrecoTotal.GetValue(), 2);
    }
    return l;
}

std::vector<TItemLine> TItemEntry::Linhas() const
{
    std::vector<TItemLine> out;
    if (!m_venda.vMovimento)
        return out;
    for (std::size_t i = 0; i < m_venda.vMovimento->Count(); ++i)
        out.push_back(Linha(i));
    return out;
}

// ---------------------------------------------------------------------------
// Item cancel

bool TItemEntry::ehSupervisor()
{
    // Asks about the logged-in user by id, with no name or password; LiberaSupervisor does the
    // reverse, giving both and an id of 0.
    return VerificaUsuario(cx(), "", "", true, m_venda.vIdUsuarioLogado) >= 1;
}

void TItemEntry::abreLiberacao(const std::string &motivo, const std::string &texto)
{
    if (ReleasePending())
        return;  // the panel already asks; it only gets the focus
    // This code is what LiberaSupervisor later acts on. The amount or item number is not stored
    // with it but stays in its edit field until then.
    m_venda.vMotivoLiberacao = motivo;
    m_view.OpenReleasePanel(motivo, texto);
}

// True means the request was accepted, not that the item is gone: without a supervisor logged in,
// the release panel has only been opened. False leaves the focus on the item number.
bool TItemEntry::ConfirmaCancelaItem()
{
    IMsgBox &msg = m_venda.msgBox();
    // isDigits refuses signs and empty text, and isInt64 refuses what would make stoll throw.
    if (!isDigits(edtNumItem) || !isInt64(edtNumItem)) {
        msg.Show("Informar Item a ser Cancelado !!", MsgBoxButtons::OK, MsgBoxIcon::Warning,
                 MsgBoxDefaultButton::Button1);
        m_entry.FocusItemNumberField();
        return false;
    }
    const long long n = std::stoll(edtNumItem);
    const long long linhas = m_venda.vMovimento ? static_cast<long long>(mov().Count()) : 0;
    // Compared at 64 bits and narrowed only afterwards: 4294967297 cut to an int would pass for
    // item 1.
    if (n < 1 || n > linhas) {
        msg.Show("Produto não encontrado. Verifique !!", MsgBoxButtons::OK, MsgBoxIcon::Warning,
                 MsgBoxDefaultButton::Button1);
        m_entry.FocusItemNumberField();
        return false;
    }
    // Tested before a supervisor is called, so that nobody releases a cancel that would be
    // refused. CancelaItem tests again, since a release may come through later.
    if (!cancelamentoCabe(static_cast<int>(n)))
        return false;
    if (ehSupervisor()) {
        CancelaItem(static_cast<int>(n));
        m_venda.vPainelAberto = false;
    } else {
        abreLiberacao("CI", "Liberação para cancelar item da venda !!");
    }
    return true;
}

// With items of 30.00 and 20.00 and a sale discount of 25.00, cancelling the 30.00 is refused
// because 20.00 would remain, while cancelling the 20.00 is allowed.
bool TItemEntry::cancelamentoCabe(int NSeqItem)
{
    // The sale's discount stays whole on the items that remain: a cancel
    // that would leave it above their value (a negative amount payable, a
    // sale that cannot close) waits until the cashier reduces it.
    const double desconto = mov().Desconto.GetValue();
    const double restante = liquidoDosItens(NSeqItem);
    // Compared in whole cents, so that the binary noise of a sum of doubles cannot refuse a
    // discount exactly equal to what remains.
    if (!(desconto > 0) || Centavos(desconto) <= Centavos(restante))
        return true;
    m_venda.msgBox().Show("O desconto da venda (" + FormatNumero(desconto, 2)
                              + ") é maior que o valor dos itens que restam (" + FormatNumero(restante, 2)
                              + "). Reduza o desconto da venda (F4) antes de cancelar este item !!",
                          MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
    m_entry.FocusItemNumberField();
    return false;
}

void TItemEntry::CancelaItem(int NSeqItem)
{
    if (!m_venda.vMovimento || NSeqItem < 1 || NSeqItem > static_cast<int>(mov().Count()))
        return;
    if (!cancelamentoCabe(NSeqItem))
        return;
    TMovimentoItem &item = mov()[static_cast<std::size_t>(NSeqItem - 1)];
    const std::string statusAnterior = item.Status.GetValue();
    // The status changes before the pricing runs, because the rules and totals leave out items
    // marked "C". With fewer units left, the product's other items may lose the price of their
    // quantity range.
    item.Status.SetValue("C");
    try {
        GetRegraPreco(item.ProdutoCodigo.GetValue(), item.Quantidade.GetValue());
        RecalculaMovimento();
    } catch (...) {
        // The sale was not stored, so the item goes back to what it was. The panels stay open, as
        // they are closed only after success.
        item.Status.SetValue(statusAnterior);
        throw;
    }
    m_entry.ItemRowsChanged();
    recCancelaItemOut();
}

// Closes both panels because the cancel may have come straight from the item panel or through a
// supervisor's release.
void TItemEntry::recCancelaItemOut()
{
    m_entry.CloseCancelPanel();
    m_entry.CloseReleasePanel();
    edtNumItem.clear();
    m_venda.vPainelAberto = false;
    m_view.FocusEntry();
}

// ---------------------------------------------------------------------------
// Pricing

TDadosPromocaoItem TItemEntry::GetPrecoPromocao(const std::string &CodPrd)
{
    const TDate hoje(DateOf(m_venda.clock().now()));
    auto rows = cx().execute("SELECT FIRST 1 PRECO, CODIGO, IIF(DATAINICIO IS NULL OR DATAINICIO <= ?, 1, 0)"
                             " FROM PROMOCAOITEM WHERE PRODUTOCODIGO = ? AND DATAFIM >= ?",
                             {hoje, CodPrd, hoje});
    TDadosPromocaoItem out;
    // A missing start date counts as already started; a row whose start lies ahead, or whose price
    // is null or zero, gives no promotion.
    if (rows.empty() || rows.isNull(0) || rows.getDouble(0) == 0 || rows.getInt(2) != 1)
        return out;
    out.Preco = rows.getDouble(0);
    out.Codigo = rows.isNull(1) ? "0" : std::to_string(rows.getInt(1));
    return out;
}

// Picks the price by the quantity of the product in the whole sale, not in one line, and writes it
// as a discount; unit price and line total keep their values. At 10.00 with a rule of 9.00 from 6
// units, lines of 4 and 2 get discounts of 4.00 and 2.00. The second argument is ignored. The
// answer tells whether the product has rules, not whether one applied.
bool TItemEntry::GetRegraPreco(const std::string &CodPrd, double)
{
    auto regras = cx().execute("SELECT R.QUANTIDADEINICIAL, R.QUANTIDADEFINAL, R.PRECO FROM REGRAPRECO R"
                               " JOIN PRODUTO P ON P.CODIGO = R.PRODUTOCODIGO"
                               " WHERE R.PRODUTOCODIGO = ? AND P.USAREGRAPRECO = 'T' ORDER BY R.SEQUENCIAL, R.ID",
                               {CodPrd});
    if (regras.empty())
        return false;
    const std::string codigo = upper(CodPrd);
    double total = 0;
    for (TMovimentoItem *item : mov().ToArray())
        if (upper(item->ProdutoCodigo.GetValue()) == codigo && upper(item->Status.GetValue()) != "C")
            total += item->Quantidade.GetValue();
    std::optional<double> preco;
    for (regras.first(); !regras.eof(); regras.next()) {
        // The first range that holds the quantity wins, in the order of the query. The tolerance
        // is for weights: 0.1 + 0.2 adds up to slightly more than 0.3 and would miss a range
        // ending there.
        if (regras.getDouble(0) <= total + 1e-9 && total <= regras.getDouble(1) + 1e-9) {
            preco = regras.getDouble(2);
            break;
        }
    }
    for (TMovimentoItem *item : mov().ToArray()) {
        if (upper(item->ProdutoCodigo.GetValue()) != codigo || upper(item->Status.GetValue()) == "C")
            continue;
        const double unitario = item->PrecoUnitario.GetValue();
        // Clearing is needed as much as setting: after a cancel the quantity may have left the
        // range an earlier discount came from. A rule dearer than the item's price, as under a
        // promotion, is no discount either.
        if (!preco || *preco > unitario) {
            item->DescontoItem.SetValue(0);
            item->PercentualDesconto.SetValue(0);
        } else {
            // Kept to the cent, so that the items' nets add up to the sale's.
            const double desconto = RoundValue(item->Quantidade.GetValue() * (unitario - *preco), 2);
            item->DescontoItem.SetValue(desconto);
            const double precoTotal = item->PrecoTotal.GetValue();
            // A share of the line's total: 4.00 off 40.00 is 10. A total of zero would divide by
            // zero.
            item->PercentualDesconto.SetValue(precoTotal > 0 ? desconto / (precoTotal / 100) : 0);
        }
    }
    return true;
}

// The sign carries the meaning: below zero the table lowers prices, above zero it raises them. 0
// when the table is missing or has no percentage.
double TItemEntry::GetPercTabela(int CodTabela)
{
    auto rows = cx().execute("SELECT FIRST 1 ACRESCIMODESCONTO FROM TABELAPRECO WHERE CODIGO = ?", {CodTabela});
    if (rows.empty() || rows.isNull(0))
        return 0;
    return rows.getDouble(0);
}

// Reprices each item from its promotion or product price, not from the price it has now, so
// repeated calls do not pile the percentage up: -10 on 20.00 gives 18.00 each time. Totals and
// taxes are left stale; the caller must run RecalculaMovimento afterwards.
void TItemEntry::GetTabelaPreco(const std::string &CodCliente)
{
    auto cliente = cx().execute("SELECT FIRST 1 TABELAPRECOCODIGO FROM CLIENTE WHERE CODIGO = ?", {CodCliente});
    int tabela = 0;
    if (!cliente.empty() && !cliente.isNull(0))
        tabela = cliente.getInt(0);
    // A table code without a TABELAPRECO row is no table at all.
    if (tabela != 0 && cx().execute("SELECT COUNT(*) FROM TABELAPRECO WHERE CODIGO = ?", {tabela}).getInt(0) == 0)
        tabela = 0;
    const double percentual = tabela != 0 ? GetPercTabela(tabela) : 0;
    mov().TabelaPrecoCodigo.SetValue(tabela);  // 0: none

    // A set, because one GetRegraPreco call covers all the lines of its product.
    std::set<std::string> codigos;
    for (TMovimentoItem *item : mov().ToArray()) {
        const TDadosPromocaoItem promocao = GetPrecoPromocao(item->ProdutoCodigo.GetValue());
        double unitario = 0;
        if (promocao.Preco > 0) {
            unitario = promocao.Preco;
            item->PromocaoCodigo.SetValue(std::stoi(promocao.Codigo));
        } else if (auto p = produtoPorCodigo(item->ProdutoCodigo.GetValue())) {
            unitario = p->Preco.GetValue();
        }
        if (percentual < 0)
            unitario = RoundValue(unitario - std::fabs(percentual) / 100 * unitario, 2);
        else if (percentual > 0)
            unitario = RoundValue(unitario + percentual / 100 * unitario, 2);
        item->PrecoUnitario.SetValue(unitario);
        item->PrecoTotal.SetValue(RoundValue(unitario * item->Quantidade.GetValue(), 2));
        if (tabela != 0) {
            // A table price takes no quantity rule: a rule discount left on
            // the item would still be subtracted from the totals.
            item->DescontoItem.SetValue(0);
            item->PercentualDesconto.SetValue(0);
        } else {
            codigos.insert(item->ProdutoCodigo.GetValue());
        }
    }
    // The rules see the items' final prices.
    for (const std::string &codigo : codigos)
        GetRegraPreco(codigo);
    m_entry.ItemRowsChanged();
}

// Moves items between the cash and the term price when the payment condition changes. A customer
// table takes precedence, so such a sale is left alone. Products under quantity rules are skipped
// both ways, since their discount was worked out from the present unit price.
void TItemEntry::RecalculaPrecoCondicao()
{
    if (mov().TabelaPrecoCodigo.GetHasValue())
        return;
    auto cond = cx().execute("SELECT FIRST 1 PRECOCONDICAO FROM CONDICAOPAGAMENTO WHERE ID = ?",
                             {mov().CondicaoPagamentoId.GetValue()});
    const int precoCondicao = cond.empty() || cond.isNull(0) ? 0 : cond.getInt(0);
    for (TMovimentoItem *item : mov().ToArray()) {
        auto p = produtoPorCodigo(item->ProdutoCodigo.GetValue());
        if (!p)
            continue;
        const bool regra = p->UsaRegraPreco.GetValue() == "T";
        // Above 1 the condition takes the term price, where the product has one. Otherwise the
        // cash price is put back, except on items marked with a promotion.
        if (precoCondicao > 1) {
            if (p->PrecoPrazo.GetValue() > 0 && !regra) {
                item->PrecoUnitario.SetValue(p->PrecoPrazo.GetValue());
                item->PrecoTotal.SetValue(RoundValue(item->Quantidade.GetValue() * p->PrecoPrazo.GetValue(), 2));
            }
        } else if (!item->PromocaoCodigo.GetHasValue() && !regra) {
            item->PrecoUnitario.SetValue(p->Preco.GetValue());
            item->PrecoTotal.SetValue(RoundValue(p->Preco.GetValue() * item->Quantidade.GetValue(), 2));
        }
    }
    m_entry.ItemRowsChanged();
    RecalculaMovimento();
}

void TItemEntry::postaVenda()
{
    // Inside a transaction already open, the sale is written as part of it and the commit is left
    // to whoever opened it. Otherwise the sale gets a transaction of its own.
    if (cx().inTransaction()) {
        m_venda.PostaVenda();
        return;
    }
    db::Transaction tx(cx());
    m_venda.PostaVenda();
    tx.commit();
    // The item is in the database, the screen has not gone on: the sale is
    // recovered with it at the next start.
    ZEL_FAULT_POINT("tessik.item-posted");
}

// The one place where the sale's totals, shares and taxes are worked out, so it must run after any
// change to an item, the discount or the surcharge, with item prices and discounts already final.
// It goes from sums to shares, taxes, amount payable and instalments, then stores and shows. It
// may throw when storing; addItem and CancelaItem undo their change then.
void TItemEntry::RecalculaMovimento()
{
    double liquido = 0, bruto = 0;
    for (TMovimentoItem *item : mov().ToArray()) {
        if (!valido(*item))
            continue;
        liquido += item->PrecoTotal.GetValue() - item->DescontoItem.GetValue();
        bruto += item->PrecoTotal.GetValue();
    }
    const double despesa = mov().Despesa.GetValue();
    // Shared by gross value: a surcharge of 6.00 over items of 40.00 and 20.00 gives 4 and 2. The
    // test on bruto avoids a division by zero when the items left are worth nothing. Without a
    // surcharge the old shares are not touched here; SetDespesaMov clears them.
    if (despesa > 0 && bruto > 0)
        for (TMovimentoItem *item : mov().ToArray())
            if (valido(*item))
                item->RateioDespesa.SetValue(RoundValue(despesa * item->PrecoTotal.GetValue() / bruto, 6));
    // Each item's taxes follow what it is sold for: net of its own discount
    // and of its share of the sale's, plus its share of the surcharge (the
    // hand-off states the shares to the cent and recomputes them so).
    const double descontoVenda = mov().Desconto.GetValue();
    for (TMovimentoItem *item : mov().ToArray()) {
        if (!valido(*item))
            continue;
        const double total = item->PrecoTotal.GetValue();
        // The sale's discount is shared by the same proportion but not stored on the item; it only
        // lowers the base of its taxes.
        const double parteDesconto = descontoVenda > 0 && bruto > 0 ? descontoVenda * total / bruto : 0;
        const double parteDespesa = despesa > 0 ? item->RateioDespesa.GetValue() : 0;
        const double aliquotaIcms = item->AliquotaIcms.GetValue();
        // The reduction is looked up only for items with an ICMS rate, which spares the others a
        // query.
        const auto t = TributosDoItem(total - item->DescontoItem.GetValue() - parteDesconto + parteDespesa,
                                      aliquotaIcms > 0 ? reducaoIcms(item->ProdutoCodigo.GetValue()) : 0,
                                      aliquotaIcms, item->AliquotaPis.GetValue(), item->AliquotaCofins.GetValue());
        if (aliquotaIcms > 0) {
            item->BaseCalculoIcms.SetValue(t.BaseIcms);
            item->ValorIcms.SetValue(t.ValorIcms);
        }
        if (item->AliquotaPis.GetValue() > 0) {
            item->BaseCalculoPis.SetValue(t.BasePis);
            item->ValorPis.SetValue(t.ValorPis);
        }
        if (item->AliquotaCofins.GetValue() > 0) {
            item->BaseCalculoCofins.SetValue(t.BaseCofins);
            item->ValorCofins.SetValue(t.ValorCofins);
        }
    }
    mov().ValorBruto.SetValue(bruto);
    double valorLiquido = RoundValue(liquido, 2);
    const double desconto = mov().Desconto.GetValue();
    // Gross 60.00 less 5.00 of item discounts is 55.00; a sale discount of 6.00 and a surcharge of
    // 2.00 make it 51.00.
    if (desconto > 0)
        valorLiquido -= desconto;
    else
        edtValorDesc.clear();
    if (despesa > 0)
        valorLiquido += despesa;
    else if (!(desconto > 0))
        edtValorDesc.clear();
    // Money: the amount payable stays whole cents after the discount and surcharge.
    mov().ValorLiquido.SetValue(RoundValue(valorLiquido, 2));
    // After the amount payable is set, which instalments depend on, and before the sale is stored,
    // so that both are written together.
    if (mov().CondicaoPagamentoCodigo.GetHasValue() && MontaParcelas)
        MontaParcelas();
    // Stored before shown: if the write throws, the screen keeps the totals it had.
    postaVenda();
    mostraTotais();
}

// Prices the whole sale again, by the customer's table or by the quantity rules, then recomputes
// and stores it. Without a sale or items it does nothing, so an empty sale is not written.
void TItemEntry::RecalculaVenda()
{
    if (!m_venda.vMovimento || mov().Count() == 0)
        return;
    if (mov().TabelaPrecoCodigo.GetHasValue()) {
        GetTabelaPreco(mov().ClienteCodigo.GetValue());
    } else {
        std::set<std::string> codigos;
        for (TMovimentoItem *item : mov().ToArray())
            codigos.insert(item->ProdutoCodigo.GetValue());
        for (const std::string &codigo : codigos)
            GetRegraPreco(codigo);
    }
    RecalculaMovimento();
    m_entry.ItemRowsChanged();
}

void TItemEntry::mostraTotais()
{
    const double desconto = mov().Desconto.GetValue();
    m_entry.ShowTotals(FormatNumero(mov().ValorLiquido.GetValue(), 2), FormatNumero(desconto > 0 ? desconto : 0, 2),
                       desconto > 0);
}

// ---------------------------------------------------------------------------
// Discount and surcharge

namespace {
std::optional<double> valorDigitado(const std::string &text)
{
    // Goes through whole cents, so the amount has no more than two decimals; unreadable text gives
    // nothing.
    const auto cents = ParseCentavos(text);
    if (!cents)
        return std::nullopt;
    return static_cast<double>(*cents) / 100;
}
} // namespace

// Replaces a typed percentage with the money it stands for, on the present amount payable: "10" on
// 51.00 becomes 5.10. Nothing is applied yet; ConfirmaValorDesc reads the field afterwards. Text
// that is no number is left as it is.
void TItemEntry::AplicaPercentual()
{
    const auto percentual = parseNumero(edtValorDesc);
    if (!percentual)
        return;
    edtValorDesc = FormatMoney(mov().ValorLiquido.GetValue() * *percentual / 100);
    m_entry.SetDiscountField(edtValorDesc);
}

// A surcharge needs a supervisor unless it is zero, which removes it. A discount must first fit
// the items' value, then passes if a supervisor is logged in or if it is within the user's own
// percentage; anything else opens the release panel and waits.
void TItemEntry::ConfirmaValorDesc(bool modoDesconto)
{
    IMsgBox &msg = m_venda.msgBox();
    const auto valor = valorDigitado(edtValorDesc);
    // A negative amount would turn a discount into an unreleased surcharge
    // (and the reverse): refused like any unreadable amount.
    if (!valor || *valor > 100000 || *valor < 0) {
        msg.Show(modoDesconto ? "Valor de desconto inválido !!" : "Valor de acréscimo inválido !!",
                 MsgBoxButtons::OK, MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
        return;
    }
    if (!modoDesconto) {
        if (*valor == 0 || ehSupervisor()) {
            SetDespesaMov(*valor);
            m_venda.vPainelAberto = false;
        } else {
            abreLiberacao("DS", "Liberação para acréscimo da venda !!");
        }
        return;
    }
    if (!descontoCabe(*valor))
        return;
    if (ehSupervisor()) {
        SetDescontoMov(*valor);
        return;
    }
    auto limite = cx().execute("SELECT FIRST 1 PERCENTUALDESCONTOMOVIMENTO FROM USUARIO WHERE ID = ?",
                               {m_venda.vIdUsuarioLogado});
    // No user row or a null limit means 0, so any discount above zero then needs a release.
    const double percentualMax = limite.empty() || limite.isNull(0) ? 0 : limite.getDouble(0);
    const double bruto = mov().ValorBruto.GetValue();
    // Multiplied out instead of divided: with a limit of 5 and a gross of 200.00, a discount of
    // 10.00 gives 1000 on both sides and passes. The small margin keeps rounding noise from
    // refusing an exact limit.
    if (*valor == 0 || (bruto > 0 && *valor * 100 <= percentualMax * bruto + 1e-6))
        SetDescontoMov(*valor);
    else
        abreLiberacao("DP", "Liberação para desconto da venda !!");
}

double TItemEntry::liquidoDosItens(int excetoSeq) const
{
    double liquido = 0;
    int seq = 0;
    // seq counts cancelled items as well, so excetoSeq is the item's number as shown on the
    // screen.
    for (TMovimentoItem *item : m_venda.vMovimento->ToArray())
        if (++seq != excetoSeq && valido(*item))
            liquido += item->PrecoTotal.GetValue() - item->DescontoItem.GetValue();
    return RoundValue(liquido, 2);
}

bool TItemEntry::descontoCabe(double valor)
{
    // The discount is shared over the items, each up to its own net value:
    // the surcharge takes no share of it, so the items alone are the cap.
    if (Centavos(valor) <= Centavos(liquidoDosItens()))
        return true;
    m_venda.msgBox().Show("Valor do desconto não pode ser maior que o valor da venda !!", MsgBoxButtons::OK,
                          MsgBoxIcon::Warning, MsgBoxDefaultButton::Button1);
    return false;
}

void TItemEntry::SetDescontoMov(double ValorDesc)
{
    // Every road to a discount (the supervisor's, a release) meets the cap.
    if (!descontoCabe(ValorDesc))
        return;
    mov().Desconto.SetValue(ValorDesc);
    const double bruto = mov().ValorBruto.GetValue();
    // Kept against the gross value: 12.00 on 200.00 is 6.
    mov().PercentualDesconto.SetValue(bruto > 0 ? ValorDesc / (bruto / 100) : 0);
    RecalculaMovimento();
    recDescontoMovOut();
}

void TItemEntry::SetDespesaMov(double ValorDesp)
{
    mov().Despesa.SetValue(ValorDesp);
    // RecalculaMovimento writes shares only for a surcharge above zero, so those of a removed one
    // have to be cleared here first.
    if (!(ValorDesp > 0))
        for (TMovimentoItem *item : mov().ToArray())
            item->RateioDespesa.SetValue(0);
    RecalculaMovimento();
    recDescontoMovOut();
}

void TItemEntry::recDescontoMovOut()
{
    m_entry.CloseDiscountPanel();
    m_entry.CloseReleasePanel();
    m_venda.vPainelAberto = false;
    m_view.FocusEntry();
}

// ---------------------------------------------------------------------------
// Supervisor release

namespace {
/// A user's name as the login reads it: in capitals, whatever was typed.
std::string nomeUsuario(const std::string &text)
{
    // QString also raises accented letters, "joão" to "JOÃO"; the byte-by-byte upper above would
    // leave them in UTF-8 text.
    return QString::fromStdString(text).toUpper().toStdString();
}
} // namespace

std::optional<std::string> TItemEntry::GetUsuario(const std::string &text)
{
    // Fewer than ten characters always fit an int, so stoi cannot overflow; a longer number is
    // looked up as a name. Only supervisors are found either way.
    db::ResultSet rows = isInt64(text) && text.size() < 10
                             ? cx().execute("SELECT FIRST 1 NOME FROM USUARIO WHERE SUPERVISOR = 'T' AND CODIGO = ?",
                                            {std::stoi(text)})
                             : cx().execute("SELECT FIRST 1 NOME FROM USUARIO WHERE SUPERVISOR = 'T' AND NOME = ?",
                                            {nomeUsuario(text)});
    if (rows.empty() || rows.isNull(0))
        return std::nullopt;
    return rows.getString(0);
}

std::vector<std::pair<int, std::string>> TItemEntry::PesquisaUsuario(const std::string &text)
{
    // CONTAINING ignores case in Firebird, so the text needs no capitals here, unlike the exact
    // match in GetUsuario.
    auto rows = cx().execute("SELECT FIRST 40 CODIGO, NOME FROM USUARIO WHERE SUPERVISOR = 'T'"
                             " AND (NOME CONTAINING ? OR CAST(CODIGO AS VARCHAR(20)) CONTAINING ?) ORDER BY NOME",
                             {text, text});
    std::vector<std::pair<int, std::string>> out;
    for (rows.first(); !rows.eof(); rows.next())
        out.emplace_back(rows.isNull(0) ? 0 : rows.getInt(0), rows.isNull(1) ? "" : rows.getString(1));
    return out;
}

// Checks the supervisor, then carries out the action whose code abreLiberacao or another part of
// the sale left in vMotivoLiberacao. The answer speaks for the name and password alone: it is true
// even if the action then refused, as CancelaItem does when the discount no longer fits. False
// leaves the request pending for another try.
bool TItemEntry::LiberaSupervisor(const std::string &usuario, const std::string &senha)
{
    IMsgBox &msg = m_venda.msgBox();
    if (usuario.empty() || senha.empty()) {
        msg.Show("Obrigatório Informar Usuário e Senha !!", MsgBoxButtons::OK, MsgBoxIcon::Warning,
                 MsgBoxDefaultButton::Button1);
        return false;
    }
    if (VerificaUsuario(cx(), nomeUsuario(usuario), PasswordDigest(senha), true, 0) < 1) {
        msg.Show("Usuário ou senha Inválidos / Sem acesso !!", MsgBoxButtons::OK, MsgBoxIcon::Warning,
                 MsgBoxDefaultButton::Button1);
        return false;
    }
    const std::string motivo = upper(m_venda.vMotivoLiberacao);
    if (motivo == "CI") {
        // The field is read again now, so it is tested again; under ten digits keeps stoi in
        // range.
        if (isDigits(edtNumItem) && isInt64(edtNumItem) && edtNumItem.size() < 10)
            CancelaItem(std::stoi(edtNumItem));
    } else if (motivo == "DP" || motivo == "DS") {
        // An amount that no longer reads as zero or more is not applied, though the release still
        // ends.
        if (const auto valor = valorDigitado(edtValorDesc); valor && *valor >= 0) {
            if (motivo == "DP")
                SetDescontoMov(*valor);
            else
                SetDespesaMov(*valor);
        }
    } else if (motivo == "CV") {
        m_venda.CancelaVendaAberta();
    } else if (motivo == "SC") {
        m_venda.SangriaSuprimentoCaixa("S");
    } else if (motivo == "DC") {
        m_venda.SangriaSuprimentoCaixa("D");
    } else if (motivo == "FS") {
        // The hooks are optional, and calling an empty std::function would throw.
        if (ReleaseHooks.FechamentoSessao)
            ReleaseHooks.FechamentoSessao();
    } else if (motivo == "AG") {
        if (ReleaseHooks.AbreGaveta)
            ReleaseHooks.AbreGaveta();
    } else if (motivo == "LC") {
        if (ReleaseHooks.FechaVenda)
            ReleaseHooks.FechaVenda();
    }
    // The reason is cleared once used, so that one password serves one action.
    LimpaDadosLiberacao();
    return true;
}

// The reason is copied first because it chooses where the focus returns, and LimpaDadosLiberacao
// clears it. The typed item number or amount is kept, so the cashier can correct it.
void TItemEntry::CancelaLiberacao()
{
    const std::string motivo = upper(m_venda.vMotivoLiberacao);
    m_entry.CloseReleasePanel();
    if (motivo == "CI")
        m_entry.FocusItemNumberField();
    else if (motivo == "DP" || motivo == "DS")
        m_entry.FocusDiscountField();
    else
        m_view.FocusEntry();
    LimpaDadosLiberacao();
}

void TItemEntry::LimpaDadosLiberacao()
{
    m_entry.CloseReleasePanel();
    m_venda.vMotivoLiberacao.clear();
    m_venda.vPainelAberto = false;
}

} // namespace zel::checkout
