// The channel configuration stores of a beamformer box as typed nested vectors: per RF mode (TX,
// RX), per polarisation plane (one, or HORIZON and VERTICAL), per field, indexed
// [chain][IC on the chain][channel]; the common step has no channel level. The user side holds
// dB and degrees, the device side integral steps; both share this shape, so one conversion
// writes the other and the chain command reads either.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "qrndev/arraybase/layout.h"
#include "support/value.h"

namespace quelvor::arraybase {

using ChannelGrid = std::vector<std::vector<std::vector<double>>>;  // [chain][ic][ch]
using IcGrid = std::vector<std::vector<double>>;                    // [chain][ic]

struct PlaneConfig {
    ChannelGrid disable;
    ChannelGrid phase;
    ChannelGrid gain;
    IcGrid comStep;

    // Every value 0, one chain entry per element of the chain map.
    static PlaneConfig zeros(const Layout& layout);
    ChannelGrid& channelField(ChField f);
    const ChannelGrid& channelField(ChField f) const;
    // The plane has exactly the chains, ICs and channels of the layout.
    bool fits(const Layout& layout) const;
    friend bool operator==(const PlaneConfig&, const PlaneConfig&) = default;
};

// One RF mode: one plane, or HORIZON then VERTICAL.
struct ModeConfig {
    std::vector<PlaneConfig> planes;
    friend bool operator==(const ModeConfig&, const ModeConfig&) = default;
};

// The RF modes that have configurations, in store order.
inline constexpr std::array<ICMode, 2> kStoreModes{ICMode::TX, ICMode::RX};
inline constexpr std::array<const char*, 2> kPlaneNames{"HORIZON", "VERTICAL"};

struct ConfigStore {
    std::vector<ModeConfig> modes;  // empty until start-up builds it; else TX, RX

    static ConfigStore zeros(const Layout& layout);
    bool built() const { return modes.size() == kStoreModes.size(); }
    // The mode's entry, or nullptr for a mode the store does not hold (STANDBY, SLEEP).
    ModeConfig* mode(ICMode m);
    const ModeConfig* mode(ICMode m) const;
    friend bool operator==(const ConfigStore&, const ConfigStore&) = default;
};

// A number given for a store, which keeps numbers as floats: its float. An integer that no float
// holds exactly (beyond 2**53, say 2**63 + 1) is refused with ValueError naming the store's
// `field`, so that every number read back is the number put in.
double storedNumber(const support::Value& number, std::string_view field);

// Temperature compensation: [chain][IC position] -> TXC, TXQ, RXC, RXQ.
using TcValues = std::array<std::int64_t, 4>;
using TcConfig = std::vector<std::vector<TcValues>>;

// The default of a device class: one entry per IC of every chain, each a copy of `perIc`.
TcConfig defaultTc(const Layout& layout, const TcValues& perIc);

}  // namespace quelvor::arraybase
