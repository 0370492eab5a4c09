// StrellDuo: construction, command table, entry runner, guard, and the converter's frequency,
// reference, status and gain operations.
#include "qrndev/arraydual/strell_duo.h"

#include <cmath>

#include "qrndev/arraydual/wire.h"
#include "qrndev/constants.h"
#include "support/command_text.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::arraydual {

QUELVOR_DEFINE_ENUM(TMode, "_TMode", "qrndev.arraydual", IntEnum, QUELVOR_TMODE_MEMBERS)
QUELVOR_DEFINE_ENUM(SysStatus, "_SYS_STATUS", "qrndev.arraydual", IntEnum,
                    QUELVOR_SYS_STATUS_MEMBERS)
QUELVOR_DEFINE_ENUM(LoStatus, "_LO_STATUS", "qrndev.arraydual", IntEnum, QUELVOR_LO_STATUS_MEMBERS)
QUELVOR_DEFINE_ENUM(RefStatus, "_REF_STATUS", "qrndev.arraydual", IntEnum,
                    QUELVOR_REF_STATUS_MEMBERS)
QUELVOR_DEFINE_ENUM(RefSource, "_REF_SOURCE", "qrndev.arraydual", IntEnum,
                    QUELVOR_REF_SOURCE_MEMBERS)

namespace c = qrndev::constants;
using commonkit::makeRet;
using commonkit::okRet;
using commonkit::RspType;
using qrnpublic::CellRFMode;
using qrnpublic::POLARIZATION_TYPE;

namespace {

// The refusal text returned by validateNotExternalControl while external control is on.
constexpr const char* kExternalControl =
    "External control is enabled. Operation is not supported while external control is active.";

// A RetCode as its decimal integer, for the "(error: N)" part of messages.
std::string codeText(RetCode code) {
    return std::to_string(static_cast<int>(code));
}

}  // namespace

TMode polTRx2TMode(const support::Whole& pol, const support::Whole& rfMode) {
    // Both flags are computed first, so any RF mode other than TX or RX reaches the ValueError
    // even when the polarisation is valid. For example, POL_2 with RX gives RX_B (3).
    const bool tx = rfMode.held() == static_cast<int>(CellRFMode::TX);
    const bool rx = rfMode.held() == static_cast<int>(CellRFMode::RX);
    if (pol.held() == static_cast<int>(POLARIZATION_TYPE::POL_1) && (tx || rx))
        return tx ? TMode::TX_A : TMode::RX_A;
    if (pol.held() == static_cast<int>(POLARIZATION_TYPE::POL_2) && (tx || rx))
        return tx ? TMode::TX_B : TMode::RX_B;
    throw ValueError("Invalid combination of polarization and RF mode: pol=" + pol.text() +
                     ", rf_mode=" + rfMode.text());
}

std::optional<std::int64_t> synthesisOffset(std::int64_t pol) {
    using qrnpublic::POLAR_SYNTHESIS;
    // Every other value, POL_1 and POL_2 included, has no synthesis offset and gives nullopt.
    switch (static_cast<POLARIZATION_TYPE>(pol)) {
        case POLARIZATION_TYPE::POL_H:
            return static_cast<int>(POLAR_SYNTHESIS::FORWARD);
        case POLARIZATION_TYPE::POL_V:
            return static_cast<int>(POLAR_SYNTHESIS::BACKWARD);
        case POLARIZATION_TYPE::POL_RC:
            return static_cast<int>(POLAR_SYNTHESIS::RIGHT_HAND_CIRCULAR);
        case POLARIZATION_TYPE::POL_LC:
            return static_cast<int>(POLAR_SYNTHESIS::LEFT_HAND_CIRCULAR);
        default:
            return std::nullopt;
    }
}

void registerStrellDuo() {
    qrndev::registerDeviceType(
        {.type = static_cast<std::int64_t>(qrnpublic::QRNDevType::DEV_STRELL_DUO),
         .interface = qrnpublic::DevInterface::LAN,
         .model = {},
         .module = "quelvor.qrndev.arraydual",
         .className = "StrellDuo",
         .make = [](const qrndev::DeviceType& type,
                    const qrndev::DeviceArgs& args) -> qrndev::DevicePtr {
             // The factory always builds the box with the LAN interface; serial number, address
             // and connection come from the creation arguments.
             return std::make_shared<StrellDuo>(args.sn, args.address, type.type, args.connection,
                                                qrnpublic::DevInterface::LAN);
         }});
}

