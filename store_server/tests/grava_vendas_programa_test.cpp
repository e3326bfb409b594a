// The halvex program itself takes a checkout's upload.

#include "store_server/tests/upload_fixture.h"

#include "testing/run_program.h"
#include "testing/store_key.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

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
    const std::uint16_t port = [] {
        net::Socket probe = net::Socket::listenOn("127.0.0.1", 0);
        return probe.localPort();
    }();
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

} // namespace
