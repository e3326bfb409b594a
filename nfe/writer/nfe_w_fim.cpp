/*
 * Writes the groups that close the NF-e body: intermediary, additional information, export,
 * purchase, sugar cane supply and technical contact. Each method reads its own part of m_nfe and
 * returns without output when the texts and lists it tests are empty. Otherwise it opens a group
 * on the shared Gerador, writes the fields in layout order and closes the group. The methods do
 * not call each other, but they append to the same output, so the order of calls is the order in
 * the XML. GerarInfRespTec also needs FChaveNFe to be set beforehand, because its hash is computed
 * from the access key.
 */
#include "nfe/base/chave_acesso.h"
#include "nfe/base/dfe_checks.h"
#include "nfe/base/dfe_text.h"
#include "nfe/writer/nfe_w.h"
#include "nfe/writer/nfe_w_util.h"
#include "nfe/xml/decimal_text.h"

namespace zel::nfe {

using namespace writer_detail;

void TNFeW::GerarInfIntermed()
{
    const TinfIntermed &i = m_nfe.infIntermed;
    // One of the two texts is enough to open the group; the other is then still passed as a
    // required field.
    if ((Aparar(i.CNPJ) + Aparar(i.idCadIntTran)).empty())
        return;
    Gerador.wGrupo("infIntermed", "YB01");
    Gerador.wCampo(T::tcStr, "YB02", "CNPJ", 14, 14, 1, i.CNPJ, "CNPJ do Intermediador da Transação");
    Gerador.wCampo(T::tcStr, "YB03", "idCadIntTran", 2, 60, 1, i.idCadIntTran,
                   "Nome do usuário ou identificação do perfil do vendedor no site do intermediador");
    Gerador.wGrupo("/infIntermed");
}

void TNFeW::GerarInfAdic()
{
    const TInfAdic &a = m_nfe.InfAdic;
    // The list counts belong to the test: a document with no free text but one procRef still needs
    // the group.
    if (vazioAparado(a.infAdFisco) && vazioAparado(a.infCpl) && a.obsCont.Count() == 0 && a.obsFisco.Count() == 0
        && a.procRef.Count() == 0)
        return;
    Gerador.wGrupo("infAdic", "Z01");
    Gerador.wCampo(T::tcStr, "Z02", "infAdFisco", 1, 2000, 0, a.infAdFisco,
                   "Informações adicionais de interesse do Fisco");
    Gerador.wCampo(T::tcStr, "Z03", "infCpl", 1, 5000, 0, a.infCpl,
                   "Informações complementares de interesse do Contribuinte");

    // xCampo is an attribute, so wCampo does not see it and its length and presence are checked by
    // hand here. The alerts do not stop the writing: an empty xCampo still gives a complete group.
    const auto observacao = [&](const std::string &grupo, const char *idGrupo, const char *idAlerta,
                                const char *idTexto, const std::string &xCampo, const std::string &xTexto) {
        // The attribute value is filtered and escaped: a control character, a
        // quote, "&" or "<" would break the document.
        Gerador.wGrupo(grupo + " xCampo=\"" + AtributoXML(xCampo) + "\"", idGrupo);
        const std::string campo = Aparar(SemControlesXml(xCampo));
        // The limit applies to the trimmed text without control characters: 20 characters pass, 21
        // raise the alert.
        if (ContarCaracteres(campo) > 20)
            Gerador.wAlerta(idAlerta, "xCampo", "Identificação do Campo", msgTamanhoMaior);
        if (campo.empty())
            Gerador.wAlerta(idAlerta, "xCampo", "Identificação do Campo", msgNenhumValor);
        Gerador.wCampo(T::tcStr, idTexto, "xTexto", 1, 60, 1, xTexto, "Conteúdo do Campo");
        Gerador.wGrupo("/" + grupo);
    };
    // The loop below has no cap, so 12 entries give the alert and 12 groups.
    if (a.obsCont.Count() > 10)
        ocorrencias("Z04", "obsCont", 10, "Observações de interesse do Contribuite");
    for (int i = 0; i < a.obsCont.Count(); ++i)
        observacao("obsCont", "Z04", "ZO5", "Z06", a.obsCont[i].xCampo, a.obsCont[i].xTexto);
    if (a.obsFisco.Count() > 10)
        ocorrencias("Z07", "obsFisco", 10, "Observações de interesse do Fisco");
    for (int i = 0; i < a.obsFisco.Count(); ++i)
        observacao("obsFisco", "Z07", "ZO8", "Z09", Aparar(a.obsFisco[i].xCampo), a.obsFisco[i].xTexto);
    for (int i = 0; i < a.procRef.Count(); ++i) {
        const TprocRefCollectionItem &p = a.procRef[i];
        Gerador.wGrupo("procRef", "Z10");
        Gerador.wCampo(T::tcStr, "Z11", "nProc", 1, 60, 1, p.nProc, "Identificador do processo ou ato concessório");
        Gerador.wCampo(T::tcStr, "Z12", "indProc", 1, 1, 1, IndicadorProcessoParaTexto(p.indProc),
                       "Indicador da origem do processo");
        // taNenhum means that no kind of act was given, and the tag is left out.
        if (p.tpAto != TtpAto::taNenhum)
            Gerador.wCampo(T::tcStr, "Z13", "tpAto", 2, 2, 0, TpAtoParaTexto(p.tpAto), "Tipo do Ato Concessório");
        Gerador.wGrupo("/procRef");
    }
    if (a.procRef.Count() > 100)
        ocorrencias("Z10", "procRef", 100, "");
    Gerador.wGrupo("/infAdic");
}

void TNFeW::GerarExporta()
{
    const TExporta &e = m_nfe.exporta;
    // Layout 3.10 renamed the tags and takes the values from other model fields, so field and tag
    // must be switched together by this one flag.
    const bool v310 = desde(3.10);
    const std::string &uf = v310 ? e.UFSaidaPais : e.UFembarq;
    const std::string &local = v310 ? e.xLocExporta : e.xLocEmbarq;
    // Only the state and the place selected above count; a dispatch place alone does not open the
    // group.
    if ((Aparar(uf) + Aparar(local)).empty())
        return;
    const char *tagUF = v310 ? "UFSaidaPais" : "UFEmbarq";
    Gerador.wGrupo("exporta", "ZA01");
    Gerador.wCampo(T::tcStr, "ZA02", tagUF, 2, 2, 1, uf, "Sigla da UF onde ocorrerá o embarque dos produtos");
    // The length check of wCampo lets through two letters that are no state, hence this second
    // check.
    if (!SiglaUFValida(uf))
        Gerador.wAlerta("ZA02", tagUF, "Sigla da UF onde ocorrerá o embarque dos produtos", msgConteudoInvalido);
    Gerador.wCampo(T::tcStr, "ZA03", v310 ? "xLocExporta" : "xLocEmbarq", 1, 60, 1, local,
                   "Local onde ocorrerá o embarque dos produtos");
    if (v310)
        Gerador.wCampo(T::tcStr, "ZA04", "xLocDespacho", 1, 60, 0, e.xLocDespacho, "Local de Despacho");
    Gerador.wGrupo("/exporta");
}

void TNFeW::GerarCompra()
{
    const TCompra &c = m_nfe.compra;
    // The three fields are optional, so any one of them justifies the group.
    if ((Aparar(c.xNEmp) + Aparar(c.xPed) + Aparar(c.xCont)).empty())
        return;
    Gerador.wGrupo("compra", "ZB01");
    Gerador.wCampo(T::tcStr, "ZB02", "xNEmp", 1, 22, 0, c.xNEmp, "Nota de Empenho");
    Gerador.wCampo(T::tcStr, "ZB03", "xPed", 1, 60, 0, c.xPed, "Pedido");
    Gerador.wCampo(T::tcStr, "ZB04", "xCont", 1, 60, 0, c.xCont, "Contrato");
    Gerador.wGrupo("/compra");
}

void TNFeW::GerarCana()
{
    const Tcana &c = m_nfe.cana;
    // The totals are not part of this test: without harvest, reference, days or deductions they
    // are not written.
    if (vazioAparado(c.safra) && vazioAparado(c.ref) && c.fordia.Count() == 0 && c.deduc.Count() == 0)
        return;
    Gerador.wGrupo("cana", "ZC01");
    Gerador.wCampo(T::tcStr, "ZC02", "safra", 4, 9, 0, c.safra, "Identificação da safra");
    Gerador.wCampo(T::tcStr, "ZC03", "ref", 4, 9, 0, c.ref, "Mês e ano de referência");
    // A month has at most 31 days, so the 32nd entry raises the alert; the entries are written all
    // the same.
    if (c.fordia.Count() >= 32)
        ocorrencias("ZC04", "forDia", 31, "Grupo de Fornecimento diário de cana");
    for (int i = 0; i < c.fordia.Count(); ++i) {
        Gerador.wGrupo("forDia dia=\"" + std::to_string(c.fordia[i].dia) + "\"", "ZC04");
        Gerador.wCampo(T::tcDe10, "ZC06", "qtde", 11, 21, 1, fx(c.fordia[i].qtde), "Quantidade");
        Gerador.wGrupo("/forDia");
    }
    // The three quantity totals stand between the daily supplies and the deductions, and the money
    // totals come last; the layout fixes this order.
    Gerador.wCampo(T::tcDe10, "ZC07", "qTotMes", 1, 21, 1, c.qTotMes, "Quantidade Total do Mês");
    Gerador.wCampo(T::tcDe10, "ZC08", "qTotAnt", 1, 21, 1, c.qTotAnt, "Quantidade Total Anterior");
    Gerador.wCampo(T::tcDe10, "ZC09", "qTotGer", 1, 21, 1, c.qTotGer, "Quantidade Total Geral");
    if (c.deduc.Count() > 10)
        ocorrencias("ZC10", "deduc", 10, "Grupo de Deduções – Taxas e Contribuições");
    for (int i = 0; i < c.deduc.Count(); ++i) {
        Gerador.wGrupo("deduc", "ZC10");
        Gerador.wCampo(T::tcStr, "ZC11", "xDed", 1, 60, 1, c.deduc[i].xDed, "Descrição da Dedução");
        Gerador.wCampo(T::tcDe2, "ZC12", "vDed", 1, 15, 1, fx(c.deduc[i].vDed), "Valor da Dedução");
        Gerador.wGrupo("/deduc");
    }
    Gerador.wCampo(T::tcDe2, "ZC13", "vFor", 1, 15, 1, fx(c.vFor), "Valor dos Fornecimentos");
    Gerador.wCampo(T::tcDe2, "ZC14", "vTotDed", 1, 15, 1, fx(c.vTotDed), "Valor Total da Dedução");
    Gerador.wCampo(T::tcDe2, "ZC15", "vLiqFor", 1, 15, 1, fx(c.vLiqFor), "Valor Líquido dos Fornecimentos");
    Gerador.wGrupo("/cana");
}

void TNFeW::GerarInfRespTec()
{
    const TinfRespTec &r = m_nfe.infRespTec;
    // The CNPJ alone decides: contact, e-mail and phone are dropped without it.
    if (r.CNPJ.empty())
        return;
    Gerador.wGrupo("infRespTec", "#081");
    Gerador.wCampoCNPJ("#82", r.CNPJ, 1058, true);
    Gerador.wCampo(T::tcStr, "#083", "xContato", 2, 60, 1, r.xContato, "Nome da pessoa a ser contatada");
    Gerador.wCampo(T::tcStr, "#084", "email", 6, 60, 1, r.email, "Endereço de E-mail");
    Gerador.wCampo(T::tcStr, "#085", "fone", 7, 12, 1, r.fone, "Telefone");
    // The identifier and the hash go together: with IdCSRT at 0 or CSRT empty, neither is written.
    if (IdCSRT != 0 && !CSRT.empty()) {
        Gerador.wCampo(T::tcInt, "#086", "idCSRT", 2, 2, 1, IdCSRT,
                       "Identificador do código de segurança do responsável técnico");
        // The hash binds the secret to this document's access key, so a changed key needs a new
        // hash.
        Gerador.wCampo(T::tcStr, "#087", "hashCSRT", 28, 28, 1, CalcularResumoCSRT(CSRT, FChaveNFe),
                       "Hash do token do código de segurança do responsável técnico");
    }
    Gerador.wGrupo("/infRespTec");
}

} // namespace zel::nfe
