// The sources of the fast-beam records' limits.
#include "qrndev/steershapes/limits.h"

#include <atomic>

namespace quelvor::steershapes {

namespace c = qrndev::constants;

namespace {

// Serves the limits that pattern checks read: an installed source when a program has set one, else
// a built-in source that wraps qrndev::constants::limit for each bound and range. setPatternLimits
// swaps the installed pointer, and patternLimits reads it on every call.
class CompiledLimits final : public PatternLimits {
public:
    Value bound(Bound which) const override { return Value(c::limit(which).value); }
    std::pair<Value, Value> range(Range which) const override {
        const auto& pair = c::limit(which).value;
        return {Value(pair.first), Value(pair.second)};
    }
};

std::atomic<const PatternLimits*> g_installed{nullptr};

}  // namespace

const PatternLimits& compiledLimits() {
    // Built on the first call and shared by every later one.
    static const CompiledLimits compiled;
    return compiled;
}

const PatternLimits& patternLimits() {
    // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
    // source's construction.
    if (const PatternLimits* s = g_installed.load(std::memory_order_acquire)) return *s;
    return compiledLimits();
}

void setPatternLimits(const PatternLimits* source) {
    g_installed.store(source, std::memory_order_release);
}

}  // namespace quelvor::steershapes
