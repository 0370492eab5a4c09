// The service's collaborators over Python objects (see the header).
#include "frontdesk_collaborators.h"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <iterator>
#include <new>

#include "QRNPublic.h"
#include "frontdesk/local.h"
#include "frontdesk/scan.h"
#include "linkhub/common.h"
#include "linkhub/linkhub.h"
#include "linkhub/web.h"
#include "support/coerce.h"
#include "support/device_lock_py.h"
#include "support/enums_py.h"
#include "support/errors_py.h"
#include "support/gc_py.h"
#include "support/sequence_py.h"
#include "support/text_py.h"

namespace quelvor::bindings::frontdesk_py {

using namespace nb::literals;
using frontdesk::ServiceDevicePtr;

namespace {

// Entries are indexed by the integer value of a Field, so their order must follow Field's
// enumerators from zero upward. The "_FrontDesk__" prefix is Python's name mangling of a
// double-underscore attribute defined in class FrontDesk.
constexpr const char* kFieldNames[] = {
    "running",                   // Field::Running
    "version",                   // Field::Version
    "_FrontDesk__working_root",  // Field::WorkingRoot
    "_FrontDesk__files_dir",     // Field::FilesDir
    "_FrontDesk__log_dir",       // Field::LogDir
    "web_client_id",             // Field::WebClientId
    "_FrontDesk__scan_info",     // Field::ScanInfo
};

const char* nameOf(Field field) {
    // Relies on Field's enumerators running 0, 1, 2… in kFieldNames order. Field::WorkingRoot,
    // listed third, reads entry 2, "_FrontDesk__working_root".
    return kFieldNames[static_cast<int>(field)];
}

// A name of the service module's namespace (a script may have replaced it there).
nb::object moduleName(const char* name) {
    // The module is imported and the name read on every call, never cached, so a replacement made
    // by a script after binding is what gets used.
    return nb::module_::import_("quelvor.frontdesk").attr(name);
}

// (level, fmt, *args) for Logger.log.
nb::tuple logArguments(support::LogLevel level, std::string_view fmt, const List& args) {
    // Two leading slots plus one per argument: three args give a five-slot tuple (level, fmt, a0,
    // a1, a2).
    nb::object out = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size() + 2)));
    if (!out.is_valid()) throw nb::python_error();
    // whole() is called only after every slot below has been set.
    UnseenWhileFilled unseen(out.ptr());  // an argument's conversion can run Python code
    // PyTuple_SET_ITEM steals a reference, so each item is handed over with release(). The level
    // object is borrowed first to give the tuple its own reference.
    PyTuple_SET_ITEM(out.ptr(), 0, nb::borrow(levelOf(level)).release().ptr());
    PyTuple_SET_ITEM(out.ptr(), 1, pyText(fmt).release().ptr());
    for (std::size_t i = 0; i < args.size(); ++i)
        PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i + 2),
                         toPython(args[i]).release().ptr());
    unseen.whole();
    // out already owns the tuple, so a borrowed nb::tuple adds the reference the returned object
    // keeps.
    return nb::borrow<nb::tuple>(out);
}

// A device object of any class, Python subclasses included.
class PyDevice : public frontdesk::ServiceDevice {
public:
    // Wraps the Python object; every method below reads attributes on it at call time, so later
    // changes made by Python are seen.
    explicit PyDevice(nb::object device) : device_(std::move(device)) {}
    const nb::object& object() const { return device_; }
    // The wrapped object's address is the identity PyDeviceMap::remove compares against the map's
    // entry.
    const void* identity() const override { return device_.ptr(); }

