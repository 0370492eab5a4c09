// The converter box's state text (see state_text.h).
#include "qrndev/freqcase/state_text.h"

#include "QRNPublic.h"
#include "QRNPublic_converter.h"
#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::freqcase {

using qrnpublic::UDState;
using support::Value;

const char* stateItemName(std::size_t v) {
    // Position v maps to the UDState member whose value is v, so the digit order follows the
    // enum's values.
    return support::infoOf<UDState>().memberName(static_cast<std::int64_t>(v));
}

bool stateTextLengthFits(std::string_view text) {
    // Counts UTF-8 characters: nine digits plus a reply code of one to three characters, so
    // "0000000000" (ten characters, code "0") fits.
    const std::size_t n = support::utf8Length(text);
    return n >= kStateMembers && n <= kStateMembers + 2;
}

int stateDigit(char32_t c) {
    // A negative value means c is no decimal digit; the error text copies Python's int() message.
    const int digit = support::pyDecimalValue(c);
    if (digit < 0) {
        std::string text;
        support::appendUtf8(text, c);
        throw ValueError("invalid literal for int() with base 10: " + support::repr(Value(text)));
    }
    return digit;
}

std::int64_t stateReplyCode(std::string_view codeText) {
    // The usual code: one to three digits alone.
    if (!codeText.empty() && codeText.size() <= 3 &&
        codeText.find_first_not_of("0123456789") == std::string_view::npos) {
        std::int64_t n = 0;
        for (char d : codeText) n = n * 10 + (d - '0');
        if (!support::infoOf<qrnpublic::RetCode>().hasValue(n))
            throw ValueError(std::to_string(n) + " is not a valid RetCode");
        return n;
    }
    const Value code = support::pyIntOf(Value(std::string(codeText)));
    if (code.kind() != support::Kind::Int ||
        !support::infoOf<qrnpublic::RetCode>().hasValue(code.asInt()))
        throw ValueError(support::repr(code) + " is not a valid RetCode");
    return code.asInt();
}

std::string stateDigitsToSet(const support::Map& values) {
    std::string digits;
    for (std::size_t v = 0; v < kStateDigits; ++v) {
        const char* name = stateItemName(v);
        const Value* given = values.find(Value(name));
        if (!given) throw KeyError(support::repr(Value(name)));
        const std::string text = support::str(given->resolved());
        // Only a text of one digit passes: a value of 3 gives "3", while 10 gives "10" and is
        // refused.
        if (text.size() != 1 || text[0] < '0' || text[0] > '9')
            throw ValueError(std::string("the value of ") + name +
                             " is no single digit: " + support::repr(*given));
        digits += text;
    }
    return digits;
}

}  // namespace quelvor::freqcase
