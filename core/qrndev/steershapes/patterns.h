// The records of the dual-polarisation box's fast-beam tables: a phase beam of fast beam
// steering (FBS: an id, the RF frequency and a direction) and a gain entry of time-division beam
// switching (TDBS: an id, an enable flag, a common and an element gain).
//
// A record checks every assignment of a limited field against the box's limits
// (qrndev/constants.h) and refuses a value outside them with a ValueError that names the field,
// the range and the value; a refused assignment leaves the field as it was. Numbers are kept as
// they were given (an integer stays an integer), because the record's maps and messages show
// them so.
//
// A phase beam holds its direction in exactly the field its mode names (theta_phi_deg in
// THETA_PHI, az_el_deg in AZ_EL) and the other field empty: every beam in a table can be sent,
// and a record read back from its own map (serialize, then fromDict) equals the original. So the
// direction and its mode change together, through updateElement, and the direction in force
// cannot be emptied.
//
// Records know nothing of devices or results; the pattern store (qrndev/steerbank) holds them.
#pragma once

#include <cstdint>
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

    // Checks the fields in declaration order (config_id and mode unchecked, then freq, the two
    // directions, then that the mode's field holds the direction and the other is empty).
    FbsPattern(Value configId, BeamMode mode, Value freq, std::optional<Angle> thetaPhi = {},
               std::optional<Angle> azEl = {});

    // A record with the default values for an id: THETA_PHI, 28000000.0 kHz, theta and phi 0.
    static std::shared_ptr<FbsPattern> create(Value configId);
    // A record from a map: "config_id" (KeyError when missing), "freq" (0.0 when missing) and a
    // direction: "theta" and "phi" (the form serialize writes) or "az" and "el", else a
    // "theta_phi_deg" or "az_el_deg" value taken apart as a direction, else theta and phi 0.
    static std::shared_ptr<FbsPattern> fromDict(const Map& data);

    const char* className() const override { return kClassName; }
    // As a dataclass shows itself: the class name and every field.
    std::string repr() const override;
    // {"config_id", "freq", then "theta" and "phi" or "az" and "el"}.
    Map serialize() const override;
    bool equals(const BasePattern& other) const override;

    // Sets freq and the direction given (theta_phi_deg when both are given) with its mode, the
    // other direction emptied. Everything is checked before anything changes; a call without a
    // direction is refused (ValueError), as the beam would be left without one.
    void updateElement(const Value& freq, std::optional<Angle> thetaPhi, std::optional<Angle> azEl);

    const Value& configId() const { return configId_; }
    BeamMode mode() const { return mode_; }
    const Value& freq() const { return freq_; }
    const std::optional<Angle>& thetaPhi() const { return thetaPhi_; }
    const std::optional<Angle>& azEl() const { return azEl_; }
    // The direction in force, as its mode names it.
    const Angle& direction() const { return mode_ == BeamMode::THETA_PHI ? *thetaPhi_ : *azEl_; }

    void setConfigId(Value id) { configId_ = std::move(id); }
    // The mode changes only with its direction (updateElement); setting the mode in force is
    // accepted.
    void setMode(BeamMode mode);
    void setFreq(Value freq);
    void setThetaPhi(std::optional<Angle> value);
    void setAzEl(std::optional<Angle> value);

    // The field checks, each throwing ValueError with the record's message.
    static void checkFreq(const Value& freq);
    static void checkThetaPhi(const Angle& a);
    static void checkAzEl(const Angle& a);

private:
    FbsPattern() = default;
    void checkDirections() const;

    Value configId_;
    BeamMode mode_ = BeamMode::THETA_PHI;
    Value freq_;
    std::optional<Angle> thetaPhi_;
    std::optional<Angle> azEl_;
};

// One gain entry of time-division beam switching (one table per RF mode in the store).
class TdbsPattern : public BasePattern {
public:
    static constexpr const char* kClassName = "StrellDuoTDBSPattern";

    // Checks com_gain_db, then ele_gain_db (an integer; a fraction is cut off).
    TdbsPattern(Value configId, Value comGainDb = Value(std::int64_t{0}), bool enable = true,
                Value eleGainDb = Value(std::int64_t{0}));

    // enable false, ele_gain_db 0, com_gain_db 0.0.
    static std::shared_ptr<TdbsPattern> create(Value configId);
    // "config_id" (KeyError when missing), "enable" (true), "ele_gain_db" (5), "com_gain_db"
    // (0.0): the keys serialize writes. An enable value must be a truth value (bool, or the
    // integer 0 or 1).
    static std::shared_ptr<TdbsPattern> fromDict(const Map& data);

    const char* className() const override { return kClassName; }
    std::string repr() const override;
    // {"config_id", "enable", "ele_gain_db", "com_gain_db"}.
    Map serialize() const override;
    bool equals(const BasePattern& other) const override;

    // Assigns each given field in the order enable, com_gain_db, ele_gain_db; a refused gain
    // leaves the fields assigned before it changed.
    void updateElement(std::optional<bool> enable, std::optional<Value> comGainDb,
                       std::optional<Value> eleGainDb);

    const Value& configId() const { return configId_; }
    const Value& comGainDb() const { return comGainDb_; }
    bool enable() const { return enable_; }
    const Value& eleGainDb() const { return eleGainDb_; }

    void setConfigId(Value id) { configId_ = std::move(id); }
    void setComGainDb(Value v);
    void setEnable(bool v) { enable_ = v; }
    // An integer; a number with a fraction is cut toward zero.
    void setEleGainDb(Value v);

    static void checkComGain(const Value& v);
    static void checkEleGain(const Value& v);
    // The element gain as the record keeps it: an integer, a fraction cut toward zero.
    static Value eleGainValue(const Value& v);

private:
    Value configId_;
    Value comGainDb_;
    bool enable_ = true;
    Value eleGainDb_;
};

// A truth value of a map or an assignment: a bool, or the integer 0 or 1. TypeError for
// anything else (a text "0" would read as true).
bool switchValue(const Value& v, std::string_view field);

}  // namespace quelvor::steershapes
