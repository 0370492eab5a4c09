// quelvor.qrndev.constants: the limits of the dual-polarisation box (qrndev/constants.h says
// what each is and why it has its value).
#include "qrndev/constants.h"

#include "support/binding.h"

namespace quelvor::bindings {

namespace c = qrndev::constants;

void bindConstants(nb::module_& m) {
    m.attr("STRELLDUO_AZ_MAX_DEG") = c::kStrellDuoAzMaxDeg;
    m.attr("STRELLDUO_EL_MAX_DEG") = c::kStrellDuoElMaxDeg;
    m.attr("STRELLDUO_THETA_MAX_DEG") = c::kStrellDuoThetaMaxDeg;
    m.attr("PHI_MAX_DEG") = c::kPhiMaxDeg;
    m.attr("STRELLDUO_RF_FREQ_MIN_KHZ") = c::kStrellDuoRfFreqMinKhz;
    m.attr("STRELLDUO_RF_FREQ_MAX_KHZ") = c::kStrellDuoRfFreqMaxKhz;
    const auto pair = [](auto p) { return nb::make_tuple(p.first, p.second); };
    m.attr("STRELLDUO_COM_GAIN_MIN_MAX_DB") = pair(c::kStrellDuoComGainMinMaxDb);
    m.attr("STRELLDUO_ELE_GAIN_MIN_MAX_DB") = pair(c::kStrellDuoEleGainMinMaxDb);
    m.attr("STRELLDUO_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB") =
        pair(c::kStrellDuoRestrictedComEleGainMinMaxDb);
}

}  // namespace quelvor::bindings
