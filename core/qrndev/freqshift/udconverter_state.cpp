// The converter state of UDConverter: decoding the firmware's state values and the state query.
#include "qrndev/freqshift/udconverter.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::freqshift {

using commonkit::okRet;
using qrnpublic::PIKAR_SYS;
using qrnpublic::UD_PLO;

namespace {

// The int a state value is (of any size); TypeError, as v & 16 raises it, for another value.
Value stateInteger(const Value& v) {
    const Value r = v.resolved();
    // A big integer passes through unchanged instead of being narrowed by asInt; bools and integer
    // enum members become plain ints before decodeFWState sees them.
    if (r.kind() == support::Kind::BigInt) return r;
    if (r.kind() == support::Kind::Int || r.isBool()) return Value(r.asInt());
    if (r.isEnum() && r.asEnum().info->isInt()) return Value(r.asEnum().value);
    throw TypeError("unsupported operand type(s) for &: '" + r.typeName() + "' and 'int'");
}

// Decides whether convertUDState decodes a reply directly or splits it as text into fields.
bool isInteger(const Value& v) {
    const Value r = v.resolved();
    return r.isInteger() || r.isBool() || (r.isEnum() && r.asEnum().info->isInt());
}

}  // namespace

Value UDConverter::transformFWState(const Value& value) {
    const Value v = value.resolved();
    // A list is decoded element by element into a new list, and each element must pass
    // stateInteger on its own.
    if (v.isList()) {
        support::List out;
        for (const Value& item : v.asList()) out.emplace_back(decodeFWState(stateInteger(item)));
        return Value(std::move(out));
    }
    return Value(decodeFWState(stateInteger(v)));
}

Value UDConverter::convertUDState(const Value& state) const {
    const Value s = state.resolved();
    if (isInteger(s)) return transformState(s);
    // A reply that is neither an integer nor text raises AttributeError, as calling split on it
    // would.
    if (!s.isText()) throw AttributeError("'" + s.typeName() + "' object has no attribute 'split'");
    std::vector<Value> fields = stateFields(s.asText());
    // One field is decoded as a scalar, so a single-state query gets one value. A reply with three
    // fields becomes a three-element list, which the ALL path reads at positions 0 to 2.
    if (fields.size() == 1) return transformState(fields[0]);
    return transformState(Value(support::List(std::move(fields))));
}

namespace {

// The member of E that a decoded value names; ValueError, as E(value) raises it, for one that
// names none (a list included).
template <support::QuelvorEnum E>
Value stateMember(const Value& v) {
    const support::EnumInfo& info = support::infoOf<E>();
    // Only a plain Int of a member's value matches, so a list or a big integer raises ValueError.
    if (v.kind() == support::Kind::Int && info.hasValue(v.asInt()))
        return Value(static_cast<E>(v.asInt()));
    throw ValueError(support::repr(v) + " is not a valid " + info.name);
}

}  // namespace

RetPtr UDConverter::getUDState(PikarState item, bool returnIntState) {
    Map state;
    // A unit of a converter-box type keeps no reference maps: its state is read all the same.
    const auto recordSource = [&](const Value& member) {
        // The state is still read and returned when ref_ is null; only the recording is skipped.
        if (ref_) ref_->set("source", member);
    };
    if (item == PikarState::ALL) {
        linkhub::Reply r = sendEntry("_getAllStatus");
        if (!r.isOk()) return std::move(r).toRet();
        const Value values = convertUDState(r.dataValue());
        state.set(Value("SYSTEM"), stateMember<PIKAR_SYS>(sequenceItem(values, 0)));
        state.set(Value("PLO_LOCK"), stateMember<UD_PLO>(sequenceItem(values, 1)));
        state.set(Value("REF_LOCK"), stateMember<UD_REF>(sequenceItem(values, 2)));
        // Records the decoded UD_REF member, not the raw reply value.
        recordSource(*state.find(Value("REF_LOCK")));
    } else {
        struct Single {
            PikarState flag;
            const char* name;
            const char* key;
        };
        static constexpr Single kSingles[] = {
            {PikarState::SYSTEM, "SYSTEM", "_getSysStatus"},
            {PikarState::PLO_LOCK, "PLO_LOCK", "_getLOStatus"},
            {PikarState::REF_LOCK, "REF_LOCK", "_getRefStatus"},
        };
        for (const Single& s : kSingles) {
            // item is a bit mask, and each single flag whose bits are all set gets its own query,
            // in the order SYSTEM, PLO_LOCK, REF_LOCK. For example, SYSTEM|REF_LOCK sends
            // _getSysStatus, then _getRefStatus.
            if ((static_cast<int>(item) & static_cast<int>(s.flag)) != static_cast<int>(s.flag))
                continue;
            linkhub::Reply r = sendEntry(s.key);
            // A failed query returns at once and drops the states read before it. Because REF_LOCK
            // comes last, no source is recorded in that case.
            if (!r.isOk()) return std::move(r).toRet();
            const Value v = convertUDState(r.dataValue());
            Value member;
            if (s.flag == PikarState::SYSTEM) member = stateMember<PIKAR_SYS>(v);
            if (s.flag == PikarState::PLO_LOCK) member = stateMember<UD_PLO>(v);
            if (s.flag == PikarState::REF_LOCK) member = stateMember<UD_REF>(v);
            state.set(Value(s.name), member);
            if (s.flag == PikarState::REF_LOCK) recordSource(member);
        }
    }
    // The conversion runs after recording, so _ref "source" keeps the member even when integers
    // are returned.
    if (returnIntState)
        for (auto& entry : state.items) entry.value = Value(entry.value.asEnum().value);
    logger().debug("UDC state: %s", Value(state));
    return okRet(Value(std::move(state)));
}

RetPtr UDConverter::startupState() {
    // Uses the combined reply, so the set-up also records the lock source.
    return getUDState(PikarState::ALL, false);
}

}  // namespace quelvor::freqshift
