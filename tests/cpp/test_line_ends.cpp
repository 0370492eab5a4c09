// What a TCP link learns of how its device ends text replies, and the completion of a reply by
// it, over the scripted fake pipe: which replies are waited for, how long, what each one teaches,
// and that nothing teaches a device known to end its replies otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "fake_pipe.h"
#include "io/tcp_socket.h"
#include "linkhub/line_ends.h"

using namespace quelvor;
using fakes::FakePipe;
using linkhub::LineEnds;
using Known = LineEnds::Known;
using Outcome = LineEnds::Outcome;

namespace {

constexpr std::size_t kBuf = 1024;

// What a link knows: nothing, that its device ends no replies, or the byte it ends them with.
struct State {
    Known known;
    char habit = '\0';
    bool operator==(const State&) const = default;
};
const State kNothing{Known::Nothing};
const State kNotEnding{Known::NotEnding};
const State kLf{Known::Ending, '\n'};
const State kCr{Known::Ending, '\r'};

State stateOf(const LineEnds& l) {
    return {l.known(), l.habit()};
}

void PrintTo(const State& s, std::ostream* os) {
    *os << "{" << static_cast<int>(s.known) << ", " << static_cast<int>(s.habit) << "}";
}

// A link that has learned `state` from its replies.
LineEnds learned(State state) {
    LineEnds l;
    FakePipe silent;
    std::string ended = std::string("x") + state.habit, unended = "x";
    switch (state.known) {
        case Known::Nothing:
            break;
        case Known::Ending:
            l.complete(silent, ended, kBuf, 3.0);
            break;
        case Known::NotEnding:
            l.complete(silent, unended, kBuf, 3.0);
            break;
    }
    EXPECT_EQ(stateOf(l), state);
    return l;
}

struct Case {
    const char* name;
    State from;
    std::string first;  // the reply's first receive
    std::function<void(FakePipe&)> device;
    Outcome outcome;
    std::string reply;
    State after;
    int receives;
    bool freshConnection = false;  // the link connected anew after it learned `from`
};

class LineEndsComplete : public ::testing::TestWithParam<Case> {};

void nothingMore(FakePipe&) {}

}  // namespace

