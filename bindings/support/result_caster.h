// The Python form of a result returned as a shared pointer (commonkit::RetPtr), the return type
// of almost every device operation. A result that nothing else holds (the usual case: made by
// the operation and handed back) moves into a new Python object of its own, which is what the
// general shared-pointer form makes too, without the pointer kept alive beside the object and
// the bookkeeping that goes with it. A result held elsewhere as well, or one that already has
// a Python object, takes the general form, so that it keeps its identity.
//
// Every binding source includes this header first (the build names it for all of them), so
// that each one converts results the same way.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>

#include <memory>
#include <utility>

#include "commonkit.h"

namespace quelvor::bindings {

// The bound RetType class, set when commonkit's bindings load (until then no result takes the
// form below): a plain pointer, so that no call looks the class up under a static's guard.
inline PyTypeObject* g_retTypeClass = nullptr;

}  // namespace quelvor::bindings

namespace nanobind::detail {

template <>
struct type_caster<std::shared_ptr<quelvor::commonkit::RetType>> {
    using RetType = quelvor::commonkit::RetType;
    // The general form, reached through the pointer-to-const caster.
    using General = type_caster<std::shared_ptr<const RetType>>;

    NB_TYPE_CASTER(std::shared_ptr<RetType>, make_caster<RetType>::Name)

    bool from_python(handle src, uint32_t flags, cleanup_list* cleanup) noexcept {
        General general;
        if (!general.from_python(src, flags, cleanup)) return false;
        value = std::const_pointer_cast<RetType>(std::move(general.value));
        return true;
    }

    static handle from_cpp(const std::shared_ptr<RetType>& value, rv_policy policy,
                           cleanup_list* cleanup) noexcept {
        PyTypeObject* cls = quelvor::bindings::g_retTypeClass;
        if (cls && value && value.use_count() == 1 && !nanobind::find(value.get()).is_valid()) {
            try {
                nanobind::object inst =
                    nanobind::inst_alloc(handle(reinterpret_cast<PyObject*>(cls)));
                new (nanobind::inst_ptr<RetType>(inst)) RetType(std::move(*value));
                nanobind::inst_mark_ready(inst);
                return inst.release();
            } catch (...) {
                // Left to the general form below.
            }
        }
        return General::from_cpp(std::shared_ptr<const RetType>(value), policy, cleanup);
    }
};

}  // namespace nanobind::detail
