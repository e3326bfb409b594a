/*
 * Holds the component's settings and builds the folders its files are saved in. Setters for the
 * certificate, proxy, time-out and back-end choices store the value and pass it on to the TDFeSSL
 * facade at once; without a facade the value is just stored, and CopiarParaSSL can push the whole
 * set later. Several setters do nothing when the value is unchanged, so settings and facade have
 * to change together. Assign goes through those same setters, which carries a copied configuration
 * into the facade of the receiving object. GetPath is the common route for document, event and
 * number-voiding folders.
 */
#include "nfe/config/configuracoes_nfe.h"

#include "common/app/home.h"
#include "common/util/document_validators.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/security/text_util.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace zel::nfe {

namespace {

// The array size has to match the rows: a missing row would leave a null name, which CodigoDaUF
// would then compare with a string.
constexpr std::array<std::pair<const char *, int>, 27> kUFs{{
    {"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17},
    {"MA", 21}, {"PI", 22}, {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27},
    {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32}, {"RJ", 33}, {"SP", 35}, {"PR", 41},
    {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53},
}};

// "Docs" becomes "Docs/", while blank text becomes "/", the root. That is why PathSalvar and
// PathSchemas put in their default before calling this.
std::string comBarra(std::string path)
{
    path = trimBlanks(path);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// An empty sub adds no level, so a missing CNPJ or IE simply drops out of the path. The result has
// no closing separator: "/a/" and "NFe" give "/a/NFe", and adding "2024" gives "/a/NFe/2024".
std::string juntar(const std::string &base, const std::string &sub)
{
    if (sub.empty())
        return base;
    if (!base.empty() && base.back() != '/')
        return base + "/" + sub;
    return base + sub;
}

bool terminaCom(const std::string &s, const std::string &tail)
{
    // The size test guards the unsigned subtraction, which would wrap around for a tail longer
    // than the text.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string homeComBarra()
{
    return comBarra(homeFolder().string());
}

} // namespace

// The match is exact, capitals included: "SP" gives 35 and "sp" gives 0. No state has code 0, so
// it can stand for unknown.
int CodigoDaUF(const std::string &uf)
{
    for (const auto &[sigla, codigo] : kUFs)
        if (uf == sigla)
            return codigo;
    return 0;
}

// ---- Geral -----------------------------------------------------------------

void TGeralConfNFe::SetSSLLib(TSSLLib value)
{
    // While this flag is set, the three setters skip recalcularSSLLib, so m_sslLib is not derived
    // from a half-changed set of back-ends; it is written once at the end.
    m_definindoLib = true;
    switch (value) {
    case TSSLLib::libOpenSSL:
        SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
        SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
        break;
    case TSSLLib::libCustom:
        // Keeps the back-ends as they are.
        break;
    default:
        // No other bundle's back-ends exist here: they mean none.
        SetSSLCryptLib(TSSLCryptLib::cryNone);
        SetSSLHttpLib(TSSLHttpLib::httpNone);
        SetSSLXmlSignLib(TSSLXmlSignLib::xsNone);
        // The stored choice follows the back-ends actually set, not the bundle that was asked for.
        value = TSSLLib::libNone;
        break;
    }
    m_definindoLib = false;
    // With libCustom the label is stored as given, even if the back-ends happen to form the
    // OpenSSL bundle; the next change of a single back-end derives it again.
    m_sslLib = value;
}

void TGeralConfNFe::SetSSLCryptLib(TSSLCryptLib value)
{
    m_cryptLib = value;
    if (TDFeSSL *ssl = m_owner.SSL())
        ssl->SetSSLCryptLib(value);
    recalcularSSLLib();
}

void TGeralConfNFe::SetSSLHttpLib(TSSLHttpLib value)
{
    m_httpLib = value;
    if (TDFeSSL *ssl = m_owner.SSL())
        ssl->SetSSLHttpLib(value);
    recalcularSSLLib();
}

void TGeralConfNFe::SetSSLXmlSignLib(TSSLXmlSignLib value)
{
    m_xmlSignLib = value;
    if (TDFeSSL *ssl = m_owner.SSL())
        ssl->SetSSLXmlSignLib(value);
    recalcularSSLLib();
}

// Derives the bundle from the three back-ends after one of them is set alone. OpenSSL for
// cryptography and libxml2 for signing but no HTTP back-end, for example, make libCustom.
void TGeralConfNFe::recalcularSSLLib()
{
    if (m_definindoLib)
        return;
    if (m_cryptLib == TSSLCryptLib::cryOpenSSL && m_httpLib == TSSLHttpLib::httpOpenSSL &&
        m_xmlSignLib == TSSLXmlSignLib::xsLibXml2)
        m_sslLib = TSSLLib::libOpenSSL;
    else if (m_cryptLib == TSSLCryptLib::cryNone && m_httpLib == TSSLHttpLib::httpNone &&
             m_xmlSignLib == TSSLXmlSignLib::xsNone)
        m_sslLib = TSSLLib::libNone;
    else
        m_sslLib = TSSLLib::libCustom;
}

// A format without a single known placeholder would give the same text for every alert, so the
// default replaces it. The replacement happens on reading and leaves the stored text alone. The
// search minds case: "%MSG%" counts, "%msg%" does not.
std::string TGeralConfNFe::FormatoAlerta() const
{
    static const char *const placeholders[] = {"%TAGNIVEL%", "%TAG%", "%ID%", "%MSG%", "%DESCRICAO%"};
    for (const char *p : placeholders)
        if (m_formatoAlerta.find(p) != std::string::npos)
            return m_formatoAlerta;
    return kFormatoAlertaPadrao;
}

void TGeralConfNFe::SetIdCSC(const std::string &value)
{
    long long n = 0;
    const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole text must be one number in the 32-bit range. Empty text, "12a", " 1" and "+1" all
    // fall back to 0 and are stored as "000000".
    if (r.ec != std::errc() || r.ptr != value.data() + value.size() || n > 2147483647LL || n < -2147483648LL)
        n = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%06lld", n);
    // The width of %06lld counts the sign, so -5 would come out as "-00005"; this form gives
    // "-000005". Negating cannot overflow, as n was limited to 32 bits above. Width is a minimum:
    // "1" becomes "000001", but "1234567" keeps its seven digits.
    if (n < 0)
        std::snprintf(buf, sizeof buf, "-%06lld", -n);
    m_idCSC = buf;
}

void TGeralConfNFe::SetCSC(const std::string &value)
{
    m_csc = trimBlanks(value);
}

void TGeralConfNFe::Assign(const TGeralConfNFe &o)
{
    // The back-ends go through their setters so that this object's own facade takes them too.
    SetSSLCryptLib(o.m_cryptLib);
    SetSSLHttpLib(o.m_httpLib);
    SetSSLXmlSignLib(o.m_xmlSignLib);
    // Must follow the three setters, each of which derives m_sslLib anew. Otherwise an explicit
    // libCustom in the source could turn into libOpenSSL here.
    m_sslLib = o.m_sslLib;
    FormaEmissao = o.FormaEmissao;
    Salvar = o.Salvar;
    ExibirErroSchema = o.ExibirErroSchema;
    m_formatoAlerta = o.m_formatoAlerta;
    RetirarAcentos = o.RetirarAcentos;
    RetirarEspacos = o.RetirarEspacos;
    IdentarXML = o.IdentarXML;
    ValidarDigest = o.ValidarDigest;
    m_modelo = o.m_modelo;
    VersaoDF = o.VersaoDF;
    AtualizarXMLCancelado = o.AtualizarXMLCancelado;
    // Already in its padded form, so it is copied without passing through SetIdCSC again.
    m_idCSC = o.m_idCSC;
    m_csc = o.m_csc;
    VersaoQRCode = o.VersaoQRCode;
    CamposFatObrigatorios = o.CamposFatObrigatorios;
    ForcarGerarTagRejeicao938 = o.ForcarGerarTagRejeicao938;
    ForcarGerarTagRejeicao906 = o.ForcarGerarTagRejeicao906;
}

// ---- WebServices -----------------------------------------------------------

void TWebServicesConf::SetUF(const std::string &value)
{
    const int codigo = CodigoDaUF(value);
    // An unknown state is ignored without a sign to the caller, and the former one stays, which
    // keeps m_uf and m_ufCodigo a matching pair.
    if (codigo == 0)
        return;
    m_uf = value;
    m_ufCodigo = codigo;
}

// Body of the setters below. Its return leaves the setter itself, so an unchanged value does not
// touch the facade; a facade field altered directly is therefore not restored by setting the same
// value again. CopiarParaSSL does restore it.
#define ZEL_FORWARD(member, value, prop)                  \
    do {                                                  \
        if (member == value)                              \
            return;                                       \
        member = value;                                   \
        if (TDFeSSL *ssl = m_owner.SSL())                 \
            ssl->prop = value;                            \
    } while (0)

void TWebServicesConf::SetProxyHost(const std::string &v) { ZEL_FORWARD(m_proxyHost, v, ProxyHost); }
void TWebServicesConf::SetProxyPort(const std::string &v) { ZEL_FORWARD(m_proxyPort, v, ProxyPort); }
void TWebServicesConf::SetProxyUser(const std::string &v) { ZEL_FORWARD(m_proxyUser, v, ProxyUser); }
void TWebServicesConf::SetProxyPass(const std::string &v) { ZEL_FORWARD(m_proxyPass, v, ProxyPass); }
void TWebServicesConf::SetTimeOut(int v) { ZEL_FORWARD(m_timeOut, v, TimeOut); }
void TWebServicesConf::SetTimeOutPorThread(bool v) { ZEL_FORWARD(m_timeOutPorThread, v, TimeOutPorThread); }
void TWebServicesConf::SetSSLType(TSSLType v) { ZEL_FORWARD(m_sslType, v, SSLType); }

#undef ZEL_FORWARD

void TWebServicesConf::Assign(const TWebServicesConf &o)
{
    // A source whose state is not in the table leaves the state here as it was.
    SetUF(o.m_uf);
    Ambiente = o.Ambiente;
    Visualizar = o.Visualizar;
    SetProxyHost(o.m_proxyHost);
    SetProxyPort(o.m_proxyPort);
    SetProxyUser(o.m_proxyUser);
    SetProxyPass(o.m_proxyPass);
    AguardarConsultaRet = o.AguardarConsultaRet;
    SetTentativas(o.m_tentativas);
    SetIntervaloTentativas(o.m_intervalo);
    AjustaAguardaConsultaRet = o.AjustaAguardaConsultaRet;
    Salvar = o.Salvar;
    Params = o.Params;
    SetTimeOut(o.m_timeOut);
    SetTimeOutPorThread(o.m_timeOutPorThread);
    QuebradeLinha = o.QuebradeLinha;
    TimeZoneConf = o.TimeZoneConf;
    SetSSLType(o.m_sslType);
}

// ---- Certificados ----------------------------------------------------------

// The facade keeps one source of the certificate: a new serial number, PFX
// data, PFX file or PFX address clears the sources it replaces there. The
// settings clear the same ones, so that a source handed in again after
// another took its place reaches the facade instead of looking unchanged.

void TCertificadosConf::SetDadosPFX(const std::string &value)
{
    if (value == m_dadosPFX)
        return;
    m_dadosPFX = value;
    // Emptying this setting chooses no other source, so the others are cleared just for a
    // non-empty value. The same holds in the three setters below that pick a source.
    if (!value.empty()) {
        m_arquivoPFX.clear();
        m_urlPFX.clear();
        m_numeroSerie.clear();
    }
    if (TDFeSSL *ssl = m_owner.SSL())
        ssl->SetDadosPFX(value);
}

void TCertificadosConf::SetSenha(const std::string &value)
{
    // The facade is called just when the holder's set returns true.
    if (!m_senha.set(value))
        return;
    if (TDFeSSL *ssl = m_owner.SSL())
        ssl->SetSenha(value);
}

void TCertificadosConf::SetNumeroSerie(const std::string &value)
{
    // Normalized before comparing, so that another spelling of the same number can count as
    // unchanged; the facade gets the normalized form as well.
    const std::string normal = NormalizarNumeroSerie(value);
    if (normal == m_numeroSerie)
        return;
    m_numeroSerie = normal;
    if (!normal.empty()) {
        m_arquivoPFX.clear();
        m_dadosPFX.clear();
        m_urlPFX.clear();
    }
    if (TDFeSSL *ssl = m_owner.SSL())
        ssl->SetNumeroSerie(normal);
}

void TCertificadosConf::SetArquivoPFX(const std::string &value)
{
    if (value == m_arquivoPFX)
        return;
    m_arquivoPFX = value;
    // File and address do not clear each other, so both can be held at once, whereas PFX data or a
    // serial number clears both.
    if (!value.empty()) {
        m_numeroSerie.clear();
        m_dadosPFX.clear();
    }
    if (TDFeSSL *ssl = m_owner.SSL())
        ssl->SetArquivoPFX(value);
}

void TCertificadosConf::SetURLPFX(const std::string &value)
{
    if (value == m_urlPFX)
        return;
    m_urlPFX = value;
    if (!value.empty()) {
        m_numeroSerie.clear();
        m_dadosPFX.clear();
    }
    if (TDFeSSL *ssl = m_owner.SSL())
        ssl->SetURLPFX(value);
}

void TCertificadosConf::Assign(const TCertificadosConf &o)
{
    // The order works for a source with any one kind of certificate. If it has just a serial
    // number and this object had a file, SetNumeroSerie clears the file, and the later
    // SetArquivoPFX with empty text finds nothing changed and returns without calling the facade.
    SetDadosPFX(o.m_dadosPFX);
    SetSenha(o.Senha());
    SetNumeroSerie(o.m_numeroSerie);
    SetArquivoPFX(o.m_arquivoPFX);
    SetURLPFX(o.m_urlPFX);
    VerificarValidade = o.VerificarValidade;
}

// ---- Arquivos --------------------------------------------------------------

std::string TArquivosConfNFe::PathSalvar()
{
    // The default is written into the member on the first read and stays there, so reading this
    // setting can change the object.
    if (trimBlanks(m_pathSalvar).empty())
        m_pathSalvar = homeComBarra() + "Docs";
    m_pathSalvar = comBarra(m_pathSalvar);
    return m_pathSalvar;
}

std::string TArquivosConfNFe::PathSchemas()
{
    if (trimBlanks(m_pathSchemas).empty())
        m_pathSchemas = homeComBarra() + "Schemas";
    m_pathSchemas = comBarra(m_pathSchemas);
    return m_pathSchemas;
}

std::string TArquivosConfNFe::IniServicos()
{
    // The default name is fixed at the first read: a ResourceName set after that no longer changes
    // it while m_iniServicos holds text.
    if (m_iniServicos.empty())
        m_iniServicos = homeComBarra() + m_owner.WebServices.ResourceName + ".ini";
    return m_iniServicos;
}

void TArquivosConfNFe::SetSepararPorMes(bool value)
{
    m_porMes = value;
    // Day folders exist just inside month folders, so turning months off turns days off too.
    if (!value)
        m_porDia = false;
}

void TArquivosConfNFe::SetSepararPorDia(bool value)
{
    m_porDia = value;
    // The other half of the rule: asking for days brings the month level with it.
    if (value)
        m_porMes = true;
}

std::string TArquivosConfNFe::GetPath(const std::string &APath, const std::string &ALiteral, const std::string &CNPJ,
                                      const std::string &IE, TDateTime Data, const std::string &ModeloDescr)
{
    // The base folder ends with its separator, so a base that is itself
    // named as the literal (the invoice service's "NFCe") still gets the
    // literal sub-folder; only a sub-folder appended here can match it.
    std::string dir = comBarra(APath.empty() ? PathSalvar() : APath);

    // An empty order is filled from the flags and then kept. From then on the list decides which
    // levels are visited, in its own order, and a flag switched on later adds no entry until the
    // list is emptied. The date entry still reads the year, month and day flags on each call.
    if (OrdenacaoPath.empty()) {
        if (SepararPorCNPJ)
            OrdenacaoPath.push_back(TTagOrdenacaoPath::opCNPJ);
        if (SepararPorIE)
            OrdenacaoPath.push_back(TTagOrdenacaoPath::opIE);
        if (SepararPorModelo)
            OrdenacaoPath.push_back(TTagOrdenacaoPath::opModelo);
        if (SepararPorAno || m_porMes || m_porDia)
            OrdenacaoPath.push_back(TTagOrdenacaoPath::opData);
        if (AdicionarLiteral)
            OrdenacaoPath.push_back(TTagOrdenacaoPath::opLiteral);
    }

    for (TTagOrdenacaoPath item : OrdenacaoPath) {
        switch (item) {
        case TTagOrdenacaoPath::opCNPJ: {
            std::string d = OnlyDigits(CNPJ);
            // Without digits in the argument, the certificate's CNPJ is used, provided that a
            // certificate has already been read. If neither gives digits, the level is left out.
            if (d.empty())
                if (TDFeSSL *ssl = m_owner.SSL(); ssl && ssl->CertificadoLido())
                    d = OnlyDigits(ssl->DadosCertificado().CNPJ);
            dir = juntar(dir, d);
            break;
        }
        case TTagOrdenacaoPath::opModelo:
            dir = juntar(dir, !ModeloDescr.empty() ? ModeloDescr
                                                   : (m_owner.Geral.ModeloDF() == TdfeModeloDF::moNFCe ? "NFCe" : "NFe"));
            break;
        case TTagOrdenacaoPath::opData: {
            // A zero date means now. For 15 March 2024 with year, month and day on, the levels are
            // 2024/03/15; without the year they are 202403/15.
            const DateTimeParts p = DecodeDateTime(Data.value == 0.0 ? Now() : Data.value);
            char buf[16];
            if (SepararPorAno) {
                std::snprintf(buf, sizeof buf, "%04d", p.year);
                dir = juntar(dir, buf);
            }
            if (m_porMes) {
                // Without a year level above it, the month folder carries the year itself;
                // otherwise March of two different years would share a folder.
                if (SepararPorAno)
                    std::snprintf(buf, sizeof buf, "%02d", p.month);
                else
                    std::snprintf(buf, sizeof buf, "%04d%02d", p.year, p.month);
                dir = juntar(dir, buf);
                if (m_porDia) {
                    std::snprintf(buf, sizeof buf, "%02d", p.day);
                    dir = juntar(dir, buf);
                }
            }
            break;
        }
        case TTagOrdenacaoPath::opLiteral:
            // Skipped when the path already ends with the literal: a model level "NFe" directly
            // before it gives one "NFe", not two. With a date between them, as in "NFe/202403",
            // the literal is added again at the end.
            if (!ALiteral.empty() && !terminaCom(dir, ALiteral))
                dir = juntar(dir, ALiteral);
            break;
        case TTagOrdenacaoPath::opIE:
            dir = juntar(dir, OnlyDigits(IE));
            break;
        case TTagOrdenacaoPath::opNenhum:
            break;
        }
    }

    // With an error_code, a file-system failure does not throw. The code is not read, so a
    // returned path does not prove that the folder exists.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::string TArquivosConfNFe::GetPathNFe(TDateTime Data, const std::string &CNPJ, const std::string &IE, int Modelo)
{
    std::string descr;
    if (Modelo == 55)
        descr = "NFe";
    else if (Modelo == 65)
        descr = "NFCe";
    else
        descr = m_owner.Geral.ModeloDF() == TdfeModeloDF::moNFCe ? "NFCe" : "NFe";
    // The model name serves both as literal and as model level, the case in which GetPath's test
    // for a repeated ending matters.
    return GetPath(PathNFe, descr, CNPJ, IE, Data, descr);
}

std::string TArquivosConfNFe::GetPathInu(const std::string &CNPJ, const std::string &IE, const std::string &ModeloDescr)
{
    // Filed under the date of the call, as this folder takes no date from the caller.
    return GetPath(PathInu, "Inu", CNPJ, IE, TDateTime(Now()), ModeloDescr);
}

std::string TArquivosConfNFe::GetPathEvento(const std::string &DescricaoEvento, const std::string &CNPJ,
                                            const std::string &IE, TDateTime Data)
{
    std::string dir = GetPath(PathEvento, "Evento", CNPJ, IE, Data);
    // This extra level depends on the flag alone, not on the order list, and comes after all of
    // GetPath's levels. GetPath has created just its own part, so the longer path is created again
    // here.
    if (AdicionarLiteral && !DescricaoEvento.empty()) {
        dir = juntar(dir, DescricaoEvento);
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
    }
    return dir;
}

void TArquivosConfNFe::Assign(const TArquivosConfNFe &o)
{
    // The stored paths are copied instead of being read through the getters: a blank one stays
    // blank and takes its default at the first read here.
    m_pathSalvar = o.m_pathSalvar;
    m_pathSchemas = o.m_pathSchemas;
    m_iniServicos = o.m_iniServicos;
    Salvar = o.Salvar;
    AdicionarLiteral = o.AdicionarLiteral;
    SepararPorCNPJ = o.SepararPorCNPJ;
    SepararPorIE = o.SepararPorIE;
    SepararPorModelo = o.SepararPorModelo;
    SepararPorAno = o.SepararPorAno;
    // Both flags can be copied directly, since the source's setters already keep days from being
    // on without months.
    m_porMes = o.m_porMes;
    m_porDia = o.m_porDia;
    OrdenacaoPath = o.OrdenacaoPath;
    DownloadDFe = o.DownloadDFe;
    EmissaoPathNFe = o.EmissaoPathNFe;
    SalvarEvento = o.SalvarEvento;
    SalvarApenasNFeProcessadas = o.SalvarApenasNFeProcessadas;
    NormatizarMunicipios = o.NormatizarMunicipios;
    PathNFe = o.PathNFe;
    PathInu = o.PathInu;
    PathEvento = o.PathEvento;
    PathArquivoMunicipios = o.PathArquivoMunicipios;
}

// ---- Configuration ---------------------------------------------------------

TConfiguracoesNFe::TConfiguracoesNFe(TDFeSSL *ssl)
    : Geral(*this), WebServices(*this), Certificados(*this), Arquivos(*this), m_ssl(ssl)
{
}

void TConfiguracoesNFe::Assign(const TConfiguracoesNFe &o)
{
    // The facade pointer is not copied: each configuration keeps its own, and the first three
    // sections pass their values on to it.
    Geral.Assign(o.Geral);
    WebServices.Assign(o.WebServices);
    Certificados.Assign(o.Certificados);
    Arquivos.Assign(o.Arquivos);
    RespTec = o.RespTec;
}

void TConfiguracoesNFe::CopiarParaSSL()
{
    if (!m_ssl)
        return;
    // The setters above leave either a serial number, or PFX data, or a file and an address in any
    // combination, so of these four calls just the first two can both carry text.
    m_ssl->SetURLPFX(Certificados.URLPFX());
    m_ssl->SetArquivoPFX(Certificados.ArquivoPFX());
    m_ssl->SetDadosPFX(Certificados.DadosPFX());
    m_ssl->SetNumeroSerie(Certificados.NumeroSerie());
    m_ssl->SetSenha(Certificados.Senha());
    // Written without comparing, unlike in the setters, so facade fields that have drifted from
    // the settings are brought back in line.
    m_ssl->ProxyHost = WebServices.ProxyHost();
    m_ssl->ProxyPort = WebServices.ProxyPort();
    m_ssl->ProxyUser = WebServices.ProxyUser();
    m_ssl->ProxyPass = WebServices.ProxyPass();
    m_ssl->TimeOut = WebServices.TimeOut();
    m_ssl->TimeOutPorThread = WebServices.TimeOutPorThread();
    m_ssl->SSLType = WebServices.SSLType();
    m_ssl->SetSSLCryptLib(Geral.SSLCryptLib());
    m_ssl->SetSSLHttpLib(Geral.SSLHttpLib());
    m_ssl->SetSSLXmlSignLib(Geral.SSLXmlSignLib());
}

} // namespace zel::nfe
