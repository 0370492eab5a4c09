// The surface controller family's additions to the public enumeration module: the address mode
// IPMode, and the two records of steering by angle. The records are typed dicts: a script writes
// RIS_Dir(angle=(30, 0), distance=1.0) or a plain dict of the same keys, and the library reads
// them by subscript.
#include "QRNPublic_surface.h"

#include "support/binding.h"
#include "support/enums_py.h"

namespace quelvor::bindings {

namespace {

nb::object typedDict(nb::handle scope, const char* name, nb::dict fields, const char* doc) {
    nb::object cls = nb::module_::import_("typing").attr("TypedDict")(name, fields);
    cls.attr("__module__") = scope.attr("__name__");
    // Its base as a class (the typed-dict maker is a function, which names no base).
    cls.attr("__orig_bases__") = nb::make_tuple(nb::module_::import_("builtins").attr("dict"));
    cls.attr("__doc__") = doc;
    scope.attr(name) = cls;
    return cls;
}

}  // namespace

void bindQRNPublicSurface(nb::module_& m) {
    bindEnum<qrnpublic::IPMode>(m, "Address mode of the surface controller's network settings.");

    nb::module_ typing = nb::module_::import_("typing");
    nb::object real = nb::module_::import_("builtins").attr("float");
    nb::object integer = nb::module_::import_("builtins").attr("int");
    nb::object list = nb::module_::import_("builtins").attr("list");
    nb::object dict = nb::module_::import_("builtins").attr("dict");
    nb::object tuple = nb::module_::import_("builtins").attr("tuple");

    nb::dict direction;
    direction["angle"] = nb::object(tuple[nb::make_tuple(real, real)]);
    direction["distance"] = real;
    typedDict(m, "RIS_Dir", direction,
              "A direction of steering by angle: 'angle' (theta, phi) in degrees, theta first, "
              "and 'distance' in metres.");

    nb::dict config;
    config["module"] = nb::object(typing.attr("Union")[nb::make_tuple(integer, list)]);
    config["central_freq_mhz"] = real;
    config["module_rotate"] =
        nb::object(typing.attr("NotRequired")[nb::object(dict[nb::make_tuple(integer, real)])]);
    typedDict(m, "RIS_ModuleConfig", config,
              "The module configuration of steering by angle: 'module' (a module number, or rows "
              "of module numbers, top row first), 'central_freq_mhz' (the centre frequency in "
              "MHz) and, optionally, 'module_rotate' (module number to its mounting rotation in "
              "degrees, counter-clockwise, a multiple of 90).");
}

}  // namespace quelvor::bindings
