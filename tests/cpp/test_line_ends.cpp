// What a TCP link learns of how its device ends text replies, and the completion of a reply by
// it, over the scripted fake pipe: which replies are waited for and how long, which bytes are
// the rest of the reply before, and that one reply that differs teaches nothing.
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
using Habit = LineEnds::Habit;
using Outcome = LineEnds::Outcome;

namespace {

constexpr std::size_t kBuf = 1024;

struct Done {
    Outcome outcome;
    std::string reply;
    std::string rest;
};

// One reply: its first receive, then the pipe's script.
Done take(LineEnds& l, FakePipe& pipe, std::string first, std::optional<double> timeout = 3.0,
          bool extraRead = false) {
    std::string rest;
    const Outcome o = l.complete(pipe, first, rest, kBuf, timeout, extraRead);
    return {o, first, rest};
}

// A link that has taken these replies, each whole in its first receive.
LineEnds learned(const std::vector<std::string>& replies) {
    LineEnds l;
    for (const std::string& r : replies) {
        FakePipe silent;
        take(l, silent, r);
    }
    return l;
}

const std::vector<std::string> kEnding = {"a\r\n", "b\r\n"};
const std::vector<std::string> kNotEnding = {"BOX-7", "BOX-7", "BOX-7"};
// One reply without a line end: the habit is not known, and that reply may have a rest.
const std::vector<std::string> kOneUnended = {"BOX-7"};
// A line-ended reply, then one without a line end.
const std::vector<std::string> kEndedThenUnended = {"a\r\n", "b"};

struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string first;
    std::function<void(FakePipe&)> device;
    Outcome outcome;
    std::string reply;
    std::string rest;
    Habit after;
    int receives;
};

class LineEndsComplete : public ::testing::TestWithParam<Case> {};

void nothingMore(FakePipe&) {}
void silent(FakePipe& p) {
    p.silence();
}

}  // namespace

