// The records of the dual-polarisation box's fast-beam tables: a phase beam of fast beam
// steering (FBS: an id, a mode, the RF frequency and a direction) and a gain entry of
// time-division beam switching (TDBS: an id, an enable flag, a common and an element gain).
//
// A record checks every assignment of a limited field against the box's limits, read at each
// check from their source (limits.h: the compiled values of qrndev/constants.h, or what a script
// set in the constants module), and refuses a value outside them with a ValueError that names
// the field, the range and the value; a refused assignment leaves the field as it was. Numbers are
// kept as they were given (an integer stays an integer), because the record's maps and messages
// show them so. The id, a phase beam's mode and a gain entry's enable flag are stored as given,
// without a check.
//
// A phase beam's mode names the field meant to hold its direction (theta_phi_deg in THETA_PHI,
// az_el_deg in AZ_EL); the record does not enforce that the field is set, nor that the other is
// empty: either may be None. Whoever sends a beam checks that it holds the direction its mode
// names (the box's upload refuses the whole table before it touches the device).
//
// Records know nothing of devices or results; the pattern store (qrndev/steerbank) holds them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/errors.h"
#include "support/value.h"

namespace quelvor::steershapes {

using support::Map;
using support::Value;

// Which field of a phase beam holds its direction. The value is that field's name.
enum class BeamMode { THETA_PHI, AZ_EL };
const char* beamModeName(BeamMode mode);   // "THETA_PHI", "AZ_EL"
const char* beamModeValue(BeamMode mode);  // "theta_phi_deg", "az_el_deg"

// A phase beam's mode as it was given: a BeamMode member, or any other value, kept as it is (such
// a mode names no direction field).
struct PatternMode {
    std::optional<BeamMode> member;
    Value other;
    PatternMode(BeamMode m) : member(m) {}  // NOLINT: a member is a mode
    static PatternMode of(Value v) {
        PatternMode m(BeamMode::THETA_PHI);
        m.member.reset();
        m.other = std::move(v);
        return m;
    }
    bool is(BeamMode m) const { return member == m; }
    friend bool operator==(const PatternMode& a, const PatternMode& b) {
        return a.member ? a.member == b.member : !b.member && a.other == b.other;
    }
};

// A direction as a record holds it: its two numbers in declaration order, (theta, phi) or
// (azimuth, elevation), in degrees, each an int or a float as given.
struct Angle {
    Value first;
    Value second;
    friend bool operator==(const Angle& a, const Angle& b) {
        return a.first == b.first && a.second == b.second;
    }
};

// A direction argument taken apart as the record takes it: the items of what was given, which
// must be exactly two (ValueError "too many values to unpack (expected 2)" or "not enough values
// to unpack (expected 2, got N)").
Angle unpackAngle(const support::List& items);
// The same for a direction given as a value of a map (a list or a tuple of two; TypeError for
// anything else, as unpacking it would raise).
Angle unpackAngle(const Value& value);

// A number as a record takes one: a bool, an int (of any size) or a float.
bool isNumber(const Value& v);
// A number of a record: Python's comparison of it with a number. TypeError for a value that is
// not a number ("'<=' not supported between instances of 'int' and 'str'").
double comparable(const Value& v);

// The protocol of every beam record: the pattern store creates, updates, serializes and
// rebuilds records through it without knowing their fields.
// Records are objects with identity (support::Object), so a result can carry the stored record
// itself to a script.
class BasePattern : public support::Object {
public:
    // The record class's name ("StrellDuoFBSPattern").
    virtual const char* className() const = 0;
    virtual Map serialize() const = 0;
    virtual bool equals(const BasePattern& other) const = 0;
    std::string typeName() const override { return className(); }
};
using PatternPtr = std::shared_ptr<BasePattern>;

// One phase beam of fast beam steering.
class FbsPattern : public BasePattern {
public:
    static constexpr const char* kClassName = "StrellDuoFBSPattern";

    // Checks the fields in declaration order (config_id and mode unchecked, then freq and each
    // direction that is not None) against the limits as they stand.
    FbsPattern(Value configId, PatternMode mode, Value freq, std::optional<Angle> thetaPhi = {},
               std::optional<Angle> azEl = {});

    // A record with the default values for an id: THETA_PHI, 28000000.0 kHz, theta and phi 0,
    // checked as construction checks.
    static std::shared_ptr<FbsPattern> create(Value configId);
    // The default records of ids 0 to count - 1, each handed to keep in order, as create makes
    // them. They hold the same checked values (only the id, which is not checked, differs), so
    // their checks are made once, before the first: a refusal raises before any is made.
    static void createDefaults(std::int64_t count,
                               const std::function<void(std::int64_t, PatternPtr)>& keep);
    // A record from a map that holds the directions as angle values under the field names:
    // mode THETA_PHI when "theta_phi_deg" is a key, else AZ_EL; "config_id" (KeyError when
    // missing), "freq" (0.0 when missing), "theta_phi_deg" ((0, 0) when missing) and
    // "az_el_deg" (None when missing). The flat keys serialize writes are not read.
    static std::shared_ptr<FbsPattern> fromDict(const Map& data);

