#include "invoice_service/sale_document.h"

#include "common/json/basic_json.h"
#include "common/util/base64.h"
#include "common/util/cp1252.h"
#include "common/util/numbers.h"
#include "common/util/text.h"
#include "invoice_service/gtin.h"
#include "nfe/config/configuracoes_nfe.h"
#include "nfe/security/dfe_ssl.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>

namespace zel::cobrel {

using namespace zel::nfe;
using sale::TItensNota;
using sale::TNota;
using sale::TPagamento;

namespace {

constexpr int kCodigoBrasil = 1058;
constexpr const char *kBrasil = "BRASIL";
constexpr const char *kExterior = "EX";
/// A country other than Brazil, only so that a foreign buyer without a
/// usable document still writes its (empty) foreign identification; the
/// address that would carry it is not written.
constexpr int kPaisNaoInformado = 9999;
constexpr const char *kSemGtin = "SEM GTIN";
constexpr int kSerieMaxima = 889;
/// R$ 200.000,00 in cents: above it a note must name its buyer.
constexpr std::int64_t kLimiteSemIdentificacao = 20000000;
/// The only CFOPs a consumer note may state (rule 725).
constexpr std::string_view kCfopsNFCe[] = {"5101", "5102", "5103", "5104", "5115", "5405", "5656", "5667", "5933"};

/// The conversion text of a whole number that is none.
[[noreturn]] void inteiroInvalido(std::string_view text)
{
    throw EDadosNota("'" + std::string(text) + "' is not a valid integer value");
}

/// Whole number of a text; a text that is none fails the request.
int paraInteiro(std::string_view text)
{
    std::int64_t value = 0;
    if (!TryStrToInt64(text, value) || value < INT_MIN || value > INT_MAX)
        inteiroInvalido(text);
    return static_cast<int>(value);
}

/// Whole number of a text, or the fallback when it is none.
int paraInteiroDef(std::string_view text, int fallback)
{
    std::int64_t value = 0;
    if (!TryStrToInt64(text, value) || value < INT_MIN || value > INT_MAX)
        return fallback;
    return static_cast<int>(value);
}

/// A postal code's digits as a number; with `vazioFalha` an empty code fails
/// the request, otherwise it is 0.
int cepDe(const std::string &cep, bool vazioFalha)
{
    const std::string digits = OnlyDigits(cep);
    if (digits.empty() && !vazioFalha)
        return 0;
    return paraInteiro(digits);
}

std::string minusculas(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

/// Cents of an amount rounded half away from zero; every comparison of the
/// payment group is made on these.
std::int64_t centavos(double value)
{
    return std::llround(RoundValue(value, 2) * 100.0);
}

/// Cents of a fixed-point value, half away from zero: the figure the note
/// writes for it.
std::int64_t centavos(Currency value)
{
    constexpr std::int64_t porCentavo = Currency::kScale / 100;
    const std::int64_t raw = value.raw();
    return raw >= 0 ? (raw + porCentavo / 2) / porCentavo : -((-raw + porCentavo / 2) / porCentavo);
}

Currency deCentavos(std::int64_t cents)
{
    return Currency::fromRaw(cents * (Currency::kScale / 100));
}

/// The value as the note writes it (two decimals): every total is the sum
/// of these, so the authority's sums of the items find the totals.
Currency comoEscrito(Currency value)
{
    return deCentavos(centavos(value));
}

/// A figure of the sale as the note writes it, rounded once from the figure
/// itself to the cent: through Currency first (four decimals) 32.974982
/// would become 32.9750 and then 32.98.
Currency comoEscrito(double value)
{
    return deCentavos(centavos(value));
}

constexpr int kLimiteCodigoNumerico = 100000000;  // eight digits

/// The authority refuses a numeric code equal to the note's number, or made
/// of one digit repeated (00000000 ... 99999999), or of eight digits
/// running up or down by one with 9 and 0 adjoining (12345678, 90123456,
/// 01234567; 87654321, 09876543, 10987654 ...).
bool codigoNumericoRecusado(std::int64_t codigo, std::int64_t nNF)
{
    if (codigo == nNF || codigo < 0 || codigo >= kLimiteCodigoNumerico)
        return true;
    int digitos[8];
    std::int64_t resto = codigo;
    for (int i = 7; i >= 0; --i) {
        digitos[i] = static_cast<int>(resto % 10);
        resto /= 10;
    }
    for (const int passo : {0, 1, 9}) {  // repeated, up, down (9 = -1 modulo 10)
        bool sequencia = true;
        for (int i = 1; i < 8 && sequencia; ++i)
            sequencia = digitos[i] == (digitos[i - 1] + passo) % 10;
        if (sequencia)
            return true;
    }
    return false;
}

/// The card brands in the order of the layout's list (codes 01 to 27, then 99).
TdfeBandeiraCartao bandeiraDoPagamento(const TPagamento &pagamento)
{
    constexpr int kBandeirasNaLista = static_cast<int>(TdfeBandeiraCartao::bcOutros) + 1;
    if (pagamento.IdBandeiraCartaoSefaz >= 1) {
        // A code beyond the list names no brand of it: "others".
        if (pagamento.IdBandeiraCartaoSefaz > kBandeirasNaLista)
            return TdfeBandeiraCartao::bcOutros;
        return static_cast<TdfeBandeiraCartao>(pagamento.IdBandeiraCartaoSefaz - 1);
    }
    switch (pagamento.BandeiraCartao) {
    case 1: return TdfeBandeiraCartao::bcVisa;
    case 2: return TdfeBandeiraCartao::bcMasterCard;
    case 3: return TdfeBandeiraCartao::bcAmericanExpress;
    case 4: return TdfeBandeiraCartao::bcSorocred;
    default: return TdfeBandeiraCartao::bcOutros;
    }
}

/// The newer payment fields (receiver, payment date, terminal) apply in
/// homologation, or in a listed state from the listed date on.
bool regraDadosPagamento(const TNota &nota, const TContextoNFCe &contexto)
{
    if (contexto.ambiente == TdfeTipoAmbiente::taHomologacao)
        return true;
    return !nota.FilialEstado.empty() && nota.FilialUfEventoFiscal.find(nota.FilialEstado) != std::string::npos &&
           nota.FilialDataEventoFiscal.value <= contexto.agora.value;
}

void preencherRecebedor(const TNota &nota, const TPagamento &pagamento, TpagCollectionItem &entrada)
{
    entrada.CNPJReceb = OnlyDigits(nota.FilialCnpj);
    entrada.dPag = TDateTime(nota.DataEmissao.value);
    if (!pagamento.TerminalTef.empty())
        entrada.idTermPag = pagamento.TerminalTef;
}

bool cartaoIntegrado(const TPagamento &pagamento)
{
    if (pagamento.NumeroNSU.empty())
        return false;
    const bool smart = pagamento.IntegracaoSmart.size() == 1 &&
                       (pagamento.IntegracaoSmart[0] == 'T' || pagamento.IntegracaoSmart[0] == 't');
    return pagamento.TipoGpTef >= 1 || smart;
}

/// A branch under the Simples Nacional (1) or a micro-entrepreneur (MEI, 4):
/// its items carry CSOSN codes, not CSTs.
bool situacaoSimples(const TNota &nota)
{
    return nota.FilialCRT == 1 || nota.FilialCRT == 4;
}

/// The running sums of the whole sale.
struct Acumuladores {
    Currency icmsBase, icmsValor, pis, cofins, produtos, descontos, outros, tributos;
    double federal = 0;
    double estadual = 0;
    std::string federalChave;  ///< ChaveIbpt of the last item with a federal amount
};

void preencherIde(const TNota &nota, const TContextoNFCe &contexto, TNFe &nfe)
{
    nfe.infNFe.Versao = VersaoDFParaNumero(contexto.versao);
    TIde &ide = nfe.Ide;
    ide.natOp = "VENDA A CONSUMIDOR";
    ide.nNF = paraInteiro(nota.Numero);
    ide.modelo = 65;
    ide.serie = paraInteiro(nota.Serie);
    ide.cNF = CodigoNumericoDaVenda(nota.Id, ide.nNF, ide.serie);
    // Series 890 to 999 are the authority's own (its loose notes and the
    // old contingency service): a store that uses one is refused.
    if (ide.serie < 0 || ide.serie > kSerieMaxima)
        throw EDadosNota("Série " + nota.Serie + " da NFC-e fora da faixa permitida (0 a "
                         + std::to_string(kSerieMaxima)
                         + "): as séries 890 a 999 são reservadas ao fisco. Corrija a série do ponto de venda.");
    ide.tpAmb = contexto.ambiente;
    ide.tpNF = TdfeTipoNFe::tnSaida;
    if (Trim(nota.CondicaoPagamentoCodigo).empty())
        ide.indPag = TdfeIndicadorPagamento::ipOutras;
    else
        ide.indPag = nota.EAvista ? TdfeIndicadorPagamento::ipVista : TdfeIndicadorPagamento::ipPrazo;
    ide.finNFe = TdfeFinalidadeNFe::fnNormal;
    const DateTimeParts hoje = DecodeDateTime(contexto.agora.value);
    char verProc[16];
    std::snprintf(verProc, sizeof verProc, "%04d.%02d.01", hoje.year, hoje.month);
    ide.verProc = verProc;
    ide.cUF = UFParaCodigoUF(nota.FilialEstado);
    ide.cMunFG = paraInteiro(nota.FilialCidadeIbge);
    ide.dEmi = contexto.agora;
    ide.indFinal = TdfeConsumidorFinal::cfConsumidorFinal;
    ide.indPres = TdfePresencaComprador::pcPresencial;
    ide.tpImp = TdfeTipoImpressao::tiNFCe;
    ide.indIntermed = TindIntermed::iiOperacaoSemIntermediador;
}

void preencherEmit(const TNota &nota, TNFe &nfe)
{
    TEmit &emit = nfe.Emit;
    emit.CNPJCPF = OnlyDigits(nota.FilialCnpj);
    emit.IE = nota.FilialInscricaoEstadual;
    emit.IEST = nota.FilialInscricaoEstadualST;
    emit.IM = nota.FilialInscricaoMunicipal;
    emit.CNAE = OnlyDigits(nota.FilialCNAE);
    emit.xNome = nota.FilialRazaoSocial;
    emit.xFant = nota.FilialNomeFantasia;
    TenderEmit &ender = emit.EnderEmit;
    ender.fone = nota.FilialTelefone;
    ender.CEP = cepDe(nota.FilialCep, true);
    ender.xLgr = nota.FilialRua;
    ender.nro = nota.FilialNumero;
    ender.xCpl = nota.FilialComplemento;
    ender.xBairro = nota.FilialBairro;
    ender.cMun = paraInteiroDef(nota.FilialCidadeIbge, 0);
    ender.xMun = nota.FilialCidadeNome;
    ender.UF = nota.FilialEstado;
    ender.cPais = kCodigoBrasil;
    ender.xPais = kBrasil;
    switch (nota.FilialCRT) {
    case 1: emit.CRT = TdfeCRT::crtSimplesNacional; break;
    case 2: emit.CRT = TdfeCRT::crtSimplesExcessoReceita; break;
    case 4: emit.CRT = TdfeCRT::crtMEI; break;
    default: emit.CRT = TdfeCRT::crtRegimeNormal; break;
    }
}

/// The customer as the cashier sees it, for the messages.
std::string nomeDoCliente(const TNota &nota)
{
    return "Cliente " + nota.ClienteCodigo + (nota.ClienteRazaoSocial.empty() ? "" : " - " + nota.ClienteRazaoSocial);
}

/// A Brazilian customer's CPF or CNPJ is checked before anything is signed
/// (the authority's rules 237 and 208): a note naming a wrong number is
/// refused, in contingency only later, so it is never issued.
void exigirDocumentoValido(const TNota &nota, const std::string &digitos)
{
    if (digitos.empty())
        return;
    const bool valido = digitos.size() == 11 ? CPFValido(digitos) : digitos.size() == 14 && CNPJValido(digitos);
    if (!valido)
        throw EDadosNota(nomeDoCliente(nota) + ": " + (digitos.size() == 14 ? "CNPJ " : "CPF ") + nota.ClienteCpf
                         + " inválido (dígitos verificadores). Corrija o cadastro do cliente.");
}

/// A foreign buyer's document as the layout takes it: printable ASCII
/// without blanks, 5 to 20 characters; anything else identifies the buyer
/// as foreign without a number.
std::string documentoEstrangeiro(const std::string &documento)
{
    std::string id;
    for (const char c : documento)
        if (c > ' ' && c <= '~')
            id += c;
    return id.size() >= 5 && id.size() <= 20 ? id : std::string();
}

void preencherDest(const TNota &nota, TNFe &nfe)
{
    TDest &dest = nfe.Dest;
    TEnderDest &ender = dest.EnderDest;
    dest.indIEDest = TdfeindIEDest::inNaoContribuinte;
    // A consumer note is a sale at the counter: always an internal
    // operation, whatever the customer's registered address (rule 707).
    nfe.Ide.idDest = TdfeDestinoOperacao::doInterna;
    if (nota.ClienteCodigo != nota.FilialCodigoClienteConsumidor) {
        dest.xNome = nota.ClienteRazaoSocial;
        dest.Email = minusculas(nota.ClienteEmail);
        if (nota.ClienteEstado == kExterior) {
            // A buyer from abroad is named by the document shown; the
            // foreign address has no place in an internal operation's
            // note (its codes are Brazil's), so none is written.
            dest.idEstrangeiro = documentoEstrangeiro(nota.ClienteCpf);
            ender.UF = kExterior;
            ender.cPais = 0;
            if (dest.idEstrangeiro.empty())
                ender.cPais = kPaisNaoInformado;
            return;
        }
        dest.CNPJCPF = OnlyDigits(nota.ClienteCpf);
        exigirDocumentoValido(nota, dest.CNPJCPF);
        ender.CEP = cepDe(nota.ClienteCep, false);
        ender.xLgr = nota.ClienteRua;
        ender.nro = nota.ClienteNumero.empty() ? "s/n" : nota.ClienteNumero;
        ender.xCpl = nota.ClienteComplemento;
        ender.xBairro = nota.ClienteBairro;
        ender.cMun = paraInteiroDef(nota.ClienteCidadeIbge, 0);
        if (ender.cMun == 0)
            ender.cMun = paraInteiroDef(nota.FilialCidadeIbge, 0);
        ender.xMun = nota.ClienteCidadeNome;
        ender.UF = nota.ClienteEstado.empty() ? nota.FilialEstado : nota.ClienteEstado;
        ender.fone = nota.ClienteTelefone;
        ender.cPais = kCodigoBrasil;
        ender.xPais = kBrasil;
        return;
    }
    // The branch's walk-in consumer: the CPF typed at the sale, if any, and
    // the branch's own address.
    dest.CNPJCPF = OnlyDigits(nota.ClienteCpf);
    exigirDocumentoValido(nota, dest.CNPJCPF);
    ender.UF = nota.FilialEstado;
    ender.cPais = kCodigoBrasil;
    ender.xPais = kBrasil;
    ender.CEP = cepDe(nota.FilialCep, true);
    ender.xLgr = nota.FilialRua;
    ender.nro = nota.FilialNumero.empty() ? "s/n" : nota.FilialNumero;
    ender.xCpl = nota.FilialComplemento;
    ender.xBairro = nota.FilialBairro;
    ender.cMun = paraInteiroDef(nota.FilialCidadeIbge, 0);
    ender.xMun = nota.FilialCidadeNome;
    dest.xNome = nota.ClienteRazaoSocial;
    dest.ISUF.clear();
}

/// Whether the item's ICMS group writes the item's own base and tax.
bool grupoComIcmsProprio(const TICMS &icms, bool simples)
{
    if (simples)
        return icms.CSOSN == TdfeCSOSNIcms::csosn900;
    switch (icms.CST) {
    case TdfeCSTIcms::cst00:
    case TdfeCSTIcms::cst10:
    case TdfeCSTIcms::cst20:
    case TdfeCSTIcms::cst51:
    case TdfeCSTIcms::cst70:
    case TdfeCSTIcms::cst90:
    case TdfeCSTIcms::cstPart10:
    case TdfeCSTIcms::cstPart90:
        return true;
    default:
        return false;
    }
}

std::string nomeDoProduto(const TItensNota &item)
{
    return "Produto " + item.ProdutoCodigo + " - " + item.ProdutoNomeFantasia;
}

/// An item under tax substitution must name its CEST (the authority's rule
/// 806): the sale is refused here, naming the product, rather than issued
/// as a note the authority refuses.
void exigirCestNaSubstituicao(const TNota &nota, const TItensNota &item, const TICMS &icms)
{
    if (!Trim(item.Cest).empty())
        return;
    bool substituicao = false;
    if (situacaoSimples(nota)) {
        switch (icms.CSOSN) {
        case TdfeCSOSNIcms::csosn201:
        case TdfeCSOSNIcms::csosn202:
        case TdfeCSOSNIcms::csosn203:
        case TdfeCSOSNIcms::csosn500:
        case TdfeCSOSNIcms::csosn900: substituicao = true; break;
        default: break;
        }
    } else {
        switch (icms.CST) {
        case TdfeCSTIcms::cst10:
        case TdfeCSTIcms::cst30:
        case TdfeCSTIcms::cst60:
        case TdfeCSTIcms::cst70:
        case TdfeCSTIcms::cst90: substituicao = true; break;
        default: break;
        }
    }
    if (substituicao)
        throw EDadosNota(nomeDoProduto(item) + ": CEST não informado, obrigatório para o ICMS com substituição tributária (CST/CSOSN "
                         + item.CstIcms + ")");
}

void preencherIcms(const TNota &nota, const TItensNota &item, TICMS &icms, Acumuladores &soma)
{
    bool ok = false;
    if (!item.OrigemMercadoria.empty()) {
        const auto origem = TextoParaOrigemMercadoria(item.OrigemMercadoria, ok);
        if (ok)
            icms.orig = origem;
    }
    if (situacaoSimples(nota)) {
        const auto csosn = TextoParaCSOSN(item.CstIcms, ok);
        if (ok)
            icms.CSOSN = csosn;
    } else {
        const auto cst = TextoParaCSTICMS(item.CstIcms, ok);
        if (ok)
            icms.CST = cst;
    }
    if (item.TipoNatIcms == "0")
        icms.modBC = TdfeDeterminacaoBaseIcms::dbiMargemValorAgregado;
    else if (item.TipoNatIcms == "1")
        icms.modBC = TdfeDeterminacaoBaseIcms::dbiPauta;
    else if (item.TipoNatIcms == "2")
        icms.modBC = TdfeDeterminacaoBaseIcms::dbiPrecoTabelado;
    else if (item.TipoNatIcms == "3")
        icms.modBC = TdfeDeterminacaoBaseIcms::dbiValorOperacao;
    icms.pICMS = item.AliquotaIcms;
    // The checkout reduces the base from the item's total without rounding
    // it (10.01 at 61.11 % gives 3.892889): the reduction is read back from
    // that unrounded base, and the note writes the base to the cent.
    // The base is the item's value net of its discount plus its share of
    // the surcharge; what lies below that is the product's reduction.
    icms.pRedBC = 0;
    const double liquido = item.PrecoTotal - item.ValorDesc + item.ValorRateioDespesa;
    if (liquido > 0 && item.BaseCalculoIcms > 0 && centavos(item.BaseCalculoIcms) < centavos(liquido))
        icms.pRedBC = RoundValue(100.0 * (1.0 - item.BaseCalculoIcms / liquido), 4);
    if (grupoComIcmsProprio(icms, situacaoSimples(nota))) {
        icms.vBC = comoEscrito(item.BaseCalculoIcms);
        icms.vICMS = comoEscrito(item.ValorIcms);
    } else {
        // Its group writes neither: the totals must not count them either.
        icms.vBC = 0;
        icms.vICMS = 0;
    }
    soma.icmsBase += icms.vBC;
    soma.icmsValor += icms.vICMS;
    exigirCestNaSubstituicao(nota, item, icms);
}

void preencherPisCofins(const TItensNota &item, TdfeCRT crt, TImposto &imposto, Acumuladores &soma)
{
    if (!item.CstPis.empty()) {
        bool ok = false;
        const auto pis = TextoParaCSTPIS(item.CstPis, ok);
        if (!ok)
            throw EDadosNota("CST do PIS inválida !");
        const auto cofins = TextoParaCSTCOFINS(item.CstPis, ok);
        if (!ok)
            throw EDadosNota("CST do COFINS inválida !");
        imposto.PIS.CST = pis;
        imposto.COFINS.CST = cofins;
        imposto.PIS.vBC = comoEscrito(item.BaseCalculoPis);
        imposto.PIS.pPIS = item.AliquotaPis;
        imposto.PIS.vPIS = comoEscrito(item.ValorPis);
        imposto.COFINS.vBC = comoEscrito(item.BaseCalculoCofins);
        imposto.COFINS.pCOFINS = item.AliquotaCofins;
        imposto.COFINS.vCOFINS = comoEscrito(item.ValorCofins);
        soma.pis += imposto.PIS.vPIS;
        soma.cofins += imposto.COFINS.vCOFINS;
    } else if (crt == TdfeCRT::crtSimplesNacional || crt == TdfeCRT::crtSimplesExcessoReceita
               || crt == TdfeCRT::crtMEI) {
        imposto.PIS.CST = TdfeCstPis::pis99;
        imposto.COFINS.CST = TdfeCstCofins::cof99;
    }
}

void preencherItem(const TNota &nota, const TItensNota &item, int numero, const TContextoNFCe &contexto,
                   TDetCollectionItem &det, Acumuladores &soma, TdfeCRT crt)
{
    TProd &prod = det.Prod;
    prod.nItem = numero;
    prod.CFOP = OnlyDigits(item.CFOP);
    // A consumer note is always an internal operation: an empty CFOP is
    // the internal sale's, and any other than an internal one (5.xxx) is a
    // registration error the authority refuses (rule 725), as is an internal
    // one outside the few a consumer note may state. A note issued offline
    // would only be refused once the customer has gone.
    if (prod.CFOP.empty())
        prod.CFOP = "5102";
    if (prod.CFOP.size() != 4 || prod.CFOP[0] != '5')
        throw EDadosNota(nomeDoProduto(item) + ": CFOP " + item.CFOP
                         + " não é de operação interna (5.xxx), a única aceita numa NFC-e. Corrija o cadastro do produto.");
    if (std::find(std::begin(kCfopsNFCe), std::end(kCfopsNFCe), prod.CFOP) == std::end(kCfopsNFCe))
        throw EDadosNota(nomeDoProduto(item) + ": CFOP " + item.CFOP
                         + " não é aceito numa NFC-e (aceitos: 5101, 5102, 5103, 5104, 5115, 5405, 5656, 5667 e 5933)."
                           " Corrija o cadastro do produto.");
    prod.cProd = item.ProdutoCodigo;
    prod.xProd = TextoSimples(item.ProdutoNomeFantasia);
    prod.IndTot = TdfeIndicadorTotal::itSomaTotalNFe;
    prod.vProd = comoEscrito(item.PrecoTotal);
    prod.qCom = item.Quantidade;
    prod.qTrib = item.Quantidade;
    prod.uCom = item.Unidade;
    prod.uTrib = item.Unidade;
    prod.vUnCom = item.PrecoUnitario;
    prod.vUnTrib = item.PrecoUnitario;

    prod.cEANTrib = item.CodigoBarras;
    if (GTINAceito(prod.cEANTrib))
        prod.cEAN = prod.cEANTrib;
    else
        prod.cEANTrib.clear();
    if (contexto.versao >= TdfeVersaoDF::ve400) {
        if (prod.cEAN.empty())
            prod.cEAN = kSemGtin;
        if (prod.cEANTrib.empty())
            prod.cEANTrib = kSemGtin;
    }

    prod.vDesc = comoEscrito(item.ValorDesc);
    prod.vOutro = comoEscrito(item.ValorRateioDespesa);
    prod.vSeg = 0;
    soma.produtos += prod.vProd;
    soma.descontos += prod.vDesc;
    soma.outros += prod.vOutro;
    prod.NCM = OnlyDigits(item.NCM);
    if (prod.NCM.size() != 8)
        throw EDadosNota(nomeDoProduto(item) + ": NCM '" + item.NCM
                         + "' não tem os 8 dígitos exigidos numa NFC-e. Corrija o cadastro do produto.");
    prod.CEST = item.Cest;
    det.infAdProd.clear();

    det.Imposto.vTotTrib = comoEscrito(item.ValorTributoNacional + item.ValorTributoEstadual);
    soma.tributos += det.Imposto.vTotTrib;
    if (item.ValorTributoNacional > 0) {
        soma.federal += item.ValorTributoNacional;
        soma.federalChave = item.ChaveIbpt;
    }
    if (item.ValorTributoEstadual > 0)
        soma.estadual += item.ValorTributoEstadual;

    preencherIcms(nota, item, det.Imposto.ICMS, soma);
    preencherPisCofins(item, crt, det.Imposto, soma);
}

void preencherTotais(const TNota &nota, const Acumuladores &soma, TNFe &nfe)
{
    TICMSTot &tot = nfe.Total.ICMSTot;
    tot.vBC = soma.icmsBase;
    tot.vICMS = soma.icmsValor;
    tot.vPIS = soma.pis;
    tot.vCOFINS = soma.cofins;
    // Every total is the sum of its items as written, and the note's value
    // follows the authority's formula from them (rules 531 to 610): the
    // sale's own figures are only compared.
    tot.vProd = soma.produtos;
    tot.vSeg = 0;
    tot.vDesc = soma.descontos;
    tot.vOutro = soma.outros;
    tot.vNF = tot.vProd - tot.vDesc - tot.vICMSDeson + tot.vST + tot.vFCPST + tot.vFrete + tot.vSeg + tot.vOutro
              + tot.vII + tot.vIPI + tot.vIPIDevol;
    const std::int64_t diferenca = centavos(tot.vNF) - centavos(nota.ValorLiquido);
    if (diferenca > 1 || diferenca < -1)
        throw EDadosNota("O valor líquido da venda (" + FormatarValorBR(nota.ValorLiquido)
                         + ") difere do total da NFC-e calculado dos itens (" + FormatarValorBR(tot.vNF.toDouble())
                         + "): produtos " + FormatarValorBR(tot.vProd.toDouble()) + " - descontos "
                         + FormatarValorBR(tot.vDesc.toDouble()) + " + outras despesas "
                         + FormatarValorBR(tot.vOutro.toDouble()) + ". Confira os valores da venda no caixa.");
    const double tributos = soma.federal + soma.estadual;
    if (tributos > 0)
        tot.vTotTrib = soma.tributos;
    nfe.Transp.modFrete = TdfeModalidadeFrete::mfSemFrete;

    std::string infCpl;
    if (!nota.NomeUsuario.empty())
        infCpl += "Oper.: " + nota.NomeUsuario + "\r\n";
    if (tributos > 0)
        infCpl += "Trib Aprox R$ " + FormatarValorBR(soma.federal) + " Federal e R$ " +
                  FormatarValorBR(soma.estadual) + " Estadual - Fonte: IBPT " + soma.federalChave;
    infCpl += "\r\n" + nota.FilialDadosProcon;
    nfe.InfAdic.infCpl = infCpl;
}

/// A note above the authority's limit names its buyer (rule 750).
void exigirConsumidorIdentificado(const TNota &nota, const TNFe &nfe)
{
    const bool identificado = !nfe.Dest.CNPJCPF.empty() || nota.ClienteEstado == kExterior;
    if (identificado || centavos(nfe.Total.ICMSTot.vNF) <= kLimiteSemIdentificacao)
        return;
    throw EDadosNota("O total da NFC-e (" + FormatarValorBR(nfe.Total.ICMSTot.vNF.toDouble())
                     + ") passa de R$ 200.000,00: informe o CPF ou o CNPJ do consumidor.");
}

/// Payments beyond the note's value (`total`, cents; `troco` the change
/// rows already counted): what cash can hand back is change (vTroco), the
/// cash rows keeping what was handed over; the rest is taken from the other
/// payments in reverse order, a payment taken to nothing being dropped, so
/// that no payment is ever written at zero or below.
void tirarExcesso(TpagCollection &pag, std::int64_t total, std::int64_t troco)
{
    std::int64_t soma = 0, dinheiro = 0;
    for (int i = 0; i < pag.Count(); ++i) {
        pag[i].vPag = comoEscrito(pag[i].vPag);
        soma += centavos(pag[i].vPag);
        if (pag[i].tPag == TdfeFormaPagamento::fpDinheiro)
            dinheiro += centavos(pag[i].vPag);
    }
    std::int64_t excesso = soma - troco - total;
    if (excesso <= 0)
        return;
    const std::int64_t emTroco = std::min(excesso, dinheiro);
    pag.vTroco = deCentavos(troco + emTroco);
    excesso -= emTroco;
    for (int i = pag.Count() - 1; i >= 0 && excesso > 0; --i) {
        if (pag[i].tPag == TdfeFormaPagamento::fpDinheiro)
            continue;
        const std::int64_t valor = centavos(pag[i].vPag);
        const std::int64_t corte = std::min(valor, excesso);
        excesso -= corte;
        if (corte == valor)
            pag.Delete(i);
        else
            pag[i].vPag = deCentavos(valor - corte);
    }
}

void preencherPagamentos(const TNota &nota, const TContextoNFCe &contexto, TNFe &nfe)
{
    TpagCollection &pag = nfe.pag;
    const bool regra = regraDadosPagamento(nota, contexto);
    Currency pago;
    for (const auto &ptr : nota.Pagamento) {
        const TPagamento &pagamento = *ptr;
        if (pagamento.ValorBaixado < 0) {
            pag.vTroco += Currency(-pagamento.ValorBaixado);
            continue;
        }
        // A store-credit row of no value pays nothing: the note never
        // writes a payment of zero.
        if (pagamento.ValorBaixado == 0 && centavos(Currency(pagamento.ValorOriginal)) <= 0)
            continue;
        TpagCollectionItem &entrada = pag.New();
        if (pagamento.ValorBaixado == 0) {
            entrada.tPag = TdfeFormaPagamento::fpCreditoLoja;
            entrada.vPag = pagamento.ValorOriginal;
            entrada.indPag = TdfeIndicadorPagamento::ipPrazo;
            pago += entrada.vPag;
            continue;
        }
        entrada.vPag = pagamento.ValorBaixado;
        entrada.indPag = TdfeIndicadorPagamento::ipVista;
        pago += entrada.vPag;
        switch (pagamento.TipoPrimitivo) {
        case 1:
            entrada.tPag = TdfeFormaPagamento::fpDinheiro;
            break;
        case 2:
            entrada.tPag = TdfeFormaPagamento::fpCheque;
            break;
        case 3:
            entrada.tPag = pagamento.TipoTransacaoCartao == 2 ? TdfeFormaPagamento::fpCartaoDebito
                                                              : TdfeFormaPagamento::fpCartaoCredito;
            if (cartaoIntegrado(pagamento)) {
                entrada.tpIntegra = TtpIntegra::tiPagIntegrado;
                entrada.CNPJ = OnlyDigits(pagamento.CnpjAdmCartao);
                entrada.tBand = bandeiraDoPagamento(pagamento);
                entrada.cAut = pagamento.NumeroNSU;
                if (regra)
                    preencherRecebedor(nota, pagamento, entrada);
            } else {
                entrada.tpIntegra = TtpIntegra::tiPagNaoIntegrado;
            }
            break;
        case 4:
            entrada.tPag = TdfeFormaPagamento::fpCreditoLoja;
            break;
        case 14:
            entrada.tPag = TdfeFormaPagamento::fpPagamentoInstantaneo;
            if (!pagamento.EndToEndIdPix.empty() && regra) {
                entrada.tpIntegra = TtpIntegra::tiPagIntegrado;
                entrada.CNPJ = OnlyDigits(pagamento.CnpjAdmCartao);
                entrada.cAut = pagamento.EndToEndIdPix;
                preencherRecebedor(nota, pagamento, entrada);
            } else {
                entrada.tpIntegra = TtpIntegra::tiPagNaoIntegrado;
            }
            break;
        default:
            // Any other kind is the store's own credit (the sale's
            // instalments, "crediário"): the layout has its code for it.
            entrada.tPag = TdfeFormaPagamento::fpCreditoLoja;
            break;
        }
    }

    // What the payments leave open of the note's value goes on store credit.
    const std::int64_t total = centavos(nfe.Total.ICMSTot.vNF);
    std::int64_t troco = centavos(pag.vTroco);
    const std::int64_t aberto = total - (centavos(pago) - troco);
    if (aberto > 0) {
        TpagCollectionItem &credito = pag.New();
        credito.tPag = TdfeFormaPagamento::fpCreditoLoja;
        credito.vPag = deCentavos(aberto);
        credito.indPag = TdfeIndicadorPagamento::ipPrazo;
    }
    tirarExcesso(pag, total, troco);
    // A sale the discount takes to nothing is still a note, which always
    // states how it was paid: "no payment".
    if (pag.Count() == 0 && total == 0) {
        TpagCollectionItem &nada = pag.New();
        nada.tPag = TdfeFormaPagamento::fpSemPagamento;
        nada.vPag = 0;
    }
}

} // namespace

int CodigoNumericoDaVenda(int id, int nNF, int serie)
{
    if (!codigoNumericoRecusado(id, nNF))
        return id;
    // A new checkout's ids and numbers both start at 1 and move together:
    // the id would repeat the number. The code then comes from the sale's
    // id, number and series alone (mixed so that neighbouring sales get
    // unrelated codes), and steps on past any code refused.
    std::uint64_t x = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) << 32)
                      ^ static_cast<std::uint32_t>(nNF) ^ (static_cast<std::uint64_t>(serie & 0xfff) << 20);
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    std::int64_t codigo = static_cast<std::int64_t>(x % kLimiteCodigoNumerico);
    while (codigoNumericoRecusado(codigo, nNF))
        codigo = (codigo + 1) % kLimiteCodigoNumerico;
    return static_cast<int>(codigo);
}