TEST_P(LineEndsComplete, WaitsOnlyForWhatIsMissing) {
    const Case& c = GetParam();
    LineEnds l = learned(c.before);
    FakePipe pipe;
    c.device(pipe);
    const Done d = take(l, pipe, c.first);
    EXPECT_EQ(d.outcome, c.outcome);
    EXPECT_EQ(d.reply, c.reply);
    EXPECT_EQ(d.rest, c.rest);
    EXPECT_EQ(l.habit(), c.after);
    EXPECT_EQ(pipe.receives(), c.receives);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEndsComplete,
    ::testing::Values(
        // A line-ended reply is complete as it is, whatever came before: an empty line too.
        Case{"EmptyLineFirst",
             {},
             "\r\n",
             nothingMore,
             Outcome::Whole,
             "\r\n",
             "",
             Habit::Unknown,
             0},
        Case{"EmptyLineOfALineEndingDevice", kEnding, "\r\n", nothingMore, Outcome::Whole, "\r\n",
             "", Habit::Ending, 0},
        Case{"EmptyLineAfterAReplyWithoutLineEnd", kOneUnended, "\n", silent, Outcome::Whole, "\n",
             "", Habit::Unknown, 1},
        Case{"CrAloneOfACrLfDevice", kEnding, "ab\r", nothingMore, Outcome::Whole, "ab\r", "",
             Habit::Ending, 0},
        Case{"LfCrOfALfDevice",
             {"a\n", "b\n"},
             "ab\n\r",
             nothingMore,
             Outcome::Whole,
             "ab\n\r",
             "",
             Habit::Ending,
             0},
        Case{"NulAfterTheLineEnd", kEnding, std::string("ab\r\n\0", 5), nothingMore, Outcome::Whole,
             std::string("ab\r\n\0", 5), "", Habit::Ending, 0},
        // A device known to end its replies is read to the line end within the time-out.
        Case{"SplitReplyOfALineEndingDevice", kEnding, "1.2",
             [](FakePipe& p) { p.reply(".3\r\n"); }, Outcome::Whole, "1.2.3\r\n", "", Habit::Ending,
             1},
        Case{"SplitWithALineFeedInside", kEnding, "a\nb", [](FakePipe& p) { p.reply("c\r"); },
             Outcome::Whole, "a\nbc\r", "", Habit::Ending, 1},
        Case{"LineEndThatNeverComes", kEnding, "ab", silent, Outcome::Incomplete, "ab", "",
             Habit::Ending, 1},
        Case{"LateRest", kEnding, "a", [](FakePipe& p) { p.reply("b").silence().reply("c\n"); },
             Outcome::Incomplete, "ab", "", Habit::Ending, 2},
        // A device known to end none: one receive, whatever it holds.
        Case{"ListingOfADeviceWithoutLineEnds", kNotEnding, "a=1\nb=2\n", nothingMore,
             Outcome::Whole, "a=1\nb=2\n", "", Habit::NotEnding, 0},
        Case{"LinesOfADeviceWithoutLineEnds", kNotEnding, "temp=40\nfan=ok", nothingMore,
             Outcome::Whole, "temp=40\nfan=ok", "", Habit::NotEnding, 0},
        // Before the habit is known, a reply without a line end waits a grace for one.
        Case{"FirstReplySplit",
             {},
             "1.2",
             [](FakePipe& p) { p.reply(".3\r\n"); },
             Outcome::Whole,
             "1.2.3\r\n",
             "",
             Habit::Unknown,
             1},
        Case{"FirstReplyWithoutLineEnd",
             {},
             "v1.2.3",
             silent,
             Outcome::Unended,
             "v1.2.3",
             "",
             Habit::Unknown,
             1},
        Case{"FirstReplyOfSeveralLines",
             {},
             "temp=40\nfan=ok",
             silent,
             Outcome::Unended,
             "temp=40\nfan=ok",
             "",
             Habit::Unknown,
             1},
        Case{"FirstReplyGarbled",
             {},
             "\xc3\x28 no text",
             silent,
             Outcome::Incomplete,
             "\xc3\x28 no text",
             "",
             Habit::Unknown,
             1},
        Case{"FirstReplyThenThePeerCloses",
             {},
             "v1",
             [](FakePipe& p) { p.peerCloses(); },
             Outcome::Whole,
             "v1",
             "",
             Habit::Unknown,
             1},
        Case{"SplitAfterALineEndedReply",
             {"a\r\n"},
             "1.2",
             [](FakePipe& p) { p.reply(".3\r\n"); },
             Outcome::Whole,
             "1.2.3\r\n",
             "",
             Habit::Ending,
             1},
        // After one reply that stayed without a line end, the next one without is taken at
        // once; it shows that the one before had no rest.
        Case{"SecondReplyWithoutLineEnd", kOneUnended, "BOX-7", nothingMore, Outcome::Whole,
             "BOX-7", "", Habit::Unknown, 0},
        // A line end after a reply taken without: a grace for more bytes tells whether the
        // receive began with that reply's rest.
        Case{"ListingAfterAReplyWithoutLineEnd", kOneUnended, "a=1\nb=2\n", silent, Outcome::Whole,
             "a=1\nb=2\n", "", Habit::Unknown, 1},
        Case{"LinesAfterAReplyWithoutLineEnd", kOneUnended, "temp=40\nfan=ok", silent,
             Outcome::Whole, "temp=40\nfan=ok", "", Habit::NotEnding, 1},
        Case{"RestThenTheReply", kOneUnended, ".3\r\n", [](FakePipe& p) { p.reply("v2\r\n"); },
             Outcome::Whole, "v2\r\n", ".3\r\n", Habit::Ending, 1},
        Case{"RestAndTheReplysHead", kOneUnended, ".3\r\nv",
             [](FakePipe& p) { p.reply("2").reply("\r\n"); }, Outcome::Whole, "v2\r\n", ".3\r\n",
             Habit::Ending, 2},
        Case{"RestThenAReplyWithoutLineEnd", kOneUnended, ".3\r\n",
             [](FakePipe& p) { p.reply("v2").silence(); }, Outcome::Incomplete, "v2", ".3\r\n",
             Habit::Ending, 2},
        // A device that has sent a line-ended reply: a line end inside such a receive may end
        // the rest, and nothing tells where this reply begins.
        Case{"RestAndAWholeReplyInOneReceive", kEndedThenUnended, "1\r\nb\r\n", silent,
             Outcome::Unclear, "1\r\nb\r\n", "", Habit::Unknown, 1},
        Case{"RestAndAReplyWithoutLineEndInOneReceive", kEndedThenUnended, "1\r\nb", silent,
             Outcome::Unclear, "1\r\nb", "", Habit::Unknown, 1},
        Case{"OneLineAfterAReplyWithoutLineEnd", kEndedThenUnended, "c\r\n", silent, Outcome::Whole,
             "c\r\n", "", Habit::Unknown, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The LF of a CR LF pair (or the CR of a LF CR pair) that comes after its reply was taken is
// that reply's rest, also alone in a receive; before its next reply it is dropped with the
// waiting bytes.
TEST(LineEnds, TheOtherByteOfAPairIsTheRestOfTheReplyBefore) {
    for (const auto& [end, other] : {std::pair{"\r", "\n"}, std::pair{"\n", "\r"}}) {
        LineEnds l = learned(kEnding);
        FakePipe pipe;
        EXPECT_EQ(take(l, pipe, std::string("ab") + end).outcome, Outcome::Whole);
        Done d = take(l, pipe, std::string(other) + "cd\r\n");
        EXPECT_EQ(d.reply, "cd\r\n");
        EXPECT_EQ(d.rest, other);
        pipe.reply("ef\r\n");
        take(l, pipe, std::string("x") + end);
        d = take(l, pipe, other);
        EXPECT_EQ((std::pair{d.reply, d.rest}),
                  (std::pair{std::string("ef\r\n"), std::string(other)}));
        // An extra read that finds only the rest, and nothing after it.
        take(l, pipe, std::string("x") + end);
        d = take(l, pipe, other, 3.0, true);
        EXPECT_EQ(d.outcome, Outcome::OnlyRest);
        // Dropped before the next command, it is not looked for again.
        take(l, pipe, std::string("x") + end);
        EXPECT_FALSE(l.dropped(other));
        d = take(l, pipe, std::string(other) + "\r\n");
        EXPECT_EQ(d.rest, "");
    }
    // Nothing is owed after a whole pair, and a reply that is no text clears what was owed.
    LineEnds l = learned(kEnding);
    FakePipe pipe;
    take(l, pipe, "ab\r\n");
    EXPECT_EQ(take(l, pipe, "\n").rest, "");
    take(l, pipe, "ab\r");
    l.otherReply();
    EXPECT_EQ(take(l, pipe, "\n").rest, "");
}

// One reply that differs from a learned habit changes nothing for the replies after it.
TEST(LineEnds, OneReplyThatDiffersChangesNothing) {
    {
        LineEnds l = learned(kNotEnding);
        FakePipe pipe;
        for (const char* r : {"BOX-7", "a=1\nb=2\n", "BOX-7", "temp=40\nfan=ok", "BOX-7"}) {
            const Done d = take(l, pipe, r);
            EXPECT_EQ((std::pair{d.outcome, d.reply}), (std::pair{Outcome::Whole, std::string(r)}));
        }
        EXPECT_EQ(pipe.receives(), 0);
        EXPECT_EQ(l.habit(), Habit::NotEnding);
    }
    {
        LineEnds l = learned(kEnding);
        FakePipe pipe;
        pipe.silence();
        EXPECT_EQ(take(l, pipe, "BUSY", 0.3).outcome, Outcome::Incomplete);
        pipe.reply("\r\n");
        const Done d = take(l, pipe, "1.2.3", 0.3);
        EXPECT_EQ((std::pair{d.outcome, d.reply}),
                  (std::pair{Outcome::Whole, std::string("1.2.3\r\n")}));
        EXPECT_EQ(l.habit(), Habit::Ending);
    }
}

// The habit is learned from two replies in a row that agree; a device that ends none pays the
// grace once, a first reply that differs from the device's habit changes nothing.
TEST(LineEnds, TheHabitIsLearnedFromRepliesThatAgree) {
    struct Run {
        std::vector<std::string> replies;
        Habit habit;
        int graces;  // replies that waited a grace
    };
    const Run runs[] = {
        {{"BOX-7", "BOX-7", "BOX-7", "BOX-7"}, Habit::NotEnding, 1},
        // After a line-ended reply, replies without one wait the grace until two agree.
        {{"a=1\nb=2\n", "BOX-7", "BOX-7", "BOX-7", "BOX-7"}, Habit::NotEnding, 2},
        {{"temp=40\nfan=ok", "temp=41\nfan=ok", "temp=42\nfan=ok"}, Habit::NotEnding, 2},
        // The line-ended reply after one without waits a grace for more: it teaches nothing.
        {{"BUSY", "r1\r\n", "r2\r\n", "r3\r\n"}, Habit::Ending, 2},
        {{"x\r", "y\n", "z\r"}, Habit::Ending, 0},
        {{"\r\n", "\r\n"}, Habit::Ending, 0},
        {{"a\r\n", "b"}, Habit::Unknown, 1},
    };
    for (const Run& r : runs) {
        LineEnds l;
        FakePipe pipe;
        for (const std::string& reply : r.replies) {
            const Done d = take(l, pipe, reply);
            EXPECT_EQ(d.reply, reply);
            EXPECT_NE(d.outcome, Outcome::Incomplete);
        }
        EXPECT_EQ(l.habit(), r.habit) << r.replies[0];
        EXPECT_EQ(pipe.receives(), r.graces) << r.replies[0];
    }
}

// A device that ends its replies, whose first reply came without a line end and whose next one
// was cut: the rest, dropped before the next command, shows the habit; a greeting on a new
// connection, or bytes dropped while nothing was taken without a line end, show nothing.
TEST(LineEnds, DroppedRestOfAReplyTakenWithoutLineEndTeaches) {
    struct Drop {
        std::vector<std::string> before;
        std::string bytes;
        bool taught;
        bool freshConnection = false;
    };
    const Drop drops[] = {
        {kOneUnended, ".3\r\n", true},
        {kOneUnended, ".3\r", true},
        {kOneUnended, std::string(".3\n\r\0 ", 6), true},
        {kOneUnended, "late", false},
        {kOneUnended, ".3\r\nv2", false},  // a line end inside shows no habit
        {kOneUnended, "Welcome\r\n", false, true},
        {{}, "Welcome\r\n", false},
        {kNotEnding, "x\r\n", false},
        {kEnding, "x", false},
    };
    for (const Drop& d : drops) {
        LineEnds l = learned(d.before);
        const Habit before = l.habit();
        if (d.freshConnection) l.connected();
        EXPECT_EQ(l.dropped(d.bytes), d.taught) << d.bytes;
        EXPECT_EQ(l.habit(), d.taught ? Habit::Ending : before) << d.bytes;
    }
}

TEST(LineEnds, TheGraceAndTheTimeOut) {
    struct Wait {
        std::vector<std::string> before;
        std::optional<double> timeout;
        std::optional<double> atLeast, atMost;  // nothing: no limit
    };
    const Wait waits[] = {
        {{}, 3.0, 0.2, LineEnds::kGrace},
        {{}, 0.1, 0.05, 0.1},  // a shorter time-out bounds the grace too
        {{}, std::nullopt, 0.2, LineEnds::kGrace},
        {kOneUnended, 3.0, 0.2, LineEnds::kGrace},  // the wait for more after a line end
        {kEnding, 3.0, 2.5, 3.0},
        {kEnding, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Wait& w : waits) {
        LineEnds l = learned(w.before);
        FakePipe pipe;
        pipe.silence();
        // The pipe sees what is left of the wait when the receive starts: the wait given, less
        // the time the call took to get there, which a paused thread can make long.
        const auto start = std::chrono::steady_clock::now();
        take(l, pipe, w.before == kOneUnended ? "a\nb" : "x", w.timeout);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(pipe.waits().size(), 1u);
        ASSERT_EQ(pipe.waits()[0].has_value(), w.atLeast.has_value());
        if (!w.atLeast) continue;
        EXPECT_GE(*pipe.waits()[0] + took, *w.atLeast);
        EXPECT_LE(*pipe.waits()[0], *w.atMost);
    }
}

TEST(LineEnds, FailuresOfALineEndingDevice) {
    {
        LineEnds l = learned(kEnding);
        FakePipe pipe;
        pipe.peerCloses();
        std::string reply = "ab", rest;
        EXPECT_THROW(l.complete(pipe, reply, rest, kBuf, 3.0), io::PeerClosedError);
    }
    for (const auto& before : {std::vector<std::string>{}, kEnding}) {
        LineEnds l = learned(before);
        FakePipe pipe;
        for (int i = 0; i < 1100; ++i) pipe.reply(std::string(kBuf, 'x'));
        try {
            take(l, pipe, "x");
            FAIL() << "an endless reply was taken";
        } catch (const OSError& e) {
            EXPECT_EQ(e.text(), "reply of more than 1048576 bytes without a line end");
        }
    }
}
