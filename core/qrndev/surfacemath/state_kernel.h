// The element states of one row of the array: the hot loop of the pattern calculation.
//
// The exact states need two divisions per element (distance by wavelength) that keep the loop
// slow; here each element's summed phase is first computed with a multiplication by 360 / λ,
// which differs from the exact value by a few units in the last place, and its state is taken
// when the phase lies clearly away from 90 and 270 degrees (by a margin far above that error).
// A row that holds any element within the margin is computed again exactly, so the result is
// always the exact one.
#pragma once

#include <cstdint>

namespace quelvor::surfacemath {

struct RowInputs {
    const double* axI;  // squared x differences to the incident focal point, per column
    const double* axR;  // the same for the reflection focal point
    double ayI, ayR;    // squared y differences of this row
    double azI, azR;    // squared z differences
    double lambda;      // wavelength, a positive finite number
    double maxI, maxR;  // largest path phases of the array
};

// Phase of one element: distance / wavelength * 360.
double exactPhase(double ax, double ay, double az, double lambda);

// The states of `count` elements of a row, exactly as elementState() of the exact phases gives
// them. Returns whether the row had to be computed exactly.
bool rowStates(const RowInputs& in, std::int64_t count, std::int64_t* dst);
bool rowStates(const RowInputs& in, std::int64_t count, std::uint8_t* dst);

// Distance from 90 and 270 degrees below which a state is computed exactly.
double exactnessMargin(double maxI, double maxR);

}  // namespace quelvor::surfacemath
