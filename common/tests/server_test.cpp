/*
 * Runs a real TServer on loopback and talks to it through raw peers that send exact bytes and read
 * whole frames back. The fixture's handler notes each request and, depending on the command,
 * writes extra frames, replaces the payload or throws; if it returns normally, the server echoes
 * the command with the payload the handler left. What the handler shares with the test is guarded
 * by a mutex. The cases cover framing, broken peers, stopping, parallel clients and the compressed
 * format, for which python3 must be on the path.
 */
#include "common/net/server.h"
#include "common/tests/net_test_support.h"
#include "common/util/cp1252.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <mutex>

// The program's environment, handed on to the child in runProgram. POSIX leaves its declaration to
// the program.
extern char **environ;

namespace {

using namespace zel::nettest;
using zel::net::PClientStruct;
using zel::net::TServer;

class ServerTest : public ::testing::Test {
protected:
    // The handler is in place before Start, so the first request already meets it. Port 0 lets the
    // system choose, and tests ask Port() for the result.
    void SetUp() override
    {
        m_server.SetPort(0);
        m_server.SetOnExecute([this](const PClientStruct &client, const std::string &command, std::string &payload) {
            {
                // Held just for the push, so handled() is not kept waiting while the handler
                // writes to a client.
                std::lock_guard lock{m_mutex};
                m_handled.push_back(command + "|" + payload);
            }
            if (command == "pergunta") {
                // Frames written inside the handler go out before the echo. For "abc" the peer
                // reads "resposta" with "R:abc", then "semstream" with its own name as payload,
                // and last the echo with "reescrito".
                m_server.Write(client, "resposta", "R:" + payload);
                m_server.Write(client, "semstream");
                payload = "reescrito";
            }
            if (command == "falha")
                throw std::runtime_error("handler falhou");
        });
        m_server.Start();
    }
    std::vector<std::string> handled()
    {
        std::lock_guard lock{m_mutex};
        return m_handled;
    }

    TempLog m_log;
    TServer m_server;
    std::mutex m_mutex;
    std::vector<std::string> m_handled;
};

TEST_F(ServerTest, AnswersEachRequestWithHandlerFramesThenTheEcho)
{
    EXPECT_NE(m_server.Port(), 0);
    EXPECT_EQ(m_server.BindAddress(), "127.0.0.1");
    RawPeer peer = RawPeer::connect(m_server.Port());

    peer.send("pdv-command=connected\r\n9\r\nconnected");
    EXPECT_EQ(peer.readInflated(), std::make_pair(std::string{"connected"}, std::string{"connected"}));

    peer.send("pdv-command=pergunta\r\n3\r\nabc");
    EXPECT_EQ(peer.readInflated(), std::make_pair(std::string{"resposta"}, std::string{"R:abc"}));
    EXPECT_EQ(peer.readInflated(), std::make_pair(std::string{"semstream"}, std::string{"semstream"}));
    EXPECT_EQ(peer.readInflated(), std::make_pair(std::string{"pergunta"}, std::string{"reescrito"}));

    // Size 0: an empty payload whose echo is still a non-empty zlib stream.
    peer.send("pdv-command=vazio\r\n0\r\n");
    // Read without inflating, because the size line itself is being checked: it gives the
    // compressed length, which is not 0 even for empty text.
    auto frame = peer.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->sizeLine, "0");
    EXPECT_EQ(zel::ZlibDecompress(frame->payload, 100), "");

    // Letters or a negative size: handled with no payload; LF-only lines are read.
    peer.send("pdv-command=letras\nabc\n");
    EXPECT_EQ(peer.readInflated(), std::make_pair(std::string{"letras"}, std::string{}));
    peer.send("pdv-command=negativo\r\n-5\r\n");
    EXPECT_EQ(peer.readInflated(), std::make_pair(std::string{"negativo"}, std::string{}));

    // A line without the exact prefix gets nothing; the next frame is answered.
    peer.send("PDV-COMMAND=x\r\npdv-command=depois\r\n2\r\nok");
    EXPECT_EQ(peer.readInflated(), std::make_pair(std::string{"depois"}, std::string{"ok"}));

    // Non-ASCII in the command line reads as "?", the payload as Windows-1252.
    peer.send("pdv-command=a\xE7\xE3o\r\n4\r\na\xE7\xE3o");
    // Each non-ASCII byte of the command becomes one "?". The payload's 4 bytes reach the handler
    // as 6 bytes of UTF-8, checked below through handled(), and go back as Windows-1252.
    EXPECT_EQ(peer.readInflated(), std::make_pair(std::string{"a??o"}, zel::Utf8ToCp1252("ação")));

