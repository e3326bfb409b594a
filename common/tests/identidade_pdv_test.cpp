// Which running copy of a checkout this is, and the refusal it keeps.

#include "common/app/identidade_pdv.h"
#include "common/tests/net_test_support.h"
#include "common/util/write_all.h"
#include "testing/placas_rede.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zel::testing::Placas;
using zel::testing::TempDir;

// One image in two folders (or on two PCs) is two copies; the same folder
// reached through a link, or the image put back into it, is the same copy.
TEST(IdentidadePdv, TellsTwoCopiesOfOneImageApart)
{
    TempDir pasta("identidade-pdv");
    fs::create_directories(pasta / "PC1" / "Tessik");
    fs::create_directories(pasta / "PC2" / "Tessik");
    fs::create_directory_symlink(pasta / "PC1" / "Tessik", pasta / "atalho");

    const std::string pc1 = zel::IdentidadePdv(pasta / "PC1" / "Tessik");
    EXPECT_TRUE(zel::IdentidadeValida(pc1)) << pc1;
    EXPECT_EQ(zel::IdentidadePdv(pasta / "PC1" / "Tessik"), pc1);
    EXPECT_EQ(zel::IdentidadePdv(pasta / "atalho"), pc1);
    EXPECT_EQ(zel::IdentidadePdv(pasta / "PC1" / "." / "Tessik"), pc1);
    EXPECT_NE(zel::IdentidadePdv(pasta / "PC2" / "Tessik"), pc1);

    for (const std::string texto : {std::string(), std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'A'),
                                    std::string(31, 'a') + "\n", std::string(31, 'a') + "g"})
        EXPECT_FALSE(zel::IdentidadeValida(texto)) << texto;
}

