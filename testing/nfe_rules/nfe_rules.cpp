/*
 * Checks the XML of a Brazilian electronic invoice against a set of rejection rules and returns
 * the violations as codes with Portuguese messages. CheckNfeRules parses the text, finds the NFe
 * element and gives it to a Checker, whose run() calls one method per group of rules. The methods
 * hand results on through members (item sums, the note's total, its access key), so their order
 * matters. Amounts are read from decimal text into integers and compared in cents, never in
 * floating point. The Checker only points into the parsed tree, which has to outlive it.
 */
#include "testing/nfe_rules/nfe_rules.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::testing {

namespace {

// Products of a quantity and a unit price, each with many decimals, can outgrow 64 bits;
// __extension__ keeps pedantic builds from warning about the 128-bit type.
__extension__ typedef __int128 Wide;

// ---- the XML tree -------------------------------------------------------

bool named(const xmlNode *node, std::string_view name)
{
    // libxml2 keeps a namespace prefix apart from the name, so this matches the local name in any
    // namespace. Text and comment nodes never match.
    return node && node->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char *>(node->name);
}

const xmlNode *child(const xmlNode *parent, std::string_view name)
{
    // A null parent gives null, so lookups can be chained through optional elements without a test
    // at each step.
    if (!parent)
        return nullptr;
    for (const xmlNode *n = parent->children; n; n = n->next)
        if (named(n, name))
            return n;
    return nullptr;
}

std::vector<const xmlNode *> children(const xmlNode *parent, std::string_view name = {})
{
    // Elements come in document order. An empty name takes them all, which is how a group is found
    // whose own name varies.
    std::vector<const xmlNode *> found;
    if (!parent)
        return found;
    for (const xmlNode *n = parent->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && (name.empty() || named(n, name)))
            found.push_back(n);
    return found;
}

/// The first element of that name anywhere below `root` (depth first).
const xmlNode *descendant(const xmlNode *root, std::string_view name)
{
    for (const xmlNode *n = root ? root->children : nullptr; n; n = n->next) {
        if (named(n, name))
            return n;
        if (const xmlNode *deep = descendant(n, name))
            return deep;
    }
    return nullptr;
}

std::string text(const xmlNode *node)
{
    if (!node)
        return {};
    // The content is a copy that must be released with xmlFree. An absent element and an empty one
    // both read as an empty string, so a rule that cares about the difference has to ask child()
    // instead.
    xmlChar *content = xmlNodeGetContent(node);
    std::string value = content ? reinterpret_cast<const char *>(content) : "";
    xmlFree(content);
    return value;
}

std::string text(const xmlNode *parent, std::string_view name)
{
    return text(child(parent, name));
}

// ---- numbers --------------------------------------------------------------

/// A decimal text as an integer of units of 10^-scale; nothing for a text
/// that is no decimal number.
struct Decimal {
    // The value is units / 10^scale: "12.50" is held as 1250 with scale 2, trailing zero included.
    Wide units = 0;
    int scale = 0;
};

std::optional<Decimal> decimal(const std::string &value)
{
    // Takes an optional minus, digits and at most one point; a plus sign, a space, a comma or an
    // exponent makes the text unreadable. "-12.50" gives -1250 with scale 2.
    Decimal d;
    std::size_t i = 0;
    const bool negative = !value.empty() && value[0] == '-';
    if (negative)
        ++i;
    bool digits = false, point = false;
    for (; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            d.units = d.units * 10 + (c - '0');
            digits = true;
            if (point)
                ++d.scale;
        } else {
            return std::nullopt;
        }
    }
    // Texts such as "", "-" and "." pass the loop without a digit and are refused here, so they
    // are not taken for zero.
    if (!digits)
        return std::nullopt;
    if (negative)
        d.units = -d.units;
    return d;
}

