/*
 * Keeps one client connection to a command server going on a thread of its own. That thread
 * connects, announces itself with a "connected" frame, feeds received bytes to a decoder and
 * passes the inflated frames to the callback; when the link ends, it drops it, reports the loss
 * and connects again. Other threads send through a shared copy of the socket pointer. Settings,
 * the socket pointer and the wire each have their own mutex, and neither of the first two is held
 * during network waits or callbacks.
 */
#include "common/net/server_listener.h"

#include "common/log/log.h"
#include "common/net/socket.h"
#include "common/util/cp1252.h"
#include "common/util/zlib_codec.h"

#include <strings.h>

#include <algorithm>

#include <vector>

namespace zel::net {

namespace {

/// Waits on a condition variable, so Wake ends the pause at once.
class ConditionPacer : public ListenerPacer {
public:
    // m_woken is never cleared, so after one Wake each later Pause returns at once too. The
    // predicate also makes wait_for sleep on after a spurious wake-up.
    void Pause(std::chrono::milliseconds duration) override
    {
        std::unique_lock lock{m_mutex};
        m_cv.wait_for(lock, duration, [this] { return m_woken; });
    }
    void Wake() override
    {
        {
            std::lock_guard lock{m_mutex};
            m_woken = true;
        }
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_woken = false;
};

bool equalsIgnoringCase(const std::string &a, const char *b)
{
    return ::strcasecmp(a.c_str(), b) == 0;
}

} // namespace

TServerListener::TServerListener() : m_pacer(std::make_shared<ConditionPacer>()) {}

// The flag goes first, so that the thread, once woken from a pause or a read, finds it set and
// leaves its loop. A connection attempt under way is not interrupted: the join waits until it
// succeeds or times out. Must not run inside a callback on the listener's own thread, since a
// thread cannot join itself.
TServerListener::~TServerListener()
{
    m_terminated = true;
    std::shared_ptr<ListenerPacer> pacer;
    {
        std::lock_guard lock{m_settingsMutex};
        pacer = m_pacer;
    }
    pacer->Wake();
    {
        // Taken after the flag is set: connect tests the flag under this same mutex before
        // publishing a socket, so either this sees the new socket or connect sees the flag.
        std::lock_guard lock{m_socketMutex};
        if (m_socket)
            m_socket->shutdownBoth(); // ends a blocking read
    }
    if (m_thread.joinable())
        m_thread.join();
}

void TServerListener::SetHost(std::string host)
{
    std::lock_guard lock{m_settingsMutex};
    m_host = std::move(host);
}

std::string TServerListener::Host() const
{
    std::lock_guard lock{m_settingsMutex};
    return m_host;
}

void TServerListener::SetPort(std::uint16_t port)
{
    std::lock_guard lock{m_settingsMutex};
    m_port = port;
}

std::uint16_t TServerListener::Port() const
{
    std::lock_guard lock{m_settingsMutex};
    return m_port;
}

void TServerListener::SetOnListener(TOnListenerEvent callback)
{
    std::lock_guard lock{m_settingsMutex};
    m_onListener = std::move(callback);
}

void TServerListener::SetOnDisconnect(std::function<void()> callback)
{
    std::lock_guard lock{m_settingsMutex};
    m_onDisconnect = std::move(callback);
}

void TServerListener::SetRetryPause(std::chrono::milliseconds pause)
{
    std::lock_guard lock{m_settingsMutex};
    m_retryPause = pause;
}

void TServerListener::SetConnectTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard lock{m_settingsMutex};
    m_connectTimeout = timeout;
}

void TServerListener::SetPacer(std::shared_ptr<ListenerPacer> pacer)
{
    std::lock_guard lock{m_settingsMutex};
    // Null is ignored and the constructor puts in a pacer, so the code that pauses or wakes uses
    // m_pacer without a check.
    if (pacer)
        m_pacer = std::move(pacer);
}

void TServerListener::SetStoreKey(StoreKey key)
{
    std::lock_guard lock{m_settingsMutex};
    m_storeKey = std::move(key);
}

void TServerListener::SetLimits(FrameLimits limits)
{
    std::lock_guard lock{m_settingsMutex};
    m_limits = limits;
}

void TServerListener::Start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { execute(); });
}

