// tef-sale: runs card sales through the TEF component and the data module's
// handlers on the system clock, as the checkout does, for trying a TEF
// manager by hand and for the crash tests.
//
//   tef-sale --home DIR --tef DIR [--gp dial|auttar|modular] [--valor V]...
//            [--estado V|L] [--confirmar-antes] [--imprimir]
//            [--parar-apos-aprovacao] [--documento D] [--tipo N]
//            [--espera-sleep MS]
//
// Without --valor it only initializes the client, which settles the pending
// transactions left by an earlier run. Questions are answered No.
#include "common/app/home.h"
#include "common/log/log.h"
#include "common/util/clock.h"
#include "payments/tef/tef_componente.h"
#include "payments/tef/tef_dm_handlers.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace zel::tef;

namespace {

int uso()
{
    std::cerr << "uso: tef-sale --home DIR --tef DIR [--gp dial|auttar|modular] [--valor V]... [--estado V|L]\n"
                 "                [--confirmar-antes] [--imprimir] [--parar-apos-aprovacao] [--documento D]\n"
                 "                [--tipo N] [--espera-sleep MS]\n";
    return 2;
}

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

} // namespace

int main(int argc, char **argv)
{
    zel::takeHomeOption(argc, argv);
    zel::SetLogProgramName("tef-sale");
    std::string pastaTef, gp = "dial", estado = "V", documento = "1";
    std::vector<double> valores;
    bool confirmarAntes = false, imprimir = false, parar = false;
    int tipo = 1, esperaSleep = 250;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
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
        std::cerr << e.what() << "\n";
        return uso();
    }
    if (pastaTef.empty() || (estado != "V" && estado != "L") || (gp != "dial" && gp != "auttar" && gp != "modular"))
        return uso();
    const TZarTEFDTipo tipoGP = gp == "auttar"    ? TZarTEFDTipo::gpTefAuttar
                                : gp == "modular" ? TZarTEFDTipo::gpCliSiTefModular
                                                  : TZarTEFDTipo::gpTefDial;

    TZarTEFD tefd{zel::systemClock()};
    TDMNFCeTef dm;
    dm.Ligar(tefd);
    tefd.OnExibeMsg = [](TZarTEFDOperacaoMensagem operacao, const std::string &mensagem, int &resultado) {
        std::cout << "MSG " << NomeDe(operacao) << ": " << mensagem << std::endl;
        resultado = 0;
    };
    try {
        tefd.SetEsperaSleep(esperaSleep);
        for (const auto &cliente : tefd.Clientes())
            cliente->DefinirPastaTef(pastaTef);
        tefd.SetGPAtual(tipoGP);
        tefd.ConfirmarAntesDosComprovantes = confirmarAntes;
        tefd.ImprimirViaClienteReduzida = true;
        dm.EstadoEcfTEF = estado == "L" ? TEstadoECFSimulado::tpsLivre : TEstadoECFSimulado::tpsVenda;
        tefd.Inicializar(tipoGP);
        std::cout << "INICIALIZADO" << std::endl;
        if (valores.empty())
            return 0;

        double subtotal = 0;
        for (double v : valores)
            subtotal += v;
        dm.ValorSubTotalTef = subtotal;
        dm.TipoTransacaoTef = tipo;
        double pago = 0;
        for (double v : valores) {
            dm.EstadoEcfTEF = TEstadoECFSimulado::tpsVenda;
            dm.ValorJaPago = pago;
            if (!tefd.CRT(v, "0", documento, 0)) {
                std::cout << "NAO APROVADO" << std::endl;
                continue;
            }
            const TZarTEFDResp &r = tefd.RespostasPendentes()[tefd.RespostasPendentes().Count() - 1];
            std::cout << "APROVADO NSU=" << r.NSU << " REDE=" << r.Rede << " VALOR=" << valor::FormataValor(v)
                      << std::endl;
            pago += v;
            dm.EstadoEcfTEF = TEstadoECFSimulado::tpsLivre;
        }
        if (parar) {
            std::cout << "PARADO" << std::endl;
            for (;;)
                ::pause();
        }
        if (imprimir) {
            tefd.ImprimirTransacoesPendentes();
            for (const std::string &via : dm.ViasTef)
                std::cout << "VIA\n" << via << std::flush;
        } else {
            tefd.CancelarTransacoesPendentes();
        }
    } catch (const std::exception &e) {
        std::cout << "ERRO: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
