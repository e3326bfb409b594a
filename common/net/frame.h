#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zel::net {

/// The prefix of every frame's first line (case-sensitive).
inline constexpr std::string_view kCommandPrefix = "pdv-command=";

/// Caps that keep a broken or hostile peer from exhausting memory.
struct FrameLimits {
    std::size_t maxLineBytes = 64 * 1024;
    std::size_t maxPayloadBytes = 64 * 1024 * 1024; // also after inflating
};

/// A broken frame (a line or payload over the limits). The connection it
/// came from cannot be read any further and is dropped.
class FrameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One item read off the wire: either a whole frame, or first lines that
/// lacked the prefix and were dropped (a run of them in one feed is one
/// item: a flood of line feeds costs one item per read, not per line).
struct ReceivedFrame {
    enum class Kind { Frame, DroppedLine };
    Kind kind = Kind::Frame;
    /// The command text (after the prefix), or the first dropped line.
    /// Bytes outside 7-bit ASCII read as "?".
    std::string command;
    /// Dropped lines in the run (1 for a frame).
    std::size_t lines = 1;
    /// The size line as received (for messages).
    std::string sizeLine;
    /// False when the size line was negative or not an integer: no payload
    /// was read.
    bool hasPayload = false;
    /// The payload bytes as they travelled (Windows-1252 text, deflated when
    /// a server sent them).
    std::string payload;
};

/// Turns received bytes into frames; knows nothing about sockets. Lines end
/// in LF, a CR before it is dropped.
class FrameDecoder {
public:
    explicit FrameDecoder(FrameLimits limits = {});

    /// Appends bytes and returns every item now complete, in order. Throws
    /// FrameError on a line or payload over the limits.
    std::vector<ReceivedFrame> feed(std::string_view bytes);

    /// True when bytes of an unfinished frame are pending (a peer that
    /// closes now closes mid-frame).
    bool midFrame() const noexcept;

    /// With admission on, feed stops when a frame's payload (of one byte or
    /// more) is about to be read: the caller learns its size, makes room
    /// for it, calls admitPayload and feeds on (an empty feed goes on with
    /// the bytes already buffered). Bytes fed meanwhile are only buffered.
    void setPayloadAdmission(bool on) noexcept { m_admission = on; }
    bool awaitingAdmission() const noexcept { return m_awaiting; }
    std::size_t pendingPayloadSize() const noexcept { return m_awaiting ? m_payloadSize : 0; }
    void admitPayload();

private:
    enum class State { CommandLine, SizeLine, Payload };
    bool takeLine(std::string &line);
    void startPayload();

    FrameLimits m_limits;
    State m_state = State::CommandLine;
    // Bytes before m_pos are consumed; they are dropped once per feed, so
    // many short lines cost no more than one long one.
    std::string m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_scanned = 0; // bytes after m_pos known to hold no LF
    std::size_t m_payloadSize = 0;
    bool m_admission = false;
    bool m_awaiting = false;
    ReceivedFrame m_current;
};

/// Reads a size line: a decimal 64-bit integer (surrounding blanks and a
/// sign allowed); nullopt when it is not one.
std::optional<std::int64_t> parseSizeLine(std::string_view line);

/// Header bytes of a frame: "pdv-command=" + command as 7-bit ASCII, CR LF,
/// the size in decimal, CR LF. The payload bytes follow.
std::string encodeFrameHeader(std::string_view commandUtf8, std::size_t payloadSize);

/// A whole frame with raw payload bytes (the client's form).
std::string encodeFrame(std::string_view commandUtf8, std::string_view payloadBytes);

} // namespace zel::net
