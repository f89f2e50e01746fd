// The weighted lasso: every coefficient of signal i carries its own weight
// (column i of W, one positive weight per atom), and the weighted l1 norm
// sum_k w_k |a_k| takes the place of the l1 norm in all three modes.
// Entry _lassoWeighted, driver lassoWeight, core coreLARS2W.
#ifndef TARVO_SOLVERS_LASSO_WEIGHTED_H
#define TARVO_SOLVERS_LASSO_WEIGHTED_H

#include "lasso.h"
#include "phase_times.h"

// One signal by the Gram-inverse homotopy on the scaled correlations
// d_k'r / w_k. Besides the weights it differs from coreLARS2 only in these
// rules: relative tolerances of 1e-10 instead of 1e-15, no clipping of coefficients
// in a non-negative fit (only the candidates are restricted), at most 4 L + 1
// steps, and no path. On return coef holds the coefficients of the atoms
// themselves (not multiplied by the weights) and corr the scaled
// correlations of the final residual.
template <typename T>
void coreLARS2W(Vector<T>& corr, const AbstractMatrix<T>& G,
                Matrix<T>& gramActive, Matrix<T>& gramCols, Matrix<T>& gramInv,
                Vector<T>& dir, Vector<T>& coef, const Vector<T>& weights,
                Vector<int>& slots, Matrix<T>& work, T& residual,
                constraint_type mode, T constraint, bool positive,
                Vector<int>& excluded,
                const lars_impl::HomotopyExtras<T>* extras = nullptr) {
    const int L = std::min(G.n(), gramActive.n());
    const long long steps = 4LL * L + 1;
    lars_impl::GramInverseRules<T> rules;
    rules.tolerance = T(1e-10);
    rules.clipNegative = false;
    rules.maxIterations = steps > INT_MAX ? INT_MAX : static_cast<int>(steps);
    lars_impl::gramInverseHomotopy(corr, G, gramActive, gramCols, gramInv, dir,
                                   coef, weights.values, slots, work, residual,
                                   mode, constraint, positive, rules,
                                   static_cast<T*>(nullptr), excluded, extras);
}

// Codes every column of X with its own weight column of W (K x M). The Gram
// matrix is kept whole below 50000 atoms, with no ridge: the core's pivot
// test keeps the active Gram matrix regular (as in lasso.h). Signals are
// spread over threadCount threads.
template <typename T>
void lassoWeight(const Matrix<T>& X, const Matrix<T>& D, const Matrix<T>& W,
                 SpMatrix<T>& codes, int L, T constraint, constraint_type mode,
                 bool positive, int threadCount,
                 const lasso_impl::LevelSet<T>* levels = nullptr,
                 const solvers::ChunkCheck* check = nullptr) {
    codes.clear();
    const int M = X.n();
    const int K = D.n();
    // No slot: the empty 0 x 0 result. No atom: the empty 0 x M result.
    if (L < 1 && K > 0) return;
    const int slotsUsed = std::max(0, std::min(L, K));
    solvers::PhaseTimes phases("lasso_weighted");
    solvers::CodeChunks<T> chunkCodes(M);
    std::unique_ptr<lasso_impl::LevelTables<T> > levelTables;
    if (levels)
        levelTables.reset(new lasso_impl::LevelTables<T>(*levels, slotsUsed,
                                                         M, threadCount));
    if (slotsUsed > 0) {
        ProdMatrix<T> G(D, K < 50000);
        const solvers::ThreadGram<T> gram(G);
        const solvers::ChunkCorrelations<T> correlations(D);
        typedef lasso_impl::GramInverseWork<T> Work;
        typedef solvers::SlottedWork<Work, T> Slotted;
        phases.mark("setup");
        solvers::forEachChunk<Slotted>(
            M, threadCount,
            [&]() {
                Work* w = new Work(K, slotsUsed);
                if (levelTables) levelTables->attach(*w);
                return new Slotted(w, slotsUsed, chunkCodes.newStore());
            },
            [&](Slotted& s, int first, int count) {
                if (check && !check->run(first, count)) return;
                Work& w = *s.work;
                s.out.clear(count);
                Matrix<T> block(w.corrBlock.values, K, count);
                correlations.compute(X, first, count, block);
                Vector<T> x, coef, weights;
                Vector<int> slots;
                for (int i = first; i < first + count; ++i) {
                    X.viewCol(i, x);
                    T residual = kern::dot(x.n(), x.values, 1, x.values, 1);
                    block.viewCol(i - first, w.corr);
                    W.viewCol(i, weights);
                    s.out.view(i - first, slots, coef);
                    const lars_impl::HomotopyExtras<T> extras =
                        levelTables ? levelTables->extras(w, i) : w.extras();
                    coreLARS2W(w.corr, gram, w.gramActive, w.gramCols, w.gramInv,
                               w.dir, coef, weights, slots, w.work, residual,
                               mode, constraint, positive, w.excluded, &extras);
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
// as their message text: before any work, except a non-finite X and weights
// out of range, which the loop finds as it reads them and which are thrown
// once it is over.
template <typename T>
SpMatrix<T>* _lassoWeighted(Matrix<T>* X, Matrix<T>* D, Matrix<T>* W, int L,
                            T constraint, constraint_type mode, bool positive,
                            int threadCount, bool limitL,
                            const lasso_impl::LevelSet<T>* levels = nullptr);

extern template SpMatrix<double>* _lassoWeighted<double>(
    Matrix<double>*, Matrix<double>*, Matrix<double>*, int, double,
    constraint_type, bool, int, bool, const lasso_impl::LevelSet<double>*);

#endif
