/*
 * Turns one stored sale into the note object handed to the invoice service, and that object into
 * JSON text. MontaNota loads the sale row and fills a single note in a fixed order: header, items,
 * payments. The item step depends on the header step, because it reads the discount, expense,
 * gross value, id and tax regime left on the note. Sale-level figures are shared out in whole
 * cents, then the tax bases are worked out from the final shares, and the approximate taxes come
 * last. A missing sale or point of sale throws, while a missing customer or product just leaves
 * its fields unfilled.
 */
#include "checkout/sale/sale_document.h"

#include "checkout/sale/money_text.h"
#include "common/json/basic_json.h"
#include "common/log/log.h"
#include "common/persist/secret_codec.h"
#include "common/util/certificado_pfx.h"
#include "common/util/datetime.h"
#include "common/util/numbers.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zel::checkout {

namespace {

double r2(double v) { return RoundValue(v, 2); }

// Reduces a formatted code to its digits, so that "8471.30-12" is looked up as "84713012"; text
// without digits gives an empty string. The cast matters because isdigit is undefined for a
// negative char.
std::string soDigitos(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

// Expects mov to stand on the sale's row. The point of sale has to be read before the customer,
// since the choice of the buyer's CPF compares the customer with the consumer code taken from it.
void cabecalho(db::Connection &cx, sale::TNota &nota, const db::ResultSet &mov)
{
    // Ordering by ID makes the choice repeatable should two rows share the code: the lowest id
    // wins.
    auto pv = cx.execute("SELECT FIRST 1 * FROM PONTOVENDA WHERE CODIGO = ? ORDER BY ID",
                         {mov.getString("PONTOVENDACODIGO")});
    if (pv.empty())
        throw std::runtime_error("Ponto de venda da venda não encontrado: " + mov.getString("PONTOVENDACODIGO"));
    nota.FilialRazaoSocial = pv.getString("FILIALRAZAOSOCIAL");
    nota.FilialNomeFantasia = pv.getString("FILIALNOMEFANTASIA");
    nota.FilialInscricaoEstadual = pv.getString("FILIALINSCRICAOESTADUAL");
    nota.FilialCnpj = pv.getString("FILIALCNPJ");
    nota.FilialRua = pv.getString("FILIALRUA");
    nota.FilialNumero = pv.getString("FILIALNUMERO");
    nota.FilialBairro = pv.getString("FILIALBAIRRO");
    nota.FilialComplemento = pv.getString("FILIALCOMPLEMENTO");
    nota.FilialCidadeNome = pv.getString("FILIALCIDADENOME");
    nota.FilialCidadeIbge = pv.getString("FILIALCIDADEIBGE");
    nota.FilialEstado = pv.getString("FILIALESTADO");
    nota.FilialCep = pv.getString("FILIALCEP");
    nota.FilialTelefone = pv.getString("FILIALTELEFONE");
    nota.FilialEmail = pv.getString("FILIALEMAIL");
    nota.FilialDadosProcon = pv.getString("FILIALDADOSPROCON");
    nota.FilialCodClienteConsumidor = pv.getString("CODIGOCLIENTECONSUMIDOR");
    // The same code is kept under two field names, so a change to one must be made to the other.
    nota.FilialCodigoClienteConsumidor = nota.FilialCodClienteConsumidor;
    nota.FilialTipoDocumentoFinanceiro = pv.getString("TIPODOCUMENTOFINANCEIRO");
    nota.FilialCRT = pv.getInt("FILIALCODIGOREGIMETRIBUTARIO");
    // The certificate, its password and the CSC are kept encrypted at rest
    // (the sync agent writes them through the entity): read here row by
    // row, they are opened with the database's codec.
    const auto codec = persist::SecretCodecFor(&cx);
    // A NULL column gives an empty string, and without a codec the stored text is passed on as it
    // is. The column name serves both to read the value and to tell the codec what it is opening,
    // so the two cannot drift apart.
    const auto segredo = [&](const char *coluna) {
        if (pv.isNull(coluna))
            return std::string();
        const std::string guardado = pv.getString(coluna);
        return codec ? codec->DecodeText({"PONTOVENDA", coluna}, guardado) : guardado;
    };
    // The column holds the Base64 of the PFX's Base64 text; the service
    // takes the inner text.
    if (!pv.isNull("FILIALCERTIFICADODIGITALPFX")) {
        // The codec works on the stored bytes and must run before CertificadoDoPontoVenda, which
        // expects the opened text.
        auto bytes = pv.value("FILIALCERTIFICADODIGITALPFX").asBytes();
        if (codec)
            bytes = codec->DecodeBytes({"PONTOVENDA", "FILIALCERTIFICADODIGITALPFX"}, bytes);
        nota.FilialCertificadoDigitalPfx = CertificadoDoPontoVenda(std::string(bytes.begin(), bytes.end()));
    }
    // Stays in its scrambled form; only the service turns it back.
    nota.FilialSenhaCertificado = segredo("FILIALSENHACERTIFICADO");
    nota.FilialSerie = pv.getString("SERIE");
    nota.FilialCodigoToken = segredo("CODIGOTOKEN");
    nota.FilialNumeroToken = pv.getInt("NUMEROTOKEN");
    nota.FilialAmbienteNFe = pv.getInt("FILIALAMBIENTENFE");
    nota.FilialUfEventoFiscal = pv.getString("UFVIGENCIAEVENTOFISCAL");
    nota.FilialDataEventoFiscal = pv.getDate("DATAINICIOEVENTOFISCAL");

    // The last user logged in at the point of sale is the fallback; the user recorded on the sale
    // replaces it when that row exists and has a name.
    nota.NomeUsuario = pv.getString("ULTIMOUSUARIOLOGADO");
    if (!mov.isNull("USUARIOID")) {
        auto u = cx.execute("SELECT NOME FROM USUARIO WHERE ID = ?", {mov.getInt("USUARIOID")});
        if (!u.empty() && !u.getString(0).empty())
            nota.NomeUsuario = u.getString(0);
    }

    nota.PontoVendaCodigo = mov.getString("PONTOVENDACODIGO");
    nota.Id = mov.getInt("ID");
    nota.DataEmissao = mov.getDate("DATAEMISSAO");
    nota.Serie = mov.getString("SERIE");
    nota.Numero = mov.getString("NUMERO");
    // In this mask nn stands for minutes, since mm is already the month. A sale without an opening
    // moment leaves the field untouched.
    if (!mov.isNull("DATAHORAABERTURA"))
        nota.DataHoraAbertura = FormatDateTime("yyyy-mm-dd hh:nn:ss", mov.getDateTime("DATAHORAABERTURA").value);
    nota.CondicaoPagamentoCodigo = mov.getString("CONDICAOPAGAMENTOCODIGO");
    // At this point the note holds the sale-level discount alone; itens adds the items' own
    // discounts to it later. Money is rounded to cents here, while the percentage below keeps its
    // full precision.
    nota.Desconto = r2(mov.getDouble("DESCONTO"));
    nota.Despesa = r2(mov.getDouble("DESPESA"));
    nota.ValorBruto = r2(mov.getDouble("VALORBRUTO"));
    nota.ValorLiquido = r2(mov.getDouble("VALORLIQUIDO"));
    nota.PercentualDesconto = mov.getDouble("PERCENTUALDESCONTO");

    // The return for a missing customer skips only the buyer's fields because they are the last
    // thing filled; a header field added below this block would be lost for such sales.
    auto cli = cx.execute("SELECT FIRST 1 * FROM CLIENTE WHERE CODIGO = ? ORDER BY ID", {mov.getString("CLIENTECODIGO")});
    if (cli.empty())
        return;
    const std::string cpfVenda = mov.getString("CPFCLIENTEMOVIMENTO");
    // The CPF typed in for the sale counts only when the customer is the generic consumer and the
    // CPF is not empty. A registered customer keeps the document of the register, whatever was
    // typed.
    const bool consumidor = cli.getString("CODIGO") == nota.FilialCodClienteConsumidor;
    nota.ClienteCpf = consumidor && !cpfVenda.empty() ? cpfVenda : cli.getString("CPFCNPJ");
    nota.ClienteRazaoSocial = cli.getString("NOME");
    nota.ClienteRua = cli.getString("RUA");
    nota.ClienteNumero = cli.getString("NUMERO");
    nota.ClienteBairro = cli.getString("BAIRRO");
    nota.ClienteComplemento = cli.getString("COMPLEMENTO");
    nota.ClienteCep = cli.getString("CEP");
    nota.ClienteCidadeNome = cli.getString("CIDADE");
    nota.ClienteCidadeIbge = cli.getString("CIDADECODIGO");
    nota.ClienteEstado = cli.getString("ESTADO");
    nota.ClientePais = cli.getString("PAIS");
    nota.ClienteCodigo = cli.getString("CODIGO");
}

// Matches the code exactly and returns the rows by ID; the caller reads the first one. The code
// must already be reduced to digits.
db::ResultSet linhasIbpt(db::Connection &cx, const std::string &ncm)
{
    return cx.execute("SELECT ALIQUOTANACIONAL, ALIQUOTAIMPORTADA, ALIQUOTAESTADUAL, CHAVE FROM IBPT"
                      " WHERE TABELA = 0 AND NCM = ? ORDER BY ID",
                      {ncm});
}

// Estimates the taxes from the rate table, first with the item's full code and then with its first
// four digits. With no row in either case the tax fields stay as they were. Must run after the
// discount shares are final, because the base is net of them.
void tributos(db::Connection &cx, sale::TItensNota &item)
{
    const std::string n = soDigitos(item.NCM);
    auto ibpt = linhasIbpt(cx, n);
    // The short code is tried as well when the full code has a row whose national rate is NULL or
    // not above zero. Taking substr from position 0 is valid for a code shorter than four digits,
    // even an empty one.
    if (ibpt.empty() || ibpt.isNull("ALIQUOTANACIONAL") || !(ibpt.getDouble("ALIQUOTANACIONAL") > 0))
        ibpt = linhasIbpt(cx, n.substr(0, 4));
    if (ibpt.empty())
        return;
    // Value net of discount, without the surcharge share: an item of 100.00 with 10.00 off has a
    // base of 90.00, and a rate of 20 percent gives 18.00.
    const double base = item.PrecoTotal - item.ValorDesc;
    if (!ibpt.isNull("ALIQUOTANACIONAL")) {
        // Any origin other than "0" takes the rate for imported goods, but the result goes into
        // the same national field.
        const double aliquota = item.OrigemMercadoria != "0" ? ibpt.getDouble("ALIQUOTAIMPORTADA")
                                                             : ibpt.getDouble("ALIQUOTANACIONAL");
        item.ValorTributoNacional = r2(aliquota / 100 * base);
    }
    if (!ibpt.isNull("ALIQUOTAESTADUAL"))
        item.ValorTributoEstadual = r2(ibpt.getDouble("ALIQUOTAESTADUAL") / 100 * base);
    if (!ibpt.isNull("CHAVE"))
        item.ChaveIbpt = ibpt.getString("CHAVE");
}

/// One item's share of a sale figure, in cents: what it starts with, the
/// most it can take and its value (the order of absorbing the remainder).
struct Parte {
    // Both input and output: the caller puts the proportional share here and repartir overwrites
    // it with the final one.
    std::int64_t centavos = 0;
    std::int64_t limite = std::numeric_limits<std::int64_t>::max();
    // Used for the order alone; it never limits the share.
    std::int64_t valor = 0;
};

/// Makes the shares add up to `total` cents. Each share is kept within 0
/// and its limit; the rounding remainder then moves over the items that can
/// still absorb it, a cent (or an even part of a large remainder) at a
/// time, the largest item first and, among equal items, the later one
/// first. Rounding one by one and putting the difference on the last item
/// could leave that item negative or above its value, which the invoice's
/// schema and rules refuse. Answers the cents that no item could take (0
/// unless the total exceeds what the items can take together).
std::int64_t repartir(std::vector<Parte> &partes, std::int64_t total)
{
    // Signed: above zero there are cents still to hand out, below zero cents to take back. The
    // shares plus resto equal the total after each move. With a total of 100 and three equal items
    // starting at 33, resto is 1 and the last item ends with 34.
    std::int64_t resto = total;
    for (auto &p : partes) {
        // An item whose own discount exceeds its value arrives with a negative limit. Raising the
        // limit to 0 keeps the clamp's bounds in order, as std::clamp requires, and gives that
        // item nothing.
        p.centavos = std::clamp<std::int64_t>(p.centavos, 0, std::max<std::int64_t>(p.limite, 0));
        resto -= p.centavos;
    }
    std::vector<std::size_t> ordem(partes.size());
    // The indices start reversed so that the stable sort keeps later items ahead of earlier ones
    // of equal value.
    for (std::size_t i = 0; i < ordem.size(); ++i)
        ordem[i] = ordem.size() - 1 - i;
    std::stable_sort(ordem.begin(), ordem.end(),
                     [&](std::size_t a, std::size_t b) { return partes[a].valor > partes[b].valor; });
    // Each pass moves at least one cent or leaves through the break, so the loop ends. The sign of
    // resto cannot flip, because no move is larger than what is left.
    while (resto != 0) {
        const bool sobe = resto > 0;
        const auto folga = [&](const Parte &p) { return sobe ? p.limite - p.centavos : p.centavos; };
        // Counted afresh in each pass, since items that reached their limit, or zero when taking
        // back, no longer share in the next one.
        const auto aptas = std::count_if(partes.begin(), partes.end(), [&](const Parte &p) { return folga(p) > 0; });
        if (aptas == 0)
            break;
        // With 10 cents left and three items able to take them, the first pass gives 3 to each;
        // the second has 1 cent left, the division gives 0 and the minimum of 1 sends it to the
        // largest item.
        const std::int64_t passo = std::max<std::int64_t>(1, (sobe ? resto : -resto) / aptas);
        for (std::size_t i : ordem) {
            if (resto == 0)
                break;
            Parte &p = partes[i];
            // The smallest of the step, the item's own room and what remains, so neither the limit
            // nor the total is overshot.
            const std::int64_t move = std::min({passo, folga(p), sobe ? resto : -resto});
            if (move <= 0)
                continue;
            p.centavos += sobe ? move : -move;
            resto += sobe ? -move : move;
        }
    }
    return resto;
}

// Expects a note with its header filled and no items yet. The share lists and the reductions are
// matched to nota.Itens by position, so each row must add exactly one entry to every list in use.
void itens(db::Connection &cx, sale::TNota &nota)
{
    // Copied before the loop, which adds the items' own discounts to nota.Desconto; sharing out
    // that running total would count those discounts twice.
    const double descontoVenda = nota.Desconto;
    // A sale without a gross value has nothing to share out.
    const bool rateiaDesconto = descontoVenda > 0 && nota.ValorBruto != 0;
    const bool rateiaDespesa = nota.Despesa > 0;
    std::vector<Parte> partesDesconto;
    std::vector<Parte> partesDespesa;
    std::vector<double> reducoes;  // each item's ICMS base reduction, percent
    // The IS NULL test is needed because in SQL a NULL status compared with 'C' is not true, and
    // such items would be dropped along with the cancelled ones.
    auto rows = cx.execute("SELECT * FROM MOVIMENTOITEM WHERE MOVIMENTOID = ? AND"
                           " (STATUS IS NULL OR STATUS <> 'C') ORDER BY ID",
                           {nota.Id});
    for (rows.first(); !rows.eof(); rows.next()) {
        auto &item = nota.AddItem();
        item.ProdutoCodigo = rows.getString("PRODUTOCODIGO");
        item.Quantidade = rows.getDouble("QUANTIDADE");
        item.PrecoUnitario = rows.getDouble("PRECOUNITARIO");
        item.PrecoTotal = rows.getDouble("PRECOTOTAL");
        item.NaturezaCodigo = rows.getString("NATUREZACODIGO");
        item.BaseCalculoIcms = rows.getDouble("BASECALCULOICMS");
        item.AliquotaIcms = rows.getDouble("ALIQUOTAICMS");
        item.ValorIcms = rows.getDouble("VALORICMS");
        item.BaseCalculoPis = rows.getDouble("BASECALCULOPIS");
        item.AliquotaPis = rows.getDouble("ALIQUOTAPIS");
        item.ValorPis = rows.getDouble("VALORPIS");
        item.BaseCalculoCofins = rows.getDouble("BASECALCULOCOFINS");
        item.AliquotaCofins = rows.getDouble("ALIQUOTACOFINS");
        item.ValorCofins = rows.getDouble("VALORCOFINS");

        // The item's own discount joins the note's total at once; the share of the sale's discount
        // is added to the item further down.
        if (!rows.isNull("DESCONTOITEM")) {
            item.ValorDesc = r2(rows.getDouble("DESCONTOITEM"));
            nota.Desconto += item.ValorDesc;
        }
        // In cents from here on, so the sums are exact. An item of 30.00 in a sale of 100.00 gross
        // with 5.00 off starts with 150 cents; with 2.00 of its own discount it can take 2800 at
        // most.
        const std::int64_t valor = Centavos(item.PrecoTotal);
        // An item's discount never exceeds its value.
        if (rateiaDesconto)
            partesDesconto.push_back({Centavos(item.PrecoTotal / nota.ValorBruto * descontoVenda),
                                      valor - Centavos(item.ValorDesc), valor});
        // Starts from the share stored with the item and has no upper limit, as a surcharge may
        // exceed the item's value. A remainder can therefore be left over only when there are no
        // items.
        if (rateiaDespesa)
            partesDespesa.push_back({Centavos(rows.getDouble("RATEIODESPESA")),
                                     std::numeric_limits<std::int64_t>::max(), valor});

        // Added before the product is looked up, so the list stays aligned with the items when the
        // product is missing.
        reducoes.push_back(0);
        auto prod = cx.execute("SELECT FIRST 1 * FROM PRODUTO WHERE CODIGO = ? ORDER BY ID", {item.ProdutoCodigo});
        if (!prod.empty()) {
            item.CstPis = prod.getString("CSTPISCOFINS");
            // The Simples Nacional and the micro-entrepreneur (MEI) state CSOSNs.
            const bool simples = nota.FilialCRT == 1 || nota.FilialCRT == 4;
            item.CstIcms = simples ? prod.getString("CSOSNICMS") : prod.getString("CSTICMS");
            if (!prod.isNull("REDUCAOBASEICMS"))
                reducoes.back() = prod.getDouble("REDUCAOBASEICMS");
            item.TipoNatIcms = prod.getString("TIPONATICMS");
            item.CodigoBarras = prod.getString("CODIGOBARRAS");
            item.Unidade = prod.getString("UNIDADE");
            item.Cest = prod.getString("CEST");
            item.OrigemMercadoria = prod.getString("ORIGEMMERCADORIA");
            item.NCM = prod.getString("NCM");
            item.ProdutoNomeFantasia = prod.getString("DESCRICAO");
            item.CFOP = prod.getString("CFOP");
        }
    }
    // The invoice states the discount and the expense as totals that must
    // equal the sums of the items' shares (rule 537 for the discount).
    const auto semLugar = [&](const char *figura, std::int64_t resto) {
        // A remainder is logged and the note is still built, with the items holding as much as
        // they could take.
        if (resto != 0)
            WriteLog(std::string("Venda ") + std::to_string(nota.Id) + ": " + figura + " maior que o que os itens"
                     " comportam; " + CentavosTexto(resto) + " sem item.");
    };
    // Added to the item's own discount, not written over it: a share of 1.50 on an item with 2.00
    // off gives 3.50.
    if (rateiaDesconto) {
        semLugar("desconto", repartir(partesDesconto, Centavos(descontoVenda)));
        for (std::size_t i = 0; i < partesDesconto.size(); ++i)
            nota.Itens[i]->ValorDesc = r2(nota.Itens[i]->ValorDesc + partesDesconto[i].centavos / 100.0);
    }
    if (rateiaDespesa) {
        semLugar("acréscimo", repartir(partesDespesa, Centavos(nota.Despesa)));
        for (std::size_t i = 0; i < partesDespesa.size(); ++i)
            nota.Itens[i]->ValorRateioDespesa = partesDespesa[i].centavos / 100.0;
    }
    // Clears the binary residue of adding the item discounts one by one.
    nota.Desconto = r2(nota.Desconto);
    // The bases as the note states the item: its value net of its discount
    // shares plus its surcharge share, now that the shares are final.
    for (std::size_t i = 0; i < nota.Itens.size(); ++i) {
        auto &item = *nota.Itens[i];
        const auto t = TributosDoItem(item.PrecoTotal - item.ValorDesc + item.ValorRateioDespesa, reducoes[i],
                                      item.AliquotaIcms, item.AliquotaPis, item.AliquotaCofins);
        item.BaseCalculoIcms = t.BaseIcms;
        item.ValorIcms = t.ValorIcms;
        item.BaseCalculoPis = t.BasePis;
        item.ValorPis = t.ValorPis;
        item.BaseCalculoCofins = t.BaseCofins;
        item.ValorCofins = t.ValorCofins;
    }
    // Left to the end because the base of these estimates uses the final ValorDesc.
    for (auto &item : nota.Itens)
        tributos(cx, *item);
}

// Adds one payment for each entry of the sale, settled or not. The left join keeps entries that
// have no payment form yet.
void pagamentos(db::Connection &cx, sale::TNota &nota)
{
    auto rows = cx.execute("SELECT L.VALORBAIXADO, L.VALORLANCAMENTO, L.NUMEROAUTORIZACAO, L.NUMERONSU,"
                           " L.ENDTOENDIDPIX, L.TERMINALTEF, L.IDBANDEIRACARTAOSEFAZ, F.ID AS FORMA,"
                           " F.TIPOTRANSACAOCARTAO, F.TIPOPRIMITIVO, F.TIPOGPTEF, F.CNPJADMCARTAO,"
                           " F.BANDEIRACARTAO, F.USAINTEGRACAOPOSCONTROLE"
                           " FROM LANCAMENTO L LEFT JOIN FORMAPAGAMENTO F ON F.ID = L.FORMAPAGAMENTOID"
                           " WHERE L.MOVIMENTOID = ? ORDER BY L.ID",
                           {nota.Id});
    for (rows.first(); !rows.eof(); rows.next()) {
        auto &p = nota.AddPagto();
        // A NULL leaves the field as the note created it instead of turning it into a zero
        // payment.
        if (!rows.isNull("VALORBAIXADO"))
            p.ValorBaixado = r2(rows.getDouble("VALORBAIXADO"));
        p.ValorOriginal = rows.getDouble("VALORLANCAMENTO");
        p.NumeroAutorizacao = rows.getString("NUMEROAUTORIZACAO");
        p.NumeroNSU = rows.getString("NUMERONSU");
        p.EndToEndIdPix = rows.getString("ENDTOENDIDPIX");
        p.TerminalTef = rows.getString("TERMINALTEF");
        if (!rows.isNull("IDBANDEIRACARTAOSEFAZ"))
            p.IdBandeiraCartaoSefaz = rows.getInt("IDBANDEIRACARTAOSEFAZ");
        // FORMA is the joined form's id, so NULL means there is no form to read from; the entry
        // added above stays on the note.
        if (rows.isNull("FORMA"))
            continue;
        if (!rows.isNull("TIPOTRANSACAOCARTAO"))
            p.TipoTransacaoCartao = rows.getInt("TIPOTRANSACAOCARTAO");
        if (!rows.isNull("TIPOPRIMITIVO"))
            p.TipoPrimitivo = rows.getInt("TIPOPRIMITIVO");
        if (!rows.isNull("TIPOGPTEF"))
            p.TipoGpTef = rows.getInt("TIPOGPTEF");
        if (!rows.isNull("CNPJADMCARTAO"))
            p.CnpjAdmCartao = rows.getString("CNPJADMCARTAO");
        if (!rows.isNull("BANDEIRACARTAO"))
            p.BandeiraCartao = rows.getInt("BANDEIRACARTAO");
        if (!rows.isNull("USAINTEGRACAOPOSCONTROLE"))
            p.IntegracaoSmart = rows.getString("USAINTEGRACAOPOSCONTROLE");
    }
}

} // namespace

// With 90.00 net, a reduction of 10 percent and ICMS at 18 percent, the base is 81.00 and the
// value 14.58. The reduction does not touch PIS and COFINS, which are charged on the full 90.00.
TTributosItem TributosDoItem(double liquido, double reducaoIcms, double aliquotaIcms, double aliquotaPis,
                             double aliquotaCofins)
{
    TTributosItem t;
    // A discount above the item's value would otherwise produce negative bases.
    liquido = std::max(liquido, 0.0);
    if (aliquotaIcms > 0) {
        // The base keeps its full precision; only the tax value is rounded to cents.
        t.BaseIcms = liquido - reducaoIcms / 100 * liquido;
        t.ValorIcms = r2(aliquotaIcms / 100 * t.BaseIcms);
    }
    if (aliquotaPis > 0) {
        t.BasePis = liquido;
        t.ValorPis = r2(aliquotaPis / 100 * liquido);
    }
    if (aliquotaCofins > 0) {
        t.BaseCofins = liquido;
        t.ValorCofins = r2(aliquotaCofins / 100 * liquido);
    }
    return t;
}

std::unique_ptr<sale::TNota> MontaNota(db::Connection &cx, int idMovimento)
{
    auto mov = cx.execute("SELECT * FROM MOVIMENTO WHERE ID = ?", {idMovimento});
    if (mov.empty())
        throw std::runtime_error("Venda não encontrada: " + std::to_string(idMovimento));
    auto nota = std::make_unique<sale::TNota>();
    cabecalho(cx, *nota, mov);
    itens(cx, *nota);
    pagamentos(cx, *nota);
    return nota;
}

std::string EnviaNFCe(db::Connection &cx, int idMovimento)
{
    const auto nota = MontaNota(cx, idMovimento);
    // The serialiser works from a pointer to the note owned here, so the text must be complete
    // before this function returns.
    return json::ObjectToBasicJson(nota.get())->ToJson(false);
}

} // namespace zel::checkout
