// tef-sale: runs card sales through the TEF component and the data module's
// handlers on the system clock, as the checkout does, for trying a TEF
// manager by hand and for the crash tests.
//
//   tef-sale --home DIR --tef DIR [--gp dial|auttar|modular] [--valor V]...
//            [--estado V|L] [--confirmar-antes] [--imprimir]
//            [--parar-apos-aprovacao] [--documento D] [--tipo N]
//            [--espera-sleep MS] [--log FILE]
//   tef-sale --home DIR --gp clisitef --lib PATH [--respostas R1,R2,...]
//            [--loja L] [--ip IP] [--terminal T] [--cnpj C] [--cnpj-sh C] ...
//
// Without --valor it only initializes the client, which settles the pending
// transactions left by an earlier run. Questions are answered No. The
// CliSiTef client loads the SiTef library PATH and takes the answers to its
// menus (the option's code, the text before ":") and typed fields from
// --respostas, in order; when they run out a menu or field is abandoned.
// --log writes the TEF log to FILE, with the contents exchanged.
#include "common/app/home.h"
#include "common/log/log.h"
#include "common/util/clock.h"
#include "payments/tef/tef_clisitef.h"
#include "payments/tef/tef_componente.h"
#include "payments/tef/tef_dm_handlers.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace zel::tef;

