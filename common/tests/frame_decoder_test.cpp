/*
 * Feeds bytes to the frame decoder in different cuts and checks the frames that come out, then
 * checks the encoder's side. A frame is a command line, a line with a decimal size, and that many
 * bytes of payload. The decoder keeps an unfinished frame between calls, so a test that needs a
 * clean start makes a new one. With payload admission on, it stops after the size line until the
 * caller admits the payload and feeds again.
 */
#include "common/net/frame.h"

#include <gtest/gtest.h>

namespace {

using zel::net::FrameDecoder;
using zel::net::FrameError;
using zel::net::FrameLimits;
using zel::net::ReceivedFrame;

// The view covers just the loop variable, which changes on the next turn, so this also shows that
// the decoder keeps its own copy of unfinished bytes.
std::vector<ReceivedFrame> feedByteByByte(FrameDecoder &decoder, std::string_view bytes)
{
    std::vector<ReceivedFrame> all;
    for (const char c : bytes) {
        for (auto &f : decoder.feed(std::string_view{&c, 1}))
            all.push_back(std::move(f));
    }
    return all;
}

TEST(FrameDecoder, ReadsFramesWhetherBytesArriveWholeOrOneByOne)
{
    // The payload is counted and not read by lines: its 5 bytes include a line feed, and the next
    // line starts right after them. The prefix must be in small letters, lines may end without a
    // carriage return, and a size of 0 means an empty payload, while -1, -7 and abc mean none.
    const std::string wire = "pdv-command=EnviaNFCe\r\n5\r\nab\ncd"
                             "PDV-COMMAND=ignored\r\n"
                             "pdv-command=consulta_limite;{\"a\":1}\n0\n"
                             "pdv-command=x\r\n-1\r\n"
                             "pdv-command=y\r\nabc\r\n"
                             "pdv-command=\xE7\r\n-7\r\n";
    for (const bool oneByOne : {false, true}) {
        FrameDecoder decoder;
        const auto frames = oneByOne ? feedByteByByte(decoder, wire) : decoder.feed(wire);
        ASSERT_EQ(frames.size(), 6u);
        EXPECT_EQ(frames[0].command, "EnviaNFCe");
        EXPECT_TRUE(frames[0].hasPayload);
        EXPECT_EQ(frames[0].payload, "ab\ncd");
        EXPECT_EQ(frames[1].kind, ReceivedFrame::Kind::DroppedLine);
        EXPECT_EQ(frames[1].command, "PDV-COMMAND=ignored");
        EXPECT_EQ(frames[2].command, "consulta_limite;{\"a\":1}");
        EXPECT_TRUE(frames[2].hasPayload);
        EXPECT_EQ(frames[2].payload, "");
        EXPECT_FALSE(frames[3].hasPayload);
        EXPECT_FALSE(frames[4].hasPayload);
        EXPECT_EQ(frames[4].sizeLine, "abc");
        EXPECT_EQ(frames[5].command, "?");
        EXPECT_FALSE(frames[5].hasPayload);
        EXPECT_FALSE(decoder.midFrame());
    }
}

TEST(FrameDecoder, LimitsBreakTheFrame)
{
    // The first limit is for a line, the second for a payload. The prefix alone takes 12 of the 16
    // characters. A line over the limit fails before its end arrives, and a size of 101 fails
    // before any payload byte does.
    const FrameLimits limits{16, 100};
    struct Case { const char *name; std::string wire; };
    const Case cases[] = {
        {"long command line", "pdv-command=" + std::string(20, 'a') + "\r\n"},
        {"long line without end", std::string(40, 'a')},
        {"payload over the cap", "pdv-command=a\r\n101\r\n"},
    };
    for (const auto &c : cases) {
        FrameDecoder decoder{limits};
        EXPECT_THROW(decoder.feed(c.wire), FrameError) << c.name;
    }
    // A size beyond 64 bits is not an integer: no payload, not an error.
    FrameDecoder huge;
    const auto frames = huge.feed("pdv-command=a\r\n99999999999999999999\r\n");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].hasPayload);
    // Both limits are reached exactly and still pass: 12 + 4 = 16 characters in the line and 100
    // bytes of payload.
    FrameDecoder atLimit{limits};
    EXPECT_EQ(atLimit.feed("pdv-command=abcd\r\n100\r\n" + std::string(100, 'p')).size(), 1u);
}

