/*
 * Fills the fields of a situation answer from its XML text. LerXml parses XmlRetorno, copies the
 * root's own fields and then uses the status just read to decide whether a protocol is taken, kept
 * both as XML and as the structure LerInfProt builds. Missing elements read as empty text or 0
 * rather than as failures.
 */
#include "nfe/webservices/ret_cons_sit_nfe.h"

#include "nfe/webservices/resposta_xml.h"

namespace zel::nfe {

namespace {

// The statuses whose answer carries the note's protocol.
bool trazProtocolo(int cStat)
{
    switch (cStat) {
    case 100: case 101: case 104: case 150: case 151: case 155: return true;
    default: return false;
    }
}

} // namespace

TProtocoloDFe LerInfProt(const TRespostaXml::No &inf)
{
    TProtocoloDFe prot;
    // The default already in prot is handed in as the fallback, so an absent or unknown code
    // leaves taProducao.
    prot.tpAmb = inf.Filho("tpAmb").Ambiente(prot.tpAmb);
    prot.verAplic = inf.Filho("verAplic").Texto();
    prot.chDFe = inf.Filho("chNFe").Texto();
    prot.dhRecbto = inf.Filho("dhRecbto").DataHora();
    prot.nProt = inf.Filho("nProt").Texto();
    prot.digVal = inf.Filho("digVal").Texto();
    prot.cStat = inf.Filho("cStat").Inteiro();
    prot.xMotivo = inf.Filho("xMotivo").Texto();
    prot.cMsg = inf.Filho("cMsg").Inteiro();
    prot.xMsg = inf.Filho("xMsg").Texto();
    return prot;
}

bool TRetConsSitNFe::LerXml()
{
    if (XmlRetorno.empty())
        return false;
    try {
        const TRespostaXml resposta(XmlRetorno);
        const TRespostaXml::No raiz = resposta.Raiz();
        if (!raiz)
            return false;
        versao = raiz.Atributo("versao");
        verAplic = raiz.Filho("verAplic").Texto();
        tpAmb = raiz.Filho("tpAmb").Ambiente(tpAmb);
        cUF = raiz.Filho("cUF").Inteiro();
        nRec = raiz.Filho("nRec").Texto();
        // The authorization's answer keeps its receipt number in infRec.
        if (nRec.empty())
            nRec = raiz.Filho("infRec").Filho("nRec").Texto();
        cStat = raiz.Filho("cStat").Inteiro();
        xMotivo = raiz.Filho("xMotivo").Texto();
        dhRecbto = raiz.Filho("dhRecbto").DataHora();
        chNFe = raiz.Filho("chNFe").Texto();

        const TRespostaXml::No prot = raiz.Filho("protNFe");
        if (trazProtocolo(cStat) && prot) {
            XMLprotNFe = prot.OuterXml();
            // Without an infProt child the XML is kept but protNFe is left untouched.
            if (const TRespostaXml::No inf = prot.Filho("infProt"))
                protNFe = LerInfProt(inf);
        }
        // True tells that a root was read, not that the note was authorized; callers judge that by
        // cStat.
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace zel::nfe
