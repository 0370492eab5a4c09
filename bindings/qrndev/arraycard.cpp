// qrndev.arraycard: the board Tavlo and its band classes, the decorator that switches
// operations of a device class off (disable_methods) and the board's list of switched-off
// operations; also the maker of the box classes that arraymini and arraysingle share.
//
// The box classes are the model classes of Strell (bindModelClass): each carries its record
// (arraycard/box_variants.h) to Strell's constructor, which applies it in C++. A switched-off
// operation is a small callable object that binds to a device object like a method and answers
// ERROR_NOT_SUPPORT naming the class it was installed on; the decorator installs one per name on
// the class it is applied to, a bound class or a script's subclass.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <functional>

#include "qrndev/arraybase/strell.h"
#include "qrndev/arraycard/box_variants.h"
#include "qrndev/box_classes.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/declared_def_py.h"
#include "support/device_class.h"
#include "support/instances_py.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/value_py.h"
#include "support/weak_ref_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using arraybase::Strell;
using arraycard::BoxBand;
using arraycard::BoxForm;

namespace {

struct DisabledMethod {
    std::string operation;
    std::string className;
};

struct ClassDecorator {
    nb::tuple names;
};

// An operation written in C++ that a class holds as a method: called with the object first.
// Called without it, it is refused as a def of its declared parameters refuses the call. It is
// the operation of the class `owner` (held by a weak reference, as the class holds the method):
// an object of no such class is refused before anything runs, as the interpreter refuses a
// method of a class written in C given one (no call entry looks at the object given to a
// callable object), a call of a shape its declaration does not take for its shape first; the
// core's operation looks at the record the object was built with as well.
struct BoxMethod {
    std::function<nb::object(nb::handle self, nb::args args, nb::kwargs kwargs)> fn;
    const char* parameters;
    const char* qualifiedName;
    nb::object owner;
};

// Refuses a call of b whose object `self` is of no class of its owner's; the call's whole
// arguments (a tuple, the object first unless it is given by name) and keywords are refused for
// their shape first.
void requireOwnerInstance(const BoxMethod& b, nb::handle self, PyObject* args, PyObject* kwargs) {
    // (held while the shape's check below may run Python)
    const nb::object owner = weakTarget(b.owner.ptr());
    auto* ownerType = owner.is_valid() && PyType_Check(owner.ptr())
                          ? reinterpret_cast<PyTypeObject*>(owner.ptr())
                          : nullptr;
    if (ownerType && PyObject_TypeCheck(self.ptr(), ownerType)) [[likely]]
        return;
    requireDeclaredShape(declaredDef(b.parameters, b.qualifiedName), args, kwargs);
    const std::string_view qualified(b.qualifiedName);
    const std::string name(qualified.substr(qualified.rfind('.') + 1));
    if (!ownerType)  // its class is gone (at the interpreter's exit)
        throw TypeError(name + "() belongs to a class that is gone");
    setDescriptorRefusal(ownerType, name.c_str(), self.ptr());
    throw nb::python_error();
}

// Read through an object, a callable class attribute becomes a method of that object.
nb::object bindToObject(nb::handle self, nb::handle obj, nb::handle) {
    if (obj.is_none()) return nb::borrow(self);
    return nb::module_::import_("types").attr("MethodType")(self, obj);
}

nb::handle g_stubType;

nb::object makeStub(const std::string& operation, const std::string& className) {
    nb::object stub = g_stubType(operation, className);
    stub.attr("__name__") = nb::str(operation.c_str());
    stub.attr("__doc__") = nb::str(arraycard::disabledDoc(className).c_str());
    stub.attr("__qualname__") = nb::str(arraycard::disabledQualName(operation, className).c_str());
    return stub;
}

// Installs a stub for each name on cls, in order; returns cls. A name that is not text raises
// TypeError; stubs installed before it stay.
nb::object disableMethodsOn(nb::handle cls, nb::handle names) {
    const std::string className = strOf(cls.attr("__name__"));
    for (nb::handle name : Taken(names)) {
        if (!PyUnicode_Check(name.ptr()))
            throw TypeError("disable_methods() takes operation names as str, not " +
                            typeName(name));
        nb::setattr(cls, name, makeStub(textOf(name), className));
    }
    return nb::borrow(cls);
}

std::vector<std::int64_t> tcValues(nb::handle config) {
    if (!PyList_Check(config.ptr()))
        throw TypeError("setTCConfig() argument 'config' must be list, not " + typeName(config));
    std::vector<std::int64_t> out;
    for (nb::handle v : Taken(config)) {
        if (!PyIndex_Check(v.ptr()))
            throw TypeError("setTCConfig() takes integer TC steps, not " + typeName(v));
        out.push_back(int64Of(v, "config"));
    }
    return out;
}

// The parameters setTCConfig declares (help(), the stubs) and takes, and its qualified name.
constexpr const char* kSetTcParameters =
    "(self, config: list[int], board: float = 1) -> quelvor.commonkit.RetType";
constexpr const char* kSetTcName = "Tavlo.setTCConfig";

nb::object setTCConfig(nb::handle self, nb::args args, nb::kwargs kwargs) {
    const std::size_t n = nb::len(args);
    PyObject* config = n >= 1 ? args[0].ptr() : nullptr;
    PyObject* board = n == 2 ? args[1].ptr() : nullptr;
    // Each parameter once, by position or by name, config given, and no other keyword.
    bool fits = n <= 2;
    Py_ssize_t named = 0;
    for (PyObject** slot : {&config, &board}) {
        PyObject* given = PyDict_GetItemString(kwargs.ptr(), slot == &config ? "config" : "board");
        if (!given) continue;
        fits = fits && !*slot;
        *slot = given;
        ++named;
    }
    if (!fits || !config || named != PyDict_GET_SIZE(kwargs.ptr())) {
        nb::object call = nb::steal(PySequence_Concat(nb::make_tuple(self).ptr(), args.ptr()));
        if (!call.is_valid()) throw nb::python_error();
        requireDeclaredShape(declaredDef(kSetTcParameters, kSetTcName), call.ptr(), kwargs.ptr());
    }
    const std::vector<std::int64_t> values = tcValues(config);
    const std::int64_t b = board ? truncatedInt64Of(board, {"setTCConfig", "board"}) : 1;
    return nb::cast(arraycard::setTcConfig(nb::cast<Strell&>(self), values, b));
}

// A box method of the class owner: fn, named and declared as the operation `qualifiedName` with
// `parameters`.
nb::object method(nb::handle owner, std::function<nb::object(nb::handle, nb::args, nb::kwargs)> fn,
                  const char* parameters, const char* qualifiedName) {
    nb::object ref = nb::steal(PyWeakref_NewRef(owner.ptr(), nullptr));
    if (!ref.is_valid()) throw nb::python_error();
    nb::object m = nb::cast(BoxMethod{std::move(fn), parameters, qualifiedName, std::move(ref)});
    const std::string_view qualified(qualifiedName);
    m.attr("__name__") = pyText(qualified.substr(qualified.rfind('.') + 1));
    declareSignature(m, parameters);
    m.attr("__qualname__") = qualifiedName;
    return m;
}

}  // namespace

