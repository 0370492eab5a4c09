// The end of a service's life, saving it without its link service, and the web-callback swap.
#include "frontdesk/service.h"
#include "support/blocking.h"

namespace quelvor::frontdesk {

void Service::teardown() {
    try {
        ServiceLog* log = state_.log();
        DeviceMap* devices = state_.devices();
        if (!log || !devices) return;  // construction stopped early: nothing was made
        log->log(LogLevel::DEBUG, "DeInit Quelvor Service");
        // Every device is de-initialised; one that fails (its web front end raising, say) is
        // logged and the walk goes on, so the others' front ends are still told and their
        // links closed. At the program's exit, a device whose operation never returned (its
        // lock not let go in time) is passed over as well.
        for (const Value& sn : devices->serialNumbers()) {
            try {
                deInitDevAsCalled(sn);
            } catch (const std::exception& e) {
                if (support::exitBegun()) continue;
                if (!host_.isOrdinary(e)) throw;
                log->failure("Error in DeInitDev: %s", {host_.value(e)}, e);
            } catch (const support::Interrupted&) {
                if (!support::exitBegun()) throw;
            }
        }
    } catch (const std::exception&) {
        // An interrupt, or logging itself failing while the program shuts down: a teardown has
        // nowhere to report it.
    }
}

Value Service::saveState() {
    // The live devices' connections hand nothing to the old callback from here on, until
    // setWebCallback gives them new ones. A connection without a web callback to clear (a
    // local one) raises, and the devices treated before it keep their cleared callbacks.
    if (DeviceMap* devices = state_.devices())
        for (const Value& sn : devices->serialNumbers())
            if (HeldDevice device{*devices, sn}) device->clearWebCallback();
    return state_.savedState();
}

void Service::setWebCallback(const Value& webCallback) {
    if (!state_.isWebClient()) return;
    requireLog().log(LogLevel::INFO, "%s web callback",
                     {Value(webCallback.isNone() ? "Clear" : "Set")});
    state_.makeWebLink(webCallback, state_.get(Field::WebClientId));
    LinkService& link = requireLink();
    DeviceMap& devices = requireDevices();
    // One device at a time, each once its running operation ended; a device removed meanwhile
    // is left alone.
    for (const Value& sn : devices.serialNumbers())
        if (HeldDevice device{devices, sn})
            device->setConnection(link.initDeviceConn(device->serialNumber()));
}

}  // namespace quelvor::frontdesk
