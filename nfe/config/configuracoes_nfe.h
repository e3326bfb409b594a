#pragma once

#include "common/util/datetime.h"
#include "nfe/config/config_enums.h"
#include "nfe/security/scramble.h"
#include "nfe/security/ssl_types.h"

#include <string>
#include <vector>

namespace zel::nfe {

class TDFeSSL;
class TConfiguracoesNFe;

/// General behaviour of the NF-e component.
class TGeralConfNFe {
public:
    explicit TGeralConfNFe(TConfiguracoesNFe &owner) : m_owner(owner) {}
    void Assign(const TGeralConfNFe &other);

    TSSLLib SSLLib() const { return m_sslLib; }
    void SetSSLLib(TSSLLib value);
    TSSLCryptLib SSLCryptLib() const { return m_cryptLib; }
    void SetSSLCryptLib(TSSLCryptLib value);
    TSSLHttpLib SSLHttpLib() const { return m_httpLib; }
    void SetSSLHttpLib(TSSLHttpLib value);
    TSSLXmlSignLib SSLXmlSignLib() const { return m_xmlSignLib; }
    void SetSSLXmlSignLib(TSSLXmlSignLib value);

    TdfeTipoEmissao FormaEmissao = TdfeTipoEmissao::teNormal;
    /// The emission form's one-digit code (teNormal 1 ... teOffLine 9).
    int FormaEmissaoCodigo() const { return static_cast<int>(FormaEmissao) + 1; }

    bool Salvar = true;
    bool ExibirErroSchema = true;
    /// The alert format; an empty value or one without any placeholder reads
    /// as the default.
    std::string FormatoAlerta() const;
    void SetFormatoAlerta(const std::string &value) { m_formatoAlerta = value; }
    bool RetirarAcentos = true;
    bool RetirarEspacos = true;
    bool IdentarXML = false;
    bool ValidarDigest = true;

    TdfeModeloDF ModeloDF() const { return m_modelo; }
    void SetModeloDF(TdfeModeloDF value) { m_modelo = value; }
    int ModeloDFCodigo() const { return m_modelo == TdfeModeloDF::moNFCe ? 65 : 55; }
    TdfeVersaoDF VersaoDF = TdfeVersaoDF::ve400;
    bool AtualizarXMLCancelado = false;

    /// Stored with six digits, zero-padded; a text that is no number is 0.
    const std::string &IdCSC() const { return m_idCSC; }
    void SetIdCSC(const std::string &value);
    /// Stored trimmed. A secret: never logged.
    const std::string &CSC() const { return m_csc; }
    void SetCSC(const std::string &value);
    TdfeVersaoQrCode VersaoQRCode = TdfeVersaoQrCode::veqr200;
    bool CamposFatObrigatorios = true;
    TForcarGeracaoTag ForcarGerarTagRejeicao938 = TForcarGeracaoTag::fgtNunca;
    TForcarGeracaoTag ForcarGerarTagRejeicao906 = TForcarGeracaoTag::fgtNunca;

    static constexpr const char *kFormatoAlertaPadrao = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";

private:
    void recalcularSSLLib();

    TConfiguracoesNFe &m_owner;
    TSSLLib m_sslLib = TSSLLib::libNone;
    TSSLCryptLib m_cryptLib = TSSLCryptLib::cryNone;
    TSSLHttpLib m_httpLib = TSSLHttpLib::httpNone;
    TSSLXmlSignLib m_xmlSignLib = TSSLXmlSignLib::xsNone;
    bool m_definindoLib = false;
    std::string m_formatoAlerta = kFormatoAlertaPadrao;
    TdfeModeloDF m_modelo = TdfeModeloDF::moNFe;
    std::string m_idCSC;
    std::string m_csc;
};

enum class TTimeZoneModoDeteccao { tzSistema, tzPCN, tzManual };

struct TTimeZoneConf {
    TTimeZoneModoDeteccao ModoDeteccao = TTimeZoneModoDeteccao::tzSistema;
    std::string TimeZoneStr;
};

/// The tax authority's web services: state, environment, attempts, proxy.
class TWebServicesConf {
public:
    explicit TWebServicesConf(TConfiguracoesNFe &owner) : m_owner(owner) {}
    void Assign(const TWebServicesConf &other);

