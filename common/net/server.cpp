#include "common/net/server.h"

#include "common/log/log.h"
#include "common/log/rate_limited_notice.h"
#include "common/net/socket.h"
#include "common/net/socket_owner.h"
#include "common/util/cp1252.h"
#include "common/util/zlib_codec.h"

#include <poll.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <map>
#include <optional>
#include <condition_variable>
#include <thread>

namespace zel::net {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A reply is deflated into memory and sent at once while its deflated form
// stays within this size; a larger one is deflated twice (once to learn the
// size the length line announces, once while sending) so that no second
// large copy of it is held. Deflating at the best level is most of a
// load's work: doing it once for the usual replies matters.
constexpr std::size_t kKeptDeflatedBytes = 1024 * 1024;
constexpr std::size_t kChunkBytes = 64 * 1024;
// The accepting thread reads this much of a clear link's first frame at a
// time, and accepts this many connections before it turns to the others.
constexpr std::size_t kOpeningReadBytes = 16 * 1024;
constexpr int kAcceptsPerTurn = 64;
constexpr int kListenBacklog = 4096;
// Descriptors beyond the connections' own: the log, the services' databases.
constexpr std::size_t kSpareDescriptors = 64;

/// Raises the process's soft limit of open descriptors to `wanted`, within
/// the hard limit: the caps, not the default of 1024, bound the connections.
void allowDescriptors(std::size_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

/// Deflates UTF-8 text as Windows-1252 at the best level, a chunk at a
/// time, handing each chunk of the zlib stream to the sink.
template <class Sink>
void deflateAsCp1252(std::string_view utf8, Sink &&sink)
{
    z_stream zs{};
    if (deflateInit(&zs, Z_BEST_COMPRESSION) != Z_OK)
        throw ZlibError("Falha ao iniciar a compactação");
    struct End {
        z_stream *zs;
        ~End() { deflateEnd(zs); }
    } end{&zs};
    char out[kChunkBytes];
    std::size_t pos = 0;
    bool finished = false;
    while (!finished) {
        // Cut only before the first byte of a character.
        std::size_t cut = std::min(utf8.size(), pos + kChunkBytes);
        while (cut < utf8.size() && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
            ++cut;
        const std::string in = Utf8ToCp1252(utf8.substr(pos, cut - pos));
        pos = cut;
        const int flush = pos >= utf8.size() ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        do {
            zs.next_out = reinterpret_cast<Bytef *>(out);
            zs.avail_out = sizeof out;
            const int rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR)
                throw ZlibError("Falha ao compactar");
            if (const std::size_t n = sizeof out - zs.avail_out; n > 0)
                sink(std::string_view{out, n});
            if (rc == Z_STREAM_END)
                finished = true;
        } while (zs.avail_out == 0);
    }
}

/// The request bytes all connections may hold at once.
class ByteBudget {
public:
    explicit ByteBudget(std::size_t limit) : m_limit(limit) {}

    /// Waits until n bytes fit, or nothing else is held (so one request
    /// larger than the limit still goes, alone); false once closed.
    bool acquire(std::size_t n)
    {
        std::unique_lock lock{m_mutex};
        m_changed.wait(lock, [&] { return m_closed || m_used == 0 || m_used + n <= m_limit; });
        if (m_closed)
            return false;
        m_used += n;
        return true;
    }
    /// Counts bytes a request already holds has grown by (no waiting: a
    /// request that waited here while holding bytes could wait for ever).
    void force(std::size_t n)
    {
        std::lock_guard lock{m_mutex};
        m_used += n;
    }
    void release(std::size_t n)
    {
        {
            std::lock_guard lock{m_mutex};
            m_used -= std::min(n, m_used);
        }
        m_changed.notify_all();
    }
    void close()
    {
        {
            std::lock_guard lock{m_mutex};
            m_closed = true;
        }
        m_changed.notify_all();
    }
    std::size_t used() const
    {
        std::lock_guard lock{m_mutex};
        return m_used;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_limit;
    std::size_t m_used = 0;
    bool m_closed = false;
};

/// Bytes of one request counted in the budget, given back when it goes.
class BudgetHold {
public:
    BudgetHold(ByteBudget &budget, std::size_t bytes) : m_budget(budget), m_bytes(bytes) {}
    ~BudgetHold() { m_budget.release(m_bytes); }
    BudgetHold(const BudgetHold &) = delete;
    BudgetHold &operator=(const BudgetHold &) = delete;

    void resize(std::size_t bytes)
    {
        if (bytes > m_bytes)
            m_budget.force(bytes - m_bytes);
        else
            m_budget.release(m_bytes - bytes);
        m_bytes = bytes;
    }

private:
    ByteBudget &m_budget;
    std::size_t m_bytes;
};

bool isAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string millisecondsText(std::chrono::milliseconds ms)
{
    return std::to_string(ms.count()) + " ms";
}

/// By when a reply of `bytes` must have left: the send time-out for the
/// first byte, plus the reply's size at the slowest rate a peer is allowed.
struct SendDeadline {
    std::optional<Clock::time_point> whole;
    std::chrono::milliseconds stall{0};

    SendDeadline(const ServerLimits &limits, std::size_t bytes)
    {
        if (limits.sendTimeout.count() <= 0)
            return;
        const std::size_t rate = std::max<std::size_t>(limits.sendBytesPerSecond, 1);
        const auto forSize = std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
        whole = Clock::now() + limits.sendTimeout + forSize;
        stall = limits.sendTimeout;
    }
};

} // namespace

/// The socket of one client and the lock that keeps its frames whole;
/// whether it is handling a request, and since when it has been idle, so
/// that a full server can drop the link idle the longest.
class ClientConnection {
public:
    explicit ClientConnection(Socket socket) : m_socket(std::move(socket)) { touch(); }

    /// A request begins; false when the link was dropped to make room.
    bool beginRequest() noexcept
    {
        int idle = kIdle;
        return m_state.compare_exchange_strong(idle, kBusy);
    }
    void endRequest() noexcept
    {
        touch();
        int busy = kBusy;
        m_state.compare_exchange_strong(busy, kIdle);
    }
    /// Bytes came in.
    void touch() noexcept { m_lastActive = Clock::now().time_since_epoch().count(); }
    Clock::time_point lastActive() const noexcept { return Clock::time_point{Clock::duration{m_lastActive.load()}}; }
    bool idle() const noexcept { return m_state == kIdle; }
    bool droppedForRoom() const noexcept { return m_state == kDropped; }
    /// Drops the link for another, unless a request began meanwhile.
    bool dropForRoom() noexcept
    {
        int idle = kIdle;
        if (!m_state.compare_exchange_strong(idle, kDropped))
            return false;
        m_socket.shutdownBoth();
        return true;
    }

    std::unique_lock<std::mutex> lockWrites() { return std::unique_lock{m_writeMutex}; }
    /// Sends under the lock lockWrites gave, by the deadline when there is one.
    void sendLocked(std::string_view bytes, const SendDeadline &deadline)
    {
        if (deadline.whole)
            m_socket.sendAllBy(bytes, *deadline.whole, deadline.stall);
        else
            m_socket.sendAll(bytes);
    }
    long tryReceive(char *buffer, std::size_t size, int &error) noexcept
    {
        return m_socket.tryReceive(buffer, size, error);
    }
    void disconnect() noexcept { m_socket.shutdownBoth(); }
    int fd() const noexcept { return m_socket.fd(); }

private:
    static constexpr int kIdle = 0;
    static constexpr int kBusy = 1;
    static constexpr int kDropped = 2;

    Socket m_socket; // closed when the last holder lets go
    std::mutex m_writeMutex;
    std::atomic<int> m_state{kIdle};
    std::atomic<Clock::rep> m_lastActive{0};
};

std::optional<uid_t> LoopbackClientOwner(const TClientStruct &client, bool &loopback)
{
    loopback = client.Loopback;
    return client.Owner;
}

struct TServer::Worker {
    std::thread thread;
    std::atomic<bool> done{false};
};

struct TServer::Listener {
    Socket socket;
    std::thread thread;
    std::atomic<bool> stopping{false};
};

struct TServer::Runtime {
    explicit Runtime(std::size_t bytesInFlight) : budget(bytesInFlight) {}
    ByteBudget budget;
    RateLimitedNotice refused{std::chrono::seconds{10}};
    RateLimitedNotice acceptFailed{std::chrono::seconds{10}};
    RateLimitedNotice idle{std::chrono::seconds{10}};
    // Connections dropped or closed before their link opened.
    RateLimitedNotice dropped{std::chrono::seconds{10}};
    RateLimitedNotice notOpened{std::chrono::seconds{10}};
    RateLimitedNotice clearLink{std::chrono::seconds{10}};
    // How connections ended, when a peer can choose it.
    RateLimitedNotice readFailed{std::chrono::seconds{10}};
    RateLimitedNotice midFrame{std::chrono::seconds{10}};
    RateLimitedNotice ended{std::chrono::seconds{10}};
    RateLimitedNotice writeFailed{std::chrono::seconds{10}};
    // What peers send that is no frame, counted for the whole process: many
    // short connections must not fill the log either.
    RateLimitedNotice droppedLine{std::chrono::seconds{10}};
    RateLimitedNotice badSize{std::chrono::seconds{10}};
    RateLimitedNotice connectionCounts{std::chrono::seconds{10}};
    RateLimitedNotice madeRoom{std::chrono::seconds{10}};
};

/// What one connection did wrong so far, so that each kind is noted once.
struct TServer::FrameNotes {
    std::size_t droppedLines = 0;
    std::size_t badSizeLines = 0;
};

/// A connection that has not opened its link yet: what it sent so far.
struct TServer::Opening {
    enum class Stage { FirstByte, Secure, Clear };
    Opening(Socket s, std::string address, FrameLimits limits, Clock::time_point until)
        : socket(std::move(s)), peer(std::move(address)), deadline(until), arrived(Clock::now()), lastBytes(arrived),
          decoder(limits)
    {
        decoder.setPayloadAdmission(true);
    }
    Socket socket;
    std::string peer;
    Clock::time_point deadline;
    Clock::time_point arrived;
    // When its last bytes came (its arrival, before any), and whether any did.
    Clock::time_point lastBytes;
    bool started = false;
    Stage stage = Stage::FirstByte;
    short events = POLLIN;
    FrameDecoder decoder;
    std::vector<ReceivedFrame> frames; // read with the first frame's lines
    FrameNotes notes;
    // Whose the client's end was when it was accepted.
    bool loopback = false;
    std::optional<uid_t> owner;
};

enum class TServer::Progress { Waiting, Open, Closed };

namespace {

/// Of the connections still opening (those from `peer`, or all), the one a
/// newcomer takes the place of: one that closed or never sent a byte goes
/// before one on its way (a real client's handshake or first frame), and
/// among those the one idle the longest. End when there is none.
template <class List>
typename List::iterator roomAmongOpening(List &opening, const std::string *peer)
{
    auto best = opening.end();
    for (auto it = opening.begin(); it != opening.end(); ++it) {
        auto &o = **it;
        if (peer && o.peer != *peer)
            continue;
        if (!o.started) {
            // Bytes may have come since the last poll: a peer that sent
            // them is on its way.
            const int first = peekFirstByte(o.socket.fd());
            if (first == -2)
                return it; // already gone
            if (first >= 0) {
                o.started = true;
                o.lastBytes = Clock::now();
            }
        }
        if (best == opening.end() || std::pair{o.started, o.lastBytes} < std::pair{(*best)->started, (*best)->lastBytes})
            best = it;
    }
    return best;
}

/// A connection still opening that sent nothing may take this long to send
/// its first bytes before it may go to make room under its address's cap:
/// a real client's first bytes (the TLS hello) may come a moment after its
/// connection, on a busy machine. Meanwhile the address holds more than its
/// cap, within the cap of connections opening.
constexpr auto kFirstBytesGrace = std::chrono::seconds{1};

/// Whether `o` may go to make room under its address's cap now: one on its
/// way, closed, or silent past its moment.
template <class Connection>
bool mayGoForAddress(Connection &o, Clock::time_point now, Clock::duration grace)
{
    return o.started || now - o.arrived >= grace || peekFirstByte(o.socket.fd()) == -2;
}

} // namespace

TServer::TServer() = default;

TServer::TServer(ServerLimits serverLimits) : m_serverLimits(serverLimits) {}

TServer::~TServer()
{
    Stop();
}

void TServer::SetOnExecute(TOnServerExecute handler)
{
    m_onExecute = std::move(handler);
}

void TServer::SetBindAddress(std::string address)
{
    m_bindAddress = std::move(address);
}

void TServer::SetPort(std::uint16_t port)
{
    m_port = port;
}

void TServer::SetLimits(FrameLimits limits)
{
    m_limits = limits;
}

void TServer::SetServerLimits(ServerLimits serverLimits)
{
    m_serverLimits = serverLimits;
}

void TServer::SetPeerFilter(PeerFilter filter)
{
    m_peerFilter = std::move(filter);
}

void TServer::SetStoreLink(StoreLinkPolicy policy)
{
    m_storeLink = std::move(policy);
}

void TServer::SetOwnerLookup(bool on)
{
    m_ownerLookup = on;
}

bool TServer::Active() const noexcept
{
    return m_listener != nullptr;
}

std::size_t TServer::BytesInFlight() const
{
    return m_runtime ? m_runtime->budget.used() : 0;
}

void TServer::Start()
{
    if (m_listener)
        return;
    auto listener = std::make_unique<Listener>();
    // A burst of connections waits in the kernel's queue, not in dropped
    // handshakes, while the accepting thread catches up.
    listener->socket = Socket::listenOn(m_bindAddress, m_port, kListenBacklog);
    listener->socket.setBlocking(false);
    m_port = listener->socket.localPort();
    allowDescriptors(m_serverLimits.maxOpening + 2 * m_serverLimits.maxConnections + kSpareDescriptors);
    m_runtime = std::make_unique<Runtime>(m_serverLimits.maxBytesInFlight);
    m_listener = std::move(listener);
    m_listener->thread = std::thread([this] { acceptLoop(); });
}

void TServer::Stop()
{
    if (!m_listener)
        return;
    m_listener->stopping = true;
    m_listener->socket.shutdownBoth();
    if (m_listener->thread.joinable())
        m_listener->thread.join();
    m_runtime->budget.close(); // requests waiting for room give up
    // Disconnect from a copy: the connection threads remove themselves meanwhile.
    for (const PClientStruct &client : Clients())
        client->Connection->disconnect();
    std::vector<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard lock{m_workersMutex};
        workers.swap(m_workers);
    }
    for (auto &worker : workers) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
    m_listener.reset();
}

void TServer::reapFinishedWorkers()
{
    std::vector<std::unique_ptr<Worker>> finished;
    {
        std::lock_guard lock{m_workersMutex};
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &worker : finished)
        worker->thread.join();
}

void TServer::acceptLoop()
{
    Listener &listener = *m_listener;
    // In order of arrival: the first is the one that has waited longest.
    std::vector<std::unique_ptr<Opening>> opening;
    std::vector<pollfd> fds;
    std::vector<char> buffer(kOpeningReadBytes);
    Clock::time_point acceptPausedUntil{};
    // Nothing that goes wrong with one connection ends this loop: only Stop does.
    while (!listener.stopping) {
        auto now = Clock::now();
        std::erase_if(opening, [&](const std::unique_ptr<Opening> &o) {
            if (o->deadline > now)
                return false;
            m_runtime->notOpened.log(Format("TServer: conexão de %s encerrada: o link não foi aberto em %s", o->peer,
                                            millisecondsText(openDeadline())));
            logConnectionCounts(o->peer, o->notes);
            return true;
        });
        trimToAddressCaps(opening, now);
        const bool accepting = now >= acceptPausedUntil;
        fds.clear();
        fds.push_back(pollfd{listener.socket.fd(), static_cast<short>(accepting ? POLLIN : 0), 0});
        auto wait = std::chrono::milliseconds{100}; // Stop is seen within this
        for (const auto &o : opening) {
            fds.push_back(pollfd{o->socket.fd(), o->events, 0});
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(o->deadline - now));
        }
        if (!accepting)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil - now));
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait.count(), 0)));
        if (listener.stopping)
            break;
        if (ready <= 0)
            continue;
        // The list is as it was polled: the descriptors follow it from fds[1].
        std::vector<std::unique_ptr<Opening>> opened;
        std::size_t index = 1;
        std::erase_if(opening, [&](std::unique_ptr<Opening> &o) {
            const short revents = fds[index++].revents;
            if (revents == 0)
                return false;
            if (revents & POLLIN) {
                o->started = true;
                o->lastBytes = now;
            }
            Progress progress = Progress::Closed;
            try {
                progress = advance(*o, buffer);
            } catch (const std::exception &e) {
                m_runtime->ended.log(
                    Format("TServer: conexão de %s encerrada: %s", o->peer, PeerText(e.what(), kErrorTextLogBytes)));
            }
            if (progress == Progress::Waiting)
                return false;
            if (progress == Progress::Open)
                opened.push_back(std::move(o));
            else
                logConnectionCounts(o->peer, o->notes);
            return true;
        });
        for (auto &o : opened)
            admit(std::move(o));
        if (fds[0].revents != 0)
            acceptWaiting(opening, acceptPausedUntil);
    }
}

