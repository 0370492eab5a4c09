// StrellDuo: power-detect and beam-angle read-back, and the EIRP estimate.
#include <cmath>

#include "qrndev/arraydual/strell_duo.h"
#include "qrndev/arraydual/wire.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::arraydual {

using commonkit::makeRet;
using commonkit::okRet;
using qrnpublic::CellRFMode;

namespace {

// Renders a return code as its plain integer value, for the "(error: N)" suffix of failure
// messages.
std::string codeText(RetCode code) {
    return std::to_string(static_cast<int>(code));
}

// The LO frequency as the exponent's thresholds compare it; one beyond 64 bits lies beyond them
// on its side.
std::int64_t loKhz(const Value& lo) {
    if (lo.kind() == support::Kind::Int) return lo.asInt();
    // A value too large for 64 bits is clamped by its sign: a negative one becomes INT64_MIN, so
    // it falls below every threshold, and any other becomes INT64_MAX.
    return lo.asBigInt().negative ? INT64_MIN : INT64_MAX;
}

}  // namespace

// Shared by both power read-backs. It sends the entry with the tmode as decimal text, then returns
// one of three outcomes. A failed send gives ERROR with the caller's failure text. A status reply
// gives a PDET warning code with the caller's status text. Otherwise it gives a list of floats. A
// reply with no comma makes parsePowerReply throw ValueError, and that exception is not caught
// here.
RetPtr StrellDuo::readPower(TMode tmode, std::string_view entry, const char* failedText,
                            const char* statusText) {
    const std::string t = std::to_string(static_cast<int>(tmode));
    linkhub::Reply r = sendBoxEntry(entry, t);
    if (!r.isOk())
        return refuse(RetCode::ERROR,
                      std::string(failedText) + t + " (error: " + codeText(r.code) + ")");
    const std::string text = support::str(r.dataValue());
    const PowerReply parsed = parsePowerReply(text);
    if (const auto* status = std::get_if<PowerStatus>(&parsed)) {
        // Status 3 maps to WARNING_BF_PDET_UNKNOWN, since only 1 and 2 have codes of their own.
        // For example, the reply "2,..." yields WARNING_BF_PDET_HIGH.
        const RetCode code = status->status == 1   ? RetCode::WARNING_BF_PDET_LOW
                             : status->status == 2 ? RetCode::WARNING_BF_PDET_HIGH
                                                   : RetCode::WARNING_BF_PDET_UNKNOWN;
        const std::string msg = std::string(statusText) + t + ": " + text;
        logger().warning("%s", msg);
        // A status reply is logged as a warning and returned through makeRet, not refuse, and the
        // raw reply text is kept in the message.
        return makeRet(code, msg);
    }
    support::List values;
    // parsePowerReply returns either a status or the values, so once the status case has returned,
    // std::get cannot fail here.
    for (double v : std::get<PowerValues>(parsed).values) values.emplace_back(v);
    return okRet(Value(std::move(values)));
}

RetPtr StrellDuo::getAntEleEirpList(TMode tmode) {
    // Unlike getBficPdetList, this read-back is blocked while the device is under external
    // control.
    if (RetPtr guard = validateNotExternalControl(); !guard->ok()) return guard;
    return readPower(tmode, "_getAntEleEirp",
                     "Failed to get antenna element power detected for tmode ",
                     "Antenna element power detect status for tmode ");
}

RetPtr StrellDuo::getBficPdetList(TMode tmode) {
    return readPower(tmode, "_getBficPdet", "Failed to get bfic power detected for tmode ",
                     "Bfic power detect status for tmode ");
}

RetPtr StrellDuo::getBeamAngle(const support::Whole& polar, const support::Whole& rfMode) {
    if (RetPtr guard = validateNotExternalControl(); !guard->ok()) return guard;
    const TMode tmode = polTRx2TMode(polar, rfMode);
    linkhub::Reply r = sendBoxEntry("_getBeamAngle", std::to_string(static_cast<int>(tmode)));
    const std::string which = "polar " + polar.text() + " and rf_mode " + rfMode.text();
    if (!r.isOk())
        return refuse(RetCode::ERROR_BF_PHASE, "Failed to get beam angle for " + which +
                                                   " (error: " + codeText(r.code) + ")");
    // This throws ValueError unless the reply has exactly two comma-separated fields.
    const auto [theta, phi] = parseBeamAngleReply(support::str(r.dataValue()));
    // Both read back as their absolute values: a beam steered to azimuth -20 reads as 20.
    const AnglePair ae = convertThetaPhiToAzEl(theta, phi);
    const double azimuth = std::fabs(ae.a), elevation = std::fabs(ae.b);
    logger().debug("Convert theta=%.2f, phi=%.2f to azimuth=%.2f, elevation=%.2f", theta, phi,
                   azimuth, elevation);
    return okRet(Value(qrnpublic::AngleRecord::azEl(azimuth, elevation)));
}

