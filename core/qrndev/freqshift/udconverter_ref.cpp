// The reference clock of UDConverter: the frequency check, reading the configuration, switching
// the source (with the wait until the converter reports it) and the reference output.
//
// The records of the reference maps are written as the converter's steps reach them: the
// frequency check records a frequency it accepts, the output switch records the output state,
// both before the command goes out; the recorded lock source changes only through the state
// query. A unit without reference maps (a converter-box type) fails with AttributeError where an
// operation reaches for them.
#include <cmath>

#include "qrndev/freqshift/udconverter.h"
#include "qrndev/freqshift/wire.h"
#include "qrndev/ref_lock_wait.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::freqshift {

using commonkit::makeRet;
using commonkit::okRet;
using support::LogLevel;

namespace {

std::string sourceName(UD_REF source) {
    const char* n = support::infoOf<UD_REF>().memberName(static_cast<int>(source));
    return n ? n : std::to_string(static_cast<int>(source));
}

std::string sourceText(UD_REF source) {
    return support::infoOf<UD_REF>().strOf(static_cast<int>(source));
}

// UD_REF(v): a member is itself, an integer gives the member of that value; ValueError for any
// other value.
UD_REF refMemberOf(const Value& v) {
    const Value r = v.resolved();
    if (r.isEnumOf<UD_REF>()) return r.asEnumOf<UD_REF>();
    if (r.kind() == support::Kind::Int || r.isBool() || (r.isEnum() && r.asEnum().info->isInt())) {
        const std::int64_t n = r.asInt();
        if (support::infoOf<UD_REF>().hasValue(n)) return static_cast<UD_REF>(n);
    }
    throw ValueError(support::repr(r) + " is not a valid UD_REF");
}

// An index of a configuration pair, as a list index takes it.
std::int64_t pairIndex(const Value& v) {
    const Value r = v.resolved();
    if (r.kind() == support::Kind::Int || r.isBool()) return r.asInt();
    if (r.isEnum() && r.asEnum().info->isInt()) return r.asEnum().value;
    throw TypeError("list indices must be integers or slices, not " + r.typeName());
}

// The value of the index member a hook gave (Python: its .value).
std::int64_t indexValue(const std::optional<support::EnumMember>& member) {
    if (!member) throw AttributeError("'NoneType' object has no attribute 'value'");
    return member->value;
}

}  // namespace

std::vector<Value> UDConverter::supportedList(const LiveMap& side) {
    const Value list = plainValue(side.at("supported_freq"));
    const std::vector<Value>* items = list.sequence();
    if (!items) throw TypeError("'supported_freq' must be a list, not " + list.typeName());
    return *items;
}

RetPtr UDConverter::unsupportedRef(std::string_view sourceName) const {
    return makeRet(
        RetCode::ERROR_FREQ_RANGE,
        support::percentFormat("%s reference source freq is not supported!", {Value(sourceName)}));
}

RetPtr UDConverter::checkSupportedRef(std::string_view name, const Value& freq) {
    const std::shared_ptr<LiveMap> side = field(ref_, "_ref").mapAt(name);
    const std::vector<Value> list = supportedList(*side);
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (list[k] == freq) {
            side->set("freq", freq);
            return okRet(Value(static_cast<std::int64_t>(k + 1)));
        }
    }
    return unsupportedRef(name);
}

// ---- hooks of the text converters -------------------------------------------------------------

RetPtr UDConverter::getRefConfigList() {
    linkhub::Reply r = sendEntry("_getRefConfig");
    if (!r.isOk()) return std::move(r).toRet();
    // int(reply), then _Ref_Type(v): ValueError for a reply that names no index.
    const Value v = qrndev::replyIntOf(r);
    if (v.kind() == support::Kind::BigInt || !support::infoOf<RefType>().hasValue(v.asInt()))
        throw ValueError(support::repr(v) + " is not a valid _Ref_Type");
    const RefPair pair = refPairOf(static_cast<RefIndex>(v.asInt()));
    return okRet(Value(support::List{Value(pair.source), Value(pair.index)}));
}

