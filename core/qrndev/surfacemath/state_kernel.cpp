// Kept in a file of its own for the vector forms of the approximation (in single precision
// sixteen elements at a time with AVX-512, eight with AVX2, chosen at run time; in double
// precision four with AVX2) and with floating-point contraction off: a fused multiply-add would
// round differently from the reference.
//
// Error of the single-precision approximation, for an element with exact phases PI and PR
// (each at most the largest phase of the array, maxI and maxR). The squared differences are
// rounded to single precision and summed there, all non-negative: the sum is within 3 * 2^-24 of
// the exact one, relative to it. Its root adds 2^-24 (and halves the rest), the wavelength
// factor rounded to single precision and the product 2^-24 each: each phase lies within
// 4.5 * 2^-24 of its exact value, relative to it (the reference's own phase within 2^-51). The
// largest phases rounded to single precision, the differences, their sum, the half turn taken
// off and the remainder add at most 2.5 * 2^-24 of maxI + maxR and 2^-17 degrees. The margin,
// 2^-21 of PI + PR and of maxI + maxR (about twice those bounds) plus 2^-14 degrees and the
// error of roots of sums below the single-precision normal range (at most 2^-74, scaled),
// covers them. A sum that is not a finite number fails the comparison with the margin and goes
// to the exact pass.
#include "qrndev/surfacemath/state_kernel.h"

#include <cmath>
#include <cstring>

#include "qrndev/surfacemath/pattern.h"

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUELVOR_X86_KERNELS 1
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
// GCC 12 reports the undefined upper lanes inside its own AVX-512 intrinsics as maybe
// uninitialized (its bug 105593); the warning points into its header.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace quelvor::surfacemath {

namespace {

// Where the states go: each element written as `off` or `on`.
template <class Out>
struct Sink {
    Out* dst;
    Out off, on;
    void put(std::int64_t j, bool state) const {
        const Out v = state ? on : off;
        std::memcpy(dst + j, &v, sizeof v);
    }
};

int exactState(const RowInputs& in, std::int64_t j) {
    return elementState(exactPhase(in.axI[j], in.ayI, in.azI, in.lambda) - in.maxI,
                        exactPhase(in.axR[j], in.ayR, in.azR, in.lambda) - in.maxR);
}

// The single-precision approximation is taken while its margin at the largest phases stays
// below a degree (phases below about half a million degrees: about one element in a hundred
// to compute exactly at most); farther focal points take the double-precision one.
bool singleFits(const RowInputs& in) {
    return (std::fabs(in.maxI) + std::fabs(in.maxR)) * (2 * kSingleMargin) < 1.0;
}

// The double-precision approximation of one element: its state, and whether it is sure.
struct DoubleApproximation {
    double scale, margin;
    const RowInputs& in;
    explicit DoubleApproximation(const RowInputs& r)
        : scale(360.0 / r.lambda), margin(exactnessMargin(r.maxI, r.maxR)), in(r) {}

    bool state(std::int64_t j, bool& sure) const {
        const double pi = std::sqrt((in.axI[j] + in.ayI) + in.azI) * scale - in.maxI;
        const double pr = std::sqrt((in.axR[j] + in.ayR) + in.azR) * scale - in.maxR;
        const double s = pi + pr;
        const double r = s - std::floor(s * (1.0 / 360.0)) * 360.0;
        sure =
            std::fabs(r - 90.0) > margin && std::fabs(r - 270.0) > margin && r >= 0.0 && r < 360.0;
        return r > 90.0 && r <= 270.0;
    }
};

template <class Out>
bool scalarStates(const RowInputs& in, std::int64_t from, std::int64_t count, Sink<Out> out) {
    const DoubleApproximation a(in);
    bool exact = false;
    for (std::int64_t j = from; j < count; ++j) {
        bool sure;
        const bool on = a.state(j, sure);
        out.put(j, sure ? on : exactState(in, j));
        exact |= !sure;
    }
    return exact;
}

#ifdef QUELVOR_X86_KERNELS

// The rounding mode operand of the round intrinsics: to nearest, without raising the inexact
// exception.
constexpr int kNearestQuiet = 0x08;

// Elements of a vector whose approximation is not sure, computed exactly.
template <class Out>
bool redoExactly(const RowInputs& in, std::int64_t j, unsigned unsure, Sink<Out> out) {
    for (; unsure != 0; unsure &= unsure - 1) {
        const std::int64_t k = j + __builtin_ctz(unsure);
        out.put(k, exactState(in, k));
    }
    return true;
}

// ---- AVX2 ------------------------------------------------------------------------------------

struct Lanes4 {
    __m256d ayI, ayR, azI, azR, scale, maxI, maxR;
    __m256d inv360, c360, c90, c270, zero, absMask;
};

__attribute__((target("avx2"))) Lanes4 lanes4(const RowInputs& in) {
    return {_mm256_set1_pd(in.ayI),
            _mm256_set1_pd(in.ayR),
            _mm256_set1_pd(in.azI),
            _mm256_set1_pd(in.azR),
            _mm256_set1_pd(360.0 / in.lambda),
            _mm256_set1_pd(in.maxI),
            _mm256_set1_pd(in.maxR),
            _mm256_set1_pd(1.0 / 360.0),
            _mm256_set1_pd(360.0),
            _mm256_set1_pd(90.0),
            _mm256_set1_pd(270.0),
            _mm256_setzero_pd(),
            _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF))};
}

