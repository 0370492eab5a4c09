// The shape of a beamformer box and the one mapping between the numbers a script uses (boards
// and channels from 1, board -1 for the whole device) and the indexes of the SPI chains, the ICs
// on a chain and the channels of an IC (all from 0). Plain data and functions, no I/O, so the
// addressing rules can be tested on their own and every index is checked before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/enums.h"
#include "support/pyint.h"

namespace quelvor::arraybase {

// The IC's RF mode as the chain commands carry it; the name keys the configuration stores.
#define QUELVOR_ICMODE_MEMBERS(X) X(STANDBY, 0) X(TX, 1) X(RX, 2) X(SLEEP, 3)
QUELVOR_DECLARE_ENUM(ICMode, int, QUELVOR_ICMODE_MEMBERS)

// The four temperature-compensation values of one IC, in the order the TC command carries them.
#define QUELVOR_TCFIELD_MEMBERS(X) X(TXC, 0) X(TXQ, 1) X(RXC, 2) X(RXQ, 3)
QUELVOR_DECLARE_ENUM(TCField, int, QUELVOR_TCFIELD_MEMBERS)

// The fields of a channel configuration, in the order the single-polarisation chain command
// carries them for each IC.
#define QUELVOR_CHFIELD_MEMBERS(X) X(DISABLE, 0) X(PHASE, 1) X(GAIN, 2) X(COM_STEP, 3)
QUELVOR_DECLARE_ENUM(ChField, int, QUELVOR_CHFIELD_MEMBERS)

const char* nameOf(ICMode m);
const char* nameOf(ChField f);

// What a family class sets: boards, ICs and channels, the SPI chains and the IC write order.
struct Layout {
    int numBoard = 1;
    int icPerBoard = 1;
    int chPerIc = 4;
    int chPerRow = 4;
    int numPolarization = 1;
    int beamStorageLimit = 64;
    int beamSavingCount = 2;
    std::vector<int> chainIcMap;  // ICs on each chain, in chain order
    std::vector<int> icOrder{0};  // IC position written at each place of a chain command

    int totalChannels() const { return numBoard * icPerBoard * chPerIc; }
    // The channels of an IC as a size: a count of 0 or less holds none, as a list repeated that
    // many times holds nothing.
    std::size_t channelsPerIc() const {
        return chPerIc > 0 ? static_cast<std::size_t>(chPerIc) : 0;
    }
    int chainCount() const { return static_cast<int>(chainIcMap.size()); }
    int icsOnChain(int chain) const;  // 0 for a chain that does not exist
    int totalIcs() const;
    // The device-wide index of IC `ic` on chain `chain` (chains laid end to end).
    int globalIc(int chain, int ic) const;
};

struct ChainAddress {
    int chain = 0;
    int ic = 0;
    int ch = 0;
};

// The channel mapping of a (channel, board) pair. A channel number above the device's count is
// reduced modulo the count (`reducedFrom` then holds the number given); an IC index that no
// chain holds maps to chain 0, IC 0 (`found` false). The result's indexes are always valid
// store indexes of the layout when `valid` is true; inputs outside the numbering (a negative
// channel, board 0 or below -1, a board beyond the count) give `valid` false.
struct ChannelMapping {
    ChainAddress addr;
    int channel = 0;                          // the channel number after the reduction
    std::optional<std::int64_t> reducedFrom;  // the number as given
    bool found = true;
    bool valid = true;
};
ChannelMapping mapChannel(const Layout& layout, std::int64_t channel, std::int64_t board);

// The (chain, IC) of a board's IC; `valid` false for a board outside 1..numBoard.
struct BoardMapping {
    int chain = 0;
    int ic = 0;
    bool valid = true;
};
BoardMapping mapBoard(const Layout& layout, std::int64_t board);

// Why a caller's channel or board number is refused before anything is stored or sent, or
// nothing when it lies in the numbering: board -1 or 1..numBoard; channel 1..count (0 allowed
// where the caller means "all channels"). The refusal names the number as given, of any size.
std::optional<std::string> checkChannelBoard(const Layout& layout, const support::Whole& channel,
                                             const support::Whole& board, bool allowAllChannels);
std::optional<std::string> checkBoard(const Layout& layout, const support::Whole& board,
                                      bool allowAll);

}  // namespace quelvor::arraybase
