// The definite-length block of IEEE 488.2 as a reply: "#", one digit n (1 to 9), n decimal
// digits giving the data length L, the L data bytes, then the reply's line end. A block whose
// data holds CR, LF or zero bytes can only be read by its declared length, never up to a line
// break, and one receive may hold only part of it. Pure code: how many bytes the reply that
// begins with the given bytes needs in all.
#pragma once

#include <cstddef>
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

}  // namespace quelvor::framing