    // Only the exact "quit" closes, after its echo.
    for (const char *stays : {"QUIT", "quit;x"}) {
        peer.send(std::string{"pdv-command="} + stays + "\r\n-1\r\n");
        EXPECT_EQ(peer.readCommand(), stays);
    }
    peer.send("pdv-command=quit\r\n-1\r\n");
    EXPECT_EQ(peer.readCommand(), "quit");
    EXPECT_TRUE(peer.closedByPeer());

    const auto seen = handled();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "a??o|ação"), seen.end());
    // The server drops the client from its list in its own time after closing, so this is polled.
    EXPECT_TRUE(waitUntil([&] { return m_server.Clients().empty(); }));
    EXPECT_GE(m_log.count("PDV-COMMAND=x"), 1u);
}

TEST_F(ServerTest, ABrokenPeerLosesOnlyItsOwnConnection)
{
    // closesNow tells who ends the link: true when the server does so on reading the bytes, false
    // when it is still waiting for more and the test has to close.
    struct Case { const char *name; std::string wire; bool closesNow; const char *logged; };
    // The first line is 71680 bytes with no line end, above the 65536 allowed. 67108865 is 64 *
    // 1024 * 1024 + 1, one byte over the payload limit.
    const Case cases[] = {
        {"line over 64 KiB", std::string(70 * 1024, 'a'), true, "Linha com mais de"},
        {"payload over 64 MiB", "pdv-command=x\r\n67108865\r\n", true, "acima do limite"},
        {"size of 10^12", "pdv-command=x\r\n1000000000000\r\n", true, "acima do limite"},
        {"closed mid-payload", "pdv-command=x\r\n100\r\nabc", false, "no meio de um frame"},
        {"handler throws", "pdv-command=falha\r\n-1\r\n", true, "handler falhou"},
    };
    for (const auto &c : cases) {
        // Each kind of line is logged once in a while: a server of its own
        // for each case.
        m_server.Stop();
        m_server.Start();
        // Connected before the bad peer and used again after it, to show that a link already open
        // survives. Port() is asked anew because the restart may have picked another port.
        RawPeer bystander = RawPeer::connect(m_server.Port());
        bystander.send("pdv-command=connected\r\n-1\r\n");
        EXPECT_EQ(bystander.readCommand(), "connected");
        RawPeer bad = RawPeer::connect(m_server.Port());
        bad.send(c.wire);
        if (c.closesNow)
            EXPECT_TRUE(bad.closedByPeer()) << c.name;
        else
            bad.close();
        EXPECT_TRUE(waitUntil([&] { return m_log.count(c.logged) > 0; })) << c.name << "\n" << m_log.text();
        // The server and the other connection go on.
        bystander.send("pdv-command=vivo\r\n2\r\nok");
        EXPECT_EQ(bystander.readInflated(), std::make_pair(std::string{"vivo"}, std::string{"ok"})) << c.name;
        // A connection made after the failure must be served too, so accepting has not stopped.
        RawPeer next = RawPeer::connect(m_server.Port());
        next.send("pdv-command=novo\r\n-1\r\n");
        EXPECT_EQ(next.readCommand(), "novo") << c.name;
    }
}

/// A peer that has opened its link with the checkout's first frame.
RawPeer connected(std::uint16_t port)
{
    RawPeer peer = RawPeer::connect(port);
    peer.send("pdv-command=connected\r\n9\r\nconnected");
    // Reading the echo here leaves nothing pending, so the next frame a test reads is the one it
    // caused.
    EXPECT_EQ(peer.readInflated(), std::make_pair(std::string{"connected"}, std::string{"connected"}));
    return peer;
}

TEST_F(ServerTest, StopDisconnectsIdleClientsAtOnce)
{
    RawPeer a = connected(m_server.Port());
    RawPeer b = connected(m_server.Port());
    // Still opening its link: not a client yet, and closed by the stop too.
    RawPeer silent = RawPeer::connect(m_server.Port());
    // Three links are open but two are expected: the silent one has sent no frame and is not
    // listed.
    ASSERT_TRUE(waitUntil([&] { return m_server.Clients().size() == 2; }));
    const auto client = m_server.Clients().front();
    EXPECT_EQ(client->IP, "127.0.0.1");
    EXPECT_GT(client->LoginDateTime.value, 0.0);
    const auto start = std::chrono::steady_clock::now();
    m_server.Stop();
    // At once: not after an idle time-out of minutes (room for a busy machine).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(m_server.Clients().empty());
    EXPECT_TRUE(a.closedByPeer());
    EXPECT_TRUE(b.closedByPeer());
    EXPECT_TRUE(silent.closedByPeer());
}

