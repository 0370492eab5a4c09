// The converter box's state text (see state_text.h).
#include "qrndev/freqcase/state_text.h"

#include "QRNPublic.h"
#include "support/pytext.h"

namespace quelvor::freqcase {

using qrnpublic::UD_REF;
using qrnpublic::UDState;
using support::Value;

const char* stateItemName(std::size_t v) {
    return support::infoOf<UDState>().memberName(static_cast<std::int64_t>(v));
}

bool stateTextLengthFits(std::string_view text) {
    const std::size_t n = support::utf8Length(text);
    return n >= kStateMembers && n <= kStateMembers + 2;
}

namespace {

// The code of a text read: an integer that is a RetCode value.
bool readCode(StateText& out) {
    // The usual code: one to three digits alone.
    const std::string& c = out.codeText;
    if (!c.empty() && c.size() <= 3 && c.find_first_not_of("0123456789") == std::string::npos) {
        std::int64_t n = 0;
        for (char d : c) n = n * 10 + (d - '0');
        if (!support::infoOf<qrnpublic::RetCode>().hasValue(n)) return false;
        out.code = n;
        return true;
    }
    const std::optional<Value> code = support::pyInt(out.codeText);
    if (!code || code->kind() != support::Kind::Int ||
        !support::infoOf<qrnpublic::RetCode>().hasValue(code->asInt()))
        return false;
    out.code = code->asInt();
    return true;
}

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

StateTextRead readStateText(std::string_view text) {
    StateText out;
    if (isAscii(text)) {
        // The usual text: one byte per character.
        if (text.size() < kStateMembers || text.size() > kStateMembers + 2)
            return StateTextFault::Length;
        for (std::size_t v = 0; v < kStateDigits; ++v) {
            const char c = text[v];
            if (c < '0' || c > '9') return StateTextFault::Content;
            out.digits[v] = c - '0';
        }
        out.digitText.assign(text.substr(0, kStateDigits));
        out.codeText.assign(text.substr(kStateDigits));
        if (!readCode(out)) return StateTextFault::Content;
        return out;
    }
    if (!support::isValidUtf8(text) || !stateTextLengthFits(text)) return StateTextFault::Length;
    const std::u32string chars = support::decodeUtf8(text);
    for (std::size_t v = 0; v < kStateDigits; ++v) {
        const int digit = support::pyDecimalValue(chars[v]);
        if (digit < 0) return StateTextFault::Content;
        out.digits[v] = digit;
    }
    out.digitText = support::encodeUtf8(chars.substr(0, kStateDigits));
    out.codeText = support::encodeUtf8(chars.substr(kStateDigits));
    if (!readCode(out)) return StateTextFault::Content;
    return out;
}

namespace {

// The integer an item's value stands for: an int, a truth value, or a member of UD_REF (for
// SOURCE_100M) or of an integer enumeration.
std::optional<std::int64_t> itemInteger(const Value& value, bool source) {
    const Value v = value.resolved();
    if (v.kind() == support::Kind::Int || v.isBool()) return v.asInt();
    if (source && v.isEnumOf<UD_REF>()) return v.asEnum().value;
    if (v.isEnum() && v.asEnum().info->isInt()) return v.asEnum().value;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> stateDigitsToSet(const support::Map& values, std::string& why) {
    std::string digits;
    for (std::size_t v = 0; v < kStateDigits; ++v) {
        const char* name = stateItemName(v);
        const Value* given = values.find(Value(name));
        if (!given) {
            why = std::string("no value for ") + name;
            return std::nullopt;
        }
        const bool source = v == static_cast<std::size_t>(UDState::SOURCE_100M);
        const bool plo = v == static_cast<std::size_t>(UDState::PLO_LOCK);
        const std::optional<std::int64_t> n = itemInteger(*given, source);
        const std::int64_t highest = plo ? 9 : 1;
        const bool fits =
            n && *n >= 0 && *n <= highest && (!source || support::infoOf<UD_REF>().hasValue(*n));
        if (!fits) {
            const char* expected = plo      ? "a digit 0 to 9"
                                   : source ? "UD_REF.INTERNAL or UD_REF.EXTERNAL"
                                            : "0 or 1";
            why = std::string("Invalid value for ") + name + ": " + support::repr(*given) + " (" +
                  expected + ")";
            return std::nullopt;
        }
        digits += static_cast<char>('0' + *n);
    }
    return digits;
}

}  // namespace quelvor::freqcase
