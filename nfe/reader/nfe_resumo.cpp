/*
 * Turns a filled TNFe into plain text with one labelled line per group, item and payment.
 * ResumoNFe walks the model from identification to protocol and appends to a single string, and
 * the helpers in the unnamed namespace format amounts, doubles, dates and the layout version. The
 * model is only read, so it has to be filled before the call. Some lines appear only when their
 * data is present, while others are written even if empty, so line positions vary between
 * documents.
 */
#include "nfe/reader/nfe_resumo.h"

#include "nfe/model/nfe_document.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace zel::nfe {

namespace {

// Fixed point with 4 places, printed with at least 2 decimals ("12.00",
// "1.5000" as "1.50", "0.1234").
std::string moeda(Currency valor)
{
    const std::int64_t raw = valor.raw();
    // Negating in unsigned arithmetic keeps the lowest 64-bit value defined, where -raw would
    // overflow.
    const std::uint64_t absoluto = raw < 0 ? 0 - static_cast<std::uint64_t>(raw) : static_cast<std::uint64_t>(raw);
    std::string decimais = std::to_string(absoluto % Currency::kScale);
    // The remainder loses its leading zeros as a number, so they are put back: raw 10050 leaves
    // "50", becomes "0050", then is trimmed to "005" and prints as "1.005".
    decimais.insert(0, 4 - decimais.size(), '0');
    while (decimais.size() > 2 && decimais.back() == '0')
        decimais.pop_back();
    // The sign is written separately because the whole part may be zero: raw -5000 gives "-0.50".
    return (raw < 0 ? "-" : "") + std::to_string(absoluto / Currency::kScale) + "." + decimais;
}

std::string real(double valor)
{
    char buffer[32];
    // to_chars without a precision writes the shortest text that reads back as the same double,
    // with a point in any locale, so 0.1 prints as "0.1".
    const auto [fim, erro] = std::to_chars(buffer, buffer + sizeof buffer, valor);
    return erro == std::errc{} ? std::string(buffer, fim) : std::string("?");
}

std::string dataHora(TDateTime valor)
{
    // Zero counts as an unset date and prints as "-".
    if (valor.value == 0)
        return "-";
    const DateTimeParts p = DecodeDateTime(valor.value);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return buffer;
}

std::string versao(double valor)
{
    char buffer[16];
    // Two fixed decimals keep the layout form, so 4.0 prints as "4.00".
    std::snprintf(buffer, sizeof buffer, "%.2f", valor);
    return buffer;
}

} // namespace

