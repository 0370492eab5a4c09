// quelvor.qrndev.steerbank: the pattern store. The records stay in C++; a Python object is made
// for one only when a script reads it (a get, or a view of a table). A set passes the caller's
// field values by name to the record's own update_element, whose refusal (ValueError,
// IndexError) the store turns into a result; any other error reaches the caller. A record class
// that a script gives is asked through its own create and from_dict, and the store keeps the
// objects they make.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/duo_args.h"
#include "qrndev/steerbank/steer_bank.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/errors.h"
#include "support/gc_py.h"
#include "support/interrupt_py.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using qrnpublic::RFMode;
using steerbank::RecordClass;
using steerbank::SteerBank;
using steerbank::StrellDuoSteerBank;
using support::Value;

namespace {

// A record made by a script's record class: the Python object itself, held by the store.
class PyPattern : public steershapes::BasePattern, public PyHeld {
public:
    // The Python object is kept as the record, and name_ is the name of its type, taken once here.
    // That name is what className reports and what error messages use. name_ can read obj_ only
    // because obj_ is declared first, so obj_ already holds the moved-in object.
    explicit PyPattern(nb::object obj) : obj_(std::move(obj)), name_(bindings::typeName(obj_)) {}
    // The returned pointer points into name_, so it stays valid only while this record lives.
    const char* className() const override { return name_.c_str(); }
    support::Map serialize() const override {
        // The script's serialize is called through callPython and its result is turned into a
        // Value; anything other than a map is refused with a TypeError that names the record's
        // class.
        const Value v = toValue(callPython([&] { return obj_.attr("serialize")(); }));
        if (!v.isMap())
            throw TypeError(name_ + ".serialize() gave " + v.typeName() + ", not a dict");
        return v.asMap();
    }
    // Only two script-held records can be equal, judged by Python == on their objects; a library
    // record compared with a script record is always unequal.
    bool equals(const BasePattern& other) const override {
        const auto* o = dynamic_cast<const PyPattern*>(&other);
        return o && obj_.equal(o->obj_);
    }
    // The text comes from Python's repr of the held object, so a script class controls how its
    // records print.
    std::string repr() const override { return strOf(nb::repr(obj_)); }
    // The same object is returned each time, not a copy, so a script sees the identity it stored.
    nb::object pyObject() const override { return obj_; }
    PyObject* held() const noexcept override { return obj_.ptr(); }

private:
    // Declared before name_ on purpose: the constructor's initializer for name_ depends on this
    // member already being set.
    nb::object obj_;
    std::string name_;
};

// The Python object of a stored record: the library's records as their bound objects, a
// script's records as the objects its class made.
nb::object recordToPy(const steershapes::PatternPtr& record) {
    // A script record gives back the very object its class made; a library record is converted
    // through its shared pointer binding.
    if (const auto* own = dynamic_cast<const PyPattern*>(record.get())) return own->pyObject();
    return nb::cast(record);
}

// A record as the store keeps it: one of the library's records as it is, anything else held.
steershapes::PatternPtr patternOf(nb::object obj) {
    // Only the exact library types match, so a script subclass of FbsPattern is wrapped as a
    // PyPattern and its Python overrides are called.
    if (obj.type().is(nb::type<steershapes::FbsPattern>()) ||
        obj.type().is(nb::type<steershapes::TdbsPattern>())) {
        steershapes::PatternPtr own;
        // If the cast fails or yields null, control falls through and the object is held like any
        // script record.
        if (nb::try_cast(obj, own, false) && own) return own;
    }
    return std::make_shared<PyPattern>(std::move(obj));
}

// A record class a script gives: its create and from_dict, called as the store needs them. The
// errors from_dict may raise for a map it cannot use reach the store as the core's.
struct PyRecordClass : RecordClass {
    // This holds the reference to the script's class; create and fromDict below reach the class
    // only through this member.
    nb::object cls;
};

steerbank::RecordClassPtr scriptRecordClass(nb::handle h) {
    auto k = std::make_shared<PyRecordClass>();
    k->cls = nb::borrow(h);
    // A class without __name__ is named by its repr instead.
    k->name = nb::hasattr(h, "__name__") ? strOf(h.attr("__name__")) : strOf(nb::repr(h));
    // The functions live inside the class record: they reach the class through it, so that it
    // holds the one reference the collector is told of.
    const PyRecordClass* self = k.get();
    // The id goes to the class's create as a Python value, and the object it returns is stored
    // through patternOf.
    k->create = [self](const Value& id) -> steershapes::PatternPtr {
        return patternOf(callPython([&] { return self->cls.attr("create")(toPython(id)); }));
    };
    k->fromDict = [self](const support::Map& data) -> steershapes::PatternPtr {
        // KeyError, TypeError and ValueError are re-raised with their message as the core's errors
        // of the same kind; any other Python error goes through rethrowFromPython.
        try {
            return patternOf(self->cls.attr("from_dict")(toPython(Value(data))));
        } catch (nb::python_error& e) {
            if (e.matches(PyExc_KeyError)) throw KeyError(strOf(e.value()));
            if (e.matches(PyExc_TypeError)) throw TypeError(strOf(e.value()));
            if (e.matches(PyExc_ValueError)) throw ValueError(strOf(e.value()));
            rethrowFromPython(e);
        }
    };
    return k;
}

nb::object recordClassToPy(const steerbank::RecordClassPtr& cls) {
    // A store made without that table has a null record class, which scripts see as None.
    if (!cls) return nb::none();
    if (const auto* own = dynamic_cast<const PyRecordClass*>(cls.get())) return own->cls;
    // A library record class is found by its name in the steershapes module, so cls->name must
    // match an attribute of that module.
    return nb::module_::import_("quelvor._native.qrndev.modules.steershapes")
        .attr(cls->name.c_str());
}

// A record class argument: None, one of the library's record classes, or a script's.
steerbank::RecordClassPtr recordClassArg(nb::handle h) {
    // None means the store keeps no table of this kind.
    if (h.is_none()) return nullptr;
    // Library classes are recognised by identity with their bound type; a script subclass of one
    // of them is not matched here.
    for (const steerbank::RecordClassPtr& cls :
         {steerbank::fbsRecordClass(), steerbank::tdbsRecordClass()})
        if (h.is(recordClassToPy(cls))) return cls;
    // Each call makes a new record-class object, even when the same script class is given twice.
    return scriptRecordClass(h);
}

// The caller's field values handed to the record's own update_element; its refusal travels
// through the store as the core's error of the same kind.
steerbank::RecordUpdate updateByName(const nb::kwargs& kwargs) {
    // The closure keeps its own reference to the kwargs dict, so it can be called after the
    // binding call has returned.
    return [kwargs](const steershapes::PatternPtr& record) {
        nb::object obj = recordToPy(record);
        try {
            // Only keyword arguments are passed: setFBSBeamPattern(3, phase=10) calls the record's
            // update_element(phase=10).
            obj.attr("update_element")(**kwargs);
        } catch (nb::python_error& e) {
            // ValueError and IndexError become the core's errors, which the store turns into a
            // failed result; the bare throw lets any other Python error reach the caller
            // unchanged.
            if (e.matches(PyExc_ValueError)) throw ValueError(strOf(e.value()));
            if (e.matches(PyExc_IndexError)) throw IndexError(strOf(e.value()));
            throw;
        }
    };
}

// The collector's view of a store: the records and classes a script gave it, and the modes it
// keeps tables under.
int visitTable(const SteerBank::Table& table, const std::vector<SteerBank::FarRecord>& far,
               visitproc visit, void* arg) {
    // The first nonzero visit result is returned at once, as the traverse protocol requires.
    for (const auto& [id, record] : table)
        if (int rc = visitHeld(record, visit, arg)) return rc;
    for (const SteerBank::FarRecord& f : far)
        if (int rc = visitHeld(f.record, visit, arg)) return rc;
    return 0;
}

int bankTraverse(PyObject* self, visitproc visit, void* arg) {
    // A heap type's instances must visit their type, or the collector cannot account for the
    // reference each instance holds to it.
    Py_VISIT(Py_TYPE(self));
    // Before __init__ has finished, there is no SteerBank in the instance to read.
    if (!nb::inst_ready(self)) return 0;
    const SteerBank& b = *nb::inst_ptr<SteerBank>(self);
    if (int rc = visitTable(b.fbsTable(), b.fbsFarTable(), visit, arg)) return rc;
    for (const SteerBank::ModeTable& t : b.tdbsTable()) {
        // Mode values are visited because a mode can be a Python value that holds a reference.
        if (int rc = visitValue(t.mode, visit, arg)) return rc;
        if (int rc = visitTable(t.records, t.far, visit, arg)) return rc;
    }
    for (const steerbank::RecordClassPtr* cls : {&b.fbsPattern(), &b.tdbsPattern()}) {
        const auto* own = dynamic_cast<const PyRecordClass*>(cls->get());
        // The class is reported only while this store holds the sole pointer to its record class;
        // a shared one is not this store's reference to report.
        if (own && cls->use_count() == 1) Py_VISIT(own->cls.ptr());
    }
    return 0;
}

// The zero entry ends the slot list.
PyType_Slot bankSlots[] = {{Py_tp_traverse, (void*)bankTraverse}, {0, nullptr}};

const support::Map& dictArg(nb::handle h, const char* arg, Value& keep) {
    // Only an exact dict is accepted, so a dict subclass is refused with the wrong-kind error.
    if (!PyDict_CheckExact(h.ptr())) wrongKind(arg, "dict", h);
    // The returned map refers into keep, so the caller's keep must outlive every use of the
    // result.
    keep = toValue(h);
    return keep.asMap();
}

}  // namespace

