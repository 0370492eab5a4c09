// The one registration of every device family: each family's own registration, in turn.
#include "qrndev/families.h"

#include <mutex>

#include "qrndev/arraycard/box_variants.h"
#include "qrndev/arraydual/strell_duo.h"
#include "qrndev/freqblock/sorvu.h"
#include "qrndev/freqcase/wendle.h"
#include "qrndev/freqmodule/pikar.h"
#include "qrndev/powerprobe/power_detector.h"
#include "qrndev/quadpanel/cell.h"
#include "qrndev/surfacectl/controller.h"

namespace quelvor::qrndev {

void registerAllDeviceFamilies() {
    // One call at a time, so that concurrent calls leave the same entries as one call does.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    arraycard::registerBoxVariants();
    quadpanel::registerQuadpanel();
    arraydual::registerStrellDuo();
    freqmodule::registerPikar();
    freqcase::registerWendle();
    freqblock::registerSorvu();
    surfacectl::registerSurfaceControllers();
    powerprobe::registerPowerDetector();
}

}  // namespace quelvor::qrndev
