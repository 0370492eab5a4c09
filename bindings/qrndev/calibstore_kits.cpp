// quelvor.qrndev.calibstore: AAKitTableManager, UDDeltaFreqTableManager and the table-database
// adaptor _QRNTableDB.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "qrndev/calibstore/aakit.h"
#include "qrndev/calibstore/delta_freq.h"
#include "qrndev/calibstore_common.h"
#include "support/coerce.h"
#include "support/gil.h"
#include "support/paths.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings::calibstore {

using namespace nb::literals;
using namespace qrndev::calibstore;

namespace {

// PyList_Check also accepts list subclasses; the message names both the function and the argument,
// e.g. "setAAKitInfo() argument 'spacing' must be list, not tuple".
List requireList(nb::handle h, const char* func, const char* arg) {
    if (!PyList_Check(h.ptr()))
        throw TypeError(std::string(func) + "() argument '" + arg + "' must be list, not " +
                        typeName(h));
    return toValue(h).asList();
}

// try_cast is told not to convert implicitly, and a null pointer is refused too, so a callback
// must give an actual RetType object; None or a dict raises TypeError.
RetPtr retOf(nb::handle result) {
    RetPtr r;
    if (nb::try_cast(result, r, false) && r) return r;
    throw TypeError("callback() must return a RetType, not " + typeName(result));
}

// A web file callback: called with keyword arguments only, giving a RetType.
AAKitTableManager::FileCallback fileCallback(nb::handle cb) {
    // The owning reference captured in the returned function keeps the callable alive after the
    // binding call returns.
    nb::object callable = nb::borrow(cb);
    // Each call turns the map's items into a keyword dict in the map's order and calls the
    // callable with keyword arguments only.
    return [callable](const support::Map& kwargs) {
        nb::dict kw;
        for (const auto& item : kwargs.items) kw[toPython(item.key)] = toPython(item.value);
        return retOf(callable(**kw));
    };
}

// None stays absent; any other value must convert to UTF-8 text.
std::optional<std::string> optionalName(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    return utf8StrOf(h);
}

// The query template of an adaptor made from Python: the caller's dict itself.
class DictTemplate : public TableDbTemplate {
public:
    // Keeps the caller's dict itself, so the adaptor and the script see each other's edits to it.
    explicit DictTemplate(nb::dict d) : dict_(std::move(d)) {}
    ~DictTemplate() override {
        // When the interpreter is already gone, ownership is dropped without a reference-count
        // decrement, which would otherwise touch a finalised interpreter.
        if (!pythonAlive()) dict_.release();
    }
    // Takes the GIL because the core may call in without it; converts the dict afresh on each
    // call, so edits made by a script in the meantime are seen.
    support::Map get() const override {
        GilAcquire gil;
        return toValue(dict_).asMap();
    }
    // Writes straight into the caller's dict under the GIL.
    void set(const std::string& key, Value value) override {
        GilAcquire gil;
        dict_[nb::str(key.c_str())] = toPython(value);
    }
    const nb::dict& dict() const { return dict_; }

private:
    nb::dict dict_;
};

// Kit info maps and the whole kit table reach scripts as the stored objects themselves: each
// kit is kept as a dict shared by the store and every caller, and the whole table, once asked
// for, as one dict that is brought in line with the store around every operation (a script's
// edits to it reach the store, the store's changes reach it).
PyHeld* heldOf(const Value& v) {
    // Null for any value that is not an object or whose object is not a Python-held one.
    if (!v.isObject()) return nullptr;
    return dynamic_cast<PyHeld*>(v.asObject().get());
}

// Installed as the store's kit-update hook: writes each item into the kit's existing Python dict
// so every holder of that dict sees the change; false when the kit is not held as a dict, meaning
// nothing was written.
bool updateKitInPlace(const Value& target, const support::Map& items) {
    PyHeld* held = heldOf(target);
    if (!held) return false;
    GilAcquire gil;
    nb::object obj = held->pyObject();
    if (!PyDict_Check(obj.ptr())) return false;
    for (const auto& item : items.items) obj[toPython(item.key)] = toPython(item.value);
    return true;
}

// After this every kit value in the table is a Python-held object; kits already held keep their
// identity, others are converted once.
void shareKits(AAKitTableManager& s) {
    for (auto& item : s.table().items)
        if (!heldOf(item.value)) item.value = keepValue(toPython(item.value));
}

// With a shared dict present the store's table is rebuilt from it, so kits a script added, removed
// or replaced in that dict reach the store, and each value keeps the script's own object.
void pullTable(AAKitTableManager& s) {
    if (PyHeld* held = heldOf(s.tableShare())) {
        support::Map t;
        for (auto [k, v] : DictItems(held->pyObject())) t.set(toValue(k), keepValue(v));
        s.setTable(std::move(t));
    }
    shareKits(s);
}

// Kits are made Python-held first so the dict receives the same kit objects the store keeps, not
// copies.
void pushTable(AAKitTableManager& s) {
    shareKits(s);
    if (PyHeld* held = heldOf(s.tableShare())) {
        nb::dict d = nb::borrow<nb::dict>(held->pyObject());
        // Clearing and refilling keeps the dict's identity, so references scripts already hold
        // show the store's current kits, including removals, in the store's order.
        d.clear();
        for (const auto& item : s.table().items) d[toPython(item.key)] = toPython(item.value);
    }
}

// The first request creates the shared dict and fills it from the store; later requests give that
// same dict object.
nb::object tableObject(AAKitTableManager& s) {
    if (!heldOf(s.tableShare())) {
        s.setTableShare(keepValue(nb::dict()));
        pushTable(s);
    }
    return heldOf(s.tableShare())->pyObject();
}

// The dict a list callback gave becomes the kit table itself (its kit maps the stored ones),
// unless a reload replaced what it held.
void adoptGivenTable(AAKitTableManager& s, const nb::object& given) {
    // Anything but a dict, or no result at all (the callback failed or was not called), leaves the
    // table as it is.
    if (!given.is_valid() || !PyDict_Check(given.ptr())) return;
    const support::Map& table = s.table();
    // Adopted only when sizes and keys in order match the store's: a given {"A": ..., "B": ...}
    // against a store holding A, B is adopted; against A, B, C it is not.
    if (nb::len(given) != table.size()) return;
    std::size_t i = 0;
    // Key order matters: the same keys in another order also stop adoption.
    for (nb::handle key : Taken(given))
        if (!(toValue(key) == table.items[i++].key)) return;
    // The given dict becomes the shared table, and reading it back makes its kit dicts the store's
    // kits.
    s.setTableShare(keepValue(given));
    pullTable(s);
}

// Runs one operation of the store between the two syncs.
template <class F>
auto synced(AAKitTableManager& s, F&& f) {
    // Pull before the operation so a script's edits are seen; push after it, also when it throws,
    // so the dict never lags the store.
    pullTable(s);
    try {
        auto r = f();
        pushTable(s);
        return r;
    } catch (...) {
        pushTable(s);
        throw;
    }
}

}  // namespace

