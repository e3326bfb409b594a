// A program bound to libferrant.so at load time, as the checkout is: it
// takes its home folder (--home) and its log name (--log-name), writes its
// own log line and drives the library.
//
//   ferrant-host [--home DIR] [--log-name NAME] nfce   CreateNFCe and its error
//   ferrant-host [--home DIR] [--log-name NAME] tef    a card sale without a TEF client
//   ferrant-host [--home DIR] [--log-name NAME] vias-tef [tempo|tempos N|longas]  TEF vouchers to the receipt printer
//   ferrant-host [--home DIR] [--log-name NAME] pix FILE  a PIX charge, then its queries
//
// The pix FILE holds "Field=value" lines: the TPixData fields by name (a
// value "@path" is that file's text), Consultas=N queries at most (5) and
// IntervaloMs=N between them (0). Each step prints one line; CR LF in a
// message is shown as " | ".

#include "common/app/home.h"
#include "common/log/log.h"
#include "module/boundary/nfce_header.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

using namespace zel::ferrant;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ferrant-host [--home DIR] [--log-name NAME] nfce|tef|vias-tef [tempo|tempos N|longas]|pix FILE\n");
    return 2;
}

int nfce()
{
    Ref<INFCe> nfce;
    const bool ok = CreateNFCe(nfce.put());
    std::printf("CreateNFCe=%d\n", ok ? 1 : 0);
    Ref<IError> error;
    GetError(error.put());
    if (error)
        std::printf("code=%d message=%s\n", error->GetCode(), error->GetMessage().c_str());
    return ok ? 0 : 1;
}

int tef()
{
    Ref<ITef> tef;
    if (!CreateTef(tef.put()))
        return 1;
    TTefDialData data;
    data.Valor = 10;
    const TDadosRetornoTef retorno = tef->IniciarTEF(data);
    std::printf("StatusTEF=%d Msg=%s\n", retorno.StatusTEF ? 1 : 0, retorno.Msg.c_str());
    return 0;
}

// TEF vouchers, one call each, to the Epson receipt printer of the
// settings' PortaTef (ten, or `quantas`); each failure is printed with its
// error slot, and with `tempo` the time the calls took, with `tempos` the
// time of each. `longas`: each voucher as long as a card sale's (some 270
// bytes to the printer) instead of one line.
enum class Tempo { Nenhum, Total, Cada };
int viasTef(Tempo tempo, int quantas = 10, bool longas = false)
{
    const std::string corpo = "\nREDE: CREDITO A VISTA\nESTAB: LOJA EXEMPLO LTDA 12345678\nTERMINAL: PDV001"
                              "  NSU: 000123456\nCARTAO: ************1234\nAUTORIZACAO: 654321  DOC: 998877\n"
                              "VALOR APROVADO: R$ 123,45\nTRANSACAO AUTORIZADA MEDIANTE SENHA PESSOAL\n"
                              "VIA DO CLIENTE - GUARDE ESTA\n";
    Ref<INFCe> nfce;
    if (!CreateNFCe(nfce.put()))
        return 1;
    constexpr std::int32_t kEpson = 1;
    using Clock = std::chrono::steady_clock;
    const auto inicio = Clock::now();
    for (int i = 0; i < quantas; ++i) {
        const auto antes = Clock::now();
        nfce->ImprimirViasTef({"VIA CLIENTE " + std::to_string(i) + (longas ? corpo : std::string())}, kEpson);
        const auto depois = Clock::now();
        Ref<IError> error;
        GetError(error.put());
        if (error)
            std::printf("via %d: erro %d: %s\n", i, error->GetCode(), error->GetMessage().c_str());
        if (tempo == Tempo::Cada)
            std::printf("tempo %d=%.3f ms\n", i, std::chrono::duration<double, std::milli>(depois - antes).count());
    }
    if (tempo == Tempo::Total)
        std::printf("tempo=%.3f ms\n", std::chrono::duration<double, std::milli>(Clock::now() - inicio).count());
    return 0;
}

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string oneLine(std::string text)
{
    for (std::size_t pos; (pos = text.find("\r\n")) != std::string::npos;)
        text.replace(pos, 2, " | ");
    return text;
}

