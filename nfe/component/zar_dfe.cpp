/*
 * Supplies the shared base of the component: the service table, status events, error reporting and
 * writing XML to disk. Errors go through FazerLog to the OnGerarLog handler, and an exception
 * reaches the caller only if the handler does not mark the error as handled. Gravar relies on
 * this: it returns false for a handled error and refuses to replace an authorised document.
 * Servicos compares the settings with those last applied before returning the table, so callers
 * should fetch the table through it.
 */
#include "nfe/component/zar_dfe.h"

#include "nfe/base/dfe_exception.h"
#include "nfe/codes/dfe_services.h"

#include "common/util/write_all.h"

#include <optional>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::nfe {

namespace {

constexpr const char *utf8Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string semMarcadores(std::string text)
{
    static const std::string marcador = "<-><->";
    // The search resumes at the cut, so markers in a row all go: "a<-><->b" becomes "ab".
    for (auto pos = text.find(marcador); pos != std::string::npos; pos = text.find(marcador, pos))
        text.erase(pos, marcador.size());
    return text;
}

// Each line ends in a newline and an empty list gives empty text. Servicos also compares this
// result to detect changed Params.
std::string joinLines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

} // namespace

TZarDFe::TZarDFe() : m_configuracoes(&m_ssl)
{
    m_configuracoes.CopiarParaSSL();
    // The lookup captures this, so the table must not call it once this object is gone. A service
    // without a schema stem gives 0.0; otherwise versao starts at the requested version and is
    // returned whatever result Localizar reports.
    m_servicos.setSchemaVersionLookup([this](const std::string &NomeServico, double Versao) {
        const std::string stem = StemSchemaDoServico(NomeServico);
        if (stem.empty())
            return 0.0;
        double versao = Versao;
        (void)m_schemas.Localizar(m_configuracoes.Arquivos.PathSchemas(), stem, versao);
        return versao;
    });
}

TZarDFe::~TZarDFe() = default;

TDateTime TZarDFe::Agora() const
{
    return Relogio ? Relogio() : TDateTime(Now());
}

ServiceTable &TZarDFe::Servicos()
{
    // The table text follows the configuration: Params when given, else the
    // override file beside the program, else the built-in table.
    const std::string params = joinLines(m_configuracoes.WebServices.Params);
    const std::filesystem::path ini = m_configuracoes.Arquivos.IniServicos();
    // The setters run only when the text or the path differs from what was last applied.
    if (params != m_paramsAplicados || ini != m_servicos.IniServicos()) {
        m_servicos.setIniServicos(ini);
        m_servicos.setParams(params);
        m_paramsAplicados = params;
    }
    return m_servicos;
}

std::string TZarDFe::StemSchemaDoServico(const std::string &NomeServico)
{
    bool ok = false;
    const TLayOut layout = ServicoParaLayOut(NomeServico, ok);
    if (!ok)
        return {};
    const TSchemaNFe schema = LayOutParaSchema(layout);
    // An unknown service and a layout without a schema both end as an empty stem.
    return schema == TSchemaNFe::schErro ? std::string() : SchemaParaTexto(schema);
}

void TZarDFe::SetStatus(TStatusZarNFe value)
{
    if (value == m_status)
        return;
    // Stored before the event, so a handler that reads the status sees the new value. Setting the
    // same value again raises no event.
    m_status = value;
    if (OnStatusChange)
        OnStatusChange();
}

void TZarDFe::FazerLog(const std::string &Msg, bool &Tratado)
{
    // Reset first, so an empty message or an absent handler counts as not handled.
    Tratado = false;
    if (Msg.empty() || !OnGerarLog)
        return;
    OnGerarLog(Msg, Tratado);
}

