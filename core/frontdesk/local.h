// The service's collaborators for a C++ program: the state in memory, device objects of C++
// families made through the device-type registry, LinkHub as the link service, and the core's
// logging facade as the service logger.
//
//     auto hub = std::make_shared<linkhub::LinkHub>();
//     frontdesk::MemoryState state([hub] { return std::make_shared<HubLinkService>(hub); });
//     frontdesk::StandaloneHost host("1.0");
//     frontdesk::RegistryDeviceFactory factory;
//     frontdesk::Service service(state, host, factory);
//     service.construct({.workingRoot = [] { return std::optional<std::string>("/srv/q"); }});
//     service.initDev({.sn = "SN1", .address = "10.0.0.5", .devType = 30});
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frontdesk/collaborators.h"
#include "linkhub/linkhub.h"
#include "linkhub/web.h"
#include "qrndev/device.h"
#include "support/map_index.h"

namespace quelvor::frontdesk {

// A named logger of the core's logging facade. The facade's records have no extra fields, so
// a web client id given as user is not added to them.
class FacadeLog : public ServiceLog {
public:
    explicit FacadeLog(std::string name) : logger_(std::move(name)) {}
    bool isEnabledFor(LogLevel level) override { return logger_.isEnabledFor(level); }
    void log(LogLevel level, std::string_view fmt, const List& args = {}) override;
    void failure(std::string_view fmt, const List& args, const std::exception& e) override;

private:
    support::Logger logger_;
};

// A device of a C++ family, as the service uses it.
class CoreDevice : public ServiceDevice {
public:
    explicit CoreDevice(qrndev::DevicePtr device) : device_(std::move(device)) {}
    const qrndev::DevicePtr& device() const { return device_; }
    const void* identity() const override { return device_.get(); }

    Value serialNumber() override { return Value(device_->sn()); }
    Value connection() override;
    void setConnection(const Value& connection) override;
    bool isWebMode() override { return device_->isWebMode(); }
    Value instanceInit(bool isCustomCalibration) override;
    bool connectionHasWebCallback() override;
    void sendToConnection(const Value& command) override;
    void clearWebCallback() override;
    support::ReentrantLock* operationLock() override { return &device_->operationLock(); }

private:
    qrndev::DevicePtr device_;
};

// Devices of the types registered with a C++ factory (qrndev/registry.h).
class RegistryDeviceFactory : public DeviceFactory {
public:
    bool isDirectType(std::int64_t devType) override;
    std::unique_ptr<DeviceClass> classOf(const Value& devType) override;
};

// LinkHub as the service's link service. It makes no web connections.
class HubLinkService : public LinkService {
public:
    explicit HubLinkService(std::shared_ptr<linkhub::LinkHub> hub) : hub_(std::move(hub)) {}
    const std::shared_ptr<linkhub::LinkHub>& hub() const { return hub_; }

    ScanResultPtr scan(const Value& mode, const Value& interface) override;
    Value getDeviceInterface(const std::string& sn) override;
    void connectDevice(const std::string& sn, const std::string& address,
                       const Value& interface) override;
    Value getDeviceConn(const std::string& sn) override;
    Value initDeviceConn(const Value& sn) override;
    void closeLink(const Value& sn) override;

private:
    std::shared_ptr<linkhub::LinkHub> hub_;
};

// QRNWebCommService as the service's link service: it makes web connections and nothing else
// (it has no scan or local link; asking for one raises, as a call of a missing operation does).
class WebLinkService : public LinkService {
public:
    explicit WebLinkService(std::shared_ptr<linkhub::QRNWebCommService> service)
        : service_(std::move(service)) {}
    ScanResultPtr scan(const Value& mode, const Value& interface) override;
    Value getDeviceInterface(const std::string& sn) override;
    void connectDevice(const std::string& sn, const std::string& address,
                       const Value& interface) override;
    Value getDeviceConn(const std::string& sn) override;
    Value initDeviceConn(const Value& sn) override;
    // A web connection holds no link.
    void closeLink(const Value&) override {}

private:
    std::shared_ptr<linkhub::QRNWebCommService> service_;
};

// A scan result made by C++ code: its record list is the result's data.
class RetScanResult : public ScanResult, private RecordList {
public:
    explicit RetScanResult(RetPtr ret) : ret_(std::move(ret)) {}
    const RetPtr& result() const { return ret_; }
    bool ok() override { return ret_->ok(); }
    bool hasRecords() override { return ret_->RetData.truthy(); }
    RecordList& records() override { return *this; }

private:
    List take() override;
    void append(const std::string& record) override;
    RetPtr ret_;
};

// The service's state in memory.
class MemoryState : public ServiceState {
public:
    using LocalLinkMaker = std::function<std::shared_ptr<LinkService>()>;
    using WebLinkMaker = std::function<std::shared_ptr<LinkService>(const Value& webCallback,
                                                                    const Value& webClientId)>;
    // web: makes the link service of a web-driven service; without it such a service cannot be
    // made.
    explicit MemoryState(LocalLinkMaker local, WebLinkMaker web = {})
        : makeLocal_(std::move(local)), makeWeb_(std::move(web)) {}

    Value get(Field field) override;
    void set(Field field, const Value& value) override;
    std::optional<Value> scanInfoEntry(const Value& sn) override;
    bool isWebClient() override { return get(Field::WebClientId).truthy(); }
    ServiceLog* log() override { return log_.get(); }
    void makeLog(const std::string& name, const Value& user) override;
    LinkService* link() override { return link_.get(); }
    void makeLocalLink() override;
    void makeWebLink(const Value& webCallback, const Value& webClientId) override;
    DeviceMap* devices() override { return devices_.get(); }
    void makeDeviceMap() override;
    // A C++ service is not saved: saving hands the state to a script host's serialisation.
    Value savedState() override;

private:
    class Devices;
    LocalLinkMaker makeLocal_;
    WebLinkMaker makeWeb_;
    std::vector<std::pair<Field, Value>> fields_;
    // The positions of the scan information's keys, made at its first look-up.
    support::MapIndex scanIndex_;
    std::unique_ptr<ServiceLog> log_;
    std::shared_ptr<LinkService> link_;
    std::unique_ptr<DeviceMap> devices_;
};

// The program around a C++ service: a fixed version text, the process-wide folders of
// commonkit. The package's logging configuration is for a script host's logging and is not
// applied: the core's facade logs to its sink.
class StandaloneHost : public ServiceHost {
public:
    explicit StandaloneHost(std::string version) : version_(std::move(version)) {}
    Value packageVersion() override { return Value(version_); }
    void registerFolders(const std::string& root, const std::string& files,
                         const std::string& logs) override;
    void applyLoggingConfiguration() override {}

private:
    std::string version_;
};

}  // namespace quelvor::frontdesk
