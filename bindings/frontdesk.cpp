// quelvor.frontdesk: FrontDesk, the object a script creates to reach the system.
//
// The service's decisions are core code (core/frontdesk: service.h, forwarding.h); this file
// converts arguments and results and keeps what must stay Python: the fields live in the
// instance dictionary under the names a script sees (`running`, `_FrontDesk__deviceList`, ...),
// which is what a saved state holds; device objects of any registered class, the module's
// names a script may replace and the web callbacks are reached through the collaborators of
// frontdesk_collaborators.h; a name the service does not define is forwarded by name.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <utility>

#include "QRNPublic.h"
#include "commonkit.h"
#include "frontdesk/forwarding.h"
#include "frontdesk/service.h"
#include "frontdesk_collaborators.h"
#include "linkhub/common.h"
#include "support/binding.h"
#include "support/blocking.h"
#include "support/coerce.h"
#include "support/device_class.h"
#include "support/device_lock_py.h"
#include "support/enums_py.h"
#include "support/errors_py.h"
#include "support/exit_gate_py.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using namespace frontdesk_py;
using commonkit::RetPtr;

namespace {

struct FrontDesk {};

// A name looked up on the service that the service does not define.
struct Forwarder {
    nb::object service;
    nb::str name;
};

// The state a PyService works on, made before the core service that refers to it.
struct PyStateHolder {
    explicit PyStateHolder(nb::handle self) : state(self) {}
    PyState state;
};

// The core service over one FrontDesk object. DeInitDev, when the service removes devices
// itself (scans, teardown), is called by name on the object, so a script's subclass that
// replaces it is used.
class PyService : private PyStateHolder, public frontdesk::Service {
public:
    explicit PyService(nb::handle self)
        : PyStateHolder(self), Service(state, host(), factory()), self_(self) {}

