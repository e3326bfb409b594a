// scale-read: one reading of a serial scale through IBalanca, as the
// checkout makes it. For support staff: a real scale, or a socat pty pair.
//
//   scale-read [--home DIR] --modelo N --porta COMn|/dev/... [--baud 9600 --dados 8
//              --paridade 0 --parada 0 --handshake 0 --timeout 1500]
//
// Prints the weight in kilograms (exit 0), or the scale's code and what it
// means (exit 1); a port that cannot be used or bad arguments exit 2.

#include "common/app/home.h"
#include "common/util/format.h"
#include "module/boundary/dm_nfce.h"
#include "module/boundary/nfce_header.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

using namespace zel::ferrant;

namespace {

// Returns 2 for main to pass on, the same exit code as a port that cannot be used.
int Usage()
{
    std::fprintf(stderr,
                 "uso: scale-read --modelo N --porta COMn|/dev/... [--baud 9600] [--dados 8] [--paridade 0]\n"
                 "                [--parada 0] [--handshake 0] [--timeout 1500]\n"
                 "  paridade: 0 nenhuma, 1 ímpar, 2 par, 3 marca, 4 espaço\n"
                 "  parada: 0 um, 1 um e meio, 2 dois; handshake: 0 nenhum, 1 XON/XOFF, 2 RTS/CTS, 3 DTR/DSR\n");
    return 2;
}

// Accepts a decimal number only if it fills the whole text and lies in min..max; otherwise it
// throws, and main answers with the usage text. Overflow needs no check of its own: strtol then
// returns the limit of long, which is outside the ranges main asks for.
int Number(const char *text, int min, int max)
{
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The empty text is tested by itself because strtol reads it as 0 with nothing left over,
    // which would pass wherever min is 0.
    if (!*text || *end || v < min || v > max)
        throw std::invalid_argument(text);
    return static_cast<int>(v);
}

// main calls this only for readings that are not above zero. Comparing doubles with == is sound
// here, since small whole numbers are held exactly.
const char *Meaning(double code)
{
    if (code == 0)
        return "resposta vazia ou sem peso";
    if (code == -1)
        return "peso instável";
    if (code == -2)
        return "peso negativo";
    if (code == -9)
        return "sem resposta da balança no tempo";
    if (code == -10)
        return "sobrecarga";
    return "código do modelo";
}

} // namespace

int main(int argc, char **argv)
{
    zel::takeHomeOption(argc, argv);
    TBalancaConfig config;
    config.Device.Baud = 9600;
    config.Device.Data = 8;
    // A COMn port overwrites this below. For a /dev/ path it stays 1 through SetConfig, and the
    // path is set afterwards.
    config.Port = 1;
    config.Interval = 200;
    std::string porta;
    int modelo = -1;
    int timeout = 1500;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // Each option takes a value, so an option standing last, even --help, ends in the
            // usage text and exit 2.
            if (i + 1 >= argc)
                return Usage();
            const char *v = argv[++i];
            if (a == "--modelo")
                modelo = Number(v, 0, 255);
            else if (a == "--porta")
                porta = v;
            else if (a == "--baud")
                config.Device.Baud = Number(v, 1, 4000000);
            else if (a == "--dados")
                config.Device.Data = Number(v, 5, 8);
            else if (a == "--paridade")
                config.Device.Parity = static_cast<TBalancaSerialParity>(Number(v, 0, 4));
            else if (a == "--parada")
                config.Device.Stop = static_cast<TBalancaSerialStop>(Number(v, 0, 2));
            else if (a == "--handshake")
                config.Device.HandShale = static_cast<TBalancaHandShake>(Number(v, 0, 3));
            else if (a == "--timeout")
                timeout = Number(v, 1, 600000);
            else
                return Usage();
        }
    } catch (const std::invalid_argument &) {
        return Usage();
    }
    const bool caminho = porta.rfind("/dev/", 0) == 0;
    if (modelo < 0 || porta.empty())
        return Usage();
    if (!caminho) {
        // Four characters is the shortest usable name, such as COM1. The prefix must be all
        // capitals or all small letters: "Com1" is refused.
        if (porta.size() < 4 || (porta.compare(0, 3, "COM") != 0 && porta.compare(0, 3, "com") != 0))
            return Usage();
        try {
            // "COM12" gives 12, while "COM0" and "COM1000" fall outside the range.
            config.Port = Number(porta.c_str() + 3, 1, 999);
        } catch (const std::invalid_argument &) {
            return Usage();
        }
    }
    config.Modelo = static_cast<TBalancaModelo>(modelo);

    Ref<IBalanca> balanca;
    std::string mensagem;
    // SetConfig runs only once the object exists. A failure of either one is reported through the
    // same GetErrorStr text.
    if (!CreateBalanca(balanca.put()) || !balanca->SetConfig(config)) {
        GetErrorStr(mensagem);
        std::fprintf(stderr, "Erro: %s\n", mensagem.c_str());
        return 2;
    }
    if (caminho) {
        // A device path is taken as it is, past the COMn map.
        TDMNFCe &dm = DMNFCe();
        // Held while the shared scale's port is changed and released at the closing brace, before
        // LerPeso is called.
        std::lock_guard lock{dm.mtxBalanca};
        dm.BALANCA.SetPorta(porta);
    }
    double peso = 0;
    // False means the reading itself failed, exit 2. True with a value of zero or less is an
    // answer that carries a code, exit 1 below.
    if (!balanca->LerPeso(timeout, peso)) {
        GetErrorStr(mensagem);
        std::fprintf(stderr, "Erro: %s\n", mensagem.c_str());
        return 2;
    }
    // Zero counts as a code and not as a weight, so an empty plate is not printed as 0 kg.
    if (peso > 0) {
        std::printf("%s kg\n", zel::Format("%.3f", peso).c_str());
        return 0;
    }
    std::printf("código %s: %s\n", zel::Format("%g", peso).c_str(), Meaning(peso));
    return 1;
}