// ---- construction ----------------------------------------------------------------------------

StrellDuo::StrellDuo(std::string sn, std::string address, std::int64_t devtype,
                     std::shared_ptr<linkhub::CommandLink> connection,
                     std::optional<qrnpublic::DevInterface> interface)
    : Device(std::move(sn), std::move(address), devtype, std::move(connection), interface) {}

void StrellDuo::initDevCmd() {
    // The base's entries are set up first, then the box's own table, then the fast-beam table.
    Device::initDevCmd();
    cmdList().set(kCommandTable);
    cmdList().set(quicksteer::kCommandTable);
}

void StrellDuo::onCreated() {
    logger().debug("%s init", "arraydual");
    setDfuSupport(true);
    // The narrow IF range is set before the query. It is widened to 4000000..10000000 only when
    // the query succeeds and reports a version above 1.0.0. loFreqMin/loFreqMax are derived from
    // these fields, so the allowed LO range follows the firmware.
    ifFreqMin_ = 5000000;
    ifFreqMax_ = 8000000;
    RetPtr fw = queryFWVer();
    if (fw->ok() && boxFwVer_ && *boxFwVer_ > VER("1.0.0")) {
        ifFreqMin_ = 4000000;
        ifFreqMax_ = 10000000;
    }
}

RetPtr StrellDuo::queryFWVer() {
    RetPtr r = Device::queryFWVer();
    if (r->ok()) {
        const std::string text = support::str(r->RetData);
        // The version is stored only on success; a failed query leaves boxFwVer_ as it was (empty
        // at first), and beam commands then refuse through fwReadable.
        boxFwVer_ = VER(text);
    }
    return r;
}

double StrellDuo::azMax() const {
    return static_cast<double>(c::limit(c::Bound::AzMaxDeg).value);
}

double StrellDuo::elMax() const {
    return static_cast<double>(c::limit(c::Bound::ElMaxDeg).value);
}

std::int64_t StrellDuo::rfFreqMin() const {
    return c::limit(c::Bound::RfFreqMinKhz).value;
}

std::int64_t StrellDuo::rfFreqMax() const {
    return c::limit(c::Bound::RfFreqMaxKhz).value;
}

RetPtr StrellDuo::refuse(RetCode code, const std::string& msg) const {
    // The message may quote a device's reply: the log line quotes it bounded.
    logger().error("%s", support::logQuoteText(msg));
    return makeRet(code, msg);
}

RetPtr StrellDuo::validateNotExternalControl() const {
    // externalControlEnabled is read on each call, so the guard follows its current value.
    if (!externalControlEnabled) return okRet();
    return refuse(RetCode::ERROR_METHOD_NOT_SUPPORT, kExternalControl);
}

// ---- entries ------------------------------------------------------------------------------------

const std::string& boxEntryParameters() {
    // Built once, on the first call, as a function-local static. For example: "(value: str | int |
    // None = None, /, *, user_delay: float | typing.SupportsFloat = 0)".
    static const std::string parameters = [] {
        std::string kinds;
        for (std::string_view kind : kBoxEntryArgumentKinds) kinds.append(kind).append(" | ");
        return "(value: " + kinds +
               "None = None, /, *, user_delay: float | typing.SupportsFloat = 0)";
    }();
    return parameters;
}

namespace {

// The kinds of a box entry's argument as a refusal names them: "str or int".
std::string boxEntryKindsInWords() {
    std::string words;
    // No separator goes before the first kind, giving "str or int".
    for (std::string_view kind : kBoxEntryArgumentKinds)
        words.append(words.empty() ? "" : " or ").append(kind);
    return words;
}

}  // namespace

