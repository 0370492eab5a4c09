// StrellDuo: fast beam steering: the support check, the host copy of the tables (the pattern
// store), their upload inside the storage sequence, and the configuration map.
#include <cmath>

#include "qrndev/arraydual/strell_duo.h"
#include "qrndev/arraydual/wire.h"
#include "qrndev/constants.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::arraydual {

namespace c = qrndev::constants;
using commonkit::makeRet;
using commonkit::okRet;
using quicksteer::StartEndEnum;
using steershapes::Angle;
using steershapes::BeamMode;
using steershapes::FbsPattern;
using steershapes::isNumber;
using steershapes::TdbsPattern;

// ---- versions and the support check ------------------------------------------------------------

RetPtr StrellDuo::queryFPGAVer() {
    // Only a successful reply updates the cached fpgaVer_. A failure leaves any earlier value in
    // place.
    linkhub::Reply r = sendBoxEntry(kFpgaVersionCommand.key, std::nullopt);
    if (r.isOk()) fpgaVer_ = VER(support::str(r.dataValue()));
    return std::move(r).toRet();
}

// The device is queried only while no version is cached, so later checks compare against the first
// successful answer.
RetPtr StrellDuo::checkFPGAVersion(const VER& required) {
    if (!fpgaVer_) {
        RetPtr q = queryFPGAVer();
        if (!q->ok()) return q;
    }
    if (*fpgaVer_ >= required) return okRet();
    return refuse(
        RetCode::ERROR_FW_NOT_SUPPORT,
        "FPGA version " + fpgaVer_->toText() + " is lower than the required " + required.toText());
}

// The FPGA is queried only after the box firmware passes its check. The first failing check's
// result is returned.
RetPtr StrellDuo::fastBeamSupport() {
    static const VER kFw("1.0.0.2");
    static const VER kFpga("0.2.4.4");
    RetPtr fw = checkFWVersion(kFw);
    if (!fw->ok()) return fw;
    return checkFPGAVersion(kFpga);
}

// ---- the host copy
// ----------------------------------------------------------------------------------

std::shared_ptr<steerbank::SteerBank> StrellDuo::createBeamPatternMgr() {
    // Creates the host-side pattern store, passing whether the device runs in web mode.
    return std::make_shared<steerbank::StrellDuoSteerBank>(isWebMode());
}

// Gives every fast-beam operation the store returned by beamPatternMgr().
steerbank::SteerBank& StrellDuo::bank() {
    return *beamPatternMgr();
}

namespace {

// In web mode a read gives the record's map instead of the record.
RetPtr asReadResult(RetPtr r, bool webMode) {
    // Only successful results change: the record is replaced by its serialized map. Failures pass
    // through untouched. The ok data is assumed to hold a BasePattern.
    if (r->ok() && webMode) {
        const auto record =
            std::static_pointer_cast<steershapes::BasePattern>(r->RetData.asObject());
        r->RetData = Value(record->serialize());
    }
    return r;
}

}  // namespace

RetPtr StrellDuo::getFastBeamGain(const Value& rfMode, const Value& beamId) {
    return supported(
        [&] { return asReadResult(bank().getTDBSBeamPattern(rfMode, beamId), isWebMode()); });
}

RetPtr StrellDuo::getFastBeamPattern(const Value& beamId) {
    return supported([&] { return asReadResult(bank().getFBSBeamPattern(beamId), isWebMode()); });
}

// The external-control guard runs inside the supported(...) wrapper, and only then is the record
// updated in the store.
RetPtr StrellDuo::setFastBeamGain(const Value& rfMode, const Value& beamId, bool enable,
                                  const Value& comGain, const Value& eleGain) {
    return supported([&]() -> RetPtr {
        if (RetPtr guard = validateNotExternalControl(); !guard->ok()) return guard;
        // The gains go to the record by name, as its update takes them (the common gain becomes
        // a real).
        return bank().setTDBSBeamPattern(rfMode, beamId, [&](const steershapes::PatternPtr& r) {
            // The store hands its record to this callback. Anything other than a TdbsPattern
            // raises TypeError rather than being updated.
            auto* rec = dynamic_cast<TdbsPattern*>(r.get());
            if (!rec) throw TypeError("the TDBS table holds no gain entry record");
            rec->updateElement(Value(enable), comGain, eleGain);
        });
    });
}

