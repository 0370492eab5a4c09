// The up/down-converter box (see wendle.h).
#include "qrndev/freqcase/wendle.h"

#include "qrndev/freqcase/state_text.h"
#include "qrndev/registry.h"
#include "support/clock.h"
#include "support/errors.h"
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

struct BoxEntry {
    const char* key;
    const char* text;
};

// The box's entries, every one read as text.
constexpr BoxEntry kBoxEntries[] = {
    {"_querySN", "QUERYSN?"},        {"_qHWVer", "QUERYHWV?"},
    {"_qFWVer", "QUERYFWV?"},        {"_qMAC", "QUERYMAC?"},
    {"_resetIP", "RESET_STATIC_IP"}, {"_resetIPReboot", "RESET_STATIC_IP_REBOOT"},
    {"_setLOFreq", "FREQ"},          {"_setLOFreqNS", "FREQ:NOSAVE"},
    {"_queryFreq", "QUERYFREQ?"},    {"_getState", "UDGETSTATE"},
    {"_setState", "UDSETSTATE"},
};

UDState udStateOf(const Value& item) {
    const Value v = item.resolved();
    if (v.isEnumOf<UDState>()) return v.asEnumOf<UDState>();
    if ((v.isInteger() || v.isBool()) && v.kind() != support::Kind::BigInt &&
        support::infoOf<UDState>().hasValue(v.asInt()))
        return static_cast<UDState>(v.asInt());
    throw ValueError(support::repr(v) + " is not a valid UDState");
}

}  // namespace

std::optional<std::string> connectText(std::string_view address, qrnpublic::DevInterface iface) {
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return "connect:" + std::string(address) + ":" + std::to_string(static_cast<int>(iface));
}

Wendle::Wendle(std::string sn, std::string address, std::int64_t devtype,
               std::shared_ptr<linkhub::CommandLink> connection,
               std::optional<qrnpublic::DevInterface> interface)
    : UDConverter(std::move(sn), std::move(address), devtype, std::move(connection), interface) {}

void Wendle::initDevCmd() {
    UDConverter::initDevCmd();
    cmdList().erase("_qLoaderVer");
    cmdList().erase("_setDFUMode");
    for (const BoxEntry& e : kBoxEntries) cmdList().set(e.key, Value(e.text), RspType::RSP_STRING);
}

void Wendle::onCreated() {
    UDConverter::onCreated();
    logger().debug("%s init", kModule);
    if (isWebMode()) {
        const auto iface = devInterface().value_or(qrnpublic::DevInterface::LAN);
        if (const std::optional<std::string> text = connectText(address(), iface))
            connection()->sendGiven(Value(*text), std::nullopt, std::nullopt);
        else
            logger().error("Address %s cannot go into the connect text", support::repr(address()));
    } else if (auto* link = dynamic_cast<linkhub::DevConnection*>(connection().get())) {
        // A fresh link of the box's own (its results are not examined).
        link->closeConnection();
        support::Clock::sleep(kReopenPause);
        link->initConnection();
    }
    initDevStruct();
    if (udType_ == qrnpublic::QRNDevType::DEV_UD_00E ||
        udType_ == qrnpublic::QRNDevType::DEV_UD_00F) {
        delta_ = std::make_shared<qrndev::calibstore::UDDeltaFreqTableManager>(sn());
        delta_->parse();
    }
}

void Wendle::initDevStruct() {
    setCmdEnding("\n");
    state_->items().items.clear();
    UDConverter::initDevStruct();
}

RetPtr Wendle::startupState() {
    return getUDState(UDState::NO_SET);
}

bool Wendle::firstGeneration() const {
    return fwVer() <= VER(kFirstGenerationMax);
}

// ---- static IP ----------------------------------------------------------------------------------

RetPtr Wendle::refuseStaticIP(const char* operation) const {
    if (fwVer() >= VER(kStaticIPMinVersion)) return nullptr;
    return refuse(RetCode::ERROR_FW_NOT_SUPPORT,
                  "This FW ver: " + fwVer().toText() + " not support " + operation +
                      " Static IP, please upgrade to " + VER(kStaticIPMinVersion).toText() +
                      " or later.");
}

RetPtr Wendle::queryStaticIP() {
    if (RetPtr refused = refuseStaticIP("query")) return refused;
    return callEntry("_queryStaticIP");
}

RetPtr Wendle::resetStaticIP(bool reboot) {
    if (RetPtr refused = refuseStaticIP("reset")) return refused;
    if (reboot) return callEntry("_resetIPReboot");
    // The box restarts to take the reset address only once it has accepted the reset.
    RetPtr reset = callEntry("_resetIP");
    if (!reset->ok()) return reset;
    return callEntry("_reboot");
}

// ---- frequency ----------------------------------------------------------------------------------

RetPtr Wendle::sendUDFreqCmd(const Value& freqUd, const Value& freqRf, const Value& freqIf, bool) {
    const std::string ud = freqshift::truncatedText(Number::of(freqUd));
    if (firstGeneration()) {
        const std::string text = "UDFREQ " + ud + " RFFREQ " +
                                 freqshift::truncatedText(Number::of(freqRf)) + " IFFREQ " +
                                 freqshift::truncatedText(Number::of(freqIf));
        return sendText(text, RspType::RSP_STRING).toRet();
    }
    return callEntry("_setLOFreq", {Value(ud)});
}

