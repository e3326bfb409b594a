/*
 * Feeds fuzz bytes to a frame decoder in small chunks and checks the frames it returns. The first
 * input byte sets the chunk length and whether payloads wait for admission; the rest is the
 * stream. Finished frames go to inspect, which compares them with the limits and their size line,
 * inflates the payload and sends the frame through encodeFrame and a second decoder. A FrameError
 * ends the input quietly, while a failed check throws InvariantBroken.
 */
#include "fuzz/fuzz_targets.h"

#include "common/net/frame.h"
#include "common/util/cp1252.h"
#include "common/util/zlib_codec.h"

#include <string_view>

namespace zel::fuzz {

namespace {

void check(bool ok, const char *what)
{
    if (!ok)
        throw InvariantBroken(what);
}

void inspect(const net::ReceivedFrame &frame, const net::FrameLimits &limits)
{
    check(frame.command.size() <= limits.maxLineBytes, "a command longer than the line cap");
    // The result is dropped: the call is made only to run the conversion on outside bytes.
    Cp1252ToUtf8(frame.command);
    if (frame.kind != net::ReceivedFrame::Kind::Frame)
        return;
    const auto size = net::parseSizeLine(frame.sizeLine);
    // A size line that does not parse, or gives a negative number, must mean no payload. Past the
    // return below, size therefore holds a value and can be dereferenced.
    check(frame.hasPayload == (size && *size >= 0), "payload flag disagrees with the size line");
    if (!frame.hasPayload)
        return;
    check(frame.payload.size() == static_cast<std::size_t>(*size), "payload size differs from the size line");
    check(frame.payload.size() <= limits.maxPayloadBytes, "a payload over the cap");
    try {
        // Payloads need not be compressed, so ZlibError is accepted; output above the cap is not.
        const std::string inflated = ZlibDecompress(frame.payload, limits.maxPayloadBytes);
        check(inflated.size() <= limits.maxPayloadBytes, "an inflated payload over the cap");
        Cp1252ToUtf8(inflated);
    } catch (const ZlibError &) {
    }
    // What a peer sent reads back the same once re-encoded (commands are
    // 7-bit ASCII after decoding).
    net::FrameDecoder again(limits);
    const auto frames = again.feed(net::encodeFrame(frame.command, frame.payload));
    check(frames.size() == 1 && frames[0].kind == net::ReceivedFrame::Kind::Frame, "a re-encoded frame not read back");
    check(frames[0].command == frame.command, "a re-encoded command changed");
    check(frames[0].payload == frame.payload, "a re-encoded payload changed");
}

} // namespace

void FuzzFrame(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return;
    // Small caps so that the limits are reached often.
    const net::FrameLimits limits{.maxLineBytes = 256, .maxPayloadBytes = 4096};
    const bool admission = data[0] & 1;
    // The upper seven bits give chunks of 1 to 128 bytes: a first byte of 7 turns admission on and
    // feeds 4 bytes at a time.
    const std::size_t chunk = (data[0] >> 1) + 1u;
    const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);

    net::FrameDecoder decoder(limits);
    decoder.setPayloadAdmission(admission);
    try {
        for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
            auto frames = decoder.feed(bytes.substr(pos, chunk));
            // A server admits a waiting payload once it has room and feeds on.
            for (int guard = 0; decoder.awaitingAdmission() && guard < 1000; ++guard) {
                check(decoder.pendingPayloadSize() > 0, "admission asked for an empty payload");
                check(decoder.pendingPayloadSize() <= limits.maxPayloadBytes, "admission of a payload over the cap");
                decoder.admitPayload();
                // An empty feed lets the decoder go on with bytes it already holds; that may
                // complete more frames or stop at another waiting payload, hence the loop.
                auto more = decoder.feed({});
                frames.insert(frames.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
            }
            check(!decoder.awaitingAdmission(), "admission never ends");
            for (const auto &frame : frames)
                inspect(frame, limits);
        }
    } catch (const net::FrameError &) {
        // A broken frame drops the connection: nothing more is read.
    }
    // Also reached after a FrameError, so the query must work on a decoder that has failed.
    decoder.midFrame();
}

} // namespace zel::fuzz
