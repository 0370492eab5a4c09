// The element states of one row of the array: the hot loop of the pattern calculation.
//
// The exact states need two divisions per element (distance by wavelength) that keep the loop
// slow; here each element's summed phase is first approximated, and its state taken where the
// phase lies clearly away from 90 and 270 degrees (by a margin well above the approximation's
// error). Elements within the margin are computed again exactly, one by one, so the result is
// always the exact one.
//
// Two approximations: while the phases stay below about a hundred thousand degrees and the
// squared differences are given in single precision as well, the whole approximation runs in
// single precision (twice the elements per vector, square roots at a quarter of the cost of
// double ones), with a margin proportional to the element's own and the largest phases;
// otherwise the square roots are taken in double precision with a margin proportional to the
// largest phases of the array.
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
    // axI and axR rounded to single precision, for the single-precision approximation; without
    // them the double-precision one is taken.
    const float* axIf = nullptr;
    const float* axRf = nullptr;
};

// Phase of one element: distance / wavelength * 360.
double exactPhase(double ax, double ay, double az, double lambda);

// The states of `count` elements of a row, exactly as elementState() of the exact phases gives
// them. Returns whether any element had to be computed exactly.
bool rowStates(const RowInputs& in, std::int64_t count, std::int64_t* dst);
bool rowStates(const RowInputs& in, std::int64_t count, std::uint8_t* dst);

// The same states written as one of two words: `on` for a switched element, `off` for the
// others (for instance the addresses of two shared objects).
bool rowWords(const RowInputs& in, std::int64_t count, std::uintptr_t* dst, std::uintptr_t off,
              std::uintptr_t on);

// The vector units the kernel can use (each implies the ones before it), and the best one of
// this processor, which the functions above use. The *On forms run the kernel on a given unit
// (at most the best one), so that tests can check every unit the processor has.
enum class VectorUnit { None, Avx2, Avx512 };
VectorUnit bestVectorUnit();
bool rowStatesOn(VectorUnit unit, const RowInputs& in, std::int64_t count, std::uint8_t* dst);
bool rowWordsOn(VectorUnit unit, const RowInputs& in, std::int64_t count, std::uintptr_t* dst,
                std::uintptr_t off, std::uintptr_t on);

// Distance from 90 and 270 degrees below which a state of the double-precision approximation
// is computed exactly.
double exactnessMargin(double maxI, double maxR);

// Margin of the single-precision approximation, relative to the element's two phases and to
// the two largest phases (see state_kernel.cpp for the error it covers).
inline constexpr double kSingleMargin = 0x1p-21;

}  // namespace quelvor::surfacemath