std::unique_ptr<TNota> LerNota(std::string_view json)
{
    auto nota = std::make_unique<TNota>();
    const auto tree = json::StrToBasicJson(json);
    if (tree->JsonType() != json::TJSonType::jtObject)
        throw json::EBasicJsonError(1);
    tree->ToObject(nota.get());
    return nota;
}

TdfeTipoAmbiente AmbienteDaNota(const TNota &nota)
{
    switch (nota.FilialAmbienteNFe) {
    case 1: return TdfeTipoAmbiente::taProducao;
    case 2: return TdfeTipoAmbiente::taHomologacao;
    default:
        throw std::runtime_error("Ambiente da NFC-e (FilialAmbienteNFe) inválido: "
                                 + std::to_string(nota.FilialAmbienteNFe) + "; use 1 (produção) ou 2 (homologação)");
    }
}

void ConfigurarNFCe(TConfiguracoesNFe &conf, const TNota &nota, const std::filesystem::path &homeFolder)
{
    conf.WebServices.SetUF(nota.FilialEstado);
    conf.WebServices.Ambiente = AmbienteDaNota(nota);
    conf.Geral.SetCSC(nota.FilialCodigoToken);
    conf.Geral.SetIdCSC(std::to_string(nota.FilialNumeroToken));
    conf.Geral.FormaEmissao = TdfeTipoEmissao::teNormal;
    conf.Geral.SetModeloDF(TdfeModeloDF::moNFCe);
    conf.Geral.VersaoQRCode = TdfeVersaoQrCode::veqr200;
    const std::string home = (homeFolder / "").string();
    conf.Arquivos.SetPathSchemas(home + "SchemasNFe/");
    conf.Arquivos.SetSepararPorMes(false);
    conf.Arquivos.PathNFe = home + "NFCe";
    conf.Arquivos.PathInu = home + "NFCeInu";
    // The PFX that travels with the sale is the certificate's one source; a
    // serial number only picks a certificate when none travels.
    conf.Certificados.SetNumeroSerie(nota.FilialCertificadoDigitalPfx.empty() ? nota.FilialSerie : std::string());
    conf.Geral.SetSSLLib(TSSLLib::libOpenSSL);
    conf.Geral.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    conf.Geral.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
    conf.Geral.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
}