Clock::duration TServer::firstBytesGrace() const
{
    return std::min<Clock::duration>(kFirstBytesGrace, openDeadline() / 2);
}

void TServer::trimToAddressCaps(std::vector<std::unique_ptr<Opening>> &opening, Clock::time_point now)
{
    if (m_serverLimits.maxPerPeer == 0 || opening.size() <= m_serverLimits.maxPerPeer)
        return;
    std::map<std::string, std::size_t> held;
    for (const auto &o : opening)
        ++held[o->peer];
    for (auto &[peer, count] : held) {
        if (count <= m_serverLimits.maxPerPeer)
            continue;
        count += servedFrom(peer);
        // The oldest silent ones that had their moment go first; the
        // address's links on their way stay.
        while (count > m_serverLimits.maxPerPeer) {
            const auto room = roomAmongOpening(opening, &peer);
            if (room == opening.end() || (*room)->started || !mayGoForAddress(**room, now, firstBytesGrace()))
                break;
            m_runtime->dropped.log(Format("TServer: conexão de %s descartada antes de abrir o link: limite de %d "
                                          "conexões por endereço",
                                          peer, m_serverLimits.maxPerPeer));
            logConnectionCounts((*room)->peer, (*room)->notes);
            opening.erase(room);
            --count;
        }
    }
}