    /// Accepts only one of the 27 state abbreviations (upper case); anything
    /// else leaves UF and UFCodigo as they are.
    const std::string &UF() const { return m_uf; }
    void SetUF(const std::string &value);
    int UFCodigo() const { return m_ufCodigo; }

    TdfeTipoAmbiente Ambiente = TdfeTipoAmbiente::taHomologacao;
    int AmbienteCodigo() const { return Ambiente == TdfeTipoAmbiente::taProducao ? 1 : 2; }
    bool Visualizar = false;

    const std::string &ProxyHost() const { return m_proxyHost; }
    void SetProxyHost(const std::string &value);
    const std::string &ProxyPort() const { return m_proxyPort; }
    void SetProxyPort(const std::string &value);
    const std::string &ProxyUser() const { return m_proxyUser; }
    void SetProxyUser(const std::string &value);
    const std::string &ProxyPass() const { return m_proxyPass; }
    void SetProxyPass(const std::string &value);

    unsigned AguardarConsultaRet = 0;
    /// 0 or less becomes 5.
    int Tentativas() const { return m_tentativas; }
    void SetTentativas(int value) { m_tentativas = value <= 0 ? 5 : value; }
    /// Below 1000 ms becomes 1000.
    unsigned IntervaloTentativas() const { return m_intervalo; }
    void SetIntervaloTentativas(unsigned value) { m_intervalo = value < 1000 ? 1000 : value; }
    bool AjustaAguardaConsultaRet = false;
    bool Salvar = false;
    std::vector<std::string> Params;

    int TimeOut() const { return m_timeOut; }
    void SetTimeOut(int value);
    bool TimeOutPorThread() const { return m_timeOutPorThread; }
    void SetTimeOutPorThread(bool value);
    TSSLType SSLType() const { return m_sslType; }
    void SetSSLType(TSSLType value);

    std::string QuebradeLinha = "|";
    TTimeZoneConf TimeZoneConf;
    /// The name of the built-in service table.
    std::string ResourceName = "ZarNFeServicos";

private:
    TConfiguracoesNFe &m_owner;
    std::string m_uf = "SP";
    int m_ufCodigo = 35;
    std::string m_proxyHost, m_proxyPort, m_proxyUser, m_proxyPass;
    int m_tentativas = 5;
    unsigned m_intervalo = 1000;
    int m_timeOut = 5000;
    bool m_timeOutPorThread = false;
    TSSLType m_sslType = TSSLType::LT_TLSv1_2;
};

/// Where the store certificate comes from, and its password.
class TCertificadosConf {
public:
    explicit TCertificadosConf(TConfiguracoesNFe &owner) : m_owner(owner) {}
    void Assign(const TCertificadosConf &other);

    const std::string &DadosPFX() const { return m_dadosPFX; }
    void SetDadosPFX(const std::string &value);
    /// Held scrambled; the clear value is forwarded to the facade.
    std::string Senha() const { return m_senha.get(); }
    void SetSenha(const std::string &value);
    const std::string &NumeroSerie() const { return m_numeroSerie; }
    void SetNumeroSerie(const std::string &value);
    const std::string &ArquivoPFX() const { return m_arquivoPFX; }
    void SetArquivoPFX(const std::string &value);
    const std::string &URLPFX() const { return m_urlPFX; }
    void SetURLPFX(const std::string &value);
    bool VerificarValidade = true;

private:
    TConfiguracoesNFe &m_owner;
    std::string m_dadosPFX, m_numeroSerie, m_arquivoPFX, m_urlPFX;
    ScrambledSecret m_senha;
};

enum class TTagOrdenacaoPath { opNenhum, opCNPJ, opModelo, opData, opLiteral, opIE };

struct TDownloadConf {
    std::string PathDownload;
    bool SepararPorNome = false;
};

/// Folders of saved files and the schema folder.
class TArquivosConfNFe {
public:
    explicit TArquivosConfNFe(TConfiguracoesNFe &owner) : m_owner(owner) {}
    void Assign(const TArquivosConfNFe &other);

