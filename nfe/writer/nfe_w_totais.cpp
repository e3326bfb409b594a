/*
 * Writes the totals, transport, billing and payment groups of the invoice XML, reading from m_nfe
 * and emitting everything through the shared Gerador. Output order is simply call order: each
 * wGrupo that opens a group needs its matching slash call after the last child, and fields must be
 * sent in layout sequence. Optional groups are guarded by tests on their own data, while
 * desde(...) switches fields and nesting according to the layout version. Invalid content and
 * excess item counts are reported through wAlerta and ocorrencias, and writing carries on
 * afterwards.
 */
#include "nfe/base/chave_acesso.h"
#include "nfe/base/dfe_checks.h"
#include "nfe/base/dfe_text.h"
#include "nfe/writer/nfe_w.h"
#include "nfe/writer/nfe_w_util.h"

namespace zel::nfe {

using namespace writer_detail;

// The three helpers write inside the open total group, so they must run between these two wGrupo
// calls and in this order. ICMSTot is written for every invoice; the other two return without
// output when their totals are not positive, so total can hold just ICMSTot.
void TNFeW::GerarTotal()
{
    Gerador.wGrupo("total", "W01");
    GerarICMSTot();
    GerarISSQNtot();
    GerarRetTrib();
    Gerador.wGrupo("/total");
}

void TNFeW::GerarICMSTot()
{
    const TICMSTot &t = m_nfe.Total.ICMSTot;
    // Fixes the type and the 1 to 15 size shared by the fields here, leaving only the occurrence
    // to vary: true becomes 1 (required) and false becomes 0 (optional). fx hands over the raw
    // Currency integer, so no floating-point conversion happens on this side.
    const auto v = [&](const char *id, const char *tag, Currency valor, bool obrigatorio, const char *descricao) {
        Gerador.wCampo(T::tcDe2, id, tag, 1, 15, obrigatorio ? 1 : 0, fx(valor), descricao);
    };
    Gerador.wGrupo("ICMSTot", "W02");
    v("W03", "vBC", t.vBC, true, "Valor da BC do ICMS");
    v("W04", "vICMS", t.vICMS, true, "Valor do ICMS");
    if (desde(3.10)) {
        v("W04a", "vICMSDeson", t.vICMSDeson, true, "Valor do ICMS Desoneração");
        v("W04c", "vFCPUFDest", t.vFCPUFDest, false, "Valor do ICMS");
        v("W04e", "vICMSUFDest", t.vICMSUFDest, false, "Valor do ICMS");
        v("W04g", "vICMSUFRemet", t.vICMSUFRemet, false, "Valor do ICMS");
    }
    // The 4.00 fields sit in separate blocks because each has to appear at its own place in the
    // sequence: vFCP goes after the W04 fields and before vBCST. Merging these blocks would change
    // the element order. A 3.10 invoice gets vICMSDeson but skips from the W04 fields straight to
    // W05.
    if (desde(4.00))
        v("W04h", "vFCP", t.vFCP, true, "Valor do ICMS relativo ao Fundo de Combate à Pobreza (FCP)");
    v("W05", "vBCST", t.vBCST, true, "Valor da BC do ICMS ST");
    v("W06", "vST", t.vST, true, "Valor TOTAL Icms substituição Tributária");
    if (desde(4.00)) {
        v("W06a", "vFCPST", t.vFCPST, true, "Valor do FCP retido por Substituição Tributária");
        v("W06b", "vFCPSTRet", t.vFCPSTRet, true, "Valor do FCP retido por Substituição Tributária");
        // The single-phase quantities and values are optional, unlike the two FCP totals above
        // them, which are required from 4.00 even when zero.
        v("W06b1", "qBCMono", t.qBCMono, false, "Quantidade tributada");
        v("W06c", "vICMSMono", t.vICMSMono, false, "Valor do ICMS próprio");
        v("W06c1", "qBCMonoReten", t.qBCMonoReten, false, "Quantidade tributada sujeita a retenção");
        v("W06d", "vICMSMonoReten", t.vICMSMonoReten, false, "Valor do ICMS com retenção");
        v("W06d1", "qBCMonoRet", t.qBCMonoRet, false, "Quantidade tributada retida anteriormente");
        v("W06e", "vICMSMonoRet", t.vICMSMonoRet, false, "Valor do ICMS retido anteriormente");
    }
    v("W07", "vProd", t.vProd, true, "Valor Total Bruto dos Produtos ou Serviços");
    v("W08", "vFrete", t.vFrete, true, "Valor Total do Frete");
    v("W09", "vSeg", t.vSeg, true, "Valor Total do Seguro");
    v("W10", "vDesc", t.vDesc, true, "Valor do desconto");
    v("W11", "vII", t.vII, true, "Valor do Imposto de Importação");
    v("W12", "vIPI", t.vIPI, true, "Valor do Imposto sobre Produtos Industrializados");
    if (desde(4.00))
        v("W12a", "vIPIDevol", t.vIPIDevol, true, "Valor do IPI Devolvido");
    v("W13", "vPIS", t.vPIS, true, "Valor do PIS");
    v("W14", "vCOFINS", t.vCOFINS, true, "Valor do COFINS");
    v("W15", "vOutro", t.vOutro, true, "Outras Despesas Acessórias");
    v("W16", "vNF", t.vNF, true, "Valor Total do DF-e");
    v("W16a", "vTotTrib", t.vTotTrib, false, "Valor Aproximado Total de Tributos");
    Gerador.wGrupo("/ICMSTot");
}

// Writes the service-tax totals only when at least one of the five main amounts is above zero. The
// deductions, discounts and withheld ISS do not open the group by themselves: they are written
// only alongside one of those five.
void TNFeW::GerarISSQNtot()
{
    const TISSQNtot &t = m_nfe.Total.ISSQNtot;
    // positivo tests for strictly greater than zero, so zero and negative amounts both count as
    // absent here.
    if (!(positivo(t.vServ) || positivo(t.vBC) || positivo(t.vISS) || positivo(t.vPIS) || positivo(t.vCOFINS)))
        return;
    const auto v = [&](const char *id, const char *tag, Currency valor, const char *descricao) {
        Gerador.wCampo(T::tcDe2, id, tag, 1, 15, 0, fx(valor), descricao);
    };
    Gerador.wGrupo("ISSQNtot", "W17");
    v("W18", "vServ", t.vServ, "Valor total dos Serviços sob não incidência ou não Tributados pelo ICMS  / Valor do Serviço");
    v("W19", "vBC", t.vBC, "Valor da BC do ICMS");
    v("W20", "vISS", t.vISS, "Valor do Imposto sobre Serviço");
    v("W21", "vPIS", t.vPIS, "Valor do PIS");
    v("W22", "vCOFINS", t.vCOFINS, "Valor do COFINS");
    if (desde(3.10)) {
        // Called directly rather than through v because it is a date, fixed at 10 characters, and
        // the one required field of this group.
        Gerador.wCampo(T::tcDat, "W22a", "dCompet", 10, 10, 1, t.dCompet, "Data da Prestação do Serviço");
        v("W22b", "vDeducao", t.vDeducao, "Valor da Dedução");
        v("W22c", "vOutro", t.vOutro, "Valor Outras Deduções");
        v("W22d", "vDescIncond", t.vDescIncond, "Valor Desconto Incondicionado");
        v("W22e", "vDescCond", t.vDescCond, "Valor Desconto Condicionado");
        v("W22f", "vISSRet", t.vISSRet, "Valor Retenção ISS");
        // RTISSNenhum means no special regime was set, so the element is left out instead of being
        // converted to text.
        if (t.cRegTrib != TdfeRegTribISSQN::RTISSNenhum)
            Gerador.wCampo(T::tcStr, "W22g", "cRegTrib", 1, 1, 0, RegTribISSQNParaTexto(t.cRegTrib),
                           "Código do Regime Especial de Tributação");
    }
    Gerador.wGrupo("/ISSQNtot");
}

// The guard covers the same seven amounts that are written below, so one positive value is enough
// to open the group. For instance, an invoice with only vRetPIS at 6.50 produces retTrib, with the
// other six sent as optional zeros.
void TNFeW::GerarRetTrib()
{
    const TretTrib &t = m_nfe.Total.retTrib;
    if (!(positivo(t.vRetPIS) || positivo(t.vRetCOFINS) || positivo(t.vRetCSLL) || positivo(t.vBCIRRF)
          || positivo(t.vIRRF) || positivo(t.vBCRetPrev) || positivo(t.vRetPrev)))
        return;
    const auto v = [&](const char *id, const char *tag, Currency valor, const char *descricao) {
        Gerador.wCampo(T::tcDe2, id, tag, 1, 15, 0, fx(valor), descricao);
    };
    Gerador.wGrupo("retTrib", "W23");
    v("W24", "vRetPIS", t.vRetPIS, "Valor Retido do PIS");
    v("W25", "vRetCOFINS", t.vRetCOFINS, "Valor Retido do COFINS");
    v("W26", "vRetCSLL", t.vRetCSLL, "Valor Retido da CONTRIBUIÇÃO SOCIAL SOBRE O LUCRO LÍQUIDO");
    v("W27", "vBCIRRF", t.vBCIRRF, "Base de Cálculo do IRRF");
    v("W28", "vIRRF", t.vIRRF, "Valor do Imposto de Renda Retido na Fonte");
    v("W29", "vBCRetPrev", t.vBCRetPrev, "Base de Cálculo da Retenção da Previdência Social");
    v("W30", "vRetPrev", t.vRetPrev, "Valor da Retenção da Previdência Social");
    Gerador.wGrupo("/retTrib");
}

// The transp group and modFrete are written for every invoice. Carrier, withheld ICMS, vehicle,
// trailers and volumes follow, each with its own condition, and they must keep this order inside
// transp.
void TNFeW::GerarTransp()
{
    const TTransp &tr = m_nfe.Transp;
    Gerador.wGrupo("transp", "X01");
    Gerador.wCampo(T::tcStr, "X02", "modFrete", 1, 1, 1, ModalidadeFreteParaTexto(tr.modFrete), "Modalidade do Frete");

    const TTransporta &ta = tr.Transporta;
    // Values are trimmed before the test, so a carrier whose fields hold only spaces does not open
    // an empty transporta group.
    if (!vazioAparado(ta.CNPJCPF) || !vazioAparado(ta.xNome) || !vazioAparado(ta.IE) || !vazioAparado(ta.xEnder)
        || !vazioAparado(ta.xMun) || !vazioAparado(ta.UF)) {
        Gerador.wGrupo("transporta", "X03");
        // Two ids are passed because the same source field may be a CNPJ or a CPF; the call is
        // skipped entirely when it is blank.
        if (!vazioAparado(ta.CNPJCPF))
            Gerador.wCampoCNPJCPF("X04", "X05", ta.CNPJCPF, true, true);
        Gerador.wCampo(T::tcStr, "X06", "xNome", 1, 60, 0, ta.xNome, "Razão social ou Nome");
        const std::string ie = Aparar(ta.IE) == "ISENTO" ? Aparar(ta.IE) : OnlyDigits(ta.IE);
        Gerador.wCampo(T::tcStr, "X07", "IE", 2, 14, 0, ie, "Inscrição Estadual");
        // Runs only when the option is on and there is something to check; an empty registration
        // raises no alert.
        if (Opcoes.ValidarInscricoes && !ie.empty() && !InscricaoEstadualValida(ie, ta.UF))
            Gerador.wAlerta("X07", "IE", "Inscrição Estadual", msgConteudoInvalido);
        Gerador.wCampo(T::tcStr, "X08", "xEnder", 1, 60, 0, ta.xEnder, "Endereço Completo");
        Gerador.wCampo(T::tcStr, "X09", "xMun", 1, 60, 0, ta.xMun, "Nome do município");
        // Guards the state check as well as the field, so a carrier without a state does not
        // trigger an invalid-content alert.
        if (!vazioAparado(ta.UF)) {
            Gerador.wCampo(T::tcStr, "X10", "UF", 1, 2, 0, ta.UF, "Sigla da UF");
            if (!SiglaUFValida(ta.UF))
                Gerador.wAlerta("X10", "UF", "Sigla da UF", msgConteudoInvalido);
        }
        Gerador.wGrupo("/transporta");
    }

    const TretTransp &rt = tr.retTransp;
    // Any one of the six values opens the group, and then all six are sent as required. A
    // withholding with just vServ filled therefore also carries its zero base, rate and value.
    if (positivo(rt.vServ) || positivo(rt.vBCRet) || positivo(rt.pICMSRet) || positivo(rt.vICMSRet)
        || !vazioAparado(rt.CFOP) || rt.cMunFG > 0) {
        Gerador.wGrupo("retTransp", "X11");
        Gerador.wCampo(T::tcDe2, "X12", "vServ", 1, 15, 1, fx(rt.vServ),
                       "Valor total dos Serviços sob não incidência ou não Tributados pelo ICMS  / Valor do Serviço");
        Gerador.wCampo(T::tcDe2, "X13", "vBCRet", 1, 15, 1, fx(rt.vBCRet), "BC da Retenção do ICMS");
        Gerador.wCampo(T::tcDe2, "X14", "pICMSRet", 1, 5, 1, fx(rt.pICMSRet), "Alíquota da Retenção");
        Gerador.wCampo(T::tcDe2, "X15", "vICMSRet", 1, 15, 1, fx(rt.vICMSRet), "Valor do ICMS Retido");
        // Punctuation is removed first so the code fits the fixed size of four: "5.353" is sent as
        // "5353".
        Gerador.wCampo(T::tcEsp, "X16", "CFOP", 4, 4, 1, OnlyDigits(rt.CFOP), "CFOP");
        Gerador.wCampo(T::tcStr, "X17", "cMunFG", 7, 7, 1, std::to_string(rt.cMunFG), "Código do Município FG");
        if (!CodigoMunicipioValido(rt.cMunFG))
            Gerador.wAlerta("X17", "cMunFG", "Código do Município FG", msgConteudoInvalido);
        Gerador.wGrupo("/retTransp");
    }

    // Writes one vehicle group for both the main vehicle and the trailers, which share the same
    // fields but have different group names and ids. The closing name is built from grupo, so
    // opening and closing cannot drift apart. The plate is required even when only the state or
    // RNTC caused the group to be written.
    const auto veiculo = [&](const char *grupo, const char *idGrupo, const char *idPlaca, const char *idUF,
                             const char *idRNTC, const std::string &placa, const std::string &uf,
                             const std::string &rntc) {
        Gerador.wGrupo(grupo, idGrupo);
        Gerador.wCampo(T::tcStr, idPlaca, "placa", 6, 7, 1, placa, "Placa do Veículo");
        Gerador.wCampo(T::tcStr, idUF, "UF", 2, 2, 0, uf, "Sigla da UF");
        if (!uf.empty() && !SiglaUFValida(uf))
            Gerador.wAlerta(idUF, "UF", "Sigla da UF", msgConteudoInvalido);
        Gerador.wCampo(T::tcStr, idRNTC, "RNTC", 1, 20, 0, rntc,
                       "Registro Nacional de Transportador de Carga (ANTT)");
        Gerador.wGrupo(std::string("/") + grupo);
    };
    const TveicTransp &vt = tr.veicTransp;
    if (!vazioAparado(vt.placa) || !vazioAparado(vt.UF) || !vazioAparado(vt.RNTC))
        veiculo("veicTransp", "X18", "X19", "X20", "X21", vt.placa, vt.UF, vt.RNTC);
    // The limit is reported once, before the loop, and does not shorten it: six trailers give one
    // report and six reboque groups.
    if (tr.Reboque.Count() > 5)
        ocorrencias("X22", "reboque", 5, "Reboque");
    for (int i = 0; i < tr.Reboque.Count(); ++i)
        veiculo("reboque", "X22", "X23", "X24", "X25", tr.Reboque[i].placa, tr.Reboque[i].UF, tr.Reboque[i].RNTC);
    Gerador.wCampo(T::tcStr, "X25a", "vagao", 1, 20, 0, tr.vagao, "Identificação do vagão");
    Gerador.wCampo(T::tcStr, "X25b", "balsa", 1, 20, 0, tr.balsa, "Identificação da balsa");

    for (int i = 0; i < tr.Vol.Count(); ++i) {
        const TVolCollectionItem &vol = tr.Vol[i];
        Gerador.wGrupo("vol", "X26");
        Gerador.wCampo(T::tcInt, "X27", "qVol", 1, 15, 1, vol.qVol, "Quantidade de volumes transportados");
        Gerador.wCampo(T::tcStr, "X28", "esp", 1, 60, 0, vol.esp, "Espécie dos volumes transportados");
        Gerador.wCampo(T::tcStr, "X29", "marca", 1, 60, 0, vol.marca, "Marca dos volumes transportados");
        Gerador.wCampo(T::tcStr, "X30", "nVol", 1, 60, 0, vol.nVol, "Numeração dos volumes transportados");
        // Weights use tcDe3, whereas the money fields use tcDe2; the raw value is passed the same
        // way in both cases.
        Gerador.wCampo(T::tcDe3, "X31", "pesoL", 1, 15, 0, fx(vol.pesoL), "Peso Líquido (em kg)");
        Gerador.wCampo(T::tcDe3, "X32", "pesoB", 1, 15, 0, fx(vol.pesoB), "Peso Bruto (em kg)");
        // Each seal gets its own lacres group, so three seals on a volume produce three sibling
        // groups, not one group with three numbers.
        for (int j = 0; j < vol.Lacres.Count(); ++j) {
            Gerador.wGrupo("lacres", "X33");
            Gerador.wCampo(T::tcStr, "X34", "nLacre", 1, 60, 1, vol.Lacres[j].nLacre, "Número dos Lacres");
            Gerador.wGrupo("/lacres");
        }
        Gerador.wGrupo("/vol");
    }
    Gerador.wGrupo("/transp");
}

// Writes the invoice and its instalments. Either may exist without the other, and with neither the
// cobr group is omitted.
void TNFeW::GerarCobr()
{
    const TCobr &cobr = m_nfe.Cobr;
    const TFat &fat = cobr.Fat;
    const bool temFat = !vazioAparado(fat.nFat) || positivo(fat.vOrig) || positivo(fat.vDesc) || positivo(fat.vLiq);
    if (!temFat && cobr.Dup.Count() == 0)
        return;
    Gerador.wGrupo("cobr", "Y01");
    if (temFat) {
        // The condition groups as (option && version) ? 1 : 0, so the four invoice fields become
        // required only when the option is on and the layout is at least 4.00.
        const int ocorr = Opcoes.CamposFatObrigatorios && desde(4.00) ? 1 : 0;
        Gerador.wGrupo("fat", "Y02");
        Gerador.wCampo(T::tcStr, "Y03", "nFat", 1, 60, ocorr, fat.nFat, "Número da fatura");
        Gerador.wCampo(T::tcDe2, "Y04", "vOrig", 1, 15, ocorr, fx(fat.vOrig), "Valor Original da Fatura");
        Gerador.wCampo(T::tcDe2, "Y05", "vDesc", 1, 15, ocorr, fx(fat.vDesc), "Valor do desconto");
        Gerador.wCampo(T::tcDe2, "Y06", "vLiq", 1, 15, ocorr, fx(fat.vLiq), "Valor Líquido da Fatura");
        Gerador.wGrupo("/fat");
    }
    // From 4.00 the number and due date of each instalment are required; the amount is required in
    // every version.
    const int ocorrDup = desde(4.00) ? 1 : 0;
    for (int i = 0; i < cobr.Dup.Count(); ++i) {
        const TDupCollectionItem &dup = cobr.Dup[i];
        Gerador.wGrupo("dup", "Y07");
        Gerador.wCampo(T::tcStr, "Y08", "nDup", 1, 60, ocorrDup, dup.nDup, "Número da duplicata");
        Gerador.wCampo(T::tcDat, "Y09", "dVenc", 10, 10, ocorrDup, dup.dVenc, "Data de vencimento");
        Gerador.wCampo(T::tcDe2, "Y10", "vDup", 1, 15, 1, fx(dup.vDup), "Valor da duplicata");
        Gerador.wGrupo("/dup");
    }
    // Exactly 120 instalments pass without a report; with 121 all are already written and the
    // excess is then reported.
    if (cobr.Dup.Count() > 120)
        ocorrencias("Y07", "dup", 120, "Numero do item");
    Gerador.wGrupo("/cobr");
}

void TNFeW::GerarPag()
{
    const TpagCollection &pag = m_nfe.pag;
    const bool v400 = desde(4.00);
    if (v400)
        Gerador.wGrupo("pag", "YA01");
    for (int i = 0; i < pag.Count(); ++i) {
        const TpagCollectionItem &p = pag[i];
        if (v400) {
            Gerador.wGrupo("detPag", "YA01a");
            Gerador.wCampo(T::tcStr, "YA01b", "indPag", 1, 1, 0, IndicadorPagamentoParaTexto(p.indPag),
                           "Indicador da forma de pagamento");
        } else {
            Gerador.wGrupo("pag", "YA01");
        }
        Gerador.wCampo(T::tcStr, "YA02", "tPag", 2, 2, 1, FormaPagamentoParaTexto(p.tPag), "Forma de Pagamento");
        Gerador.wCampo(T::tcStr, "YA02a", "xPag", 2, 60, 0, p.xPag, "Descrição da forma de Pagamento");
        Gerador.wCampo(T::tcDe2, "YA03", "vPag", 1, 15, 1, fx(p.vPag), "Valor do Pagamento");
        Gerador.wCampo(T::tcDat, "YA03a", "dPag", 10, 10, 0, p.dPag, "Data de pagamento do Documento de Arrecadação");
        // These two travel as a pair: filling either one makes both required.
        if (!p.CNPJPag.empty() || !p.UFPag.empty()) {
            Gerador.wCampo(T::tcStr, "YA03c", "CNPJPag", 14, 14, 1, p.CNPJPag, "CNPJ Transacional do Pagamento");
            Gerador.wCampo(T::tcStr, "YA03d", "UFPag", 2, 2, 1, p.UFPag,
                           "UF do CNPJ do estabelecimento onde o pagamento foi processado/transacionado/recebido");
        }
        // tpIntegra alone decides whether the card group exists. When it is tiNaoInformado, the
        // card CNPJ, brand, authorisation and terminal are not written, even if filled.
        if (p.tpIntegra != TtpIntegra::tiNaoInformado) {
            Gerador.wGrupo("card", "YA04");
            Gerador.wCampo(T::tcStr, "YA04a", "tpIntegra", 1, 1, 1, TpIntegraParaTexto(p.tpIntegra),
                           "Tipo de Integração para pagamento");
            Gerador.wCampo(T::tcStr, "YA05", "CNPJ", 14, 14, 0, p.CNPJ, "CNPJ(MF)");
            Gerador.wCampo(T::tcStr, "YA06", "tBand", 2, 2, 0, BandeiraCartaoParaTexto(p.tBand),
                           "Bandeira da Operadora de Cartão");
            Gerador.wCampo(T::tcStr, "YA07", "cAut", 1, 128, 0, p.cAut, "Número da Autorização");
            Gerador.wCampo(T::tcStr, "YA07a", "CNPJReceb", 14, 14, 0, p.CNPJReceb, "CNPJ do beneficiário do pagamento");
            Gerador.wCampo(T::tcStr, "YA07b", "idTermPag", 0, 40, 0, p.idTermPag,
                           "Identificador do terminal de pagamento");
            Gerador.wGrupo("/card");
        }
        // Must mirror the branch that opened the group at the top of the loop, or the nesting
        // breaks.
        Gerador.wGrupo(v400 ? "/detPag" : "/pag");
    }
    // The change belongs to the payment set as a whole, so it comes after the last detPag and
    // before the outer pag is closed.
    if (v400) {
        Gerador.wCampo(T::tcDe2, "YA09", "vTroco", 1, 15, 0, fx(pag.vTroco), "Valor do Pagamento");
        Gerador.wGrupo("/pag");
    }
    if (pag.Count() > 100)
        ocorrencias("YA01", "pag", 100, "");
}

} // namespace zel::nfe
