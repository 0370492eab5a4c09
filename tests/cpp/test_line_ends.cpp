// Where a TCP device's text reply ends, over the scripted fake pipe: which replies are read on and
// for how long (a quiet gap, the time-out, not at all), which bytes are the rest of the reply
// before, and what each command's whole replies teach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_pipe.h"
#include "io/tcp_socket.h"
#include "linkhub/line_ends.h"

using namespace quelvor;
using fakes::FakePipe;
using linkhub::LineEnds;
using Outcome = LineEnds::Outcome;

namespace {

constexpr std::size_t kBuf = 1024;

struct Done {
    Outcome outcome;
    std::string reply;
    std::string rest;
};

// One reply to `command`: its first receive, then the pipe's script.
Done take(LineEnds& l, FakePipe& pipe, std::string_view command, std::string first,
          std::optional<double> timeout = 3.0, bool extraRead = false) {
    std::string rest;
    const Outcome o = l.complete(pipe, command, first, rest, kBuf, timeout, extraRead);
    return {o, first, rest};
}

// How the receives after the first one were bounded.
enum class Wait { None, Gap, TimeOut };

Wait waitOf(const FakePipe& pipe) {
    if (pipe.waits().empty()) return Wait::None;
    const std::optional<double> w = pipe.waits()[0];
    return w && *w <= LineEnds::kGrace ? Wait::Gap : Wait::TimeOut;
}

// One exchange of a run: the command, its reply's first receive, what the device does after it,
// and what the link must make of it.
struct Step {
    const char* command;
    std::string first;
    std::vector<std::string> more;  // later segments; after them the device is silent
    Outcome outcome;
    Wait wait;
};

struct DeviceRun {
    const char* name;
    std::vector<Step> steps;
};

void play(const DeviceRun& run) {
    LineEnds l;
    int i = 0;
    for (const Step& s : run.steps) {
        FakePipe pipe;
        for (const std::string& m : s.more) pipe.reply(m);
        const Done d = take(l, pipe, s.command, s.first);
        std::string whole = s.first;
        for (const std::string& m : s.more) whole += m;
        EXPECT_EQ(d.outcome, s.outcome) << run.name << " step " << i;
        EXPECT_EQ(d.reply, whole) << run.name << " step " << i;
        EXPECT_EQ(waitOf(pipe), s.wait) << run.name << " step " << i;
        ++i;
    }
}

const std::vector<std::string> kNone;

}  // namespace

// Each device as a run of exchanges on one link object.
TEST(LineEnds, ReadsEachReplyAsItsCommandsWholeRepliesSuggest) {
    const DeviceRun runs[] = {
        // A line-ended receive is whole, whatever came before: an empty line too.
        {"LineEnded",
         {{"Q", "\r\n", kNone, Outcome::Whole, Wait::None},
          {"Q", "ab\r", kNone, Outcome::Whole, Wait::None},
          {"Q", std::string("ab\r\n\0 ", 6), kNone, Outcome::Whole, Wait::None},
          {"Q", "x\n\r", kNone, Outcome::Whole, Wait::None}}},
        // A command whose last two replies ended is read on to its line end within the
        // time-out; a new command of that device too.
        {"SplitRepliesOfALineEndingDevice",
         {{"Q", "1.2", {".3\r\n"}, Outcome::Whole, Wait::Gap},
          {"Q", "a\r\n", kNone, Outcome::Whole, Wait::None},
          {"Q", "1.2", {".3\r\n"}, Outcome::Whole, Wait::TimeOut},
          {"R", "a\nb", {"c\r"}, Outcome::Whole, Wait::TimeOut}}},
        // Pieces are no replies: a busy word taken after the gap, then a reply in pieces, is
        // read on to its line end.
        {"BusyWordThenPieces",
         {{"Q", "BUSY", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "BO", {"X-", "7\r\n"}, Outcome::Whole, Wait::Gap},
          {"Q", "BO", {"X-", "7\r\n"}, Outcome::Whole, Wait::Gap},
          {"Q", "BO", {"X-", "7\r\n"}, Outcome::Whole, Wait::TimeOut}}},
        // A device that ends none pays the gap twice, then takes each receive at once, a new
        // command too; a listing that ends with a line feed comes first.
        {"DeviceThatEndsNone",
         {{"Q", "a=1\nb=2\n", kNone, Outcome::Whole, Wait::None},
          {"Q", "temp=40", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "temp=40\nfan=ok", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "temp=40", kNone, Outcome::Whole, Wait::None},
          {"R", "v1", kNone, Outcome::Whole, Wait::None},
          {"Q", "temp=40\nfan=ok", kNone, Outcome::Whole, Wait::None}}},
        // A line-ended reply ends the taking at once: the next one without waits the gap.
        {"LineEndedReplyEndsTakingAtOnce",
         {{"Q", "x", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "x", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "a\n", kNone, Outcome::Whole, Wait::None},
          {"Q", "x", kNone, Outcome::Quiet, Wait::Gap}}},
        // A command that ends its replies at times: its first reply without a line end after two
        // ended ones fails at the time-out; later ones wait the gap only.
        {"CommandThatEndsAtTimes",
         {{"Q", "a\n", kNone, Outcome::Whole, Wait::None},
          {"Q", "b\n", kNone, Outcome::Whole, Wait::None},
          {"Q", "c", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"Q", "d\n", kNone, Outcome::Whole, Wait::None},
          {"Q", "e\n", kNone, Outcome::Whole, Wait::None},
          {"Q", "f", kNone, Outcome::QuietMayHaveRest, Wait::Gap},
          {"Q", "g", {"h\n"}, Outcome::Whole, Wait::Gap}}},
        // Commands are learned apart: one that ends none beside one that ends its replies.
        {"CommandsLearnedApart",
         {{"A", "a\r\n", kNone, Outcome::Whole, Wait::None},
          {"A", "a\r\n", kNone, Outcome::Whole, Wait::None},
          {"B", "b", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"A", "a", {"\r\n"}, Outcome::Whole, Wait::TimeOut},
          {"B", "b", kNone, Outcome::QuietMayHaveRest, Wait::Gap},
          {"A", "a", {"\r\n"}, Outcome::Whole, Wait::TimeOut}}},
        // Words that share their head are learned apart.
        {"WordsThatShareTheirHead",
         {{"QX 1", "a\r\n", kNone, Outcome::Whole, Wait::None},
          {"QX 2", "a\r\n", kNone, Outcome::Whole, Wait::None},
          {"Q 3", "b", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"QX 4", "a", {"\r\n"}, Outcome::Whole, Wait::TimeOut},
          {"Q", "b", kNone, Outcome::QuietMayHaveRest, Wait::Gap},
          {"QX", "a", {"\r\n"}, Outcome::Whole, Wait::TimeOut},
          {"Q\tX", "b", kNone, Outcome::QuietMayHaveRest, Wait::Gap}}},
        // Bytes that are no text stay without a line end through the gap: they fail and teach
        // nothing. A reply ended by the peer's close teaches nothing either.
        {"NoTextAndClosedPeers",
         {{"Q", "\xc3\x28 no text", kNone, Outcome::Incomplete, Wait::Gap},
          {"Q", "x", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "\xc3\x28", kNone, Outcome::Incomplete, Wait::Gap},
          {"Q", "x", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "x", kNone, Outcome::Whole, Wait::None}}},
    };
    for (const DeviceRun& r : runs) play(r);
}

