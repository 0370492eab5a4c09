// quelvor._native.qrndev.arraybase, Strell's fields: the layout a family class sets, the flags,
// the TC and configuration stores (as nested lists and dicts, copies: a script reads them, or
// replaces a whole store), the frequency, the RF mode and the table managers. Each kind of field
// is converted once; the fields themselves are rows of the tables below.
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cmath>

#include "qrndev/arraybase_py.h"
#include "qrndev/arraybase_tables.h"
#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/pytext.h"
#include "support/sequence_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

namespace ab = arraybase;
using ab::Strell;
using support::Value;

// ---- the stores as Python data ------------------------------------------------------------------

nb::object number(double v, bool asInt) {
    // With asInt the value goes through support::truncOrKept before conversion; otherwise it
    // always comes back as a Python float, even when it is whole, such as 3.0.
    if (asInt) return toPython(support::truncOrKept(v));
    return nb::float_(v);
}

// Builds a fresh chain -> IC -> channel nest of lists. A value takes the integer path when ints is
// set or when it is whole: with ints false, 2.0 takes the int path while 2.5 stays a float.
nb::list channelGrid(const ab::ChannelGrid& g, bool ints) {
    nb::list chains;
    for (const auto& c : g) {
        nb::list ics;
        for (const auto& ic : c) {
            nb::list chs;
            for (double v : ic) chs.append(number(v, ints || v == std::trunc(v)));
            ics.append(chs);
        }
        chains.append(ics);
    }
    return chains;
}

nb::dict planeDict(const ab::PlaneConfig& p, bool ints) {
    nb::dict d;
    // DISABLE always uses the integer path whatever ints says; PHASE and GAIN follow the store's
    // flag.
    d["DISABLE"] = channelGrid(p.disable, true);
    d["PHASE"] = channelGrid(p.phase, ints);
    d["GAIN"] = channelGrid(p.gain, ints);
    nb::list com;
    for (const auto& c : p.comStep) {
        nb::list ics;
        // COM_STEP is a chain -> IC nest, one level shallower than the channel grids, and its
        // values always take the integer path.
        for (double v : c) ics.append(number(v, true));
        com.append(ics);
    }
    d["COM_STEP"] = com;
    return d;
}

namespace {

// A one-plane mode is the plane's dict itself; with more planes it is a dict keyed by
// ab::kPlaneNames in plane order, so plane i is named kPlaneNames[i].
nb::object modeObject(const ab::ModeConfig& m, bool ints) {
    if (m.planes.size() == 1) return planeDict(m.planes[0], ints);
    nb::dict planes;
    for (std::size_t i = 0; i < m.planes.size(); ++i)
        planes[ab::kPlaneNames[i]] = planeDict(m.planes[i], ints);
    return planes;
}

nb::dict storeDict(const ab::ConfigStore& s, bool ints) {
    nb::dict d;
    // An unbuilt store reads as an empty dict; storeFrom answers an empty mapping with a default
    // store.
    if (!s.built()) return d;
    // modes[0] is TX and modes[1] is RX; storeFrom pushes them in that same order.
    d["TX"] = modeObject(s.modes[0], ints);
    d["RX"] = modeObject(s.modes[1], ints);
    return d;
}

// A number put into a configuration store: an int goes to the store's own check (no float may
// stand for it); any other number is read as float() reads it.
double storedReal(nb::handle v, const char* arg) {
    // bool is an int subclass in Python, so it is excluded here: True goes to realOf like any
    // non-int number rather than to the store's integer check.
    if (PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr()))
        return ab::storedNumber(*numberGiven(v), arg);
    return realOf(v, {"config", arg});
}

ab::ChannelGrid gridFrom(nb::handle h) {
    ab::ChannelGrid g;
    // Each outer item becomes one chain and each inner item one value vector, so rows keep
    // whatever lengths the input has.
    for (nb::handle c : Taken(h)) {
        auto& chain = g.emplace_back();
        for (nb::handle ic : Taken(c)) {
            auto& vals = chain.emplace_back();
            for (nb::handle v : Taken(ic)) vals.push_back(storedReal(v, "value"));
        }
    }
    return g;
}

