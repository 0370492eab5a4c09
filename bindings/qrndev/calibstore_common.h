// What the binding files of quelvor.qrndev.calibstore share: the order bands of the module
// (its enumerations first, then the table classes; the beam-pattern store joins after them)
// and the raising of QRNTableDBError.
#pragma once

#include <nanobind/nanobind.h>

#include "qrndev/calibstore/table_db.h"
#include "support/registry.h"

namespace quelvor::bindings::calibstore {

namespace nb = nanobind;

constexpr int kOrderEnums = order::devices - 20;   // enumerations, sample table, error type
constexpr int kOrderTables = order::devices - 10;  // calibration, kit, delta, adaptor classes

// The Python QRNTableDBError carrying the core error's own result.
nb::object tableDbErrorObject(const qrndev::calibstore::TableDbError& e);

}  // namespace quelvor::bindings::calibstore
