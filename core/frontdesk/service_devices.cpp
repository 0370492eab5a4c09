// Device creation and removal: initDev, DeInitDev and getDeviceConnection.
#include "frontdesk/service.h"
#include "qrndev/device.h"
#include "support/pytext.h"

namespace quelvor::frontdesk {

using commonkit::makeRet;
using commonkit::okRet;
using qrnpublic::RetCode;

namespace {

std::int64_t typeNumber(const Value& devType) {
    if (!devType.isInteger() || devType.kind() != support::Kind::Int)
        throw TypeError("a device type is an integer, not " + devType.typeName());
    return devType.asInt();
}

RetPtr sameSerialNumber(ServiceLog& log, const std::string& sn) {
    const std::string msg = "There is device with the same SN(" + sn + "), skip this init";
    log.log(LogLevel::WARNING, msg);
    return makeRet(RetCode::OK, msg);
}

}  // namespace

// The connection for a new device: a web connection for a web client, else the local link that
// the link service opens for the device type's interface. Sets refusal instead when the device
// type has no known interface.
Value Service::connectionFor(const std::string& sn, const std::string& address,
                             const Value& devType, RetPtr& refusal) {
    LinkService& link = requireLink();
    if (state_.isWebClient()) return link.initDeviceConn(Value(sn));
    Value interface;
    if (address.empty()) {
        interface = link.getDeviceInterface(sn);
    } else {
        std::optional<qrnpublic::DevInterface> known = qrndev::deviceInterface(typeNumber(devType));
        if (!known) {
            refusal = failure(RetCode::ERROR_INIT_OBJECT,
                              "Unknown device type for direct init: " + textOf(devType));
            return Value();
        }
        interface = Value(*known);
    }
    // Replaces, and closes, a link already held for sn; its result is not examined.
    link.connectDevice(sn, address, interface);
    return link.getDeviceConn(sn);
}

Value Service::initDev(const InitRequest& request) {
    ServiceLog& log = requireLog();
    DeviceMap& devices = requireDevices();
    const std::string& sn = request.sn;
    std::string address = request.address;
    Value devType(request.devType);
    // The direct path needs an address and a type whose member counts as true; a number that
    // names no device type is refused here, before anything is guarded.
    const bool direct = !address.empty() && factory_.isDirectType(request.devType);
    if (direct) {
        log.log(LogLevel::INFO, "Directly init device: %s with address: %s, dev_type: %s",
                {Value(sn), Value(address), devType});
    } else {
        RetPtr info = getScanInfo(Value(sn), std::nullopt);
        if (!info->ok()) return Value(info);
        const Value entry = *info->RetData.asMap().find(Value(sn));
        if (!entry.isTuple() || entry.asTuple().items.size() != 3)
            return Value(makeRet(RetCode::ERROR_SCAN, "Invalid scan result: " + textOf(entry)));
        address = textOf(entry.asTuple().items[0]);
        devType = entry.asTuple().items[1];
        if (devices.find(Value(sn))) return Value(sameSerialNumber(log, sn));
    }
    // The serial number names the device's table files: a name that could leave the files
    // folder, or widen a file pattern, never becomes a device.
    if (!qrndev::isSafeSerialNumber(sn))
        return Value(
            failure(RetCode::ERROR_INIT_OBJECT, "Invalid serial number: " + support::strRepr(sn)));
    try {
        std::unique_ptr<DeviceClass> cls = factory_.classOf(devType);
        if (log.isEnabledFor(LogLevel::DEBUG))
            log.log(LogLevel::DEBUG, "Loading %s from: %s dir : %s", cls->describe());
        ServiceDevicePtr device;
        // The new device's start-up runs before a call of another thread reaches it (to remove
        // it, say): its lock is taken before it is stored.
        std::optional<support::ReentrantHold> startUp;
        {
            // On the scanned path a device made for sn since the look-up above (by another
            // thread) is kept, as one found there is.
            if (!direct && devices.find(Value(sn))) return Value(sameSerialNumber(log, sn));
            // A device already made for sn finishes what it is doing before its link is
            // replaced. Should it be removed while this call waits for it, sn is free and the
            // new device is stored as for a serial number not there; should another be put in
            // its place, that one is replaced, once its own operation ended.
            HeldDevice earlier(devices, Value(sn));
            RetPtr refusal;
            const Value connection = connectionFor(sn, address, devType, refusal);
            if (refusal) return Value(refusal);
            if (connection.isNone())
                return Value(failure(RetCode::ERROR_DISCONNECT, "Fail to connect device: " + sn));
            device = cls->create(sn, address, devType, connection);
            startUp.emplace(device->operationLock());
            devices.store(Value(sn), device);
        }
        // The device stays in the map whatever its start-up gives.
        return device->instanceInit(request.isCustomCalibration);
    } catch (const std::exception& e) {
        if (!host_.isOrdinary(e)) throw;
        // What the steps before the error changed stays changed (a link opened, a device
        // stored). One record: the result's message, with the failure (its type, text and
        // trace) attached, which says which cause it was.
        log.failure("Dev init exception", {}, e);
        return Value(makeRet(RetCode::ERROR_INIT_OBJECT, "Dev init exception"));
    }
}

RetPtr Service::deInitDev(const Value& sn) {
    DeviceMap& devices = requireDevices();
    // An operation of the device running in another thread ends before its link is closed. A
    // device removed while this call waited for it is not there; one put in its place (made
    // again for sn) is the one removed.
    HeldDevice device(devices, sn);
    if (!device) return failure(RetCode::ERROR_GET_SN, "[DeInit] Can not find sn: " + textOf(sn));
    if (device->isWebMode()) {
        // The web front end is told; its answer is not examined.
        if (device->connectionHasWebCallback()) device->sendToConnection(Value("disconnect"));
    } else if (LinkService* link = state_.link()) {
        // A local link is closed, so removed devices hold no socket or serial port.
        link->closeLink(sn);
    }
    // A web front end's answer may itself have removed or replaced the device (the same thread
    // holds its lock again): only this device leaves the map.
    devices.remove(sn, *device);
    if (ServiceLog* log = state_.log()) log->log(LogLevel::DEBUG, "DeInit for %s", {sn});
    return makeRet();
}

RetPtr Service::getDeviceConnection(const Value& sn) {
    ServiceDevicePtr device = requireDevices().find(sn);
    if (!device) return failure(RetCode::ERROR_GET_SN, "Can not find sn: " + textOf(sn));
    return okRet(device->connection());
}

}  // namespace quelvor::frontdesk
