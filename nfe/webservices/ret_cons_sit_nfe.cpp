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

TdfeTipoAmbiente ambienteDe(const TRespostaXml::No &no, TdfeTipoAmbiente atual)
{
    bool ok = false;
    const TdfeTipoAmbiente valor = TextoParaTipoAmbiente(no.Texto(), ok);
    return ok ? valor : atual;
}

} // namespace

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
        tpAmb = ambienteDe(raiz.Filho("tpAmb"), tpAmb);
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
            if (const TRespostaXml::No inf = prot.Filho("infProt")) {
                protNFe.tpAmb = ambienteDe(inf.Filho("tpAmb"), protNFe.tpAmb);
                protNFe.verAplic = inf.Filho("verAplic").Texto();
                protNFe.chDFe = inf.Filho("chNFe").Texto();
                protNFe.dhRecbto = inf.Filho("dhRecbto").DataHora();
                protNFe.nProt = inf.Filho("nProt").Texto();
                protNFe.digVal = inf.Filho("digVal").Texto();
                protNFe.cStat = inf.Filho("cStat").Inteiro();
                protNFe.xMotivo = inf.Filho("xMotivo").Texto();
                protNFe.cMsg = inf.Filho("cMsg").Inteiro();
                protNFe.xMsg = inf.Filho("xMsg").Texto();
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace zel::nfe