namespace {

std::string real(double v) {
    return support::floatRepr(v);
}

}  // namespace

// Returns nullptr when accepted. The frequency is in kHz and checked against rfFreqMin..rfFreqMax.
// The maximum theta uses phi as given, with no reduction to 0..359. NaN checks are explicit
// because comparisons with NaN are false.
RetPtr StrellDuo::refuseThetaPhiBeam(double rfFreq, double theta, double phi) {
    if (rfFreq < static_cast<double>(rfFreqMin()) || rfFreq > static_cast<double>(rfFreqMax()) ||
        std::isnan(rfFreq))
        return refuse(RetCode::ERROR_BF_BEAM,
                      "Invalid RF frequency: " + real(rfFreq) +
                          " kHz (valid range: " + std::to_string(rfFreqMin()) + "-" +
                          std::to_string(rfFreqMax()) + " kHz)");
    const double maxTheta = getMaxThetaAtPhi(azMax(), elMax(), phi);
    if (theta < 0 || std::fabs(theta) > maxTheta || std::isnan(theta))
        return refuse(RetCode::ERROR_BF_BEAM, "Invalid theta angle: " + real(theta) +
                                                  " (max theta=" + real(maxTheta) +
                                                  " at phi=" + real(phi) + ")");
    return nullptr;
}

RetPtr StrellDuo::setFastBeamPatternThetaPhi(const Value& beamId, double rfFreq, double theta,
                                             double phi) {
    return supported([&] { return setThetaPhiChecked(beamId, rfFreq, theta, phi); });
}

// The box's range checks run before the store is touched, so a refused direction leaves the record
// unchanged.
RetPtr StrellDuo::setThetaPhiChecked(const Value& beamId, double rfFreq, double theta, double phi) {
    if (RetPtr guard = validateNotExternalControl(); !guard->ok()) return guard;
    if (RetPtr refused = refuseThetaPhiBeam(rfFreq, theta, phi)) return refused;
    return bank().setFBSBeamPattern(beamId, [&](const steershapes::PatternPtr& r) {
        auto* rec = dynamic_cast<FbsPattern*>(r.get());
        if (!rec) throw TypeError("the FBS table holds no phase beam record");
        rec->updateElement(Value(rfFreq), Angle{Value(theta), Value(phi)}, std::nullopt);
    });
}

// No box range check is made for az/el here. Only the record's own updateElement sees the angles.
RetPtr StrellDuo::setFastBeamPatternAzEl(const Value& beamId, double rfFreq, double azimuth,
                                         double elevation) {
    return supported([&]() -> RetPtr {
        if (RetPtr guard = validateNotExternalControl(); !guard->ok()) return guard;
        return bank().setFBSBeamPattern(beamId, [&](const steershapes::PatternPtr& r) {
            auto* rec = dynamic_cast<FbsPattern*>(r.get());
            if (!rec) throw TypeError("the FBS table holds no phase beam record");
            rec->updateElement(Value(rfFreq), std::nullopt,
                               Angle{Value(azimuth), Value(elevation)});
        });
    });
}

// ---- upload
// ------------------------------------------------------------------------------------------

namespace {

// Records go out two per store line, so `pair` indexes lines. With count 8, pairs 0..3 give START,
// OTHER, OTHER, END. Pair 0 is tested first, so with count 2 the single line is START.
StartEndEnum startEnd(std::int64_t pair, std::int64_t count) {
    if (pair == 0) return StartEndEnum::START;
    if (pair == (count - 1) / 2) return StartEndEnum::END;
    return StartEndEnum::OTHER;
}

// An integer of a store field: the number truncated toward zero, if it is one the field holds.
bool truncatedField(double v, std::int64_t& out) {
    // The bound stays below the int64 limit (about 9.22e18), so the cast is defined. For example,
    // 2.7 gives 2 and -2.7 gives -2.
    if (!std::isfinite(v) || std::fabs(v) >= 9.0e18) return false;
    out = static_cast<std::int64_t>(std::trunc(v));
    return true;
}

}  // namespace