Wide pow10(int n)
{
    // Zero or a negative exponent gives 1.
    Wide p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

/// Cents of a decimal text, half away from zero beyond two decimals; 0 for
/// an absent or unreadable value.
std::int64_t cents(const std::string &value)
{
    const auto d = decimal(value);
    if (!d)
        return 0;
    // Short fractions are scaled up exactly: "12.5" is 125 with scale 1, times 10, so 1250 cents.
    if (d->scale <= 2)
        return static_cast<std::int64_t>(d->units * pow10(2 - d->scale));
    // Rounding works on the magnitude because integer division cuts toward zero. "1.005" is 1005
    // with scale 3: (1005 + 5) / 10 = 101 cents, and "-1.005" gives -101.
    const Wide divisor = pow10(d->scale - 2);
    const Wide magnitude = (d->units < 0 ? -d->units : d->units);
    const Wide rounded = (magnitude + divisor / 2) / divisor;
    return static_cast<std::int64_t>(d->units < 0 ? -rounded : rounded);
}

std::string money(std::int64_t c)
{
    // The sign is split off first, since -5 / 100 is 0 and would lose it: -5 cents becomes
    // "-0.05". The fraction is padded to two digits, a form the QR code check compares as text.
    const bool negative = c < 0;
    const std::int64_t m = negative ? -c : c;
    std::string fraction = std::to_string(m % 100);
    if (fraction.size() < 2)
        fraction.insert(0, "0");
    return (negative ? "-" : "") + std::to_string(m / 100) + "." + fraction;
}

/// Whether quantity × unit price differs from the value by more than a cent.
bool productDiffers(const std::string &quantity, const std::string &unitPrice, const std::string &value)
{
    const auto q = decimal(quantity);
    const auto p = decimal(unitPrice);
    const auto v = decimal(value);
    // A missing or unreadable number counts as a difference, so an item without its quantity is
    // reported.
    if (!q || !p || !v)
        return true;
    const int scale = q->scale + p->scale;
    const Wide product = q->units * p->units;
    // The value is raised to the scale of the product before the two are compared. For 1.5000 x
    // 2.3333 against 3.50 the scale is 8: the product is 349995000, the written value 350000000
    // and the difference 5000.
    const Wide written = v->units * pow10(std::max(0, scale - v->scale));
    const Wide difference = product > written ? product - written : written - product;
    // One cent in these units is 10^(scale - 2), so 1000000 at scale 8; the difference of 5000
    // above passes, and so would one of exactly a cent.
    return scale >= 2 ? difference > pow10(scale - 2) : difference > 0;
}

/// Cents of `c` cents times `percent` / 100, half away from zero; nothing
/// for a percentage that is no number.
std::optional<std::int64_t> percentOf(std::int64_t c, const std::string &percent)
{
    const auto p = decimal(percent);
    if (!p)
        return std::nullopt;
    // The divisor covers both the percent and the decimals of the rate. 1003 cents at "18.00" is
    // 1003 * 1800 = 1805400 over 10000, and adding half the divisor gives 181 for 180.54.
    const Wide divisor = 100 * pow10(p->scale);
    const Wide product = static_cast<Wide>(c) * p->units;
    const Wide magnitude = product < 0 ? -product : product;
    const Wide rounded = (magnitude + divisor / 2) / divisor;
    return static_cast<std::int64_t>(product < 0 ? -rounded : rounded);
}

bool farApart(std::int64_t a, std::int64_t b)
{
    // A gap of one cent is accepted on either side: 1000 and 1001 agree, 1000 and 1002 do not.
    return a - b > 1 || b - a > 1;
}

// ---- identity numbers -------------------------------------------------------

bool allDigits(const std::string &s)
{
    // Empty text is not a number here; accessKey() relies on that to refuse an Id of the wrong
    // shape.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The modulus-11 check digit of `digits` with weights 2..`maxWeight` from the right.
int mod11(const std::string &digits, int maxWeight)
{
    // Expects digits only. For "123" the sum is 3*2 + 2*3 + 1*4 = 16, the remainder 5 and the
    // check digit 6.
    int sum = 0, weight = 2;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += (*it - '0') * weight;
        // After the highest weight the count starts again at 2, which is what sets a CNPJ (up to
        // 9) apart from a CPF (up to 11).
        weight = weight == maxWeight ? 2 : weight + 1;
    }
    // Remainders 0 and 1 would give 11 and 10, which are no single digits, so both map to 0.
    const int rest = sum % 11;
    return rest < 2 ? 0 : 11 - rest;
}

/// A CPF (11 digits, weights up to 11) or a CNPJ (14 digits, weights up to
/// 9): two modulus-11 check digits at the end, not one digit repeated.
bool checkDigitsValid(const std::string &number, std::size_t length, int maxWeight)
{
    // The length is tested first, so number[0] exists when it is read. The test for one repeated
    // digit is needed because a CPF such as 11111111111 satisfies both check digits.
    if (number.size() != length || !allDigits(number) || number == std::string(length, number[0]))
        return false;
    const std::string base = number.substr(0, length - 2);
    const int d1 = mod11(base, maxWeight);
    // The second digit also covers the first, taken as computed rather than as written; both are
    // then compared with the end of the number.
    const int d2 = mod11(base + char('0' + d1), maxWeight);
    return number[length - 2] - '0' == d1 && number[length - 1] - '0' == d2;
}

bool cnpjValid(const std::string &cnpj)
{
    return checkDigitsValid(cnpj, 14, 9);
}

bool cpfValid(const std::string &cpf)
{
    return checkDigitsValid(cpf, 11, 11);
}

std::string padded(const std::string &digits, std::size_t width)
{
    // Text that is already too long is not cut, so an oversized field shows up as a mismatch in
    // the access key instead of being hidden. "65" at width 3 becomes "065".
    return digits.size() >= width ? digits : std::string(width - digits.size(), '0') + digits;
}

std::string hexOf(const std::string &bytes)
{
    static const char *hex = "0123456789abcdef";
    std::string out;
    // Reading the bytes as unsigned keeps those above 127 from turning into negative table
    // indexes.
    for (const unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    }
    return out;
}

std::string sha1Hex(const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha1(), nullptr);
    return hexOf(std::string(reinterpret_cast<const char *>(digest), size));
}