void CarregarCertificadoNFCe(TConfiguracoesNFe &conf, const TNota &nota, const CriptSenhaSettings &criptBin)
{
    conf.Certificados.SetDadosPFX(DecodeBase64(nota.FilialCertificadoDigitalPfx));
    // The password opens the PFX as 8-bit text.
    const std::string bytes = Utf8ToCp1252(DecriptSenha(nota.FilialSenhaCertificado, criptBin));
    conf.Certificados.SetSenha(bytes);
    // A new PFX or password unloads the certificate; the same pair as the
    // last sale's is not read again.
    if (TDFeSSL *ssl = conf.SSL())
        ssl->CarregarCertificadoSeNecessario();
}

void PreencherNFCe(const TNota &nota, const TContextoNFCe &contexto, TNFe &nfe)
{
    Acumuladores soma;
    preencherIde(nota, contexto, nfe);
    preencherEmit(nota, nfe);
    preencherDest(nota, nfe);
    int numero = 0;
    for (const auto &item : nota.Itens)
        preencherItem(nota, *item, ++numero, contexto, nfe.Det.New(), soma, nfe.Emit.CRT);
    preencherTotais(nota, soma, nfe);
    exigirConsumidorIdentificado(nota, nfe);
    preencherPagamentos(nota, contexto, nfe);
    nfe.infRespTec.CNPJ = contexto.respTec.CNPJ;
    nfe.infRespTec.xContato = contexto.respTec.xContato;
    nfe.infRespTec.email = contexto.respTec.email;
    nfe.infRespTec.fone = contexto.respTec.fone;
}

