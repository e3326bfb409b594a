#pragma once

// A checkout's side of the invoice service's link for the tests: the
// command client (TServerListener) with the frames it received kept in order.

#include "common/net/server_listener.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zel::cobrel::test {

using Frame = std::pair<std::string, std::string>;  // command, payload

class CobrelClient {
public:
    explicit CobrelClient(std::uint16_t port)
    {
        m_listener.SetHost("127.0.0.1");
        m_listener.SetPort(port);
        m_listener.SetOnListener([this](const std::string &command, const std::string &payload) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frames.emplace_back(command, payload);
            m_cv.notify_all();
        });
        m_listener.Start();
    }
    ~CobrelClient() { m_listener.Terminate(); }

    /// The link is up (the handshake was sent); polled for a bounded time.
    bool connected(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_listener.IsConnected()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    void send(const std::string &command, const std::string &payload) { m_listener.Write(command, payload); }

    /// The next frame, or nothing within the time-out.
    std::optional<Frame> next(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, timeout, [this] { return !m_frames.empty(); }))
            return std::nullopt;
        Frame frame = std::move(m_frames.front());
        m_frames.pop_front();
        return frame;
    }

    /// Sends a request and collects the frames up to and including its echo.
    std::vector<Frame> request(const std::string &command, const std::string &payload,
                               std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        send(command, payload);
        std::vector<Frame> frames;
        while (auto frame = next(timeout)) {
            frames.push_back(*frame);
            if (frame->first == command)
                break;
        }
        return frames;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Frame> m_frames;
    net::TServerListener m_listener;
};

} // namespace zel::cobrel::test
