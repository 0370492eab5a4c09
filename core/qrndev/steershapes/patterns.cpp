// The fast-beam records: field checks, updates, maps.
#include "qrndev/steershapes/patterns.h"

#include <cmath>

#include "qrndev/constants.h"
#include "support/pytext.h"

namespace quelvor::steershapes {

namespace c = qrndev::constants;
using support::Kind;
using support::List;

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

std::string num(std::int64_t n) {
    return std::to_string(n);
}

bool within(double v, double lo, double hi) {
    return lo <= v && v <= hi;  // false for nan, as Python's chained comparison
}

const Value& required(const Map& data, const char* key) {
    const Value* v = data.find(Value(key));
    if (!v) throw KeyError(support::strRepr(key));
    return *v;
}

}  // namespace

bool isNumber(const Value& v) {
    return v.isBool() || v.isInteger() || v.isFloat();
}

double comparable(const Value& v) {
    if (isNumber(v)) return v.asFloat();
    throw TypeError("'<=' not supported between instances of 'int' and '" + v.typeName() + "'");
}

Angle unpackAngle(const List& items) {
    if (items.size() > 2) throw ValueError("too many values to unpack (expected 2)");
    if (items.size() < 2)
        throw ValueError("not enough values to unpack (expected 2, got " +
                         std::to_string(items.size()) + ")");
    return Angle{items[0], items[1]};
}

