#include "solvers/somp.h"
#include "solvers/signal_loop.h"
#include "linalg/kernels.h"
#include "linalg/simd_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace somp_impl {

// An atom whose part orthogonal to the support has a squared norm below
// this is (numerically) in the span of the support.
const double kDependentNorm = 1e-8;
// Rounding, not signal: a squared residual within this share of the
// group's energy is an exact fit, and so are correlations whose squares sum
// to within kExactFitScore of it (the square of the 1e-13 share of |x| that
// single-signal pursuit takes as rounding).
const double kExactFitResidual = 4e-15;
const double kExactFitScore = 1e-26;

inline std::size_t at(int i, int j, int rows) {
    return static_cast<std::size_t>(i) +
           static_cast<std::size_t>(j) * static_cast<std::size_t>(rows);
}

// corr -= z p and scores += corr^2 in one pass over the K atoms; the
// group's hot loop, compiled for the wider instruction sets too and taken
// on the path the package chose at load (simd_kernels.h).
#define SOMP_UPDATE_BODY                                   \
    for (int q = 0; q < K; ++q) {                          \
        const double c = corr[q] - z * p[q];               \
        corr[q] = c;                                       \
        scores[q] += c * c;                                \
    }

typedef void (*UpdateSignal)(int K, double z, const double* p, double* corr,
                             double* scores);

void updatePlain(int K, double z, const double* TARVO_RESTRICT p,
                 double* TARVO_RESTRICT corr, double* TARVO_RESTRICT scores) {
#pragma omp simd
    SOMP_UPDATE_BODY
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
__attribute__((target("avx2,fma"))) void updateAVX2(
    int K, double z, const double* TARVO_RESTRICT p,
    double* TARVO_RESTRICT corr, double* TARVO_RESTRICT scores) {
#pragma omp simd
    SOMP_UPDATE_BODY
}

__attribute__((target("avx512f"))) void updateAVX512(
    int K, double z, const double* TARVO_RESTRICT p,
    double* TARVO_RESTRICT corr, double* TARVO_RESTRICT scores) {
#pragma omp simd
    SOMP_UPDATE_BODY
}
#endif

UpdateSignal updateKernel() {
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
    if (simd::activePath == simd::kAVX512) return updateAVX512;
    if (simd::activePath == simd::kAVX2) return updateAVX2;
#endif
    return updatePlain;
}

inline void addSquares(int K, const double* TARVO_RESTRICT corr,
                       double* TARVO_RESTRICT scores) {
#pragma omp simd
    for (int q = 0; q < K; ++q) scores[q] += corr[q] * corr[q];
}

}  // namespace somp_impl

SompWorkspace::SompWorkspace(int n, int K, int L, int maxSignals)
    : n(std::max(n, 0)), K(std::max(K, 0)),
      maxAtoms(std::max(0, std::min(L, std::min(n, K)))),
      maxSignals(std::max(maxSignals, 0)) {
    const std::size_t k = static_cast<std::size_t>(this->K);
    const std::size_t a = static_cast<std::size_t>(maxAtoms);
    const std::size_t s = static_cast<std::size_t>(this->maxSignals);
    corr.assign(k * s, 0.0);
    proj.assign(k * a, 0.0);
    basis.assign(a * a, 0.0);
    coords.assign(a * s, 0.0);
    residual.assign(s, 0.0);
    scores.assign(k, 0.0);
    spare.assign(k, 0.0);
    row.assign(a, 0.0);
}