TEST(FrameDecoder, ReportsAnUnfinishedFrame)
{
    FrameDecoder decoder;
    EXPECT_TRUE(decoder.feed("pdv-command=a\r\n10\r\n12345").empty());
    EXPECT_TRUE(decoder.midFrame());
}

// With admission on, nothing of a payload is taken before the caller made
// room for it; frames before it come out first, frames after it follow.
TEST(FrameDecoder, WaitsForAdmissionBeforeAPayload)
{
    const std::string wire = "pdv-command=a\r\n-1\r\npdv-command=b\r\n3\r\nxyzpdv-command=c\r\n0\r\n";
    // Frame a ends at byte 19, so cuts at 20 and 30 fall inside the command line of b. With the
    // whole text in one call, the decoder already waits for admission after the first feed.
    for (const std::size_t split : {wire.size(), std::size_t{20}, std::size_t{30}}) {
        FrameDecoder decoder;
        decoder.setPayloadAdmission(true);
        std::vector<ReceivedFrame> frames = decoder.feed(std::string_view{wire}.substr(0, split));
        ASSERT_EQ(frames.size(), 1u) << split;
        EXPECT_EQ(frames[0].command, "a");
        if (!decoder.awaitingAdmission())
            frames = decoder.feed(std::string_view{wire}.substr(split));
        else
            decoder.feed(std::string_view{wire}.substr(split)); // only buffered
        ASSERT_TRUE(decoder.awaitingAdmission()) << split;
        EXPECT_EQ(decoder.pendingPayloadSize(), 3u);
        decoder.admitPayload();
        // Admitting returns no frames. They come from the next feed, which may be empty because
        // the bytes are already buffered.
        frames = decoder.feed({});
        ASSERT_EQ(frames.size(), 2u) << split; // an empty payload needs no room
        EXPECT_EQ(frames[0].payload, "xyz");
        EXPECT_EQ(frames[1].command, "c");
        EXPECT_FALSE(decoder.midFrame());
    }
}

// Many short lines in one feed cost no more than one long one, and come
// out as one item that counts them.
TEST(FrameDecoder, ManyDroppedLinesInOneFeed)
{
    FrameDecoder decoder;
    // The first dropped line lends its text to the item and the empty lines after it just add to
    // the count: 1 + 1048576. A frame in between closes the item, so the last line starts a new
    // one.
    const auto frames = decoder.feed("primeira\r\n" + std::string(1 << 20, '\n') + "pdv-command=x\r\n-1\r\nfim\n");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].kind, ReceivedFrame::Kind::DroppedLine);
    EXPECT_EQ(frames[0].command, "primeira");
    EXPECT_EQ(frames[0].lines, (1u << 20) + 1);
    EXPECT_EQ(frames[1].command, "x");
    EXPECT_EQ(frames[2].lines, 1u);
}

TEST(FrameEncoding, HeaderIsSevenBitAsciiWithCrLf)
{
    EXPECT_EQ(zel::net::encodeFrame("EnviaNFCe", "abc"), "pdv-command=EnviaNFCe\r\n3\r\nabc");
    // One question mark stands for each character outside ASCII, not for each of its bytes.
    EXPECT_EQ(zel::net::encodeFrameHeader("ação", 0), "pdv-command=a??o\r\n0\r\n");
    EXPECT_EQ(zel::net::parseSizeLine(" 42 "), 42);
    EXPECT_EQ(zel::net::parseSizeLine("-1"), -1);
    EXPECT_EQ(zel::net::parseSizeLine("-9223372036854775808"), INT64_MIN);
    // One more than the largest 64-bit value is refused, not clamped or wrapped, and 1e3 is not
    // read as 1.
    EXPECT_EQ(zel::net::parseSizeLine("9223372036854775808"), std::nullopt);
    EXPECT_EQ(zel::net::parseSizeLine("1e3"), std::nullopt);
    EXPECT_EQ(zel::net::parseSizeLine(""), std::nullopt);
}

} // namespace
