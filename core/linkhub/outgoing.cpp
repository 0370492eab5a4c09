/*
 * Turns a command held as text, bytes or another script value into the texts that log lines and
 * refusals show, building each only when asked, and reads a script's pause as seconds. Bytes are
 * shown in their bytes or bytearray repr form, as the flag given to bytes or of chooses. Any other
 * value falls back to its own str() and type name.
 */
#include "linkhub/outgoing.h"

#include "support/clock.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

Outgoing Outgoing::of(const support::Value& v) {
    if (v.isText()) return text(v.asText());
    if (v.isBytes()) return bytes(v.asBytes().data, v.asBytes().mutableArray);
    // Neither text nor bytes: only a pointer to v is kept, so v must outlive this Outgoing for
    // typeName and the text methods to read it.
    return Outgoing(Form::Other, {}, false, &v);
}

std::string Outgoing::typeName() const {
    switch (form_) {
        case Form::Text:
            return "str";
        case Form::Bytes:
            return byteArray_ ? "bytearray" : "bytes";
        case Form::Other:
            break;
    }
    // Reached only for Form::Other, the one form that of builds with other_ set.
    return other_->typeName();
}

std::string Outgoing::display(std::string_view bytes) const {
    return byteArray_ ? support::bytearrayRepr(bytes) : support::bytesRepr(bytes);
}

std::string Outgoing::plainText() const {
    if (form_ == Form::Text) return std::string(data_);
    if (form_ == Form::Bytes) return display(data_);
    return support::str(*other_);
}

std::string Outgoing::rstrippedText() const {
    if (form_ == Form::Text) return support::pyRStrip(data_);
    if (form_ == Form::Bytes) return display(support::bytesRStrip(data_));
    return support::str(*other_);
}

std::string Outgoing::strippedText() const {
    if (form_ == Form::Text) return support::pyStrip(data_);
    if (form_ == Form::Bytes) return display(support::bytesStrip(data_));
    return support::str(*other_);
}

double pauseSecondsOf(const support::Value& pause) {
    switch (pause.kind()) {
        case support::Kind::Bool:
        case support::Kind::Float:
            return pause.asFloat();
        case support::Kind::Int:
            // An Int passes only when its seconds, as nanoseconds, fit the clock's range; a BigInt
            // is refused below with the same OverflowError.
            if (!support::Clock::fitsNanoseconds(pause.asFloat()))
                throw OverflowError(support::Clock::tooLargeTimestamp());
            return pause.asFloat();
        case support::Kind::BigInt:
            throw OverflowError(support::Clock::tooLargeTimestamp());
        case support::Kind::Object:
            // A pause whose reading already failed rethrows that stored failure rather than the
            // TypeError below.
            if (const auto* unread = dynamic_cast<const UnreadablePause*>(pause.asObject().get()))
                throw unread->failure();
            [[fallthrough]];
        default:
            // (time.sleep's words, as the exchange's sleep refuses such a pause)
            throw TypeError("'" + pause.typeName() +
                            "' object cannot be interpreted as an integer");
    }
}

}  // namespace quelvor::linkhub