std::optional<support::EnumMember> UDConverter::convertToRefEnum(const Value& source,
                                                                 const Value& refFreq) const {
    // Only the member EXTERNAL counts as external; an integer in its place counts as internal.
    const Value s = source.resolved();
    const bool external = s.isEnumOf<UD_REF>() && s.asEnumOf<UD_REF>() == UD_REF::EXTERNAL;
    const RefIndex index = refIndexFor(external, Number::of(refFreq));
    return support::EnumMember::of(static_cast<RefType>(index));
}

RetPtr UDConverter::setRefConfig(UD_REF, const Value& typeIdx) {
    return sendText(std::string(kSetRefConfig) + support::str(typeIdx), RspType::RSP_INT).toRet();
}

// ---- reading the configuration ------------------------------------------------------------------

std::optional<UDConverter::RefConfig> UDConverter::readRefConfig(RetPtr& failed) {
    RetPtr r = getRefConfigList();
    if (!r->ok()) {
        failed = r;
        return std::nullopt;
    }
    const Value pair = plainValue(r->RetData);
    const UD_REF source = refMemberOf(sequenceItem(pair, 0));
    return RefConfig{source, pairIndex(sequenceItem(pair, 1))};
}

std::optional<Value> UDConverter::pairFrequency(const RefConfig& pair, RetPtr& failed) const {
    const bool external = pair.source == UD_REF::EXTERNAL;
    const std::vector<Value> list = supportedList(external ? field(refExternal_, "_ref_external")
                                                           : field(refInternal_, "_ref_internal"));
    std::optional<Value> freq = refFrequency(external, pair.index, list);
    if (!freq)
        failed = refuse(
            RetCode::ERROR_FREQ_RANGE,
            support::percentFormat(
                "%s reference index %d is beyond the supported freq list %s",
                {Value(sourceName(pair.source)), Value(pair.index), Value(support::List(list))}));
    return freq;
}

RetPtr UDConverter::getRefFrequencyList(UD_REF source) {
    // The list itself, not a copy.
    return okRet(field(ref_, "_ref").mapAt(sourceName(source))->at("supported_freq"));
}

RetPtr UDConverter::getRefConfig(bool returnIntSource) {
    RetPtr failed;
    const std::optional<RefConfig> pair = readRefConfig(failed);
    if (!pair) return failed;
    Value freq(0);
    std::string line = "Get reference source from config: " + sourceText(pair->source) + ", and ";
    if (pair->source == UD_REF::INTERNAL && pair->index == 0) {
        line += "not output";
    } else {
        const std::optional<Value> f = pairFrequency(*pair, failed);
        if (!f) return failed;
        freq = *f;
        const bool external = pair->source == UD_REF::EXTERNAL;
        (external ? refExternal_ : refInternal_)->set("freq", freq);
        line += support::percentFormat(external ? "accept %dkHz" : "output %dkHz", {freq});
    }
    logger().log(LogLevel::INFO, line);
    Map out;
    out.set(Value("source"),
            returnIntSource ? Value(static_cast<int>(pair->source)) : Value(pair->source));
    out.set(Value("freq"), freq);
    return okRet(Value(std::move(out)));
}

RetPtr UDConverter::getFullRefSourceStatus() {
    RetPtr failed;
    const std::optional<RefConfig> pair = readRefConfig(failed);
    if (!pair) return failed;
    bool output = false;
    Value freq(0);
    if (!(pair->source == UD_REF::INTERNAL && pair->index == 0)) {
        const std::optional<Value> f = pairFrequency(*pair, failed);
        if (!f) return failed;
        freq = *f;
        output = pair->source == UD_REF::INTERNAL;
    }
    Map status;
    status.set(Value("source"), Value(pair->source));
    status.set(Value("output"), Value(output));
    status.set(Value("freq"), freq);
    logger().info("Full ref source status: %s", Value(status));
    return okRet(Value(std::move(status)));
}

