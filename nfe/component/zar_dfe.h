#pragma once

#include "common/util/datetime.h"
#include "nfe/codes/dfe_services.h"
#include "nfe/config/configuracoes_nfe.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/security/schema_files.h"
#include "nfe/webservices/service_table.h"

#include <exception>
#include <functional>
#include <string>

namespace zel::nfe {

/// The base of the NF-e component: it owns the configuration, the
/// certificate facade and the service table, and gives the services their
/// log, their file saving and their uniform failure.
class TZarDFe {
public:
    /// Receives every log message; setting Tratado keeps a failure from
    /// being raised.
    using TGerarLog = std::function<void(const std::string &Msg, bool &Tratado)>;

    TZarDFe();
    virtual ~TZarDFe();
    TZarDFe(const TZarDFe &) = delete;
    TZarDFe &operator=(const TZarDFe &) = delete;

    TConfiguracoesNFe &Configuracoes() { return m_configuracoes; }
    TDFeSSL &SSL() { return m_ssl; }

    /// The service table, following `WebServices.Params` and
    /// `Arquivos.IniServicos`; the schema folder aligns the versions found.
    ServiceTable &Servicos();
    /// The schema files of `Arquivos.PathSchemas`.
    TListaSchemas &Schemas() { return m_schemas; }

    TGerarLog OnGerarLog;

    /// Hands a message to OnGerarLog; Tratado stays false without a handler
    /// or with an empty message.
    void FazerLog(const std::string &Msg, bool &Tratado);
    /// The uniform failure: logs "ERRO: " + the text and raises
    /// EZarDFeException unless the log handler marks it handled.
    void GerarException(const std::string &Msg, const std::exception *E = nullptr);
    /// Saves an XML file as UTF-8: a bare name goes into aPath, else into
    /// `Arquivos.PathSalvar`. False when a handled failure stopped it.
    bool Gravar(const std::string &NomeArquivo, const std::string &ConteudoXML, bool ConteudoEhUTF8 = false,
                const std::string &aPath = {});

    /// "NFe" or "NFCe"; the base has no model.
    virtual std::string GetNomeModeloDFe() { return {}; }
    /// The namespace URI of the document family; empty in the base.
    virtual std::string GetNameSpaceURI() { return {}; }
    /// The schema stem of a service of the table ("consStatServ"); empty
    /// when it has none.
    virtual std::string StemSchemaDoServico(const std::string &NomeServico);

    /// What the component is doing; a change fires OnStatusChange.
    TStatusZarNFe Status() const { return m_status; }
    void SetStatus(TStatusZarNFe value);
    std::function<void()> OnStatusChange;

    /// The clock the services use (file-name prefixes, expiry check, the
    /// time correction of the status answer); the machine's by default.
    std::function<TDateTime()> Relogio;
    [[nodiscard]] TDateTime Agora() const;

private:
    TDFeSSL m_ssl;
    TConfiguracoesNFe m_configuracoes;
    ServiceTable m_servicos;
    TListaSchemas m_schemas;
    std::string m_paramsAplicados;
    TStatusZarNFe m_status = TStatusZarNFe::stIdle;
};

} // namespace zel::nfe
