/*
 * Runs one SOAP exchange from request to treated answer. Executar is the fixed frame: it sets up
 * address and service, has the message written, wraps it in an envelope, saves and posts it, and
 * hands the reply to TratarResposta. The steps pass their results through shared fields, so their
 * order matters: FPDadosMsg goes into FPEnvelopeSoap, the reply lands in FPRetornoWS, and
 * ExtrairRetorno cuts FPRetWS from it. TNFeWebService adds the address lookup in the service
 * table, the component's status and the choice of SOAP header, and puts changed settings back in
 * EncerrarTroca.
 */
#include "nfe/webservices/soap_frame.h"

#include "nfe/base/dfe_text.h"
#include "nfe/component/zar_dfe.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/security/text_util.h"
#include "nfe/webservices/service_table.h"

#include <cctype>

namespace zel::nfe {

namespace {

constexpr int socketTimeOut = 10060;
constexpr double versaoLayout310 = 3.10;

bool isNameEnd(char c)
{
    return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

std::string twoDigits(int value)
{
    return (value < 10 ? "0" : "") + std::to_string(value);
}

} // namespace

// Searches the text without parsing it and returns the trimmed inner XML of the first element with
// that local name, whatever its prefix. A match inside a longer name, an attribute value or a
// closing tag is skipped; an empty, unclosed or self-closed element gives an empty text.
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
            // Nothing between the bracket and the name may end a tag name, so for an attribute
            // value such as b="x:Body" the blank before b rules the match out.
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
        return trimBlanks(xml.substr(tagEnd + 1, close - tagEnd - 1));
    }
    return {};
}

TDFeWebService::TDFeWebService(std::string className, TZarDFe &owner)
    : FPDFeOwner(owner), FPConfiguracoes(owner.Configuracoes()), m_className(std::move(className))
{
}

TDateTime TDFeWebService::agora() const
{
    return FPDFeOwner.Agora();
}

// The result is the state part of the table's section name, so the two contingency forms lead to
// sections such as one ending in _SVC-AN_P instead of the configured state's.
std::string TDFeWebService::UFServico() const
{
    switch (FPConfiguracoes.Geral.FormaEmissao) {
    case TdfeTipoEmissao::teSVCAN: return "SVC-AN";
    case TdfeTipoEmissao::teSVCRS: return "SVC-RS";
    default: return FPConfiguracoes.WebServices.UF();
    }
}

void TDFeWebService::Clear()
{
    FPDadosMsg.clear();
    FPRetornoWS.clear();
    FPRetWS.clear();
    FPMsg.clear();
    m_trocaIniciada = false;
}

void TDFeWebService::AnotarLog(const std::string &mensagem, bool exibir)
{
    if (mensagem.empty())
        return;
    // Headless: what the desktop component would show in a message box only
    // goes to the log.
    bool tratado = false;
    FPDFeOwner.FazerLog(mensagem, tratado);
    (void)exibir;
}