void TServer::acceptWaiting(std::vector<std::unique_ptr<Opening>> &opening, Clock::time_point &pausedUntil)
{
    Listener &listener = *m_listener;
    reapFinishedWorkers();
    for (int turn = 0; turn < kAcceptsPerTurn && !listener.stopping; ++turn) {
        std::string peer;
        int error = 0;
        Socket socket = listener.socket.tryAccept(peer, error);
        if (!socket.valid()) {
            if (error == 0 || error == EAGAIN)
                return; // shut down, or no one else waiting
            // Out of descriptors or memory: the connection that has waited
            // longest to open its link makes room; with none, the new one
            // waits in the queue while others end. (No exception here:
            // with no descriptor left, even unwinding tools may fail.)
            m_runtime->acceptFailed.log(std::string{"TServer: falha ao aceitar conexão: "} + std::strerror(error));
            if (opening.empty()) {
                pausedUntil = Clock::now() + 100ms;
                return;
            }
            logConnectionCounts(opening.front()->peer, opening.front()->notes);
            opening.erase(opening.begin());
            continue;
        }
        try {
            if (m_peerFilter && !m_peerFilter(peer)) {
                m_runtime->refused.log(Format("TServer: conexão recusada de %s", peer));
                continue;
            }
            // Closed as soon as it came (a churning peer): it holds
            // nothing and takes no one's place.
            const int first = peekFirstByte(socket.fd());
            if (first == -2)
                continue;
            if (m_serverLimits.maxPerPeer > 0) {
                const auto same = [&](const std::unique_ptr<Opening> &o) { return o->peer == peer; };
                const std::size_t held = servedFrom(peer) + static_cast<std::size_t>(std::count_if(opening.begin(), opening.end(), same));
                if (held >= m_serverLimits.maxPerPeer) {
                    // The address's own clients share the cap with whoever
                    // floods from it: room is made rather than the newcomer
                    // refused.
                    const auto room = roomAmongOpening(opening, &peer);
                    if (room != opening.end() && !mayGoForAddress(**room, Clock::now(), firstBytesGrace())) {
                        // All of the address's connections still opening
                        // are silent and new: its real client's may be among
                        // them, its hello on the way. The newcomer waits with
                        // them; the address is brought back to its cap once
                        // they had their moment (trimToAddressCaps).
                    } else if (room != opening.end()) {
                        m_runtime->dropped.log(Format("TServer: conexão de %s descartada antes de abrir o link: "
                                                      "limite de %d conexões por endereço",
                                                      peer, m_serverLimits.maxPerPeer));
                        logConnectionCounts((*room)->peer, (*room)->notes);
                        opening.erase(room);
                    } else if (!makeRoom(&peer, Format("limite de %d conexões por endereço", m_serverLimits.maxPerPeer))) {
                        m_runtime->refused.log(Format("TServer: conexão de %s recusada: limite de %d conexões por "
                                                      "endereço atingido",
                                                      peer, m_serverLimits.maxPerPeer));
                        continue;
                    }
                }
            }
            if (opening.size() >= std::max<std::size_t>(m_serverLimits.maxOpening, 1)) {
                const auto room = roomAmongOpening(opening, nullptr);
                m_runtime->dropped.log(Format("TServer: conexão de %s descartada antes de abrir o link: %d conexões "
                                              "esperando",
                                              (*room)->peer, opening.size()));
                logConnectionCounts((*room)->peer, (*room)->notes);
                opening.erase(room);
            }
            socket.setBlocking(false);
            auto o = std::make_unique<Opening>(std::move(socket), peer.substr(0, 255), m_limits,
                                               Clock::now() + openDeadline());
            o->started = first >= 0;
            // Whose it is is settled now, on the live connection, before a
            // byte of it is read: a client that sends and closes at once
            // leaves a row the kernel calls root's.
            if (m_ownerLookup)
                o->owner = LoopbackPeerOwner(o->socket.fd(), o->loopback);
            if (m_storeLink.key.empty())
                o->stage = Opening::Stage::Clear;
            opening.push_back(std::move(o));
        } catch (const std::exception &e) {
            m_runtime->refused.log(Format("TServer: conexão de %s recusada: %s", peer, e.what()));
        }
    }
}

