// commonkit: RetType, the reply kinds, the scan modes, VER and _Utils.
#include "commonkit.h"

#include <Python.h>
#include <frameobject.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <tuple>

#include "support/binding.h"
#include "support/blocking.h"
#include "support/call_door_py.h"
#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/errors_py.h"
#include "support/gc_py.h"
#include "support/instances_py.h"
#include "support/interrupt_py.h"
#include "support/json_py.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using commonkit::RetType;
using commonkit::Utils;
using commonkit::VER;
using qrnpublic::RetCode;

namespace {

constexpr const char* kRetTypeDoc =
    "The result of an operation.\n\n"
    "RetCode: the RetCode member (RetCode.OK on success, a WARNING_* or ERROR_* member "
    "otherwise).\n"
    "RetMsg: the message text, or None.\n"
    "RetData: the payload, or None; what it holds is given by each operation.\n"
    "name, value: the name and integer value of the code the result was made with.\n\n"
    "str(result) is the payload's text for an OK result with a payload, else "
    "\"[RetType] <code name>\" followed by \", <message>\" when the code is not OK.";

// The code argument of RetType: a RetCode member. Like the base part that reads the code's
// name, anything without a name fails with AttributeError; another enumeration's member is
// looked up in RetCode by value.
RetCode retCodeArg(nb::handle ret) {
    const auto& info = support::infoOf<RetCode>();
    nb::handle type = pyEnumType(info);
    if (ret.type().is(type)) return static_cast<RetCode>(enumMemberValue(info, ret));
    if (!nb::hasattr(ret, "name"))
        throw AttributeError("'" + typeName(ret) + "' object has no attribute 'name'");
    nb::object member = type(ret);  // RetCode(ret): ValueError when no member has that value
    return static_cast<RetCode>(enumMemberValue(info, member));
}

nb::str retText(nb::handle self, RetType& r) {
    std::string cls = textOf(self.type().attr("__name__"));
    if (r.RetCode == RetCode::OK) {
        if (!r.RetData.isNone()) return nb::str(readSlot(r.RetData));
        return pyText("[" + cls + "] OK");
    }
    const char* name = support::infoOf<RetCode>().memberName(static_cast<int>(r.RetCode));
    return pyText("[" + cls + "] " + name + ", " + strOf(readSlot(r.RetMsg)));
}

// A new payload is put in place before the old one is released: releasing it may run a
// finaliser that reads or writes this same result, or lets another thread do so.
void replaceSlot(Value& slot, Value next) {
    Value old = std::exchange(slot, std::move(next));
}

// A field that reads as its default when asked on the class and as the object's field otherwise.
struct ClassDefaultField {
    enum class Which { RetCode, RetMsg, RetData };
    nb::object field;     // the property of the instances
    nb::object fallback;  // what the class shows
    Which which;
};

nb::object readField(RetType& r, ClassDefaultField::Which which) {
    switch (which) {
        case ClassDefaultField::Which::RetCode:
            return pyEnumMember(support::infoOf<RetCode>(), static_cast<int>(r.RetCode));
        case ClassDefaultField::Which::RetMsg:
            return readSlot(r.RetMsg);
        case ClassDefaultField::Which::RetData:
            break;
    }
    return readSlot(r.RetData);
}

void writeField(RetType& r, ClassDefaultField::Which which, nb::handle value) {
    switch (which) {
        case ClassDefaultField::Which::RetCode:
            r.RetCode = toEnum<RetCode>(value, "RetType", "RetCode");
            return;
        case ClassDefaultField::Which::RetMsg:
            return replaceSlot(r.RetMsg, keepValue(value));
        case ClassDefaultField::Which::RetData:
            return replaceSlot(r.RetData, keepValue(value));
    }
}

// The result whose field is read or written, or nullptr when obj is no constructed result; the
// property itself then answers (and refuses as it does).
RetType* constructedResult(PyObject* obj) {
    if (!g_retTypeClass || !PyObject_TypeCheck(obj, g_retTypeClass) || !nb::inst_ready(obj))
        return nullptr;
    return nb::inst_ptr<RetType>(obj);
}

// False, with the error set, for an object whose construction never ran (the property that
// answers for any other object is no bound call of the package, and has no door of its own).
bool builtOrRefused(PyObject* obj) {
    try {
        requireBuilt(obj);
        return true;
    } catch (...) {
        setPythonErrorFromCurrent();
        return false;
    }
}

// The same for a value written to a field, and what it holds.
bool builtWithinOrRefused(PyObject* value) {
    try {
        requireBuiltWithin(value);
        return true;
    } catch (...) {
        setPythonErrorFromCurrent();
        return false;
    }
}

// The descriptor slots: a result's field is read straight from the object, every field read of
// a script goes through here, so no Python call is made for it. Failures other than Python's
// own are left to the property, which reports them as it always does; Ctrl-C while a large
// payload is made Python objects ends the read.
PyObject* fieldGet(PyObject* self, PyObject* obj, PyObject* type) {
    const auto& f = *nb::inst_ptr<ClassDefaultField>(self);
    if (!obj || obj == Py_None) return f.fallback.inc_ref().ptr();
    if (RetType* r = constructedResult(obj)) {
        try {
            return readField(*r, f.which).release().ptr();
        } catch (nb::python_error& e) {
            e.restore();
            return nullptr;
        } catch (const support::Interrupted&) {
            setInterruptError();
            return nullptr;
        } catch (...) {
        }
    }
    if (!builtOrRefused(obj)) return nullptr;
    return PyObject_CallMethod(f.field.ptr(), "__get__", "OO", obj, type ? type : Py_None);
}

int fieldSet(PyObject* self, PyObject* obj, PyObject* value) {
    const auto& f = *nb::inst_ptr<ClassDefaultField>(self);
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "__delete__");
        return -1;
    }
    // A value that is or holds an object not built is refused as a call's argument is: this slot
    // has no door of its own.
    if (!builtWithinOrRefused(value)) return -1;
    if (RetType* r = constructedResult(obj)) {
        try {
            writeField(*r, f.which, value);
            return 0;
        } catch (nb::python_error& e) {
            e.restore();
            return -1;
        } catch (...) {
        }
    }
    if (!builtOrRefused(obj)) return -1;
    nb::object done = nb::steal(PyObject_CallMethod(f.field.ptr(), "__set__", "OO", obj, value));
    return done.is_valid() ? 0 : -1;
}

