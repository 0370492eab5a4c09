// The up/down-converter box (see wendle.h).
#include "qrndev/freqcase/wendle.h"

#include "qrndev/freqcase/state_text.h"
#include "qrndev/freqcase/wire.h"
#include "qrndev/registry.h"
#include "support/clock.h"
#include "support/command_text.h"
#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::freqcase {

using commonkit::makeRet;
using commonkit::okRet;
using commonkit::RspType;
using commonkit::VER;
using freqshift::Number;
using support::LogLevel;
using support::Map;

namespace {

// True when no byte has its high bit set, and also for an empty text. readInto uses this to choose
// between indexing bytes directly and decoding UTF-8 first.
bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Takes an enumeration member as it is, or a plain integer or bool whose value is a member's value
// (true counts as 1). A BigInt is refused even when its value would match, and anything else
// raises ValueError.
UDState udStateOf(const Value& item) {
    const Value v = item.resolved();
    if (v.isEnumOf<UDState>()) return v.asEnumOf<UDState>();
    if ((v.isInteger() || v.isBool()) && v.kind() != support::Kind::BigInt &&
        support::infoOf<UDState>().hasValue(v.asInt()))
        return static_cast<UDState>(v.asInt());
    throw ValueError(support::repr(v) + " is not a valid UDState");
}

}  // namespace

// The address goes in unchanged, and the interface is written as its integer value. An address
// flagged by holdsCommandTextFault gives nothing, and onCreated then logs an error instead of
// sending.
std::optional<std::string> connectText(std::string_view address, qrnpublic::DevInterface iface) {
    if (support::holdsCommandTextFault(address)) return std::nullopt;
    return "connect:" + std::string(address) + ":" + std::to_string(static_cast<int>(iface));
}

Wendle::Wendle(std::string sn, std::string address, std::int64_t devtype,
               std::shared_ptr<linkhub::CommandLink> connection,
               std::optional<qrnpublic::DevInterface> interface)
    : UDConverter(std::move(sn), std::move(address), devtype, std::move(connection), interface) {}

// The base table is built first, the two boot-loader entries are then dropped from it, and the
// box's eleven entries are set last.
void Wendle::initDevCmd() {
    UDConverter::initDevCmd();
    cmdList().erase("_qLoaderVer");
    cmdList().erase("_setDFUMode");
    cmdList().set(kCommandTable);
}

// The steps run in order: the base's creation, the link step, this class's set-up, and then the
// delta-frequency table.
void Wendle::onCreated() {
    UDConverter::onCreated();
    logger().debug("%s init", kModule);
    if (isWebMode()) {
        // With no interface given, as when the registry makes the box, the web connect text names
        // LAN.
        const auto iface = devInterface().value_or(qrnpublic::DevInterface::LAN);
        // A message to the web hand-over, as it is: without the device's command ending.
        if (const std::optional<std::string> text = connectText(address(), iface))
            exchangeText(*text, RspType::RSP_NONE);
        else
            logger().error("Address %s cannot go into the connect text", support::repr(address()));
    } else if (auto* link = dynamic_cast<linkhub::DevConnection*>(connection().get())) {
        // A fresh link of the box's own (its results are not examined).
        link->closeConnection();
        // The link is closed and then reopened after a pause of kReopenPause (5 ms).
        support::Clock::sleep(kReopenPause);
        link->initConnection();
    }
    // Runs after the link step, so the line ending and the emptied state map are in place before
    // any state command.
    initDevStruct();
    // Only DEV_UD_00E and DEV_UD_00F get a delta-frequency table, parsed at once. For any other
    // type delta_ stays null, and deltaManager() returns null.
    if (udType_ == qrnpublic::QRNDevType::DEV_UD_00E ||
        udType_ == qrnpublic::QRNDevType::DEV_UD_00F) {
        delta_ = std::make_shared<qrndev::calibstore::UDDeltaFreqTableManager>(sn());
        delta_->parse();
    }
}

// The line ending is set and the state map cleared before the base set-up runs. Clearing the map
// means the next state read appends items in digit order, which lets storeDigit use its in-place
// path afterwards.
void Wendle::initDevStruct() {
    setCmdEnding("\n");
    state_->items().items.clear();
    UDConverter::initDevStruct();
}

