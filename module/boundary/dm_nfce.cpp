#include "module/boundary/dm_nfce.h"

#include "common/app/home.h"
#include "common/util/document_validators.h"
#include "module/receipts/ambiente.h"

#include <stdexcept>

namespace zel::ferrant {

void TConexaoModulo::SetDatabase(const std::string &path)
{
    m_params.database = path;
}

db::Connection &TConexaoModulo::Abrir()
{
    if (!m_connection)
        m_connection.emplace(db::Connection::open(m_params));
    return *m_connection;
}

void TConexaoModulo::Fechar() noexcept
{
    m_connection.reset();
}

bool TZarValidador::Validar() const
{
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

void TDMNFCe::DataModuleCreate()
{
    ViasTef.clear();
}

std::string TDMNFCe::DestinoImpressao() const
{
    if (!Settings.impressora.Destino.empty())
        return Settings.impressora.Destino;
    return GetActivePrinterName();
}

ITefComponente &TDMNFCe::Tef()
{
    if (!ZarTEFD)
        throw std::runtime_error("Componente TEF não disponível nesta versão do módulo.");
    return *ZarTEFD;
}

IPixComponente &TDMNFCe::Pix()
{
    if (!ZarPixCD)
        throw std::runtime_error("Componente PIX não disponível nesta versão do módulo.");
    return *ZarPixCD;
}

TDMNFCe &DMNFCe()
{
    // Never destroyed: the devices stay open for the life of the process,
    // and the pointer keeps it reachable.
    static std::mutex creation;
    static TDMNFCe *instance = nullptr;
    std::lock_guard lock{creation};
    if (!instance)
        instance = new TDMNFCe(TFerrantSettings::Load(homeFolder()));
    return *instance;
}

} // namespace zel::ferrant
