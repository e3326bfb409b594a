/*
 * Sends the component's signed notes as one batch for authorization and, for a batch that is
 * merely received, queries the receipt until processing ends. The overrides supply address,
 * service names, message and answer reading to the common web-service base class. Both routes end
 * in ArmazenarProtocoloNFe, which writes a protocol into the matching note of the list that the
 * two classes share through the component. The receipt query works from its own Recibo, which has
 * to be set before Executar runs.
 */
#include "nfe/webservices/nfe_recepcao.h"

#include "nfe/component/zar_nfe.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/security/text_util.h"
#include "nfe/webservices/nfe_status_servico.h"
#include "nfe/webservices/resposta_xml.h"
#include "nfe/webservices/service_table.h"
#include "nfe/xml/proc_nfe.h"

#include "common/util/document_validators.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace zel::nfe {

namespace {

constexpr int modeloNFCe = 65;
constexpr int maximoNFCe = 1;
constexpr int maximoNFe = 50;
// Counted in bytes over the whole enviNFe text: 500 * 1024 = 512000.
constexpr std::size_t maximoDadosMsg = 512000;
constexpr int loteProcessado = 104;
constexpr int loteRecebido = 103;
constexpr int loteEmProcessamento = 105;
// In milliseconds; a shorter configured interval is raised to this between two receipt queries.
constexpr unsigned intervaloMinimo = 1000;

// Every occurrence of `de` (letter case ignored) replaced by `para`.
std::string substituirSemCaixa(const std::string &texto, const std::string &de, const std::string &para)
{
    // Positions found in the lower-case copy are used to cut texto, so both must have the same
    // length. de must not be empty: pos advances by its length, and the loop would not end
    // otherwise.
    const std::string baixo = lowerAscii(texto);
    const std::string alvo = lowerAscii(de);
    std::string out;
    std::size_t pos = 0;
    for (auto achado = baixo.find(alvo); achado != std::string::npos; achado = baixo.find(alvo, pos)) {
        out += texto.substr(pos, achado - pos) + para;
        pos = achado + alvo.size();
    }
    return out + texto.substr(pos);
}

// The first note whose NumID equals the digits of the key, or null when the list has none. An
// empty key gives null too, so it cannot match a note without a number. The pointer is to be used
// before the list changes.
NotaFiscal *notaDaChave(TNotasFiscais &notas, const std::string &chave)
{
    const std::string digitos = OnlyDigits(chave);
    for (int i = 0; i < notas.Count(); ++i)
        if (notas[i].NumID() == digitos && !digitos.empty())
            return &notas[i];
    return nullptr;
}

} // namespace

// ---- Protocol ----

void ArmazenarProtocoloNFe(TZarNFe &nfe, NotaFiscal &nota, const TProtocoloDFe &prot, const std::string &xmlProt,
                        const std::string &versaoServico)
{
    TConfiguracoesNFe &config = nfe.Configuracoes();
    // Checked before anything is written, so a mismatch throws and leaves the note's record as it
    // was. An answer without a digest skips the check.
    if (config.Geral.ValidarDigest && !prot.digVal.empty() && prot.digVal != nota.NFe.signature.DigestValue)
        throw EZarDFeException("DigestValue do documento " + nota.NumID() + " não confere.");

    TProcNFe &proc = nota.NFe.procNFe;
    proc.cStat = prot.cStat;
    proc.tpAmb = prot.tpAmb;
    proc.verAplic = prot.verAplic;
    proc.chNFe = prot.chDFe;
    proc.dhRecbto = prot.dhRecbto;
    proc.nProt = prot.nProt;
    proc.digVal = prot.digVal;
    proc.xMotivo = prot.xMotivo;
    proc.cMsg = prot.cMsg;
    proc.xMsg = prot.xMsg;
    proc.XML_prot = xmlProt;
    // For any other status the code and reason stay in procNFe to be reported, while the note's
    // XML and files are untouched.
    if (!TZarNFe::CstatProcessado(prot.cStat))
        return;

    TProcNFe processado;
    // An XML declaration may stand only at the start of a document, so it is removed before the
    // note goes inside nfeProc.
    processado.XML_NFe = RemoverDeclaracaoXml(nota.XMLAssinado());
    processado.XML_prot = xmlProt;
    processado.Versao = versaoServico;
    processado.Fuso = FusoDaConfiguracao(config.WebServices.TimeZoneConf);
    AplicarOpcoesGerador(processado.Gerador.Opcoes, config);
    processado.GerarXML();
    nota.SetXMLOriginal(processado.Gerador.ArquivoFormatoXML);

    // Cleared before the Salvar test, so an earlier error does not linger when nothing is saved
    // this time.
    nota.ErroGravacao.clear();
    if (!config.Arquivos.Salvar)
        return;
    // The authority has authorized the note: a file that cannot be written
    // must not turn that into a failure, or the sale would be issued twice.
    try {
        // With an error_code, is_regular_file answers false for a missing or unreadable path
        // instead of throwing, and the overwrite is skipped.
        std::error_code ec;
        if (!nota.NomeArq.empty() && std::filesystem::is_regular_file(nota.NomeArq, ec))
            nfe.Gravar(nota.NomeArq, nota.XMLOriginal(), true);
        const std::string calculado = nota.CalcularNomeArquivoCompleto();
        if (calculado != nota.NomeArq)
            nfe.Gravar(calculado, nota.XMLOriginal(), true);
    } catch (const std::exception &e) {
        nota.ErroGravacao = e.what();
        bool tratado = false;
        nfe.FazerLog("ERRO: " + nota.ErroGravacao, tratado);
    }
}



