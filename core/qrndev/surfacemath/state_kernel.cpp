// Kept in a file of its own for the vector form of the first pass (four elements at a time
// with the AVX2 unit where the processor has one, chosen at run time) and with floating-point
// contraction off: a fused multiply-add would round differently from the reference.
#include "qrndev/surfacemath/state_kernel.h"

#include <cmath>

#include "qrndev/surfacemath/pattern.h"

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUELVOR_AVX2_KERNEL 1
#include <immintrin.h>
#endif

namespace quelvor::surfacemath {

namespace {

// First pass: the states from the multiplied phases, and the number of elements too close to a
// boundary (or to the wrap of the remainder, or not a number) to be sure of.
struct Approximation {
    double scale, margin, ayI, ayR, azI, azR, maxI, maxR;
    explicit Approximation(const RowInputs& in)
        : scale(360.0 / in.lambda),
          margin(exactnessMargin(in.maxI, in.maxR)),
          ayI(in.ayI),
          ayR(in.ayR),
          azI(in.azI),
          azR(in.azR),
          maxI(in.maxI),
          maxR(in.maxR) {}

    // One element: its state, and whether it is sure.
    bool state(double axI, double axR, bool& sure) const {
        const double pi = std::sqrt((axI + ayI) + azI) * scale - maxI;
        const double pr = std::sqrt((axR + ayR) + azR) * scale - maxR;
        const double s = pi + pr;
        const double r = s - std::floor(s * (1.0 / 360.0)) * 360.0;
        sure =
            std::fabs(r - 90.0) > margin && std::fabs(r - 270.0) > margin && r >= 0.0 && r < 360.0;
        return r > 90.0 && r <= 270.0;
    }
};

template <class Out>
std::int64_t approximateScalar(const RowInputs& in, std::int64_t from, std::int64_t count,
                               Out* dst) {
    const Approximation a(in);
    std::int64_t unsure = 0;
    for (std::int64_t j = from; j < count; ++j) {
        bool sure;
        dst[j] = static_cast<Out>(a.state(in.axI[j], in.axR[j], sure));
        unsure += !sure;
    }
    return unsure;
}

#ifdef QUELVOR_AVX2_KERNEL
// The same operations as Approximation::state, four lanes at a time.
template <class Out>
__attribute__((target("avx2"))) std::int64_t approximateAvx2(const RowInputs& in,
                                                             std::int64_t count, Out* dst) {
    const Approximation a(in);
    const __m256d scale = _mm256_set1_pd(a.scale), margin = _mm256_set1_pd(a.margin);
    const __m256d ayI = _mm256_set1_pd(a.ayI), ayR = _mm256_set1_pd(a.ayR);
    const __m256d azI = _mm256_set1_pd(a.azI), azR = _mm256_set1_pd(a.azR);
    const __m256d maxI = _mm256_set1_pd(a.maxI), maxR = _mm256_set1_pd(a.maxR);
    const __m256d inv360 = _mm256_set1_pd(1.0 / 360.0), c360 = _mm256_set1_pd(360.0);
    const __m256d c90 = _mm256_set1_pd(90.0), c270 = _mm256_set1_pd(270.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    std::int64_t unsure = 0, j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256d dI =
            _mm256_sqrt_pd(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(in.axI + j), ayI), azI));
        const __m256d dR =
            _mm256_sqrt_pd(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(in.axR + j), ayR), azR));
        const __m256d s = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(dI, scale), maxI),
                                        _mm256_sub_pd(_mm256_mul_pd(dR, scale), maxR));
        const __m256d r =
            _mm256_sub_pd(s, _mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(s, inv360)), c360));
        const __m256d near90 = _mm256_and_pd(_mm256_sub_pd(r, c90), absMask);
        const __m256d near270 = _mm256_and_pd(_mm256_sub_pd(r, c270), absMask);
        const __m256d sure = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(near90, margin, _CMP_GT_OQ),
                          _mm256_cmp_pd(near270, margin, _CMP_GT_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(r, zero, _CMP_GE_OQ), _mm256_cmp_pd(r, c360, _CMP_LT_OQ)));
        unsure += 4 - __builtin_popcount(static_cast<unsigned>(_mm256_movemask_pd(sure)));
        const __m256d on =
            _mm256_and_pd(_mm256_cmp_pd(r, c90, _CMP_GT_OQ), _mm256_cmp_pd(r, c270, _CMP_LE_OQ));
        if constexpr (sizeof(Out) == 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j),
                                _mm256_and_si256(_mm256_castpd_si256(on), _mm256_set1_epi64x(1)));
        } else {
            const int bits = _mm256_movemask_pd(on);
            for (int k = 0; k < 4; ++k) dst[j + k] = static_cast<Out>((bits >> k) & 1);
        }
    }
    return unsure + approximateScalar(in, j, count, dst);
}
#endif

template <class Out>
std::int64_t approximateStates(const RowInputs& in, std::int64_t count, Out* dst) {
#ifdef QUELVOR_AVX2_KERNEL
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return approximateAvx2(in, count, dst);
#endif
    return approximateScalar(in, 0, count, dst);
}

template <class Out>
void exactStates(const RowInputs& in, std::int64_t count, Out* dst) {
    for (std::int64_t j = 0; j < count; ++j)
        dst[j] = static_cast<Out>(
            elementState(exactPhase(in.axI[j], in.ayI, in.azI, in.lambda) - in.maxI,
                         exactPhase(in.axR[j], in.ayR, in.azR, in.lambda) - in.maxR));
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

bool rowStates(const RowInputs& in, std::int64_t count, std::int64_t* dst) {
    if (approximateStates(in, count, dst) == 0) return false;
    exactStates(in, count, dst);
    return true;
}

bool rowStates(const RowInputs& in, std::int64_t count, std::uint8_t* dst) {
    if (approximateStates(in, count, dst) == 0) return false;
    exactStates(in, count, dst);
    return true;
}

}  // namespace quelvor::surfacemath