    /// Home folder + "Docs/" when empty; always ends with "/".
    std::string PathSalvar();
    void SetPathSalvar(const std::string &value) { m_pathSalvar = value; }
    /// Home folder + "Schemas/" when empty; always ends with "/".
    std::string PathSchemas();
    void SetPathSchemas(const std::string &value) { m_pathSchemas = value; }
    /// Home folder + the table's resource name + ".ini" when empty.
    std::string IniServicos();
    void SetIniServicos(const std::string &value) { m_iniServicos = value; }

    bool Salvar = true;
    bool AdicionarLiteral = false;
    bool SepararPorCNPJ = false;
    bool SepararPorIE = false;
    bool SepararPorModelo = false;
    bool SepararPorAno = false;
    bool SepararPorMes() const { return m_porMes; }
    /// False also turns SepararPorDia off.
    void SetSepararPorMes(bool value);
    bool SepararPorDia() const { return m_porDia; }
    /// True also turns SepararPorMes on.
    void SetSepararPorDia(bool value);
    std::vector<TTagOrdenacaoPath> OrdenacaoPath;
    TDownloadConf DownloadDFe;
    bool EmissaoPathNFe = false;
    bool SalvarEvento = false;
    bool SalvarApenasNFeProcessadas = false;
    bool NormatizarMunicipios = false;
    std::string PathNFe, PathInu, PathEvento, PathArquivoMunicipios;

    /// A folder for saved files under APath (PathSalvar when empty), with the
    /// sub-folders of OrdenacaoPath; created with its parents.
    std::string GetPath(const std::string &APath, const std::string &ALiteral, const std::string &CNPJ = {},
                        const std::string &IE = {}, TDateTime Data = TDateTime{},
                        const std::string &ModeloDescr = {});
    /// modelo 55 "NFe", 65 "NFCe", 0 the configured model.
    std::string GetPathNFe(TDateTime Data = TDateTime{}, const std::string &CNPJ = {}, const std::string &IE = {},
                           int Modelo = 0);
    std::string GetPathInu(const std::string &CNPJ = {}, const std::string &IE = {},
                           const std::string &ModeloDescr = {});
    std::string GetPathEvento(const std::string &DescricaoEvento, const std::string &CNPJ = {},
                              const std::string &IE = {}, TDateTime Data = TDateTime{});

private:
    TConfiguracoesNFe &m_owner;
    std::string m_pathSalvar, m_pathSchemas, m_iniServicos;
    bool m_porMes = false;
    bool m_porDia = false;
};

/// The technical responsible's code; the system sets neither.
struct TRespTecConf {
    int IdCSRT = 0;
    std::string CSRT;
};

/// Every setting of the NF-e component. With a facade attached, certificate,
/// proxy, time-out and back-end settings are forwarded into it as they are
/// written.
class TConfiguracoesNFe {
public:
    explicit TConfiguracoesNFe(TDFeSSL *ssl = nullptr);
    TConfiguracoesNFe(const TConfiguracoesNFe &) = delete;
    TConfiguracoesNFe &operator=(const TConfiguracoesNFe &) = delete;

    void Assign(const TConfiguracoesNFe &other);

    /// The facade settings are forwarded to (none: nothing is forwarded).
    TDFeSSL *SSL() const { return m_ssl; }
    /// Copies the current certificate, proxy, time-out and back-end settings
    /// into the facade, as the component does when it is created.
    void CopiarParaSSL();

    TGeralConfNFe Geral;
    TWebServicesConf WebServices;
    TCertificadosConf Certificados;
    TArquivosConfNFe Arquivos;
    TRespTecConf RespTec;

private:
    TDFeSSL *m_ssl;
};

/// The IBGE code of a state abbreviation, 0 when it is none of the 27.
int CodigoDaUF(const std::string &uf);

} // namespace zel::nfe
