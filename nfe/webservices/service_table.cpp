/*
 * Finds the address, WSDL name, SOAP action and version of a web service in an INI table. Lookups
 * go through table(), which loads the text on first use from what setParams gave, the override
 * file or the built-in table. LerServicoDeParams picks a section from model, state and
 * environment, follows Usar redirects until an address turns up, and relies on
 * LerServicoChaveDeParams to choose the key version within a section. The shorter forms wrap that
 * full lookup and so raise the same failures.
 */
#include "nfe/webservices/service_table.h"

#include "common/app/home.h"
#include "nfe/webservices/zar_nfe_servicos_resource.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>

namespace zel::nfe {

namespace {

// Versions are two-decimal texts; comparing them as doubles needs a margin.
constexpr double versionEpsilon = 1e-9;

// The whole text must be a number: "4,00" gives 4.0, while "4.00a" and an empty text give 0, which
// the lookup treats as no version. std::from_chars ignores the locale, hence the comma is turned
// into a point first.
double parseVersion(std::string_view text)
{
    std::string normal(text);
    std::replace(normal.begin(), normal.end(), ',', '.');
    double value = 0;
    const auto *first = normal.data();
    const auto *last = normal.data() + normal.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc{} || ptr != last || normal.empty())
        return 0;
    return value;
}

std::string inQuotes(const std::string &text)
{
    return "\"" + text + "\"";
}

std::string readWholeFile(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

// The two fixed decimals must match the key suffixes of the table, since the exact lookup compares
// texts: 3.1 becomes "3.10".
std::string formatVersao(double versao)
{
    char buffer[32];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, versao, std::chars_format::fixed, 2);
    return ec == std::errc{} ? std::string(buffer, ptr) : std::string("0.00");
}

ServiceTable::ServiceTable(std::string resourceName)
    : ServiceTable(std::move(resourceName), zarNFeServicosResource())
{
}

// Only a view of builtInText is kept, so that text must outlive the table.
ServiceTable::ServiceTable(std::string resourceName, std::string_view builtInText)
    : m_resourceName(std::move(resourceName)), m_builtIn(builtInText)
{
}

void ServiceTable::setIniServicos(std::filesystem::path file)
{
    m_iniServicos = std::move(file);
    reset();
}

std::filesystem::path ServiceTable::IniServicos() const
{
    if (!m_iniServicos.empty())
        return m_iniServicos;
    return homeFolder() / (m_resourceName + ".ini");
}

void ServiceTable::setParams(std::string text)
{
    m_params = std::move(text);
    // Marks the text as the caller's: reset() then keeps it and clears only text that table()
    // loaded.
    m_paramsFromLoad = false;
    m_loaded = false;
}

void ServiceTable::reset()
{
    if (m_paramsFromLoad)
        m_params.clear();
    m_paramsFromLoad = false;
    m_loaded = false;
}

const IniTable &ServiceTable::table()
{
    if (m_loaded)
        return m_table;
    if (m_params.empty()) {
        const std::filesystem::path file = trimmed(IniServicos().string());
        // With an error code, is_regular_file reports a bad path as false instead of throwing, and
        // the built-in text takes over.
        std::error_code ec;
        if (!file.empty() && std::filesystem::is_regular_file(file, ec))
            m_params = readWholeFile(file);
        if (m_params.empty())
            m_params = std::string(m_builtIn);
        m_paramsFromLoad = true;
    }
    m_table.loadFromText(m_params);
    m_loaded = true;
    return m_table;
}

// Tries the exact version key, then the highest version not above the wanted one, then the plain
// name. Versao is changed only when the exact key fails in an existing section.
std::string ServiceTable::LerServicoChaveDeParams(const std::string &NomeSessao, const std::string &NomeServico,
                                                  double &Versao)
{
    const IniTable::Section *section = table().section(NomeSessao);
    if (section == nullptr)
        return {};
    const double wanted = Versao;
    const std::string prefix = upperAscii(NomeServico) + "_";

    const std::string exact = table().value(NomeSessao, prefix + formatVersao(wanted));
    if (!exact.empty())
        return exact;

    const IniTable::Entry *chosen = nullptr;
    double chosenVersion = 0;
    for (const IniTable::Entry &entry : section->entries) {
        const std::string key = upperAscii(entry.key);
        if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0)
            continue;
        const double version = parseVersion(std::string_view(key).substr(prefix.size()));
        // With 4.00 wanted and keys for 2.00, 3.10 and 5.00, 3.10 is chosen. Of two equal versions
        // the earlier entry stays, because a later one must exceed it by the margin.
        if (version > 0 && version <= wanted + versionEpsilon && version > chosenVersion + versionEpsilon) {
            chosen = &entry;
            chosenVersion = version;
        }
    }
    Versao = chosenVersion;
    if (chosen != nullptr)
        return chosen->value;
    return table().value(NomeSessao, NomeServico);
}