ab::PlaneConfig planeFrom(nb::handle d) {
    ab::PlaneConfig p;
    // The four keys are looked up with d[...], so a plane mapping without DISABLE, PHASE, GAIN or
    // COM_STEP raises at that lookup; planeDict writes exactly these four.
    p.disable = gridFrom(d["DISABLE"]);
    p.phase = gridFrom(d["PHASE"]);
    p.gain = gridFrom(d["GAIN"]);
    for (nb::handle c : Taken(d["COM_STEP"])) {
        auto& chain = p.comStep.emplace_back();
        for (nb::handle v : Taken(c)) chain.push_back(storedReal(v, "COM_STEP"));
    }
    return p;
}

ab::ConfigStore storeFrom(const Strell& s, nb::handle d) {
    ab::ConfigStore st;
    // Otherwise both TX and RX are required, and they are read with the device's current
    // numPolarization, so _num_polarization must be set before a store is assigned.
    if (nb::len(d) == 0) return st;
    st.modes.push_back(modeFrom(d["TX"], s.layout.numPolarization));
    st.modes.push_back(modeFrom(d["RX"], s.layout.numPolarization));
    return st;
}

// Each IC keeps at most four integers: later items are skipped unread, and missing ones stay zero
// from the value-initialised TcValues, so [1, 2] becomes [1, 2, 0, 0].
ab::TcConfig tcFrom(nb::handle h) {
    ab::TcConfig tc;
    for (nb::handle c : Taken(h)) {
        auto& chain = tc.emplace_back();
        for (nb::handle ic : Taken(c)) {
            ab::TcValues v{};
            std::size_t k = 0;
            for (nb::handle x : Taken(ic))
                if (k < 4) v[k++] = int64Of(x, {"_TC_config", "value"});
            chain.push_back(v);
        }
    }
    return tc;
}

// Only a real list is accepted, so a tuple raises a TypeError naming the property; each item is
// read as a 64-bit integer and then passed through cInt.
std::vector<int> intList(nb::handle h, const char* what) {
    if (!nb::isinstance<nb::list>(h))
        throw TypeError(std::string(what) + "() argument 'value' must be list, not " + typeName(h));
    std::vector<int> out;
    for (nb::handle v : Taken(h)) out.push_back(cInt(int64Of(v, {what, "value"})));
    return out;
}

// ---- the field tables ---------------------------------------------------------------------------

struct LayoutNumber {
    const char* name;
    int ab::Layout::* member;
};
// Each row pairs a Python attribute name with a pointer to an int member of ab::Layout, so one
// loop in bindStrellFields binds all seven as read/write properties.
constexpr LayoutNumber kLayoutNumbers[] = {
    {"_num_board", &ab::Layout::numBoard},
    {"_num_ic_per_board", &ab::Layout::icPerBoard},
    {"_num_channel_per_ic", &ab::Layout::chPerIc},
    {"_num_channel_per_row", &ab::Layout::chPerRow},
    {"_num_polarization", &ab::Layout::numPolarization},
    {"_beam_storage_limit", &ab::Layout::beamStorageLimit},
    {"_beam_saving_count", &ab::Layout::beamSavingCount},
};

struct LayoutList {
    const char* name;
    std::vector<int> ab::Layout::* member;
};
// Both rows are set through intList, which takes the row's name for its error messages.
constexpr LayoutList kLayoutLists[] = {
    {"_chain_ic_map", &ab::Layout::chainIcMap},
    {"_ic_order", &ab::Layout::icOrder},
};

// Flags are set by their truth value.
struct Flag {
    const char* name;
    bool Strell::* member;
};
constexpr Flag kFlags[] = {
    {"_pre_load_table", &Strell::preLoadTable},
    {"_load_beam_table", &Strell::loadBeamTable},
};

// A TC store and its stand-in as lists (a two-polarisation device's, per plane): a value set
// on such a device is kept as the lists it is; otherwise it is read as four integers per IC.
struct TcStore {
    const char* name;
    ab::TcConfig Strell::* member;
    Value Strell::* lists;
    Value (Strell::*value)() const;
};
// The name _TC_config_defalut is used as it stands; each row gives the typed store, the Value kept
// as lists, and the getter that a read calls.
constexpr TcStore kTcStores[] = {
    {"_TC_config_defalut", &Strell::tcDefault, &Strell::tcPlanesDefault, &Strell::tcDefaultValue},
    {"_TC_config", &Strell::tcConfig, &Strell::tcPlanes, &Strell::tcValue},
};

