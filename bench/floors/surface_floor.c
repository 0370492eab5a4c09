/* Compiled floors of the surface pattern benchmark: the state of every element of a one-module
 * array from its per-column and per-row squared coordinate differences, written as one byte
 * per element, rows top first; no lists, no interpreter. Built as a shared library by
 * bench/floors (see README.md there) and called through ctypes; each call times its own loop.
 *
 *   same_roots   the library's arithmetic: both roots of an element in single precision, the
 *                state taken where the summed phase lies clearly away from 90 and 270 degrees,
 *                the few other elements computed exactly in double precision
 *   formula      the reference formula as it stands, in double precision: a square root and a
 *                division per focal point and element, the floored remainder taken exactly
 */
#include <math.h>
#include <stdint.h>
#include <time.h>

struct Terms {
    const double *axI, *axR;  /* squared x differences per column, incident and reflection */
    const double *ayI, *ayR;  /* squared y differences per row, top row first */
    const float *axIf, *axRf; /* axI and axR in single precision */
    double azI, azR, lambda;
    long rows, cols;
};

static double seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double largest(const double* v, long n) {
    double m = v[0];
    for (long i = 1; i < n; ++i) m = v[i] > m ? v[i] : m;
    return m;
}

/* The floored remainder by 360 of an exact sum, as the reference takes it, and the state. */
static int state_of(double s) {
    double r = fmod(s, 360.0);
    if (r < 0) r += 360.0;
    return r > 90 && r <= 270;
}

static void same_roots(const struct Terms* t, double maxI, double maxR, unsigned char* out,
                       unsigned char* restrict unsure) {
    const float scale = (float)(360.0 / t->lambda), mI = (float)maxI, mR = (float)(maxR + 180.0);
    const float rel = 0x1p-21f;
    const float abs0 =
        (float)((fabs(maxI) + fabs(maxR)) * 0x1p-21 + 0x1p-14 + (360.0 / t->lambda) * 0x1p-60);
    const long C = t->cols;
    const float* restrict fI = t->axIf;
    const float* restrict fR = t->axRf;
    for (long i = 0; i < t->rows; ++i) {
        const float ayzI = (float)t->ayI[i] + (float)t->azI;
        const float ayzR = (float)t->ayR[i] + (float)t->azR;
        unsigned char* restrict o = out + i * C;
        for (long j = 0; j < C; ++j) {
            const float pi = sqrtf(fI[j] + ayzI) * scale;
            const float pr = sqrtf(fR[j] + ayzR) * scale;
            const float margin = (pi + pr) * rel + abs0;
            const float s = (pi - mI) + (pr - mR);
            const float u = fabsf(s - rintf(s * (1.0f / 360.0f)) * 360.0f);
            o[j] = (unsigned char)(u < 90.0f);
            unsure[j] = (unsigned char)!(fabsf(u - 90.0f) > margin);
        }
        for (long j = 0; j < C; ++j)
            if (unsure[j])
                o[j] = (unsigned char)state_of(
                    (sqrt((t->axI[j] + t->ayI[i]) + t->azI) / t->lambda * 360 - maxI) +
                    (sqrt((t->axR[j] + t->ayR[i]) + t->azR) / t->lambda * 360 - maxR));
    }
}

static void formula(const struct Terms* t, double maxI, double maxR, unsigned char* out,
                    double* restrict sums) {
    const long C = t->cols;
    const double* restrict axI = t->axI;
    const double* restrict axR = t->axR;
    const double azI = t->azI, azR = t->azR, lambda = t->lambda;
    for (long i = 0; i < t->rows; ++i) {
        const double ayI = t->ayI[i], ayR = t->ayR[i];
        for (long j = 0; j < C; ++j)
            sums[j] = (sqrt((axI[j] + ayI) + azI) / lambda * 360 - maxI) +
                      (sqrt((axR[j] + ayR) + azR) / lambda * 360 - maxR);
        unsigned char* restrict o = out + i * C;
        for (long j = 0; j < C; ++j) {
            /* The remainder of the truncated division, exact for sums below 2^52 (those of the
             * benchmark), then floored. */
            const double s = sums[j];
            double r = s - trunc(s / 360.0) * 360.0;
            const double up = r + 360.0, down = r - 360.0;
            r = s >= 0 ? (r < 0        ? up
                          : r >= 360.0 ? down
                                       : r)
                       : (r > 0         ? down
                          : r <= -360.0 ? up
                                        : r);
            const double floored = r < 0 ? r + 360.0 : r;
            o[j] = (unsigned char)((floored > 90) & (floored <= 270));
        }
    }
}

/* Runs one floor `calls` times; returns the shortest time of one run, in seconds. `scratch`
 * holds eight bytes per column. */
double surface_floor(const struct Terms* t, int which, int calls, unsigned char* out,
                     double* scratch) {
    double best = INFINITY;
    for (int k = 0; k < calls; ++k) {
        const double start = seconds();
        const double maxI =
            sqrt((largest(t->axI, t->cols) + largest(t->ayI, t->rows)) + t->azI) / t->lambda * 360;
        const double maxR =
            sqrt((largest(t->axR, t->cols) + largest(t->ayR, t->rows)) + t->azR) / t->lambda * 360;
        if (which == 0)
            same_roots(t, maxI, maxR, out, (unsigned char*)scratch);
        else
            formula(t, maxI, maxR, out, scratch);
        const double took = seconds() - start;
        best = took < best ? took : best;
    }
    return best;
}