TServer::Progress TServer::advance(Opening &o, std::vector<char> &buffer)
{
    if (o.stage == Opening::Stage::FirstByte) {
        const int first = peekFirstByte(o.socket.fd());
        if (first == -1)
            return Progress::Waiting;
        if (first == -2)
            return Progress::Closed; // closed before a word: nothing to say
        if (opensTls(first)) {
            o.socket.beginSecureServer(m_storeLink.key);
            o.stage = Opening::Stage::Secure;
        } else if (m_storeLink.allowClear) {
            o.stage = Opening::Stage::Clear;
        } else {
            m_runtime->refused.log(
                Format("TServer: conexão de %s recusada: não abriu o link seguro (sem a chave da loja)", o.peer));
            return Progress::Closed;
        }
    }
    if (o.stage == Opening::Stage::Secure) {
        try {
            switch (o.socket.secureChannel()->handshakeStep()) {
            case TlsChannel::Step::Done:
                return Progress::Open;
            case TlsChannel::Step::WantRead:
                o.events = POLLIN;
                return Progress::Waiting;
            case TlsChannel::Step::WantWrite:
                o.events = POLLOUT;
                return Progress::Waiting;
            }
        } catch (const std::exception &e) {
            m_runtime->refused.log(Format("TServer: conexão de %s recusada: %s", o.peer, e.what()));
        }
        return Progress::Closed;
    }
    // The clear link opens with its first frame's lines; a payload is read
    // by the serving thread, within the bytes in flight.
    int error = 0;
    const long received = o.socket.receiveNow(buffer.data(), buffer.size(), error);
    if (received < 0) {
        if (error == EAGAIN)
            return Progress::Waiting;
        m_runtime->readFailed.log(
            Format("TServer: conexão de %s encerrada: falha de leitura: %s", o.peer, std::strerror(error)));
        return Progress::Closed;
    }
    if (received == 0) {
        if (o.decoder.midFrame())
            m_runtime->midFrame.log(Format("TServer: %s fechou a conexão no meio de um frame", o.peer));
        return Progress::Closed;
    }
    for (ReceivedFrame &frame : o.decoder.feed(std::string_view{buffer.data(), static_cast<std::size_t>(received)})) {
        if (o.frames.empty() && frame.kind == ReceivedFrame::Kind::DroppedLine)
            noteDroppedLine(o.peer, frame, o.notes);
        else
            o.frames.push_back(std::move(frame));
    }
    return o.frames.empty() && !o.decoder.awaitingAdmission() ? Progress::Waiting : Progress::Open;
}

