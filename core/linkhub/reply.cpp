/*
 * Implements Reply's typed views, which give the payload only when it holds that form, and its
 * conversions to and from the script result type. dataValue() turns any payload into a library
 * value and serves the copying conversions. The rvalue conversion moves text and structured
 * payloads instead. fromRet maps a result's data back to typed forms by its kind.
 */
#include "linkhub/reply.h"

#include "support/pytext.h"

namespace quelvor::linkhub {

std::optional<bool> Reply::boolean() const {
    if (const bool* b = std::get_if<bool>(&data)) return *b;
    return std::nullopt;
}

const std::string* Reply::frameBytes() const {
    if (const ByteValues* b = std::get_if<ByteValues>(&data)) return &b->bytes;
    return nullptr;
}

std::string Reply::messageText() const {
    // A None message gives an empty string, not the text of str(None).
    return message.isNone() ? std::string() : support::str(message);
}

Value Reply::dataValue() const {
    struct Convert {
        Value operator()(std::monostate) const { return Value(); }
        Value operator()(bool b) const { return Value(b); }
        Value operator()(const framing::Number& n) const { return framing::numberValue(n); }
        Value operator()(const std::string& s) const { return Value(s); }
        Value operator()(const ByteValues& b) const {
            support::List list;
            list.reserve(b.bytes.size());
            // Each byte is read as unsigned char, so a byte 0xFF becomes 255, never -1.
            for (unsigned char c : b.bytes) list.emplace_back(static_cast<std::int64_t>(c));
            return Value(std::move(list));
        }
        Value operator()(const Value& v) const { return v; }
    };
    return std::visit(Convert{}, data);
}

RetPtr Reply::toRet() const& {
    return commonkit::makeRet(code, message, dataValue());
}

RetPtr Reply::toRet() && {
    // The message, and text or structured data, are moved out, so this reply is left moved-from.
    return std::make_shared<RetType>(std::move(*this).toResult());
}

RetType Reply::toResult() && {
    if (std::string* s = std::get_if<std::string>(&data))
        return RetType(code, std::move(message), Value(std::move(*s)));
    if (Value* v = std::get_if<Value>(&data))
        return RetType(code, std::move(message), std::move(*v));
    // None, bool, number and byte values have nothing to move and go through the copying visitor.
    return RetType(code, std::move(message), dataValue());
}

Reply Reply::fromRet(const RetType& ret) {
    Reply r;
    r.code = ret.RetCode;
    r.message = ret.RetMsg;
    // Plain payloads take their typed form, so device code reads them alike from every link.
    const Value& d = ret.RetData;
    switch (d.kind()) {
        case support::Kind::None:
            break;
        case support::Kind::Bool:
            r.data = d.asBool();
            break;
        case support::Kind::Text:
            r.data = d.asText();
            break;
        case support::Kind::Int:
            // Only a non-negative int becomes a Number, from its uint64 value; -5, say, stays a
            // structured Value.
            if (d.asInt() >= 0) {
                r.data = framing::Number(static_cast<std::uint64_t>(d.asInt()));
            } else {
                r.data = d;
            }
            break;
        case support::Kind::BigInt:
            // A big int likewise becomes a Number only when it is not negative.
            if (!d.asBigInt().negative) {
                r.data = framing::Number(d.asBigInt());
            } else {
                r.data = d;
            }
            break;
        // Any other kind is kept as the structured value.
        default:
            r.data = d;
    }
    return r;
}

}  // namespace quelvor::linkhub
