// For support staff only (never installed on checkouts): prints the support
// password of a day, from the same Lumaro.ini [Suporte] settings the
// checkout uses.
//   senha-suporte [yyyy-mm-dd] [--config FOLDER]
// Without a date: today. Without --config: the built-in defaults.

#include "sync_agent/lumaro_settings.h"
#include "sync_agent/senha_suporte.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char **argv)
{
    using namespace zel::lumaro;
    TSuporteSettings suporte;
    const char *data = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
            try {
                suporte = TLumaroSettings::Load(argv[++i]).suporte;
            } catch (const std::exception &e) {
                // A password from the defaults would not be the checkout's.
                std::fprintf(stderr, "senha-suporte: %s\n", e.what());
                return 1;
            }
        } else if (!data && argv[i][0] != '-')
            data = argv[i];
        else {
            std::fprintf(stderr, "uso: senha-suporte [aaaa-mm-dd] [--config PASTA]\n");
            return 2;
        }
    }
    if (!data) {
        std::printf("%s\n", SupportPasswordOfTheDay(suporte).c_str());
        return 0;
    }
    int y = 0;
    unsigned m = 0, d = 0;
    char resto = 0;
    if (std::sscanf(data, "%d-%u-%u%c", &y, &m, &d, &resto) != 3) {
        std::fprintf(stderr, "data inválida: %s (use aaaa-mm-dd)\n", data);
        return 2;
    }
    const std::chrono::year_month_day dia{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
    if (!dia.ok()) {
        std::fprintf(stderr, "data inválida: %s\n", data);
        return 2;
    }
    std::printf("%s\n", SupportPasswordOfTheDay(suporte, dia).c_str());
    return 0;
}
