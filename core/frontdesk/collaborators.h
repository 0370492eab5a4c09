// The service's collaborators: the small interfaces through which the service's decisions
// (frontdesk/service.h) reach what it works with. The service decides and builds every result
// and message; a collaborator only does what it is asked (makes a device object, connects a
// link, writes a log record, reads a field).
//
// Under Python the binding implements them over script objects: device objects of any
// registered class, the link service and logging class that a script may replace through the
// module's names, and the instance dictionary that a saved state holds. A C++ program uses the
// implementations of frontdesk/local.h.
//
// Objects that pass through the service unchanged (a connection, a device's result, a version
// text a script supplied) travel as Values holding the object itself (support::Object), so they
// come back out as the same object.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commonkit.h"
#include "support/errors.h"
#include "support/logging.h"
#include "support/reentrant_lock.h"
#include "support/value.h"

namespace quelvor::frontdesk {

using commonkit::RetPtr;
using support::List;
using support::LogLevel;
using support::Map;
using support::Value;

// How the service reads a failure that a collaborator raised.
class FailureReader {
public:
    virtual ~FailureReader() = default;
    // False for what is no ordinary error (an interrupt, an exit request): the service turns
    // ordinary errors into results where its rules say so, and lets the others through.
    virtual bool isOrdinary(const std::exception& e) const;
    // The exception type the failure stands for (ValueError, ...).
    virtual PyErrorKind kind(const std::exception& e) const;
    // The failure as a log argument; its text form is the failure's text.
    virtual Value value(const std::exception& e) const;
};

// The service logger: "FrontDesk", or for a web client the one over "FrontDeskJson" that adds
// the client id to every record.
class ServiceLog {
public:
    virtual ~ServiceLog() = default;
    virtual bool isEnabledFor(LogLevel level) = 0;
    // A record whose message is the %-format fmt filled with args; without args fmt is the
    // message as it is.
    virtual void log(LogLevel level, std::string_view fmt, const List& args = {}) = 0;
    // An error-level record that carries the failure e with its stack trace.
    virtual void failure(std::string_view fmt, const List& args, const std::exception& e) = 0;
};

// The record list of a scan result (text records, "SN,address,type[,DFU]"), which the service
// rewrites in place into normalised records.
class RecordList {
public:
    virtual ~RecordList() = default;
    // The records, leaving the list empty.
    virtual List take() = 0;
    virtual void append(const std::string& record) = 0;
};

// The result of a scan (the link service's or a web scan callback's), given back to the caller
// as it is, with its record list normalised.
class ScanResult {
public:
    virtual ~ScanResult() = default;
    virtual bool ok() = 0;          // its code is OK
    virtual bool hasRecords() = 0;  // its record list counts as true (is not empty)
    virtual RecordList& records() = 0;
};
using ScanResultPtr = std::shared_ptr<ScanResult>;

// What scans: the link service, or the callback of a web scan. Both are called with the scan
// mode and the interface, in this order.
class Scanner {
public:
    virtual ~Scanner() = default;
    virtual ScanResultPtr scan(const Value& mode, const Value& interface) = 0;
};

// The link service: LinkHub for local use, QRNWebCommService for a web-driven service. An
// operation the service it wraps lacks raises, as a call of a missing operation does.
class LinkService : public Scanner {
public:
    virtual Value getDeviceInterface(const std::string& sn) = 0;  // raises when none saw sn
    virtual void connectDevice(const std::string& sn, const std::string& address,
                               const Value& interface) = 0;
    // The connection the service holds for sn, or none.
    virtual Value getDeviceConn(const std::string& sn) = 0;
    // A new web connection for sn.
    virtual Value initDeviceConn(const Value& sn) = 0;
    // Closes the local link held for sn (the connection stays in the service's table).
    virtual void closeLink(const Value& sn) = 0;
};

// A device object as the service uses it.
class ServiceDevice {
public:
    virtual ~ServiceDevice() = default;
    // The device object itself: two views of one object give the same address.
    virtual const void* identity() const = 0;
    virtual Value serialNumber() = 0;  // its sn
    virtual Value connection() = 0;
    virtual void setConnection(const Value& connection) = 0;
    virtual bool isWebMode() = 0;
    // Brings the device up; its result is handed back unchanged.
    virtual Value instanceInit(bool isCustomCalibration) = 0;
    // The device's connection: whether its web callback counts as set, a command handed to it
    // (sendCmd with the command alone), and clearing its web callback (set_web_callback(None)).
    virtual bool connectionHasWebCallback() = 0;
    virtual void sendToConnection(const Value& command) = 0;
    virtual void clearWebCallback() = 0;
    // The device's operation lock (qrndev::Device::operationLock), which the service holds
    // while it changes the device's link, so that an operation running in another thread ends
    // first; none for an object without one.
    virtual support::ReentrantLock* operationLock() { return nullptr; }
};
using ServiceDevicePtr = std::shared_ptr<ServiceDevice>;

// The class of a device type, as the registry names it.
class DeviceClass {
public:
    virtual ~DeviceClass() = default;
    // (class name, module, the names the module defines), for the service's debug line.
    virtual List describe() = 0;
    // Takes the class from its module and constructs a device with the service's four values.
    virtual ServiceDevicePtr create(const std::string& sn, const std::string& address,
                                    const Value& devType, const Value& connection) = 0;
};

// Makes device objects by device type.
class DeviceFactory {
public:
    virtual ~DeviceFactory() = default;
    // Whether the device type's member counts as true; raises for a number that names no
    // device type.
    virtual bool isDirectType(std::int64_t devType) = 0;
    // The class the registry names for a device type; raises when there is none.
    virtual std::unique_ptr<DeviceClass> classOf(const Value& devType) = 0;
};

// The service's device map: serial number to device object, in insertion order.
class DeviceMap {
public:
    virtual ~DeviceMap() = default;
    virtual List serialNumbers() = 0;                    // a snapshot of the keys
    virtual ServiceDevicePtr find(const Value& sn) = 0;  // none when absent
    virtual void store(const Value& sn, const ServiceDevicePtr& device) = 0;
    // Removes sn's entry when it still holds device; an entry removed or replaced meanwhile
    // stays as it is.
    virtual void remove(const Value& sn, const ServiceDevice& device) = 0;
};

// The service's plain fields.
enum class Field { Running, Version, WorkingRoot, FilesDir, LogDir, WebClientId, ScanInfo };

// The service's state: its fields, its logger, its link service and its device map. Under
// Python they live in the service's instance dictionary, which a saved state holds.
class ServiceState {
public:
    virtual ~ServiceState() = default;
    virtual Value get(Field field) = 0;
    virtual void set(Field field, const Value& value) = 0;
    // The scan information's entry for sn, found as the map finds a key and in constant time on
    // average (not the whole map read); nothing when it has none. A scan information that is no
    // map is refused (refuseScanInfo).
    virtual std::optional<Value> scanInfoEntry(const Value& sn) = 0;
    // The web client id counts as true.
    virtual bool isWebClient() = 0;
    // None until construction made it (a service that did not start has none).
    virtual ServiceLog* log() = 0;
    // The logger named name; a user (the web client id), when not none, is added to every
    // record it writes.
    virtual void makeLog(const std::string& name, const Value& user) = 0;
    // None when the service has no link service (a service rebuilt from a saved state).
    virtual LinkService* link() = 0;
    virtual void makeLocalLink() = 0;
    virtual void makeWebLink(const Value& webCallback, const Value& webClientId) = 0;
    // None until construction made it.
    virtual DeviceMap* devices() = 0;
    virtual void makeDeviceMap() = 0;
    // The saved state: every field except the link service (a shallow copy).
    virtual Value savedState() = 0;
};

// What the service takes from the program around it; under Python, names of the service
// module that a script may replace.
class ServiceHost : public FailureReader {
public:
    // The package's version.
    virtual Value packageVersion() = 0;
    // Registers the three folders process-wide; refuses with a ValueError.
    virtual void registerFolders(const std::string& root, const std::string& files,
                                 const std::string& logs) = 0;
    // Applies the package's logging configuration.
    virtual void applyLoggingConfiguration() = 0;
};

}  // namespace quelvor::frontdesk
