// Prints an NF-e or nfeProc file through libferrant.so, as the checkout
// prints a receipt, into PDF files:
//
//   ferrant-print [--home DIR] --pdf FOLDER FILE.xml
//
// The library's settings come from Ferrant.ini of the home folder; the
// print destination is the PDF folder. Prints the files written and exits
// 0, or prints the library's message and exits 1 (2 for bad arguments).

#include "common/app/home.h"
#include "module/boundary/nfce_header.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace zel::ferrant;
namespace fs = std::filesystem;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ferrant-print [--home DIR] --pdf FOLDER FILE.xml\n");
    return 2;
}

std::set<fs::path> pdfs(const fs::path &folder)
{
    std::set<fs::path> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".pdf")
            out.insert(e.path());
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    zel::takeHomeOption(argc, argv);
    if (argc != 4 || std::strcmp(argv[1], "--pdf") != 0)
        return usage();
    const fs::path pasta = fs::absolute(argv[2]);
    const fs::path arquivo = argv[3];

    std::ifstream in(arquivo, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ferrant-print: não foi possível ler %s\n", arquivo.c_str());
        return 1;
    }
    std::ostringstream texto;
    texto << in.rdbuf();
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (!fs::is_directory(pasta)) {
        std::fprintf(stderr, "ferrant-print: pasta inválida %s\n", pasta.c_str());
        return 1;
    }

    // The library reads its settings from the home folder at its first
    // call: a private home of this run carries the host's Ferrant.ini with
    // the PDF folder as the destination.
    const fs::path casaOriginal = zel::homeFolder();
    const char *tmp = std::getenv("TMPDIR");
    std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/ferrant-print-XXXXXX";
    const char *casa = ::mkdtemp(modelo.data());
    if (!casa) {
        std::perror("ferrant-print: mkdtemp");
        return 1;
    }
    const fs::path casaTemp = casa;
    {
        std::string ini;
        std::ifstream original(casaOriginal / "Ferrant.ini", std::ios::binary);
        if (original) {
            std::ostringstream o;
            o << original.rdbuf();
            ini = o.str();
        }
        std::ofstream novo(casaTemp / "Ferrant.ini", std::ios::binary);
        // Of two equal keys the first one counts: the folder goes first.
        novo << "[Impressora]\nDestino=PDF:" << pasta.string() << "\n\n" << ini;
    }
    zel::setHomeFolder(casaTemp);

    const auto antes = pdfs(pasta);
    int rc = 0;
    {
        Ref<INFCe> nfce;
        if (!CreateNFCe(nfce.put())) {
            std::string msg;
            GetErrorStr(msg);
            std::fprintf(stderr, "ferrant-print: %s\n", msg.c_str());
            rc = 1;
        } else {
            const TStringStream stream = texto.str();
            if (!nfce->LoadFromStream(&stream)) {
                std::string msg = "nenhuma NF-e no arquivo";
                GetErrorStr(msg);
                std::fprintf(stderr, "ferrant-print: %s\n", msg.c_str());
                rc = 1;
            } else {
                nfce->Imprimir(0);
                if (GetHasError()) {
                    std::string msg;
                    GetErrorStr(msg);
                    std::fprintf(stderr, "ferrant-print: %s\n", msg.c_str());
                    rc = 1;
                }
            }
        }
    }
    for (const auto &p : pdfs(pasta))
        if (!antes.count(p))
            std::printf("%s\n", p.c_str());
    fs::remove_all(casaTemp, ec);
    return rc;
}
