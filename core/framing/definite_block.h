// The definite-length block of IEEE 488.2: "#", one digit n (1 to 9), n decimal digits giving
// the data length L, then the L data bytes. A block whose data holds CR, LF or zero bytes can
// only be read by its declared length, never up to a line break, and one receive may hold only
// part of it. Pure code: how many bytes a reply that begins with the given bytes needs in all,
// and the blocks a host sends (a header in front of binary data, rows of 32-bit words).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quelvor::framing {

// The line end that follows a block's data in a reply.
inline constexpr std::string_view kBlockLineEnd = "\r\n";

struct BlockNeed {
    enum class State {
        NotABlock,  // the bytes cannot begin a block: the reply is what was received
        Header,     // a block's header is not complete yet: read on
        Known,      // the reply's whole size is known: `total`
    };
    State state = State::NotABlock;
    // Header, data and line end, in bytes (State::Known only).
    std::size_t total = 0;
};

// What a reply that begins with `head` needs: nothing more (not a block), more of its header,
// or a known total size.
BlockNeed blockNeed(std::string_view head);

// The header of a block of `length` data bytes: "#", the number of digits of the length, the
// length in decimal ("#3128" for 128 bytes, "#10" for none). Throws std::length_error for a
// length of more than nine digits, which no header can declare.
std::string blockHeader(std::size_t length);
// A whole block: its header and the data.
std::string definiteBlock(std::string_view data);

// Each word as four bytes, least significant first, in order and without gaps.
std::string littleEndianWords(std::span<const std::uint32_t> words);

}  // namespace quelvor::framing