RetPtr Wendle::getUDFreq() {
    Map freq;
    for (const char* name : {"UDFreq", "RFFreq", "IFFreq"}) freq.set(Value(name), Value(0));
    if (firstGeneration()) {
        logger().warning("This FW ver not support query current frequency from UD");
        return okRet(Value(std::move(freq)));
    }
    linkhub::Reply r = runEntry("_queryFreq");
    if (!r.isOk()) return std::move(r).toRet();
    const std::optional<std::string> text = freqshift::replyText(r);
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
    const std::string shown = text.isText() ? text.asText() : support::repr(text);
    return refuse(RetCode::ERROR_UD_STATE, "Invalid state: " + shown);
}

void Wendle::keep(const StateText& text) {
    auto& items = state_->items().items;
    for (std::size_t v = 0; v < kStateDigits; ++v) {
        const char* name = stateItemName(v);
        // The map holds the items in digit order once filled: each is written in its place.
        if (v < items.size() && items[v].key.isText() && items[v].key.asText() == name)
            items[v].value = Value(text.digits[v]);
        else
            state_->set(name, Value(text.digits[v]));
    }
}

RetPtr Wendle::stateResult(UDState itemGet) const {
    if (itemGet == UDState::NO_SET) return okRet(Value(state_));
    return okRet(state_->at(stateItemName(static_cast<std::size_t>(itemGet))));
}

RetPtr Wendle::getUDState(UDState item) {
    linkhub::Reply r = runEntry("_getState");
    if (!r.isOk()) return std::move(r).toRet();
    if (std::string* text = std::get_if<std::string>(&r.data))
        return checkUDState(Value(std::move(*text)), item);
    return checkUDState(r.dataValue(), item);
}

RetPtr Wendle::checkUDState(const Value& stateText, UDState itemGet) {
    // The text in hand: the one given, or a script's object resolved, or the last re-read.
    Value owned;
    const Value* text = &stateText;
    if (stateText.isObject()) text = &(owned = stateText.resolved());
    if (!text->isText() || !stateTextLengthFits(text->asText())) return invalidState(*text);
    const auto exception = [&](const std::string& why) {
        logger().exception(support::LogException::from(ValueError(why)),
                           "UD state checking exception");
        return makeRet(RetCode::ERROR_UD_STATE, Value("UD state checking exception"));
    };
    double waited = 0.0;
    for (;;) {
        const StateTextRead read = readStateText(text->asText());
        if (std::holds_alternative<StateTextFault>(read))
            return exception("not a state text: " + support::repr(*text));
        const StateText& st = std::get<StateText>(read);
        if (st.code != static_cast<std::int64_t>(RetCode::OK))
            return makeRet(RetCode::ERROR_UD_STATE,
                           Value("Unknown UD state:" + st.digitText + "(" + st.codeText + ")"));
        // Only a complete text with the code OK is kept.
        keep(st);
        if (st.digits[static_cast<std::size_t>(UDState::PLO_LOCK)] == 1)
            return stateResult(itemGet);
        support::Clock::sleep(kPloPause);
        waited += kPloPause;
        // Every re-read is checked as the first read: its code, then its length.
        linkhub::Reply again = runEntry("_getState");
        if (!again.isOk()) return std::move(again).toRet();
        owned = again.dataValue();
        text = &owned;
        if (!(waited < kPloWait)) break;
        if (!text->isText() || !stateTextLengthFits(text->asText())) return invalidState(*text);
    }
    return refuse(RetCode::ERROR_PLO_UNLOCK,
                  support::percentFormat("PLO unlock for %.1fs", {Value(waited)}));
}

RetPtr Wendle::setUDState(const Value& newState, const Value& itemArg) {
    Map working;
    bool built = false;
    try {
        const UDState item = udStateOf(itemArg);
        if (item == UDState::NO_SET) {
            const Value given = freqshift::plainValue(newState);
            if (!given.isMap()) throw TypeError("a state map is required, not " + given.typeName());
            working = given.asMap();
        } else {
            if (item == UDState::PLO_LOCK)
                return refuse(RetCode::ERROR_UD_STATE,
                              "PLO_LOCK is a status of the box, not a setting");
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
                working.set(Value(name), Value(member ? v.asEnum().value : v.asInt()));
            } else {
                working.set(Value(name), newState);
            }
        }
        built = true;
        std::string why;
        const std::optional<std::string> digits = stateDigitsToSet(working, why);
        if (!digits) {
            // A missing item is the caller's incomplete map; a wrong value is refused by name.
            if (why.starts_with("no value")) throw KeyError(why);
            return refuse(RetCode::ERROR_UD_STATE, why);
        }
        linkhub::Reply r = runEntry("_setState", {Value(*digits)});
        if (!r.isOk()) return std::move(r).toRet();
        return checkUDState(r.dataValue(), UDState::NO_SET);
    } catch (const Error& e) {
        logger().exception(support::LogException::from(e), "SetUDState exception");
        if (built) logger().error("%s", Value(working));
        return makeRet(RetCode::ERROR_UD_STATE, Value("SetUDState exception"));
    }
}

void registerWendle() {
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
