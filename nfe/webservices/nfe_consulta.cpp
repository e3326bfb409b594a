/*
 * Asks the tax authority for the situation of one access key and applies the answer to the
 * component's documents. The overridden steps supply the service name and action, the request XML
 * and the reading of the reply, and share the public fields as their state. Reading the reply
 * fills those fields first and only then decides whether the key is settled. When it is, the
 * protocol is stored into the loaded documents with that key.
 */
#include "nfe/webservices/nfe_consulta.h"

#include "nfe/component/zar_nfe.h"
#include "nfe/security/text_util.h"
#include "nfe/webservices/nfe_recepcao.h"
#include "nfe/webservices/nfe_status_servico.h"

#include "common/util/document_validators.h"

namespace zel::nfe {

TNFeConsulta::TNFeConsulta(TZarNFe &owner)
    : TNFeWebService("TNFeConsulta", "NfeConsultaProtocolo", owner, TStatusZarNFe::stNFeConsulta), m_nfe(owner)
{
    FPArqEnv = "ped-sit";
    FPArqResp = "sit";
}

// Resets the answer fields but leaves NFeChave, so the key to ask about survives. Environment and
// state code start from the configuration until an answer replaces them.
void TNFeConsulta::Clear()
{
    TNFeWebService::Clear();
    FPArqEnv = "ped-sit";
    FPArqResp = "sit";
    versao.clear();
    verAplic.clear();
    cStat = 0;
    xMotivo.clear();
    dhRecbto = TDateTime{};
    Protocolo.clear();
    protNFe = TProtocoloDFe{};
    TpAmb = FPConfiguracoes.WebServices.Ambiente;
    cUF = FPConfiguracoes.WebServices.UFCodigo();
}

void TNFeConsulta::DefinirServicoEAction()
{
    // A value already set is kept. The service comes first because the default action is built
    // from it.
    if (FPServico.empty())
        FPServico = NamespaceWsdl() + "NFeConsultaProtocolo4";
    if (FPSoapAction.empty())
        FPSoapAction = FPServico + "/nfeConsultaNF";
}

void TNFeConsulta::DefinirDadosMsg()
{
    // Punctuation in the key is tolerated, but exactly 44 digits must remain; otherwise the
    // exception stops the request from being built.
    const std::string chave = OnlyDigits(NFeChave);
    if (chave.size() != 44)
        throw EZarDFeException("Chave de acesso inválida para a consulta: " + NFeChave);
    FPDadosMsg = "<consSitNFe xmlns=\"" + m_nfe.GetNameSpaceURI() + "\" versao=\"" + FPVersaoServico + "\"><tpAmb>"
                 + std::to_string(FPConfiguracoes.WebServices.AmbienteCodigo())
                 + "</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + chave + "</chNFe></consSitNFe>";
}

std::string TNFeConsulta::PrefixoArquivo()
{
    return OnlyDigits(NFeChave);
}

// False means the answer was read but does not settle the key; an unreadable answer throws
// instead.
bool TNFeConsulta::TratarResposta()
{
    ExtrairRetorno({"nfeConsultaNF2Result", "nfeConsultaNFResult", "nfeResultMsg"});
    TRetConsSitNFe leitor(FPVersaoServico);
    leitor.XmlRetorno = FPRetWS;
    if (!leitor.LerXml())
        throw EZarDFeException("Resposta da consulta da NF-e ilegível");

    // Copied before the decision below, so status and reason are available even when the result is
    // false.
    versao = leitor.versao;
    TpAmb = leitor.tpAmb;
    verAplic = leitor.verAplic;
    cStat = leitor.cStat;
    xMotivo = leitor.xMotivo;
    cUF = leitor.cUF;
    dhRecbto = leitor.dhRecbto;
    protNFe = leitor.protNFe;
    FPMsg = xMotivo;

    // Only a protocol of the key asked about settles the document.
    if (!TZarNFe::CstatProcessado(leitor.cStat) || !TZarNFe::CstatProcessado(protNFe.cStat)
        || OnlyDigits(protNFe.chDFe) != OnlyDigits(NFeChave))
        return false;
    // Set only for a settled key, so it stays empty after Clear when the answer is negative, even
    // if protNFe carries a number.
    Protocolo = protNFe.nProt;
    TNotasFiscais &notas = m_nfe.NotasFiscais();
    // Each loaded document with this key receives the protocol. With none loaded the result is
    // still true, as it speaks of the key.
    for (int i = 0; i < notas.Count(); ++i)
        if (notas[i].NumID() == OnlyDigits(NFeChave))
            ArmazenarProtocoloNFe(m_nfe, notas[i], protNFe, leitor.XMLprotNFe, FPVersaoServico);
    return true;
}

std::string TNFeConsulta::TextoDoLog()
{
    return "Versão Layout: " + versao + " \r\nAmbiente: " + TipoAmbienteParaTexto(TpAmb) + " \r\nStatus Código: "
           + std::to_string(cStat) + " \r\nStatus Descrição: " + xMotivo + " \r\nChave Acesso: " + NFeChave
           + " \r\nProtocolo: " + Protocolo + " \r\n";
}

} // namespace zel::nfe