// Requires, in order, external control off, a valid polar, TX mode, a readable LO frequency,
// element powers and a beam angle. Each one that fails stops the estimate with its own code.
RetPtr StrellDuo::estimateEIRP(const support::Whole& polar) {
    if (RetPtr guard = validateNotExternalControl(); !guard->ok()) return guard;
    // Only the held values 0 and 1 are accepted. Any other value is rejected before the device is
    // queried.
    if (polar.held() != 0 && polar.held() != 1)
        return refuse(RetCode::ERROR_INVALID_PARAMETER,
                      "Invalid polarization for EIRP estimation: " + polar.text() +
                          ". Must be POL_1 or POL_2.");
    RetPtr mode = getRFMode();
    if (!mode->ok())
        return refuse(RetCode::ERROR, "Failed to get RF mode for EIRP estimation (error: " +
                                          codeText(mode->RetCode) + ")");
    std::string name;
    // The RF mode is read either from a map's "mode" entry or from an enum's name. Any other shape
    // leaves the name empty, so the TX check below rejects it.
    if (mode->RetData.isMap()) {
        const Value* m = mode->RetData.asMap().find(Value("mode"));
        name = m ? support::str(*m) : "";
    } else if (mode->RetData.isEnum()) {
        name = mode->RetData.asEnum().name();
    }
    if (name != "TX") {
        const std::string msg =
            "EIRP estimation is only applicable in TX mode, current mode: " + name;
        logger().warning("%s", msg);
        return makeRet(RetCode::ERROR_BF_STATE, msg);
    }
    // The scan loss's exponent follows the LO frequency (kHz).
    RetPtr lo = getLoFreq();
    if (!lo->ok())
        return refuse(RetCode::ERROR_UD_FREQ,
                      "Failed to get LO frequency for EIRP estimation (error: " +
                          codeText(lo->RetCode) + ")");
    const Value loFreq = support::pyIntOf(lo->RetData);
    // The tmode is always built for TX from the given polar, which matches the mode just checked.
    const support::Whole tx(static_cast<int>(CellRFMode::TX));
    const TMode tmode = polTRx2TMode(polar, tx);
    RetPtr powers = getAntEleEirpList(tmode);
    // Any failure of the element read-back, including a PDET low, high or unknown warning, is
    // passed back unchanged.
    if (!powers->ok()) return powers;
    std::vector<double> p;
    for (const Value& v : powers->RetData.asList()) p.push_back(v.asFloat());
    const double total = totalPowerDbm(p);
    logger().debug("Total RF output power from BFIC Pdet: %.3f dBm", total);
    // The beam angle comes back as absolute azimuth and elevation. Any result whose data is not an
    // AngleRecord ends the estimate with a generic ERROR.
    RetPtr angle = getBeamAngle(polar, tx);
    const auto* dir =
        angle->RetData.isObject()
            ? dynamic_cast<const qrnpublic::AngleRecord*>(angle->RetData.asObject().get())
            : nullptr;
    if (!dir) return refuse(RetCode::ERROR, "Failed to get beam angle for EIRP estimation");
    const EirpEstimate e = estimateEirp(p, dir->first.asFloat(), dir->second.asFloat(),
                                        loKhz(loFreq), arrayGain(), elementPattern());
    logger().debug("Array gain: %.3f dB, Scan loss: %.3f dB, Total AF: %.3f dB", e.arrayGainDb,
                   e.scanLossDb, e.totalArrayFactorDb);
    logger().debug("Estimated EIRP: %.3f dBm", e.eirpDbm);
    return okRet(Value(e.eirpDbm));
}

// These three are thin wrappers over the free angle helpers and add no checks of their own.
AnglePair StrellDuo::convertAzElToThetaPhi(double azimuth, double elevation) const {
    return azElToThetaPhi(azimuth, elevation);
}

AnglePair StrellDuo::convertThetaPhiToAzEl(double theta, double phi) const {
    return thetaPhiToAzEl(theta, phi);
}

double StrellDuo::getMaxThetaAtPhi(double azMax, double elMax, double phi) const {
    return maxThetaAtPhi(azMax, elMax, phi);
}

}  // namespace quelvor::arraydual
