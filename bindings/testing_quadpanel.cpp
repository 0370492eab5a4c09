// Test hooks of the multi-panel family (quelvor._native._testing): registering the family's
// device types again, after a test replaced registry entries.
#include "qrndev/quadpanel/cell.h"
#include "support/binding.h"

namespace quelvor::bindings {

void bindQuadpanelTesting(nb::module_& m) {
    m.def("register_quadpanel", &quadpanel::registerQuadpanel);
}

}  // namespace quelvor::bindings
