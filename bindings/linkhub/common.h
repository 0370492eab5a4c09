// Shared pieces of the linkhub bindings.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <initializer_list>
#include <optional>

#include "commonkit.h"
#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/gil.h"
#include "support/registry.h"
#include "support/value_caster.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;

// The default reply kind of sendCmd, as a Python member.
inline nb::object rspNone() {
    return pyEnumMember(support::infoOf<commonkit::RspType>(), 0);
}

// Refuses to make an object of a class that lacks an implementation of one of the contract's
// operations, as Python refuses an abstract class.
void checkAbstract(nb::handle self, nb::handle base, std::initializer_list<const char*> methods);

// None, True or False.
inline nb::object optionalBool(std::optional<bool> v) {
    if (!v) return nb::none();
    return nb::bool_(*v);
}

}  // namespace quelvor::bindings
