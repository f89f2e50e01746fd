// LARS homotopy for one lasso problem, from the correlations D'x, single
// Gram columns and the squared norm of x. Two cores with different
// bookkeeping:
// - coreLARS keeps a triangular factor of the active Gram matrix in a
//   sign-adjusted dictionary (downDateLasso removes an atom), measures steps
//   in unit signal-space length and can refit the active set by least
//   squares on exit;
// - coreLARS2 keeps the explicit inverse of the active Gram matrix, carries
//   true signs and measures steps in units of correlation decrease.
// Their rules differ on purpose (sign of a zero correlation, tie rules,
// which modes shorten the last step) and are kept apart.
#ifndef TARVO_SOLVERS_LARS_H
#define TARVO_SOLVERS_LARS_H

#include "../linalg/linalg.h"
#include "../linalg/kernels.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>


// What `constraint` means for every lasso solver. The fixed underlying type
// makes any int a representable value; the entries reject the others.
enum constraint_type : int {
    CONSTRAINT_L1 = 0,        // bound on the l1 norm of the coefficients
    CONSTRAINT_L2_ERROR = 1,  // bound on the squared residual
    PENALTY_L1 = 2            // weight of the l1 penalty
};

namespace lars_impl {

// Steps allowed plus one: pathLength, or 4 L when it is 1 or less, in 64 bits
// and capped at the int range.
inline int effectivePathLength(int pathLength, int L) {
    if (pathLength > 1) return pathLength;
    const long long v = 4LL * L;
    return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// First index of the largest value; a later entry must be strictly greater.
template <typename T>
int firstMax(const T* x, int n) {
    int best = 0;
    for (int k = 1; k < n; ++k)
        if (x[k] > x[best]) best = k;
    return best;
}

// First index of the smallest magnitude; a later entry must be strictly
// smaller.
template <typename T>
int firstMinAbs(const T* x, std::ptrdiff_t n) {
    int found;
    if (kern::fast::iamin(n, x, &found)) return found;
    std::ptrdiff_t best = 0;
    T bestAbs = std::abs(x[0]);
    for (std::ptrdiff_t k = 1; k < n; ++k) {
        const T v = std::abs(x[k]);
        if (v < bestAbs) {
            best = k;
            bestAbs = v;
        }
    }
    return static_cast<int>(best);
}

template <typename T>
T infinity() { return std::numeric_limits<T>::infinity(); }

template <typename T>
T largestFinite() { return std::numeric_limits<T>::max(); }

// An entering atom whose squared distance from the span of the active atoms
// (its pivot) is below this share of its squared norm counts as dependent on
// them: it is left out of the candidates, as a copy of an active atom would
// only split a coefficient that the active one already carries. The
// triangular factor keeps its accuracy far longer than an explicit inverse,
// whose errors grow with the condition number of the active Gram matrix.
template <typename T>
T factorPivotShare() { return T(1e-9); }
template <typename T>
T inversePivotShare() { return T(1e-9); }

// An inactive atom whose correlation changes at the rate of the level, to
// within this share, keeps its distance from the level: tied, it stays tied
// (a copy of an active atom does, its ratio being rounding over rounding),
// below, it never reaches it. It takes no part in the step.
template <typename T>
T levelRateSlack() { return T(1e-8); }

// Correlations are carried along the path by updates, so the correlation of
// an atom holds rounding of the size of what the path has taken from it: its
// Gram products with the active atoms times their coefficients. A
// correlation within this share of that is rounding (after an exact fit,
// every correlation is); beyond it, it is the atom's own, however small it
// is beside the other atoms' correlations.
template <typename T>
T roundingShare() { return T(1e-12); }

// A correlation of the true residual above the penalty level by less than
// this share of it counts as at the level when a code is checked.
template <typename T>
T levelSlackShare() { return T(1e-9); }

// Whether the correlation c of atom k stands out of its rounding: gramRow
// holds its Gram products with the count active atoms (stride K), coef their
// coefficients; the products are divided by divisor (the atom's weight, or
// 1), as c is.
template <typename T>
bool standsOut(T c, const T* gramRow, int K, const T* coef, int count,
               T divisor) {
    T taken = T(0);
    for (int a = 0; a < count; ++a)
        taken += std::abs(gramRow[static_cast<std::ptrdiff_t>(a) * K]) *
                 std::abs(coef[a]);
    const T size = std::abs(c);
    return size > roundingShare<T>() * (size + taken / divisor);
}

// Atoms left out of the candidates of one signal, listed in the first count
// entries of a K-long array; none is listed twice.
struct Excluded {
    int* atoms;
    int count;
    void add(int k) { atoms[count++] = k; }
};

// y (m) := A (m x n, leading dimension m) times x: the product of the
// Gram columns of the active atoms with the direction, once per step.
template <typename T>
void gramColumnsTimes(int m, int n, const T* TARVO_RESTRICT A,
                      const T* TARVO_RESTRICT x, T* TARVO_RESTRICT y) {
    kern::columnsTimes(m, n, A, x, y);
}

// Step ratios of the Gram-inverse homotopy: w0[k], the step at which atom k
// reaches the level -(Cmax - step), and w1[k], the step at which it reaches
// +(Cmax - step), from its correlation c[k] and its change A[k] per unit
// step; +infinity where it never does (A[k] infinite or NaN included), and
// zero for an atom already past the level that moves towards it (a tie, up
// to rounding): it enters now.
// Atoms go in pairs and both quotients are always formed (a discarded one
// may divide by zero), so the compiler can issue packed divisions.
template <typename T>
void levelRatios(int K, const T* TARVO_RESTRICT A, const T* TARVO_RESTRICT c,
                 T Cmax, T* TARVO_RESTRICT w0, T* TARVO_RESTRICT w1) {
    const T INF = infinity<T>();
    const T BIG = largestFinite<T>();
    const T lo = T(-1) + levelRateSlack<T>();
    const T hi = T(1) - levelRateSlack<T>();
    if (kern::fast::levelRatios(K, A, c, Cmax, lo, hi, BIG, w0, w1)) return;
    int k = 0;
    for (; k + 1 < K; k += 2) {
        const T a0 = A[k], a1 = A[k + 1];
        const T down0 = (c[k] + Cmax) / (a0 + 1);
        const T down1 = (c[k + 1] + Cmax) / (a1 + 1);
        const T up0 = (Cmax - c[k]) / (1 - a0);
        const T up1 = (Cmax - c[k + 1]) / (1 - a1);
        w0[k] = (a0 <= BIG && a0 > lo) ? std::max(down0, T(0)) : INF;
        w0[k + 1] = (a1 <= BIG && a1 > lo) ? std::max(down1, T(0)) : INF;
        w1[k] = (a0 <= BIG && a0 < hi) ? std::max(up0, T(0)) : INF;
        w1[k + 1] = (a1 <= BIG && a1 < hi) ? std::max(up1, T(0)) : INF;
    }
    for (; k < K; ++k) {
        const T a = A[k];
        w0[k] = (a <= BIG && a > lo) ? std::max((c[k] + Cmax) / (a + 1), T(0))
                                     : INF;
        w1[k] = (a <= BIG && a < hi) ? std::max((Cmax - c[k]) / (1 - a), T(0))
                                     : INF;
    }
}

// min that keeps x unless x > y (so a NaN y keeps x).
template <typename T>
T keepMin(T x, T y) { return x > y ? y : x; }

// Column-major element (r, c) with leading dimension ld.
template <typename T>
T& at(T* a, int r, int c, int ld) {
    return a[r + static_cast<std::ptrdiff_t>(c) * ld];
}

}  // namespace lars_impl

// Removes slot minBasis from the active slots 0..j of coreLARS and updates
// every factor in place; j becomes j - 1.
template <typename T>
void downDateLasso(int& j, int& minBasis, T& residual, bool leastSquares,
                   bool positive, Vector<T>& corr, int* slots, T* coef,
                   Vector<T>& sign, Vector<T>& elim, Vector<T>& corrStart,
                   Vector<T>& proj, Matrix<T>& U, Matrix<T>& gramCols,
                   Matrix<T>& gramActive, Matrix<T>& Rt, Matrix<T>& rot) {
    using lars_impl::at;
    const int mb = minBasis;
    const int num = j - mb;
    const int b = slots[mb];
    const int L = U.m();
    const int K = gramCols.m();
    T* const u = U.values;
    T* const rt = Rt.values;
    T* const ga = gramActive.values;
    T* const gc = gramCols.values;
    T* const r = rot.values;
    T* const e = elim.values;
    T* const sg = sign.values;

    // Atom b leaves the sign-adjusted dictionary.
    if (!positive && sg[mb] < 0) {
        corr[b] = -corr[b];
        if (leastSquares) corrStart[b] = -corrStart[b];
    }

    std::fill(r, r + static_cast<std::size_t>(num) * num, T(0));
    for (int t = 0; t < num; ++t) at(r, t, t, num) = T(1);

    // Eliminate atom b from the later basis vectors.
    for (int i = mb + 1; i <= j; ++i) {
        e[i - mb - 1] = -at(u, mb, i, L) / at(u, mb, mb, L);
        kern::axpy<T>(mb, e[i - mb - 1], &at(u, 0, mb, L), 1, &at(u, 0, i, L),
                      1);
    }
    // Row and column mb of U disappear.
    for (int i = mb + 1; i <= j; ++i) {
        kern::copy<T>(mb, &at(u, 0, i, L), 1, &at(u, 0, i - 1, L), 1);
        kern::copy<T>(j - mb, &at(u, mb + 1, i, L), 1, &at(u, mb, i - 1, L), 1);
    }

    if (num > 0) {
        // Lower Cholesky factor of I + e e', inverted, restores orthonormality.
        T dPrev = T(1);
        for (int t = 0; t < num; ++t) {
            const T dNext = dPrev + e[t] * e[t];
            at(r, t, t, num) = std::sqrt(dNext / dPrev);
            if (t + 1 < num) {
                kern::copy<T>(num - t - 1, e + t + 1, 1, &at(r, t + 1, t, num),
                              1);
                kern::scal<T>(num - t - 1, at(r, t, t, num) * e[t] / dNext,
                              &at(r, t + 1, t, num), 1);
            }
            dPrev = dNext;
        }
        kern::trtri<T>(num, r, num);
        kern::trmm<T>(CblasRight, CblasLower, CblasTrans, CblasNonUnit, j, num,
                      T(1), r, num, &at(u, 0, mb, L), L);
    }

    for (int i = mb + 1; i <= j; ++i)
        kern::axpy<T>(j - mb, e[i - mb - 1], &at(rt, mb + 1, mb, L), 1,
                      &at(rt, mb + 1, i, L), 1);
    for (int c = 0; c < mb; ++c)
        kern::copy<T>(j - mb, &at(rt, mb + 1, c, L), 1, &at(rt, mb, c, L), 1);
    for (int i = mb + 1; i <= j; ++i)
        kern::copy<T>(j - mb, &at(rt, mb + 1, i, L), 1, &at(rt, mb, i - 1, L),
                      1);
    if (num > 0)
        kern::trmm<T>(CblasRight, CblasLower, CblasTrans, CblasNonUnit, j - mb,
                      num, T(1), r, num, &at(rt, mb, mb, L), L);
    for (int c = mb + 1; c <= j; ++c)
        std::fill(&at(rt, 0, c, L), &at(rt, 0, c, L) + c, T(0));

    for (int c = mb + 1; c <= j; ++c)
        kern::copy<T>(K, &at(gc, 0, c, K), 1, &at(gc, 0, c - 1, K), 1);
    if (!positive && sg[mb] < 0) kern::scal<T>(j, T(-1), gc + b, K);

    for (int i = mb + 1; i <= j; ++i) {
        kern::copy<T>(mb, &at(ga, 0, i, L), 1, &at(ga, 0, i - 1, L), 1);
        kern::copy<T>(j - mb, &at(ga, mb + 1, i, L), 1, &at(ga, mb, i - 1, L),
                      1);
    }
    for (int c = 0; c < mb; ++c)
        kern::copy<T>(j - mb, &at(ga, mb + 1, c, L), 1, &at(ga, mb, c, L), 1);

    if (!positive)
        for (int q = mb + 1; q <= j; ++q) sg[q - 1] = sg[q];
    for (int q = mb + 1; q <= j; ++q) slots[q - 1] = slots[q];
    slots[j] = -1;
    for (int q = mb + 1; q <= j; ++q) coef[q - 1] = coef[q];
    coef[j] = T(0);

    if (leastSquares && mb <= j) {
        T* const p = proj.values;
        for (int q = mb; q <= j; ++q) residual += p[q] * p[q];
        for (int q = mb; q < j; ++q) {
            T s = T(0);
            for (int k = 0; k <= q; ++k)
                s += corrStart[slots[k]] * at(u, k, q, L);
            p[q] = s;
            residual -= p[q] * p[q];
        }
    }
    --j;
}

// One signal by the factorised homotopy. On entry corr = D'x and residual =
// |x|^2; on return slots (up to the first -1) and coef hold the active atoms
// and their true coefficients. L = min(columns, rows) of gramCols; path,
// when given, is K x (at least the effective pathLength) and receives the
// coefficients after each step in columns 1, 2, ... excluded holds K ints of
// scratch (the atoms left out as dependent on the active ones).
//
// Every threshold is relative: the residual ones to |x|^2, the level one to
// the current level, the l1 one to the bound, the pivot to the atom's squared
// norm, and a candidate's correlation to its own rounding; so t x gets t
// times the codes of x.
template <typename T>
void coreLARS(Vector<T>& corr, Vector<T>& corrStart, Vector<T>& dirCorr,
              Vector<T>& dir, Vector<T>& sign, Vector<T>& elim, Vector<T>& proj,
              Matrix<T>& U, Matrix<T>& Rt, Matrix<T>& gramCols,
              Matrix<T>& gramActive, Matrix<T>& work, Matrix<T>& rot,
              const AbstractMatrix<T>& G, T& residual, Vector<int>& slots,
              Vector<T>& coef, T constraint, bool leastSquares, bool positive,
              constraint_type mode, T* path, int pathLength,
              Vector<int>& excluded) {
    using lars_impl::at;
    const T INF = lars_impl::infinity<T>();
    coef.setZeros();
    std::fill(slots.values, slots.values + slots.n(), -1);
    if (mode == CONSTRAINT_L2_ERROR && residual < constraint) return;

    const int K = gramCols.m();
    const int L = std::min(gramCols.n(), K);
    // No atom to choose from.
    if (L < 1) return;
    pathLength = lars_impl::effectivePathLength(pathLength, L);
    if (leastSquares) kern::copy(corr.n(), corr.values, 1, corrStart.values, 1);

    T* const cr = corr.values;
    T* const cs = corrStart.values;
    T* const dc = dirCorr.values;
    T* const d = dir.values;
    T* const sg = sign.values;
    T* const pj = proj.values;
    T* const u = U.values;
    T* const rt = Rt.values;
    T* const gc = gramCols.values;
    T* const ga = gramActive.values;
    T* const w = work.values;
    int* const sl = slots.values;
    T* const cf = coef.values;
    const int ld = U.m();
    lars_impl::Excluded dropped = {excluded.values, 0};

    int cur = positive ? lars_impl::firstMax(cr, K) : kern::iamax(corr.n(), corr.values, 1);
    // Nothing can enter: no positive correlation for a non-negative fit, or
    // a penalty above every correlation (the zero solution is optimal).
    if (positive && !(cr[cur] > 0)) return;
    if (mode == PENALTY_L1 && std::abs(cr[cur]) < constraint) return;
    const T residualTol = T(1e-15) * residual;
    const T levelShare = T(1e-15);
    const T l1Tol = T(1e-15) * constraint;

    int j = 0;
    int iter = 1;
    T thrs = T(0);
    T Cmax = T(0);
    bool newAtom = true;
    int p = 1;

    for (;;) {
        if (newAtom) {
            sl[j] = cur;
            if (positive) {
                Cmax = cr[cur];
                sg[j] = T(1);
            } else {
                Cmax = std::abs(cr[cur]);
                sg[j] = cr[cur] < 0 ? T(-1) : T(1);
            }
            std::fill(&at(u, 0, j, ld), &at(u, 0, j, ld) + j, T(0));
            at(u, j, j, ld) = T(1);

            T* const gj = &at(gc, 0, j, K);
            G.extract_rawCol(cur, gj);
            for (int k = 0; k < j; ++k) gj[sl[k]] *= sg[k];
            if (sg[j] < 0) {
                cr[cur] = -cr[cur];
                if (leastSquares) cs[cur] = -cs[cur];
                kern::scal<T>(K, sg[j], gj, 1);
                // The diagonal entry is flipped twice and stays positive.
                kern::scal<T>(j + 1, sg[j], gc + cur, K);
            }
            kern::copy<T>(j + 1, gc + cur, K, &at(ga, 0, j, ld), 1);
            for (int k = 0; k < j; ++k) at(ga, j, k, ld) = at(ga, k, j, ld);

            kern::copy<T>(j, &at(ga, 0, j, ld), 1, &at(rt, j, 0, ld), ld);
            kern::trmv<T>(CblasUpper, CblasTrans, CblasNonUnit, j + 1, u, ld,
                          &at(rt, j, 0, ld), ld);
            const T norm2 = at(ga, j, j, ld) -
                            kern::dot<T>(j, &at(rt, j, 0, ld), ld,
                                         &at(rt, j, 0, ld), ld);
            if (!(norm2 >= lars_impl::factorPivotShare<T>() *
                               at(ga, j, j, ld))) {
                // The new atom is numerically dependent on the active ones:
                // it leaves the candidates, and the active set goes on.
                if (sg[j] < 0) {
                    cr[cur] = -cr[cur];
                    if (leastSquares) cs[cur] = -cs[cur];
                    kern::scal<T>(j, sg[j], gc + cur, K);
                }
                sl[j] = -1;
                dropped.add(cur);
                --j;
                if (j < 0) break;
                Cmax = std::abs(cr[sl[0]]);
                newAtom = false;
            } else {
                at(u, j, j, ld) = T(-1);
                kern::copy<T>(j, &at(rt, j, 0, ld), ld, &at(u, 0, j, ld), 1);
                kern::trmv<T>(CblasUpper, CblasNoTrans, CblasNonUnit, j, u, ld,
                              &at(u, 0, j, ld), 1);
                kern::scal<T>(j + 1, T(-1) / std::sqrt(norm2),
                              &at(u, 0, j, ld), 1);
                at(rt, j, j, ld) = kern::dot<T>(j + 1, &at(u, 0, j, ld), 1,
                                                &at(ga, 0, j, ld), 1);
            }
        }

        // Equiangular direction of unit signal-space length: every active
        // correlation falls at the rate a.
        std::fill(d, d + j + 1, T(1));
        kern::trmv<T>(CblasUpper, CblasTrans, CblasNonUnit, j + 1, u, ld, d, 1);
        const T a = T(1) / kern::nrm2<T>(j + 1, d, 1);
        kern::trmv<T>(CblasUpper, CblasNoTrans, CblasNonUnit, j + 1, u, ld, d,
                      1);
        kern::scal<T>(j + 1, a, d, 1);
        lars_impl::gramColumnsTimes(K, j + 1, gc, d, dc);
        T pN = T(0);
        if (!leastSquares)
            for (int k = 0; k <= j; ++k) pN += cr[sl[k]] * d[k];

        // Step ratios of the inactive atoms. An atom at or past the level
        // that moves towards it (a ratio below zero, by rounding, or for an
        // atom tied with the active ones) enters now, at a zero step.
        const T slack = lars_impl::levelRateSlack<T>() * a;
        T gamma;
        int idx = 0;
        if (positive) {
            for (int k = 0; k < K; ++k)
                w[k] = a - dc[k] > slack ? (Cmax - cr[k]) / (a - dc[k]) : INF;
            for (int m = 0; m <= j; ++m) w[sl[m]] = INF;
            for (int m = 0; m < dropped.count; ++m) w[dropped.atoms[m]] = INF;
            for (int k = 0; k < K; ++k) {
                if (w[k] < 0) w[k] = T(0);
                else if (!(w[k] >= 0)) w[k] = INF;
            }
            cur = lars_impl::firstMinAbs(w, K);
            gamma = w[cur];
        } else {
            // Atom k reaching +Cmax (entry 2k) or -Cmax (entry 2k+1); both
            // quotients are formed (a discarded one may divide by zero) so
            // that the compiler can pack them. Active atoms take no part.
            const std::ptrdiff_t twoK = 2 * static_cast<std::ptrdiff_t>(K);
            if (!kern::fast::stepRatios(K, dc, cr, a, Cmax, slack, w)) {
                for (int k = 0; k < K; ++k) {
                    T* const wk = w + 2 * static_cast<std::ptrdiff_t>(k);
                    const T up = a - dc[k], down = a + dc[k];
                    const T toUp = (Cmax - cr[k]) / up;
                    const T toDown = (Cmax + cr[k]) / down;
                    wk[0] = up > slack ? (toUp < 0 ? T(0) : toUp) : INF;
                    wk[1] = down > slack ? (toDown < 0 ? T(0) : toDown) : INF;
                }
            }
            for (int m = 0; m <= j; ++m) {
                w[2 * static_cast<std::ptrdiff_t>(sl[m])] = INF;
                w[2 * static_cast<std::ptrdiff_t>(sl[m]) + 1] = INF;
            }
            for (int m = 0; m < dropped.count; ++m) {
                w[2 * static_cast<std::ptrdiff_t>(dropped.atoms[m])] = INF;
                w[2 * static_cast<std::ptrdiff_t>(dropped.atoms[m]) + 1] = INF;
            }
            idx = lars_impl::firstMinAbs(w, twoK);
            gamma = w[idx];
        }
        const T gammaCand = gamma;
        // A step that meets the penalty or the l1 bound ends the homotopy
        // once it is taken: the candidate it stopped short of has not
        // reached the level and must not enter.
        T penaltyStep = INF;
        if (mode == PENALTY_L1) {
            penaltyStep = (Cmax - constraint) / a;
            gamma = std::min(gamma, penaltyStep);
        }
        // The active correlations reach zero at Cmax / a: the end of the
        // path, the least-squares fit on the active set. No step goes past it.
        const T gammaEnd = Cmax / a;
        gamma = std::min(gamma, gammaEnd);

        // Zero crossings; ties go to the first slot.
        for (int k = 0; k <= j; ++k) w[k] = cf[k] / d[k];
        kern::scal<T>(j + 1, T(-1), w, 1);
        for (int k = 0; k <= j; ++k)
            if (cf[k] == 0 || w[k] <= 0) w[k] = INF;
        int minBasis = lars_impl::firstMinAbs(w, j + 1);
        const T gammaMin = w[minBasis];
        if (gammaMin < gamma) gamma = gammaMin;

        T l1Step = INF;
        if (mode == CONSTRAINT_L1) {
            T Tu = T(0);
            for (int k = 0; k <= j; ++k) Tu += d[k];
            if (Tu > T(1e-9)) {
                l1Step = (constraint - thrs) / Tu;
                gamma = std::min(gamma, l1Step);
            }
            thrs += Tu * gamma;
        }
        const bool atBound =
            gamma < INF && (gamma == penaltyStep || gamma == l1Step);

        if (!leastSquares) {
            const T delta = gamma * gamma - 2 * gamma * pN;
            // Squares of a signal beyond the range of doubles overflow; the
            // step is then judged by its sign and its size against 2 pN.
            const bool rises =
                std::isfinite(delta)
                    ? delta > 0
                    : !(std::isfinite(gamma) && std::isfinite(pN) &&
                        gamma >= 0 && gamma <= 2 * pN);
            if (rises) {
                sl[j] = -1;
                break;
            }
            residual += delta;
        } else {
            if (newAtom) {
                T s = T(0);
                for (int k = 0; k <= j; ++k) s += cs[sl[k]] * at(u, k, j, ld);
                pj[j] = s;
                residual -= pj[j] * pj[j];
            }
            // A step that cannot be taken ends the path; the refit on the
            // active set is the answer.
            if (!std::isfinite(gamma)) break;
            // A backward step is never taken; an atom that has just entered
            // has no coefficient and leaves the refit.
            if (gamma < 0) {
                if (newAtom) {
                    residual += pj[j] * pj[j];
                    sl[j] = -1;
                    --j;
                }
                break;
            }
        }

        kern::axpy<T>(j + 1, gamma, d, 1, cf, 1);
        if (positive)
            for (int k = 0; k <= j; ++k)
                if (cf[k] < 0) cf[k] = T(0);
        // The coefficient that reaches zero is zero, not its rounding.
        if (gamma == gammaMin) cf[minBasis] = T(0);
        kern::axpy<T>(K, -gamma, dc, 1, cr, 1);
        if (!positive) cur = idx / 2;
        if (path) {
            T* const col = path + static_cast<std::ptrdiff_t>(p) * K;
            for (int k = 0; k <= j; ++k) col[sl[k]] = cf[k] * sg[k];
        }

        const bool removed = gamma == gammaMin;
        // The level an atom enters at may lie far below the correlations of
        // the first atoms, within their rounding: its step then equals the
        // step to the penalty or to the end of the path in doubles, and the
        // squared residual, formed from theirs, may be all rounding. The
        // candidate's own correlation decides: it enters when it is above
        // the level where the path ends and stands out of its own rounding.
        const T endLevel =
            mode == PENALTY_L1 && constraint > 0 ? constraint : T(0);
        const bool candidateLeads =
            !removed && gamma == gammaCand && gamma != l1Step &&
            std::abs(cr[cur]) > endLevel &&
            lars_impl::standsOut(cr[cur], gc + cur, K, cf, j + 1, T(1));
        if (removed) {
            downDateLasso(j, minBasis, residual, leastSquares, positive, corr,
                          sl, cf, sign, elim, corrStart, proj, U, gramCols,
                          gramActive, Rt, rot);
            if (j < 0) break;  // no active slot left
            // The level, read at the last atom to enter: the rounding of a
            // correlation grows with the level its atom entered at.
            Cmax = std::abs(cr[sl[j]]);
            newAtom = false;
            // Without the atom that left, a dropped atom may no longer be
            // dependent on the active ones: all are candidates again.
            dropped.count = 0;
        } else {
            newAtom = true;
        }

        ++iter;
        if (atBound && !candidateLeads) break;
        // The level now: the correlation of the atom about to enter, else
        // that of the last to enter.
        if (mode == PENALTY_L1) thrs = std::abs(cr[newAtom ? cur : sl[j]]);
        if (!removed && j == L - 1) break;
        if (mode == PENALTY_L1 && thrs - constraint < levelShare * thrs) break;
        if (mode == CONSTRAINT_L1 && thrs - constraint >= -l1Tol) break;
        if (mode == CONSTRAINT_L2_ERROR && !removed &&
            residual - constraint < residualTol)
            break;
        if (residual < residualTol && !candidateLeads) break;
        if (iter >= pathLength) break;
        if (gamma == gammaEnd && !candidateLeads) break;
        if (!removed) ++j;
        ++p;
    }

    // j is the last slot reached (active, or just marked -1).
    if (leastSquares) {
        // The refit is on the lasso's support: an active atom whose
        // coefficient is zero (one that entered at the last, zero step, or
        // one clipped by a non-negative fit) leaves the factor first.
        for (int k = j; k >= 0; --k) {
            if (cf[k] != 0) continue;
            int slot = k;
            downDateLasso(j, slot, residual, leastSquares, positive, corr, sl,
                          cf, sign, elim, corrStart, proj, U, gramCols,
                          gramActive, Rt, rot);
        }
    }
    const int count = j + 1;
    if (leastSquares && count > 0) {
        kern::copy<T>(count, pj, 1, cf, 1);
        kern::trmv<T>(CblasUpper, CblasNoTrans, CblasNonUnit, count, u, ld, cf,
                      1);
    }
    for (int k = 0; k < count; ++k) cf[k] *= sg[k];
}

namespace lars_impl {

// What the Gram-inverse homotopy and its weighted twin do differently
// besides the weights: the threshold of the zero-step, residual and bound
// tests, whether a non-negative fit clips coefficients after a step, and
// the iteration count after which the loop ends.
template <typename T>
struct GramInverseRules {
    T tolerance;
    bool clipNegative;
    int maxIterations;
};

// What a Gram-inverse solve may do beyond its single constraint, and the
// scratch it needs for that (penalised form only; any pointer may be null).
// corrStart and fresh hold K values each: with them the solve checks its
// code against the correlations of the true residual before it hands it
// back. levels, when given (levelCount values, decreasing), take the place
// of the constraint: the solve passes every level on its way down and
// writes the code at level l into levelSlots and levelCoef at offset
// l * levelStride (as many entries as slots has).
// gramBound, when above 0, bounds every diagonal entry of the Gram matrix
// (unweighted solves only): with it the solve bounds the rounding of its
// carried correlations and forms the true ones only when that bound does
// not rule out an atom above the level that the carried ones would hide.
template <typename T>
struct HomotopyExtras {
    T* corrStart;
    T* fresh;
    const T* levels;
    int levelCount;
    int* levelSlots;
    T* levelCoef;
    std::ptrdiff_t levelStride;
    T gramBound;
};

// The Gram-inverse homotopy for one signal. weights, when given, holds one
// positive weight per atom: the correlations are then scaled by them and the
// weighted l1 norm takes the place of the l1 norm. path, when given, is a K x
// (maxIterations + 1) array written in columns 1, 2, ... excluded holds K ints
// of scratch (the atoms left out as dependent on the active ones).
//
// The tolerance is relative: to the current level for a zero step, to |x|^2
// for the residual tests, to the bound for the l1 test; the pivot is compared
// with the atom's squared norm, a candidate's correlation with its own
// rounding.
template <typename T>
void gramInverseHomotopy(Vector<T>& corr, const AbstractMatrix<T>& G,
                         Matrix<T>& gramActive, Matrix<T>& gramCols,
                         Matrix<T>& gramInv, Vector<T>& dir, Vector<T>& coef,
                         const T* weights, Vector<int>& slots, Matrix<T>& work,
                         T& residual, constraint_type mode, T constraint,
                         bool positive, const GramInverseRules<T>& rules,
                         T* path, Vector<int>& excluded,
                         const HomotopyExtras<T>* extras = nullptr) {
    const T INF = infinity<T>();
    const T BIG = largestFinite<T>();
    const T tol = rules.tolerance;
    const int K = G.n();
    const int L0 = gramActive.n();
    const int L = std::min(K, L0);
    coef.setZeros();
    std::fill(slots.values, slots.values + slots.n(), -1);
    // No atom to choose from.
    if (L < 1) return;

    T* const cr = corr.values;
    T* const ga = gramActive.values;
    T* const gc = gramCols.values;
    T* const gi = gramInv.values;
    T* const d = dir.values;
    T* const cf = coef.values;
    int* const sl = slots.values;
    T* const w0 = work.values;
    T* const w1 = w0 + K;
    T* const A = w0 + 2 * static_cast<std::ptrdiff_t>(K);
    const T* const wt = weights;
    Excluded dropped = {excluded.values, 0};

    const bool penalised = mode == PENALTY_L1;
    const bool check =
        penalised && extras && extras->corrStart && extras->fresh;
    const T* const levels =
        penalised && extras && extras->levels && extras->levelCount > 0
            ? extras->levels
            : nullptr;
    const int levelCount = levels ? extras->levelCount : 0;
    int level = 0;
    if (levels) constraint = levels[0];
    T* const c0 = check ? extras->corrStart : nullptr;
    T* const fr = check ? extras->fresh : nullptr;
    if (check) kern::copy<T>(K, cr, 1, c0, 1);
    const T residualStart = residual;
    // A bound on the rounding the carried correlations have gathered, per
    // step: that of the update of a correlation (itself within a few times
    // the level, before and after) and of its change, a sum over the active
    // atoms of Gram entries (at most gramBound) times the step's
    // coefficients. Infinite: unknown.
    const T gramBound = extras && !wt && extras->gramBound > 0
                            ? extras->gramBound
                            : INF;
    T drift = T(0);
    const T unit = std::numeric_limits<T>::epsilon();

    // The code now is the code at the levels from `level` to upTo - 1.
    auto record = [&](int upTo) {
        const int n = slots.n();
        for (; level < upTo; ++level) {
            const std::ptrdiff_t at0 = level * extras->levelStride;
            std::copy(sl, sl + n, extras->levelSlots + at0);
            std::copy(cf, cf + n, extras->levelCoef + at0);
        }
    };
    // Every level not yet reached gets the code the solve ends with.
    auto finish = [&]() {
        if (levels) record(levelCount);
    };

    if (wt && !kern::fast::divide(K, cr, wt, cr))
        for (int k = 0; k < K; ++k) cr[k] = cr[k] / wt[k];

    int cur = positive ? firstMax(cr, K) : kern::iamax(corr.n(), corr.values, 1);
    // No positive correlation: the zero solution is the non-negative fit.
    if (positive && !(cr[cur] > 0)) return;
    if (penalised) {
        // Levels above every correlation keep the empty code.
        if (levels) {
            while (level < levelCount && std::abs(cr[cur]) < levels[level])
                ++level;
            if (level == levelCount) return;
            constraint = levels[level];
        } else if (std::abs(cr[cur]) < constraint) {
            return;
        }
    }
    if (mode == CONSTRAINT_L2_ERROR && residual < constraint) return;
    const T residualTol = tol * residual;
    const T l1Tol = tol * constraint;

    int j = 0;
    int iter = 0;
    T thrs = T(0);
    bool newAtom = true;
    int p = 1;

    // Takes atom into slot j by bordering the inverse. A pivot that is small
    // beside the atom's squared norm means an atom (numerically) in the span
    // of the active ones: it leaves the candidates, slot j is emptied and
    // false is returned.
    auto enter = [&](int atom) -> bool {
        sl[j] = atom;
        T* const gj = &at(gc, 0, j, K);
        G.extract_rawCol(atom, gj);
        for (int k = 0; k <= j; ++k) at(ga, k, j, L0) = gj[sl[k]];
        T pivot;
        if (j == 0) {
            pivot = at(ga, 0, 0, L0);
        } else {
            kern::symv<T>(CblasUpper, j, T(1), gi, L0, &at(ga, 0, j, L0), 1,
                          T(0), d, 1);
            pivot = at(ga, j, j, L0) -
                    kern::dot<T>(j, d, 1, &at(ga, 0, j, L0), 1);
        }
        if (!(pivot > T(0) &&
              pivot >= inversePivotShare<T>() * at(ga, j, j, L0))) {
            sl[j] = -1;
            dropped.add(atom);
            return false;
        }
        const T s = T(1) / pivot;
        at(gi, j, j, L0) = s;
        if (j > 0) {
            for (int k = 0; k < j; ++k) at(gi, k, j, L0) = -s * d[k];
            kern::syr<T>(CblasUpper, j, s, d, 1, gi, L0);
        }
        return true;
    };

    // Slot mb leaves the active slots 0..j; j becomes j - 1. Without it, a
    // dropped atom may no longer be dependent on the active ones: all are
    // candidates again.
    auto leave = [&](int mb) {
        for (int i = mb; i < j; ++i) {
            kern::copy<T>(K, &at(gc, 0, i + 1, K), 1, &at(gc, 0, i, K), 1);
            sl[i] = sl[i + 1];
            cf[i] = cf[i + 1];
        }
        sl[j] = -1;
        cf[j] = T(0);
        for (int i = mb; i < j; ++i) {
            kern::copy<T>(mb, &at(ga, 0, i + 1, L0), 1, &at(ga, 0, i, L0), 1);
            kern::copy<T>(j - mb, &at(ga, mb + 1, i + 1, L0), 1,
                          &at(ga, mb, i, L0), 1);
        }
        // Row and column mb of the symmetric inverse, in the new order.
        const T dd = at(gi, mb, mb, L0);
        kern::copy<T>(mb, &at(gi, 0, mb, L0), 1, d, 1);
        kern::copy<T>(j - mb, &at(gi, mb, mb + 1, L0), L0, d + mb, 1);
        for (int i = mb; i < j; ++i) {
            kern::copy<T>(mb, &at(gi, 0, i + 1, L0), 1, &at(gi, 0, i, L0), 1);
            kern::copy<T>(j - mb, &at(gi, mb + 1, i + 1, L0), 1,
                          &at(gi, mb, i, L0), 1);
        }
        kern::syr<T>(CblasUpper, j, T(-1) / dd, d, 1, gi, L0);
        --j;
        dropped.count = 0;
    };

    auto isActive = [&](int k) {
        for (int a = 0; a <= j; ++a)
            if (sl[a] == k) return true;
        for (int m = 0; m < dropped.count; ++m)
            if (dropped.atoms[m] == k) return true;
        return false;
    };

    // At the fixed level lam, the code moves from the carried correlations
    // (held in corr) to the true ones: every active correlation's excess
    // over the level shrinks to zero along the way, atoms enter where their
    // correlations reach the level and leave where their coefficients reach
    // zero, as on the path.
    auto correct = [&](T lam) {
        const int maxEvents = 4 * L + 4;
        for (int event = 0; event < maxEvents && j >= 0; ++event) {
            for (int a = 0; a <= j; ++a) {
                const T s = positive ? T(1)
                            : cf[a] != 0 ? (cf[a] > 0 ? T(1) : T(-1))
                                         : (cr[sl[a]] > 0 ? T(1) : T(-1));
                const T e = cr[sl[a]] - lam * s;
                w0[a] = wt ? e * wt[sl[a]] : e;
            }
            kern::symv<T>(CblasUpper, j + 1, T(1), gi, L0, w0, 1, T(0), d, 1);
            // An atom without a coefficient yet that would have to move
            // against its sign cannot take its excess: it leaves.
            int against = -1;
            for (int a = 0; a <= j && against < 0; ++a) {
                if (cf[a] != 0) continue;
                const T s = positive || cr[sl[a]] > 0 ? T(1) : T(-1);
                if (s * d[a] < 0) against = a;
            }
            if (against >= 0) {
                const int atom = sl[against];
                leave(against);
                dropped.add(atom);
                continue;
            }
            gramColumnsTimes(K, j + 1, gc, d, A);
            if (wt && !kern::fast::divide(K, A, wt, A))
                for (int k = 0; k < K; ++k) A[k] = A[k] / wt[k];
            T f = T(1);
            int leaving = -1, entering = -1;
            for (int a = 0; a <= j; ++a) {
                if (cf[a] == 0) continue;
                const T t = -cf[a] / d[a];
                if (t > 0 && t < f) {
                    f = t;
                    leaving = a;
                }
            }
            std::fill(w1, w1 + K, T(0));
            for (int a = 0; a <= j; ++a) w1[sl[a]] = T(1);
            for (int m = 0; m < dropped.count; ++m) w1[dropped.atoms[m]] = T(1);
            for (int k = 0; k < K; ++k) {
                if (w1[k] != 0) continue;
                const T c = cr[k], r = A[k];
                if (!(positive ? c <= lam : std::abs(c) <= lam)) continue;
                if (r < 0) {
                    const T t = (c - lam) / r;
                    if (t < f) {
                        f = t;
                        entering = k;
                        leaving = -1;
                    }
                }
                if (!positive && r > 0) {
                    const T t = (c + lam) / r;
                    if (t < f) {
                        f = t;
                        entering = k;
                        leaving = -1;
                    }
                }
            }
            if (f < 0) f = T(0);
            kern::axpy<T>(j + 1, f, d, 1, cf, 1);
            kern::axpy<T>(K, -f, A, 1, cr, 1);
            if (leaving >= 0) {
                cf[leaving] = T(0);
                leave(leaving);
                continue;
            }
            if (entering >= 0) {
                if (j + 1 >= L) break;
                ++j;
                if (!enter(entering)) --j;
                continue;
            }
            break;  // the whole excess is taken
        }
    };

    // Before the code at the level `constraint` is handed back, the
    // correlations of its true residual, D'x - G alpha from the correlations
    // at entry and the Gram columns of the active atoms (not carried along
    // the path), decide: an inactive atom whose correlation exceeds the
    // level beyond its own rounding enters (the carried correlations lose
    // such an atom when the path passes its level within the rounding of
    // far larger correlations), and correct() takes the code to the level
    // for the true correlations. The carried correlations become the true
    // ones.
    auto settle = [&]() {
        bool changed = false;
        // Carried correlations whose rounding is far below the slack show
        // any atom above the level beyond it: one pass over them tells
        // whether the true ones need forming.
        if (drift * T(10) < levelSlackShare<T>() * constraint) {
            T top = T(0);
            for (int k = 0; k < K; ++k) {
                const T c = positive ? cr[k] : std::abs(cr[k]);
                top = c > top ? c : top;
            }
            if (!(top > constraint * (T(1) + levelSlackShare<T>()))) return;
        }
        drift = INF;  // the correlations are formed anew below
        for (int round = 0; round <= L; ++round) {
            if (j >= 0)
                gramColumnsTimes(K, j + 1, gc, cf, fr);
            else
                std::fill(fr, fr + K, T(0));
            // Most codes have no correlation above the level beyond a
            // share of it that is far above rounding: the pass that forms
            // them tells.
            T top = T(0);
            if (wt) {
                for (int k = 0; k < K; ++k) cr[k] = c0[k] - fr[k];
                if (!kern::fast::divide(K, cr, wt, cr))
                    for (int k = 0; k < K; ++k) cr[k] = cr[k] / wt[k];
                for (int k = 0; k < K; ++k)
                    top = std::max(top, positive ? cr[k] : std::abs(cr[k]));
            } else if (positive) {
#pragma omp simd reduction(max : top)
                for (int k = 0; k < K; ++k) {
                    const T c = c0[k] - fr[k];
                    cr[k] = c;
                    top = c > top ? c : top;
                }
            } else {
#pragma omp simd reduction(max : top)
                for (int k = 0; k < K; ++k) {
                    const T c = c0[k] - fr[k];
                    cr[k] = c;
                    const T m = c < 0 ? -c : c;
                    top = m > top ? m : top;
                }
            }
            const T lam = constraint;
            if (!(top > lam * (T(1) + levelSlackShare<T>()))) break;
            int worst = -1;
            T worstExcess = T(0);
            for (int k = 0; k < K; ++k) {
                const T v = positive ? cr[k] : std::abs(cr[k]);
                if (!(v > lam)) continue;
                const T excess = v - lam;
                if (!(excess > worstExcess) || isActive(k)) continue;
                // Rounding of the correlation: the sizes of what it is made
                // of, D'x and the Gram products with the coefficients.
                T taken = std::abs(c0[k]);
                for (int a = 0; a <= j; ++a)
                    taken += std::abs(at(gc, k, a, K)) * std::abs(cf[a]);
                if (wt) taken /= wt[k];
                if (!(excess > roundingShare<T>() * taken +
                                   levelSlackShare<T>() * lam))
                    continue;
                worst = k;
                worstExcess = excess;
            }
            if (worst < 0 || j + 1 >= L) break;
            ++j;
            if (!enter(worst)) {
                --j;
                continue;
            }
            changed = true;
            correct(lam);
        }
        if (changed) {
            T fit = T(0);
            for (int a = 0; a <= j; ++a) {
                const T c = wt ? cr[sl[a]] * wt[sl[a]] : cr[sl[a]];
                fit += cf[a] * (c0[sl[a]] + c);
            }
            residual = residualStart - fit;
        }
    };

    for (;;) {
        ++iter;
        if (newAtom && !enter(cur)) {
            if (--j < 0) {
                finish();
                return;
            }
        }

        // Direction: the inverse active Gram times the signs, weighted when
        // weights are given, so every active (scaled) correlation falls by
        // one per unit step. An active atom's sign is that of its
        // coefficient, which its correlation shares; the correlation of an
        // atom that entered far above the current level may have lost its
        // digits to rounding, the coefficient has not. An atom without a
        // coefficient yet takes the sign of its correlation (zero counts as
        // negative); a non-negative fit has only positive signs.
        for (int k = 0; k <= j; ++k) {
            const T s = positive ? T(1)
                        : cf[k] != 0 ? (cf[k] > 0 ? T(1) : T(-1))
                                     : (cr[sl[k]] > 0 ? T(1) : T(-1));
            w0[k] = wt ? s * wt[sl[k]] : s;
        }
        kern::symv<T>(CblasUpper, j + 1, T(1), gi, L0, w0, 1, T(0), d, 1);

        // Growth rate of the (weighted) l1 norm, and the inner product of the
        // residual with the step direction in signal space.
        T a = T(0), b = T(0);
        for (int k = 0; k <= j; ++k) {
            const T wk = wt ? wt[sl[k]] : T(1);
            a += w0[k] > 0 ? (wt ? wk * d[k] : d[k])
                           : (wt ? -(wk * d[k]) : -d[k]);
            b += wt ? cr[sl[k]] * d[k] * wk : cr[sl[k]] * d[k];
        }

        // Zero crossings; ties go to the last slot.
        int minBasis = -1;
        T gammaMin = INF;
        for (int k = 0; k <= j; ++k) {
            const T t = -cf[k] / d[k];
            if (t > 0 && t <= gammaMin) {
                gammaMin = t;
                minBasis = k;
            }
        }

        // The common level of the active atoms, read at the last to enter:
        // the rounding of a correlation grows with the level the atom
        // entered at, and the last entered lowest. A scaled correlation
        // carries the rounding of the unscaled one divided by its weight:
        // when that atom weighs far less than the heaviest active one, the
        // level is read at the heaviest instead.
        int levelSlot = j;
        if (wt) {
            int heaviest = 0;
            for (int k = 1; k <= j; ++k)
                if (wt[sl[k]] > wt[sl[heaviest]]) heaviest = k;
            if (wt[sl[j]] < T(1e-3) * wt[sl[heaviest]]) levelSlot = heaviest;
        }
        const T Cmax = std::abs(cr[sl[levelSlot]]);

        // A: the change of every (scaled) correlation per unit step.
        gramColumnsTimes(K, j + 1, gc, d, A);
        if (wt && !kern::fast::divide(K, A, wt, A))
            for (int k = 0; k < K; ++k) A[k] = A[k] / wt[k];
        // Step ratios of every atom reaching the negative (w0) and the
        // positive (w1) level; active and dropped atoms take no part.
        levelRatios(K, A, cr, Cmax, w0, w1);
        for (int k = 0; k <= j; ++k) {
            w0[sl[k]] = INF;
            w1[sl[k]] = INF;
        }
        for (int m = 0; m < dropped.count; ++m) {
            w0[dropped.atoms[m]] = INF;
            w1[dropped.atoms[m]] = INF;
        }
        if (positive) std::fill(w0, w0 + K, INF);
        const int idx = firstMinAbs(w0, 2 * static_cast<std::ptrdiff_t>(K));
        cur = idx % K;
        const T gammaCand = w0[idx];

        // The mode bound; no step goes past Cmax, where the active
        // correlations reach zero (the end of the path). When stepMax ends
        // the path at a level (the penalty, or zero) rather than at a bound
        // on the residual or the l1 norm, endLevel is that level.
        T stepMax;
        bool endsAtLevel = true;
        T endLevel = T(0);
        if (mode == PENALTY_L1) {
            // Cmax - constraint, which only a negative penalty takes past
            // Cmax.
            stepMax = keepMin(Cmax - constraint, Cmax);
            if (constraint > 0) endLevel = constraint;
        } else if (mode == CONSTRAINT_L2_ERROR) {
            const T disc = b * b - (residual - constraint) * a;
            stepMax = disc >= 0 ? keepMin(Cmax, (b - std::sqrt(disc)) / a)
                                : Cmax;
            endsAtLevel = stepMax == Cmax;
        } else {
            stepMax = a >= 0 ? keepMin(Cmax, (constraint - thrs) / a) : Cmax;
            endsAtLevel = stepMax == Cmax;
        }

        T step;
        if (gammaCand > stepMax)
            step = keepMin(stepMax, gammaMin);
        else if (gammaCand > gammaMin)
            step = gammaMin;
        else
            step = gammaCand;
        // An unbounded (or undefined) step ends the solve before any update.
        if (!(step <= BIG)) {
            finish();
            return;
        }
        const bool entering = step == gammaCand;
        const bool removing = gammaMin == step;

        if (check) {
            T sum = T(0);
            for (int k = 0; k <= j; ++k) sum += std::abs(d[k]);
            drift += unit * (T(6) * Cmax +
                             T(j + 2) * std::abs(step) * gramBound * sum);
        }
        kern::axpy<T>(j + 1, step, d, 1, cf, 1);
        if (positive && rules.clipNegative)
            for (int k = 0; k <= j; ++k)
                if (cf[k] < 0) cf[k] = T(0);
        // The coefficient that reaches zero is zero, not its rounding.
        if (removing) cf[minBasis] = T(0);
        kern::axpy<T>(K, -step, A, 1, cr, 1);
        residual = residual + a * (step * step) - 2 * b * step;
        if (path) {
            T* const col = path + static_cast<std::ptrdiff_t>(p) * K;
            for (int k = 0; k <= j; ++k) col[sl[k]] = cf[k];
        }
        // The level an atom enters at may lie far below the correlations of
        // the first atoms, within their rounding: its step then equals the
        // step to the end of the path in doubles, and the squared residual,
        // formed from theirs, may be all rounding. The candidate's own
        // correlation decides: it enters when it is above the level where
        // the path ends and stands out of its own rounding.
        const bool candidateLeads =
            entering && !removing && endsAtLevel &&
            std::abs(cr[cur]) > endLevel &&
            standsOut(cr[cur], gc + cur, K, cf, j + 1, wt ? wt[cur] : T(1));

        if (removing) {
            leave(minBasis);
            newAtom = false;
        } else {
            newAtom = true;
        }

        // Whether the solve ends here: at a limit (steps or atoms), where
        // the code need not be the lasso's at the level, or done.
        const bool atLevel = penalised && step == stepMax;
        bool limit = false, done = false;
        if (iter >= rules.maxIterations)
            limit = true;
        else if (std::abs(step) < tol * Cmax && !(newAtom && entering))
            done = true;  // a zero step, unless it lets a tied atom enter
        else if (step == stepMax && !candidateLeads)
            done = true;
        else if (residual < residualTol && !candidateLeads)
            done = true;
        else if (j == L - 1)
            limit = true;
        if (limit || done) {
            if (check && (done || atLevel)) settle();
            if (!levels) return;
            if (!atLevel) {
                finish();
                return;
            }
            // The code at this level; the solve goes on to the next one from
            // here. The step to a level is not a step of the path, so the
            // step limit counts the same steps as a solve at the next level
            // alone.
            record(level + 1);
            if (level == levelCount) return;
            constraint = levels[level];
            --iter;
            newAtom = false;
            if (j < 0) {
                finish();
                return;
            }
            continue;
        }
        thrs = thrs + a * step;
        if (mode == CONSTRAINT_L2_ERROR && residual - constraint < residualTol)
            return;
        if (mode == CONSTRAINT_L1 && constraint - thrs <= l1Tol) return;
        // After a removal j is already the last active slot.
        if (!removing) ++j;
        ++p;
        if (j >= L) return;
        if (j < 0) {
            // no active slot left
            if (check) settle();
            finish();
            return;
        }
    }
}

}  // namespace lars_impl

// One signal by the Gram-inverse homotopy. On entry corr = D'x and residual
// = |x|^2; on return slots (up to the first -1) and coef hold the active
// atoms and their signed coefficients. L = min(K, columns of gramActive);
// path and excluded as in coreLARS.
template <typename T>
void coreLARS2(Vector<T>& corr, const AbstractMatrix<T>& G,
               Matrix<T>& gramActive, Matrix<T>& gramCols, Matrix<T>& gramInv,
               Vector<T>& dir, Vector<T>& coef, Vector<int>& slots,
               Matrix<T>& work, T& residual, constraint_type mode, T constraint,
               bool positive, T* path, int pathLength, Vector<int>& excluded,
               const lars_impl::HomotopyExtras<T>* extras = nullptr) {
    const int L = std::min(G.n(), gramActive.n());
    lars_impl::GramInverseRules<T> rules;
    rules.tolerance = T(1e-15);
    rules.clipNegative = true;
    rules.maxIterations = lars_impl::effectivePathLength(pathLength, L) - 1;
    lars_impl::gramInverseHomotopy(corr, G, gramActive, gramCols, gramInv, dir,
                                   coef, static_cast<const T*>(nullptr), slots,
                                   work, residual, mode, constraint, positive,
                                   rules, path, excluded, extras);
}

// The cores are compiled once, in lars.cpp.
extern template void downDateLasso<double>(
    int&, int&, double&, bool, bool, Vector<double>&, int*, double*,
    Vector<double>&, Vector<double>&, Vector<double>&, Vector<double>&,
    Matrix<double>&, Matrix<double>&, Matrix<double>&, Matrix<double>&,
    Matrix<double>&);
extern template void coreLARS<double>(
    Vector<double>&, Vector<double>&, Vector<double>&, Vector<double>&,
    Vector<double>&, Vector<double>&, Vector<double>&, Matrix<double>&,
    Matrix<double>&, Matrix<double>&, Matrix<double>&, Matrix<double>&,
    Matrix<double>&, const AbstractMatrix<double>&, double&, Vector<int>&,
    Vector<double>&, double, bool, bool, constraint_type, double*, int,
    Vector<int>&);
extern template void coreLARS2<double>(
    Vector<double>&, const AbstractMatrix<double>&, Matrix<double>&,
    Matrix<double>&, Matrix<double>&, Vector<double>&, Vector<double>&,
    Vector<int>&, Matrix<double>&, double&, constraint_type, double, bool,
    double*, int, Vector<int>&, const lars_impl::HomotopyExtras<double>*);

#endif