// Eight threads each send 50 requests on a link of their own, waiting for every echo. Afterwards
// one broadcast must reach both of two new clients.
TEST_F(ServerTest, ParallelClientsGetWholeFramesAndWriteForAllReachesEveryone)
{
    constexpr int kClients = 8;
    constexpr int kRequests = 50;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        // The index c is copied because the loop changes it while the threads run. The rest may be
        // shared by reference, as the threads are joined before those locals end.
        threads.emplace_back([&, c] {
            RawPeer peer = RawPeer::connect(m_server.Port());
            for (int r = 0; r < kRequests; ++r) {
                // Letter and length depend on client and request, so an echo meant for another
                // client is noticed: client 2, request 5 sends 100 + 74 + 5 = 179 times 'c'.
                const std::string payload(100 + c * 37 + r, static_cast<char>('a' + c));
                peer.send(zel::net::encodeFrame("c" + std::to_string(c), payload));
                auto echo = peer.readInflated();
                if (!echo || echo->first != "c" + std::to_string(c) || echo->second != payload)
                    ++failures;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    // The links of the threads must be gone first, or they would be counted among the two clients
    // awaited below.
    ASSERT_TRUE(waitUntil([&] { return m_server.Clients().empty(); }));

    RawPeer a = connected(m_server.Port());
    RawPeer b = connected(m_server.Port());
    ASSERT_TRUE(waitUntil([&] { return m_server.Clients().size() == 2; }));
    m_server.WriteForAll("aviso", std::string{"para todos"});
    EXPECT_EQ(a.readInflated(), std::make_pair(std::string{"aviso"}, std::string{"para todos"}));
    EXPECT_EQ(b.readInflated(), std::make_pair(std::string{"aviso"}, std::string{"para todos"}));
}

// Starts a program found through the path and waits for it. Returns its exit code, or -1 if it
// could not be started or was ended by a signal.
int runProgram(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    // The argument array must end with a null pointer. The other entries point into argv, which
    // stays alive during the call.
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ServerTest, RepliesAreZlibAtBestLevelAsAnIndependentInflaterReads)
{
    RawPeer peer = RawPeer::connect(m_server.Port());
    // The accents are written as ASCII escapes, so character conversion leaves the text alone, and
    // the run of 500 letters gives the compressor something to shorten.
    const std::string text = "{\"ChaveAcesso\":\"3526\",\"XMotivo\":\"Autoriza\\u00e7\\u00e3o\"} " + std::string(500, 'z');
    peer.send(zel::net::encodeFrame("pergunta", text));
    auto reply = peer.readFrame();
    ASSERT_TRUE(reply);
    ASSERT_GE(reply->payload.size(), 2u);
    // First byte of the zlib header: deflate with a 32 KiB window. Read with the next byte as one
    // number, 0x78DA is 30938 = 31 * 998, and the format requires a multiple of 31.
    EXPECT_EQ(static_cast<unsigned char>(reply->payload[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(reply->payload[1]), 0xDA); // best compression
    EXPECT_EQ(std::to_string(reply->payload.size()), reply->sizeLine);

    zel::testing::TempDir dir{"inflate"};
    zel::testing::writeFile(dir / "frame.z", reply->payload);
    // With -c, Python puts the first extra argument in sys.argv[1], here the compressed file, and
    // the output path in sys.argv[2]. Corrupt data raises an exception, which makes the exit code
    // non-zero.
    ASSERT_EQ(runProgram({"python3", "-c",
                          "import sys, zlib; open(sys.argv[2], 'wb').write(zlib.decompress(open(sys.argv[1], 'rb').read()))",
                          (dir / "frame.z").string(), (dir / "frame.txt").string()}),
              0);
    // The first frame back is the handler's "resposta", not the echo, hence the "R:" in front of
    // the text.
    EXPECT_EQ(zel::testing::readFile(dir / "frame.txt"), "R:" + text);
}

} // namespace