std::string ResumoNFe(const TNFe &nfe)
{
    std::string s;
    auto linha = [&s](const std::string &texto) { s += texto + "\n"; };

    const TIde &ide = nfe.Ide;
    linha("Id: " + nfe.infNFe.ID + "  versao: " + versao(nfe.infNFe.Versao));
    linha("ide: cUF " + std::to_string(ide.cUF) + "  mod " + std::to_string(ide.modelo) + "  serie " +
          std::to_string(ide.serie) + "  nNF " + std::to_string(ide.nNF) + "  cNF " + std::to_string(ide.cNF) +
          "  cDV " + std::to_string(ide.cDV));
    linha("ide: dhEmi " + dataHora(ide.dEmi) + "  tpNF " + TipoNFeParaTexto(ide.tpNF) + "  tpEmis " +
          TipoEmissaoParaTexto(ide.tpEmis) + "  tpAmb " + TipoAmbienteParaTexto(ide.tpAmb) + "  natOp " + ide.natOp);
    if (ide.dhCont.value != 0)
        linha("ide: dhCont " + dataHora(ide.dhCont) + "  xJust " + ide.xJust);
    linha("emit: " + nfe.Emit.CNPJCPF + "  " + nfe.Emit.xNome + "  IE " + nfe.Emit.IE + "  CRT " +
          CRTParaTexto(nfe.Emit.CRT));
    linha("emit: " + nfe.Emit.EnderEmit.xLgr + ", " + nfe.Emit.EnderEmit.nro + "  " + nfe.Emit.EnderEmit.xMun + "/" +
          nfe.Emit.EnderEmit.UF + "  " + std::to_string(nfe.Emit.EnderEmit.cPais) + " " + nfe.Emit.EnderEmit.xPais);
    linha("dest: " + nfe.Dest.CNPJCPF + "  " + nfe.Dest.xNome + "  indIEDest " +
          IndIEDestParaTexto(nfe.Dest.indIEDest));

    linha("itens: " + std::to_string(nfe.Det.Count()));
    for (const TDetCollectionItem &det : nfe.Det) {
        const TProd &p = det.Prod;
        const TICMS &icms = det.Imposto.ICMS;
        // The unit price goes through real, not moeda, so decimals past the fourth stay visible.
        linha("  " + std::to_string(p.nItem) + "  " + p.cProd + "  " + p.xProd + "  " + moeda(p.qCom) + " " + p.uCom +
              " x " + real(p.vUnCom) + " = " + moeda(p.vProd) + "  desc " + moeda(p.vDesc) + "  CFOP " + p.CFOP +
              "  ICMS " + CSTICMSParaTexto(icms.CST) + CSOSNParaTexto(icms.CSOSN) + " vICMS " + moeda(icms.vICMS) +
              "  PIS " + CSTPISParaTexto(det.Imposto.PIS.CST) + "  COFINS " +
              CSTCOFINSParaTexto(det.Imposto.COFINS.CST));
    }

    const TICMSTot &t = nfe.Total.ICMSTot;
    linha("total: vBC " + moeda(t.vBC) + "  vICMS " + moeda(t.vICMS) + "  vProd " + moeda(t.vProd) + "  vDesc " +
          moeda(t.vDesc) + "  vFrete " + moeda(t.vFrete) + "  vNF " + moeda(t.vNF) + "  vTotTrib " +
          moeda(t.vTotTrib));
    linha("transp: modFrete " + ModalidadeFreteParaTexto(nfe.Transp.modFrete));

    linha("pag: " + std::to_string(nfe.pag.Count()) + "  vTroco " + moeda(nfe.pag.vTroco));
    for (const TpagCollectionItem &pag : nfe.pag) {
        std::string texto = "  tPag " + FormaPagamentoParaTexto(pag.tPag) + "  vPag " + moeda(pag.vPag);
        // Either sign of card data is enough: a payment with an authorization code but no informed
        // integration type still shows its card part.
        if (pag.tpIntegra != TtpIntegra::tiNaoInformado || !pag.cAut.empty())
            texto += "  card " + TpIntegraParaTexto(pag.tpIntegra) + " " + pag.CNPJ + " tBand " +
                     BandeiraCartaoParaTexto(pag.tBand) + " cAut " + pag.cAut;
        linha(texto);
    }

    if (!nfe.InfAdic.infCpl.empty())
        linha("infCpl: " + nfe.InfAdic.infCpl);
    // One filled field prints both lines, so the other may show only its label.
    if (!nfe.infNFeSupl.qrCode.empty() || !nfe.infNFeSupl.urlChave.empty()) {
        linha("qrCode: " + nfe.infNFeSupl.qrCode);
        linha("urlChave: " + nfe.infNFeSupl.urlChave);
    }
    linha("signature: " + nfe.signature.URI + "  " + nfe.signature.DigestValue);
    const auto &prot = nfe.procNFe;
    // A status without a protocol number still prints the full line; only when both are missing
    // does the "-" placeholder take its place.
    if (!prot.nProt.empty() || prot.cStat != 0)
        linha("protNFe: " + prot.chNFe + "  nProt " + prot.nProt + "  cStat " + std::to_string(prot.cStat) + "  " +
              prot.xMotivo + "  dhRecbto " + dataHora(prot.dhRecbto) + "  tpAmb " +
              TipoAmbienteParaTexto(prot.tpAmb) + "  digVal " + prot.digVal);
    else
        linha("protNFe: -");
    return s;
}

} // namespace zel::nfe
