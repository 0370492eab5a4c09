// What the binding files of quelvor.qrndev.arraybase share: Strell's trampoline (the operations a
// script's subclass may replace where the core calls them through the object), the stores as
// Python data, and the binding of the fields.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/tuple.h>

#include "qrndev/arraybase/strell.h"
#include "support/device_class.h"
#include "support/gil.h"
#include "support/value_caster.h"
#include "support/value_py.h"

namespace quelvor::bindings {

namespace nb = nanobind;

// Each override is called only where the script's class defines the operation (nanobind's
// look-up, or the class attribute for hooks the library does not define); otherwise the core's
// own runs. The checks of each answer (a two-value class information, a RetType) are the
// binding's: they are about the script's object.
class StrellTrampoline : public DeviceTrampoline<arraybase::Strell> {
public:
    using DeviceTrampoline<arraybase::Strell>::DeviceTrampoline;

    linkhub::Reply initBF() override;
    std::pair<std::string, std::string> currentDevClassInfo() override;
    commonkit::RetPtr getRFMode() override { QUELVOR_OVERRIDE("getRFMode", getRFMode); }
    bool getRFModeIsBase() const override { return false; }
    commonkit::RetPtr setFastParallelMode(bool enable) override {
        QUELVOR_OVERRIDE("setFastParallelMode", setFastParallelMode, enable);
    }
    commonkit::RetPtr getFastParallelMode() override {
        QUELVOR_OVERRIDE("getFastParallelMode", getFastParallelMode);
    }
    std::tuple<int, int, int> getRFLayout() override;
    arraybase::ICMode icModeOf(const support::Value& member) override {
        QUELVOR_OVERRIDE("_getICRFMode", icModeOf, member);
    }
    commonkit::RetPtr storeBeamCheck(qrnpublic::RFMode mode, const support::Value& gain,
                                     const support::Value& theta, const support::Value& phi,
                                     const support::Value& polar) override {
        QUELVOR_OVERRIDE("_checkBeam", storeBeamCheck, mode, gain, theta, phi, polar);
    }
    commonkit::RetPtr storeIcGainCheck(qrnpublic::RFMode mode, std::int64_t boardIdx,
                                       const support::Value& gains,
                                       const support::Value& commonGain) override {
        QUELVOR_OVERRIDE("_checkIcChannelGain", storeIcGainCheck, mode, boardIdx, gains,
                         commonGain);
    }
    std::int64_t convertSlots(const support::Value& slots) override;
    commonkit::RetPtr constructDefaultAAKit() override;
    commonkit::RetPtr frequencyList() override;
};

using StrellClass = nb::class_<arraybase::Strell, qrndev::Device, StrellTrampoline>;

// An RF mode argument as the core reads it: which kind of object the caller gave, its value and
// name (see arraybase::ModeGiven).
arraybase::ModeGiven modeGiven(nb::handle mode);

// The plane argument `polar` of an operation `func`: a POL member or its value, as the flag
// value (TypeError naming the argument for anything else; ValueError for a value of no member).
int polarOf(nb::handle h, const char* func);
// The same where the operation takes None for no plane: None gives 0.
int polarOrNoneOf(nb::handle h, const char* func);

// ---- the stores as Python data ----------------------------------------------------------------

// A stored number as Python shows it: where asInt, int(v) of any size (a value that is not a
// number or infinite stays the float it is), else a float.
nb::object number(double v, bool asInt);
nb::list channelGrid(const arraybase::ChannelGrid& g, bool ints);
nb::dict planeDict(const arraybase::PlaneConfig& p, bool ints);
arraybase::ModeConfig modeFrom(nb::handle d, int planes);
// Writes the phases of converted configurations back into the caller's dicts.
void phasesBack(const arraybase::ModeConfig& m, nb::handle d, int planes);

// The fields that a family class sets and that scripts read and write, bound from tables of
// fields in two groups (in the class's definition order): the layout, stores, frequency, RF
// mode and managers; then the settings (accepted types, table flags, dump limits).
void bindStrellFields(StrellClass& cls);
void bindStrellSettings(StrellClass& cls);

}  // namespace quelvor::bindings
