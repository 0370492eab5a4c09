// Test hooks of the up/down converters: their device types registered again (other tests may
// have replaced those registry entries with classes of their own).
#include "qrndev/freqblock/sorvu.h"
#include "qrndev/freqcase/wendle.h"
#include "qrndev/freqmodule/pikar.h"
#include "support/binding.h"

namespace quelvor::bindings {

void bindConvertersTesting(nb::module_& m) {
    m.def(
        "register_converters",
        [] {
            freqmodule::registerPikar();
            freqcase::registerWendle();
            freqblock::registerSorvu();
        },
        "Registers the converter classes for their device types again.");
}

}  // namespace quelvor::bindings