// ---- Authorization -----------------------------------------------------------------------

TNFeRecepcao::TNFeRecepcao(TZarNFe &owner)
    : TNFeWebService("TNFeRecepcao", "NfeAutorizacao", owner, TStatusZarNFe::stNFeRecepcao), m_nfe(owner),
      m_retornoSincrono(std::make_unique<TRetConsSitNFe>())
{
    FPArqEnv = "env-lot";
    FPArqResp = "rec";
}

// Resets what an answer fills in, but leaves Lote, Sincrono, Zipado and VersaoDF as they were set.
// The reader is replaced by a new object, so a reference taken earlier from NFeRetornoSincrono()
// must not be used after this call.
void TNFeRecepcao::Clear()
{
    TNFeWebService::Clear();
    FPArqEnv = "env-lot";
    FPArqResp = "rec";
    versao.clear();
    TMed = 0;
    verAplic.clear();
    cStat = 0;
    xMotivo.clear();
    Recibo.clear();
    dhRecbto = TDateTime{};
    Protocolo.clear();
    TpAmb = FPConfiguracoes.WebServices.Ambiente;
    cUF = FPConfiguracoes.WebServices.UFCodigo();
    m_retornoSincrono = std::make_unique<TRetConsSitNFe>(FPVersaoServico);
}

// The limits are checked before the base class starts the exchange. Model NFC-e turns Sincrono on
// and allows 1 note; otherwise 50 pass and 51 throw.
void TNFeRecepcao::IniciarTroca()
{
    TNotasFiscais &notas = m_nfe.NotasFiscais();
    if (FPConfiguracoes.Geral.ModeloDF() == TdfeModeloDF::moNFCe) {
        Sincrono = true;
        if (notas.Count() > maximoNFCe)
            throw EZarDFeException("ERRO: Conjunto de NFC-e transmitidas (máximo de 1 NFC-e) excedido. "
                                   "Quantidade atual: " + std::to_string(notas.Count()));
    } else if (notas.Count() > maximoNFe) {
        throw EZarDFeException("ERRO: Conjunto de NF-e transmitidas (máximo de 50 NF-e) excedido. "
                               "Quantidade atual: " + std::to_string(notas.Count()));
    }
    VersaoDF = notas.Count() > 0 ? notas[0].NFe.infNFe.Versao : versaoDF();
    TNFeWebService::IniciarTroca();
}

