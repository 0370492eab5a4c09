// UDConverter: construction, the set-up, the command table, limits and tuning (see
// udconverter.h). The reference clock is in udconverter_ref.cpp, the state in
// udconverter_state.cpp.
#include "qrndev/freqshift/udconverter.h"

#include <cmath>

#include "qrndev/freqshift/wire.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::freqshift {

QUELVOR_DEFINE_ENUM(RefType, "_Ref_Type", "qrndev.freqshift", Enum, QUELVOR_REFTYPE_MEMBERS)

using commonkit::makeRet;
using commonkit::okRet;
using support::LogLevel;

QRNDevType devTypeOf(std::int64_t devtype) {
    // The message follows Python's enum ValueError for a value the enumeration lacks.
    if (!support::infoOf<QRNDevType>().hasValue(devtype))
        throw ValueError(std::to_string(devtype) + " is not a valid QRNDevType");
    return static_cast<QRNDevType>(devtype);
}

UDConverter::UDConverter(std::string sn, std::string address, std::int64_t devtype,
                         std::shared_ptr<linkhub::CommandLink> connection,
                         std::optional<qrnpublic::DevInterface> interface)
    : Device(std::move(sn), std::move(address), devtype, std::move(connection), interface) {}

void UDConverter::initDevCmd() {
    // The base entries are installed first, then this class's table is set into the same command
    // list.
    Device::initDevCmd();
    cmdList().set(kCommandTable);
}

void UDConverter::onCreated() {
    logger().debug("%s init", kModule);
}

RetPtr UDConverter::refuse(RetCode code, const std::string& msg) const {
    // Logs the message at ERROR, then returns it in a Ret with the given code.
    logger().log(LogLevel::ERROR, msg);
    return makeRet(code, msg);
}

bool UDConverter::keepsFrequencyPlan(QRNDevType type) {
    const char* name = support::infoOf<QRNDevType>().memberName(static_cast<int>(type));
    // A type named with the DEV_UD_ prefix keeps no frequency plan; a value with no member name
    // counts as keeping one.
    return !std::string_view(name ? name : "").starts_with("DEV_UD_");
}

RetPtr UDConverter::refuseWithoutLimits(std::string_view operation) const {
    // nullptr lets the caller go on: both limit maps exist only after makeLimitMaps.
    if (limitDict_ && rangeDict_) return nullptr;
    return refuse(RetCode::ERROR_METHOD_NOT_SUPPORT,
                  std::string(operation) + " is not supported by " + typeName());
}

LiveMap& UDConverter::field(const std::shared_ptr<LiveMap>& map, const char* name) const {
    // Raised like Python's missing attribute, for types whose set-up never built this map.
    if (!map) throw AttributeError("'" + typeName() + "' object has no attribute '" + name + "'");
    return *map;
}

// ---- set-up -------------------------------------------------------------------------------------

void UDConverter::makeLimitMaps(std::int64_t ifMax) {
    // The lambda is called once per map, so limit and range each hold their own IFFreq live map;
    // sharing one would make an edit through one visible through the other.
    const auto ifLimits = [ifMax] {
        Map m;
        m.set(Value("min"), Value(kIFMinKHz));
        m.set(Value("max"), Value(ifMax));
        return liveMapValue(std::move(m));
    };
    Map limit, range;
    limit.set(Value("IFFreq"), ifLimits());
    range.set(Value("IFFreq"), ifLimits());
    limitDict_ = std::make_shared<LiveMap>(std::move(limit));
    rangeDict_ = std::make_shared<LiveMap>(std::move(range));
}

void UDConverter::makeReferenceMaps() {
    Map internal;
    internal.set(Value("output"), Value(false));
    internal.set(Value("supported_freq"), liveListValue({Value(kRef10M), Value(kRef100M)}));
    internal.set(Value("freq"), Value(kRef10M));
    refInternal_ = std::make_shared<LiveMap>(std::move(internal));
    Map external;
    external.set(Value("supported_freq"), liveListValue({Value(kRef10M)}));
    external.set(Value("freq"), Value(kRef10M));
    refExternal_ = std::make_shared<LiveMap>(std::move(external));
    Map ref;
    ref.set(Value("source"), Value(UD_REF::INTERNAL));
    // ref_ holds refInternal_ and refExternal_ themselves, so an edit made through
    // ref_["INTERNAL"] is seen through refInternal_ too.
    ref.set(Value("INTERNAL"), Value(refInternal_));
    ref.set(Value("EXTERNAL"), Value(refExternal_));
    ref_ = std::make_shared<LiveMap>(std::move(ref));
}

