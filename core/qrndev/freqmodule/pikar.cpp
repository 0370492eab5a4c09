// The USB converter module (see pikar.h).
#include "qrndev/freqmodule/pikar.h"

#include "qrndev/registry.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::freqmodule {

// Defines the two reference-index enumerations declared in pikar.h, under their script names in
// the qrndev.freqmodule module.
QUELVOR_DEFINE_ENUM(IntRefType, "_IntRef_Type", "qrndev.freqmodule", Enum,
                    QUELVOR_INTREFTYPE_MEMBERS)
QUELVOR_DEFINE_ENUM(ExtRefType, "_ExtRef_Type", "qrndev.freqmodule", Enum,
                    QUELVOR_EXTREFTYPE_MEMBERS)

using commonkit::makeRet;
using commonkit::okRet;
using commonkit::RspType;
using freqshift::LiveMap;
using freqshift::Number;
using support::List;
using support::LogLevel;
using support::Map;

namespace spi = framing::spi;

// Each byte is read as unsigned, so every value lies in 0..255; "\xff" gives [255], and empty
// input gives an empty list.
support::List byteList(std::string_view bytes) {
    support::List out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) out.emplace_back(static_cast<std::int64_t>(c));
    return out;
}

// Each byte is written as its decimal value: bytes 3 and 1 give "3.1", and no bytes give "".
std::string dottedVersion(std::string_view bytes) {
    std::string out;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (k) out += '.';
        out += std::to_string(static_cast<unsigned char>(bytes[k]));
    }
    return out;
}

// Each byte becomes the code point of the same value. Bytes 0x80 and above take two UTF-8 bytes,
// so 0xE9 becomes U+00E9.
std::string latin1Text(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) support::appendUtf8(out, c);
    return out;
}

namespace {

// The bytes of a reply payload: the link's bytes, or a list of byte values a script's
// connection answered; nothing for anything else.
std::optional<std::string> payloadBytes(const linkhub::Reply& r) {
    // The link's raw frame bytes are used first. A structured list is the way a script connection
    // answers.
    if (const std::string* b = r.frameBytes()) return *b;
    const Value* v = r.structured();
    if (!v) return std::nullopt;
    const Value data = v->resolved();
    const std::vector<Value>* items = data.sequence();
    if (!items) return std::nullopt;
    std::string out;
    for (const Value& item : *items) {
        // A single item that is not a plain Int in 0..255 rejects the whole payload.
        // sendQueryEntry then reports it as 0 bytes.
        if (item.kind() != support::Kind::Int || item.asInt() < 0 || item.asInt() > 255)
            return std::nullopt;
        out.push_back(static_cast<char>(item.asInt()));
    }
    return out;
}

std::int64_t headerValue(const Value& header) {
    const Value h = header.resolved();
    // Integers, bools, floats and integer-valued enumeration members are accepted and truncated,
    // so 3.9 gives 3.
    if (h.isInteger() || h.isBool() || h.isFloat() || (h.isEnum() && h.asEnum().info->isInt()))
        return freqshift::truncatedInt64(Number::of(h));
    throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                    h.typeName() + "'");
}

std::vector<std::int64_t> payloadValues(const Value& payload) {
    const Value p = payload.resolved();
    if (!p.isList()) throw TypeError("payload must be a list, not " + p.typeName());
    std::vector<std::int64_t> out;
    for (const Value& item : p.asList()) {
        const Value v = item.resolved();
        // Only a BigInt is refused here. Other integers pass through at any value.
        if (v.kind() == support::Kind::BigInt) throw ValueError("bytes must be in range(0, 256)");
        if (!v.isInteger() && !v.isBool())
            throw TypeError("'" + v.typeName() + "' object cannot be interpreted as an integer");
        out.push_back(v.asInt());
    }
    return out;
}

}  // namespace

Pikar::Pikar(std::string sn, std::string address, std::int64_t devtype,
             std::shared_ptr<linkhub::CommandLink> connection,
             std::optional<qrnpublic::DevInterface>)
    : UDConverter(std::move(sn), std::move(address), devtype, std::move(connection),
                  qrnpublic::DevInterface::USB) {
    // The connection reads every command id least significant byte first.
    setEndian("little");
}