// The refusal binds to the copy that was refused: the same file carried by
// the next image to another PC refuses nothing there; a file that is not
// the program's (a link, one too big) is not read.
TEST(IdentidadePdv, TheKeptRefusalIsTheRefusedCopysOnly)
{
    zel::nettest::TempLog log;
    TempDir pasta("recusa-pdv");
    const zel::TIdentidadePdv eu{std::string(32, 'a'), {std::string(32, 'c'), std::string(32, 'd')}};
    const zel::TIdentidadePdv outro{std::string(32, 'b'), {std::string(32, 'e')}};
    EXPECT_FALSE(zel::LeRecusaPdv(pasta.path(), eu));
    ASSERT_TRUE(zel::GravaRecusaPdv(pasta.path(), eu, {"001", zel::MensagemPdvDeOutro("001")}));
    struct stat st{};
    ASSERT_EQ(::stat((pasta / zel::kArquivoRecusaPdv).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const auto recusa = zel::LeRecusaPdv(pasta.path(), eu);
    ASSERT_TRUE(recusa);
    EXPECT_EQ(recusa->codPdv, "001");
    EXPECT_NE(recusa->mensagem.find("O ponto de venda 001 já está em uso em outro computador"), std::string::npos);
    EXPECT_NE(recusa->mensagem.find("halvex --libera-ponto-venda 001"), std::string::npos);
    EXPECT_FALSE(zel::LeRecusaPdv(pasta.path(), outro));
    EXPECT_EQ(recusa->vendasEnviadas, 0);

    // The copy's sales the store server stored are counted with it; a file
    // of the previous release (two lines) counts none.
    ASSERT_TRUE(zel::GravaRecusaPdv(pasta.path(), eu, {"001", "", 3}));
    EXPECT_EQ(zel::LeRecusaPdv(pasta.path(), eu)->vendasEnviadas, 3);
    ASSERT_TRUE(zel::GravaRecusaPdv(pasta.path(), eu, {"001", ""}));
    EXPECT_EQ(zel::LeRecusaPdv(pasta.path(), eu)->vendasEnviadas, 0);

    zel::ApagaRecusaPdv(pasta.path());
    EXPECT_FALSE(fs::exists(pasta / zel::kArquivoRecusaPdv));
    zel::ApagaRecusaPdv(pasta.path()); // nothing to forget: no error

    // A link planted in its place is not followed.
    TempDir alvo("recusa-alvo");
    ASSERT_TRUE(zel::GravaRecusaPdv(alvo.path(), eu, {"001", ""}));
    fs::create_symlink(alvo / zel::kArquivoRecusaPdv, pasta / zel::kArquivoRecusaPdv);
    EXPECT_FALSE(zel::LeRecusaPdv(pasta.path(), eu));
    ASSERT_TRUE(zel::GravaRecusaPdv(pasta.path(), eu, {"002", ""}));
    EXPECT_FALSE(fs::is_symlink(pasta / zel::kArquivoRecusaPdv));
    EXPECT_EQ(zel::LeRecusaPdv(alvo.path(), eu)->codPdv, "001");
    EXPECT_EQ(zel::LeRecusaPdv(pasta.path(), eu)->codPdv, "002");

    // The same PC with a card less, or one more of its own, is the copy
    // that was refused; a refusal the previous release kept (its one
    // identity) still holds after the update.
    EXPECT_TRUE(zel::LeRecusaPdv(pasta.path(), {std::string(32, 'f'), {std::string(32, 'd')}}));
    EXPECT_TRUE(zel::LeRecusaPdv(pasta.path(), {std::string(32, 'f'), {std::string(32, 'd'), std::string(32, 'e')}}));
    zel::WriteFileWhole(pasta / zel::kArquivoRecusaPdv, std::string(32, 'a') + "\n001\n", 0640, false);
    EXPECT_TRUE(zel::LeRecusaPdv(pasta.path(), eu));
    EXPECT_FALSE(zel::LeRecusaPdv(pasta.path(), outro));
}

bool algumaEmComum(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    for (const std::string &m : a)
        if (std::find(b.begin(), b.end(), m) != b.end())
            return true;
    return false;
}

// The PC's own cards mark it: a card plugged in on USB (a Wi-Fi dongle, a
// 4G modem, a phone), a card renamed, brought down, given another address
// at its start or taken out leaves one of its marks; another PC made from
// its image, or the image in another folder, shares none.
TEST(IdentidadePdv, ThePcsOwnCardsMarkItWhateverComesAndGoes)
{
    TempDir pasta("marcas-pdv");
    fs::create_directories(pasta / "Tessik");
    fs::create_directories(pasta / "Outra");
    const fs::path home = pasta / "Tessik";
    const auto pc = [&](const std::string &nome) {
        auto placas = std::make_unique<Placas>(pasta / nome);
        placas->poe("eth0", "52:54:00:12:34:56");
        placas->poe("wlan0", "a4:5e:60:aa:bb:cc");
        placas->poe("br0", "52:54:00:12:34:56", "3", "");
        placas->poe("lo", "00:00:00:00:00:00", "0", "");
        return placas;
    };
    const auto original = pc("original");
    const std::vector<std::string> antes = zel::MarcasPdv(home, original->net());
    ASSERT_EQ(antes.size(), 2u);
    for (const std::string &m : antes)
        EXPECT_TRUE(zel::IdentidadeValida(m)) << m;
    EXPECT_EQ(zel::SeparaMarcas(zel::JuntaMarcas(antes)), antes);

    struct Caso {
        const char *oque;
        std::function<void(Placas &)> muda;
        bool mesmoPc;
    };
    const std::vector<Caso> casos{
        {"a USB Wi-Fi dongle", [](Placas &p) { p.poe("wlx001122", "00:11:22:33:44:55", "0", "usb"); }, true},
        {"a USB modem with a random address", [](Placas &p) { p.poe("wwan0", "0a:11:22:33:44:55", "1", "usb"); },
         true},
        {"a card renamed", [](Placas &p) { p.renomeia("eth0", "enp3s0"); }, true},
        {"a card brought down", [](Placas &p) { p.desliga("eth0"); p.desliga("wlan0"); }, true},
        {"the Wi-Fi card's address made up at its start",
         [](Placas &p) { p.tira("wlan0"); p.poe("wlan0", "76:1a:2b:3c:4d:5e", "1"); }, true},
        {"an address set by hand", [](Placas &p) { p.tira("eth0"); p.poe("eth0", "02:00:00:00:00:01", "3"); }, true},
        {"a card taken out", [](Placas &p) { p.tira("wlan0"); }, true},
        {"a new card of its own", [](Placas &p) { p.poe("eth1", "52:54:00:99:99:99"); }, true},
        {"a container's link", [](Placas &p) { p.poe("veth1", "5e:00:00:00:00:01", "3", ""); }, true},
        {"another PC", [](Placas &p) {
             p.tira("eth0");
             p.tira("wlan0");
             p.poe("eth0", "52:54:00:65:43:21");
             p.poe("wlan0", "a4:5e:60:dd:ee:ff");
             p.poe("wlx001122", "00:11:22:33:44:55", "0", "usb"); // the dongle moved across
         },
         false},
    };
    for (std::size_t i = 0; i < casos.size(); ++i) {
        const auto placas = pc("caso" + std::to_string(i));
        casos[i].muda(*placas);
        const std::vector<std::string> depois = zel::MarcasPdv(home, placas->net());
        EXPECT_EQ(algumaEmComum(antes, depois), casos[i].mesmoPc) << casos[i].oque;
        EXPECT_FALSE(algumaEmComum(zel::MarcasPdv(pasta / "Outra", placas->net()), antes)) << casos[i].oque;
    }

    // No card of its own at all: the folder alone marks it, the same at
    // each start, and a PC with cards of its own is another.
    Placas semPlaca(pasta / "sem-placa");
    semPlaca.poe("wlx001122", "00:11:22:33:44:55", "0", "usb");
    const std::vector<std::string> soPasta = zel::MarcasPdv(home, semPlaca.net());
    ASSERT_EQ(soPasta.size(), 1u);
    semPlaca.tira("wlx001122");
    EXPECT_EQ(zel::MarcasPdv(home, semPlaca.net()), soPasta);
    EXPECT_NE(zel::MarcasPdv(pasta / "Outra", semPlaca.net()), soPasta);
    EXPECT_FALSE(algumaEmComum(soPasta, antes));

    for (const std::string &texto : {std::string(), std::string(","), zel::JuntaMarcas(antes) + ",",
                                    antes[0] + ",xyz", std::string(31, 'a')})
        EXPECT_TRUE(zel::SeparaMarcas(texto).empty()) << texto;
}

// Whatever address is set on a card now, the address it was made with
// marks it: the network manager's cloned or random address on the only
// wired card, a Wi-Fi-only PC whose scans randomise its address, two cards
// bonded (both show the bond's address). A PC made from the image whose
// cards got the same addresses set is another; so is a virtual machine
// given a new card address at each boot (nothing of it stays).
TEST(IdentidadePdv, ACardIsMarkedByTheAddressItWasMadeWith)
{
    TempDir pasta("marcas-permanentes");
    fs::create_directories(pasta / "Tessik");
    const fs::path home = pasta / "Tessik";
    const auto casos = zel::testing::PcsComEnderecoDefinido();
    for (std::size_t i = 0; i < casos.size(); ++i) {
        const auto &k = casos[i];
        Placas placas(pasta / ("pc" + std::to_string(i)));
        k.feito(placas);
        const std::vector<std::string> marcas = zel::MarcasPdv(home, placas.net());
        EXPECT_EQ(marcas.size(), k.placasProprias) << k.oque;
        EXPECT_NE(marcas, zel::MarcasPdv(home, Placas(pasta / ("vazio" + std::to_string(i))).net())) << k.oque;
        for (std::size_t d = 0; d < k.depois.size(); ++d) {
            k.depois[d](placas);
            EXPECT_EQ(zel::MarcasPdv(home, placas.net()), marcas) << k.oque << ", step " << d;
        }
        Placas outro(pasta / ("outro" + std::to_string(i)));
        k.outroPc(outro);
        EXPECT_FALSE(algumaEmComum(zel::MarcasPdv(home, outro.net()), marcas)) << k.oque;
    }

    // A virtual machine whose card is given a new address at each boot
    // keeps nothing the marks can hold.
    Placas vm1(pasta / "vm1"), vm2(pasta / "vm2");
    vm1.poe("ens3", "52:54:00:0a:0b:01");
    vm2.poe("ens3", "52:54:00:0a:0b:02");
    EXPECT_FALSE(algumaEmComum(zel::MarcasPdv(home, vm1.net()), zel::MarcasPdv(home, vm2.net())));

    // A card whose permanent and current addresses are the same keeps the
    // mark the previous release made of its current address (a digest of
    // it and the folder's real path): a holders' record of that release
    // still names the PC after the update.
    const auto marcaDaVersaoAnterior = [&](const std::string &endereco) {
        const std::string base = "zel-pdv-placa\n" + endereco + "\n" + fs::canonical(home).string();
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_Digest(base.data(), base.size(), d, &n, EVP_sha256(), nullptr);
        std::string hex;
        for (unsigned int j = 0; j < 16; ++j)
            hex += "0123456789abcdef"[d[j] >> 4], hex += "0123456789abcdef"[d[j] & 0xf];
        return hex;
    };
    Placas anterior(pasta / "anterior");
    anterior.poe("eth0", "52:54:00:12:34:56");
    anterior.poe("wlan0", "a4:5e:60:aa:bb:cc");
    EXPECT_EQ(zel::MarcasPdv(home, anterior.net()),
              (std::vector<std::string>{std::min(marcaDaVersaoAnterior("52:54:00:12:34:56"),
                                                 marcaDaVersaoAnterior("a4:5e:60:aa:bb:cc")),
                                        std::max(marcaDaVersaoAnterior("52:54:00:12:34:56"),
                                                 marcaDaVersaoAnterior("a4:5e:60:aa:bb:cc"))}));

    // A driver that keeps no permanent address: the current one while it
    // is the one the card came with; another set on it marks nothing.
    const std::vector<std::string> ambas = zel::MarcasPdv(home, anterior.net());
    fs::remove(anterior.net() / "eth0" / zel::kEnderecoPermanenteSubstituto);
    EXPECT_EQ(zel::MarcasPdv(home, anterior.net()), ambas);
    anterior.defineEndereco("eth0", "02:00:00:00:00:09");
    EXPECT_EQ(zel::MarcasPdv(home, anterior.net()),
              std::vector<std::string>{marcaDaVersaoAnterior("a4:5e:60:aa:bb:cc")});
}

// The real cards: the kernel says what address each card was made with,
// as `ip -d link` shows it (its "permaddr" when another address is set on
// the card now; else the current one, for a card that came with it).
TEST(IdentidadePdv, TheKernelSaysWhatAddressEachCardWasMadeWith)
{
    if (!zel::testing::haveProgram("ip"))
        GTEST_SKIP() << "no ip(8) to check against";
    const fs::path net = zel::kPlacasDeRede;
    int vistas = 0;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(net, ec)) {
        const std::string nome = e.path().filename().string();
        if (!fs::exists(e.path() / "device"))
            continue;
        const auto permanente = zel::EnderecoPermanente(net, nome);
        const auto ip = zel::testing::runProgram({"ip", "-d", "-o", "link", "show", "dev", nome});
        ASSERT_EQ(ip.exitCode, 0) << ip.output;
        const std::string atual = zel::LeArquivoPequeno(e.path() / "address", 256).value_or("");
        const std::string tipo = zel::LeArquivoPequeno(e.path() / "addr_assign_type", 64).value_or("");
        if (const auto p = ip.output.find(" permaddr "); p != std::string::npos) {
            ASSERT_TRUE(permanente) << nome;
            EXPECT_EQ(*permanente, ip.output.substr(p + 10, permanente->size())) << ip.output;
        } else if (tipo.rfind("0", 0) == 0) {
            // The kernel keeps the address a card came with as its own.
            ASSERT_TRUE(permanente) << nome;
            EXPECT_EQ(*permanente + "\n", atual) << nome;
        }
        ++vistas;
    }
    // Nothing kept for a card that is not there.
    EXPECT_FALSE(zel::EnderecoPermanente(net, "zel-sem-placa"));
    if (vistas == 0)
        GTEST_SKIP() << "no network card backed by a device here";
}

} // namespace

