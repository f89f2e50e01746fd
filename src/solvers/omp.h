// Orthogonal matching pursuit (order-recursive form): for every signal, atoms
// are chosen one at a time, each the one whose addition leaves the smallest
// least-squares residual, and the coefficients stay least-squares optimal.
// Three layers: the entry _omp (checks, defaults, results), the driver omp
// (Gram operator, workspace, loop over signals) and the core coreORMP (one
// signal, from D'x, Gram columns and the squared norm of x).
#ifndef TARVO_SOLVERS_OMP_H
#define TARVO_SOLVERS_OMP_H

#include "../linalg/linalg.h"
#include "chunk_codes.h"
#include "phase_times.h"
#include "signal_loop.h"

#include <algorithm>
#include <cmath>
#include <limits>


// After the correlations are updated: squared projections, orthogonal norms
// and scores in one pass. Atoms go in pairs so that the compiler can
// issue packed divisions; the arithmetic per atom is unchanged.
template <typename T>
inline void updateScores(int K, const T* TARVO_RESTRICT proj,
                         T* TARVO_RESTRICT sq, T* TARVO_RESTRICT on,
                         const T* TARVO_RESTRICT corr, T* TARVO_RESTRICT sc) {
    if (kern::fast::updateScores(K, proj, sq, on, corr, sc)) return;
    int q = 0;
    for (; q + 1 < K; q += 2) {
        sq[q] = proj[q] * proj[q];
        sq[q + 1] = proj[q + 1] * proj[q + 1];
        on[q] = on[q] - sq[q];
        on[q + 1] = on[q + 1] - sq[q + 1];
        sc[q] = corr[q] * corr[q] / on[q];
        sc[q + 1] = corr[q + 1] * corr[q + 1] / on[q + 1];
    }
    for (; q < K; ++q) {
        sq[q] = proj[q] * proj[q];
        on[q] = on[q] - sq[q];
        sc[q] = corr[q] * corr[q] / on[q];
    }
}

// Atoms whose orthogonal norm is below this are (numerically) in the span of
// the atoms chosen: taking one would divide by almost nothing.
const double kDependentNorm = 1e-8;

// The squared residual is carried along the pursuit (|x|^2 minus the
// squares taken), so below this share of |x|^2 it is rounding: it tells
// neither an exact fit (a residual of 1e-8 |x| in amplitude has a squared
// residual of 1e-16 |x|^2, within that rounding) nor whether a bound eps
// below that share is met. The correlations with the residual, carried to
// within rounding of their own size, decide there.
const double kResidualRounding = 4e-15;

// An exact fit ends the pursuit: correlations with the residual all within
// this share of |x| are rounding (what is left of the updates once the
// atoms chosen span the signal, a few 1e-16 |x|). Another atom would be
// chosen by that rounding, with a code of its size, and would shift the
// true codes.
const double kExactFitCorrelation = 1e-14;

// Leaves every atom now dependent in this sense (the chosen ones among them)
// out of the rest of the pursuit: its score becomes 0 and its orthogonal
// norm infinite, so that updateScores keeps the score at 0. Orthogonal norms
// never grow, so an atom left out would have stayed dependent anyway.
template <typename T>
inline void leaveOutDependent(int K, T* on, T* sc) {
    const T inf = std::numeric_limits<T>::infinity();
    for (int q = 0; q < K; ++q)
        if (on[q] < T(kDependentNorm)) {
            on[q] = inf;
            sc[q] = T(0);
        }
}

