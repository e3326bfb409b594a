// The halvex program itself takes a checkout's upload.

#include "store_server/tests/upload_fixture.h"

#include "common/util/write_all.h"
#include "testing/run_program.h"
#include "testing/store_key.h"
#include "testing/loopback_port.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace zel;
using namespace zel::halvex::test;
using zel::testing::TempDir;

// A checkout's upload (its payload made through a fake invoice service), a
// back office seeded for it, and a halvex home (its ini on a free port,
// the store's key) for the program to serve them from.
class GravaVendasPrograma : public ::testing::Test {
protected:
    GravaVendasPrograma()
    {
        SetInvoiceServicePort(invoice.port());
        seedCheckout(checkout.connection());
        payload = payloadDoCheckout(checkout);
        SetInvoiceServicePort(2525);

        db::runScript(c, kSeedUpload);
        writeHalvexIni(home.path(), port, bo.path());
        zel::testing::writeTestStoreKey(home.path());
    }

    nettest::TempLog log;  // the test's own log lines stay out of the build tree
    zel::testing::FakeInvoiceService invoice;
    zel::testing::TempDatabase checkout{zel::testing::TempDatabase::Schema::Checkout};
    std::string payload;

    BackOffice bo;
    db::Connection c = bo.connect();
    TempDir home{"halvex-home"};
    // Below the range the tests' connections draw from: the program binds
    // it after the probe let it go, and again after a restart.
    const std::uint16_t port = zel::testing::freeLoopbackPort();
};