TEST(LineEnds, PeerClosingTeachesNothing) {
    LineEnds l;
    FakePipe pipe;
    pipe.peerCloses();
    EXPECT_EQ(take(l, pipe, "Q", "v1").outcome, Outcome::Whole);
    pipe.peerCloses();
    EXPECT_EQ(take(l, pipe, "Q", "v1").outcome, Outcome::Whole);
    // Two replies ended by a close were no quiet replies: the next one still waits the gap.
    pipe.silence();
    EXPECT_EQ(take(l, pipe, "Q", "v1").outcome, Outcome::Quiet);
    EXPECT_FALSE(l.takesAtOnce());
}

// The LF of a CR LF pair (or the CR of a LF CR pair) that comes after its reply was taken is
// that reply's rest, also alone in a receive; before its next reply it is dropped with the
// waiting bytes.
TEST(LineEnds, TheOtherByteOfAPairIsTheRestOfTheReplyBefore) {
    for (const auto& [end, other] : {std::pair{"\r", "\n"}, std::pair{"\n", "\r"}}) {
        LineEnds l;
        FakePipe pipe;
        EXPECT_EQ(take(l, pipe, "Q", std::string("ab") + end).outcome, Outcome::Whole);
        Done d = take(l, pipe, "Q", std::string(other) + "cd\r\n");
        EXPECT_EQ(d.reply, "cd\r\n");
        EXPECT_EQ(d.rest, other);
        pipe.reply("ef\r\n");
        take(l, pipe, "Q", std::string("x") + end);
        d = take(l, pipe, "Q", other);
        EXPECT_EQ((std::pair{d.reply, d.rest}),
                  (std::pair{std::string("ef\r\n"), std::string(other)}));
        // An extra read that finds only the rest, and nothing after it.
        take(l, pipe, "Q", std::string("x") + end);
        d = take(l, pipe, "Q", other, 3.0, true);
        EXPECT_EQ(d.outcome, Outcome::OnlyRest);
        // Dropped before the next command, it is not looked for again.
        take(l, pipe, "Q", std::string("x") + end);
        EXPECT_FALSE(l.dropped());
        d = take(l, pipe, "Q", std::string(other) + "\r\n");
        EXPECT_EQ(d.rest, "");
    }
    // Nothing is owed after a whole pair, and a reply that is no text clears what was owed.
    LineEnds l;
    FakePipe pipe;
    take(l, pipe, "Q", "ab\r\n");
    EXPECT_EQ(take(l, pipe, "Q", "\n").rest, "");
    take(l, pipe, "Q", "ab\r");
    l.otherReply();
    EXPECT_EQ(take(l, pipe, "Q", "\n").rest, "");
}