// Garbage-collector support: a result owns the Python objects of its message and payload, so a
// payload that refers back to its result (directly or through other objects) is collected.
int retTypeTraverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (int rc = visitInstanceDict(self, visit, arg)) return rc;
    if (!nb::inst_ready(self)) return 0;
    const RetType& r = *nb::inst_ptr<RetType>(self);
    if (int rc = visitValue(r.RetMsg, visit, arg)) return rc;
    return visitValue(r.RetData, visit, arg);
}

int retTypeClear(PyObject* self) {
    clearInstanceDict(self);
    if (!nb::inst_ready(self)) return 0;
    RetType& r = *nb::inst_ptr<RetType>(self);
    Value msg, data;  // released after the fields are reset
    if (holdsPython(r.RetMsg)) std::swap(msg, r.RetMsg);
    if (holdsPython(r.RetData)) std::swap(data, r.RetData);
    return 0;
}

PyType_Slot retTypeSlots[] = {
    {Py_tp_traverse, (void*)retTypeTraverse}, {Py_tp_clear, (void*)retTypeClear}, {0, nullptr}};

int fieldTraverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    const auto& f = *nb::inst_ptr<ClassDefaultField>(self);
    Py_VISIT(f.field.ptr());
    Py_VISIT(f.fallback.ptr());
    return 0;
}

int fieldClear(PyObject* self) {
    if (!nb::inst_ready(self)) return 0;
    auto& f = *nb::inst_ptr<ClassDefaultField>(self);
    nb::object field = std::move(f.field), fallback = std::move(f.fallback);
    return 0;
}

PyType_Slot fieldSlots[] = {
    {Py_tp_traverse, (void*)fieldTraverse}, {Py_tp_clear, (void*)fieldClear}, {0, nullptr}};

// VER comparisons: the other operand is read through its `ver` field, so anything that is not
// a version value raises AttributeError, as the missing field does in Python.
nb::object compareVer(const VER& self, nb::handle other, int op) {
    if (std::shared_ptr<VER> o; nb::try_cast(other, o, false) && o) {
        auto c = self.ver <=> o->ver;
        bool r = false;
        switch (op) {
            case Py_LT:
                r = c < 0;
                break;
            case Py_LE:
                r = c <= 0;
                break;
            case Py_EQ:
                r = c == 0;
                break;
            case Py_NE:
                r = c != 0;
                break;
            case Py_GT:
                r = c > 0;
                break;
            case Py_GE:
                r = c >= 0;
                break;
        }
        return nb::bool_(r);
    }
    nb::object theirs = other.attr("ver");
    nb::list mine;
    for (auto n : self.ver) mine.append(n);
    nb::object result = nb::steal(PyObject_RichCompare(mine.ptr(), theirs.ptr(), op));
    if (!result.is_valid()) throw nb::python_error();
    return result;
}

