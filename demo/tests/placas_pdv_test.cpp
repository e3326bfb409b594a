// The checkout's PC told apart from a PC made from its disk image while its
// network cards come and go: the demonstration store runs in a mount
// namespace of the test's own whose /sys/class/net is a folder the test
// changes (a USB card plugged in and pulled out, a card renamed, brought
// down, re-addressed). The checkout's start question is asked by the
// checkout's own code in this process; the sync agent and the store server
// run as the store runs them.

#include "checkout/sale/confere_pdv.h"
#include "checkout/sale/credit_limit.h"
#include "common/db/connection.h"
#include "testing/demo_store/demo_store.h"
#include "testing/placas_rede.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zel::demo::test {
namespace {

namespace fs = std::filesystem;

// The checkout in `pasta` at its start: the refusal it would show, if any.
std::optional<std::string> perguntaNoInicio(const fs::path &pasta)
{
    db::ConnectionParams banco;
    banco.database = (pasta / "DADOS" / "ZELOFF.FDB").string();
    db::Connection c = db::Connection::open(banco);
    return checkout::PontoVendaDeOutraCopia(c, checkout::LoadLimiteSettings(pasta.string()), pasta);
}

// Before each sale: the kept refusal, if any.
std::optional<std::string> antesDaVenda(const fs::path &pasta)
{
    db::ConnectionParams banco;
    banco.database = (pasta / "DADOS" / "ZELOFF.FDB").string();
    db::Connection c = db::Connection::open(banco);
    return checkout::RecusaGuardada(c, pasta);
}

// The checkout's folder as an image carries it to another PC.
fs::path copiaDoPdv(const testing::DemoStore &store, const fs::path &destino)
{
    fs::create_directories(destino.parent_path());
    fs::copy(store.checkoutHome(), destino, fs::copy_options::recursive);
    fs::remove_all(destino / ".run");
    fs::remove_all(destino / "Log");
    return destino;
}

class PlacasDoPdv : public ::testing::Test {
protected:
    void SetUp() override
    {
        placas.poe("eth0", "52:54:00:12:34:56");
        placas.poe("wlan0", "a4:5e:60:aa:bb:cc");
        placas.poe("lo", "00:00:00:00:00:00", "0", "");
        std::string motivo;
        if (!testing::VePlacasEm(placas.net(), &motivo))
            GTEST_SKIP() << motivo;
        montado = true;
        store = std::make_unique<testing::DemoStore>(testing::DemoStoreOptions{home.path()});
        ASSERT_NO_THROW(store->start());
    }
    void TearDown() override
    {
        store.reset();
        // Only ever the test's own namespace.
        if (montado)
            ::umount2("/sys/class/net", MNT_DETACH);
    }
    int agente(const fs::path &pasta, const std::string &nome, const std::string &passo, int esperaMs = 120000)
    {
        fs::create_directories(pasta.parent_path() / "run");
        fs::permissions(pasta.parent_path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        return store->runToEnd(nome, {store->program("lumaro").string(), "--home", pasta.string(), passo}, esperaMs,
                               {"ZEL_RUNTIME_DIR=" + (pasta.parent_path() / "run").string(),
                                "QT_QPA_PLATFORM=offscreen"});
    }
    int libera()
    {
        return store->runToEnd("halvex-libera",
                               {store->program("halvex").string(), "--home", (store->home() / "Halvex").string(),
                                "--libera-ponto-venda", "001"},
                               60000);
    }

    testing::TempDir home{"zel-placas-pdv"};
    testing::Placas placas{home.path() / "sys"};
    std::unique_ptr<testing::DemoStore> store;
    bool montado = false;
};

// The genuine PC holds 001; a USB Wi-Fi card plugged in, its Wi-Fi card's
// address made up at the start, a card renamed or brought down, the dongle
// pulled out: it sells and loads throughout. A PC made from its image,
// whose cards are all others, stays refused.
TEST_F(PlacasDoPdv, TheGenuinePcStaysItselfWhileItsCardsChangeAndACopyStaysRefused)
{
    const fs::path pdv = store->checkoutHome();
    const auto recusaDe = [](const std::optional<std::string> &r) { return r.value_or("(aceito)"); };
    ASSERT_EQ(perguntaNoInicio(pdv), std::nullopt);
    ASSERT_EQ(store->runLumaro({"--carga-completa"}, 120000), 0) << store->childLog("lumaro");

    const fs::path copia = copiaDoPdv(*store, home.path() / "PC2" / "Tessik");
    EXPECT_NE(agente(copia, "lumaro-pc2", "--carga-completa"), 0) << store->childLog("lumaro-pc2");
    EXPECT_TRUE(fs::exists(copia / "PontoVendaRecusado.txt"));

    struct Passo {
        const char *oque;
        std::function<void()> muda;
    };
    for (const Passo &p : std::vector<Passo>{
             {"a USB Wi-Fi card plugged in", [&] { placas.poe("wlx00c0ca", "00:c0:ca:11:22:33", "0", "usb"); }},
             {"the Wi-Fi card's address made up at its start",
              [&] {
                  placas.tira("wlan0");
                  placas.poe("wlan0", "76:1a:2b:3c:4d:5e", "1");
              }},
             {"a card renamed", [&] { placas.renomeia("eth0", "enp3s0"); }},
             {"every card down", [&] {
                  placas.desliga("enp3s0");
                  placas.desliga("wlan0");
              }},
             {"the dongle pulled out", [&] { placas.tira("wlx00c0ca"); }},
         }) {
        p.muda();
        EXPECT_EQ(perguntaNoInicio(pdv), std::nullopt) << p.oque << ": " << recusaDe(perguntaNoInicio(pdv));
        EXPECT_EQ(store->runLumaro({"--carga-completa"}, 120000), 0) << p.oque << ": " << store->childLog("lumaro");
        EXPECT_FALSE(fs::exists(pdv / "PontoVendaRecusado.txt")) << p.oque;
        EXPECT_NE(perguntaNoInicio(copia), std::nullopt) << p.oque << ": the copy let in";
    }
}

// The genuine PC refused once (a copy asked first), then released by
// support: its agent's next accepted load ends the kept refusal, so the
// checkout sells through the next outage of the store server.
TEST_F(PlacasDoPdv, AKeptRefusalEndsOnceTheStoreServerTakesThePcAgain)
{
    const fs::path pdv = store->checkoutHome();
    const fs::path copia = copiaDoPdv(*store, home.path() / "PC2" / "Tessik");
    ASSERT_EQ(libera(), 0) << store->childLog("halvex-libera");
    ASSERT_EQ(perguntaNoInicio(copia), std::nullopt);
    const auto recusa = perguntaNoInicio(pdv);
    ASSERT_NE(recusa, std::nullopt);
    EXPECT_NE(recusa->find("O ponto de venda 001 já está em uso em outro computador"), std::string::npos) << *recusa;
    ASSERT_TRUE(fs::exists(pdv / "PontoVendaRecusado.txt"));
    EXPECT_NE(antesDaVenda(pdv), std::nullopt);

    ASSERT_EQ(libera(), 0) << store->childLog("halvex-libera");
    EXPECT_EQ(store->runLumaro({"--carga-completa"}, 120000), 0) << store->childLog("lumaro");
    EXPECT_FALSE(fs::exists(pdv / "PontoVendaRecusado.txt")) << store->childLog("lumaro");
    EXPECT_EQ(antesDaVenda(pdv), std::nullopt);

    store->stopChild("halvex");
    const auto semServidor = perguntaNoInicio(pdv);
    EXPECT_EQ(semServidor, std::nullopt) << *semServidor;
    // The store server's record names this PC again: the copy is refused.
    store->restartService("halvex");
    EXPECT_NE(perguntaNoInicio(copia), std::nullopt);
    EXPECT_EQ(perguntaNoInicio(pdv), std::nullopt);
}

// Whatever sets the address of the PC's cards (the network manager's
// cloned or random address on its only wired card, a Wi-Fi scan's random
// one on a Wi-Fi-only PC, a bond's on both cards), the PC keeps holding
// its point of sale: its start question and its agent's loads are
// answered at each boot and change, including after support's release
// when the first to ask asked with another address set, and no refusal is
// kept to stop a sale. A PC made from its image with other cards given
// the same addresses is refused.
TEST_F(PlacasDoPdv, TheGenuinePcStaysItselfWhateverAddressIsSetOnItsCards)
{
    const fs::path pdv = store->checkoutHome();
    const fs::path copia = copiaDoPdv(*store, home.path() / "PC2" / "Tessik");
    const auto recusaDe = [](const std::optional<std::string> &r) { return r.value_or("(aceito)"); };
    placas.tira("eth0");
    placas.tira("wlan0");
    for (const testing::PcComEnderecoDefinido &k : testing::PcsComEnderecoDefinido()) {
        k.feito(placas);
        ASSERT_EQ(libera(), 0) << store->childLog("halvex-libera");
        ASSERT_EQ(perguntaNoInicio(pdv), std::nullopt) << k.oque;
        for (std::size_t d = 0; d < k.depois.size(); ++d) {
            k.depois[d](placas);
            const auto recusa = perguntaNoInicio(pdv);
            EXPECT_EQ(recusa, std::nullopt) << k.oque << ", step " << d << ": " << recusaDe(recusa);
            EXPECT_EQ(store->runLumaro({"--carga-completa"}, 120000), 0)
                << k.oque << ", step " << d << ": " << store->childLog("lumaro");
            EXPECT_FALSE(fs::exists(pdv / "PontoVendaRecusado.txt")) << k.oque << ", step " << d;
            EXPECT_EQ(antesDaVenda(pdv), std::nullopt) << k.oque << ", step " << d;
        }
        for (const std::string &nome : k.nomes)
            placas.tira(nome);
        k.outroPc(placas);
        EXPECT_NE(perguntaNoInicio(copia), std::nullopt) << k.oque << ": the copy let in";
        for (const std::string &nome : k.nomes)
            placas.tira(nome);
    }
}

} // namespace
} // namespace zel::demo::test
