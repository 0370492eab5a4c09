// Test-only access to the Python-compatible text helpers, the JSON writer and reader and the
// conversion of values both ways, the refusal of a call's shape, so that the test suite can compare
// each one with the interpreter itself.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/binding.h"
#include "support/coerce.h"
#include "support/declared_def_py.h"
#include "support/json.h"
#include "support/json_py.h"
#include "support/pyint.h"
#include "support/pytext.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

namespace {

std::string_view view(const nb::bytes& b) {
    return std::string_view(b.c_str(), b.size());
}

nb::bytes toBytes(const std::string& s) {
    return nb::bytes(s.data(), s.size());
}

// The layout of json.dumps(..., indent=indent, ensure_ascii=ensureAscii).
support::JsonFormat jsonFormat(nb::handle indent, bool ensureAscii) {
    support::JsonFormat format;
    format.indent = indent.is_none() ? -1 : intArg(indent);
    format.ensureAscii = ensureAscii;
    return format;
}

}  // namespace

void bindTestingPytext(nb::module_& m) {
    using namespace nb::literals;
    namespace s = support;

    m.def("is_valid_utf8", [](nb::bytes b) { return s::isValidUtf8(view(b)); });
    m.def("decode_utf8", [](nb::bytes b) { return s::encodeUtf8(s::decodeUtf8(view(b))); });
    m.def("utf8_length", [](const std::string& text) { return s::utf8Length(text); });

    m.def("is_py_space", [](std::uint32_t cp) { return s::isPySpace(cp); });
    m.def("is_py_printable", [](std::uint32_t cp) { return s::isPyPrintable(cp); });
    m.def("py_decimal_value", [](std::uint32_t cp) { return s::pyDecimalValue(cp); });

    m.def("strip", [](const std::string& text) { return s::pyStrip(text); });
    m.def("lstrip", [](const std::string& text) { return s::pyLStrip(text); });
    m.def("rstrip", [](const std::string& text) { return s::pyRStrip(text); });
    m.def("rstrip_chars", [](const std::string& text, const std::string& chars) {
        return s::pyRStripChars(text, chars);
    });
    m.def("bytes_strip", [](nb::bytes b) { return toBytes(s::bytesStrip(view(b))); });
    m.def("bytes_rstrip", [](nb::bytes b) { return toBytes(s::bytesRStrip(view(b))); });

    m.def("bytes_repr", [](nb::bytes b) { return s::bytesRepr(view(b)); });
    m.def("bytearray_repr", [](nb::bytes b) { return s::bytearrayRepr(view(b)); });
    m.def("str_repr", [](const std::string& text) { return s::strRepr(text); });
    m.def("float_repr", [](double x) { return s::floatRepr(x); });
    m.def("value_repr", [](nb::handle obj) { return s::repr(toValue(obj)); }, "obj"_a.none());
    m.def("value_str", [](nb::handle obj) { return s::str(toValue(obj)); }, "obj"_a.none());
    // obj as the core holds it, made into Python objects again as a result's data is.
    m.def(
        "value_round_trip", [](nb::handle obj) { return toPython(toValue(obj)); }, "obj"_a.none());

    m.def("py_round", [](double x, int n) { return s::pyRound(x, n); }, "x"_a, "ndigits"_a);
    m.def("py_round_int", [](double x) { return toPython(s::pyRoundToInt(x)); });
    m.def("floor_div_int", [](std::int64_t a, std::int64_t b) { return s::floorDiv(a, b); });
    m.def("floor_mod_int", [](std::int64_t a, std::int64_t b) { return s::floorMod(a, b); });
    m.def("floor_mod_float", [](double a, double b) { return s::floorMod(a, b); });
    m.def("format_fixed", [](double x, int precision) { return s::formatFixed(x, precision); });
    m.def("trunc_or_kept", [](double x) { return toPython(s::truncOrKept(x)); });

    // Ints of any size: the sum, the difference, the orders (-1, 0, 1; None for unordered) and
    // the float of ints and of an int against a float, and a whole number as given.
    const auto order = [](auto c) -> nb::object {
        if (c < 0) return nb::int_(-1);
        if (c > 0) return nb::int_(1);
        if (c == 0) return nb::int_(0);
        return nb::none();
    };
    m.def("py_int_add",
          [](nb::int_ a, nb::int_ b) { return toPython(s::pyIntAdd(toValue(a), toValue(b))); });
    m.def("py_int_sub",
          [](nb::int_ a, nb::int_ b) { return toPython(s::pyIntSub(toValue(a), toValue(b))); });
    m.def("py_int_compare", [order](nb::int_ a, nb::int_ b) {
        return order(s::pyIntCompare(toValue(a), toValue(b)));
    });
    m.def("py_int_float_compare",
          [order](nb::int_ a, double f) { return order(s::pyIntFloatCompare(toValue(a), f)); });
    m.def("py_int_to_float", [](nb::int_ a) { return s::pyIntToFloat(toValue(a)); });
    m.def("whole_of", [](nb::int_ a) {
        const s::Whole w = s::Whole::of(toValue(a));
        return nb::make_tuple(w.held(), w.fits(), w.text(), toPython(w.exact()));
    });

    m.def(
        "py_int",
        [](const std::string& text, int base) -> nb::object {
            std::optional<Value> v = s::pyInt(text, base);
            return v ? toPython(*v) : nb::none();
        },
        "text"_a, "base"_a.sig("10") = 10);
    m.def("py_float", [](const std::string& text) { return s::pyFloat(text); });

    m.def("percent_format", [](const std::string& fmt, nb::tuple args) {
        std::vector<Value> values;
        values.reserve(args.size());
        for (nb::handle item : args) values.push_back(toValue(item));
        return s::percentFormat(fmt, values);
    });

    m.def(
        "json_dumps",
        [](nb::handle obj, nb::handle indent, bool ensureAscii) {
            return pyText(s::jsonDumps(toValue(obj), jsonFormat(indent, ensureAscii)));
        },
        "obj"_a.none(), "indent"_a.none().sig("None") = nb::none(),
        "ensure_ascii"_a.sig("True") = true);
    // json.loads of a str, bytes or a bytearray; text with lone surrogates passes both ways in
    // their three-byte form.
    m.def("json_loads", [](nb::handle doc) {
        const JsonInput input = jsonInputOf(doc);
        return toPython(s::jsonLoads(input.text, input.origin));
    });
    // The same read straight into Python objects, as the table-database client reads a reply.
    m.def("json_read", [](nb::handle doc) {
        const JsonInput input = jsonInputOf(doc);
        PyJsonBuilder builder;
        s::jsonRead(input.text, builder, input.origin);
        return builder.take();
    });
    // (value, whether the text is the writer's form of it in that layout)
    m.def(
        "json_loads_canonical",
        [](nb::str text, nb::handle indent, bool ensureAscii) {
            bool canonical = false;
            Value v = s::jsonLoads(textOf(text), jsonFormat(indent, ensureAscii), canonical);
            return nb::make_tuple(toPython(v), canonical);
        },
        "text"_a, "indent"_a.none().sig("None") = nb::none(), "ensure_ascii"_a.sig("True") = true);
    // The def the library makes of a declared signature, qualified by that name.
    m.def(
        "declared_def",
        [](const std::string& signature, const std::string& qualifiedName) {
            return nb::borrow(declaredDef(signature, qualifiedName));
        },
        "signature"_a, "qualified_name"_a);
    // The next def the library makes raises that exception class in its place.
    m.def("fail_next_def", [](nb::handle exceptionType) { failNextDefWith(exceptionType); });
    // The Python exception the core's refusal of a call of that many positional arguments and
    // those keywords becomes.
    m.def(
        "call_shape_error",
        [](const std::string& qualifiedName, const std::string& parameters, std::size_t positional,
           const std::vector<std::string>& keywords) {
            return shapeErrorOf(CallShapeError(qualifiedName, parameters, positional, keywords));
        },
        "qualified_name"_a, "parameters"_a, "positional"_a,
        "keywords"_a.sig("[]") = std::vector<std::string>());
}

}  // namespace quelvor::bindings