nb::object bindBoxClasses(nb::module_& m, const BoxForm& form, const char* formDoc,
                          const char* bandDoc, const std::function<void(nb::handle)>& formSetUp) {
    nb::object strell = nb::module_::import_("quelvor._native.qrndev.arraybase").attr("Strell");
    nb::object base =
        bindModelClass(m, strell, form.className.c_str(), arraycard::formModel(form), formDoc);
    if (formSetUp) formSetUp(base);
    for (const BoxBand& b : arraycard::boxBands())
        if (b.form == &form)
            bindModelClass(m, base, b.className.c_str(), arraycard::bandModel(b), bandDoc);
    return base;
}

void bindArraycard(nb::module_& m) {
    auto stubType =
        nb::class_<DisabledMethod>(m, "disabled_method", nb::dynamic_attr(),
                                   "An operation switched off on a device class.")
            .def(nb::init<std::string, std::string>(), "operation"_a, "class_name"_a)
            .def(
                "__call__",
                [](const DisabledMethod& d, nb::args, nb::kwargs) {
                    return arraycard::disabledResult(d.operation, d.className);
                },
                nb::sig("def __call__(self, /, *args, **kwargs) -> quelvor.commonkit.RetType"))
            .def("__get__", &bindToObject, "obj"_a.none(),
                 "owner"_a.none().sig("None") = nb::none());
    g_stubType = stubType;

    nb::class_<BoxMethod>(m, "_box_method", nb::dynamic_attr(), "An operation of a box class.")
        .def(
            "__call__",
            [](const BoxMethod& b, nb::args args, nb::kwargs kwargs) -> nb::object {
                if (nb::len(args) < 1) {
                    // Refused as its def refuses it, unless the object is given by name.
                    requireDeclaredShape(declaredDef(b.parameters, b.qualifiedName), args.ptr(),
                                         kwargs.ptr());
                    nb::dict rest = nb::steal<nb::dict>(PyDict_Copy(kwargs.ptr()));
                    if (!rest.is_valid()) throw nb::python_error();
                    nb::object self = rest.attr("pop")("self");
                    requireOwnerInstance(b, self, args.ptr(), kwargs.ptr());
                    DeviceHold hold(self);
                    return b.fn(self, args, nb::borrow<nb::kwargs>(rest));
                }
                requireOwnerInstance(b, args[0], args.ptr(), kwargs.ptr());
                DeviceHold hold(args[0]);
                nb::list rest;
                for (std::size_t i = 1; i < nb::len(args); ++i) rest.append(args[i]);
                nb::args restArgs = nb::borrow<nb::args>(nb::tuple(rest));
                return b.fn(nb::handle(args[0]), restArgs, kwargs);
            },
            nb::sig("def __call__(self, /, *args, **kwargs) -> object"))
        .def("__get__", &bindToObject, "obj"_a.none(), "owner"_a.none().sig("None") = nb::none());

    nb::class_<ClassDecorator>(m, "class_decorator",
                               "Switches the named operations off on the class it is applied to.")
        .def("__call__", [](const ClassDecorator& d, nb::handle cls) {
            return disableMethodsOn(cls, d.names);
        });

    m.def(
        "disable_methods",
        [](nb::args names) { return ClassDecorator{nb::borrow<nb::tuple>(names)}; },
        nb::sig("def disable_methods(*args: str) -> class_decorator"),
        "Makes a class decorator that switches the named operations off: each answers "
        "ERROR_NOT_SUPPORT naming the decorated class.");

    nb::list disabled;
    for (const std::string& op : arraycard::tavloForm().disabledOps) disabled.append(op);
    m.attr("TAVLO_DISABLED_METHODS") = nb::tuple(disabled);

    nb::object module = m;
    const auto setUpBoard = [module](nb::handle tavlo) {
        nb::object classmethod = nb::module_::import_("builtins").attr("classmethod");
        tavlo.attr("get_disabled_methods") = classmethod(
            nb::cpp_function([module](nb::handle) { return module.attr("TAVLO_DISABLED_METHODS"); },
                             nb::name("get_disabled_methods"), nb::scope(placeOf(tavlo)),
                             nb::sig("def get_disabled_methods(cls, /) -> tuple[str, ...]"),
                             "The names of the operations switched off on this board (a tuple)."));
        tavlo.attr("is_method_disabled") = classmethod(nb::cpp_function(
            [module](nb::handle, nb::handle methodName) {
                return nb::bool_(PySequence_Contains(module.attr("TAVLO_DISABLED_METHODS").ptr(),
                                                     methodName.ptr()) == 1);
            },
            nb::name("is_method_disabled"), nb::scope(placeOf(tavlo)),
            nb::sig("def is_method_disabled(cls, method_name: str) -> bool"), "cls"_a,
            "method_name"_a.none(), "Whether the named operation is switched off on this board."));
        nb::object setTc = method(tavlo, &setTCConfig, kSetTcParameters, kSetTcName);
        setTc.attr("__doc__") =
            "Sets the TC parameters [TXC, TXQ, RXC, RXQ] of a board when the device's dynamic TC "
            "is disabled; for example setTCConfig([8, 6, 2, 9]) on the default board. config a "
            "list of four integer steps, board a board number from 1 (default 1). Returns OK, "
            "or ERROR_BF_TC for a list of another length or a board without a TC entry; a failed "
            "exchange gives its own result.";
        tavlo.attr("setTCConfig") = setTc;
        disableMethodsOn(tavlo, module.attr("TAVLO_DISABLED_METHODS"));
    };
    bindBoxClasses(
        m, arraycard::tavloForm(),
        "Beamformer board: a simple beamforming device with basic functions only (channel "
        "phase and gain steps, temperature-compensation configuration, common gain step). "
        "Calibration-table management, antenna-kit management, advanced beam-pattern "
        "operations and complex channel gain and phase settings are the ones it may switch "
        "off (TAVLO_DISABLED_METHODS); with the empty list none is switched off.",
        "Beamformer board of one band.", setUpBoard);
}

}  // namespace quelvor::bindings