linkhub::Reply StrellDuo::sendBoxEntry(std::string_view key,
                                       std::optional<std::string_view> argument, double userDelay) {
    // The checks run in a fixed order. An unknown key raises AttributeError, as a missing Python
    // attribute does; an unsupported entry returns ERROR_NOT_SUPPORT; argument text that cannot go
    // on a command line is refused. Only then is the delay checked, so every refusal leaves the
    // box untouched.
    const qrndev::CommandEntry* entry = cmdList().find(key);
    if (!entry)
        throw AttributeError("'" + typeName() + "' object has no attribute '" + std::string(key) +
                             "'");
    if (!entry->supported()) {
        std::string msg = "Command " + std::string(key) + " is not supported by this device";
        logger().error("%s", msg);
        return linkhub::Reply(RetCode::ERROR_NOT_SUPPORT, msg);
    }
    if (argument && support::holdsCommandTextFault(*argument))
        return linkhub::Reply::fromRet(
            *refuse(parameterErrorCode(),
                    *support::commandTextFault(std::string(key) + "(): the argument", *argument)));
    requireSettleable(userDelay);
    linkhub::Reply reply;
    if (entry->command.isText()) {
        reply = sendText(commandText(entry->command.asText(), argument), entry->rspType);
    } else {
        // A byte command gets its argument appended directly after the stored bytes, with no
        // separator.
        std::string bytes = entry->command.asBytes().data;
        if (argument) bytes.append(*argument);
        reply = sendBytes(bytes, entry->rspType);
    }
    // The settling wait runs after the reply is read, whatever that reply says.
    settle(userDelay);
    return reply;
}

linkhub::Reply StrellDuo::sendBoxEntryGiven(std::string_view key,
                                            const std::optional<Value>& argument,
                                            double userDelay) {
    std::optional<std::string> text;
    // None counts as no argument; an integer is sent in decimal, so 1 becomes "1".
    if (argument && !argument->isNone()) {
        if (argument->isText())
            text = argument->asText();
        else if (argument->isInteger())
            text = support::str(*argument);
        else
            throw TypeError(std::string(key) + "() takes its argument as " +
                            boxEntryKindsInWords() + ", not " + argument->typeName());
    }
    return sendBoxEntry(key, text ? std::optional<std::string_view>(*text) : std::nullopt,
                        userDelay);
}

linkhub::Reply StrellDuo::sendFastBeamEntry(std::string_view key,
                                            std::optional<std::string_view> argument,
                                            double userDelay) {
    // Fast-beam entries use the same runner, so they get the same checks and settling.
    return sendBoxEntry(key, argument, userDelay);
}

RetPtr StrellDuo::rebootDevice() {
    return sendEntry("_reboot").toRet();
}

// ---- converter: status
// ---------------------------------------------------------------------------

RetPtr StrellDuo::readStatus(std::string_view entry, std::string_view prefix, bool sys) {
    linkhub::Reply r = sendBoxEntry(entry, std::nullopt);
    if (!r.isOk()) return std::move(r).toRet();
    // The reply data is read as an integer. Only the good (0) and bad (17) codes are accepted; any
    // other value is refused with ERROR and the prefix.
    const Value v = support::pyIntOf(r.dataValue());
    const std::int64_t good =
        sys ? static_cast<int>(SysStatus::SYS_NORMAL) : static_cast<int>(LoStatus::LO_LOCKED);
    const std::int64_t bad =
        sys ? static_cast<int>(SysStatus::SYS_ERROR) : static_cast<int>(LoStatus::LO_UNLOCKED);
    if (v != Value(good) && v != Value(bad))
        return refuse(RetCode::ERROR, std::string(prefix) + support::str(v));
    const bool first = v == Value(good);
    const char* name =
        sys ? (first ? "SYS_NORMAL" : "SYS_ERROR") : (first ? "LO_LOCKED" : "LO_UNLOCKED");
    Value data;
    // In web mode the result is a map {"status": name}. Otherwise it is the public enum value; for
    // example, 17 on the LO query gives UD_PLO::UNLOCK.
    if (isWebMode()) {
        Map m;
        m.set(Value("status"), Value(name));
        data = Value(std::move(m));
    } else if (sys) {
        data = Value(first ? qrnpublic::DUT_SYSTEM_STATE::NORMAL
                           : qrnpublic::DUT_SYSTEM_STATE::SYS_ERROR);
    } else {
        data = Value(first ? qrnpublic::UD_PLO::LOCK : qrnpublic::UD_PLO::UNLOCK);
    }
    if (sys)
        logger().debug("System status: %s", data);
    else if (isWebMode())
        logger().debug("LO status: %s", data);
    else
        logger().debug("LO status: %s", name);
    return okRet(std::move(data));
}

RetPtr StrellDuo::getSysStatus() {
    return readStatus("_getSysStatus", "Unknown system status value: ", true);
}

RetPtr StrellDuo::getLoStatus() {
    return readStatus("_getLoStatus", "Unknown LO status value: ", false);
}