void ServiceTable::LerServicoDeParams(const std::string &ModeloDFe, const std::string &UF,
                                      TdfeTipoAmbiente TipoAmbiente, const std::string &NomeServico,
                                      double &Versao, std::string &URL, std::string &Servico, std::string &SoapAction)
{
    if (ModeloDFe.empty())
        throw EZarDFeException("ModeloDFe não pode ser vazio");
    if (UF.empty())
        throw EZarDFeException("UF não pode ser vazia");

    const double wanted = Versao;
    std::string sectionName = ModeloDFe + "_" + UF + "_"
        + (TipoAmbiente == TdfeTipoAmbiente::taProducao ? "P" : "H");
    // Shared by the three lookups of searchSection, so the version found for the address is the
    // one then sought for WSDL and SOAP action. An unversioned address makes it 0, which leaves
    // the other two their unversioned keys.
    double working = wanted;

    const auto searchSection = [&](const std::string &name) {
        URL = LerServicoChaveDeParams(name, NomeServico, working);
        Servico = LerServicoChaveDeParams(table().value(name, "WSDL"), NomeServico, working);
        SoapAction = LerServicoChaveDeParams(table().value(name, "SoapAction"), NomeServico, working);
    };

    searchSection(sectionName);
    std::vector<std::string> visited;
    while (URL.empty()) {
        // A section may be searched for a redirect once: A to B and back to A raises here instead
        // of looping forever.
        const bool seen = std::any_of(visited.begin(), visited.end(),
                                      [&](const std::string &v) { return equalsNoCase(v, sectionName); });
        if (seen)
            throw EZarDFeException("Redirecionamento circular detectado: Sessão " + inQuotes(sectionName)
                                       + " no arquivo " + inQuotes(m_resourceName));
        visited.push_back(sectionName);
        if (!table().hasSection(sectionName))
            throw EZarDFeException("Sessão " + inQuotes(sectionName) + ", não encontrada no arquivo "
                                       + inQuotes(m_resourceName));
        const std::string usar = table().value(sectionName, "Usar");
        if (usar.empty())
            throw EZarDFeException("URL para o serviço " + inQuotes(NomeServico) + " não encontrada na sessão "
                                       + inQuotes(sectionName) + " no arquivo " + inQuotes(m_resourceName));
        sectionName = usar;
        // The failed search may have set the version to 0, so the redirect target starts again
        // from the wanted one.
        working = wanted;
        searchSection(sectionName);
    }

    if (m_schemaVersion) {
        const double schemaVersion = m_schemaVersion(NomeServico, wanted);
        if (schemaVersion > 0)
            working = schemaVersion;
    }
    // A version of 0 means the plain key was used; the caller then gets back the version it asked
    // for.
    Versao = working > 0 ? working : wanted;
}

void ServiceTable::LerServicoDeParams(const std::string &ModeloDFe, const std::string &UF,
                                      TdfeTipoAmbiente TipoAmbiente, const std::string &NomeServico,
                                      double &Versao, std::string &URL)
{
    std::string servico, soapAction;
    LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, Versao, URL, servico, soapAction);
}

std::string ServiceTable::LerURLDeParams(const std::string &ModeloDFe, const std::string &UF,
                                         TdfeTipoAmbiente TipoAmbiente, const std::string &NomeServico,
                                         double VersaoBase)
{
    std::string url;
    LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, VersaoBase, url);
    return url;
}

// VersaoBase is a local copy that the lookup overwrites, so the caller's value stays as it was. A
// missing address raises here too, although only the version is returned.
double ServiceTable::LerVersaoDeParams(const std::string &ModeloDFe, const std::string &UF,
                                       TdfeTipoAmbiente TipoAmbiente, const std::string &NomeServico,
                                       double VersaoBase)
{
    std::string url;
    LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, VersaoBase, url);
    return VersaoBase;
}

} // namespace zel::nfe
