// The service's collaborators (core/frontdesk/collaborators.h) over Python objects: the
// FrontDesk object's instance dictionary, the module's names a script may replace (LinkHub,
// QRNWebCommService, QRNLogging, _Utils, getDevClassInfo, QRNDevType, __version__), device
// objects of any registered class, the logger, the link service and the web scan callback.
// They call what the core asks for and convert; the decisions are the core's.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "frontdesk/collaborators.h"
#include "support/binding.h"
#include "support/hooks_py.h"
#include "support/value_py.h"

namespace quelvor::bindings::frontdesk_py {

using frontdesk::Field;
using support::List;
using support::Value;

// The instance-dictionary names of the fields, as a Python class with these private names
// would store them (they are what a saved state holds).
inline constexpr const char* kLogger = "_FrontDesk__logger";
inline constexpr const char* kComm = "_FrontDesk__comm";
inline constexpr const char* kDeviceList = "_FrontDesk__deviceList";

// A Python object as a Value that gives the same object back (none as none).
Value held(nb::handle obj);

// The Python object of a scan's result: the object the link service or the callback gave.
nb::object scanResultObject(frontdesk::ScanResult& result);

// Takes the library's link-service classes' operations as bound (once, when the module is
// bound): a link service whose class or object replaced one is reached through Python.
void prepareLinkServices();

// The instance dictionary (made on first use), without a look-up by name.
inline nb::dict fields(nb::handle self) {
    PyObject* d = PyObject_GenericGetDict(self.ptr(), nullptr);
    if (!d) throw nb::python_error();
    return nb::steal<nb::dict>(d);
}

// The Python exception a failure stands for, for a log record's exception information.
nb::object exceptionOf(const std::exception& e);

// The level numbers (0, 10, ..., 50) and the name of the level check, made once by
// PyLog::prepare and kept for the life of the process: the forwarding path asks on every device
// call.
inline PyObject* gLevels[6] = {};
inline PyObject* gIsEnabledFor = nullptr;

inline PyObject* levelOf(support::LogLevel level) {
    return gLevels[std::min<std::size_t>(static_cast<std::size_t>(level) / 10, 5)];
}

// A Python logger (or logger adapter) as the service logger.
class PyLog final : public frontdesk::ServiceLog {
public:
    explicit PyLog(nb::handle logger) : logger_(nb::borrow(logger)) {}
    // Makes the level numbers and names it uses (once, when the module is bound).
    static void prepare();
    bool isEnabledFor(support::LogLevel level) override { return loggerEnabledFor(logger_, level); }
    void log(support::LogLevel level, std::string_view fmt, const List& args = {}) override;
    void failure(std::string_view fmt, const List& args, const std::exception& e) override;

private:
    nb::object logger_;
};

// The failures of Python code: an exception that is no Exception (KeyboardInterrupt,
// SystemExit) is not ordinary; the kind and text are the exception's own.
class PyHost : public frontdesk::ServiceHost {
public:
    bool isOrdinary(const std::exception& e) const override;
    PyErrorKind kind(const std::exception& e) const override;
    Value value(const std::exception& e) const override;
    // The names of the service module.
    Value packageVersion() override;
    void registerFolders(const std::string& root, const std::string& files,
                         const std::string& logs) override;
    void applyLoggingConfiguration() override;
};

// Device objects made from the class getDevClassInfo names for a type.
class PyDeviceFactory : public frontdesk::DeviceFactory {
public:
    bool isDirectType(std::int64_t devType) override;
    std::unique_ptr<frontdesk::DeviceClass> classOf(const Value& devType) override;
};

// A scan result: a RetType, or any object with RetCode and RetData, given back as it is.
class PyScanResult : public frontdesk::ScanResult, private frontdesk::RecordList {
public:
    explicit PyScanResult(nb::object ret) : ret_(std::move(ret)) {}
    const nb::object& object() const { return ret_; }
    bool ok() override;
    bool hasRecords() override;
    frontdesk::RecordList& records() override { return *this; }

private:
    List take() override;
    void append(const std::string& record) override;
    nb::object ret_;
    nb::object list_;
};

// A Python list of scan records, rewritten in place.
class PyRecordList : public frontdesk::RecordList {
public:
    explicit PyRecordList(nb::handle list) : list_(list) {}
    List take() override;
    void append(const std::string& record) override;

private:
    nb::handle list_;
};

// A web scan's callback.
class PyScanner : public frontdesk::Scanner {
public:
    explicit PyScanner(nb::handle callback) : callback_(callback) {}
    frontdesk::ScanResultPtr scan(const Value& mode, const Value& interface) override;

private:
    nb::handle callback_;
};

// The state of one FrontDesk object: its instance dictionary.
class PyState : public frontdesk::ServiceState {
public:
    explicit PyState(nb::handle self);
    ~PyState() override;

    Value get(Field field) override;
    void set(Field field, const Value& value) override;
    std::optional<Value> scanInfoEntry(const Value& sn) override;
    bool isWebClient() override;
    frontdesk::ServiceLog* log() override;
    void makeLog(const std::string& name, const Value& user) override;
    frontdesk::LinkService* link() override;
    void makeLocalLink() override;
    void makeWebLink(const Value& webCallback, const Value& webClientId) override;
    frontdesk::DeviceMap* devices() override;
    void makeDeviceMap() override;
    Value savedState() override;

private:
    nb::dict fields_;
    std::unique_ptr<PyLog> log_;
    std::unique_ptr<frontdesk::LinkService> link_;
    std::unique_ptr<frontdesk::DeviceMap> devices_;
};

}  // namespace quelvor::bindings::frontdesk_py
