// The parsed calibration table as Python reads it: a dict made level by level as it is used
// (calibstore_view.cpp).
#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "qrndev/calibstore/cali_table.h"

namespace quelvor::bindings::calibstore {

namespace nb = nanobind;

// A new view of the table (each read of _CaliTable is a new object, as a conversion is).
nb::object caliTableView(std::shared_ptr<const qrndev::calibstore::TableDict> table);
// Makes the view's class (_CaliTableView) in the module.
void bindCaliTableView(nb::module_& m);

}  // namespace quelvor::bindings::calibstore
