// The halvex program itself takes a checkout's upload.

#include "store_server/tests/upload_fixture.h"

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

TEST(GravaVendasPrograma, HalvexWritesAnUploadedBatch)
{
    nettest::TempLog log;  // the test's own log lines stay out of the build tree
    zel::testing::FakeInvoiceService invoice;
    SetInvoiceServicePort(invoice.port());
    zel::testing::TempDatabase checkout{zel::testing::TempDatabase::Schema::Checkout};
    seedCheckout(checkout.connection());
    const std::string payload = payloadDoCheckout(checkout);
    SetInvoiceServicePort(2525);

    BackOffice bo;
    db::Connection c = bo.connect();
    db::runScript(c, kSeedUpload);
    TempDir home("halvex-home");
    const std::uint16_t port = [] {
        net::Socket probe = net::Socket::listenOn("127.0.0.1", 0);
        return probe.localPort();
    }();
    writeHalvexIni(home.path(), port, bo.path());
    zel::testing::writeTestStoreKey(home.path());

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

} // namespace
