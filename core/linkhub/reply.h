// The typed reply of a command exchange, as device code sees it: the result code, the message,
// and a payload of the form the reply kind gives (a truth value, a number, text, the bytes of a
// frame, or the structured data of a JSON result line). Python results (RetType) are made from
// it only where a reply crosses to a script, and made into one only where a script's own object
// answered.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "commonkit.h"
#include "framing/reply.h"
#include "support/value.h"

namespace quelvor::linkhub {

using commonkit::RetPtr;
using commonkit::RetType;
using qrnpublic::RetCode;
using support::Value;

// Bytes that scripts see as a list of byte values (the payload of an SPI acknowledge).
struct ByteValues {
    std::string bytes;
};

class Reply {
public:
    using Payload =
        std::variant<std::monostate, bool, framing::Number, std::string, ByteValues, Value>;

    Reply() = default;
    Reply(RetCode code, std::string message) : code(code), message(std::move(message)) {}
    static Reply ok(Payload data = {}) {
        Reply r;
        r.data = std::move(data);
        return r;
    }

    RetCode code = RetCode::OK;
    // None or the message text; a device's JSON result line may give any value.
    Value message;
    Payload data;

    bool isOk() const { return code == RetCode::OK; }
    // The payload of one form, or nothing when it has another form.
    const std::string* text() const { return std::get_if<std::string>(&data); }
    std::optional<bool> boolean() const;
    const framing::Number* number() const { return std::get_if<framing::Number>(&data); }
    const std::string* frameBytes() const;
    // Structured data (a JSON result line's, or what a script's object answered).
    const Value* structured() const { return std::get_if<Value>(&data); }
    // The message as text: str() of it, empty for none.
    std::string messageText() const;

    // The payload as a library value: none, bool, int, str, a list of byte values, or the
    // structured value itself.
    Value dataValue() const;
    // The result a script receives; the rvalue form moves text and structured data into it.
    RetPtr toRet() const&;
    RetPtr toRet() &&;
    // The same result by value, for a caller that places it itself.
    RetType toResult() &&;
    // A reply holding a script's result: code and message as they are; none, a truth value,
    // text and a non-negative int take their typed forms, any other data is kept structured.
    static Reply fromRet(const RetType& ret);
};

}  // namespace quelvor::linkhub
