#pragma once

#include "common/net/frame.h"
#include "common/net/store_link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zel::net {

class Socket;

/// The frame callback: the command text (with any ";" argument) and the
/// inflated payload as UTF-8 text. Runs on the listener's thread.
using TOnListenerEvent = std::function<void(const std::string &command, const std::string &payload)>;

/// Waits between reconnection attempts. Answers early when Wake is called;
/// tests put in one that records the pace and does not sleep long.
class ListenerPacer {
public:
    virtual ~ListenerPacer() = default;
    virtual void Pause(std::chrono::milliseconds duration) = 0;
    virtual void Wake() = 0;
};

/// The client side of the command protocol: a thread that owns one TCP
/// connection, keeps it connected (the "connected" handshake on every
/// connection), reads the server's frames, inflates them and hands each to
/// the callback on its own thread. Write may be called from any thread;
/// frames never interleave on the wire.
///
/// Created stopped: set Host, Port and OnListener, then Start. Destroying it
/// ends a blocking read, waits for the thread and logs nothing after.
class TServerListener {
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{500};
    static constexpr std::chrono::milliseconds kDefaultRetryPause{2000};

    TServerListener();
    ~TServerListener();
    TServerListener(const TServerListener &) = delete;
    TServerListener &operator=(const TServerListener &) = delete;

    void SetHost(std::string host);
    std::string Host() const;
    void SetPort(std::uint16_t port);
    std::uint16_t Port() const;
    void SetOnListener(TOnListenerEvent callback);
    /// Called on the listener's thread when a link that was up ends (not
    /// when the listener is terminated): what was awaited on it will not
    /// come, even when the link comes back.
    void SetOnDisconnect(std::function<void()> callback);
    void SetRetryPause(std::chrono::milliseconds pause);
    void SetConnectTimeout(std::chrono::milliseconds timeout);
    void SetPacer(std::shared_ptr<ListenerPacer> pacer);
    void SetLimits(FrameLimits limits);
    /// The store's key: with one, every connection is the store's secure
    /// link (TLS keyed by it); without, the link is clear.
    void SetStoreKey(StoreKey key);
    /// Time the secure link's handshake may take after the connection.
    static constexpr std::chrono::milliseconds kHandshakeTimeout{10000};

    /// Starts the thread (once).
    void Start();
    /// Asks the loop to stop; the destructor then ends it.
    void Terminate();
    bool Terminated() const noexcept { return m_terminated; }

    /// True once the link is up (handshake sent, or its echo received);
    /// False after a drop or a failed reconnection.
    bool IsConnected() const noexcept { return m_connected; }
    /// Why the last link failed (the secure link refused, no answer, closed
    /// by the server...); empty once a connection succeeds.
    std::string LastError() const;

    /// Sends one frame with the raw payload in Windows-1252; without
    /// content the command text itself is the payload. Throws SocketError
    /// when not connected or the link breaks.
    void Write(const std::string &command);
    void Write(const std::string &command, const std::string &content);
    /// As Write, with `check` run first on the descriptor of the very link
    /// the frame goes on (who listens there, say); what it throws stops the
    /// frame and reaches the caller.
    void Write(const std::string &command, const std::string &content, const std::function<void(int fd)> &check);

private:
    void execute();
    bool connect(bool logFailure);
    /// Reads until the link ends; true when at least one frame arrived.
    bool readFrames(const std::shared_ptr<Socket> &socket);
    void pause();
    void handleFrame(ReceivedFrame &frame);
    void dropConnection();
    void sendFrame(const std::string &command, const std::string &payloadBytes,
                   const std::function<void(int fd)> &check = {});

    mutable std::mutex m_settingsMutex;
    std::string m_host = "localhost";
    std::uint16_t m_port = 0;
    TOnListenerEvent m_onListener;
    std::function<void()> m_onDisconnect;
    std::chrono::milliseconds m_retryPause = kDefaultRetryPause;
    std::chrono::milliseconds m_connectTimeout = kConnectTimeout;
    std::shared_ptr<ListenerPacer> m_pacer;
    FrameLimits m_limits;
    StoreKey m_storeKey;

    std::mutex m_socketMutex; // guards m_socket (the pointer, not its use)
    std::shared_ptr<Socket> m_socket;
    std::mutex m_writeMutex;  // one frame at a time on the wire

    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_connected{false};
    std::string m_lastError; // guarded by m_settingsMutex
    std::thread m_thread;
};

} // namespace zel::net
