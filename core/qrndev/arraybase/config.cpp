// Shapes of the configuration stores (see config.h).
#include "qrndev/arraybase/config.h"

#include <string>

#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::arraybase {

PlaneConfig PlaneConfig::zeros(const Layout& layout) {
    PlaneConfig p;
    for (int ics : layout.chainIcMap) {
        // A negative IC count gives an empty chain. Each IC holds channelsPerIc() zeros, so chain
        // map [2,3] with 4 channels gives chains of 2 and 3 ICs of four zeros each.
        const auto n = static_cast<std::size_t>(ics < 0 ? 0 : ics);
        std::vector<std::vector<double>> chain(n, std::vector<double>(layout.channelsPerIc(), 0.0));
        p.disable.push_back(chain);
        p.phase.push_back(chain);
        p.gain.push_back(chain);
        p.comStep.emplace_back(n, 0.0);
    }
    return p;
}

ChannelGrid& PlaneConfig::channelField(ChField f) {
    // DISABLE and PHASE select their own grids; every other field selects gain.
    switch (f) {
        case ChField::DISABLE:
            return disable;
        case ChField::PHASE:
            return phase;
        default:
            return gain;
    }
}

const ChannelGrid& PlaneConfig::channelField(ChField f) const {
    // Reuses the non-const switch, which only picks a reference and changes nothing.
    return const_cast<PlaneConfig*>(this)->channelField(f);
}

bool PlaneConfig::fits(const Layout& layout) const {
    const auto chains = layout.chainIcMap.size();
    // Sizes are checked from the outside in: the chain count of every field, then the ICs per
    // chain, then the channels per IC.
    if (disable.size() != chains || phase.size() != chains || gain.size() != chains ||
        comStep.size() != chains)
        return false;
    for (std::size_t c = 0; c < chains; ++c) {
        const auto ics = static_cast<std::size_t>(layout.chainIcMap[c]);
        if (comStep[c].size() != ics) return false;
        for (const ChannelGrid* g : {&disable, &phase, &gain}) {
            if ((*g)[c].size() != ics) return false;
            for (const auto& ic : (*g)[c])
                if (ic.size() != layout.channelsPerIc()) return false;
        }
    }
    return true;
}

ConfigStore ConfigStore::zeros(const Layout& layout) {
    ConfigStore s;
    // Two planes (HORIZON, VERTICAL) when the layout has more than one polarisation, else one.
    // Each kStoreModes entry gets its own copies, so TX and RX hold separate grids.
    const std::size_t planes = layout.numPolarization > 1 ? kPlaneNames.size() : 1;
    for (std::size_t m = 0; m < kStoreModes.size(); ++m)
        s.modes.push_back(ModeConfig{std::vector<PlaneConfig>(planes, PlaneConfig::zeros(layout))});
    return s;
}

ModeConfig* ConfigStore::mode(ICMode m) {
    // Modes sit at fixed positions matching kStoreModes: TX at 0, RX at 1.
    if (!built()) return nullptr;
    if (m == ICMode::TX) return &modes[0];
    if (m == ICMode::RX) return &modes[1];
    return nullptr;
}

const ModeConfig* ConfigStore::mode(ICMode m) const {
    return const_cast<ConfigStore*>(this)->mode(m);
}

TcConfig defaultTc(const Layout& layout, const TcValues& perIc) {
    TcConfig tc;
    for (int ics : layout.chainIcMap)
        tc.emplace_back(static_cast<std::size_t>(ics < 0 ? 0 : ics), perIc);
    return tc;
}

double storedNumber(const support::Value& number, std::string_view field) {
    if (!number.isInteger()) return number.asFloat();
    const double d = support::pyIntToFloat(number);
    // 2**53 + 1 becomes the float 2**53, which differs from the given integer, so it is refused;
    // 2**53 itself passes.
    if (!(support::truncOrKept(d) == number))
        throw ValueError("config " + std::string(field) + " " + support::str(number) +
                         " cannot be stored exactly: the store keeps numbers as floats");
    return d;
}

}  // namespace quelvor::arraybase