// NO_SET asks for the whole state map, not for one item's digit.
RetPtr Wendle::startupState() {
    return getUDState(UDState::NO_SET);
}

// The bound is inclusive: 2.1.3 is first generation, and 2.1.4 is not.
bool Wendle::firstGeneration() const {
    return fwVer() <= VER(kFirstGenerationMax);
}

// ---- static IP ----------------------------------------------------------------------------------

RetPtr Wendle::refuseStaticIP() const {
    if (fwVer() >= VER(kStaticIPMinVersion)) return nullptr;
    return refuse(RetCode::ERROR_FW_NOT_SUPPORT,
                  "This FW ver: " + fwVer().toText() +
                      " not support query Static IP, please upgrade to v3.1.0 or later.");
}

RetPtr Wendle::queryStaticIP() {
    if (RetPtr refused = refuseStaticIP()) return refused;
    return sendEntry("_queryStaticIP").toRet();
}

RetPtr Wendle::resetStaticIP(bool reboot) {
    if (RetPtr refused = refuseStaticIP()) return refused;
    if (reboot) return sendEntry("_resetIPReboot").toRet();
    // The box restarts to take the reset address; a failure whose data is 0 counts as done.
    RetPtr reset = sendEntry("_resetIP").toRet();
    // The reboot is sent when the reset succeeded, or when it failed with data equal to 0. Any
    // other failure is returned and no reboot is sent.
    if (!reset->ok() && !(reset->RetData == Value(0))) return reset;
    return sendEntry("_reboot").toRet();
}

// ---- frequency ----------------------------------------------------------------------------------

RetPtr Wendle::sendUDFreqCmd(const Value& freqUd, const Value& freqRf, const Value& freqIf, bool) {
    // The LO value is truncated to integer text before either command form is built.
    const std::string ud = freqshift::truncatedText(Number::of(freqUd));
    // First-generation firmware takes all three frequencies in one raw text that waits for a
    // string reply. Later firmware takes only the LO through _setLOFreq, and freqRf and freqIf go
    // unused.
    if (firstGeneration()) {
        const std::string text = "UDFREQ " + ud + " RFFREQ " +
                                 freqshift::truncatedText(Number::of(freqRf)) + " IFFREQ " +
                                 freqshift::truncatedText(Number::of(freqIf));
        return sendText(text, RspType::RSP_STRING).toRet();
    }
    return sendEntry("_setLOFreq", {Value(ud)}).toRet();
}

RetPtr Wendle::getUDFreq() {
    Map freq;
    // All three keys start at 0. Only UDFreq is ever filled from the box, so RFFreq and IFFreq
    // always report 0.
    for (const char* name : {"UDFreq", "RFFreq", "IFFreq"}) freq.set(Value(name), Value(0));
    if (firstGeneration()) {
        logger().warning("This FW ver not support query current frequency from UD");
        return okRet(Value(std::move(freq)));
    }
    linkhub::Reply r = sendEntry("_queryFreq");
    if (!r.isOk()) return std::move(r).toRet();
    const std::optional<std::string> text = qrndev::replyText(r);
    // An empty reply text leaves UDFreq at 0 and still succeeds. A missing text, or one that is no
    // decimal integer, is logged and gives ERROR_CMD. For example, "2450000" becomes 2450000.
    if (!text || !text->empty()) {
        const std::optional<Value> kHz = text ? support::pyInt(*text) : std::nullopt;
        if (!kHz) {
            logger().exception(
                support::LogException::from(ValueError("invalid literal for int() with base 10: " +
                                                       support::repr(r.dataValue()))),
                "Exception");
            return makeRet(RetCode::ERROR_CMD, Value("Exception"));
        }
        freq.set(Value("UDFreq"), *kHz);
    }
    return okRet(Value(std::move(freq)));
}

// ---- state --------------------------------------------------------------------------------------

RetPtr Wendle::invalidState(const Value& text) const {
    return refuse(RetCode::ERROR_UD_STATE, "Invalid state: " + support::str(text));
}

