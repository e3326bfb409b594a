#pragma once

#include "payments/pix/psp.h"

namespace zel::pix {

enum class TZarBBAPIVersao { apiVersao1, apiVersao2 };

/// Banco do Brasil, API version 1 or 2. Host roles: "oauth.producao",
/// "oauth.homologacao", "api.producao" (version 1), "pixapi.producao"
/// (version 2), "api.homologacao".
class TZarPSPBancoDoBrasil : public TZarPSPCertificate {
public:
    explicit TZarPSPBancoDoBrasil(std::string name = "ZarPSPBancoDoBrasil");
    const char *ClassName() const override { return "TZarPSPBancoDoBrasil"; }
    std::vector<std::string> PapeisDeHost() const override;
    void Autenticar() override;

    TZarBBAPIVersao BBAPIVersao = TZarBBAPIVersao::apiVersao1;
    std::string DeveloperApplicationKey;

protected:
    std::string ObterURLAmbiente(TZarPixCDAmbiente ambiente) override;
    void ConfigurarHeaders(const std::string &method, const std::string &url) override;
    void AjustarParametrosDeConsulta(const std::string &method, const std::string &endpoint) override;
    std::string CalcularCaminho(const std::string &method, const std::string &endpoint) override;
    void TratarRetornoComErro(int resultCode, const std::string &respostaHttp, TZarPIXProblema &problema) override;
    std::vector<std::string> Segredos() const override;
};

/// Itaú. Host roles: "token.producao", "portal" (the developer portal: test
/// token and sandbox API), "api.producao".
class TZarPSPItau : public TZarPSPCertificate {
public:
    explicit TZarPSPItau(std::string name = "ZarPSPItau");
    const char *ClassName() const override { return "TZarPSPItau"; }
    std::vector<std::string> PapeisDeHost() const override;
    void Autenticar() override;

    std::string xCorrelationID;
    std::string SandboxStatusCode;

protected:
    std::string ObterURLAmbiente(TZarPixCDAmbiente ambiente) override;
    void ConfigurarHeaders(const std::string &method, const std::string &url) override;
    void AjustarParametrosDeConsulta(const std::string &method, const std::string &endpoint) override;
    /// Only in production, and never on a "/solicitacao" URL.
    bool ApresentarCertificado(const std::string &url) const override;
};

/// Santander. Host roles: "producao", "preproducao", "sandbox"; the token
/// from "oauth.<the same>" when set, else from the API's host.
class TZarPSPSantander : public TZarPSPCertificate {
public:
    explicit TZarPSPSantander(std::string name = "ZarPSPSantander");
    const char *ClassName() const override { return "TZarPSPSantander"; }
    std::vector<std::string> PapeisDeHost() const override;
    void Autenticar() override;

    std::string ConsumerKey() const { return ClientID(); }
    /// Every write drops the token, changed or not.
    void SetConsumerKey(const std::string &value);
    std::string ConsumerSecret() const { return ClientSecret(); }
    void SetConsumerSecret(const std::string &value);

protected:
    std::string ObterURLAmbiente(TZarPixCDAmbiente ambiente) override;
};

/// Sicoob. Host roles: "auth.producao", "api.producao", "sandbox".
class TZarPSPSicoob : public TZarPSPCertificate {
public:
    explicit TZarPSPSicoob(std::string name = "ZarPSPSicoob");
    const char *ClassName() const override { return "TZarPSPSicoob"; }
    std::vector<std::string> PapeisDeHost() const override;
    void Autenticar() override;

    std::string TokenSandbox;
    std::string SandboxStatusCode;

protected:
    std::string ObterURLAmbiente(TZarPixCDAmbiente ambiente) override;
    void ConfigurarHeaders(const std::string &method, const std::string &url) override;
    void AjustarParametrosDeConsulta(const std::string &method, const std::string &endpoint) override;
    std::vector<std::string> Segredos() const override;
};

/// Sicredi. Host roles: "api.producao", "api.homologacao"; the token from
/// "oauth.producao" / "oauth.homologacao" when set, else from the API's host.
class TZarPSPSicredi : public TZarPSPCertificate {
public:
    explicit TZarPSPSicredi(std::string name = "ZarPSPSicredi");
    const char *ClassName() const override { return "TZarPSPSicredi"; }
    std::vector<std::string> PapeisDeHost() const override;
    void Autenticar() override;

    std::string SandboxStatusCode;

protected:
    std::string ObterURLAmbiente(TZarPixCDAmbiente ambiente) override;
    void AjustarParametrosDeConsulta(const std::string &method, const std::string &endpoint) override;
};

/// Inter. Host roles: "producao", "sandbox"; the token from
/// "oauth.producao" / "oauth.sandbox" when set, else from the API's host.
class TZarPSPInter : public TZarPSPCertificate {
public:
    explicit TZarPSPInter(std::string name = "ZarPSPInter");
    const char *ClassName() const override { return "TZarPSPInter"; }
    std::vector<std::string> PapeisDeHost() const override;
    void Autenticar() override;

protected:
    std::string ObterURLAmbiente(TZarPixCDAmbiente ambiente) override;
};

/// Bradesco. Host roles: "producao", "homologacao"; the token from
/// "oauth.producao" / "oauth.homologacao" when set, else from the API's host.
class TZarPSPBradesco : public TZarPSPCertificate {
public:
    explicit TZarPSPBradesco(std::string name = "ZarPSPBradesco");
    const char *ClassName() const override { return "TZarPSPBradesco"; }
    std::vector<std::string> PapeisDeHost() const override;
    void Autenticar() override;

protected:
    std::string ObterURLAmbiente(TZarPixCDAmbiente ambiente) override;
};

} // namespace zel::pix
