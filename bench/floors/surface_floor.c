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
 *
 * array_states computes a whole array of modules from its configuration, as the surface
 * controller's steering does: the element positions and their five-decimal roundings, the focal
 * points, the squared differences per array column and row, then same_roots over every row.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

/* ---- a whole array from its configuration ------------------------------------------------- */

struct Array {
    double freq_hz;
    double distance[2], theta[2], phi[2]; /* incident, reflection; metres and degrees */
    double dx, dy;                        /* element pitch, millimetres */
    double gaps[4];                       /* edge gaps left, right, up, down, millimetres */
    long rows, cols, across, down;        /* elements of a module, modules side by side, down */
};

/* round(x, 5) as the scripting side rounds (correctly rounded, ties to even): the nearest
 * integer of x * 1e5 where that product is clearly away from a half, else the C library's
 * correctly rounded decimal conversion. */
static double round5(double x) {
    const double y = x * 1e5;
    if (fabs(y) < 0x1p40) {
        const double below = floor(y);
        if (fabs((y - below) - 0.5) > 0x1p-10) return nearbyint(y) / 1e5;
    }
    char text[64];
    snprintf(text, sizeof text, "%.5f", x);
    return strtod(text, NULL);
}

/* The states of every element of the array, rows of the whole array top first, each row across
 * all modules left to right: (down * rows) x (across * cols) bytes. 0, or -1 for an array this
 * floor does not take (an empty one, a pitch that is not positive) or without memory. */
int array_states(const struct Array* a, unsigned char* out) {
    const long R = a->rows, C = a->cols, m = a->across, n = a->down;
    if (R <= 0 || C <= 0 || m <= 0 || n <= 0 || !(a->dx > 0) || !(a->dy > 0) || !(a->freq_hz > 0))
        return -1;
    const long W = m * C, H = n * R;
    double* mem = malloc(sizeof(double) * (size_t)(C + R + 3 * W + 3 * H) +
                         sizeof(float) * (size_t)(2 * W) + (size_t)W);
    if (!mem) return -1;
    double *xs = mem, *ys = xs + C, *X = ys + R, *axI = X + W, *axR = axI + W;
    double *Y = axR + W, *ayI = Y + H, *ayR = ayI + H;
    float *axIf = (float*)(ayR + H), *axRf = axIf + W;
    unsigned char* unsure = (unsigned char*)(axRf + W);
    const double lambda = 300000000.0 / a->freq_hz;

    /* One module's rounded positions; with a positive pitch they increase, so no sort. */
    const double shiftX = (double)(C - 1) / 2.0 * a->dx, shiftY = (double)(R - 1) / 2.0 * a->dy;
    for (long c = 0; c < C; ++c) xs[c] = round5((double)c * a->dx - shiftX);
    for (long r = 0; r < R; ++r) ys[r] = round5((double)r * a->dy - shiftY);
    const double pitchX = (xs[C - 1] - xs[0]) + (a->gaps[0] + a->gaps[1]) / 2;
    const double pitchY = (ys[R - 1] - ys[0]) + (a->gaps[2] + a->gaps[3]) / 2;
    const double centreH = (double)(m - 1) / 2, centreV = (double)(n - 1) / 2;
    /* x of every array column (module h, element column c) in metres; y of every array row
     * (module row v from the top, element row r from the bottom). */
    for (long h = 0; h < m; ++h)
        for (long c = 0; c < C; ++c)
            X[h * C + c] = (xs[c] + ((double)h - centreH) * pitchX) * 0.001;
    for (long v = 0; v < n; ++v)
        for (long r = 0; r < R; ++r)
            Y[v * R + r] = (ys[r] + (centreV - (double)v) * pitchY) * 0.001;

    double az[2], maxPhase[2];
    double* ax[2] = {axI, axR};
    double* ay[2] = {ayI, ayR};
    const double degToRad = 3.14159265358979323846 / 180.0;
    for (int k = 0; k < 2; ++k) {
        const double th = a->theta[k] * degToRad, ph = a->phi[k] * degToRad;
        const double fx = round5(a->distance[k] * sin(th) * cos(ph));
        const double fy = round5(a->distance[k] * sin(th) * sin(ph));
        const double fz = round5(a->distance[k] * cos(th));
        for (long i = 0; i < W; ++i) ax[k][i] = (fx - X[i]) * (fx - X[i]);
        for (long v = 0; v < n; ++v) /* rows of each module top first */
            for (long i = 0; i < R; ++i) {
                const double y = Y[v * R + (R - 1 - i)];
                ay[k][v * R + i] = (fy - y) * (fy - y);
            }
        az[k] = (fz - 0.0) * (fz - 0.0);
        maxPhase[k] = sqrt((largest(ax[k], W) + largest(ay[k], H)) + az[k]) / lambda * 360;
    }
    for (long i = 0; i < W; ++i) {
        axIf[i] = (float)axI[i];
        axRf[i] = (float)axR[i];
    }
    const struct Terms t = {axI, axR, ayI, ayR, axIf, axRf, az[0], az[1], lambda, H, W};
    same_roots(&t, maxPhase[0], maxPhase[1], out, unsure);
    free(mem);
    return 0;
}

/* array_states `calls` times; the shortest time of one, in seconds (negative on failure). */
double array_floor(const struct Array* a, unsigned char* out, int calls) {
    double best = INFINITY;
    for (int k = 0; k < calls; ++k) {
        const double start = seconds();
        if (array_states(a, out) != 0) return -1;
        const double took = seconds() - start;
        best = took < best ? took : best;
    }
    return best;
}
