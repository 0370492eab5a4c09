// A command on its way to a device, as the caller gave it: text, bytes, or (from a script)
// another value that the send will refuse. It holds views: the caller keeps the command alive
// for the exchange. The texts that log lines and messages show of a command are made here, only
// when a line needs them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "support/errors.h"
#include "support/value.h"

namespace quelvor::linkhub {

class Outgoing {
public:
    static Outgoing text(std::string_view t) { return Outgoing(Form::Text, t, false, nullptr); }
    static Outgoing bytes(std::string_view b, bool byteArray = false) {
        return Outgoing(Form::Bytes, b, byteArray, nullptr);
    }
    // A script's value: text and bytes as above, anything else kept for its messages.
    static Outgoing of(const support::Value& v);

    bool isText() const { return form_ == Form::Text; }
    bool isBytes() const { return form_ == Form::Bytes; }
    // The text or the bytes; empty for another value.
    std::string_view data() const { return data_; }
    // The Python type name ("str", "bytes", "bytearray", ...), for refusals.
    std::string typeName() const;
    // str() of the command: the text, the display form of bytes, str() of another value.
    std::string plainText() const;
    // As plainText, stripped at the end (for the send line) or at both ends.
    std::string rstrippedText() const;
    std::string strippedText() const;

private:
    enum class Form { Text, Bytes, Other };
    Outgoing(Form form, std::string_view data, bool byteArray, const support::Value* other)
        : form_(form), data_(data), byteArray_(byteArray), other_(other) {}
    std::string display(std::string_view bytes) const;

    Form form_;
    std::string_view data_;
    bool byteArray_;
    const support::Value* other_;
};

// The pause argument of an exchange: typed seconds, or a script's value, read by the exchange
// (so a value that is no number fails the exchange as its other failures do, before the command
// is sent where the exchange may sleep the pause). The TCP and serial links read a script's value
// with pauseSecondsOf; the USB link as time.sleep takes it.
struct PauseArg {
    double typed = 0;
    const support::Value* raw = nullptr;

    double seconds(double (*fromValue)(const support::Value&)) const {
        return raw ? fromValue(*raw) : typed;
    }
};

// A script's pause whose reading failed (float() of it raised: a Decimal sNaN, a numpy
// timedelta, a script's number whose __float__ raises): a pause that cannot be slept. The
// exchange meets it where it reads the pause, as it meets NaN, and fails with the reading's
// failure (its Python kind and text) as the error it logs; an exchange that reads no pause goes
// on as with any other.
class UnreadablePause : public support::Object {
public:
    // typeName: the Python class of the pause given; failure: what reading it raised.
    UnreadablePause(std::string typeName, Error failure)
        : typeName_(std::move(typeName)), failure_(std::move(failure)) {}
    std::string typeName() const override { return typeName_; }
    const Error& failure() const { return failure_; }

private:
    std::string typeName_;
    Error failure_;
};

// The seconds of a script's pause on the TCP and serial links, which the binding reads by its
// value (any real number; one too large for a float comes as an infinity), and of a TCP link's
// time-out: a truth value, an int or a float. An int whose nanoseconds do not fit in 64 bits
// raises OverflowError as Python's time conversion words it; anything else (text, None)
// TypeError, in time.sleep's words; an UnreadablePause its failure. The clock's own refusals
// (negative, NaN, too long) are the caller's (Clock::requireSleepable).
double pauseSecondsOf(const support::Value& pause);

}  // namespace quelvor::linkhub