template <class Out>
__attribute__((target("avx2"))) inline void storeLanes(Sink<Out> out, std::int64_t j, unsigned on,
                                                       std::int64_t lanes) {
    for (std::int64_t k = 0; k < lanes; ++k) out.put(j + k, (on >> k) & 1);
}

__attribute__((target("avx2"))) inline __m256i tailMask4(std::int64_t lanes) {
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(lanes), _mm256_setr_epi64x(0, 1, 2, 3));
}

// The double-precision approximation, four elements at a time.
template <class Out>
__attribute__((target("avx2"))) bool double4(const RowInputs& in, std::int64_t count,
                                             Sink<Out> out) {
    const Lanes4 c = lanes4(in);
    const __m256d margin = _mm256_set1_pd(exactnessMargin(in.maxI, in.maxR));
    bool exact = false;
    for (std::int64_t j = 0; j < count; j += 4) {
        const std::int64_t lanes = count - j < 4 ? count - j : 4;
        const __m256i m = tailMask4(lanes);
        const __m256d dI = _mm256_sqrt_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_maskload_pd(in.axI + j, m), c.ayI), c.azI));
        const __m256d dR = _mm256_sqrt_pd(
            _mm256_add_pd(_mm256_add_pd(_mm256_maskload_pd(in.axR + j, m), c.ayR), c.azR));
        const __m256d s = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(dI, c.scale), c.maxI),
                                        _mm256_sub_pd(_mm256_mul_pd(dR, c.scale), c.maxR));
        const __m256d r =
            _mm256_sub_pd(s, _mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(s, c.inv360)), c.c360));
        const __m256d near90 = _mm256_and_pd(_mm256_sub_pd(r, c.c90), c.absMask);
        const __m256d near270 = _mm256_and_pd(_mm256_sub_pd(r, c.c270), c.absMask);
        const __m256d sure =
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(near90, margin, _CMP_GT_OQ),
                                        _mm256_cmp_pd(near270, margin, _CMP_GT_OQ)),
                          _mm256_and_pd(_mm256_cmp_pd(r, c.zero, _CMP_GE_OQ),
                                        _mm256_cmp_pd(r, c.c360, _CMP_LT_OQ)));
        const __m256d on = _mm256_and_pd(_mm256_cmp_pd(r, c.c90, _CMP_GT_OQ),
                                         _mm256_cmp_pd(r, c.c270, _CMP_LE_OQ));
        if constexpr (sizeof(Out) == 8) {
            if (lanes == 4) {
                const __m256i offV = _mm256_set1_epi64x(static_cast<long long>(out.off));
                const __m256i onV = _mm256_set1_epi64x(static_cast<long long>(out.on));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.dst + j),
                                    _mm256_blendv_epi8(offV, onV, _mm256_castpd_si256(on)));
            } else {
                storeLanes(out, j, static_cast<unsigned>(_mm256_movemask_pd(on)), lanes);
            }
        } else {
            storeLanes(out, j, static_cast<unsigned>(_mm256_movemask_pd(on)), lanes);
        }
        const unsigned unsure =
            ~static_cast<unsigned>(_mm256_movemask_pd(sure)) & ((1u << lanes) - 1);
        if (unsure != 0) exact |= redoExactly(in, j, unsure, out);
    }
    return exact;
}

