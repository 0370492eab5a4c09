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
#include "support/call_words.h"
#include "support/coerce.h"
#include "support/device_class.h"
#include "support/text_py.h"
#include "support/value_py.h"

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
struct BoxMethod {
    std::function<nb::object(nb::handle self, nb::args args, nb::kwargs kwargs)> fn;
};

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
    for (nb::handle name : names) {
        if (!PyUnicode_Check(name.ptr()))
            throw TypeError("disable_methods() takes operation names as str, not " +
                            typeName(name));
        nb::setattr(cls, name, makeStub(textOf(name), className));
    }
    return nb::borrow(cls);
}

nb::object method(std::function<nb::object(nb::handle, nb::args, nb::kwargs)> fn) {
    nb::object m = nb::cast(BoxMethod{std::move(fn)});
    return m;
}

std::vector<std::int64_t> tcValues(nb::handle config) {
    if (!PyList_Check(config.ptr()))
        throw TypeError("setTCConfig() argument 'config' must be list, not " + typeName(config));
    std::vector<std::int64_t> out;
    for (nb::handle v : config) {
        if (!PyIndex_Check(v.ptr()))
            throw TypeError("setTCConfig() takes integer TC steps, not " + typeName(v));
        out.push_back(int64Of(v, "config"));
    }
    return out;
}

// The parameters setTCConfig declares (help(), the stubs) and takes.
constexpr const char* kSetTcParameters =
    "(self, config: list[int], board: float = 1) -> quelvor.commonkit.RetType";

nb::object setTCConfig(nb::handle self, nb::args args, nb::kwargs kwargs) {
    std::vector<std::string> keywords;
    for (auto item : kwargs) keywords.push_back(textOf(item.first));
    // self, then the arguments; a call the signature does not take is refused in Python's words.
    const std::size_t given = nb::len(args) + 1;
    static const support::CallSignature signature =
        *support::CallSignature::parse(kSetTcParameters);
    if (auto refusal = support::callShapeRefusal("setTCConfig", signature, given, keywords))
        throw TypeError(*refusal);
    nb::object config = nb::len(args) >= 1 ? nb::object(args[0]) : nb::object();
    nb::object board = nb::len(args) == 2 ? nb::object(args[1]) : nb::object(nb::int_(1));
    if (kwargs.contains("config")) config = kwargs["config"];
    if (kwargs.contains("board")) board = kwargs["board"];
    const std::vector<std::int64_t> values = tcValues(config);
    const std::int64_t b = truncatedInt64Of(board, {"setTCConfig", "board"});
    return nb::cast(arraycard::setTcConfig(nb::cast<Strell&>(self), values, b));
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
            .def("__call__",
                 [](const DisabledMethod& d, nb::args, nb::kwargs) {
                     return arraycard::disabledResult(d.operation, d.className);
                 })
            .def("__get__", &bindToObject, "obj"_a.none(), "owner"_a.none() = nb::none());
    g_stubType = stubType;

    nb::class_<BoxMethod>(m, "_box_method", nb::dynamic_attr(), "An operation of a box class.")
        .def("__call__",
             [](const BoxMethod& b, nb::args args, nb::kwargs kwargs) -> nb::object {
                 if (nb::len(args) < 1) throw TypeError("a box operation needs its object");
                 DeviceHold hold(args[0]);
                 nb::list rest;
                 for (std::size_t i = 1; i < nb::len(args); ++i) rest.append(args[i]);
                 nb::args restArgs = nb::borrow<nb::args>(nb::tuple(rest));
                 return b.fn(nb::handle(args[0]), restArgs, kwargs);
             })
        .def("__get__", &bindToObject, "obj"_a.none(), "owner"_a.none() = nb::none());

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
                             nb::name("get_disabled_methods"),
                             nb::sig("def get_disabled_methods(cls, /) -> tuple[str, ...]"),
                             "The names of the operations switched off on this board (a tuple)."));
        tavlo.attr("is_method_disabled") = classmethod(nb::cpp_function(
            [module](nb::handle, nb::handle methodName) {
                return nb::bool_(PySequence_Contains(module.attr("TAVLO_DISABLED_METHODS").ptr(),
                                                     methodName.ptr()) == 1);
            },
            nb::name("is_method_disabled"),
            nb::sig("def is_method_disabled(cls, method_name: str) -> bool"), "cls"_a,
            "method_name"_a.none(), "Whether the named operation is switched off on this board."));
        nb::object setTc = method(&setTCConfig);
        setTc.attr("__doc__") =
            "Sets the TC parameters [TXC, TXQ, RXC, RXQ] of a board when the device's dynamic TC "
            "is disabled; for example setTCConfig([8, 6, 2, 9]) on the default board. config a "
            "list of four integer steps, board a board number from 1 (default 1). Returns OK, "
            "or ERROR_BF_TC for a list of another length or a board without a TC entry; a failed "
            "exchange gives its own result.";
        setTc.attr("__name__") = "setTCConfig";
        declareSignature(setTc, kSetTcParameters);
        setTc.attr("__qualname__") = "Tavlo.setTCConfig";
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
