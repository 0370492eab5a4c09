// Sizing of a definite-length block reply, and the blocks a host sends.
#include "framing/definite_block.h"

#include <stdexcept>

namespace quelvor::framing {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

BlockNeed blockNeed(std::string_view head) {
    using State = BlockNeed::State;
    // Anything that does not start with "#" is taken as the whole reply.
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
    // Example: "#3128" gives 2 + 3 header bytes, 128 data bytes and 2 line-end bytes, a total of
    // 135, while "#", "#3" and "#31" give Header until all three length digits have arrived.
    return {State::Known, headerSize + length + kBlockLineEnd.size()};
}

std::string blockHeader(std::size_t length) {
    const std::string count = std::to_string(length);
    // The count of digits is itself a single character, so a length of ten or more digits cannot
    // be stated.
    if (count.size() > 9) throw std::length_error("a definite-length block holds at most 9 digits");
    return "#" + std::to_string(count.size()) + count;
}

std::string definiteBlock(std::string_view data) {
    std::string out = blockHeader(data.size());
    out.append(data);
    return out;
}

std::string littleEndianWords(std::span<const std::uint32_t> words) {
    std::string out;
    out.reserve(words.size() * 4);
    // Example: the word 0x01020304 becomes the bytes 04 03 02 01.
    for (std::uint32_t w : words)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>((w >> shift) & 0xFF));
    return out;
}

}  // namespace quelvor::framing
