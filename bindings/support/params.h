// Plain parameters of bound functions whose conversion runs a script object's own code: ints
// (`Index<int> board`), floats (`Real timeout`) and sequences of text (`TextSequence argv`).
// They accept what nanobind's own int, float and std::vector<std::string> parameters accept and
// show the same in signatures and stubs, but a conversion never swallows an exception.
// nanobind's casters clear what a script object's __index__, __float__, __iter__ or
// __getitem__ raised and report "incompatible function arguments"; here the exception reaches
// the caller unchanged (KeyboardInterrupt included), and an int beyond the parameter's range
// raises OverflowError, as the interpreter's own conversions do. (A caster that raises cannot
// sit inside nanobind's container casters, which may not throw: a list or optional of numbers
// is taken as nb::handle and read with the coercion helpers.)
#pragma once

#include <nanobind/nanobind.h>

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/errors_py.h"
#include "support/pyint.h"
#include "support/pytext.h"
#include "support/sequence_py.h"

namespace quelvor::bindings {

// An integer parameter of type T: an int (a truth value counts as 0 or 1), or an object with
// __index__; a float is refused, as nanobind's int parameters refuse it.
template <std::integral T>
struct Index {
    T value{};
    operator T() const noexcept { return value; }
};

// A real parameter: a float, or an object with __float__ or __index__ (an int among them).
struct Real {
    double value = 0;
    operator double() const noexcept { return value; }
};

// A sequence of texts: a list, a tuple or another sequence (not a text itself) of str.
struct TextSequence {
    std::vector<std::string> value;
};

namespace detail {

// The two primitive reads of a number, on which every reader of support/coerce.h and the
// parameter types below stand.

// The value of an int object (a subclass's own methods do not run) when it fits in 64 bits;
// false, with nothing raised, when it does not.
inline bool int64Value(PyObject* n, std::int64_t& out) noexcept {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(n, &overflow);
    if (overflow != 0) return false;
    out = v;
    return true;
}

// float(o) of a float, an int or an object whose type converts to float (its __float__, else
// its __index__, as float() runs them): true with out set, false with the exception of the
// conversion set (an int beyond the float range: OverflowError). Any other object is not
// converted: false with nothing set.
inline bool floatValue(PyObject* o, double& out) noexcept {
    if (PyFloat_Check(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (PyLong_CheckExact(o) || PyBool_Check(o)) {
        // float() of a plain int without making a float object: the same value, and float()'s
        // OverflowError ("int too large to convert to float") beyond the float range.
        out = PyLong_AsDouble(o);
        return !(out == -1.0 && PyErr_Occurred());
    }
    const PyNumberMethods* nm = Py_TYPE(o)->tp_as_number;
    if (!PyLong_Check(o) && !(nm && (nm->nb_float || nm->nb_index))) return false;
    out = PyFloat_AsDouble(o);
    return !(out == -1.0 && PyErr_Occurred());
}

// The value of an int object within [lo, hi] (hi beyond INT64_MAX reads as unsigned); false when
// outside, with nothing raised.
template <std::integral T>
bool intWithin(PyObject* n, T& out) {
    std::int64_t v = 0;
    if (int64Value(n, v)) {
        if constexpr (std::is_signed_v<T>) {
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
                return false;
        } else {
            if (v < 0 || static_cast<unsigned long long>(v) > std::numeric_limits<T>::max())
                return false;
        }
        out = static_cast<T>(v);
        return true;
    }
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == sizeof(unsigned long long)) {
        const unsigned long long u = PyLong_AsUnsignedLongLong(n);  // a negative one fails
        if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
            out = static_cast<T>(u);
            return true;
        }
        PyErr_Clear();
    }
    return false;
}

[[noreturn]] void raiseCurrent();
// OverflowError for an int outside a C integer type, in the interpreter's words.
[[noreturn]] void raiseIntOverflow(PyObject* n, bool isSigned, std::size_t size);

}  // namespace detail

}  // namespace quelvor::bindings

namespace nanobind::detail {

template <std::integral T>
struct type_caster<quelvor::bindings::Index<T>> {
    NB_TYPE_CASTER(quelvor::bindings::Index<T>, const_name("int"))

    // Matching (no conversion allowed) takes an exact int within range only; the converting
    // pass takes the rest, running the object's own __index__.
    bool from_python(handle src, uint32_t flags, cleanup_list*) {
        PyObject* o = src.ptr();
        const bool convert = (flags & static_cast<uint32_t>(cast_flags::convert)) != 0;
        if (PyLong_CheckExact(o) || (convert && PyLong_Check(o))) {
            if (quelvor::bindings::detail::intWithin(o, value.value)) return true;
            if (!convert) return false;
            if (PyErr_Occurred()) quelvor::bindings::detail::raiseCurrent();
            quelvor::bindings::detail::raiseIntOverflow(o, std::is_signed_v<T>, sizeof(T));
        }
        if (!convert) return false;
        const PyNumberMethods* nm = Py_TYPE(o)->tp_as_number;
        if (!nm || !nm->nb_index) return false;
        object n = steal(PyNumber_Index(o));
        if (!n.is_valid()) quelvor::bindings::detail::raiseCurrent();
        if (quelvor::bindings::detail::intWithin(n.ptr(), value.value)) return true;
        if (PyErr_Occurred()) quelvor::bindings::detail::raiseCurrent();
        quelvor::bindings::detail::raiseIntOverflow(n.ptr(), std::is_signed_v<T>, sizeof(T));
    }

