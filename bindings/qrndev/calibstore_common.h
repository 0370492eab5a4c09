// What the binding files of quelvor.qrndev.calibstore share: the raising of QRNTableDBError.
// (bindings/module.cpp binds the module's enumerations first, then the table classes, then the
// beam-pattern store.)
#pragma once

#include <nanobind/nanobind.h>

#include "qrndev/calibstore/aakit.h"
#include "qrndev/calibstore/table_db.h"
#include "support/binding.h"

namespace quelvor::bindings::calibstore {

namespace nb = nanobind;

// The Python QRNTableDBError carrying the core error's own result.
nb::object tableDbErrorObject(const qrndev::calibstore::TableDbError& e);

// The Python object behind an adaptor's database client (the DBQueryer the adaptor made);
// AttributeError when the adaptor has none.
nb::object clientObject(const qrndev::calibstore::QRNTableDB& db);

// Brings the kit table that a script holds as a dict of its own (_AAKitTable) in line with the
// store before (in) and after (out) an operation that C++ code runs on the store.
void syncKitTableIn(qrndev::calibstore::AAKitTableManager& s);
void syncKitTableOut(qrndev::calibstore::AAKitTableManager& s);

// The named logger of Python's logging, as a table manager's private logger field shows it.
inline nb::object namedLogger(const char* name) {
    return nb::module_::import_("logging").attr("getLogger")(name);
}

}  // namespace quelvor::bindings::calibstore