void TNFeRecepcao::DefinirURL()
{
    // Emptied first, so that no value of a former exchange survives and DefinirServicoEAction can
    // tell which names the service table did not give.
    FPVersaoServico.clear();
    FPURL.clear();
    FPServico.clear();
    FPSoapAction.clear();

    TNotasFiscais &notas = m_nfe.NotasFiscais();
    int modelo = FPConfiguracoes.Geral.ModeloDFCodigo();
    int uf = FPConfiguracoes.WebServices.UFCodigo();
    if (notas.Count() > 0) {
        const TNFe &primeira = notas[0].NFe;
        modelo = primeira.Ide.modelo;
        uf = primeira.Ide.cUF;
        if (primeira.Ide.tpAmb != FPConfiguracoes.WebServices.Ambiente)
            throw EZarDFeException("Ambiente do XML (tpAmb) é diferente do configurado no Componente "
                                   "(Configuracoes.WebServices.Ambiente)");
    }
    TpAmb = FPConfiguracoes.WebServices.Ambiente;
    FPNomeServico = TZarNFe::EhAutorizacao(VersaoDF, modelo, uf) ? "NfeAutorizacao" : "NfeRecepcao";

    // In the two SVC contingency modes a shared authority stands in for the state's own, so its
    // name becomes the lookup key.
    std::string estado = CodigoUFParaUF(uf);
    if (FPConfiguracoes.Geral.FormaEmissao == TdfeTipoEmissao::teSVCAN)
        estado = "SVC-AN";
    else if (FPConfiguracoes.Geral.FormaEmissao == TdfeTipoEmissao::teSVCRS)
        estado = "SVC-RS";
    // The lookup gets a copy: VersaoDF keeps the notes' layout version, and FPVersaoServico is
    // formatted from the copy after the call.
    double versao = VersaoDF;
    m_nfe.Servicos().LerServicoDeParams(modelo == modeloNFCe ? "NFCe" : "NFe", estado, TpAmb, FPNomeServico,
                                        versao, FPURL, FPServico, FPSoapAction);
    FPVersaoServico = formatVersao(versao);
}

void TNFeRecepcao::DefinirServicoEAction()
{
    // Only blanks are filled. The service comes first because the action is built from it.
    if (FPServico.empty())
        FPServico = NamespaceWsdl() + "NFeAutorizacao4";
    if (FPSoapAction.empty())
        FPSoapAction = FPServico + (Zipado ? "/nfeAutorizacaoLoteZIP" : "/nfeAutorizacaoLote");
    FPBodyElement = Zipado ? "nfeDadosMsgZip" : "nfeDadosMsg";
}

void TNFeRecepcao::DefinirDadosMsg()
{
    // An NFC-e, and every batch of the authorization, says whether the
    // answer is to come at once.
    const std::string indSinc = std::string("<indSinc>") + (Sincrono ? "1" : "0") + "</indSinc>";
    std::string documentos;
    TNotasFiscais &notas = m_nfe.NotasFiscais();
    for (int i = 0; i < notas.Count(); ++i) {
        // Copying from "<NFe" through "</NFe>" drops an XML declaration or an outer element. The 6
        // is the length of the closing tag: inicio 38 and fim 1000 take 968 characters.
        const std::string &assinado = notas[i].XMLAssinado();
        const auto inicio = assinado.find("<NFe");
        const auto fim = inicio == std::string::npos ? std::string::npos : assinado.find("</NFe>", inicio);
        if (fim != std::string::npos)
            documentos += assinado.substr(inicio, fim + 6 - inicio);
    }
    FPDadosMsg = "<enviNFe xmlns=\"" + m_nfe.GetNameSpaceURI() + "\" versao=\"" + FPVersaoServico + "\"><idLote>"
                 + Lote + "</idLote>" + indSinc + documentos + "</enviNFe>";
    if (FPDadosMsg.size() > maximoDadosMsg)
        throw EZarDFeException("Tamanho do XML de Dados superior a 500 Kbytes. Tamanho atual: "
                               + std::to_string(FPDadosMsg.size() / 1024) + " Kbytes");
    Recibo.clear();
}

// Also sets FPArqResp as a side effect. A synchronous batch goes by Lote and "pro-lot" until
// Recibo is filled, then by Recibo and "pro-rec"; an asynchronous one keeps Lote and leaves
// FPArqResp alone.
std::string TNFeRecepcao::PrefixoArquivo()
{
    if (Sincrono && !Recibo.empty()) {
        FPArqResp = "pro-rec";
        return Recibo;
    }
    if (Sincrono)
        FPArqResp = "pro-lot";
    return Lote;
}