    static handle from_cpp(quelvor::bindings::Index<T> v, rv_policy, cleanup_list*) noexcept {
        if constexpr (std::is_signed_v<T>)
            return PyLong_FromLongLong(static_cast<long long>(v.value));
        else
            return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v.value));
    }
};

// A whole number of the core (support::Whole) handed to a script's method: the int as given.
template <>
struct type_caster<quelvor::support::Whole> {
    NB_TYPE_CASTER(quelvor::support::Whole, const_name("int"))

    bool from_python(handle src, uint32_t, cleanup_list*) noexcept {
        std::int64_t v = 0;
        if (!PyLong_CheckExact(src.ptr()) || !quelvor::bindings::detail::int64Value(src.ptr(), v))
            return false;
        value = quelvor::support::Whole(v);
        return true;
    }

    static handle from_cpp(const quelvor::support::Whole& w, rv_policy, cleanup_list*) noexcept {
        if (w.fits()) return PyLong_FromLongLong(w.held());
        try {
            const std::string digits = quelvor::support::str(w.exact());
            return PyLong_FromString(digits.c_str(), nullptr, 10);
        } catch (...) {  // beyond the interpreter's digit limit (ValueError), or no memory
            quelvor::bindings::setPythonErrorFromCurrent();
            return handle();
        }
    }
};

template <>
struct type_caster<quelvor::bindings::TextSequence> {
    NB_TYPE_CASTER(quelvor::bindings::TextSequence,
                   io_name("collections.abc.Sequence", "list") + const_name("[str]"))

    // A sequence that is no list or tuple is read as tuple() reads it; what its own methods
    // raise reaches the caller, and so does the refusal of an object not built among the items
    // it gave (the call's door looked at a list's or a tuple's). Items that are not str are
    // refused as nanobind refuses them.
    bool from_python(handle src, uint32_t flags, cleanup_list*) {
        PyObject* o = src.ptr();
        if (PyUnicode_CheckExact(o) || PyBytes_CheckExact(o) || !PySequence_Check(o)) return false;
        object items = borrow(o);
        if (!PyList_CheckExact(o) && !PyTuple_CheckExact(o)) {
            items = steal(PySequence_Tuple(o));
            if (!items.is_valid()) {
                if (flags & static_cast<uint32_t>(cast_flags::convert))
                    quelvor::bindings::detail::raiseCurrent();
                PyErr_Clear();
                return false;
            }
            if (flags & static_cast<uint32_t>(cast_flags::convert))
                quelvor::bindings::checkTaken(items);
        }
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
        PyObject** item = PySequence_Fast_ITEMS(items.ptr());
        value.value.clear();
        value.value.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            Py_ssize_t size = 0;
            const char* text =
                PyUnicode_Check(item[i]) ? PyUnicode_AsUTF8AndSize(item[i], &size) : nullptr;
            if (!text) {
                PyErr_Clear();  // not a str, or one without a UTF-8 form (a lone surrogate)
                return false;
            }
            value.value.emplace_back(text, static_cast<std::size_t>(size));
        }
        return true;
    }

    static handle from_cpp(const quelvor::bindings::TextSequence& v, rv_policy,
                           cleanup_list*) noexcept {
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.value.size()));
        if (!list) return handle();
        for (std::size_t i = 0; i < v.value.size(); ++i) {
            PyObject* s = PyUnicode_FromStringAndSize(v.value[i].data(),
                                                      static_cast<Py_ssize_t>(v.value[i].size()));
            if (!s) {
                Py_DECREF(list);
                return handle();
            }
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), s);
        }
        return list;
    }
};

template <>
struct type_caster<quelvor::bindings::Real> {
    NB_TYPE_CASTER(quelvor::bindings::Real, const_name("float"))

    // Matching takes an exact float only; the converting pass runs float()'s own conversion.
    // A failure of an object that has one (its __float__ or __index__ raised, an int too large
    // for a float) reaches the caller; an object without one is refused as nanobind refuses it.
    bool from_python(handle src, uint32_t flags, cleanup_list*) {
        PyObject* o = src.ptr();
        if (PyFloat_CheckExact(o)) {
            value.value = PyFloat_AS_DOUBLE(o);
            return true;
        }
        if (!(flags & static_cast<uint32_t>(cast_flags::convert))) return false;
        if (quelvor::bindings::detail::floatValue(o, value.value)) return true;
        if (PyErr_Occurred()) quelvor::bindings::detail::raiseCurrent();
        return false;
    }

    static handle from_cpp(quelvor::bindings::Real v, rv_policy, cleanup_list*) noexcept {
        return PyFloat_FromDouble(v.value);
    }
};

}  // namespace nanobind::detail
