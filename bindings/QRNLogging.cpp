// quelvor.QRNLogging: the class that applies the package's logging configuration.
#include "QRNLogging.h"

#include "support/binding.h"
#include "support/gil.h"

namespace quelvor::bindings {

void bindQRNLogging(nb::module_& m) {
    nb::class_<qrnlogging::QRNLogging>(m, "QRNLogging",
                                       "Applies the package's logging configuration.")
        .def(nb::init<>())
        .def("applyLogger", &qrnlogging::QRNLogging::applyLogger,
             nb::sig("def applyLogger(self) -> None"),
             "Applies the package's logging configuration, with log files in the working "
             "root's log folder.");
}

}  // namespace quelvor::bindings