// The name of the Python function that called into the extension.
std::string pythonCallerName() {
    PyFrameObject* frame = PyEval_GetFrame();  // borrowed
    if (!frame) return "";
    nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
    return textOf(code.attr("co_name"));
}

// Size of obj with what its containers hold; a value reached along several paths counts once
// per path. A structure that contains itself ends in RecursionError at the interpreter's limit.
// The sum is a Python int, so sizes that a __sizeof__ reports never wrap around.
nb::object deepSize(nb::handle obj, nb::handle getsizeof) {
    nb::object total = getsizeof(obj);
    PyObject* o = obj.ptr();
    bool isMap = PyDict_Check(o);
    bool isSeq = PyList_Check(o) || PyTuple_Check(o) || PyAnySet_Check(o);
    if (!isMap && !isSeq) return total;
    if (Py_EnterRecursiveCall(" in _get_deep_size")) throw nb::python_error();
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    if (isMap) {
        nb::object items = nb::borrow(obj).attr("items")();
        for (nb::handle kv : Taken(items)) {
            total = total + deepSize(kv[0], getsizeof);
            total = total + deepSize(kv[1], getsizeof);
        }
    } else {
        for (nb::handle item : Taken(obj)) total = total + deepSize(item, getsizeof);
    }
    return total;
}

std::optional<std::string> folderArg(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    return fsPathOf(h);
}

}  // namespace