void TServerListener::Terminate()
{
    m_terminated = true;
}

void TServerListener::Write(const std::string &command)
{
    sendFrame(command, Utf8ToCp1252(command));
}

void TServerListener::Write(const std::string &command, const std::string &content)
{
    sendFrame(command, Utf8ToCp1252(content));
}

void TServerListener::Write(const std::string &command, const std::string &content,
                            const std::function<void(int fd)> &check)
{
    sendFrame(command, Utf8ToCp1252(content), check);
}

void TServerListener::sendFrame(const std::string &command, const std::string &payloadBytes,
                                const std::function<void(int fd)> &check)
{
    // This copy keeps the descriptor open for the whole send, even if the listener's thread drops
    // the link meanwhile, and m_socketMutex is free again before anything can block.
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard lock{m_socketMutex};
        socket = m_socket;
    }
    if (!socket)
        throw SocketError("Não conectado");
    if (check)
        check(socket->fd());
    const std::string frame = encodeFrame(command, payloadBytes);
    // One frame may take several system calls, so the lock covers all of it; encoding stays
    // outside. A failure here only throws; dropping the link is left to the listener's thread.
    std::lock_guard lock{m_writeMutex};
    socket->sendAll(frame);
}

std::string TServerListener::LastError() const
{
    std::lock_guard lock{m_settingsMutex};
    return m_lastError;
}

bool TServerListener::connect(bool logFailure)
{
    std::string host;
    std::uint16_t port;
    std::chrono::milliseconds timeout;
    StoreKey key;
    {
        std::lock_guard lock{m_settingsMutex};
        host = m_host;
        port = m_port;
        timeout = m_connectTimeout;
        key = m_storeKey;
    }
    try {
        auto socket = std::make_shared<Socket>(Socket::connectTo(host, port, timeout));
        // Without a key the link stays clear. The handshake gets the longer of two times: with the
        // default 500 ms connect time-out, max(500, 10000) gives it 10 s.
        if (!key.empty())
            socket->startSecureClient(key, std::max(timeout, kHandshakeTimeout));
        {
            std::lock_guard lock{m_socketMutex};
            if (m_terminated)
                return false;
            // Published before the greeting, because Write finds the socket through this member.
            m_socket = socket;
        }
        Write("connected");
        m_connected = true;
        {
            std::lock_guard lock{m_settingsMutex};
            m_lastError.clear();
        }
        return true;
    } catch (const std::exception &e) {
        dropConnection();
        {
            std::lock_guard lock{m_settingsMutex};
            m_lastError = e.what();
        }
        if (logFailure && !m_terminated) {
            WriteLogFmt("Error on ServerListener.Execute CONNECTED REGISTER with message: %s", e.what());
            WriteLogFmt("Error on ServerListener.Execute CONNECTED REGISTER / AFTER TIMEOUT with message: %s",
                        e.what());
        }
        return false;
    }
}

void TServerListener::dropConnection()
{
    m_connected = false;
    std::lock_guard lock{m_socketMutex};
    if (m_socket) {
        // Shut down before the release: a writer may still hold a copy, so reset alone could leave
        // the descriptor open and that writer blocked.
        m_socket->shutdownBoth();
        m_socket.reset();
    }
}

