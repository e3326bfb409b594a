#include "nfe/webservices/soap_frame.h"

#include "nfe/webservices/http_openssl.h"
#include "nfe/webservices/ini_table.h"
#include "nfe/webservices/service_table.h"

#include <cctype>

namespace zel::nfe {

namespace {

constexpr int socketTimeOut = 10060;
constexpr double versaoLayout310 = 3.10;
constexpr std::size_t declarationWindow = 50;
const std::string utf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string lowerAscii(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool hasSignature(const std::string &xml)
{
    return lowerAscii(xml).find("<signature") != std::string::npos;
}

bool isNameEnd(char c)
{
    return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

std::string twoDigits(int value)
{
    return (value < 10 ? "0" : "") + std::to_string(value);
}

std::string dataDDMMYYYY(TDateTime value)
{
    const DateTimeParts p = DecodeDateTime(value.value);
    std::string year = std::to_string(p.year);
    year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
    return twoDigits(p.day) + "/" + twoDigits(p.month) + "/" + year;
}

} // namespace

std::string ConteudoElemento(const std::string &xml, const std::string &nome)
{
    std::size_t pos = 0;
    while ((pos = xml.find(nome, pos)) != std::string::npos) {
        const std::size_t nameEnd = pos + nome.size();
        // The name must be a whole element name: after "<" or "<prefix:".
        std::size_t open = std::string::npos;
        if (pos > 0 && xml[pos - 1] == '<') {
            open = pos - 1;
        } else if (pos > 0 && xml[pos - 1] == ':') {
            const auto lt = xml.rfind('<', pos);
            if (lt != std::string::npos && xml.find_first_of(" \t\r\n>/\"", lt) > pos && xml[lt + 1] != '/')
                open = lt;
        }
        if (open == std::string::npos || nameEnd >= xml.size() || !isNameEnd(xml[nameEnd])) {
            pos = nameEnd;
            continue;
        }
        const std::string qualified = xml.substr(open + 1, nameEnd - open - 1);
        const auto tagEnd = xml.find('>', nameEnd);
        if (tagEnd == std::string::npos)
            return {};
        if (xml[tagEnd - 1] == '/')
            return {};
        const auto close = xml.find("</" + qualified + ">", tagEnd + 1);
        if (close == std::string::npos)
            return {};
        return trimmed(xml.substr(tagEnd + 1, close - tagEnd - 1));
    }
    return {};
}

std::string XmlComDeclaracaoUTF8(const std::string &xml)
{
    const std::string head = lowerAscii(xml.substr(0, declarationWindow));
    const auto encoding = head.find("encoding");
    if (encoding != std::string::npos && head.find("utf-8", encoding) != std::string::npos)
        return xml;
    std::string body = xml;
    const auto start = body.find("<?");
    if (start != std::string::npos) {
        const auto end = body.find("?>", start);
        if (end != std::string::npos)
            body.erase(start, end + 2 - start);
    }
    return utf8Declaration + body;
}

TDFeWebService::TDFeWebService(std::string className, ServiceTable &table, IDFeHttpPost &http,
                               TWebServiceConfig config)
    : FPConfiguracoes(std::move(config)), m_table(table), m_http(http), m_className(std::move(className))
{
}

TDateTime TDFeWebService::agora() const
{
    return FPConfiguracoes.Agora ? FPConfiguracoes.Agora() : TDateTime(Now());
}

void TDFeWebService::Clear()
{
    FPDadosMsg.clear();
    FPRetornoWS.clear();
    FPRetWS.clear();
    FPMsg.clear();
}

void TDFeWebService::AnotarLog(const std::string &mensagem, bool exibir)
{
    if (mensagem.empty())
        return;
    const bool tratado = FPConfiguracoes.FazerLog && FPConfiguracoes.FazerLog(mensagem);
    // Headless: what the desktop component would show in a message box only
    // goes to the log.
    (void)tratado;
    (void)exibir;
}

void TDFeWebService::LevantarErro(const std::string &mensagem, const std::exception *e)
{
    std::string texto = mensagem;
    if (e != nullptr)
        texto = texto.empty() ? std::string(e->what()) : texto + "\r\n" + e->what();
    if (FPConfiguracoes.FazerLog)
        FPConfiguracoes.FazerLog("ERRO: " + texto);
    throw EZarDFeException(texto);
}

void TDFeWebService::IniciarTroca()
{
    Clear();
    DefinirURL();
    if (FPURL.empty())
        throw EZarDFeException("URL não definida para: " + m_className);
    DefinirServicoEAction();
    if (FPServico.empty())
        throw EZarDFeException("Servico não definido para: " + m_className);
    if (FPSoapAction.empty())
        throw EZarDFeException("SoapAction não definido para: " + m_className);
    if (FPSoapAction == "*")
        FPSoapAction.clear();   // posted without a SOAPAction header
}

void TDFeWebService::DefinirServicoEAction()
{
    throw EZarDFeException("DefinirServicoEAction não implementado para: " + m_className);
}

void TDFeWebService::DefinirURL()
{
    throw EZarDFeException("DefinirURL não implementado para: " + m_className);
}

void TDFeWebService::DefinirDadosMsg()
{
    FPDadosMsg.clear();
    throw EZarDFeException("DefinirDadosMsg não implementado para: " + m_className);
}

void TDFeWebService::MontarEnvelope()
{
    const std::string &p = FPSoapVersion;
    std::string envelope = "<" + p + ":Envelope " + FPSoapEnvelopeAtributtes + ">";
    if (!FPHeaderElement.empty())
        envelope += "<" + p + ":Header><" + FPHeaderElement + " xmlns=\"" + FPServico + "\">" + ConteudoCabecalho()
                    + "</" + FPHeaderElement + "></" + p + ":Header>";
    envelope += "<" + p + ":Body><" + FPBodyElement + " xmlns=\"" + FPServico + "\">" + FPDadosMsg + "</"
                + FPBodyElement + "></" + p + ":Body>";
    envelope += "</" + p + ":Envelope>";
    FPEnvelopeSoap = envelope;
}

void TDFeWebService::GuardarPedido()
{
    if (FPArqEnv.empty() || !FPConfiguracoes.Gravar)
        return;
    const std::string prefixo = PrefixoArquivo();
    if (FPConfiguracoes.GeralSalvar)
        FPConfiguracoes.Gravar(prefixo + "-" + FPArqEnv + ".xml", FPDadosMsg, hasSignature(FPDadosMsg));
    if (FPConfiguracoes.WebServicesSalvar)
        FPConfiguracoes.Gravar(prefixo + "-" + FPArqEnv + "-soap.xml", FPEnvelopeSoap, hasSignature(FPEnvelopeSoap));
}

void TDFeWebService::GuardarRetorno()
{
    if (FPArqResp.empty() || !FPConfiguracoes.Gravar)
        return;
    const std::string prefixo = PrefixoArquivo();
    if (FPConfiguracoes.GeralSalvar)
        FPConfiguracoes.Gravar(prefixo + "-" + FPArqResp + ".xml", FPRetWS, true);
    if (FPConfiguracoes.WebServicesSalvar)
        FPConfiguracoes.Gravar(prefixo + "-" + FPArqResp + "-soap.xml", FPRetornoWS, true);
}

void TDFeWebService::TransmitirEnvelope()
{
    FPRetWS.clear();
    FPRetornoWS.clear();

    if (FPConfiguracoes.CertificadoConfigurado && FPConfiguracoes.VerificarValidade && FPConfiguracoes.CertDataVenc) {
        const TDateTime vencimento = FPConfiguracoes.CertDataVenc();
        if (agora() > vencimento)
            throw EZarDFeException("Data de Validade do Certificado já expirou: " + dataDDMMYYYY(vencimento));
    }

    std::string envelope = FPEnvelopeSoap;
    if ((FPMimeType.empty() || lowerAscii(FPMimeType).find("xml") != std::string::npos) && !envelope.empty()
        && !hasSignature(envelope))
        envelope = XmlComDeclaracaoUTF8(envelope);

    try {
        FPRetornoWS = m_http.Enviar(envelope, FPURL, FPSoapAction, FPMimeType, FPAuthorizationHeader,
                                    FPValidateReturnCode);
    } catch (const EZarDFeException &) {
        if (m_http.InternalErrorCode() == socketTimeOut)
            throw EZarDFeExceptionTimeOut("Connection Time Out");
        throw;
    }
}

bool TDFeWebService::TratarResposta()
{
    throw EZarDFeException("TratarResposta não implementado para: " + m_className);
}

void TDFeWebService::ExigirRetorno()
{
    if (!FPRetWS.empty())
        return;
    std::string texto = "Erro ao obter resposta do webservice.";
    if (!FPRetornoWS.empty())
        texto += "\r\n" + FPRetornoWS;
    throw EZarDFeException(texto);
}

void TDFeWebService::ExtrairRetorno(std::initializer_list<const char *> candidatos)
{
    FPRetWS.clear();
    for (const char *nome : candidatos) {
        FPRetWS = ConteudoElemento(FPRetornoWS, nome);
        if (!FPRetWS.empty())
            break;
    }
    ExigirRetorno();
}

std::string TDFeWebService::NamespaceWsdl()
{
    return FPConfiguracoes.NameSpaceURI + "/wsdl/";
}

std::string TDFeWebService::ConteudoCabecalho()
{
    return ElementoUF() + GerarVersaoDadosSoap();
}

std::string TDFeWebService::GerarVersaoDadosSoap()
{
    throw EZarDFeException("GerarVersaoDadosSoap não implementado para: " + m_className);
}

std::string TDFeWebService::ElementoUF()
{
    return "<cUF>" + std::to_string(FPConfiguracoes.UFCodigo) + "</cUF>";
}

std::string TDFeWebService::PrefixoArquivo()
{
    const DateTimeParts p = DecodeDateTime(agora().value);
    return std::to_string(p.year) + twoDigits(p.month) + twoDigits(p.day) + twoDigits(p.hour) + twoDigits(p.minute)
           + twoDigits(p.second);
}

bool TDFeWebService::Executar()
{
    AnotarLog("Inicio " + m_className, false);
    IniciarTroca();
    bool result = false;
    try {
        try {
            DefinirDadosMsg();
            MontarEnvelope();
            GuardarPedido();
            TransmitirEnvelope();
            try {
                result = TratarResposta();
            } catch (...) {
                AnotarLog(TextoDoLog(), true);
                GuardarRetorno();
                throw;
            }
            AnotarLog(TextoDoLog(), true);
            GuardarRetorno();
        } catch (const EZarDFeException &e) {
            const bool tratado = FPConfiguracoes.FazerLog && FPConfiguracoes.FazerLog("ERRO: " + std::string(e.what()));
            if (!tratado)
                throw;
        } catch (const std::exception &e) {
            result = false;
            LevantarErro(TextoDoErro(e), &e);
        }
    } catch (...) {
        EncerrarTroca();
        throw;
    }
    EncerrarTroca();
    return result;
}

TNFeWebService::TNFeWebService(std::string className, std::string nomeServico, ServiceTable &table,
                               IDFeHttpPost &http, TWebServiceConfig config)
    : TDFeWebService(std::move(className), table, http, std::move(config)), FPNomeServico(std::move(nomeServico)),
      m_oldHeaderElement(FPHeaderElement)
{
}

void TNFeWebService::IniciarTroca()
{
    TDFeWebService::IniciarTroca();
    m_oldHeaderElement = FPHeaderElement;
    if (FPConfiguracoes.VersaoDF > versaoLayout310 + 1e-9)
        FPHeaderElement.clear();   // layout 4.00 sends no SOAP header
}

void TNFeWebService::EncerrarTroca()
{
    FPHeaderElement = m_oldHeaderElement;
}

void TNFeWebService::DefinirURL()
{
    FPVersaoServico.clear();
    FPURL.clear();
    FPServico.clear();
    FPSoapAction.clear();
    const std::string uf = FPConfiguracoes.UFServico.empty() ? FPConfiguracoes.UF : FPConfiguracoes.UFServico;
    double versao = FPConfiguracoes.VersaoDF;
    m_table.LerServicoDeParams(FPConfiguracoes.ModeloDFe, uf, FPConfiguracoes.Ambiente, FPNomeServico, versao, FPURL,
                               FPServico, FPSoapAction);
    FPVersaoServico = formatVersao(versao);
}

std::string TNFeWebService::GerarVersaoDadosSoap()
{
    if (FPVersaoServico.empty())
        FPVersaoServico = formatVersao(m_table.LerVersaoDeParams(
            FPConfiguracoes.ModeloDFe, FPConfiguracoes.UF, FPConfiguracoes.Ambiente, FPNomeServico,
            FPConfiguracoes.VersaoDF));
    return "<versaoDados>" + FPVersaoServico + "</versaoDados>";
}

} // namespace zel::nfe