    static PyHost& host() {
        static PyHost* h = new PyHost();
        return *h;
    }
    static PyDeviceFactory& factory() {
        static PyDeviceFactory* f = new PyDeviceFactory();
        return *f;
    }

protected:
    void deInitDevAsCalled(const Value& sn) override { self_.attr("DeInitDev")(toPython(sn)); }

private:
    nb::handle self_;
};

nb::object pyResult(const RetPtr& ret) {
    return nb::cast(ret);
}

// os.fspath(obj) as text; TypeError as Python gives it for anything else.
std::string pathText(nb::handle obj) {
    nb::object p = nb::module_::import_("os").attr("fspath")(obj);
    if (!nb::isinstance<nb::str>(p))
        throw TypeError(
            "argument should be a str or an os.PathLike object where __fspath__ "
            "returns a str, not '" +
            typeName(p) + "'");
    return fsPathOf(p);
}

// A path argument that may be None, converted when the service reads it.
frontdesk::PathArg pathArg(nb::handle obj) {
    return [obj]() -> std::optional<std::string> {
        if (obj.is_none()) return std::nullopt;
        return pathText(obj);
    };
}

// A folder name given by the caller joined to the root as the platform's path join does it
// (with the join's own refusal of a name that is no path text).
std::function<std::string(const std::string&)> joinedTo(nb::handle name) {
    return [name](const std::string& root) {
        return pathText(nb::module_::import_("os").attr("path").attr("join")(pyText(root), name));
    };
}

std::int64_t devTypeArgument(nb::handle dev_type) {
    return truncatedInt64Of(dev_type, Arg("initDev", "dev_type").expecting("int"));
}

// ---- operations -------------------------------------------------------------------------------

void construct(nb::handle self, nb::handle web_callback, nb::handle web_client_id,
               nb::handle working_root) {
    frontdesk::ConstructRequest request;
    request.webCallback = held(web_callback);
    request.webClientId = held(web_client_id);
    request.webClient = truth(web_client_id);
    request.workingRoot = pathArg(working_root);
    PyService(self).construct(request);
}

nb::object setRootDirectory(nb::handle self, nb::handle base_dir, nb::handle files_dir_name,
                            nb::handle log_dir_name) {
    frontdesk::FolderRequest request{pathArg(base_dir), joinedTo(files_dir_name),
                                     joinedTo(log_dir_name)};
    return pyResult(PyService(self).setRootDirectory(request));
}

nb::object scanDevices(nb::handle self, nb::handle interface, nb::handle callback,
                       nb::handle keepDevs) {
    if (!nb::isinstance<nb::list>(keepDevs))
        throw TypeError("scanDevices() argument 'keepDevs' must be list, not " +
                        typeName(keepDevs));
    PyScanner scanner(callback);
    frontdesk::ScanRequest request;
    request.interface = [interface]() {
        if (nb::isinstance<nb::int_>(interface))
            return toValue(pyEnumType(support::infoOf<qrnpublic::DevInterface>())(interface));
        return keepValue(interface);
    };
    // A callback that counts as true makes the scan a web scan.
    request.callback = truth(callback) ? &scanner : nullptr;
    request.keep = [keepDevs](const Value& sn) {
        return keepDevs.attr("__contains__")(toPython(sn)).equal(nb::bool_(true));
    };
    frontdesk::ScanResultPtr result = PyService(self).scanDevices(request);
    return scanResultObject(*result);
}

nb::object getScanInfo(nb::handle self, nb::handle sn, nb::handle filter) {
    // A key the scan map cannot hold is refused as a dict look-up refuses it.
    if (!sn.is_none() && PyObject_Hash(sn.ptr()) == -1) throw nb::python_error();
    return pyResult(
        PyService(self).getScanInfo(keepShown(sn), exactMember<qrnpublic::ScanFilter>(filter)));
}

nb::object initDev(nb::handle self, nb::handle sn, nb::handle address, nb::handle dev_type,
                   nb::handle is_custom_calibration) {
    frontdesk::InitRequest request;
    request.sn = requireText(sn, "initDev", "sn");
    request.address = requireText(address, "initDev", "address");
    request.devType = devTypeArgument(dev_type);
    request.isCustomCalibration = truth(is_custom_calibration);
    return toPython(PyService(self).initDev(request));
}

// ---- destruction ------------------------------------------------------------------------------

// The instance deallocator of the binding layer runs no finaliser of its own, so the service's
// deallocator runs the teardown first (as the interpreter does for a class with __del__) and
// then hands the object to the binding layer's deallocator.
destructor bindingDealloc = nullptr;

void finalizeService(PyObject* self) {
    PyObject *type, *value, *trace;  // an error being handled when the service goes away
    PyErr_Fetch(&type, &value, &trace);
    try {
        PyService(self).teardown();
    } catch (const std::exception&) {
        // Reading the instance dictionary failed while the interpreter shuts down: nothing to
        // tear down, and a finaliser never raises.
    } catch (const support::Interrupted&) {
        // Likewise for an interrupt that arrived during the teardown.
    }
    PyErr_Restore(type, value, trace);
}

void deallocService(PyObject* self) {
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return;  // the teardown kept it alive
    bindingDealloc(self);
}

void setState(nb::handle self, nb::handle state) {
    if (!nb::isinstance<nb::dict>(state))
        throw TypeError("a saved service state is a dict, not " + typeName(state));
    for (auto [k, v] : nb::borrow<nb::dict>(state))
        if (!nb::isinstance<nb::str>(k)) throw TypeError("field names of a saved state are str");
    nb::dict f = fields(self);
    f.clear();
    f.update(nb::borrow<nb::dict>(state));
}

// ---- forwarding -------------------------------------------------------------------------------

// Interned Python texts for the forwarding path, which runs on every device call.
struct ForwardKeys {
    nb::str logger{kLogger};
    nb::str devices{kDeviceList};
    nb::str sn{"sn"};
};

// Made when the module is bound and kept for the life of the process: the interpreter may
// still call a forwarder while the extension's statics are being destroyed.
const ForwardKeys* gForwardKeys = nullptr;

const ForwardKeys& forwardKeys() {
    return *gForwardKeys;
}

// bool(sn), without a call for the usual serial number, a str.
bool counts(PyObject* sn) {
    if (PyUnicode_CheckExact(sn)) return PyUnicode_GET_LENGTH(sn) > 0;
    return truth(sn);
}

// One forwarded call: the caller's arguments as received, taken apart as the core's plan says,
// and the device and operation looked up as Python looks them up. Every device call passes
// through here, so objects the call's own arguments and the instance dictionary keep alive are
// used without references of their own.
class PyForwardedCall final : public frontdesk::ForwardedCall {
public:
    PyForwardedCall(const Forwarder& fw, PyObject* fields, PyObject* args, PyObject* kwargs,
                    support::ThreadMarks& marks)
        : fw_(fw),
          marks_(marks),
          fields_(fields),
          args_(args),
          kwargs_(kwargs && PyDict_GET_SIZE(kwargs) > 0 ? kwargs : nullptr),
          argv_(&PyTuple_GET_ITEM(args, 0)),
          nargs_(PyTuple_GET_SIZE(args)) {}