void TDFeWebService::LevantarErro(const std::string &mensagem, const std::exception *e)
{
    FPDFeOwner.GerarException(mensagem, e);
    // A handled failure still ends the exchange: there is no answer to read.
    throw EZarDFeException(mensagem);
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
    // The star has to pass the empty check above, so it is dropped only afterwards.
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

// FPDadosMsg goes in unescaped and must already be well-formed XML. FPServico serves as namespace
// of both the header and the body element, and an empty FPHeaderElement leaves the header out.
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

// Runs before the post, so the request stays on disk even when the transmission fails. The two
// settings are independent: one stores the bare message, the other the whole envelope.
void TDFeWebService::GuardarPedido()
{
    if (FPArqEnv.empty())
        return;
    const std::string prefixo = PrefixoArquivo();
    if (FPConfiguracoes.Geral.Salvar)
        FPDFeOwner.Gravar(prefixo + "-" + FPArqEnv + ".xml", FPDadosMsg, XmlTemAssinatura(FPDadosMsg));
    if (FPConfiguracoes.WebServices.Salvar)
        FPDFeOwner.Gravar(prefixo + "-" + FPArqEnv + "-soap.xml", FPEnvelopeSoap, XmlTemAssinatura(FPEnvelopeSoap));
}

void TDFeWebService::GuardarRetorno()
{
    if (FPArqResp.empty())
        return;
    const std::string prefixo = PrefixoArquivo();
    if (FPConfiguracoes.Geral.Salvar)
        FPDFeOwner.Gravar(prefixo + "-" + FPArqResp + ".xml", FPRetWS, true);
    if (FPConfiguracoes.WebServices.Salvar)
        FPDFeOwner.Gravar(prefixo + "-" + FPArqResp + "-soap.xml", FPRetornoWS, true);
}

void TDFeWebService::TransmitirEnvelope()
{
    FPRetWS.clear();
    FPRetornoWS.clear();

    const TCertificadosConf &certificados = FPConfiguracoes.Certificados;
    const bool configurado = !certificados.NumeroSerie().empty() || !certificados.DadosPFX().empty()
                             || !certificados.ArquivoPFX().empty();
    if (configurado && certificados.VerificarValidade)
        FPDFeOwner.SSL().VerificarValidade(agora());

    if (lowerAscii(FPURL).rfind("https://", 0) != 0)
        throw EZarDFeException("Endereço do serviço não é https: " + FPURL);

    // Works on a copy: FPEnvelopeSoap stays without the declaration, which is added when the MIME
    // type is unset or XML, and not to a signed envelope.
    std::string envelope = FPEnvelopeSoap;
    if ((FPMimeType.empty() || lowerAscii(FPMimeType).find("xml") != std::string::npos) && !envelope.empty()
        && !XmlTemAssinatura(envelope))
        envelope = XmlComDeclaracaoUTF8(envelope);

    TDFeSSL &ssl = FPDFeOwner.SSL();
    // Set just before the post: while it is false, nothing of this exchange has been handed over
    // for sending.
    m_trocaIniciada = true;
    try {
        FPRetornoWS = ssl.Enviar(envelope, FPURL, FPSoapAction, FPMimeType, FPAuthorizationHeader,
                                 FPValidateReturnCode);
    } catch (const EZarDFeException &) {
        if (ssl.InternalErrorCode() == socketTimeOut)
            throw EZarDFeExceptionTimeOut("Connection Time Out");
        throw;
    }
}

void TDFeWebService::guardarRetornoSemFalhar()
{
    // The answer is in and already read: a copy that cannot be written must
    // not turn an authorization the authority gave into a failure.
    try {
        GuardarRetorno();
    } catch (const std::exception &e) {
        bool tratado = false;
        FPDFeOwner.FazerLog("ERRO: " + std::string(e.what()), tratado);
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
    // No answer of the authority declares a document type; one that does is
    // refused whole rather than cut into pieces that hide it.
    if (lowerAscii(FPRetornoWS).find("<!doctype") != std::string::npos)
        throw EZarDFeException("Resposta do webservice recusada: DOCTYPE não é aceito");
    // The order of the candidates counts: the first one with content wins and later ones are not
    // looked at.
    for (const char *nome : candidatos) {
        FPRetWS = ConteudoElemento(FPRetornoWS, nome);
        if (!FPRetWS.empty())
            break;
    }
    ExigirRetorno();
}

std::string TDFeWebService::NamespaceWsdl()
{
    return FPDFeOwner.GetNameSpaceURI() + "/wsdl/";
}

std::string TDFeWebService::ConteudoCabecalho()
{
    return ElementoUF() + GerarVersaoDadosSoap();
}

std::string TDFeWebService::GerarVersaoDadosSoap()
{
    throw EZarDFeException("GerarVersaoDadosSoap não implementado para: " + m_className);
}

// Uses the configured state's code even when UFServico sends the exchange to a contingency
// service.
std::string TDFeWebService::ElementoUF()
{
    return "<cUF>" + std::to_string(FPConfiguracoes.WebServices.UFCodigo()) + "</cUF>";
}

// 10:00:05 on 2025-05-01 gives 20250501100005. The clock is read at each call, so request and
// reply of one exchange can carry different prefixes.
std::string TDFeWebService::PrefixoArquivo()
{
    const DateTimeParts p = DecodeDateTime(agora().value);
    return std::to_string(p.year) + twoDigits(p.month) + twoDigits(p.day) + twoDigits(p.hour) + twoDigits(p.minute)
           + twoDigits(p.second);
}

bool TDFeWebService::Executar()
{
    AnotarLog("Inicio " + m_className, false);
    m_trocaIniciada = false;
    // Stands outside the try: a failure here skips EncerrarTroca, which would otherwise put back
    // settings that TNFeWebService had not yet saved for this exchange.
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
                guardarRetornoSemFalhar();
                throw;
            }
            AnotarLog(TextoDoLog(), true);
            guardarRetornoSemFalhar();
        } catch (const EZarDFeException &e) {
            bool tratado = false;
            FPDFeOwner.FazerLog("ERRO: " + std::string(e.what()), tratado);
            // A log handler that sets tratado swallows the failure; Executar then returns result,
            // still false unless TratarResposta had finished.
            if (!tratado)
                throw;
        } catch (const std::exception &e) {
            result = false;
            LevantarErro(TextoDoErro(e), &e);
        }
    } catch (...) {
        // Reached by every failure that leaves the inner block, including the one LevantarErro
        // raises, so the exchange is closed before the caller sees the exception.
        EncerrarTroca();
        throw;
    }
    EncerrarTroca();
    return result;
}

