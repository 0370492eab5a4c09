// Binding helpers of the device base that the device families' bindings share: the core link of
// a Python connection object and back, and the interface argument.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>

#include "QRNPublic.h"
#include "linkhub/connection.h"

namespace quelvor::bindings {

namespace nb = nanobind;

std::shared_ptr<linkhub::CommandLink> linkFromPy(nb::handle obj);
nb::object linkToPy(const std::shared_ptr<linkhub::CommandLink>& link);
std::optional<qrnpublic::DevInterface> interfaceOf(nb::handle h);

}  // namespace quelvor::bindings