// ---- converter: frequencies and reference -------------------------------------------------------

RetPtr StrellDuo::setLoFreq(support::Whole loFreq) {
    // Whole is compared with the int64 bounds at any size, so held() is used only after the value
    // is known to lie in range.
    if (loFreq < loFreqMin() || loFreq > loFreqMax())
        return refuse(RetCode::ERROR_UD_FREQ, "Invalid frequency: " + loFreq.text() + " (" +
                                                  std::to_string(loFreqMin()) + " - " +
                                                  std::to_string(loFreqMax()) + ")");
    linkhub::Reply r = sendBoxEntry("_setLoFreq", std::to_string(loFreq.held()));
    if (!r.isOk())
        logger().error("Failed to set lo frequency: %d (error: %d)", loFreq.held(),
                       static_cast<int>(r.code));
    return std::move(r).toRet();
}

RetPtr StrellDuo::setRFFreq(support::Whole rfFreq) {
    if (rfFreq < rfFreqMin() || rfFreq > rfFreqMax())
        return refuse(RetCode::ERROR_UD_FREQ, "Invalid frequency: " + rfFreq.text() + " (" +
                                                  std::to_string(rfFreqMin()) + " - " +
                                                  std::to_string(rfFreqMax()) + ")");
    linkhub::Reply r = sendBoxEntry("_setRFFreq", std::to_string(rfFreq.held()));
    if (!r.isOk())
        logger().error("Failed to set RF frequency: %d (error: %d)", rfFreq.held(),
                       static_cast<int>(r.code));
    return std::move(r).toRet();
}

RetPtr StrellDuo::getLoFreq() {
    RetPtr r = sendBoxEntry("_getLoFreq", std::nullopt).toRet();
    if (r->ok()) logger().debug("Get lo frequency: %s kHz", r->RetData);
    return r;
}

RetPtr StrellDuo::getRFFreq() {
    RetPtr r = sendBoxEntry("_getRFFreq", std::nullopt).toRet();
    if (r->ok()) logger().debug("Get RF frequency: %s kHz", r->RetData);
    return r;
}

RetPtr StrellDuo::setRefSource(support::Whole source) {
    const support::EnumInfo& sources = support::infoOf<RefSource>();
    // fits() is checked first so the membership test sees a representable value. For example, 3
    // gives "Invalid reference source value: 3. Valid values: [0, 1, 2]".
    if (!source.fits() || !sources.hasValue(source)) {
        std::string valid;
        for (const auto& [name, value] : sources.members)
            valid += (valid.empty() ? "" : ", ") + std::to_string(value);
        return refuse(
            RetCode::ERROR_INVALID_PARAMETER,
            "Invalid reference source value: " + source.text() + ". Valid values: [" + valid + "]");
    }
    linkhub::Reply r = sendBoxEntry("_setRefSource", std::to_string(source.held()));
    if (!r.isOk())
        logger().error("Failed to set reference source: %s (error: %d)", source.held(),
                       static_cast<int>(r.code));
    return std::move(r).toRet();
}

RetPtr StrellDuo::getRefSource() {
    // The source is read before the lock status; a failure of either is reported as ERROR_UD_STATE
    // with its code.
    linkhub::Reply src = sendBoxEntry("_getRefSource", std::nullopt);
    if (!src.isOk())
        return refuse(RetCode::ERROR_UD_STATE,
                      "Failed to get reference source (error: " + codeText(src.code) + ")");
    linkhub::Reply st = sendBoxEntry("_getRefStatus", std::nullopt);
    if (!st.isOk())
        return refuse(RetCode::ERROR_UD_STATE,
                      "Failed to get reference lock status (error: " + codeText(st.code) + ")");
    // The source as the enumeration reads its value (ValueError for a value of no member).
    const Value s = support::pyIntOf(src.dataValue());
    const support::EnumInfo& sources = support::infoOf<RefSource>();
    // A non-integer, or an integer with no member, raises ValueError instead of returning a
    // refusal.
    const char* name = s.kind() == support::Kind::Int ? sources.memberName(s.asInt()) : nullptr;
    if (!name) throw ValueError(support::str(s) + " is not a valid " + std::string(sources.name));
    logger().debug("Get reference source: %s", name);
    // Locked on the internal or on an external reference, or unlocked: any other value is no
    // lock state the box reports, and is not taken for a lock.
    const Value lock = support::pyIntOf(st.dataValue());
    if (lock.kind() != support::Kind::Int || !support::infoOf<RefStatus>().hasValue(lock.asInt()))
        return refuse(RetCode::ERROR_UD_STATE,
                      "Unknown reference lock status value: " + support::str(lock));
    // REF_LOCKED_IN (0) and REF_LOCKED_EXT (1) both report "REF_LOCKED"; only 17 reports unlocked.
    const char* status =
        lock.asInt() == static_cast<int>(RefStatus::REF_UNLOCKED) ? "REF_UNLOCKED" : "REF_LOCKED";
    logger().debug("Get reference lock status: %s", status);
    Map m;
    m.set(Value("source"), Value(name));
    m.set(Value("status"), Value(status));
    return okRet(Value(std::move(m)));
}