TEST_F(GravaVendasPrograma, HalvexWritesAnUploadedBatch)
{
    const std::string program = ZEL_HALVEX_PROGRAM;
    const std::string homeText = home.path().string();
    std::vector<char *> argv{const_cast<char *>(program.c_str()), const_cast<char *>("--home"),
                             const_cast<char *>(homeText.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(nettest::waitUntil([&] {
        try {
            nettest::RawPeer::connectSecure(port, zel::testing::testStoreKey());
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }, std::chrono::seconds(20)));

    const std::string reply = enviaPorListener(port, "003", bo.path(), payload);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(nettest::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10)));

    const auto set = retorno::TSetClassesRetorno::FromReply(reply);
    ASSERT_TRUE(set) << reply;
    ASSERT_EQ(set->Movimento.size(), 2u);
    for (const auto &mov : set->Movimento) {
        EXPECT_EQ(mov->Integrado.GetValue(), "T");
        EXPECT_FALSE(mov->ErroIntegracao.GetHasValue());
        EXPECT_GT(mov->IdMov.GetValue(), 0);
    }
    EXPECT_EQ(c.execute("SELECT COUNT(*) FROM TMOV").getInt64(std::size_t{0}), 2);
    EXPECT_EQ(c.execute("SELECT COUNT(*) FROM FSESSAOCAIXA").getInt64(std::size_t{0}), 2);
}

// One disk image on two PCs: two copies of one checkout database (the same
// sales under the same ids and numbers) talk to the halvex program as point
// of sale 003, each with the identity of its copy. The first holds 003 and
// its sales are stored; the second is refused by name (its loads and its
// start question are refused; its upload is taken, and the same sales are
// found stored once, the reply naming the point of sale); an agent of the
// previous release, which sends no identity, is served as before. Support's release of 003 (a PC that replaces a
// broken one) lets the next copy that asks hold it, and the holder outlives
// a restart of the server.
TEST_F(GravaVendasPrograma, OnePointOfSaleIsHeldByOneCopyOfTheCheckout)
{
    const std::string program = ZEL_HALVEX_PROGRAM;
    const std::string homeText = home.path().string();
    pid_t pid = 0;
    const auto inicia = [&] {
        std::vector<char *> argv{const_cast<char *>(program.c_str()), const_cast<char *>("--home"),
                                 const_cast<char *>(homeText.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 && nettest::waitUntil([&] {
                   try {
                       nettest::RawPeer::connectSecure(port, zel::testing::testStoreKey());
                       return true;
                   } catch (const std::exception &) {
                       return false;
                   }
               }, std::chrono::seconds(20));
    };
    const auto para = [&] {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        if (!nettest::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10))) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = 0;
    };
    struct Para {
        std::function<void()> f;
        ~Para() { f(); }
    } paraNoFim{para};
    ASSERT_TRUE(inicia());

    const std::string copiaA(32, 'a'), copiaB(32, 'b');
    const auto pergunta = [&](const std::string &comando, const std::string &pdv, const std::string &identidade) {
        std::string linha = comando + ";" + argumento(pdv, bo.path());
        if (!identidade.empty())
            linha.insert(linha.size() - 1, ",\"IDPDV\":\"" + identidade + "\"");
        auto peer = nettest::RawPeer::connectSecure(port, zel::testing::testStoreKey());
        const Frames f = request(peer, linha);
        return f.frames.empty() ? std::string("(sem resposta)") : f.frames.front().second;
    };
    const auto recusada = [](const std::string &resposta, const std::string &pdv) {
        try {
            const auto arvore = json::StrToBasicJson(resposta);
            const json::TBasicJson *dados = arvore->Find("dados");
            const json::TBasicJson *outro = dados ? dados->Find("PONTOVENDADEOUTRO") : nullptr;
            const json::TBasicJson *erro = dados ? dados->Find("erro") : nullptr;
            return outro && outro->AsString() == pdv && erro &&
                   erro->AsString().find("O ponto de venda " + pdv + " já está em uso em outro computador") !=
                       std::string::npos &&
                   erro->AsString().find("halvex --libera-ponto-venda " + pdv) != std::string::npos;
        } catch (const std::exception &) {
            return false;
        }
    };
    const auto vendas = [&] { return c.execute("SELECT COUNT(*) FROM TMOV").getInt64(std::size_t{0}); };

    // The first copy's upload holds 003 and is stored.
    const auto setA = retorno::TSetClassesRetorno::FromReply(enviaPorListener(port, "003", bo.path(), payload, copiaA));
    ASSERT_TRUE(setA);
    ASSERT_EQ(setA->Movimento.size(), 2u);
    EXPECT_FALSE(setA->Movimento[0]->ErroIntegracao.GetHasValue());
    EXPECT_EQ(vendas(), 2);

    // The second copy's upload of the same sales (made before the image)
    // finds them stored, once; the reply names the point of sale held by
    // the other copy and says what became of its sales.
    const std::string respostaB = enviaPorListener(port, "003", bo.path(), payload, copiaB);
    const auto setB = retorno::TSetClassesRetorno::FromReply(respostaB);
    ASSERT_TRUE(setB) << respostaB.substr(0, 400);
    ASSERT_EQ(setB->Movimento.size(), 2u) << respostaB.substr(0, 400);
    for (const auto &mov : setB->Movimento)
        EXPECT_EQ(mov->VendaJaIntegrada.GetValue(), "T");
    {
        const auto arvore = json::StrToBasicJson(respostaB);
        const json::TBasicJson *dados = arvore->Find("dados");
        const json::TBasicJson *outro = dados->Find("PONTOVENDADEOUTRO");
        EXPECT_TRUE(outro && outro->AsString() == "003") << respostaB.substr(0, 400);
        const json::TBasicJson *erro = dados->Find("erro");
        ASSERT_NE(erro, nullptr);
        EXPECT_NE(erro->AsString().find("0 venda(s) gravada(s), 2 já estava(m) na retaguarda"), std::string::npos)
            << erro->AsString();
    }
    EXPECT_EQ(vendas(), 2);

    struct Caso {
        const char *comando, *pdv;
        const std::string &identidade;
        bool recusa;
    };
    const std::string semIdentidade;
    for (const Caso &k : std::vector<Caso>{
             {"confere_pontovenda", "003", copiaA, false},
             {"confere_pontovenda", "003", copiaB, true},
             {"atualizacao_alterados", "003", copiaB, true},
             {"atualizacao_completa", "003", copiaB, true},
             {"confirma_alterados", "003", copiaB, true},
             {"atualizacao_alterados", "003", semIdentidade, false}, // the previous release's agent
             {"consulta_limite", "003", semIdentidade, false},
             {"confere_pontovenda", "004", copiaB, false},           // another point of sale
         }) {
        const std::string resposta = pergunta(k.comando, k.pdv, k.identidade);
        EXPECT_EQ(recusada(resposta, k.pdv), k.recusa) << k.comando << " " << k.pdv << " " << k.identidade << ": "
                                                        << resposta.substr(0, 300);
        if (std::string(k.comando) == "confere_pontovenda" && !k.recusa) {
            EXPECT_EQ(resposta, R"({"dados":{"ok":"T"}})");
        }
    }

    // The holder outlives a restart; support releases it for the PC that
    // replaces the first, and the next copy that asks holds it.
    para();
    ASSERT_TRUE(inicia());
    EXPECT_TRUE(recusada(pergunta("confere_pontovenda", "003", copiaB), "003"));
    const auto libera = zel::testing::runProgram({program, "--home", homeText, "--libera-ponto-venda", "003"});
    EXPECT_EQ(libera.exitCode, 0) << libera.output;
    EXPECT_NE(libera.output.find("Ponto de venda 003 liberado"), std::string::npos) << libera.output;
    EXPECT_EQ(pergunta("confere_pontovenda", "003", copiaB), R"({"dados":{"ok":"T"}})");
    EXPECT_TRUE(recusada(pergunta("confere_pontovenda", "003", copiaA), "003"));
    EXPECT_EQ(zel::testing::runProgram({program, "--home", homeText, "--libera-ponto-venda"}).exitCode, 2);
}

namespace fs = std::filesystem;

/// `args` started with its standard output thrown away; its pid, or 0 when
/// it could not be started.
pid_t lancaCalado(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : pid_t{0};
}

// The halvex program in the background, stopped at the end (a killed test
// leaves it to the end of its session: it serves only the test's home).
// As root, it runs without the power to read what its account may not,
// as the store's service account runs.
class HalvexEmFundo {
public:
    HalvexEmFundo(std::string home, std::uint16_t port) : m_home(std::move(home)), m_port(port) {}
    ~HalvexEmFundo() { para(); }
    bool inicia()
    {
        const std::string program = ZEL_HALVEX_PROGRAM;
        std::vector<std::string> args;
        if (::geteuid() == 0)
            args = {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"};
        args.insert(args.end(), {program, "--home", m_home});
        m_pid = lancaCalado(std::move(args));
        return m_pid != 0 && nettest::waitUntil([&] {
                   try {
                       nettest::RawPeer::connectSecure(m_port, zel::testing::testStoreKey());
                       return true;
                   } catch (const std::exception &) {
                       return false;
                   }
               }, std::chrono::seconds(30));
    }
    void para()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        if (!nettest::waitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; },
                                std::chrono::seconds(20))) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = 0;
    }

