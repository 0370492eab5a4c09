// quelvor.qrndev.device: the device base Device, the start-up states, the custom-calibration
// guard and the device-type registry's look-up (getDevClassInfo). Python classes may derive from
// Device: their _initDevCmd and _instanceInit take the place of the base's, and command-table
// entries are callable by their key on any device object (a real method of the same name wins).
//
// Methods are bound with qualified calls (d.Device::initDevCmd()), so that super() from a
// Python override reaches the base's code and not the override again.
#include "qrndev/device.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/trampoline.h>

#include <typeinfo>

#include "linkhub/common.h"
#include "linkhub/web.h"
#include "qrndev/device_py.h"
#include "support/coerce.h"
#include "support/device_class.h"
#include "support/doc_texts.h"
#include "support/errors_py.h"
#include "support/gc_py.h"
#include "support/gil.h"
#include "support/instances_py.h"
#include "support/sequence_py.h"
#include "support/text_py.h"

namespace quelvor::bindings {

using commonkit::RetPtr;
using commonkit::RspType;
using commonkit::VER;
using qrndev::CommandTable;
using qrndev::Device;
using qrndev::DevInitState;
using support::List;
using support::Value;

namespace {

// Python subclasses of Device are built as this type. It sends the three overridable virtuals to
// their Python methods and reports the Python class name as its type name.
class PyDevice : public Device {
public:
    // The 3 must cover the number of QUELVOR_OVERRIDE hooks below, so a new hook needs this count
    // raised too.
    NB_TRAMPOLINE(Device, 3);

