// StrellDuo: beam commands, RF mode, beam steering by angle and the beamformer-IC configuration.
#include <cmath>

#include "qrndev/arraydual/strell_duo.h"
#include "qrndev/arraydual/wire.h"
#include "support/pytext.h"

namespace quelvor::arraydual {

using arraybase::ICMode;
using commonkit::makeRet;
using commonkit::okRet;
using qrnpublic::CellRFMode;

namespace {

// Formats the value with support::floatRepr, so refusal messages show a real angle or gain in full
// rather than rounded.
std::string intText(double v) {
    return support::floatRepr(v);
}

// Gives the beamformer gain ceiling with no decimals, as the "max dB" part of gain refusals.
std::string maxBfText() {
    return support::formatFixed(maxBfGainDb(), 0);
}

// Compares against the integer values of CellRFMode::TX and RX only. Any other held value,
// including one outside int range, fails the test.
bool isTxOrRx(std::int64_t mode) {
    return mode == static_cast<int>(CellRFMode::TX) || mode == static_cast<int>(CellRFMode::RX);
}

// Builds the "Valid values" text from the enum's own numbers, so the message lists whatever TX and
// RX are defined as.
std::string rfModeValues() {
    return "CellRFMode.TX (" + std::to_string(static_cast<int>(CellRFMode::TX)) +
           "), CellRFMode.RX (" + std::to_string(static_cast<int>(CellRFMode::RX)) + ")";
}

// Truncation toward zero of a real given for an integer parameter (as int() of it), within 64
// bits.
std::int64_t truncated(double v) {
    // pyTruncToInt can give a big integer. Anything that is not a 64-bit Kind::Int raises
    // OverflowError with Python's message. sendBeam uses this only to format its error log.
    const Value whole = support::pyTruncToInt(v);
    if (whole.kind() != support::Kind::Int)
        throw OverflowError("Python int too large to convert to C long");
    return whole.asInt();
}

// The integer theta and the phi reduced to 0..359 of a theta/phi direction, each field as int()
// takes it (an int exactly, of any size; a real truncated). Theta stays as given: a value
// beyond 64 bits is refused by the range check, which names it.
struct WholeThetaPhi {
    // Kept as a Value rather than a number, so a theta beyond 64 bits can be printed exactly as
    // given in the refusal.
    Value theta;
    // Already reduced with floorMod, so it lies in 0..359. For example, -90 becomes 270 and 725
    // becomes 5.
    std::int64_t phi;
};

// Each field takes the exact integer when the angle was given as one, and otherwise the truncated
// real. For example, theta 12.9 becomes 12, and phi -0.5 truncates to 0 and stays 0.
WholeThetaPhi wholeThetaPhi(const AngleGiven& angle) {
    Value theta = angle.firstInt ? *angle.firstInt : support::pyTruncToInt(angle.first);
    const Value phi = angle.secondInt ? *angle.secondInt : support::pyTruncToInt(angle.second);
    return {std::move(theta), support::floorMod(phi, 360)};
}

// False for a theta that is not a 64-bit integer, is negative, or exceeds maxTheta. The upper
// bound is compared in double.
bool thetaWithin(const Value& theta, double maxTheta) {
    return theta.kind() == support::Kind::Int && theta.asInt() >= 0 &&
           static_cast<double>(theta.asInt()) <= maxTheta;
}

}  // namespace

// The message tells two cases apart: a stored version text that cannot be read, or no stored
// version because the query failed. Beam commands call this whenever fwReadable() is false.
RetPtr StrellDuo::refuseUnknownFirmware() {
    return refuse(RetCode::ERROR_BF_STATE,
                  "Beam commands refused: the firmware version of the box is unknown (" +
                      (boxFwVer_ ? "'" + boxFwVer_->toText() + "' does not read as a version"
                                 : std::string("the version query failed")) +
                      "), and the field order of SETBEAM depends on it");
}

// Precondition: boxFwVer_ holds a readable version, because it is dereferenced here; every caller
// checks fwReadable() first. The gain is split into two attenuation fields. logTheta and logPhi
// are used only in the failure log.
RetPtr StrellDuo::sendBeam(TMode tmode, std::int64_t theta, std::int64_t phi, double gainDb,
                           const support::Whole& offset, double logTheta, double logPhi) {
    const BfAttenuation att = splitBfGain(gainDb);
    const bool channelSetLast = *boxFwVer_ >= VER("1.0.0.3");
    const std::string arg = setBeamArgument(channelSetLast, att.first, att.second, theta, phi,
                                            static_cast<int>(tmode), offset);
    logger().debug("Set beam command: %s", arg);
    linkhub::Reply r = sendBoxEntry("_setBeam", arg);
    // A failed reply is logged, and its code is still returned to the caller as the result.
    if (!r.isOk())
        logger().error("Failed to set beam: theta=%d, phi=%d gain_db=%.1f (error: %d)",
                       truncated(logTheta), truncated(logPhi), gainDb, static_cast<int>(r.code));
    return std::move(r).toRet();
}

// Order of steps: firmware, angle limits, conversion to theta/phi with a log line, then the gain
// ceiling. The rounded angles are then sent with offset 0 unless an offset is given.
RetPtr StrellDuo::setAzElBeam(TMode tmode, double azimuth, double elevation, double gainDb,
                              const std::optional<support::Whole>& offset) {
    if (!fwReadable()) return refuseUnknownFirmware();
    // The explicit isnan tests are needed because fabs(NaN) > max is false, so a NaN would
    // otherwise pass the limit checks.
    if (std::fabs(azimuth) > azMax() || std::fabs(elevation) > elMax() || std::isnan(azimuth) ||
        std::isnan(elevation))
        return refuse(RetCode::ERROR_BF_BEAM,
                      "Invalid angles: az=" + intText(azimuth) + ", el=" + intText(elevation) +
                          " (max az=" + support::formatFixed(azMax(), 0) +
                          ", max el=" + support::formatFixed(elMax(), 0) + ")");
    const AnglePair tp = convertAzElToThetaPhi(azimuth, elevation);
    logger().info("Convert azimuth=%.2f, elevation=%.2f to theta=%.2f, phi=%.2f", azimuth,
                  elevation, tp.a, tp.b);
    if (gainDb > maxBfGainDb())
        return refuse(RetCode::ERROR_BF_BEAM, "Invalid gain setting: " + intText(gainDb) +
                                                  " dB (max dB: " + maxBfText() + ")");
    // Phi goes out as the conversion gives it (-180..180), rounded.
    const std::int64_t theta = roundHalfEven(tp.a);
    const std::int64_t phi = roundHalfEven(tp.b);
    return sendBeam(tmode, theta, phi, gainDb, offset.value_or(support::Whole(0)), tp.a, tp.b);
}

// Unlike the az/el path, phi is reduced before use. The maximum theta depends on that reduced phi,
// and the reduced value is also what goes out in the command.
RetPtr StrellDuo::setThetaPhiBeam(TMode tmode, const support::Whole& theta,
                                  const support::Whole& phi, double gainDb,
                                  const std::optional<support::Whole>& offset) {
    if (!fwReadable()) return refuseUnknownFirmware();
    // reducePhi handles a phi that fits 64 bits. A larger one is reduced exactly with floorMod on
    // its full value.
    const std::int64_t reduced = phi.fits() ? reducePhi(phi) : support::floorMod(phi.exact(), 360);
    const double maxTheta = getMaxThetaAtPhi(azMax(), elMax(), static_cast<double>(reduced));
    // A theta held beyond 64 bits lies outside the range too.
    if (theta < 0 || static_cast<double>(theta.held()) > maxTheta)
        return refuse(RetCode::ERROR_BF_BEAM, "Invalid theta angle: " + theta.text() +
                                                  " (max theta=" + support::floatRepr(maxTheta) +
                                                  " at phi=" + std::to_string(reduced) + ")");
    if (gainDb > maxBfGainDb())
        return refuse(RetCode::ERROR_BF_BEAM, "Invalid gain setting: " + intText(gainDb) +
                                                  " dB (max dB: " + maxBfText() + ")");
    // Reaching this point means theta is within 0..maxTheta, so passing the Whole on to the 64-bit
    // parameter keeps its value.
    return sendBeam(tmode, theta, reduced, gainDb, offset.value_or(support::Whole(0)),
                    static_cast<double>(theta.held()), static_cast<double>(reduced));
}

// The value is translated by member name. A CellRFMode value becomes its name, and the ICMode
// member of the same name supplies the number sent. A value that is no CellRFMode member, or whose
// name has no ICMode counterpart, is refused.
RetPtr StrellDuo::setRFMode(const support::Whole& rfMode) {
    const char* name = rfMode.fits() ? support::infoOf<CellRFMode>().memberName(rfMode) : nullptr;
    const auto ic = name ? support::infoOf<ICMode>().valueOf(name) : std::nullopt;
    if (!ic)
        return refuse(RetCode::ERROR_INVALID_PARAMETER,
                      "Invalid RF mode value: " + rfMode.text() + ".");
    linkhub::Reply r = sendBoxEntry("_setTRx", std::to_string(*ic));
    if (!r.isOk())
        logger().error("Failed to set RF mode: %s (error: %d)", name, static_cast<int>(r.code));
    return std::move(r).toRet();
}

// This is the reverse of setRFMode's mapping: reply integer, then ICMode name, then CellRFMode. A
// non-integer reply, or a name with no CellRFMode member, is refused with ERROR_BF_STATE.
RetPtr StrellDuo::getRFMode() {
    linkhub::Reply r = sendBoxEntry("_getTRx", std::nullopt);
    // A transport or device error is passed on unchanged, before the reply text is read.
    if (!r.isOk()) return std::move(r).toRet();
    const std::string text = qrndev::replyStr(r);
    const std::optional<std::int64_t> v = qrndev::textInteger(text);
    const char* icName = v ? support::infoOf<ICMode>().memberName(*v) : nullptr;
    const auto mode = icName ? support::infoOf<CellRFMode>().valueOf(icName) : std::nullopt;
    if (!mode) return refuse(RetCode::ERROR_BF_STATE, "Unknown RF mode value from device: " + text);
    // Web callers get a map {"mode": ICMode name}. Others get the CellRFMode value itself.
    if (isWebMode()) {
        Map m;
        m.set(Value("mode"), Value(icName));
        return okRet(Value(std::move(m)));
    }
    return okRet(Value(static_cast<CellRFMode>(*mode)));
}

// Runs the same direction checks the two beam setters make, with the same messages, and returns
// nullptr when the direction is accepted. setBeamAngle runs it before any converter gain command
// is sent.
RetPtr StrellDuo::checkBeamDirection(const AngleGiven& angle) {
    if (!fwReadable()) return refuseUnknownFirmware();
    if (angle.kind == AngleGiven::Kind::AzEl) {
        if (std::fabs(angle.first) > azMax() || std::fabs(angle.second) > elMax() ||
            std::isnan(angle.first) || std::isnan(angle.second))
            return refuse(RetCode::ERROR_BF_BEAM,
                          "Invalid angles: az=" + intText(angle.first) +
                              ", el=" + intText(angle.second) +
                              " (max az=" + support::formatFixed(azMax(), 0) +
                              ", max el=" + support::formatFixed(elMax(), 0) + ")");
        return nullptr;
    }
    // theta stays a Value here, so a non-integer or oversized theta fails thetaWithin and is
    // printed as given.
    const auto [theta, phi] = wholeThetaPhi(angle);
    const double maxTheta = getMaxThetaAtPhi(azMax(), elMax(), static_cast<double>(phi));
    if (!thetaWithin(theta, maxTheta))
        return refuse(RetCode::ERROR_BF_BEAM, "Invalid theta angle: " + support::str(theta) +
                                                  " (max theta=" + support::floatRepr(maxTheta) +
                                                  " at phi=" + std::to_string(phi) + ")");
    return nullptr;
}

// Checks run in this order: external control, angle type, polarization 0..5, TX/RX mode, total
// gain 0..(converter max + beamformer max), then direction. The gain is then shared between the
// converter and the beamformer, and commands stop at the first failure.
RetPtr StrellDuo::setBeamAngle(const support::Whole& polar, const support::Whole& rfMode,
                               const AngleGiven& angle, double gainDb) {
    if (RetPtr guard = validateNotExternalControl(); !guard->ok()) return guard;
    if (angle.kind == AngleGiven::Kind::Other)
        return refuse(
            RetCode::ERROR_INVALID_PARAMETER,
            "Invalid angle type: " + angle.typeText + ". Must be AzElAngle or ThetaPhiAngle.");
    if (polar.held() < 0 || polar.held() > 5)
        return refuse(RetCode::ERROR_INVALID_PARAMETER,
                      "Invalid polarization value: " + polar.text() +
                          ". Valid values: POL.POL_1 (0), POL.POL_2 (1), POL.POL_H (2), "
                          "POL.POL_V (3), POL.POL_RC (4), POL.POL_LC (5)");
    if (!isTxOrRx(rfMode.held()))
        return refuse(RetCode::ERROR_INVALID_PARAMETER, "Invalid RF mode value: " + rfMode.text() +
                                                            ". Valid values: " + rfModeValues());
    const double maxTotal = kMaxUdGainDb + maxBfGainDb();
    // The upper bound adds the converter and beamformer ceilings. NaN is tested explicitly because
    // it fails neither comparison.
    if (gainDb < 0 || gainDb > maxTotal || std::isnan(gainDb))
        return refuse(RetCode::ERROR_INVALID_PARAMETER,
                      "Invalid gain setting: " + intText(gainDb) + " dB. Valid range: 0-" +
                          support::formatFixed(maxTotal, 0) + " dB");
    // The beam commands' own refusals, before any converter gain goes out.
    if (RetPtr refused = checkBeamDirection(angle)) return refused;
    const GainShare share = shareGain(gainDb);
    // Builds one beam command per polarization. The path (az/el or theta/phi) follows the angle
    // kind, and each beam gets only the beamformer share of the gain.
    const auto beam = [&](std::int64_t pol, std::int64_t offset) {
        const TMode tmode = polTRx2TMode(support::Whole(pol), rfMode);
        if (angle.kind == AngleGiven::Kind::AzEl)
            return setAzElBeam(tmode, angle.first, angle.second, share.beamformer, offset);
        const WholeThetaPhi tp = wholeThetaPhi(angle);  // checked above: theta is within range
        // asInt is valid here because checkBeamDirection already proved theta is a 64-bit integer
        // in range.
        return setThetaPhiBeam(tmode, tp.theta.asInt(), tp.phi, share.beamformer, offset);
    };
    // A polarization with no synthesis offset drives one channel directly. A polarization that has
    // one is built from both channel 0 and channel 1.
    const std::optional<std::int64_t> offset = synthesisOffset(polar.held());
    if (!offset) {
        RetPtr ud = setUdGain(polar, rfMode, share.converter);
        if (!ud->ok()) return ud;
        return beam(polar.held(), 0);
    }
    // Both converter gains are set before any beam command, so a converter failure returns before
    // any beam has been sent.
    for (std::int64_t pol : {0, 1}) {
        RetPtr ud = setUdGain(support::Whole(pol), rfMode, share.converter);
        if (!ud->ok()) return ud;
    }
    // Channel 1's beam, which carries the synthesis offset, is sent only after channel 0's beam
    // succeeds.
    RetPtr first = beam(0, 0);
    if (!first->ok()) return first;
    return beam(1, *offset);
}

// ---- beamformer ICs
// -------------------------------------------------------------------------------

namespace {

// An IC key the command can carry: its text form an integer literal (an optional minus sign,
// then digits).
bool integerLike(const std::string& text) {
    // `digits` is the index where digits must start: 1 after a leading minus sign, else 0. So
    // "-12" and "7" pass, while "", "-" and "+3" fail.
    const std::size_t digits = !text.empty() && text.front() == '-' ? 1 : 0;
    return text.size() > digits &&
           text.find_first_not_of("0123456789", digits) == std::string::npos;
}

// The refusal text of one IC's configuration, or empty when it can be sent.
std::string icProblem(const BficIcGiven& ic, const std::string& polKey) {
    // Returns the first problem in this order: identifier, list lengths, common gain, each element
    // gain, then each phase.
    if (!integerLike(ic.icText))
        return "Invalid IC identifier for " + polKey + ": " + ic.icText +
               ". An IC is identified by an integer";
    const std::string head = "Invalid BFIC config for IC " + ic.icText + ": ";
    // Lists of any length go out as they are (empty ones too: the IC's common gain alone);
    // lists of unequal length would shift the fields of the command, so they are refused.
    const std::size_t n = ic.enable.size();
    if (ic.eleGainDb.size() != n || ic.phaseDeg.size() != n)
        return head + "enable, ele_gain_db and phase_deg list one value per element, got " +
               std::to_string(n) + ", " + std::to_string(ic.eleGainDb.size()) + " and " +
               std::to_string(ic.phaseDeg.size()) + " values";
    // !(g >= 0) rejects both negatives and NaN, since NaN fails every comparison. isinf then
    // rejects +infinity.
    const auto badGain = [](double g) { return !(g >= 0) || std::isinf(g); };
    if (badGain(ic.comGainDb))
        return head + "gains are finite and not negative, got com_gain_db " +
               support::floatRepr(ic.comGainDb);
    for (double g : ic.eleGainDb)
        if (badGain(g))
            return head + "gains are finite and not negative, got ele_gain_db " +
                   support::floatRepr(g);
    for (double p : ic.phaseDeg)
        if (!std::isfinite(p))
            return head + "phases are finite numbers, got " + support::floatRepr(p);
    return {};
}

}  // namespace

// Adds the "Invalid config format: " prefix to the given error and refuses with
// ERROR_INVALID_PARAMETER.
RetPtr StrellDuo::refuseConfigFormat(const std::string& error) const {
    return refuse(RetCode::ERROR_INVALID_PARAMETER, "Invalid config format: " + error);
}

// Walks TX then RX, each polarization key (pol_1 or pol_2), and each IC. Every IC is checked and
// sent on its own, so a later refusal or failure leaves the earlier ICs already configured. An
// empty config returns plain success.
RetPtr StrellDuo::setBficConfig(const BficConfigGiven& config) {
    if (RetPtr guard = validateNotExternalControl(); !guard->ok()) return guard;
    logger().debug("Set BFIC config: %s", config.description);
    RetPtr running = okRet();
    const std::pair<const std::vector<BficPolGiven>*, CellRFMode> modes[] = {
        {&config.tx, CellRFMode::TX}, {&config.rx, CellRFMode::RX}};
    for (const auto& [pols, mode] : modes) {
        const support::Whole rf(static_cast<int>(mode));
        for (const BficPolGiven& pol : *pols) {
            int polIndex;
            if (pol.key == "pol_1")
                polIndex = 0;
            else if (pol.key == "pol_2")
                polIndex = 1;
            else
                return refuse(
                    RetCode::ERROR_INVALID_PARAMETER,
                    "Unknown polarization key: " + pol.key + ". Valid keys: ['pol_1', 'pol_2']");
            const TMode tmode = polTRx2TMode(support::Whole(polIndex), rf);
            for (const BficIcGiven& ic : pol.ics) {
                if (std::string problem = icProblem(ic, pol.key); !problem.empty())
                    return refuse(RetCode::ERROR_INVALID_PARAMETER, problem);
                std::vector<std::int64_t> eleAtt, phase;
                // Element gains become attenuation codes and phases become phase words, one per
                // element and in list order, matching the enable list.
                for (double g : ic.eleGainDb) eleAtt.push_back(bficAttenuation(g));
                for (double p : ic.phaseDeg) phase.push_back(phaseWord(p));
                const std::string arg =
                    bficConfigArgument(static_cast<int>(tmode), ic.icText, ic.enable,
                                       bficAttenuation(ic.comGainDb), eleAtt, phase);
                logger().debug("Set BFIC config IC %s: %s", ic.icText, arg);
                linkhub::Reply r = sendBoxEntry("_setBficConfig", arg);
                // Holds the latest IC's result, which is the method's answer when every send
                // succeeds.
                running = r.toRet();
                if (!r.isOk()) {
                    logger().error("Failed to set BFIC config IC %s (error: %d)", ic.icText,
                                   static_cast<int>(r.code));
                    return running;
                }
            }
        }
    }
    return running;
}

// Only polarizations 0 and 1 are accepted here, not the synthesized ones that setBeamAngle allows.
// The command carries the combined tmode and 1 or 0 for enable.
RetPtr StrellDuo::setAllBficEnable(const support::Whole& polar, const support::Whole& rfMode,
                                   bool enable) {
    if (RetPtr guard = validateNotExternalControl(); !guard->ok()) return guard;
    if (polar.held() != 0 && polar.held() != 1)
        return refuse(RetCode::ERROR_INVALID_PARAMETER,
                      "Invalid polarization value: " + std::to_string(polar.held()) +
                          ". Valid values: POL.POL_1 (0), POL.POL_2 (1)");
    if (!isTxOrRx(rfMode.held()))
        return refuse(RetCode::ERROR_INVALID_PARAMETER,
                      "Invalid RF mode value: " + std::to_string(rfMode.held()) +
                          ". Valid values: " + rfModeValues());
    logger().debug("Set all BFIC beams enable: polar=%s, rf_mode=%s, enable=%s", polar.held(),
                   rfMode.held(), enable);
    const TMode tmode = polTRx2TMode(polar, rfMode);
    linkhub::Reply r =
        sendBoxEntry("_setAllBficEnable", joinFields({static_cast<int>(tmode), enable ? 1 : 0}));
    if (!r.isOk())
        logger().error("Failed to set all BFIC beams enable: %s (error: %d)", enable,
                       static_cast<int>(r.code));
    return std::move(r).toRet();
}

}  // namespace quelvor::arraydual