spi::ByteOrder Pikar::byteOrder() const {
    // Any endian text other than "little" is taken as big-endian.
    return endian() == "little" ? spi::ByteOrder::Little : spi::ByteOrder::Big;
}

// The base's initDevCmd is not called. Each entry becomes a query frame of its header followed by
// replyLength zero place-holders.
void Pikar::initDevCmd() {
    // The module's own table only: none of the text commands of the device base or the converter.
    for (const qrndev::EntrySpec<FrameQuery>& c : kCommandTable)
        cmdList().set(
            c.key,
            Value::bytes(spi::queryFrame(c.command.header, c.command.replyLength, byteOrder())),
            c.kind);
}

void Pikar::onCreated() {
    UDConverter::onCreated();
    logger().debug("%s init", kModule);
    // The set-up runs again after the base's creation, so the IF change below is made on the maps
    // that set-up leaves.
    initDevStruct();
    // The module's IF reaches 10 GHz; the set-up made the maps with the converters' 8 GHz.
    for (const auto& map : {limitDict_, rangeDict_}) {
        // A limit or range map that was never made is skipped.
        if (!map) continue;
        const auto ifLimits = map->mapAt("IFFreq");
        ifLimits->set("min", Value(freqshift::kIFMinKHz));
        ifLimits->set("max", Value(kIFMaxKHz));
    }
}

std::string Pikar::genCMD(const Value& header, const Value& payload) const {
    // The header is converted before the payload, so a bad header raises first even when the
    // payload is bad too.
    const std::int64_t h = headerValue(header);
    const std::vector<std::int64_t> items = payloadValues(payload);
    return spi::commandFrame(h, items, byteOrder());
}

linkhub::Reply Pikar::sendFrame(const Value& header, const Value& payload) {
    return sendBytes(genCMD(header, payload), RspType::RSP_LIST);
}

std::optional<std::string> Pikar::sendQueryEntry(std::string_view key, RetPtr& failed) {
    linkhub::Reply r = sendEntry(key);
    if (!r.isOk()) {
        failed = std::move(r).toRet();
        return std::nullopt;
    }
    // The entry's place-holders say how long its reply is.
    const qrndev::CommandEntry* entry = cmdList().find(key);
    // The expected length is the query frame's size minus its two header bytes: a header with four
    // place-holders is 6 bytes and expects 4. A key missing from the table, or an entry that is
    // not bytes, expects 0.
    const std::size_t expected =
        entry && entry->command.isBytes() && entry->command.asBytes().data.size() >= 2
            ? entry->command.asBytes().data.size() - 2
            : 0;
    // A reply cut short by the bridge (or a script's list of another length) would be read as a
    // wrong value: it is the exchange's failure.
    std::optional<std::string> bytes = payloadBytes(r);
    // A payload that could not be read is reported as 0 bytes.
    if (!bytes || bytes->size() != expected) {
        failed = refuse(
            RetCode::ERROR_SEND_CMD,
            support::percentFormat("%s reply of %d bytes, %d expected: %s",
                                   {Value(key), Value(bytes ? bytes->size() : std::size_t{0}),
                                    Value(expected), r.dataValue()}));
        return std::nullopt;
    }
    return bytes;
}

// ---- identification -----------------------------------------------------------------------------

RetPtr Pikar::queryDevType() {
    RetPtr failed;
    const std::optional<std::string> b = sendQueryEntry("_queryDevType", failed);
    if (!b) return failed;
    // The device type is the first reply byte, taken as unsigned.
    const Value type(static_cast<std::int64_t>(static_cast<unsigned char>((*b)[0])));
    logger().debug("queryDevType: %s", type);
    return okRet(type);
}

RetPtr Pikar::querySN() {
    RetPtr failed;
    const std::optional<std::string> b = sendQueryEntry("_qSN", failed);
    if (!b) return failed;
    const Value sn(latin1Text(*b));
    logger().debug("querySN: %s", sn);
    return okRet(sn);
}