RetPtr Wendle::stateResult(UDState itemGet) const {
    // NO_SET hands out the live state map itself, not a copy. Otherwise the item's digit is looked
    // up by the name at the enumeration's index.
    if (itemGet == UDState::NO_SET) return okRet(Value(state_));
    return okRet(state_->at(stateItemName(static_cast<std::size_t>(itemGet))));
}

RetPtr Wendle::getUDState(UDState item) {
    linkhub::Reply r = sendEntry("_getState");
    if (!r.isOk()) return std::move(r).toRet();
    // Text data is moved into the value rather than copied. Data that is not text reaches
    // checkUDState's length check, and the TypeError it throws leaves this method uncaught.
    if (std::string* text = std::get_if<std::string>(&r.data))
        return checkUDState(Value(std::move(*text)), item);
    return checkUDState(r.dataValue(), item);
}

void Wendle::storeDigit(support::Map& state, std::size_t v, int digit) {
    // Once the map holds the items in digit order, each is written in its place.
    auto& items = state.items;
    const char* name = stateItemName(v);
    // In-place path: when slot v already holds this item's name, only its value is replaced.
    // Otherwise set() adds or updates the item by its key.
    if (v < items.size() && items[v].key.isText() && items[v].key.asText() == name)
        items[v].value = Value(digit);
    else
        state.set(Value(name), Value(digit));
}

StateTextRead Wendle::readInto(const Value& stateText) {
    // Indexing a text that is none raises, as it does in Python.
    if (!stateText.isText())
        throw TypeError("'" + stateText.typeName() + "' object is not subscriptable");
    const std::string& text = stateText.asText();
    // Each digit is stored as it is read: a character that is no digit raises with the digits
    // before it kept. The usual text is ASCII, one byte a character. The state map's items are
    // taken for change once for the read.
    support::Map& state = state_->items();
    if (isAscii(text)) {
        for (std::size_t v = 0; v < kStateDigits; ++v) {
            // A text shorter than kStateDigits raises IndexError here, and the digits before that
            // point stay stored.
            if (v >= text.size()) throw IndexError("string index out of range");
            const char c = text[v];
            storeDigit(state, v,
                       c >= '0' && c <= '9' ? c - '0' : stateDigit(static_cast<char32_t>(c)));
        }
        // Everything after the digits is the reply-code text, and stateReplyCode turns it into the
        // code compared with OK.
        std::string codeText = text.substr(kStateDigits);
        const std::int64_t code = stateReplyCode(codeText);
        return StateTextRead{text.substr(0, kStateDigits), std::move(codeText), code};
    }
    // Non-ASCII text is decoded to code points, so that the indices count characters and not UTF-8
    // bytes.
    const std::u32string chars = support::decodeUtf8(text);
    for (std::size_t v = 0; v < kStateDigits; ++v) {
        if (v >= chars.size()) throw IndexError("string index out of range");
        storeDigit(state, v, stateDigit(chars[v]));
    }
    std::string codeText = support::encodeUtf8(std::u32string_view(chars).substr(kStateDigits));
    const std::int64_t code = stateReplyCode(codeText);
    return StateTextRead{support::encodeUtf8(std::u32string_view(chars).substr(0, kStateDigits)),
                         std::move(codeText), code};
}

