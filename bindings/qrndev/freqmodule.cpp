// quelvor._native.qrndev.freqmodule: the USB converter module Pikar, a UDConverter whose command
// layer is binary frames, and the index enumerations of its reference configuration. The
// operations it shares with UDConverter come from the base's binding and run Pikar's hooks.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/freqmodule/pikar.h"
#include "qrndev/freqshift_py.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/device_class.h"
#include "support/doc_texts.h"
#include "support/enums_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using freqmodule::Pikar;
using freqshift::UDConverter;
using support::Value;

namespace {

// A header is any value numberGiven accepts as a number, passed on as it is. Anything else raises
// a TypeError worded as int() words it, naming the given object's type.
Value headerArg(nb::handle h) {
    if (std::optional<Value> n = numberGiven(h)) return std::move(*n);
    throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                    typeName(h) + "'");
}

// PyList_Check accepts only a list or a list subclass, so a tuple or bytes payload is refused with
// a message naming __genCMD's payload. An accepted list is then converted whole by toValue.
Value payloadArg(nb::handle h) {
    if (!PyList_Check(h.ptr()))
        throw TypeError("__genCMD() argument 'payload' must be list, not " + typeName(h));
    return toValue(h);
}

}  // namespace

// Binds Pikar's two reference index enumerations, re-exports UDConverter, then defines Pikar with
// UDConverter as its Python base, adding frame-level helpers and the module's own queries.
void bindFreqmodule(nb::module_& m) {
    bindEnum<freqmodule::IntRefType>(m, "Index byte of an internal reference configuration.");
    bindEnum<freqmodule::ExtRefType>(m, "Index byte of an external reference configuration.");
    // Importing freqshift loads that module, which binds UDConverter. That has to happen before
    // the bindDeviceClass call below names UDConverter as Pikar's base class.
    m.attr("UDConverter") =
        nb::module_::import_("quelvor._native.qrndev.freqshift").attr("UDConverter");

    // Unlike UDConverter, Pikar's options also carry the constructor parameter list and the
    // argument-count check defined in freqmodule.
    DeviceClassOptions<Pikar> options;
    options.positionalOnly = true;
    options.parameters = freqmodule::kConstructorParameters;
    options.checkArgCount = &freqmodule::checkConstructorArgCount;
    // The third template argument makes UDConverter the bound base, so Pikar instances also answer
    // the base's Python operations.
    auto cls = bindDeviceClass<Pikar, ConverterTrampoline<Pikar>, UDConverter>(
        m, "Pikar",
        "The up/down-converter module on the USB-to-SPI bridge: binary commands of a 16-bit "
        "header and payload bytes.",
        options);
    // The mangled name matches __genCMD written inside class Pikar. The payload default is a
    // single nb::list created when the binding runs.
    cls.def(
           "_Pikar__genCMD",
           [](const Pikar& d, nb::handle header, nb::handle payload) {
               // The frame is kept as a std::string and copied into bytes with its explicit size,
               // so zero bytes inside the frame are preserved.
               const std::string frame = d.genCMD(headerArg(header), payloadArg(payload));
               return nb::bytes(frame.data(), frame.size());
           },
           "header"_a.none(), "payload"_a.none().sig("[]") = nb::list())
        .def(
            "_Pikar__sendCMDBytes",
            [](Pikar& d, nb::handle header, nb::handle payload) {
                // sendFrame reads header and payload the same way _Pikar__genCMD does; toRet turns
                // what it returns into the result type the scripts receive.
                return d.sendFrame(headerArg(header), payloadArg(payload)).toRet();
            },
            "header"_a.none(), "payload"_a.none().sig("[]") = nb::list())
        .def(
            "queryDevType", [](Pikar& d) { return d.queryDevType(); },
            nb::sig("def queryDevType(self) -> quelvor.commonkit.RetType"),
            "Reads the module's device type. RetData (OK): the device-type integer (the reply's "
            "first byte). " QUELVOR_DOC_LINK_RESULT)
        .def(
            "querySN", [](Pikar& d) { return d.querySN(); },
            nb::sig("def querySN(self) -> quelvor.commonkit.RetType"),
            "Reads the module's serial number. RetData (OK): the serial number "
            "text. " QUELVOR_DOC_LINK_RESULT);
    // The shared converter hooks are bound for Pikar in the same way bindFreqshift binds them for
    // UDConverter.
    bindConverterHooks<Pikar>(cls);
}

}  // namespace quelvor::bindings