namespace {

// Drives one simulated checkout from the command line. main() reads the options, links the TEF
// component to the data module's handlers, initializes the chosen client and then requests one
// card payment per --valor. What was approved is then printed, cancelled, or left untouched while
// the process sleeps until it is killed. Everything that affects settling is set before
// Inicializar(), because that call already deals with the transactions of an earlier run. Progress
// goes to stdout as short marked lines that a test can search for.
int uso()
{
    std::cerr << "uso: tef-sale --home DIR --tef DIR [--gp dial|auttar|modular] [--valor V]... [--estado V|L]\n"
                 "                [--confirmar-antes] [--imprimir] [--parar-apos-aprovacao] [--documento D]\n"
                 "                [--tipo N] [--espera-sleep MS] [--log FILE]\n"
                 "       tef-sale --home DIR --gp clisitef --lib PATH [--respostas R1,R2,...] [--loja L] [--ip IP]\n"
                 "                [--terminal T] [--cnpj C] [--cnpj-sh C] [--valor V]... [--estado V|L] ...\n";
    // Kept apart from 1, which means that the run itself failed.
    return 2;
}

// Accepts a comma or a point as the decimal mark: "10,50" gives 10.5. The whole text must be a
// number, so "10x" is refused, and so is "1.234,50", which becomes "1.234.50" and stops at the
// second point.
double lerValor(std::string texto)
{
    for (char &c : texto)
        if (c == ',')
            c = '.';
    char *fim = nullptr;
    const double v = std::strtod(texto.c_str(), &fim);
    if (!fim || *fim != '\0')
        throw std::invalid_argument("valor inválido: " + texto);
    return v;
}

// Keeps empty parts, because answers are matched by position: "1,,2" gives "1", "" and "2", and a
// trailing comma adds an empty last one.
std::vector<std::string> dividir(const std::string &texto)
{
    std::vector<std::string> partes;
    std::size_t inicio = 0;
    for (;;) {
        const std::size_t virgula = texto.find(',', inicio);
        partes.push_back(texto.substr(inicio, virgula == std::string::npos ? virgula : virgula - inicio));
        if (virgula == std::string::npos)
            return partes;
        // May equal the text's length after a trailing comma; substr() accepts that and returns an
        // empty part.
        inicio = virgula + 1;
    }
}

void configurarCliSiTef(TZarTEFDCliSiTef &cliente, const std::string &biblioteca, const std::string &loja,
                        const std::string &ip, const std::string &terminal, const std::string &cnpj,
                        const std::string &cnpjSH, const std::vector<std::string> &respostas)
{
    // Made absolute first, since a bare file name has no parent folder to put in PathDLL.
    const std::filesystem::path caminho = std::filesystem::absolute(biblioteca);
    cliente.API().PathDLL = caminho.parent_path().string();
    cliente.API().NomeDLL = caminho.filename().string();
    cliente.CodigoLoja = loja;
    cliente.EnderecoIP = ip;
    cliente.NumeroTerminal = terminal;
    cliente.CNPJEstabelecimento = cnpj;
    cliente.CNPJSoftwareHouse = cnpjSH;
    // Shared by both callbacks, so menus and fields draw from one sequence, and it stays alive
    // after this function returns. With a copy in each, a menu and a field would both get the
    // first answer.
    auto fila = std::make_shared<std::vector<std::string>>(respostas);
    auto proxima = [fila](std::string &resposta) {
        if (fila->empty())
            return false;
        resposta = fila->front();
        fila->erase(fila->begin());
        return true;
    };
    cliente.OnExibeMenu = [proxima](const std::string &titulo, const std::vector<std::string> &opcoes, int &item,
                                    bool &) {
        std::cout << "MENU " << titulo << ":";
        for (const std::string &o : opcoes)
            std::cout << " [" << o << "]";
        std::cout << std::endl;
        std::string codigo;
        if (!proxima(codigo))
            return;
        // The answer is compared with the option's code but item receives its position from zero:
        // "2" against "1:A Vista" and "2:Parcelado" sets 1. An option without a colon is compared
        // whole, and an answer that matches nothing leaves item as it came.
        for (std::size_t i = 0; i < opcoes.size(); ++i)
            if (opcoes[i].substr(0, opcoes[i].find(':')) == codigo)
                item = static_cast<int>(i);
    };
    cliente.OnObtemCampo = [proxima](const std::string &titulo, int, int, int tipoCampo, TZarTEFDCliSiTefOperacaoCampo,
                                     std::string &resposta, bool &digitado, bool &) {
        // The typed text is not printed: it may be card data.
        std::cout << "CAMPO " << tipoCampo << ": " << titulo << std::endl;
        // An empty answer still counts as typed; only an exhausted list gives false.
        digitado = proxima(resposta);
    };
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before the loop below, which does not know --home and would answer it with the
    // usage text.
    zel::takeHomeOption(argc, argv);
    zel::SetLogProgramName("tef-sale");
    std::string pastaTef, gp = "dial", estado = "V", documento = "1";
    std::vector<double> valores;
    bool confirmarAntes = false, imprimir = false, parar = false;
    int tipo = 1, esperaSleep = 250;
    std::string arquivoLog;
    std::string biblioteca, loja = "00000000", ip = "127.0.0.1", terminal = "ZL000001", cnpj, cnpjSH;
    std::vector<std::string> respostas;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // Advances the loop's own index, so the value is not read again as an option. It is
            // taken as it stands, even when it begins with "--".
            auto proximo = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument("falta o valor de " + a);
                return argv[++i];
            };
            if (a == "--tef")
                pastaTef = proximo();
            else if (a == "--gp")
                gp = proximo();
            else if (a == "--valor")
                valores.push_back(lerValor(proximo()));
            else if (a == "--estado")
                estado = proximo();
            else if (a == "--documento")
                documento = proximo();
            else if (a == "--tipo")
                tipo = std::stoi(proximo());
            else if (a == "--espera-sleep")
                esperaSleep = std::stoi(proximo());
            else if (a == "--log")
                arquivoLog = proximo();
            else if (a == "--lib")
                biblioteca = proximo();
            else if (a == "--respostas")
                respostas = dividir(proximo());
            else if (a == "--loja")
                loja = proximo();
            else if (a == "--ip")
                ip = proximo();
            else if (a == "--terminal")
                terminal = proximo();
            else if (a == "--cnpj")
                cnpj = proximo();
            else if (a == "--cnpj-sh")
                cnpjSH = proximo();
            else if (a == "--confirmar-antes")
                confirmarAntes = true;
            else if (a == "--imprimir")
                imprimir = true;
            else if (a == "--parar-apos-aprovacao")
                parar = true;
            else
                return uso();
        }
    } catch (const std::exception &e) {
        // Reached by a missing value, a malformed amount or a number that std::stoi rejects.
        std::cerr << e.what() << "\n";
        return uso();
    }
    const bool cliSiTef = gp == "clisitef";
    // CliSiTef is reached through a library and needs --lib; the other managers exchange files and
    // need --tef. Checking the name here keeps an unknown one from falling through to dial below.
    if ((cliSiTef ? biblioteca.empty() : pastaTef.empty()) || (estado != "V" && estado != "L") ||
        (gp != "dial" && gp != "auttar" && gp != "modular" && !cliSiTef))
        return uso();
    const TZarTEFDTipo tipoGP = gp == "auttar"    ? TZarTEFDTipo::gpTefAuttar
                                : gp == "modular" ? TZarTEFDTipo::gpCliSiTefModular
                                : cliSiTef        ? TZarTEFDTipo::gpCliSiTef
                                                  : TZarTEFDTipo::gpTefDial;

    TZarTEFD tefd{zel::systemClock()};
    TDMNFCeTef dm;
    dm.Ligar(tefd);
    // Assigned after Ligar(), so this handler is the one that stays. The 0 is the answer No to any
    // question.
    tefd.OnExibeMsg = [](TZarTEFDOperacaoMensagem operacao, const std::string &mensagem, int &resultado) {
        std::cout << "MSG " << NomeDe(operacao) << ": " << mensagem << std::endl;
        resultado = 0;
    };
    try {
        tefd.SetEsperaSleep(esperaSleep);
        if (!pastaTef.empty())
            for (const auto &cliente : tefd.Clientes())
                cliente->DefinirPastaTef(pastaTef);
        if (!arquivoLog.empty()) {
            tefd.SetArqLOG(arquivoLog);
            for (const auto &cliente : tefd.Clientes())
                cliente->LogDebug = true;
        }
        if (cliSiTef)
            configurarCliSiTef(tefd.TEFCliSiTef(), biblioteca, loja, ip, terminal, cnpj, cnpjSH, respostas);
        tefd.SetGPAtual(tipoGP);
        tefd.ConfirmarAntesDosComprovantes = confirmarAntes;
        tefd.ImprimirViaClienteReduzida = true;
        // The state that the settling inside Inicializar() finds. In the crash tests V gets an
        // approved sale undone, while L together with --confirmar-antes gets it confirmed.
        dm.EstadoEcfTEF = estado == "L" ? TEstadoECFSimulado::tpsLivre : TEstadoECFSimulado::tpsVenda;
        tefd.Inicializar(tipoGP);
        std::cout << "INICIALIZADO" << std::endl;
        if (valores.empty())
            return 0;

        // The sale's total is known before the first card. For --valor 30 --valor 20 the subtotal
        // is 50 in both requests, and ValorJaPago is 0 in the first and 30 in the second, or still
        // 0 if the first was refused.
        double subtotal = 0;
        for (double v : valores)
            subtotal += v;
        dm.ValorSubTotalTef = subtotal;
        dm.TipoTransacaoTef = tipo;
        double pago = 0;
        for (double v : valores) {
            // Set again for each card, because an approval leaves the state at tpsLivre.
            dm.EstadoEcfTEF = TEstadoECFSimulado::tpsVenda;
            dm.ValorJaPago = pago;
            // A refusal does not end the run: the next value is still tried and the exit code
            // stays 0.
            if (!tefd.CRT(v, "0", documento, 0)) {
                std::cout << "NAO APROVADO" << std::endl;
                continue;
            }
            // Relies on CRT() having added the approved transaction at the end of the pending
            // list.
            const TZarTEFDResp &r = tefd.RespostasPendentes()[tefd.RespostasPendentes().Count() - 1];
            std::cout << "APROVADO NSU=" << r.NSU << " REDE=" << r.Rede << " VALOR=" << valor::FormataValor(v)
                      << std::endl;
            pago += v;
            dm.EstadoEcfTEF = TEstadoECFSimulado::tpsLivre;
        }
        if (parar) {
            // std::endl matters here: stdout to a file is buffered, and without the flush the word
            // would never get there while the process sleeps. pause() returns after a handled
            // signal, hence the loop.
            std::cout << "PARADO" << std::endl;
            for (;;)
                ::pause();
        }
        if (imprimir) {
            tefd.ImprimirTransacoesPendentes();
            for (const std::string &via : dm.ViasTef)
                std::cout << "VIA\n" << via << std::flush;
        } else {
            // Without --imprimir the approved payments are cancelled, so a trial run does not keep
            // them.
            tefd.CancelarTransacoesPendentes();
        }
    } catch (const std::exception &e) {
        // An exception skips the printing and cancelling above, so approvals still pending are
        // left to the next start.
        std::cout << "ERRO: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