// Pursuit of one signal. On entry corr = D'x, residual = |x|^2 and slots is
// all -1; on return slots/coef hold the chosen atoms (in order of choice) and
// their coefficients, residual the final squared residual. Atoms must have
// unit norm: orthogonal norms start at 1 and are never measured. path, when
// given, points at K x gramCols.n() doubles (leading dimension K).
template <typename T>
void coreORMP(Vector<T>& scores, Vector<T>& orthoNorms, Vector<T>& sqBuffer,
              Matrix<T>& U, Matrix<T>& atomProj, Matrix<T>& gramCols,
              Vector<T>& corr, const AbstractMatrix<T>& G, Vector<int>& slots,
              Vector<T>& coef, T& residual, const T* eps, const int* L,
              const T* lambda, T* path) {
    const T epsAbs = std::abs(*eps);
    const int Lc = std::min(*L, gramCols.n());
    const T lam = *lambda;
    if (epsAbs >= residual || Lc < 1) return;
    const T roundingResidual = T(kResidualRounding) * residual;
    const T fitCorrelation = T(kExactFitCorrelation) * std::sqrt(residual);

    const int K = corr.n();
    const int ldU = U.m();
    T* const sc = scores.values;
    T* const on = orthoNorms.values;
    T* const sq = sqBuffer.values;
    T* const cr = corr.values;
    T* const u = U.values;
    T* const proj = atomProj.values;
    T* const gram = gramCols.values;
    int* const sl = slots.values;
    T* const cf = coef.values;

    // The first scores are D'x itself: with every orthogonal norm still 1,
    // the largest magnitude picks the atom the later rule would.
    kern::copy(corr.n(), corr.values, 1, scores.values, 1);
    std::fill(on, on + K, T(1));
    U.setZeros();
    if (path) std::fill(path, path + static_cast<size_t>(K) * Lc, T(0));

    Vector<T> gramCol;
    int c = 0;
    for (int j = 0;; ++j) {
        // Ties go to the lowest index.
        int k = kern::iamax(scores.n(), scores.values, 1);
        // The best candidate is dependent on the atoms chosen: it and every
        // other dependent atom are left out, and the best of the rest is
        // taken. An atom left out (or chosen) comes first only when every
        // score is 0: nothing is left to take.
        if (on[k] < T(kDependentNorm)) {
            leaveOutDependent(K, on, sc);
            k = kern::iamax(scores.n(), scores.values, 1);
        }
        if (on[k] == std::numeric_limits<T>::infinity()) break;
        if (std::abs(cr[k]) <= fitCorrelation &&
            std::abs(cr[kern::iamax(corr.n(), corr.values, 1)]) <=
                fitCorrelation)
            break;
        const T s = T(1) / std::sqrt(on[k]);
        const T delta = s * cr[k];
        // Taking the atom lowers the squared residual by delta^2; it must pay
        // the price 2*lambda (equality still takes it).
        if (2 * lam > delta * delta) break;
        cf[j] = delta;
        residual -= delta * delta;
        sl[j] = k;

        // u_j = s * (d_k - sum_t (u_t'd_k) u_t), expressed on the chosen atoms.
        T* const uj = u + static_cast<size_t>(j) * ldU;
        kern::copy<T>(j, proj + k, K, uj, 1);
        kern::trmv<T>(CblasUpper, CblasNoTrans, CblasNonUnit, j, u, ldU, uj, 1);
        uj[j] = T(-1);
        kern::scal<T>(j + 1, -s, uj, 1);

        c = j + 1;
        if (c == Lc) break;
        // A bound above the rounding of the squared residual is met once the
        // residual is within that rounding; below it, only the
        // correlations tell an exact fit.
        if (residual > roundingResidual ? epsAbs >= residual
                                        : epsAbs >= roundingResidual)
            break;

        if (path) {
            // Coefficients after j+1 atoms, held in sqBuffer, which is
            // rewritten below before anything reads it.
            kern::copy<T>(j + 1, cf, 1, sq, 1);
            kern::trmv<T>(CblasUpper, CblasNoTrans, CblasNonUnit, j + 1, u, ldU,
                          sq, 1);
            T* const col = path + static_cast<size_t>(j) * K;
            for (int t = 0; t <= j; ++t) col[sl[t]] = sq[t];
        }

        T* const gj = gram + static_cast<size_t>(j) * K;
        T* const pj = proj + static_cast<size_t>(j) * K;
        gramCol.setData(gj, K);
        G.copyCol(k, gramCol);
        kern::gemv<T>(CblasNoTrans, K, j + 1, T(1), gram, K, uj, 1, T(0), pj, 1);
        kern::axpy<T>(K, -delta, pj, 1, cr, 1);
        updateScores(K, pj, sq, on, cr, sc);
        for (int t = 0; t <= j; ++t) sc[sl[t]] = T(0);
    }

    // Coordinates on u_0..u_{c-1} become coefficients of the chosen atoms.
    kern::trmv<T>(CblasUpper, CblasNoTrans, CblasNonUnit, c, u, ldU, cf, 1);
    if (path && c > 0) {
        T* const col = path + static_cast<size_t>(c - 1) * K;
        for (int t = 0; t < c; ++t) col[sl[t]] = cf[t];
    }
}