bool TNFeRecepcao::TratarResposta()
{
    ExtrairRetorno({"nfeAutorizacaoLoteResult", "nfeAutorizacaoResult", "nfeAutorizacaoLoteZipResult",
                    "nfeResultMsg", "nfeResultMsgZip", "nfeRecepcaoLote2Result"});

    // The answer is read in the layout of the situation query.
    std::string resposta = substituirSemCaixa(FPRetWS, "retEnviNFe", "retConsSitNFe");
    if (resposta == FPRetWS)
        resposta = substituirSemCaixa(FPRetWS, "retConsReciNFe", "retConsSitNFe");
    TRetConsSitNFe &leitor = *m_retornoSincrono;
    leitor.XmlRetorno = resposta;
    leitor.LerXml();

    versao = leitor.versao;
    TpAmb = leitor.tpAmb;
    verAplic = leitor.verAplic;
    dhRecbto = leitor.dhRecbto;
    Recibo = leitor.nRec;
    cUF = leitor.cUF;
    // The note's own status wins over the batch's: batch 104 with protocol 100 leaves cStat at
    // 100. The tests on the batch below therefore read leitor.cStat, not this field.
    cStat = leitor.protNFe.cStat > 0 ? leitor.protNFe.cStat : leitor.cStat;
    xMotivo = !leitor.protNFe.xMotivo.empty() ? leitor.protNFe.xMotivo : leitor.xMotivo;
    FPMsg = xMotivo;

    // A batch received for later processing is no failure: its receipt
    // number leads to the receipt query.
    if (leitor.cStat == loteRecebido && !Recibo.empty())
        return true;
    // Status 104 says only that the batch was handled; the note in it may still be refused, so its
    // protocol is tested too.
    const bool autorizado = leitor.cStat == loteProcessado && TZarNFe::CstatProcessado(leitor.protNFe.cStat);
    if (!autorizado)
        return false;
    Protocolo = leitor.protNFe.nProt;
    if (NotaFiscal *nota = notaDaChave(m_nfe.NotasFiscais(), leitor.protNFe.chDFe))
        ArmazenarProtocoloNFe(m_nfe, *nota, leitor.protNFe, leitor.XMLprotNFe, FPVersaoServico);
    return true;
}

std::string TNFeRecepcao::TextoDoLog()
{
    const TRetConsSitNFe &leitor = *m_retornoSincrono;
    return "Versão Layout: " + leitor.versao + " \r\nAmbiente: " + TipoAmbienteParaTexto(leitor.tpAmb)
           + " \r\nVersão Aplicativo: " + leitor.verAplic + " \r\nStatus Código: " + std::to_string(leitor.protNFe.cStat)
           + " \r\nStatus Descrição: " + leitor.protNFe.xMotivo + " \r\nUF: " + CodigoUFParaUF(leitor.cUF)
           + " \r\ndhRecbto: " + DataHoraParaTexto(leitor.dhRecbto) + " \r\nchNFe: " + leitor.chNFe + " \r\n";
}

// ---- Batch-receipt query ---------------------------------------------------------------------

TNFeRetRecepcao::TNFeRetRecepcao(TZarNFe &owner)
    : TNFeWebService("TNFeRetRecepcao", "NFeRetAutorizacao", owner, TStatusZarNFe::stNFeRetRecepcao), m_nfe(owner)
{
    FPArqEnv = "ped-rec";
    FPArqResp = "pro-rec";
}

void TNFeRetRecepcao::Clear()
{
    TNFeWebService::Clear();
    FPArqEnv = "ped-rec";
    FPArqResp = "pro-rec";
    verAplic.clear();
    cStat = 0;
    xMotivo.clear();
    versao.clear();
    xMsg.clear();
    cMsg = 0;
    TpAmb = FPConfiguracoes.WebServices.Ambiente;
    cUF = FPConfiguracoes.WebServices.UFCodigo();
    // The documents of the previous answer lose what it had stored.
    for (const Protocolo &p : m_protocolos)
        if (NotaFiscal *nota = notaDaChave(m_nfe.NotasFiscais(), p.prot.chDFe))
            nota->NFe.procNFe.Assign(TProcNFe());
    // Emptied last, because the loop above finds the notes to reset through it. Recibo is kept for
    // the query.
    m_protocolos.clear();
}