// Bytes left over after a reply taken at once may be its rest: replies without a line end wait
// the gap again. A greeting on a new connection, or left-over bytes while nothing is taken at
// once, change nothing.
TEST(LineEnds, LeftOverBytesEndTheTakingAtOnce) {
    auto endsNone = [] {
        LineEnds l;
        FakePipe silent;
        take(l, silent, "Q", "x");
        take(l, silent, "Q", "x");
        EXPECT_TRUE(l.takesAtOnce());
        return l;
    };
    {
        LineEnds l = endsNone();
        FakePipe pipe;
        EXPECT_TRUE(l.dropped());
        EXPECT_FALSE(l.takesAtOnce());
        EXPECT_EQ(take(l, pipe, "Q", "x").outcome, Outcome::Quiet);
    }
    {
        LineEnds l = endsNone();
        l.connected();
        EXPECT_FALSE(l.dropped());  // a greeting
        EXPECT_TRUE(l.takesAtOnce());
    }
    {
        LineEnds l;
        FakePipe pipe;
        take(l, pipe, "Q", "a\r\n");
        EXPECT_FALSE(l.dropped());
    }
}

TEST(LineEnds, TheGapAndTheTimeOut) {
    struct Case {
        std::vector<std::string> before;  // replies to Q, each whole as it came
        std::optional<double> timeout;
        std::optional<double> atLeast, atMost;  // nothing: no limit
    };
    const Case cases[] = {
        {{}, 3.0, 0.2, LineEnds::kGrace},
        {{}, 0.1, 0.05, 0.1},  // a shorter time-out bounds the gap too
        {{}, std::nullopt, 0.2, LineEnds::kGrace},
        {{"a\r\n", "b\r\n"}, 3.0, 2.5, 3.0},
        {{"a\r\n", "b\r\n"}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        LineEnds l;
        for (const std::string& r : c.before) {
            FakePipe silent;
            take(l, silent, "Q", r);
        }
        FakePipe pipe;
        pipe.silence();
        // The pipe sees what is left of the wait when the receive starts: the wait given, less
        // the time the call took to get there, which a paused thread can make long.
        const auto start = std::chrono::steady_clock::now();
        take(l, pipe, "Q", "x", c.timeout);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(pipe.waits().size(), 1u);
        ASSERT_EQ(pipe.waits()[0].has_value(), c.atLeast.has_value());
        if (!c.atLeast) continue;
        EXPECT_GE(*pipe.waits()[0] + took, *c.atLeast);
        EXPECT_LE(*pipe.waits()[0], *c.atMost);
    }
}

TEST(LineEnds, FailuresOfALineEndingCommand) {
    {
        LineEnds l;
        FakePipe pipe;
        take(l, pipe, "Q", "a\r\n");
        take(l, pipe, "Q", "a\r\n");
        pipe.peerCloses();
        std::string reply = "ab", rest;
        EXPECT_THROW(l.complete(pipe, "Q", reply, rest, kBuf, 3.0), io::PeerClosedError);
    }
    for (int ended : {0, 2}) {
        LineEnds l;
        FakePipe pipe;
        for (int i = 0; i < ended; ++i) take(l, pipe, "Q", "a\r\n");
        for (int i = 0; i < 1100; ++i) pipe.reply(std::string(kBuf, 'x'));
        try {
            take(l, pipe, "Q", "x");
            FAIL() << "an endless reply was taken";
        } catch (const OSError& e) {
            EXPECT_EQ(e.text(), "reply of more than 1048576 bytes without a line end");
        }
    }
}

TEST(LineEnds, TheWordACommandIsLearnedBy) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"QUERY_FW_VERSION \r\n", "QUERY_FW_VERSION"},
        {"SET_FREQ 28000\r\n", "SET_FREQ"},
        {"  ver?\n", "ver?"},
        {"GO", "GO"},
        {"\r\n", ""},
        {std::string_view("A\0B", 3), "A"},
    };
    for (const auto& [command, word] : cases) EXPECT_EQ(LineEnds::wordOf(command), word);
}

// Beyond the words a link remembers, a new command is read as the device's last replies
// suggest, and the words remembered keep what they learned.
TEST(LineEnds, CommandsBeyondTheOnesRemembered) {
    LineEnds l;
    FakePipe pipe;
    take(l, pipe, "Q", "a\r\n");
    take(l, pipe, "Q", "a\r\n");
    pipe.silence();
    EXPECT_EQ(take(l, pipe, "Q", "x").outcome, Outcome::Incomplete);
    for (std::size_t i = 0; i < LineEnds::kMaxCommands; ++i) {
        take(l, pipe, "W" + std::to_string(i), "a\r\n");
        take(l, pipe, "W" + std::to_string(i), "a\r\n");
    }
    pipe.silence();
    EXPECT_EQ(take(l, pipe, "NEW", "x").outcome, Outcome::Incomplete);
    pipe.silence();
    EXPECT_EQ(take(l, pipe, "Q", "x").outcome, Outcome::QuietMayHaveRest);
}