    // The serial goes through keepValue, while connection and instanceInit results go through
    // held, which turns None into an empty Value.
    Value serialNumber() override { return keepValue(device_.attr("sn")); }
    Value connection() override { return held(device_.attr("connection")); }
    void setConnection(const Value& connection) override {
        device_.attr("connection") = toPython(connection);
    }
    bool isWebMode() override { return truth(device_.attr("is_web_mode")); }
    Value instanceInit(bool isCustomCalibration) override {
        return held(device_.attr("_instanceInit")(isCustomCalibration));
    }
    bool connectionHasWebCallback() override {
        // The connection is looked up again on every call rather than remembered, so a connection
        // swapped by setConnection is the one tested.
        return truth(device_.attr("connection").attr("web_callback"));
    }
    void sendToConnection(const Value& command) override {
        device_.attr("connection").attr("sendCmd")(toPython(command));
    }
    void clearWebCallback() override {
        device_.attr("connection").attr("set_web_callback")(nb::none());
    }
    // The lock is found by the device object's address, so every PyDevice wrapping the same object
    // shares one lock.
    support::ReentrantLock* operationLock() override { return deviceLockOf(device_.ptr()); }

private:
    nb::object device_;
};

// The class getDevClassInfo named: its module and its name there.
class PyDeviceClass : public frontdesk::DeviceClass {
public:
    PyDeviceClass(nb::object module, nb::object name)
        : module_(std::move(module)), name_(std::move(name)) {}
    // Returns three entries in this order: the class name, its module, and dir() of that module.
    List describe() override {
        nb::object names = nb::module_::import_("builtins").attr("dir")(module_);
        return {held(name_), held(module_), held(names)};
    }
    ServiceDevicePtr create(const std::string& sn, const std::string& address, const Value& devType,
                            const Value& connection) override {
        // The name is converted with str() before lookup, and the class is taken from the module
        // at creation time.
        nb::object cls = module_.attr(nb::str(name_));
        return std::make_shared<PyDevice>(
            cls(pyText(sn), pyText(address), toPython(devType), toPython(connection)));
    }

private:
    nb::object module_;
    nb::object name_;
};

// The instance dictionary's device map.
class PyDeviceMap : public frontdesk::DeviceMap {
public:
    explicit PyDeviceMap(nb::object map) : map_(std::move(map)) {}
    // The serials come from map.keys(), in the order the map yields them.
    List serialNumbers() override {
        List out;
        for (nb::handle sn : Items(map_.attr("keys")())) out.push_back(keepValue(sn));
        return out;
    }
    ServiceDevicePtr find(const Value& sn) override {
        // PyDict_Check also accepts dict subclasses; any other mapping is refused before the
        // C-level lookup.
        if (!PyDict_Check(map_.ptr()))
            throw TypeError("the device map is a dict, not " + typeName(map_));
        nb::object key = toPython(sn);
        // The result is a borrowed reference. Null with no error set means the serial is absent,
        // which find reports as nullptr.
        PyObject* dev = PyDict_GetItemWithError(map_.ptr(), key.ptr());
        if (!dev) {
            if (PyErr_Occurred()) throw nb::python_error();  // an unhashable key
            return nullptr;
        }
        // Each lookup builds a new wrapper, so callers compare devices through identity(), never
        // by wrapper pointer.
        return std::make_shared<PyDevice>(nb::borrow(dev));
    }
    void store(const Value& sn, const ServiceDevicePtr& device) override {
        // Only a PyDevice carries a Python object to put in the map; any other ServiceDevice kind
        // is refused.
        auto* py = dynamic_cast<PyDevice*>(device.get());
        if (!py) throw TypeError("a FrontDesk stores Python device objects only");
        map_[toPython(sn)] = py->object();
    }
    void remove(const Value& sn, const frontdesk::ServiceDevice& device) override {
        if (!PyDict_Check(map_.ptr()))
            throw TypeError("the device map is a dict, not " + typeName(map_));
        nb::object key = toPython(sn);
        PyObject* held = PyDict_GetItemWithError(map_.ptr(), key.ptr());
        if (!held) {
            if (PyErr_Occurred()) throw nb::python_error();
            return;
        }
        // The entry is deleted only when it is the very object being removed. If another device
        // has since been stored under the same serial, it is left in place.
        if (held == device.identity() && PyDict_DelItem(map_.ptr(), key.ptr()) < 0)
            throw nb::python_error();
    }

private:
    nb::object map_;
};

