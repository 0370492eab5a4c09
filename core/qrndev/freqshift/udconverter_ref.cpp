// The reference clock of UDConverter: the frequency check, reading the configuration, switching
// the source (with the wait until the converter reports it) and the reference output.
//
// The records of the reference maps follow the device: a frequency or an output state is
// written only once the device accepted the configuration that stands for it, and the recorded
// lock source follows a switch the converter has confirmed.
#include <cmath>

#include "qrndev/freqshift/udconverter.h"
#include "qrndev/freqshift/wire.h"
#include "support/clock.h"
#include "support/decimal.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::freqshift {

using commonkit::makeRet;
using commonkit::okRet;
using support::LogLevel;

namespace {

// Digits enough for the sum of any number of pauses to stay exact: each pause adds the exact
// value of the double nearest 0.3, 54 significant digits.
constexpr int kExactDigits = 200;

std::string sourceName(UD_REF source) {
    const char* n = support::infoOf<UD_REF>().memberName(static_cast<int>(source));
    return n ? n : std::to_string(static_cast<int>(source));
}

std::string sourceText(UD_REF source) {
    return support::infoOf<UD_REF>().strOf(static_cast<int>(source));
}

// The UD_REF member a value names (a member, or an integer of one), or nothing.
std::optional<UD_REF> refMember(const Value& v) {
    const Value r = v.resolved();
    if (r.isEnumOf<UD_REF>()) return r.asEnumOf<UD_REF>();
    if (r.isInteger() || r.isBool() || (r.isEnum() && r.asEnum().info->isInt())) {
        if (r.kind() == support::Kind::BigInt) return std::nullopt;
        const std::int64_t n = r.asInt();
        if (support::infoOf<UD_REF>().hasValue(n)) return static_cast<UD_REF>(n);
    }
    return std::nullopt;
}

}  // namespace

std::vector<Value> UDConverter::supportedList(const LiveMap& side) {
    const Value list = plainValue(side.at("supported_freq"));
    const std::vector<Value>* items = list.sequence();
    if (!items) throw TypeError("'supported_freq' must be a list, not " + list.typeName());
    return *items;
}

std::optional<std::int64_t> UDConverter::findSupportedRef(std::string_view name,
                                                          const Value& freq) const {
    const std::vector<Value> list = supportedList(*ref_->mapAt(name));
    for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k] == freq) return static_cast<std::int64_t>(k + 1);
    return std::nullopt;
}

RetPtr UDConverter::unsupportedRef(std::string_view sourceName) const {
    return refuse(
        RetCode::ERROR_FREQ_RANGE,
        support::percentFormat("%s reference source freq is not supported!", {Value(sourceName)}));
}

RetPtr UDConverter::checkSupportedRef(std::string_view name, const Value& freq) {
    if (RetPtr refused = refuseWithoutPlan("checkSupportedRef")) return refused;
    const std::optional<std::int64_t> position = findSupportedRef(name, freq);
    if (!position) return unsupportedRef(name);
    ref_->mapAt(name)->set("freq", freq);
    return okRet(Value(*position));
}

// ---- hooks of the text converters -------------------------------------------------------------

RetPtr UDConverter::getRefConfigList() {
    linkhub::Reply r = runEntry("_getRefConfig");
    if (!r.isOk()) return std::move(r).toRet();
    const std::optional<std::string> text = replyText(r);
    const std::optional<Value> v = text ? support::pyInt(*text) : std::nullopt;
    if (!v || v->kind() != support::Kind::Int || v->asInt() < 0 ||
        !support::infoOf<RefType>().hasValue(v->asInt()))
        return unreadable("_getRefConfig", r.dataValue());
    const RefPair pair = refPairOf(static_cast<RefIndex>(v->asInt()));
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
    const Value data = plainValue(r->RetData);
    const std::vector<Value>* pair = data.sequence();
    if (!pair || pair->size() < 2 || !(*pair)[1].resolved().isInteger() ||
        (*pair)[1].kind() == support::Kind::BigInt) {
        failed = unreadable("reference configuration", data);
        return std::nullopt;
    }
    const std::optional<UD_REF> source = refMember((*pair)[0]);
    if (!source || *source == UD_REF::UNLOCK) {
        failed = unreadable("reference configuration", data);
        return std::nullopt;
    }
    return RefConfig{*source, (*pair)[1].resolved().asInt()};
}

std::optional<Value> UDConverter::pairFrequency(const RefConfig& pair, RetPtr& failed) const {
    const bool external = pair.source == UD_REF::EXTERNAL;
    if (!external && pair.index == 0) return std::nullopt;
    const LiveMap& side = external ? *refExternal_ : *refInternal_;
    const std::vector<Value> list = supportedList(side);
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
    if (RetPtr refused = refuseWithoutPlan("getRefFrequencyList")) return refused;
    // The list itself, not a copy.
    return okRet(ref_->mapAt(sourceName(source))->at("supported_freq"));
}