private:
    std::string m_home;
    std::uint16_t m_port;
    pid_t m_pid = 0;
};

// What a copy of the checkout sends of itself: the previous release's
// identity and the marks of its PC's own cards (none: that release).
struct Copia {
    std::string identidade;
    std::string marcas;
};

std::string marca(char c)
{
    return std::string(32, c);
}

std::string logDe(const std::filesystem::path &home)
{
    std::string out;
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(home / "Log", ec))
        if (e.is_regular_file())
            out += zel::ReadPlainFile(e.path()).value_or("");
    return out;
}

// The PC's own cards mark the holder: the genuine PC with a USB card
// plugged in (its identity of the previous release changes with it), a
// card gone or changed, is still the holder; a PC made from its image is
// refused. A holder the previous release recorded is recognised by that
// identity and kept in the new form; that release's agents are served as
// before.
TEST_F(GravaVendasPrograma, TheHolderIsThePcsOwnCardsWhateverIsPluggedIn)
{
    HalvexEmFundo halvex(home.path().string(), port);
    ASSERT_TRUE(halvex.inicia());
    const auto pergunta = [&](const std::string &comando, const std::string &pdv, const Copia &copia) {
        std::string linha = comando + ";" + argumento(pdv, bo.path());
        if (!copia.identidade.empty())
            linha.insert(linha.size() - 1, ",\"IDPDV\":\"" + copia.identidade + "\"");
        if (!copia.marcas.empty())
            linha.insert(linha.size() - 1, ",\"MARCASPDV\":\"" + copia.marcas + "\"");
        auto peer = nettest::RawPeer::connectSecure(port, zel::testing::testStoreKey());
        const Frames f = request(peer, linha);
        return f.frames.empty() ? std::string("(sem resposta)") : f.frames.front().second;
    };
    const std::string ok = R"({"dados":{"ok":"T"}})";
    const std::string a1 = marca('1'), a2 = marca('2'), b1 = marca('b');
    const Copia genuino{marca('a'), a1 + "," + a2};
    const Copia comDongle{marca('c'), a1 + "," + a2};
    const Copia semUmaPlaca{marca('d'), a2};
    const Copia daImagem{marca('e'), b1};
    struct Caso {
        const char *oque;
        const char *pdv;
        Copia copia;
        bool aceita;
    };
    for (const Caso &k : std::vector<Caso>{
             {"the first to ask", "003", genuino, true},
             {"a USB Wi-Fi card plugged in", "003", comDongle, true},
             {"a card taken out, the other re-addressed", "003", semUmaPlaca, true},
             {"the dongle pulled out", "003", genuino, true},
             {"another PC from the image", "003", daImagem, false},
             {"the image asking with the genuine's old identity", "003", {genuino.identidade, b1}, false},
         }) {
        const std::string resposta = pergunta("confere_pontovenda", k.pdv, k.copia);
        EXPECT_EQ(resposta == ok, k.aceita) << k.oque << ": " << resposta.substr(0, 300);
    }
    EXPECT_EQ(pergunta("atualizacao_alterados", "003", {}).find("PONTOVENDADEOUTRO"), std::string::npos);

    // A record the previous release wrote (the identity alone): the genuine
    // PC, updated, is recognised by it, and its record is rewritten with
    // its marks; from then on its cards decide.
    const fs::path donos = home.path() / "PontosVenda" / "Donos.txt";
    std::string antigo = zel::ReadPlainFile(donos).value_or("");
    antigo += bo.path() + "\t005\t" + marca('f') + "\n";
    zel::WriteFileWhole(donos, antigo, 0640, false);
    EXPECT_EQ(pergunta("confere_pontovenda", "005", {marca('f'), a1 + "," + a2}), ok);
    EXPECT_NE(zel::ReadPlainFile(donos).value_or("").find("\t005\t" + marca('f') + "\t" + a1 + "," + a2 + "\n"),
              std::string::npos)
        << zel::ReadPlainFile(donos).value_or("");
    EXPECT_EQ(pergunta("confere_pontovenda", "005", {marca('9'), a1 + "," + a2}), ok);
    EXPECT_NE(pergunta("confere_pontovenda", "005", daImagem), ok);
    EXPECT_NE(pergunta("confere_pontovenda", "005", {marca('f'), b1}), ok);
    // A checkout of the previous release, as it was.
    EXPECT_EQ(pergunta("confere_pontovenda", "006", {marca('7'), ""}), ok);
    EXPECT_EQ(pergunta("confere_pontovenda", "006", {marca('7'), ""}), ok);
    EXPECT_NE(pergunta("confere_pontovenda", "006", {marca('8'), ""}), ok);
}

