// The surface controller's network settings: one read of all of them, and the three setters.
#include <algorithm>
#include <array>

#include "qrndev/surfacectl/controller.h"
#include "qrndev/surfacectl/wire.h"
#include "support/command_text.h"
#include "support/pytext.h"

namespace quelvor::surfacectl {

using commonkit::okRet;
using qrnpublic::IPMode;

RetPtr SurfaceController::getNetInfo() {
    if (!model_->netInfoRefusal.empty())
        return refuse(RetCode::ERROR_METHOD_NOT_SUPPORT, model_->netInfoRefusal);
    struct Query {
        const char* key;
        const char* entry;
    };
    static constexpr std::array<Query, 5> kQueries{{{"mac", "_qMAC"},
                                                    {"ip_mode", "_qIPMode"},
                                                    {"static_ip", "_queryStaticIP"},
                                                    {"subnet_mask", "_qSubnetMsk"},
                                                    {"gateway", "_qGateway"}}};
    // Every query is sent before any answer is looked at.
    std::array<linkhub::Reply, kQueries.size()> replies;
    for (std::size_t i = 0; i < kQueries.size(); ++i) replies[i] = sendEntry(kQueries[i].entry);

    Map info;
    info.set("mac", "");
    info.set("ip_mode", Value(IPMode::DHCP));
    info.set("ip", address());
    info.set("static_ip", "");
    info.set("subnet_mask", "");
    info.set("gateway", "");
    for (std::size_t i = 0; i < kQueries.size(); ++i) {
        linkhub::Reply& r = replies[i];
        if (!r.isOk()) {
            RetPtr failed = std::move(r).toRet();
            failed->RetMsg = Value("Get " + std::string(kQueries[i].key) +
                                   " error: " + support::str(failed->RetMsg));
            logger().error("%s", failed->RetMsg);
            return failed;
        }
        info.set(kQueries[i].key, r.dataValue());
    }
    const Value& mode = *info.find(Value("ip_mode"));
    std::optional<std::int64_t> value;
    if (mode.isText()) value = qrndev::textInteger(mode.asText());
    if (mode.kind() == support::Kind::Int) value = mode.asInt();  // a script's link's answer
    if (!value || !support::infoOf<IPMode>().hasValue(*value))
        return refuse(RetCode::ERROR_CMD,
                      "Get ip_mode error: the reply " + support::repr(mode) + " is no IP mode");
    info.set("ip_mode", Value(static_cast<IPMode>(*value)));
    return okRet(Value(std::move(info)));
}

RetPtr SurfaceController::setIPMode(std::int64_t mode) {
    linkhub::Reply r = sendEntry("_setIPMode", {Value(std::to_string(mode))});
    if (!r.isOk()) return std::move(r).toRet();
    return okRet();
}

namespace {

std::string commaSeparated(std::string text) {
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

}  // namespace

// The text goes out with its dots as commas and is otherwise sent as given; one holding a
// control character is refused (a line break would split the command), nothing sent.
RetPtr SurfaceController::setSubnetMsk(const std::string& mask) {
    if (std::optional<std::string> fault = support::commandTextFault("setSubnetMsk(): mask", mask))
        return refuse(parameterErrorCode(), *fault);
    linkhub::Reply r = sendEntry("_setSubnetMsk", {Value(commaSeparated(mask))});
    if (!r.isOk()) return std::move(r).toRet();
    return okRet();
}

RetPtr SurfaceController::setGateway(const std::string& gateway) {
    if (std::optional<std::string> fault =
            support::commandTextFault("setGateway(): gateway", gateway))
        return refuse(parameterErrorCode(), *fault);
    const std::string sent = commaSeparated(gateway);
    linkhub::Reply r = sendEntry("_setGateway", {Value(sent)});
    if (!r.isOk()) return std::move(r).toRet();
    // This command answers an integer: 0 is the device's acceptance, anything else a refusal.
    if (!qrndev::accepted(r)) {
        const std::optional<std::int64_t> n = qrndev::replyInteger(r);
        return refuse(RetCode::ERROR_CMD, "Set gateway " + sent + " refused: the device answered " +
                                              (n ? std::to_string(*n) : std::string("no number")));
    }
    return okRet();
}

}  // namespace quelvor::surfacectl
