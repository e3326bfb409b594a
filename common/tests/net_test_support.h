#pragma once

#include "common/app/home.h"
#include "common/log/log.h"
#include "common/net/frame.h"
#include "common/net/socket.h"
#include "common/net/store_link.h"
#include "common/util/datetime.h"
#include "common/util/zlib_codec.h"
#include "testing/connection_flood.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <iostream>

namespace zel::nettest {

using namespace std::chrono_literals;

/// Polls a condition for a bounded time.
inline bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

/// A peer that speaks raw bytes, to put exact and broken frames on the wire.
class RawPeer {
public:
    explicit RawPeer(net::Socket socket) : m_socket(std::move(socket))
    {
        m_socket.setReceiveTimeout(30s); // a reply on a busy machine; only a failing test waits it out
    }
    static RawPeer connect(std::uint16_t port)
    {
        return RawPeer{net::Socket::connectTo("127.0.0.1", port, 1s)};
    }
    /// A peer on the store's secure link (throws when the server refuses it).
    static RawPeer connectSecure(std::uint16_t port, const net::StoreKey &key)
    {
        net::Socket socket = net::Socket::connectTo("127.0.0.1", port, 1s);
        socket.startSecureClient(key, 10s);
        return RawPeer{std::move(socket)};
    }

    void send(std::string_view bytes) { m_socket.sendAll(bytes); }
    /// How long a read waits for the next bytes (30 s unless set).
    void setReceiveTimeout(std::chrono::milliseconds timeout) { m_socket.setReceiveTimeout(timeout); }

    /// The next frame from the peer; nullopt when it closed (or 30 s passed).
    std::optional<net::ReceivedFrame> readFrame()
    {
        while (m_pending.empty()) {
            char buffer[65536];
            std::size_t n = 0;
            try {
                n = m_socket.receive(buffer, sizeof buffer);
            } catch (const std::exception &) {
                return std::nullopt;
            }
            if (n == 0)
                return std::nullopt;
            m_raw.append(buffer, n);
            for (auto &f : m_decoder.feed(std::string_view{buffer, n}))
                m_pending.push_back(std::move(f));
        }
        auto f = std::move(m_pending.front());
        m_pending.pop_front();
        return f;
    }
    /// The next frame's command; "(closed)" when none came, so that an
    /// expectation on it fails instead of the test crashing.
    std::string readCommand()
    {
        auto f = readFrame();
        return f ? f->command : std::string("(closed)");
    }
    /// A frame read and its payload inflated.
    std::optional<std::pair<std::string, std::string>> readInflated()
    {
        auto f = readFrame();
        if (!f)
            return std::nullopt;
        return std::make_pair(f->command, ZlibDecompress(f->payload, 1 << 26));
    }
    /// True when the peer closes (reads end) within the time-out.
    bool closedByPeer()
    {
        return !readFrame().has_value();
    }
    /// Every byte received so far.
    const std::string &raw() const { return m_raw; }
    void close() { m_socket = net::Socket{}; }

private:
    net::Socket m_socket;
    net::FrameDecoder m_decoder;
    std::deque<net::ReceivedFrame> m_pending;
    std::string m_raw;
};

/// A text a hostile peer puts in a field that gets logged: a line break
/// followed by what would pass for a line of its own, a NUL, an escape and
/// a long tail. The forged line carries the stamp "[ 01/01/2001 00:00:01 ]".
inline std::string hostileText(std::size_t tail)
{
    static constexpr char kHead[] = "PV\r\n[ 01/01/2001 00:00:01 ] forjada\0\x1B[2J";
    return std::string(kHead, sizeof kHead - 1) + std::string(tail, 'x');
}

/// What is wrong with a log's text: a line longer than `maxLine` bytes, a
/// control character other than the CR LF that ends a line, bytes that are
/// no UTF-8, or a line that starts with the forged stamp of hostileText.
/// Empty when nothing is.
inline std::string logFaults(const std::string &text, std::size_t maxLine)
{
    std::string faults;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        const std::string shown(line.substr(0, 120));
        if (line.size() > maxLine)
            faults += "long line (" + std::to_string(line.size()) + "): " + shown + "\n";
        if (line.starts_with("[ 01/01/2001"))
            faults += "forged line: " + shown + "\n";
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if (c < 0x20 && c != '\t') {
                faults += "control " + std::to_string(c) + ": " + shown + "\n";
                break;
            }
            if (c >= 0x80) {
                std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
                bool ok = n > 0 && i + n <= line.size();
                for (std::size_t k = 1; ok && k < n; ++k)
                    ok = (static_cast<unsigned char>(line[i + k]) & 0xC0) == 0x80;
                if (!ok) {
                    faults += "not UTF-8: " + shown + "\n";
                    break;
                }
                i += n - 1;
            }
        }
        start = end + 2;
    }
    return faults;
}

