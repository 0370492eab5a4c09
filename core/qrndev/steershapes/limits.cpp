// The sources of the fast-beam records' limits.
#include "qrndev/steershapes/limits.h"

#include <atomic>

#include "qrndev/constants.h"

namespace quelvor::steershapes {

namespace c = qrndev::constants;

namespace {

class CompiledLimits final : public PatternLimits {
public:
    Value bound(Bound which) const override {
        switch (which) {
            case Bound::RfFreqMinKhz:
                return Value(c::kStrellDuoRfFreqMinKhz);
            case Bound::RfFreqMaxKhz:
                return Value(c::kStrellDuoRfFreqMaxKhz);
            case Bound::ThetaMaxDeg:
                return Value(c::kStrellDuoThetaMaxDeg);
            case Bound::PhiMaxDeg:
                return Value(c::kPhiMaxDeg);
            case Bound::AzMaxDeg:
                return Value(c::kStrellDuoAzMaxDeg);
            case Bound::ElMaxDeg:
                return Value(c::kStrellDuoElMaxDeg);
        }
        return Value();
    }
    std::pair<Value, Value> range(Range which) const override {
        const auto& pair = which == Range::ComGainMinMaxDb ? c::kStrellDuoComGainMinMaxDb
                                                           : c::kStrellDuoEleGainMinMaxDb;
        return {Value(pair.first), Value(pair.second)};
    }
};

std::atomic<const PatternLimits*> g_installed{nullptr};

}  // namespace

const PatternLimits& compiledLimits() {
    static const CompiledLimits compiled;
    return compiled;
}

const PatternLimits& patternLimits() {
    if (const PatternLimits* s = g_installed.load(std::memory_order_acquire)) return *s;
    return compiledLimits();
}

void setPatternLimits(const PatternLimits* source) {
    g_installed.store(source, std::memory_order_release);
}

}  // namespace quelvor::steershapes