// Builds every store line without sending anything. On the first bad record it sets `refusal` and
// returns false, and `out` may then hold partial lines.
bool StrellDuo::buildUploadTexts(UploadTexts& out, RetPtr& refusal, bool withFbs, bool withTdbs) {
    steerbank::SteerBank& b = bank();
    const std::int64_t slot = this->slot();
    const auto fail = [&](const std::string& msg) {
        refusal = refuse(RetCode::ERROR_BF_BEAM, "Fast-beam tables not uploaded: " + msg);
        return false;
    };
    if (withFbs) {
        const std::int64_t count = b.maxFbsBeamCnt();
        out.fbs.reserve(static_cast<std::size_t>(count / 2));
        std::vector<std::int64_t> fields;
        for (std::int64_t id = 0; id < count; ++id) {
            const auto* rec = dynamic_cast<const FbsPattern*>(b.fbsRecord(id).get());
            const std::string beam = "FBS beam " + std::to_string(id);
            if (!rec) return fail(beam + " is not a phase beam");
            // The direction its mode names: theta/phi as held, or converted from az/el.
            const bool thetaPhi = rec->mode().is(BeamMode::THETA_PHI);
            // For az/el beams, the held pair is converted just below, so every line carries
            // theta/phi.
            const std::optional<Angle>& d = rec->uploadDirection();
            if (!d)
                return fail(beam + " holds no direction in " +
                            (thetaPhi ? "theta_phi_deg" : "az_el_deg"));
            if (!isNumber(d->first) || !isNumber(d->second) || !isNumber(rec->freq()))
                return fail(beam + " holds a value that is no number");
            double theta = d->first.asFloat(), phi = d->second.asFloat();
            if (!thetaPhi) {
                const AnglePair tp = convertAzElToThetaPhi(theta, phi);
                theta = tp.a;
                phi = tp.b;
            }
            std::int64_t hz, t, p;
            // The record's frequency is multiplied by 1000 and truncated. For example, 28.5
            // becomes 28500.
            if (!truncatedField(rec->freq().asFloat() * 1000, hz) || !truncatedField(theta, t) ||
                !truncatedField(phi, p))
                return fail(beam + " holds a value that is no number");
            // An even id opens a line with slot, pair index and START/END/OTHER flag. The odd id's
            // three fields complete it, giving 9 numbers.
            if (id % 2 == 0) {
                fields.assign({slot, id / 2, static_cast<int>(startEnd(id / 2, count))});
            }
            fields.insert(fields.end(), {hz, t, p});
            if (id % 2 == 1) out.fbs.push_back(joinFields(fields));
        }
    }
    if (withTdbs) {
        const std::int64_t count = b.maxTdbsBeamCnt();
        std::vector<std::int64_t> fields;
        for (RFMode mode : b.modeList()) {
            for (std::int64_t id = 0; id < count; ++id) {
                const auto* rec = dynamic_cast<const TdbsPattern*>(b.tdbsRecord(mode, id).get());
                if (!rec) return fail("TDBS entry " + std::to_string(id) + " is not a gain entry");
                if (!isNumber(rec->comGainDb()) || !isNumber(rec->eleGainDb()))
                    return fail("TDBS entry " + std::to_string(id) +
                                " holds a gain that is no number");
                // TDBS lines also carry mode+1 after the slot. `fields` is reset at each even id,
                // so modes never mix within a line.
                if (id % 2 == 0)
                    fields.assign({slot, static_cast<int>(mode) + 1, id / 2,
                                   static_cast<int>(startEnd(id / 2, count))});
                // The enable flag is inverted on the wire: 0 for an enabled entry, 1 for a
                // disabled one. Both gains go out as attenuation steps.
                fields.insert(fields.end(), {rec->enable().truthy() ? 0 : 1,
                                             tdbsAttenuationSteps(rec->comGainDb().asFloat()),
                                             tdbsAttenuationSteps(rec->eleGainDb().asFloat())});
                if (id % 2 == 1) out.tdbs.push_back(joinFields(fields));
            }
        }
    }
    return true;
}

