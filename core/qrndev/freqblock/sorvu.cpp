// The small up/down-converter box (see sorvu.h).
#include "qrndev/freqblock/sorvu.h"

#include "qrndev/freqblock/wire.h"
#include "qrndev/freqshift/live.h"
#include "qrndev/registry.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::freqblock {

using commonkit::okRet;
using commonkit::RspType;
using support::Map;

namespace {

// True when every bit of member is also set in set, so a combined selection picks several serial
// numbers: with set 0b11 and member 0b01, 0b11 & 0b01 gives 0b01, which equals member.
bool selects(UD_SN_TYPE set, UD_SN_TYPE member) {
    return (static_cast<int>(set) & static_cast<int>(member)) == static_cast<int>(member);
}

}  // namespace

Sorvu::Sorvu(std::string sn, std::string address, std::int64_t devtype,
             std::shared_ptr<linkhub::CommandLink> connection,
             std::optional<qrnpublic::DevInterface> interface)
    : UDConverter(std::move(sn), std::move(address), devtype, std::move(connection), interface) {}

void Sorvu::initDevCmd() {
    // The converter's table goes in first, so each row of the box that shares a key with it, such
    // as _queryStaticIP, replaces that entry in its place instead of adding a second one.
    UDConverter::initDevCmd();
    cmdList().set(kCommandTable);
}

void Sorvu::onCreated() {
    // The converter's own set-up runs before the box marks itself able to update through the boot
    // loader.
    UDConverter::onCreated();
    logger().debug("%s init", kModule);
    setDfuSupport(true);
    initDevStruct();
    // The box also takes a 100 MHz external reference.
    if (refExternal_) {
        // The supported list must be a shared LiveList object; the 100 MHz reference is appended
        // to it in place, so whatever else holds that list also sees it, and any other kind of
        // list raises TypeError.
        const Value& list = refExternal_->at("supported_freq");
        auto live = list.isObject()
                        ? std::dynamic_pointer_cast<freqshift::LiveList>(list.asObject())
                        : nullptr;
        if (!live) throw TypeError("the external reference list is no list");
        live->items().emplace_back(freqshift::kRef100M);
    }
}

RetPtr Sorvu::querySN(UD_SN_TYPE snType) {
    Map sns;
    const std::pair<UD_SN_TYPE, const char*> reads[] = {{UD_SN_TYPE::WENDLE, "_qSN"},
                                                        {UD_SN_TYPE::PIKAR, "_qModSN"}};
    // The box's number is read before the module's; the first failed read is returned as it is,
    // and numbers already read are dropped.
    for (const auto& [member, key] : reads) {
        if (!selects(snType, member)) continue;
        RetPtr r = sendEntry(key).toRet();
        if (!r->ok()) return r;
        sns.set(Value(support::infoOf<UD_SN_TYPE>().memberName(static_cast<int>(member))),
                r->RetData);
    }
    // With exactly one selected, its bare text is the result; with both selected, a map keyed by
    // member name, and with neither selected, no command is sent and the map is empty.
    if (sns.size() == 1) return okRet(sns.items[0].value);
    return okRet(Value(std::move(sns)));
}

RetPtr Sorvu::getLOConfig(bool returnIntValue) {
    linkhub::Reply r = sendEntry("_getLOConfig");
    // A failed reply goes back unchanged, before any reading of its text.
    if (!r.isOk()) return std::move(r).toRet();
    // int(reply), then the member of it: each raises for a reply that names no configuration.
    Value lo = qrndev::replyIntOf(r);
    if (!returnIntValue) {
        if (lo.kind() != support::Kind::Int ||
            !support::infoOf<UD_LO_CONFIG>().hasValue(lo.asInt()))
            throw ValueError(support::repr(lo) + " is not a valid UD_LO_CONFIG");
        lo = Value(static_cast<UD_LO_CONFIG>(lo.asInt()));
    }
    // The reply's status is kept; only its data is replaced by the {"lo": ...} map.
    RetPtr result = std::move(r).toRet();
    Map data;
    data.set(Value("lo"), lo);
    result->RetData = Value(std::move(data));
    logger().info("Get LO config: %s", result->RetData);
    return result;
}

RetPtr Sorvu::setLOConfig(UD_LO_CONFIG config) {
    logger().info("Setting LO config to %s", Value(config));
    RetPtr set =
        sendEntry("_setLOConfig", {Value(std::to_string(static_cast<int>(config)))}).toRet();
    if (!set->ok()) return set;
    return okRet();
}

void registerSorvu() {
    qrndev::registerDeviceType({.type = static_cast<std::int64_t>(qrnpublic::QRNDevType::DEV_SORVU),
                                .interface = qrnpublic::DevInterface::LAN,
                                .model = {},
                                .module = "quelvor.qrndev.freqblock",
                                .className = "Sorvu",
                                .make = [](const qrndev::DeviceType& type,
                                           const qrndev::DeviceArgs& args) -> qrndev::DevicePtr {
                                    // The device gets the registered type number as its devtype,
                                    // not a value taken from the caller's arguments.
                                    return std::make_shared<Sorvu>(args.sn, args.address, type.type,
                                                                   args.connection);
                                }});
}

}  // namespace quelvor::freqblock
