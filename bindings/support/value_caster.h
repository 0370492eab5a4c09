// Lets bound functions take and return core Values directly: a Value argument is the deep
// conversion of the Python object (plain data, the library's enums and objects; anything else
// is held by reference), a Value result becomes the matching Python object.
#pragma once

#include <nanobind/nanobind.h>

#include "support/value_py.h"

namespace nanobind::detail {

template <>
struct type_caster<quelvor::support::Value> {
    NB_TYPE_CASTER(quelvor::support::Value, const_name("object"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        try {
            value = quelvor::bindings::toValue(src);
            return true;
        } catch (python_error& e) {
            e.restore();
            PyErr_Clear();
            return false;
        } catch (const std::exception&) {
            return false;
        }
    }

    static handle from_cpp(const quelvor::support::Value& v, rv_policy, cleanup_list*) noexcept {
        try {
            return quelvor::bindings::toPython(v).release();
        } catch (python_error& e) {
            e.restore();
            return handle();
        } catch (const std::exception& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
            return handle();
        }
    }
};

}  // namespace nanobind::detail