    std::string operationName() override { return textOf(fw_.name); }
    std::size_t positionalCount() override { return static_cast<std::size_t>(nargs_); }
    bool hasKeywordSn() override {
        if (!kwargs_) return false;
        const int found = PyDict_Contains(kwargs_, forwardKeys().sn.ptr());
        if (found < 0) throw nb::python_error();
        return found == 1;
    }
    std::string positionalText() override { return strOf(args_); }
    std::string keywordText() override { return kwargs_ ? strOf(kwargs_) : std::string("{}"); }

    bool takeSerialNumber(const frontdesk::ArgumentPlan& plan) override {
        sn_ = Py_None;
        if (plan.sn == frontdesk::SnSource::Positional) sn_ = argv_[0];
        if (plan.dropFirstPositional) {
            ++argv_;
            --nargs_;
        }
        if (plan.sn == frontdesk::SnSource::Keyword) {
            // The remaining keywords without sn, in a copy of the caller's.
            keywords_ = nb::steal(PyDict_Copy(kwargs_));
            if (!keywords_.is_valid()) throw nb::python_error();
            keywordSn_ = keywords_.attr("pop")(forwardKeys().sn);
            sn_ = keywordSn_.ptr();
        }
        return counts(sn_);
    }
    std::string serialNumberText() override { return strOf(sn_); }

    bool findDevice() override {
        // A look-up again, after the device was removed or replaced: what the first found goes.
        Py_CLEAR(operation_);
        entryDevice_ = nullptr;
        device_ = lookUpDevice();
        // Held for the call: looking the operation up, waiting for the device's lock or the
        // operation itself may take it out of the map.
        deviceRef_ = nb::borrow(device_);
        return device_ != nullptr;
    }

    // Only a missing attribute means the device lacks the operation; any other error raised
    // while looking it up (a failing property, say) is an error of the call.
    bool findOperation() override {
        // A device's command entry, called with positional arguments only: the entry is run
        // straight on the device, without the look-up and the entry object it would make.
        PyObject* keywords = keywords_.is_valid() ? keywords_.ptr() : kwargs_;
        if (!(keywords && PyDict_GET_SIZE(keywords) > 0) &&
            (entryDevice_ = commandEntryTarget(device_, fw_.name.ptr())))
            return true;
        operation_ = PyObject_GetAttr(device_, fw_.name.ptr());
        if (operation_) return true;
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return false;
    }

    // The lock is the one the operation takes as it starts (which it then takes once more, as
    // the holder): taken here, the map can be looked at once the lock is had.
    bool holdDevice() override {
        support::ReentrantLock* lock =
            entryDevice_ ? &entryDevice_->operationLock() : lockTakenBy(operation_);
        if (!lock) return true;
        const bool free = lock->tryLock(&marks_);
        if (!free) lock->lock(&marks_);
        held_ = lock;
        // A command entry found free needs no second look: since the device was looked up,
        // nothing ran that could let another thread in (the entry's look-up runs no Python
        // code and makes no object). An operation's look-up may (a bound method is made).
        if ((free && entryDevice_) || lookUpDevice() == device_) return true;
        letGo();
        return false;
    }

