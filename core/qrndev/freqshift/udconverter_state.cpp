// The converter state of UDConverter: decoding the firmware's state values and the state query.
#include "qrndev/freqshift/udconverter.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::freqshift {

using commonkit::okRet;
using qrnpublic::PIKAR_SYS;
using qrnpublic::UD_PLO;

namespace {

std::int64_t stateInteger(const Value& v) {
    const Value r = v.resolved();
    if (r.kind() == support::Kind::Int || r.isBool()) return r.asInt();
    if (r.isEnum() && r.asEnum().info->isInt()) return r.asEnum().value;
    throw TypeError("unsupported operand type(s) for &: '" + r.typeName() + "' and 'int'");
}

bool isInteger(const Value& v) {
    const Value r = v.resolved();
    return r.kind() == support::Kind::Int || r.isBool() || (r.isEnum() && r.asEnum().info->isInt());
}

}  // namespace

Value UDConverter::transformFWState(const Value& value) {
    const Value v = value.resolved();
    if (v.isList()) {
        support::List out;
        for (const Value& item : v.asList()) out.emplace_back(decodeFWState(stateInteger(item)));
        return Value(std::move(out));
    }
    return Value(decodeFWState(stateInteger(v)));
}

Value UDConverter::convertUDState(const Value& state) const {
    const Value s = state.resolved();
    if (isInteger(s)) return transformFWState(s);
    if (!s.isText()) throw TypeError("a state reply is text or an integer, not " + s.typeName());
    const std::optional<std::vector<std::int64_t>> fields = stateFields(s.asText());
    if (!fields) throw ValueError("invalid literal for int() with base 10: " + support::repr(s));
    if (fields->size() == 1) return transformFWState(Value((*fields)[0]));
    support::List list;
    for (std::int64_t f : *fields) list.emplace_back(f);
    return transformFWState(Value(std::move(list)));
}

std::optional<Value> UDConverter::stateQuery(std::string_view key, bool combined, RetPtr& failed) {
    linkhub::Reply r = runEntry(key);
    if (!r.isOk()) {
        failed = std::move(r).toRet();
        return std::nullopt;
    }
    const Value data = r.dataValue();
    std::optional<Value> decoded;
    try {
        decoded = convertUDState(data);
    } catch (const Error&) {
        decoded.reset();
    }
    // The combined reply holds at least three values; a single one exactly one.
    const bool fits = decoded && (combined ? decoded->isList() && decoded->asList().size() >= 3
                                           : !decoded->isList());
    if (!fits) {
        failed = unreadable(key, data);
        return std::nullopt;
    }
    return decoded;
}

template <support::QuelvorEnum E>
std::optional<Value> UDConverter::stateMember(std::int64_t v, std::string_view key,
                                              RetPtr& failed) const {
    const support::EnumInfo& info = support::infoOf<E>();
    if (info.hasValue(v)) return Value(static_cast<E>(v));
    failed =
        refuse(RetCode::ERROR, std::string(key) + " reply not understood: " + std::to_string(v) +
                                   " is not a valid " + info.name);
    return std::nullopt;
}

RetPtr UDConverter::getUDState(PikarState item, bool returnIntState) {
    Map state;
    RetPtr failed;
    const auto put = [&](const char* name, const std::optional<Value>& member) {
        if (!member) return false;
        state.set(Value(name), *member);
        return true;
    };
    const auto recordSource = [&](const Value& member) {
        if (ref_) ref_->set("source", member);
    };
    if (item == PikarState::ALL) {
        const std::optional<Value> all = stateQuery("_getAllStatus", true, failed);
        if (!all) return failed;
        const support::List& v = all->asList();
        if (!put("SYSTEM", stateMember<PIKAR_SYS>(v[0].asInt(), "_getAllStatus", failed)) ||
            !put("PLO_LOCK", stateMember<UD_PLO>(v[1].asInt(), "_getAllStatus", failed)) ||
            !put("REF_LOCK", stateMember<UD_REF>(v[2].asInt(), "_getAllStatus", failed)))
            return failed;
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
            if ((static_cast<int>(item) & static_cast<int>(s.flag)) != static_cast<int>(s.flag))
                continue;
            const std::optional<Value> v = stateQuery(s.key, false, failed);
            if (!v) return failed;
            std::optional<Value> member;
            if (s.flag == PikarState::SYSTEM)
                member = stateMember<PIKAR_SYS>(v->asInt(), s.key, failed);
            if (s.flag == PikarState::PLO_LOCK)
                member = stateMember<UD_PLO>(v->asInt(), s.key, failed);
            if (s.flag == PikarState::REF_LOCK)
                member = stateMember<UD_REF>(v->asInt(), s.key, failed);
            if (!put(s.name, member)) return failed;
            if (s.flag == PikarState::REF_LOCK) recordSource(*member);
        }
    }
    if (returnIntState)
        for (auto& entry : state.items) entry.value = Value(entry.value.asEnum().value);
    logger().debug("UDC state: %s", Value(state));
    return okRet(Value(std::move(state)));
}

RetPtr UDConverter::startupState() {
    return getUDState(PikarState::ALL, false);
}

}  // namespace quelvor::freqshift
