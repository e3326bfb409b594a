// fake-lumaro: the sync agent's stand-in for the checkout's tests.
//
//   fake-lumaro ARGS...        appends its arguments, one per line, to the
//                              file named by ZEL_FAKE_LUMARO_ARGS, and ends
//   fake-lumaro --segurar      holds the agent's presence ("FMTfrmConfigPDV")
//                              for at most 60 seconds, or until killed

#include "common/app/presence.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--segurar") == 0) {
        zel::presence::PresenceServer presenca(zel::presence::kAgentWindow);
        std::cout << "pronto" << std::endl;
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    const char *arquivo = std::getenv("ZEL_FAKE_LUMARO_ARGS");
    if (!arquivo)
        return 1;
    std::ofstream out(arquivo, std::ios::app);
    for (int i = 1; i < argc; ++i)
        out << argv[i] << '\n';
    out << "--\n";
    return 0;
}
