/*
 * Simulates a serial scale on a pseudo-terminal: the code under test opens the slave side, and a
 * worker thread reads and writes the master side. Run() sends the streamed frame when it is due,
 * collects incoming bytes, and plays one answer for each complete request found in them. Script
 * and counters are shared with the test under m_mutex, while writing and sleeping happen outside
 * it.
 */
#include "testing/fake_scale.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <unistd.h>

namespace zel::testing {

int SerialSpeedOf(int fd);  // fake_scale_baud.cpp

namespace {
using SteadyClock = std::chrono::steady_clock;
}

FakeScale::FakeScale()
{
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    m_slavePath = name;
    // Raw mode stops the terminal from echoing or translating bytes, so both sides see exactly
    // what was written.
    termios raw{};
    ::tcgetattr(m_slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_slave, TCSANOW, &raw);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_thread = std::thread([this] { Run(); });
}

FakeScale::~FakeScale()
{
    m_stop = true;
    // Joined before the descriptors are closed, because the worker uses the master until it
    // returns.
    m_thread.join();
    ::close(m_master);
    ::close(m_slave);
}

void FakeScale::ExpectRequest(std::string request)
{
    // With an empty request, incoming bytes are still recorded but neither counted nor answered.
    std::lock_guard lock{m_mutex};
    m_request = std::move(request);
}

void FakeScale::Queue(Answer answer)
{
    std::lock_guard lock{m_mutex};
    m_queue.push_back(std::move(answer));
}

void FakeScale::SetDefaultAnswer(Answer answer)
{
    std::lock_guard lock{m_mutex};
    m_default = std::move(answer);
}

void FakeScale::Stream(std::string frame, int pauseMs)
{
    std::lock_guard lock{m_mutex};
    m_stream = std::move(frame);
    m_streamPauseMs = pauseMs;
}

void FakeScale::StopStream()
{
    std::lock_guard lock{m_mutex};
    m_stream.clear();
}

int FakeScale::Requests() const
{
    std::lock_guard lock{m_mutex};
    return m_requests;
}

std::string FakeScale::Received() const
{
    std::lock_guard lock{m_mutex};
    return m_received;
}

termios FakeScale::SlaveTermios() const
{
    // Settings belong to the terminal, not to a descriptor, so this one shows what the code under
    // test has set on its own.
    termios tio{};
    ::tcgetattr(m_slave, &tio);
    return tio;
}

int FakeScale::SlaveSpeed() const
{
    return SerialSpeedOf(m_slave);
}

void FakeScale::WriteAll(const std::string &bytes)
{
    // The master is non-blocking, so a write may take only part of the bytes or none. The rest is
    // retried until sent, for at most two seconds, so an unread line cannot hang the worker.
    std::size_t done = 0;
    const auto end = SteadyClock::now() + std::chrono::seconds(2);
    while (done < bytes.size() && !m_stop && SteadyClock::now() < end) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 5);
    }
}

// Runs on the worker thread, so its delays also hold back reading and streaming.
void FakeScale::Play(const Answer &answer)
{
    if (answer.silent)
        return;
    if (answer.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(answer.delayMs));
    for (std::size_t i = 0; i < answer.parts.size() && !m_stop; ++i) {
        // The gap falls between parts only: three parts with 20 ms take 40 ms.
        if (i > 0 && answer.gapMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.gapMs));
        WriteAll(answer.parts[i]);
    }
}

void FakeScale::Run()
{
    auto nextFrame = SteadyClock::now();
    while (!m_stop) {
        std::string frame;
        int pauseMs = 0;
        {
            std::lock_guard lock{m_mutex};
            frame = m_stream;
            pauseMs = m_streamPauseMs;
        }
        if (!frame.empty() && SteadyClock::now() >= nextFrame) {
            // A full line buffer (nobody reading) drops the frame, as a
            // real line would.
            (void)::write(m_master, frame.data(), frame.size());
            nextFrame = SteadyClock::now() + std::chrono::milliseconds(pauseMs);
        }
        pollfd p{m_master, POLLIN, 0};
        // The wait is shorter while streaming, so that the next frame goes out close to its time.
        if (::poll(&p, 1, frame.empty() ? 10 : 2) <= 0 || !(p.revents & POLLIN))
            continue;
        char buffer[512];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        std::vector<Answer> toPlay;
        {
            std::lock_guard lock{m_mutex};
            m_received.append(buffer, static_cast<std::size_t>(n));
            m_pending.append(buffer, static_cast<std::size_t>(n));
            if (m_request.empty()) {
                m_pending.clear();
            } else {
                // One read may hold several requests: with "R" expected, "xRRy" yields two answers
                // and leaves "y" pending for the next read.
                for (auto at = m_pending.find(m_request); at != std::string::npos; at = m_pending.find(m_request)) {
                    m_pending.erase(0, at + m_request.size());
                    ++m_requests;
                    if (m_queue.empty()) {
                        toPlay.push_back(m_default);
                    } else {
                        toPlay.push_back(std::move(m_queue.front()));
                        m_queue.pop_front();
                    }
                }
            }
        }
        // Played after the lock is released; otherwise Queue or Requests would wait through the
        // answer's delays.
        for (const Answer &a : toPlay)
            Play(a);
    }
}

} // namespace zel::testing
