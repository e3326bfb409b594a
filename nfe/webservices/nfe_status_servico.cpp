/*
 * Asks the tax authority whether its service is running and keeps the answer's fields for the
 * caller. The request is built from the configured environment and state, and the answer is read
 * through TRespostaXml, with the receipt time corrected for one shared host. An answer can also
 * change the shared configuration: its mean processing time may become the wait that precedes a
 * batch-receipt query.
 */
#include "nfe/webservices/nfe_status_servico.h"

#include "nfe/component/zar_dfe.h"
#include "nfe/webservices/resposta_xml.h"

#include <cmath>
#include <cstdio>

namespace zel::nfe {

namespace {

constexpr int servicoEmOperacao = 107;
// Date-times are counted in days, so this is 50 / 1440, about 0.0347. The limit lies below a full
// hour so that a shift of one hour is caught while small clock differences pass.
constexpr double cinquentaMinutos = 50.0 / (24 * 60);
constexpr double umaHora = 1.0 / 24;

} // namespace

std::string DataHoraParaTexto(TDateTime value)
{
    // Zero stands for "no date given"; formatting it would print a date that the answer never
    // contained.
    if (value.value == 0.0)
        return {};
    const DateTimeParts p = DecodeDateTime(value.value);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d:%02d", p.day, p.month, p.year, p.hour, p.minute,
                  p.second);
    return buffer;
}

TNFeStatusServico::TNFeStatusServico(TZarDFe &owner)
    : TNFeWebService("TNFeStatusServico", "NfeStatusServico", owner, TStatusZarNFe::stNFeStatusServico)
{
    FPArqEnv = "ped-sta";
    FPArqResp = "sta";
}

void TNFeStatusServico::Clear()
{
    TNFeWebService::Clear();
    FPArqEnv = "ped-sta";
    FPArqResp = "sta";
    versao.clear();
    verAplic.clear();
    cStat = 0;
    xMotivo.clear();
    dhRecbto = TDateTime{};
    TMed = 0;
    dhRetorno = TDateTime{};
    xObs.clear();
    // Set from the configuration because TratarResposta keeps the present value when the answer's
    // tpAmb cannot be read.
    tpAmb = FPConfiguracoes.WebServices.Ambiente;
    cUF = FPConfiguracoes.WebServices.UFCodigo();
}

void TNFeStatusServico::DefinirServicoEAction()
{
    if (FPServico.empty())
        FPServico = NamespaceWsdl() + "NFeStatusServico4";
    if (FPSoapAction.empty())
        FPSoapAction = FPServico + "/nfeStatusServicoNF";
}

void TNFeStatusServico::DefinirDadosMsg()
{
    FPDadosMsg = "<consStatServ xmlns=\"" + FPDFeOwner.GetNameSpaceURI() + "\" versao=\"" + FPVersaoServico + "\">"
                 + "<tpAmb>" + std::to_string(FPConfiguracoes.WebServices.AmbienteCodigo()) + "</tpAmb>"
                 + "<cUF>" + std::to_string(FPConfiguracoes.WebServices.UFCodigo()) + "</cUF>"
                 + "<xServ>STATUS</xServ></consStatServ>";
}

bool TNFeStatusServico::TratarResposta()
{
    ExtrairRetorno({"nfeStatusServicoNF2Result", "NfeStatusServicoNFResult", "nfeResultMsg"});

    const TRespostaXml resposta(FPRetWS);
    const TRespostaXml::No raiz = resposta.Raiz();
    versao = raiz.Atributo("versao");
    tpAmb = raiz.Filho("tpAmb").Ambiente(tpAmb);
    verAplic = raiz.Filho("verAplic").Texto();
    cStat = raiz.Filho("cStat").Inteiro();
    xMotivo = raiz.Filho("xMotivo").Texto();
    cUF = raiz.Filho("cUF").Inteiro();
    dhRecbto = raiz.Filho("dhRecbto").DataHora();
    TMed = raiz.Filho("tMed").Inteiro();
    dhRetorno = raiz.Filho("dhRetorno").DataHora();
    xObs = raiz.Filho("xObs").Texto();

    // The shared authority of Rio Grande do Sul has answered an hour off
    // when Brazil kept daylight saving time.
    if (!HostSVRS.empty() && FPURL.find(HostSVRS) != std::string::npos && dhRecbto.value != 0.0) {
        const bool verao = EmHorarioDeVerao ? EmHorarioDeVerao(cUF, dhRecbto) : false;
        // A time of 15:00 read while agora() gives 14:00 is 60 minutes off and becomes 14:00; one
        // of 14:10 stays. Without an EmHorarioDeVerao function no state counts as keeping daylight
        // saving time, so the correction applies.
        if (std::fabs(dhRecbto.value - agora().value) > cinquentaMinutos && !verao)
            dhRecbto = TDateTime(dhRecbto.value - umaHora);
    }

    FPMsg = xMotivo + "\r\n" + xObs;
    // TMed is in seconds and the wait in milliseconds: 3 gives 3000, and a missing value gives 0.
    // TNFeRetRecepcao::Executar waits this long before its first query.
    if (FPConfiguracoes.WebServices.AjustaAguardaConsultaRet)
        FPConfiguracoes.WebServices.AguardarConsultaRet = static_cast<unsigned>(TMed > 0 ? TMed : 0) * 1000u;
    return cStat == servicoEmOperacao;
}

std::string TNFeStatusServico::TextoDoLog()
{
    return "Versão Layout: " + versao + " \r\nAmbiente: " + TipoAmbienteParaTexto(tpAmb)
           + "\r\nVersão Aplicativo: " + verAplic + " \r\nStatus Código: " + std::to_string(cStat)
           + "\r\nStatus Descrição: " + xMotivo + "\r\nUF: " + CodigoUFParaUF(cUF)
           + "\r\nRecebimento: " + DataHoraParaTexto(dhRecbto) + "\r\nTempo Médio: " + std::to_string(TMed)
           + "\r\nRetorno: " + DataHoraParaTexto(dhRetorno) + "\r\nObservação: " + xObs + "\r\n";
}

// The exception is ignored on purpose of a fixed text, so its details do not appear in this
// message.
std::string TNFeStatusServico::TextoDoErro(const std::exception &)
{
    return "WebService Consulta Status serviço:\r\n- Inativo ou Inoperante tente novamente.";
}

} // namespace zel::nfe
