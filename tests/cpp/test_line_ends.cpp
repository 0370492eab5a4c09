// Where a TCP device's text reply ends, over the scripted fake pipe: which replies are read on and
// for how long (a quiet gap, the time-out, not at all) by their command's key, which bytes are
// the rest of the reply before, and what each key's whole replies teach.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fake_pipe.h"
#include "io/tcp_socket.h"
#include "linkhub/line_ends.h"

using namespace quelvor;
using fakes::FakePipe;
using linkhub::LineEnds;
using Outcome = LineEnds::Outcome;
using Reading = LineEnds::Reading;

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

// A reply to `command` whose first receive stays without a line end and nothing follows.
Outcome unended(LineEnds& l, std::string_view command) {
    FakePipe silent;
    return take(l, silent, command, "x").outcome;
}

void ended(LineEnds& l, std::string_view command) {
    FakePipe pipe;
    take(l, pipe, command, "a\r\n");
}

// How the receives after the first one were bounded.
enum class Wait { None, Gap, TimeOut };

Wait waitOf(const FakePipe& pipe) {
    if (pipe.waits().empty()) return Wait::None;
    const std::optional<double> w = pipe.waits()[0];
    return w && *w <= LineEnds::kQuietGap ? Wait::Gap : Wait::TimeOut;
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

// Distinct keys without a digit: "K" and the letters of n in base 26.
std::string keyNamed(std::size_t n) {
    std::string k = "K";
    do {
        k += static_cast<char>('a' + n % 26);
        n /= 26;
    } while (n);
    return k;
}

}  // namespace