// `stored` counts successful stores and is not reset here, so successive calls add to one count.
// Sending stops at the first failed reply.
RetPtr StrellDuo::sendStores(const std::vector<std::string>& texts, std::string_view entry,
                             std::size_t& stored) {
    const qrndev::CommandEntry* e = cmdList().find(entry);
    // When the entry is missing or not a text command, each line goes through sendBoxEntry
    // instead.
    if (!e || !e->command.isText()) {
        // An entry a script took out or replaced by bytes: the general path says so.
        for (const std::string& text : texts) {
            linkhub::Reply r = sendBoxEntry(entry, text);
            if (!r.isOk()) return std::move(r).toRet();
            ++stored;
        }
        return okRet();
    }
    // Each store command as one whole line in a kept buffer: "<word> <fields><ending>".
    const std::string& word = e->command.asText();
    std::string line;
    line.reserve(word.size() + 96);
    for (const std::string& text : texts) {
        // The buffer is rebuilt for each line. It is the command word, a space, the fields, then
        // the link's line ending, sent with the entry's response type.
        line.assign(word).append(1, ' ').append(text).append(cmdEnding());
        linkhub::Reply r = sendText(line, e->rspType);
        if (!r.isOk()) return std::move(r).toRet();
        ++stored;
    }
    return okRet();
}

// Uploads only the FBS table. There is no support check, external-control guard or
// withPatternSetup sequence here.
RetPtr StrellDuo::syncFastBeamPattern() {
    UploadTexts texts;
    RetPtr refusal;
    if (!buildUploadTexts(texts, refusal, true, false)) return refusal;
    std::size_t stored = 0;
    return sendStores(texts.fbs, "_setBeamPatternStoreFBS", stored);
}

RetPtr StrellDuo::syncFastBeamGain() {
    UploadTexts texts;
    RetPtr refusal;
    if (!buildUploadTexts(texts, refusal, false, true)) return refusal;
    std::size_t stored = 0;
    return sendStores(texts.tdbs, "_setBeamPatternStoreTDBS", stored);
}

RetPtr StrellDuo::syncFastBeamConfig() {
    return supported([this] { return syncChecked(); });
}

// Both tables are built first, then uploaded inside quicksteer::withPatternSetup with
// applyAfterFailure false. A successful outcome is returned as plain okRet.
RetPtr StrellDuo::syncChecked() {
    if (RetPtr guard = validateNotExternalControl(); !guard->ok()) return guard;
    // Every store text is built before the device's memory is touched: a table that cannot be
    // sent leaves the device as it was.
    UploadTexts texts;
    RetPtr refusal;
    if (!buildUploadTexts(texts, refusal)) return refusal;
    // This is the total for the log. For example, 4 FBS lines and 8 TDBS lines with a failure on
    // the second TDBS line log "5 of 12".
    const std::size_t total = texts.fbs.size() + texts.tdbs.size();
    std::size_t stored = 0;
    const auto upload = [&]() -> RetPtr {
        RetPtr r = sendStores(texts.fbs, "_setBeamPatternStoreFBS", stored);
        if (r->ok()) r = sendStores(texts.tdbs, "_setBeamPatternStoreTDBS", stored);
        if (r->ok()) return okRet();
        // What the device holds now: the pairs stored before the failure, not applied.
        logger().error(
            "Fast-beam upload stopped: %d of %d store commands stored; the tables "
            "were not applied",
            stored, total);
        return r;
    };
    RetPtr result = quicksteer::withPatternSetup(*this, upload, {.applyAfterFailure = false});
    return result->ok() ? okRet() : result;
}

// ---- configuration map
// ---------------------------------------------------------------------------