void TServer::admit(std::unique_ptr<Opening> o)
{
    // A full server makes room: a crowd that opened its links and stays
    // silent must not keep a real client out.
    if (servedCount() >= m_serverLimits.maxConnections &&
        !makeRoom(nullptr, Format("limite de %d conexões atingido", m_serverLimits.maxConnections))) {
        m_runtime->refused.log(Format("TServer: conexão de %s recusada: limite de %d conexões atingido", o->peer,
                                      m_serverLimits.maxConnections));
        return;
    }
    const std::string peer = o->peer;
    try {
        if (!o->socket.secure()) {
            if (m_storeLink.warnClear && !m_storeLink.key.empty())
                m_runtime->clearLink.log(Format("TServer: AVISO: conexão de %s sem link seguro (LinkAberto); dados "
                                                "sigilosos não são enviados por ela",
                                                o->peer));
            o->socket.setBlocking(true);
        }
        startWorker(std::move(o));
    } catch (const std::exception &e) {
        // No thread (a process or memory limit): this peer is refused,
        // the server goes on.
        m_runtime->refused.log(Format("TServer: conexão de %s recusada: %s", peer, e.what()));
    }
}

void TServer::startWorker(std::unique_ptr<Opening> opening)
{
    Socket &socket = opening->socket;
    if (m_serverLimits.idleTimeout.count() > 0)
        socket.setReceiveTimeout(m_serverLimits.idleTimeout);
    if (m_serverLimits.sendTimeout.count() > 0)
        socket.setSendTimeout(m_serverLimits.sendTimeout);
    auto client = std::make_shared<TClientStruct>();
    client->IP = opening->peer;
    client->LoginDateTime = TDateTime{Now()};
    client->Secure = socket.secure();
    client->Loopback = opening->loopback;
    client->Owner = opening->owner;
    client->Connection = std::make_shared<ClientConnection>(std::move(socket));
    auto worker = std::make_unique<Worker>();
    Worker *raw = worker.get();
    {
        std::lock_guard lock{m_clientsMutex};
        m_clients.push_back(client);
    }
    {
        std::lock_guard lock{m_workersMutex};
        m_workers.push_back(std::move(worker));
    }
    // The thread owns what the connection sent while it opened.
    std::shared_ptr<Opening> opened{std::move(opening)};
    try {
        raw->thread = std::thread([this, client, raw, opened] {
            serve(client, *opened);
            {
                std::lock_guard lock{m_clientsMutex};
                std::erase(m_clients, client);
            }
            raw->done = true;
        });
    } catch (...) {
        {
            std::lock_guard lock{m_clientsMutex};
            std::erase(m_clients, client);
        }
        std::lock_guard lock{m_workersMutex};
        std::erase_if(m_workers, [raw](const std::unique_ptr<Worker> &w) { return w.get() == raw; });
        throw;
    }
}

