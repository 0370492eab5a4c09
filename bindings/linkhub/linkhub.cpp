// LinkHub, the link service of local mode, and the multi-panel status enumeration.
#include "linkhub/linkhub.h"

#include <typeinfo>
#include <utility>
#include <vector>

#include "linkhub/common.h"
#include "linkhub/comport_conn.h"
#include "linkhub/tcp_conn.h"
#include "support/declared_def_py.h"
#include "support/gc_py.h"

namespace quelvor::bindings {

using commonkit::RetPtr;
using linkhub::LinkHub;
using qrnpublic::DevInterface;
using support::Value;

// Allocates an uninitialized instance of the registered RetType class, builds the result directly
// in its storage, then marks it ready.
nb::object newRetType(linkhub::Reply&& reply) {
    nb::object inst = nb::inst_alloc(nb::handle(reinterpret_cast<PyObject*>(g_retTypeClass)));
    new (nb::inst_ptr<commonkit::RetType>(inst)) commonkit::RetType(std::move(reply).toResult());
    // Marking the instance ready must come after construction: until then nanobind treats the
    // storage as holding no object and would not destroy it.
    nb::inst_mark_ready(inst);
    return inst;
}

namespace {

// Gives nothing when the script passed fewer arguments, so the hub applies the connection's own
// default for that position.
std::optional<Value> optionalArg(const nb::args& args, std::size_t i) {
    if (args.size() <= i) return std::nullopt;
    return toValue(args[i]);
}

// The serial number of a look-up. Keys are texts compared exactly, so anything else matches no
// entry (the look-up then reports ERROR_GET_SN).
std::optional<std::string> snKey(nb::handle sn) {
    // PyUnicode_Check also accepts str subclasses. bytes, ints and None give nothing, which
    // callers turn into ERROR_GET_SN or a KeyError.
    if (!PyUnicode_Check(sn.ptr())) return std::nullopt;
    return textOf(sn);
}

// The members of the RspType class with their reply kinds, made when the module loads (the
// members are few, and the enumeration keeps them for good).
std::vector<std::pair<PyObject*, commonkit::RspType>>* g_rspMembers = nullptr;

// release() leaves one reference per member with this table. The raw PyObject pointers therefore
// stay valid for identity comparison as long as the process runs.
void keepRspMembers() {
    using commonkit::RspType;
    auto* members = new std::vector<std::pair<PyObject*, RspType>>();
    const support::EnumInfo& info = support::infoOf<RspType>();
    for (const auto& member : info.members)
        members->emplace_back(pyEnumMember(info, member.second).release().ptr(),
                              static_cast<RspType>(member.second));
    // Must run before rspMemberKind, which dereferences g_rspMembers without a check;
    // bindLinkhubService calls it first.
    g_rspMembers = members;
}

// The reply kind of a member of the RspType class, found by identity; nothing for any other
// object.
std::optional<commonkit::RspType> rspMemberKind(nb::handle h) {
    // The match is by identity only, so an int equal to a member's value is not found and
    // sendDevice falls back to the general path.
    for (const auto& [member, kind] : *g_rspMembers)
        if (h.ptr() == member) return kind;
    return std::nullopt;
}

// sendDevice's common case, taken without making values of the arguments: the library's own
// TCP link, a text command and a reply kind that is an RspType member (or none given). The
// exchange is the one sendCmd runs, its result made in place as a new Python object (as sendCmd's
// own result is new). Nothing when the case is another: the general path then serves it.
std::optional<linkhub::Reply> sendTextFast(linkhub::DevConnection& conn, const nb::args& args) {
    // The library's class itself (a script's subclass of _TCPConn holds one as well).
    if (typeid(conn) != typeid(linkhub::TcpConn) || !PyUnicode_CheckExact(args[0].ptr()))
        return std::nullopt;
    // The exact type was checked above, so the plain static_cast needs no run-time check.
    auto* tcp = static_cast<linkhub::TcpConn*>(&conn);
    // With only the command given, the kind is RSP_NONE, the same default sendCmd uses.
    std::optional<commonkit::RspType> kind = commonkit::RspType::RSP_NONE;
    if (args.size() > 1) {
        kind = rspMemberKind(args[1]);
        if (!kind) return std::nullopt;
    }
    // PyUnicode_AsUTF8AndSize returns the UTF-8 buffer cached in the str object together with its
    // byte length.
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(args[0].ptr(), &size);
    if (!text) {
        PyErr_Clear();  // lone surrogates: the general path sends their three-byte form
        return std::nullopt;
    }
    // The text stays alive with the call's arguments while the interpreter runs other threads.
    const std::string_view command(text, static_cast<std::size_t>(size));
    if (args.size() > 2) {
        // pause lives until sendText returns, which covers the pointer PauseArg keeps to it.
        const Value pause = pauseOf(args[2]);
        // PauseArg here carries a pointer to the read pause; the second call below passes
        // kDefaultPause instead.
        return tcp->sendText(command, kind, linkhub::PauseArg{0, &pause});
    }
    // Left out, the pause is sendCmd's default.
    return tcp->sendText(command, kind, linkhub::PauseArg{linkhub::kDefaultPause});
}

using PyResult = nb::typed<nb::object, commonkit::RetType>;

// newRetType's reference is handed over as is; nb::steal adds no second reference.
PyResult newResult(linkhub::Reply&& reply) {
    return nb::steal<PyResult>(newRetType(std::move(reply)).release());
}

// Converts a shared result by nb::cast, unlike newResult, which builds the object in place.
PyResult pyResult(const RetPtr& ret) {
    return nb::steal<PyResult>(nb::cast(ret).release());
}

// An operation on the connection of sn, or the look-up's ERROR_GET_SN result.
template <class F>
RetPtr withSn(LinkHub& h, nb::handle sn, F&& op) {
    // A non-text sn skips op entirely and returns the hub's no-connection result.
    auto key = snKey(sn);
    if (!key) return h.noConnection();
    return op(*key);
}

// Live views of a hub's tables, as a script sees the private maps of the service: reading
// gives the stored objects, assigning puts a script's own scanner or connection in their place.
struct ScannerTable {
    // Holds a reference to the hub's Python object, so the raw hub pointer stays valid while a
    // script keeps the table.
    nb::object owner;  // keeps the hub alive
    LinkHub* hub;
};

struct ConnectionTable {
    nb::object owner;
    LinkHub* hub;
};

// The DevInterface enum member for i, as scripts see it in table keys.
nb::object pyInterface(DevInterface i) {
    return pyEnumMember(support::infoOf<DevInterface>(), static_cast<int>(i));
}

// Converts a stored scanner or connection through Value, the same path other results take.
nb::object pyObjectOf(const support::ObjectPtr& o) {
    return toPython(Value(o));
}

// Garbage-collector support: the hub owns the script's own scanners and connections in its
// tables, which may refer back to the hub.
int hubTraverse(PyObject* self, visitproc visit, void* arg) {
    // A heap type's instances must visit their own type object.
    Py_VISIT(Py_TYPE(self));
    if (int rc = visitInstanceDict(self, visit, arg)) return rc;
    // Before __init__ has finished there is no LinkHub in the storage, so no tables are visited.
    if (!nb::inst_ready(self)) return 0;
    return nb::inst_ptr<LinkHub>(self)->visitTables(
        [&](const auto& holder) { return visitHeld(holder, visit, arg); });
}

// Clearing both the instance dict and the hub's tables lets the collector break a cycle between
// the hub and a script's connection that refers back to it.
int hubClear(PyObject* self) {
    clearInstanceDict(self);
    if (nb::inst_ready(self)) nb::inst_ptr<LinkHub>(self)->clearTables();
    return 0;
}

// Adds traverse and clear to the LinkHub class so the collector can see the objects the hub holds.
PyType_Slot hubSlots[] = {
    {Py_tp_traverse, (void*)hubTraverse}, {Py_tp_clear, (void*)hubClear}, {0, nullptr}};

}  // namespace

// Builds the RspType member table before any binding that may use it.
void bindLinkhubService(nb::module_& m) {
    // The members are cached here, once, when the module loads.
    keepRspMembers();
    nb::enum_<linkhub::QncStat> qnc = bindEnum<linkhub::QncStat>(m);
    // The text form of a status item is its name in lower case ("pdet"), the key it has in the
    // operating-status record.
    qnc.attr("__str__") = nb::cpp_function(
        [](nb::handle member) {
            // Uses the member's Python name, so a member named PDET prints as "pdet".
            nb::object name = member.attr("name");
            return name.attr("lower")();
        },
        nb::is_method(), nb::name("__str__"), nb::scope(placeOf(qnc)));

    // type_slots installs hubSlots, the collector support above.
    nb::class_<LinkHub> hub(m, "LinkHub", nb::dynamic_attr(), nb::type_slots(hubSlots),
                            "The link service: scans the LAN, serial ports and USB for devices and "
                            "keeps one connection per serial number.\n\n"
                            "LinkHub(log_path=None, disconnect_callback=None)");
    hub.def(
           "__init__",
           [](LinkHub* self, nb::handle log_path, nb::handle /*disconnect_callback*/) {
               // A None log_path means no log file; otherwise fsPathOf reads a str or os.PathLike.
               // disconnect_callback is accepted and dropped.
               std::optional<std::string> path;
               if (!log_path.is_none()) path = fsPathOf(log_path);
               new (self) LinkHub(path);
           },
           nb::sig("def __init__(self, log_path: str | os.PathLike[str] | None = None, "
                   "disconnect_callback: typing.Callable[..., typing.Any] | None = None) -> "
                   "None"),
           "log_path"_a.none() = nb::none(), "disconnect_callback"_a.none() = nb::none(),
           "A link service with a scanner per interface and no connection. disconnect_callback "
           "is accepted and not used.")
        .def("queryVer", &LinkHub::queryVer,
             nb::sig("def queryVer(self) -> quelvor.commonkit.RetType"),
             "The link service's version. RetData: the version text (OK).")
        .def(
            "scanDevices",
            [](LinkHub& h, nb::handle scanMode, nb::handle interface) {
                // The interface is converted first, so a bad interface raises before any scan
                // starts.
                auto iface = toEnum<DevInterface>(interface, "scanDevices", "interface");
                return h.scanDevices(toValue(scanMode), iface);
            },
            nb::sig("def scanDevices(self, scanMode: quelvor.commonkit.ScanMode = "
                    "quelvor.commonkit.ScanMode.SCAN_NORMAL, interface: "
                    "quelvor.QRNPublic.DevInterface | int = quelvor.QRNPublic.DevInterface.LAN) -> "
                    "quelvor.commonkit.RetType"),
            "scanMode"_a.none() = pyEnumMember(support::infoOf<commonkit::ScanMode>(), 0),
            "interface"_a.none() = pyEnumMember(support::infoOf<DevInterface>(), 1),
            "Scans the given interfaces (a DevInterface member, a combination of them, or the "
            "integer value) for devices. scanMode sets how long the LAN scan waits.\n"
            "Returns OK with RetData the list of scan records \"sn,address,type\" (\",DFU\" "
            "appended in boot-loader mode), or ERROR_SCAN (\"Can not found any device\") when "
            "none was found; an interface's failure leaves its code with the records found.")
        .def(
            "getDeviceInterface",
            [](LinkHub& h, nb::handle sn) {
                // requireText raises for a non-text sn, unlike the snKey look-ups, which give
                // nothing.
                return pyEnumMember(support::infoOf<DevInterface>(),
                                    static_cast<int>(h.getDeviceInterface(
                                        requireText(sn, "getDeviceInterface", "sn"))));
            },
            nb::sig("def getDeviceInterface(self, sn: str) -> quelvor.QRNPublic.DevInterface"),
            "sn"_a.none(),
            "The interface (DevInterface member) whose last scan found the serial number; "
            "raises ValueError when no scan found it.")
        .def(
            "connectDevice",
            [](LinkHub& h, nb::handle sn, nb::handle address, nb::handle interface) {
                // A None address becomes an empty string, as USB devices need none. Other objects
                // are converted by strOf.
                std::string addr = address.is_none() ? std::string() : strOf(address);
                return h.connectDevice(requireText(sn, "connectDevice", "sn"), addr,
                                       toValue(interface));
            },
            nb::sig("def connectDevice(self, sn: str, address: str | None, interface: "
                    "quelvor.QRNPublic.DevInterface | int) -> quelvor.commonkit.RetType"),
            "sn"_a.none(), "address"_a.none(), "interface"_a.none(),
            "Opens a connection to a device and keeps it under its serial number, replacing "
            "(and closing) one kept before.\n\n"
            "address: the IP address (LAN) or serial port (COMPORT); USB devices are opened by "
            "serial number.\n"
            "interface: one DevInterface member (LAN, COMPORT, USB) or its value.\n"
            "Returns OK, ERROR_INVALID_PARAMETER for another interface, or ERROR_COMM_INIT when "
            "the connection cannot be opened.")
        .def(
            "disConnDevice",
            [](LinkHub& h, nb::handle sn) {
                // A non-text or unknown sn still gives an OK result, as disConnDevice's docs
                // promise.
                auto key = snKey(sn);
                return key ? h.disConnDevice(*key) : commonkit::makeRet();
            },
            nb::sig("def disConnDevice(self, sn: str) -> quelvor.commonkit.RetType"), "sn"_a.none(),
            "Closes the device's connection (it stays kept, to be opened again). Returns OK, "
            "also for an unknown serial number.")
        .def(
            "sendDevice",
            [](LinkHub& h, nb::handle sn, nb::args args) -> PyResult {
                // The look-up comes first; the further arguments go to the connection's
                // sendCmd, which refuses a wrong number of them.
                auto key = snKey(sn);
                // Both a non-text sn and an unknown one end in the hub's no-connection result
                // before any argument is read.
                linkhub::DevConnectionPtr conn = key ? h.findConnection(*key) : nullptr;
                if (!conn) return pyResult(h.noConnection());
                // Another number of them goes to the connection's own sendCmd as it is, which
                // refuses it in its own words.
                if (args.size() < 1 || args.size() > 3)
                    return nb::steal<PyResult>(
                        toPython(Value(conn)).attr("sendCmd")(*args).release());
                // The fast path handles a text command to an exact TcpConn. Any case it declines
                // falls through to the general path below.
                if (std::optional<linkhub::Reply> done = sendTextFast(*conn, args))
                    return newResult(std::move(*done));
                // The library's own TCP and serial links read a pause by its value; any other
                // connection gets the script's object as it was given.
                const bool byValue = dynamic_cast<linkhub::TcpConn*>(conn.get()) ||
                                     dynamic_cast<linkhub::ComPortConn*>(conn.get());
                // The pause stays unset when not given, so the connection applies its own default.
                std::optional<Value> pause;
                if (args.size() > 2) pause = byValue ? pauseOf(args[2]) : toValue(args[2]);
                // key is set here, since a missing key already returned at the connection check.
                return pyResult(h.sendDevice(*key, toValue(args[0]), optionalArg(args, 1), pause));
            },
            nb::sig("def sendDevice(self, sn: str, *args: str | bytes | "
                    "quelvor.commonkit._RspType | float | typing.SupportsFloat) -> "
                    "quelvor.commonkit.RetType"),
            "sn"_a.none(), "args"_a,
            "Sends one command over the device's connection (its sendCmd). args, by position "
            "only: the command, then optionally the reply kind (an RspType member) and the "
            "user delay (seconds to wait before the reply is read); what is left out takes the "
            "defaults of the connection's own sendCmd.\n"
            "Returns the connection's result (RetData: the reply as the kind asks: text, "
            "integer, truth value), or ERROR_GET_SN when no connection is kept for sn.")
        .def(
            "getCommState",
            [](LinkHub& h, nb::handle sn) {
                // getCommState, getDeviceConn, setConnParam and the QNC/PD helpers below share
                // withSn's rule: a non-text sn gives ERROR_GET_SN.
                return withSn(h, sn, [&](const std::string& k) { return h.getCommState(k); });
            },
            nb::sig("def getCommState(self, sn: str) -> quelvor.commonkit.RetType"), "sn"_a.none(),
            "Whether the device's connection is usable. RetData (OK): True, False or None "
            "(unknown); ERROR_GET_SN when no connection is kept for sn.")
        .def(
            "getDeviceConn",
            [](LinkHub& h, nb::handle sn) {
                return withSn(h, sn, [&](const std::string& k) { return h.getDeviceConn(k); });
            },
            nb::sig("def getDeviceConn(self, sn: str) -> quelvor.commonkit.RetType"), "sn"_a.none(),
            "The connection kept for a device. RetData (OK): the connection object; "
            "ERROR_GET_SN when none is kept for sn.")
        .def(
            "setConnParam",
            [](LinkHub& h, nb::handle sn, nb::handle timeout) {
                return withSn(h, sn, [&](const std::string& k) {
                    // The timeout is passed as a Value, including None, so the connection's own
                    // setConnTimeout decides how to read it.
                    return h.setConnParam(k, toValue(timeout));
                });
            },
            nb::sig("def setConnParam(self, sn: str, timeout: float | None) -> "
                    "quelvor.commonkit.RetType"),
            "sn"_a.none(), "timeout"_a.none(),
            "Sets the time-out (seconds) of the device's connection (its setConnTimeout). "
            "Returns OK, or ERROR_GET_SN when no connection is kept for sn.")
        .def(
            "_getQNCStat",
            [](LinkHub& h, nb::handle sn) {
                // The QNC status is read through the connection kept under sn.
                return withSn(h, sn, [&](const std::string& k) { return h.getQncStat(k); });
            },
            "sn"_a.none())
        .def(
            "_sendQNCCmd",
            [](LinkHub& h, nb::handle sn, nb::handle cmd) {
                // The command object is converted to a Value as given.
                return withSn(h, sn,
                              [&](const std::string& k) { return h.sendQncCmd(k, toValue(cmd)); });
            },
            "sn"_a.none(), "cmd"_a.none())
        .def(
            "_sendPD",
            [](LinkHub& h, nb::handle sn, nb::handle cmd) {
                // As _sendQNCCmd, but the command goes through the hub's sendPd.
                return withSn(h, sn,
                              [&](const std::string& k) { return h.sendPd(k, toValue(cmd)); });
            },
            "sn"_a.none(), "cmd"_a.none())
        .def(
            "_reInitPD",
            [](LinkHub& h, nb::handle sn) {
                // Takes no further argument; only the connection look-up applies.
                return withSn(h, sn, [&](const std::string& k) { return h.reInitPd(k); });
            },
            "sn"_a.none())
        .def_static(
            "_LinkHub__updateScanResult",
            [](commonkit::RetType& ret_all, const commonkit::RetType& ret_target,
               nb::list dev_list) {
                // The records are gathered in C++ first, then appended to the script's own list,
                // so the caller's list grows in place.
                support::List records;
                LinkHub::updateScanResult(ret_all, ret_target, records);
                for (const Value& r : records) dev_list.append(toPython(r));
            },
            "ret_all"_a, "ret_target"_a, "dev_list"_a)
        .def_prop_ro(
            "_LinkHub__scanner", [](LinkHub& h) { return ScannerTable{nb::find(&h), &h}; },
            QUELVOR_ACCESSORS(LinkHub, "_LinkHub__scanner"))
        .def_prop_ro(
            "_LinkHub__devConn", [](LinkHub& h) { return ConnectionTable{nb::find(&h), &h}; },
            QUELVOR_ACCESSORS(LinkHub, "_LinkHub__devConn"))
        .def_prop_ro(
            "_LinkHub__logger",
            [](const LinkHub&) {
                // The "Comm" logger is looked up on every access rather than stored on the hub.
                return nb::module_::import_("logging").attr("getLogger")("Comm");
            },
            QUELVOR_ACCESSORS(LinkHub, "_LinkHub__logger"));
    // The version text becomes a class attribute, read as _LinkHub__version.
    hub.attr("_LinkHub__version") = LinkHub::kVersion;

    nb::class_<ScannerTable>(m, "_ScannerTable")
        .def("__getitem__",
             [](ScannerTable& t, nb::handle key) {
                 // The key is converted by toEnum, so an int value works as well as a member. A
                 // key with no scanner raises KeyError with the key's repr.
                 auto iface = toEnum<DevInterface>(key, "__getitem__", "key");
                 for (const auto& [k, scanner] : t.hub->scanners())
                     if (k == iface) return pyObjectOf(scanner);
                 throw KeyError(textOf(nb::repr(key)));
             })
        .def("__setitem__",
             [](ScannerTable& t, nb::handle key, nb::handle scanner) {
                 // scannerFromPy wraps a script's own scanner in an adapter unless it is one of
                 // the library's classes.
                 t.hub->setScanner(toEnum<DevInterface>(key, "__setitem__", "key"),
                                   scannerFromPy(scanner));
             })
        .def("__len__", [](ScannerTable& t) { return t.hub->scanners().size(); })
        .def("__contains__",
             [](ScannerTable& t, nb::handle key) {
                 // Compares by Python equality instead of toEnum, so a key that does not convert
                 // gives False rather than raising.
                 for (const auto& entry : t.hub->scanners())
                     if (pyInterface(entry.first).equal(key)) return true;
                 return false;
             })
        .def("keys",
             [](ScannerTable& t) {
                 nb::list out;
                 // Keys come back as DevInterface members, in the hub's table order.
                 for (const auto& entry : t.hub->scanners()) out.append(pyInterface(entry.first));
                 return out;
             })
        .def("values",
             [](ScannerTable& t) {
                 nb::list out;
                 for (const auto& entry : t.hub->scanners()) out.append(pyObjectOf(entry.second));
                 return out;
             })
        .def("items",
             [](ScannerTable& t) {
                 nb::list out;
                 for (const auto& [k, v] : t.hub->scanners())
                     out.append(nb::make_tuple(pyInterface(k), pyObjectOf(v)));
                 return out;
             })
        .def("__iter__", [](nb::handle self) { return nb::iter(self.attr("keys")()); })
        .def("__repr__", [](nb::handle self) {
            // The repr is that of a plain dict built from items(), so the table prints like the
            // mapping it stands for.
            return nb::repr(nb::module_::import_("builtins").attr("dict")(self.attr("items")()));
        });

    nb::class_<ConnectionTable>(m, "_ConnectionTable")
        .def("__getitem__",
             [](ConnectionTable& t, nb::handle sn) {
                 // A non-text sn and an unknown one both raise KeyError with the key's repr.
                 auto key = snKey(sn);
                 if (key)
                     if (auto conn = t.hub->findConnection(*key)) return pyObjectOf(conn);
                 throw KeyError(textOf(nb::repr(sn)));
             })
        .def("__setitem__",
             [](ConnectionTable& t, nb::handle sn, nb::handle conn) {
                 // Storing needs a text sn; requireText raises for anything else. connectionFromPy
                 // adapts a script's own connection object.
                 t.hub->storeConnection(requireText(sn, "__setitem__", "sn"),
                                        connectionFromPy(conn));
             })
        .def("__delitem__",
             [](ConnectionTable& t, nb::handle sn) {
                 auto key = snKey(sn);
                 // KeyError covers a non-text sn as well as one with no connection kept.
                 if (!key || !t.hub->removeConnection(*key)) throw KeyError(textOf(nb::repr(sn)));
             })
        .def("__len__", [](ConnectionTable& t) { return t.hub->connections().size(); })
        .def("__contains__",
             [](ConnectionTable& t, nb::handle sn) {
                 auto key = snKey(sn);
                 // A non-text sn is simply not contained; no exception is raised.
                 return key && t.hub->findConnection(*key) != nullptr;
             })
        .def(
            "get",
            [](ConnectionTable& t, nb::handle sn, nb::handle fallback) -> nb::object {
                // As dict.get: the fallback object itself comes back, None unless given.
                auto key = snKey(sn);
                if (key)
                    if (auto conn = t.hub->findConnection(*key)) return pyObjectOf(conn);
                return nb::borrow(fallback);
            },
            "sn"_a.none(), "default"_a.none().sig("None") = nb::none())
        .def("keys",
             [](ConnectionTable& t) {
                 nb::list out;
                 for (const auto& entry : t.hub->connections())
                     out.append(nb::str(entry.first.c_str()));
                 return out;
             })
        .def("values",
             [](ConnectionTable& t) {
                 nb::list out;
                 // The stored connection objects are returned, in the same order as keys().
                 for (const auto& entry : t.hub->connections())
                     out.append(pyObjectOf(entry.second));
                 return out;
             })
        .def("items",
             [](ConnectionTable& t) {
                 nb::list out;
                 for (const auto& [k, v] : t.hub->connections())
                     out.append(nb::make_tuple(nb::str(k.c_str()), pyObjectOf(v)));
                 return out;
             })
        .def("__iter__", [](nb::handle self) { return nb::iter(self.attr("keys")()); })
        .def("__repr__", [](nb::handle self) {
            // Like the scanner table, the repr is that of a dict of items().
            return nb::repr(nb::module_::import_("builtins").attr("dict")(self.attr("items")()));
        });
}

}  // namespace quelvor::bindings