bool sameNoCase(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        // Empty fields are kept: "a||b" gives three parts and an empty text gives one empty part.
        // On the last round end is npos, and the oversized length makes substr take the rest.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// ---- the rules ----------------------------------------------------------------

class Checker {
public:
    // Borrows the node and the options, so both must live as long as the Checker. run() moves the
    // findings out, which makes an instance good for one run.
    Checker(const xmlNode *nfe, const NfeRuleOptions &options) : m_nfe(nfe), m_options(options) {}

    std::vector<NfeRuleViolation> run()
    {
        m_inf = child(m_nfe, "infNFe");
        if (!m_inf) {
            // The other rules all read below infNFe; without it they would only pile up misleading
            // findings, so the run ends here.
            add(225, "Falha no Schema XML (infNFe ausente)");
            return std::move(m_found);
        }
        m_ide = child(m_inf, "ide");
        // items() fills the sums that totals() compares, and totals() sets m_vNF for payments(),
        // buyerAboveTheLimit() and qrCode(). With payments() first, the total would still be 0 and
        // an underpaid note would pass. accessKey() has to precede qrCode(), which compares
        // against m_key.
        items();
        totals();
        payments();
        accessKey();
        contingency();
        people();
        identification();
        buyerAboveTheLimit();
        qrCode();
        return std::move(m_found);
    }

private:
    void add(int code, const std::string &what)
    {
        // Code 0 marks a finding that carries no rejection number; its message then starts with
        // "Rejeição:" alone.
        m_found.push_back({code, "Rejeição" + (code ? " " + std::to_string(code) : std::string()) + ": " + what});
    }

    /// Item sums of the fields the totals repeat, in cents.
    struct Sums {
        std::int64_t vBC = 0, vICMS = 0, vICMSDeson = 0, vBCST = 0, vST = 0, vFCPST = 0, vProd = 0, vFrete = 0,
                     vSeg = 0, vDesc = 0, vII = 0, vIPI = 0, vIPIDevol = 0, vPIS = 0, vCOFINS = 0, vOutro = 0,
                     vTotTrib = 0;
        // Records that the field is present, not its amount: an item with a vTotTrib of 0.00 sets
        // it too.
        bool totTrib = false;
    } m_items;

    void items()
    {
        for (const xmlNode *det : children(m_inf, "det")) {
            const std::string n = "item " + [&] {
                // The attribute is a copy to be freed, like element content. An item without its
                // number is shown as "?" in the messages.
                xmlChar *attr = xmlGetProp(det, reinterpret_cast<const xmlChar *>("nItem"));
                std::string v = attr ? reinterpret_cast<const char *>(attr) : "?";
                xmlFree(attr);
                return v;
            }();
            const xmlNode *prod = child(det, "prod");
            if (productDiffers(text(prod, "qCom"), text(prod, "vUnCom"), text(prod, "vProd")))
                add(629, "Valor do Produto difere do produto Valor Unitário de Comercialização e Quantidade "
                         "Comercial (" + n + ": " + text(prod, "qCom") + " x " + text(prod, "vUnCom") + " <> "
                         + text(prod, "vProd") + ")");
            if (productDiffers(text(prod, "qTrib"), text(prod, "vUnTrib"), text(prod, "vProd")))
                add(630, "Valor do Produto difere do produto Valor Unitário de Tributação e Quantidade "
                         "Tributável (" + n + ")");
            // Only items marked with indTot 1 count toward the product total, while the discount
            // and the charges below are added whatever the mark.
            if (text(prod, "indTot") == "1")
                m_items.vProd += cents(text(prod, "vProd"));
            m_items.vDesc += cents(text(prod, "vDesc"));
            m_items.vFrete += cents(text(prod, "vFrete"));
            m_items.vSeg += cents(text(prod, "vSeg"));
            m_items.vOutro += cents(text(prod, "vOutro"));

            const xmlNode *imposto = child(det, "imposto");
            if (const xmlNode *tot = child(imposto, "vTotTrib")) {
                m_items.vTotTrib += cents(text(tot));
                m_items.totTrib = true;
            }
            // The ICMS element wraps a group whose name depends on the tax situation, so the first
            // element is taken under any name. Without one, icms is null and its amounts read as
            // 0.
            const auto groups = children(child(imposto, "ICMS"));
            const xmlNode *icms = groups.empty() ? nullptr : groups.front();
            m_items.vBC += cents(text(icms, "vBC"));
            m_items.vICMS += cents(text(icms, "vICMS"));
            m_items.vICMSDeson += cents(text(icms, "vICMSDeson"));
            m_items.vBCST += cents(text(icms, "vBCST"));
            m_items.vST += cents(text(icms, "vICMSST"));
            m_items.vFCPST += cents(text(icms, "vFCPST"));
            substitution(icms, prod, n);
            registration(prod, n);
            bases(icms, imposto, prod, n);
            for (const xmlNode *g : children(child(imposto, "PIS")))
                m_items.vPIS += cents(text(g, "vPIS"));
            for (const xmlNode *g : children(child(imposto, "COFINS")))
                m_items.vCOFINS += cents(text(g, "vCOFINS"));
            m_items.vII += cents(text(child(imposto, "II"), "vII"));
            // The amount is looked up under IPITrib alone; an IPI element without that group adds
            // nothing.
            m_items.vIPI += cents(text(child(child(imposto, "IPI"), "IPITrib"), "vIPI"));
            // The returned IPI is in impostoDevol, a sibling of imposto under det, so it needs a
            // path of its own.
            m_items.vIPIDevol += cents(text(child(child(det, "impostoDevol"), "IPI"), "vIPIDevol"));
        }
    }

    /// Rule 806: an item under tax substitution names its CEST.
    void substitution(const xmlNode *icms, const xmlNode *prod, const std::string &n)
    {
        static const std::vector<std::string> cst{"10", "30", "60", "70", "90"};
        static const std::vector<std::string> csosn{"201", "202", "203", "500", "900"};
        const std::string code = text(icms, "CST");
        const std::string sn = text(icms, "CSOSN");
        // Either code list can put the item under substitution. An item with neither code does
        // not, and the message shows the CST when there is one.
        const bool st = (!code.empty() && std::find(cst.begin(), cst.end(), code) != cst.end())
                        || (!sn.empty() && std::find(csosn.begin(), csosn.end(), sn) != csosn.end());
        if (st && text(prod, "CEST").empty())
            add(806, "Operação com ICMS-ST sem informação do CEST (" + n + ", CST/CSOSN "
                     + (code.empty() ? sn : code) + ")");
    }

    /// Rules 725 and 777: a consumer note's items are internal sales (CFOP
    /// 5.xxx, only those of a sale to a consumer) of goods with their complete NCM (8 digits).
    void registration(const xmlNode *prod, const std::string &n)
    {
        static const std::vector<std::string> consumerSales = {"5101", "5102", "5103", "5104", "5115",
                                                                 "5405", "5656", "5667", "5933"};
        const std::string cfop = text(prod, "CFOP");
        // A missing CFOP reads as empty text, is not in the list and is reported like a wrong one.
        if (std::find(consumerSales.begin(), consumerSales.end(), cfop) == consumerSales.end())
            add(725, "NFC-e com CFOP inválido (" + n + ", CFOP " + cfop + ")");
        const std::string ncm = text(prod, "NCM");
        if (ncm.size() != 8 || !allDigits(ncm))
            add(777, "Obrigatória a informação do NCM completo (" + n + ", NCM " + ncm + ")");
    }

    /// The bases follow what the item is sold for: its value net of its
    /// discount plus the accessory charges (an unconditional discount is
    /// no part of the ICMS base), less the ICMS reduction; each tax is its
    /// base times its rate.
    void bases(const xmlNode *icms, const xmlNode *imposto, const xmlNode *prod, const std::string &n)
    {
        // With vProd 100.00, vDesc 10.00 and vFrete 5.00 the net value is 10000 - 1000 + 500 =
        // 9500 cents.
        const std::int64_t net = cents(text(prod, "vProd")) - cents(text(prod, "vDesc")) + cents(text(prod, "vOutro"))
                                 + cents(text(prod, "vFrete")) + cents(text(prod, "vSeg"));
        // Only a tax charged at a rate has a base to follow the item.
        const auto taxed = [](const xmlNode *group, const std::string &rate) {
            const auto r = decimal(text(group, rate));
            // Only the sign of the rate matters, so its scale can be ignored. A group without vBC,
            // or with a rate of 0.00 or an unreadable one, is skipped.
            return child(group, "vBC") && r && r->units > 0;
        };
        if (taxed(icms, "pICMS")) {
            const std::int64_t vBC = cents(text(icms, "vBC"));
            std::int64_t expected = net;
            // A net value of 9500 with a pRedBC of 10.00 gives 9500 - 950 = 8550. A reduction that
            // is no number counts as none, so the base must then equal the full net value.
            if (child(icms, "pRedBC"))
                expected = net - percentOf(net, text(icms, "pRedBC")).value_or(0);
            if (farApart(vBC, expected))
                add(0, "Base de cálculo do ICMS difere do valor líquido do item (" + n + ": vBC " + money(vBC)
                           + ", valor líquido " + money(net) + (child(icms, "pRedBC") ? " reduzido " + money(expected) : "")
                           + ")");
            // The tax is worked out from the base as written, not from the expected one, so a
            // wrong base is not reported a second time as a wrong tax.
            const auto tax = percentOf(vBC, text(icms, "pICMS"));
            if (!tax || farApart(cents(text(icms, "vICMS")), *tax))
                add(528, "Valor do ICMS difere do produto BC e Alíquota (" + n + ": vICMS " + text(icms, "vICMS")
                             + ", vBC " + text(icms, "vBC") + " x " + text(icms, "pICMS") + "%)");
        }
        for (const char *tax : {"PIS", "COFINS"}) {
            for (const xmlNode *g : children(child(imposto, tax))) {
                // The field names are built from the tax name: pPIS and vPIS, pCOFINS and vCOFINS.
                const std::string rate = std::string("p") + tax;
                if (!taxed(g, rate))
                    continue;
                const std::int64_t vBC = cents(text(g, "vBC"));
                if (farApart(vBC, net))
                    add(0, std::string("Base de cálculo do ") + tax + " difere do valor líquido do item (" + n
                               + ": vBC " + money(vBC) + ", valor líquido " + money(net) + ")");
                const auto value = percentOf(vBC, text(g, rate));
                if (!value || farApart(cents(text(g, std::string("v") + tax)), *value))
                    add(0, std::string("Valor do ") + tax + " difere do produto BC e Alíquota (" + n + ")");
            }
        }
    }

    void totals()
    {
        const xmlNode *tot = child(child(m_inf, "total"), "ICMSTot");
        const auto compare = [&](int code, const char *field, std::int64_t items, const char *what) {
            // Unlike the item checks, this one allows no cent of difference. A total field that is
            // absent reads as 0 and so passes only when the items add up to 0.
            const std::int64_t total = cents(text(tot, field));
            if (total != items)
                add(code, std::string(what) + " (" + field + " " + money(total) + ", itens " + money(items) + ")");
        };
        compare(531, "vBC", m_items.vBC, "Total da BC ICMS difere do somatório dos itens");
        compare(532, "vICMS", m_items.vICMS, "Total do ICMS difere do somatório dos itens");
        compare(533, "vBCST", m_items.vBCST, "Total da BC ICMS-ST difere do somatório dos itens");
        compare(534, "vST", m_items.vST, "Total do ICMS-ST difere do somatório dos itens");
        compare(535, "vFrete", m_items.vFrete, "Total do Frete difere do somatório dos itens");
        compare(536, "vSeg", m_items.vSeg, "Total do Seguro difere do somatório dos itens");
        compare(537, "vDesc", m_items.vDesc, "Total do Desconto difere do somatório dos itens");
        compare(564, "vProd", m_items.vProd, "Total do Produto / Serviço difere do somatório dos itens");
        compare(601, "vII", m_items.vII, "Total do II difere do somatório dos itens");
        compare(602, "vPIS", m_items.vPIS, "Total do PIS difere do somatório dos itens sujeitos ao ICMS");
        compare(603, "vCOFINS", m_items.vCOFINS, "Total do COFINS difere do somatório dos itens sujeitos ao ICMS");
        compare(604, "vOutro", m_items.vOutro, "Total do vOutro difere do somatório dos itens");
        if (m_items.totTrib || child(tot, "vTotTrib"))
            compare(685, "vTotTrib", m_items.vTotTrib,
                    "Total do Valor Aproximado dos Tributos difere do somatório dos itens");

        const auto t = [&](const char *field) { return cents(text(tot, field)); };
        // Works on the totals as written, not on the item sums, so it tests the block against
        // itself. vProd 100.00, vDesc 10.00 and vST 5.00 with the rest at zero ask for a vNF of
        // 95.00.
        const std::int64_t formula = t("vProd") - t("vDesc") - t("vICMSDeson") + t("vST") + t("vFCPST")
                                     + t("vFrete") + t("vSeg") + t("vOutro") + t("vII") + t("vIPI")
                                     + t("vIPIDevol");
        // The written total is kept even when the formula disagrees; the later rules measure
        // against what the note states.
        m_vNF = t("vNF");
        if (m_vNF != formula)
            add(610, "Total da NF difere do somatório dos Valores compõe o valor Total da NF (vNF "
                         + money(m_vNF) + ", calculado " + money(formula) + ")");
    }

    void payments()
    {
        const xmlNode *pag = child(m_inf, "pag");
        std::int64_t paid = 0;
        int index = 0;
        for (const xmlNode *det : children(pag, "detPag")) {
            ++index;
            const std::string tPag = text(det, "tPag");
            const std::int64_t value = cents(text(det, "vPag"));
            paid += value;
            // Type 90 may have no amount. For the others a negative amount is given code 225, and
            // zero is reported without a code.
            if (tPag != "90" && value <= 0)
                add(value < 0 ? 225 : 0, "Pagamento " + std::to_string(index) + " (tPag " + tPag
                                             + ") com vPag " + money(value) + " (deve ser positivo)");
            // Only the presence of the card group is checked, not what it contains.
            if ((tPag == "03" || tPag == "04" || tPag == "17") && !child(det, "card"))
                add(391, "Não informados os dados do cartão de crédito / débito nas Formas de Pagamento da "
                         "Nota Fiscal (pagamento " + std::to_string(index) + ")");
        }
        const std::int64_t change = cents(text(pag, "vTroco"));
        if (change < 0)
            add(225, "Falha no Schema XML (vTroco negativo)");
        // At most one of the three findings is made. For a total of 95.00 and payments of 100.00,
        // a vTroco of 5.00 passes, none gives 866 and 4.00 gives 869. Change on an exact payment
        // also ends in 869, since the difference is 0.
        if (paid < m_vNF)
            add(865, "Total dos pagamentos menor que o total da nota (" + money(paid) + " < " + money(m_vNF) + ")");
        else if (paid > m_vNF && change == 0)
            add(866, "Ausência de troco quando o valor dos pagamentos informados for maior que o total da nota ("
                         + money(paid) + " > " + money(m_vNF) + ")");
        else if (change != 0 && change != paid - m_vNF)
            add(869, "Valor do troco incorreto (vTroco " + money(change) + ", pagamentos - vNF "
                         + money(paid - m_vNF) + ")");
    }

    void accessKey()
    {
        xmlChar *attr = xmlGetProp(m_inf, reinterpret_cast<const xmlChar *>("Id"));
        const std::string id = attr ? reinterpret_cast<const char *>(attr) : "";
        xmlFree(attr);
        // The Id is "NFe" plus 44 characters, 47 in all. Another shape leaves the key empty, which
        // the digit test below refuses.
        m_key = id.size() == 47 && id.compare(0, 3, "NFe") == 0 ? id.substr(3) : std::string();
        if (!allDigits(m_key)) {
            add(502, "Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos correspondentes ("
                         + id + ")");
            // A key with a letter in it got this far, so it is emptied: m_key holds either 44
            // digits or nothing.
            m_key.clear();
            return;
        }
        const std::string dhEmi = text(m_ide, "dhEmi");
        const xmlNode *emit = child(m_inf, "emit");
        // An issuer without a CNPJ is entered by its CPF, zero-filled to the same 14 places.
        const std::string issuer = text(emit, "CNPJ").empty() ? padded(text(emit, "CPF"), 14) : text(emit, "CNPJ");
        // The widths add up to the 44 digits: state 2, year and month 4, issuer 14, model 2,
        // series 3, number 9, emission type 1, code 8, check digit 1. The year and month are cut
        // from dhEmi by position; when that is too short they are left out and the comparison
        // fails.
        const std::string expected = padded(text(m_ide, "cUF"), 2)
                                     + (dhEmi.size() >= 7 ? dhEmi.substr(2, 2) + dhEmi.substr(5, 2) : "")
                                     + issuer + padded(text(m_ide, "mod"), 2) + padded(text(m_ide, "serie"), 3)
                                     + padded(text(m_ide, "nNF"), 9) + text(m_ide, "tpEmis")
                                     + padded(text(m_ide, "cNF"), 8) + text(m_ide, "cDV");
        if (expected != m_key)
            add(502, "Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos correspondentes ("
                         + m_key + " <> " + expected + ")");
        // Tests the key's last digit against its own first 43. This is separate from the
        // comparison above, which a wrong cDV repeated in the Id would pass.
        if (mod11(m_key.substr(0, 43), 9) != m_key[43] - '0')
            add(236, "Chave de Acesso com dígito verificador inválido (" + m_key + ")");
    }

    void contingency()
    {
        if (text(m_ide, "tpEmis") != "9")
            return;
        if (text(m_ide, "dhCont").empty() || text(m_ide, "xJust").empty())
            add(557, "A Justificativa de entrada em contingência deve ser informada");
    }

    /// Rule 897: the numeric code is neither the note's number nor one of
    /// the codes anyone could guess.
    void numericCode()
    {
        static const std::vector<std::string> guessable = {
            "00000000", "11111111", "22222222", "33333333", "44444444", "55555555", "66666666", "77777777",
            "88888888", "99999999", "12345678", "23456789", "34567890", "45678901", "56789012", "67890123",
            "78901234", "89012345", "90123456", "01234567", "87654321", "98765432", "09876543", "10987654",
            "21098765", "32109876", "43210987", "54321098", "65432109", "76543210"};
        const std::string cNF = text(m_ide, "cNF");
        // Compared as numbers, so leading zeros do not hide a match: cNF 00001234 equals nNF 1234.
        const bool sameAsNumber = allDigits(cNF) && allDigits(text(m_ide, "nNF")) && !cNF.empty()
                                  && std::stoll(cNF) == std::stoll("0" + text(m_ide, "nNF"));
        if (cNF.size() != 8 || !allDigits(cNF) || sameAsNumber
            || std::find(guessable.begin(), guessable.end(), cNF) != guessable.end())
            add(897, "Código numérico em formato inválido (cNF " + cNF + ", nNF " + text(m_ide, "nNF") + ")");
    }

    /// Rules 707 and 266: a consumer note is an internal operation, in a
    /// series of the issuers' range (0 to 889).
    void identification()
    {
        // Runs for any model, so it comes before the return; the rules below apply to model 65
        // only.
        numericCode();
        if (text(m_ide, "mod") != "65")
            return;
        if (text(m_ide, "idDest") != "1")
            add(707, "NFC-e para operação interestadual ou com o exterior (idDest " + text(m_ide, "idDest") + ")");
        const auto serie = decimal(text(m_ide, "serie"));
        // A missing series or one with decimals, such as "1.0", is refused; 889 passes and 890
        // does not.
        if (!serie || serie->scale != 0 || serie->units > 889)
            add(266, "Série utilizada fora da faixa permitida no Web Service (0-889) (série " + text(m_ide, "serie")
                         + ")");
    }

    /// Rule 750: above R$ 200.000,00 the consumer is identified.
    void buyerAboveTheLimit()
    {
        const xmlNode *dest = child(m_inf, "dest");
        // The CPF and CNPJ must have content, while idEstrangeiro counts by being there, even when
        // empty.
        const bool identified = !text(dest, "CPF").empty() || !text(dest, "CNPJ").empty() || child(dest, "idEstrangeiro");
        // The limit is in cents, and a total of exactly 200000.00 is still allowed without a
        // buyer.
        if (m_vNF > 20000000 && !identified)
            add(750, "NFC-e com valor total superior ao permitido para destinatário não identificado (vNF "
                         + money(m_vNF) + ")");
    }

    void people()
    {
        const xmlNode *emit = child(m_inf, "emit");
        // Tests for the element, not its text: an absent number is skipped here, an empty one is
        // invalid.
        if (child(emit, "CNPJ") && !cnpjValid(text(emit, "CNPJ")))
            add(207, "CNPJ do emitente inválido (" + text(emit, "CNPJ") + ")");
        const xmlNode *dest = child(m_inf, "dest");
        if (child(dest, "CPF") && !cpfValid(text(dest, "CPF")))
            add(237, "CPF do destinatário inválido (" + text(dest, "CPF") + ")");
        if (child(dest, "CNPJ") && !cnpjValid(text(dest, "CNPJ")))
            add(208, "CNPJ do destinatário inválido (" + text(dest, "CNPJ") + ")");
        const xmlNode *respTec = child(m_inf, "infRespTec");
        // Once the group exists its CNPJ is required, since a missing one reads as empty and fails
        // the check.
        if (respTec && !cnpjValid(text(respTec, "CNPJ")))
            add(0, "CNPJ do Responsável Técnico inválido (" + text(respTec, "CNPJ") + ")");
    }

    void qrCode()
    {
        const std::string url = text(child(m_nfe, "infNFeSupl"), "qrCode");
        if (url.empty()) {
            add(394, "Nota Fiscal sem a informação do QR-Code");
            return;
        }
        const std::size_t at = url.find("p=");
        // Without "p=" the split yields a single empty part, so the count test below ends the
        // method before the offset is used again.
        const std::vector<std::string> p = split(at == std::string::npos ? std::string() : url.substr(at + 2), '|');
        const bool offline = text(m_ide, "tpEmis") == "9";
        // The count is tested before any field is read, which keeps the indexes below in range: 8
        // fields for an offline note, 5 otherwise. The offline form adds the day, the total and
        // the digest.
        if (p.size() != (offline ? 8u : 5u) || p[1] != "2") {
            add(398, "Parâmetro nVersao do QR-Code difere do previsto (" + url + ")");
            return;
        }
        if (p[0] != m_key)
            add(397, "Parâmetro do QR-Code divergente da Nota Fiscal (chAcesso " + p[0] + ")");
        if (p[2] != text(m_ide, "tpAmb"))
            add(397, "Parâmetro do QR-Code divergente da Nota Fiscal (tpAmb " + p[2] + ")");
        if (offline) {
            const std::string dhEmi = text(m_ide, "dhEmi");
            if (dhEmi.size() < 10 || p[3] != dhEmi.substr(8, 2))
                add(397, "Parâmetro do QR-Code divergente da Nota Fiscal (dia da emissão " + p[3] + ")");
            // The amount must be written just as money() writes it: "95.0" has the right value for
            // 95.00 but is refused.
            if (cents(p[4]) != m_vNF || p[4] != money(m_vNF))
                add(397, "Parâmetro do QR-Code divergente da Nota Fiscal (vNF " + p[4] + ")");
            const std::string digest = text(descendant(child(m_nfe, "Signature"), "DigestValue"));
            // The hex is taken from the characters of the DigestValue text as they stand, without
            // decoding it first: a leading "A" appears as 41.
            if (!sameNoCase(p[5], hexOf(digest)))
                add(397, "Parâmetro do QR-Code divergente da Nota Fiscal (digVal)");
        }
        // The hash needs the caller's csc; with none given, this rule is skipped.
        if (!m_options.csc.empty()) {
            // The hash covers the text after "p=" up to the last separator, with the csc appended
            // directly. For p=K|2|1|1|H that is "K|2|1|1" followed by the csc, and H is the
            // expected result in hex of either case.
            const std::string signedPart = url.substr(at + 2, url.rfind('|') - at - 2);
            if (!sameNoCase(p.back(), sha1Hex(signedPart + m_options.csc)))
                add(464, "Código de Hash no QR-Code difere do calculado");
        }
    }

    const xmlNode *m_nfe;
    const NfeRuleOptions &m_options;
    const xmlNode *m_inf = nullptr;
    const xmlNode *m_ide = nullptr;
    // In cents, as the note states it; 0 until totals() has run.
    std::int64_t m_vNF = 0;
    std::string m_key;
    std::vector<NfeRuleViolation> m_found;
};

struct DocFree {
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};

} // namespace

std::vector<NfeRuleViolation> CheckNfeRules(const std::string &xml, const NfeRuleOptions &options)
{
    // NONET bars network access while parsing, and the other flags keep parser messages off the
    // error output. Malformed text gives a null document, which ends in the 225 answer below.
    const std::unique_ptr<xmlDoc, DocFree> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR
                                                                                       | XML_PARSE_NOWARNING));
    const xmlNode *root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // The note may be the root itself or sit directly under a wrapping element; it is not searched
    // for any deeper.
    const xmlNode *nfe = named(root, "NFe") ? root : child(root, "NFe");
    if (!nfe)
        return {{225, "Rejeição 225: Falha no Schema XML (nenhum NFe no documento)"}};
    // The violations own their strings, so they stay valid when the tree is freed on return.
    return Checker(nfe, options).run();
}

std::string DescribeNfeRuleViolations(const std::vector<NfeRuleViolation> &violations)
{
    // Gives one message per line and an empty string when there are no violations.
    std::string text;
    for (const auto &v : violations)
        text += v.message + "\n";
    return text;
}

} // namespace zel::testing