void TServer::serve(const PClientStruct &client, Opening &opened)
{
    ByteBudget &budget = m_runtime->budget;
    FrameNotes &notes = opened.notes;
    FrameDecoder &decoder = opened.decoder;
    std::vector<ReceivedFrame> frames = std::move(opened.frames);
    // Payload bytes admitted for frames not yet handled.
    std::size_t admitted = 0;
    struct GiveBack {
        ByteBudget &budget;
        std::size_t &bytes;
        ~GiveBack() { budget.release(bytes); }
    } giveBack{budget, admitted};
    std::vector<char> buffer(kChunkBytes);
    // Handles the frames at hand, then reads more, until the connection ends.
    const auto run = [&] {
        while (true) {
            while (true) {
                for (ReceivedFrame &frame : frames) {
                    if (!handleFrame(client, frame, admitted, notes))
                        return;
                }
                frames.clear();
                if (!decoder.awaitingAdmission())
                    break;
                // Nothing more is read from this peer until its payload fits.
                const std::size_t size = decoder.pendingPayloadSize();
                if (!budget.acquire(size))
                    return;
                admitted += size;
                decoder.admitPayload();
                frames = decoder.feed({});
            }
            // Read errors end the connection without an exception: a
            // process short of descriptors must still be able to drop
            // its idle peers.
            int error = 0;
            const long received = client->Connection->tryReceive(buffer.data(), buffer.size(), error);
            if (received < 0) {
                if (error == EAGAIN && keptWhileIdle(client))
                    continue;
                if (error == EAGAIN)
                    m_runtime->idle.log(Format("TServer: conexão de %s encerrada: nada recebido em %s", client->IP,
                                               millisecondsText(m_serverLimits.idleTimeout)));
                else
                    m_runtime->readFailed.log(Format("TServer: conexão de %s encerrada: falha de leitura: %s",
                                                     client->IP, std::strerror(error)));
                return;
            }
            const auto n = static_cast<std::size_t>(received);
            if (n > 0)
                client->Connection->touch();
            if (n == 0) {
                if (decoder.midFrame())
                    m_runtime->midFrame.log(Format("TServer: %s fechou a conexão no meio de um frame", client->IP));
                return;
            }
            frames = decoder.feed(std::string_view{buffer.data(), n});
        }
    };
    try {
        run();
    } catch (const std::exception &e) {
        m_runtime->ended.log(
            Format("TServer: conexão de %s encerrada: %s", client->IP, PeerText(e.what(), kErrorTextLogBytes)));
    } catch (...) {
        m_runtime->ended.log(Format("TServer: conexão de %s encerrada: erro desconhecido", client->IP));
    }
    logConnectionCounts(client->IP, notes);
}