TEST_P(LineEndsComplete, WaitsOnlyWhereALineEndIsDue) {
    const Case& c = GetParam();
    LineEnds l = learned(c.from);
    if (c.freshConnection) l.connected();
    FakePipe pipe;
    c.device(pipe);
    std::string reply = c.first;
    EXPECT_EQ(l.complete(pipe, reply, kBuf, 3.0), c.outcome);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(stateOf(l), c.after);
    EXPECT_EQ(pipe.receives(), c.receives);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEndsComplete,
    ::testing::Values(
        // The link's first reply: a line end teaches, its absence within the grace too.
        Case{"FirstReplyEnded", kNothing, "1.2.3\r\n", nothingMore, Outcome::Whole, "1.2.3\r\n",
             kLf, 0},
        Case{"FirstReplySplit", kNothing, "1.2", [](FakePipe& p) { p.reply(".3\r\n"); },
             Outcome::Whole, "1.2.3\r\n", kLf, 1},
        Case{"FirstReplyInThreeSegments", kNothing, "1",
             [](FakePipe& p) { p.reply(".2").reply(".3\n"); }, Outcome::Whole, "1.2.3\n", kLf, 2},
        Case{"FirstReplyWithoutLineEnd", kNothing, "v1.2.3", [](FakePipe& p) { p.silence(); },
             Outcome::Unended, "v1.2.3", kNotEnding, 1},
        // The habit is the reply's last byte, after any NUL and blank bytes; a first reply seen
        // cut between its CR and its LF teaches CR.
        Case{"FirstReplyEndedWithCr", kNothing, "BOX\r", nothingMore, Outcome::Whole, "BOX\r", kCr,
             0},
        Case{"FirstReplyEndedWithLfCr", kNothing, "BOX\n\r", nothingMore, Outcome::Whole, "BOX\n\r",
             kCr, 0},
        Case{"FirstReplyWithNulsAfterTheLineEnd", kNothing, std::string("BOX\r\n\0\0", 7),
             nothingMore, Outcome::Whole, std::string("BOX\r\n\0\0", 7), kLf, 0},
        Case{"FirstReplyWithBlanksAfterTheLineEnd", kNothing, "BOX\n \t", nothingMore,
             Outcome::Whole, "BOX\n \t", kLf, 0},
        Case{"FirstReplySplitWithNulAfterTheLineEnd", kNothing, "BO",
             [](FakePipe& p) { p.reply(std::string("X\r\n\0", 4)); }, Outcome::Whole,
             std::string("BOX\r\n\0", 6), kLf, 1},
        // A line end inside a reply teaches nothing.
        Case{"FirstReplyWithALineFeedInside", kNothing, "temp=40\nfan=ok",
             [](FakePipe& p) { p.silence(); }, Outcome::Unended, "temp=40\nfan=ok", kNotEnding, 1},
        Case{"FirstReplySplitWithALineFeedInside", kNothing, "a\nb",
             [](FakePipe& p) { p.reply("c\r"); }, Outcome::Whole, "a\nbc\r", kCr, 1},
        // Bytes that are no text, and a peer that leaves after its reply, say nothing of the
        // device's habit; the rest of bytes that are no text may still come.
        Case{"FirstReplyGarbled", kNothing, "\xc3\x28 no text", [](FakePipe& p) { p.silence(); },
             Outcome::TimedOut, "\xc3\x28 no text", kNothing, 1},
        Case{"FirstReplyThenThePeerCloses", kNothing, "v1", [](FakePipe& p) { p.peerCloses(); },
             Outcome::Whole, "v1", kNothing, 1},
        // A device known to end its replies is read to the line end, or the exchange fails;
        // either way it stays known to end them.
        Case{"LineEndingDeviceWhole", kLf, "ab\n", nothingMore, Outcome::Whole, "ab\n", kLf, 0},
        Case{"LineEndingDeviceSplit", kLf, " 1.2", [](FakePipe& p) { p.reply("3\r\n"); },
             Outcome::Whole, " 1.23\r\n", kLf, 1},
        Case{"LineEndingDeviceSplitBeforeTheLineFeed", kLf, "1.2.3\r",
             [](FakePipe& p) { p.reply("\n"); }, Outcome::Whole, "1.2.3\r\n", kLf, 1},
        Case{"LineEndingDeviceWithoutOne", kLf, "ab", [](FakePipe& p) { p.silence(); },
             Outcome::TimedOut, "ab", kLf, 1},
        Case{"LineEndingDeviceWithALateRest", kLf, "a",
             [](FakePipe& p) { p.reply("b").silence().reply("c\n"); }, Outcome::TimedOut, "ab", kLf,
             2},
        // A reply is complete at the habit byte after any NUL and blank bytes, or at a CR LF or
        // LF CR pair; a line end of the other kind alone, or one inside, is read on.
        Case{"LineEndingDeviceNulAfterTheLineEnd", kLf, std::string("ab\r\n\0", 5), nothingMore,
             Outcome::Whole, std::string("ab\r\n\0", 5), kLf, 0},
        Case{"LineEndingDeviceBlanksAfterTheLineEnd", kCr, "ab\r  ", nothingMore, Outcome::Whole,
             "ab\r  ", kCr, 0},
        Case{"LfDeviceSendsLfCr", kLf, "ab\n\r", nothingMore, Outcome::Whole, "ab\n\r", kLf, 0},
        Case{"CrDeviceSendsCrLf", kCr, "ab\r\n", nothingMore, Outcome::Whole, "ab\r\n", kCr, 0},
        Case{"CrDeviceSplit", kCr, "HE", [](FakePipe& p) { p.reply("AD\r"); }, Outcome::Whole,
             "HEAD\r", kCr, 1},
        Case{"LfCrDeviceSplitBetweenLfAndCr", kCr, "BOX\n", [](FakePipe& p) { p.reply("\r"); },
             Outcome::Whole, "BOX\n\r", kCr, 1},
        Case{"LfDeviceWithALineFeedInside", kLf, "a\nb", [](FakePipe& p) { p.reply("c\n"); },
             Outcome::Whole, "a\nbc\n", kLf, 1},
        Case{"CrDeviceWithALineFeedInside", kCr, "a\nb", [](FakePipe& p) { p.reply("c\r"); },
             Outcome::Whole, "a\nbc\r", kCr, 1},
        // A reply ended by the other line-end byte, and nothing after it for the whole
        // time-out: the exchange fails, and that byte is the habit from then on.
        Case{"LfDeviceEndsWithCrAlone", kLf, "ab\r", [](FakePipe& p) { p.silence(); },
             Outcome::TimedOut, "ab\r", kCr, 1},
        Case{"CrDeviceEndsWithLfAlone", kCr, std::string("ab\n\0", 4),
             [](FakePipe& p) { p.silence(); }, Outcome::TimedOut, std::string("ab\n\0", 4), kLf, 1},
        // A device known to end none: one receive, unless a line end shows up after a reply
        // taken so on the same connection.
        Case{"NotEnding", kNotEnding, "v1", [](FakePipe& p) { p.reply("rest\n"); }, Outcome::Whole,
             "v1", kNotEnding, 0},
        Case{"NotEndingSendsALineEnd", kNotEnding, "v1\r\n", nothingMore, Outcome::Untrusted,
             "v1\r\n", kLf, 0},
        Case{"NotEndingSendsACr", kNotEnding, "v1\r", nothingMore, Outcome::Untrusted, "v1\r", kCr,
             0},
        // A line end inside shows no habit: the link knows nothing again.
        Case{"NotEndingSendsTheRestOfALineThenAReply", kNotEnding, ".3\r\nv2", nothingMore,
             Outcome::Untrusted, ".3\r\nv2", kNothing, 0},
        // The first reply of a new connection holds nothing of an earlier reply: a line-ended
        // one teaches and is whole, a line end inside teaches nothing.
        Case{"NotEndingSendsALineEndFirstOnANewConnection", kNotEnding, "v1\r\n", nothingMore,
             Outcome::Whole, "v1\r\n", kLf, 0, true},
        Case{"NotEndingSendsALineFeedInsideFirstOnANewConnection", kNotEnding, "a\nb",
             [](FakePipe& p) { p.reply("c\n"); }, Outcome::Whole, "a\nb", kNotEnding, 0, true},
        Case{"NotEndingOnANewConnection", kNotEnding, "v1", nothingMore, Outcome::Whole, "v1",
             kNotEnding, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that ends no replies and sends one with a line feed inside: that reply fails its try
// on the connection where a reply was taken already, and is taken whole on the next connection;
// the replies after it are one receive each, with no wait.
TEST(LineEnds, ALineFeedInsideAReplyOfADeviceWithoutLineEndsCostsOneTry) {
    LineEnds l = learned(kNotEnding);
    FakePipe pipe;
    std::string status = "temp=40\nfan=ok";
    EXPECT_EQ(l.complete(pipe, status, kBuf, 3.0), Outcome::Untrusted);
    l.connected();
    pipe.silence();
    status = "temp=40\nfan=ok";
    EXPECT_EQ(l.complete(pipe, status, kBuf, 3.0), Outcome::Unended);
    EXPECT_EQ(status, "temp=40\nfan=ok");
    for (int i = 0; i < 3; ++i) {
        std::string reply = "v1";
        EXPECT_EQ(l.complete(pipe, reply, kBuf, 3.0), Outcome::Whole) << i;
    }
    EXPECT_EQ(pipe.receives(), 1);
    EXPECT_EQ(stateOf(l), kNotEnding);
}

// After any reply, odd or not, a device known to end its replies is never again taken one
// receive per reply: the next reply without its line end is waited for.
TEST(LineEnds, NoReplyMakesALineEndingDeviceOneReceivePerReply) {
    struct Odd {
        std::string first;
        std::function<void(FakePipe&)> device;
    };
    const std::vector<Odd> odd = {
        {"garbled\xfe", [](FakePipe& p) { p.silence(); }},
        {"  ", [](FakePipe& p) { p.silence(); }},
        {"\r\n", nothingMore},
        {"ab", [](FakePipe& p) { p.reply("c").silence(); }},
        {"ab", [](FakePipe& p) { p.peerCloses(); }},
        {"ab\r", [](FakePipe& p) { p.silence(); }},
        {"a\nb", [](FakePipe& p) { p.silence(); }},
    };
    for (std::size_t i = 0; i < odd.size(); ++i) {
        LineEnds l = learned(kLf);
        FakePipe pipe;
        odd[i].device(pipe);
        std::string reply = odd[i].first;
        try {
            l.complete(pipe, reply, kBuf, 0.3);
        } catch (const io::PeerClosedError&) {
        }
        ASSERT_EQ(l.known(), Known::Ending) << i;
        FakePipe next;
        next.reply(".3\r\n");
        std::string head = "1.2";
        EXPECT_EQ(l.complete(next, head, kBuf, 0.3), Outcome::Whole) << i;
        EXPECT_EQ(head, "1.2.3\r\n") << i;
    }
}

TEST(LineEnds, DroppedLineEndedBytesAfterAReplyTakenOnTheConnectionTeach) {
    struct Drop {
        State from;
        std::string bytes;
        bool taught;
        State after;
        bool freshConnection = false;
    };
    const Drop drops[] = {
        {kNotEnding, ".3\r\n", true, kLf},
        {kNotEnding, "\n", true, kLf},
        {kNotEnding, ".3\r", true, kCr},
        {kNotEnding, std::string(".3\n\r\0 ", 6), true, kCr},
        {kNotEnding, "late", false, kNotEnding},  // a reply nobody read
        // A line end inside shows no habit.
        {kNotEnding, ".3\r\nv2", false, kNotEnding},
        // A greeting on a new connection is no rest of a reply taken on the old one.
        {kNotEnding, "Welcome\r\n", false, kNotEnding, true},
        // Before the first reply nothing was taken that these bytes could complete.
        {kNothing, "Welcome\r\n", false, kNothing},
        {kLf, "x\n", false, kLf},
        {kLf, "x\r", false, kLf},
        {kLf, "x", false, kLf},
    };
    for (const Drop& d : drops) {
        LineEnds l = learned(d.from);
        if (d.freshConnection) l.connected();
        EXPECT_EQ(l.dropped(d.bytes), d.taught) << d.bytes;
        EXPECT_EQ(stateOf(l), d.after) << d.bytes;
    }
}

TEST(LineEnds, TheFirstReplyWaitsAGraceAndAKnownDeviceTheTimeOut) {
    struct Wait {
        State from;
        std::optional<double> timeout;
        double atLeast, atMost;
    };
    const Wait waits[] = {
        {kNothing, 3.0, 0.2, LineEnds::kFirstReplyGrace},
        {kNothing, 0.1, 0.05, 0.1},  // a shorter time-out bounds the grace too
        {kNothing, std::nullopt, 0.2, LineEnds::kFirstReplyGrace},
        {kLf, 3.0, 2.5, 3.0},
        {kCr, 3.0, 2.5, 3.0},
    };
    for (const Wait& w : waits) {
        LineEnds l = learned(w.from);
        FakePipe pipe;
        pipe.silence();
        std::string reply = "x";
        // The pipe sees what is left of the wait when the receive starts: the wait given, less
        // the time the call took to get there, which a paused thread can make long.
        const auto start = std::chrono::steady_clock::now();
        l.complete(pipe, reply, kBuf, w.timeout);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(pipe.waits().size(), 1u);
        ASSERT_TRUE(pipe.waits()[0].has_value());
        EXPECT_GE(*pipe.waits()[0] + took, w.atLeast);
        EXPECT_LE(*pipe.waits()[0], w.atMost);
    }
    // Without a time-out a device known to end its replies is waited for as long as it takes.
    LineEnds l = learned(kLf);
    FakePipe pipe;
    pipe.reply("\n");
    std::string reply = "x";
    l.complete(pipe, reply, kBuf, std::nullopt);
    EXPECT_EQ(pipe.waits().at(0), std::nullopt);
}

TEST(LineEnds, FailuresOfALineEndingDevice) {
    {
        LineEnds l = learned(kLf);
        FakePipe pipe;
        pipe.peerCloses();
        std::string reply = "ab";
        EXPECT_THROW(l.complete(pipe, reply, kBuf, 3.0), io::PeerClosedError);
    }
    for (State from : {kNothing, kLf, kCr}) {
        LineEnds l = learned(from);
        FakePipe pipe;
        for (int i = 0; i < 1100; ++i) pipe.reply(std::string(kBuf, 'x'));
        std::string reply = "x";
        try {
            l.complete(pipe, reply, kBuf, 3.0);
            FAIL() << "an endless reply was taken";
        } catch (const OSError& e) {
            EXPECT_EQ(e.text(), "reply of more than 1048576 bytes without a line end");
        }
    }
}