void TNFeRetRecepcao::aguardar(unsigned ms)
{
    if (Aguardar)
        Aguardar(ms);
    else if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TNFeRetRecepcao::Executar()
{
    aguardar(FPConfiguracoes.WebServices.AguardarConsultaRet);
    bool emProcessamento = TDFeWebService::Executar();
    // The first query is made in any case, so Tentativas() = 5 allows four more. The base
    // Executar's result is read here as "still in processing".
    for (int feitas = 1; emProcessamento && feitas < FPConfiguracoes.WebServices.Tentativas(); ++feitas) {
        aguardar(std::max(intervaloMinimo, FPConfiguracoes.WebServices.IntervaloTentativas()));
        emProcessamento = TDFeWebService::Executar();
    }
    if (cStat != loteProcessado)
        return false;
    return armazenarProtocolos();
}

// Stores first, then judges the whole list, so a note the answer did not mention is judged by the
// status it already has. An empty list gives True.
bool TNFeRetRecepcao::armazenarProtocolos()
{
    TNotasFiscais &notas = m_nfe.NotasFiscais();
    for (const Protocolo &p : m_protocolos)
        if (NotaFiscal *nota = notaDaChave(notas, p.prot.chDFe))
            ArmazenarProtocoloNFe(m_nfe, *nota, p.prot, p.xml, FPVersaoServico);

    std::string naoConfirmadas;
    for (int i = 0; i < notas.Count(); ++i)
        if (!TZarNFe::CstatConfirmada(notas[i].cStat()))
            naoConfirmadas += "\r\n" + notas[i].NumID() + " -> " + std::to_string(notas[i].cStat()) + " - "
                              + notas[i].NFe.procNFe.xMotivo;
    if (naoConfirmadas.empty())
        return true;
    // Replaces the batch's own text, which for status 104 would not tell which notes were refused
    // or why.
    FPMsg = "Nota(s) não confirmadas:" + naoConfirmadas;
    return false;
}

void TNFeRetRecepcao::DefinirServicoEAction()
{
    if (FPServico.empty())
        FPServico = NamespaceWsdl() + "NFeRetAutorizacao4";
    if (FPSoapAction.empty())
        FPSoapAction = FPServico + "/nfeRetAutorizacaoLote";
}

void TNFeRetRecepcao::DefinirDadosMsg()
{
    FPDadosMsg = "<consReciNFe xmlns=\"" + m_nfe.GetNameSpaceURI() + "\" versao=\"" + FPVersaoServico + "\"><tpAmb>"
                 + std::to_string(FPConfiguracoes.WebServices.AmbienteCodigo()) + "</tpAmb><nRec>" + Recibo
                 + "</nRec></consReciNFe>";
}

// True means that the batch is still in processing and Executar should ask again, not that the
// query succeeded.
bool TNFeRetRecepcao::TratarResposta()
{
    ExtrairRetorno({"nfeRetAutorizacaoResult", "nfeRetAutorizacaoLoteResult", "nfeResultMsg",
                    "nfeRetRecepcao2Result"});
    const TRespostaXml resposta(FPRetWS);
    const TRespostaXml::No raiz = resposta.Raiz();
    versao = raiz.Atributo("versao");
    TpAmb = raiz.Filho("tpAmb").Ambiente(TpAmb);
    verAplic = raiz.Filho("verAplic").Texto();
    cStat = raiz.Filho("cStat").Inteiro();
    cUF = raiz.Filho("cUF").Inteiro();
    xMotivo = raiz.Filho("xMotivo").Texto();
    cMsg = raiz.Filho("cMsg").Inteiro();
    xMsg = raiz.Filho("xMsg").Texto();
    FPMsg = xMotivo;

    // Each answer replaces the protocols of the one before, so repeated queries add no duplicates.
    m_protocolos.clear();
    for (const TRespostaXml::No &prot : raiz.Filhos("protNFe"))
        m_protocolos.push_back({LerInfProt(prot.Filho("infProt")), prot.OuterXml()});
    return cStat == loteEmProcessamento;
}

} // namespace zel::nfe