// The row's constants of the single-precision approximation. The summed phase less a half turn
// is taken, so that its remainder by a full turn, centred on zero, is on exactly when its
// magnitude is below 90 degrees and sure when that magnitude lies farther than the margin from
// 90 degrees.
struct SingleRow {
    float ayzI, ayzR, scale, maxI, maxRHalfTurn, rel, abs;
    explicit SingleRow(const RowInputs& in)
        : ayzI(static_cast<float>(in.ayI) + static_cast<float>(in.azI)),
          ayzR(static_cast<float>(in.ayR) + static_cast<float>(in.azR)),
          scale(static_cast<float>(360.0 / in.lambda)),
          maxI(static_cast<float>(in.maxI)),
          maxRHalfTurn(static_cast<float>(in.maxR + 180.0)),
          rel(static_cast<float>(kSingleMargin)),
          abs(static_cast<float>((std::fabs(in.maxI) + std::fabs(in.maxR)) * kSingleMargin +
                                 0x1p-14 + (360.0 / in.lambda) * 0x1p-60)) {}
};

// The single-precision approximation, eight elements at a time.
template <class Out>
__attribute__((target("avx2,fma"))) bool single8(const RowInputs& in, std::int64_t count,
                                                 Sink<Out> out) {
    const SingleRow c(in);
    const __m256 ayzI = _mm256_set1_ps(c.ayzI), ayzR = _mm256_set1_ps(c.ayzR);
    const __m256 scale = _mm256_set1_ps(c.scale), maxI = _mm256_set1_ps(c.maxI);
    const __m256 maxR = _mm256_set1_ps(c.maxRHalfTurn);
    const __m256 rel = _mm256_set1_ps(c.rel), abs = _mm256_set1_ps(c.abs);
    const __m256 inv360 = _mm256_set1_ps(1.0f / 360.0f), c360 = _mm256_set1_ps(360.0f);
    const __m256 c90 = _mm256_set1_ps(90.0f);
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    bool exact = false;
    for (std::int64_t j = 0; j < count; j += 8) {
        const std::int64_t lanes = count - j < 8 ? count - j : 8;
        const __m256i m = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes)), lane);
        const __m256 pi = _mm256_mul_ps(
            _mm256_sqrt_ps(_mm256_add_ps(_mm256_maskload_ps(in.axIf + j, m), ayzI)), scale);
        const __m256 pr = _mm256_mul_ps(
            _mm256_sqrt_ps(_mm256_add_ps(_mm256_maskload_ps(in.axRf + j, m), ayzR)), scale);
        const __m256 margin = _mm256_fmadd_ps(_mm256_add_ps(pi, pr), rel, abs);
        const __m256 s = _mm256_add_ps(_mm256_sub_ps(pi, maxI), _mm256_sub_ps(pr, maxR));
        const __m256 q = _mm256_round_ps(_mm256_mul_ps(s, inv360), kNearestQuiet);
        const __m256 u = _mm256_and_ps(_mm256_fnmadd_ps(q, c360, s), absMask);
        const __m256 far = _mm256_and_ps(_mm256_sub_ps(u, c90), absMask);
        const unsigned on =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(u, c90, _CMP_LT_OQ)));
        const unsigned sure =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(far, margin, _CMP_GT_OQ)));
        storeLanes(out, j, on, lanes);
        const unsigned unsure = ~sure & ((1u << lanes) - 1);
        if (unsure != 0) exact |= redoExactly(in, j, unsure, out);
    }
    return exact;
}

// ---- AVX-512 ---------------------------------------------------------------------------------