void bindCommonkit(nb::module_& m) {
    try {
        Utils::initDefaults();
    } catch (const OSError&) {
        // The working folder is gone: the module loads, and reading a folder raises until
        // a working folder can be had.
    }
    nb::module_ pub = nb::module_::import_("quelvor._native.QRNPublic");
    m.attr("RetCode") = pub.attr("RetCode");

    bindEnum<commonkit::RspType>(m, "Reply kind of a device command.");
    bindEnum<commonkit::ScanMode>(m, "Scan mode (deprecated since 2.0.0).");

    // ---- RetType ----
    registerObjectType<RetType>();
    nb::class_<commonkit::RetTypeBase>(m, "_RetTypeBase")
        .def_rw("name", &commonkit::RetTypeBase::name,
                QUELVOR_ACCESSORS(commonkit::RetTypeBase, "name"))
        .def_prop_rw(
            "value", [](const commonkit::RetTypeBase& b) { return b.value; },
            [](commonkit::RetTypeBase& b, Index<std::int64_t> v) { b.value = v; },
            QUELVOR_ACCESSORS(commonkit::RetTypeBase, "value"));

    nb::object okMember = pyEnumMember(support::infoOf<RetCode>(), 0);
    // Every command exchange makes a result: the Python objects of results are kept for reuse
    // instead of being freed and allocated again.
    nb::class_<RetType, commonkit::RetTypeBase> retType(
        m, "RetType", kRetTypeDoc, nb::dynamic_attr(), nb::type_slots(retTypeSlots), nb::pooled());
    retType
        .def(
            "__init__",
            [](RetType* self, nb::handle ret, nb::handle msg, nb::handle data) {
                RetCode code = retCodeArg(ret);
                new (self) RetType(code, keepValue(msg), keepValue(data));
            },
            nb::sig(
                "def __init__(self, ret: quelvor.QRNPublic.RetCode = quelvor.QRNPublic.RetCode.OK, "
                "msg: str | None = None, data: typing.Any = None) -> None"),
            "ret"_a.none() = okMember, "msg"_a.none() = nb::none(), "data"_a.none() = nb::none(),
            "A result: the code ret (a RetCode member), the message msg (text or None) and the "
            "payload data (any object or None).")
        .def_prop_rw(
            "RetCode",
            [](RetType& r) {
                return pyEnumMember(support::infoOf<RetCode>(), static_cast<int>(r.RetCode));
            },
            [](RetType& r, nb::handle code) {
                r.RetCode = toEnum<RetCode>(code, "RetType", "RetCode");
            },
            QUELVOR_ACCESSORS(RetType, "RetCode"), nb::arg("value").none())
        .def_prop_rw(
            "RetMsg", [](RetType& r) { return readSlot(r.RetMsg); },
            [](RetType& r, nb::handle msg) { replaceSlot(r.RetMsg, keepValue(msg)); },
            QUELVOR_ACCESSORS(RetType, "RetMsg"), nb::arg("value").none())
        .def_prop_rw(
            "RetData", [](RetType& r) { return readSlot(r.RetData); },
            [](RetType& r, nb::handle data) { replaceSlot(r.RetData, keepValue(data)); },
            QUELVOR_ACCESSORS(RetType, "RetData"), nb::arg("value").none())
        .def("__str__", [](nb::handle self) { return retText(self, nb::cast<RetType&>(self)); })
        .def("toJson", &RetType::toJson,
             "The result as one JSON object: \"RetCode\" (the code's integer value), then "
             "\"RetMsg\" and \"RetData\" when they are not None. The result is not changed.")
        .def(
            "reload",
            [](RetType& r, nb::handle value) {
                const JsonInput input = jsonInputOf(value);
                r.reload(input.text, input.origin);
            },
            nb::sig("def reload(self, value: str | bytes | bytearray) -> None"), "value"_a.none(),
            "Updates the result in place from a JSON object text (as toJson writes it): "
            "\"RetCode\" (an integer, required) sets the code, \"RetMsg\" and \"RetData\" "
            "set the message and payload when present and not null. name and value keep the "
            "code given at construction. Text that is no JSON object with a known \"RetCode\" "
            "raises (ValueError, TypeError or KeyError) and leaves the result unchanged.");

    // The three fields read as their defaults on the class itself (RetType.RetMsg is None).
    nb::class_<ClassDefaultField> fieldClass(m, "_ClassDefaultField", nb::type_slots(fieldSlots));
    fieldClass
        .def(
            "__get__",
            [](ClassDefaultField& f, nb::handle obj, nb::handle type) -> nb::object {
                if (obj.is_none()) return f.fallback;
                if (RetType* r = constructedResult(obj.ptr())) return readField(*r, f.which);
                return f.field.attr("__get__")(obj, type);
            },
            "obj"_a.none(), "type"_a.none().sig("None") = nb::none())
        .def(
            "__set__",
            [](ClassDefaultField& f, nb::handle obj, nb::handle value) {
                if (RetType* r = constructedResult(obj.ptr()))
                    return writeField(*r, f.which, value);
                f.field.attr("__set__")(obj, value);
            },
            "obj"_a.none(), "value"_a.none());
    // Defining __get__ and __set__ made the class's descriptor slots call those methods through
    // Python; the slots now go to the C functions directly (same results, no Python call).
    auto* fieldType = reinterpret_cast<PyTypeObject*>(fieldClass.ptr());
    fieldType->tp_descr_get = &fieldGet;
    fieldType->tp_descr_set = &fieldSet;
    PyType_Modified(fieldType);
    g_retTypeClass = reinterpret_cast<PyTypeObject*>(retType.ptr());
    using Which = ClassDefaultField::Which;
    for (auto [name, fallback, which] :
         {std::tuple<const char*, nb::object, Which>{"RetCode", okMember, Which::RetCode},
          {"RetMsg", nb::none(), Which::RetMsg},
          {"RetData", nb::none(), Which::RetData}}) {
        nb::object field = nb::borrow(retType.attr("__dict__")[name]);
        // The property's accessors, which read an object whose construction never ran, leave
        // the class's namespace: they keep the door.
        for (const char* accessor : {"fget", "fset"}) doorApart(field.attr(accessor));
        nb::setattr(retType, name, nb::cast(ClassDefaultField{field, fallback, which}));
    }

    // ---- VER ----
    registerObjectType<VER>();
    nb::class_<VER> ver(m, "VER",
                        "A version number from a text such as \"v1.2.11\": every \"v\" is "
                        "removed and the parts between dots read as integers (a part that is no "
                        "number counts as 0). Versions compare part by part (<, <=, ==, !=, >, >=; "
                        "a prefix is the lower). The text form is \"v\" and the parts; with "
                        "exclude_zero_patch (default True) a fourth part 0 is left out of the "
                        "text only.");
    ver.def(
           "__init__",
           [](VER* self, nb::handle text, nb::handle excludeZeroPatch) {
               std::string t = PyUnicode_Check(text.ptr()) ? textOf(text) : strOf(text);
               new (self) VER(t, truth(excludeZeroPatch));
           },
           nb::sig("def __init__(self, ver: str | None = None, exclude_zero_patch: bool = True) "
                   "-> None"),
           "ver"_a.none() = nb::none(), "exclude_zero_patch"_a.none() = true)
        .def_prop_ro(
            "ver", [](const VER& v) { return nb::cast(v.ver); },
            QUELVOR_DECLARED_ACCESSORS(VER, "ver"), nb::sig("def ver(self, /) -> list[int]"))
        .def_prop_ro(
            "_ver_s",
            [](const VER& v) {
                nb::list parts;
                for (const auto& p : v._ver_s) parts.append(pyText(p));
                return parts;
            },
            QUELVOR_ACCESSORS(VER, "_ver_s"))
        .def("__str__", [](const VER& v) { return pyText(v.toText()); })
        .def("__repr__", [](const VER& v) { return pyText(v.toText()); })
        .def(
            "__lt__", [](const VER& a, nb::handle b) { return compareVer(a, b, Py_LT); },
            "other"_a.none())
        .def(
            "__le__", [](const VER& a, nb::handle b) { return compareVer(a, b, Py_LE); },
            "other"_a.none())
        .def(
            "__eq__", [](const VER& a, nb::handle b) { return compareVer(a, b, Py_EQ); },
            "other"_a.none())
        .def(
            "__ne__", [](const VER& a, nb::handle b) { return compareVer(a, b, Py_NE); },
            "other"_a.none())
        .def(
            "__gt__", [](const VER& a, nb::handle b) { return compareVer(a, b, Py_GT); },
            "other"_a.none())
        .def(
            "__ge__", [](const VER& a, nb::handle b) { return compareVer(a, b, Py_GE); },
            "other"_a.none());
    ver.attr("__hash__") = nb::none();

    // ---- _Utils ----
    nb::object moduleFile = nb::module_::import_("quelvor._native").attr("__file__");
    nb::class_<Utils> utils(m, "_Utils");
    // A setter of a class field takes the class and the value; the value may be None, which
    // its reader judges as it judges any other object.
    const auto kStaticSetter = nb::for_setter(nb::arg("cls"));
    const auto kValueOrNone = nb::for_setter(nb::arg("value").none());
    utils
        .def_prop_rw_static(
            "fromLib", [](nb::handle) { return Utils::fromLib(); },
            [](nb::handle, nb::handle v) { Utils::setFromLib(truth(v)); },
            QUELVOR_ACCESSORS(Utils, "fromLib"), kStaticSetter, kValueOrNone)
        .def_prop_rw_static(
            "funcName", [](nb::handle) { return pyText(Utils::funcName()); },
            [](nb::handle, nb::handle v) {
                Utils::_setFuncName(requireText(v, "funcName", "value"));
            },
            QUELVOR_ACCESSORS(Utils, "funcName"), kStaticSetter, kValueOrNone)
        .def_prop_rw_static(
            "root", [](nb::handle) { return pyPath(Utils::_get_root()); },
            [](nb::handle, nb::handle v) { Utils::setRoot(fsPathOf(v)); },
            QUELVOR_ACCESSORS(Utils, "root"), kStaticSetter, kValueOrNone)
        .def_prop_rw_static(
            "files_dir", [](nb::handle) { return pyPath(Utils::_get_files_dir()); },
            [](nb::handle, nb::handle v) { Utils::setFilesDir(fsPathOf(v)); },
            QUELVOR_ACCESSORS(Utils, "files_dir"), kStaticSetter, kValueOrNone)
        .def_prop_rw_static(
            "log_dir", [](nb::handle) { return pyPath(Utils::_get_log_dir()); },
            [](nb::handle, nb::handle v) { Utils::setLogDir(fsPathOf(v)); },
            QUELVOR_ACCESSORS(Utils, "log_dir"), kStaticSetter, kValueOrNone)
        .def_prop_ro_static(
            "_Utils__file", [moduleFile](nb::handle) { return moduleFile; },
            QUELVOR_ACCESSORS(Utils, "_Utils__file"))
        .def_static(
            "_setFuncName",
            [](nb::handle name) { Utils::_setFuncName(requireText(name, "_setFuncName", "name")); },
            "name"_a.none())
        .def_static("_getFuncName", []() { return pyText(Utils::funcNameOr(pythonCallerName())); })
        .def_static(
            "_get_deep_size",
            [](nb::handle obj) {
                nb::object getsizeof = nb::module_::import_("sys").attr("getsizeof");
                return deepSize(obj, getsizeof);
            },
            "obj"_a.none())
        .def_static(
            "_initRoot",
            [](nb::handle path, nb::handle files_dir, nb::handle log_dir) {
                Utils::_initRoot(folderArg(path), folderArg(files_dir), folderArg(log_dir));
            },
            nb::sig("def _initRoot(path: str, files_dir: str, log_dir: str) -> None"),
            "path"_a.none(), "files_dir"_a.none(), "log_dir"_a.none())
        .def_static("_get_root", []() { return pyPath(Utils::_get_root()); })
        .def_static("_get_files_dir", []() { return pyPath(Utils::_get_files_dir()); })
        .def_static("_get_log_dir", []() { return pyPath(Utils::_get_log_dir()); });
}

}  // namespace quelvor::bindings
