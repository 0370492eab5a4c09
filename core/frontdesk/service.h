// FrontDesk's decisions: the working folders and their messages, scanning and the scan
// information, device creation and removal, de-initialisation, saving and the web-callback
// swap. Every result and message of the service is made here; the collaborators
// (frontdesk/collaborators.h) only carry out what the service asks. Forwarding of device
// operations by serial number is in frontdesk/forwarding.h.
//
// A Service keeps no state of its own: it works on the ServiceState it is given (under Python
// the script's FrontDesk object), so a binding may make one per call.
//
// Split by concern: service.cpp (what the parts share), service_folders.cpp (construction,
// folders, version), service_scan.cpp (scanning, scan information), service_devices.cpp
// (initDev, DeInitDev, connections), service_lifecycle.cpp (teardown, saving, web callback).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "QRNPublic.h"
#include "frontdesk/collaborators.h"

namespace quelvor::frontdesk {

// A path argument, converted when the service reads it (a conversion that fails there is a
// failure of that step), or nothing for none.
using PathArg = std::function<std::optional<std::string>()>;

struct ConstructRequest {
    Value webCallback;       // none: the service is local
    Value webClientId;       // kept as given
    bool webClient = false;  // the client id counts as true
    PathArg workingRoot;     // empty or nothing: the current directory
};

struct FolderRequest {
    PathArg baseDir;  // nothing: the current directory
    // The files and log folder names joined to the new root.
    std::function<std::string(const std::string& root)> filesDir;
    std::function<std::string(const std::string& root)> logDir;
};

struct ScanRequest {
    // The interface to scan, as given (an integer already made a DevInterface value); read
    // after the devices are removed.
    std::function<Value()> interface;
    Scanner* callback = nullptr;  // the callback of a web scan (one that counts as true)
    // Whether keepDevs holds a serial number (a web scan keeps those devices).
    std::function<bool(const Value& sn)> keep;
};

struct InitRequest {
    std::string sn;
    std::string address;
    std::int64_t devType = -1;
    bool isCustomCalibration = false;
};

// The device the service holds for a serial number, with its operation lock held for the
// scope. The lock of the device found is waited for (an operation of it running in another
// thread ends first); once taken, the map is looked at again, and a device removed or replaced
// meanwhile is let go and the serial number looked up anew. So the holder acts on a device that
// is in the service while it acts, never on one whose removal began while it waited; empty when
// the service holds none for the serial number. A device without an operation lock is held as
// found.
class HeldDevice {
public:
    HeldDevice(DeviceMap& devices, const Value& sn);
    ~HeldDevice();
    HeldDevice(const HeldDevice&) = delete;
    HeldDevice& operator=(const HeldDevice&) = delete;

    explicit operator bool() const { return device_ != nullptr; }
    ServiceDevice& operator*() const { return *device_; }
    ServiceDevice* operator->() const { return device_.get(); }

private:
    ServiceDevicePtr device_;
    support::ReentrantLock* lock_ = nullptr;
};

class Service {
public:
    Service(ServiceState& state, ServiceHost& host, DeviceFactory& factory)
        : state_(state), host_(host), factory_(factory) {}
    virtual ~Service() = default;

    // ---- construction and folders (service_folders.cpp) -----------------------------------
    void construct(const ConstructRequest& request);
    // Makes the folder and its missing parents; false, with the permission line on standard
    // output (and the error logged once the logger exists), when that fails.
    bool createDirectory(const std::string& directory);
    RetPtr setRootDirectory(const FolderRequest& request);
    RetPtr getRootDirectory();
    RetPtr queryQuelvorVer();

    // ---- scanning (service_scan.cpp) ----------------------------------------------------------
    // Removes the devices, scans, keeps the scan information; gives the scan's own result with
    // its records normalised.
    ScanResultPtr scanDevices(const ScanRequest& request);
    // Normalises records in place and gives the scan-information map made from them.
    Value parseScanned(RecordList& records);
    // sn none: every entry. filter: a ScanFilter member given as one, or nothing.
    RetPtr getScanInfo(const Value& sn, std::optional<qrnpublic::ScanFilter> filter);

    // ---- devices (service_devices.cpp) --------------------------------------------------------
    // The device's own start-up result unchanged, or the service's failure result.
    Value initDev(const InitRequest& request);
    RetPtr deInitDev(const Value& sn);
    RetPtr getDeviceConnection(const Value& sn);

    // ---- teardown, saving, web callback (service_lifecycle.cpp) --------------------------------
    // De-initialises every device; a device whose removal fails is logged and the walk goes on.
    // Raises no ordinary error (a teardown has nowhere to report one).
    void teardown();
    // `running` false; nothing else changes (the service keeps working).
    void markStopped() { state_.set(Field::Running, false); }
    // Clears the web callbacks of the devices' connections, then gives the saved state.
    Value saveState();
    void setWebCallback(const Value& webCallback);

protected:
    // DeInitDev as the service object offers it (a script's subclass may replace it): scans
    // and the teardown remove devices through it.
    virtual void deInitDevAsCalled(const Value& sn) { deInitDev(sn); }

private:
    ServiceLog& requireLog();
    LinkService& requireLink();
    DeviceMap& requireDevices();
    // A failure result whose message is logged at error level first.
    RetPtr failure(qrnpublic::RetCode code, const std::string& message);
    Value connectionFor(const std::string& sn, const std::string& address, const Value& devType,
                        RetPtr& refusal);

    ServiceState& state_;
    ServiceHost& host_;
    DeviceFactory& factory_;
};

// Python's str() of a value (a key, an entry), for messages.
std::string textOf(const Value& v);

}  // namespace quelvor::frontdesk