// ---- converter: gain range, gain, harmonics -----------------------------------------------------

RetPtr StrellDuo::getUdRange() const {
    // Each range is a (min, max) tuple. The IF range is the one chosen in onCreated, and the LO
    // range is derived from it.
    const auto pair = [](std::int64_t a, std::int64_t b) {
        return Value(support::Tuple{{Value(a), Value(b)}});
    };
    Map m;
    m.set(Value("RF"), pair(rfFreqMin(), rfFreqMax()));
    m.set(Value("IF"), pair(ifFreqMin_, ifFreqMax_));
    m.set(Value("LO"), pair(loFreqMin(), loFreqMax()));
    return okRet(Value(std::move(m)));
}

RetPtr StrellDuo::setUdGain(const support::Whole& polar, const support::Whole& rfMode,
                            double gainDb) {
    // Polarisation, RF mode and gain are checked in that order, so polTRx2TMode receives only
    // combinations it maps.
    if (polar.held() != 0 && polar.held() != 1)
        return refuse(RetCode::ERROR_INVALID_PARAMETER,
                      "Invalid polarization value: " + polar.text() +
                          ". Valid values: POL.POL_1 (0), POL.POL_2 (1)");
    if (rfMode.held() != static_cast<int>(CellRFMode::TX) &&
        rfMode.held() != static_cast<int>(CellRFMode::RX))
        return refuse(RetCode::ERROR_INVALID_PARAMETER,
                      "Invalid RF mode value: " + rfMode.text() +
                          ". Valid values: CellRFMode.TX (" +
                          std::to_string(static_cast<int>(CellRFMode::TX)) + "), CellRFMode.RX (" +
                          std::to_string(static_cast<int>(CellRFMode::RX)) + ")");
    if (gainDb < 0 || gainDb > kMaxUdGainDb)
        return refuse(RetCode::ERROR_INVALID_PARAMETER,
                      "Invalid TX gain: " + support::floatRepr(gainDb) + " dB. Valid range: 0-" +
                          support::formatFixed(kMaxUdGainDb, 0) + " dB");
    const TMode tmode = polTRx2TMode(polar, rfMode);
    // Example: POL_1, TX, 10 dB gives TX_A (0) and 200 - 40 = 160 attenuation steps, so the fields
    // are 0 and 160.
    const std::string arg = joinFields({static_cast<int>(tmode), udAttenuationSteps(gainDb)});
    logger().debug("Set UD gain command: %s", arg);
    linkhub::Reply r = sendBoxEntry("_setUdicAtt", arg);
    if (r.isOk()) return std::move(r).toRet();
    // A failed reply is returned as a generic ERROR, with the box's own code quoted in the text.
    return refuse(RetCode::ERROR, "Failed to set UD gain: " + support::floatRepr(gainDb) +
                                      " dB (error: " + codeText(r.code) + ")");
}

RetPtr StrellDuo::checkHarmonic(const support::Whole& loFreq, const support::Whole& ifFreq,
                                const support::Whole& bandwidth) const {
    const auto window = harmonicWindow(loFreq, ifFreq, bandwidth);
    // Both outcomes are OK. No window gives false; a window gives true along with the logged
    // warning text.
    if (!window) return okRet(Value(false));
    const std::string msg = "Harmonic warning <LO:" + loFreq.text() + ",IF:" + ifFreq.text() +
                            "> by IF range: (" + support::floatRepr(window->first) + ", " +
                            support::floatRepr(window->second) + ")";
    logger().warning("%s", msg);
    return makeRet(RetCode::OK, msg, Value(true));
}

}  // namespace quelvor::arraydual