Angle unpackAngle(const Value& value) {
    const Value v = value.resolved();
    if (const List* seq = v.sequence()) return unpackAngle(*seq);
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

void FbsPattern::checkFreq(const Value& freq) {
    const double f = comparable(freq);
    if (!within(f, static_cast<double>(c::kStrellDuoRfFreqMinKhz),
                static_cast<double>(c::kStrellDuoRfFreqMaxKhz)))
        throw ValueError("Frequency must be " + num(c::kStrellDuoRfFreqMinKhz) + "-" +
                         num(c::kStrellDuoRfFreqMaxKhz) + " kHz, got " + text(freq));
}

void FbsPattern::checkThetaPhi(const Angle& a) {
    if (!within(comparable(a.first), 0, static_cast<double>(c::kStrellDuoThetaMaxDeg)))
        throw ValueError("Theta must be 0 to " + num(c::kStrellDuoThetaMaxDeg) + ", got " +
                         text(a.first));
    if (!within(comparable(a.second), 0, static_cast<double>(c::kPhiMaxDeg)))
        throw ValueError("Phi must be 0 to " + num(c::kPhiMaxDeg) + ", got " + text(a.second));
}

void FbsPattern::checkAzEl(const Angle& a) {
    const double az = static_cast<double>(c::kStrellDuoAzMaxDeg);
    const double el = static_cast<double>(c::kStrellDuoElMaxDeg);
    if (!within(comparable(a.first), -az, az))
        throw ValueError("Azimuth must be -" + num(c::kStrellDuoAzMaxDeg) + " to " +
                         num(c::kStrellDuoAzMaxDeg) + ", got " + text(a.first));
    if (!within(comparable(a.second), -el, el))
        throw ValueError("Elevation must be -" + num(c::kStrellDuoElMaxDeg) + " to " +
                         num(c::kStrellDuoElMaxDeg) + ", got " + text(a.second));
}

FbsPattern::FbsPattern(Value configId, PatternMode mode, Value freq, std::optional<Angle> thetaPhi,
                       std::optional<Angle> azEl)
    : configId_(std::move(configId)), mode_(std::move(mode)) {
    checkFreq(freq);
    if (thetaPhi) checkThetaPhi(*thetaPhi);
    if (azEl) checkAzEl(*azEl);
    freq_ = std::move(freq);
    thetaPhi_ = std::move(thetaPhi);
    azEl_ = std::move(azEl);
}

std::shared_ptr<FbsPattern> FbsPattern::create(Value configId) {
    auto p = std::shared_ptr<FbsPattern>(new FbsPattern());
    p->configId_ = std::move(configId);
    p->mode_ = BeamMode::THETA_PHI;
    p->freq_ = Value(28000000.0);
    p->thetaPhi_ = Angle{Value(std::int64_t{0}), Value(std::int64_t{0})};
    return p;
}

namespace {

// A direction value of a map: None stays empty, anything else is taken apart.
std::optional<Angle> directionOf(const Value& v) {
    if (v.isNone()) return std::nullopt;
    return unpackAngle(v);
}

}  // namespace

std::shared_ptr<FbsPattern> FbsPattern::fromDict(const Map& data) {
    const Value* tp = data.find(Value("theta_phi_deg"));
    const PatternMode mode = tp ? BeamMode::THETA_PHI : BeamMode::AZ_EL;
    Value configId = required(data, "config_id");
    const Value* f = data.find(Value("freq"));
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
    m.items.reserve(4);
    m.items.push_back({Value("config_id"), configId_});
    m.items.push_back({Value("freq"), freq_});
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
    const auto* o = dynamic_cast<const FbsPattern*>(&other);
    return o && configId_ == o->configId_ && mode_ == o->mode_ && freq_ == o->freq_ &&
           thetaPhi_ == o->thetaPhi_ && azEl_ == o->azEl_;
}

void FbsPattern::updateElement(const Value& freq, std::optional<Angle> thetaPhi,
                               std::optional<Angle> azEl) {
    checkFreq(freq);
    if (thetaPhi)
        checkThetaPhi(*thetaPhi);
    else if (azEl)
        checkAzEl(*azEl);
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
    const auto [lo, hi] = c::kStrellDuoComGainMinMaxDb;
    if (!within(comparable(v), static_cast<double>(lo), static_cast<double>(hi)))
        throw ValueError("Com gain must be " + num(lo) + "-" + num(hi) + ", got " + text(v));
}

void TdbsPattern::checkEleGain(const Value& v) {
    const auto [lo, hi] = c::kStrellDuoEleGainMinMaxDb;
    if (!within(comparable(v), static_cast<double>(lo), static_cast<double>(hi)))
        throw ValueError("Element gain must be " + num(lo) + "-" + num(hi) + ", got " + text(v));
}

namespace {

[[noreturn]] void wrongArgument(const char* arg, const char* expected, const Value& given) {
    throw TypeError(std::string("Argument '") + arg + "' has incorrect type (expected " + expected +
                    ", got " + given.typeName() + ")");
}

}  // namespace

Value TdbsPattern::comGainValue(const Value& v) {
    if (!isNumber(v)) wrongArgument("com_gain_db", "float", v);
    return Value(v.asFloat());
}

Value TdbsPattern::eleGainValue(const Value& v) {
    if (!isNumber(v)) wrongArgument("ele_gain_db", "int", v);
    if (v.isFloat()) {
        const double d = v.asFloat();
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
        const double t = std::trunc(d);
        if (std::fabs(t) < 9.2e18) return Value(static_cast<std::int64_t>(t));
        return Value(t);  // out of every range; the check refuses it
    }
    if (v.isBool()) return Value(std::int64_t{v.asBool() ? 1 : 0});
    return v;
}

TdbsPattern::TdbsPattern(Value configId, Value comGainDb, Value enable, Value eleGainDb)
    : configId_(std::move(configId)), enable_(std::move(enable)) {
    checkComGain(comGainDb);
    checkEleGain(eleGainDb);
    comGainDb_ = std::move(comGainDb);
    eleGainDb_ = std::move(eleGainDb);
}

std::shared_ptr<TdbsPattern> TdbsPattern::create(Value configId) {
    return std::make_shared<TdbsPattern>(std::move(configId), Value(0.0), Value(false),
                                         Value(std::int64_t{0}));
}

std::shared_ptr<TdbsPattern> TdbsPattern::fromDict(const Map& data) {
    Value configId = required(data, "config_id");
    const Value* en = data.find(Value("enable"));
    const Value* ele = data.find(Value("ele_gain_db"));
    const Value* com = data.find(Value("com_gain_db"));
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
    if (enable && !enable->isBool()) wrongArgument("enable", "bool", *enable);
    if (comGainDb) comGainDb = comGainValue(*comGainDb);
    if (eleGainDb) eleGainDb = eleGainValue(*eleGainDb);
    if (enable) enable_ = std::move(*enable);
    if (comGainDb) setComGainDb(std::move(*comGainDb));
    if (eleGainDb) setEleGainDb(std::move(*eleGainDb));
}

void TdbsPattern::setComGainDb(Value v) {
    checkComGain(v);
    comGainDb_ = std::move(v);
}

void TdbsPattern::setEleGainDb(Value v) {
    checkEleGain(v);
    eleGainDb_ = std::move(v);
}

}  // namespace quelvor::steershapes