// ---- switching the source -------------------------------------------------------------------

RetPtr UDConverter::setRefSource(UD_REF source, const Value& extRefFreq, const Value& timeout) {
    const Number wait = Number::of(timeout);
    // A NaN time-out is never reached: the wait would not end.
    if (!wait.isInt && std::isnan(wait.f)) throw ValueError("timeout must not be NaN");
    logger().log(LogLevel::INFO, "Setting reference source to " + sourceText(source) + ": " +
                                     truncatedText(Number::of(extRefFreq)) + "kHz");
    Value freq = extRefFreq;
    if (source != UD_REF::INTERNAL) {
        RetPtr checked = checkSupportedRef(sourceName(source), extRefFreq);
        if (!checked->ok()) return checked;
    } else {
        // Switching to the internal reference always turns the reference output off.
        freq = Value(0);
    }
    RetPtr written = setRefConfig(source, Value(indexValue(convertToRefEnum(Value(source), freq))));
    if (!written->ok()) return written;
    if (wait == Number::ofInt(0)) return okRet();
    return waitForReference(source, wait);
}

RetPtr UDConverter::waitForReference(UD_REF source, const Number& timeout) {
    // The elapsed time is the exact sum of the pauses; a poll that cannot be read is an error
    // that reaches the caller.
    const auto poll = [this, source]() -> std::variant<bool, RetPtr> {
        const linkhub::Reply r = sendEntry("_getRefStatus");
        return r.isOk() && refMemberOf(convertUDState(r.dataValue())) == source;
    };
    return qrndev::RefLockWait(qrndev::RefLockWait::kExactDigits)
        .run(
            poll, [&timeout](double elapsed) { return Number::ofFloat(elapsed) >= timeout; },
            logger(), Value(source));
}

// ---- the reference output -------------------------------------------------------------------

RetPtr UDConverter::getOutputReference() {
    LiveMap& ref = field(ref_, "_ref");
    // Refreshes the recorded lock source; a failed query keeps the one recorded before.
    refLockState();
    const Value recorded = ref.at("source");
    logger().info("Get reference source: %s", recorded);
    if (recorded == Value(UD_REF::EXTERNAL)) return okRet(Value(false));
    RetPtr r = getRefConfigList();
    if (!r->ok()) return r;
    // The index alone; the source of the pair is not looked at.
    const std::int64_t index = pairIndex(sequenceItem(plainValue(r->RetData), 1));
    LiveMap& internal = field(refInternal_, "_ref_internal");
    internal.set("output", Value(index != 0));
    if (index >= 1) {
        const std::vector<Value> list = supportedList(internal);
        if (static_cast<std::size_t>(index - 1) >= list.size())
            throw IndexError("list index out of range");
        const Value freq = list[static_cast<std::size_t>(index - 1)];
        internal.set("freq", freq);
        logger().info("Internal reference source output: %dkHz", freq);
    }
    return okRet(internal.at("output"));
}

RetPtr UDConverter::setOutputReference(bool output, const Value& refFreq) {
    const Value recorded = field(ref_, "_ref").at("source");
    if (recorded == Value(UD_REF::EXTERNAL))
        return makeRet(RetCode::ERROR_UD_STATE,
                       Value("Not allow output from external reference source."));
    logger().info("Turn %s internal reference source output", Value(output ? "ON" : "OFF"));
    Value freq(0);
    if (output) {
        logger().info("Setting reference source output: %d kHz", refFreq);
        RetPtr checked = checkSupportedRef("INTERNAL", refFreq);
        if (!checked->ok()) return checked;
        freq = refFreq;
    }
    field(refInternal_, "_ref_internal").set("output", Value(output));
    RetPtr written = setRefConfig(
        refMemberOf(recorded), Value(indexValue(convertToRefEnum(Value(UD_REF::INTERNAL), freq))));
    if (!written->ok()) return written;
    return okRet();
}

}  // namespace quelvor::freqshift