RetPtr Pikar::queryHWVer() {
    RetPtr failed;
    const std::optional<std::string> b = sendQueryEntry("_qHWVer", failed);
    if (!b) return failed;
    return okRet(Value(dottedVersion(*b)));
}

RetPtr Pikar::queryFWVer() {
    RetPtr failed;
    const std::optional<std::string> b = sendQueryEntry("_qFWVer", failed);
    if (!b) return failed;
    // The dotted bytes go through VER, so the reply gives the version's standard text form.
    return okRet(Value(commonkit::VER(dottedVersion(*b)).toText()));
}

// ---- frequency ----------------------------------------------------------------------------------

RetPtr Pikar::readLimits(std::string_view key, const std::shared_ptr<LiveMap>& map,
                         std::string_view line) {
    RetPtr failed;
    const std::optional<std::string> b = sendQueryEntry(key, failed);
    if (!b) return failed;
    // The first four bytes are the minimum and the rest the maximum, in the device's byte order.
    // In little-endian, 10 27 00 00 reads as 10000.
    const auto min = static_cast<std::int64_t>(spi::unsignedValue(b->substr(0, 4), byteOrder()));
    const auto max = static_cast<std::int64_t>(spi::unsignedValue(b->substr(4), byteOrder()));
    setPlanLimits(*map, Value(min), Value(max));
    logger().debug(line, Value(map));
    return okRet(Value(map));
}

RetPtr Pikar::getUDFreqLimit() {
    // refuseWithoutLimits may refuse before anything is sent. Otherwise the read limits are stored
    // into the live map, which is also the reply's data.
    if (RetPtr refused = refuseWithoutLimits("getUDFreqLimit")) return refused;
    return readLimits("_getLOCapability", limitDict_, "Pikar freq capability range: %s");
}

RetPtr Pikar::getUDFreqRange() {
    if (RetPtr refused = refuseWithoutLimits("getUDFreqRange")) return refused;
    return readLimits("_getLORange", rangeDict_, "Pikar available freq range : %s");
}

RetPtr Pikar::getUDFreq() {
    RetPtr failed;
    const std::optional<std::string> b = sendQueryEntry("_queryFreq", failed);
    if (!b) return failed;
    Map freq;
    // The whole reply is read as one unsigned LO value. RF and IF are not read from the module.
    freq.set(Value("UDFreq"),
             Value(static_cast<std::int64_t>(spi::unsignedValue(*b, byteOrder()))));
    freq.set(Value("RFFreq"), Value(0));
    freq.set(Value("IFFreq"), Value(0));
    if (logger().isEnabledFor(LogLevel::DEBUG)) logger().debug("Fetch Freq: %s", Value(freq));
    return okRet(Value(std::move(freq)));
}

RetPtr Pikar::sendUDFreqCmd(const Value& freqUd, const Value& freqRf, const Value& freqIf,
                            bool forceSend) {
    const std::pair<const char*, const Value*> plan[] = {
        {"UDFreq", &freqUd}, {"RFFreq", &freqRf}, {"IFFreq", &freqIf}};
    // Every quantity in the enumeration's order; a forced setting checks the LO alone.
    for (const auto& [name, value] : plan) {
        // A forced setting checks only UDFreq. Otherwise all three are checked in the order
        // UDFreq, RFFreq, IFFreq, and the first failure is returned.
        if (forceSend && std::string_view(name) != "UDFreq") continue;
        const Value* limits = rangeDict_ ? rangeDict_->find(name) : nullptr;
        // A missing range map, or one without this quantity, is refused with ERROR before anything
        // is sent.
        if (!limits)
            return refuse(RetCode::ERROR,
                          std::string("CAN NOT get ") + name + " in Pikar available range");
        const Value range = freqshift::plainValue(*limits);
        if (!range.isMap()) throw TypeError(std::string("the range of ") + name + " is no map");
        const Value* min = range.asMap().find(Value("min"));
        const Value* max = range.asMap().find(Value("max"));
        if (!min || !max) throw KeyError(min ? "'max'" : "'min'");
        const Number v = Number::of(*value);
        // Both bounds are inclusive. With a range of 1000000 to 8000000, the value 8000000 passes
        // and 8000001 is refused.
        if (v < Number::of(*min) || v > Number::of(*max))
            return refuse(RetCode::ERROR_FREQ_RANGE, std::string("Set freq failed due to ") + name +
                                                         "(" + freqshift::truncatedText(v) +
                                                         ") not in available range");
    }
    // Only the LO is written: truncated to an integer and sent as four bytes in the device's byte
    // order.
    const std::int64_t lo = freqshift::truncatedInt64(Number::of(freqUd));
    const std::string payload = spi::unsignedBytes(lo, 4, byteOrder());
    return sendFrame(Value(static_cast<std::int64_t>(kSetLOFreqHeader)), Value(byteList(payload)))
        .toRet();
}

