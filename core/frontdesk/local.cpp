// The service's collaborators for a C++ program.
#include "frontdesk/local.h"

#include "frontdesk/scan.h"
#include "linkhub/web.h"
#include "support/pytext.h"

namespace quelvor::frontdesk {

namespace {

std::int64_t typeNumber(const Value& devType) {
    // Only a value of kind Int passes; anything else, including other values that isInteger
    // accepts, is refused with TypeError.
    if (!devType.isInteger() || devType.kind() != support::Kind::Int)
        throw TypeError("a device type is an integer, not " + devType.typeName());
    return devType.asInt();
}

std::shared_ptr<linkhub::CommandLink> linkOf(const Value& connection) {
    // None maps to a null link, a device without a connection; an object must be a CommandLink,
    // and any other value is refused.
    if (connection.isNone()) return nullptr;
    if (connection.isObject())
        if (auto link = std::dynamic_pointer_cast<linkhub::CommandLink>(connection.asObject()))
            return link;
    throw TypeError("a device connection is a link object, not " + connection.typeName());
}

// The interface of a scan, as LinkHub takes it: a member or combination, or its integer.
qrnpublic::DevInterface interfaceOf(const Value& v) {
    const support::EnumInfo& info = support::infoOf<qrnpublic::DevInterface>();
    // An enum member passes as it is; a plain int must be a valid flag combination of the enum,
    // else ValueError; any other kind gets TypeError worded as scanDevices' argument.
    if (v.isEnumOf<qrnpublic::DevInterface>())
        return static_cast<qrnpublic::DevInterface>(v.asEnum().value);
    if (v.kind() == support::Kind::Int) {
        if (!info.isValidFlagCombination(v.asInt()))
            throw ValueError(support::repr(v) + " is not a valid " + info.name);
        return static_cast<qrnpublic::DevInterface>(v.asInt());
    }
    throw TypeError(std::string("scanDevices() argument 'interface' must be ") + info.name +
                    ", not " + v.typeName());
}

// A registered device type whose devices a C++ factory makes.
class RegistryClass : public DeviceClass {
public:
    explicit RegistryClass(qrndev::DeviceType type) : type_(std::move(type)) {}
    List describe() override {
        // The third element, the module's names, is an empty list here.
        return {Value(type_.className), Value(type_.module), Value(List{})};
    }
    ServiceDevicePtr create(const std::string& sn, const std::string& address, const Value&,
                            const Value& connection) override {
        // The device type argument is unused, since type_ already fixes which device
        // qrndev::createDevice builds; the result is wrapped in a CoreDevice for the service.
        return std::make_shared<CoreDevice>(
            qrndev::createDevice(type_.type, {sn, address, linkOf(connection)}));
    }

private:
    qrndev::DeviceType type_;
};

// The message has the form of the AttributeError for a missing attribute of the web service, so a
// missing operation fails the same way as a missing attribute.
[[noreturn]] void lacks(const char* operation) {
    throw AttributeError(std::string("'QRNWebCommService' object has no attribute '") + operation +
                         "'");
}

}  // namespace

// ---- logger ---------------------------------------------------------------------------------

void FacadeLog::log(LogLevel level, std::string_view fmt, const List& args) {
    logger_.logArgs(level, fmt, args);
}

void FacadeLog::failure(std::string_view fmt, const List& args, const std::exception& e) {
    // Returns before formatting when error records are off, so a disabled logger does no
    // %-formatting.
    if (!logger_.isEnabledFor(LogLevel::ERROR)) return;
    const std::string message = args.empty() ? std::string(fmt) : support::percentFormat(fmt, args);
    // The built message goes in as the argument of "%s", so a % left in it is not read as a format
    // directive again.
    logger_.exception(support::LogException::from(e), "%s", message);
}

// ---- devices ----------------------------------------------------------------------------------

Value CoreDevice::connection() {
    // No link becomes none, the value that linkOf turns back into a null link.
    if (!device_->connection()) return Value();
    return Value(device_->connection());
}

void CoreDevice::setConnection(const Value& connection) {
    device_->setConnection(linkOf(connection));
}

Value CoreDevice::instanceInit(bool isCustomCalibration) {
    return Value(device_->instanceInit(isCustomCalibration));
}

bool CoreDevice::connectionHasWebCallback() {
    auto web = std::dynamic_pointer_cast<linkhub::WebConn>(device_->connection());
    // Only a WebConn has a web callback; any other link, or none, answers false.
    return web && web->webCallback();
}

void CoreDevice::sendToConnection(const Value& command) {
    // Unlike the callback check, sending without a connection raises instead of answering quietly.
    if (!device_->connection()) throw AttributeError("the device has no connection");
    device_->connection()->sendGiven(command, std::nullopt, std::nullopt);
}

void CoreDevice::clearWebCallback() {
    auto web = std::dynamic_pointer_cast<linkhub::WebConn>(device_->connection());
    if (!web) throw AttributeError("only a web connection has a web callback to clear");
    web->setWebCallback(nullptr);
}

bool RegistryDeviceFactory::isDirectType(std::int64_t devType) {
    const support::EnumInfo& types = support::infoOf<qrnpublic::QRNDevType>();
    if (!types.hasValue(devType))
        throw ValueError(std::to_string(devType) + " is not a valid " + types.name);
    // The number is only validated; every valid member gives true.
    return true;  // no member of QRNDevType counts as false
}

std::unique_ptr<DeviceClass> RegistryDeviceFactory::classOf(const Value& devType) {
    const std::int64_t type = typeNumber(devType);
    std::optional<qrndev::DeviceType> entry = qrndev::findDeviceType(type);
    if (!entry)
        throw ValueError("No device class registered for device type " + std::to_string(type));
    return std::make_unique<RegistryClass>(std::move(*entry));
}

// ---- link service -----------------------------------------------------------------------------

List RetScanResult::take() {
    // RetData must be a sequence; the records are copied out and RetData is reset to an empty
    // list, so a second take gives nothing.
    const std::vector<Value>* items = ret_->RetData.sequence();
    if (!items)
        throw TypeError("the scan result's data is a list, not " + ret_->RetData.typeName());
    List records = *items;
    ret_->RetData = Value(List{});
    return records;
}

void RetScanResult::append(const std::string& record) {
    // A RetData that is not a list is dropped for a fresh list before the record is added.
    if (!ret_->RetData.isList()) ret_->RetData = Value(List{});
    ret_->RetData.asList().push_back(Value(record));
}

ScanResultPtr HubLinkService::scan(const Value& mode, const Value& interface) {
    // interfaceOf runs first, so a bad interface raises before the hub scans.
    return std::make_shared<RetScanResult>(hub_->scanDevices(mode, interfaceOf(interface)));
}

Value HubLinkService::getDeviceInterface(const std::string& sn) {
    return Value(hub_->getDeviceInterface(sn));
}

void HubLinkService::connectDevice(const std::string& sn, const std::string& address,
                                   const Value& interface) {
    hub_->connectDevice(sn, address, interface);
}

Value HubLinkService::getDeviceConn(const std::string& sn) {
    // Gives the hub result's data, whatever its code says.
    return hub_->getDeviceConn(sn)->RetData;
}

Value HubLinkService::initDeviceConn(const Value&) {
    throw AttributeError("'LinkHub' object has no attribute 'initDeviceConn'");
}

void HubLinkService::closeLink(const Value& sn) {
    // A serial number that is not text is ignored without error.
    if (sn.isText()) hub_->disConnDevice(sn.asText());
}

ScanResultPtr WebLinkService::scan(const Value&, const Value&) {
    lacks("scanDevices");
}

Value WebLinkService::getDeviceInterface(const std::string&) {
    lacks("getDeviceInterface");
}

void WebLinkService::connectDevice(const std::string&, const std::string&, const Value&) {
    lacks("connectDevice");
}

Value WebLinkService::getDeviceConn(const std::string&) {
    lacks("getDeviceConn");
}

Value WebLinkService::initDeviceConn(const Value& sn) {
    // The web service's initDeviceConn takes text only.
    if (!sn.isText())
        throw TypeError("initDeviceConn() argument 'sn' must be str, not " + sn.typeName());
    return Value(service_->initDeviceConn(sn.asText()));
}

// ---- state --------------------------------------------------------------------------------------

class MemoryState::Devices : public DeviceMap {
public:
    List serialNumbers() override {
        List out;
        for (const auto& entry : devices_) out.push_back(entry.first);
        return out;
    }
    ServiceDevicePtr find(const Value& sn) override {
        for (const auto& [key, device] : devices_)
            if (key == sn) return device;
        return nullptr;
    }
    void store(const Value& sn, const ServiceDevicePtr& device) override {
        for (auto& [key, existing] : devices_) {
            if (key == sn) {
                // Replacing in place keeps the key's original position.
                existing = device;
                return;
            }
        }
        devices_.emplace_back(sn, device);
    }
    void remove(const Value& sn, const ServiceDevice& device) override {
        for (auto it = devices_.begin(); it != devices_.end(); ++it) {
            if (it->first == sn) {
                // Compares object identity, not just the serial number, so an entry replaced by
                // another device while a caller held the old one is left in place.
                if (it->second->identity() == device.identity()) devices_.erase(it);
                return;
            }
        }
    }

private:
    // Linear searches over a vector keep insertion order, which the device map needs; the cost
    // grows with the number of devices.
    std::vector<std::pair<Value, ServiceDevicePtr>> devices_;
};

Value MemoryState::get(Field field) {
    for (const auto& [f, v] : fields_)
        if (f == field) return v;
    // An unset field reads as none.
    return Value();
}

void MemoryState::set(Field field, const Value& value) {
    // New scan information drops the cached index, so later lookups do not answer from the old
    // map.
    if (field == Field::ScanInfo) scanIndex_.reset();
    for (auto& [f, v] : fields_) {
        if (f == field) {
            v = value;
            return;
        }
    }
    fields_.emplace_back(field, value);
}

std::optional<Value> MemoryState::scanInfoEntry(const Value& sn) {
    for (const auto& [f, v] : fields_) {
        if (f != Field::ScanInfo) continue;
        // Only a map can be indexed; any other value is refused through refuseScanInfo.
        if (!v.isMap()) refuseScanInfo(v);
        const Value* entry = scanIndex_.find(v.asMap(), sn);
        return entry ? std::optional<Value>(*entry) : std::nullopt;
    }
    // Reached only when scan information was never set, which is refused as none.
    refuseScanInfo(Value());
}

void MemoryState::makeLog(const std::string& name, const Value&) {
    // The user argument is not used here, since FacadeLog takes only the logger name.
    log_ = std::make_unique<FacadeLog>(name);
}

void MemoryState::makeLocalLink() {
    link_ = makeLocal_();
}

void MemoryState::makeWebLink(const Value& webCallback, const Value& webClientId) {
    // makeWeb_ is optional; without it this state cannot become a web-driven service.
    if (!makeWeb_) throw NotImplementedError("this service has no web link service");
    link_ = makeWeb_(webCallback, webClientId);
}

void MemoryState::makeDeviceMap() {
    devices_ = std::make_unique<Devices>();
}

Value MemoryState::savedState() {
    throw NotImplementedError(
        "a C++ service is not saved: saving hands the state to a script host's serialisation");
}

void StandaloneHost::registerFolders(const std::string& root, const std::string& files,
                                     const std::string& logs) {
    // Registration goes to commonkit's process-wide root set-up.
    commonkit::Utils::_initRoot(root, files, logs);
}

}  // namespace quelvor::frontdesk