/// Opens `count` connections one after another, each sending one line
/// without the command prefix and closing.
inline void junkConnections(std::uint16_t port, int count)
{
    for (int i = 0; i < count; ++i) {
        net::Socket socket = net::Socket::connectTo("127.0.0.1", port, 5s);
        socket.sendAll("GET / HTTP/1.0 " + std::to_string(i) + "\r\n");
    }
}

/// The text of every file in a log folder, one after another.
inline std::string logFolderText(const std::filesystem::path &folder)
{
    std::string text;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
        text += testing::readFile(entry.path());
    return text;
}

/// The lines of a log's text that the command server wrote.
inline std::string serverLines(const std::string &text)
{
    std::string lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (const std::string line = text.substr(start, end - start); line.find("TServer:") != std::string::npos)
            lines += line;
        start = end;
    }
    return lines;
}

/// A log folder's text once it has stopped growing (what a server still had
/// to handle of a flood is written by then), waiting at most some 10 s.
inline std::string settledLogText(const std::filesystem::path &folder)
{
    std::string before = logFolderText(folder);
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(250ms);
        std::string now = logFolderText(folder);
        if (now == before)
            return now;
        before = std::move(now);
    }
    return before;
}

/// While each of the three floods a neighbour can hold open (2000 idle
/// connections, 260 held and replaced at once, 300 silent) stands against
/// the service on `port` from `source`, `measure(40)` must be served at
/// least 95 % of the time, and the service's log (in `logFolder`) grow by
/// a few KB at most.
inline void expectHeldFloodsLeaveTheClientServed(std::uint16_t port, const std::string &source,
                                                 const std::filesystem::path &logFolder,
                                                 const std::function<testing::ServedShare(int)> &measure)
{
    struct Inundacao {
        const char *nome;
        int conexoes;
    };
    for (const Inundacao &f : {Inundacao{"2000 idle connections", 2000},
                               Inundacao{"260 connections held and replaced at once", 260},
                               Inundacao{"300 silent connections", 300}}) {
        SCOPED_TRACE(f.nome);
        const std::string antes = serverLines(logFolderText(logFolder));
        testing::ServedShare servidos;
        {
            testing::ConnectionFlood inundacao(port, f.conexoes, source, std::chrono::seconds{90});
            EXPECT_TRUE(inundacao.waitHeld(std::chrono::seconds{30}));
            servidos = measure(40);
            std::cout << f.nome << ": " << servidos.text() << " (" << inundacao.opened() << " connections opened)\n";
        }
        const std::size_t log = serverLines(settledLogText(logFolder)).size() - antes.size();
        std::cout << f.nome << ": the service's log lines +" << log << " bytes\n";
        EXPECT_GE(servidos.served * 100, 95 * servidos.asked) << servidos.text();
        EXPECT_LT(log, 4096u);
    }
}

/// Short connections that each send `bytes` and close (with a reset when
/// `reset`), `conexoes` of them.
struct ShortFlood {
    const char *nome;
    int conexoes;
    std::string bytes;
    bool reset;
};

/// Sends each flood to the service on `port` and checks that its log (in
/// `logFolder`) grows by a few KB at most, with no forged or endless line.
inline void expectFloodsLogLittle(std::uint16_t port, const std::filesystem::path &logFolder,
                                  const std::vector<ShortFlood> &floods)
{
    for (const ShortFlood &c : floods) {
        SCOPED_TRACE(c.nome);
        const std::string antes = settledLogText(logFolder);
        testing::shortConnections(port, c.conexoes, c.bytes, c.reset);
        const std::string depois = settledLogText(logFolder);
        std::cout << c.nome << ": log +" << depois.size() - antes.size() << " bytes\n";
        EXPECT_LT(depois.size() - antes.size(), 4096u) << depois.substr(antes.size());
        EXPECT_EQ(logFaults(depois, 1500), "");
    }
}

/// Points the log at a temporary home for the test.
class TempLog {
public:
    TempLog()
    {
        setHomeFolder(m_home.path());
        SetLogProgramName("nettest");
    }
    ~TempLog()
    {
        setHomeFolder({});
        SetLogProgramName({});
    }
    std::string text() const
    {
        const auto file = LogFilePath(Now());
        return std::filesystem::exists(file) ? testing::readFile(file) : std::string{};
    }
    std::size_t count(std::string_view needle) const
    {
        const std::string t = text();
        std::size_t n = 0;
        for (auto pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + 1))
            ++n;
        return n;
    }

private:
    testing::TempDir m_home{"netlog"};
};

} // namespace zel::nettest
