/*
 * Drives a TServerListener over loopback TCP against three kinds of server: a fake invoice
 * service, a raw peer that shows the bytes as sent, and a real TServer. The fixture holds a log
 * and a Received collector; the listener's callback fills the collector from another thread while
 * the test reads locked copies of it. Callback, pacer, pause and drop handler are set before
 * Start, after which the link is made in the background, so tests poll with waitUntil before they
 * check. Together the cases follow a link through handshake, framing, bad input, loss, paced retry
 * and destruction.
 */
#include "common/net/server.h"
#include "common/net/server_listener.h"
#include "common/tests/net_test_support.h"
#include "testing/fake_invoice_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

namespace {

using namespace zel::nettest;
using zel::net::PClientStruct;
using zel::net::TServer;
using zel::net::TServerListener;

/// Collects what the listener's callback receives.
struct Received {
    // Guards frames, which the callback appends to on the listener's side while the test thread
    // polls size() and snapshot().
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> frames;

    // The lambda keeps a pointer to this object, so the collector must stay in place and outlive
    // the listener that holds the callback.
    zel::net::TOnListenerEvent callback()
    {
        return [this](const std::string &command, const std::string &payload) {
            std::lock_guard lock{mutex};
            frames.emplace_back(command, payload);
        };
    }
    // Returns a copy, so a test can look at several frames without holding the lock and stalling
    // the callback.
    std::vector<std::pair<std::string, std::string>> snapshot()
    {
        std::lock_guard lock{mutex};
        return frames;
    }
    void clear()
    {
        std::lock_guard lock{mutex};
        frames.clear();
    }
    std::size_t size()
    {
        std::lock_guard lock{mutex};
        return frames.size();
    }
};

/// Records the pauses between reconnection attempts, pausing only briefly.
class RecordingPacer : public zel::net::ListenerPacer {
public:
    // Sleeps 5 ms whatever was asked, so several retries pass quickly. The count goes up before
    // the duration is stored: a reader that has just seen 3 may still read the duration of pause
    // 2, and one that has just seen 1 may still read the initial 0.
    void Pause(std::chrono::milliseconds duration) override
    {
        m_pauses.fetch_add(1);
        m_last = duration.count();
        std::this_thread::sleep_for(5ms);
    }
    // Nothing to interrupt: a pause here ends by itself after about 5 ms.
    void Wake() override {}
    int pauses() const { return m_pauses.load(); }
    long long last() const { return m_last.load(); }

private:
    // Both values are atomic because Pause writes them while the test thread polls them.
    std::atomic<int> m_pauses{0};
    std::atomic<long long> m_last{0};
};

// Hands the listener back not yet started, so the test can still set a pause, a pacer or a drop
// handler. The callback refers to the collector passed in, which must therefore outlive the
// listener.
std::unique_ptr<TServerListener> makeListener(std::uint16_t port, Received &received)
{
    auto listener = std::make_unique<TServerListener>();
    listener->SetHost("127.0.0.1");
    listener->SetPort(port);
    listener->SetOnListener(received.callback());
    return listener;
}

class ListenerTest : public ::testing::Test {
protected:
    /// A listener started against a raw server, once its handshake arrived.
    struct RawLink {
        // Port 0 lets the system pick a free port, read back with localPort(). Being the first
        // member, this socket is destroyed last, so the port still listens while the listener
        // shuts down.
        zel::net::Socket listening = zel::net::Socket::listenOn("127.0.0.1", 0);
        std::unique_ptr<TServerListener> listener;
        // Optional because there is no peer until accept() has returned a connection.
        std::optional<RawPeer> server;
    };
    // Once this returns, the handshake has been read off the link, so the next readFrame() gives
    // the first frame the test itself causes. The check is an EXPECT because a fatal ASSERT cannot
    // be used in a function that returns a value.
    RawLink linkToRawServer()
    {
        RawLink link;
        link.listener = makeListener(link.listening.localPort(), m_received);
        // Keeps reconnection quick for the tests that cut the link on purpose.
        link.listener->SetRetryPause(10ms);
        link.listener->Start();
        std::string peerAddress;
        link.server.emplace(link.listening.accept(peerAddress));
        EXPECT_TRUE(link.server->readFrame());
        return link;
    }