    // The Python-side name is _initDevCmd, not the C++ name: a subclass overrides it under that
    // name.
    void initDevCmd() override { QUELVOR_OVERRIDE("_initDevCmd", initDevCmd); }
    RetPtr instanceInit(bool isCustomCalibration) override {
        QUELVOR_OVERRIDE("_instanceInit", instanceInit, isCustomCalibration);
    }
    RetPtr queryFWVer() override { QUELVOR_OVERRIDE("queryFWVer", queryFWVer); }
    // This is the Python class name that constructAt stores, so a script's subclass is named as
    // itself, not as "Device".
    std::string typeName() const override { return pyTypeName_; }
    // This stays "Device" only until constructAt overwrites it for a Python-derived instance.
    std::string pyTypeName_ = "Device";
};

// The live view of a device's command table that scripts read and edit as _cmd_list.
struct CommandTableView {
    // The view holds the device object, not the table. Each access fetches cmdList() again, so
    // edits land in the device's own table, and the reference keeps the device alive as long as
    // the view.
    nb::object device;
    CommandTable& table() const { return nb::cast<Device&>(device).cmdList(); }
};

// An unsupported entry reads as None, and a supported one as (command, reply kind). setEntry takes
// the same two shapes, so items() output can be written straight back.
nb::object entryTuple(const qrndev::CommandEntry& e) {
    if (!e.supported()) return nb::none();
    return nb::make_tuple(toPython(e.command), toPython(Value(e.rspType)));
}

// None marks the key unsupported rather than removing it (removal is __delitem__). Example: ["x",
// kind] is accepted like a tuple, and ("a", "b", "c") raises ValueError "... 2 items, not 3".
void setEntry(CommandTable& table, const std::string& key, nb::handle value) {
    if (value.is_none()) {
        table.setUnsupported(key);
        return;
    }
    if (!nb::isinstance<nb::tuple>(value) && !nb::isinstance<nb::list>(value))
        throw TypeError("a command entry is (command, reply kind) or None, not " + typeName(value));
    // The borrow is made only after the tuple/list check, so len and indexing work on a real
    // sequence.
    nb::sequence seq = nb::borrow<nb::sequence>(value);
    if (nb::len(seq) != 2)
        throw ValueError("a command entry is (command, reply kind): 2 items, not " +
                         std::to_string(nb::len(seq)));
    // The command is converted before the reply kind, so a bad command is reported first. The
    // table is changed only after both conversions succeed.
    Value cmd = toValue(seq[0]);
    auto rsp = toEnum<RspType>(seq[1], "_cmd_list", "reply kind");
    table.set(key, std::move(cmd), rsp);
}

}  // namespace

// The core connection for a Python object: a web hand-over as itself (so the device knows it
// runs in web mode), a library connection as itself, anything else through its sendCmd.
std::shared_ptr<linkhub::CommandLink> linkFromPy(nb::handle obj) {
    // None gives a null link, meaning a device with no connection.
    if (obj.is_none()) return nullptr;
    std::shared_ptr<linkhub::WebConn> web;
    // The cast runs without conversion, so only an actual WebConn object matches. It is tried
    // before connectionFromPy so that a web hand-over is kept as itself and the device sees web
    // mode.
    if (nb::try_cast(obj, web, false) && web) return web;
    return connectionFromPy(obj);
}

nb::object linkToPy(const std::shared_ptr<linkhub::CommandLink>& link) {
    if (!link) return nb::none();
    // Links that wrap a Python object give that same object back, so a script's own connection
    // round-trips as itself. Links that are neither wrapped, web nor DevConnection read as None.
    if (auto* held = dynamic_cast<PyHeld*>(link.get())) return held->pyObject();
    if (auto web = std::dynamic_pointer_cast<linkhub::WebConn>(link)) return nb::cast(web);
    if (auto conn = std::dynamic_pointer_cast<linkhub::DevConnection>(link)) return nb::cast(conn);
    return nb::none();
}

// None means no interface was chosen, and the device then uses the one of its type.
std::optional<qrnpublic::DevInterface> interfaceOf(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    return toEnum<qrnpublic::DevInterface>(h, "Device", "devinterface");
}

std::int64_t typeNumberOf(nb::handle devtype) {
    // within64 rejects an integer that does not fit 64 bits, naming "devtype" in the error.
    return within64(intOf(devtype), "devtype");
}

namespace {

// The Python-facing logger of a device: the device's named logger, each line after "[sn] ".
struct DeviceLoggerView {
    std::string name;
    std::string prefix;
    // Each call asks logging.getLogger for the logger by name, so handlers and levels that a
    // script sets on that name apply at once.
    void log(const char* method, nb::handle msg, nb::args args, bool excInfo) const {
        nb::object logger = nb::module_::import_("logging").attr("getLogger")(name);
        nb::object text = nb::str(msg);
        // With arguments the message is a %-format: the prefix must not add conversions.
        std::string p = prefix;
        // logging applies %-formatting only when arguments are given. Example: with sn "A%1" and
        // args (5,), the prefix becomes "[A%%1] ", and "[A%%1] %d" % (5,) yields "[A%1] 5".
        if (nb::len(args) > 0) {
            std::string escaped;
            for (char c : p) {
                escaped.push_back(c);
                if (c == '%') escaped.push_back('%');
            }
            p = escaped;
        }
        nb::object full = nb::str(p.c_str()) + text;
        nb::dict kw;
        // Only exception() sets this, and it logs at error level (see its binding), attaching the
        // traceback of the exception being handled.
        if (excInfo) kw["exc_info"] = true;
        // logging is told to report the caller one frame further up the Python stack than its
        // default.
        kw["stacklevel"] = 2;
        logger.attr(method)(full, *args, **kw);
    }
};

// A callable that refuses the wrapped operation while the device runs on custom calibration.
struct CustomCalibrationGuard {
    // This is the wrapped operation, called unchanged when the device is not on custom
    // calibration.
    nb::object func;
};

// The name is __name__ when present, else the repr. It serves both as the guard's own __name__ and
// as the operation name passed to denyWhenCustomCalibration.
std::string qualName(nb::handle func) {
    if (nb::hasattr(func, "__name__")) return strOf(func.attr("__name__"));
    return textOf(nb::repr(func));
}

// Device's own constructor builds a Device (or, for a Python subclass, its alias); a class
// derived from a C++ family must be built by that family's constructor.
void requireDeviceStorage(nb::handle self) {
    // A Python subclass carries the C++ type of its nearest bound base.
    if (nb::type_info(self.type()) == typeid(Device)) return;
    // The storage belongs to a C++ family type, so placing a Device or PyDevice there would not
    // build the right object.
    throw TypeError(textOf(self.type().attr("__name__")) +
                    " objects are built by their own constructor, not by Device's");
}

// Makes a device object of exactly this state (pickling support).
void constructAt(nb::pointer_and_handle<Device> v, std::string sn, std::string address,
                 std::int64_t devtype, std::shared_ptr<linkhub::CommandLink> link,
                 std::optional<qrnpublic::DevInterface> interface) {
    // The check runs before either placement new, because the storage must be of Device's own
    // layout.
    requireDeviceStorage(v.h);
    // A Python subclass gets the trampoline so its overrides are reached, and it records its class
    // name for typeName().
    if (nb::inst_python_derived(v.h)) {
        auto* p = new (v.p)
            PyDevice(std::move(sn), std::move(address), devtype, std::move(link), interface);
        p->pyTypeName_ = textOf(v.h.type().attr("__name__"));
    } else {
        new (v.p) Device(std::move(sn), std::move(address), devtype, std::move(link), interface);
    }
}

}  // namespace

// This public name converts a Python connection the same way as linkFromPy: None gives no link.
std::shared_ptr<linkhub::CommandLink> deviceLinkFromPy(nb::handle connection) {
    return linkFromPy(connection);
}

// A QRNDevType member or a plain int is taken as a 64-bit type number.
std::int64_t deviceTypeFromPy(nb::handle devType) {
    return typeNumberOf(devType);
}

// None gives no interface, and anything else must convert to DevInterface.
std::optional<qrnpublic::DevInterface> deviceInterfaceFromPy(nb::handle devinterface) {
    return interfaceOf(devinterface);
}

namespace {

// Docstring shown by help(Device).
constexpr const char* kDeviceDoc =
    "Base class of every device: command table and send routine.\n\n"
    "Device(sn, address, devtype, connection, devinterface=None): sn the serial number, address "
    "the device's address text, devtype its QRNDevType value, connection its DevConnection, "
    "devinterface the DevInterface it is reached by (None: the one of its type). A device is "
    "normally made by FrontDesk.initDev.\n\n"
    "Fields: sn, address, devtype, connection, is_web_mode. An entry of the command table is "
    "also an operation of that name (one optional argument, and user_delay by name: seconds the "
    "device is given to settle after the command), giving the reply as RetType.";

// The call slot of a command entry: every call of a device's command entry by name (a script's
// dev._ping(), a forwarded call) runs here, straight from the interpreter's call without the
// binding layer's method look-up and argument matching.
PyObject* commandCallSlot(PyObject* self, PyObject* args, PyObject* kwargs) {
    // A refused call returns nullptr, the C-API's failure result, before any argument is touched.
    CallDoor door(self, args, kwargs);
    if (door.refused()) return nullptr;
    // Any C++ exception is turned into a Python error here, because none may cross the
    // interpreter's C call boundary.
    try {
        const CommandCall& c = *nb::inst_ptr<CommandCall>(self);
        // user_delay is read from the call's arguments first. The positional arguments are
        // converted afterwards.
        const double userDelay = entryUserDelay(c.key, args, kwargs);
        const Py_ssize_t n = PyTuple_GET_SIZE(args);
        // The hold is scoped to the try block, so it lasts through the send and the building of
        // the reply.
        DeviceHold hold(c.device);
        List values;
        values.reserve(static_cast<std::size_t>(n));
        // Every positional argument is converted in order, and sendEntry receives them all as one
        // list.
        for (Py_ssize_t i = 0; i < n; ++i) values.push_back(toValue(PyTuple_GET_ITEM(args, i)));
        // release() hands the new reference to the interpreter, which owns it as the call's
        // result.
        return newRetType(nb::cast<Device&>(c.device).sendEntry(c.key, values, userDelay))
            .release()
            .ptr();
    } catch (...) {
        setPythonErrorFromCurrent();
        return nullptr;
    }
}

// A PyType_Slot array must end with the {0, nullptr} entry.
PyType_Slot commandCallSlots[] = {{Py_tp_call, (void*)commandCallSlot}, {0, nullptr}};

}  // namespace

void bindDevice(nb::module_& m) {
    registerObjectType<Device>();
    // The enum members are declared in the order a device reaches the states.
    bindEnum<DevInitState>(m, "Start-up states of a device, in the order it reaches them.");
    m.attr("QRNDevType") = pyEnumType(support::infoOf<qrnpublic::QRNDevType>());

    // Every call of an entry by name makes one: the objects are kept for reuse.
    nb::class_<CommandCall> entry(m, "_CommandEntry", nb::type_slots(commandCallSlots),
                                  nb::pooled());
    // Entries are pooled, and each call by name takes one from the pool instead of allocating.
    entry
        .def_prop_ro(
            "name", [](const CommandCall& c) { return c.key; },
            QUELVOR_ACCESSORS(CommandCall, "name"))
        .def("__repr__", [](const CommandCall& c) {
            // Example: key "_ping" gives "<command entry _ping of " followed by the device's repr
            // and ">".
            return "<command entry " + c.key + " of " + textOf(nb::repr(c.device)) + ">";
        });
    // The call's one declaration, as inspect.signature, help() and the typed stubs read it.
    declareSignature(entry, entryCallSignature().c_str());

    // This is a dict-like interface over the live table. keys, items and iteration return
    // snapshots, while get/set/del act on the table directly.
    nb::class_<CommandTableView>(m, "_CommandTable")
        .def("__getitem__",
             [](const CommandTableView& v, const std::string& key) {
                 const auto* e = v.table().find(key);
                 // The message is the key's repr, as dict's KeyError shows it: key x reports 'x'.
                 if (!e) throw KeyError(nb::cast<std::string>(nb::repr(nb::str(key.c_str()))));
                 return entryTuple(*e);
             })
        .def(
            "__setitem__",
            [](const CommandTableView& v, const std::string& key, nb::handle value) {
                // Assigning None keeps the key as unsupported, and only del removes it.
                setEntry(v.table(), key, value);
            },
            "key"_a, "value"_a.none())
        .def("__delitem__",
             [](const CommandTableView& v, const std::string& key) {
                 // erase reports whether the key existed, and a missing key raises KeyError as
                 // dict does.
                 if (!v.table().erase(key))
                     throw KeyError(nb::cast<std::string>(nb::repr(nb::str(key.c_str()))));
             })
        .def("__contains__",
             [](const CommandTableView& v, nb::handle key) {
                 // A non-string key answers False instead of raising TypeError.
                 return nb::isinstance<nb::str>(key) && v.table().contains(textOf(key));
             })
        .def("__len__", [](const CommandTableView& v) { return v.table().size(); })
        .def("keys",
             [](const CommandTableView& v) {
                 // The keys come back as a list copied now, so later edits to the table do not
                 // change it.
                 nb::list out;
                 for (const auto& [k, e] : v.table().entries()) out.append(nb::str(k.c_str()));
                 return out;
             })
        .def("items",
             [](const CommandTableView& v) {
                 nb::list out;
                 for (const auto& [k, e] : v.table().entries())
                     out.append(nb::make_tuple(nb::str(k.c_str()), entryTuple(e)));
                 return out;
             })
        .def("__iter__",
             [](const CommandTableView& v) {
                 // Iteration walks a snapshot, so adding or deleting keys inside the loop does not
                 // disturb it.
                 nb::list out;
                 for (const auto& [k, e] : v.table().entries()) out.append(nb::str(k.c_str()));
                 return nb::iter(out);
             })
        .def(
            "get",
            [](const CommandTableView& v, const std::string& key, nb::handle dflt) -> nb::object {
                const auto* e = v.table().find(key);
                // The default comes back as the same object that was passed in.
                return e ? entryTuple(*e) : nb::borrow(dflt);
            },
            "key"_a, "default"_a.none().sig("None") = nb::none())
        .def("__repr__", [](const CommandTableView& v) {
            nb::dict d;
            // The repr is that of an ordinary dict built from entryTuple values, with unsupported
            // keys showing None.
            for (const auto& [k, e] : v.table().entries()) d[k.c_str()] = entryTuple(e);
            return nb::repr(d);
        });

    // Each method adds the device prefix, and only exception() attaches the current traceback.
    nb::class_<DeviceLoggerView>(m, "_DeviceLogger")
        .def_ro("name", &DeviceLoggerView::name, QUELVOR_ACCESSORS(DeviceLoggerView, "name"))
        .def("debug", [](const DeviceLoggerView& l, nb::handle msg,
                         nb::args a) { l.log("debug", msg, a, false); })
        .def("info", [](const DeviceLoggerView& l, nb::handle msg,
                        nb::args a) { l.log("info", msg, a, false); })
        .def("warning", [](const DeviceLoggerView& l, nb::handle msg,
                           nb::args a) { l.log("warning", msg, a, false); })
        .def("error", [](const DeviceLoggerView& l, nb::handle msg,
                         nb::args a) { l.log("error", msg, a, false); })
        .def("exception", [](const DeviceLoggerView& l, nb::handle msg, nb::args a) {
            l.log("error", msg, a, true);
        });

    // PyDevice is named as the alias, so a Python subclass is built as the trampoline and can
    // override the virtuals.
    nb::class_<Device, PyDevice> cls(m, "Device", nb::type_slots(deviceTypeSlots<Device>()),
                                     kDeviceDoc);
    useBareTypeName(cls);
    installCommandKeyAttributes(m, cls);
    cls.def(
           "__init__",
           [](nb::pointer_and_handle<Device> v, nb::handle sn, nb::handle address,
              nb::handle devtype, nb::handle connection, nb::handle devinterface) {
               // deviceArgs checks and converts all five arguments first, so a bad argument raises
               // before any storage is written.
               DeviceArgs a = deviceArgs("Device", sn, address, devtype, connection, devinterface);
               constructAt(v, std::move(a.sn), std::move(a.address), a.devtype, std::move(a.link),
                           a.interface);
               // The second phase runs the most derived class's _initDevCmd, which may call
               // back into the base: the object must count as built from here on.
               nb::inst_mark_ready(v.h);
               // init() runs after the object is marked ready, because it may call a Python
               // override that calls back into the base.
               v.p->init();
           },
           nb::sig("def __init__(self, sn: str, address: str, devtype: "
                   "quelvor.QRNPublic.QRNDevType | int, connection: "
                   "quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None, "
                   "devinterface: quelvor.QRNPublic.DevInterface | None = None) -> None"),
           "sn"_a.none(), "address"_a.none(), "devtype"_a.none(), "connection"_a.none(),
           "devinterface"_a.none() = nb::none())
        .def("_initDevCmd", [](Device& d) { d.Device::initDevCmd(); })
        .def(
            "_instanceInit",
            [](Device& d, nb::handle flag) { return d.Device::instanceInit(truth(flag)); },
            "is_custom_calibration"_a.none().sig("False") = false)
        .def(
            "_sendCMD",
            [](Device& d, nb::handle cmd, nb::handle rspType, nb::handle applySending) {
                // The reply kind is checked before the send, so an unknown kind raises and nothing
                // reaches the link.
                return d
                    .sendCommand(toValue(cmd), toEnum<RspType>(rspType, "_sendCMD", "rspType"),
                                 truth(applySending))
                    .toRet();
            },
            "cmd"_a.none(),
            "rspType"_a.none().sig("quelvor.commonkit._RspType.RSP_NONE") = rspNone(),
            "apply_sending"_a.none().sig("True") = true)
        .def("_invoke", [](Device& d, const std::string& key) { return d.sendEntry(key).toRet(); })
        .def(
            "queryFWVer", [](Device& d) { return d.Device::queryFWVer(); },
            nb::sig("def queryFWVer(self) -> quelvor.commonkit.RetType"),
            "Asks the device for its firmware version and keeps it for the version checks. "
            "RetData (OK): the version text. " QUELVOR_DOC_ANY_LINK_FAILURE)
        .def(
            "queryHWVer", [](Device& d) { return d.Device::queryHWVer(); },
            nb::sig("def queryHWVer(self) -> quelvor.commonkit.RetType"),
            "Asks the device for its hardware version. RetData (OK): the version text.")
        .def(
            "checkFWVersion", [](const Device& d, const VER& v) { return d.checkFWVersion(v); },
            nb::sig("def checkFWVersion(self, arg: quelvor.commonkit.VER, /) -> "
                    "quelvor.commonkit.RetType"),
            "Whether the device's firmware (as read at start-up) is at least the given VER. "
            "Returns OK, or ERROR_FW_NOT_SUPPORT (\"FW version ... is lower than the required "
            "...\").")
        .def(
            "checkHWVersion",
            [](const Device& d, nb::handle supported, const VER& check_version) {
                // Each item must already be a VER (no conversion). The error names the offending
                // item's type.
                std::vector<VER> list;
                for (nb::handle v : Taken(supported)) {
                    VER* ver = nullptr;
                    if (!nb::try_cast(v, ver, false) || !ver)
                        throw TypeError(
                            "checkHWVersion() argument 'supported' must hold VER, not " +
                            typeName(v));
                    list.push_back(*ver);
                }
                // The check passes if check_version equals one of the collected versions.
                return d.checkHWVersion(list, check_version);
            },
            nb::sig("def checkHWVersion(self, supported: list[quelvor.commonkit.VER], *, "
                    "check_version: quelvor.commonkit.VER) -> quelvor.commonkit.RetType"),
            "supported"_a, nb::kw_only(), "check_version"_a,
            "Whether check_version is one of the supported hardware versions. Returns OK, or "
            "ERROR_NOT_SUPPORT (\"HW version ... is not supported\").")
        .def("_checkState",
             [](const Device& d, nb::handle state) {
                 // The state is converted with errors naming _checkState.
                 return d.checkState(toEnum<DevInitState>(state, "_checkState", "state"));
             })
        .def("_getCurrentDevClassInfo",
             [](nb::handle_t<Device> self) {
                 // (module path, class name) of the object's own class, a script's subclass too.
                 nb::handle cls = self.type();
                 // The class is read from the object, so a subclass defined in a script reports
                 // its own module and name.
                 return nb::make_tuple(cls.attr("__module__"), cls.attr("__name__"));
             })
        .def_prop_rw(
            "_cmd_list",
            [](nb::handle_t<Device> self) { return CommandTableView{nb::borrow(self)}; },
            [](Device& d, nb::handle mapping) {
                // The new table is filled completely before the assignment. A bad entry raises
                // while the device's table is still unchanged.
                CommandTable& t = d.cmdList();
                CommandTable fresh;
                for (nb::handle key : Taken(mapping)) setEntry(fresh, utf8Of(key), mapping[key]);
                t = std::move(fresh);
            },
            QUELVOR_ACCESSORS(Device, "_cmd_list"), nb::arg("value").none())
        .def_prop_ro(
            "sn", [](const Device& d) { return d.sn(); }, QUELVOR_ACCESSORS(Device, "sn"))
        .def_prop_ro(
            "address", [](const Device& d) { return d.address(); },
            QUELVOR_ACCESSORS(Device, "address"))
        .def_prop_ro(
            "devtype", [](const Device& d) { return d.devtype(); },
            QUELVOR_ACCESSORS(Device, "devtype"))
        .def_prop_rw(
            "connection", [](const Device& d) { return linkToPy(d.connection()); },
            [](Device& d, nb::handle conn) { d.setConnection(deviceLinkFromPy(conn)); },
            QUELVOR_DECLARED_ACCESSORS(Device, "connection"),
            nb::for_getter(
                nb::sig("def connection(self, /) -> "
                        "quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None")),
            nb::for_setter(nb::sig(
                "def connection(self, connection: "
                "quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None, /) -> None")),
            nb::arg("connection").none())
        .def_prop_ro("is_web_mode", &Device::isWebMode, QUELVOR_ACCESSORS(Device, "is_web_mode"))
        .def_prop_ro(
            "_dev_interface",
            [](const Device& d) -> nb::object {
                // An unset interface reads as None rather than as any enum member.
                if (!d.devInterface()) return nb::none();
                return toPython(Value(*d.devInterface()));
            },
            QUELVOR_ACCESSORS(Device, "_dev_interface"))
        .def_prop_rw(
            "_dev_state", [](const Device& d) { return toPython(Value(d.devState())); },
            [](Device& d, nb::handle s) {
                d.setDevState(toEnum<DevInitState>(s, "_dev_state", "state"));
            },
            QUELVOR_ACCESSORS(Device, "_dev_state"), nb::arg("value").none())
        .def_prop_rw(
            "_is_custom_calibration", &Device::isCustomCalibration,
            [](Device& d, nb::handle v) { d.setCustomCalibration(truth(v)); },
            QUELVOR_ACCESSORS(Device, "_is_custom_calibration"), nb::arg("value").none())
        .def_prop_rw(
            "_dfu_support", &Device::dfuSupport,
            [](Device& d, nb::handle v) { d.setDfuSupport(truth(v)); },
            QUELVOR_ACCESSORS(Device, "_dfu_support"), nb::arg("value").none())
        .def_prop_rw(
            "_fw_ver", [](const Device& d) { return std::make_shared<VER>(d.fwVer()); },
            [](Device& d, const VER& v) { d.setFwVer(v); }, QUELVOR_ACCESSORS(Device, "_fw_ver"))
        .def_prop_rw(
            "_endian", &Device::endian,
            [](Device& d, nb::handle e) { d.setEndian(deviceText(e, "_endian", "value")); },
            QUELVOR_ACCESSORS(Device, "_endian"),
            nb::for_setter(nb::sig("def _endian(self, arg: str, /) -> None")),
            nb::arg("value").none())
        .def_prop_rw(
            "_cmd_ending", &Device::cmdEnding,
            [](Device& d, nb::handle e) { d.setCmdEnding(deviceText(e, "_cmd_ending", "value")); },
            QUELVOR_ACCESSORS(Device, "_cmd_ending"),
            nb::for_setter(nb::sig("def _cmd_ending(self, arg: str, /) -> None")),
            nb::arg("value").none())
        .def_prop_ro(
            "_logger",
            [](const Device& d) {
                // Example: sn "S1" gives the prefix "[S1] " in front of every line.
                return DeviceLoggerView{d.logger().logger().name(), "[" + d.sn() + "] "};
            },
            QUELVOR_ACCESSORS(Device, "_logger"))
        .def("__getstate__",
             [](nb::handle self) {
                 // The tuple layout is sn, address, devtype, conn, interface, table, state,
                 // custom, dfu, firmware text, cmd ending, __dict__. __setstate__ reads it by
                 // these positions, so both must change together.
                 const Device& d = nb::cast<const Device&>(self);
                 nb::list table;
                 for (const auto& [k, e] : d.cmdList().entries())
                     table.append(nb::make_tuple(nb::str(k.c_str()), entryTuple(e)));
                 // A wrapped Python connection, a DevConnection or None is saved as-is, and a web
                 // link is replaced just below.
                 nb::object conn = linkToPy(d.connection());
                 // A web hand-over travels as its serial number and client id; its callback
                 // stays behind, as a saved service's callbacks do.
                 if (auto web = std::dynamic_pointer_cast<linkhub::WebConn>(d.connection()))
                     conn = nb::make_tuple("_webConn", web->sn, web->webClientId);
                 // A __dict__ exists only on instances that have one, and None is saved when there
                 // is no __dict__.
                 nb::object dict = nb::hasattr(self, "__dict__")
                                       ? nb::object(nb::dict(self.attr("__dict__")))
                                       : nb::object(nb::none());
                 return nb::make_tuple(
                     d.sn(), d.address(), d.devtype(), conn,
                     d.devInterface() ? toPython(Value(*d.devInterface())) : nb::none(), table,
                     static_cast<int>(d.devState()), d.isCustomCalibration(), d.dfuSupport(),
                     d.fwVer().toText(), d.cmdEnding(), dict);
             })
        .def("__setstate__", [](nb::pointer_and_handle<Device> v, nb::tuple st) {
            // Exactly 12 items are required, matching __getstate__'s tuple.
            if (nb::len(st) != 12) throw ValueError("not a saved device state");
            nb::object conn = st[3];
            std::shared_ptr<linkhub::CommandLink> link;
            // Only the 3-tuple tagged "_webConn" is rebuilt as a web link, and any other value
            // goes through the normal connection conversion.
            if (nb::isinstance<nb::tuple>(conn) && nb::len(conn) == 3 &&
                strOf(conn[0]) == "_webConn") {
                // The web link is rebuilt with a null callback, because the callback was not
                // saved.
                link =
                    std::make_shared<linkhub::WebConn>(utf8Of(conn[1]), nullptr, utf8Of(conn[2]));
            } else {
                link = deviceLinkFromPy(conn);
            }
            // The device is placed first and marked ready. initRestored is then called in place of
            // __init__'s init().
            constructAt(v, utf8Of(st[0]), utf8Of(st[1]), int64Of(st[2], "devtype"), std::move(link),
                        interfaceOf(st[4]));
            nb::inst_mark_ready(v.h);
            Device& d = *v.p;
            d.initRestored();
            // The saved entries are written over whatever table initRestored left, one key at a
            // time.
            for (nb::handle item : Taken(st[5])) setEntry(d.cmdList(), utf8Of(item[0]), item[1]);
            // The state is saved as its integer value and cast back to the enum here.
            d.setDevState(static_cast<DevInitState>(intArg(st[6])));
            d.setCustomCalibration(truth(st[7]));
            d.setDfuSupport(truth(st[8]));
            d.setFwVer(VER(utf8Of(st[9])));
            d.setCmdEnding(utf8Of(st[10]));
            // Saved instance attributes are merged into the new object's __dict__, if it has one.
            if (!st[11].is_none() && nb::hasattr(v.h, "__dict__"))
                v.h.attr("__dict__").attr("update")(st[11]);
        });
    // (it builds the device in place: a built device is refused, as by __init__)
    buildsItsObject(cls.attr("__setstate__"));

    // dynamic_attr is needed so the instance can carry __wrapped__, __name__, __doc__ and the rest
    // set in __init__.
    nb::class_<CustomCalibrationGuard>(m, "deny_when_custom_calibration", nb::dynamic_attr(),
                                       "Refuses the wrapped device operation while the device "
                                       "runs on custom calibration.")
        .def("__init__",
             [](nb::pointer_and_handle<CustomCalibrationGuard> v, nb::handle func) {
                 new (v.p) CustomCalibrationGuard{nb::borrow(func)};
                 // The guard is marked ready before its attributes are set on the Python object.
                 nb::inst_mark_ready(v.h);
                 // The wrapper shows the wrapped operation's name and help, as a decorated
                 // function does.
                 v.h.attr("__wrapped__") = func;
                 v.h.attr("__name__") = nb::str(qualName(func).c_str());
                 v.h.attr("__doc__") = nb::getattr(func, "__doc__", nb::none());
                 // __qualname__ and __module__ are copied only when the wrapped callable has them.
                 for (const char* name : {"__qualname__", "__module__"})
                     if (nb::hasattr(func, name)) v.h.attr(name) = func.attr(name);
             })
        .def(
            "__call__",
            [](const CustomCalibrationGuard& g, nb::args args, nb::kwargs kwargs) -> nb::object {
                // The guard applies only when the first positional argument is a Device, which is
                // the case for a guard bound through __get__. Other calls go straight through.
                if (nb::len(args) > 0) {
                    Device* d = nullptr;
                    if (nb::try_cast(args[0], d, false) && d) {
                        // A non-null result is returned to the caller in place of running the
                        // operation.
                        if (RetPtr r = d->denyWhenCustomCalibration(qualName(g.func)))
                            return nb::cast(r);
                    }
                }
                return g.func(*args, **kwargs);
            },
            nb::sig("def __call__(self, /, *args, **kwargs) -> object"))
        .def(
            "__get__",
            [](nb::handle self, nb::handle obj, nb::handle) -> nb::object {
                // Read from the class, the descriptor gives the guard itself. Read from an
                // instance, it binds so the device becomes args[0].
                if (obj.is_none()) return nb::borrow(self);
                return nb::module_::import_("types").attr("MethodType")(self, obj);
            },
            "obj"_a.none(), "owner"_a.none().sig("None") = nb::none());

    m.def(
        "getDevClassInfo",
        [](nb::handle dev_type) {
            // Example: an unregistered type 99 raises "No device class registered for device type
            // 99".
            std::int64_t t = within64(intOf(dev_type), "dev_type");
            auto info = qrndev::devClassInfo(t);
            if (!info)
                throw ValueError("No device class registered for device type " + std::to_string(t));
            // The module is imported by name through importlib, so a module not yet loaded is
            // imported here.
            nb::object module =
                nb::module_::import_("importlib").attr("import_module")(info->module);
            return nb::make_tuple(module, info->className);
        },
        nb::sig("def getDevClassInfo(dev_type: quelvor.QRNPublic.QRNDevType | int) -> "
                "tuple[types.ModuleType, str]"),
        "dev_type"_a.none(),
        "The module that holds the device class of a device type (a QRNDevType member or its "
        "value), and the class's name, as (module, name). ValueError for a type without a "
        "registered class.");
}

}  // namespace quelvor::bindings