namespace omp_impl {

// A signal is pursued as it is when its squared norm lies in
// [2^-kSafeExponent, 2^kSafeExponent]: its squares, scores (up to
// |x|^2 / kDependentNorm) and the squares of what is left after a fit to
// rounding level then neither overflow nor underflow.
const int kSafeExponent = 600;

// The exponent e such that the pursuit of 2^e x stays within that range, 0
// for a signal pursued as it is (and for a zero or non-finite one). It
// brings the largest entry to [1, 2). Scaling by a power of two changes no
// rounding, so the pursuit of 2^e x makes the choices of the exact-range
// pursuit of x, with 2^e times its coefficients and 4^e times its squares.
template <typename T>
int scaleExponent(const T* x, int n, T sqNorm) {
    if (std::isnan(sqNorm) ||
        (sqNorm >= std::ldexp(T(1), -kSafeExponent) &&
         sqNorm <= std::ldexp(T(1), kSafeExponent)))
        return 0;
    T largest = 0;
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::abs(x[i]));
    if (!(largest > 0) || !std::isfinite(largest)) return 0;
    return -std::ilogb(largest);
}

// Workspace of one thread: the pursuit's vectors and matrices, the D'x of a
// chunk of signals, room to gather the signals of a chunk that need it, and
// the slot table of the chunk.
template <typename T>
struct Work {
    Work(int n, int K, int Lmax, solvers::CodeStore<T>* store)
        : scores(K), orthoNorms(K), sqBuffer(K), U(Lmax, Lmax),
          atomProj(K, Lmax), gramCols(K, Lmax),
          corrBlock(K, solvers::kChunkSignals),
          gathered(n, solvers::kChunkSignals), out(Lmax, store) {
        scores.setZeros();
        orthoNorms.setZeros();
        sqBuffer.setZeros();
        U.setZeros();
        atomProj.setZeros();
        gramCols.setZeros();
    }
    Vector<T> scores, orthoNorms, sqBuffer, corr;
    Matrix<T> U, atomProj, gramCols;
    Matrix<T> corrBlock, gathered;
    solvers::ChunkSlots<T> out;
    // Per signal of the chunk, in the units of the pursuit (scaled by 2^e):
    // squared norm, eps and lambda; e itself.
    T residual[solvers::kChunkSignals];
    T eps[solvers::kChunkSignals];
    T lambda[solvers::kChunkSignals];
    int exponent[solvers::kChunkSignals];
    int column[solvers::kChunkSignals];  // column of corrBlock, -1 if none
};

}  // namespace omp_impl

