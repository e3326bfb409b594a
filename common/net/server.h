#pragma once

#include "common/net/frame.h"
#include "common/net/server_limits.h"
#include "common/net/store_link.h"
#include "common/util/datetime.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zel::net {

class ClientConnection;
class Socket;

/// One connected client, as the handler and Write see it.
struct TClientStruct {
    std::string IP;           // the peer's address as text (at most 255 characters)
    std::string Host;         // left empty
    std::uint32_t ThreadId = 0;
    TDateTime LoginDateTime;  // local time of the connection
    bool Secure = false;      // on the store's secure link (holds the store key)
    // Whose the client's end is, asked of the kernel when the connection
    // was accepted (SetOwnerLookup), before anything of it was read.
    bool Loopback = false;
    std::optional<uid_t> Owner;
    std::shared_ptr<ClientConnection> Connection;
};
using PClientStruct = std::shared_ptr<TClientStruct>;

/// The account that owned the client's end of its connection when it was
/// accepted, that end on this machine's loopback (see LoopbackPeerOwner and
/// TServer::SetOwnerLookup); `loopback` says whether it is. Empty when it is
/// not, when that end was no live socket of an account's by then (closed
/// first), or when the server does not ask.
std::optional<uid_t> LoopbackClientOwner(const TClientStruct &client, bool &loopback);

/// The service's request handler: the client, the command text (with any
/// ";" argument) and the request payload as UTF-8 text. The handler may
/// rewrite the payload; what it leaves there is echoed.
using TOnServerExecute = std::function<void(const PClientStruct &client, const std::string &command, std::string &payload)>;

/// Decides whether a peer (by address) may talk to the server at all.
using PeerFilter = std::function<bool(const std::string &peerAddress)>;

/// How peers must open their link. With a store key, a peer must open the
/// store's secure link (TLS keyed by it) or it gets nothing; clear peers are
/// served beside them only when allowClear says so, each with a warning in
/// the log when warnClear does. Without a key, every link is clear.
struct StoreLinkPolicy {
    StoreKey key;
    bool allowClear = true;
    bool warnClear = false;
};

/// The server side of the command protocol: one thread per connection
/// reading "pdv-command=" frames, the service's handler, then an echo frame
/// of the command and the payload as the handler left it. Everything the
/// server writes is deflated at the best level. "quit" closes the
/// connection after its echo. A peer that breaks the frame (line or payload
/// over the limits, closing mid-frame) loses its own connection only.
///
/// Hostile or broken peers are held to ServerLimits: a new connection
/// first opens its link (the secure link's handshake, or the first frame's
/// lines on a clear link) on the accepting thread, within a short time,
/// among a bounded crowd whose oldest goes first, and with a cap per
/// address; only an open link takes a serving slot and a thread. Links
/// over the cap, or that no thread can be started for, are closed at once;
/// a peer silent past the idle time-out, or that stops taking bytes past
/// the send time-out, is dropped; payloads wait for room in the bytes in
/// flight of all connections. Every line a peer can cause is logged at
/// most once in 10 s, with the count of those held back.
class TServer {
public:
    static constexpr std::uint16_t kDefaultPort = 2517;

    TServer();
    explicit TServer(ServerLimits serverLimits);
    ~TServer();
    TServer(const TServer &) = delete;
    TServer &operator=(const TServer &) = delete;

    void SetOnExecute(TOnServerExecute handler);
    /// The address to listen on; "127.0.0.1" unless set ("0.0.0.0" for every interface).
    void SetBindAddress(std::string address);
    const std::string &BindAddress() const noexcept { return m_bindAddress; }
    /// The port to listen on (0 = any free port); after Start, the bound port.
    void SetPort(std::uint16_t port);
    std::uint16_t Port() const noexcept { return m_port; }
    void SetLimits(FrameLimits limits);
    /// Connection cap, idle and send time-outs, bytes in flight; set before Start.
    void SetServerLimits(ServerLimits serverLimits);
    const ServerLimits &GetServerLimits() const noexcept { return m_serverLimits; }
    /// Peers the filter refuses are closed before anything is read.
    void SetPeerFilter(PeerFilter filter);
    /// The link policy; set before Start.
    void SetStoreLink(StoreLinkPolicy policy);
    /// Whether each loopback client's owner is asked of the kernel as its
    /// connection is accepted (LoopbackClientOwner); off unless set, before
    /// Start.
    void SetOwnerLookup(bool on);

