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

double comparable(const Value& v) {
    switch (v.kind()) {
        case Kind::Bool:
        case Kind::Int:
        case Kind::BigInt:
        case Kind::Float:
            return v.asFloat();
        default:
            throw TypeError("'<=' not supported between instances of 'int' and '" + v.typeName() +
                            "'");
    }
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

bool switchValue(const Value& v, std::string_view field) {
    if (v.isBool()) return v.asBool();
    if (v.isInteger() && (v.asInt() == 0 || v.asInt() == 1)) return v.asInt() == 1;
    throw TypeError(std::string(field) + " must be a bool (or 0 or 1), not " + v.typeName() +
                    (v.isText() ? " " + support::strRepr(v.asText()) : std::string()));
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

FbsPattern::FbsPattern(Value configId, BeamMode mode, Value freq, std::optional<Angle> thetaPhi,
                       std::optional<Angle> azEl)
    : configId_(std::move(configId)), mode_(mode) {
    checkFreq(freq);
    if (thetaPhi) checkThetaPhi(*thetaPhi);
    if (azEl) checkAzEl(*azEl);
    freq_ = std::move(freq);
    thetaPhi_ = std::move(thetaPhi);
    azEl_ = std::move(azEl);
    checkDirections();
}

void FbsPattern::checkDirections() const {
    const bool thetaPhiMode = mode_ == BeamMode::THETA_PHI;
    const char* own = beamModeValue(mode_);
    const char* other = thetaPhiMode ? "az_el_deg" : "theta_phi_deg";
    if (!(thetaPhiMode ? thetaPhi_ : azEl_))
        throw ValueError(std::string("A beam in mode ") + beamModeName(mode_) +
                         " needs its direction in " + own + ", got None");
    if (thetaPhiMode ? azEl_ : thetaPhi_)
        throw ValueError(std::string("A beam in mode ") + beamModeName(mode_) +
                         " holds its direction in " + own + " only; " + other + " must be None");
}

std::shared_ptr<FbsPattern> FbsPattern::create(Value configId) {
    auto p = std::shared_ptr<FbsPattern>(new FbsPattern());
    p->configId_ = std::move(configId);
    p->mode_ = BeamMode::THETA_PHI;
    p->freq_ = Value(28000000.0);
    p->thetaPhi_ = Angle{Value(std::int64_t{0}), Value(std::int64_t{0})};
    return p;
}

std::shared_ptr<FbsPattern> FbsPattern::fromDict(const Map& data) {
    Value configId = required(data, "config_id");
    const Value* f = data.find(Value("freq"));
    Value freq = f ? *f : Value(0.0);
    const auto has = [&](const char* key) { return data.find(Value(key)) != nullptr; };
    if (has("theta") || has("phi"))
        return std::make_shared<FbsPattern>(
            std::move(configId), BeamMode::THETA_PHI, std::move(freq),
            Angle{required(data, "theta"), required(data, "phi")}, std::nullopt);
    if (has("az") || has("el"))
        return std::make_shared<FbsPattern>(std::move(configId), BeamMode::AZ_EL, std::move(freq),
                                            std::nullopt,
                                            Angle{required(data, "az"), required(data, "el")});
    if (const Value* tp = data.find(Value("theta_phi_deg")); tp && !tp->isNone())
        return std::make_shared<FbsPattern>(std::move(configId), BeamMode::THETA_PHI,
                                            std::move(freq), unpackAngle(*tp), std::nullopt);
    if (const Value* ae = data.find(Value("az_el_deg")); ae && !ae->isNone())
        return std::make_shared<FbsPattern>(std::move(configId), BeamMode::AZ_EL, std::move(freq),
                                            std::nullopt, unpackAngle(*ae));
    return std::make_shared<FbsPattern>(std::move(configId), BeamMode::THETA_PHI, std::move(freq),
                                        Angle{Value(std::int64_t{0}), Value(std::int64_t{0})},
                                        std::nullopt);
}

namespace {

std::string angleRepr(const std::optional<Angle>& a, const char* type, const char* first,
                      const char* second) {
    if (!a) return "None";
    return std::string(type) + "(" + first + "=" + support::repr(a->first) + ", " + second + "=" +
           support::repr(a->second) + ")";
}

}  // namespace

std::string FbsPattern::repr() const {
    return std::string(kClassName) + "(config_id=" + support::repr(configId_) +
           ", mode=<BeamMode." + beamModeName(mode_) + ": '" + beamModeValue(mode_) +
           "'>, freq=" + support::repr(freq_) +
           ", theta_phi_deg=" + angleRepr(thetaPhi_, "ThetaPhiAngle", "theta", "phi") +
           ", az_el_deg=" + angleRepr(azEl_, "AzElAngle", "azimuth", "elevation") + ")";
}

Map FbsPattern::serialize() const {
    Map m;
    m.items.reserve(4);
    m.items.push_back({Value("config_id"), configId_});
    m.items.push_back({Value("freq"), freq_});
    const Angle& d = direction();
    const bool tp = mode_ == BeamMode::THETA_PHI;
    m.items.push_back({Value(tp ? "theta" : "az"), d.first});
    m.items.push_back({Value(tp ? "phi" : "el"), d.second});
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
    else
        throw ValueError(
            "update_element needs a direction, theta_phi_deg or az_el_deg: a beam is never left "
            "without one");
    freq_ = freq;
    if (thetaPhi) {
        thetaPhi_ = std::move(thetaPhi);
        azEl_.reset();
        mode_ = BeamMode::THETA_PHI;
    } else {
        azEl_ = std::move(azEl);
        thetaPhi_.reset();
        mode_ = BeamMode::AZ_EL;
    }
}

void FbsPattern::setMode(BeamMode mode) {
    if (mode == mode_) return;
    throw ValueError(std::string("The mode of a beam changes with its direction: update_element "
                                 "sets both (the beam is in mode ") +
                     beamModeName(mode_) + ")");
}

void FbsPattern::setFreq(Value freq) {
    checkFreq(freq);
    freq_ = std::move(freq);
}

void FbsPattern::setThetaPhi(std::optional<Angle> value) {
    if (value) checkThetaPhi(*value);
    std::swap(thetaPhi_, value);
    try {
        checkDirections();
    } catch (const ValueError&) {
        std::swap(thetaPhi_, value);
        throw;
    }
}

void FbsPattern::setAzEl(std::optional<Angle> value) {
    if (value) checkAzEl(*value);
    std::swap(azEl_, value);
    try {
        checkDirections();
    } catch (const ValueError&) {
        std::swap(azEl_, value);
        throw;
    }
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

Value TdbsPattern::eleGainValue(const Value& v) {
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

TdbsPattern::TdbsPattern(Value configId, Value comGainDb, bool enable, Value eleGainDb)
    : configId_(std::move(configId)), enable_(enable) {
    checkComGain(comGainDb);
    Value ele = eleGainValue(eleGainDb);
    checkEleGain(ele);
    comGainDb_ = std::move(comGainDb);
    eleGainDb_ = std::move(ele);
}

std::shared_ptr<TdbsPattern> TdbsPattern::create(Value configId) {
    return std::make_shared<TdbsPattern>(std::move(configId), Value(0.0), false,
                                         Value(std::int64_t{0}));
}

std::shared_ptr<TdbsPattern> TdbsPattern::fromDict(const Map& data) {
    Value configId = required(data, "config_id");
    const Value* en = data.find(Value("enable"));
    const bool enable = en ? switchValue(*en, "enable") : true;
    const Value* ele = data.find(Value("ele_gain_db"));
    const Value* com = data.find(Value("com_gain_db"));
    return std::make_shared<TdbsPattern>(std::move(configId), com ? *com : Value(0.0), enable,
                                         ele ? *ele : Value(std::int64_t{5}));
}

std::string TdbsPattern::repr() const {
    return std::string(kClassName) + "(config_id=" + support::repr(configId_) +
           ", com_gain_db=" + support::repr(comGainDb_) +
           ", enable=" + (enable_ ? "True" : "False") +
           ", ele_gain_db=" + support::repr(eleGainDb_) + ")";
}

Map TdbsPattern::serialize() const {
    Map m;
    m.items.reserve(4);
    m.items.push_back({Value("config_id"), configId_});
    m.items.push_back({Value("enable"), Value(enable_)});
    m.items.push_back({Value("ele_gain_db"), eleGainDb_});
    m.items.push_back({Value("com_gain_db"), comGainDb_});
    return m;
}

bool TdbsPattern::equals(const BasePattern& other) const {
    const auto* o = dynamic_cast<const TdbsPattern*>(&other);
    return o && configId_ == o->configId_ && comGainDb_ == o->comGainDb_ && enable_ == o->enable_ &&
           eleGainDb_ == o->eleGainDb_;
}

void TdbsPattern::updateElement(std::optional<bool> enable, std::optional<Value> comGainDb,
                                std::optional<Value> eleGainDb) {
    if (enable) enable_ = *enable;
    if (comGainDb) setComGainDb(std::move(*comGainDb));
    if (eleGainDb) setEleGainDb(std::move(*eleGainDb));
}

void TdbsPattern::setComGainDb(Value v) {
    checkComGain(v);
    comGainDb_ = std::move(v);
}

void TdbsPattern::setEleGainDb(Value v) {
    Value ele = eleGainValue(v);
    checkEleGain(ele);
    eleGainDb_ = std::move(ele);
}

}  // namespace quelvor::steershapes