void TServerListener::execute()
{
    // The first failure is kept out of the log, and the loop then tries again at once with logging
    // on. Against a dead server with the default pause, that gives two attempts back to back, then
    // one about every 2 s plus its own duration.
    connect(false);
    while (!m_terminated) {
        std::shared_ptr<Socket> socket;
        {
            std::lock_guard lock{m_socketMutex};
            socket = m_socket;
        }
        if (!socket) {
            if (!connect(true))
                pause();
            continue;
        }
        const bool anyFrame = readFrames(socket);
        dropConnection();
        if (!m_terminated) {
            std::function<void()> onDisconnect;
            {
                std::lock_guard lock{m_settingsMutex};
                // Copied out so that the callback may use the setters, which lock this same
                // non-recursive mutex.
                onDisconnect = m_onDisconnect;
            }
            try {
                if (onDisconnect)
                    onDisconnect();
            } catch (const std::exception &e) {
                WriteLogFmt("Error on ServerListener.Execute with message: %s", e.what());
            }
        }
        // A server that closes before answering anything (one refusing this
        // peer, say) would otherwise be reconnected to in a tight loop.
        if (!anyFrame)
            pause();
    }
    // Covers a stop that came after connect published a socket but before the loop took it up.
    dropConnection();
}

void TServerListener::pause()
{
    std::shared_ptr<ListenerPacer> pacer;
    std::chrono::milliseconds duration;
    {
        std::lock_guard lock{m_settingsMutex};
        pacer = m_pacer;
        duration = m_retryPause;
    }
    if (!m_terminated)
        pacer->Pause(duration);
}

bool TServerListener::readFrames(const std::shared_ptr<Socket> &socket)
{
    bool anyFrame = false;
    FrameLimits limits;
    {
        std::lock_guard lock{m_settingsMutex};
        limits = m_limits;
    }
    // One decoder per link: half a frame left by a broken connection never mixes with the next
    // one's bytes.
    FrameDecoder decoder{limits};
    std::vector<char> buffer(64 * 1024);
    try {
        while (!m_terminated) {
            const std::size_t n = socket->receive(buffer.data(), buffer.size());
            if (n == 0) {
                // A link that answered and is closed between frames is the
                // server's normal end of an idle link: connected again
                // without a word (a server that is gone says so when the
                // next connection fails).
                if (anyFrame && !decoder.midFrame())
                    return anyFrame;
                throw SocketError(decoder.midFrame() ? "Conexão encerrada pelo servidor no meio de um frame"
                                                     : "Conexão encerrada pelo servidor");
            }
            for (ReceivedFrame &frame : decoder.feed(std::string_view{buffer.data(), n})) {
                if (m_terminated)
                    return anyFrame;
                anyFrame = true;
                handleFrame(frame);
            }
        }
    } catch (const std::exception &e) {
        // The destructor's shutdown also ends up here, as a read of 0 bytes, and must stay silent.
        if (!m_terminated) {
            WriteLogFmt("Error on ServerListener.Execute with message: %s", e.what());
            std::lock_guard lock{m_settingsMutex};
            m_lastError = e.what();
        }
    }
    return anyFrame;
}

// A std::exception caused by one frame, through its form, its inflation or the callback, costs a
// log line and that frame only; the link goes on with the next.
void TServerListener::handleFrame(ReceivedFrame &frame)
{
    try {
        if (frame.kind == ReceivedFrame::Kind::DroppedLine)
            throw FrameError("linha sem \"pdv-command=\" ignorada: " + frame.command.substr(0, 200));
        if (!frame.hasPayload)
            throw FrameError("frame \"" + frame.command + "\" sem payload (tamanho \"" +
                             frame.sizeLine.substr(0, 200) + "\") ignorado");
        FrameLimits limits;
        TOnListenerEvent callback;
        {
            std::lock_guard lock{m_settingsMutex};
            limits = m_limits;
            callback = m_onListener;
        }
        const std::string payload = Cp1252ToUtf8(ZlibDecompress(frame.payload, limits.maxPayloadBytes));
        // Compares the whole command text, so the echo stops here while "connected;x" would go to
        // the callback.
        if (equalsIgnoringCase(frame.command, "connected")) {
            m_connected = true;
            return;
        }
        if (callback)
            callback(frame.command, payload);
    } catch (const std::exception &e) {
        if (!m_terminated)
            WriteLogFmt("Error on ServerListener.Execute with message: %s", e.what());
    }
}

} // namespace zel::net