TNFeWebService::TNFeWebService(std::string className, std::string nomeServico, TZarDFe &owner,
                               TStatusZarNFe status)
    : TDFeWebService(std::move(className), owner), FPNomeServico(std::move(nomeServico)), FPStatus(status),
      m_oldHeaderElement(FPHeaderElement)
{
}

void TNFeWebService::Clear()
{
    TDFeWebService::Clear();
    FPDFeOwner.SetStatus(TStatusZarNFe::stIdle);
    FPDFeOwner.SSL().UseCertificateHTTP = true;
}

double TNFeWebService::versaoDF() const
{
    return VersaoDFParaNumero(FPConfiguracoes.Geral.VersaoDF);
}

void TNFeWebService::IniciarTroca()
{
    TDFeWebService::IniciarTroca();
    m_oldSSLType = FPDFeOwner.SSL().SSLType;
    m_oldHeaderElement = FPHeaderElement;
    // 4.00 exceeds 3.10 and drops the header; 3.10 itself keeps it, the margin absorbing rounding.
    // The old value must be saved first, as EncerrarTroca puts it back for the next run.
    if (versaoDF() > versaoLayout310 + 1e-9)
        FPHeaderElement.clear();   // layout 4.00 sends no SOAP header
    FPDFeOwner.SetStatus(FPStatus);
}

void TNFeWebService::EncerrarTroca()
{
    FPDFeOwner.SSL().SSLType = m_oldSSLType;
    FPHeaderElement = m_oldHeaderElement;
    FPDFeOwner.SetStatus(TStatusZarNFe::stIdle);
}

void TNFeWebService::DefinirURL()
{
    FPVersaoServico.clear();
    FPURL.clear();
    FPServico.clear();
    FPSoapAction.clear();
    // Goes in as the configured layout and comes out as the version to use: 4.00 may come back as
    // 3.10 when the table has no newer key.
    double versao = versaoDF();
    FPDFeOwner.Servicos().LerServicoDeParams(FPDFeOwner.GetNomeModeloDFe(), UFServico(),
                                             FPConfiguracoes.WebServices.Ambiente, FPNomeServico, versao, FPURL,
                                             FPServico, FPSoapAction);
    FPVersaoServico = formatVersao(versao);
}

std::string TNFeWebService::GerarVersaoDadosSoap()
{
    // DefinirURL normally has filled the version; the lookup is repeated only when it is empty,
    // and its result is kept.
    if (FPVersaoServico.empty())
        FPVersaoServico = formatVersao(FPDFeOwner.Servicos().LerVersaoDeParams(
            FPDFeOwner.GetNomeModeloDFe(), UFServico(), FPConfiguracoes.WebServices.Ambiente, FPNomeServico,
            versaoDF()));
    return "<versaoDados>" + FPVersaoServico + "</versaoDados>";
}

} // namespace zel::nfe