    void invoke() override {
        if (entryDevice_) return invokeEntry();
        PyObject* out;
        PyObject* keywords = keywords_.is_valid() ? keywords_.ptr() : kwargs_;
        if (keywords && PyDict_GET_SIZE(keywords) > 0) {
            const Py_ssize_t total = PyTuple_GET_SIZE(args_);
            nb::object rest = nb::steal(PyTuple_GetSlice(args_, total - nargs_, total));
            if (!rest.is_valid()) throw nb::python_error();
            out = PyObject_Call(operation_, rest.ptr(), keywords);
        } else {
            // The remaining positional arguments straight from the caller's tuple.
            out = PyObject_Vectorcall(operation_, argv_, static_cast<size_t>(nargs_), nullptr);
        }
        if (!out) throw nb::python_error();
        result_ = out;
    }

    // The entry as the entry object's call runs it, its failures as the Python errors that
    // call raises; the device held meanwhile, as the entry object would hold it.
    void invokeEntry() {
        try {
            support::ReentrantHold hold(&entryDevice_->operationLock());
            List values;
            values.reserve(static_cast<std::size_t>(nargs_));
            for (Py_ssize_t i = 0; i < nargs_; ++i) values.push_back(toValue(argv_[i]));
            result_ = newRetType(entryDevice_->sendEntry(textOf(fw_.name), values)).release().ptr();
        } catch (...) {
            setPythonErrorFromCurrent();
            throw nb::python_error();
        }
    }

    // The operation's result (a new reference), or null when it did not run.
    PyObject* takeResult() { return std::exchange(result_, nullptr); }
    ~PyForwardedCall() override {
        // Let go before the references: the last one may be the device's, whose lock it is.
        letGo();
        Py_XDECREF(operation_);
        Py_XDECREF(result_);
    }

private:
    // The device the map holds for the serial number, or null.
    PyObject* lookUpDevice() {
        PyObject* devices = PyDict_GetItemWithError(fields_, forwardKeys().devices.ptr());
        if (!devices) {
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, forwardKeys().devices.ptr());
            throw nb::python_error();
        }
        PyObject* device = PyDict_GetItemWithError(devices, sn_);
        if (!device && PyErr_Occurred()) throw nb::python_error();
        return device;
    }

    void letGo() {
        if (held_) std::exchange(held_, nullptr)->unlock(&marks_);
    }

    const Forwarder& fw_;
    support::ThreadMarks& marks_;
    PyObject* fields_;
    PyObject* args_;
    PyObject* kwargs_;  // null when there are no keyword arguments
    PyObject* const* argv_;
    Py_ssize_t nargs_;
    PyObject* sn_ = Py_None;
    nb::object keywords_;         // the keywords without sn, when sn was one of them
    nb::object keywordSn_;        // sn given as a keyword
    PyObject* device_ = nullptr;  // the device found, held by deviceRef_
    nb::object deviceRef_;
    PyObject* operation_ = nullptr;          // a new reference
    qrndev::Device* entryDevice_ = nullptr;  // the device whose command entry is called
    PyObject* result_ = nullptr;
    support::ReentrantLock* held_ = nullptr;  // the device's lock, held for the call
};

PyObject* forward(const Forwarder& fw, PyObject* args, PyObject* kwargs,
                  support::ThreadMarks& marks) {
    nb::dict f = fields(fw.service);
    std::optional<PyLog> log;
    if (PyObject* logger = PyDict_GetItemWithError(f.ptr(), forwardKeys().logger.ptr()))
        log.emplace(logger);
    else if (PyErr_Occurred())
        throw nb::python_error();
    PyForwardedCall call(fw, f.ptr(), args, kwargs, marks);
    if (RetPtr failure = frontdesk::forwardCall(call, log ? &*log : nullptr, PyService::host()))
        return pyResult(failure).release().ptr();
    return call.takeResult();
}