// The single-precision approximation, sixteen elements at a time.
template <class Out>
__attribute__((target("avx512f"))) bool single16(const RowInputs& in, std::int64_t count,
                                                 Sink<Out> out) {
    const SingleRow c(in);
    const __m512 ayzI = _mm512_set1_ps(c.ayzI), ayzR = _mm512_set1_ps(c.ayzR);
    const __m512 scale = _mm512_set1_ps(c.scale), maxI = _mm512_set1_ps(c.maxI);
    const __m512 maxR = _mm512_set1_ps(c.maxRHalfTurn);
    const __m512 rel = _mm512_set1_ps(c.rel), abs = _mm512_set1_ps(c.abs);
    const __m512 inv360 = _mm512_set1_ps(1.0f / 360.0f), c360 = _mm512_set1_ps(360.0f);
    const __m512 c90 = _mm512_set1_ps(90.0f);
    const __m512i offV = _mm512_set1_epi64(static_cast<long long>(out.off));
    const __m512i onV = _mm512_set1_epi64(static_cast<long long>(out.on));
    bool exact = false;
    for (std::int64_t j = 0; j < count; j += 16) {
        const std::int64_t lanes = count - j < 16 ? count - j : 16;
        const std::uint16_t m = static_cast<std::uint16_t>((1u << lanes) - 1);
        const __m512 pi = _mm512_mul_ps(
            _mm512_sqrt_ps(_mm512_add_ps(_mm512_maskz_loadu_ps(m, in.axIf + j), ayzI)), scale);
        const __m512 pr = _mm512_mul_ps(
            _mm512_sqrt_ps(_mm512_add_ps(_mm512_maskz_loadu_ps(m, in.axRf + j), ayzR)), scale);
        const __m512 margin = _mm512_fmadd_ps(_mm512_add_ps(pi, pr), rel, abs);
        const __m512 s = _mm512_add_ps(_mm512_sub_ps(pi, maxI), _mm512_sub_ps(pr, maxR));
        const __m512 q = _mm512_roundscale_ps(_mm512_mul_ps(s, inv360), kNearestQuiet);
        const __m512 u = _mm512_abs_ps(_mm512_fnmadd_ps(q, c360, s));
        const std::uint16_t on = _mm512_cmp_ps_mask(u, c90, _CMP_LT_OQ);
        const std::uint16_t sure =
            _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(u, c90)), margin, _CMP_GT_OQ);
        if constexpr (sizeof(Out) == 8) {
            _mm512_mask_storeu_epi64(
                out.dst + j, static_cast<std::uint8_t>(m),
                _mm512_mask_blend_epi64(static_cast<std::uint8_t>(on), offV, onV));
            if (lanes > 8)
                _mm512_mask_storeu_epi64(
                    out.dst + j + 8, static_cast<std::uint8_t>(m >> 8),
                    _mm512_mask_blend_epi64(static_cast<std::uint8_t>(on >> 8), offV, onV));
        } else {
            const __m512i values =
                _mm512_mask_blend_epi32(on, _mm512_set1_epi32(static_cast<int>(out.off)),
                                        _mm512_set1_epi32(static_cast<int>(out.on)));
            _mm512_mask_cvtepi32_storeu_epi8(out.dst + j, m, values);
        }
        const unsigned unsure = static_cast<unsigned>(m & ~sure);
        if (unsure != 0) exact |= redoExactly(in, j, unsure, out);
    }
    return exact;
}

#endif

template <class Out>
bool states(VectorUnit unit, const RowInputs& in, std::int64_t count, Sink<Out> out) {
#ifdef QUELVOR_X86_KERNELS
    if (unit != VectorUnit::None) {
        if (in.axIf == nullptr || in.axRf == nullptr || !singleFits(in))
            return double4(in, count, out);
        return unit == VectorUnit::Avx512 ? single16(in, count, out) : single8(in, count, out);
    }
#else
    (void)unit;
#endif
    return scalarStates(in, 0, count, out);
}

}  // namespace

double exactPhase(double ax, double ay, double az, double lambda) {
    return std::sqrt((ax + ay) + az) / lambda * 360;
}

double exactnessMargin(double maxI, double maxR) {
    // The multiplied phases differ from the exact ones by well under 2^-48 of the largest
    // phase; the margin is 256 times that, and at least 2^-40 degrees.
    return (std::fabs(maxI) + std::fabs(maxR) + 1.0) * 0x1p-40;
}

VectorUnit bestVectorUnit() {
#ifdef QUELVOR_X86_KERNELS
    static const VectorUnit unit = __builtin_cpu_supports("avx512f") ? VectorUnit::Avx512
                                   : __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")
                                       ? VectorUnit::Avx2
                                       : VectorUnit::None;
    return unit;
#else
    return VectorUnit::None;
#endif
}

bool rowStates(const RowInputs& in, std::int64_t count, std::int64_t* dst) {
    return states(bestVectorUnit(), in, count, Sink<std::int64_t>{dst, 0, 1});
}

bool rowStates(const RowInputs& in, std::int64_t count, std::uint8_t* dst) {
    return states(bestVectorUnit(), in, count, Sink<std::uint8_t>{dst, 0, 1});
}

bool rowWords(const RowInputs& in, std::int64_t count, std::uintptr_t* dst, std::uintptr_t off,
              std::uintptr_t on) {
    return states(bestVectorUnit(), in, count, Sink<std::uintptr_t>{dst, off, on});
}

bool rowStatesOn(VectorUnit unit, const RowInputs& in, std::int64_t count, std::uint8_t* dst) {
    return states(unit, in, count, Sink<std::uint8_t>{dst, 0, 1});
}

bool rowWordsOn(VectorUnit unit, const RowInputs& in, std::int64_t count, std::uintptr_t* dst,
                std::uintptr_t off, std::uintptr_t on) {
    return states(unit, in, count, Sink<std::uintptr_t>{dst, off, on});
}

}  // namespace quelvor::surfacemath