namespace {

// The refused copy's cashier reads how many of its sales went and what is
// left to do; its database is never to be thrown away with sales unsent.
TEST(IdentidadePdv, TheRefusalSaysWhatBecameOfTheCopysSales)
{
    const struct {
        int enviadas, pendentes;
        const char *diz;
        bool novoBanco; // "a further checkout: a new database" at once
    } casos[] = {
        {0, 0, nullptr, true},
        {2, 0, "As 2 venda(s) feita(s) neste PDV já estão na retaguarda", true},
        {1, 3, "Vendas feitas neste PDV: 1 já na retaguarda, 3 ainda por enviar.", false},
    };
    for (const auto &caso : casos) {
        const std::string texto = zel::MensagemPdvDeOutro("001", caso.enviadas, caso.pendentes);
        SCOPED_TRACE(texto);
        EXPECT_NE(texto.find("halvex --libera-ponto-venda 001"), std::string::npos);
        if (caso.diz)
            EXPECT_NE(texto.find(caso.diz), std::string::npos);
        else
            EXPECT_EQ(texto.find("venda(s)"), std::string::npos);
        EXPECT_EQ(texto.find("Se é um caixa a mais: instale-o com um banco de dados novo") != std::string::npos,
                  caso.novoBanco);
    }
}

} // namespace