RetPtr UDConverter::getRefConfig(bool returnIntSource) {
    if (RetPtr refused = refuseWithoutPlan("getRefConfig")) return refused;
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
    if (RetPtr refused = refuseWithoutPlan("getFullRefSourceStatus")) return refused;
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
    if (RetPtr refused = refuseWithoutPlan("setRefSource")) return refused;
    const Number wait = Number::of(timeout);
    if (!wait.isInt && std::isnan(wait.f)) throw ValueError("timeout must not be NaN");
    logger().log(LogLevel::INFO, "Setting reference source to " + sourceText(source) + ": " +
                                     truncatedText(Number::of(extRefFreq)) + "kHz");
    const std::string name = sourceName(source);
    Value freq = extRefFreq;
    if (source != UD_REF::INTERNAL) {
        if (!findSupportedRef(name, extRefFreq)) return unsupportedRef(name);
    } else {
        // Switching to the internal reference always turns the reference output off.
        freq = Value(0);
    }
    const std::optional<support::EnumMember> index = convertToRefEnum(Value(source), freq);
    if (!index) return unsupportedRef(name);
    RetPtr written = setRefConfig(source, Value(index->value));
    if (!written->ok()) return written;
    if (source != UD_REF::INTERNAL) ref_->mapAt(name)->set("freq", extRefFreq);
    if (wait == Number::ofInt(0)) return okRet();
    return waitForReference(source, wait);
}

RetPtr UDConverter::waitForReference(UD_REF source, const Number& timeout) {
    // Elapsed time counts the pauses only, as an exact decimal sum of the pause (the double
    // nearest 0.3); it is turned into the nearest double for the comparison and the message.
    const support::Decimal step(kRefPollPause);
    support::Decimal elapsed(0);
    bool confirmed = false;
    for (;;) {
        linkhub::Reply poll = runEntry("_getRefStatus");
        bool reports = false;
        if (poll.isOk()) {
            // A poll that cannot be read confirms nothing, as a failed one.
            try {
                const Value decoded = convertUDState(poll.dataValue());
                reports = refMember(decoded) == source;
            } catch (const Error& e) {
                logger().debug("Reference poll not understood: %s", e.text());
            }
        }
        if (reports) {
            if (confirmed) {
                logger().info("Reference source changed to %s successfully", Value(source));
                ref_->set("source", Value(source));
                return okRet();
            }
            confirmed = true;
        } else {
            confirmed = false;
        }
        const double seconds = elapsed.toDouble();
        if (Number::ofFloat(seconds) >= timeout)
            return refuse(RetCode::ERROR_REF_CHANGE,
                          support::percentFormat("Reference source changing timeout for %1.1fs",
                                                 {Value(seconds)}));
        support::Clock::sleep(kRefPollPause);
        elapsed = elapsed.add(step, kExactDigits);
    }
}

// ---- the reference output -------------------------------------------------------------------

RetPtr UDConverter::getOutputReference() {
    if (RetPtr refused = refuseWithoutPlan("getOutputReference")) return refused;
    // Refreshes the recorded lock source; a failed query keeps the one recorded before.
    getUDState(PikarState::REF_LOCK, false);
    const Value recorded = ref_->at("source");
    logger().info("Get reference source: %s", recorded);
    if (recorded == Value(UD_REF::EXTERNAL)) return okRet(Value(false));
    RetPtr failed;
    const std::optional<RefConfig> pair = readRefConfig(failed);
    if (!pair) return failed;
    const RefConfig internal{UD_REF::INTERNAL, pair->index};
    std::optional<Value> freq;
    if (internal.index != 0) {
        freq = pairFrequency(internal, failed);
        if (!freq) return failed;
    }
    refInternal_->set("output", Value(internal.index != 0));
    if (freq) {
        refInternal_->set("freq", *freq);
        logger().info("Internal reference source output: %dkHz", *freq);
    }
    return okRet(refInternal_->at("output"));
}

RetPtr UDConverter::setOutputReference(bool output, const Value& refFreq) {
    if (RetPtr refused = refuseWithoutPlan("setOutputReference")) return refused;
    const Value recorded = ref_->at("source");
    if (recorded == Value(UD_REF::EXTERNAL))
        return refuse(RetCode::ERROR_UD_STATE, "Not allow output from external reference source.");
    logger().info("Turn %s internal reference source output", Value(output ? "ON" : "OFF"));
    Value freq(0);
    if (output) {
        logger().info("Setting reference source output: %d kHz", refFreq);
        if (!findSupportedRef("INTERNAL", refFreq)) return unsupportedRef("INTERNAL");
        freq = refFreq;
    }
    const std::optional<support::EnumMember> index =
        convertToRefEnum(Value(UD_REF::INTERNAL), freq);
    if (!index) return unsupportedRef("INTERNAL");
    const std::optional<UD_REF> source = refMember(recorded);
    if (!source) throw TypeError("the recorded reference source is no UD_REF member");
    RetPtr written = setRefConfig(*source, Value(index->value));
    if (!written->ok()) return written;
    refInternal_->set("output", Value(output));
    if (output) ref_->mapAt("INTERNAL")->set("freq", refFreq);
    return okRet();
}

}  // namespace quelvor::freqshift