RetPtr Wendle::checkUDState(const Value& stateText, UDState itemGet) {
    Value text = stateText.resolved();
    // The length of the first text is checked before anything is parsed; len() of a value
    // that has none raises.
    if (!text.isText()) throw TypeError("object of type '" + text.typeName() + "' has no len()");
    // Only the first text gets this length check. Texts fetched again inside the loop skip it.
    if (!stateTextLengthFits(text.asText())) return invalidState(text);
    try {
        double waited = 0.0;
        for (;;) {
            const StateTextRead read = readInto(text);
            // A code that is not OK ends the check at once, with no PLO wait. The digits of that
            // text have already been stored in the state map.
            if (read.code != static_cast<std::int64_t>(RetCode::OK))
                return makeRet(RetCode::ERROR_UD_STATE, Value("Unknown UD state:" + read.digits +
                                                              "(" + read.codeText + ")"));
            // The box counts as locked only when the PLO_LOCK item reads exactly 1.
            if (state_->at(stateItemName(static_cast<std::size_t>(UDState::PLO_LOCK))) == Value(1))
                return stateResult(itemGet);
            support::Clock::sleep(kPloPause);
            waited += kPloPause;
            // The re-read's text is taken as it comes: neither its code nor its length is
            // looked at.
            text = sendEntry("_getState").dataValue().resolved();
            // The break comes after the fetch. The text fetched after the last pause is never
            // read, and the state map keeps the digits of the text before it.
            if (!(waited < kPloWait)) break;
        }
        // The wait shows with one decimal, for example "PLO unlock for 3.0s".
        return refuse(RetCode::ERROR_PLO_UNLOCK,
                      support::percentFormat("PLO unlock for %.1fs", {Value(waited)}));
    } catch (const Error& e) {
        logger().exception(support::LogException::from(e), "UD state checking exception");
        return makeRet(RetCode::ERROR_UD_STATE, Value("UD state checking exception"));
    }
}

RetPtr Wendle::setUDState(const Value& newState, const Value& itemArg) {
    Map working;
    // Marks that `working` holds a built map, so the catch logs it only once it exists.
    bool built = false;
    try {
        // An invalid item raises ValueError inside the try, so it comes back as ERROR_UD_STATE
        // rather than escaping.
        const UDState item = udStateOf(itemArg);
        if (item == UDState::NO_SET) {
            const Value given = freqshift::plainValue(newState);
            if (!given.isMap())
                throw TypeError("'" + given.typeName() + "' object is not subscriptable");
            working = given.asMap();
        } else {
            // A single-item write starts from a plain copy of the current state map, so every
            // other item keeps the digit it had at the last read.
            working = state_->plain().asMap();
            const char* name = stateItemName(static_cast<std::size_t>(item));
            if (item == UDState::SOURCE_100M) {
                const Value v = newState.resolved();
                const bool member = v.isEnumOf<qrnpublic::UD_REF>();
                const bool value = (v.isInteger() || v.isBool()) &&
                                   v.kind() != support::Kind::BigInt &&
                                   support::infoOf<qrnpublic::UD_REF>().hasValue(v.asInt());
                if (!member && !value)
                    throw ValueError(support::repr(v) + " is not a valid UD_REF");
                // SOURCE_100M is always stored as an integer: the member's value, or the integer
                // given.
                working.set(Value(name), Value(member ? v.asEnum().value : v.asInt()));
            } else {
                working.set(Value(name), newState);
            }
        }
        built = true;
        const std::string digits = stateDigitsToSet(working);
        // The reply's code is not looked at: its data is the state text to check.
        linkhub::Reply r = sendEntry("_setState", {Value(digits)});
        // The check is asked for NO_SET, so a success's data is the whole state map.
        return checkUDState(r.dataValue(), UDState::NO_SET);
    } catch (const Error& e) {
        logger().exception(support::LogException::from(e), "SetUDState exception");
        if (built) logger().error("%s", Value(working));
        return makeRet(RetCode::ERROR_UD_STATE, Value("SetUDState exception"));
    }
}

void registerWendle() {
    // Both unit types are registered for LAN. make passes no interface, so onCreated falls back to
    // LAN in web mode.
    for (qrnpublic::QRNDevType t :
         {qrnpublic::QRNDevType::DEV_UD_00E, qrnpublic::QRNDevType::DEV_UD_00F})
        qrndev::registerDeviceType(
            {.type = static_cast<std::int64_t>(t),
             .interface = qrnpublic::DevInterface::LAN,
             .model = {},
             .module = "quelvor.qrndev.freqcase",
             .className = "Wendle",
             .make = [](const qrndev::DeviceType& type,
                        const qrndev::DeviceArgs& args) -> qrndev::DevicePtr {
                 return std::make_shared<Wendle>(args.sn, args.address, type.type, args.connection);
             }});
}

}  // namespace quelvor::freqcase