void TServer::logConnectionCounts(const std::string &peer, const FrameNotes &notes)
{
    if (notes.droppedLines > 1)
        m_runtime->connectionCounts.log(
            Format("TServer: %d linhas sem \"pdv-command=\" de %s ignoradas nesta conexão", notes.droppedLines, peer));
    if (notes.badSizeLines > 1)
        m_runtime->connectionCounts.log(Format("TServer: %d frames de %s com tamanho que não é um número nesta conexão",
                                               notes.badSizeLines, peer));
}

std::chrono::milliseconds TServer::openDeadline() const
{
    if (m_serverLimits.idleTimeout.count() > 0)
        return std::min(m_serverLimits.openTimeout, m_serverLimits.idleTimeout);
    return m_serverLimits.openTimeout;
}

std::size_t TServer::servedFrom(const std::string &peer) const
{
    std::lock_guard lock{m_clientsMutex};
    return static_cast<std::size_t>(std::count_if(m_clients.begin(), m_clients.end(), [&](const PClientStruct &c) {
        return c->IP == peer && !c->Connection->droppedForRoom();
    }));
}

std::size_t TServer::servedCount() const
{
    std::lock_guard lock{m_clientsMutex};
    return static_cast<std::size_t>(std::count_if(m_clients.begin(), m_clients.end(), [](const PClientStruct &c) {
        return !c->Connection->droppedForRoom();
    }));
}

bool TServer::makeRoom(const std::string *peer, const std::string &why)
{
    // A request that begins while the link is chosen keeps it: the next
    // one is chosen then.
    for (int attempt = 0; attempt < 8; ++attempt) {
        PClientStruct chosen;
        {
            std::lock_guard lock{m_clientsMutex};
            // The list keeps the order in which the connections came: the
            // oldest, up to idleKept, are never dropped for another.
            for (std::size_t i = std::min(m_serverLimits.idleKept, m_clients.size()); i < m_clients.size(); ++i) {
                const PClientStruct &c = m_clients[i];
                if (!c->Connection->idle() || (peer && c->IP != *peer))
                    continue;
                // A link without the store's key goes before any with it,
                // then the one idle the longest.
                if (!chosen || std::pair{c->Secure, c->Connection->lastActive()} <
                                   std::pair{chosen->Secure, chosen->Connection->lastActive()})
                    chosen = c;
            }
        }
        if (!chosen)
            return false;
        if (chosen->Connection->dropForRoom()) {
            m_runtime->madeRoom.log(
                Format("TServer: conexão de %s encerrada para dar lugar a outra: %s", chosen->IP, why));
            return true;
        }
    }
    return false;
}

