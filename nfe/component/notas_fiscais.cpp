/*
 * Holds invoices as a model plus XML texts and takes each through generation, signing, validation
 * and saving. GerarXML writes the model to text, Assinar signs that text and copies the signature
 * back into the model, and Validar checks the NFe element against a schema. SetXMLOriginal keeps
 * the current text and the signed text in step, dropping the signed one when new text has no
 * signature. Signing, saving and validating remember their last input, so an unchanged document
 * skips repeated work. The list splits loaded text into documents and runs these steps over its
 * items in order.
 */
#include "nfe/component/notas_fiscais.h"

#include "nfe/base/dfe_signature.h"
#include "nfe/base/dfe_text.h"
#include "nfe/component/zar_nfe.h"
#include "nfe/reader/nfe_reader.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/security/text_util.h"
#include "nfe/webservices/soap_frame.h"

#include "common/util/document_validators.h"

#include <filesystem>
#include <iterator>
#include <sstream>

namespace zel::nfe {

namespace {

constexpr const char *bomUtf8 = "\xEF\xBB\xBF";

// The value of the URI attribute of the signature's Reference.
std::string uriDaReferencia(const std::string &xml)
{
    // With Reference URI="#NFe35" this yields #NFe35, the # included. A missing attribute or an
    // unclosed quote gives an empty string.
    const auto ref = xml.find("Reference URI=");
    if (ref == std::string::npos)
        return {};
    const auto abre = xml.find('"', ref);
    const auto fecha = abre == std::string::npos ? std::string::npos : xml.find('"', abre + 1);
    return fecha == std::string::npos ? std::string() : xml.substr(abre + 1, fecha - abre - 1);
}

} // namespace

void AplicarOpcoesGerador(TGeradorOpcoes &opcoes, const TConfiguracoesNFe &config)
{
    opcoes.FormatoAlerta = config.Geral.FormatoAlerta();
    opcoes.RetirarAcentos = config.Geral.RetirarAcentos;
    opcoes.RetirarEspacos = config.Geral.RetirarEspacos;
    opcoes.IdentarXML = config.Geral.IdentarXML;
    opcoes.QuebraLinha = config.WebServices.QuebradeLinha;
}

// ---- One document --------------------------------------------------------------------------

NotaFiscal::NotaFiscal(TZarNFe &owner) : m_owner(owner), m_config(owner.Configuracoes())
{
    TIde &ide = NFe.Ide;
    ide.tpNF = TdfeTipoNFe::tnSaida;
    ide.indPag = TdfeIndicadorPagamento::ipVista;
    ide.verProc = "ZarNFe";
    NFe.Emit.EnderEmit.xPais = "BRASIL";
    NFe.Emit.EnderEmit.cPais = 1058;
    NFe.Emit.EnderEmit.nro = "SEM NUMERO";
    NFe.Dest.EnderDest.xPais = "BRASIL";
    NFe.Dest.EnderDest.cPais = 1058;
    // These are read from the settings once, at construction. GerarXML copies other options but
    // not these, so it does not bring an existing item in line with a later change.
    ide.modelo = m_config.Geral.ModeloDFCodigo();
    NFe.infNFe.Versao = VersaoDFParaNumero(m_config.Geral.VersaoDF);
    ide.tpAmb = m_config.WebServices.Ambiente;
    ide.tpEmis = m_config.Geral.FormaEmissao;
    if (const TZarNFeDANFEClass *danfe = owner.DANFE())
        ide.tpImp = danfe->TipoDANFE();
}

std::string NotaFiscal::NumID() const
{
    return OnlyDigits(NFe.infNFe.ID);
}

void NotaFiscal::SetXMLOriginal(const std::string &xml)
{
    // Text without a signature clears m_xmlAssinado, so the next XMLAssinado call signs again
    // instead of returning a signature over older content.
    m_xmlOriginal = XmlComDeclaracaoUTF8(xml);
    if (XmlTemAssinatura(m_xmlOriginal))
        m_xmlAssinado = m_xmlOriginal;
    else
        m_xmlAssinado.clear();
}

const std::string &NotaFiscal::XMLAssinado()
{
    if (m_xmlAssinado.empty())
        Assinar();
    return m_xmlAssinado;
}

std::string NotaFiscal::GerarXML()
{
    // Kept because generation can change the Id, and the file name is built from its digits.
    const std::string idAnterior = NFe.infNFe.ID;

    // Options are copied on each generation, so changed settings take effect at the next call
    // without creating the item again.
    AplicarOpcoesGerador(NFeW.Gerador.Opcoes, m_config);
    NFeW.Opcoes.NormatizarMunicipios = m_config.Arquivos.NormatizarMunicipios;
    NFeW.Opcoes.PathArquivoMunicipios = m_config.Arquivos.PathArquivoMunicipios;
    NFeW.Opcoes.CamposFatObrigatorios = m_config.Geral.CamposFatObrigatorios;
    NFeW.Opcoes.ForcarGerarTagRejeicao938 = m_config.Geral.ForcarGerarTagRejeicao938;
    NFeW.Opcoes.ForcarGerarTagRejeicao906 = m_config.Geral.ForcarGerarTagRejeicao906;
    NFeW.Opcoes.Fuso = FusoDaConfiguracao(m_config.WebServices.TimeZoneConf);
    NFeW.Opcoes.GerarTXTSimultaneamente = false;
    NFeW.IdCSRT = m_config.RespTec.IdCSRT;
    NFeW.CSRT = m_config.RespTec.CSRT;

    (void)NFeW.GerarXml();
    SetXMLOriginal(NFeW.Gerador.ArquivoFormatoXML);

    if (!NomeArq.empty() && NFe.infNFe.ID != idAnterior) {
        const std::filesystem::path antigo(NomeArq);
        NomeArq = (antigo.parent_path() / (NumID() + "-nfe.xml")).string();
    }
    Alertas = NFeW.Gerador.alertasTexto();
    return m_xmlOriginal;
}

void NotaFiscal::Assinar()
{
    TDFeSSL &ssl = m_owner.SSL();
    // The issuer check is made here only when no AntesDeAssinar hook is set.
    if (!ssl.AntesDeAssinar)
        ssl.ValidarCNPJCertificado(NFe.Emit.CNPJCPF);

    // The writer keeps every field within the Windows-1252 repertoire, so
    // the text signed is the one generated.
    const std::string anterior = m_xmlAssinado;
    // The previous signed text has to be copied before this call, since GerarXML goes through
    // SetXMLOriginal and may replace or clear m_xmlAssinado.
    const std::string xml = XmlComDeclaracaoUTF8(GerarXML());
    // Serial number and subject together identify the certificate, so switching certificates
    // forces a new signature even when the text is the same.
    const std::string certificado = ssl.CertNumeroSerie() + "/" + ssl.CertSubjectName();
    if (!anterior.empty() && xml == anterior && certificado == m_certificadoAssinatura) {
        // Generated again to the very text signed before, QR code included,
        // with the same certificate: the signature stands.
        m_xmlAssinado = anterior;
        m_xmlOriginal = anterior;
        salvarAssinado();
        return;
    }
    const std::string assinado = ssl.Assinar(xml, "NFe", "infNFe");
    m_xmlAssinado = assinado;
    m_xmlOriginal = assinado;
    m_certificadoAssinatura = certificado;

    // The model must carry the signature from here on: a later GerarXML writes from the model, not
    // from the signed text.
    NFe.signature.URI = uriDaReferencia(assinado);
    NFe.signature.DigestValue = ConteudoElemento(assinado, "DigestValue");
    NFe.signature.SignatureValue = ConteudoElemento(assinado, "SignatureValue");
    NFe.signature.X509Certificate = ConteudoElemento(assinado, "X509Certificate");

    // Model 65 is the NFC-e. Its QR code is requested after the signature fields are filled, so
    // GetURLQRCode receives a model that already has the DigestValue.
    if (NFe.Ide.modelo == 65) {
        NFe.infNFeSupl.qrCode = m_owner.GetURLQRCode(NFe);
        // The small margin absorbs floating-point error: a version held as 3.9999999999 still
        // counts as 4.00, while 3.10 does not.
        if (NFe.infNFe.Versao >= 4.00 - 1e-9)
            NFe.infNFeSupl.urlChave = m_owner.GetURLConsultaNFCe(NFe.Ide.cUF, NFe.Ide.tpAmb, NFe.infNFe.Versao);
        // Writing again adds infNFeSupl to the text. The signature was made over infNFe, and
        // infNFeSupl sits outside that element, so the digest still matches.
        GerarXML();
    }
    salvarAssinado();
}

void NotaFiscal::salvarAssinado()
{
    if (!m_config.Arquivos.Salvar || m_config.Arquivos.SalvarApenasNFeProcessadas)
        return;
    if (NomeArq.empty())
        NomeArq = CalcularNomeArquivoCompleto();
    // The same text already written to the same file is not written again.
    std::error_code ec;
    // The file check makes a deleted file be written again even though the text is unchanged. The
    // error_code overload reports a failed lookup as false instead of throwing.
    if (NomeArq == m_salvoArquivo && m_xmlAssinado == m_salvoTexto
        && std::filesystem::is_regular_file(NomeArq, ec))
        return;
    m_owner.Gravar(NomeArq, m_xmlAssinado, true);
    m_salvoArquivo = NomeArq;
    m_salvoTexto = m_xmlAssinado;
}

void NotaFiscal::Validar()
{
    // The signed text is preferred; an unsigned document is validated from its current text.
    const std::string &texto = m_xmlAssinado.empty() ? m_xmlOriginal : m_xmlAssinado;
    const TLayOut layout = TZarNFe::EhAutorizacao(NFe.infNFe.Versao, NFe.Ide.modelo, NFe.Ide.cUF)
                               ? TLayOut::LayNfeAutorizacao
                               : TLayOut::LayNfeRecepcao;
    // Only the NFe element is taken out, so a surrounding nfeProc and its protocol are not checked
    // against this schema.
    const std::string documento = ObterElementoComNamespace(texto, "NFe", m_owner.GetNameSpaceURI());
    std::string mensagem;
    bool ok = false;
    if (documento.empty()) {
        mensagem = "NFe não encontrada no XML";
    } else {
        const std::string schema = m_owner.GerarNomeArqSchema(layout, NFe.infNFe.Versao);
        // Both text and schema must match, because the same document can face another schema after
        // a version or settings change. Only passed validations are remembered, so a failing
        // document is checked each time.
        if (documento == m_validadoTexto && schema == m_validadoSchema)
            return;
        ok = m_owner.SSL().Validar(documento, schema, mensagem);
        if (ok) {
            m_validadoTexto = documento;
            m_validadoSchema = schema;
        }
    }
    if (ok)
        return;
    // Both messages are stored before the throw, so a caller can read the schema detail from
    // ErroValidacaoCompleto even when the exception carries the short form.
    ErroValidacao = "Falha na validação dos dados da nota: " + std::to_string(NFe.Ide.nNF) + "\r\n" + Alertas;
    ErroValidacaoCompleto = ErroValidacao + "\r\n" + mensagem;
    throw EZarDFeException(m_config.Geral.ExibirErroSchema ? ErroValidacaoCompleto : ErroValidacao);
}

bool NotaFiscal::LerXML(const std::string &AXML)
{
    // The text is stored before parsing, so XMLOriginal holds it even when reading returns false.
    SetXMLOriginal(AXML);
    return LerXmlNFe(NFe, AXML);
}

std::string NotaFiscal::CalcularNomeArquivoCompleto(std::string NomeArquivo, std::string PathArquivo)
{
    if (NomeArquivo.empty()) {
        if (NumID().empty())
            throw EZarDFeException("ID Inválido. Impossível Salvar XML");
        NomeArquivo = NumID() + "-nfe.xml";
    }
    // A name that already has a folder is returned as it is, and PathArquivo is then ignored.
    if (std::filesystem::path(NomeArquivo).has_parent_path())
        return NomeArquivo;
    std::string pasta = PathArquivo;
    if (pasta.empty()) {
        // EmissaoPathNFe files the note by its issue date; otherwise the current time picks the
        // folder.
        const TDateTime data = m_config.Arquivos.EmissaoPathNFe ? NFe.Ide.dEmi : TDateTime(Now());
        pasta = m_config.Arquivos.GetPathNFe(data, NFe.Emit.CNPJCPF, NFe.Emit.IE, NFe.Ide.modelo);
    }
    if (pasta.back() != '/')
        pasta += '/';
    return pasta + NomeArquivo;
}

bool NotaFiscal::GravarXML(const std::string &NomeArquivo, const std::string &PathArquivo)
{
    // Saves the current text, signed or not, generating it first if there is none. NomeArq is
    // kept, so a later save of the signed text goes to the same file.
    if (m_xmlOriginal.empty())
        GerarXML();
    NomeArq = CalcularNomeArquivoCompleto(NomeArquivo, PathArquivo);
    return m_owner.Gravar(NomeArq, m_xmlOriginal, true);
}

// ---- The list --------------------------------------------------------------------------------

NotaFiscal &TNotasFiscais::Add()
{
    // Items are held by pointer, so the returned reference stays valid when the vector grows,
    // until Clear or the list's destruction.
    m_itens.push_back(std::make_unique<NotaFiscal>(m_owner));
    return *m_itens.back();
}

void TNotasFiscais::GerarNFe()
{
    for (auto &nota : m_itens)
        nota->GerarXML();
}

void TNotasFiscais::Assinar()
{
    for (auto &nota : m_itens)
        nota->Assinar();
}

void TNotasFiscais::Validar()
{
    // The first failing note throws, leaving the ones after it unvalidated.
    for (auto &nota : m_itens)
        nota->Validar();
}

void TNotasFiscais::Imprimir()
{
    TZarNFeDANFEClass *danfe = m_owner.DANFE();
    if (danfe == nullptr)
        throw EZarDFeException("Componente DANFE não associado.");
    danfe->ImprimirDANFE(nullptr);
}

bool TNotasFiscais::LoadFromStream(std::istream &AStream, bool AGerarNFe)
{
    // The state is cleared first because seekg does nothing on a stream whose fail flag is set.
    AStream.clear();
    AStream.seekg(0, std::ios::beg);
    const std::string texto((std::istreambuf_iterator<char>(AStream)), std::istreambuf_iterator<char>());
    return LoadFromString(texto, AGerarNFe);
}

bool TNotasFiscais::LoadFromString(const std::string &AXMLString, bool AGerarNFe)
{
    std::string resto = AXMLString;
    const std::string aparado = trimBlanks(resto);
    if (!aparado.empty() && aparado.rfind(bomUtf8, 0) == 0)
        resto = aparado.substr(3);

    // Each piece ends at its nfeProc (or procNFe) end tag, else at its NFe
    // end tag, plus the one character after it, which the rest keeps too.
    std::vector<std::string> pecas;
    while (resto.find("</NFe>") != std::string::npos) {
        // The wrapper's end tag is tried first because the protocol follows the NFe element;
        // cutting at its end tag would lose it.
        std::string fim = "</nfeProc>";
        auto pos = resto.find(fim);
        if (pos == std::string::npos) {
            fim = "</procNFe>";
            pos = resto.find(fim);
        }
        if (pos == std::string::npos) {
            fim = "</NFe>";
            pos = resto.find(fim);
        }
        // For "<NFe>A</NFe><NFe>B</NFe>" corte is 12: the first piece takes 13 characters, and the
        // rest starts again at 12 with the second document whole. Each pass removes an end tag, so
        // the loop ends.
        const std::size_t corte = pos + fim.size();
        pecas.push_back(resto.substr(0, corte + 1));
        resto = trimBlanks(resto.substr(std::min(corte, resto.size())));
    }
    for (const std::string &peca : pecas) {
        NotaFiscal &nota = Add();
        nota.LerXML(peca);
        // Regenerating replaces the text just read with one written from the model.
        if (AGerarNFe)
            nota.GerarXML();
    }
    // Add appends, so items from earlier loads also count until Clear is called.
    return Count() > 0;
}

} // namespace zel::nfe
