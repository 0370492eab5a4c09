// Sizing of a definite-length block reply.
#include "framing/definite_block.h"

namespace quelvor::framing {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

BlockNeed blockNeed(std::string_view head) {
    using State = BlockNeed::State;
    if (head.empty() || head[0] != '#') return {State::NotABlock, 0};
    if (head.size() < 2) return {State::Header, 0};
    // "#0" (the indefinite form) and anything but a digit count of 1 to 9 is no definite block.
    if (!isDigit(head[1]) || head[1] == '0') return {State::NotABlock, 0};
    const std::size_t digits = static_cast<std::size_t>(head[1] - '0');
    const std::size_t headerSize = 2 + digits;
    std::size_t length = 0;
    for (std::size_t i = 2; i < headerSize; ++i) {
        if (i >= head.size()) return {State::Header, 0};
        if (!isDigit(head[i])) return {State::NotABlock, 0};
        length = length * 10 + static_cast<std::size_t>(head[i] - '0');
    }
    return {State::Known, headerSize + length + kBlockLineEnd.size()};
}

}  // namespace quelvor::framing