bool TServer::keptWhileIdle(const PClientStruct &client) const
{
    if (m_serverLimits.idleKept == 0)
        return false;
    // The list keeps the order in which the connections came.
    std::lock_guard lock{m_clientsMutex};
    const auto end = m_clients.begin() + static_cast<std::ptrdiff_t>(std::min(m_serverLimits.idleKept, m_clients.size()));
    return std::find(m_clients.begin(), end, client) != end;
}

bool TServer::handleFrame(const PClientStruct &client, ReceivedFrame &frame, std::size_t &admitted,
                          FrameNotes &notes)
{
    if (frame.kind == ReceivedFrame::Kind::DroppedLine) {
        noteDroppedLine(client->IP, frame, notes);
        return true;
    }
    // The payload's bytes pass from the connection's admission to this
    // frame, and are given back once its request has ended: no bytes in
    // flight means no request under way.
    const std::size_t received = frame.payload.size();
    admitted -= std::min(admitted, received);
    BudgetHold hold{m_runtime->budget, received};
    // A link being served is not dropped to make room for another.
    if (!client->Connection->beginRequest())
        return false;
    struct EndRequest {
        ClientConnection &connection;
        ~EndRequest() { connection.endRequest(); }
    } endRequest{*client->Connection};
    if (!frame.hasPayload && frame.sizeLine != "-1" && ++notes.badSizeLines == 1)
        m_runtime->badSize.log(Format("TServer: tamanho \"%s\" de %s não é um número; frame sem payload",
                                      PeerText(frame.sizeLine), client->IP));
    std::string payload;
    if (isAscii(frame.payload)) {
        payload = std::move(frame.payload); // the same bytes in UTF-8: no copy
    } else {
        payload = Cp1252ToUtf8(frame.payload);
        hold.resize(received + payload.size());
        std::string{}.swap(frame.payload);
        hold.resize(payload.size());
    }
    if (m_onExecute)
        m_onExecute(client, frame.command, payload);
    Write(client, frame.command, payload);
    return frame.command != "quit";
}

void TServer::noteDroppedLine(const std::string &peer, const ReceivedFrame &frame, FrameNotes &notes)
{
    const bool first = notes.droppedLines == 0;
    notes.droppedLines += frame.lines;
    if (first)
        m_runtime->droppedLine.log(
            Format("TServer: linha sem \"pdv-command=\" de %s ignorada: %s", peer, PeerText(frame.command)));
}

void TServer::Write(const PClientStruct &client, const std::string &command)
{
    Write(client, command, command);
}

void TServer::Write(const PClientStruct &client, const std::string &command, const std::string &content)
{
    ClientConnection &connection = *client->Connection;
    try {
        std::string frame;
        std::size_t size = 0;
        bool kept = true;
        deflateAsCp1252(content, [&](std::string_view chunk) {
            size += chunk.size();
            if (kept && size <= kKeptDeflatedBytes) {
                frame.append(chunk);
            } else if (kept) {
                kept = false;
                std::string().swap(frame);
            }
        });
        if (kept) {
            frame.insert(0, encodeFrameHeader(command, frame.size()));
            const auto lock = connection.lockWrites();
            connection.sendLocked(frame, SendDeadline(m_serverLimits, frame.size()));
            return;
        }
        const auto lock = connection.lockWrites();
        const std::string header = encodeFrameHeader(command, size);
        const SendDeadline deadline(m_serverLimits, header.size() + size);
        connection.sendLocked(header, deadline);
        std::size_t sent = 0;
        deflateAsCp1252(content, [&](std::string_view chunk) {
            sent += chunk.size();
            if (sent > size)
                throw ZlibError("Compactação diferente entre as duas passagens");
            connection.sendLocked(chunk, deadline);
        });
        if (sent != size)
            throw ZlibError("Compactação diferente entre as duas passagens");
    } catch (const SocketError &) {
        // Part of a frame may be on the wire: nothing more can be framed on
        // this link, and a peer that stopped reading is dropped. Its own
        // thread sees the end and frees it.
        connection.disconnect();
        throw;
    }
}

void TServer::WriteForAll(const std::string &command, const std::optional<std::string> &content)
{
    // One frame, deflated once, for every client.
    std::string frame;
    deflateAsCp1252(content ? *content : command, [&](std::string_view chunk) { frame.append(chunk); });
    frame.insert(0, encodeFrameHeader(command, frame.size()));
    for (const PClientStruct &client : Clients()) {
        ClientConnection &connection = *client->Connection;
        try {
            const auto lock = connection.lockWrites();
            connection.sendLocked(frame, SendDeadline(m_serverLimits, frame.size()));
        } catch (const std::exception &e) {
            connection.disconnect(); // see Write
            m_runtime->writeFailed.log(Format("TServer: falha ao escrever para %s: %s", client->IP, e.what()));
        }
    }
}

std::vector<PClientStruct> TServer::Clients() const
{
    std::lock_guard lock{m_clientsMutex};
    return m_clients;
}

} // namespace zel::net
