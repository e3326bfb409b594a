#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zel::ferrant {

/// The values the module's components start with. Each may be overridden in
/// "Ferrant.ini" in the host program's home folder ([Section] Key=value);
/// a key that is absent or empty keeps its default.
struct TFerrantSettings {
    static constexpr const char *kFileName = "Ferrant.ini";

    /// [NFe]: the NF-e component.
    struct NFe {
        std::string FormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
        std::string UF = "SP";
        int AguardarConsultaRet = 0;
        std::string QuebradeLinha = "|";
        int IdCSRT = 0;
    } nfe;

    /// [DANFE]: the NFC-e receipt layout (millimetres, decimal places).
    struct DANFE {
        double MargemSuperior = 8;
        double MargemInferior = 8;
        double MargemEsquerda = 6;
        double MargemDireita = 5.1;
        int CasasDecimaisQuantidade = 2;
        int CasasDecimaisValorUnitario = 2;
        int CasasDecimaisAliquota = 2;
        std::string MascaraQuantidade = ",0.00";
        std::string MascaraValorUnitario = ",0.00";
        bool ImprimirDescAcrescItem = false;
        bool QrCodeLateral = true;
        std::string FonteItens = "DejaVu Sans Mono";
        int TamanhoFonteItens = 9;
        /// The software identification printed in the receipt's footer.
        std::string Sistema = "Zel Automação Comercial";
    } danfe;

    /// [Impressora]: where receipts print, and the receipt printer of the
    /// TEF vouchers (its model comes with each call from the checkout).
    struct Impressora {
        /// Where receipts and vouchers print: empty for the system's
        /// default printer, a CUPS queue's name, or "PDF:<folder>" (one
        /// PDF file per job).
        std::string Destino;
        /// The receipt printer's port for the TEF vouchers; empty for
        /// "RAW:" followed by the printer above.
        std::string PortaTef;
    } impressora;

    /// [Balanca]: the scale component.
    struct Balanca {
        std::string Porta = "COM1";
    } balanca;

    /// [Portas]: "COMn=/dev/..." maps a serial port number to the device it
    /// opens (scale and receipt printer); a number not listed opens
    /// /dev/ttyS<n-1>.
    std::map<int, std::string> portas;

    /// [TEF]: the TEF component.
    struct TEF {
        std::string NomeAplicacao = "Tessik";
        std::string RazaoSocial = "Zel Automação Comercial";
        bool MultiplosCartoes = true;
        int NumeroMaximoCartoes = 5;
        bool ExibirMsgAutenticacao = false;
        bool AutoFinalizarCupom = false;
        int EsperaSTS = 7;
        double TrocoMaximo = 1.00;
        bool PayGoSuportaViasDiferenciadas = true;
        bool PayGoUtilizaSaldoTotalVoucher = false;
        bool PayGoConfirmarTransacoesPendentes = true;
        bool PayGoPerguntarCartaoDigitadoAposCancelarLeitura = false;
        std::string VeSPagueEnderecoIP = "127.0.0.1";
        std::string VeSPaguePorta = "60906";
        std::string VeSPagueTransacaoCRT = "Cartao Vender";
        std::string VeSPagueTransacaoCHQ = "Cheque Consultar";
        std::string VeSPagueTransacaoCNC = "Administracao Cancelar";
        std::string VeSPagueTransacaoReImpressao = "Administracao Reimprimir";
        std::string VeSPagueTransacaoPendente = "Administracao Pendente";
        /// The SiTef client library of operator 4 (a path; relative to the
        /// home folder; empty: libclisitef.so beside the program).
        std::string BibliotecaCliSiTef;
        /// Folder of the TEF backup files; empty: <home>/TEF.
        std::string PathBackup;
        /// Root of the default exchange folders of the file-exchange
        /// clients (TEF_DIAL, Client, Auttar_TefIP).
        std::string RaizPadrao = "/opt";
    } tef;

    /// [PIX]: the PIX component.
    struct PIX {
        int CodCategoriaComerciante = 0;
        /// Private folder of the banks' client certificate files (mode
        /// 0700); relative to the home folder. Default <home>/PixCertificados.
        std::string PastaCertificados = "PixCertificados";
        /// CA bundle the banks' servers are checked against; empty: the
        /// system's.
        std::string CAFile;
        /// An origin ("https://host:port") that replaces every bank's own
        /// hosts (a homologation gateway, a test double); empty: the banks'
        /// hosts below.
        std::string Servidor;
        /// The banks' hosts: section "[PIX.<bank>]" (e.g. "PIX.BancoDoBrasil")
        /// to its "role=origin" lines (e.g. "oauth.producao=https://..."),
        /// in file order. Which banks and roles exist is the PIX
        /// component's; the data module checks the names.
        std::map<std::string, std::vector<std::pair<std::string, std::string>>> HostsDosBancos;
        /// Milliseconds an HTTPS exchange with a bank may take in all, and
        /// to connect (the charge service leaves the component's own
        /// time-out at 0, so these hold).
        int TimeOutTotal = 90000;
        int TimeOutConexao = 15000;
    } pix;

    /// [USB]: the printer makers' libraries loaded for "DLL[:brand]" ports
    /// (paths; empty: libHprtPrinter.so / libInterfaceEpsonNF.so beside the
    /// program).
    struct USB {
        std::string Elgin;
        std::string Epson;
    } usb;

    /// [Validador]: characters the CPF/CNPJ validator ignores.
    struct Validador {
        std::string IgnorarChar = "./-";
    } validador;

    /// Reads "Ferrant.ini" of `folder` over the defaults; a missing file
    /// gives the defaults. A value that does not fit its key throws
    /// std::runtime_error naming the file, the section and the key.
    static TFerrantSettings Load(const std::filesystem::path &folder);
};

} // namespace zel::ferrant
