/*
 * Checks the board link's framing from the bottom up: the CRC, then escaping and building a frame,
 * then the receiver that finds frames in a stream of reads. Expected wire bytes come from fixtures
 * computed separately, so the codec is not checked against itself there. The receiver tests append
 * a chunk and call take() until it asks for more, comparing the results and the payload of good
 * frames. The last tests look at how much the buffer holds between calls and what happens when it
 * is full.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_frame.h"
#include "frame_fixtures.h"

namespace {

const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// A refused build has length 0 and so comes back as an empty string, which EscapeLimits relies on.
std::string build(uint16_t seq, const std::string& payload) {
    uint8_t out[frame_max_wire(750)];
    const size_t n = frame_build(seq, bytes(payload), payload.size(), out, sizeof out);
    return std::string(reinterpret_cast<char*>(out), n);
}

// The empty input gives the starting value 0xFFFF. The single zero byte proves that this start is
// used, since a CRC starting at 0 would stay 0 on it.
TEST(BoardFrameCrc, MatchesReferenceValues) {
    const struct {
        const char* name;
        std::string input;
        uint16_t crc;
    } cases[] = {
        {"check string", "123456789", 0x29B1},
        {"empty input", "", 0xFFFF},
        {"one zero byte", std::string(1, '\0'), 0xE1F0},
        {"letter A", "A", 0xB915},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crc16_ccitt_false(bytes(c.input), c.input.size()), c.crc);
    }
}

// On the wire a frame is a flag, ff, 13, the sequence number high byte first, the payload, the CRC
// high byte first and a flag. Between the flags 7e becomes 7d5e and 7d becomes 7d5d. In the second
// row 101 is sent as 0065, and the CRC 0x047D goes out as 047d5d, so the CRC is escaped as well.
TEST(BoardFrameCodec, BuildsFixtureFrames) {
    const struct {
        const char* name;
        uint16_t seq;
        std::string payload;
        std::string wire;
    } cases[] = {
        {"flag and escape bytes in the payload", 0x0102, fromHex("7e007d"),
         "7eff1301027d5e007d5dabd17e"},
        {"escape byte in the CRC", 101, fromHex("010203"), "7eff130065010203047d5d7e"},
        {"send record", 0, sendPattern(), kSendPatternFrame},
        {"receive record", 0x1234, receivePattern(), kReceivePatternFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHex(build(c.seq, c.payload)), c.wire);
    }
}

TEST(BoardFrameCodec, EscapeLimits) {
    // Flag bytes are the worst case, each one taking two bytes when escaped.
    std::vector<uint8_t> body(kFrameMaxBody, 0x7E);
    std::vector<uint8_t> out(2 * kFrameMaxBody + 1);
    EXPECT_EQ(frame_escape(body.data(), body.size(), out.data(), out.size()), 2 * kFrameMaxBody);
    // The extra zero needs no escape, so the result would fit the 2 * kFrameMaxBody + 1 bytes of
    // room exactly. The 0 therefore comes from the length limit and not from the room.
    body.push_back(0);
    EXPECT_EQ(frame_escape(body.data(), body.size(), out.data(), out.size()), 0u);
    // Too little room is refused rather than overrun.
    EXPECT_EQ(frame_escape(body.data(), 10, out.data(), 19), 0u);

    // A body longer than the escaper takes cannot be framed.
    const std::string big(kFrameMaxBody - kFrameHeader - kFrameCrc + 1, 'x');
    EXPECT_EQ(build(0, big), "");
}

// The output has 2000 bytes, so the first refusal is due to the input length: 1501 bytes fail and
// 1500 pass. An escape byte with nothing after it is refused too. In the last check five input
// bytes shrink to three, which do not fit in a room of 2.
TEST(BoardFrameCodec, UnescapeRefusesBadInput) {
    uint8_t out[2000];
    const std::string tooLong(kFrameMaxUnescaped + 1, 'x');
    EXPECT_EQ(frame_unescape(bytes(tooLong), tooLong.size(), out, sizeof out), -1);
    const std::string limit(kFrameMaxUnescaped, 'x');
    EXPECT_EQ(frame_unescape(bytes(limit), limit.size(), out, sizeof out), 1500);
    const std::string dangling = fromHex("017d");
    EXPECT_EQ(frame_unescape(bytes(dangling), dangling.size(), out, sizeof out), -1);
    const std::string escaped = fromHex("7d5e7d5d41");
    ASSERT_EQ(frame_unescape(bytes(escaped), escaped.size(), out, sizeof out), 3);
    EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(out), 3)), "7e7d41");
    EXPECT_EQ(frame_unescape(bytes(escaped), escaped.size(), out, 2), -1);
}

// Feeds chunks one by one, taking at most one frame after each, and records what came.
struct Step {
    std::string chunk;
    FrameResult expected;
};

// Reads 207 bytes whatever the frame held, so call it just after a Good result from a receiver
// made for 207-byte records.
std::string payloadOf(const FrameReceiver& r) {
    return std::string(reinterpret_cast<const char*>(r.payload()), 207);
}

TEST(FrameReceiver, TakesFramesAsTheLinkRules) {
    const std::string good = fromHex(kReceivePatternFrame);
    // The same frame with one payload byte changed: CRC mismatch.
    std::string corrupt = good;
    // Byte 20 is payload byte 15, as five bytes come before the payload. It changes from 0x6C to
    // 0x6D, neither a flag nor an escape, so the frame keeps its bounds and fails on the CRC
    // alone.
    corrupt[20] = static_cast<char>(corrupt[20] ^ 0x01);
    // A frame with a good CRC but only a 3-byte payload.
    const std::string shortFrame = fromHex("7eff130065010203047d5d7e");

    // Each step gives one chunk and the result of the single take() after it. A new receiver
    // serves each case, while the steps within a case share one, so a good frame after a bad one
    // shows that the receiver has recovered.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"one frame in one read", {{good, FrameResult::Good}}},
        {"one frame split over reads",
         {{good.substr(0, 1), FrameResult::NeedMore},
          {good.substr(1, 100), FrameResult::NeedMore},
          {good.substr(101), FrameResult::Good}}},
        {"repeated opening flags", {{"\x7e\x7e" + good, FrameResult::Good}}},
        {"bad CRC, then a good frame", {{corrupt, FrameResult::BadCrc}, {good, FrameResult::Good}}},
        {"good CRC but shorter than the record", {{shortFrame, FrameResult::TooShort}}},
        {"one flag only waits", {{good.substr(0, 150), FrameResult::NeedMore}}},
        {"two flags with nothing between yet wait", {{"\x7e\x7e\x01\x02", FrameResult::NeedMore}}},
        {"empty escape at the end is dropped",
         {{fromHex("7e01027d7e"), FrameResult::BadCrc}, {good, FrameResult::Good}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReceiver r(207);
        for (const Step& s : c.steps) {
            r.append(bytes(s.chunk), s.chunk.size());
            const FrameResult got = r.take();
            EXPECT_EQ(static_cast<int>(got), static_cast<int>(s.expected));
            if (got == FrameResult::Good) {
                EXPECT_EQ(payloadOf(r), receivePattern());
            }
        }
    }
}

// Every whole frame one read leaves in the buffer, taken one after another.
std::vector<FrameResult> drain(FrameReceiver& r, const std::string& chunk) {
    // One read can complete several frames, so take() is repeated until it reports NeedMore. That
    // last result is not recorded, and a read that completes nothing gives an empty list.
    r.append(bytes(chunk), chunk.size());
    std::vector<FrameResult> got;
    for (FrameResult res = r.take(); res != FrameResult::NeedMore; res = r.take()) {
        got.push_back(res);
        if (res == FrameResult::Good) {
            EXPECT_EQ(payloadOf(r), receivePattern());
        }
        // The receiver has cleared its buffer by then, so there is nothing more to take from this
        // read.
        if (res == FrameResult::FramingFailed)
            break;
    }
    return got;
}

std::string names(const std::vector<FrameResult>& results) {
    // Indexed by the enumerator's value, so the names must stay in the order in which FrameResult
    // declares them.
    static const char* const kNames[] = {"NeedMore", "Good",      "BadCrc",
                                         "TooShort", "BadHeader", "FramingFailed"};
    std::string out;
    for (FrameResult r : results)
        out += std::string(out.empty() ? "" : " ") + kNames[static_cast<int>(r)];
    return out;
}

TEST(FrameReceiver, TakesTheGoodFrameBehindBrokenInputAtOnce) {
    const std::string good = fromHex(kReceivePatternFrame);
    // The frame without its two flags, for streams in which one flag closes a frame and opens the
    // next.
    const std::string body = good.substr(1, good.size() - 2);
    const std::string withoutClosingFlag = good.substr(0, good.size() - 1);

    // Broken input must cost one bad result and leave the good frame behind it intact. Junk is
    // closed by the good frame's opening flag, which still opens that frame, hence "BadCrc Good".
    // With a missing closing flag the same rule saves both frames. The frames with a wrong address
    // or type carry a correct CRC, so BadHeader can come from the header check alone.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> reads;  // bytes, frames taken
    } cases[] = {
        {"junk without a flag", {{"junk" + good, "BadCrc Good"}}},
        {"junk in a read of its own", {{"junk", ""}, {good, "BadCrc Good"}}},
        {"one byte of junk", {{"\x01" + good, "BadCrc Good"}}},
        {"junk ending in an escape byte", {{"ab\x7d" + good, "BadCrc Good"}}},
        {"junk closed by its own flag", {{"junk\x7e" + good, "BadCrc Good"}}},
        {"truncated frame", {{good.substr(0, 100) + good, "BadCrc Good"}}},
        {"truncated frame, the good one in the next read",
         {{good.substr(0, 100), ""}, {good, "BadCrc Good"}}},
        {"tail of a frame without its opening flag",
         {{good.substr(120), "BadCrc"}, {good, "Good"}}},
        {"missing closing flag: the next opening flag closes the frame",
         {{withoutClosingFlag, ""}, {good, "Good Good"}}},
        {"two frames sharing one flag", {{good + body + "\x7e", "Good Good"}}},
        {"three frames sharing flags", {{good + body + "\x7e" + body + "\x7e", "Good Good Good"}}},
        {"two whole frames in one read", {{good + good, "Good Good"}}},
        {"wrong address",
         {{frameWithHeader(0x01, kFrameType, receivePattern()) + good, "BadHeader Good"}}},
        {"wrong type",
         {{frameWithHeader(kFrameAddress, 0x14, receivePattern()) + good, "BadHeader Good"}}},
        {"wrong address sharing its flag",
         {{frameWithHeader(0x00, kFrameType, receivePattern()) + body + "\x7e", "BadHeader Good"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReceiver r(207);
        for (const auto& [chunk, expected] : c.reads)
            EXPECT_EQ(names(drain(r, chunk)), expected);
        // Nothing may stay behind after the last frame, not even its closing flag.
        EXPECT_EQ(r.fill(), 0u);
    }
}

TEST(FrameReceiver, TwoFramesTogetherAreTakenOneAtATime) {
    const std::string good = fromHex(kReceivePatternFrame);
    FrameReceiver r(207);
    const std::string both = good + good;
    // room() has to be a single read here, 216 of the 432 bytes; with more, the second frame would
    // still be in the buffer at the fill() check below.
    r.append(bytes(both), std::min(both.size(), r.room()));
    const size_t first = std::min(both.size(), FrameReceiver::kReadSize);
    // The 216 bytes are two flags, 4 of header, 207 of payload, 2 of CRC and one more for the
    // payload's single 0x7D, which is escaped.
    EXPECT_EQ(first, good.size());  // a read of 216 bytes holds exactly one frame
    ASSERT_EQ(r.take(), FrameResult::Good);
    EXPECT_EQ(r.fill(), 0u);
    // Just 216 bytes are left behind this pointer, so the count from room() must not exceed them.
    r.append(bytes(both) + first, r.room());
    ASSERT_EQ(r.take(), FrameResult::Good);

    // Two short frames in one read: the second stays until asked for.
    FrameReceiver s(3);
    const std::string shortFrame = fromHex("7eff130065010203047d5d7e");
    const std::string pair = shortFrame + shortFrame;
    s.append(bytes(pair), pair.size());
    ASSERT_EQ(s.take(), FrameResult::Good);
    // The 12 bytes left are the whole second frame with its own opening flag; the first frame's
    // closing flag is gone.
    EXPECT_EQ(s.fill(), shortFrame.size());
    ASSERT_EQ(s.take(), FrameResult::Good);
    EXPECT_EQ(s.fill(), 0u);
}

// The noise holds neither flags nor escapes, so no frame can ever be completed. Each append is
// limited to room(), which makes the last one fill the buffer exactly, and the take() after it
// must report FramingFailed and empty the receiver. The limit of 10 turns keeps the test from
// running on if that result does not come.
TEST(FrameReceiver, NeverHoldsMoreThanItsBuffer) {
    FrameReceiver r(207);
    const std::string noise(FrameReceiver::kReadSize, 'x');
    size_t total = 0;
    FrameResult last = FrameResult::NeedMore;
    // Without flags the buffer fills to its size, then the state is cleared.
    for (int i = 0; i < 10 && last == FrameResult::NeedMore; ++i) {
        const size_t n = std::min(noise.size(), r.room());
        ASSERT_LE(r.fill() + n, FrameReceiver::kBufferSize);
        r.append(bytes(noise), n);
        total += n;
        last = r.take();
    }
    EXPECT_EQ(last, FrameResult::FramingFailed);
    EXPECT_EQ(total, FrameReceiver::kBufferSize);
    EXPECT_EQ(r.fill(), 0u);

    // Two flags and a body that never closes: the same, at the buffer's end.
    FrameReceiver open(207);
    std::string start = "\x7e\x7e";
    open.append(bytes(start), 2);
    last = open.take();
    // The check of room() ends the loop even if a full buffer is not reported, and the comparison
    // after it then fails.
    while (last == FrameResult::NeedMore && open.room() > 0) {
        const size_t n = std::min(noise.size(), open.room());
        open.append(bytes(noise), n);
        last = open.take();
    }
    EXPECT_EQ(last, FrameResult::FramingFailed);
    EXPECT_EQ(open.fill(), 0u);

    // An append beyond the room is cut, not overrun.
    FrameReceiver cut(207);
    const std::string huge(2000, 'y');
    // No take() comes between, so fill() shows how much append() itself accepted of the 2000
    // bytes.
    cut.append(bytes(huge), huge.size());
    EXPECT_EQ(cut.fill(), FrameReceiver::kBufferSize);
}

}  // namespace
