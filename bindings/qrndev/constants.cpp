// quelvor.qrndev.constants: the limits of the dual-polarisation box, one attribute per row of
// the limits table (qrndev/constants.h says what each is and why it has its value), and the source
// the fast-beam records read them from: the package's constants module, read at every check, so
// that a value a script sets there applies from the next check on.
#include "qrndev/constants.h"

#include "qrndev/steershapes/limits.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/gil.h"

namespace quelvor::bindings {

namespace c = qrndev::constants;
using steershapes::Bound;
using steershapes::Range;
using support::Value;

namespace {

constexpr const char* kModule = "quelvor.qrndev.constants";

// The attributes of the constants module as they stand at each read; the module (imported at
// the first read, when the package is loaded) and the attribute names are kept for the
// interpreter's life. While the interpreter is shutting down, the compiled limits answer.
class ModuleLimits final : public steershapes::PatternLimits {
public:
    Value bound(Bound which) const override {
        if (!pythonAlive()) return steershapes::compiledLimits().bound(which);
        GilAcquire gil;
        return numberOrValue(attribute(c::limit(which).name));
    }
    std::pair<Value, Value> range(Range which) const override {
        if (!pythonAlive()) return steershapes::compiledLimits().range(which);
        GilAcquire gil;
        nb::object pair = attribute(c::limit(which).name);
        return {numberOrValue(pair[0]), numberOrValue(pair[1])};
    }

private:
    static nb::object attribute(const char* name) {
        static PyObject* module = nullptr;
        if (!module) module = nb::module_::import_(kModule).release().ptr();
        return nb::getattr(nb::handle(module), name);
    }
};

}  // namespace

void bindConstants(nb::module_& m) {
    const auto pair = [](auto p) { return nb::make_tuple(p.first, p.second); };
    for (const c::BoundLimit& b : c::kBounds) m.attr(b.name) = b.value;
    for (const c::RangeLimit& r : c::kRanges) m.attr(r.name) = pair(r.value);
    m.attr("STRELLDUO_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB") =
        pair(c::kStrellDuoRestrictedComEleGainMinMaxDb);
    static const ModuleLimits fromModule;
    steershapes::setPatternLimits(&fromModule);
}

}  // namespace quelvor::bindings
