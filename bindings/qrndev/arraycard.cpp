// qrndev.arraycard: the board Tavlo and its band classes, the decorator that switches
// operations of a device class off (disable_methods) and the board's list of switched-off
// operations; also the maker of the box classes that arraymini and arraysingle share.
//
// The box classes are made from their records (box_variants.h): each is a subclass of the
// bound Strell, or of its form, whose __init__ runs the base's and then applies the record in
// C++. A switched-off operation is a small callable object that binds to a device object like a
// method and answers ERROR_NOT_SUPPORT naming the class it was installed on; the decorator
// installs one per name on the class it is applied to, a bound class or a script's subclass.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <functional>

#include "qrndev/arraybase/strell.h"
#include "qrndev/arraycard/box_device.h"
#include "qrndev/box_classes.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using arraybase::Strell;
using arraycard::BoxForm;
using arraycard::BoxVariant;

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
    const std::string className = nb::cast<std::string>(cls.attr("__name__"));
    for (nb::handle name : names) {
        if (!PyUnicode_Check(name.ptr()))
            throw TypeError("disable_methods() takes operation names as str, not " +
                            typeName(name));
        const std::string operation = nb::cast<std::string>(name);
        nb::setattr(cls, operation.c_str(), makeStub(operation, className));
    }
    return nb::borrow(cls);
}

nb::object method(std::function<nb::object(nb::handle, nb::args, nb::kwargs)> fn) {
    nb::object m = nb::cast(BoxMethod{std::move(fn)});
    return m;
}

// The accepted device types as scripts see them: QRNDevType member -> number.
nb::dict typesDict(const std::vector<std::pair<arraycard::QRNDevType, std::int64_t>>& types) {
    nb::dict d;
    for (const auto& [type, value] : types)
        d[pyEnumMember(support::infoOf<arraycard::QRNDevType>(), static_cast<std::int64_t>(type))] =
            value;
    return d;
}

std::vector<std::pair<arraycard::QRNDevType, std::int64_t>> typesOf(nb::handle self) {
    std::vector<std::pair<arraycard::QRNDevType, std::int64_t>> out;
    if (!nb::hasattr(self, "_supportDevTypes")) return out;
    nb::dict d = nb::borrow<nb::dict>(self.attr("_supportDevTypes"));
    for (auto [k, v] : d)
        out.emplace_back(
            static_cast<arraycard::QRNDevType>(nb::cast<std::int64_t>(k.attr("value"))),
            nb::cast<std::int64_t>(v));
    return out;
}

std::vector<std::int64_t> tcValues(nb::handle config) {
    if (!PyList_Check(config.ptr()))
        throw TypeError("setTCConfig() argument 'config' must be list, not " + typeName(config));
    std::vector<std::int64_t> out;
    for (nb::handle v : config) {
        if (!PyLong_Check(v.ptr()))
            throw TypeError("setTCConfig() takes integer TC steps, not " + typeName(v));
        out.push_back(nb::cast<std::int64_t>(v));
    }
    return out;
}

std::int64_t boardArg(nb::handle board) {
    if (PyLong_Check(board.ptr())) return nb::cast<std::int64_t>(board);
    if (PyFloat_Check(board.ptr())) return static_cast<std::int64_t>(nb::cast<double>(board));
    throw TypeError("setTCConfig() argument 'board' must be a number, not " + typeName(board));
}

nb::object setTCConfig(nb::handle self, nb::args args, nb::kwargs kwargs) {
    nb::object config, board = nb::int_(1);
    if (nb::len(args) > 2) throw TypeError("setTCConfig() takes config and board");
    if (nb::len(args) >= 1) config = args[0];
    if (nb::len(args) == 2) board = args[1];
    for (auto [k, v] : kwargs) {
        const std::string key = nb::cast<std::string>(k);
        if (key == "config" && !config.is_valid())
            config = nb::borrow(v);
        else if (key == "board" && nb::len(args) < 2)
            board = nb::borrow(v);
        else
            throw TypeError("setTCConfig() got an unexpected keyword argument '" + key + "'");
    }
    if (!config.is_valid()) throw TypeError("setTCConfig() missing argument 'config'");
    const std::vector<std::int64_t> values = tcValues(config);
    const std::int64_t b = boardArg(board);
    return nb::cast(arraycard::setTcConfig(nb::cast<Strell&>(self), values, b));
}

}  // namespace