// The device side holds integral steps; the user side shows whole values as integers only.
struct ConfigField {
    const char* name;
    ab::ConfigStore Strell::* member;
    bool integral;
};
// _dev_config always shows integer values; _ui_config shows only whole values as integers, through
// channelGrid's trunc test.
constexpr ConfigField kConfigStores[] = {
    {"_dev_config", &Strell::devConfig, true},
    {"_ui_config", &Strell::uiConfig, false},
};

struct ManagerField {
    const char* name;
    nb::object (*get)(const Strell&);
    void (*set)(Strell&, nb::handle);
};
// Each row names the free functions a manager property forwards to; the lambdas in
// bindStrellFields only adapt them.
constexpr ManagerField kManagers[] = {
    {"_cali_mgt", &calibrationObject, &setCalibration},
    {"_aakit_mgt", &kitObject, &setKit},
    {"_beam_mgt", &beamsObject, &setBeams},
};

// The accepted device types: QRNDevType member -> its number, in order.
nb::dict supportDevTypes(const Strell& s) {
    // Keys are the QRNDevType members made from each stored number and values are the numbers, in
    // stored order; a repeated number ends up as one key.
    nb::dict d;
    for (std::int64_t t : s.supportDevTypes)
        d[toPython(Value(static_cast<qrnpublic::QRNDevType>(t)))] = t;
    return d;
}

void setSupportDevTypes(Strell& s, nb::handle d) {
    // Cleared first, so the mapping replaces the old list; only the values d[k] are stored, each
    // checked by within64, and a failure part-way leaves just the values read before it.
    s.supportDevTypes.clear();
    for (nb::handle k : Taken(d))
        s.supportDevTypes.push_back(within64(intOf(d[k]), "_support_dev_types"));
}

}  // namespace

// Mirrors modeObject: with more than one plane the mapping must hold every name in
// ab::kPlaneNames, otherwise it is the single plane itself.
ab::ModeConfig modeFrom(nb::handle d, int planes) {
    ab::ModeConfig m;
    if (planes > 1) {
        for (const char* name : ab::kPlaneNames) m.planes.push_back(planeFrom(d[name]));
    } else {
        m.planes.push_back(planeFrom(d));
    }
    return m;
}

// Writes the mode's phases into an existing Python structure in place, each through number(...,
// true); the target's PHASE lists must already have every chain, IC and channel index the mode
// has.
void phasesBack(const ab::ModeConfig& m, nb::handle d, int planes) {
    for (std::size_t p = 0; p < m.planes.size(); ++p) {
        // Borrowing d lets a one-plane device use the same plane handle as the per-plane lookup.
        nb::object plane = planes > 1 ? nb::object(d[ab::kPlaneNames[p]]) : nb::borrow(d);
        nb::object phase = plane["PHASE"];
        for (std::size_t c = 0; c < m.planes[p].phase.size(); ++c)
            for (std::size_t i = 0; i < m.planes[p].phase[c].size(); ++i)
                for (std::size_t j = 0; j < m.planes[p].phase[c][i].size(); ++j)
                    phase[nb::int_(c)][nb::int_(i)][nb::int_(j)] =
                        number(m.planes[p].phase[c][i][j], true);
    }
}

