// Lets bound functions take and return core Values directly: a Value argument is the deep
// conversion of the Python object (plain data, the library's enums and objects; anything else
// is held by reference), a Value result becomes the matching Python object.
//
// An argument is converted when the function body asks for it, not while nanobind matches the
// arguments: a matching step cannot raise, so an error there (a structure that contains itself,
// KeyboardInterrupt) would become "incompatible function arguments"; raised from the body it
// reaches the caller unchanged.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "support/errors_py.h"
#include "support/value_py.h"

namespace nanobind::detail {

template <>
struct type_caster<quelvor::support::Value> {
    using Value = quelvor::support::Value;
    static constexpr auto Name = const_name("object");
    template <typename T_>
    using Cast = movable_cast_t<T_>;
    template <typename T_>
    static constexpr bool can_cast() {
        return true;
    }

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        src_ = src;
        return true;
    }

    static handle from_cpp(const Value* p, rv_policy policy, cleanup_list* list) noexcept {
        if (!p) return none().release();
        return from_cpp(*p, policy, list);
    }
    static handle from_cpp(const Value& v, rv_policy, cleanup_list*) noexcept {
        try {
            return quelvor::bindings::toPython(v).release();
        } catch (...) {
            // The core's error as its Python type; the C++ library's in Python's words.
            quelvor::bindings::setPythonErrorFromCurrent();
            return handle();
        }
    }

    explicit operator Value*() { return &get(); }
    explicit operator Value&() { return get(); }
    explicit operator Value&&() { return std::move(get()); }

private:
    Value& get() {
        if (!value_) value_ = quelvor::bindings::toValue(src_);
        return *value_;
    }

    handle src_;
    std::optional<Value> value_;
};

}  // namespace nanobind::detail