// Each device as a run of exchanges on one link object.
TEST(LineEnds, ReadsEachReplyAsItsKeysWholeRepliesSay) {
    const DeviceRun runs[] = {
        // A line-ended receive is whole, whatever came before: an empty line too.
        {"LineEnded",
         {{"Q", "\r\n", kNone, Outcome::Whole, Wait::None},
          {"Q", "ab\r", kNone, Outcome::Whole, Wait::None},
          {"Q", std::string("ab\r\n\0 ", 6), kNone, Outcome::Whole, Wait::None},
          {"Q", "x\n\r", kNone, Outcome::Whole, Wait::None}}},
        // A key is read by the gap until one of its replies ended, then on to its line end
        // within the time-out; a new key by the device's last two whole replies.
        {"SplitRepliesOfALineEndingDevice",
         {{"Q 1", "1.2", {".3\r\n"}, Outcome::Whole, Wait::Gap},
          {"R", "a\nb", {"c\r"}, Outcome::Whole, Wait::Gap},
          {"Q 2", "1.2", {".3\r\n"}, Outcome::Whole, Wait::TimeOut},
          {"S", "x", {"y\r\n"}, Outcome::Whole, Wait::TimeOut}}},
        // One ended reply makes a key read to its line end: a late rest fails it, a rest within
        // the time-out is read, and other keys' quiet replies change nothing of it; a failure
        // between whole replies changes nothing either.
        {"AKeyThatEndedIsReadToItsLineEnd",
         {{"STAT?", "BUSY", kNone, Outcome::Quiet, Wait::Gap},
          {"STAT?", "BUSY", kNone, Outcome::Quiet, Wait::Gap},
          {"B", "b\r\n", kNone, Outcome::Whole, Wait::None},
          {"B", "b", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"B", "b", {"\r\n"}, Outcome::Whole, Wait::TimeOut},
          {"STAT?", "BUSY", kNone, Outcome::Whole, Wait::None},
          {"B", "b", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"B", "b", {"\r\n"}, Outcome::Whole, Wait::TimeOut},
          {"B", "b", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"B", "b", {"\r\n"}, Outcome::Whole, Wait::TimeOut}}},
        // Pieces are no replies: a busy word taken after the gap, then a reply in pieces, read
        // on to its line end.
        {"BusyWordThenPieces",
         {{"Q", "BUSY", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "BO", {"X-", "7\r\n"}, Outcome::Whole, Wait::Gap},
          {"Q", "BO", {"X-", "7\r\n"}, Outcome::Whole, Wait::TimeOut}}},
        // A key that ends none pays the gap twice, then each receive is taken at once; a new key
        // pays the gap of its own, whatever other keys did.
        {"KeyThatEndsNone",
         {{"Q", "temp=40", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "temp=40\nfan=ok", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "temp=40", kNone, Outcome::Whole, Wait::None},
          {"R", "v1", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "temp=40\nfan=ok", kNone, Outcome::Whole, Wait::None}}},
        // A line-ended reply of a key taken at once ends that for good.
        {"LineEndedReplyEndsTakingAtOnce",
         {{"Q", "x", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "x", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "x", kNone, Outcome::Whole, Wait::None},
          {"Q", "a\n", kNone, Outcome::Whole, Wait::None},
          {"Q", "x", kNone, Outcome::Incomplete, Wait::TimeOut}}},
        // Commands with values share a key; commands whose words differ after a blank do not.
        {"KeysOfCommands",
         {{"get b", "B", kNone, Outcome::Quiet, Wait::Gap},
          {"get b", "B", kNone, Outcome::Quiet, Wait::Gap},
          {"get b", "B", kNone, Outcome::Whole, Wait::None},
          {"get a", "o", {"k\r\n"}, Outcome::Whole, Wait::Gap},
          {"get a", "o", {"k\r\n"}, Outcome::Whole, Wait::TimeOut},
          {"get b", "B", kNone, Outcome::Whole, Wait::None},
          {"get a", "o", {"k\r\n"}, Outcome::Whole, Wait::TimeOut},
          {"SET=5", "o", {"k\r\n"}, Outcome::Whole, Wait::TimeOut},
          {"SET=6", "o", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"SET_PATTERN1,2,3", "O", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"SET_PATTERN4,5,6", "O", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"SET_PATTERN7,8,9", "O", kNone, Outcome::Quiet, Wait::Gap}}},
        // Bytes that are no text teach as any other reply: quiet through the gap, or line-ended.
        {"NoText",
         {{"Q", "\xc3\x28 no text", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "x", kNone, Outcome::Quiet, Wait::Gap},
          {"Q", "\xc3\x28", kNone, Outcome::Whole, Wait::None},
          {"N", "\xc3\x28\r\n", kNone, Outcome::Whole, Wait::None},
          {"N", "x", kNone, Outcome::Incomplete, Wait::TimeOut}}},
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
    EXPECT_EQ(l.readingOf("Q"), Reading::QuietGap);
}

// An empty line is the reply, and teaches that its key's replies end, only when no text follows
// it.
TEST(LineEnds, AnEmptyLineTeachesOnlyAsTheReply) {
    {
        LineEnds l;
        FakePipe pipe;
        EXPECT_EQ(take(l, pipe, "Q", "\r\n").outcome, Outcome::Whole);
        EXPECT_EQ(l.readingOf("Q"), Reading::NeverSeen);
        l.emptyReplyTaken("Q");
        EXPECT_EQ(l.readingOf("Q"), Reading::ToLineEnd);
    }
    {
        LineEnds l;
        FakePipe pipe;
        take(l, pipe, "Q", std::string(" \r\n\0", 4));
        // Text without a line end follows in the extra read: it is the reply.
        EXPECT_EQ(take(l, pipe, "Q", "v1", 3.0, true).outcome, Outcome::Quiet);
        l.emptyReplyTaken("Q");
        EXPECT_EQ(l.readingOf("Q"), Reading::QuietGap);
    }
    {
        // An extra read that finds only the other byte of the empty line's pair: the empty line
        // was the reply.
        LineEnds l;
        FakePipe pipe;
        take(l, pipe, "Q", "\r");
        EXPECT_EQ(take(l, pipe, "Q", "\n", 3.0, true).outcome, Outcome::OnlyRest);
        l.emptyReplyTaken("Q");
        EXPECT_EQ(l.readingOf("Q"), Reading::ToLineEnd);
    }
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

// Bytes left over after a reply may be the rest of one taken at once: every key waits the gap
// again. A greeting on a new connection, or bytes left over where no key has a quiet count,
// change nothing.
TEST(LineEnds, LeftOverBytesEndTheTakingAtOnce) {
    auto endsNone = [] {
        LineEnds l;
        for (const char* k : {"Q", "Q", "R", "R"}) unended(l, k);
        EXPECT_EQ(l.readingOf("Q"), Reading::AtOnce);
        EXPECT_EQ(l.readingOf("R"), Reading::AtOnce);
        return l;
    };
    {
        LineEnds l = endsNone();
        EXPECT_TRUE(l.dropped());
        EXPECT_EQ(l.readingOf("Q"), Reading::QuietGap);
        EXPECT_EQ(l.readingOf("R"), Reading::QuietGap);
        // The count starts again: two more quiet replies, then at once.
        EXPECT_EQ(unended(l, "Q"), Outcome::Quiet);
        EXPECT_EQ(unended(l, "Q"), Outcome::Quiet);
        EXPECT_EQ(unended(l, "Q"), Outcome::Whole);
        EXPECT_EQ(l.readingOf("R"), Reading::QuietGap);
    }
    {
        LineEnds l = endsNone();
        l.connected();
        EXPECT_FALSE(l.dropped());  // a greeting
        EXPECT_EQ(l.readingOf("Q"), Reading::AtOnce);
        unended(l, "Q");  // a reply taken at once on the new connection
        EXPECT_TRUE(l.dropped());
    }
    {
        LineEnds l;
        ended(l, "Q");
        EXPECT_FALSE(l.dropped());
        EXPECT_EQ(l.readingOf("Q"), Reading::ToLineEnd);
    }
}

TEST(LineEnds, TheGapAndTheTimeOut) {
    struct Case {
        std::vector<std::string> before;  // replies to Q, each whole as it came
        std::optional<double> timeout;
        std::optional<double> atLeast, atMost;  // nothing: no limit
    };
    const Case cases[] = {
        {{}, 3.0, 0.2, LineEnds::kQuietGap},
        {{}, 0.1, 0.05, 0.1},  // a shorter time-out bounds the gap too
        {{}, std::nullopt, 0.2, LineEnds::kQuietGap},
        {{"a\r\n"}, 3.0, 2.5, 3.0},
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

namespace {

// A device that never stops sending: a byte every few milliseconds, never a line end.
class EndlessPipe : public FakePipe {
public:
    std::string receive(std::size_t, io::Deadline deadline) override {
        if (deadline.expired()) throw TimeoutError("timed out");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return "x";
    }
};

}  // namespace

// A reply still coming at the time-out is no reply, whether its key waits the gap or its line
// end.
TEST(LineEnds, AReplyStillComingAtTheTimeOutIsIncomplete) {
    for (bool keyEnded : {false, true}) {
        LineEnds l;
        if (keyEnded) ended(l, "Q");
        EndlessPipe pipe;
        std::string reply = "abc", rest;
        EXPECT_EQ(l.complete(pipe, "Q", reply, rest, kBuf, 0.1), Outcome::Incomplete) << keyEnded;
        EXPECT_GT(reply.size(), 3u);
        // It taught nothing.
        EXPECT_EQ(l.readingOf("Q"), keyEnded ? Reading::ToLineEnd : Reading::NeverSeen);
    }
}

TEST(LineEnds, FailuresOfALineEndingCommand) {
    {
        LineEnds l;
        FakePipe pipe;
        take(l, pipe, "Q", "a\r\n");
        pipe.peerCloses();
        std::string reply = "ab", rest;
        EXPECT_THROW(l.complete(pipe, "Q", reply, rest, kBuf, 3.0), io::PeerClosedError);
    }
    for (bool keyEnded : {false, true}) {
        LineEnds l;
        FakePipe pipe;
        if (keyEnded) take(l, pipe, "Q", "a\r\n");
        for (int i = 0; i < 1100; ++i) pipe.reply(std::string(kBuf, 'x'));
        try {
            take(l, pipe, "Q", "x");
            FAIL() << "an endless reply was taken";
        } catch (const OSError& e) {
            EXPECT_EQ(e.text(), "reply too long: more than 1048576 bytes");
        }
    }
}

// Failures change a key's reading only in pairs: one failure of a due line end changes nothing;
// two calls of a key in a row that fail so, with no whole reply of it between them, make an
// ended key one never seen, and a key never seen (or read as one) a key read by the gap. Other
// keys' replies between the two failures change nothing of that.
TEST(LineEnds, FailuresChangeAKeysReadingOnlyInPairs) {
    const DeviceRun runs[] = {
        // A stray line end on a key that ends none (a duplicated reply, say): two failures as an
        // ended key, then read as never seen, and by the gap as the device's replies do not end.
        {"StrayLineEndOfAKeyThatEndsNone",
         {{"ID?", "dev1", kNone, Outcome::Quiet, Wait::Gap},
          {"ID?", "dev1", kNone, Outcome::Quiet, Wait::Gap},
          {"ID?", "dev1", kNone, Outcome::Whole, Wait::None},
          {"ID?", "stray\n", kNone, Outcome::Whole, Wait::None},
          {"ID?", "dev1", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"ID?", "dev1", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"ID?", "dev1", kNone, Outcome::Quiet, Wait::Gap},
          {"ID?", "dev1", kNone, Outcome::Quiet, Wait::Gap},
          {"ID?", "dev1", kNone, Outcome::Whole, Wait::None}}},
        // The same where the device's other replies end: two more failures as a key never seen
        // on a line-ending device, four in all; the other key's replies between them count
        // nothing for it.
        {"StrayLineEndWhereOtherRepliesEnd",
         {{"MAC?", "m\n", kNone, Outcome::Whole, Wait::None},
          {"ID?", "dev1", kNone, Outcome::Quiet, Wait::Gap},
          {"ID?", "m\n", kNone, Outcome::Whole, Wait::None},
          {"MAC?", "m\n", kNone, Outcome::Whole, Wait::None},
          {"ID?", "dev1", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"MAC?", "m\n", kNone, Outcome::Whole, Wait::None},
          {"ID?", "dev1", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"MAC?", "m\n", kNone, Outcome::Whole, Wait::None},
          {"ID?", "dev1", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"ID?", "dev1", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"ID?", "dev1", kNone, Outcome::Quiet, Wait::Gap},
          {"MAC?", "m\n", kNone, Outcome::Whole, Wait::None},
          {"ID?", "dev1", kNone, Outcome::Quiet, Wait::Gap},
          {"ID?", "dev1", kNone, Outcome::Whole, Wait::None}}},
        // A key never seen whose first line end came late on a line-ending device is still read
        // as never seen: its next reply in pieces further apart than the gap is read whole.
        {"FirstReplyOfANewKeyLate",
         {{"A", "a\r\n", kNone, Outcome::Whole, Wait::None},
          {"A", "a\r\n", kNone, Outcome::Whole, Wait::None},
          {"CCC?", "CHA", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"CCC?", "CHA", {"NNEL\r\n"}, Outcome::Whole, Wait::TimeOut},
          {"CCC?", "CHA", {"NNEL\r\n"}, Outcome::Whole, Wait::TimeOut}}},
        // Two failures of a key never seen make it a key read by the gap.
        {"NewKeyFailingTwice",
         {{"A", "a\r\n", kNone, Outcome::Whole, Wait::None},
          {"A", "a\r\n", kNone, Outcome::Whole, Wait::None},
          {"VAL", "v", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"VAL", "v", kNone, Outcome::Incomplete, Wait::TimeOut},
          {"VAL", "v", kNone, Outcome::Quiet, Wait::Gap},
          {"VAL", "v", kNone, Outcome::Quiet, Wait::Gap},
          {"VAL", "v", kNone, Outcome::Whole, Wait::None}}},
    };
    for (const DeviceRun& r : runs) play(r);
}

// A peer that closes before a due line end fails the call as a late line end does, and counts
// the same way.
TEST(LineEnds, APeerClosingBeforeADueLineEndCountsAsAFailure) {
    LineEnds l;
    ended(l, "Q");
    for (int i = 0; i < 2; ++i) {
        FakePipe pipe;
        pipe.peerCloses();
        std::string reply = "ab", rest;
        EXPECT_THROW(l.complete(pipe, "Q", reply, rest, kBuf, 3.0), io::PeerClosedError);
        EXPECT_EQ(l.readingOf("Q"), i == 0 ? Reading::ToLineEnd : Reading::NeverSeen) << i;
    }
}

// A moved link state takes its keys with it; the source is left as a new one, its use touching
// nothing of the target's.
TEST(LineEnds, AMoveLeavesTheSourceNew) {
    for (bool assign : {false, true}) {
        LineEnds source;
        ended(source, "Q");
        ended(source, "R");
        std::optional<LineEnds> moved;
        if (assign) {
            moved.emplace();
            *moved = std::move(source);
        } else {
            moved.emplace(std::move(source));
        }
        LineEnds& target = *moved;
        EXPECT_EQ(source.keyCount(), 0u);
        EXPECT_EQ(source.readingOf("Q"), Reading::NeverSeen);
        // The source's keys are new ones: its replies are read by the gap, and the target's
        // keys, still the recent pair there, keep their line ends.
        EXPECT_EQ(unended(source, "Q"), Outcome::Quiet);
        EXPECT_EQ(unended(source, "Q"), Outcome::Quiet);
        EXPECT_EQ(unended(source, "R"), Outcome::Quiet);
        EXPECT_EQ(target.readingOf("Q"), Reading::ToLineEnd);
        EXPECT_EQ(target.readingOf("R"), Reading::ToLineEnd);
        EXPECT_EQ(unended(target, "R"), Outcome::Incomplete);
        EXPECT_EQ(target.keyCount(), 2u);
        EXPECT_EQ(source.keyCount(), 2u);
    }
}

TEST(LineEnds, TheKeyOfACommand) {
    const std::string x40(40, 'x'), x31(31, 'x'), x31yz = x31 + " yz";
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"QUERY_FW_VERSION \r\n", "QUERY_FW_VERSION"},
        {"SET_FREQ 28000\r\n", "SET_FREQ"},
        {"SET=5\r\n", "SET"},
        {"SET=6", "SET"},
        {"get a\r\n", "get a"},
        {"get b\n", "get b"},
        {"CH 1,2\r\n", "CH"},
        {"A,B\r\n", "A"},
        {"SET_PATTERN123,456,789\r\n", "SET_PATTERN"},
        {"A\tB\t=1", "A\tB"},
        {"  ver?\n", "  ver?"},
        {"GO", "GO"},
        {"\r\n", ""},
        {"7SEG", ""},
        {std::string_view("A\0B\r\n", 5), std::string_view("A\0B", 3)},
        {x40, std::string_view(x40).substr(0, 32)},
        {x31yz, x31},
    };
    for (const auto& [command, key] : cases) EXPECT_EQ(LineEnds::keyOf(command), key) << command;
}

// The shortcut for a key already known agrees with finding the key, on commands made of the bytes
// that matter (key ends, blanks, others) at lengths around the most a key is taken from.
TEST(LineEnds, AKnownKeyIsRecognisedAsFindingItWould) {
    const std::string bytes = "AB \t1=,\r\nx";
    std::mt19937 random(7);
    auto command = [&] {
        std::string c(random() % 40, ' ');
        for (char& b : c) b = bytes[random() % bytes.size()];
        return c;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string known = command(), other = command();
        const std::string_view key = LineEnds::keyOf(known);
        EXPECT_TRUE(LineEnds::isKeyOf(key, known)) << known;
        EXPECT_EQ(LineEnds::isKeyOf(key, other), LineEnds::keyOf(other) == key)
            << known << " / " << other;
    }
    // Commands that share their key's bytes with another key.
    const std::string k32(32, 'A');
    for (const auto& [key, command, is] :
         {std::tuple{"SET", "SET_PATTERN1", false}, std::tuple{"SET", "SET =1", true},
          std::tuple{"get a", "get ab", false}, std::tuple{"", "=5", true},
          std::tuple{"", "x", false}}) {
        EXPECT_EQ(LineEnds::isKeyOf(key, command), is) << key << " / " << command;
    }
    EXPECT_TRUE(LineEnds::isKeyOf(k32, k32 + "B"));
    EXPECT_TRUE(LineEnds::isKeyOf(std::string(30, 'A'), std::string(30, 'A') + "  B"));
    EXPECT_FALSE(LineEnds::isKeyOf(std::string(30, 'A'), std::string(30, 'A') + " B"));
}

// A key differs from a command's start in one byte anywhere, at every key length: the compare
// of a known key finds it, whether it falls in the first, a middle or the last eight bytes.
TEST(LineEnds, AKnownKeyDiffersInAnyOfItsBytes) {
    for (std::size_t n = 1; n <= LineEnds::kMaxKeyBytes; ++n) {
        const std::string key(n, 'A');
        for (const std::string tail : {"", "=1", " 7", "\r\n"}) {
            EXPECT_TRUE(LineEnds::isKeyOf(key, key + tail)) << n << " " << tail;
            for (std::size_t p = 0; p < n; ++p) {
                std::string command = key + tail;
                command[p] = 'B';
                EXPECT_FALSE(LineEnds::isKeyOf(key, command)) << n << " " << p << " " << tail;
            }
        }
    }
}

// The keys kept are those of a table of kMaxKeys that drops its least recently used key: a
// reference list in the order of use, against look-ups that alternate two keys (which stay
// the most recent without their use being written down), come back to older keys, or bring
// new ones.
TEST(LineEnds, TheKeysKeptAreTheMostRecentlyUsed) {
    LineEnds l;
    std::vector<std::size_t> used;  // key numbers, the most recent last
    std::mt19937 random(11);
    std::size_t next = 0;
    auto use = [&](std::size_t k) {
        ended(l, keyNamed(k) + "=1\r\n");
        std::erase(used, k);
        used.push_back(k);
        if (used.size() <= LineEnds::kMaxKeys) return;
        // The one the table must have dropped.
        const std::size_t dropped = used.front();
        used.erase(used.begin());
        ASSERT_EQ(l.readingOf(keyNamed(dropped)), Reading::NeverSeen) << dropped;
    };
    for (int step = 0; step < 6000; ++step) {
        const unsigned pick = random() % 10;
        if (pick < 4 || used.size() < 2) {
            use(next++);
        } else if (pick < 7) {
            // Two keys in turn, for a while.
            const std::size_t a = used[random() % used.size()], b = used[random() % used.size()];
            for (int i = 0; i < 1 + static_cast<int>(random() % 5); ++i) use(i % 2 ? a : b);
        } else {
            use(used[random() % used.size()]);
        }
        ASSERT_EQ(l.keyCount(), used.size()) << step;
        if (step % 500 != 0 && step != 5999) continue;
        for (std::size_t k = 0; k < next; ++k) {
            const bool kept = std::find(used.begin(), used.end(), k) != used.end();
            ASSERT_EQ(l.readingOf(keyNamed(k)) != Reading::NeverSeen, kept) << step << " " << k;
        }
    }
    EXPECT_GT(next, 2 * LineEnds::kMaxKeys);  // keys were dropped many times over
}

// A link keeps at most kMaxKeys keys, dropping the least recently used; a dropped key is never
// seen again, and is read as the device's last replies say.
TEST(LineEnds, KeysBeyondTheOnesRemembered) {
    LineEnds l;
    unended(l, "Q");
    unended(l, "Q");
    EXPECT_EQ(l.readingOf("Q"), Reading::AtOnce);
    ended(l, "KEPT");
    for (std::size_t i = 0; i < LineEnds::kMaxKeys; ++i) {
        ended(l, keyNamed(i));
        if (i % 100 == 0) ended(l, "KEPT");  // used now and then: never the least recent
    }
    EXPECT_EQ(l.keyCount(), LineEnds::kMaxKeys);
    EXPECT_EQ(l.readingOf("Q"), Reading::NeverSeen);
    EXPECT_EQ(l.readingOf("KEPT"), Reading::ToLineEnd);
    // The device's last two replies ended: the dropped key's replies are read to their line end
    // and fail twice in a row; then the key waits the gap.
    EXPECT_EQ(unended(l, "Q"), Outcome::Incomplete);
    EXPECT_EQ(l.readingOf("Q"), Reading::NeverSeen);
    EXPECT_EQ(unended(l, "Q"), Outcome::Incomplete);
    EXPECT_EQ(unended(l, "Q"), Outcome::Quiet);
    EXPECT_EQ(unended(l, "Q"), Outcome::Quiet);
    EXPECT_EQ(unended(l, "Q"), Outcome::Whole);
    EXPECT_EQ(l.keyCount(), LineEnds::kMaxKeys);
}

// Commands that differ only in their values, or beyond their first 32 bytes, are one key: the
// table does not grow with them.
TEST(LineEnds, LongCommandsWithValuesAreOneKey) {
    LineEnds l;
    for (int i = 0; i < 2000; ++i) {
        FakePipe pipe;
        const std::string values = std::to_string(i) + "," + std::string(300, '7');
        take(l, pipe, "SET_PATTERN" + values + "\r\n", "OK\r\n");
        take(l, pipe, std::string(40, 'Y') + std::to_string(i) + "\r\n", "OK\r\n");
    }
    EXPECT_EQ(l.keyCount(), 2u);
}
