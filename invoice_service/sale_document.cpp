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
constexpr int kMunicipioExterior = 9999999;
constexpr const char *kSemGtin = "SEM GTIN";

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

std::int64_t centavos(Currency value)
{
    return centavos(value.toDouble());
}

Currency deCentavos(std::int64_t cents)
{
    return Currency::fromRaw(cents * (Currency::kScale / 100));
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

/// The running sums of the whole sale.
struct Acumuladores {
    Currency icmsBase, icmsValor, pis, cofins;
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
    ide.cNF = nota.Id;
    ide.modelo = 65;
    ide.serie = paraInteiro(nota.Serie);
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
    default: emit.CRT = TdfeCRT::crtRegimeNormal; break;
    }
}

void preencherDest(const TNota &nota, TNFe &nfe)
{
    TDest &dest = nfe.Dest;
    TEnderDest &ender = dest.EnderDest;
    dest.indIEDest = TdfeindIEDest::inNaoContribuinte;
    if (nota.ClienteCodigo != nota.FilialCodigoClienteConsumidor) {
        const bool exterior = nota.ClienteEstado == kExterior;
        if (!exterior)
            dest.CNPJCPF = OnlyDigits(nota.ClienteCpf);
        ender.CEP = cepDe(nota.ClienteCep, false);
        ender.xLgr = nota.ClienteRua;
        ender.nro = nota.ClienteNumero.empty() ? "s/n" : nota.ClienteNumero;
        ender.xCpl = nota.ClienteComplemento;
        ender.xBairro = nota.ClienteBairro;
        if (exterior) {
            ender.cMun = kMunicipioExterior;
            ender.xMun = "EXTERIOR";
        } else {
            ender.cMun = paraInteiroDef(nota.ClienteCidadeIbge, 0);
            if (ender.cMun == 0)
                ender.cMun = paraInteiroDef(nota.FilialCidadeIbge, 0);
            ender.xMun = nota.ClienteCidadeNome;
        }
        ender.UF = nota.ClienteEstado.empty() ? nota.FilialEstado : nota.ClienteEstado;
        ender.fone = nota.ClienteTelefone;
        dest.Email = minusculas(nota.ClienteEmail);
        dest.xNome = nota.ClienteRazaoSocial;
        ender.cPais = kCodigoBrasil;
        ender.xPais = kBrasil;
        if (ender.UF == kExterior)
            nfe.Ide.idDest = TdfeDestinoOperacao::doExterior;
        else if (ender.UF == nfe.Emit.EnderEmit.UF)
            nfe.Ide.idDest = TdfeDestinoOperacao::doInterna;
        else
            nfe.Ide.idDest = TdfeDestinoOperacao::doInterestadual;
        return;
    }
    // The branch's walk-in consumer: the CPF typed at the sale, if any, and
    // the branch's own address.
    dest.CNPJCPF = OnlyDigits(nota.ClienteCpf);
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
    nfe.Ide.idDest = TdfeDestinoOperacao::doInterna;
}

void preencherIcms(const TNota &nota, const TItensNota &item, TICMS &icms, Acumuladores &soma)
{
    bool ok = false;
    if (!item.OrigemMercadoria.empty()) {
        const auto origem = TextoParaOrigemMercadoria(item.OrigemMercadoria, ok);
        if (ok)
            icms.orig = origem;
    }
    if (nota.FilialCRT == 1) {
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
    icms.vICMS = item.ValorIcms;
    icms.vBC = item.BaseCalculoIcms;
    icms.pRedBC = 0;
    soma.icmsBase += icms.vBC;
    soma.icmsValor += icms.vICMS;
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
        imposto.PIS.vBC = item.BaseCalculoPis;
        imposto.PIS.pPIS = item.AliquotaPis;
        imposto.PIS.vPIS = item.ValorPis;
        imposto.COFINS.vBC = item.BaseCalculoCofins;
        imposto.COFINS.pCOFINS = item.AliquotaCofins;
        imposto.COFINS.vCOFINS = item.ValorCofins;
        soma.pis += imposto.PIS.vPIS;
        soma.cofins += imposto.COFINS.vCOFINS;
    } else if (crt == TdfeCRT::crtSimplesNacional || crt == TdfeCRT::crtSimplesExcessoReceita) {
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
    if (prod.CFOP.empty())
        prod.CFOP = !nota.ClienteEstado.empty() && nota.ClienteEstado != nota.FilialEstado ? "6102" : "5102";
    prod.cProd = item.ProdutoCodigo;
    prod.xProd = item.ProdutoNomeFantasia;
    prod.IndTot = TdfeIndicadorTotal::itSomaTotalNFe;
    prod.vProd = item.PrecoTotal;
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

    prod.vDesc = item.ValorDesc;
    prod.vOutro = item.ValorRateioDespesa;
    prod.vSeg = 0;
    prod.NCM = OnlyDigits(item.NCM);
    prod.CEST = item.Cest;
    det.infAdProd.clear();

    det.Imposto.vTotTrib = item.ValorTributoNacional + item.ValorTributoEstadual;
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
    tot.vProd = nota.ValorBruto;
    tot.vSeg = 0;
    tot.vDesc = nota.Desconto;
    tot.vOutro = nota.Despesa;
    tot.vNF = nota.ValorLiquido;
    const double tributos = soma.federal + soma.estadual;
    if (tributos > 0)
        tot.vTotTrib = tributos;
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
            entrada.tPag = TdfeFormaPagamento::fpOutro;
            entrada.xPag = "Crédito Loja";
            break;
        }
    }

    // What the payments leave open of the net value goes on store credit.
    const std::int64_t liquido = centavos(nota.ValorLiquido);
    const std::int64_t troco = centavos(pag.vTroco);
    const std::int64_t aberto = liquido - (centavos(pago) - troco);
    if (aberto > 0) {
        TpagCollectionItem &credito = pag.New();
        credito.tPag = TdfeFormaPagamento::fpCreditoLoja;
        credito.vPag = deCentavos(aberto);
        credito.indPag = TdfeIndicadorPagamento::ipPrazo;
    }

    // And what they pay beyond it comes off the last entry.
    Currency soma;
    for (int i = 0; i < pag.Count(); ++i)
        soma += pag[i].vPag;
    const std::int64_t pagoTotal = centavos(soma) - (troco > 0 ? troco : 0);
    if (pagoTotal > liquido && pag.Count() > 0) {
        TpagCollectionItem &ultima = pag[pag.Count() - 1];
        ultima.vPag -= deCentavos(pagoTotal - liquido);
    }
}

} // namespace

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
    preencherPagamentos(nota, contexto, nfe);
    nfe.infRespTec.CNPJ = contexto.respTec.CNPJ;
    nfe.infRespTec.xContato = contexto.respTec.xContato;
    nfe.infRespTec.email = contexto.respTec.email;
    nfe.infRespTec.fone = contexto.respTec.fone;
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