namespace {

// Python's float() of a configuration value: a number, or a text that reads as one.
std::optional<double> floatOfEntry(const Value& v, std::string& why) {
    // Numbers and bools convert directly, and text is parsed as float() would. For example, "28.5"
    // gives 28.5, while "abc" or a list fills `why` and yields nothing.
    switch (v.kind()) {
        case support::Kind::Bool:
        case support::Kind::Int:
        case support::Kind::BigInt:
        case support::Kind::Float:
            return v.asFloat();
        case support::Kind::Text:
            if (auto f = support::pyFloat(v.asText())) return f;
            why = "could not convert string to float: " + support::strRepr(v.asText());
            return std::nullopt;
        default:
            why = "float() argument must be a string or a real number, not '" + v.typeName() + "'";
            return std::nullopt;
    }
}

// A real parameter of a single-record operation: a number (TypeError otherwise).
double realOf(const Value& v, const char* arg) {
    // Unlike floatOfEntry, text is not accepted here. Only numeric kinds pass.
    switch (v.kind()) {
        case support::Kind::Bool:
        case support::Kind::Int:
        case support::Kind::BigInt:
        case support::Kind::Float:
            return v.asFloat();
        default:
            throw TypeError(std::string("Argument '") + arg +
                            "' has incorrect type (expected float, got " + v.typeName() + ")");
    }
}

// An integer parameter: an integer unchanged, another number truncated (TypeError otherwise).
Value wholeOf(const Value& v, const char* arg) {
    // Integers pass unchanged, and bools become 1 or 0. A finite float is truncated: 3.9 gives 3
    // and -3.9 gives -3. Floats beyond 64 bits become a big integer through pyRoundToInt.
    if (v.isInteger()) return v;
    if (v.isBool()) return Value(std::int64_t{v.asBool() ? 1 : 0});
    if (v.isFloat()) {
        const double d = v.asFloat();
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
        std::int64_t i;
        if (truncatedField(d, i)) return Value(i);
        return support::pyRoundToInt(std::trunc(d));
    }
    throw TypeError(std::string("Argument '") + arg + "' has incorrect type (expected int, got " +
                    v.typeName() + ")");
}

// `method` names the attribute in the AttributeError, as calling .items or .get on a non-map value
// would raise.
const Map& mapOf(const Value& v, const char* method) {
    const Value& r = v;
    if (!r.isMap())
        throw AttributeError("'" + r.typeName() + "' object has no attribute '" + method + "'");
    return r.asMap();
}

// A missing key gives a default-constructed Value.
Value entryOf(const Map& m, const char* key) {
    const Value* v = m.find(Value(key));
    return v ? *v : Value();
}

}  // namespace

// Checks one phase entry without changing anything, and fills `out` only for the apply step. A
// non-integer id raises ValueError instead of returning. nullptr means accepted.
RetPtr StrellDuo::checkPhaseEntry(const std::string& fbsId, const Map& fbsCfg, PhaseUpdate& out) {
    const std::optional<Value> id = support::pyInt(fbsId);
    if (!id) throw ValueError("invalid literal for int() with base 10: " + support::strRepr(fbsId));
    const std::string head = "beam_id " + fbsId + ": ";
    const Value mhz = entryOf(fbsCfg, "rf_mhz");
    std::string why;
    const std::optional<double> f = floatOfEntry(mhz, why);
    if (!f) {
        const std::string msg =
            "Invalid RF frequency for " + head + support::str(mhz) + ". Must be a number.";
        // The exception kind follows float(): ValueError for unreadable text, TypeError for other
        // types.
        support::LogException exc{mhz.isText() ? PyErrorKind::ValueError : PyErrorKind::TypeError,
                                  why, 0, nullptr};
        logger().exception(exc, "%s", support::makeList(msg));
        return makeRet(RetCode::ERROR_INVALID_PARAMETER, msg);
    }
    // rf_mhz becomes kHz, so 28.5 MHz gives 28500.
    out.freqKhz = *f * 1000.0;
    const auto has = [&](const char* key) { return fbsCfg.find(Value(key)) != nullptr; };
    // When both pairs are present, theta/phi wins over az/el.
    if (has("theta") && has("phi")) {
        out.thetaPhi = true;
        out.first = realOf(entryOf(fbsCfg, "theta"), "theta");
        out.second = realOf(entryOf(fbsCfg, "phi"), "phi");
    } else if (has("az") && has("el")) {
        out.thetaPhi = false;
        out.first = realOf(entryOf(fbsCfg, "az"), "azimuth");
        out.second = realOf(entryOf(fbsCfg, "el"), "elevation");
    } else {
        return refuse(RetCode::ERROR_INVALID_PARAMETER,
                      "Invalid FBS config for " + head + support::repr(Value(fbsCfg)));
    }
    // What the single-record operation would answer: its support and external-control checks,
    // the box's range checks (theta/phi), the store's id check and the record's own checks.
    const auto failed = [&](const RetPtr& inner) {
        // Every refusal after the format checks is rewrapped as RetCode::ERROR, with the inner
        // message after "Failed to set FBS config for beam_id ...".
        return refuse(RetCode::ERROR,
                      "Failed to set FBS config for " + head + support::str(inner->RetMsg));
    };
    RetPtr pre = supported([&] { return validateNotExternalControl(); });
    if (!pre->ok()) return failed(pre);
    if (out.thetaPhi)
        if (RetPtr refused = refuseThetaPhiBeam(out.freqKhz, out.first, out.second))
            return failed(refused);
    // The id must be a 64-bit integer that has an FBS record in the store.
    if (id->kind() != support::Kind::Int || !bank().fbsRecord(id->asInt()))
        return failed(makeRet(RetCode::ERROR_BF_BEAM, "Invalid FBS beam id: " + support::str(*id)));
    try {
        FbsPattern::checkFreq(Value(out.freqKhz));
        const Angle a{Value(out.first), Value(out.second)};
        if (out.thetaPhi)
            FbsPattern::checkThetaPhi(a);
        else
            FbsPattern::checkAzEl(a);
    } catch (const ValueError& e) {
        return failed(makeRet(RetCode::ERROR_BF_BEAM, e.text()));
    }
    // The id is stored only after every check passes.
    out.id = id->asInt();
    return nullptr;
}

