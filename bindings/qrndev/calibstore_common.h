// What the binding files of quelvor.qrndev.calibstore share: the raising of QRNTableDBError.
// (bindings/module.cpp binds the module's enumerations first, then the table classes, then the
// beam-pattern store.)
#pragma once

#include <nanobind/nanobind.h>

#include "qrndev/calibstore/table_db.h"
#include "support/binding.h"

namespace quelvor::bindings::calibstore {

namespace nb = nanobind;

// The Python QRNTableDBError carrying the core error's own result.
nb::object tableDbErrorObject(const qrndev::calibstore::TableDbError& e);

}  // namespace quelvor::bindings::calibstore
