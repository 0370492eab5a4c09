// The table managers of a Strell object as scripts see them (see arraybase_tables.h): the
// library's managers handed out as their bound objects, a script's own objects reached through
// their Python operations, and the table operations forwarded from the device to its managers.
#include "qrndev/arraybase_tables.h"

#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/arraybase/tables.h"
#include "qrndev/calibstore_common.h"
#include "support/coerce.h"
#include "support/device_lock_py.h"
#include "support/gc_py.h"
#include "support/gil.h"
#include "support/refusal_words_py.h"
#include "support/sequence_py.h"
#include "support/text_py.h"

namespace quelvor::bindings {

namespace ab = arraybase;
namespace cs = qrndev::calibstore;
using commonkit::RetPtr;
using qrnpublic::RetCode;
using support::Value;
using namespace nb::literals;

namespace {

// Every manager operation whose result the device core reads goes through here. A result that does
// not cast to RetType, or casts to a null pointer, becomes a TypeError that names the Python type,
// so the core never sees a null RetPtr.
RetPtr asRet(nb::handle h) {
    RetPtr r;
    if (!nb::try_cast(h, r) || !r)
        throw TypeError("a table manager gave no RetType: " + typeName(h));
    return r;
}

// Only RX maps to RFMode::RX; any other ICMode value is passed to the script's manager as
// RFMode::TX.
nb::object rfMember(ab::ICMode m) {
    return toPython(Value(m == ab::ICMode::RX ? qrnpublic::RFMode::RX : qrnpublic::RFMode::TX));
}

// Reads only items 0 and 1 by index and converts each with realOf. Any further items are ignored,
// so (-10, 5, 99) gives (-10.0, 5.0).
std::pair<double, double> pairOf(nb::handle h) {
    nb::sequence s = nb::borrow<nb::sequence>(h);
    return {realOf(s[0]), realOf(s[1])};
}

// The step of a name a script's manager gave, by its str() text.
std::int64_t stepOf(nb::handle name) {
    return ab::commonStepOf(Value(utf8StrOf(name)));
}

// A polarised device's look-ups give a map from plane name to the value: the plane's entry. A
// value that is no map holds for every plane.
nb::object planeEntry(nb::object value, std::string_view plane) {
    // An empty plane name stands for a device without planes, and the value is returned whole.
    // Example: {"H": (1, 2), "V": (3, 4)} with plane "V" gives (3, 4). A plane the map lacks
    // raises the dict's KeyError as a Python error.
    if (plane.empty() || !nb::isinstance<nb::dict>(value)) return value;
    return value[nb::str(plane.data(), plane.size())];
}

// The module is imported on each call; Python's module cache makes repeat calls a dictionary
// look-up.
nb::object calibstoreModule() {
    return nb::module_::import_("quelvor._native.qrndev.calibstore");
}

// The library's own manager behind an object of exactly its class, or null.
template <class Manager>
std::shared_ptr<Manager> libraryManager(nb::handle obj) {
    // The check matches the exact class only, so a script's subclass of a library manager is not
    // unwrapped here. The setters then wrap it in a Python adapter, and its overriding Python
    // operations are the ones called.
    if (!obj.type().is(nb::type<Manager>())) return nullptr;
    return nb::cast<std::shared_ptr<Manager>>(obj);
}

}  // namespace

// ---- a script's calibration manager ------------------------------------------------------------

RetPtr PyCalibration::parse(const Value& freq) {
    // The device asks the manager to parse without exporting JSON, passing the frequency converted
    // to a Python object.
    return asRet(mgr.attr("parse")(toPython(freq), nb::arg("exportToJson") = false));
}

// _getTC gives nested sequences: chains, each holding ICs, each holding the IC's values. Only the
// first four values of an IC are kept, and missing ones stay 0 because v is value-initialised.
// Example: [[[1, 2, 3, 4, 5], [7]]] gives one chain of two entries, {1, 2, 3, 4} and {7, 0, 0, 0}.
ab::TcConfig PyCalibration::tcConfig() {
    ab::TcConfig tc;
    for (nb::handle c : Taken(mgr.attr("_getTC")())) {
        auto& chain = tc.emplace_back();
        for (nb::handle ic : Taken(c)) {
            ab::TcValues v{};
            std::size_t k = 0;
            for (nb::handle x : Taken(ic))
                if (k < 4) v[k++] = int64Of(x, "tc");
            chain.push_back(v);
        }
    }
    return tc;
}

// The same _getTC result as tcConfig, handed over whole as a Value rather than being cut to four
// values per IC.
Value PyCalibration::tcTable() {
    return toValue(mgr.attr("_getTC")());
}

// getDR's RetData must be a dict keyed "RX" or "TX". Its range is either one pair for all planes
// or a dict from plane name to pair. Example: {"TX": {"H": [-10, 5]}} gives (-10, 5) for TX and
// plane "H", nullopt for plane "V", and nullopt for no plane. A plain pair is returned for any
// plane.
std::optional<std::pair<double, double>> PyCalibration::dynamicRange(ab::ICMode mode,
                                                                     std::string_view plane) {
    RetPtr r = asRet(mgr.attr("getDR")());
    nb::object data = toPython(r->RetData);
    const char* name = mode == ab::ICMode::RX ? "RX" : "TX";
    if (!nb::isinstance<nb::dict>(data) || !data.attr("__contains__")(name)) return std::nullopt;
    nb::object range = data[name];
    // With ranges kept per plane and no plane asked for, there is no single range to give.
    if (plane.empty() && nb::isinstance<nb::dict>(range)) return std::nullopt;  // per plane
    if (!plane.empty() && nb::isinstance<nb::dict>(range)) {
        nb::str key(plane.data(), plane.size());
        if (!range.attr("__contains__")(key)) return std::nullopt;
        range = range[key];
    }
    return pairOf(range);
}

std::pair<double, double> PyCalibration::boardComDR(ab::ICMode mode, int boardIdx,
                                                    std::string_view plane) {
    // The board index is passed to the manager exactly as given; planeEntry then picks the plane's
    // pair.
    return pairOf(planeEntry(mgr.attr("_getBoardCOMDR")(rfMember(mode), boardIdx), plane));
}

std::vector<std::pair<double, double>> PyCalibration::boardComDRPlanes(
    ab::ICMode mode, int boardIdx, std::span<const std::string_view> planes) {
    // The manager is asked once, and each plane is picked from that one answer. The output pairs
    // follow the order of planes.
    nb::object ranges = mgr.attr("_getBoardCOMDR")(rfMember(mode), boardIdx);
    std::vector<std::pair<double, double>> out;
    for (std::string_view p : planes) out.push_back(pairOf(planeEntry(ranges, p)));
    return out;
}

double PyCalibration::boardEleDR(ab::ICMode mode, int boardIdx, std::string_view plane) {
    // The element range is a single real per plane, not a pair.
    return realOf(planeEntry(mgr.attr("_getBoardELEDR")(rfMember(mode), boardIdx), plane));
}

RetPtr PyCalibration::frequencyList() {
    return asRet(mgr.attr("getFrequencyList")());
}

// Each of the three operations' RetData is converted to a Value as it stands. The result is what
// PyBeams::updateFreq hands back to a beam store.
ab::BeamRanges PyCalibration::beamRanges() {
    const auto data = [&](const char* op) {
        return toValue(toPython(asRet(mgr.attr(op)())->RetData));
    };
    ab::BeamRanges r;
    r.dr = data("getDR");
    r.comDr = data("getCOMDR");
    r.eleDr = data("getELEDR");
    return r;
}

Value PyCalibration::caliTable() {
    // _CaliTable is read as an attribute, not called.
    return toValue(mgr.attr("_CaliTable"));
}

void PyCalibration::boardsOffset(std::span<const int> boards, std::string_view mode, int chip,
                                 std::vector<std::vector<double>>& out) {
    nb::list b;
    for (int x : boards) b.append(x);
    // The boards go over as a Python list and the mode as a str; the result must be a list of rows
    // of reals.
    nb::object table = mgr.attr("_getBoardsOffset")(b, nb::str(mode.data(), mode.size()), chip);
    if (!nb::isinstance<nb::list>(table))
        throw TypeError("no phase-offset table from the calibration manager");
    out.clear();
    for (nb::handle row : Taken(table)) {
        auto& r = out.emplace_back();
        for (nb::handle v : Taken(row)) r.push_back(realOf(v));
    }
}

void PyCalibration::searchComStepDR(int board, std::string_view mode, double lo, double hi,
                                    std::vector<std::int64_t>& out) {
    // out is replaced, not appended to. Each name the manager returns becomes a step through
    // stepOf, in the manager's order.
    out.clear();
    for (nb::handle n :
         Taken(mgr.attr("_searchComStepDR")(board, nb::str(mode.data(), mode.size()), lo, hi)))
        out.push_back(stepOf(n));
}

void PyCalibration::comData(std::string_view mode, int firstBoard, int chip,
                            std::span<const int> channels,
                            const std::vector<std::vector<double>>& gains,
                            const std::vector<std::vector<double>>& phases,
                            const std::vector<std::vector<std::int64_t>>& comList,
                            std::vector<std::vector<ab::ComCandidate>>& out) {
    // comDataArgs builds the channel, gain, phase and step-list arguments; they are moved into
    // Values because args is not used afterwards. The board count sent is gains.size(), not
    // firstBoard.
    ab::ComDataArgs args = ab::comDataArgs(firstBoard, channels, gains, phases, comList);
    nb::object data = mgr.attr("_getComData")(
        nb::str(mode.data(), mode.size()), nb::arg("board") = gains.size(), nb::arg("chip") = chip,
        nb::arg("channel") = toPython(Value(std::move(args.channels))),
        nb::arg("gain") = toPython(Value(std::move(args.gains))),
        nb::arg("phase") = toPython(Value(std::move(args.phases))),
        nb::arg("com_list") = toPython(Value(std::move(args.comList))));
    out.clear();
    // The answer holds one mapping per board from step name to a list of entries. Iterating a
    // board yields its names, and board[name] is that step's list; each name becomes one
    // ComCandidate.
    for (nb::handle board : Taken(data)) {
        auto& cands = out.emplace_back();
        for (nb::handle name : Taken(board)) {
            ab::ComCandidate cand{stepOf(name), {}};
            for (nb::handle e : Taken(board[name])) {
                // A None entry becomes a default ElementEntry, so the entries after it keep their
                // positions in the list.
                if (e.is_none()) {
                    cand.entries.emplace_back();
                    continue;
                }
                // A non-None entry reads two integers and then two reals from items 0 to 3.
                nb::sequence s = nb::borrow<nb::sequence>(e);
                cand.entries.push_back(ab::ElementEntry{
                    int64Of(s[0], "entry"), int64Of(s[1], "entry"), realOf(s[2]), realOf(s[3])});
            }
            cands.push_back(std::move(cand));
        }
    }
}

// ---- a script's antenna-kit store ----------------------------------------------------------

RetPtr PyKit::selectedKit(ab::KitInfo& out) {
    // On a failing RetType the result goes back at once and out is left as it was.
    RetPtr r = asRet(mgr.attr("getAAKitInfo")());
    if (!r->ok()) return r;
    nb::object info = toPython(r->RetData);
    // SPACING supplies dx and dy, and STEERING_H supplies the low and high steering bounds. Only
    // horizontal steering is read here, though defineKit sends both.
    const auto spacing = pairOf(info["SPACING"]);
    const auto steering = pairOf(info["STEERING_H"]);
    out.dx = spacing.first;
    out.dy = spacing.second;
    out.steeringLow = steering.first;
    out.steeringHigh = steering.second;
    // The offset lists are cleared before filling, so offsets from an earlier kit do not linger.
    out.offsetTx.clear();
    out.offsetRx.clear();
    for (nb::handle v : Taken(info["OFFSET_TX"])) out.offsetTx.push_back(realOf(v));
    for (nb::handle v : Taken(info["OFFSET_RX"])) out.offsetRx.push_back(realOf(v));
    return r;
}

RetPtr PyKit::parse() {
    return asRet(mgr.attr("parse")());
}

RetPtr PyKit::select(const std::string& name) {
    return asRet(mgr.attr("_selectAAKit")(name));
}

RetPtr PyKit::defineKit(const ab::KitDefinition& k) {
    // The keyword names are the ones the script's setAAKitInfo receives; the offsets and custom
    // data are converted straight to Python.
    return asRet(mgr.attr("setAAKitInfo")(
        "kitName"_a = k.name, "spacing"_a = toPython(Value(k.spacing)),
        "steeringH"_a = toPython(Value(k.steeringH)), "steeringV"_a = toPython(Value(k.steeringV)),
        "offsetTx"_a = toPython(k.offsetTx), "offsetRx"_a = toPython(k.offsetRx),
        "custom"_a = toPython(k.custom)));
}

RetPtr PyKit::kitRecord() {
    // Returns the same call as selectedKit, but with the record left undecoded in RetData.
    return asRet(mgr.attr("getAAKitInfo")());
}

// ---- a script's beam store --------------------------------------------------------------------

RetPtr PyBeams::beam(qrnpublic::RFMode mode, std::int64_t beamId, int boards, int channels,
                     ab::StoredBeam& out) {
    // On failure the result goes back with out untouched; otherwise out is reset before it is
    // filled.
    RetPtr r = asRet(mgr.attr("getBeamPattern")(toPython(Value(mode)), beamId));
    if (!r->ok()) return r;
    nb::object b = toPython(r->RetData);
    const auto type = within64(intOf(b["beam_type"]), "beam_type");
    out = {};
    // A steered beam carries only db, theta and phi; the per-board lists then stay empty.
    out.steered = type == static_cast<std::int64_t>(qrnpublic::BeamType::BEAM);
    if (out.steered) {
        nb::object cfg = b["beam_config"];
        out.db = realOf(cfg["db"]);
        out.theta = realOf(cfg["theta"]);
        out.phi = realOf(cfg["phi"]);
        return r;
    }
    nb::object cfg = b["channel_config"];
    // Keys are 1-based. Example: boards = 2 and channels = 3 read "board_1" and "board_2", each
    // with "channel_1" to "channel_3". That gives two commonDb values and two lists of three {sw,
    // db, deg} entries.
    for (int n = 1; n <= boards; ++n) {
        nb::object board = cfg[nb::str(("board_" + std::to_string(n)).c_str())];
        nb::object com = board["common_db"];
        // A None common_db becomes nullopt, so a board without a common gain keeps its place in
        // commonDb.
        out.commonDb.push_back(com.is_none() ? std::nullopt : std::optional<double>(realOf(com)));
        auto& list = out.channels.emplace_back();
        for (int m = 1; m <= channels; ++m) {
            nb::object c = board[nb::str(("channel_" + std::to_string(m)).c_str())];
            list.push_back({realOf(c["sw"]), realOf(c["db"]), realOf(c["deg"])});
        }
    }
    return r;
}

void PyBeams::updateFreq(const Value& freq, const ab::BeamRanges& ranges) {
    // Hands the script's beam store the frequency and the three range tables that beamRanges read
    // from the calibration manager.
    mgr.attr("_updateFreq")(toPython(freq), toPython(ranges.dr), toPython(ranges.comDr),
                            toPython(ranges.eleDr));
}

void PyBeams::updateAAKit(const std::string& kitName) {
    mgr.attr("_updateAAKit")(kitName);
}

RetPtr PyBeams::load(const Value& freq, const std::string& kitName) {
    return asRet(mgr.attr("_load")(toPython(freq), kitName));
}

RetPtr PyBeams::save() {
    return asRet(mgr.attr("_saveToBeamTableFile")());
}

// ---- the manager attributes -------------------------------------------------------------------

namespace {

// A library-backed adapter is returned as the bound object of its native manager, and a script
// adapter as the very object the script set. A null pointer or any other provider type gives None.
template <class Managed, class Script, class Provider>
nb::object managerObject(const std::shared_ptr<Provider>& p) {
    if (!p) return nb::none();
    if (auto* managed = dynamic_cast<const Managed*>(p.get())) return nb::cast(managed->manager());
    if (auto* script = dynamic_cast<const Script*>(p.get())) return script->mgr;
    return nb::none();
}

}  // namespace

nb::object calibrationObject(const ab::Strell& s) {
    return managerObject<ab::ManagedCalibration, PyCalibration>(s.cali);
}

nb::object kitObject(const ab::Strell& s) {
    return managerObject<ab::ManagedKit, PyKit>(s.kit);
}

nb::object beamsObject(const ab::Strell& s) {
    return managerObject<ab::ManagedBeams, PyBeams>(s.beams);
}

// None clears the manager. An object of exactly the library class is unwrapped to its native
// manager. Any other object is kept as it is inside a Python adapter; nothing checks its
// operations here, so a missing one fails when the device first calls it.
void setCalibration(ab::Strell& s, nb::handle m) {
    if (m.is_none()) {
        s.cali = nullptr;
    } else if (auto own = libraryManager<cs::CalibrationTableManager>(m)) {
        s.cali = std::make_shared<ab::ManagedCalibration>(std::move(own));
    } else {
        s.cali = std::make_shared<PyCalibration>(nb::borrow(m));
    }
}

void setKit(ab::Strell& s, nb::handle m) {
    if (m.is_none()) {
        s.kit = nullptr;
    } else if (auto own = libraryManager<cs::AAKitTableManager>(m)) {
        s.kit = std::make_shared<ab::ManagedKit>(std::move(own));
    } else {
        s.kit = std::make_shared<PyKit>(nb::borrow(m));
    }
}

void setBeams(ab::Strell& s, nb::handle m) {
    if (m.is_none()) {
        s.beams = nullptr;
    } else if (auto own = libraryManager<::quelvor::calibstore::BeamPatternTableManager>(m)) {
        s.beams = std::make_shared<ab::ManagedBeams>(std::move(own));
    } else {
        s.beams = std::make_shared<PyBeams>(nb::borrow(m));
    }
}

namespace {

// The Python object of a library manager that a script made, held by the device alone.
template <class Manager>
int visitScriptMade(const std::shared_ptr<Manager>& m, visitproc visit, void* arg) {
    // An object is reported only while the device holds the sole reference. The shared pointer
    // must also carry nanobind's py_deleter, which means the native manager lives inside a Python
    // object the script made. When another holder shares the pointer, nothing is visited from
    // here.
    if (!m || m.use_count() != 1) return 0;
    if (auto* d = std::get_deleter<nb::detail::py_deleter>(m)) Py_VISIT(d->o);
    return 0;
}

}  // namespace

// A non-zero result from a visit is returned at once, as Python's traverse protocol requires, so
// later managers are not visited.
int visitManagers(const ab::Strell& s, visitproc visit, void* arg) {
    // A script's object through its adapter, a manager that came from Python through its holder.
    if (int rc = visitHeld(s.cali, visit, arg)) return rc;
    if (int rc = visitHeld(s.kit, visit, arg)) return rc;
    if (int rc = visitHeld(s.beams, visit, arg)) return rc;
    if (auto* m = dynamic_cast<const ab::ManagedCalibration*>(s.cali.get()))
        if (int rc = visitScriptMade(m->manager(), visit, arg)) return rc;
    if (auto* m = dynamic_cast<const ab::ManagedKit*>(s.kit.get()))
        if (int rc = visitScriptMade(m->manager(), visit, arg)) return rc;
    if (auto* m = dynamic_cast<const ab::ManagedBeams*>(s.beams.get()))
        if (int rc = visitScriptMade(m->manager(), visit, arg)) return rc;
    return 0;
}

void clearManagers(ab::Strell& s) {
    // Dropping the three adapters releases the Python objects they hold.
    s.cali = nullptr;
    s.kit = nullptr;
    s.beams = nullptr;
}

// ---- forwarded table operations -------------------------------------------------------------

namespace {

// The table managers' operations that scripts call on the device: each one reads the manager
// from the device attribute at call time, so a reloaded table is the one that answers.
struct ForwardedTable {
    // The attribute is read from the device at each call, not once at install.
    const char* attr;     // the device attribute that holds the manager
    const char* manager;  // its class in the calibstore module
    // These are names of operations on the manager class, installed under the same names on the
    // device class.
    std::vector<const char*> names;
};

// An entry whose manager class the calibstore module lacks is skipped whole by
// installForwardedTables.
const ForwardedTable kForwarded[] = {
    {"_cali_mgt",
     "CalibrationTableManager",
     {"getFrequencyList", "checkCaliTableLocation", "queryCaliTableVer", "getDR", "getCOMDR",
      "getELEDR"}},
    {"_aakit_mgt",
     "AAKitTableManager",
     {"getAAKitList", "getAAKitInfo", "setAAKitInfo", "deleteAAKitInfo", "saveAAKitFile"}},
    {"_beam_mgt",
     "BeamPatternTableManager",
     {"getBeamIdStorage", "getBeamPattern", "setBeamPattern"}},
};

}  // namespace

// The operation is read from the bound Strell class, not from a device, and None is returned when
// the class lacks it.
nb::object forwardedOperation(const char* name) {
    // The forwarding operation is what the bound class itself holds under the name.
    return nb::getattr(nb::type<ab::Strell>(), name, nb::none());
}

namespace {

// A forwarding operation made by _proxy_method: called with a device and further arguments, it
// calls the operation of that name on the object the device holds under the attribute, at call
// time, with exactly the further arguments.
struct ProxyMethod {
    // This holds the device attribute's name as a Python str, used for the look-up at call time.
    nb::object attr;
    nb::object name;
    // Bound to the forwarder only through the fallback call and through the metadata that
    // proxyMethod copies.
    nb::object target;  // the manager class's operation
};

// Example: p(dev, 1, x=2) reads dev._cali_mgt, takes its getDR, and calls getDR(1, x=2). The
// manager's result is returned unchanged.
nb::object callProxy(const ProxyMethod& p, nb::args args, nb::kwargs kwargs) {
    // Without the device, the manager's operation refuses the call in its own words.
    if (nb::len(args) < 1) return p.target(*args, **kwargs);
    // A table operation of the device, as the device's own operations: one at a time.
    DeviceHold hold(args[0]);
    // An error from reading the attribute, such as AttributeError, propagates as the Python error
    // it set.
    nb::object manager = nb::steal(PyObject_GetAttr(args[0].ptr(), p.attr.ptr()));
    if (!manager.is_valid()) throw nb::python_error();
    nb::object op = nb::steal(PyObject_GetAttr(manager.ptr(), p.name.ptr()));
    if (!op.is_valid()) throw nb::python_error();
    // The device at index 0 is dropped, and the remaining positional arguments are passed on in
    // order.
    nb::object rest = nb::steal(PyTuple_GetSlice(args.ptr(), 1, PyTuple_GET_SIZE(args.ptr())));
    if (!rest.is_valid()) throw nb::python_error();
    PyObject* result = PyObject_Call(op.ptr(), rest.ptr(), kwargs.ptr());
    if (!result) {
        // A refusal of the arguments names the device the script called, not its manager.
        nameCallerInRefusal(manager.ptr(), args[0].ptr());
        throw nb::python_error();
    }
    return nb::steal(result);
}

}  // namespace

// The ProxyMethod class must already be bound through bindProxyMethod, since nb::cast needs the
// registered type. The attribute and operation names are kept as the objects given, without
// conversion.
nb::object proxyMethod(nb::handle srcClass, nb::handle methodName, nb::handle attrName) {
    // The manager operation is looked up once, now: an absent one fails here.
    nb::object target = nb::steal(PyObject_GetAttr(srcClass.ptr(), methodName.ptr()));
    if (!target.is_valid()) throw nb::python_error();
    nb::object forward =
        nb::cast(ProxyMethod{nb::borrow(attrName), nb::borrow(methodName), target});
    // It shows the manager operation (name, help, and through __wrapped__ its parameters).
    for (const char* key : {"__name__", "__qualname__", "__module__", "__doc__"})
        if (nb::hasattr(target, key)) forward.attr(key) = target.attr(key);
    // __wrapped__ is set even when the other attributes were absent from the target.
    forward.attr("__wrapped__") = target;
    return forward;
}

void bindProxyMethod(nb::module_& m) {
    // dynamic_attr lets proxyMethod set __name__, __doc__ and the other copied attributes on each
    // instance.
    nb::class_<ProxyMethod>(m, "_forwarded_operation", nb::dynamic_attr(),
                            "A table manager's operation offered on the device: it calls the "
                            "manager the device holds at call time.")
        .def("__call__", &callProxy,
             nb::sig("def __call__(self, /, *args: typing.Any, **kwargs: typing.Any) -> "
                     "typing.Any"))
        .def(
            "__get__",
            [](nb::handle self, nb::handle obj, nb::handle) -> nb::object {
                // Reached through the class, the forwarder is returned itself. Reached through a
                // device, it becomes a bound method, so the device arrives as args[0] in
                // callProxy.
                if (obj.is_none()) return nb::borrow(self);
                return nb::module_::import_("types").attr("MethodType")(self, obj);
            },
            "obj"_a.none(), "owner"_a.none().sig("None") = nb::none());
    m.def("_proxy_method", &proxyMethod, "src_class"_a.none(), "method_name"_a.none(),
          "attr_name"_a.none(),
          nb::sig("def _proxy_method(src_class: type, method_name: str, attr_name: str) -> "
                  "_forwarded_operation"),
          "Makes the operation that forwards method_name of the class src_class: called with a "
          "device and further arguments, it calls method_name on the device's attribute "
          "attr_name as it is at call time, with exactly those arguments, and returns that "
          "call's result. AttributeError at once when src_class has no such operation.");
}

// Each installed name is a forwarder wrapped by the device module's deny_when_custom_calibration.
// The list returned holds one (attribute, manager class, names) tuple for each manager class that
// was found.
nb::list installForwardedTables(nb::handle cls) {
    nb::object guard =
        nb::module_::import_("quelvor._native.qrndev.device").attr("deny_when_custom_calibration");
    nb::object module = calibstoreModule();
    nb::list table;
    for (const ForwardedTable& t : kForwarded) {
        // A manager class the module lacks leaves its operations uninstalled and its tuple out of
        // the returned list.
        if (!nb::hasattr(module, t.manager)) continue;
        nb::object manager = module.attr(t.manager);
        nb::str attr(t.attr);
        nb::list names;
        for (const char* name : t.names) {
            nb::str pyName(name);
            names.append(pyName);
            nb::setattr(cls, pyName, guard(proxyMethod(manager, pyName, attr)));
        }
        table.append(nb::make_tuple(attr, manager, names));
    }
    return table;
}

// ---- the host's hooks of the device core --------------------------------------------------------

namespace {

// A QRNTableDBError raised by a script's manager carries the result to hand back.
RetPtr tableDbFailure(const std::exception& e) {
    // Only Python errors can carry a RetType; any other exception gives null, so the core handles
    // it in its own way.
    const auto* pe = dynamic_cast<const nb::python_error*>(&e);
    if (!pe) return nullptr;
    // The GIL is taken before the module and the error's value are touched, since this hook can
    // run without it.
    GilAcquire gil;
    nb::object module = calibstoreModule();
    // A module without QRNTableDBError, an error of another class, or a ret attribute that is not
    // a RetType all give null.
    if (!nb::hasattr(module, "QRNTableDBError") || !pe->matches(module.attr("QRNTableDBError")))
        return nullptr;
    RetPtr r;
    return nb::try_cast(pe->value().attr("ret"), r) ? r : nullptr;
}

}  // namespace

void installTableHooks() {
    // Registers the error hook above and the calibstore pair that syncs the kit table in and out
    // with the device core.
    ab::setHostTableError(&tableDbFailure);
    ab::setKitTableSync({&calibstore::syncKitTableIn, &calibstore::syncKitTableOut});
}

}  // namespace quelvor::bindings
