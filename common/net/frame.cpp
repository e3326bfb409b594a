/*
 * Splits a received byte stream into command frames and builds the bytes of outgoing ones.
 * FrameDecoder::feed appends input to one buffer and runs a state machine over it: command line,
 * size line, payload, then back to the command line. State, partial payload and unread bytes
 * persist between calls, so a frame may arrive in pieces of whatever length. With admission on,
 * the machine halts before a non-empty payload until admitPayload is called. The encoding
 * functions write the same layout that the decoder reads.
 */
#include "common/net/frame.h"

#include "common/util/cp1252.h"

#include <algorithm>
#include <limits>

namespace zel::net {

namespace {

std::string ascii7(std::string_view bytes)
{
    std::string out{bytes};
    for (char &c : out) {
        if (static_cast<unsigned char>(c) > 0x7F)
            c = '?';
    }
    return out;
}

} // namespace

std::optional<std::int64_t> parseSizeLine(std::string_view line)
{
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t'))
        ++begin;
    while (end > begin && (line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    bool negative = false;
    if (begin < end && (line[begin] == '-' || line[begin] == '+')) {
        negative = line[begin] == '-';
        ++begin;
    }
    if (begin == end)
        return std::nullopt;
    std::uint64_t value = 0;
    // The largest magnitude allowed: a negative number reaches one further than a positive one.
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value cannot wrap. For 9223372036854775808 without a sign,
        // the last digit gives (limit - 8) / 10 = 922337203685477579, less than the
        // 922337203685477580 gathered so far, so it is rejected; with a minus it passes.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative)
        return value == 0 ? 0 : -static_cast<std::int64_t>(value - 1) - 1;
    return static_cast<std::int64_t>(value);
}

FrameDecoder::FrameDecoder(FrameLimits limits) : m_limits(limits) {}

bool FrameDecoder::midFrame() const noexcept
{
    return m_state != State::CommandLine || m_pos < m_buffer.size();
}

bool FrameDecoder::takeLine(std::string &line)
{
    // Resumes where the last search ended, so a line arriving in small pieces is not rescanned
    // from its start.
    const std::size_t lf = m_buffer.find('\n', m_pos + m_scanned);
    if (lf == std::string::npos) {
        m_scanned = m_buffer.size() - m_pos;
        // The extra byte leaves room for a CR whose LF has not come yet.
        if (m_scanned > m_limits.maxLineBytes + 1)
            throw FrameError("Linha com mais de " + std::to_string(m_limits.maxLineBytes) + " bytes");
        return false;
    }
    std::size_t length = lf - m_pos;
    if (length > 0 && m_buffer[lf - 1] == '\r')
        --length;
    if (length > m_limits.maxLineBytes)
        throw FrameError("Linha com mais de " + std::to_string(m_limits.maxLineBytes) + " bytes");
    line = ascii7(std::string_view{m_buffer}.substr(m_pos, length));
    m_pos = lf + 1;
    m_scanned = 0;
    return true;
}

void FrameDecoder::startPayload()
{
    // The payload goes straight into a buffer of its final size.
    m_current.payload.reserve(m_payloadSize);
}

void FrameDecoder::admitPayload()
{
    if (!m_awaiting)
        return;
    m_awaiting = false;
    startPayload();
}

std::vector<ReceivedFrame> FrameDecoder::feed(std::string_view bytes)
{
    m_buffer.append(bytes);
    std::vector<ReceivedFrame> out;
    while (!m_awaiting) {
        if (m_state == State::CommandLine) {
            std::string line;
            if (!takeLine(line))
                break;
            if (line.compare(0, kCommandPrefix.size(), kCommandPrefix) != 0) {
                // Only a completed frame breaks a run, and out starts empty in each call, so runs
                // never join across feeds.
                if (!out.empty() && out.back().kind == ReceivedFrame::Kind::DroppedLine) {
                    ++out.back().lines;
                    continue;
                }
                ReceivedFrame dropped;
                dropped.kind = ReceivedFrame::Kind::DroppedLine;
                dropped.command = std::move(line);
                out.push_back(std::move(dropped));
                continue;
            }
            m_current = ReceivedFrame{};
            m_current.command = line.substr(kCommandPrefix.size());
            m_state = State::SizeLine;
        } else if (m_state == State::SizeLine) {
            std::string line;
            if (!takeLine(line))
                break;
            m_current.sizeLine = line;
            const std::optional<std::int64_t> size = parseSizeLine(line);
            // The frame ends here without payload, and the next line is read as a command line.
            if (!size || *size < 0) {
                m_current.hasPayload = false;
                out.push_back(std::move(m_current));
                m_state = State::CommandLine;
                continue;
            }
            // Checked before anything is reserved, so an announced size alone cannot force a huge
            // allocation.
            if (static_cast<std::uint64_t>(*size) > m_limits.maxPayloadBytes)
                throw FrameError("Tamanho de payload " + line + " acima do limite de " +
                                 std::to_string(m_limits.maxPayloadBytes) + " bytes");
            m_current.hasPayload = true;
            m_payloadSize = static_cast<std::size_t>(*size);
            m_state = State::Payload;
            // A zero size skips the wait; the payload branch then completes the frame at once,
            // even with nothing left in the buffer.
            if (m_admission && m_payloadSize > 0)
                m_awaiting = true;
            else
                startPayload();
        } else {
            // The payload's current length doubles as the progress counter across feeds.
            const std::size_t wanted = m_payloadSize - m_current.payload.size();
            const std::size_t take = std::min(wanted, m_buffer.size() - m_pos);
            m_current.payload.append(m_buffer, m_pos, take);
            m_pos += take;
            if (take < wanted)
                break;
            out.push_back(std::move(m_current));
            m_state = State::CommandLine;
        }
    }
    if (m_pos > 0) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    return out;
}

// payloadSize counts the bytes as sent: TServer::Write passes the deflated size, not the text's
// length.
std::string encodeFrameHeader(std::string_view commandUtf8, std::size_t payloadSize)
{
    std::string header{kCommandPrefix};
    header += Utf8ToAscii7(commandUtf8);
    header += "\r\n";
    header += std::to_string(payloadSize);
    header += "\r\n";
    return header;
}

std::string encodeFrame(std::string_view commandUtf8, std::string_view payloadBytes)
{
    std::string frame = encodeFrameHeader(commandUtf8, payloadBytes.size());
    frame.append(payloadBytes);
    return frame;
}

} // namespace zel::net