void UDConverter::initDevStruct() {
    // A failed query leaves the version the object started with (v0.0.0).
    const RetPtr fw = queryFWVer();
    if (fw->ok()) setFwVer(commonkit::VER(support::str(fw->RetData)));
    const QRNDevType type = devTypeOf(devtype());
    udType_ = type;
    const std::string typeName = support::infoOf<QRNDevType>().memberName(static_cast<int>(type));
    const RetPtr hw = queryHWVer();
    logger().log(LogLevel::INFO, typeName + ": " + hw->toText() + ", FW: " + fwVer().toText());
    if (keepsFrequencyPlan(type)) {
        // This must come before the two reads below, or refuseWithoutLimits refuses them.
        makeLimitMaps();
        // A failed query leaves its map with the IF entry alone; the set-up goes on.
        getUDFreqLimit();
        getUDFreqRange();
        logger().debug("%s init done", kModule);
        makeReferenceMaps();
    }
    const RetPtr state = startupState();
    logger().info("Current state: %s", state->toText());
}

// ---- limits -------------------------------------------------------------------------------------

void UDConverter::setPlanLimits(LiveMap& map, const Value& min, const Value& max) {
    for (const char* name : {"UDFreq", "RFFreq"}) {
        Map limits;
        limits.set(Value("min"), min);
        limits.set(Value("max"), max);
        // Each name gets a fresh live map with the same bounds; a script holding the previous
        // UDFreq or RFFreq map keeps the old one.
        map.set(name, liveMapValue(std::move(limits)));
    }
}

RetPtr UDConverter::readLimits(std::string_view key, const std::shared_ptr<LiveMap>& map,
                               std::string_view line) {
    linkhub::Reply r = sendEntry(key);
    // A failed send is returned as its own Ret, and the map is left untouched.
    if (!r.isOk()) return std::move(r).toRet();
    const LimitReply limits = parseLimitReply(qrndev::replyTextOf(r, "split"));
    setPlanLimits(*map, Value(limits.minKHz), Value(limits.maxKHz));
    logger().debug(line, Value(map));
    // The map itself is returned, not a copy, so later edits are seen through this result.
    return okRet(Value(map));
}

RetPtr UDConverter::getUDFreqLimit() {
    if (RetPtr refused = refuseWithoutLimits("getUDFreqLimit")) return refused;
    return readLimits("_getLOCapability", limitDict_, "UDC freq capability range: %s");
}

RetPtr UDConverter::getUDFreqRange() {
    if (RetPtr refused = refuseWithoutLimits("getUDFreqRange")) return refused;
    return readLimits("_getLORange", rangeDict_, "Pikar available freq range : %s");
}

RetPtr UDConverter::getInjectionLO(const Value& freqRf, const Value& freqIf) const {
    // E.g. rf=5000000, if=1000000 gives LSI 4000000.0 and HSI 6000000.0, as floats even for int
    // inputs.
    const InjectionLO lo = injectionLO(Number::of(freqRf), Number::of(freqIf));
    Map m;
    m.set(Value("LSI"), Value(lo.lsi));
    m.set(Value("HSI"), Value(lo.hsi));
    return okRet(Value(std::move(m)));
}

RetPtr UDConverter::getRecommendLO() const {
    return makeRet(RetCode::ERROR_METHOD_NOT_SUPPORT, Value("getRecommendLO is deprecated"));
}

// ---- tuning -------------------------------------------------------------------------------------

RetPtr UDConverter::getUDFreq() {
    Map freq;
    // Only UDFreq is ever filled from the reply; RFFreq and IFFreq stay 0.
    for (const char* name : {"UDFreq", "RFFreq", "IFFreq"}) freq.set(Value(name), Value(0));
    linkhub::Reply r = sendEntry("_queryFreq");
    if (!r.isOk()) return std::move(r).toRet();
    const std::optional<std::string> text = qrndev::replyText(r);
    // A reply with no text enters the try and fails as an invalid literal; an empty text skips it
    // and returns the zeros as success.
    if (!text || !text->empty()) {
        // A reply that is no integer, or whose kHz no float holds, fails the read-back.
        try {
            const std::optional<double> kHz = text ? parseFrequencyHz(*text) : std::nullopt;
            if (!kHz)
                throw ValueError("invalid literal for int() with base 10: " +
                                 support::repr(r.dataValue()));
            freq.set(Value("UDFreq"), Value(*kHz));
        } catch (const Error& e) {
            logger().exception(support::LogException::from(e), "Exception");
            return makeRet(RetCode::ERROR_CMD, Value("Exception"));
        }
    }
    return okRet(Value(std::move(freq)));
}