    const char* className() const override { return kClassName; }
    // As a dataclass shows itself: the class name and every field.
    std::string repr() const override;
    // {"config_id", "freq", then "theta" and "phi" (THETA_PHI) or "az" and "el" (AZ_EL)}; any
    // other mode adds no direction. TypeError when the field the mode names is None.
    Map serialize() const override;
    bool equals(const BasePattern& other) const override;

    // Checks freq and the direction to be stored (theta_phi_deg when given, else az_el_deg),
    // then sets freq, empties both directions and stores the given one with its mode. Without a
    // direction both stay empty and the mode is kept. A refusal changes nothing.
    void updateElement(const Value& freq, std::optional<Angle> thetaPhi, std::optional<Angle> azEl);

    const Value& configId() const { return configId_; }
    const PatternMode& mode() const { return mode_; }
    const Value& freq() const { return freq_; }
    const std::optional<Angle>& thetaPhi() const { return thetaPhi_; }
    const std::optional<Angle>& azEl() const { return azEl_; }
    // The field an upload reads the direction from: theta_phi_deg in THETA_PHI, az_el_deg in
    // any other mode.
    const std::optional<Angle>& uploadDirection() const {
        return mode_.is(BeamMode::THETA_PHI) ? thetaPhi_ : azEl_;
    }

    void setConfigId(Value id) { configId_ = std::move(id); }
    void setMode(PatternMode mode) { mode_ = std::move(mode); }
    void setFreq(Value freq);
    void setThetaPhi(std::optional<Angle> value);
    void setAzEl(std::optional<Angle> value);

    // The field checks, each throwing ValueError with the record's message; each reads the
    // limits it needs as they stand (patternLimits()).
    static void checkFreq(const Value& freq);
    static void checkThetaPhi(const Angle& a);
    static void checkAzEl(const Angle& a);

private:
    struct Checked {};
    // A record whose fields were checked already.
    FbsPattern(Checked, Value configId, PatternMode mode, Value freq, std::optional<Angle> thetaPhi,
               std::optional<Angle> azEl);

    Value configId_;
    PatternMode mode_{BeamMode::THETA_PHI};
    Value freq_;
    std::optional<Angle> thetaPhi_;
    std::optional<Angle> azEl_;
};

// One gain entry of time-division beam switching (one table per RF mode in the store).
class TdbsPattern : public BasePattern {
public:
    static constexpr const char* kClassName = "StrellDuoTDBSPattern";

    // Checks com_gain_db, then ele_gain_db; every field is kept as given.
    TdbsPattern(Value configId, Value comGainDb = Value(std::int64_t{0}),
                Value enable = Value(true), Value eleGainDb = Value(std::int64_t{0}));

    // enable false, ele_gain_db 0, com_gain_db 0.0.
    static std::shared_ptr<TdbsPattern> create(Value configId);
    // As FbsPattern::createDefaults: the default gain entries, checked once.
    static void createDefaults(std::int64_t count,
                               const std::function<void(std::int64_t, PatternPtr)>& keep);
    // "config_id" (KeyError when missing), "enable" (true), "ele_gain_db" (5), "com_gain_db"
    // (0.0): the keys serialize writes.
    static std::shared_ptr<TdbsPattern> fromDict(const Map& data);

    const char* className() const override { return kClassName; }
    std::string repr() const override;
    // {"config_id", "enable", "ele_gain_db", "com_gain_db"}.
    Map serialize() const override;
    bool equals(const BasePattern& other) const override;

    // The arguments are tested first (TypeError naming the argument): enable a bool, the gains
    // numbers; com_gain_db is turned into a real, ele_gain_db into an integer (cut toward zero).
    // Then each given field is assigned in the order enable, com_gain_db, ele_gain_db; a refused
    // gain leaves the fields assigned before it changed.
    void updateElement(std::optional<Value> enable, std::optional<Value> comGainDb,
                       std::optional<Value> eleGainDb);

    const Value& configId() const { return configId_; }
    const Value& comGainDb() const { return comGainDb_; }
    const Value& enable() const { return enable_; }
    const Value& eleGainDb() const { return eleGainDb_; }

    void setConfigId(Value id) { configId_ = std::move(id); }
    void setComGainDb(Value v);
    void setEnable(Value v) { enable_ = std::move(v); }
    void setEleGainDb(Value v);

    static void checkComGain(const Value& v);
    static void checkEleGain(const Value& v);
    // The gains as update_element takes them: the common gain as a real, the element gain as an
    // integer cut toward zero (TypeError naming the argument for a value that is no number).
    static Value comGainValue(const Value& v);
    static Value eleGainValue(const Value& v);

private:
    struct Checked {};
    TdbsPattern(Checked, Value configId, Value comGainDb, Value enable, Value eleGainDb);

    Value configId_;
    Value comGainDb_;
    Value enable_{true};
    Value eleGainDb_;
};

}  // namespace quelvor::steershapes
