/*
 * Turns one invoice held in m_nfe into its XML text, streaming groups and fields into Gerador.
 * GerarXml drives the run: it fixes the version-dependent settings and the access key first,
 * because the later writers read them, then emits the body through GerarInfNFe, the QR-code
 * supplement, the signature and, for an authorised invoice, the protocol. The document is also
 * written to: the key, its check digit and numeric code, the signature URI and, in old layouts,
 * the recipient's indicator are stored back. A bad value or an excess of entries does not stop the
 * writing; it becomes an entry in Gerador.ListaDeAlertas, and GerarXml reports whether that list
 * stayed empty.
 */
#include "nfe/writer/nfe_w.h"

#include "nfe/base/chave_acesso.h"
#include "nfe/base/dfe_checks.h"
#include "nfe/base/dfe_text.h"
#include "nfe/writer/nfe_w_util.h"
#include "nfe/xml/decimal_text.h"
#include "nfe/xml/proc_nfe.h"

#include <cmath>

namespace zel::nfe {

using namespace writer_detail;

namespace {
// GerarDest puts this text in place of the recipient's name whenever the environment is
// homologation, whatever name the document holds.
const char *const homologacaoDest = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
} // namespace

TNFeW::TNFeW(TNFe &AOwner) : m_nfe(AOwner)
{
    // These settings belong to the main generator only. The signature writes through a generator
    // of its own and receives just the indentation option, in GerarAssinatura.
    Gerador.IgnorarTagNivel = "|?xml version|NFe xmlns|infNFe versao|obsCont|obsFisco|";
    Gerador.Opcoes.QuebraLinha = "|";
}

// The limit is inclusive: layout 3.10 gives 310, so it satisfies desde(3.00) and desde(3.10) but
// not desde(4.00). Layout differences in the writers go through this test, so a new threshold
// belongs here and not in a direct comparison of doubles.
bool TNFeW::desde(double layout) const
{
    // Versions compared in hundredths, so 4.00 stored as 3.9999999 still counts.
    return std::lround(versao() * 100) >= std::lround(layout * 100);
}

// Only reports. The callers write every entry of their list first and then call this when the
// count exceeds the maximum, so the extra entries are still in the XML.
void TNFeW::ocorrencias(const std::string &ID, const std::string &TAG, int maximo, const std::string &Descricao)
{
    Gerador.wAlerta(ID, TAG, Descricao, msgOcorrencias + std::to_string(maximo));
}

// The offset is looked up for the issuer's state and for the very moment being written, not for
// the present, so a date from another season gets the offset that applied then. Ide.cUF must be
// filled before this is called.
std::string TNFeW::dataHoraComOffset(TDateTime local) const
{
    return FormatarDataHoraComOffset(local, Opcoes.Fuso.offsetMinutos(m_nfe.Ide.cUF, local));
}

// The digits of the ID are the key without its "NFe" prefix, giving a name of the form key +
// "-nfe.xml". GerarXml rebuilds the ID, so a name asked for before it runs comes from whatever ID
// the document held until then.
std::string TNFeW::ObterNomeArquivo() const
{
    return OnlyDigits(m_nfe.infNFe.ID) + "-nfe.xml";
}

// True means no alert was raised. The text is in Gerador.ArquivoFormatoXML in both cases, so a
// caller that ignores the result may use a document with invalid fields.
bool TNFeW::GerarXml()
{
    TNFe &nfe = m_nfe;
    // The alerts and, further down, the text are emptied on each run; otherwise a second call
    // would report old alerts and append a second document to the first.
    Gerador.ListaDeAlertas.clear();
    FVersao = FormatarDecimal(versao(), 2);
    const std::string atributoVersao = "versao=\"" + FVersao + "\"";
    // Number formats follow the layout through two separate thresholds. Layout 1.10 gets tcDe2 and
    // tcDe4, 3.00 gets tcDe2 and tcDe10, and 4.00 gets tcDe4 and tcDe10. They must be set before
    // GerarInfNFe runs.
    FUsar_tcDe4 = desde(3.10);
    FormatoValor4ou2 = FUsar_tcDe4 ? T::tcDe4 : T::tcDe2;
    FormatoValor10ou4 = desde(2.00) ? T::tcDe10 : T::tcDe4;

    // A filled Avulsa.CNPJ takes the issuer's place in the key; one made only of blanks counts as
    // empty. GerarInfNFe decides on the same field whether to write the avulsa group, so key and
    // content agree.
    const std::string documento = Aparar(nfe.Avulsa.CNPJ).empty() ? nfe.Emit.CNPJCPF : nfe.Avulsa.CNPJ;
    // The emission type goes through its text code and back to a number, so the key carries the
    // same digit that GerarIde writes in tpEmis and not the position of the enum value.
    FChaveNFe = ComporChaveAcesso(nfe.Ide.cUF, nfe.Ide.dEmi, documento, nfe.Ide.modelo, nfe.Ide.serie,
                                  nfe.Ide.nNF, std::atoi(TipoEmissaoParaTexto(nfe.Ide.tpEmis).c_str()),
                                  nfe.Ide.cNF, -1);
    // This ID is the reference for the rest of the run: it becomes the Id attribute, and the
    // signature URI, the file name and the cNF field are derived from it.
    nfe.infNFe.ID = "NFe" + FChaveNFe;
    // Check digit and numeric code are read back from the finished key, so the ide fields cannot
    // disagree with it, whatever the document held before.
    nfe.Ide.cDV = DigitoDaChave(nfe.infNFe.ID);
    nfe.Ide.cNF = CodigoNumericoDaChave(nfe.infNFe.ID);

    Gerador.ArquivoFormatoXML.clear();
    // A protocol number marks the invoice as authorised. The flag opens nfeProc here and calls
    // GerarProtNFe at the end, which closes it; both uses must depend on the same condition or the
    // XML is left unbalanced.
    const bool autorizada = !nfe.procNFe.nProt.empty();
    if (autorizada)
        Gerador.wGrupo("nfeProc " + atributoVersao + " xmlns=\"" + NAMESPACE_NFE + "\"");
    // The namespace is declared on NFe even inside nfeProc, so the element opens with the same
    // text whether or not it is wrapped.
    Gerador.wGrupo(std::string("NFe xmlns=\"") + NAMESPACE_NFE + "\"");
    Gerador.wGrupo("infNFe " + atributoVersao + " Id=\"" + nfe.infNFe.ID + "\"");
    GerarInfNFe();
    Gerador.wGrupo("/infNFe");

    // The supplement comes after infNFe is closed, so it lies outside the element the signature
    // refers to. Without a QR code the whole group is left out, urlChave included.
    if (!nfe.infNFeSupl.qrCode.empty()) {
        Gerador.wGrupo("infNFeSupl");
        const std::string &qr = nfe.infNFeSupl.qrCode;
        // A version-2 code ("?p=") is written bare; any other one inside CDATA.
        // Outside CDATA the text is escaped, so an "&" in the URL stays well-formed.
        const std::string qrTexto = qr.find("?p=") != std::string::npos
                                        ? EscaparXML(qr)
                                        : "<![CDATA[" + qr + "]]>";
        Gerador.wCampo(T::tcStr, "ZX02", "qrCode", 100, 600, 1, qrTexto,
                       "Texto com o QR-Code impresso no DANFE NFC-e.", false);
        if (desde(4.00))
            Gerador.wCampo(T::tcStr, "ZX03", "urlChave", 21, 85, 1, EscaparXML(nfe.infNFeSupl.urlChave),
                           "URL de consulta por chave de acesso a ser impressa no DANFE NFC-e", false);
        Gerador.wGrupo("/infNFeSupl");
    }

    // The signature is the last child of NFe, after the supplement, and so must be written before
    // NFe is closed. The protocol is a sibling of NFe and follows the closing tag.
    GerarAssinatura();
    Gerador.wGrupo("/NFe");
    if (autorizada)
        GerarProtNFe();
    return Gerador.ListaDeAlertas.empty();
}

// Writes the Signature element or leaves it out, as Opcoes.GerarTagAssinatura says. Two of the
// four choices depend on the digest, signature value and certificate that the document already
// holds.
void TNFeW::GerarAssinatura()
{
    TSignature &sig = m_nfe.signature;
    // The two flags are not opposites. With a digest but no certificate both are false, so a
    // partly filled signature is left out by both conditional options and written only under
    // taSempre.
    const bool cheia = !sig.DigestValue.empty() && !sig.SignatureValue.empty() && !sig.X509Certificate.empty();
    const bool vazia = sig.DigestValue.empty() && sig.SignatureValue.empty() && sig.X509Certificate.empty();
    bool gerar = false;
    switch (Opcoes.GerarTagAssinatura) {
    case TdfeTagAssinatura::taNunca: gerar = false; break;
    case TdfeTagAssinatura::taSempre: gerar = true; break;
    case TdfeTagAssinatura::taSomenteSeAssinada: gerar = cheia; break;
    case TdfeTagAssinatura::taSomenteParaNaoAssinada: gerar = vazia; break;
    }
    if (!gerar)
        return;
    // The URI has to name the Id attribute of infNFe exactly. Reducing the ID to digits and
    // putting the prefix back gives "#NFe" plus the key, whether or not the stored ID carries the
    // prefix.
    sig.URI = "#NFe" + OnlyDigits(m_nfe.infNFe.ID);
    // The signature builds its text in its own generator. The indentation choice is copied before
    // it runs so both parts look alike, and the finished text is then inserted as one block.
    sig.Gerador.Opcoes.IdentarXML = Gerador.Opcoes.IdentarXML;
    sig.GerarXML();
    Gerador.wTexto(sig.Gerador.ArquivoFormatoXML);
}

// Runs only for an authorised invoice, after NFe is closed, and ends by closing the nfeProc group
// that GerarXml opened. The protocol is assembled as plain text instead of through wCampo, so
// nothing in it raises an alert.
void TNFeW::GerarProtNFe()
{
    const TProcNFe &p = m_nfe.procNFe;
    // Does no escaping itself: the text values have to be passed through EscaparXML by the caller,
    // while numbers, enum codes and the formatted date go in as they are.
    const auto el = [](const std::string &tag, const std::string &value) {
        return "<" + tag + ">" + value + "</" + tag + ">";
    };
    // The offset appears here from 3.10, whereas the dates in ide carry it from 3.00. A 3.00
    // document therefore has an offset in dhEmi and none in dhRecbto.
    const std::string recebimento =
        desde(3.10) ? dataHoraComOffset(p.dhRecbto) : FormatarDataHora(p.dhRecbto);
    // Values come from the tax authority's answer: escaped so that an "&" or
    // "<" in a message cannot break the document.
    std::string texto = "<protNFe versao=\"" + FVersao + "\"><infProt>";
    texto += el("tpAmb", TipoAmbienteParaTexto(p.tpAmb)) + el("verAplic", EscaparXML(p.verAplic))
             + el("chNFe", EscaparXML(p.chNFe)) + el("dhRecbto", recebimento) + el("nProt", EscaparXML(p.nProt))
             + el("digVal", EscaparXML(p.digVal)) + el("cStat", std::to_string(p.cStat))
             + el("xMotivo", EscaparXML(p.xMotivo));
    // Code and text are written as a pair as soon as either is present, so a text without a code
    // comes with cMsg 0 and a code without a text with an empty xMsg.
    if (p.cMsg > 0 || !p.xMsg.empty())
        texto += el("cMsg", std::to_string(p.cMsg)) + el("xMsg", EscaparXML(p.xMsg));
    texto += "</infProt></protNFe>";
    Gerador.wTexto(texto);
    Gerador.wGrupo("/nfeProc");
}

// The order of the calls is the order of the elements in infNFe, which the schema fixes, so a new
// group must be inserted at its place and not appended.
void TNFeW::GerarInfNFe()
{
    GerarIde();
    GerarEmit();
    if (!vazioAparado(m_nfe.Avulsa.CNPJ))
        GerarAvulsa();
    const TDest &dest = m_nfe.Dest;
    // Only model 65 may go without a recipient, and then only when it has no CNPJ or CPF, no
    // foreign document and no address in "EX". Other models write the group even when it is empty,
    // so its missing fields can be reported.
    if (!dest.CNPJCPF.empty() || !dest.idEstrangeiro.empty() || dest.EnderDest.UF == "EX" || m_nfe.Ide.modelo != 65)
        GerarDest();
    // The street decides whether a pickup or delivery place exists. One routine writes both; the
    // letter starts the field codes used in alerts, and only the pickup place has its municipality
    // adjusted.
    if (!vazioAparado(m_nfe.Retirada.xLgr))
        GerarLocal(m_nfe.Retirada, "retirada", "F", true);
    if (!vazioAparado(m_nfe.Entrega.xLgr))
        GerarLocal(m_nfe.Entrega, "entrega", "G", false);
    GerarAutXML();
    GerarDet();
    GerarTotal();
    GerarTransp();
    GerarCobr();
    // From 4.00 each model carries payments; in 3.00 and 3.10 only models other than 55 do. So at
    // 3.10 a model 65 invoice gets the group and a model 55 invoice does not.
    if (desde(4.00) || (desde(3.00) && m_nfe.Ide.modelo != 55))
        GerarPag();
    if (desde(4.00))
        GerarInfIntermed();
    GerarInfAdic();
    GerarExporta();
    GerarCompra();
    GerarCana();
    if (desde(4.00))
        GerarInfRespTec();
    GerarAgropecuario();
}

// Needs the ID and check digit that GerarXml has just stored. An invalid state or municipality
// code is still written, with an alert beside it, so the caller can see the rejected value in the
// text.
void TNFeW::GerarIde()
{
    const TIde &ide = m_nfe.Ide;
    Gerador.wGrupo("ide", "B01");
    Gerador.wCampo(T::tcInt, "B02", "cUF", 2, 2, 1, ide.cUF, "Código IBGE da UF");
    if (!CodigoUFValido(ide.cUF))
        Gerador.wAlerta("B02", "cUF", "Código IBGE da UF", msgConteudoInvalido);
    // The code is taken from the key and padded to eight digits, so 1234 becomes "00001234". It is
    // written as a string to keep the zeros, and the size test prevents the unsigned subtraction
    // from wrapping.
    std::string cNF = std::to_string(CodigoNumericoDaChave(m_nfe.infNFe.ID));
    if (cNF.size() < 8)
        cNF.insert(0, 8 - cNF.size(), '0');
    Gerador.wCampo(T::tcStr, "B03", "cNF", 8, 8, 1, cNF, "Código do Documento Fiscal");
    Gerador.wCampo(T::tcStr, "B04", "natOp", 1, 60, 1, ide.natOp, "Descrição da Natureza da Operação");
    if (!desde(4.00))
        Gerador.wCampo(T::tcStr, "B05", "indPag", 1, 1, 1, IndicadorPagamentoParaTexto(ide.indPag),
                       "Indicador da forma de pagamento");
    Gerador.wCampo(T::tcInt, "B06", "mod", 2, 2, 1, ide.modelo, "Modelo do Documento Fiscal");
    Gerador.wCampo(T::tcInt, "B07", "serie", 1, 3, 1, ide.serie, "Série do Documento Fiscal");
    Gerador.wCampo(T::tcInt, "B08", "nNF", 1, 9, 1, ide.nNF, "Numero do Documento Fiscal");
    // From 3.00 date and time form one value of 25 characters, such as 2024-01-31T10:00:00-03:00.
    // Earlier layouts write the date alone, with the exit time in an element of its own.
    if (desde(3.00)) {
        Gerador.wCampo(T::tcStr, "B09", "dhEmi", 25, 25, 1, dataHoraComOffset(ide.dEmi), "Data de emissão");
        // A date value of 0 stands for not filled. The exit date is also held back for models
        // other than 55.
        if (ide.modelo == 55 && ide.dSaiEnt.value != 0)
            Gerador.wCampo(T::tcStr, "B10", "dhSaiEnt", 25, 25, 0, dataHoraComOffset(ide.dSaiEnt),
                           "Data de saída ou entrada da mercadoria/produto");
    } else {
        Gerador.wCampo(T::tcDat, "B09", "dEmi", 10, 10, 1, ide.dEmi, "Data de emissão");
        Gerador.wCampo(T::tcDat, "B10", "dSaiEnt", 10, 10, 0, ide.dSaiEnt,
                       "Data de saída ou entrada da mercadoria/produto");
        // An exit time means nothing without its date, so it is written only when the date is set.
        if (ide.dSaiEnt.value > 0)
            Gerador.wCampo(T::tcHor, "B10a", "hSaiEnt", 8, 8, 0, ide.hSaiEnt,
                           "Hora de saída ou entrada da mercadoria/produto");
    }
    Gerador.wCampo(T::tcStr, "B11", "tpNF", 1, 1, 1, TipoNFeParaTexto(ide.tpNF), "Tipo do Documento Fiscal");
    if (desde(3.00))
        Gerador.wCampo(T::tcStr, "B11a", "idDest", 1, 1, 1, DestinoOperacaoParaTexto(ide.idDest),
                       "Destino da Operação");
    Gerador.wCampo(T::tcInt, "B12", "cMunFG", 7, 7, 1, ide.cMunFG, "Código do Município FG");
    if (!CodigoMunicipioValido(ide.cMunFG))
        Gerador.wAlerta("B12", "cMunFG", "Código do Município FG", msgConteudoInvalido);
    // The referenced documents change place with the layout: here before 3.00, at the end of ide
    // from 3.00 on. The two conditions are opposites, so exactly one of the calls runs.
    if (!desde(3.00))
        GerarNFref();
    Gerador.wCampo(T::tcStr, "B21", "tpImp", 1, 1, 1, TipoImpressaoParaTexto(ide.tpImp),
                   "Formato de Impressão do Documento Auxiliar");
    Gerador.wCampo(T::tcStr, "B22", "tpEmis", 1, 1, 1, TipoEmissaoParaTexto(ide.tpEmis), "Tipo de Emissão");
    Gerador.wCampo(T::tcInt, "B23", "cDV", 1, 1, 1, ide.cDV, "Digito Verificador");
    Gerador.wCampo(T::tcStr, "B24", "tpAmb", 1, 1, 1, TipoAmbienteParaTexto(ide.tpAmb), "Identificação do Ambiente");
    Gerador.wCampo(T::tcStr, "B25", "finNFe", 1, 1, 1, FinalidadeNFeParaTexto(ide.finNFe),
                   "Finalidade de emissão da NFe");
    if (desde(3.00)) {
        Gerador.wCampo(T::tcStr, "B25a", "indFinal", 1, 1, 1, ConsumidorFinalParaTexto(ide.indFinal),
                       "Indicador de Operação com Consumidor Final");
        Gerador.wCampo(T::tcStr, "B25b", "indPres", 1, 1, 1, PresencaCompradorParaTexto(ide.indPres),
                       "Indicador de Presença do Consumidor Final");
    }
    if (desde(4.00))
        Gerador.wCampo(T::tcStr, "B25c", "indIntermed", 1, 1, 0, IndIntermedParaTexto(ide.indIntermed),
                       "Indicador de Intermediador/marketplace");
    Gerador.wCampo(T::tcStr, "B26", "procEmi", 1, 1, 1, ProcessoEmissaoParaTexto(ide.procEmi),
                   "Processo de emissão do DF-e");
    Gerador.wCampo(T::tcStr, "B27", "verProc", 1, 20, 1, ide.verProc, "Versão do processo de emissão");
    // Either value alone is enough to write both as required fields, so contingency data filled by
    // halves does not vanish silently. The date takes 25 characters with its offset from 3.00 and
    // 19 without it before.
    if (ide.dhCont.value != 0 || !ide.xJust.empty()) {
        if (desde(3.00))
            Gerador.wCampo(T::tcStr, "B28", "dhCont", 25, 25, 1, dataHoraComOffset(ide.dhCont),
                           "Data e Hora da entrada em contingência");
        else
            Gerador.wCampo(T::tcStr, "B28", "dhCont", 19, 19, 1, FormatarDataHora(ide.dhCont),
                           "Data e Hora da entrada em contingência");
        Gerador.wCampo(T::tcStr, "B29", "xJust", 1, 256, 1, ide.xJust, "Justificativa da entrada em contingência");
    }
    if (desde(3.00))
        GerarNFref();
    Gerador.wGrupo("/ide");
}

// Writes one NFref per entry. Each kind of reference has a field that shows its presence: a
// non-empty key or COO number, or an nNF above zero. Position and layout are the business of
// GerarIde, which calls this once.
void TNFeW::GerarNFref()
{
    const auto &lista = m_nfe.Ide.NFref;
    for (int i = 0; i < lista.Count(); ++i) {
        const TNFrefCollectionItem &ref = lista[i];
        Gerador.wGrupo("NFref", "B12a");
        // The key is reduced to digits for output, while the check receives it as stored. A
        // refNFeSig is considered only when refNFe is empty, and no key check is applied to it.
        if (!ref.refNFe.empty()) {
            Gerador.wCampo(T::tcEsp, "B13", "refNFe", 44, 44, 1, OnlyDigits(ref.refNFe),
                           "Chave de acesso das NF-e referenciadas");
            if (!ChaveAcessoValida(ref.refNFe))
                Gerador.wAlerta("B13", "refNFe", "Chave de acesso das NF-e referenciadas", msgConteudoInvalido);
        } else if (!ref.refNFeSig.empty()) {
            Gerador.wCampo(T::tcEsp, "B13", "refNFeSig", 44, 44, 1, OnlyDigits(ref.refNFeSig),
                           "Chave de acesso das NF-e referenciadas");
        }
        if (ref.RefNF.nNF > 0) {
            const TRefNF &nf = ref.RefNF;
            Gerador.wGrupo("refNF", "B14");
            Gerador.wCampo(T::tcInt, "B15", "cUF", 2, 2, 1, nf.cUF, "Código IBGE da UF");
            if (!CodigoUFValido(nf.cUF))
                Gerador.wAlerta("B15", "cUF", "Código IBGE da UF", msgConteudoInvalido);
            Gerador.wCampo(T::tcEsp, "B16", "AAMM", 4, 4, 1, nf.AAMM, "Ano e Mês");
            if (!AnoMesValido(nf.AAMM))
                Gerador.wAlerta("B16", "AAMM", "Ano e Mês", "Periodo inválido");
            Gerador.wCampoCNPJ("B17", nf.CNPJ, 1058, true);
            Gerador.wCampo(T::tcInt, "B18", "mod", 2, 2, 1, nf.modelo, "Modelo do Documento Fiscal");
            // The accepted models depend on the layout, so the version goes into the check; the
            // same reference may be valid in one layout and raise an alert in another.
            if (!ModeloNFReferenciadaValido(nf.modelo, versao()))
                Gerador.wAlerta("B18", "mod", "Modelo do Documento Fiscal", "Modelo de documento inválido");
            Gerador.wCampo(T::tcInt, "B19", "serie", 1, 3, 1, nf.serie, "Série do Documento Fiscal");
            Gerador.wCampo(T::tcInt, "B20", "nNF", 1, 9, 1, nf.nNF, "Numero do Documento Fiscal");
            Gerador.wGrupo("/refNF");
        }
        // Unlike refNF, which takes a CNPJ only, this reference accepts a CNPJ or a CPF and so
        // passes a field code for each.
        if (ref.RefNFP.nNF > 0) {
            const TRefNFP &nfp = ref.RefNFP;
            Gerador.wGrupo("refNFP", "B20a");
            Gerador.wCampo(T::tcInt, "B20b", "cUF", 2, 2, 1, nfp.cUF, "Código IBGE da UF");
            if (!CodigoUFValido(nfp.cUF))
                Gerador.wAlerta("B20b", "cUF", "Código IBGE da UF", msgConteudoInvalido);
            Gerador.wCampo(T::tcEsp, "B20c", "AAMM", 4, 4, 1, nfp.AAMM, "Ano e Mês");
            if (!AnoMesValido(nfp.AAMM))
                Gerador.wAlerta("B20c", "AAMM", "Ano e Mês", "Periodo inválido");
            Gerador.wCampoCNPJCPF("B20d", "B20e", nfp.CNPJCPF, true, true);
            Gerador.wCampo(T::tcStr, "B20f", "IE", 1, 14, 1, nfp.IE, "Inscrição Estadual");
            Gerador.wCampo(T::tcInt, "B20f", "mod", 2, 2, 1, nfp.modelo, "Modelo do Documento Fiscal");
            Gerador.wCampo(T::tcInt, "B20g", "serie", 1, 3, 1, nfp.serie, "Série do Documento Fiscal");
            Gerador.wCampo(T::tcInt, "B20h", "nNF", 1, 9, 1, nfp.nNF, "Numero do Documento Fiscal");
            Gerador.wGrupo("/refNFP");
        }
        if (!ref.refCTe.empty()) {
            Gerador.wCampo(T::tcEsp, "B20i", "refCTe", 44, 44, 1, OnlyDigits(ref.refCTe),
                           "Chave de acesso do CT-e referenciado");
            if (!ChaveAcessoValida(ref.refCTe))
                Gerador.wAlerta("B20i", "refCTe", "Chave de acesso do CT-e referenciado", msgConteudoInvalido);
        }
        if (!ref.RefECF.nCOO.empty()) {
            const TRefECF &ecf = ref.RefECF;
            Gerador.wGrupo("refECF", "B20j");
            Gerador.wCampo(T::tcStr, "B20k", "mod", 2, 2, 1, ECFModRefParaTexto(ecf.modelo),
                           "Modelo do Documento Fiscal");
            Gerador.wCampo(T::tcInt, "B20l", "nECF", 3, 3, 1, ecf.nECF, "Número de ordem seqüencial do ECF");
            Gerador.wCampo(T::tcInt, "B20m", "nCOO", 6, 6, 1, ecf.nCOO,
                           "Número do Contador de Ordem de Operação - COO");
            Gerador.wGrupo("/refECF");
        }
        Gerador.wGrupo("/NFref");
    }
    // Checked after the loop: 999 entries pass, and the 1000th raises one alert for the whole
    // list.
    if (lista.Count() > 999)
        ocorrencias("B12a", "NFref", 999, "Quantidade de Documento Fiscal");
}

// Writes the issuer, whose address is treated as Brazilian: 1058, the country code of Brazil, is
// both passed to the municipality adjustment and written in cPais, whatever country the address
// holds.
void TNFeW::GerarEmit()
{
    const TEmit &emit = m_nfe.Emit;
    Gerador.wGrupo("emit", "C01");
    Gerador.wCampoCNPJCPF("C02", "C02a", emit.CNPJCPF, true, true);
    Gerador.wCampo(T::tcStr, "C03", "xNome", 2, 60, 1, emit.xNome, "Razão social ou Nome");
    Gerador.wCampo(T::tcStr, "C04", "xFant", 1, 60, 0, emit.xFant, "Nome fantasia");

    const TenderEmit &ender = emit.EnderEmit;
    // Copies, because AjustarMunicipioUF changes its arguments in place and the document must keep
    // its own values. The checks below then judge what is actually written.
    int cMun = ender.cMun;
    std::string xMun = ender.xMun;
    std::string UF = ender.UF;
    AjustarMunicipioUF(cMun, xMun, UF, 1058);
    Gerador.wGrupo("enderEmit", "C05");
    Gerador.wCampo(T::tcStr, "C06", "xLgr", 2, 60, 1, ender.xLgr, "Logradouro");
    Gerador.wCampo(T::tcStr, "C07", "nro", 1, 60, 1, ender.nro, "Número do Logradouro");
    Gerador.wCampo(T::tcStr, "C08", "xCpl", 1, 60, 0, ender.xCpl, "Complemento");
    Gerador.wCampo(T::tcStr, "C09", "xBairro", 2, 60, 1, ender.xBairro, "Bairro");
    Gerador.wCampo(T::tcInt, "C10", "cMun", 1, 7, 1, cMun, "Código IBGE do município");
    if (!CodigoMunicipioValido(cMun))
        Gerador.wAlerta("C10", "cMun", "Código IBGE do município", msgConteudoInvalido);
    Gerador.wCampo(T::tcStr, "C11", "xMun", 2, 60, 1, xMun, "Nome do município");
    Gerador.wCampo(T::tcStr, "C12", "UF", 2, 2, 1, UF, "Sigla da UF");
    if (!SiglaUFValida(UF))
        Gerador.wAlerta("C12", "UF", "Sigla da UF", msgConteudoInvalido);
    Gerador.wCampo(T::tcInt, "C13", "CEP", 8, 8, 1, ender.CEP, "CEP");
    Gerador.wCampo(T::tcInt, "C14", "cPais", 4, 4, 0, 1058, "Código do País");
    Gerador.wCampo(T::tcStr, "C15", "xPais", 1, 60, 0, ender.xPais, "Nome do País");
    Gerador.wCampo(T::tcStr, "C16", "fone", 6, 14, 0, OnlyDigits(ender.fone), "Telefone");
    Gerador.wGrupo("/enderEmit");

    const std::string ie = Aparar(emit.IE) == "ISENTO" ? Aparar(emit.IE) : OnlyDigits(emit.IE);
    Gerador.wCampo(T::tcStr, "C17", "IE", 0, 14, 1, ie, "Inscrição Estadual");
    // The check is optional and is skipped for invoices issued by the tax office itself. It uses
    // the state of Ide.cUF, not that of the address, and tells a missing registration from an
    // invalid one.
    if (Opcoes.ValidarInscricoes && m_nfe.Ide.procEmi != TdfeProcessoEmissao::peAvulsaFisco) {
        if (ie.empty())
            Gerador.wAlerta("C17", "IE", "Inscrição Estadual", msgNenhumValor);
        else if (!InscricaoEstadualValida(ie, CodigoUFParaUF(m_nfe.Ide.cUF)))
            Gerador.wAlerta("C17", "IE", "Inscrição Estadual", msgConteudoInvalido);
    }
    Gerador.wCampo(T::tcStr, "C18", "IEST", 2, 14, 0, emit.IEST, "Inscrição Estadual do Substituto tributário");
    Gerador.wCampo(T::tcStr, "C19", "IM", 1, 15, 0, emit.IM, "Inscrição Municipal");
    // CNAE depends on the municipal registration: without IM it is left out even when filled.
    if (!emit.IM.empty())
        Gerador.wCampo(T::tcStr, "C20", "CNAE", 7, 7, 0, emit.CNAE,
                       "Classificação Nacional de Atividades Econômicas");
    if (desde(2.00))
        Gerador.wCampo(T::tcStr, "C21", "CRT", 1, 1, 1, CRTParaTexto(emit.CRT), "Código de Regime Tributário");
    Gerador.wGrupo("/emit");
}

// Called only when the CNPJ is not blank. The state is the one value looked up in a table here,
// and unlike the addresses it is written just as the document has it.
void TNFeW::GerarAvulsa()
{
    const TAvulsa &a = m_nfe.Avulsa;
    Gerador.wGrupo("avulsa", "D01");
    Gerador.wCampo(T::tcStr, "D02", "CNPJ", 14, 14, 1, a.CNPJ, "CNPJ(MF)");
    Gerador.wCampo(T::tcStr, "D03", "xOrgao", 1, 60, 1, a.xOrgao, "Orgão emitente");
    Gerador.wCampo(T::tcStr, "D04", "matr", 1, 60, 1, a.matr, "Matrícula do agente");
    Gerador.wCampo(T::tcStr, "D05", "xAgente", 1, 60, 1, a.xAgente, "Nome do agente");
    Gerador.wCampo(T::tcStr, "D06", "fone", 6, 14, 0, OnlyDigits(a.fone), "Telefone");
    Gerador.wCampo(T::tcStr, "D07", "UF", 2, 2, 1, a.UF, "Sigla da UF");
    if (!SiglaUFValida(a.UF))
        Gerador.wAlerta("D07", "UF", "Sigla da UF", msgConteudoInvalido);
    Gerador.wCampo(T::tcStr, "D08", "nDAR", 1, 60, 0, a.nDAR, "Número do Documento Arrecadação de Receita");
    Gerador.wCampo(T::tcDat, "D09", "dEmi", 10, 10, 0, a.dEmi, "Data de emissão");
    Gerador.wCampo(T::tcDe2, "D10", "vDAR", 1, 15, 0, fx(a.vDAR),
                   "Valor total constante no Documento de arrecadação de Receita");
    Gerador.wCampo(T::tcStr, "D11", "repEmi", 1, 60, 1, a.repEmi, "Repartição Fiscal emitente");
    Gerador.wCampo(T::tcDat, "D12", "dPag", 10, 10, 0, a.dPag, "Data de pagamento do Documento de Arrecadação");
    Gerador.wGrupo("/avulsa");
}

// Writes the recipient. Model 55 makes identification, name and address mandatory, while other
// models may leave them out. It is not free of side effects: before 3.10 it changes indIEDest in
// the document.
void TNFeW::GerarDest()
{
    TDest &dest = m_nfe.Dest;
    const int modelo = m_nfe.Ide.modelo;
    const bool obrigatorio = modelo == 55;
    Gerador.wGrupo("dest", "E01");
    // From 3.00 a foreign document number, or a country other than 1058, replaces CNPJ/CPF. A
    // foreign recipient without a number therefore gets an empty idEstrangeiro, which the minimum
    // length of 0 permits. Country 0 counts as not informed and does not lead here.
    if (desde(3.00) && (!dest.idEstrangeiro.empty()
                        || (dest.EnderDest.cPais != 0 && dest.EnderDest.cPais != 1058)))
        Gerador.wCampo(T::tcStr, "E03a", "idEstrangeiro", 0, 20, 1, dest.idEstrangeiro,
                       "Documento de Identificação do Estrangeiro");
    else
        Gerador.wCampoCNPJCPF("E02", "E03", dest.CNPJCPF, obrigatorio, true);
    const std::string nome = m_nfe.Ide.tpAmb == TdfeTipoAmbiente::taHomologacao ? homologacaoDest : dest.xNome;
    Gerador.wCampo(T::tcStr, "E04", "xNome", 2, 60, obrigatorio ? 1 : 0, nome, "Razão social ou Nome");
    // Outside model 55 the street decides whether there is an address. The registration check
    // below repeats this condition, so keep the two in step.
    if (modelo == 55 || !dest.EnderDest.xLgr.empty())
        GerarEnderDest();
    if (desde(3.10))
        Gerador.wCampo(T::tcStr, "E16a", "indIEDest", 1, 1, 1, IndIEDestParaTexto(dest.indIEDest),
                       "Indicador da IE do Destinatário");
    else
        dest.indIEDest = TdfeindIEDest::inContribuinte;
    // From 3.00 an empty registration is left out; before that the element is written even when
    // empty. An exempt recipient gets none.
    if (dest.indIEDest != TdfeindIEDest::inIsento && (!dest.IE.empty() || !desde(3.00))) {
        const std::string ie = Aparar(dest.IE) == "ISENTO" ? Aparar(dest.IE) : OnlyDigits(dest.IE);
        // The long condition excludes a single case: model 65 with a registration made only of
        // blanks. All the others write the element.
        if (dest.IE.empty() || Aparar(dest.IE) == "ISENTO" || modelo != 65 || !vazioAparado(dest.IE))
            Gerador.wCampo(T::tcStr, "E17", "IE", 0, 14, 1, ie, "Inscrição Estadual");
        if (Opcoes.ValidarInscricoes && !ie.empty() && ie != "ISENTO") {
            // The state comes from the address only when that address was written; otherwise the
            // check receives an empty state instead of a value that is not in the XML.
            const std::string uf = (modelo == 55 || !dest.EnderDest.xLgr.empty()) ? dest.EnderDest.UF : "";
            if (!InscricaoEstadualValida(ie, uf))
                Gerador.wAlerta("E17", "IE", "Inscrição Estadual", msgConteudoInvalido);
        }
    }
    Gerador.wCampo(T::tcStr, "E18", "ISUF", 8, 9, 0, dest.ISUF, "Inscrição na SUFRAMA");
    if (Opcoes.ValidarInscricoes && !dest.ISUF.empty() && !InscricaoSuframaValida(dest.ISUF))
        Gerador.wAlerta("E18", "ISUF", "Inscrição na SUFRAMA", msgConteudoInvalido);
    Gerador.wCampo(T::tcStr, "E18a", "IM", 1, 15, 0, dest.IM, "Inscrição Municipal");
    Gerador.wCampo(T::tcStr, "E19", "email", 1, 60, 0, dest.Email, "Endereço de E-mail");
    Gerador.wGrupo("/dest");
}

// Works on copies like GerarEmit, but passes the recipient's own country, so an address abroad is
// written with municipality 9999999, "EXTERIOR" and "EX" while the document keeps what was
// entered.
void TNFeW::GerarEnderDest()
{
    const TEnderDest &ender = m_nfe.Dest.EnderDest;
    int cMun = ender.cMun;
    std::string xMun = ender.xMun;
    std::string UF = ender.UF;
    AjustarMunicipioUF(cMun, xMun, UF, ender.cPais);
    Gerador.wGrupo("enderDest", "E05");
    Gerador.wCampo(T::tcStr, "E06", "xLgr", 2, 60, 1, ender.xLgr, "Logradouro");
    Gerador.wCampo(T::tcStr, "E07", "nro", 1, 60, 1, ender.nro, "Número do Logradouro");
    Gerador.wCampo(T::tcStr, "E08", "xCpl", 1, 60, 0, ender.xCpl, "Complemento");
    Gerador.wCampo(T::tcStr, "E09", "xBairro", 1, 60, 1, ender.xBairro, "Bairro");
    Gerador.wCampo(T::tcInt, "E10", "cMun", 1, 7, 1, cMun, "Código IBGE do município");
    if (!CodigoMunicipioValido(cMun))
        Gerador.wAlerta("E10", "cMun", "Código IBGE do município", msgConteudoInvalido);
    Gerador.wCampo(T::tcStr, "E11", "xMun", 2, 60, 1, xMun, "Nome do município");
    Gerador.wCampo(T::tcStr, "E12", "UF", 2, 2, 1, UF, "Sigla da UF");
    if (!SiglaUFValida(UF))
        Gerador.wAlerta("E12", "UF", "Sigla da UF", msgConteudoInvalido);
    Gerador.wCampo(T::tcInt, "E13", "CEP", 8, 8, 0, ender.CEP, "CEP");
    Gerador.wCampo(T::tcInt, "E14", "cPais", 2, 4, 0, ender.cPais, "Código do País");
    // The country is optional, so 0 is not checked. For a filled one, only a result of exactly 1
    // counts as valid.
    if (ender.cPais > 0 && ConferirCodigoPais(ender.cPais) != 1)
        Gerador.wAlerta("E14", "cPais", "Código do País", msgConteudoInvalido);
    Gerador.wCampo(T::tcStr, "E15", "xPais", 2, 60, 0, ender.xPais, "Nome do País");
    Gerador.wCampo(T::tcStr, "E16", "fone", 6, 14, 0, OnlyDigits(ender.fone), "Telefone");
    Gerador.wGrupo("/enderDest");
}

// Serves pickup and delivery places. The letter p builds the field codes, so the street is "F03"
// in one and "G03" in the other, and an alert shows which place it concerns.
void TNFeW::GerarLocal(const TLocal &local, const std::string &grupo, const std::string &p, bool ajustar)
{
    int cMun = local.cMun;
    std::string xMun = local.xMun;
    std::string UF = local.UF;
    // The adjustment looks at the issuer's country, not at that of the place, and takes 0 as 1058.
    // Only an issuer with another country code turns the place into "EXTERIOR".
    if (ajustar)
        AjustarMunicipioUF(cMun, xMun, UF, m_nfe.Emit.EnderEmit.cPais == 0 ? 1058 : m_nfe.Emit.EnderEmit.cPais);
    Gerador.wGrupo(grupo, p + "01");
    Gerador.wCampoCNPJCPF(p + "02", p + "02a", local.CNPJCPF, true, false);
    Gerador.wCampo(T::tcStr, p + "02b", "xNome", 2, 60, 0, local.xNome, "Razão social ou Nome");
    Gerador.wCampo(T::tcStr, p + "03", "xLgr", 2, 60, 1, local.xLgr, "Logradouro");
    Gerador.wCampo(T::tcStr, p + "04", "nro", 1, 60, 1, local.nro, "Número do Logradouro");
    Gerador.wCampo(T::tcStr, p + "05", "xCpl", 1, 60, 0, local.xCpl, "Complemento");
    Gerador.wCampo(T::tcStr, p + "06", "xBairro", 1, 60, 1, local.xBairro, "Bairro");
    Gerador.wCampo(T::tcInt, p + "07", "cMun", 1, 7, 1, cMun, "Código IBGE do município");
    if (!CodigoMunicipioValido(cMun))
        Gerador.wAlerta(p + "07", "cMun", "Código IBGE do município", msgConteudoInvalido);
    Gerador.wCampo(T::tcStr, p + "08", "xMun", 2, 60, 1, xMun, "Nome do município");
    Gerador.wCampo(T::tcStr, p + "09", "UF", 2, 2, 1, UF, "Sigla da UF");
    if (!SiglaUFValida(UF))
        Gerador.wAlerta(p + "09", "UF", "Sigla da UF", msgConteudoInvalido);
    Gerador.wCampo(T::tcInt, p + "10", "CEP", 8, 8, 0, local.CEP, "CEP");
    Gerador.wCampo(T::tcInt, p + "11", "cPais", 2, 4, 0, local.cPais, "Código do País");
    if (local.cPais > 0 && ConferirCodigoPais(local.cPais) != 1)
        Gerador.wAlerta(p + "11", "cPais", "Código do País", msgConteudoInvalido);
    Gerador.wCampo(T::tcStr, p + "12", "xPais", 2, 60, 0, local.xPais, "Nome do País");
    Gerador.wCampo(T::tcStr, p + "13", "fone", 6, 14, 0, OnlyDigits(local.fone), "Telefone");
    Gerador.wCampo(T::tcStr, p + "14", "email", 1, 60, 0, local.Email, "Endereço de E-mail");
    // "ISENTO" is written as a required value; anything else is reduced to digits and is optional,
    // so an empty registration produces no alert for absence.
    if (Aparar(local.IE) == "ISENTO")
        Gerador.wCampo(T::tcStr, p + "15", "IE", 0, 14, 1, Aparar(local.IE), "Inscrição Estadual");
    else
        Gerador.wCampo(T::tcStr, p + "15", "IE", 2, 14, 0, OnlyDigits(local.IE), "Inscrição Estadual");
    Gerador.wGrupo("/" + grupo);
}

// Each person or company allowed to download the XML gets a group of its own. Ten pass without
// comment; from the eleventh on the list raises one alert.
void TNFeW::GerarAutXML()
{
    const auto &lista = m_nfe.autXML;
    for (int i = 0; i < lista.Count(); ++i) {
        Gerador.wGrupo("autXML", "G50");
        Gerador.wCampoCNPJCPF("G51", "G52", lista[i].CNPJCPF, true, true);
        Gerador.wGrupo("/autXML");
    }
    if (lista.Count() > 10)
        ocorrencias("G50", "autXML", 10, "");
}

// Each item is a det group whose parts must come in this order: product, taxes, returned tax,
// additional text, observations. The part writers receive the position in the list and fetch the
// item again themselves.
void TNFeW::GerarDet()
{
    const auto &itens = m_nfe.Det;
    for (int i = 0; i < itens.Count(); ++i) {
        const TDetCollectionItem &det = itens[i];
        // The number comes from the product and not from the loop, so numbering the items without
        // gaps or repeats is up to whoever fills the document.
        Gerador.wGrupo("det nItem=\"" + std::to_string(det.Prod.nItem) + "\"", "H01");
        GerarProd(i);
        GerarImposto(i);
        if (positivo(det.pDevol))
            GerarImpostoDevol(i);
        Gerador.wCampo(T::tcStr, "V01", "infAdProd", 1, 500, 0, det.infAdProd, "Informações adicionais do Produto");
        GerarObsItem(i);
        Gerador.wGrupo("/det");
    }
    if (itens.Count() > 990)
        ocorrencias("H02", "nItem", 990, "Numero do item");
}

// Splits on whether the item is a service or goods, then writes PIS and COFINS for both. Index
// must be a valid position in Det, as GerarDet guarantees.
void TNFeW::GerarImposto(int Index)
{
    const TDetCollectionItem &det = m_nfe.Det[Index];
    const TImposto &imposto = det.Imposto;
    Gerador.wGrupo("imposto", "M01");
    Gerador.wCampo(T::tcDe2, "M02", "vTotTrib", 1, 15, 0, fx(imposto.vTotTrib), "Valor Aproximado Total de Tributos");
    // A service is known by its ISSQN situation or, in layouts strictly above 3.00, also by a
    // filled service code. With the code alone, 3.10 gives 310 and counts as a service; 3.00 gives
    // 300 and is treated as goods.
    const bool servico = imposto.ISSQN.cSitTrib != TdfeISSQNcSitTrib::ISSQNcSitTribVazio
                         || (std::lround(versao() * 100) > 300 && !imposto.ISSQN.cListServ.empty());
    // A service has neither ICMS nor import tax, and has IPI only from 3.00, placed before ISSQN.
    // For goods IPI stands between ICMS and the import tax.
    if (servico) {
        if (desde(3.00))
            GerarIPI(Index);
        GerarISSQN(Index);
    } else {
        GerarICMS(Index);
        GerarIPI(Index);
        GerarII(Index);
    }
    GerarPIS(Index);
    GerarPISST(Index);
    GerarCOFINS(Index);
    GerarCOFINSST(Index);
    // The destination-state share is written only when its percentage is above zero, so most of
    // its values being filled is not enough to produce the group.
    if (positivo(imposto.ICMSUFDest.pICMSInterPart))
        GerarICMSUFDest(Index);
    Gerador.wGrupo("/imposto");
}

// The agropecuario group holds either pesticide prescriptions or one transit guide. Prescriptions
// win: when the list has an entry, a filled guide is not written. With neither, the group is
// absent.
void TNFeW::GerarAgropecuario()
{
    const Tagropecuario &agro = m_nfe.agropecuario;
    if (agro.defensivo.Count() > 0) {
        Gerador.wGrupo("agropecuario", "ZF01");
        for (int i = 0; i < agro.defensivo.Count(); ++i) {
            Gerador.wGrupo("defensivo", "ZF02");
            Gerador.wCampo(T::tcStr, "ZF03", "nReceituario", 1, 30, 1, agro.defensivo[i].nReceituario,
                           "Número da Receita ou Receituário de Aplicação do defensivo");
            Gerador.wCampo(T::tcStr, "ZF03a", "CPFRespTec", 1, 11, 1, agro.defensivo[i].CPFRespTec,
                           "CPF do Responsável Técnico, emitente do receituário");
            Gerador.wGrupo("/defensivo");
        }
        if (agro.defensivo.Count() > 20)
            ocorrencias("ZF02", "defensivo", 20, "");
        Gerador.wGrupo("/agropecuario");
    } else if (agro.guiaTransito.tpGuia != TtpGuia::tpgNenhum) {
        const TguiaTransito &guia = agro.guiaTransito;
        Gerador.wGrupo("agropecuario", "ZF01");
        Gerador.wGrupo("guiaTransito", "ZF04");
        Gerador.wCampo(T::tcStr, "ZF06", "tpGuia", 0, 1, 1, TpGuiaParaTexto(guia.tpGuia), "Tipo da Guia");
        Gerador.wCampo(T::tcStr, "ZF05", "UFGuia", 0, 2, 1, guia.UFGuia, "UF de emissão da guia");
        Gerador.wCampo(T::tcStr, "ZF07", "serieGuia", 1, 9, 0, guia.serieGuia, "Série da Guia");
        Gerador.wCampo(T::tcStr, "ZF08", "nGuia", 1, 9, 1, guia.nGuia, "Número da Guia");
        Gerador.wGrupo("/guiaTransito");
        Gerador.wGrupo("/agropecuario");
    }
}

// Overwrites all three arguments for a country other than 1058 and leaves them alone otherwise.
// The callers hand in local copies, which keeps these substitutes out of the document.
void TNFeW::AjustarMunicipioUF(int &cMun, std::string &xMun, std::string &UF, int cPais) const
{
    if (cPais != 1058) {
        cMun = 9999999;
        xMun = "EXTERIOR";
        UF = "EX";
    }
    // The municipality table behind NormatizarMunicipios is never switched on
    // in this system; without a table the lookups find nothing and change
    // nothing.
}

// Gives the suffix of the ICMS group for a tax situation. Several situations share a group: 40, 41
// and 50 all give "40", and both Part values give "Part". An unlisted value gives an empty string,
// which the caller has to be ready for.
std::string CSTICMSParaGrupo(TdfeCSTIcms cst, double versao)
{
    using C = TdfeCSTIcms;
    switch (cst) {
    case C::cst00: return "00";
    case C::cst10: return "10";
    case C::cst20: return "20";
    case C::cst30: return "30";
    case C::cst40: case C::cst41: case C::cst50: return "40";
    case C::cst51: return "51";
    case C::cst60: return "60";
    case C::cst70: return "70";
    case C::cst80: return "80";
    case C::cst81: return "81";
    case C::cst90: return "90";
    case C::cstPart10: case C::cstPart90: return "Part";
    case C::cstRep41: return "ST";
    // The one case that depends on the layout: "60" up to 3.10, "ST" from 4.00 on. The version is
    // rounded to hundredths, as in TNFeW::desde, since this free function cannot call that method.
    case C::cstRep60: return std::lround(versao * 100) >= 400 ? "ST" : "60";
    case C::cst02: return "02";
    case C::cst15: return "15";
    case C::cst53: return "53";
    case C::cst61: return "61";
    default: return "";
    }
}

} // namespace zel::nfe