// A result whose data is a stored record, with the record's Python object in place: a script
// reads it straight from the result (the record stays the table's, its identity kept).
commonkit::RetPtr withRecordObject(commonkit::RetPtr r) {
    // Failed results, and results whose data is not an object, are returned untouched.
    if (r->ok() && r->RetData.isObject()) {
        nb::object record =
            recordToPy(std::static_pointer_cast<steershapes::BasePattern>(r->RetData.asObject()));
        // The record's data becomes a PyRef to its Python object, so a script reads the stored
        // record itself rather than a copy.
        r->RetData = Value(support::ObjectPtr(std::make_shared<PyRef>(record)));
    }
    return r;
}

namespace {

nb::object tableToPy(const SteerBank::Table& table, const std::vector<SteerBank::FarRecord>& far) {
    // A new dict is built on every read, so changing it does not change the store.
    nb::dict d;
    // Ordinary ids become Python int keys.
    for (const auto& [id, record] : table) d[nb::int_(id)] = recordToPy(record);
    // Far records are keyed by their own id value.
    for (const SteerBank::FarRecord& f : far) d[toPython(f.id)] = recordToPy(f.record);
    return d;
}

}  // namespace

void bindSteerbank(nb::module_& m) {
    // The slots add bankTraverse, so the collector can see the Python objects held by a store's
    // records.
    nb::class_<SteerBank>(m, "SteerBank",
                          "The fast-beam tables of one device: phase beams (FBS) by id, and gain "
                          "entries (TDBS) by id per RF mode.",
                          nb::type_slots(bankSlots))
        .def(
            "__init__",
            [](SteerBank* self, nb::handle maxFbs, nb::handle maxTdbs, nb::handle fbs,
               nb::handle tdbs, nb::handle web) {
                // Placement new builds the store in the memory nanobind has allotted to the
                // instance.
                new (self)
                    SteerBank(truncatedOf(maxFbs, Arg::declared("max_fbs_beam_cnt")).exact(),
                              truncatedOf(maxTdbs, Arg::declared("max_tdbs_beam_cnt")).exact(),
                              recordClassArg(fbs), recordClassArg(tdbs), truth(web));
            },
            nb::sig("def __init__(self, max_fbs_beam_cnt: int, max_tdbs_beam_cnt: int, "
                    "fbs_pattern: type[quelvor.qrndev.modules.steershapes.BasePattern] | None = "
                    "None, tdbs_pattern: type[quelvor.qrndev.modules.steershapes.BasePattern] | "
                    "None = None, is_web_mode: bool = False) -> None"),
            "max_fbs_beam_cnt"_a.none(), "max_tdbs_beam_cnt"_a.none(),
            "fbs_pattern"_a.none() = nb::none(), "tdbs_pattern"_a.none() = nb::none(),
            "is_web_mode"_a.none() = false,
            "Empty tables for up to max_fbs_beam_cnt phase beams and max_tdbs_beam_cnt gain "
            "entries per RF mode, whose records are of the record classes fbs_pattern and "
            "tdbs_pattern (None: no such table).")
        .def(
            "_initialize_beam_table",
            [](SteerBank& b, nb::handle modes) {
                // Only an exact list is taken, and each mode is converted before the table is
                // built.
                if (!PyList_CheckExact(modes.ptr())) wrongKind("mode_list", "list", modes);
                std::vector<Value> list;
                for (nb::handle mode : Taken(modes)) list.push_back(modeValue(mode));
                b.initializeBeamTable(list);
            },
            "mode_list"_a.none())
        .def(
            "getFBSBeamPattern",
            [](SteerBank& b, nb::handle id) {
                // An OK result carries the stored record's own Python object.
                return withRecordObject(
                    b.getFBSBeamPattern(truncatedOf(id, Arg::declared("fbs_id")).exact()));
            },
            "fbs_id"_a.none(),
            nb::sig("def getFBSBeamPattern(self, fbs_id: int) -> quelvor.commonkit.RetType"),
            "A stored phase-beam record. RetData (OK): the record; ERROR_BF_BEAM for an id out "
            "of range.")
        .def(
            "setFBSBeamPattern",
            [](SteerBank& b, nb::handle id, nb::kwargs kwargs) {
                // The field values are applied inside the store through the record's
                // update_element; see updateByName.
                return b.setFBSBeamPattern(truncatedOf(id, Arg::declared("fbs_id")).exact(),
                                           updateByName(kwargs));
            },
            "fbs_id"_a.none(), "element_kwargs"_a,
            nb::sig("def setFBSBeamPattern(self, fbs_id: int, **element_kwargs: typing.Any) -> "
                    "quelvor.commonkit.RetType"),
            "Changes a stored phase-beam record through its update_element with the given "
            "fields. RetData (OK): the record; ERROR_BF_BEAM for a wrong id or a value the "
            "record refuses.")
        .def(
            "serializeFBS",
            [](SteerBank& b, nb::handle id) {
                // The result carries the record's upload form as the core serializes it.
                return b.serializeFBS(truncatedOf(id, Arg::declared("fbs_id")).exact());
            },
            "fbs_id"_a.none(),
            nb::sig("def serializeFBS(self, fbs_id: int) -> quelvor.commonkit.RetType"),
            "A phase-beam record in upload form. RetData (OK): its serialized form; "
            "ERROR_BF_BEAM for a wrong id.")
        .def(
            "deserializeFBS",
            [](SteerBank& b, nb::handle id, nb::handle data) {
                const Value fbsId = truncatedOf(id, Arg::declared("fbs_id")).exact();
                Value keep;
                // keep is still in scope until the call returns, which keeps the map passed to
                // deserializeFBS alive.
                return b.deserializeFBS(fbsId, dictArg(data, "data", keep));
            },
            "fbs_id"_a.none(), "data"_a.none(),
            nb::sig("def deserializeFBS(self, fbs_id: int, data: dict[str, typing.Any]) -> "
                    "quelvor.commonkit.RetType"),
            "Replaces a phase-beam record from its dict form. Returns OK, or ERROR_BF_BEAM for a "
            "wrong id or form.")
        .def(
            "getTDBSBeamPattern",
            [](SteerBank& b, nb::handle mode, nb::handle id) {
                // The record object is put in place only on an OK result.
                return withRecordObject(b.getTDBSBeamPattern(
                    modeValue(mode), truncatedOf(id, Arg::declared("tdbs_id")).exact()));
            },
            "mode"_a.none(), "tdbs_id"_a.none(),
            nb::sig("def getTDBSBeamPattern(self, mode: quelvor.QRNPublic.RFMode | int, tdbs_id: "
                    "int) -> quelvor.commonkit.RetType"),
            "A stored gain record of an RF mode. RetData (OK): the record; ERROR_BF_GAIN for an "
            "id out of range.")
        .def(
            "setTDBSBeamPattern",
            [](SteerBank& b, nb::handle mode, nb::handle id, nb::kwargs kwargs) {
                // The mode, id and update closure all go to the core, which checks the id against
                // the mode's table.
                return b.setTDBSBeamPattern(modeValue(mode),
                                            truncatedOf(id, Arg::declared("tdbs_id")).exact(),
                                            updateByName(kwargs));
            },
            "mode"_a.none(), "tdbs_id"_a.none(), "element_kwargs"_a,
            nb::sig(
                "def setTDBSBeamPattern(self, mode: quelvor.QRNPublic.RFMode | int, tdbs_id: int, "
                "**element_kwargs: typing.Any) -> quelvor.commonkit.RetType"),
            "Changes a stored gain record through its update_element with the given fields. "
            "RetData (OK): the record; ERROR_BF_GAIN for a wrong id or a value the record "
            "refuses.")
        .def(
            "serializeTDBS",
            [](SteerBank& b, nb::handle mode, nb::handle id) {
                // No record object is put in place here; the data is the upload form.
                return b.serializeTDBS(modeValue(mode),
                                       truncatedOf(id, Arg::declared("tdbs_id")).exact());
            },
            "mode"_a.none(), "tdbs_id"_a.none(),
            nb::sig(
                "def serializeTDBS(self, mode: quelvor.QRNPublic.RFMode | int, tdbs_id: int) -> "
                "quelvor.commonkit.RetType"),
            "A gain record in upload form. RetData (OK): its serialized form; ERROR_BF_GAIN for "
            "a wrong id.")
        .def(
            "deserializeTDBS",
            [](SteerBank& b, nb::handle mode, nb::handle id, nb::handle data) {
                // The mode is converted before the id, in separate statements, so a bad mode is
                // reported before a bad id.
                const Value m = modeValue(mode);
                const Value tdbsId = truncatedOf(id, Arg::declared("tdbs_id")).exact();
                Value keep;
                return b.deserializeTDBS(m, tdbsId, dictArg(data, "data", keep));
            },
            "mode"_a.none(), "tdbs_id"_a.none(), "data"_a.none(),
            nb::sig("def deserializeTDBS(self, mode: quelvor.QRNPublic.RFMode | int, tdbs_id: int, "
                    "data: "
                    "dict[str, typing.Any]) -> quelvor.commonkit.RetType"),
            "Replaces a gain record from its dict form. Returns OK, or ERROR_BF_GAIN for a wrong "
            "id or form.")
        .def_prop_ro(
            "_max_fbs_beam_cnt",
            [](const SteerBank& b) { return toPython(b.maxFbsBeamCntValue()); },
            QUELVOR_ACCESSORS(SteerBank, "_max_fbs_beam_cnt"))
        .def_prop_ro(
            "_max_tdbs_beam_cnt",
            [](const SteerBank& b) { return toPython(b.maxTdbsBeamCntValue()); },
            QUELVOR_ACCESSORS(SteerBank, "_max_tdbs_beam_cnt"))
        .def_prop_ro(
            "_fbs_pattern", [](const SteerBank& b) { return recordClassToPy(b.fbsPattern()); },
            QUELVOR_ACCESSORS(SteerBank, "_fbs_pattern"))
        .def_prop_ro(
            "_tdbs_pattern", [](const SteerBank& b) { return recordClassToPy(b.tdbsPattern()); },
            QUELVOR_ACCESSORS(SteerBank, "_tdbs_pattern"))
        .def_prop_ro("_is_web_mode", &SteerBank::isWebMode,
                     QUELVOR_ACCESSORS(SteerBank, "_is_web_mode"))
        .def_prop_ro(
            "_logger",
            [](const SteerBank& b) {
                // The logger is looked up by the core logger's name, so logging.getLogger gives
                // back the same Python logger on every read.
                return nb::module_::import_("logging").attr("getLogger")(b.logger().name());
            },
            QUELVOR_ACCESSORS(SteerBank, "_logger"))
        .def_prop_ro(
            "_fbs_beam_table",
            [](const SteerBank& b) { return tableToPy(b.fbsTable(), b.fbsFarTable()); },
            QUELVOR_ACCESSORS(SteerBank, "_fbs_beam_table"))
        .def_prop_ro(
            "_tdbs_beam_table",
            [](const SteerBank& b) {
                // The outer dict is keyed by mode, and each value is a new dict from tableToPy.
                nb::dict d;
                for (const SteerBank::ModeTable& t : b.tdbsTable())
                    d[toPython(t.mode)] = tableToPy(t.records, t.far);
                return d;
            },
            QUELVOR_ACCESSORS(SteerBank, "_tdbs_beam_table"));

    // The subclass reuses every SteerBank method; only its constructor and _MODE_LIST are added
    // here.
    nb::class_<StrellDuoSteerBank, SteerBank>(
        m, "StrellDuoSteerBank",
        "The dual-polarisation box's tables: 512 phase beams, 64 gain entries for each of TX and "
        "RX, all filled with default records when it is made.")
        .def(
            "__init__",
            [](StrellDuoSteerBank* self, nb::handle web) {
                // The only setting a caller chooses here is the web-mode flag.
                new (self) StrellDuoSteerBank(truth(web));
            },
            nb::sig("def __init__(self, is_web_mode: bool = False) -> None"),
            "is_web_mode"_a.none() = false,
            "The fast-beam tables of the dual-polarisation box, with its record classes and "
            "limits.")
        .def_prop_ro(
            "_MODE_LIST",
            [](const StrellDuoSteerBank& b) {
                // A new list is built on each read, with every mode converted to its Python value.
                nb::list out;
                for (RFMode mode : b.modeList()) out.append(toPython(Value(mode)));
                return out;
            },
            QUELVOR_ACCESSORS(StrellDuoSteerBank, "_MODE_LIST"));
}

}  // namespace quelvor::bindings
