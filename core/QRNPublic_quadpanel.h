// The public enumerations the multi-panel family uses beyond the core's: the synthesis phases
// (shared with the dual-polarisation box) and the converter's lock and reference states (shared
// with the up/down converters). One definition of each, included from their families' headers.
#pragma once

#include "QRNPublic_converter.h"  // UD_PLO, UD_REF
#include "QRNPublic_duo.h"        // POLAR_SYNTHESIS