namespace {

// The name of an RF mode in a message (an enumeration member's; AttributeError otherwise, as
// reading .name of another value raises).
std::string modeNameOf(const Value& mode) {
    // A non-enum value, or an enum value without a member name, raises AttributeError.
    if (mode.isEnum()) {
        const support::EnumMember& m = mode.asEnum();
        if (const char* n = m.info->memberName(m.value)) return n;
    }
    throw AttributeError("'" + mode.typeName() + "' object has no attribute 'name'");
}

}  // namespace

// Checks every entry of one mode's table and collects updates without applying any. A missing or
// falsy table yields no updates and success.
RetPtr StrellDuo::checkGainMode(const Value& rfMode, const std::string& key, const Map& data,
                                std::vector<GainUpdate>& out) {
    const Value table = entryOf(data, key.c_str());
    if (!table.truthy()) return nullptr;
    for (const support::MapItem& item : mapOf(table, "items").items) {
        const Map& entry = mapOf(item.value, "get");
        const Value enable = entryOf(entry, "enable");
        const Value com = entryOf(entry, "com");
        const Value ele = entryOf(entry, "ele");
        // All three keys must be present and not None.
        if (enable.isNone() || com.isNone() || ele.isNone())
            return makeRet(RetCode::ERROR_INVALID_PARAMETER,
                           "Invalid TDBS config for rf_mode " + modeNameOf(rfMode) + ", beam_id " +
                               support::str(item.key) + ": " + support::repr(item.value) +
                               ". Must include 'enable', 'com', and 'ele' keys.");
        Value id;
        // A text key is parsed as an integer. Any other key goes through wholeOf, so 2.0 gives 2.
        if (item.key.isText()) {
            const std::optional<Value> n = support::pyInt(item.key.asText());
            if (!n)
                throw ValueError("invalid literal for int() with base 10: " +
                                 support::repr(item.key));
            id = *n;
        } else {
            id = wholeOf(item.key, "beam_id");
        }
        // The gains go through wholeOf, so a com of 3.7 is recorded as 3. The id 0 is a
        // placeholder until the range check passes.
        GainUpdate u{rfMode, 0, enable.truthy(), wholeOf(com, "com_gain"),
                     wholeOf(ele, "ele_gain")};
        RetPtr pre = supported([&] { return validateNotExternalControl(); });
        if (!pre->ok()) return pre;
        // The mode is replaced by the store's own key for it, as used by applyGain's lookup.
        u.mode = steerbank::SteerBank::modeKey(rfMode);  // the store's reading of the mode
        // Valid ids run from 0 to maxTdbsBeamCnt()-1.
        if (id.kind() != support::Kind::Int || id.asInt() < 0 ||
            id.asInt() >= bank().maxTdbsBeamCnt())
            return makeRet(RetCode::ERROR_BF_GAIN, "Invalid TDBS beam id: " + support::str(id));
        try {
            TdbsPattern::checkComGain(TdbsPattern::comGainValue(u.comGain));
            TdbsPattern::checkEleGain(TdbsPattern::eleGainValue(u.eleGain));
        } catch (const ValueError& e) {
            return makeRet(RetCode::ERROR_BF_GAIN, e.text());
        }
        u.id = id.asInt();
        out.push_back(std::move(u));
    }
    return nullptr;
}