// Each table becomes properties in one loop; a row's member pointer and name are captured into its
// lambdas, so every property of a table shares one getter and setter shape.
void bindStrellFields(StrellClass& cls) {
    for (const LayoutNumber& f : kLayoutNumbers)
        cls.def_prop_rw(
            f.name, [m = f.member](const Strell& s) { return s.layout.*m; },
            [m = f.member](Strell& s, Index<int> v) { s.layout.*m = v; },
            QUELVOR_ACCESSORS(Strell, f.name));
    for (const LayoutList& f : kLayoutLists)
        cls.def_prop_rw(
            f.name, [m = f.member](const Strell& s) { return s.layout.*m; },
            [m = f.member, name = f.name](Strell& s, nb::handle v) {
                // intList rejects anything but a list, None included, which
                // nb::arg("value").none() lets reach this setter.
                s.layout.*m = intList(v, name);
            },
            QUELVOR_ACCESSORS(Strell, f.name), nb::arg("value").none());
    for (const TcStore& f : kTcStores)
        cls.def_prop_rw(
            f.name,
            [get = f.value](const Strell& s) {
                // The getter's Value is converted and borrowed as a list whatever the device's
                // plane count.
                return nb::borrow<nb::list>(toPython((s.*get)()));  // always nested lists
            },
            [m = f.member, lists = f.lists, name = f.name](Strell& s, nb::handle v) {
                // On a per-plane device the list is kept as a Value and the typed store is left as
                // it was; otherwise the list is parsed into the typed store and the Value is reset
                // to empty.
                if (s.tcPerPlane()) {
                    if (!nb::isinstance<nb::list>(v))
                        throw TypeError(std::string(name) + " must be a list, not " + typeName(v));
                    s.*lists = toValue(v);
                } else {
                    s.*m = tcFrom(v);
                    s.*lists = Value();
                }
            },
            QUELVOR_ACCESSORS(Strell, f.name), nb::arg("value").none());
    // The row's integral flag picks how values are shown; a write goes through storeFrom and so
    // depends on the current layout's numPolarization.
    for (const ConfigField& f : kConfigStores)
        cls.def_prop_rw(
            f.name,
            [m = f.member, ints = f.integral](const Strell& s) { return storeDict(s.*m, ints); },
            [m = f.member](Strell& s, nb::handle v) { s.*m = storeFrom(s, v); },
            QUELVOR_ACCESSORS(Strell, f.name), nb::arg("value").none());
    cls.def_prop_rw(
           "_freq", [](const Strell& s) { return toPython(s.freqValue()); },
           [](Strell& s, nb::handle v) {
               // freqIsInt keeps whether the number came as an int or bool beside its real value:
               // setting 28 stores 28.0 in freq with freqIsInt true, while setting 28.0 leaves it
               // false.
               const Value f = numberOf(v, {"_freq", "value"});
               s.freq = realOfNumber(f);
               s.freqIsInt = f.isInteger() || f.isBool();
           },
           QUELVOR_ACCESSORS(Strell, "_freq"), nb::arg("value").none())
        .def_prop_rw(
            "_aakit_name", [](const Strell& s) { return s.aakitName; },
            [](Strell& s, const std::string& v) { s.aakitName = v; },
            QUELVOR_ACCESSORS(Strell, "_aakit_name"))
        .def_prop_rw(
            "_rf_mode", [](const Strell& s) { return toPython(s.rfModeMember); },
            [](Strell& s, nb::handle v) { s.setRFModeAttribute(modeGiven(v)); },
            QUELVOR_ACCESSORS(Strell, "_rf_mode"), nb::arg("value").none());
    // None reaches each manager setter as well, because of nb::arg("value").none(); what it does
    // with it is that setter's choice.
    for (const ManagerField& f : kManagers)
        cls.def_prop_rw(
            f.name, [get = f.get](const Strell& s) { return get(s); },
            [set = f.set](Strell& s, nb::handle m) { set(s, m); },
            QUELVOR_ACCESSORS(Strell, f.name), nb::arg("value").none());
}

// Binds the device-type map, flags and dump limits; it is separate from bindStrellFields, and the
// class needs both for all of these properties.
void bindStrellSettings(StrellClass& cls) {
    cls.def_prop_rw("_supportDevTypes", &supportDevTypes, &setSupportDevTypes,
                    QUELVOR_ACCESSORS(Strell, "_supportDevTypes"), nb::arg("value").none());
    // Any object, None included, is accepted and stored as its truth value.
    for (const Flag& f : kFlags)
        cls.def_prop_rw(
            f.name, [m = f.member](const Strell& s) { return s.*m; },
            [m = f.member](Strell& s, nb::handle v) { s.*m = truth(v); },
            QUELVOR_ACCESSORS(Strell, f.name), nb::arg("value").none());
    // These take typed arguments, Index<std::size_t> and Real, so conversion happens in the
    // argument caster before the lambda writes s.dumpLimits.
    cls.def_prop_rw(
           "_dump_max_bytes", [](const Strell& s) { return s.dumpLimits.maxBytes; },
           [](Strell& s, Index<std::size_t> v) { s.dumpLimits.maxBytes = v; },
           QUELVOR_ACCESSORS(Strell, "_dump_max_bytes"))
        .def_prop_rw(
            "_dump_max_seconds", [](const Strell& s) { return s.dumpLimits.maxSeconds; },
            [](Strell& s, Real v) { s.dumpLimits.maxSeconds = v; },
            QUELVOR_ACCESSORS(Strell, "_dump_max_seconds"));
}

}  // namespace quelvor::bindings
