// The masked lasso: signal i is coded on the rows that column i of the mask B
// marks as observed. The dictionary is cut down to those rows, the residual
// and penalty constraints are rescaled to the share of rows observed, and the
// Gram-inverse core solves the reduced problem. Entry _lassoMask, driver
// lasso_mask.
#ifndef TARVO_SOLVERS_LASSO_MASK_H
#define TARVO_SOLVERS_LASSO_MASK_H

#include "lasso.h"

namespace lasso_impl {

// Workspace of one thread: the core's, plus one n x K buffer that holds
// every reduced dictionary (leading dimension = rows observed) and one
// n-vector for the observed values.
template <typename T>
struct MaskWork : GramInverseWork<T> {
    MaskWork(int n, int K, int L)
        : GramInverseWork<T>(K, L), reducedStore(n, K), observedStore(n) {}
    Matrix<T> reducedStore;
    Vector<T> observedStore;
};

// Signal i on the rows its mask column marks as observed: skipped when none
// is, the full problem when all are, otherwise the reduced problem with the
// residual and penalty constraints scaled by the share of rows observed.
template <typename T>
void solveMasked(const Matrix<T>& X, const Matrix<T>& D,
                 const AbstractMatrix<T>& G, const Matrix<bool>& B, int i,
                 SlotTables<T>& tables, MaskWork<T>& w, T constraint, T ridge,
                 constraint_type mode, bool positive) {
    const int n = X.m();
    const int K = D.n();
    const bool* b = B.values + linalg_impl::colOffset(i, B.m());
    int k = 0;
    for (int r = 0; r < n; ++r) k += b[r] ? 1 : 0;
    if (k == 0) return;
    Vector<T> x, coef;
    Vector<int> slots;
    X.viewCol(i, x);
    tables.slots.viewCol(i, slots);
    tables.coef.viewCol(i, coef);
    if (k == n) {
        T residual = x.nrm2sq();
        D.multTrans(x, w.corr, T(1), T(0));
        coreLARS2(w.corr, G, w.gramActive, w.gramCols, w.gramInv, w.dir, coef,
                  slots, w.work, residual, mode, constraint, positive,
                  static_cast<T*>(nullptr), -1);
        return;
    }
    Matrix<T> reduced(w.reducedStore.values, k, K);
    Vector<T> observed(w.observedStore.values, k);
    for (int j = 0; j < K; ++j) {
        const T* dj = D.values + linalg_impl::colOffset(j, n);
        T* out = reduced.values + linalg_impl::colOffset(j, k);
        for (int r = 0; r < n; ++r)
            if (b[r]) *out++ = dj[r];
    }
    T* out = observed.values;
    for (int r = 0; r < n; ++r)
        if (b[r]) *out++ = x[r];
    const T c = mode == CONSTRAINT_L1 ? constraint : constraint * k / n;
    T residual = observed.nrm2sq();
    reduced.multTrans(observed, w.corr, T(1), T(0));
    // Gram columns of the reduced dictionary on demand, with the same ridge.
    ProdMatrix<T> reducedGram(reduced, false);
    reducedGram.shiftDiag(ridge);
    coreLARS2(w.corr, reducedGram, w.gramActive, w.gramCols, w.gramInv, w.dir,
              coef, slots, w.work, residual, mode, c, positive,
              static_cast<T*>(nullptr), -1);
}

}  // namespace lasso_impl

template <typename T>
void lasso_mask(const Matrix<T>& X, const Matrix<T>& D, SpMatrix<T>& codes,
                const Matrix<bool>& B, int L, T constraint, T lambda2,
                constraint_type mode, bool positive, int threadCount) {
    codes.clear();
    const int n = X.m();
    const int M = X.n();
    const int K = D.n();
    // No slot: the empty 0 x 0 result. No atom: the empty 0 x M result.
    if (L < 1 && K > 0) return;
    const int slotsUsed = std::max(0, std::min(L, K));
    // Every slot starts empty, so a signal that is skipped stays empty.
    lasso_impl::SlotTables<T> tables(slotsUsed, M);
    if (slotsUsed > 0 && n > 0) {
        const T ridge = lasso_impl::ridge(lambda2);
        ProdMatrix<T> G(D, K < 25000 && M > 10);
        G.shiftDiag(ridge);
        typedef lasso_impl::MaskWork<T> Work;
        solvers::forEachChunk<Work>(
            M, threadCount, [&]() { return new Work(n, K, slotsUsed); },
            [&](Work& w, int first, int count) {
                for (int i = first; i < first + count; ++i)
                    lasso_impl::solveMasked(X, D, G, B, i, tables, w,
                                            constraint, ridge, mode, positive);
            });
    }
    codes.fillFromIndexed(tables.coef, tables.slots, K);
}

// Entry: returns a new K x M result owned by the caller. Failures are thrown
// as their message text before any work.
template <typename T>
SpMatrix<T>* _lassoMask(Matrix<T>* X, Matrix<T>* D, Matrix<bool>* B, int L,
                        T constraint, T lambda2, constraint_type mode,
                        bool positive, int threadCount, bool limitL);

extern template SpMatrix<double>* _lassoMask<double>(
    Matrix<double>*, Matrix<double>*, Matrix<bool>*, int, double, double,
    constraint_type, bool, int, bool);

#endif