    TempLog m_log;
    // New for each test, since googletest builds a fixture per test. The listeners are locals of
    // the test bodies and so are gone before it.
    Received m_received;
};

// Sends one invoice and expects two frames in a fixed order: the service's result first, then the
// echo of the request. The accented letters must come back unchanged from the round trip.
TEST_F(ListenerTest, HandshakeThenReplyBeforeEchoFromTheInvoiceService)
{
    zel::testing::FakeInvoiceService service;
    service.script(zel::testing::InvoiceReply::Contingency());
    auto listener = makeListener(service.port(), m_received);
    EXPECT_FALSE(listener->IsConnected());
    listener->Start();
    ASSERT_TRUE(waitUntil([&] { return listener->IsConnected(); }));
    // The listener can report itself connected before the service has read the handshake, so the
    // command list is polled until front() has something to return.
    ASSERT_TRUE(waitUntil([&] { return !service.commands().empty(); }));
    EXPECT_EQ(service.commands().front(), "connected");

    listener->Write("EnviaNFCe", R"({"Id":42,"Serie":"1","FilialRazaoSocial":"Padaria São João"})");
    // Waits for two or more, then asserts exactly two, so a surplus frame already received fails
    // on the count instead of running into the time-out.
    ASSERT_TRUE(waitUntil([&] { return m_received.size() >= 2; }));
    const auto frames = m_received.snapshot();
    ASSERT_EQ(frames.size(), 2u); // the "connected" echo never reaches the callback
    EXPECT_EQ(frames[0].first, "DadosNotaEnviada");
    EXPECT_EQ(frames[1].first, "EnviaNFCe");
    EXPECT_EQ(frames[1].second, R"({"Id":42,"Serie":"1","FilialRazaoSocial":"Padaria São João"})");
    const auto reply = nlohmann::ordered_json::parse(frames[0].second);
    // The Id went out as the number 42 and is expected back as the string "42", while TipoEmissao
    // stays a number.
    EXPECT_EQ(reply["MovimentoId"], "42");
    EXPECT_EQ(reply["TipoEmissao"], 8);
    EXPECT_EQ(reply["CStat"], "0");
    EXPECT_EQ(service.requests().at(0), R"({"Id":42,"Serie":"1","FilialRazaoSocial":"Padaria São João"})");
    EXPECT_EQ(m_log.count("Error on ServerListener"), 0u) << m_log.text();
}

// Checks the wire format byte for byte, then lets two threads write on one link. The command of
// each frame says what its payload must be, so bytes mixed in from the other writer show up as a
// mismatch or as a frame that cannot be read.
TEST_F(ListenerTest, WritesExactBytesAndTwoWritersNeverInterleave)
{
    // A raw server sees the client's bytes as they are.
    RawLink link = linkToRawServer();
    auto &listener = link.listener;
    RawPeer &server = *link.server;
    // The second line is the payload's length in bytes: "connected" has 9. No line break follows
    // the payload.
    EXPECT_EQ(server.raw(), "pdv-command=connected\r\n9\r\nconnected");

    std::string payload;
    // Runs through 90 printable characters: i = 0 gives '!', i = 89 gives 'z', i = 90 starts again
    // at '!'. A lost or shifted byte therefore changes the text.
    for (int i = 0; i < 1234; ++i)
        payload += static_cast<char>('!' + i % 90);
    ASSERT_TRUE(waitUntil([&] { return listener->IsConnected(); }));
    listener->Write("EnviaNFCe", payload);
    auto frame = server.readFrame();
    ASSERT_TRUE(frame);
    const std::string expected = "pdv-command=EnviaNFCe\r\n1234\r\n" + payload;
    // Checked before the subtraction below, which would wrap around on unsigned sizes if fewer
    // bytes had arrived. The tail is compared because raw() still begins with the handshake.
    ASSERT_GE(server.raw().size(), expected.size());
    EXPECT_EQ(server.raw().substr(server.raw().size() - expected.size()), expected);

    constexpr int kFrames = 200;
    auto writer = [&](char tag) {
        // Sizes vary between 500 and 3499 bytes: i = 30 gives 500 + 2910 = 3410, and i = 31 gives
        // 500 + 3007 % 3000 = 507.
        for (int i = 0; i < kFrames; ++i)
            listener->Write(std::string(1, tag) + std::to_string(i), std::string(500 + (i * 97) % 3000, tag));
    };
    std::thread a{writer, 'a'};
    std::thread b{writer, 'b'};
    int seen = 0;
    for (; seen < 2 * kFrames; ++seen) {
        auto f = server.readFrame();
        ASSERT_TRUE(f) << seen;
        // Rebuilds the expected payload from the command alone: "a31" means 507 times the letter
        // 'a'. The order between the two writers is left open.
        const char tag = f->command[0];
        const int i = std::stoi(f->command.substr(1));
        ASSERT_EQ(f->payload, std::string(500 + (i * 97) % 3000, tag)) << f->command;
    }
    // Joined after the reading loop, because a writer can block on a full socket buffer until the
    // server side has drained it.
    a.join();
    b.join();
}

// Separates two kinds of bad input: frames that leave the stream in step, after which the same
// link goes on, and breaks after which the link has to be made anew.
TEST_F(ListenerTest, BadFramesAreLoggedAndTheNextFrameWorks)
{
    RawLink link = linkToRawServer();
    RawPeer &server = *link.server;
    std::string peerAddress;

    // Frames from the server carry zlib streams, so the good frame that follows each bad one must
    // be compressed to be delivered.
    const std::string deflated = zel::ZlibCompress("ok");
    struct Case { const char *name; std::string wire; const char *logged; };
    // In each case the reader knows where the next frame starts: after the rejected line, after
    // the unusable size line, or after the 5 bytes announced and sent, even though those do not
    // inflate.
    const Case cases[] = {
        {"upper-case prefix", "PDV-COMMAND=x\r\n", "PDV-COMMAND=x"},
        {"size -1", "pdv-command=menos\r\n-1\r\n", "\"menos\" sem payload"},
        {"size abc", "pdv-command=letras\r\nabc\r\n", "\"letras\" sem payload"},
        {"not zlib", "pdv-command=cru\r\n5\r\nabcde", "zlib"},
    };
    for (const auto &c : cases) {
        server.send(c.wire);
        server.send(zel::net::encodeFrame("depois", deflated));
        ASSERT_TRUE(waitUntil([&] { return m_received.size() == 1; })) << c.name;
        EXPECT_EQ(m_received.snapshot().front(), std::make_pair(std::string{"depois"}, std::string{"ok"})) << c.name;
        // Emptied so that the next case counts from zero again.
        m_received.clear();
        EXPECT_GE(m_log.count(c.logged), 1u) << c.name << "\n" << m_log.text();
    }

    // "Connected" in any case is the handshake, not a callback.
    server.send(zel::net::encodeFrame("Connected", zel::ZlibCompress("connected")));
    server.send(zel::net::encodeFrame("depois", deflated));
    ASSERT_TRUE(waitUntil([&] { return m_received.size() == 1; }));
    m_received.clear();

    // Breaks of the frame drop the connection; the listener reconnects.
    struct Drop { const char *name; std::string wire; const char *logged; };
    // Here the place of the next frame is lost: one size is beyond the limit, and the other frame
    // announces 100 bytes but ends after 3.
    const Drop drops[] = {
        {"huge size", "pdv-command=x\r\n99999999999\r\n", "acima do limite"},
        {"closed mid-payload", "pdv-command=x\r\n100\r\nabc", "no meio de um frame"},
    };
    for (const auto &d : drops) {
        server.send(d.wire);
        server.close();
        // Blocks until the listener has given up the old link and dialled again. The listening
        // socket stays open throughout, so the port is the same, and the first frame on the new
        // link must be the handshake.
        server = RawPeer{link.listening.accept(peerAddress)};
        auto handshake = server.readFrame();
        ASSERT_TRUE(handshake) << d.name;
        EXPECT_EQ(handshake->command, "connected");
        EXPECT_GE(m_log.count(d.logged), 1u) << d.name << "\n" << m_log.text();
    }
}

TEST_F(ListenerTest, RetriesAtItsPaceWhileTheServerIsDownAndConnectsWhenItComesUp)
{
    std::uint16_t port = 0;
    {
        // Borrows a port chosen by the system and gives it back, so connecting is refused until
        // the TServer further down binds the same number.
        zel::net::Socket probe = zel::net::Socket::listenOn("127.0.0.1", 0);
        port = probe.localPort();
    } // closed: nothing listens there now
    auto pacer = std::make_shared<RecordingPacer>();
    auto listener = makeListener(port, m_received);
    listener->SetPacer(pacer);
    listener->Start();
    ASSERT_TRUE(waitUntil([&] { return pacer->pauses() >= 3; }));
    // The pacer stores the duration it was asked for, not the 5 ms it slept, so this sees the
    // listener's default pause.
    EXPECT_EQ(pacer->last(), TServerListener::kDefaultRetryPause.count());
    EXPECT_GE(TServerListener::kDefaultRetryPause, 1s); // two log lines per pass must not flood the log
    EXPECT_FALSE(listener->IsConnected());
    // Neither of the two log texts contains the other, so one count does not include the other's
    // lines.
    const std::size_t first = m_log.count("CONNECTED REGISTER with message");
    EXPECT_GE(first, 2u);
    EXPECT_EQ(m_log.count("CONNECTED REGISTER / AFTER TIMEOUT with message"), first);

    TServer server;
    server.SetPort(port);
    server.Start();
    EXPECT_TRUE(waitUntil([&] { return listener->IsConnected(); }));
    // The server lists a client after its first frame, which can be later than the moment the
    // listener reports itself connected.
    EXPECT_TRUE(waitUntil([&] { return server.Clients().size() == 1; }));
}

// Here connecting succeeds and the link is lost straight away. Without a pause in this case too,
// the listener would connect and fail in a tight loop.
TEST_F(ListenerTest, AServerThatClosesAtOnceIsRetriedAtThePaceToo)
{
    zel::net::Socket listening = zel::net::Socket::listenOn("127.0.0.1", 0);
    auto pacer = std::make_shared<RecordingPacer>();
    auto listener = makeListener(listening.localPort(), m_received);
    listener->SetPacer(pacer);
    listener->Start();
    for (int i = 0; i < 3; ++i) {
        std::string peerAddress;
        // Goes out of scope at the end of each pass, which closes the link. Three accepted links
        // have two gaps between them, hence the two pauses expected below.
        zel::net::Socket refused = listening.accept(peerAddress); // closed at once
    }
    EXPECT_TRUE(waitUntil([&] { return pacer->pauses() >= 2; }));
}

TEST_F(ListenerTest, QuitClosesTheLinkAndTheListenerComesBack)
{
    TServer server;
    server.SetPort(0);
    // Counts the links made so far, as each begins with one "connected" frame. Atomic because the
    // handler runs on the server's side.
    std::atomic<int> handshakes{0};
    server.SetOnExecute([&](const PClientStruct &, const std::string &command, std::string &) {
        if (command == "connected")
            ++handshakes;
    });
    server.Start();
    auto listener = makeListener(server.Port(), m_received);
    listener->SetRetryPause(10ms);
    // Told of the drop (what was awaited on the link is lost), once; never
    // of its own end.
    std::atomic<int> drops{0};
    listener->SetOnDisconnect([&] { ++drops; });
    listener->Start();
    ASSERT_TRUE(waitUntil([&] { return handshakes == 1 && listener->IsConnected(); }));
    EXPECT_EQ(drops, 0);
    listener->Write("quit");
    // The second handshake is the proof of a new link; IsConnected() alone could still be true for
    // the old one.
    ASSERT_TRUE(waitUntil([&] { return handshakes == 2; }));
    EXPECT_TRUE(waitUntil([&] { return listener->IsConnected(); }));
    EXPECT_EQ(drops, 1);
    const auto frames = m_received.snapshot();
    ASSERT_FALSE(frames.empty());
    // The echo of "quit" is delivered before the server closes. Written without a payload, the
    // command comes back with its own name as payload.
    EXPECT_EQ(frames.front(), std::make_pair(std::string{"quit"}, std::string{"quit"}));
    // Ended here to show that its own end is not reported as a drop. It also has to go before
    // drops, which is declared later, would leave scope first and is used by the handler.
    listener.reset();
    EXPECT_EQ(drops, 1);
}

TEST_F(ListenerTest, DestroyingItDuringABlockingReadEndsCleanly)
{
    TServer server;
    server.SetPort(0);
    server.Start();
    auto listener = makeListener(server.Port(), m_received);
    listener->Start();
    ASSERT_TRUE(waitUntil([&] { return listener->IsConnected(); }));
    std::this_thread::sleep_for(20ms); // the thread is now blocked reading
    // The destructor must not add a line, so the whole log text is compared before and after.
    const std::string before = m_log.text();
    const auto start = std::chrono::steady_clock::now();
    listener.reset();
    // Not after the read's time-out (room for a busy machine).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(m_log.text(), before);
    EXPECT_EQ(m_log.count("Error on ServerListener"), 0u);

    TServerListener neverStarted; // destroying a listener that never ran is fine too
    // With no link there is nothing to write to, and the caller learns of it by a SocketError.
    EXPECT_THROW(neverStarted.Write("x"), zel::net::SocketError);
}

// How the server ends a link, and what the checkout's log says: the normal
// end of an idle link (the server's idle time-out) is connected again
// without a word and the next request is served; a link cut in the middle
// of a frame, or closed before any answer, is an error worth a line.
TEST_F(ListenerTest, AnIdleLinkClosedByTheServerComesBackWithoutAnErrorLine)
{
    {
        zel::net::ServerLimits limits;
        // Long enough that the request written once the link is back is
        // read before the link is idle again, however busy the machine.
        limits.idleTimeout = 2s;
        TServer server{limits};
        server.SetPort(0);
        std::atomic<int> handshakes{0};
        // The payload is passed by reference and what the handler leaves in it goes out as the
        // echo, so "pergunta" comes back with "resposta" instead of "?".
        server.SetOnExecute([&](const PClientStruct &, const std::string &command, std::string &payload) {
            if (command == "connected")
                ++handshakes;
            if (command == "pergunta")
                payload = "resposta";
        });
        server.Start();
        auto listener = makeListener(server.Port(), m_received);
        listener->SetRetryPause(10ms);
        listener->Start();
        // Closed for being idle, and connected again on its own.
        ASSERT_TRUE(waitUntil([&] { return handshakes >= 2 && listener->IsConnected(); }, 30s));
        // The 2000 ms in the server's line is the idle limit of 2 s set above.
        EXPECT_GE(m_log.count("nada recebido em 2000 ms"), 1u) << m_log.text();
        listener->Write("pergunta", "?");
        ASSERT_TRUE(waitUntil([&] { return m_received.size() == 1; }));
        EXPECT_EQ(m_received.snapshot().front(), std::make_pair(std::string{"pergunta"}, std::string{"resposta"}));
        // Ended before the count, so that the check covers its shutdown as well.
        listener.reset();
        EXPECT_EQ(m_log.count("Error on ServerListener"), 0u) << m_log.text();
    }
    struct Case {
        const char *name;
        std::string sent; // by the server before it closes
        const char *logged;
    };
    const Case cases[] = {
        {"closed in the middle of a frame", "pdv-command=meio\r\n100\r\nabc", "no meio de um frame"},
        {"closed before any answer", "", "Conexão encerrada pelo servidor"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log keeps growing over both cases, so each one waits for more lines than there were
        // at its start.
        const std::size_t before = m_log.count("Error on ServerListener.Execute with message");
        RawLink link = linkToRawServer();
        // With nothing to send, the server closes after it has read the handshake and before it
        // has answered a byte.
        if (!c.sent.empty())
            link.server->send(c.sent);
        link.server->close();
        EXPECT_TRUE(waitUntil([&] { return m_log.count("Error on ServerListener.Execute with message") > before; }))
            << m_log.text();
        EXPECT_NE(m_log.text().find(c.logged), std::string::npos) << m_log.text();
        link.listener.reset();
    }
}

} // namespace