RetPtr UDConverter::sendUDFreqCmd(const Value& freqUd, const Value&, const Value&, bool) {
    // Only the LO frequency is sent, in Hz text: 6000000.5 kHz gives "6000000500".
    return sendEntry("_setLOFreq", {Value(hertzText(Number::of(freqUd)))}).toRet();
}

RetPtr UDConverter::getHarmonic(const Value& freqUd, const Value& freqIf,
                                const Value& bandwidth) const {
    const Number ud = Number::of(freqUd);
    const Number ifFreq = Number::of(freqIf);
    const Number bw = Number::of(bandwidth);
    // A value that is not a number compares with no window: no answer can be given for it.
    const std::pair<const char*, const Number*> given[] = {
        {"freq_ud", &ud}, {"freq_if", &ifFreq}, {"bandwidth", &bw}};
    for (const auto& [name, n] : given)
        if (!n->isInt && std::isnan(n->f))
            return refuse(RetCode::ERROR_UD_FREQ,
                          std::string("Invalid frequency plan: ") + name + "=nan");
    const std::optional<HarmonicWindow> hit = harmonicHit(ud, ifFreq, bw);
    // No hit gives OK with a falsy RetData; setUDFreq relies on that truthiness to tell a harmonic
    // warning.
    if (!hit) return makeRet(RetCode::OK, Value(), Value(false));
    const std::string msg = harmonicMessage(ud, ifFreq, *hit);
    logger().log(LogLevel::WARNING, msg);
    return makeRet(RetCode::OK, Value(msg), Value(true));
}

RetPtr UDConverter::setUDFreq(const Value& freqUd, const Value& freqRf, const Value& freqIf,
                              const Value& bandwidth, bool forceSend) {
    RetPtr harmonic = okRet();
    // forceSend skips the equation and harmonic checks; harmonic then stays a plain okRet, so no
    // warning is added.
    if (!forceSend) {
        if (!equationHolds(Number::of(freqUd), Number::of(freqRf), Number::of(freqIf)))
            return refuse(RetCode::ERROR_FREQ_EQUATION, "Frequency equation error !");
        harmonic = getHarmonic(freqUd, freqIf, bandwidth);
        // Only the NaN refusal gives a code other than OK here; a harmonic hit is still OK and
        // only marks a warning.
        if (harmonic->RetCode != RetCode::OK) return harmonic;
    }
    RetPtr sent = sendUDFreqCmd(freqUd, freqRf, freqIf, forceSend);
    if (!sent->ok()) return sent;

    std::string text;
    std::optional<std::int64_t> code;
    if (devInterface() == qrnpublic::DevInterface::USB) {
        // The module's link reports the outcome itself: its code stands for the reply.
        text = support::infoOf<RetCode>().memberName(static_cast<int>(sent->RetCode));
        code = static_cast<std::int64_t>(sent->RetCode);
    } else {
        const Value data = sent->RetData.resolved();
        if (!data.isText())
            throw AttributeError("'" + data.typeName() + "' object has no attribute 'split'");
        text = data.asText();
        // A reply whose code is no integer cannot be read: the error reaches the caller.
        code = replyCode(text);
    }
    logger().info("Set freq to FW: %s", text);
    // A code beyond 64 bits (nullopt) is treated like a value RetCode lacks.
    switch (code ? replyCodeOutcome(*code) : ReplyCodeOutcome::Unknown) {
        case ReplyCodeOutcome::Success:
            if (harmonic->RetData.truthy()) {
                // The send succeeded but the IF falls in a harmonic window, so the warning message
                // is returned with the harmonic code.
                harmonic->RetCode = RetCode::WARNING_HARMONIC;
                return harmonic;
            }
            return okRet();
        case ReplyCodeOutcome::PloCrc:
            return makeRet(RetCode::ERROR_PLO_CRC, Value("PLO response CRC error"));
        case ReplyCodeOutcome::Code:
            return makeRet(static_cast<RetCode>(*code));
        case ReplyCodeOutcome::Unknown:
            break;
    }
    // The mapping fails for a code that is no RetCode value.
    logger().exception(
        support::LogException::from(ValueError(support::pyStrip(text.substr(text.rfind(',') + 1)) +
                                               " is not a valid RetCode")),
        "Exception");
    return makeRet(RetCode::ERROR_CMD, Value("exception"));
}

}  // namespace quelvor::freqshift
