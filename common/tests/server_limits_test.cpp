// The command server under hostile peers: floods of idle connections,
// thread and descriptor exhaustion, log floods, large payloads and peers
// that stop reading. Where a process limit or the peak resident memory
// matters, the server runs in a process of its own (test-command-server).
#include "common/net/server.h"
#include "common/tests/net_test_support.h"
#include "common/util/cp1252.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <random>

extern char **environ;

namespace {

using namespace zel::nettest;
using zel::net::PClientStruct;
using zel::net::ServerLimits;
using zel::net::Socket;
using zel::net::TServer;

constexpr std::size_t kMiB = 1024 * 1024;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

/// test-command-server in a child process, stopped with SIGTERM (and
/// killed if it does not end) when the object goes.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string> &options)
    {
        ::chmod(m_home.path().c_str(), 0777); // the server may run under a user id of its own
        std::vector<std::string> argv{ZEL_BINARY_DIR "/testing/test-command-server", "--home", m_home.path().string()};
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char *> args;
        for (auto &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        // Freed memory goes back at once, so that the peak is the server's own.
        std::vector<std::string> env;
        std::string asan = "ASAN_OPTIONS=quarantine_size_mb=0";
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
                asan = entry + ":quarantine_size_mb=0";
            else
                env.push_back(entry);
        }
        env.push_back(asan);
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // What it prints (the log's fallback when no file can be opened) goes to a file.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = (m_home / "output.txt").string();
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("test-command-server não iniciou");
        const bool up = waitUntil([&] { return std::filesystem::exists(m_home / "port") || !alive(); }, 10s);
        if (!up || !alive())
            throw std::runtime_error("test-command-server não abriu a porta");
        std::ifstream{m_home / "port"} >> m_port;
    }
    ~ServerProcess()
    {
        if (m_pid > 0 && m_status < 0)
            stop();
    }

    std::uint16_t port() const { return m_port; }
    bool alive()
    {
        if (m_status >= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            return false;
        }
        return true;
    }
    /// Peak resident memory so far, in bytes.
    std::size_t peakResident() const
    {
        std::ifstream status{"/proc/" + std::to_string(m_pid) + "/status"};
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0)
                return std::stoul(line.substr(6)) * 1024;
        return 0;
    }
    /// SIGTERM, then the exit code (-1 when it had to be killed or died of a signal).
    int stop()
    {
        if (alive()) {
            ::kill(m_pid, SIGTERM);
            if (!waitUntil([&] { return !alive(); }, 10s)) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &m_status, 0);
                return -1;
            }
        }
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    /// The log files and what the program printed.
    std::string log() const
    {
        std::string all = zel::testing::readFile(m_home / "output.txt");
        if (std::filesystem::exists(m_home / "Log"))
            for (const auto &entry : std::filesystem::directory_iterator(m_home / "Log"))
                all += zel::testing::readFile(entry.path());
        return all;
    }

private:
    zel::testing::TempDir m_home{"cmdserver"};
    pid_t m_pid = -1;
    int m_status = -1;
    std::uint16_t m_port = 0;
};

Socket connectRaw(std::uint16_t port, std::chrono::milliseconds readTimeout)
{
    Socket socket = Socket::connectTo("127.0.0.1", port, 1s);
    socket.setReceiveTimeout(readTimeout);
    return socket;
}

/// True when the peer's side ends (EOF or reset) before the time-out.
bool closedByServer(Socket &socket)
{
    char buffer[4096];
    try {
        while (socket.receive(buffer, sizeof buffer) > 0) {
        }
        return true;
    } catch (const zel::net::SocketTimeout &) {
        return false;
    } catch (const zel::net::SocketError &) {
        return true;
    }
}

/// One well-formed request on a new connection; true when its echo came.
bool served(std::uint16_t port)
{
    try {
        RawPeer peer{connectRaw(port, 1s)};
        peer.send("pdv-command=ping\r\n2\r\nok");
        const auto echo = peer.readInflated();
        return echo && *echo == std::make_pair(std::string{"ping"}, std::string{"ok"});
    } catch (const std::exception &) {
        return false;
    }
}

