// quelvor.QRNLogging: the class that applies the package's logging configuration.
#include "QRNLogging.h"

#include "support/gil.h"
#include "support/registry.h"

namespace quelvor::bindings {

QUELVOR_BIND(order::commonkit, "QRNLogging") {
    nb::class_<qrnlogging::QRNLogging>(m, "QRNLogging",
                                       "Applies the package's logging configuration.")
        .def(nb::init<>())
        .def("applyLogger", &qrnlogging::QRNLogging::applyLogger);
}

}  // namespace quelvor::bindings
