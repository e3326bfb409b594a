// fault-agent --banco FILE --porta N --porta-retaguarda N [--home DIR]
//             (--carga-completa | --carga-alterados | --enviar-vendas)
//
// The sync agent's core run once without a window, as the crash harness
// kills and restarts it: asks the store server for a full or changed-only
// load (and confirms the changed-only load it applied) or sends the
// finished sales, waits for the answer to be applied and exits 0 when the
// agent reports success, 1 when it reports a failure or nothing comes within
// a minute, 3 when the link to the store server drops, 2 on bad arguments.

#include "common/app/home.h"
#include "common/entities/secret_columns.h"
#include "common/log/log.h"
#include "common/util/clock.h"
#include "sync_agent/lumaro_core.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

class PrintingView : public zel::lumaro::ILumaroView {
public:
    void ShowProgressRow(int row, bool isError, const std::string &text) override
    {
        if (!text.empty())
            print("linha " + std::to_string(row) + (isError ? " (erro): " : ": ") + text);
    }
    void PrepareProgressPanel(bool) override {}
    void LoadingIncrement(int) override {}
    void ResetLoading() override {}
    void ShowStrip(bool, bool) override {}
    void Mensagem(const std::string &text) override
    {
        print(text);
        if (text == "Carga concluída com sucesso !!" || text == "Integração realizada com Sucesso !!")
            sucesso = true;
        else
            falha = true;
    }
    void NotifyIntegrationError(const std::string &text) override
    {
        print(text);
        falha = true;
    }
    void HabilitaImportacao() override {}

    std::atomic<bool> sucesso{false};
    std::atomic<bool> falha{false};

private:
    void print(const std::string &text)
    {
        std::lock_guard lock(m_mutex);
        std::cout << text << std::endl;
    }
    std::mutex m_mutex;
};

int uso()
{
    std::cerr << "uso: fault-agent --banco ARQUIVO --porta N --porta-retaguarda N [--home PASTA]"
                 " (--carga-completa | --carga-alterados | --enviar-vendas)\n";
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string banco, home, acao;
    int porta = 0, portaRetaguarda = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool temValor = i + 1 < argc;
        if (arg == "--banco" && temValor)
            banco = argv[++i];
        else if (arg == "--home" && temValor)
            home = argv[++i];
        else if (arg == "--porta" && temValor)
            porta = std::atoi(argv[++i]);
        else if (arg == "--porta-retaguarda" && temValor)
            portaRetaguarda = std::atoi(argv[++i]);
        else if (arg == "--carga-completa" || arg == "--carga-alterados" || arg == "--enviar-vendas")
            acao = arg;
        else
            return uso();
    }
    if (banco.empty() || acao.empty() || porta <= 0 || porta > 65535 || portaRetaguarda < 0 || portaRetaguarda > 65535)
        return uso();
    if (!home.empty())
        zel::setHomeFolder(home);
    zel::SetLogProgramName("Lumaro");

    zel::db::ConnectionParams local;
    local.database = banco;
    zel::entities::EnableSecretEncryption(banco);
    zel::lumaro::TLumaroSettings settings;
    settings.portaServidor = static_cast<std::uint16_t>(porta);
    settings.portaRetaguarda = static_cast<std::uint16_t>(portaRetaguarda);
    if (!home.empty())
        settings.chaveLoja = zel::net::StoreKey::FromFolder(home);
    PrintingView view;
    int codigo = 1;
    {
        zel::lumaro::TLumaroCore core(local, settings, zel::systemClock(), view);
        if (!core.CarregaConfiguracao()) {
            std::cerr << "sem configuração ativa\n";
            return 1;
        }
        // The window links at its start; the upload waits for the link.
        if (!core.ConectaServicoServidor(core.Host(), settings.portaServidor)) {
            std::cout << "sem ligação com o servidor" << std::endl;
            core.Encerrar();
            return 3;
        }
        const std::string recusa = acao == "--carga-completa"    ? core.CargaCompleta()
                                   : acao == "--carga-alterados" ? core.CargaAlterados()
                                                                 : core.EnviarVendas();
        if (!recusa.empty()) {
            std::cerr << recusa << "\n";
            return 1;
        }
        const auto fim = std::chrono::steady_clock::now() + 60s;
        // A link that was up and dropped (the store server died) is given
        // half a second before the run counts as failed.
        bool ligado = false;
        auto caiu = std::chrono::steady_clock::time_point{};
        bool perdido = false;
        while (!view.sucesso && !view.falha && std::chrono::steady_clock::now() < fim) {
            const bool agora = core.Conectado();
            if (agora) {
                ligado = true;
                caiu = {};
            } else if (ligado) {
                if (caiu == std::chrono::steady_clock::time_point{})
                    caiu = std::chrono::steady_clock::now();
                else if (std::chrono::steady_clock::now() - caiu > 500ms) {
                    perdido = true;
                    break;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        if (perdido) {
            std::cout << "ligação com o servidor perdida" << std::endl;
            core.Encerrar();
            return 3;
        }
        // The worker clears its flags last, once everything is shown.
        while (core.IsProcessing() && std::chrono::steady_clock::now() < fim)
            std::this_thread::sleep_for(10ms);
        codigo = view.sucesso && !view.falha ? 0 : 1;
        core.Encerrar();
    }
    return codigo;
}