// Other binding files call this around C++ operations on the store; the GIL is taken because the
// dict is a Python object.
void syncKitTableIn(AAKitTableManager& s) {
    GilAcquire gil;
    pullTable(s);
}

// Counterpart of syncKitTableIn, pushing the store's table out to the shared dict.
void syncKitTableOut(AAKitTableManager& s) {
    GilAcquire gil;
    pushTable(s);
}

void bindCalibstoreKits(nb::module_& m) {
    // The hook is set before any kit manager can be created through this module.
    setKitUpdateHook(&updateKitInPlace);
    // ---- antenna kits ----
    nb::list sharedSupportDev;  // one list for every manager built without support_dev
    // Exposed on the module so scripts can reach that shared default list.
    m.attr("_AAKitTableManager_default_support_dev") = sharedSupportDev;
    nb::class_<AAKitTableManager>(m, "AAKitTableManager", "Antenna kits of one beamformer device.")
        .def(
            "__init__",
            [](AAKitTableManager* self, Index<std::int64_t> devtype, Index<std::int64_t> total_ch,
               nb::handle path, Index<std::int64_t> num_polar, nb::handle support_dev,
               bool is_web_mode) {
                // support_dev is kept as the caller's object itself; path is turned to text by
                // str() before becoming a filesystem path.
                new (self) AAKitTableManager(devtype, total_ch, fsPathOf(nb::str(path)), num_polar,
                                             keepValue(support_dev), is_web_mode);
            },
            "devtype"_a, "total_ch"_a, "path"_a.none() = "files/", "num_polar"_a = 1,
            "support_dev"_a.none() = sharedSupportDev, "is_web_mode"_a = false,
            nb::sig("def __init__(self, devtype: int, total_ch: int, path: str | None = 'files/', "
                    "num_polar: int = 1, support_dev: list[int] | None = ..., is_web_mode: bool = "
                    "False) "
                    "-> None"),
            "devtype: the device-type value; total_ch: channels of one plane; path: the folder "
            "of the kit files; num_polar: planes; support_dev: device types whose kits are "
            "accepted; is_web_mode: kits come from the table database.")
        .def_prop_rw(
            "_AAKitTable",
            [](AAKitTableManager& s) { return synced(s, [&] { return tableObject(s); }); },
            [](AAKitTableManager& s, nb::handle v) {
                // The dict check runs before anything changes; the given dict then becomes the
                // shared table and is read into the store at once.
                if (!PyDict_Check(v.ptr()))
                    throw TypeError("_AAKitTable must be dict, not " + typeName(v));
                s.setTableShare(keepValue(v));
                pullTable(s);
            },
            QUELVOR_ACCESSORS(AAKitTableManager, "_AAKitTable"), nb::arg("value").none())
        .def_prop_ro("_aakit_name", &AAKitTableManager::aakitName,
                     QUELVOR_ACCESSORS(AAKitTableManager, "_aakit_name"))
        .def_prop_ro(
            "_AAKitTableManager__logger",
            [](AAKitTableManager&) { return namedLogger("AAKitTbl"); },
            QUELVOR_ACCESSORS(AAKitTableManager, "_AAKitTableManager__logger"))
        .def_prop_ro("_num_polarization", &AAKitTableManager::numPolarization,
                     QUELVOR_ACCESSORS(AAKitTableManager, "_num_polarization"))
        .def_prop_ro("_AAKitTableManager__devtype", &AAKitTableManager::devtype,
                     QUELVOR_ACCESSORS(AAKitTableManager, "_AAKitTableManager__devtype"))
        .def_prop_ro("_AAKitTableManager__totol_ch", &AAKitTableManager::totalCh,
                     QUELVOR_ACCESSORS(AAKitTableManager, "_AAKitTableManager__totol_ch"))
        .def_prop_ro("_AAKitTableManager__web_mode", &AAKitTableManager::webMode,
                     QUELVOR_ACCESSORS(AAKitTableManager, "_AAKitTableManager__web_mode"))
        .def_prop_ro(
            "_AAKitTableManager__supportDevs",
            [](AAKitTableManager& s) { return toPython(s.supportDevs()); },
            QUELVOR_ACCESSORS(AAKitTableManager, "_AAKitTableManager__supportDevs"))
        .def_prop_ro(
            "_AAKitTableManager__fieldlimit",
            [](AAKitTableManager& s) { return toPython(Value(s.fieldLimit())); },
            QUELVOR_ACCESSORS(AAKitTableManager, "_AAKitTableManager__fieldlimit"))
        .def_prop_ro(
            "_AAKitTableManager__defaultDir",
            [](AAKitTableManager& s) -> nb::object {
                // The folder is optional here; unset means the attribute is reported missing.
                if (!s.defaultDir())
                    throw AttributeError(
                        "'AAKitTableManager' object has no attribute "
                        "'_AAKitTableManager__defaultDir'");
                return nb::module_::import_("pathlib").attr("Path")(
                    nb::str(support::pathToUtf8(*s.defaultDir()).c_str()));
            },
            QUELVOR_ACCESSORS(AAKitTableManager, "_AAKitTableManager__defaultDir"))
        .def("_getAAKitTablePath", &AAKitTableManager::getAAKitTablePath)
        .def(
            "parse", [](AAKitTableManager& s) { return synced(s, [&] { return s.parse(); }); },
            nb::sig("def parse(self) -> quelvor.commonkit.RetType"),
            "Reads every kit file AAKIT_<name>.csv of the folder (files of another device type "
            "or channel count are skipped). Returns OK, or ERROR_BF_NO_AAKIT when there is no "
            "kit file or no kit could be read.")
        .def(
            "_selectAAKit",
            [](AAKitTableManager& s, const std::string& kitName) {
                // Selection runs between the syncs so a kit a script just added to the shared dict
                // can be selected.
                return synced(s, [&] { return s.selectAAKit(kitName); });
            },
            "kitName"_a)
        .def(
            "getAAKitList",
            [](AAKitTableManager& s, bool force_refresh, nb::handle callback) {
                // A None or falsy callback takes the plain path; truth() applies Python's truth
                // test.
                if (callback.is_none() || !truth(callback))
                    return synced(s, [&] { return s.getAAKitList(force_refresh); });
                nb::object cb = nb::borrow(callback);
                // Declared outside the callback so the lambda, captured by reference and used only
                // during this call, can leave the callback's table here.
                nb::object given;  // the kit table the callback gave
                AAKitTableManager::ListCallback list = [cb, &given](std::int64_t devtype,
                                                                    std::int64_t totalCh,
                                                                    const Value& supportDevs) {
                    // Called positionally with the device type, channel count and supported device
                    // types.
                    nb::object r = cb(devtype, totalCh, toPython(supportDevs));
                    RetPtr ret = retOf(r);
                    // Only an OK result records its RetData as the candidate table.
                    if (ret->ok()) given = r.attr("RetData");
                    return ret;
                };
                RetPtr ret = synced(s, [&] { return s.getAAKitList(force_refresh, &list); });
                // Runs after synced has pushed, so adoption can replace the shared dict with the
                // callback's table once the store's table is final.
                adoptGivenTable(s, given);
                return ret;
            },
            "force_refresh"_a = false, "callback"_a.none() = nb::none(),
            nb::sig("def getAAKitList(self, force_refresh: bool = False, callback: "
                    "typing.Callable[..., "
                    "quelvor.commonkit.RetType] | None = None) -> quelvor.commonkit.RetType"),
            "The antenna kits. RetData (OK): the list of kit names (a kit file "
            "AAKIT_<name>.csv), read again with force_refresh; with a callback (web mode) the "
            "kits are the callback's. No kit file gives OK with an empty list (an error line of "
            "\"AAKitTbl\" says so). On a device running on custom calibration: "
            "ERROR_METHOD_NOT_SUPPORT.")
        .def(
            "getAAKitInfo",
            [](AAKitTableManager& s, nb::handle kitName, bool local) {
                // The name is converted inside the synced operation, so a bad name raises after
                // the pull and still has the table pushed back.
                return synced(s, [&] {
                    const std::optional<std::string> name = optionalName(kitName);
                    RetPtr ret = s.getAAKitInfo(name, local);
                    // With local and no name the data is the whole table: the shared one.
                    if ((!name || name->empty()) && local && ret->ok())
                        ret->RetData = keepValue(tableObject(s));
                    return ret;
                });
            },
            "kitName"_a.none() = nb::none(), "local"_a = false,
            nb::sig("def getAAKitInfo(self, kitName: str | None = None, local: bool = False) -> "
                    "quelvor.commonkit.RetType"),
            "A kit's information (the selected kit without kitName). RetData (OK): dict keyed by "
            "AAKitField names: SPACING [x, y] in mm, STEERING_H / STEERING_V [lower, upper] in "
            "degrees, OFFSET_TX / OFFSET_RX one phase offset in degrees per channel, TYPE, "
            "DEV_TYPE. ERROR_BF_AAKIT when no kit is selected or the kit is unknown.")
        .def(
            "_AAKitTableManager__checkAAKitField",
            [](AAKitTableManager& s, const std::string& field_name, nb::handle field) {
                // The field is passed as a Value; the check and its result are the store's.
                return s.checkAAKitField(field_name, toValue(field));
            },
            "field_name"_a, "field"_a)
        .def(
            "setAAKitInfo",
            [](AAKitTableManager& s, nb::handle kitName, nb::handle spacing, nb::handle steeringH,
               nb::handle steeringV, nb::handle offsetTx, nb::handle offsetRx, nb::handle custom,
               nb::handle callback, nb::handle dev_type, nb::handle newKitName) {
                // All four text and list arguments are checked before syncing, so a wrong type
                // raises without touching the table; the offsets and custom are taken as any
                // value.
                const char* f = "setAAKitInfo";
                std::string name = requireText(kitName, f, "kitName");
                List sp = requireList(spacing, f, "spacing");
                List sh = requireList(steeringH, f, "steeringH");
                List sv = requireList(steeringV, f, "steeringV");
                std::optional<AAKitTableManager::FileCallback> cb;
                // With no callback a null pointer is passed, which keeps the operation local.
                if (!callback.is_none() && truth(callback)) cb = fileCallback(callback);
                return synced(s, [&] {
                    return s.setAAKitInfo(name, sp, sh, sv, toValue(offsetTx), toValue(offsetRx),
                                          toValue(custom), cb ? &*cb : nullptr, toValue(dev_type),
                                          optionalName(newKitName));
                });
            },
            "kitName"_a.none(), "spacing"_a.none(), "steeringH"_a.none(), "steeringV"_a.none(),
            "offsetTx"_a.none(), "offsetRx"_a.none(), "custom"_a.none() = 1,
            "callback"_a.none() = nb::none(), "dev_type"_a.none() = nb::none(),
            "newKitName"_a.none() = nb::none(),
            nb::sig("def setAAKitInfo(self, kitName: str, spacing: list[float], steeringH: "
                    "list[float], "
                    "steeringV: list[float], offsetTx: list[float], offsetRx: list[float], custom: "
                    "int = "
                    "1, callback: typing.Callable[..., quelvor.commonkit.RetType] | None = None, "
                    "dev_type: int | None = None, newKitName: str | None = None) -> "
                    "quelvor.commonkit.RetType"),
            "Adds or changes a kit in memory (saveAAKitFile writes it): spacing [x, y] in mm, "
            "steeringH / steeringV [lower, upper] in degrees, offsetTx / offsetRx one phase "
            "offset in degrees per channel, custom 1 for a user kit; newKitName renames it. "
            "Returns OK, or ERROR_BF_AAKIT for values of the wrong form or length.")
        .def(
            "deleteAAKitInfo",
            [](AAKitTableManager& s, nb::handle kitName, nb::handle callback, bool check) {
                std::optional<AAKitTableManager::FileCallback> cb;
                if (!callback.is_none() && truth(callback)) cb = fileCallback(callback);
                return synced(s, [&] {
                    // kitName is converted inside the operation; a value that is not text raises
                    // after the pull, and the table is pushed back anyway.
                    return s.deleteAAKitInfo(utf8StrOf(kitName), cb ? &*cb : nullptr, check);
                });
            },
            "kitName"_a.none(), "callback"_a.none() = nb::none(), "check"_a = true,
            nb::sig("def deleteAAKitInfo(self, kitName: str, callback: typing.Callable[..., "
                    "quelvor.commonkit.RetType] | None = None, check: bool = True) -> "
                    "quelvor.commonkit.RetType"),
            "Removes a custom kit and its file. Returns OK, or ERROR_BF_AAKIT when the kit is "
            "unknown, not a custom kit, or its file cannot be removed.")
        .def(
            "saveAAKitFile",
            [](AAKitTableManager& s, nb::handle kitName, nb::handle callback, bool check,
               nb::handle context) {
                std::optional<AAKitTableManager::FileCallback> cb;
                if (!callback.is_none() && truth(callback)) cb = fileCallback(callback);
                std::optional<Value> ctx;
                // None means no context is passed at all.
                if (!context.is_none()) ctx = toValue(context);
                return synced(s, [&] {
                    return s.saveAAKitFile(optionalName(kitName), cb ? &*cb : nullptr, check, ctx);
                });
            },
            "kitName"_a.none() = nb::none(), "callback"_a.none() = nb::none(), "check"_a = true,
            "context"_a.none() = nb::none(),
            nb::sig("def saveAAKitFile(self, kitName: str | None = None, callback: "
                    "typing.Callable[..., "
                    "quelvor.commonkit.RetType] | None = None, check: bool = True, context: "
                    "typing.Any = "
                    "None) -> quelvor.commonkit.RetType"),
            "Writes a kit (the selected one without kitName) to its file AAKIT_<name>.csv. "
            "Returns OK, or ERROR_BF_AAKIT when no kit is named or selected or the file cannot "
            "be written.")
        .def("computeAAKitFullName", &AAKitTableManager::computeAAKitFullName, "kitName"_a,
             nb::sig("def computeAAKitFullName(self, kitName: str) -> str"),
             "The kit name with the local time stamp appended: <kitName>_YYYYmmddHHMMSSff+zzzz.")
        .def(
            "_AAKitTableManager__renameAAKit",
            [](AAKitTableManager& s, const std::string& oldName, const std::string& newName,
               nb::handle callback) {
                std::optional<AAKitTableManager::FileCallback> cb;
                if (!callback.is_none() && truth(callback)) cb = fileCallback(callback);
                // Renaming runs between the syncs so the shared dict shows the kit under its new
                // key afterwards.
                return synced(s,
                              [&] { return s.renameAAKit(oldName, newName, cb ? &*cb : nullptr); });
            },
            "oldName"_a, "newName"_a, "callback"_a.none().sig("None") = nb::none())
        .def(
            "_AAKitTableManager__writeCSVRow",
            [](AAKitTableManager&, nb::handle writer, nb::handle table, nb::handle field) {
                // Python item lookup, so a missing field raises KeyError before the row is
                // written.
                nb::object value = table[field];
                nb::list row;
                row.append(field);
                // Only a value whose type is exactly list is spread over cells: "SPACING" holding
                // [5.0, 5.0] gives ["SPACING", 5.0, 5.0], while a list subclass or "TYPE" holding
                // 1 gives a single value cell.
                if (value.type().is(nb::handle(reinterpret_cast<PyObject*>(&PyList_Type)))) {
                    for (nb::handle x : Taken(value)) row.append(x);
                } else {
                    row.append(value);
                }
                writer.attr("writerow")(row);
            },
            "writer"_a, "table"_a, "field"_a)
        .def_static(
            "_AAKitTableManager__checkAAKitTimeFormat",
            [](nb::handle time_str) {
                // Any value that is not a str is rejected without calling the format check.
                if (!PyUnicode_Check(time_str.ptr())) return false;
                return AAKitTableManager::checkAAKitTimeFormat(textOf(time_str));
            },
            "time_str"_a.none());

    // ---- converter delta frequency ----
    nb::class_<UDDeltaFreqTableManager>(m, "UDDeltaFreqTableManager",
                                        "Delta frequency of one up/down-converter box.")
        .def(
            "__init__",
            [](UDDeltaFreqTableManager* self, nb::handle sn) {
                // The serial number must convert to UTF-8 text.
                new (self) UDDeltaFreqTableManager(utf8StrOf(sn));
            },
            nb::sig("def __init__(self, sn: str) -> None"), "sn"_a,
            "The delta-frequency table of the converter with serial number sn.")
        .def("parse", &UDDeltaFreqTableManager::parse,
             nb::sig("def parse(self) -> quelvor.commonkit.RetType"),
             "Reads the delta frequency from the file <sn>.csv in the files folder. Returns OK, "
             "WARNING when the file is missing or holds no value, ERROR when it cannot be read.")
        .def("getUDDeltaFreq", &UDDeltaFreqTableManager::getUDDeltaFreq,
             nb::sig("def getUDDeltaFreq(self) -> quelvor.commonkit.RetType"),
             "The delta frequency read by parse. RetData (OK): an integer (0 when none was read).")
        .def_prop_ro("_UDDeltaFreqTableManager__sn", &UDDeltaFreqTableManager::sn,
                     QUELVOR_ACCESSORS(UDDeltaFreqTableManager, "_UDDeltaFreqTableManager__sn"))
        .def_prop_ro(
            "_UDDeltaFreqTableManager__logger",
            [](UDDeltaFreqTableManager&) { return namedLogger("UDDeltaTbl"); },
            QUELVOR_ACCESSORS(UDDeltaFreqTableManager, "_UDDeltaFreqTableManager__logger"))
        .def_prop_ro(
            "_UDDeltaFreqTableManager__delta_freq",
            [](UDDeltaFreqTableManager& s) { return toPython(s.deltaFreq()); },
            QUELVOR_ACCESSORS(UDDeltaFreqTableManager, "_UDDeltaFreqTableManager__delta_freq"))
        .def_prop_ro(
            "_UDDeltaFreqTableManager__defaultDir",
            [](UDDeltaFreqTableManager& s) {
                // The folder always exists here, so a new pathlib.Path is built on each access.
                return nb::module_::import_("pathlib").attr("Path")(
                    nb::str(support::pathToUtf8(s.defaultDir()).c_str()));
            },
            QUELVOR_ACCESSORS(UDDeltaFreqTableManager, "_UDDeltaFreqTableManager__defaultDir"));

    // ---- table-database adaptor ----
    nb::class_<QRNTableDB>(m, "_QRNTableDB",
                           "Responsible to dynamic loading DBQueryer then package query info to "
                           "payload")
        .def(
            "__init__",
            [](QRNTableDB* self, nb::handle table_name, nb::handle temp) {
                // The template must be a dict; the adaptor keeps that dict itself, so later edits
                // by the caller reach its requests.
                if (!PyDict_Check(temp.ptr()))
                    throw TypeError("_QRNTableDB() argument 'temp' must be dict, not " +
                                    typeName(temp));
                new (self) QRNTableDB(utf8StrOf(table_name),
                                      std::make_shared<DictTemplate>(nb::borrow<nb::dict>(temp)));
            },
            "table_name"_a, "temp"_a.none())
        .def(
            "query",
            [](QRNTableDB& db, nb::handle key, nb::handle category, bool applySetting) {
                // Only text or a list is accepted as the key; the default is the empty text.
                if (!PyUnicode_Check(key.ptr()) && !PyList_Check(key.ptr()))
                    throw TypeError("query() argument 'key' must be str or list, not " +
                                    typeName(key));
                return db.query(toValue(key), utf8StrOf(category), applySetting);
            },
            nb::sig("def query(self, key: str | list[str] | list[list[str]] = '', category: str = "
                    "'GENERAL', applySetting: bool = True) -> quelvor.commonkit.RetType"),
            "key"_a.none() = "", "category"_a.none() = "GENERAL", "applySetting"_a = true,
            "Asks the table database for the entries key names (a key path text, or a list of "
            "them) within category. applySetting True sends the request (together with the "
            "pending queries) and gives the interpreted reply; False only keeps it as a pending "
            "query and gives OK. Raises QRNTableDBError: ERROR_DB_SERVER when the server cannot "
            "be reached, ERROR_DB_FEEDBACK when it refuses or its reply cannot be read.")
        .def(
            "getTableList",
            [](QRNTableDB& db, nb::handle name) { return db.getTableList(utf8StrOf(name)); },
            nb::sig("def getTableList(self, name: str) -> quelvor.commonkit.RetType"), "name"_a,
            "Asks the table database for a list (name \"Freq\": the frequency list) and gives "
            "the interpreted reply (QRNTableDBError as for query). Pending queries are neither "
            "sent nor dropped.")
        .def(
            "setFreq", [](QRNTableDB& db, nb::handle freq) { return db.setFreq(toValue(freq)); },
            nb::sig("def setFreq(self, freq: float) -> quelvor.commonkit.RetType"), "freq"_a.none(),
            "Sets the frequency the following requests name. Returns OK.")
        .def(
            "setAAKitName",
            [](QRNTableDB& db, nb::handle name) { return db.setAAKitName(toValue(name)); },
            nb::sig("def setAAKitName(self, name: str) -> quelvor.commonkit.RetType"),
            "name"_a.none(), "Sets the antenna-kit name the following requests name. Returns OK.")
        .def("cleanQueryCache", &QRNTableDB::cleanQueryCache,
             "Drops the pending queries (those kept by query with applySetting False) without "
             "sending them. Returns None.")
        .def_static(
            "_QRNTableDB__returnDB",
            [](nb::handle db_info) { return QRNTableDB::interpretReply(toValue(db_info)); },
            "db_info"_a.none())
        .def_prop_ro(
            "_QRNTableDB__logger", [](QRNTableDB&) { return namedLogger("TblDB"); },
            QUELVOR_ACCESSORS(QRNTableDB, "_QRNTableDB__logger"))
        .def_prop_ro(
            "_QRNTableDB__db", [](QRNTableDB& db) { return clientObject(db); },
            QUELVOR_ACCESSORS(QRNTableDB, "_QRNTableDB__db"))
        .def_prop_ro(
            "_QRNTableDB__template",
            [](QRNTableDB& db) -> nb::object {
                // An adaptor made from Python gives back the caller's own dict; any other template
                // gives a new dict converted from its current contents.
                if (auto* d = dynamic_cast<DictTemplate*>(db.templ().get())) return d->dict();
                return toPython(Value(db.templ()->get()));
            },
            QUELVOR_ACCESSORS(QRNTableDB, "_QRNTableDB__template"))
        .def_prop_ro(
            "_QRNTableDB__query_unsend",
            [](QRNTableDB& db) {
                // Pending queries are keyed "query-0", "query-1" and so on in the order they were
                // kept; the dict is rebuilt on each access, so editing it does not change the
                // pending queries.
                nb::dict pending;
                for (std::size_t i = 0; i < db.pending().size(); ++i)
                    pending[nb::str(("query-" + std::to_string(i)).c_str())] =
                        toPython(db.pending()[i]);
                return pending;
            },
            QUELVOR_ACCESSORS(QRNTableDB, "_QRNTableDB__query_unsend"));
}

}  // namespace quelvor::bindings::calibstore
