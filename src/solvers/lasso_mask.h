// The masked lasso: signal i is coded on the rows that column i of the mask B
// marks as observed. The dictionary is cut down to those rows, the residual
// and penalty constraints are rescaled to the share of rows observed, and the
// Gram-inverse core solves the reduced problem. Entry _lassoMask, driver
// lasso_mask.
#ifndef TARVO_SOLVERS_LASSO_MASK_H
#define TARVO_SOLVERS_LASSO_MASK_H

#include "lasso.h"
#include "phase_times.h"

namespace lasso_impl {

// Gram columns of a reduced dictionary, from its transpose Rt (K x k, one
// column per observed row), with the ridge on the diagonal: column j is
// Rt * Rt(j, :)', each entry summed over the observed rows in order. The
// transposed layout turns the k-long sums into passes over K entries.
template <typename T>
class ReducedGram : public AbstractMatrix<T> {
public:
    ReducedGram(const Matrix<T>& Rt, T ridge, T* rowBuffer)
        : Rt(Rt), ridge(ridge), row(rowBuffer) {}

    int n() const override { return Rt.m(); }
    int m() const override { return Rt.m(); }
    void copyCol(int i, Vector<T>& x) const override {
        x.resize(Rt.m());
        extract_rawCol(i, x.values);
    }
    void add_rawCol(int i, T* x, T alpha) const override {
        const int K = Rt.m();
        for (int r = 0; r < K; ++r) x[r] += alpha * (*this)(r, i);
    }
    void extract_rawCol(int i, T* x) const override {
        const int K = Rt.m();
        const int k = Rt.n();
        kern::copy<T>(k, Rt.values + i, K, row, 1);
        lars_impl::gramColumnsTimes(K, k, Rt.values, row, x);
        x[i] += ridge;
    }
    void diag(Vector<T>& d) const override {
        const int K = Rt.m();
        for (int i = 0; i < K; ++i) d[i] = (*this)(i, i);
    }
    T operator()(int i, int j) const override {
        const int K = Rt.m();
        T v = kern::dot<T>(Rt.n(), Rt.values + i, K, Rt.values + j, K);
        return i == j ? v + ridge : v;
    }

private:
    const Matrix<T>& Rt;
    T ridge;
    T* row;  // k doubles of scratch
};

// Workspace of one thread: the core's, plus one K x n buffer that holds the
// transpose of every reduced dictionary, one n-vector for the observed
// values and one for a row of the reduced transpose.
template <typename T>
struct MaskWork : GramInverseWork<T> {
    MaskWork(int n, int K, int L)
        : GramInverseWork<T>(K, L, 0), reducedStore(K, n), observedStore(n),
          rowStore(n) {}
    Matrix<T> reducedStore;
    Vector<T> observedStore;
    Vector<T> rowStore;
    // The levels of one signal, scaled to its observed share.
    std::vector<T> levelStore;
};

// Signal i on the rows its mask column marks as observed: skipped when none
// is, the full problem when all are, otherwise the reduced problem with the
// residual and penalty constraints scaled by the share of rows observed.
// Dt is D' (K x n).
template <typename T>
void solveMasked(const Matrix<T>& X, const Matrix<T>& D, const Matrix<T>& Dt,
                 const AbstractMatrix<T>& G, const Matrix<bool>& B, int i,
                 Vector<int>& slots, Vector<T>& coef, MaskWork<T>& w,
                 T constraint, T ridge,
                 constraint_type mode, bool positive,
                 lars_impl::HomotopyExtras<T> extras) {
    const int n = X.m();
    const int K = D.n();
    const bool* b = B.values + linalg_impl::colOffset(i, B.m());
    int k = 0;
    for (int r = 0; r < n; ++r) k += b[r] ? 1 : 0;
    if (k == 0) return;
    Vector<T> x;
    X.viewCol(i, x);
    if (k == n) {
        T residual = kern::dot(x.n(), x.values, 1, x.values, 1);
        w.corr.resize(K);
        // D'x from Dt by the kernel of the chunk products, so that a signal
        // observed in full gets the plain lasso's correlations bit for bit.
        lars_impl::gramColumnsTimes(K, n, Dt.values, x.values, w.corr.values);
        coreLARS2(w.corr, G, w.gramActive, w.gramCols, w.gramInv, w.dir, coef,
                  slots, w.work, residual, mode, constraint, positive,
                  static_cast<T*>(nullptr), -1, w.excluded, &extras);
        return;
    }
    // The reduced dictionary, transposed: the columns of Dt at the observed
    // rows, in increasing row order.
    Matrix<T> reducedT(w.reducedStore.values, K, k);
    Vector<T> observed(w.observedStore.values, k);
    int c = 0;
    for (int r = 0; r < n; ++r) {
        if (!b[r]) continue;
        kern::copy<T>(K, Dt.values + linalg_impl::colOffset(r, K), 1,
                      reducedT.values + linalg_impl::colOffset(c, K), 1);
        observed[c] = x[r];
        ++c;
    }
    const T scaled = mode == CONSTRAINT_L1 ? constraint : constraint * k / n;
    if (extras.levels) {
        w.levelStore.resize(static_cast<std::size_t>(extras.levelCount));
        for (int l = 0; l < extras.levelCount; ++l)
            w.levelStore[l] = extras.levels[l] * k / n;
        extras.levels = w.levelStore.data();
    }
    T residual = kern::dot(observed.n(), observed.values, 1, observed.values, 1);
    w.corr.resize(K);
    lars_impl::gramColumnsTimes(K, k, reducedT.values, observed.values,
                                w.corr.values);
    const ReducedGram<T> reducedGram(reducedT, ridge, w.rowStore.values);
    coreLARS2(w.corr, reducedGram, w.gramActive, w.gramCols, w.gramInv, w.dir,
              coef, slots, w.work, residual, mode, scaled, positive,
              static_cast<T*>(nullptr), -1, w.excluded, &extras);
}

}  // namespace lasso_impl