    /// Starts listening; throws SocketError when the address cannot be bound.
    void Start();
    /// Disconnects every client, stops listening and waits for every
    /// connection thread; afterwards Clients is empty.
    void Stop();
    bool Active() const noexcept;

    /// Writes one frame: the command line, the deflated payload's size and
    /// the deflated bytes. Without a payload the command text is the payload.
    /// Throws SocketError when the client's link is broken.
    void Write(const PClientStruct &client, const std::string &command);
    void Write(const PClientStruct &client, const std::string &command, const std::string &content);
    /// Writes the frame to every connected client, in list order; a broken
    /// link does not stop the others.
    void WriteForAll(const std::string &command, const std::optional<std::string> &content);

    /// A copy of the connected clients' list.
    std::vector<PClientStruct> Clients() const;

    /// Request bytes the connections hold now (payloads being read,
    /// handled or echoed, each until its request has ended).
    std::size_t BytesInFlight() const;

private:
    struct Worker;
    struct Runtime;
    struct FrameNotes;
    struct Opening;
    enum class Progress;
    bool handleFrame(const PClientStruct &client, ReceivedFrame &frame, std::size_t &admitted, FrameNotes &notes);
    void noteDroppedLine(const std::string &peer, const ReceivedFrame &frame, FrameNotes &notes);
    void logConnectionCounts(const std::string &peer, const FrameNotes &notes);
    void startWorker(std::unique_ptr<Opening> opening);
    void acceptLoop();
    void acceptWaiting(std::vector<std::unique_ptr<Opening>> &opening, std::chrono::steady_clock::time_point &pausedUntil);
    /// Brings each address back to its cap of connections: its silent
    /// connections still opening that had their moment to send go, the
    /// oldest first.
    void trimToAddressCaps(std::vector<std::unique_ptr<Opening>> &opening, std::chrono::steady_clock::time_point now);
    std::chrono::steady_clock::duration firstBytesGrace() const;
    /// Takes a connection's link as far as its bytes allow, without waiting.
    Progress advance(Opening &opening, std::vector<char> &buffer);
    void admit(std::unique_ptr<Opening> opening);
    void serve(const PClientStruct &client, Opening &opened);
    bool keptWhileIdle(const PClientStruct &client) const;
    std::size_t servedFrom(const std::string &peer) const;
    std::size_t servedCount() const;
    /// Drops the served link idle the longest (from `peer` only, when
    /// given) to make room for a new one; false when none may go.
    bool makeRoom(const std::string *peer, const std::string &why);
    std::chrono::milliseconds openDeadline() const;
    void reapFinishedWorkers();

    TOnServerExecute m_onExecute;
    PeerFilter m_peerFilter;
    StoreLinkPolicy m_storeLink;
    bool m_ownerLookup = false;
    std::string m_bindAddress = "127.0.0.1";
    std::uint16_t m_port = kDefaultPort;
    FrameLimits m_limits;
    ServerLimits m_serverLimits;

    struct Listener;
    std::unique_ptr<Listener> m_listener;

    mutable std::mutex m_clientsMutex; // guards m_clients only for the list operation
    std::vector<PClientStruct> m_clients;

    std::mutex m_workersMutex;
    std::vector<std::unique_ptr<Worker>> m_workers;

    std::unique_ptr<Runtime> m_runtime; // bytes in flight, rate-limited notices
};

} // namespace zel::net
