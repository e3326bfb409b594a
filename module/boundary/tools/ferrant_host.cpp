// A program bound to libferrant.so at load time, as the checkout is: it
// takes its home folder (--home) and its log name (--log-name), writes its
// own log line and drives the library.
//
//   ferrant-host [--home DIR] [--log-name NAME] nfce   CreateNFCe and its error
//   ferrant-host [--home DIR] [--log-name NAME] tef    a card sale without a TEF client
//   ferrant-host [--home DIR] [--log-name NAME] vias-tef  ten TEF vouchers to the receipt printer

#include "common/app/home.h"
#include "common/log/log.h"
#include "module/boundary/nfce_header.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace zel::ferrant;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ferrant-host [--home DIR] [--log-name NAME] nfce|tef|vias-tef\n");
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

// Ten TEF vouchers, one call each, to the Epson receipt printer of the
// settings' PortaTef; each failure is printed.
int viasTef()
{
    Ref<INFCe> nfce;
    if (!CreateNFCe(nfce.put()))
        return 1;
    constexpr std::int32_t kEpson = 1;
    for (int i = 0; i < 10; ++i) {
        nfce->ImprimirViasTef({"VIA CLIENTE " + std::to_string(i)}, kEpson);
        Ref<IError> error;
        GetError(error.put());
        if (error)
            std::printf("via %d: %s\n", i, error->GetMessage().c_str());
    }
    return 0;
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
    if (arg + 1 != argc)
        return usage();
    zel::WriteLog(std::string("ferrant-host: ") + argv[arg]);
    if (std::strcmp(argv[arg], "nfce") == 0)
        return nfce();
    if (std::strcmp(argv[arg], "tef") == 0)
        return tef();
    if (std::strcmp(argv[arg], "vias-tef") == 0)
        return viasTef();
    return usage();
}