// The link service a script may have replaced: its operations are called by name.
class PyLink : public frontdesk::LinkService {
public:
    // Every operation is called by name on the object as it is at the time of the call, so methods
    // a script has replaced take effect.
    explicit PyLink(nb::object comm) : comm_(std::move(comm)) {}
    frontdesk::ScanResultPtr scan(const Value& mode, const Value& interface) override {
        return std::make_shared<PyScanResult>(
            comm_.attr("scanDevices")(toPython(mode), toPython(interface)));
    }
    Value getDeviceInterface(const std::string& sn) override {
        return held(comm_.attr("getDeviceInterface")(pyText(sn)));
    }
    void connectDevice(const std::string& sn, const std::string& address,
                       const Value& interface) override {
        comm_.attr("connectDevice")(pyText(sn), pyText(address), toPython(interface));
    }
    Value getDeviceConn(const std::string& sn) override {
        // The connection is the RetData attribute of what getDeviceConn returns, not the return
        // value itself.
        return held(comm_.attr("getDeviceConn")(pyText(sn)).attr("RetData"));
    }
    Value initDeviceConn(const Value& sn) override {
        return held(comm_.attr("initDeviceConn")(toPython(sn)));
    }
    // A script's own link service need not offer disConnDevice (the service's contract with it
    // is scanning and connecting); then there is nothing the service can close.
    void closeLink(const Value& sn) override {
        if (nb::hasattr(comm_, "disConnDevice")) comm_.attr("disConnDevice")(toPython(sn));
    }

private:
    nb::object comm_;
};

// A link service of the library's own, reached in C++; its Python object keeps it alive.
template <class Service, class Core>
class KeptLink final : public Service {
public:
    // The aliasing constructor with an empty owner gives a non-owning pointer that never deletes
    // core. owner_ holds the Python object, whose instance owns core, so core lives as long as
    // this link.
    KeptLink(nb::object owner, Core* core)
        : Service(std::shared_ptr<Core>(std::shared_ptr<Core>(), core)), owner_(std::move(owner)) {}

private:
    nb::object owner_;
};

// Index i here is also index i of BoundOperations::operations.
constexpr const char* kLinkOperations[] = {"scanDevices",   "getDeviceInterface", "connectDevice",
                                           "getDeviceConn", "initDeviceConn",     "disConnDevice"};
constexpr std::size_t kLinkOperationCount = std::size(kLinkOperations);

// The operations of the library's link-service classes as bound (none for one a class lacks),
// taken when the service module is bound, before any script could replace them.
struct BoundOperations {
    nb::object cls;
    // operations[i] is what cls held under kLinkOperations[i] when it was taken, or None if the
    // class lacked it.
    nb::object operations[kLinkOperationCount];
};
BoundOperations* gHubOperations = nullptr;
BoundOperations* gWebOperations = nullptr;

BoundOperations* boundOperations(nb::handle cls) {
    // The snapshot is never released, so it stays valid for every later isLibraryObject check.
    auto* b = new BoundOperations{nb::borrow(cls), {}};
    for (std::size_t i = 0; i < kLinkOperationCount; ++i)
        b->operations[i] = nb::getattr(cls, kLinkOperations[i], nb::none());
    return b;
}

// Whether obj is exactly the library's class, with none of the service's operations replaced on
// the class or on the object itself: then no script code is involved in reaching it.
bool isLibraryObject(nb::handle obj, const BoundOperations& bound) {
    // Only the exact type passes; a Python subclass of the library class is treated as a script's
    // own service.
    if (!obj.type().is(bound.cls)) return false;
    // Each operation on the class is compared by identity with its snapshot. A replacement, or a
    // newly added one where the snapshot held None, fails the check.
    for (std::size_t i = 0; i < kLinkOperationCount; ++i)
        if (!nb::getattr(bound.cls, kLinkOperations[i], nb::none()).is(bound.operations[i]))
            return false;
    // An object with no instance dict cannot hold per-object overrides. A non-dict __dict__ cannot
    // be inspected and so fails.
    nb::object own = nb::getattr(obj, "__dict__", nb::none());
    if (own.is_none()) return true;
    if (!PyDict_Check(own.ptr())) return false;
    for (const char* name : kLinkOperations)
        if (nb::borrow<nb::dict>(own).contains(name)) return false;
    return true;
}

