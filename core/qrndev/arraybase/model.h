// The record of a beamformer-box model: what a model class sets on the core when the object is
// made (its geometry, band, accepted device types) and how its command table differs from the
// core's. A record is plain data, given to the Strell constructor and applied in its second
// construction phase; the families keep their records as constants (arraycard/box_variants.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QRNPublic.h"
#include "commonkit.h"
#include "qrndev/arraybase/config.h"

namespace quelvor::arraybase {

// One difference of a model's command table from the core's: an entry replaced or added (text
// and reply kind), or absent on this model (no text: the entry answers the device base's
// ERROR_NOT_SUPPORT and sends nothing).
struct CommandChange {
    std::string key;
    std::optional<std::string> text;
    commonkit::RspType kind = commonkit::RspType::RSP_INT;
};

// A band of a model: its operating frequency, default temperature compensation and the further
// device types whose antenna-kit files it accepts.
struct ModelBand {
    std::optional<std::int64_t> freq;  // GHz; none keeps the core's 28
    TcValues defaultTc{};
    std::vector<qrnpublic::QRNDevType> acceptedTypes;  // after the device's own type, in order
};

struct StrellModel {
    std::string className;   // the class scripts see ("Tavlo28A")
    std::string module;      // its module ("quelvor.qrndev.arraycard")
    std::string formModule;  // the form's module, logged as "<formModule> init" ("arraycard")
    // The record of the model's form: a form's own record, or a band's form's; none where the
    // model is no form's. A form's own operations compare it (one pointer) before they run, so
    // that they run only on a core built as that form or one of its bands.
    const StrellModel* form = nullptr;
    // The form's geometry.
    int boards = 1;
    int icsPerBoard = 1;
    int channelsPerIc = 4;
    std::vector<int> chainIcMap;              // ICs on each control chain
    std::optional<std::vector<int>> icOrder;  // IC written at each chain position; none: the core's
    bool reloadBeamTable = true;              // a frequency change also reloads the beam table
    std::optional<ModelBand> band;            // none for a form without a band
    std::vector<CommandChange> commands;      // differences from the core's command table
};

}  // namespace quelvor::arraybase