// The call slot of a forwarder: straight from the interpreter's call, without the binding
// layer's argument matching, since every forwarded device call passes through it.
PyObject* forwarderCall(PyObject* self, PyObject* args, PyObject* kwargs) {
    CallDoor door(self, args, kwargs);
    if (door.refused()) return nullptr;
    try {
        return forward(*nb::inst_ptr<Forwarder>(self), args, kwargs, door.marks());
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const Error& e) {
        nb::object exc = pyException(e);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    } catch (...) {
        // An interruption, the exit's refusal, or a failure of the C++ library in Python's words.
        setPythonErrorFromCurrent();
    }
    return nullptr;
}

PyType_Slot forwarderSlots[] = {{Py_tp_call, (void*)forwarderCall}, {0, nullptr}};

}  // namespace

namespace {

constexpr const char* kFrontDeskDoc =
    "The service object: working folders, scanning, device creation, and every device "
    "operation by serial number.\n\n"
    "FrontDesk(web_callback=None, web_client_id=None, working_root=None)\n\n"
    "Own operations: setRootDirectory, getRootDirectory, queryQuelvorVer, scanDevices, "
    "getScanInfo, initDev, DeInitDev, getDeviceConnection.\n\n"
    "Forwarding: any other operation name is a device operation, called with the device's "
    "serial number first (or as the keyword sn) and then that operation's own arguments: "
    "fd.setOperatingFreq(sn, 28.0) calls setOperatingFreq(28.0) on the device created by "
    "initDev(sn, ...) and gives its result. A call that cannot be forwarded gives "
    "ERROR_GET_SN (no serial number, or no device of that serial number), "
    "ERROR_METHOD_NOT_FOUND (the device has no such operation) or ERROR (the operation "
    "raised; the exception is logged). See each device class for its operations.";

}  // namespace