int sompGroup(const double* X, int n, int m, const double* D, const double* G,
              int K, int L, double eps, SompWorkspace& ws, int* support,
              double* coef, double epsEach) {
    using namespace somp_impl;
    if (n != ws.n || K != ws.K || m > ws.maxSignals || m < 0)
        throw std::invalid_argument("sompGroup: the group does not fit the workspace");
    const int Lc = std::min(L, ws.maxAtoms);
    if (m == 0 || Lc < 1) return 0;

    double* const corr = ws.corr.data();
    double* const proj = ws.proj.data();
    double* const V = ws.basis.data();
    double* const Z = ws.coords.data();
    double* const res = ws.residual.data();
    double* const sc = ws.scores.data();
    double* const w = ws.row.data();
    double* const spare = ws.spare.data();
    const int ldV = ws.maxAtoms;

    double energy = 0;
    double largest = 0;  // the largest |r_j|^2
    for (int j = 0; j < m; ++j) {
        const double* x = X + at(0, j, n);
        res[j] = kern::dot(n, x, 1, x, 1);
        energy += res[j];
        largest = std::max(largest, res[j]);
    }
    const double fitResidual = kExactFitResidual * energy;
    const double fitScore = kExactFitScore * energy;
    const double bound = eps * m;  // on the sum rather than the mean
    // Whether the residuals ask for another atom.
    auto open = [&](double total) {
        return (total > bound || largest > epsEach) && total > fitResidual;
    };
    if (!open(energy)) return 0;

    // Correlations with the signals, once for the group.
    kern::crossProduct(n, K, m, D, X, corr);
    std::fill(sc, sc + K, 0.0);
    for (int j = 0; j < m; ++j)
        if (energy > bound || res[j] > epsEach) addSquares(K, corr + at(0, j, K), sc);

    const UpdateSignal update = updateKernel();
    int s = 0;
    double total = energy;
    for (;;) {
        if (s == Lc || !open(total)) break;
        // Ties go to the lowest index; the atoms chosen score 0.
        const int k = kern::iamax(K, sc, 1);
        if (!(sc[k] > fitScore)) break;
        // The new row of the Cholesky factor: w = u_t'd_k for the earlier
        // directions (entry k of their projections), and the norm of the
        // part of d_k orthogonal to them.
        double on = G[at(k, k, K)];
        for (int t = 0; t < s; ++t) {
            w[t] = proj[at(k, t, K)];
            on -= w[t] * w[t];
        }
        if (!(on >= kDependentNorm)) break;
        const double inv = 1 / std::sqrt(on);

        // u_s = inv (d_k - sum_t w_t u_t), on the atoms of the support.
        double* const vs = V + at(0, s, ldV);
        std::copy(w, w + s, vs);
        kern::trmv<double>(CblasUpper, CblasNoTrans, CblasNonUnit, s, V, ldV,
                           vs, 1);
        for (int t = 0; t < s; ++t) vs[t] *= -inv;
        vs[s] = inv;

        // Every signal's coordinate on u_s is u_s'r_j = inv d_k'r_j; its
        // residual loses that direction.
        total = 0;
        largest = 0;
        for (int j = 0; j < m; ++j) {
            const double z = inv * corr[at(k, j, K)];
            Z[at(s, j, ldV)] = z;
            res[j] = std::max(0.0, res[j] - z * z);
            total += res[j];
            largest = std::max(largest, res[j]);
        }
        support[s] = k;
        ++s;
        // The correlations are not needed after the last atom.
        if (s == Lc || !open(total)) break;

        // D'u = inv (G(:, k) - [D'u_0 .. D'u_{s-2}] w), u the new direction.
        const int t = s - 1;
        double* const pt = proj + at(0, t, K);
        const double* const gk = G + at(0, k, K);
        if (t > 0) {
            kern::columnsTimes<double>(K, t, proj, w, pt);
            for (int q = 0; q < K; ++q) pt[q] = inv * (gk[q] - pt[q]);
        } else {
            for (int q = 0; q < K; ++q) pt[q] = inv * gk[q];
        }
        std::fill(sc, sc + K, 0.0);
        // Once the group's mean is reached, the atoms are chosen for the
        // signals still above epsEach alone.
        const bool each = !(total > bound);
        if (each) std::fill(spare, spare + K, 0.0);
        for (int j = 0; j < m; ++j)
            update(K, Z[at(t, j, ldV)], pt, corr + at(0, j, K),
                   each && !(res[j] > epsEach) ? spare : sc);
        for (int u = 0; u < s; ++u) sc[support[u]] = 0;
    }

    // Coordinates on u_0..u_{s-1} become coefficients of the support.
    for (int j = 0; j < m; ++j) {
        double* const cj = coef + at(0, j, s);
        std::copy(Z + at(0, j, ldV), Z + at(s, j, ldV), cj);
        kern::trmv<double>(CblasUpper, CblasNoTrans, CblasNonUnit, s, V, ldV,
                           cj, 1);
    }
    return s;
}

int SompGroups::largest() const {
    int most = 0;
    for (int g = 0; g + 1 < static_cast<int>(start.size()); ++g)
        most = std::max(most, start[g + 1] - start[g]);
    return most;
}

