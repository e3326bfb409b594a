// pos-print: sends tagged UTF-8 text (a file or standard input) to a receipt
// printer, reads its status or information, or prints a cheque in its
// document station. For support staff.
//
//   pos-print [--home DIR] --porta P --modelo N [--pagina-codigo pc850] [--status | --info] [FILE]
//   pos-print ... --cheque BANCO VALOR DATA FAVORECIDO CIDADE [--cmc7] [--espera SEGUNDOS]
//
// "DLL[:marca]" ports load the maker's library named in Ferrant.ini [USB]
// of the home folder.

#include "common/app/home.h"
#include "common/util/datetime.h"
#include "module/boundary/ferrant_settings.h"
#include "module/printer/pos_printer.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace zel::printer;

namespace {

// Returns 2, so a bad command line can leave main with `return Usage()`; the --help branch throws
// that 2 away with the comma operator and exits 0. The text goes to standard error in both cases.
int Usage()
{
    std::cerr << "uso: pos-print [--home DIR] --porta P --modelo N [--pagina-codigo pc850] [--status | --info] "
                 "[ARQUIVO]\n"
                 "     pos-print ... --cheque BANCO VALOR DATA FAVORECIDO CIDADE [--cmc7] [--espera SEGUNDOS]\n"
                 "  P: RAW:fila, RAW:, *, TCP:host[:porta], COMn, /dev/ttyX, LPTn, FILE:caminho, /dev/usb/lpN,\n"
                 "     DLL[:ELGIN|EPSON]\n"
                 "  VALOR: 1234,50 ou 1234.50; DATA: dd/mm/aaaa\n"
                 "  N: 0 Texto, 1 EscPosEpson, 2 EscBematech, 3 EscDaruma, 4 EscElgin, 5 EscDiebold,\n"
                 "     6 EscEpsonP2, 7 CustomPos, 8 EscPosStar, 9 EscZJiang, 10 EscGPrinter, 11 EscDatecs,\n"
                 "     12 EscSunmi\n"
                 "  páginas: pcNone, pc437, pc850, pc852, pc860, pcUTF8, pc1252\n";
    return 2;
}

// Matches without regard to case, so "PC850" and "pc850" are the same. An unknown name returns
// false and leaves out as it was.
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

// The comma becomes a dot first, so "1234,50" and "1234.50" both give 1234.5. A thousands
// separator is not understood: "1.234,50" turns into "1.234.50", has two dots and is refused.
bool ParseValor(std::string text, double &out)
{
    for (char &c : text)
        if (c == ',')
            c = '.';
    // The character set keeps out signs, exponents and words such as "inf", some of which
    // from_chars would accept.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.'))
        return false;
    // Locale-free: "." is the separator whatever the machine's settings.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // A lone "." passes the filter above but holds no number, so from_chars reports an error and
    // it is refused here.
    return ec == std::errc{} && end == text.data() + text.size();
}

// Filled while main reads the arguments. The five values of --cheque arrive together, while cmc7
// and espera come from options of their own and may stand before or after it.
struct Cheque {
    int banco = 0;
    double valor = 0, data = 0;
    std::string favorecido, cidade;
    bool cmc7 = false;
    // Seconds, held to 0..3600 by the argument loop.
    int espera = 0;
};

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the loop: that has no branch for --home and would answer it with the
    // usage text.
    zel::takeHomeOption(argc, argv);
    std::string porta, arquivo;
    bool cheque = false;
    Cheque ch;
    // -1 means "not given", because 0 is a valid model.
    int modelo = -1;
    TZarPosPaginaCodigo pagina = pc850;
    bool status = false, info = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current option and moves i past it, so the loop does not
        // see it again. When none is left it throws, and the catch at the end of the loop body
        // turns that into the usage text.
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
                // stoi stops at the first character that is not part of the number: "4x" gives 4
                // with used 1 against a size of 2, and is refused.
                if (used != v.size() || modelo < 0 || modelo > 12)
                    return Usage();
            } else if (a == "--pagina-codigo") {
                if (!ParsePagina(value(), pagina))
                    return Usage();
            } else if (a == "--cheque") {
                cheque = true;
                std::size_t used = 0;
                const std::string banco = value();
                ch.banco = std::stoi(banco, &used);
                // Each value() call consumes one argument and || runs left to right, so this order
                // is the order of the command line: VALOR, then DATA. After a failure the rest
                // stays unread, which is harmless because the run ends.
                if (used != banco.size() || ch.banco <= 0 || !ParseValor(value(), ch.valor) ||
                    !zel::TryStrToDate(value(), ch.data))
                    return Usage();
                ch.favorecido = value();
                ch.cidade = value();
            } else if (a == "--cmc7") {
                ch.cmc7 = true;
            } else if (a == "--espera") {
                const std::string v = value();
                std::size_t used = 0;
                ch.espera = std::stoi(v, &used);
                if (used != v.size() || ch.espera < 0 || ch.espera > 3600)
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
            // Covers value() running out of arguments as well as stoi meeting text that is no
            // number or one too large for an int.
            return Usage();
        }
    }
    // Port and model are needed even for --status and --info. Those two exclude each other, and a
    // cheque goes with neither of them nor with a file.
    if (porta.empty() || modelo < 0 || (status && info) || (cheque && (status || info || !arquivo.empty())))
        return Usage();

    try {
        const auto settings = zel::ferrant::TFerrantSettings::Load(zel::homeFolder());
        // An empty setting stays empty; joined to the home folder it would become the folder
        // itself and look like a configured path.
        auto biblioteca = [](const std::string &p) { return p.empty() ? p : (zel::homeFolder() / p).string(); };
        SetBibliotecaUSB("ELGIN", biblioteca(settings.usb.Elgin));
        SetBibliotecaUSB("EPSON", biblioteca(settings.usb.Epson));
        TZarPosPrinter printer;
        printer.SetModelo(modelo);
        printer.SetPorta(porta);
        printer.PaginaDeCodigo = pagina;
        if (status) {
            const TZarPosPrinterStatus st = printer.LerStatusImpressora(1);
            std::string names;
            // Walks the enumerators by number, so a state placed outside stErro..stBOF would not
            // be listed.
            for (int s = stErro; s <= stBOF; ++s)
                if (st.Has(static_cast<TZarPosTipoStatus>(s)))
                    names += (names.empty() ? "" : ", ") + std::string(StatusName(static_cast<TZarPosTipoStatus>(s)));
            std::cout << (names.empty() ? "OK" : names) << "\n";
            // Only a failed reading makes the exit code 1. Other states are printed by name and
            // still exit 0, so a script has to read the text to learn of them.
            return st.Has(stErroLeitura) ? 1 : 0;
        }
        if (info) {
            std::cout << printer.LerInfoImpressora();
            return 0;
        }
        if (cheque) {
            printer.ControlePorta = true;
            printer.Ativar();
            bool cancelado = false;
            // The flag is captured by reference and, once set, stays set through later calls. The
            // last parameter is left untouched, so this callback only observes and makes no
            // decision about the wait.
            printer.OnAguardarCheque = [&cancelado](TZarPosPrinterStatus, TZarPosOperacaoCheque op, bool &) {
                cancelado = cancelado || op == agcCancelado;
            };
            printer.ImprimirCheque(ch.banco, ch.valor, ch.data, ch.favorecido, ch.cidade, {}, ch.cmc7, ch.espera);
            printer.Desativar();
            // Looked at after Desativar, so a cancelled cheque also goes through the normal
            // closing of the printer.
            if (cancelado) {
                std::cerr << "Cheque não inserido: impressão cancelada\n";
                return 1;
            }
            return 0;
        }
        std::string text;
        // "-" gets here as a file name because the option check in the loop lets it through. Empty
        // input is no error: text stays empty and is still handed to Imprimir.
        if (arquivo.empty() || arquivo == "-") {
            std::ostringstream in;
            in << std::cin.rdbuf();
            text = in.str();
        } else {
            // Binary mode keeps line endings as they are in the file on Windows too.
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
        // Failures in loading the settings, opening the port or printing end here with 1, apart
        // from the 2 of a bad command line.
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