void TZarDFe::GerarException(const std::string &Msg, const std::exception *E)
{
    std::string texto = Msg;
    // "Erro ao salvar." with a cause "disk full" becomes both, joined by a line break; an empty
    // Msg leaves the cause alone.
    if (E != nullptr)
        texto = texto.empty() ? std::string(E->what()) : texto + "\r\n" + E->what();
    bool tratado = false;
    FazerLog("ERRO: " + texto, tratado);
    // A handled error returns normally, so callers must be ready to continue after this call.
    if (!tratado)
        throw EZarDFeException(texto);
}

namespace {

/// Whether the file holds a processed document (nfeProc) whose protocol
/// authorised it (100, or 150 authorised late).
bool documentoAutorizado(const std::string &caminho)
{
    std::optional<std::string> lido;
    try {
        // Never through a link left in the name.
        lido = ReadPlainFile(caminho);
    } catch (const std::exception &) {
        // A file that cannot be read counts as not authorised, and Gravar goes on to its write
        // attempt.
        return false;
    }
    if (!lido)
        return false;
    const std::string &texto = *lido;
    if (texto.find("<nfeProc") == std::string::npos)
        return false;
    const auto prot = texto.find("<infProt");
    if (prot == std::string::npos)
        return false;
    // Searching from infProt on skips any earlier cStat that is not the protocol's.
    const auto cStat = texto.find("<cStat>", prot);
    // The 11 characters compared include the next "<", so a longer code such as 1001 does not pass
    // as 100.
    return cStat != std::string::npos
           && (texto.compare(cStat, 11, "<cStat>100<") == 0 || texto.compare(cStat, 11, "<cStat>150<") == 0);
}

} // namespace

bool TZarDFe::Gravar(const std::string &NomeArquivo, const std::string &ConteudoXML, bool ConteudoEhUTF8,
                     const std::string &aPath)
{
    try {
        const std::filesystem::path nome(NomeArquivo);
        if (nome.filename().empty())
            throw EZarDFeException("Nome de arquivo não informado");
        // The folder comes from the name itself, then aPath, then PathSalvar; the first that is
        // not empty wins.
        std::string pasta = nome.parent_path().string();
        if (pasta.empty())
            pasta = aPath;
        if (pasta.empty())
            pasta = m_configuracoes.Arquivos.PathSalvar();
        if (pasta.back() != '/')
            pasta += '/';

        std::string texto = semMarcadores(ConteudoXML);
        // Text flagged as UTF-8 but not recognised as such only gains the declaration, its bytes
        // unchanged. All other text goes through XmlComDeclaracaoUTF8.
        if (ConteudoEhUTF8 && !XmlEhUTF8(texto))
            texto = utf8Declaration + texto;
        else
            texto = XmlComDeclaracaoUTF8(texto);

        std::filesystem::create_directories(pasta);
        const std::string caminho = pasta + nome.filename().string();
        // The document the authority authorised is the one to keep: a
        // version signed again under the same key never takes its place.
        if (documentoAutorizado(caminho)) {
            bool tratado = false;
            FazerLog("Documento autorizado mantido, não sobrescrito: " + caminho, tratado);
            // True here means an authorised document is in place, not that the new text was
            // written.
            return true;
        }
        // A note holds the customer's name and CPF: 0640 whatever the umask,
        // written whole under a private name and renamed, never through a
        // link or into a file another account left in its name.
        try {
            WriteFileWhole(caminho, texto, 0640, false);
        } catch (const std::exception &e) {
            // The path is added here because the outer handler prefixes only "Erro ao salvar.".
            throw std::runtime_error("Falha ao gravar o arquivo: " + caminho + ": " + e.what());
        }
        return true;
    } catch (const EZarDFeException &e) {
        // Caught ahead of std::exception so that its message is logged and rethrown as it stands,
        // without that prefix.
        bool tratado = false;
        FazerLog("ERRO: " + std::string(e.what()), tratado);
        if (!tratado)
            throw;
    } catch (const std::exception &e) {
        GerarException("Erro ao salvar.", &e);
    }
    // Reached only when the log handler marked the error as handled.
    return false;
}

} // namespace zel::nfe