template <typename T>
void lasso_mask(const Matrix<T>& X, const Matrix<T>& D, SpMatrix<T>& codes,
                const Matrix<bool>& B, int L, T constraint, T lambda2,
                constraint_type mode, bool positive, int threadCount,
                const lasso_impl::LevelSet<T>* levels = nullptr) {
    codes.clear();
    const int n = X.m();
    const int M = X.n();
    const int K = D.n();
    // No slot: the empty 0 x 0 result. No atom: the empty 0 x M result.
    if (L < 1 && K > 0) return;
    const int slotsUsed = std::max(0, std::min(L, K));
    // Every slot starts empty, so a signal that is skipped stays empty.
    solvers::PhaseTimes phases("lasso_mask");
    solvers::CodeChunks<T> chunkCodes(M);
    std::unique_ptr<lasso_impl::LevelTables<T> > levelTables;
    if (levels)
        levelTables.reset(new lasso_impl::LevelTables<T>(*levels, slotsUsed,
                                                         M, threadCount));
    if (slotsUsed > 0 && n > 0) {
        const T ridge = lasso_impl::ridge(lambda2);
        ProdMatrix<T> G(D, K < 25000 && M > 10);
        G.shiftDiag(ridge);
        const solvers::ThreadGram<T> gram(G);
        Matrix<T> Dt;
        solvers::transposeInto(D, Dt);
        typedef lasso_impl::MaskWork<T> Work;
        typedef solvers::SlottedWork<Work, T> Slotted;
        // A reduced Gram matrix has no diagonal entry above the full one's.
        const T bound = lasso_impl::largestDiagonal(gram);
        phases.mark("setup");
        solvers::forEachChunk<Slotted>(
            M, threadCount,
            [&]() {
                Work* w = new Work(n, K, slotsUsed);
                w->gramBound = bound;
                if (levelTables) levelTables->attach(*w);
                return new Slotted(w, slotsUsed, chunkCodes.newStore());
            },
            [&](Slotted& s, int first, int count) {
                Work& w = *s.work;
                s.out.clear(count);
                Vector<T> coef;
                Vector<int> slots;
                for (int i = first; i < first + count; ++i) {
                    s.out.view(i - first, slots, coef);
                    lasso_impl::solveMasked(
                        X, D, Dt, gram, B, i, slots, coef, w, constraint,
                        ridge, mode, positive,
                        levelTables ? levelTables->extras(w, i) : w.extras());
                }
                chunkCodes.keep(s.out, first, count);
            });
        phases.mark("loop");
    }
    chunkCodes.fill(codes, K, threadCount);
    phases.mark("pack");
    if (levelTables) levelTables->fill(K, true);
}

// Entry: returns a new K x M result owned by the caller. Failures are thrown
// as their message text before any work.
template <typename T>
SpMatrix<T>* _lassoMask(Matrix<T>* X, Matrix<T>* D, Matrix<bool>* B, int L,
                        T constraint, T lambda2, constraint_type mode,
                        bool positive, int threadCount, bool limitL,
                        const lasso_impl::LevelSet<T>* levels = nullptr);

extern template SpMatrix<double>* _lassoMask<double>(
    Matrix<double>*, Matrix<double>*, Matrix<bool>*, int, double, double,
    constraint_type, bool, int, bool, const lasso_impl::LevelSet<double>*);

#endif