SompGroups sompGroupsOf(const int* group, int M, int groups) {
    SompGroups out;
    out.start.assign(static_cast<std::size_t>(groups) + 1, 0);
    for (int i = 0; i < M; ++i) ++out.start[static_cast<std::size_t>(group[i]) + 1];
    for (int g = 0; g < groups; ++g) out.start[g + 1] += out.start[g];
    out.members.resize(static_cast<std::size_t>(M));
    std::vector<int> next(out.start.begin(), out.start.end() - 1);
    for (int i = 0; i < M; ++i) out.members[next[group[i]]++] = i;
    return out;
}

namespace somp_impl {

// The exponent e that brings the largest |value| of a group of m signals
// to [1, 2) when the group's squared norm lies outside
// [2^-600, 2^600] (its squares and scores would overflow or underflow),
// else 0 (also for a zero or non-finite group).
int scaleExponent(const double* X, int n, int m) {
    const std::size_t count = static_cast<std::size_t>(n) * m;
    double energy = 0, largest = 0;
    for (std::size_t t = 0; t < count; ++t) {
        energy += X[t] * X[t];
        largest = std::max(largest, std::abs(X[t]));
    }
    if (std::isnan(energy) ||
        (energy >= std::ldexp(1.0, -600) && energy <= std::ldexp(1.0, 600)))
        return 0;
    if (!(largest > 0) || !std::isfinite(largest)) return 0;
    return -std::ilogb(largest);
}

// One thread's storage: the core's workspace and room to gather a group.
struct Work {
    Work(int n, int K, int Lmax, int largest)
        : core(n, K, Lmax, largest),
          gathered(static_cast<std::size_t>(n) * largest) {}
    SompWorkspace core;
    std::vector<double> gathered;
};

}  // namespace somp_impl

void sompGroups(const double* X, int n, const double* D, const double* G,
                int K, const SompGroups& groups, const int* L, bool perGroupL,
                const double* eps, bool perGroupEps, int threadCount, int Lmax,
                std::vector<int>& support, std::vector<int>& sizes,
                std::vector<double>& coef) {
    using somp_impl::Work;
    const int count = groups.count();
    const int M = static_cast<int>(groups.members.size());
    support.assign(static_cast<std::size_t>(count) * std::max(Lmax, 0), -1);
    sizes.assign(static_cast<std::size_t>(count), 0);
    coef.assign(static_cast<std::size_t>(M) * std::max(Lmax, 0), 0.0);
    if (Lmax < 1 || count < 1) return;
    const int largest = groups.largest();

    solvers::forEachChunk<Work>(
        count, threadCount, [&]() { return new Work(n, K, Lmax, largest); },
        [&](Work& w, int first, int chunk) {
            for (int g = first; g < first + chunk; ++g) {
                const int begin = groups.start[g];
                const int m = groups.start[g + 1] - begin;
                if (m == 0) continue;
                // A group of consecutive columns is read in place.
                const int* cols = groups.members.data() + begin;
                const double* signals = X + somp_impl::at(0, cols[0], n);
                if (cols[m - 1] - cols[0] != m - 1) {
                    for (int j = 0; j < m; ++j)
                        std::copy(X + somp_impl::at(0, cols[j], n),
                                  X + somp_impl::at(0, cols[j] + 1, n),
                                  w.gathered.data() + somp_impl::at(0, j, n));
                    signals = w.gathered.data();
                }
                // A group whose squares would overflow or underflow is
                // pursued scaled by a power of two, which changes no
                // rounding: the same choices, 2^e times the coefficients.
                double bound = perGroupEps ? eps[g] : eps[0];
                const int e = somp_impl::scaleExponent(signals, n, m);
                if (e != 0) {
                    const std::size_t count = static_cast<std::size_t>(n) * m;
                    for (std::size_t t = 0; t < count; ++t)
                        w.gathered[t] = std::ldexp(signals[t], e);
                    signals = w.gathered.data();
                    bound = std::ldexp(bound, 2 * e);
                }
                double* const codes =
                    coef.data() + static_cast<std::size_t>(begin) * Lmax;
                sizes[g] = sompGroup(
                    signals, n, m, D, G, K, perGroupL ? L[g] : L[0], bound,
                    w.core, support.data() + static_cast<std::size_t>(g) * Lmax,
                    codes);
                if (e != 0) {
                    const std::size_t count = static_cast<std::size_t>(sizes[g]) * m;
                    for (std::size_t t = 0; t < count; ++t)
                        codes[t] = std::ldexp(codes[t], -e);
                }
            }
        });
}