// Sparse-codes every column of X over the dictionary D into codes (K x M).
// L, eps and lambda point at one value, or at M values when the matching
// perSignal flag is set. path, when given, has K rows and at least
// min(max L, K, n) columns; only signal 0 is recorded in it. Signals are
// spread over threadCount threads.
template <typename T>
void omp(const Matrix<T>& X, const Matrix<T>& D, SpMatrix<T>& codes,
         const int* L, const T* eps, const T* lambda, bool perSignalL,
         bool perSignalEps, bool perSignalLambda, int threadCount,
         Matrix<T>* path) {
    const int n = X.m();
    const int M = X.n();
    const int K = D.n();
    solvers::PhaseTimes phases("omp");

    int Lb = L[0];
    if (perSignalL)
        for (int i = 1; i < M; ++i) Lb = std::max(Lb, L[i]);
    codes.clear();
    if (Lb <= 0) return;
    const int Lmax = std::min(Lb, std::min(K, n));

    solvers::CodeChunks<T> chunkCodes(M);
    // No signal can take an atom (no rows or no atoms): every column is empty.
    if (Lmax < 1) {
        chunkCodes.fill(codes, K, 1);
        return;
    }
    // DtD pays off once enough signals share it and it fits in memory.
    ProdMatrix<T> products(D, K < 25000 && M > 10);
    const solvers::ThreadGram<T> G(products);
    const solvers::ChunkCorrelations<T> correlations(D);
    T* const pathData = path ? path->values : nullptr;
    phases.mark("setup");

    typedef omp_impl::Work<T> Work;
    solvers::forEachChunk<Work>(
        M, threadCount, [&]() { return new Work(n, K, Lmax, chunkCodes.newStore()); },
        [&](Work& w, int first, int count) {
            // D'x only for the signals that the pursuit will not leave
            // empty at once (already within their error bound, or no atom
            // allowed): in denoising most flat patches are.
            Vector<T> x, scaled;
            int needed = 0;
            bool anyScaled = false;
            for (int c = 0; c < count; ++c) {
                const int i = first + c;
                X.viewCol(i, x);
                T sqNorm = kern::dot(x.n(), x.values, 1, x.values, 1);
                const int e = omp_impl::scaleExponent(x.values, n, sqNorm);
                w.exponent[c] = e;
                if (e != 0) {
                    // The scaled signal goes straight to its place among the
                    // gathered ones (taken again by the next if not pursued).
                    anyScaled = true;
                    w.gathered.viewCol(needed, scaled);
                    for (int t = 0; t < n; ++t)
                        scaled.values[t] = std::ldexp(x.values[t], e);
                    sqNorm = kern::dot(scaled.n(), scaled.values, 1, scaled.values, 1);
                }
                w.residual[c] = sqNorm;
                w.eps[c] = std::ldexp(perSignalEps ? eps[i] : eps[0], 2 * e);
                w.lambda[c] =
                    std::ldexp(perSignalLambda ? lambda[i] : lambda[0], 2 * e);
                const T epsAbs = std::abs(w.eps[c]);
                const int Li = perSignalL ? L[i] : L[0];
                const bool pursued =
                    !(epsAbs >= w.residual[c]) && std::min(Li, Lmax) >= 1;
                w.column[c] = pursued ? needed++ : -1;
            }
            Matrix<T> block(w.corrBlock.values, K, needed);
            if (needed == count && !anyScaled) {
                correlations.compute(X, first, count, block);
            } else if (needed > 0) {
                for (int c = 0; c < count; ++c)
                    if (w.column[c] >= 0 && w.exponent[c] == 0)
                        kern::copy<T>(
                            n, X.values + linalg_impl::colOffset(first + c, n),
                            1,
                            w.gathered.values +
                                linalg_impl::colOffset(w.column[c], n),
                            1);
                Matrix<T> signals(w.gathered.values, n, needed);
                correlations.compute(signals, block);
            }

            Vector<T> coefView;
            Vector<int> slotsView;
            w.out.clear(count);
            for (int c = 0; c < count; ++c) {
                const int i = first + c;
                w.out.view(c, slotsView, coefView);
                // A signal left empty at once never reads its correlations.
                w.corrBlock.viewCol(w.column[c] >= 0 ? w.column[c] : 0, w.corr);
                coreORMP(w.scores, w.orthoNorms, w.sqBuffer, w.U, w.atomProj,
                         w.gramCols, w.corr, G, slotsView, coefView,
                         w.residual[c], &w.eps[c], perSignalL ? L + i : L,
                         &w.lambda[c], i == 0 ? pathData : nullptr);
                const int e = w.exponent[c];
                if (e != 0) {
                    for (int t = 0; t < Lmax && slotsView[t] >= 0; ++t)
                        coefView[t] = std::ldexp(coefView[t], -e);
                    if (i == 0 && pathData) {
                        const std::size_t entries =
                            static_cast<std::size_t>(K) * Lmax;
                        for (std::size_t t = 0; t < entries; ++t)
                            pathData[t] = std::ldexp(pathData[t], -e);
                    }
                }
            }
            chunkCodes.keep(w.out, first, count);
        });
    phases.mark("loop");
    chunkCodes.fill(codes, K, threadCount);
    phases.mark("pack");
}

// Entry: checks X against D and the stopping rules, applies the defaults
// (L = min(n, K), eps = 0, lambda = 0) and returns a new K x M result owned
// by the caller; *path receives a new K x min(n, K) path matrix when
// returnPath, else null. Failures are thrown as their message text.
SpMatrix<double>* _omp(Matrix<double>* X, Matrix<double>* D,
                       Matrix<double>** path, bool returnPath, bool givenL,
                       Vector<int>* L, bool givenEps, Vector<double>* eps,
                       bool givenLambda, Vector<double>* lambda,
                       int threadCount);

#endif
