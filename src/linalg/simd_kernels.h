// The hot kernels of the solvers and of the image pass, compiled for several
// instruction sets in the same binary and chosen once, when the package is
// loaded: R builds packages for the baseline processor, so the paths for
// wider vectors are functions with a target attribute, and the processor
// is asked which of them it runs. The environment variable TARVO_SIMD
// (plain, sse2, avx2 or avx512), read at load, asks for a path; one the
// processor lacks is not taken.
//
// Every path sums each entry in the same order, so the paths differ only
// where the wider ones fuse a multiply and an add into one rounding (the
// products and the scaled additions); the plain and SSE2 paths give the
// same bits. Whatever the path, results do not depend on the thread count
// or on how the signals are chunked.
#ifndef TARVO_LINALG_SIMD_KERNELS_H
#define TARVO_LINALG_SIMD_KERNELS_H

namespace simd {

enum Path { kPlain = 0, kSSE2 = 1, kAVX2 = 2, kAVX512 = 3, kPathCount = 4 };

struct Kernels {
    // C (K x count) := D' X for D (n x K) and X (n x count), leading
    // dimension n; each entry summed over the rows in order from zero.
    void (*crossProduct)(int n, int K, int count, const double* D,
                         const double* X, double* C);
    // y (m) := A (m x n, leading dimension m) x, each entry summed over the
    // columns in order from zero.
    void (*columnsTimes)(int m, int n, const double* A, const double* x,
                         double* y);
    // y += alpha x.
    void (*axpy)(int n, double alpha, const double* x, double* y);
    // y += x.
    void (*add)(int n, const double* x, double* y);
    // 0-based position of the first largest magnitude (a NaN is never
    // larger, and a NaN first entry wins); -1 when n < 1.
    int (*iamax)(int n, const double* x);
    // 0-based position of the first smallest magnitude (a NaN is never
    // smaller, and a NaN first entry wins); -1 when n < 1.
    int (*iamin)(int n, const double* x);
    // y := x / w, elementwise (y may be x).
    void (*divide)(int n, const double* x, const double* w, double* y);
    // The pursuit's update after the correlations change:
    // sq = proj^2, on -= sq, sc = corr^2 / on.
    void (*updateScores)(int K, const double* proj, double* sq, double* on,
                         const double* corr, double* sc);
    // The homotopy's step ratios: for each atom k with change a = A[k] and
    // correlation c[k], w0[k] = max((c + Cmax) / (a + 1), 0) when
    // a <= big and a > lo, w1[k] = max((Cmax - c) / (1 - a), 0) when
    // a <= big and a < hi, and +infinity otherwise.
    void (*levelRatios)(int K, const double* A, const double* c, double Cmax,
                        double lo, double hi, double big, double* w0,
                        double* w1);
    // The factorised homotopy's step ratios, interleaved: for each atom k
    // with change dc[k] and correlation cr[k], up = a - dc[k] and
    // down = a + dc[k]; w[2k] = max((Cmax - cr[k]) / up, 0) when
    // up > slack, w[2k + 1] = max((Cmax + cr[k]) / down, 0) when
    // down > slack, and +infinity otherwise.
    void (*stepRatios)(int K, const double* dc, const double* cr, double a,
                       double Cmax, double slack, double* w);
};

// The path in use and its kernels; the best the processor offers until
// choose() says otherwise.
extern const Kernels* active;
extern Path activePath;

// Whether the processor (and this build) can run a path; kPlain and kSSE2
// always can.
bool supported(Path p);
// The path of a name ("plain", "sse2", "avx2", "avx512"), or -1.
int pathOfName(const char* name);
const char* pathName(Path p);
// The best path the processor offers.
Path bestPath();
// Makes p the active path if supported; returns whether it did. Call it
// outside every parallel region.
bool use(Path p);
// At load: the path named by `request` (null or empty: the best one); an
// unknown or unsupported name leaves the best one in use. Returns whether
// the request was honoured (true for none).
bool chooseAtLoad(const char* request);

// The kernels of a path, whether or not it is the active one (tests).
const Kernels& kernelsOf(Path p);

}  // namespace simd

#endif
