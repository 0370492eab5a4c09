// The box models on the beamformer core: a form or band record applied to a Strell object
// right after the core's construction, and the board's temperature-compensation setter.
#pragma once

#include <cstdint>
#include <vector>

#include "qrndev/arraybase/strell.h"
#include "qrndev/arraycard/box_variants.h"

namespace quelvor::arraycard {

// Applies the form's settings to the device, logging "<module> init" first; the accepted types
// (the device's own first) are returned for the device's _supportDevTypes. Throws ValueError,
// changing nothing, when the device's type names no QRNDevType member.
std::vector<std::pair<QRNDevType, std::int64_t>> applyForm(arraybase::Strell& s,
                                                           const BoxForm& form);
// Applies a band on top of its form (the form must have been applied), logging
// "<className> init": frequency, default TC table, the band's accepted types added to `types`.
void applyBand(arraybase::Strell& s, const BoxVariant& band, const std::string& className,
               std::vector<std::pair<QRNDevType, std::int64_t>>& types);

// The board's setTCConfig: four values [TXC, TXQ, RXC, RXQ] into the working TC table at the
// board's IC, then the chain command. ERROR_BF_TC for a list of another length, a board below
// 1, or a table without that IC (before start-up); the values are kept after a refused send.
RetPtr setTcConfig(arraybase::Strell& s, const std::vector<std::int64_t>& config,
                   std::int64_t board);

}  // namespace quelvor::arraycard
