// How a one-shot action's outcome is read from what the core shows.

#include "sync_agent/acao_unica.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zel::lumaro {
namespace {

// One scripted run of the core: what it shows, and the result `Aguarda` must then give.
struct Caso {
    const char *nome;
    // Runs to its end before the wait starts, so the view has to remember what it was shown.
    std::function<void(ILumaroView &)> mostra;
    bool aplicada;
};

TEST(AcaoUnica, TheOutcomeComesFromTheRowsAndMessages)
{
    const std::vector<Caso> casos = {
        {"last row without error", [](ILumaroView &v) {
             v.ShowProgressRow(1, false, "");
             v.ShowProgressRow(6, false, "Inserção de dados concluída.");
             v.ShowProgressRow(8, false, "Carga Finalizada.");
             v.Mensagem("Carga concluída com sucesso !!");   // after the end: still applied
         }, true},
        {"an error row", [](ILumaroView &v) {
             v.ShowProgressRow(6, true, "Erro na inserção dos dados no PDV.");
             // The closing row carries no error, yet the earlier error row still decides the
             // outcome.
             v.ShowProgressRow(8, false, "");
         }, false},
        {"a message before the end", [](ILumaroView &v) { v.Mensagem("Aguarde !!"); }, false},
        {"a notification", [](ILumaroView &v) { v.NotifyIntegrationError("Ocorreram erros"); }, false},
    };
    for (const Caso &c : casos) {
        TAcaoUnicaView view;
        c.mostra(view);
        // The core is reported busy throughout, so going idle can't be what ends the wait.
        EXPECT_EQ(view.Aguarda([] { return true; }, 2000), c.aplicada) << c.nome;
    }
}

TEST(AcaoUnica, ACoreThatGoesIdleWithoutTheLastRowOrNeverAnswersFails)
{
    TAcaoUnicaView idle;
    std::atomic<int> chamadas{0};
    // Busy twice, then idle for good without having shown the end.
    EXPECT_FALSE(idle.Aguarda([&] { return ++chamadas <= 2; }, 5000));

    TAcaoUnicaView mudo;
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_FALSE(mudo.Aguarda([] { return true; }, 200));
    // Only the lower bound is checked: a slow machine may take longer than 200 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(200));
    EXPECT_NE(mudo.Erro().find("tempo limite"), std::string::npos);

    // The end shown from another thread while it waits.
    TAcaoUnicaView outro;
    std::thread t([&] {
        // Lets the wait normally begin first; a row shown before it would count as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        outro.ShowProgressRow(8, false, "Integração de dados concluída.");
    });
    // EXPECT rather than ASSERT: returning here would destroy a thread still joinable, which
    // terminates the program.
    EXPECT_TRUE(outro.Aguarda([] { return true; }, 5000));
    t.join();
}

TEST(AcaoUnica, SocketWords)
{
    EXPECT_EQ(AcaoDaPalavra("carga-completa"), TAcaoUnica::CargaCompleta);
    EXPECT_EQ(AcaoDaPalavra("enviar-vendas"), TAcaoUnica::EnviarVendas);
    // An unknown word gives no action instead of falling back to one.
    EXPECT_EQ(AcaoDaPalavra("show"), std::nullopt);
    // Compares the characters; EXPECT_EQ would compare pointers.
    EXPECT_STREQ(PalavraAcao(TAcaoUnica::EnviarVendas), "enviar-vendas");
}

} // namespace
} // namespace zel::lumaro
