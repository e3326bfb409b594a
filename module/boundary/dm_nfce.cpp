/*
 * Builds the single object that holds the document, printer, scale, TEF and PIX components, and
 * fills them from the settings. The first DMNFCe() call loads the settings and runs the
 * constructor, which sets up documents and devices, then the TEF component, then the PIX
 * providers; an exception on the way leaves no module behind. The database is not touched there:
 * TConexaoModulo attaches when Abrir() is first called. Nothing here takes the component locks, so
 * callers must hold the one for the group they use.
 */
#include "module/boundary/dm_nfce.h"

#include "common/app/home.h"
#include "common/util/document_validators.h"
#include "module/receipts/ambiente.h"

#include "common/util/clock.h"
#include "payments/tef/tef_clisitef.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace zel::ferrant {

namespace {

constexpr std::size_t kComandosPreparados = 32;

bool IgualSemCaixa(const std::string &a, const std::string &b)
{
    // The sizes are compared first because this form of std::equal reads as many characters of b
    // as a has. The casts keep bytes above 127 from reaching tolower as negative values, which is
    // undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Juntar(const std::vector<std::string> &nomes)
{
    // The separator is left out while the result is still empty, so "a" and "b" give "a, b" and an
    // empty list gives an empty text.
    std::string out;
    for (const std::string &nome : nomes)
        out += (out.empty() ? "" : ", ") + nome;
    return out;
}

} // namespace

void TConexaoModulo::SetDatabase(const std::string &path)
{
    // The kept attachment belongs to the database it was made for.
    if (path != m_params.database)
        Fechar();
    m_params.database = path;
}

// If opening throws, the optional stays empty and the next call tries again. The reference
// returned is valid only until Fechar() or a change of path.
db::Connection &TConexaoModulo::Abrir()
{
    if (!m_connection) {
        m_connection.emplace(db::Connection::open(m_params));
        // The vouchers only read, the same few queries for every sale.
        m_connection->setStatementCache(kComandosPreparados);
    }
    return *m_connection;
}

void TConexaoModulo::Fechar() noexcept
{
    m_connection.reset();
}

bool TZarValidador::Validar() const
{
    // Works on a copy, so Documento keeps its punctuation. With "./-" ignored, "123.456.789-09" is
    // checked as "12345678909". A type other than 0 or 1 is never valid.
    std::string documento;
    for (char c : Documento)
        if (IgnorarChar.find(c) == std::string::npos)
            documento += c;
    switch (TipoDocto) {
    case 0:
        return CPFValido(documento);
    case 1:
        return CNPJValido(documento);
    default:
        return false;
    }
}

TDMNFCe::TDMNFCe(TFerrantSettings settings) : Settings(std::move(settings))
{
    // The NF-e component as it is set up at design time. Only the OpenSSL
    // and libxml2 back-ends exist here; GetDadosCertificado selects them.
    auto &conf = ZarNFe.Configuracoes();
    // Read the member Settings from here on: the parameter was moved into it and no longer holds
    // the values.
    conf.Geral.SetFormatoAlerta(Settings.nfe.FormatoAlerta);
    conf.WebServices.SetUF(Settings.nfe.UF);
    conf.WebServices.AguardarConsultaRet = static_cast<unsigned>(Settings.nfe.AguardarConsultaRet);
    conf.WebServices.QuebradeLinha = Settings.nfe.QuebradeLinha;
    conf.RespTec.IdCSRT = Settings.nfe.IdCSRT;
    conf.Arquivos.OrdenacaoPath.clear();

    // The NFC-e receipt: QR code beside the consumer block, no per-item
    // adjustment lines, continuous paper, two-line items, no dialogs.
    const auto &danfe = Settings.danfe;
    DANFeNFCe.SetTipoDANFE(nfe::TdfeTipoImpressao::tiNFCe);
    DANFeNFCe.MargemSuperior = danfe.MargemSuperior;
    DANFeNFCe.MargemInferior = danfe.MargemInferior;
    DANFeNFCe.MargemEsquerda = danfe.MargemEsquerda;
    DANFeNFCe.MargemDireita = danfe.MargemDireita;
    DANFeNFCe.CasasDecimais.Formato = TDetFormato::tdetInteger;
    DANFeNFCe.CasasDecimais.SetqCom(danfe.CasasDecimaisQuantidade);
    DANFeNFCe.CasasDecimais.SetvUnCom(danfe.CasasDecimaisValorUnitario);
    DANFeNFCe.CasasDecimais.SetAliquota(danfe.CasasDecimaisAliquota);
    DANFeNFCe.CasasDecimais.MaskqCom = danfe.MascaraQuantidade;
    DANFeNFCe.CasasDecimais.MaskvUnCom = danfe.MascaraValorUnitario;
    DANFeNFCe.ImprimeDescAcrescItem = danfe.ImprimirDescAcrescItem;
    DANFeNFCe.ImprimeQRCodeLateral = danfe.QrCodeLateral;
    DANFeNFCe.FormularioContinuo = true;
    DANFeNFCe.FonteLinhaItem = report::Fonte{danfe.FonteItens, danfe.TamanhoFonteItens};
    DANFeNFCe.Sistema = danfe.Sistema;
    DANFeNFCe.MostraPreview = false;
    DANFeNFCe.MostraStatus = false;
    DANFeNFCe.MostraSetup = false;
    DANFeNFCe.Logo.clear();
    // The layout gets the address of a sibling member. The class cannot be copied, so that address
    // holds as long as the module does.
    DANFeNFCe.SetZarNFe(&ZarNFe);

    ZarValidador.IgnorarChar = Settings.validador.IgnorarChar;
    ZarPosPrinter1.SetModelo(printer::ppEscBematech);
    ZarPosPrinter1.VerificarImpressora = true;
    ZarPosPrinter1.LinhasEntreCupons = 0;
    ZarPosPrinter1.Device.MapaPortasSerial = Settings.portas;
    BALANCA.Device().MapaPortasSerial = Settings.portas;
    BALANCA.SetPorta(Settings.balanca.Porta);
    // The printer makers' libraries of "DLL" ports; a relative path is taken
    // from the home folder, an empty one means beside the program.
    auto biblioteca = [](const std::string &p) { return p.empty() ? p : (homeFolder() / p).string(); };
    printer::SetBibliotecaUSB("ELGIN", biblioteca(Settings.usb.Elgin));
    printer::SetBibliotecaUSB("EPSON", biblioteca(Settings.usb.Epson));
    DataModuleCreate();
}

// Runs at the end of the constructor. It starts with an empty voucher list, then makes the
// components that Tef() and Pix() dereference.
void TDMNFCe::DataModuleCreate()
{
    ViasTef.clear();
    CriarTef();
    CriarPix();
}

void TDMNFCe::CriarTef()
{
    ZarTEFD = std::make_unique<tef::TZarTEFD>(systemClock());
    auto &tefd = *ZarTEFD;
    tefd.SetRaizPadrao(Settings.tef.RaizPadrao);
    // Without a setting, no call is made and the component keeps its own backup path.
    if (!Settings.tef.PathBackup.empty())
        tefd.SetPathBackup((homeFolder() / Settings.tef.PathBackup).string());
    // The handlers set the stored settings of the form; the library's own
    // settings then hold over them.
    TefDM.Ligar(tefd);
    tefd.SetMultiplosCartoes(Settings.tef.MultiplosCartoes);
    tefd.SetNumeroMaximoCartoes(Settings.tef.NumeroMaximoCartoes);
    tefd.ExibirMsgAutenticacao = Settings.tef.ExibirMsgAutenticacao;
    tefd.SetAutoFinalizarCupom(Settings.tef.AutoFinalizarCupom);
    tefd.SetEsperaSTS(Settings.tef.EsperaSTS);
    tefd.TrocoMaximo = Settings.tef.TrocoMaximo;
    // Bound by the card service for each operation.
    tefd.OnExibeMsg = nullptr;
    if (!Settings.tef.BibliotecaCliSiTef.empty()) {
        // The component takes folder and file name apart: with home "/home/pos", the setting
        // "tef/libx.so" gives PathDLL "/home/pos/tef" and NomeDLL "libx.so".
        const std::filesystem::path biblioteca = homeFolder() / Settings.tef.BibliotecaCliSiTef;
        tefd.TEFCliSiTef().API().PathDLL = biblioteca.parent_path().string();
        tefd.TEFCliSiTef().API().NomeDLL = biblioteca.filename().string();
    }
}

// Makes the component and its providers, then assigns hosts in two passes: the bank sections
// first, the common server last, so that the server wins over any bank's own host. The sections
// are still checked in full, and a wrong one throws even when a common server is set.
void TDMNFCe::CriarPix()
{
    ZarPixCD = std::make_unique<pix::TZarPixCD>("ZarPixCD");
    ZarPixCD->Recebedor.SetCodCategoriaComerciante(Settings.pix.CodCategoriaComerciante);
    ZarPixCD->CAFile = Settings.pix.CAFile;
    ZarPixCD->TimeOutTotalPadrao = Settings.pix.TimeOutTotal;
    ZarPixCD->TimeOutConexaoPadrao = Settings.pix.TimeOutConexao;
    ZarPSPBancoDoBrasilV1 = std::make_unique<pix::TZarPSPBancoDoBrasil>("ZarPSPBancoDoBrasilV1");
    ZarPSPBancoDoBrasilV2 = std::make_unique<pix::TZarPSPBancoDoBrasil>("ZarPSPBancoDoBrasilV2");
    ZarPSPBancoDoBrasilV2->BBAPIVersao = pix::TZarBBAPIVersao::apiVersao2;
    ZarPSPSicoob1 = std::make_unique<pix::TZarPSPSicoob>("ZarPSPSicoob1");
    ZarPSPSantander = std::make_unique<pix::TZarPSPSantander>("ZarPSPSantander");
    ZarPSPItau = std::make_unique<pix::TZarPSPItau>("ZarPSPItau");
    ZarPSPSicredi = std::make_unique<pix::TZarPSPSicredi>("ZarPSPSicredi");
    ZarPSPInter = std::make_unique<pix::TZarPSPInter>("ZarPSPInter");
    ZarPSPBradesco = std::make_unique<pix::TZarPSPBradesco>("ZarPSPBradesco");
    // Only version 1 gets this hook. The handler receives the result code by value and can change
    // just the answer text; it is static, so the lambda captures nothing.
    ZarPSPBancoDoBrasilV1->QuandoReceberRespostaHttp = [](const std::string &url, const std::string &method,
                                                          const std::vector<std::string> &, int &resultCode,
                                                          std::string &resposta) {
        ZarPSPBancoDoBrasilV1QuandoReceberRespostaHttp(url, method, resultCode, resposta);
    };
    // Plain pointers for the loops below; the unique_ptr members keep ownership.
    const std::initializer_list<pix::TZarPSP *> provedores{
        ZarPSPBancoDoBrasilV1.get(), ZarPSPBancoDoBrasilV2.get(), ZarPSPSicoob1.get(), ZarPSPSantander.get(),
        ZarPSPItau.get(), ZarPSPSicredi.get(), ZarPSPInter.get(), ZarPSPBradesco.get()};
    // Each bank's hosts from its own section ("[PIX.Itau]"); both Banco do
    // Brasil providers read "[PIX.BancoDoBrasil]".
    for (const auto &[banco, hosts] : Settings.pix.HostsDosBancos) {
        bool conhecido = false;
        for (pix::TZarPSP *psp : provedores) {
            // There is no break after a match, because one section has to reach every provider
            // that carries the bank's name.
            if (!IgualSemCaixa(psp->NomeDoBanco(), banco))
                continue;
            conhecido = true;
            const auto papeis = psp->PapeisDeHost();
            for (const auto &[papel, origem] : hosts) {
                // Case is ignored when matching, but the host is stored under the provider's own
                // spelling of the role, so a section that writes "TOKEN" for a role "token" fills
                // Hosts["token"].
                const auto it = std::find_if(papeis.begin(), papeis.end(),
                                             [&](const std::string &p) { return IgualSemCaixa(p, papel); });
                if (it == papeis.end())
                    throw std::runtime_error(std::string("Valor inválido em ") + TFerrantSettings::kFileName +
                                             ": [PIX." + banco + "] " + papel + "=" + origem + " (esperado um de: " +
                                             Juntar(papeis) + ")");
                psp->Hosts[*it] = origem;
            }
        }
        // A misspelt bank stops the start instead of being passed over. The names are gathered
        // without repeats, since two providers share one bank.
        if (!conhecido) {
            std::vector<std::string> nomes;
            for (pix::TZarPSP *psp : provedores)
                if (std::find(nomes.begin(), nomes.end(), "PIX." + psp->NomeDoBanco()) == nomes.end())
                    nomes.push_back("PIX." + psp->NomeDoBanco());
            throw std::runtime_error(std::string("Seção desconhecida em ") + TFerrantSettings::kFileName + ": [PIX." +
                                     banco + "] (esperada uma de: " + Juntar(nomes) + ")");
        }
    }
    // One origin for every role of every bank: a gateway or a test double.
    if (!Settings.pix.Servidor.empty())
        for (pix::TZarPSP *psp : provedores)
            for (const std::string &papel : psp->PapeisDeHost())
                psp->Hosts[papel] = Settings.pix.Servidor;
}

namespace {

/// The payer of a received PIX as one text: its own "infoPagador", then
/// the payer's document and name; empty without a payer.
std::string MontarInfoPagador(const nlohmann::ordered_json &objeto)
{
    // A field that is missing or is not a string counts as empty, so odd answers do not throw
    // here.
    const auto texto = [](const nlohmann::ordered_json &o, const char *nome) {
        const auto it = o.find(nome);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto pagador = objeto.find("pagador");
    if (pagador == objeto.end() || !pagador->is_object())
        return {};
    // For example "Mesa 4", cpf "123" and nome "Cliente" give "Mesa 4 123 - Cliente". The space
    // and the dash are written even when the parts around them are empty, and cpf and cnpj share
    // one place with nothing between them.
    return texto(objeto, "infoPagador") + " " + texto(*pagador, "cpf") + texto(*pagador, "cnpj") + " - " +
           texto(*pagador, "nome");
}

} // namespace

void TDMNFCe::ZarPSPBancoDoBrasilV1QuandoReceberRespostaHttp(const std::string &AURL, const std::string &AMethod,
                                                              int AResultCode, std::string &RespostaHttp)
{
    // Any other answer leaves the text exactly as it came, without being parsed.
    if (AMethod != "GET" || AResultCode != 200 || AURL.find("/pix") == std::string::npos)
        return;
    // Text that is not JSON throws here. The answer is replaced only by the last statement, so a
    // failure leaves it as received. The ordered type keeps the keys in the order they arrived.
    nlohmann::ordered_json raiz = nlohmann::ordered_json::parse(RespostaHttp);
    if (!raiz.is_object())
        throw std::runtime_error("Resposta do PSP não é um objeto JSON");
    const auto pix = raiz.find("pix");
    // A filled "pix" list has each of its objects completed on its own, and entries that are not
    // objects are carried over unchanged. A missing or empty list goes to the other branch, which
    // treats the root as one received PIX.
    if (pix != raiz.end() && pix->is_array() && !pix->empty()) {
        nlohmann::ordered_json novo = nlohmann::ordered_json::array();
        for (const auto &elemento : *pix) {
            nlohmann::ordered_json copia = elemento;
            if (copia.is_object())
                copia["infoPagador"] = MontarInfoPagador(elemento);
            novo.push_back(std::move(copia));
        }
        *pix = std::move(novo);
    } else {
        raiz["infoPagador"] = MontarInfoPagador(raiz);
    }
    // UTF-8, as the provider reads every answer.
    RespostaHttp = raiz.dump();
}

std::string TDMNFCe::DestinoImpressao() const
{
    // Nothing is cached: without a setting, the system is asked for its printer at each call.
    if (!Settings.impressora.Destino.empty())
        return Settings.impressora.Destino;
    return GetActivePrinterName();
}

tef::TZarTEFD &TDMNFCe::Tef()
{
    // The constructor has already made the component, so the pointer is set. The caller should
    // hold mtxTef while using the reference.
    return *ZarTEFD;
}

pix::TZarPixCD &TDMNFCe::Pix()
{
    // As with Tef(), but under mtxPix.
    return *ZarPixCD;
}

TDMNFCe &DMNFCe()
{
    // Never destroyed: the devices stay open for the life of the process,
    // and the pointer keeps it reachable.
    static std::mutex creation;
    static TDMNFCe *instance = nullptr;
    // Held through the whole construction, so threads arriving together get the same module. The
    // mutex is not recursive: nothing that the constructor runs may call DMNFCe(). It guards only
    // the creation, not later use of the components.
    std::lock_guard lock{creation};
    if (!instance)
        instance = new TDMNFCe(TFerrantSettings::Load(homeFolder()));
    return *instance;
}

} // namespace zel::ferrant