nb::object makeBoxClass(nb::module_& m, nb::handle base, const BoxForm& form,
                        const BoxVariant* band, const char* doc) {
    const std::string name = band ? band->className : form.name;
    nb::object baseInit = base.attr("__init__");
    nb::object init = method(
        [&form, band, baseInit](nb::handle self, nb::args args, nb::kwargs kwargs) -> nb::object {
            if (nb::len(kwargs) > 0)
                throw TypeError(nb::cast<std::string>(self.type().attr("__name__")) +
                                "() takes its construction arguments by position");
            baseInit(self, *args);
            Strell& s = nb::cast<Strell&>(self);
            if (!band) {
                self.attr("_supportDevTypes") = typesDict(arraycard::applyForm(s, form));
                return nb::none();
            }
            // The class name the band logs comes from the object's own class information, which a
            // script's subclass may answer otherwise; anything but two values ends construction.
            nb::object info = self.attr("_getCurrentDevClassInfo")();
            nb::object parts = nb::steal(PySequence_Tuple(info.ptr()));
            if (!parts.is_valid()) throw nb::python_error();
            if (PyTuple_GET_SIZE(parts.ptr()) != 2)
                throw ValueError(
                    "_getCurrentDevClassInfo() must answer (module path, class name), "
                    "not " +
                    std::to_string(PyTuple_GET_SIZE(parts.ptr())) + " values");
            const std::string className = nb::cast<std::string>(nb::str(parts[1]));
            auto types = typesOf(self);
            arraycard::applyBand(s, *band, className, types);
            self.attr("_supportDevTypes") = typesDict(types);
            return nb::none();
        });
    init.attr("__name__") = "__init__";
    init.attr("__qualname__") = nb::str((name + ".__init__").c_str());
    nb::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = nb::str(name.c_str());
    ns["__doc__"] = nb::str(doc);
    ns["__init__"] = init;
    nb::object cls = nb::module_::import_("builtins").attr("type")(name, nb::make_tuple(base), ns);
    m.attr(name.c_str()) = cls;
    return cls;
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
        "Makes a class decorator that switches the named operations off: each answers "
        "ERROR_NOT_SUPPORT naming the decorated class.");

    nb::list disabled;
    for (const std::string& op : arraycard::tavloForm().disabledOps) disabled.append(op);
    m.attr("TAVLO_DISABLED_METHODS") = nb::tuple(disabled);

    nb::object strell = nb::module_::import_("quelvor._native.qrndev.arraybase").attr("Strell");
    nb::object tavlo = makeBoxClass(
        m, strell, arraycard::tavloForm(), nullptr,
        "Beamformer board: a simple beamforming device with basic functions only (channel "
        "phase and gain steps, temperature-compensation configuration, common gain step). "
        "Calibration-table management, antenna-kit management, advanced beam-pattern "
        "operations and complex channel gain and phase settings are the ones it may switch "
        "off (TAVLO_DISABLED_METHODS); with the empty list none is switched off.");
    nb::object module = m;
    nb::object classmethod = nb::module_::import_("builtins").attr("classmethod");
    tavlo.attr("get_disabled_methods") = classmethod(
        nb::cpp_function([module](nb::handle) { return module.attr("TAVLO_DISABLED_METHODS"); },
                         nb::name("get_disabled_methods")));
    tavlo.attr("is_method_disabled") = classmethod(nb::cpp_function(
        [module](nb::handle, nb::handle methodName) {
            return nb::bool_(PySequence_Contains(module.attr("TAVLO_DISABLED_METHODS").ptr(),
                                                 methodName.ptr()) == 1);
        },
        nb::name("is_method_disabled"), "cls"_a, "method_name"_a.none()));
    nb::object setTc = method(&setTCConfig);
    setTc.attr("__doc__") =
        "Sets the TC parameters [TXC, TXQ, RXC, RXQ] of a board when the device's dynamic TC is "
        "disabled; for example setTCConfig([8, 6, 2, 9]) on the default board.";
    setTc.attr("__name__") = "setTCConfig";
    setTc.attr("__qualname__") = "Tavlo.setTCConfig";
    tavlo.attr("setTCConfig") = setTc;
    disableMethodsOn(tavlo, m.attr("TAVLO_DISABLED_METHODS"));

    for (const BoxVariant& v : arraycard::boxVariants())
        if (v.form == &arraycard::tavloForm())
            makeBoxClass(m, tavlo, *v.form, &v, "Beamformer board of one band.");

    arraycard::registerBoxVariants();
    // Test hook: the registry entries of the box classes, after a test replaced them.
    m.def("_registerBoxVariants", &arraycard::registerBoxVariants);
}

}  // namespace quelvor::bindings
