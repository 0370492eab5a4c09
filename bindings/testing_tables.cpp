// quelvor._native._testing, the hooks of the table tests: the CSV reader and writer (checked
// against Python's csv module), a fixed wall-clock instant for kit time stamps, and the parsed
// calibration table converted whole (what _CaliTable's view must equal, and the older read that
// the benchmark times beside it).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "qrndev/calibstore/calibration.h"
#include "support/binding.h"
#include "support/clock.h"
#include "support/csv.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;

void bindTablesTesting(nb::module_& m) {
    m.def(
        "csv_read_all", [](const std::string& text) { return support::csvReadAll(text); },
        "text"_a);
    m.def(
        "csv_split_unquoted",
        [](const std::string& text) {
            std::vector<std::string_view> cells;
            support::splitUnquoted(text, cells);
            return std::vector<std::string>(cells.begin(), cells.end());
        },
        "text"_a);
    m.def(
        "csv_format_row",
        [](const std::vector<std::string>& cells) { return support::csvFormatRow(cells); },
        "cells"_a);
    m.def(
        "cali_table_converted",
        [](const qrndev::calibstore::CalibrationTableManager& mgr) {
            return toPython(mgr.caliTable().toValue());
        },
        "manager"_a);
    // Fixes the wall clock at micros since the epoch (None lets it run again).
    m.def(
        "set_wall_time",
        [](std::optional<std::int64_t> micros) { support::Clock::setWallTimeOverride(micros); },
        "micros"_a.none());
}

}  // namespace quelvor::bindings