std::string TextoSimples(std::string_view texto)
{
    // The note's texts are written in plain ASCII letters (accents are
    // taken off by the writer): what has a plain form gets it here, so that
    // nothing a product's name says is blanked out.
    static const std::pair<char32_t, const char *> kFormas[] = {
        {0x00BD, "1/2"}, {0x00BC, "1/4"}, {0x00BE, "3/4"}, {0x2153, "1/3"}, {0x2154, "2/3"}, {0x215B, "1/8"},
        {0x2010, "-"},   {0x2011, "-"},   {0x2012, "-"},   {0x2013, "-"},   {0x2014, "-"},   {0x2015, "-"},
        {0x2212, "-"},   {0x00AD, "-"},   {0x2018, "'"},   {0x2019, "'"},   {0x201A, "'"},   {0x201B, "'"},
        {0x2032, "'"},   {0x00B4, "'"},   {0x0060, "'"},   {0x201C, "\""},  {0x201D, "\""},  {0x201E, "\""},
        {0x2033, "\""},  {0x00AB, "\""},  {0x00BB, "\""},  {0x2026, "..."}, {0x2022, "-"},   {0x00B7, "."},
        {0x00A0, " "},   {0x2009, " "},   {0x202F, " "},   {0x00BA, "o"},   {0x00AA, "a"},   {0x00B0, "o"},
        {0x00B2, "2"},   {0x00B3, "3"},   {0x00B9, "1"},   {0x00D7, "x"},   {0x00F7, "/"},   {0x2122, "TM"},
        {0x00AE, "(R)"}, {0x00A9, "(C)"}, {0x20AC, "EUR"}, {0x00B5, "u"},   {0x00DF, "ss"},  {0x00C6, "AE"},
        {0x00E6, "ae"},  {0x0152, "OE"},  {0x0153, "oe"},  {0x00D8, "O"},   {0x00F8, "o"},   {0x00D0, "D"},
        {0x00F0, "d"},   {0x00DE, "TH"},  {0x00FE, "th"},
    };
    std::string out;
    std::size_t pos = 0;
    while (pos < texto.size()) {
        const std::size_t inicio = pos;
        const char32_t cp = DecodeUtf8Char(texto, pos);
        const auto forma = std::find_if(std::begin(kFormas), std::end(kFormas),
                                        [cp](const auto &f) { return f.first == cp; });
        if (forma != std::end(kFormas))
            out += forma->second;
        else if (cp == kInvalidCodePoint || cp < 0x80 || (cp >= 0xC0 && cp <= 0xFF))
            // ASCII and the accented letters stay: the writer takes the
            // accents off; a byte that is no UTF-8 is the writer's "?".
            out.append(texto.substr(inicio, pos - inicio));
        else
            out += '?';  // visibly unknown, never silently gone
    }
    return out;
}

std::string FormatarValorBR(double value)
{
    // Rounds the double's exact decimal expansion half away from zero, as a
    // format pattern does, so 1.005 (stored as 1.00499...) gives "1,00".
    char exact[400];
    std::snprintf(exact, sizeof exact, "%.40f", std::fabs(value));
    const std::string digits = exact;
    const std::size_t point = digits.find('.');
    std::string whole = digits.substr(0, point);
    std::string cents = digits.substr(point + 1, 2);
    if (digits[point + 3] >= '5') {
        // Carry through the kept digits.
        std::string kept = whole + cents;
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0 && kept[i] == '9')
            kept[i--] = '0';
        if (i >= 0)
            ++kept[i];
        else
            kept.insert(kept.begin(), '1');
        whole = kept.substr(0, kept.size() - 2);
        cents = kept.substr(kept.size() - 2);
    }
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += '.';
        grouped += whole[i];
    }
    const bool negative = value < 0 && (whole != "0" || cents != "00");
    return (negative ? "-" : "") + grouped + "," + cents;
}

} // namespace zel::cobrel