// A holders' record the server cannot read (a link in its place, a file
// its account may not read, a folder) is neither taken as empty nor
// written over: the holders it last read still decide, a point of sale
// it does not know is let through with nothing written, the log names the
// file; once it can be read again, it is used and written again.
TEST_F(GravaVendasPrograma, AHoldersRecordThatCannotBeReadIsNeverTakenAsEmpty)
{
    HalvexEmFundo halvex(home.path().string(), port);
    ASSERT_TRUE(halvex.inicia());
    const auto pergunta = [&](const std::string &pdv, const std::string &identidade) {
        std::string linha = std::string("confere_pontovenda;") + argumento(pdv, bo.path());
        linha.insert(linha.size() - 1, ",\"IDPDV\":\"" + identidade + "\",\"MARCASPDV\":\"" + identidade + "\"");
        auto peer = nettest::RawPeer::connectSecure(port, zel::testing::testStoreKey());
        const Frames f = request(peer, linha);
        return !f.frames.empty() && f.frames.front().second == R"({"dados":{"ok":"T"}})";
    };
    const std::string genuino = marca('a'), copia = marca('b'), outro = marca('c');
    ASSERT_TRUE(pergunta("001", genuino));
    ASSERT_TRUE(pergunta("003", outro));
    const fs::path donos = home.path() / "PontosVenda" / "Donos.txt";
    const std::string intacto = zel::ReadPlainFile(donos).value_or("");
    ASSERT_NE(intacto.find("\t001\t"), std::string::npos) << intacto;
    const fs::path guardado = home.path() / "Donos-copia.txt";
    zel::WriteFileWhole(guardado, intacto, 0640, false);

    struct Caso {
        const char *oque;
        std::function<void()> poe;
        std::function<bool()> intocado;
    };
    const auto conteudo = [&](const fs::path &p) {
        try {
            return zel::ReadPlainFile(p).value_or("(nenhum)");
        } catch (const std::exception &) {
            return std::string("(ilegível)");
        }
    };
    const std::vector<Caso> casos{
        {"a link to an intact copy",
         [&] {
             fs::remove(donos);
             fs::create_symlink(guardado, donos);
         },
         [&] { return fs::is_symlink(donos) && conteudo(guardado) == intacto; }},
        {"a file its account cannot read",
         [&] {
             fs::remove(donos);
             zel::WriteFileWhole(donos, intacto, 0, false);
         },
         [&] {
             fs::permissions(donos, fs::perms::owner_read);
             const bool igual = conteudo(donos) == intacto;
             fs::permissions(donos, fs::perms::none);
             return igual;
         }},
        {"a folder",
         [&] {
             fs::remove(donos);
             fs::create_directory(donos);
         },
         [&] { return fs::is_directory(donos) && fs::is_empty(donos); }},
    };
    for (const Caso &k : casos) {
        const std::size_t logAntes = logDe(home.path()).size();
        k.poe();
        EXPECT_FALSE(pergunta("001", copia)) << k.oque << ": the copy of 001 let in";
        EXPECT_TRUE(pergunta("001", genuino)) << k.oque << ": the genuine 001 refused";
        EXPECT_TRUE(pergunta("003", outro)) << k.oque;
        EXPECT_TRUE(pergunta("002", copia)) << k.oque << ": a point of sale it cannot record is let through";
        EXPECT_TRUE(pergunta("002", outro)) << k.oque << ": nothing was recorded for it";
        EXPECT_TRUE(k.intocado()) << k.oque << ": the record was written over";
        // The log names the file, once for this case.
        const std::string log = logDe(home.path()).substr(logAntes);
        const std::size_t linha = log.find("Donos dos pontos de venda não lidos: ");
        EXPECT_NE(linha, std::string::npos) << k.oque << ": " << log.substr(0, 3000);
        if (linha != std::string::npos) {
            EXPECT_NE(log.substr(linha, log.find('\n', linha) - linha).find(donos.string()), std::string::npos)
                << log.substr(linha, 400);
            EXPECT_EQ(log.find("Donos dos pontos de venda não lidos: ", linha + 1), std::string::npos) << k.oque;
        }
        // Put back whole, it is read and used again.
        fs::remove(donos);
        zel::WriteFileWhole(donos, intacto, 0640, false);
        EXPECT_FALSE(pergunta("001", copia)) << k.oque;
        EXPECT_TRUE(pergunta("004", copia)) << k.oque;
        EXPECT_NE(conteudo(donos).find("\t004\t"), std::string::npos) << k.oque << ": " << conteudo(donos);
        EXPECT_NE(conteudo(donos).find("\t001\t" + genuino), std::string::npos) << k.oque;
        zel::WriteFileWhole(donos, intacto, 0640, false);
    }
    EXPECT_NE(logDe(home.path()).find("Donos dos pontos de venda lidos de novo de " + donos.string()),
              std::string::npos);

    // Support's release meets an unreadable record the same way: refused,
    // with the file named, and nothing written.
    fs::remove(donos);
    fs::create_directory(donos);
    const auto libera = zel::testing::runProgram(
        {ZEL_HALVEX_PROGRAM, "--home", home.path().string(), "--libera-ponto-venda", "001"});
    EXPECT_EQ(libera.exitCode, 1) << libera.output;
    EXPECT_NE(libera.output.find(donos.string()), std::string::npos) << libera.output;
    EXPECT_TRUE(fs::is_directory(donos));
}