/// Retries a well-formed request (a refusal while the cap is full is
/// clean: the connection closes) until it is served or the time is up.
bool servedWithin(std::uint16_t port, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (served(port))
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Twice the cap (or more than the threads or descriptors allow) in idle
// connections, whether they opened their link with a first frame or never
// said a word: the excess is refused cleanly, the idle peers are dropped,
// a well-formed client is served, and the process lives on.
TEST(ServerLimits, IdleFloodsNeverEndTheServer)
{
    struct Case {
        const char *name;
        std::vector<std::string> options;
        int idle;
        const char *logged;
        bool needsRoot;
        bool starvedOfResources;
        bool opens = true; // each idle peer sends one frame first
    };
    const Case cases[] = {
        {"connection cap", {"--max-connections", "4", "--idle-ms", "400"}, 8, "limite de 4 conexões", false, false},
        {"silent past the connection cap", {"--max-connections", "4", "--idle-ms", "400"}, 40,
         "o link não foi aberto em 400 ms", false, false, false},
        {"thread limit", {"--max-threads", "6", "--idle-ms", "400"}, 12, "recusada: ", true, false},
        {"descriptor limit", {"--max-files", "14", "--idle-ms", "400"}, 16, "falha ao aceitar conexão", false, true},
        {"address-space limit", {"--address-space-headroom", std::to_string(96 * kMiB), "--idle-ms", "400"}, 40,
         "recusada: ", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << c.name << ": skipped (a process limit binds only a user of its own)\n";
            continue;
        }
        if (c.starvedOfResources && kSanitized) {
            // The sanitizers' type checks open a pipe on every new dynamic
            // type, and their shadow memory needs far more address space
            // than any limit here: starved, they abort the process.
            std::cout << c.name << ": skipped in the sanitized build\n";
            continue;
        }
        ServerProcess server{c.options};
        std::vector<Socket> idle;
        for (int i = 0; i < c.idle; ++i) {
            idle.push_back(connectRaw(server.port(), 3s));
            try {
                if (c.opens)
                    idle.back().sendAll("pdv-command=connected\r\n-1\r\n");
            } catch (const zel::net::SocketError &) {
                // refused at once
            }
        }
        EXPECT_TRUE(servedWithin(server.port(), 5s));
        EXPECT_TRUE(server.alive());
        // Refused or idle, every one of them is closed by the server.
        int closed = 0;
        for (Socket &s : idle)
            closed += closedByServer(s);
        EXPECT_EQ(closed, c.idle);
        EXPECT_TRUE(served(server.port()));
        EXPECT_TRUE(server.alive());
        EXPECT_EQ(server.stop(), 0);
        const std::string log = server.log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_LT(log.size(), 8 * 1024u) << log;
    }
}

// Reads one frame whose payload may be large without keeping it: the
// command, and the size of the inflated payload with its first bytes.
struct LargeEcho {
    std::string command;
    std::size_t inflatedSize = 0;
    std::string head;
};

std::optional<LargeEcho> readLargeEcho(Socket &socket)
{
    std::string pending;
    char buffer[64 * 1024];
    const auto fill = [&]() {
        const std::size_t n = socket.receive(buffer, sizeof buffer);
        if (n == 0)
            throw std::runtime_error("closed");
        pending.append(buffer, n);
    };
    const auto line = [&]() {
        std::size_t lf;
        while ((lf = pending.find('\n')) == std::string::npos)
            fill();
        std::string text = pending.substr(0, lf);
        pending.erase(0, lf + 1);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        return text;
    };
    try {
        LargeEcho echo;
        echo.command = line().substr(12);
        std::size_t remaining = std::stoul(line());
        z_stream zs{};
        inflateInit(&zs);
        char out[64 * 1024];
        while (remaining > 0) {
            if (pending.empty())
                fill();
            const std::size_t take = std::min(remaining, pending.size());
            zs.next_in = reinterpret_cast<Bytef *>(pending.data());
            zs.avail_in = static_cast<uInt>(take);
            do {
                zs.next_out = reinterpret_cast<Bytef *>(out);
                zs.avail_out = sizeof out;
                inflate(&zs, Z_NO_FLUSH);
                const std::size_t produced = sizeof out - zs.avail_out;
                if (echo.head.size() < 64)
                    echo.head.append(out, std::min<std::size_t>(produced, 64 - echo.head.size()));
                echo.inflatedSize += produced;
            } while (zs.avail_out == 0);
            pending.erase(0, take);
            remaining -= take;
        }
        inflateEnd(&zs);
        return echo;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Four 64 MiB requests at once: the server holds no more than its bytes in
// flight (plus a small constant), not several copies of every request.
TEST(ServerLimits, PeakMemoryStaysWithinTheBytesInFlight)
{
    constexpr std::size_t kBound = 128 * kMiB;
    constexpr std::size_t kPayload = 64 * kMiB;
    // Measured: the server's own start, sanitizer shadow of the bound and
    // the receive and deflate buffers of four connections stay below this.
    constexpr std::size_t kConstant = 40 * kMiB;
    ServerProcess server{{"--bytes-in-flight", std::to_string(kBound)}};
    const std::size_t before = server.peakResident();

    std::string payload(kPayload, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    const std::string header = "pdv-command=grande\r\n" + std::to_string(kPayload) + "\r\n";

    std::vector<std::optional<LargeEcho>> echoes(4);
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < echoes.size(); ++c)
        clients.emplace_back([&, c] {
            try {
                Socket socket = connectRaw(server.port(), 60s);
                socket.sendAll(header);
                socket.sendAll(payload);
                echoes[c] = readLargeEcho(socket);
            } catch (const std::exception &) {
            }
        });
    for (auto &t : clients)
        t.join();
    const std::size_t peak = server.peakResident();
    std::cout << "peak resident " << peak / kMiB << " MiB, at start " << before / kMiB << " MiB\n";
    for (const auto &echo : echoes) {
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->command, "grande");
        EXPECT_EQ(echo->inflatedSize, kPayload);
        EXPECT_EQ(echo->head, payload.substr(0, 64));
    }
    EXPECT_LE(peak, before + kBound + kConstant) << "peak " << peak / kMiB << " MiB, at start " << before / kMiB << " MiB";
    EXPECT_TRUE(server.alive());
    EXPECT_EQ(server.stop(), 0);
}

class ServerLimitsInProcess : public ::testing::Test {
protected:
    void start(ServerLimits limits)
    {
        m_server = std::make_unique<TServer>(limits);
        m_server->SetPort(0);
        m_server->Start();
    }

    TempLog m_log;
    std::unique_ptr<TServer> m_server;
};

// 10 MiB of bare line feeds: a few log lines, not millions, and other
// clients are served meanwhile and right after.
TEST_F(ServerLimitsInProcess, LineFeedFloodLeavesTheLogSmall)
{
    start({});
    constexpr std::size_t kFlood = 10 * kMiB;
    Socket flood = connectRaw(m_server->Port(), 5s);
    std::thread sender([&] {
        const std::string feeds(kMiB, '\n');
        for (std::size_t sent = 0; sent < kFlood; sent += feeds.size())
            flood.sendAll(feeds);
    });
    EXPECT_TRUE(served(m_server->Port()));
    sender.join();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(served(m_server->Port()));
    // Right after: not stuck behind the flood (room for a busy machine).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    flood = Socket{};
    ASSERT_TRUE(waitUntil([&] { return m_log.count("10485760 linhas sem") == 1; })) << m_log.text();
    EXPECT_LT(m_log.text().size(), 2048u) << m_log.text();
    EXPECT_EQ(m_server->BytesInFlight(), 0u);
}

/// A connection to 127.0.0.1:<port> from another loopback address (another
/// machine, as the server sees it).
Socket connectFrom(const char *source, std::uint16_t port)
{
    Socket socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        ::connect(socket.fd(), reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        throw zel::net::SocketError("connect from " + std::string(source));
    return socket;
}

/// True when the server has closed the connection (now, without waiting).
bool closedNow(Socket &socket)
{
    char byte;
    return ::recv(socket.fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0 ||
           (errno != EAGAIN && errno != EWOULDBLOCK);
}

/// One well-formed request from another loopback address; true when its echo came.
bool servedFrom(const char *source, std::uint16_t port)
{
    try {
        RawPeer peer{connectFrom(source, port)};
        peer.send("pdv-command=ping\r\n2\r\nok");
        const auto echo = peer.readInflated();
        return echo && *echo == std::make_pair(std::string{"ping"}, std::string{"ok"});
    } catch (const std::exception &) {
        return false;
    }
}

// Connections that have not opened their link (no frame, no handshake)
// wait outside the serving slots, in a bounded crowd whose oldest goes
// first, with a cap per address and a short time to open; meanwhile a
// client from anywhere is served.
TEST_F(ServerLimitsInProcess, UnopenedConnectionsNeverKeepAClientOut)
{
    struct Case {
        const char *name;
        ServerLimits limits;
        int silent;           // connections that never send a byte, in this order
        const char *source;   // their address
        int closedFirst;      // how many of the first the server drops
        const char *logged;
    };
    ServerLimits slots;
    slots.maxConnections = 2;
    ServerLimits crowd;
    crowd.maxOpening = 10;
    crowd.maxPerPeer = 0;
    ServerLimits perPeer;
    perPeer.maxPerPeer = 4;
    // Short enough to see it pass, long enough for a client served below
    // to open its link on a busy machine.
    ServerLimits quick;
    quick.openTimeout = 2s;
    const Case cases[] = {
        {"no serving slot for them", slots, 20, "127.0.0.1", 0, nullptr},
        {"past the crowd's cap the oldest go", crowd, 25, "127.0.0.1", 15, "10 conexões esperando"},
        {"past an address's cap its oldest go", perPeer, 10, "127.0.0.2", 6, "limite de 4 conexões por endereço"},
        {"past the time to open all go", quick, 5, "127.0.0.2", 5, "o link não foi aberto em 2000 ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.limits);
        std::vector<Socket> silent;
        for (int i = 0; i < c.silent; ++i)
            silent.push_back(connectFrom(c.source, m_server->Port()));
        const auto closedOnes = [&] {
            return static_cast<int>(std::count_if(silent.begin(), silent.end(), [](Socket &s) { return closedNow(s); }));
        };
        EXPECT_TRUE(waitUntil([&] { return closedOnes() == c.closedFirst; }, 30s)) << closedOnes();
        std::this_thread::sleep_for(100ms);
        for (int i = 0; i < c.silent; ++i)
            EXPECT_EQ(closedNow(silent[i]), i < c.closedFirst) << i;
        // A client is served, from another address and from theirs.
        EXPECT_TRUE(served(m_server->Port()));
        EXPECT_TRUE(servedFrom(c.source, m_server->Port()));
        EXPECT_TRUE(m_server->Clients().size() <= 2);
        if (c.logged)
            EXPECT_GE(m_log.count(c.logged), 1u) << m_log.text();
        m_server->Stop();
    }
    // An address whose connections are all served makes room for a new
    // one (its real client shares the cap with whoever floods from it):
    // its link idle the longest goes.
    ServerLimits two;
    two.maxPerPeer = 2;
    start(two);
    std::vector<RawPeer> open;
    for (int i = 0; i < 2; ++i) {
        open.emplace_back(connectFrom("127.0.0.3", m_server->Port()));
        open.back().send("pdv-command=connected\r\n-1\r\n");
        ASSERT_EQ(open.back().readCommand(), "connected");
        ASSERT_TRUE(waitUntil([&] { return m_server->Clients().size() == open.size(); }));
    }
    EXPECT_TRUE(servedFrom("127.0.0.3", m_server->Port()));
    EXPECT_TRUE(open[0].closedByPeer());
    open[1].send("pdv-command=vivo\r\n-1\r\n");
    EXPECT_EQ(open[1].readCommand(), "vivo");
    EXPECT_GE(m_log.count("encerrada para dar lugar a outra: limite de 2 conexões por endereço"), 1u) << m_log.text();
    EXPECT_TRUE(served(m_server->Port()));
}

// A full server makes room for a link that opens: past the oldest kept
// ones, a link without the store's key goes before any with it, then the
// one idle the longest; a link handling a request is never dropped, and
// with every one kept or busy the newcomer is closed.
TEST_F(ServerLimitsInProcess, AFullServerDropsTheLinkIdleTheLongest)
{
    ServerLimits limits;
    limits.maxConnections = 4;
    limits.idleKept = 1;
    start(limits);
    const zel::net::StoreKey key = zel::net::StoreKey::FromText("chave-da-loja-de-teste-7f3a9c");
    m_server->SetStoreLink({key, true, false});
    m_server->Stop();
    m_server->Start();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> busyNow{0}, inside{0};
    m_server->SetOnExecute([&](const PClientStruct &, const std::string &command, std::string &) {
        if (command != "segura")
            return;
        ++busyNow;
        ++inside;
        {
            std::unique_lock lock{mutex};
            released.wait(lock, [&] { return release; });
        }
        --inside;
    });
    // However busy the machine: the release lets every held request end
    // before the test's locals go, whatever failed.
    struct Releases {
        std::mutex &mutex;
        std::condition_variable &released;
        bool &release;
        std::atomic<int> &inside;
        ~Releases()
        {
            {
                std::lock_guard lock{mutex};
                release = true;
            }
            released.notify_all();
            waitUntil([&] { return inside == 0; }, 60s);
        }
    } releases{mutex, released, release, inside};
    // Which link has been idle the longest is the server's reckoning: a
    // request ends a moment after its echo went, and on a busy machine that
    // moment can come after the next link has opened. A request with a
    // payload has ended once no bytes are in flight.
    const auto ended = [&] { return waitUntil([&] { return m_server->BytesInFlight() == 0; }, 60s); };
    const auto opened = [&](RawPeer peer) {
        peer.send("pdv-command=connected\r\n1\r\nx");
        EXPECT_EQ(peer.readCommand(), "connected");
        EXPECT_TRUE(ended());
        return peer;
    };
    const std::uint16_t port = m_server->Port();
    // In this order: kept (the oldest), secure, clear, clear.
    std::vector<RawPeer> peers;
    for (bool secure : {false, true, false, false}) {
        peers.push_back(opened(secure ? RawPeer::connectSecure(port, key) : RawPeer::connect(port)));
        ASSERT_TRUE(waitUntil([&] { return m_server->Clients().size() == peers.size(); }));
    }
    // The first clear one past the kept one has been idle the longest...
    peers[3].send("pdv-command=vivo\r\n1\r\nx");
    ASSERT_EQ(peers[3].readCommand(), "vivo");
    ASSERT_TRUE(ended());
    RawPeer fifth = opened(RawPeer::connect(port));
    EXPECT_TRUE(peers[2].closedByPeer());
    // ...then the other clear one, before the secure one that is idler.
    RawPeer sixth = opened(RawPeer::connectSecure(port, key));
    EXPECT_TRUE(peers[3].closedByPeer());
    // With the clear ones busy, the secure one goes.
    fifth.send("pdv-command=segura\r\n-1\r\n");
    ASSERT_TRUE(waitUntil([&] { return busyNow == 1 && m_server->Clients().size() == 4; }, 60s)) << busyNow;
    RawPeer seventh = opened(RawPeer::connect(port));
    EXPECT_TRUE(peers[1].closedByPeer());
    // Kept, busy, and the two newest: one is idle, the newest goes next.
    seventh.send("pdv-command=segura\r\n-1\r\n");
    sixth.send("pdv-command=segura\r\n-1\r\n");
    ASSERT_TRUE(waitUntil([&] { return busyNow == 3 && m_server->Clients().size() == 4; }, 60s)) << busyNow;
    RawPeer refused = RawPeer::connect(port);
    refused.send("pdv-command=connected\r\n-1\r\n");
    EXPECT_TRUE(refused.closedByPeer());
    EXPECT_GE(m_log.count("recusada: limite de 4 conexões atingido"), 1u) << m_log.text();
    {
        std::lock_guard lock{mutex};
        release = true;
    }
    released.notify_all();
    for (RawPeer *busy : {&fifth, &sixth, &seventh})
        EXPECT_EQ(busy->readCommand(), "segura");
    peers[0].send("pdv-command=vivo\r\n-1\r\n");
    EXPECT_EQ(peers[0].readCommand(), "vivo");
    EXPECT_GE(m_log.count("encerrada para dar lugar a outra: limite de 4 conexões atingido"), 1u) << m_log.text();
}

// A client that never reads its echo, and one that reads nothing at all,
// are dropped after the send time-out; the others are served meanwhile,
// and a write to everyone does not hang on them. The client that reads
// does so on a thread of its own that does nothing else, and the time-out
// is one such a reader meets however busy the machine.
TEST_F(ServerLimitsInProcess, PeersThatStopReadingAreDroppedAfterTheSendTimeout)
{
    ServerLimits limits;
    limits.sendTimeout = 3s;
    start(limits);
    const auto nonReader = [&] {
        Socket socket = Socket::connectTo("127.0.0.1", m_server->Port(), 1s);
        const int small = 4096;
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        return socket;
    };
    // Letters that barely compress: replies far larger than the socket buffers.
    std::mt19937 random{17};
    std::string large(12 * kMiB, '\0');
    for (char &ch : large)
        ch = static_cast<char>('A' + random() % 58);
    Socket echoNotRead = nonReader();
    echoNotRead.sendAll(zel::net::encodeFrame("nao-le", large));
    // It opens its link, and then never reads its echo or anything else.
    Socket readsNothing = nonReader();
    readsNothing.sendAll("pdv-command=surdo\r\n-1\r\n");

    RawPeer other = RawPeer::connect(m_server->Port());
    other.send("pdv-command=vivo\r\n2\r\nok");
    EXPECT_EQ(other.readInflated(), std::make_pair(std::string{"vivo"}, std::string{"ok"}));
    ASSERT_TRUE(waitUntil([&] { return m_server->Clients().size() == 3; }));

    // Draining from before the write begins, raw bytes only: inflating
    // comes after.
    std::optional<zel::net::ReceivedFrame> aviso;
    other.setReceiveTimeout(60s); // the stalled peers come first in the list
    std::thread reader([&] { aviso = other.readFrame(); });
    const auto start = std::chrono::steady_clock::now();
    std::thread everyone([&] { m_server->WriteForAll("aviso", large); });
    reader.join();
    everyone.join();
    ASSERT_TRUE(aviso);
    EXPECT_EQ(aviso->command, "aviso");
    EXPECT_EQ(zel::ZlibDecompress(aviso->payload, 1 << 26), large);
    // Two stalled peers at 3 s each, with room for a slow machine: the
    // point is that it ends, not how fast.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    EXPECT_TRUE(waitUntil([&] { return m_server->Clients().size() == 1; }, 30s));
    other.send("pdv-command=ainda\r\n-1\r\n");
    EXPECT_EQ(other.readCommand(), "ainda");
    // Both dropped for it; the lines of one kind are logged once in a while.
    EXPECT_GE(m_log.count("Tempo de envio esgotado"), 1u) << m_log.text();
    EXPECT_TRUE(waitUntil([&] { return m_server->BytesInFlight() == 0; }));
}

// The oldest links, up to idleKept, are never closed for being idle; idle
// links that came after them are, and a link kept stays usable.
TEST_F(ServerLimitsInProcess, OnlyTheOldestIdleLinksAreKept)
{
    // Long enough that the five links are all counted before the first idle
    // ones go, however busy the machine.
    ServerLimits limits;
    limits.idleTimeout = 3s;
    limits.idleKept = 2;
    start(limits);
    std::vector<RawPeer> peers;
    for (int i = 0; i < 5; ++i) {
        peers.push_back(RawPeer::connect(m_server->Port()));
        peers.back().send("pdv-command=connected\r\n-1\r\n");
        ASSERT_EQ(peers.back().readCommand(), "connected");
        // One at a time, so that the order of arrival is known.
        ASSERT_TRUE(waitUntil([&] { return m_server->Clients().size() == peers.size(); }));
    }
    for (std::size_t i = 2; i < peers.size(); ++i) {
        peers[i].setReceiveTimeout(30s);
        EXPECT_TRUE(peers[i].closedByPeer()) << i;
    }
    EXPECT_TRUE(waitUntil([&] { return m_server->Clients().size() == 2; }));
    // Well past the idle time-out again, the first two still answer.
    std::this_thread::sleep_for(4s);
    for (std::size_t i = 0; i < 2; ++i) {
        peers[i].send("pdv-command=vivo\r\n-1\r\n");
        const auto frame = peers[i].readFrame();
        ASSERT_TRUE(frame) << i;
        EXPECT_EQ(frame->command, "vivo") << i;
    }
}

// A peer that keeps taking a few bytes of a large reply, never stalling as
// long as the send time-out, is dropped when the reply's whole time is up
// (the time-out plus its size at the slowest rate allowed), long before it
// could have read it all.
TEST_F(ServerLimitsInProcess, ATricklingReaderIsDroppedAtTheRepliesDeadline)
{
    ServerLimits limits;
    limits.sendTimeout = 1s;
    limits.sendBytesPerSecond = kMiB;
    start(limits);
    std::mt19937 random{29};
    std::string large(12 * kMiB, '\0');
    for (char &ch : large)
        ch = static_cast<char>('A' + random() % 58);
    Socket trickler = Socket::connectTo("127.0.0.1", m_server->Port(), 1s);
    const int small = 4096;
    ::setsockopt(trickler.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    trickler.setReceiveTimeout(5s);
    trickler.sendAll(zel::net::encodeFrame("lento", large));

    // At most 4 KiB every 20 ms: some 200 KiB/s, a fifth of the rate allowed.
    std::atomic<std::size_t> received{0};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            char buffer[4096];
            int error = 0;
            const long n = trickler.tryReceive(buffer, sizeof buffer, error);
            if (n == 0 || (n < 0 && error != EAGAIN))
                return;
            received += static_cast<std::size_t>(std::max(n, 0L));
            std::this_thread::sleep_for(20ms);
        }
    });
    // The server gives up on it (what it had queued may still trickle out
    // of the kernel's buffers afterwards).
    EXPECT_TRUE(waitUntil([&] { return m_log.count("Tempo de envio esgotado") == 1 && m_server->Clients().empty(); },
                          120s))
        << m_log.text();
    // The deflated echo is some 9 MiB: well short of it had arrived.
    EXPECT_LT(received.load(), 6 * kMiB);
    stop = true;
    reader.join();
}

// A payload waits for room before it is read; the bytes go back when its
// echo is sent, also when one request alone is larger than the bound.
TEST_F(ServerLimitsInProcess, PayloadsWaitForRoomInTheBytesInFlight)
{
    ServerLimits limits;
    limits.maxBytesInFlight = 1000;
    start(limits);
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> inHandler{0};
    m_server->SetOnExecute([&](const PClientStruct &, const std::string &command, std::string &) {
        if (command != "segura")
            return;
        ++inHandler;
        std::unique_lock lock{mutex};
        released.wait(lock, [&] { return release; });
    });
    RawPeer holder = RawPeer::connect(m_server->Port());
    holder.send(zel::net::encodeFrame("segura", std::string(800, 'h')));
    ASSERT_TRUE(waitUntil([&] { return inHandler == 1; }));
    EXPECT_EQ(m_server->BytesInFlight(), 800u);

    // 300 more would pass the bound: this one waits, unread...
    RawPeer waiting = RawPeer::connect(m_server->Port());
    waiting.send(zel::net::encodeFrame("espera", std::string(300, 'w')));
    // ...while frames without payload go on.
    RawPeer light = RawPeer::connect(m_server->Port());
    light.send("pdv-command=leve\r\n-1\r\n");
    EXPECT_EQ(light.readCommand(), "leve");
    EXPECT_EQ(m_server->BytesInFlight(), 800u);

    {
        std::lock_guard lock{mutex};
        release = true;
    }
    released.notify_all();
    EXPECT_EQ(holder.readCommand(), "segura");
    EXPECT_EQ(waiting.readInflated(), std::make_pair(std::string{"espera"}, std::string(300, 'w')));
    // One request alone over the bound still goes.
    waiting.send(zel::net::encodeFrame("enorme", std::string(5000, 'e')));
    EXPECT_EQ(waiting.readInflated(), std::make_pair(std::string{"enorme"}, std::string(5000, 'e')));
    EXPECT_TRUE(waitUntil([&] { return m_server->BytesInFlight() == 0; }));
}

} // namespace

namespace {

// Replies past the in-memory size are deflated while they are sent: the
// size line must still match, and characters cut across the chunks must
// come out whole.
TEST_F(ServerLimitsInProcess, LargeRepliesAreDeflatedWhileSent)
{
    start({});
    std::string text;
    for (int i = 0; text.size() < 700 * 1024; ++i)
        text += "ação € " + std::to_string(i) + (i % 7 == 0 ? "ü" : "");
    m_server->SetOnExecute([&](const PClientStruct &client, const std::string &, std::string &payload) {
        m_server->Write(client, "resposta", payload + text);
    });
    RawPeer peer = RawPeer::connect(m_server->Port());
    peer.send(zel::net::encodeFrame("pede", zel::Utf8ToCp1252("início")));
    const auto reply = peer.readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sizeLine, std::to_string(reply->payload.size()));
    EXPECT_EQ(zel::ZlibDecompress(reply->payload, 1 << 24), zel::Utf8ToCp1252("início" + text));
    EXPECT_EQ(peer.readInflated(), std::make_pair(std::string{"pede"}, zel::Utf8ToCp1252("início")));
}

} // namespace
