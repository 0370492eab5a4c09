// What a TCP link learns of how its device ends text replies, and the reading on of a reply
// that came without its line end, over the scripted fake pipe: which replies are waited for, how
// long, and what each one teaches.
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
    std::string reply = "x";
    switch (known) {
        case Known::Nothing:
            break;
        case Known::Ending:
            l.sawLineEnd();
            break;
        case Known::NotEnding:
            l.readOn(silent, reply, kBuf, 3.0);
            break;
        case Known::Irregular:
            l.sawLineEnd();
            l.readOn(silent, reply, kBuf, 3.0);
            break;
    }
    EXPECT_EQ(l.known(), known);
    return l;
}

struct Case {
    const char* name;
    Known from;
    std::string first;  // the reply's first receive, without a line end
    std::function<void(FakePipe&)> device;
    Outcome outcome;
    std::string reply;
    Known after;
    int receives;
};

class LineEndsReadOn : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(LineEndsReadOn, WaitsOnlyWhereALineEndIsDue) {
    const Case& c = GetParam();
    LineEnds l = learned(c.from);
    FakePipe pipe;
    c.device(pipe);
    std::string reply = c.first;
    EXPECT_EQ(l.readOn(pipe, reply, kBuf, 3.0), c.outcome);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(l.known(), c.after);
    EXPECT_EQ(pipe.receives(), c.receives);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineEndsReadOn,
    ::testing::Values(
        Case{"FirstReplySplit", Known::Nothing, "1.2", [](FakePipe& p) { p.reply(".3\r\n"); },
             Outcome::Whole, "1.2.3\r\n", Known::Ending, 1},
        Case{"FirstReplyInThreeSegments", Known::Nothing, "1",
             [](FakePipe& p) { p.reply(".2").reply(".3\n"); }, Outcome::Whole, "1.2.3\n",
             Known::Ending, 2},
        Case{"FirstReplyWithoutLineEnd", Known::Nothing, "v1.2.3", [](FakePipe& p) { p.silence(); },
             Outcome::Unended, "v1.2.3", Known::NotEnding, 1},
        Case{"FirstReplyThenThePeerCloses", Known::Nothing, "v1",
             [](FakePipe& p) { p.peerCloses(); }, Outcome::Unended, "v1", Known::NotEnding, 1},
        Case{"LineEndingDeviceSplit", Known::Ending, " 1.2", [](FakePipe& p) { p.reply("3\r\n"); },
             Outcome::Whole, " 1.23\r\n", Known::Ending, 1},
        Case{"LineEndingDeviceWithoutOne", Known::Ending, "ab", [](FakePipe& p) { p.silence(); },
             Outcome::TimedOut, "ab", Known::Irregular, 1},
        // Known to send replies without line ends: nothing more is received for them.
        Case{"NotEnding", Known::NotEnding, "v1", [](FakePipe& p) { p.reply("rest\n"); },
             Outcome::Whole, "v1", Known::NotEnding, 0},
        Case{"Irregular", Known::Irregular, "v1", [](FakePipe& p) { p.reply("rest\n"); },
             Outcome::Whole, "v1", Known::Irregular, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineEnds, ALineEndedReplyTeachesUnlessTheDeviceLeftOneWithout) {
    const std::vector<std::pair<Known, Known>> cases = {{Known::Nothing, Known::Ending},
                                                        {Known::NotEnding, Known::Ending},
                                                        {Known::Ending, Known::Ending},
                                                        {Known::Irregular, Known::Irregular}};
    for (const auto& [from, to] : cases) {
        LineEnds l = learned(from);
        l.sawLineEnd();
        EXPECT_EQ(l.known(), to) << static_cast<int>(from);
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
        l.readOn(pipe, reply, kBuf, w.timeout);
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
    l.readOn(pipe, reply, kBuf, std::nullopt);
    EXPECT_EQ(pipe.waits().at(0), std::nullopt);
}

TEST(LineEnds, FailuresOfALineEndingDevice) {
    {
        LineEnds l = learned(Known::Ending);
        FakePipe pipe;
        pipe.peerCloses();
        std::string reply = "ab";
        EXPECT_THROW(l.readOn(pipe, reply, kBuf, 3.0), io::PeerClosedError);
    }
    for (Known from : {Known::Nothing, Known::Ending}) {
        LineEnds l = learned(from);
        FakePipe pipe;
        for (int i = 0; i < 1100; ++i) pipe.reply(std::string(kBuf, 'x'));
        std::string reply = "x";
        try {
            l.readOn(pipe, reply, kBuf, 3.0);
            FAIL() << "an endless reply was taken";
        } catch (const OSError& e) {
            EXPECT_EQ(e.text(), "reply of more than 1048576 bytes without a line end");
        }
    }
}