// Requires prepareLinkServices to have run, since both snapshots are dereferenced. The hub check
// comes first, then the web check; anything else falls back to calling by name through PyLink.
std::unique_ptr<frontdesk::LinkService> linkServiceOf(nb::object comm) {
    using linkhub::LinkHub;
    using linkhub::QRNWebCommService;
    if (isLibraryObject(comm, *gHubOperations)) {
        LinkHub* hub = nb::inst_ptr<LinkHub>(comm);
        return std::make_unique<KeptLink<frontdesk::HubLinkService, LinkHub>>(std::move(comm), hub);
    }
    if (isLibraryObject(comm, *gWebOperations)) {
        QRNWebCommService* web = nb::inst_ptr<QRNWebCommService>(comm);
        return std::make_unique<KeptLink<frontdesk::WebLinkService, QRNWebCommService>>(
            std::move(comm), web);
    }
    return std::make_unique<PyLink>(std::move(comm));
}

}  // namespace

nb::object scanResultObject(frontdesk::ScanResult& result) {
    // A PyScanResult hands back its Python result, and a RetScanResult has its result converted.
    // Every other ScanResult kind is refused.
    if (auto* py = dynamic_cast<PyScanResult*>(&result)) return py->object();
    if (auto* made = dynamic_cast<frontdesk::RetScanResult*>(&result))
        return nb::cast(made->result());
    throw TypeError("a scan result of an unknown kind");
}

Value held(nb::handle obj) {
    // None becomes an empty Value; any other object is kept by reference in a PyRef.
    if (obj.is_none()) return Value();
    return Value(support::ObjectPtr(std::make_shared<PyRef>(obj)));
}

nb::object exceptionOf(const std::exception& e) {
    // The checks run from most specific to least: a Python error's own exception, the library's
    // Error, an OS error, then bad_alloc as MemoryError, and anything else as RuntimeError
    // carrying the exception's text.
    if (const auto* py = dynamic_cast<const nb::python_error*>(&e)) return nb::borrow(py->value());
    if (const auto* err = dynamic_cast<const Error*>(&e)) return pyException(*err);
    if (std::optional<OSError> os = osErrorOf(e)) return pyException(*os);
    nb::object exc =
        dynamic_cast<const std::bad_alloc*>(&e)
            ? nb::steal(PyObject_CallNoArgs(PyExc_MemoryError))
            : nb::steal(PyObject_CallOneArg(PyExc_RuntimeError, pyText(scriptText(e)).ptr()));
    // Building the exception can itself fail, and then the pending Python error is raised instead.
    if (!exc.is_valid()) throw nb::python_error();
    return exc;
}

// ---- logger -----------------------------------------------------------------------------------

void prepareLinkServices() {
    // Must run before any PyState::link() call, because linkServiceOf dereferences both snapshots
    // without checking.
    gHubOperations = boundOperations(nb::type<linkhub::LinkHub>());
    gWebOperations = boundOperations(nb::type<linkhub::QRNWebCommService>());
}

void PyLog::prepare() {
    // Levels 0, 10, 20, 30, 40 and 50 match the numeric levels of Python's logging module from
    // NOTSET up to CRITICAL, with index i holding i*10.
    for (long i = 0; i < 6; ++i) gLevels[i] = PyLong_FromLong(i * 10);
    gIsEnabledFor = PyUnicode_InternFromString("isEnabledFor");
}

void PyLog::log(support::LogLevel level, std::string_view fmt, const List& args) {
    // Calls logger.log(level, fmt, *args), so the formatting is left to the logger.
    nb::object out = nb::steal(
        PyObject_Call(logger_.attr("log").ptr(), logArguments(level, fmt, args).ptr(), nullptr));
    if (!out.is_valid()) throw nb::python_error();
}