void bindFrontdesk(nb::module_& m) {
    gForwardKeys = new ForwardKeys();
    PyLog::prepare();
    prepareLinkServices();
    // Every forwarded call makes one: the objects are kept for reuse.
    nb::class_<Forwarder>(m, "_Forwarder", nb::type_slots(forwarderSlots), nb::pooled())
        .def_ro("name", &Forwarder::name, QUELVOR_ACCESSORS(Forwarder, "name"))
        .def("__repr__",
             [](const Forwarder& fw) { return "<forwarded operation " + strOf(fw.name) + ">"; });

    // One list, made once, that every scanDevices call without keepDevs shares (the default
    // keeps it).
    nb::list sharedKeepDevs;
    nb::object lan = pyEnumMember(support::infoOf<qrnpublic::DevInterface>(),
                                  static_cast<std::int64_t>(qrnpublic::DevInterface::LAN));
    nb::object all = pyEnumMember(support::infoOf<qrnpublic::ScanFilter>(),
                                  static_cast<std::int64_t>(qrnpublic::ScanFilter::ALL));

    nb::class_<FrontDesk> cls(m, "FrontDesk", nb::dynamic_attr(), kFrontDeskDoc);
    cls.def(
           "__init__",
           [](nb::pointer_and_handle<FrontDesk> v, nb::handle web_callback,
              nb::handle web_client_id, nb::handle working_root) {
               new (v.p) FrontDesk();
               nb::inst_mark_ready(v.h);
               construct(v.h, web_callback, web_client_id, working_root);
           },
           nb::sig(
               "def __init__(self, web_callback: typing.Callable[..., typing.Any] | None = None, "
               "web_client_id: str | None = None, working_root: str | os.PathLike[str] | None "
               "= None) -> None"),
           "web_callback"_a.none() = nb::none(), "web_client_id"_a.none() = nb::none(),
           "working_root"_a.none() = nb::none(),
           "Starts the service: the working root (default the current folder) with its \"files\" "
           "and \"quelvor_log\" folders, the logging configuration and the link service "
           "(with web_callback, the web front end's; a non-empty web_client_id makes every "
           "device connection a web hand-over).")
        .def("__reduce__",
             [](nb::handle_t<FrontDesk> self) {
                 return nb::make_tuple(self.type(), nb::tuple(), self.attr("__getstate__")());
             })
        .def("__del__",
             [](nb::handle_t<FrontDesk> self) {
                 // An object never built (a script's __init__ that did not call FrontDesk's)
                 // has nothing to tear down.
                 if (nb::inst_ready(self)) PyService(self).teardown();
             })
        .def("__getstate__", [](nb::handle self) { return toPython(PyService(self).saveState()); })
        .def(
            "__setstate__", [](nb::handle self, nb::handle state) { setState(self, state); },
            "state"_a.none())
        .def("__dealloc__", [](nb::handle self) { PyService(self).markStopped(); })
        .def("__getattr__",
             [](nb::handle self, nb::str name) { return Forwarder{nb::borrow(self), name}; })
        .def(
            "_createDirectory",
            [](nb::handle self, nb::handle directory) {
                return PyService(self).createDirectory(pathText(directory));
            },
            "directory"_a.none())
        .def(
            "queryQuelvorVer",
            [](nb::handle self) { return pyResult(PyService(self).queryQuelvorVer()); },
            nb::sig("def queryQuelvorVer(self) -> quelvor.commonkit.RetType"),
            "The library version. RetData: the version text (OK).")
        .def(
            "_setWebCallback",
            [](nb::handle self, nb::handle cb) { PyService(self).setWebCallback(held(cb)); },
            "web_callback"_a.none())
        .def("setRootDirectory", &setRootDirectory,
             nb::sig("def setRootDirectory(self, base_dir: str | os.PathLike[str] | None = None, "
                     "files_dir_name: str = 'files', log_dir_name: str = 'quelvor_log') -> "
                     "quelvor.commonkit.RetType"),
             "base_dir"_a.none() = nb::none(), "files_dir_name"_a.none() = "files",
             "log_dir_name"_a.none() = "quelvor_log",
             "Sets the working root and creates its folders.\n\n"
             "base_dir: the root folder (made absolute; None: the current folder); "
             "files_dir_name, log_dir_name: the table-file and log folders inside it (an "
             "absolute path is used as it is).\n"
             "Returns OK with RetData as getRootDirectory gives it, or ERROR when a folder "
             "cannot be created or set.")
        .def(
            "getRootDirectory",
            [](nb::handle self) { return pyResult(PyService(self).getRootDirectory()); },
            nb::sig("def getRootDirectory(self) -> quelvor.commonkit.RetType"),
            "The working folders. RetData (OK): {\"root_directory\": path, \"files_dir\": path, "
            "\"log_dir\": path}.")
        .def("scanDevices", &scanDevices,
             nb::sig("def scanDevices(self, interface: quelvor.QRNPublic.DevInterface | int = "
                     "quelvor.QRNPublic.DevInterface.LAN, callback: typing.Callable[..., "
                     "quelvor.commonkit.RetType] | None = None, keepDevs: list[str] = []) -> "
                     "quelvor.commonkit.RetType"),
             "interface"_a.none() = lan, "callback"_a.none() = nb::none(),
             "keepDevs"_a.none() = sharedKeepDevs,
             "Finds devices and remembers what was found (see getScanInfo). Every device "
             "created before is removed first (with a callback: all but those in keepDevs): "
             "create them again with initDev (until then the service knows no device of their "
             "serial number).\n\n"
             "interface: a DevInterface member, a combination of members (LAN, COMPORT, USB) or "
             "its integer value.\n"
             "callback: None, or a web scan: called with (ScanMode.SCAN_NORMAL, interface), it "
             "gives a RetType whose RetData is a list of scan records.\n"
             "keepDevs: serial numbers whose devices a web scan keeps.\n"
             "Returns the scan's result; RetData: the records found, each \"sn,address,type\" "
             "(type as a decimal integer) with \",DFU\" appended for a device in boot-loader "
             "mode. ERROR_SCAN (\"Can not found any device\", followed by what the interfaces "
             "reported) when nothing was found; when one interface failed while another found "
             "devices, the failing interface's code with the records found.")
        .def("getScanInfo", &getScanInfo,
             nb::sig("def getScanInfo(self, sn: str | None = None, filter: "
                     "quelvor.QRNPublic.ScanFilter | int = quelvor.QRNPublic.ScanFilter.ALL) -> "
                     "quelvor.commonkit.RetType"),
             "sn"_a.none() = nb::none(), "filter"_a.none() = all,
             "What the last scan found.\n\n"
             "sn: one device's serial number, or None for all.\n"
             "filter: a ScanFilter member (ALL, NONE, NORMAL, DFU) or its value.\n"
             "Returns OK with RetData {sn: (address, device-type integer, in boot-loader mode)}, "
             "or ERROR_SCAN when the serial number was not found (\"CAN NOT find key:'...' from "
             "scan result\").")
        .def("initDev", &initDev,
             nb::sig("def initDev(self, sn: str, address: str = '', dev_type: "
                     "quelvor.qrndev.device.QRNDevType | int = -1, is_custom_calibration: bool = "
                     "False) -> quelvor.commonkit.RetType"),
             "sn"_a.none(), "address"_a.none() = "", "dev_type"_a.none() = -1,
             "is_custom_calibration"_a.none() = false,
             "Connects a device and creates its object, kept under its serial number for the "
             "forwarded operations.\n\n"
             "sn: the serial number.\n"
             "address: the device's address (IP address, serial port); with a known dev_type "
             "the device is created directly, without a scan. Empty: address and type come "
             "from the last scan.\n"
             "dev_type: a QRNDevType member or its integer value (another number is truncated).\n"
             "is_custom_calibration: the device's tables are the caller's own.\n"
             "Returns the device's start-up result (its _instanceInit); OK with a message when "
             "the last scan found it and a device of that serial number exists already; "
             "ERROR_SCAN (\"CAN NOT find key:'...' from scan result\") when the last scan did "
             "not find it; ERROR_INIT_OBJECT (\"Dev init exception\") when the device object "
             "cannot be made (a scanned type that no class drives, say; the trace in that "
             "\"FrontDesk\" error record says why); ERROR_DISCONNECT (\"Fail to connect "
             "device: ...\") when the connection cannot be made. A dev_type given with an "
             "address that is no QRNDevType value raises ValueError (\"777 is not a valid "
             "QRNDevType\").")
        .def(
            "DeInitDev",
            [](nb::handle self, nb::handle sn) {
                return pyResult(PyService(self).deInitDev(keepShown(sn)));
            },
            nb::sig("def DeInitDev(self, sn: str) -> quelvor.commonkit.RetType"), "sn"_a.none(),
            "Removes a device: closes its link (a web device's front end is told "
            "\"disconnect\") and forgets its object, once an operation of it running in another "
            "thread has ended. Returns OK, or ERROR_GET_SN for an unknown serial number (also "
            "one whose device another thread removed while this call waited).")
        .def(
            "getDeviceConnection",
            [](nb::handle self, nb::handle sn) {
                return pyResult(PyService(self).getDeviceConnection(keepShown(sn)));
            },
            nb::sig("def getDeviceConnection(self, sn: str) -> quelvor.commonkit.RetType"),
            "sn"_a.none(),
            "A device's connection object. Returns OK with RetData the connection (a "
            "DevConnection), or ERROR_GET_SN for an unknown serial number.")
        .def(
            "_parseScanedResult",
            [](nb::handle self, nb::handle dev_list) {
                PyRecordList records(dev_list);
                return toPython(PyService(self).parseScanned(records));
            },
            "dev_list"_a.none())
        .def(
            "_testDoc",
            [](nb::handle_t<FrontDesk>, nb::handle, nb::handle) {
                return pyEnumMember(support::infoOf<qrnpublic::DevInterface>(),
                                    static_cast<std::int64_t>(qrnpublic::DevInterface::LAN));
            },
            "sn"_a.none(), "args"_a.none());

    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    bindingDealloc = type->tp_dealloc;
    type->tp_dealloc = deallocService;
    type->tp_finalize = finalizeService;
}

}  // namespace quelvor::bindings
