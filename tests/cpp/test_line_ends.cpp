// What a TCP link learns of how its device ends text replies, and the completion of a reply by
// it, over the scripted fake pipe: which replies are waited for, how long, what each one teaches,
// and that nothing teaches a device known to end its replies otherwise.
#include <gtest/gtest.h>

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

// A link that has learned `known` from its replies.
LineEnds learned(Known known) {
    LineEnds l;
    FakePipe silent;
    std::string ended = "x\n", unended = "x";
    switch (known) {
        case Known::Nothing:
            break;
        case Known::Ending:
            l.complete(silent, ended, kBuf, 3.0);
            break;
        case Known::NotEnding:
            l.complete(silent, unended, kBuf, 3.0);
            break;
    }
    EXPECT_EQ(l.known(), known);
    return l;
}

struct Case {
    const char* name;
    Known from;
    std::string first;  // the reply's first receive
    std::function<void(FakePipe&)> device;
    Outcome outcome;
    std::string reply;
    Known after;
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
    EXPECT_EQ(l.known(), c.after);
    EXPECT_EQ(pipe.receives(), c.receives);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEndsComplete,
    ::testing::Values(
        // The link's first reply: a line end teaches, its absence within the grace too.
        Case{"FirstReplyEnded", Known::Nothing, "1.2.3\r\n", nothingMore, Outcome::Whole,
             "1.2.3\r\n", Known::Ending, 0},
        Case{"FirstReplySplit", Known::Nothing, "1.2", [](FakePipe& p) { p.reply(".3\r\n"); },
             Outcome::Whole, "1.2.3\r\n", Known::Ending, 1},
        Case{"FirstReplyInThreeSegments", Known::Nothing, "1",
             [](FakePipe& p) { p.reply(".2").reply(".3\n"); }, Outcome::Whole, "1.2.3\n",
             Known::Ending, 2},
        Case{"FirstReplyWithoutLineEnd", Known::Nothing, "v1.2.3", [](FakePipe& p) { p.silence(); },
             Outcome::Unended, "v1.2.3", Known::NotEnding, 1},
        // Bytes that are no text, and a peer that leaves after its reply, say nothing of the
        // device's habit; the rest of bytes that are no text may still come.
        Case{"FirstReplyGarbled", Known::Nothing, "\xc3\x28 no text",
             [](FakePipe& p) { p.silence(); }, Outcome::TimedOut, "\xc3\x28 no text",
             Known::Nothing, 1},
        Case{"FirstReplyThenThePeerCloses", Known::Nothing, "v1",
             [](FakePipe& p) { p.peerCloses(); }, Outcome::Whole, "v1", Known::Nothing, 1},
        // A device known to end its replies is read to the line end, or the exchange fails;
        // either way it stays known to end them.
        Case{"LineEndingDeviceWhole", Known::Ending, "ab\n", nothingMore, Outcome::Whole, "ab\n",
             Known::Ending, 0},
        Case{"LineEndingDeviceSplit", Known::Ending, " 1.2", [](FakePipe& p) { p.reply("3\r\n"); },
             Outcome::Whole, " 1.23\r\n", Known::Ending, 1},
        Case{"LineEndingDeviceSplitBeforeTheLineFeed", Known::Ending, "1.2.3\r",
             [](FakePipe& p) { p.reply("\n"); }, Outcome::Whole, "1.2.3\r\n", Known::Ending, 1},
        Case{"LineEndingDeviceWithoutOne", Known::Ending, "ab", [](FakePipe& p) { p.silence(); },
             Outcome::TimedOut, "ab", Known::Ending, 1},
        Case{"LineEndingDeviceWithALateRest", Known::Ending, "a",
             [](FakePipe& p) { p.reply("b").silence().reply("c\n"); }, Outcome::TimedOut, "ab",
             Known::Ending, 2},
        // A device known to end none: one receive, unless a line feed shows up in it.
        Case{"NotEnding", Known::NotEnding, "v1", [](FakePipe& p) { p.reply("rest\n"); },
             Outcome::Whole, "v1", Known::NotEnding, 0},
        Case{"NotEndingSendsALineEnd", Known::NotEnding, "v1\r\n", nothingMore, Outcome::Untrusted,
             "v1\r\n", Known::Ending, 0},
        Case{"NotEndingSendsTheRestOfALineThenAReply", Known::NotEnding, ".3\r\nv2", nothingMore,
             Outcome::Untrusted, ".3\r\nv2", Known::Ending, 0},
        // The first reply of a new connection holds nothing of an earlier reply: a line feed in
        // it teaches, and the reply is read to its line end.
        Case{"NotEndingSendsALineEndFirstOnANewConnection", Known::NotEnding, "v1\r\n", nothingMore,
             Outcome::Whole, "v1\r\n", Known::Ending, 0, true},
        Case{"NotEndingSendsASplitLineFirstOnANewConnection", Known::NotEnding, "a\nb",
             [](FakePipe& p) { p.reply("c\n"); }, Outcome::Whole, "a\nbc\n", Known::Ending, 1,
             true},
        Case{"NotEndingOnANewConnection", Known::NotEnding, "v1", nothingMore, Outcome::Whole, "v1",
             Known::NotEnding, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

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
    };
    for (std::size_t i = 0; i < odd.size(); ++i) {
        LineEnds l = learned(Known::Ending);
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

TEST(LineEnds, DroppedBytesWithALineFeedAfterAReplyTakenOnTheConnectionTeach) {
    struct Drop {
        Known from;
        std::string bytes;
        bool taught;
        Known after;
        bool freshConnection = false;
    };
    const Drop drops[] = {
        {Known::NotEnding, ".3\r\n", true, Known::Ending},
        {Known::NotEnding, "\n", true, Known::Ending},
        {Known::NotEnding, "late", false, Known::NotEnding},  // a reply nobody read
        // A greeting on a new connection is no rest of a reply taken on the old one.
        {Known::NotEnding, "Welcome\r\n", false, Known::NotEnding, true},
        // Before the first reply nothing was taken that these bytes could complete.
        {Known::Nothing, "Welcome\r\n", false, Known::Nothing},
        {Known::Ending, "x\n", false, Known::Ending},
        {Known::Ending, "x", false, Known::Ending},
    };
    for (const Drop& d : drops) {
        LineEnds l = learned(d.from);
        if (d.freshConnection) l.connected();
        EXPECT_EQ(l.dropped(d.bytes), d.taught) << d.bytes;
        EXPECT_EQ(l.known(), d.after) << d.bytes;
    }
}

TEST(LineEnds, TheFirstReplyWaitsAGraceAndAKnownDeviceTheTimeOut) {
    struct Wait {
        Known from;
        std::optional<double> timeout;
        double atLeast, atMost;
    };
    const Wait waits[] = {
        {Known::Nothing, 3.0, 0.2, LineEnds::kFirstReplyGrace},
        {Known::Nothing, 0.1, 0.05, 0.1},  // a shorter time-out bounds the grace too
        {Known::Nothing, std::nullopt, 0.2, LineEnds::kFirstReplyGrace},
        {Known::Ending, 3.0, 2.5, 3.0},
    };
    for (const Wait& w : waits) {
        LineEnds l = learned(w.from);
        FakePipe pipe;
        pipe.silence();
        std::string reply = "x";
        l.complete(pipe, reply, kBuf, w.timeout);
        ASSERT_EQ(pipe.waits().size(), 1u);
        ASSERT_TRUE(pipe.waits()[0].has_value());
        EXPECT_GE(*pipe.waits()[0], w.atLeast);
        EXPECT_LE(*pipe.waits()[0], w.atMost);
    }
    // Without a time-out a device known to end its replies is waited for as long as it takes.
    LineEnds l = learned(Known::Ending);
    FakePipe pipe;
    pipe.reply("\n");
    std::string reply = "x";
    l.complete(pipe, reply, kBuf, std::nullopt);
    EXPECT_EQ(pipe.waits().at(0), std::nullopt);
}

TEST(LineEnds, FailuresOfALineEndingDevice) {
    {
        LineEnds l = learned(Known::Ending);
        FakePipe pipe;
        pipe.peerCloses();
        std::string reply = "ab";
        EXPECT_THROW(l.complete(pipe, reply, kBuf, 3.0), io::PeerClosedError);
    }
    for (Known from : {Known::Nothing, Known::Ending}) {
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