// ---- reference clock and state ------------------------------------------------------------------

RetPtr Pikar::getRefConfigList() {
    RetPtr failed;
    const std::optional<std::string> b = sendQueryEntry("_getRefConfig", failed);
    if (!b) return failed;
    return okRet(Value(byteList(*b)));
}

std::optional<support::EnumMember> Pikar::convertToRefEnum(const Value& source,
                                                           const Value& refFreq) const {
    const Value s = source.resolved();
    // Any source other than UD_REF::INTERNAL maps to EXTERNAL, whatever refFreq is.
    if (!(s.isEnumOf<UD_REF>() && s.asEnumOf<UD_REF>() == UD_REF::INTERNAL))
        return support::EnumMember::of(ExtRefType::EXTERNAL);
    const Number f = Number::of(refFreq);
    if (f == Number::ofInt(0)) return support::EnumMember::of(IntRefType::INTERNAL);
    if (f == Number::ofInt(freqshift::kRef10M))
        return support::EnumMember::of(IntRefType::INTERNAL_OUT_10M);
    if (f == Number::ofInt(freqshift::kRef100M))
        return support::EnumMember::of(IntRefType::INTERNAL_OUT_100M);
    // An internal source with a frequency other than 0, 10M or 100M has no index, and nothing is
    // returned.
    return std::nullopt;
}

RetPtr Pikar::setRefConfig(UD_REF source, const Value& typeIdx) {
    const std::int64_t index = freqshift::truncatedInt64(Number::of(typeIdx));
    // The payload is two bytes: the source's integer value, then the truncated index.
    return sendFrame(Value(static_cast<std::int64_t>(kSetRefConfigHeader)),
                     Value(List{Value(static_cast<int>(source)), Value(index)}))
        .toRet();
}

Value Pikar::convertUDState(const Value& state) const {
    const Value s = freqshift::plainValue(state);
    const std::vector<Value>* items = s.sequence();
    if (!items) throw TypeError("object of type '" + s.typeName() + "' has no len()");
    // One byte: that state as an integer; the longer reply: its list of states.
    if (items->size() == 1)
        return transformState(Value(freqshift::truncatedInt64(Number::of((*items)[0].resolved()))));
    return transformState(s);
}

void checkConstructorArgCount(std::size_t given) {
    // `given` counts the arguments without self, and the error reports given + 1 so that self is
    // counted: five arguments are reported as six.
    if (given != 4) throw CallShapeError("Pikar.__init__", kConstructorParameters, given + 1);
}

void registerPikar() {
    // One type is registered, DEV_PIKAR_USB over USB. The constructor forces USB whatever
    // interface it is given.
    qrndev::registerDeviceType(
        {.type = static_cast<std::int64_t>(qrnpublic::QRNDevType::DEV_PIKAR_USB),
         .interface = qrnpublic::DevInterface::USB,
         .model = {},
         .module = "quelvor.qrndev.freqmodule",
         .className = "Pikar",
         .make = [](const qrndev::DeviceType& type,
                    const qrndev::DeviceArgs& args) -> qrndev::DevicePtr {
             return std::make_shared<Pikar>(args.sn, args.address, type.type, args.connection);
         }});
}

}  // namespace quelvor::freqmodule