int pix(const std::string &file)
{
    std::map<std::string, std::string> campos;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (!value.empty() && value.front() == '@')
            value = readText(value.substr(1));
        campos[line.substr(0, eq)] = value;
    }
    const auto campo = [&](const char *name) {
        const auto it = campos.find(name);
        return it == campos.end() ? std::string() : it->second;
    };
    const auto numero = [&](const char *name, int padrao) {
        const std::string v = campo(name);
        return v.empty() ? padrao : std::stoi(v);
    };
    TPixData d;
    d.BancoIntegracaoPix = static_cast<std::int16_t>(numero("BancoIntegracaoPix", 0));
    d.AmbientePix = static_cast<std::int16_t>(numero("AmbientePix", 0));
    d.ApiClientId = campo("ApiClientId");
    d.ApiClientSecret = campo("ApiClientSecret");
    d.ApiCertificadoCrt = campo("ApiCertificadoCrt");
    d.ApiCertificadoKey = campo("ApiCertificadoKey");
    d.ApiCertificadoPfx = campo("ApiCertificadoPfx");
    d.SenhaCertificadoPfx = campo("SenhaCertificadoPfx");
    d.ChaveBasic = campo("ChaveBasic");
    d.ChavePix = campo("ChavePix");
    d.RecebedorNome = campo("RecebedorNome");
    d.RecebedorCep = campo("RecebedorCep");
    d.RecebedorCidade = campo("RecebedorCidade");
    d.RecebedorUf = campo("RecebedorUf");
    d.CodFormaPagamento = campo("CodFormaPagamento");
    d.ValorPagamento = campo("ValorPagamento").empty() ? 1.0 : std::stod(campo("ValorPagamento"));

    Ref<IPixCobranca> pix;
    if (!CreatePix(pix.put())) {
        Ref<IError> error;
        GetError(error.put());
        std::printf("CreatePix=0 %s\n", error ? error->GetMessage().c_str() : "");
        return 1;
    }
    TPixRetorno criada;
    Ref<IError> error;
    const bool ok = pix->GerarCobranca(d, criada, error.put());
    std::printf("GerarCobranca=%d TxId=%s Msg=%s Erro=%s\n", ok ? 1 : 0, criada.TxId.c_str(),
                oneLine(criada.MsgCobranca).c_str(), error ? oneLine(error->GetMessage()).c_str() : "");
    std::fflush(stdout);
    if (criada.TxId.empty())
        return 3;
    d.TxIdGerado = criada.TxId;
    const int consultas = numero("Consultas", 5);
    for (int i = 1; i <= consultas; ++i) {
        if (i > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(numero("IntervaloMs", 0)));
        const TPixRetorno r = pix->ConsultaPix(d);
        std::printf("Consulta %d: Concluida=%d Erro=%d E2eId=%s Msg=%s\n", i, r.CobrancoConcluida ? 1 : 0,
                    r.ErroCobranca ? 1 : 0, r.E2eId.c_str(), oneLine(r.MsgCobranca).c_str());
        std::fflush(stdout);
        if (r.CobrancoConcluida || r.ErroCobranca)
            return r.CobrancoConcluida ? 0 : 4;
    }
    return 5;
}

} // namespace

int main(int argc, char **argv)
{
    zel::takeHomeOption(argc, argv);
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--log-name") == 0) {
        zel::SetLogProgramName(argv[arg + 1]);
        arg += 2;
    }
    if (arg + 2 == argc && std::strcmp(argv[arg], "vias-tef") == 0 && std::strcmp(argv[arg + 1], "tempo") == 0)
        return viasTef(Tempo::Total);
    if (arg + 2 == argc && std::strcmp(argv[arg], "vias-tef") == 0 && std::strcmp(argv[arg + 1], "longas") == 0)
        return viasTef(Tempo::Nenhum, 10, true);
    if (arg + 3 == argc && std::strcmp(argv[arg], "vias-tef") == 0 && std::strcmp(argv[arg + 1], "tempos") == 0)
        return viasTef(Tempo::Cada, std::max(1, std::atoi(argv[arg + 2])));
    if (arg + 2 == argc && std::strcmp(argv[arg], "pix") == 0) {
        zel::WriteLog("ferrant-host: pix");
        return pix(argv[arg + 1]);
    }
    if (arg + 1 != argc)
        return usage();
    zel::WriteLog(std::string("ferrant-host: ") + argv[arg]);
    if (std::strcmp(argv[arg], "nfce") == 0)
        return nfce();
    if (std::strcmp(argv[arg], "tef") == 0)
        return tef();
    if (std::strcmp(argv[arg], "vias-tef") == 0)
        return viasTef(Tempo::Nenhum);
    return usage();
}
