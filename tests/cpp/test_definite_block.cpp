// The size of a definite-length block reply, from the bytes received so far.
#include <gtest/gtest.h>

#include <string>

#include "framing/definite_block.h"

namespace quelvor::framing {
namespace {

using namespace std::string_literals;
using State = BlockNeed::State;

TEST(DefiniteBlock, NeedFromTheFirstBytes) {
    struct Case {
        std::string head;
        State state;
        std::size_t total;
    };
    const Case cases[] = {
        // Complete headers: header, data and the CR LF line end.
        {"#216", State::Known, 4 + 16 + 2},
        {"#216\r\n\0\0"s, State::Known, 22},  // data bytes may be anything
        {"#18", State::Known, 3 + 8 + 2},
        {"#200", State::Known, 4 + 0 + 2},
        {"#3100xyz", State::Known, 5 + 100 + 2},
        {"#9000000001", State::Known, 11 + 1 + 2},
        // A header not yet complete: more must be read before the size is known.
        {"#", State::Header, 0},
        {"#2", State::Header, 0},
        {"#21", State::Header, 0},
        {"#31", State::Header, 0},
        // Not a definite block: the reply is what was received.
        {"", State::NotABlock, 0},
        {"0\r\n", State::NotABlock, 0},
        {"OK #216", State::NotABlock, 0},
        {"#0", State::NotABlock, 0},      // the indefinite form
        {"#x16", State::NotABlock, 0},    // no digit count
        {"#2a6", State::NotABlock, 0},    // a length that is no number
        {"#2\r\n", State::NotABlock, 0},  // a line end where the length should be
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("head: " + c.head);
        BlockNeed need = blockNeed(c.head);
        EXPECT_EQ(need.state, c.state);
        EXPECT_EQ(need.total, c.total);
    }
}

TEST(DefiniteBlock, EveryPrefixOfAReplyNeedsTheSameTotal) {
    const std::string reply = "#216" + std::string(16, '\n') + "\r\n";
    for (std::size_t cut = 4; cut <= reply.size(); ++cut) {
        BlockNeed need = blockNeed(std::string_view(reply).substr(0, cut));
        ASSERT_EQ(need.state, State::Known) << cut;
        EXPECT_EQ(need.total, reply.size()) << cut;
    }
}

}  // namespace
}  // namespace quelvor::framing