// Precondition: checkPhaseEntry accepted `u`, which confirmed that the record exists. No check is
// repeated here.
void StrellDuo::applyPhase(const PhaseUpdate& u) {
    auto* rec = dynamic_cast<FbsPattern*>(bank().fbsRecord(u.id).get());
    const Angle a{Value(u.first), Value(u.second)};
    if (u.thetaPhi)
        rec->updateElement(Value(u.freqKhz), a, std::nullopt);
    else
        rec->updateElement(Value(u.freqKhz), std::nullopt, a);
}

// Precondition: checkGainMode accepted `u`. The result's data is read as a TdbsPattern and
// updated.
void StrellDuo::applyGain(const GainUpdate& u) {
    const RetPtr got = bank().getTDBSBeamPattern(u.mode, Value(u.id));
    auto* rec = dynamic_cast<TdbsPattern*>(got->RetData.asObject().get());
    rec->updateElement(Value(u.enable), u.comGain, u.eleGain);
}

// Checks and applies one phase entry in the host copy only. Nothing is uploaded to the device.
RetPtr StrellDuo::setFastBeamPatternEntry(const std::string& fbsId, const Map& fbsCfg) {
    PhaseUpdate u;
    if (RetPtr failed = checkPhaseEntry(fbsId, fbsCfg, u)) return failed;
    applyPhase(u);
    return okRet();
}

// Every entry of the mode is checked before any is applied.
RetPtr StrellDuo::setFastBeamGainForMode(const Value& rfMode, const std::string& key,
                                         const Map& data) {
    std::vector<GainUpdate> updates;
    if (RetPtr failed = checkGainMode(rfMode, key, data, updates)) return failed;
    for (const GainUpdate& u : updates) applyGain(u);
    return okRet();
}

// All three keys are required. Every phase entry and both gain tables are checked before any
// change, then phases and gains are applied, then the tables are uploaded.
RetPtr StrellDuo::setFastBeamConfig(const Map& data) {
    return supported([&]() -> RetPtr {
        if (RetPtr guard = validateNotExternalControl(); !guard->ok()) return guard;
        for (const char* key : {"phase", "tx_gain", "rx_gain"})
            if (!data.find(Value(key)))
                return makeRet(RetCode::ERROR_INVALID_PARAMETER,
                               std::string("FBS config must contain ") + key + ".");
        // The whole map is checked before the host copy changes: a refused entry leaves it as it
        // was.
        std::vector<PhaseUpdate> phases;
        const Value phase = entryOf(data, "phase");
        if (phase.truthy()) {
            for (const support::MapItem& item : mapOf(phase, "items").items) {
                // A key that is not text, or a value that is not a map, raises TypeError instead
                // of returning a refusal.
                if (!item.key.isText())
                    throw TypeError("_setFastBeamPattern() argument 'fbs_id' must be str, not " +
                                    item.key.typeName());
                if (!item.value.isMap())
                    throw TypeError("_setFastBeamPattern() argument 'fbs_cfg' must be dict, not " +
                                    item.value.typeName());
                PhaseUpdate u;
                if (RetPtr failed = checkPhaseEntry(item.key.asText(), item.value.asMap(), u))
                    return failed;
                phases.push_back(u);
            }
        }
        std::vector<GainUpdate> gains;
        if (RetPtr failed = checkGainMode(Value(RFMode::TX), "tx_gain", data, gains)) return failed;
        if (RetPtr failed = checkGainMode(Value(RFMode::RX), "rx_gain", data, gains)) return failed;
        for (const PhaseUpdate& u : phases) applyPhase(u);
        for (const GainUpdate& u : gains) applyGain(u);
        // The upload runs after the host copy has changed. If it fails, the host keeps the new
        // values and the failure is returned.
        RetPtr synced = syncFastBeamConfig();
        return synced->ok() ? okRet() : synced;
    });
}

}  // namespace quelvor::arraydual