void PyLog::failure(std::string_view fmt, const List& args, const std::exception& e) {
    nb::dict kwargs;
    // An exception instance passed as exc_info lets logging attach that exception's traceback to
    // the ERROR record.
    kwargs["exc_info"] = exceptionOf(e);
    nb::object out = nb::steal(
        PyObject_Call(logger_.attr("log").ptr(),
                      logArguments(support::LogLevel::ERROR, fmt, args).ptr(), kwargs.ptr()));
    if (!out.is_valid()) throw nb::python_error();
}

// ---- host -------------------------------------------------------------------------------------

bool PyHost::isOrdinary(const std::exception& e) const {
    // A Python error counts as ordinary only if it derives from Exception, so BaseException-only
    // errors such as KeyboardInterrupt do not. Every non-Python exception is ordinary.
    if (const auto* py = dynamic_cast<const nb::python_error*>(&e))
        return py->matches(PyExc_Exception);
    return true;
}

PyErrorKind PyHost::kind(const std::exception& e) const {
    if (const auto* py = dynamic_cast<const nb::python_error*>(&e)) {
        // matches() accepts subclasses, and ValueError is tested first; any other Python error is
        // reported as a plain Exception.
        if (py->matches(PyExc_ValueError)) return PyErrorKind::ValueError;
        if (py->matches(PyExc_TypeError)) return PyErrorKind::TypeError;
        return PyErrorKind::Exception;
    }
    return FailureReader::kind(e);
}

Value PyHost::value(const std::exception& e) const {
    // A Python error yields its exception object; every other kind is left to FailureReader.
    if (const auto* py = dynamic_cast<const nb::python_error*>(&e)) return held(py->value());
    return FailureReader::value(e);
}

Value PyHost::packageVersion() {
    return held(moduleName("__version__"));
}

void PyHost::registerFolders(const std::string& root, const std::string& files,
                             const std::string& logs) {
    moduleName("_Utils").attr("_initRoot")(pyText(root), pyText(files), pyText(logs));
}

void PyHost::applyLoggingConfiguration() {
    // A QRNLogging instance is built, and applyLogger is called on it.
    moduleName("QRNLogging")().attr("applyLogger")();
}

// ---- devices ----------------------------------------------------------------------------------

bool PyDeviceFactory::isDirectType(std::int64_t devType) {
    // Calls QRNDevType with the number and reports the truth of what it returns.
    return truth(moduleName("QRNDevType")(devType));
}

std::unique_ptr<frontdesk::DeviceClass> PyDeviceFactory::classOf(const Value& devType) {
    // getDevClassInfo's result is indexed for the module at 0 and the class name at 1.
    nb::object info = moduleName("getDevClassInfo")(toPython(devType));
    return std::make_unique<PyDeviceClass>(info[0], info[1]);
}

// ---- scanning ---------------------------------------------------------------------------------

bool PyScanResult::ok() {
    // Compares RetCode with the enum member for RetCode::OK using Python equality.
    return ret_.attr("RetCode").equal(pyEnumMember(
        support::infoOf<qrnpublic::RetCode>(), static_cast<std::int64_t>(qrnpublic::RetCode::OK)));
}

bool PyScanResult::hasRecords() {
    return truth(ret_.attr("RetData"));
}

List PyScanResult::take() {
    // Remembers RetData so a later append() adds to the same list, which means take() must be
    // called before append().
    list_ = ret_.attr("RetData");
    return PyRecordList(list_).take();
}

void PyScanResult::append(const std::string& record) {
    PyRecordList(list_).append(record);
}

List PyRecordList::take() {
    List records;
    // Records are copied out first and the Python list is then cleared, so a second take() returns
    // nothing new.
    for (nb::handle record : Items(list_)) records.push_back(keepValue(record));
    list_.attr("clear")();
    return records;
}

void PyRecordList::append(const std::string& record) {
    list_.attr("append")(pyText(record));
}

frontdesk::ScanResultPtr PyScanner::scan(const Value& mode, const Value& interface) {
    return std::make_shared<PyScanResult>(callback_(toPython(mode), toPython(interface)));
}

// ---- state ------------------------------------------------------------------------------------

PyState::PyState(nb::handle self) : fields_(fields(self)) {}
PyState::~PyState() = default;

