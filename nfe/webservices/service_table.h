#pragma once

#include "nfe/webservices/ini_table.h"
#include "nfe/webservices/ws_common.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zel::nfe {

/// The tax authorities' service table and its lookups: the addresses of the
/// web services by model, state and environment, with `Usar` redirects
/// between sections, versioned keys, and the sections of WSDL names and SOAP
/// actions. The table text is `Params` (the component's
/// `WebServices.Params`); when that is empty at the first lookup it is read
/// from the file `IniServicos` (by default "<resource name>.ini" in the home
/// folder), or, when that file is missing or empty, from the built-in table.
///
/// Failures raise EZarDFeException with the component's texts.
class ServiceTable {
public:
    /// Gives the version the schema folder holds for a service (0 when the
    /// service has no schema or none applies); it may raise the schema
    /// lookup's failures. Without one the table's versions stand.
    using SchemaVersionLookup = std::function<double(const std::string &NomeServico, double Versao)>;

    explicit ServiceTable(std::string resourceName = "ZarNFeServicos");
    ServiceTable(std::string resourceName, std::string_view builtInText);

    const std::string &resourceName() const noexcept { return m_resourceName; }

    /// The override file; empty means the default beside the program.
    void setIniServicos(std::filesystem::path file);
    [[nodiscard]] std::filesystem::path IniServicos() const;

    /// The table text. Setting it marks the table to be loaded again.
    void setParams(std::string text);
    [[nodiscard]] const std::string &Params() const noexcept { return m_params; }

    void setSchemaVersionLookup(SchemaVersionLookup lookup) { m_schemaVersion = std::move(lookup); }

    /// Forgets the loaded table (and an automatically filled `Params`), so
    /// the next lookup reads the file or the built-in table again.
    void reset();

    /// Loads the table when it is not loaded yet; returns it.
    const IniTable &table();

    /// The full lookup: the address of a service, the WSDL name and SOAP
    /// action when the table gives them, and in `Versao` the version to use.
    void LerServicoDeParams(const std::string &ModeloDFe, const std::string &UF, TdfeTipoAmbiente TipoAmbiente,
                            const std::string &NomeServico, double &Versao, std::string &URL,
                            std::string &Servico, std::string &SoapAction);
    void LerServicoDeParams(const std::string &ModeloDFe, const std::string &UF, TdfeTipoAmbiente TipoAmbiente,
                            const std::string &NomeServico, double &Versao, std::string &URL);
    [[nodiscard]] std::string LerURLDeParams(const std::string &ModeloDFe, const std::string &UF,
                                             TdfeTipoAmbiente TipoAmbiente, const std::string &NomeServico,
                                             double VersaoBase);
    [[nodiscard]] double LerVersaoDeParams(const std::string &ModeloDFe, const std::string &UF,
                                           TdfeTipoAmbiente TipoAmbiente, const std::string &NomeServico,
                                           double VersaoBase);

    /// The lookup in one section, without redirects: the address, and in
    /// `Versao` the version of the key used (0 when the unversioned key was).
    [[nodiscard]] std::string LerServicoChaveDeParams(const std::string &NomeSessao, const std::string &NomeServico,
                                                      double &Versao);
    [[nodiscard]] std::string LerDeParams(const std::string &NomeSessao, const std::string &NomeServico,
                                          double &Versao)
    {
        return LerServicoChaveDeParams(NomeSessao, NomeServico, Versao);
    }

private:
    std::string m_resourceName;
    std::string_view m_builtIn;
    std::filesystem::path m_iniServicos;
    std::string m_params;
    bool m_paramsFromLoad = false;
    bool m_loaded = false;
    IniTable m_table;
    SchemaVersionLookup m_schemaVersion;
};

/// A version as the table writes it: two decimals and "." ("4.00").
std::string formatVersao(double versao);

} // namespace zel::nfe