// A release that printed "liberado" stays released: two releases at once
// from two shells, and releases while the running server records other
// points of sale' holders, with 50 points of sale in the record. Each write
// changes what the record holds at that moment: every release and every
// holder recorded meanwhile is there at the end.
TEST_F(GravaVendasPrograma, AReleaseThatSaysLiberadoStaysWhateverWritesTheRecordMeanwhile)
{
    const fs::path donos = home.path() / "PontosVenda" / "Donos.txt";
    const auto identidade = [](int n) {
        char texto[33];
        std::snprintf(texto, sizeof texto, "%032x", n + 1);
        return std::string(texto);
    };
    const auto codigo = [](int n) {
        char texto[8];
        std::snprintf(texto, sizeof texto, "%03d", n);
        return std::string(texto);
    };
    const auto registro = [&](int de, int ate) {
        std::string out;
        for (int n = de; n < ate; ++n)
            out += bo.path() + "\t" + codigo(n) + "\t" + identidade(n) + "\t" + identidade(n) + "\n";
        return out;
    };
    const auto detido = [&](int n) {
        return zel::ReadPlainFile(donos).value_or("").find("\t" + codigo(n) + "\t") != std::string::npos;
    };
    const auto lancaLibera = [&](const std::string &pdv) {
        return lancaCalado({ZEL_HALVEX_PROGRAM, "--home", home.path().string(), "--libera-ponto-venda", pdv});
    };
    const auto espera = [](pid_t pid) {
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    fs::create_directories(donos.parent_path());

    // Two releases at once, round after round.
    int desfeitas = 0;
    for (int rodada = 0; rodada < 10; ++rodada) {
        zel::WriteFileWhole(donos, registro(0, 50), 0640, false);
        const int a = 2 * rodada, b = 2 * rodada + 1;
        const pid_t pa = lancaLibera(codigo(a)), pb = lancaLibera(codigo(b));
        EXPECT_EQ(espera(pa), 0);
        EXPECT_EQ(espera(pb), 0);
        desfeitas += detido(a) + detido(b);
        EXPECT_TRUE(detido(49));
    }
    EXPECT_EQ(desfeitas, 0) << "releases undone by the other release";

    // Releases while the running server records new holders (each a write
    // of the whole record): every release and every holder stays.
    zel::WriteFileWhole(donos, registro(0, 50), 0640, false);
    HalvexEmFundo halvex(home.path().string(), port);
    ASSERT_TRUE(halvex.inicia());
    const std::string ok = R"({"dados":{"ok":"T"}})";
    const auto pergunta = [&](int n) {
        std::string linha = std::string("confere_pontovenda;") + argumento(codigo(n), bo.path());
        linha.insert(linha.size() - 1, ",\"IDPDV\":\"" + identidade(n) + "\",\"MARCASPDV\":\"" + identidade(n) + "\"");
        auto peer = nettest::RawPeer::connectSecure(port, zel::testing::testStoreKey());
        const Frames f = request(peer, linha);
        return f.frames.empty() ? std::string("(sem resposta)") : f.frames.front().second;
    };
    std::atomic<bool> fim{false};
    std::vector<int> novos;
    std::thread novosDonos([&] {
        for (int n = 100; n < 2000 && !fim; ++n)
            if (pergunta(n) == ok)
                novos.push_back(n);
    });
    for (int n = 0; n < 40; ++n)
        EXPECT_EQ(espera(lancaLibera(codigo(n))), 0);
    fim = true;
    novosDonos.join();
    for (int n = 0; n < 40; ++n)
        EXPECT_FALSE(detido(n)) << codigo(n) << " released, then held again";
    EXPECT_GT(novos.size(), 10u);
    int perdidos = 0;
    for (const int n : novos)
        perdidos += !detido(n);
    EXPECT_EQ(perdidos, 0) << "holders recorded, then lost";
    for (int n = 40; n < 50; ++n)
        EXPECT_TRUE(detido(n));
}

} // namespace
