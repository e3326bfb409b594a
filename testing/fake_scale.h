#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

namespace zel::testing {

/// A serial scale on a pseudo-terminal pair. The code under test opens the
/// slave's path (SlavePath, which a test maps to a COM number); a thread on
/// the master waits for the model's request, counts it and answers with
/// scripted bytes: whole, split, late, not at all, or a stream the scale
/// sends by itself. The slave starts in raw mode, so nothing is echoed.
class FakeScale {
public:
    /// One answer to one request.
    struct Answer {
        std::vector<std::string> parts;  // written one after the other
        int delayMs = 0;                 // before the first part
        int gapMs = 20;                  // between parts
        bool silent = false;             // no answer at all
    };
    static Answer Whole(std::string bytes) { return {{std::move(bytes)}}; }
    static Answer Split(std::vector<std::string> parts, int gapMs = 20) { return {std::move(parts), 0, gapMs}; }
    static Answer Late(std::string bytes, int delayMs) { return {{std::move(bytes)}, delayMs}; }
    static Answer Silence() { return {{}, 0, 0, true}; }

    FakeScale();
    ~FakeScale();
    FakeScale(const FakeScale &) = delete;
    FakeScale &operator=(const FakeScale &) = delete;

    const std::string &SlavePath() const noexcept { return m_slavePath; }

    /// The bytes a request ends with ("\x05", "P", "W", "{RW}"...). Every
    /// occurrence in what arrives counts as one request and takes the next
    /// queued answer (or the default one).
    void ExpectRequest(std::string request);
    void Queue(Answer answer);
    /// Given to requests once the queue is empty (at first: silence).
    void SetDefaultAnswer(Answer answer);
    /// The scale sends `frame` by itself again and again, `pauseMs` apart
    /// (0: without any pause), until StopStream.
    void Stream(std::string frame, int pauseMs);
    void StopStream();

    int Requests() const;
    /// Every byte that came from the code under test.
    std::string Received() const;
    /// The settings the slave side holds now.
    termios SlaveTermios() const;
    /// The slave's speed in bits per second (any rate, not only the
    /// standard ones).
    int SlaveSpeed() const;

private:
    void Run();
    void Play(const Answer &answer);
    void WriteAll(const std::string &bytes);

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    mutable std::mutex m_mutex;
    std::string m_request;
    std::deque<Answer> m_queue;
    Answer m_default = Silence();
    std::string m_pending;
    std::string m_received;
    int m_requests = 0;
    std::string m_stream;
    int m_streamPauseMs = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace zel::testing
