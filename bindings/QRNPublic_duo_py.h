// The Python classes of the public direction records (quelvor.QRNPublic.AzElAngle and
// ThetaPhiAngle), for the bindings that take or give one.
#pragma once

#include <nanobind/nanobind.h>

#include "QRNPublic_duo.h"

namespace quelvor::bindings {

namespace nb = nanobind;

nb::handle azElAngleType();
nb::handle thetaPhiAngleType();
nb::object angleRecordToPy(const qrnpublic::AngleRecord& a);

}  // namespace quelvor::bindings