Value PyState::get(Field field) {
    // ScanInfo is converted into plain data; every other field stays a reference to the Python
    // object.
    nb::object value = fields_[nameOf(field)];
    // The scan information is data the service reads; every other field passes through as the
    // object it is.
    return field == Field::ScanInfo ? toValue(value) : held(value);
}

void PyState::set(Field field, const Value& value) {
    fields_[nameOf(field)] = toPython(value);
}

std::optional<Value> PyState::scanInfoEntry(const Value& sn) {
    nb::object info = fields_[nameOf(Field::ScanInfo)];
    // Anything but a dict is converted as get() converts it, for the core's refusal.
    if (!PyDict_Check(info.ptr())) frontdesk::refuseScanInfo(toValue(info));
    nb::object key = toPython(sn);
    // Null with no error set means no entry for this serial, which is returned as nullopt.
    PyObject* entry = PyDict_GetItemWithError(info.ptr(), key.ptr());  // borrowed
    if (!entry) {
        if (PyErr_Occurred()) throw nb::python_error();
        return std::nullopt;
    }
    return toValue(nb::borrow(entry));
}

bool PyState::isWebClient() {
    // Testing contains() first makes a missing key count as not a web client.
    return fields_.contains("web_client_id") && truth(fields_["web_client_id"]);
}

frontdesk::ServiceLog* PyState::log() {
    if (!log_) {
        // A borrowed lookup that gives null when the key is missing; the wrapper is then built
        // once and reused until makeLog resets it.
        PyObject* logger = PyDict_GetItemString(fields_.ptr(), kLogger);
        if (!logger) return nullptr;
        log_ = std::make_unique<PyLog>(logger);
    }
    return log_.get();
}

void PyState::makeLog(const std::string& name, const Value& user) {
    nb::module_ logging = nb::module_::import_("logging");
    nb::object logger = logging.attr("getLogger")(pyText(name));
    // A non-None user wraps the logger in a LoggerAdapter whose extra holds {"user": user}.
    if (!user.isNone()) {
        nb::dict extra;
        extra["user"] = toPython(user);
        logger = logging.attr("LoggerAdapter")(logger, extra);
    }
    fields_[kLogger] = logger;
    // Dropping the cached PyLog makes the next log() wrap the new logger.
    log_.reset();
}

frontdesk::LinkService* PyState::link() {
    if (!link_) {
        PyObject* comm = PyDict_GetItemString(fields_.ptr(), kComm);
        if (!comm) return nullptr;
        // Chosen once per stored object: the library's own services are reached in C++, and
        // anything else is reached by name.
        link_ = linkServiceOf(nb::borrow(comm));
    }
    return link_.get();
}

void PyState::makeLocalLink() {
    // LinkHub is read from the module namespace, so a class a script has put there is built
    // instead, and link() then wraps it through PyLink.
    fields_[kComm] = moduleName("LinkHub")();
    link_.reset();
}

void PyState::makeWebLink(const Value& webCallback, const Value& webClientId) {
    fields_[kComm] = makeWebService(moduleName("QRNWebCommService"), toPython(webCallback),
                                    toPython(webClientId));
    link_.reset();
}

frontdesk::DeviceMap* PyState::devices() {
    if (!devices_) {
        PyObject* map = PyDict_GetItemString(fields_.ptr(), kDeviceList);
        if (!map) return nullptr;
        devices_ = std::make_unique<PyDeviceMap>(nb::borrow(map));
    }
    return devices_.get();
}

void PyState::makeDeviceMap() {
    // A new empty dict replaces the old map, and the cached wrapper is dropped so devices() wraps
    // the new one.
    fields_[kDeviceList] = nb::dict();
    devices_.reset();
}

Value PyState::savedState() {
    // Only a shallow copy is made, so the live fields keep their link. pop with a None default
    // allows the link to be absent.
    nb::dict state = nb::borrow<nb::dict>(fields_.attr("copy")());
    state.attr("pop")(kComm, nb::none());
    return held(state);
}

}  // namespace quelvor::bindings::frontdesk_py
