// The fast-beam records: field checks, updates, maps.
#include "qrndev/steershapes/patterns.h"

#include <cmath>

#include "qrndev/steershapes/limits.h"
#include "support/pytext.h"

namespace quelvor::steershapes {

using support::Kind;
using support::List;

// Builds and checks the two fast-beam record kinds, phase beams and gain entries, with
// Python-style conversions and error messages. Each check fetches patternLimits() afresh and
// converts the value with comparable, which throws TypeError for a non-number. It then tests the
// value with within and throws ValueError, naming the range, before any field is written. The
// public constructors check and then store, while the private Checked constructors store without
// checking; createDefaults uses them after checking the shared defaults once. fromDict fills
// missing keys with defaults and builds through the checking constructor, serialize writes a flat
// map, and updateElement and the setters validate before they assign.
const char* beamModeName(BeamMode mode) {
    return mode == BeamMode::THETA_PHI ? "THETA_PHI" : "AZ_EL";
}

const char* beamModeValue(BeamMode mode) {
    return mode == BeamMode::THETA_PHI ? "theta_phi_deg" : "az_el_deg";
}

namespace {

std::string text(const Value& v) {
    return support::str(v);
}

// lo <= v <= hi as Python chains it: false for nan; a limit that is no number raises TypeError
// when the comparison reaches it.
bool within(double v, const Value& lo, const Value& hi) {
    // If lo <= v fails, && stops and hi is never converted. A limit that is no number therefore
    // raises only when the comparison reaches it, as Python's chained comparison does.
    return comparable(lo) <= v && v <= comparable(hi);
}

// Theta and phi have a fixed lower bound of 0.0; only the upper limit comes from the source.
bool within(double v, double lo, const Value& hi) {
    return lo <= v && v <= comparable(hi);
}

const Value& required(const Map& data, const char* key) {
    const Value* v = data.find(Value(key));
    // A missing key raises before any record is constructed.
    if (!v) throw KeyError(support::strRepr(key));
    return *v;
}

}  // namespace

bool isNumber(const Value& v) {
    // A bool counts as a number, so True gets through isNumber and reaches the limit comparison.
    return v.isBool() || v.isInteger() || v.isFloat();
}

double comparable(const Value& v) {
    if (isNumber(v)) return v.asFloat();
    // The left operand is always named 'int'; only the right side comes from the offending value's
    // type.
    throw TypeError("'<=' not supported between instances of 'int' and '" + v.typeName() + "'");
}

Angle unpackAngle(const List& items) {
    // The size is tested above two first: three items give "too many values", and one item gives
    // "not enough values to unpack (expected 2, got 1)".
    if (items.size() > 2) throw ValueError("too many values to unpack (expected 2)");
    if (items.size() < 2)
        throw ValueError("not enough values to unpack (expected 2, got " +
                         std::to_string(items.size()) + ")");
    return Angle{items[0], items[1]};
}

Angle unpackAngle(const Value& value) {
    const Value v = value.resolved();
    if (const List* seq = v.sequence()) return unpackAngle(*seq);
    // A text unpacks into its code points, each a one-character string. "ab" gives Angle("a",
    // "b"), which the checks later refuse with TypeError, while "abc" raises "too many values".
    if (v.isText()) {
        List chars;
        for (char32_t cp : support::decodeText(v.asText())) {
            std::string one;
            support::appendUtf8(one, cp);
            chars.emplace_back(one);
        }
        return unpackAngle(chars);
    }
    throw TypeError("cannot unpack non-iterable " + v.typeName() + " object");
}

// ---- phase beams
// ---------------------------------------------------------------------------------

// Each check reads the limits it needs now (limits.h): a new value of a limit applies at once.

void FbsPattern::checkFreq(const Value& freq) {
    // The source is fetched once, so both bounds come from the same source even if another is
    // installed meanwhile.
    const PatternLimits& limits = patternLimits();
    const Value lo = limits.bound(Bound::RfFreqMinKhz), hi = limits.bound(Bound::RfFreqMaxKhz);
    // The frequency is converted before the limits are, so a non-number freq raises TypeError
    // naming its own type.
    if (!within(comparable(freq), lo, hi))
        throw ValueError("Frequency must be " + text(lo) + "-" + text(hi) + " kHz, got " +
                         text(freq));
}

void FbsPattern::checkThetaPhi(const Angle& a) {
    const PatternLimits& limits = patternLimits();
    const Value theta = limits.bound(Bound::ThetaMaxDeg);
    // A negative theta fails the fixed lower bound of zero.
    if (!within(comparable(a.first), 0.0, theta))
        throw ValueError("Theta must be 0 to " + text(theta) + ", got " + text(a.first));
    const Value phi = limits.bound(Bound::PhiMaxDeg);
    if (!within(comparable(a.second), 0.0, phi))
        throw ValueError("Phi must be 0 to " + text(phi) + ", got " + text(a.second));
}

void FbsPattern::checkAzEl(const Angle& a) {
    const PatternLimits& limits = patternLimits();
    const Value az = limits.bound(Bound::AzMaxDeg);
    // The range is symmetric: a limit of 60 accepts -60 to 60 and refuses -61.
    if (!within(comparable(a.first), -comparable(az), az))
        throw ValueError("Azimuth must be -" + text(az) + " to " + text(az) + ", got " +
                         text(a.first));
    const Value el = limits.bound(Bound::ElMaxDeg);
    if (!within(comparable(a.second), -comparable(el), el))
        throw ValueError("Elevation must be -" + text(el) + " to " + text(el) + ", got " +
                         text(a.second));
}

FbsPattern::FbsPattern(Value configId, PatternMode mode, Value freq, std::optional<Angle> thetaPhi,
                       std::optional<Angle> azEl)
    : configId_(std::move(configId)), mode_(std::move(mode)) {
    // Every check runs before a checked field is assigned, so a throw aborts construction and no
    // partly checked record escapes.
    checkFreq(freq);
    if (thetaPhi) checkThetaPhi(*thetaPhi);
    if (azEl) checkAzEl(*azEl);
    freq_ = std::move(freq);
    thetaPhi_ = std::move(thetaPhi);
    azEl_ = std::move(azEl);
}

// This constructor is private and stores without checking; only createDefaults uses it, after
// checking the shared values.
FbsPattern::FbsPattern(Checked, Value configId, PatternMode mode, Value freq,
                       std::optional<Angle> thetaPhi, std::optional<Angle> azEl)
    : configId_(std::move(configId)),
      mode_(std::move(mode)),
      freq_(std::move(freq)),
      thetaPhi_(std::move(thetaPhi)),
      azEl_(std::move(azEl)) {}

namespace {

Value defaultFreq() {
    return Value(28000000.0);
}

Angle defaultDirection() {
    // The zeros are integers, so maps and reprs show 0 rather than 0.0.
    return Angle{Value(std::int64_t{0}), Value(std::int64_t{0})};
}

}  // namespace

std::shared_ptr<FbsPattern> FbsPattern::create(Value configId) {
    // Made as any record is, with the checks of construction.
    return std::make_shared<FbsPattern>(std::move(configId), BeamMode::THETA_PHI, defaultFreq(),
                                        defaultDirection());
}

void FbsPattern::createDefaults(std::int64_t count,
                                const std::function<void(std::int64_t, PatternPtr)>& keep) {
    // A count of zero or less makes nothing and skips the checks, so out-of-range defaults raise
    // nothing.
    if (count <= 0) return;
    // These are checked once because every record holds the same values; only the unchecked id
    // differs.
    checkFreq(defaultFreq());
    checkThetaPhi(defaultDirection());
    for (std::int64_t id = 0; id < count; ++id)
        keep(id, std::shared_ptr<FbsPattern>(new FbsPattern(Checked{}, Value(id),
                                                            BeamMode::THETA_PHI, defaultFreq(),
                                                            defaultDirection(), std::nullopt)));
}

namespace {

// A direction value of a map: None stays empty, anything else is taken apart.
std::optional<Angle> directionOf(const Value& v) {
    // None gives an empty field, so a mode may name a direction that is not set.
    if (v.isNone()) return std::nullopt;
    return unpackAngle(v);
}

}  // namespace

std::shared_ptr<FbsPattern> FbsPattern::fromDict(const Map& data) {
    const Value* tp = data.find(Value("theta_phi_deg"));
    // The mode comes from the key's presence alone: "theta_phi_deg": None gives THETA_PHI with an
    // empty direction, and serialize later raises TypeError for it.
    const PatternMode mode = tp ? BeamMode::THETA_PHI : BeamMode::AZ_EL;
    Value configId = required(data, "config_id");
    const Value* f = data.find(Value("freq"));
    // A missing freq becomes 0.0, which is then checked like any other frequency.
    Value freq = f ? *f : Value(0.0);
    std::optional<Angle> thetaPhi =
        tp ? directionOf(*tp) : Angle{Value(std::int64_t{0}), Value(std::int64_t{0})};
    const Value* ae = data.find(Value("az_el_deg"));
    std::optional<Angle> azEl = ae ? directionOf(*ae) : std::nullopt;
    return std::make_shared<FbsPattern>(std::move(configId), mode, std::move(freq),
                                        std::move(thetaPhi), std::move(azEl));
}

namespace {

std::string angleRepr(const std::optional<Angle>& a, const char* type, const char* first,
                      const char* second) {
    if (!a) return "None";
    return std::string(type) + "(" + first + "=" + support::repr(a->first) + ", " + second + "=" +
           support::repr(a->second) + ")";
}

std::string modeRepr(const PatternMode& mode) {
    // A mode that is not a BeamMode member shows as its raw value's repr; a member shows as
    // <BeamMode.THETA_PHI: 'theta_phi_deg'>.
    if (!mode.member) return support::repr(mode.other);
    return std::string("<BeamMode.") + beamModeName(*mode.member) + ": '" +
           beamModeValue(*mode.member) + "'>";
}

// The two fields of a direction the mode names; TypeError, as unpacking None raises, without one.
const Angle& unpacked(const std::optional<Angle>& a) {
    if (!a) throw TypeError("cannot unpack non-iterable NoneType object");
    return *a;
}

}  // namespace

std::string FbsPattern::repr() const {
    return std::string(kClassName) + "(config_id=" + support::repr(configId_) +
           ", mode=" + modeRepr(mode_) + ", freq=" + support::repr(freq_) +
           ", theta_phi_deg=" + angleRepr(thetaPhi_, "ThetaPhiAngle", "theta", "phi") +
           ", az_el_deg=" + angleRepr(azEl_, "AzElAngle", "azimuth", "elevation") + ")";
}

Map FbsPattern::serialize() const {
    Map m;
    // A map holds at most four items: the id, freq and two direction numbers.
    m.items.reserve(4);
    m.items.push_back({Value("config_id"), configId_});
    m.items.push_back({Value("freq"), freq_});
    // A mode that is neither member adds no direction, leaving only config_id and freq.
    if (mode_.is(BeamMode::THETA_PHI)) {
        const Angle& d = unpacked(thetaPhi_);
        m.items.push_back({Value("theta"), d.first});
        m.items.push_back({Value("phi"), d.second});
    } else if (mode_.is(BeamMode::AZ_EL)) {
        const Angle& d = unpacked(azEl_);
        m.items.push_back({Value("az"), d.first});
        m.items.push_back({Value("el"), d.second});
    }
    return m;
}

bool FbsPattern::equals(const BasePattern& other) const {
    // A record of another kind is never equal.
    const auto* o = dynamic_cast<const FbsPattern*>(&other);
    return o && configId_ == o->configId_ && mode_ == o->mode_ && freq_ == o->freq_ &&
           thetaPhi_ == o->thetaPhi_ && azEl_ == o->azEl_;
}

void FbsPattern::updateElement(const Value& freq, std::optional<Angle> thetaPhi,
                               std::optional<Angle> azEl) {
    checkFreq(freq);
    // Only one direction is checked: when theta_phi_deg is given, az_el_deg is neither checked nor
    // kept. Update(f, (10, 20), (5, 5)) stores (10, 20) under THETA_PHI and leaves az_el_deg
    // empty.
    if (thetaPhi)
        checkThetaPhi(*thetaPhi);
    else if (azEl)
        checkAzEl(*azEl);
    // All checks have passed before this first write, so a refusal changes nothing.
    freq_ = freq;
    thetaPhi_.reset();
    azEl_.reset();
    if (thetaPhi) {
        thetaPhi_ = std::move(thetaPhi);
        mode_ = BeamMode::THETA_PHI;
    } else if (azEl) {
        azEl_ = std::move(azEl);
        mode_ = BeamMode::AZ_EL;
    }
}

void FbsPattern::setFreq(Value freq) {
    checkFreq(freq);
    freq_ = std::move(freq);
}

void FbsPattern::setThetaPhi(std::optional<Angle> value) {
    // None is stored without a check.
    if (value) checkThetaPhi(*value);
    thetaPhi_ = std::move(value);
}

void FbsPattern::setAzEl(std::optional<Angle> value) {
    if (value) checkAzEl(*value);
    azEl_ = std::move(value);
}

// ---- gain entries
// --------------------------------------------------------------------------------

void TdbsPattern::checkComGain(const Value& v) {
    // The pair is read from the source at each check; item 0 is the lower limit and item 1 the
    // upper.
    const auto [lo, hi] = patternLimits().range(Range::ComGainMinMaxDb);
    if (!within(comparable(v), lo, hi))
        throw ValueError("Com gain must be " + text(lo) + "-" + text(hi) + ", got " + text(v));
}

void TdbsPattern::checkEleGain(const Value& v) {
    const auto [lo, hi] = patternLimits().range(Range::EleGainMinMaxDb);
    if (!within(comparable(v), lo, hi))
        throw ValueError("Element gain must be " + text(lo) + "-" + text(hi) + ", got " + text(v));
}

namespace {

[[noreturn]] void wrongArgument(const char* arg, const char* expected, const Value& given) {
    throw TypeError(std::string("Argument '") + arg + "' has incorrect type (expected " + expected +
                    ", got " + given.typeName() + ")");
}

}  // namespace

Value TdbsPattern::comGainValue(const Value& v) {
    // The message expects "float" for any non-number, such as a str.
    if (!isNumber(v)) wrongArgument("com_gain_db", "float", v);
    return Value(v.asFloat());
}

Value TdbsPattern::eleGainValue(const Value& v) {
    if (!isNumber(v)) wrongArgument("ele_gain_db", "int", v);
    // A float is cut toward zero: 3.9 becomes 3 and -3.7 becomes -3; NaN and infinity raise as
    // Python's int() does.
    if (v.isFloat()) {
        const double d = v.asFloat();
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
        const double t = std::trunc(d);
        // 9.2e18 stays below the int64 maximum of about 9.22e18, so the cast cannot overflow.
        if (std::fabs(t) < 9.2e18) return Value(static_cast<std::int64_t>(t));
        return Value(t);  // out of every range; the check refuses it
    }
    // A bool becomes the integer 0 or 1.
    if (v.isBool()) return Value(std::int64_t{v.asBool() ? 1 : 0});
    return v;
}

TdbsPattern::TdbsPattern(Value configId, Value comGainDb, Value enable, Value eleGainDb)
    : configId_(std::move(configId)), enable_(std::move(enable)) {
    // The gains are checked before either is stored; enable is kept unchecked.
    checkComGain(comGainDb);
    checkEleGain(eleGainDb);
    comGainDb_ = std::move(comGainDb);
    eleGainDb_ = std::move(eleGainDb);
}

TdbsPattern::TdbsPattern(Checked, Value configId, Value comGainDb, Value enable, Value eleGainDb)
    : configId_(std::move(configId)),
      comGainDb_(std::move(comGainDb)),
      enable_(std::move(enable)),
      eleGainDb_(std::move(eleGainDb)) {}

std::shared_ptr<TdbsPattern> TdbsPattern::create(Value configId) {
    // These defaults differ from the constructor's and fromDict's: enable is false and com_gain_db
    // is a float.
    return std::make_shared<TdbsPattern>(std::move(configId), Value(0.0), Value(false),
                                         Value(std::int64_t{0}));
}

void TdbsPattern::createDefaults(std::int64_t count,
                                 const std::function<void(std::int64_t, PatternPtr)>& keep) {
    if (count <= 0) return;
    checkComGain(Value(0.0));
    checkEleGain(Value(std::int64_t{0}));
    for (std::int64_t id = 0; id < count; ++id)
        keep(id, std::shared_ptr<TdbsPattern>(new TdbsPattern(
                     Checked{}, Value(id), Value(0.0), Value(false), Value(std::int64_t{0}))));
}

std::shared_ptr<TdbsPattern> TdbsPattern::fromDict(const Map& data) {
    Value configId = required(data, "config_id");
    const Value* en = data.find(Value("enable"));
    const Value* ele = data.find(Value("ele_gain_db"));
    const Value* com = data.find(Value("com_gain_db"));
    // A missing ele_gain_db becomes 5 and is checked, so a limit range that excludes 5 makes such
    // a map fail.
    return std::make_shared<TdbsPattern>(std::move(configId), com ? *com : Value(0.0),
                                         en ? *en : Value(true),
                                         ele ? *ele : Value(std::int64_t{5}));
}

std::string TdbsPattern::repr() const {
    return std::string(kClassName) + "(config_id=" + support::repr(configId_) +
           ", com_gain_db=" + support::repr(comGainDb_) + ", enable=" + support::repr(enable_) +
           ", ele_gain_db=" + support::repr(eleGainDb_) + ")";
}

Map TdbsPattern::serialize() const {
    Map m;
    m.items.reserve(4);
    // The keys follow the order fromDict documents, with com_gain_db last.
    m.items.push_back({Value("config_id"), configId_});
    m.items.push_back({Value("enable"), enable_});
    m.items.push_back({Value("ele_gain_db"), eleGainDb_});
    m.items.push_back({Value("com_gain_db"), comGainDb_});
    return m;
}

bool TdbsPattern::equals(const BasePattern& other) const {
    const auto* o = dynamic_cast<const TdbsPattern*>(&other);
    return o && configId_ == o->configId_ && comGainDb_ == o->comGainDb_ && enable_ == o->enable_ &&
           eleGainDb_ == o->eleGainDb_;
}

void TdbsPattern::updateElement(std::optional<Value> enable, std::optional<Value> comGainDb,
                                std::optional<Value> eleGainDb) {
    // Every type test and conversion runs before any assignment, so a TypeError changes nothing.
    if (enable && !enable->isBool()) wrongArgument("enable", "bool", *enable);
    // Converted here: a com gain of 5 becomes 5.0, and an element gain of 3.9 becomes 3.
    if (comGainDb) comGainDb = comGainValue(*comGainDb);
    if (eleGainDb) eleGainDb = eleGainValue(*eleGainDb);
    if (enable) enable_ = std::move(*enable);
    // The limit check happens inside the setter, so a refused com gain comes after enable is
    // already stored.
    if (comGainDb) setComGainDb(std::move(*comGainDb));
    if (eleGainDb) setEleGainDb(std::move(*eleGainDb));
}

void TdbsPattern::setComGainDb(Value v) {
    // This checks before storing, so a refused value leaves the old gain.
    checkComGain(v);
    comGainDb_ = std::move(v);
}

void TdbsPattern::setEleGainDb(Value v) {
    checkEleGain(v);
    eleGainDb_ = std::move(v);
}

}  // namespace quelvor::steershapes
