// pos-print: sends tagged UTF-8 text (a file or standard input) to a receipt
// printer, or reads its status or information. For support staff.
//
//   pos-print --porta P --modelo N [--pagina-codigo pc850] [--status | --info] [FILE]

#include "module/printer/pos_printer.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace zel::printer;

namespace {

int Usage()
{
    std::cerr << "uso: pos-print --porta P --modelo N [--pagina-codigo pc850] [--status | --info] [ARQUIVO]\n"
                 "  P: RAW:fila, RAW:, *, TCP:host[:porta], COMn, /dev/ttyX, LPTn, FILE:caminho, /dev/usb/lpN\n"
                 "  N: 0 Texto, 1 EscPosEpson, 2 EscBematech, 3 EscDaruma, 4 EscElgin, 5 EscDiebold,\n"
                 "     6 EscEpsonP2, 7 CustomPos, 8 EscPosStar, 9 EscZJiang, 10 EscGPrinter, 11 EscDatecs,\n"
                 "     12 EscSunmi\n"
                 "  páginas: pcNone, pc437, pc850, pc852, pc860, pcUTF8, pc1252\n";
    return 2;
}

bool ParsePagina(const std::string &text, TZarPosPaginaCodigo &out)
{
    static const std::pair<const char *, TZarPosPaginaCodigo> names[] = {
        {"pcnone", pcNone}, {"pc437", pc437}, {"pc850", pc850},   {"pc852", pc852},
        {"pc860", pc860},   {"pcutf8", pcUTF8}, {"pc1252", pc1252}};
    std::string lower = text;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto &[name, value] : names)
        if (lower == name) {
            out = value;
            return true;
        }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    std::string porta, arquivo;
    int modelo = -1;
    TZarPosPaginaCodigo pagina = pc850;
    bool status = false, info = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(a);
            return argv[++i];
        };
        try {
            if (a == "--porta")
                porta = value();
            else if (a == "--modelo") {
                const std::string v = value();
                std::size_t used = 0;
                modelo = std::stoi(v, &used);
                if (used != v.size() || modelo < 0 || modelo > 12)
                    return Usage();
            } else if (a == "--pagina-codigo") {
                if (!ParsePagina(value(), pagina))
                    return Usage();
            } else if (a == "--status")
                status = true;
            else if (a == "--info")
                info = true;
            else if (a == "--help" || a == "-h")
                return Usage(), 0;
            else if (!a.empty() && a[0] == '-' && a != "-")
                return Usage();
            else if (arquivo.empty())
                arquivo = a;
            else
                return Usage();
        } catch (const std::exception &) {
            return Usage();
        }
    }
    if (porta.empty() || modelo < 0 || (status && info))
        return Usage();

    try {
        TZarPosPrinter printer;
        printer.SetModelo(modelo);
        printer.SetPorta(porta);
        printer.PaginaDeCodigo = pagina;
        if (status) {
            const TZarPosPrinterStatus st = printer.LerStatusImpressora(1);
            std::string names;
            for (int s = stErro; s <= stBOF; ++s)
                if (st.Has(static_cast<TZarPosTipoStatus>(s)))
                    names += (names.empty() ? "" : ", ") + std::string(StatusName(static_cast<TZarPosTipoStatus>(s)));
            std::cout << (names.empty() ? "OK" : names) << "\n";
            return st.Has(stErroLeitura) ? 1 : 0;
        }
        if (info) {
            std::cout << printer.LerInfoImpressora();
            return 0;
        }
        std::string text;
        if (arquivo.empty() || arquivo == "-") {
            std::ostringstream in;
            in << std::cin.rdbuf();
            text = in.str();
        } else {
            std::ifstream in(arquivo, std::ios::binary);
            if (!in) {
                std::cerr << "Arquivo: " << arquivo << " não encontrado\n";
                return 1;
            }
            std::ostringstream s;
            s << in.rdbuf();
            text = s.str();
        }
        printer.ControlePorta = true;
        printer.Ativar();
        printer.Imprimir(text);
        printer.Desativar();
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
