// Board, chain and channel addressing of the beamformer boxes (see layout.h).
#include "qrndev/arraybase/layout.h"

#include <fmt/format.h>

#include <cstdint>

namespace quelvor::arraybase {

QUELVOR_DEFINE_ENUM(ICMode, "_ICMode", "qrndev.arraybase", Enum, QUELVOR_ICMODE_MEMBERS)
QUELVOR_DEFINE_ENUM(TCField, "TCField", "qrndev.arraybase", Enum, QUELVOR_TCFIELD_MEMBERS)
QUELVOR_DEFINE_ENUM(ChField, "_ChField", "qrndev.arraybase", Enum, QUELVOR_CHFIELD_MEMBERS)

const char* nameOf(ICMode m) {
    return enumInfo(m).memberName(static_cast<int>(m));
}
const char* nameOf(ChField f) {
    return enumInfo(f).memberName(static_cast<int>(f));
}

int Layout::icsOnChain(int chain) const {
    // Any chain index outside the map, negative included, counts as holding no ICs.
    if (chain < 0 || chain >= chainCount()) return 0;
    return chainIcMap[static_cast<std::size_t>(chain)];
}

int Layout::totalIcs() const {
    int n = 0;
    for (int c : chainIcMap) n += c;
    return n;
}

int Layout::globalIc(int chain, int ic) const {
    int base = 0;
    // Adds up the ICs of the chains before `chain`. With map [2,3], globalIc(1, 1) is 2 + 1 = 3;
    // `ic` is not checked against the chain.
    for (int c = 0; c < chain && c < chainCount(); ++c)
        base += chainIcMap[static_cast<std::size_t>(c)];
    return base + ic;
}

namespace {

// The chain holding device-wide IC g, walking the chains with a running total.
bool findChain(const Layout& layout, std::int64_t g, int& chain, int& ic) {
    std::int64_t total = 0;
    // With map [2,3] and g = 3, chain 0 ends at total 2 and chain 1 at total 5. So g lands on
    // chain 1, IC 3 - 2 = 1. A negative g stops at chain 0 with a negative IC.
    for (int k = 0; k < layout.chainCount(); ++k) {
        const int m = layout.chainIcMap[static_cast<std::size_t>(k)];
        total += m;
        if (g < total) {
            chain = k;
            ic = static_cast<int>(g - (total - m));
            return true;
        }
    }
    chain = 0;
    ic = 0;
    return false;
}

// Truncating division, as int(a / b) of Python's true quotient.
std::int64_t truncDiv(std::int64_t a, std::int64_t b) {
    // C++ integer division truncates toward zero, so truncDiv(-1, 4) is 0.
    return a / b;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    // The remainder takes the sign of b, as Python's % does: floorMod(-1, 4) is 3.
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

}  // namespace

ChannelMapping mapChannel(const Layout& layout, std::int64_t channel, std::int64_t board) {
    ChannelMapping out;
    const std::int64_t total = layout.totalChannels();
    const std::int64_t perBoard = static_cast<std::int64_t>(layout.icPerBoard) * layout.chPerIc;
    // With no channels the division and modulo below would divide by zero, so nothing maps.
    if (total <= 0 || layout.chPerIc <= 0) {
        out.valid = false;
        return out;
    }
    // Only numbers above the count are reduced: with total 16, channel 20 becomes 4, while 16
    // itself stays.
    if (channel > total) {
        out.reducedFrom = channel;
        channel = floorMod(channel, total);
    }
    out.channel = static_cast<int>(channel);
    // A number far outside the numbering (beyond 2**31 here, where the arithmetic below could
    // leave 64 bits) maps nowhere; the channel is at most the count by now.
    constexpr std::int64_t kFar = std::int64_t{1} << 31;
    std::int64_t n = channel;
    // With a board given, both numbers are bounded before (board - 1) * perBoard + channel is
    // formed. Without a board, only INT64_MIN is refused, because its n - 1 would overflow.
    if (board != -1 ? channel <= -kFar || board <= -kFar || board >= kFar : channel == INT64_MIN) {
        out.found = out.valid = false;
        return out;
    }
    if (board != -1) n = (board - 1) * perBoard + channel;
    // Take 2 boards of 2 ICs, 4 channels per IC and map [2,2]. Channel 3 on board 2 gives n = 8 +
    // 3 = 11 and g = 10 / 4 = 2, which is chain 1, IC 0, channel 10 mod 4 = 2.
    const std::int64_t g = truncDiv(n - 1, layout.chPerIc);
    int chain = 0, ic = 0;
    out.found = findChain(layout, g, chain, ic);
    out.addr = {chain, ic, static_cast<int>(floorMod(n - 1, layout.chPerIc))};
    // Outside the numbering the arithmetic above lands on a negative or foreign IC index.
    out.valid = channel >= 0 && (board == -1 || (board >= 1 && board <= layout.numBoard)) &&
                g >= 0 && layout.chainCount() > 0 && ic >= 0 && layout.icsOnChain(chain) > ic;
    // An invalid mapping carries the zero address rather than the computed one.
    if (!out.valid) out.addr = {};
    return out;
}

BoardMapping mapBoard(const Layout& layout, std::int64_t board) {
    BoardMapping out;
    std::int64_t g = 0;
    // A board far outside the numbering (beyond 64 bits once multiplied) maps nowhere.
    if (__builtin_mul_overflow(board, layout.icPerBoard, &g) || g == INT64_MIN) {
        out.valid = false;
        return out;
    }
    // g is the index of the board's last IC: with 2 ICs per board, board 2 gives 2 * 2 - 1 = 3.
    g -= 1;
    const bool found = findChain(layout, g, out.chain, out.ic);
    out.valid = found && g >= 0 && board >= 1 && board <= layout.numBoard;
    if (!out.valid) out.chain = out.ic = 0;
    return out;
}

std::optional<std::string> checkBoard(const Layout& layout, const support::Whole& board,
                                      bool allowAll) {
    // Whole compares at any size, so a huge board number is refused and quoted as given.
    if ((allowAll && board == -1) || (board >= 1 && board <= layout.numBoard)) return std::nullopt;
    return fmt::format("Invalid board: {}, valid boards are 1 to {}{}", board.text(),
                       layout.numBoard, allowAll ? " or -1" : "");
}

std::optional<std::string> checkChannelBoard(const Layout& layout, const support::Whole& channel,
                                             const support::Whole& board, bool allowAllChannels) {
    // The board is checked first, always with -1 allowed, and its refusal takes precedence.
    if (auto bad = checkBoard(layout, board, true)) return bad;
    const std::int64_t count = board == -1
                                   ? layout.totalChannels()
                                   : static_cast<std::int64_t>(layout.icPerBoard) * layout.chPerIc;
    if ((allowAllChannels && channel == 0) || (channel >= 1 && channel <= count)) {
        // A number in range is also mapped, and refused if the layout gives it no valid address;
        // channel 0 is checked as channel 1.
        const ChannelMapping m = mapChannel(layout, channel == 0 ? 1 : channel.held(), board);
        if (m.valid) return std::nullopt;
    }
    return fmt::format("Invalid channel: {}, valid channels are 1 to {}", channel.text(), count);
}

}  // namespace quelvor::arraybase
