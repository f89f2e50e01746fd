// The lasso for a whole matrix of signals, one column at a time. Entries
// (_lassoD from a dictionary, _lassoQq from a Gram matrix and correlations)
// check their inputs and settle defaults; the dictionary drivers wrap D into
// Gram and correlation sources (with the ridge asked for); the general drivers run
// one core per signal (lasso: coreLARS, lasso2: coreLARS2) and pack the slot
// tables into a sparse K x M result.
#ifndef TARVO_SOLVERS_LASSO_H
#define TARVO_SOLVERS_LASSO_H

#include "lars.h"
#include "chunk_codes.h"
#include "phase_times.h"
#include "signal_loop.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace lasso_impl {

// Ridge on the Gram diagonal of a dictionary: lambda2 as asked for, none
// when it is 0, negative or NaN. The solvers add no floor of their own: the
// cores keep the active Gram matrix regular by their pivot test (an atom
// whose pivot is below 1e-9 of its squared norm is left out as dependent on
// the active ones), and a floor below that share would decide no pivot,
// only bias every code (by about 1e-8 relative on moderately conditioned
// atoms).
template <typename T>
T ridge(T lambda2) { return lambda2 > T(0) ? lambda2 : T(0); }

// The slot limit after its default (negative means K) and, with limitL, the
// caps at n and K. The penalised, ridge-only problem (no penalty, a positive
// ridge, signed coefficients) may use more atoms than n.
template <typename T>
int settleL(int L, int n, int K, constraint_type mode, T constraint, T lambda2,
            bool positive, bool limitL) {
    if (L < 0) L = K;
    const bool ridgeOnly = mode == PENALTY_L1 &&
                           std::abs(constraint) < T(1e-99) && !positive &&
                           lambda2 > 0;
    if (L > n && !ridgeOnly && limitL) L = n;
    if (L > K && limitL) L = K;
    return L;
}

inline bool knownMode(constraint_type mode) {
    return mode == CONSTRAINT_L1 || mode == CONSTRAINT_L2_ERROR ||
           mode == PENALTY_L1;
}

// The messages of the checks every lasso entry makes on its mode and
// constraint, each prefixed with the entry's name.
struct ConstraintMessages {
    const char* mode;
    const char* nan;
    const char* negativeBound;
};

// A mode the cores know and a comparable constraint; no coefficients have a
// negative l1 norm, so such a bound is refused too.
template <typename T>
void checkConstraint(constraint_type mode, T constraint,
                     const ConstraintMessages& messages) {
    if (!knownMode(mode)) throw messages.mode;
    if (std::isnan(constraint)) throw messages.nan;
    if (mode == CONSTRAINT_L1 && constraint < 0) throw messages.negativeBound;
}

// Whether every entry of A is finite, looked at by up to threadCount
// threads.
template <typename T>
bool allFinite(const Matrix<T>& A, int threadCount = 1) {
    const long long count =
        static_cast<long long>(A.m()) * static_cast<long long>(A.n());
    const T* v = A.values;
    return solvers::allOf(count, threadCount,
                          [v](long long k) { return std::isfinite(v[k]); });
}

// A thread's slot table for the codes of every level of the signals of one
// chunk, the stores they move to (one per level) and the chunk it holds
// (first signal, -1 for none, and signal count).
template <typename T>
struct LevelScratch {
    LevelScratch(int L, int levels)
        : coef(L, solvers::kChunkSignals * levels),
          slots(L, solvers::kChunkSignals * levels) {}
    Matrix<T> coef;
    Matrix<int> slots;
    std::vector<solvers::CodeStore<T>*> stores;
    int first = -1;
    int count = 0;
};

// Workspace of coreLARS2 (and of its weighted twin) for K atoms and L slots,
// allocated once per driver call, with room for the D'x of blockColumns
// signals.
template <typename T>
struct GramInverseWork {
    GramInverseWork(int K, int L, int blockColumns = solvers::kChunkSignals)
        : dir(K), gramActive(L, L), gramInv(L, L), gramCols(K, L), work(K, 3),
          corrBlock(K, blockColumns), excluded(K), corrStart(K), fresh(K) {
        dir.setZeros();
        work.setZeros();
    }
    // The solve's check of its code against the true residual, and the
    // levels of the signal being solved (none: levels stays null).
    lars_impl::HomotopyExtras<T> extras(const T* levels = nullptr,
                                        int levelCount = 0,
                                        int* levelSlots = nullptr,
                                        T* levelCoef = nullptr,
                                        std::ptrdiff_t levelStride = 0) {
        lars_impl::HomotopyExtras<T> e = {corrStart.values, fresh.values,
                                          levels, levelCount, levelSlots,
                                          levelCoef, levelStride, gramBound};
        return e;
    }
    // The correlations of the signal being solved: a column of corrBlock,
    // or a vector the driver sizes.
    Vector<T> corr;
    Vector<T> dir;
    Matrix<T> gramActive;
    Matrix<T> gramInv;
    Matrix<T> gramCols;
    Matrix<T> work;
    // D'x of the signals of one chunk, one column each.
    Matrix<T> corrBlock;
    // The atoms a solve leaves out as dependent on its active ones.
    Vector<int> excluded;
    // D'x at entry, and the correlations of the true residual.
    Vector<T> corrStart, fresh;
    // The largest diagonal entry of the Gram matrix the solves read; 0 for
    // none known.
    T gramBound = T(0);
    // The slot table of the levels, when the driver solves several.
    LevelScratch<T>* levelScratch = nullptr;
};

// The largest diagonal entry of G.
template <typename T>
T largestDiagonal(const AbstractMatrix<T>& G) {
    Vector<T> d(G.n());
    G.diag(d);
    T top = T(0);
    for (int k = 0; k < d.n(); ++k)
        if (d[k] > top) top = d[k];
    return std::isfinite(top) ? top : T(0);
}

// Penalty levels of the penalised form: count values per signal, in
// decreasing order, those of signal i at values + i * stride (stride 0: the
// same levels for every signal). codes receives one K x M result per level.
template <typename T>
struct LevelSet {
    const T* values;
    int count;
    int stride;
    std::vector<std::unique_ptr<SpMatrix<T> > >* codes;
};

// The codes of every level, gathered chunk by chunk as the codes of a
// single level are (chunk_codes.h): each thread solves the signals of a
// chunk into a slot table of its own with a column per level and signal
// (level l of signal c at column l * kChunkSignals + c), and moves a
// chunk's codes to the stores of the levels when it starts on its next
// chunk, or when the loop is over.
template <typename T>
struct LevelTables {
    LevelTables(const LevelSet<T>& levelSet, int L, int M, int threadCount)
        : levelSet(levelSet), L(L), threadCount(threadCount) {
        for (int l = 0; l < levelSet.count; ++l)
            perLevel.push_back(std::unique_ptr<solvers::CodeChunks<T> >(
                new solvers::CodeChunks<T>(M)));
    }

    // Gives a thread's workspace its slot table; on the calling thread,
    // with the workspace.
    void attach(GramInverseWork<T>& w) {
        scratches.push_back(std::unique_ptr<LevelScratch<T> >(
            new LevelScratch<T>(L, levelSet.count)));
        for (int l = 0; l < levelSet.count; ++l)
            scratches.back()->stores.push_back(perLevel[l]->newStore());
        w.levelScratch = scratches.back().get();
    }

    // The levels of signal i and where its codes go; the signals of a
    // chunk come in order, the first one starting the chunk's table.
    lars_impl::HomotopyExtras<T> extras(GramInverseWork<T>& w, int i) {
        LevelScratch<T>& s = *w.levelScratch;
        const int c = i % solvers::kChunkSignals;
        if (c == 0) {
            keepHeld(s);
            s.first = i;
            std::fill(s.slots.values, s.slots.values + s.slots.m() * static_cast<std::size_t>(s.slots.n()), -1);
            std::fill(s.coef.values, s.coef.values + s.coef.m() * static_cast<std::size_t>(s.coef.n()), T(0));
        }
        s.count = c + 1;
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(c) * L;
        return w.extras(levelSet.values + static_cast<std::ptrdiff_t>(i) * levelSet.stride,
                        levelSet.count, s.slots.values + at, s.coef.values + at,
                        static_cast<std::ptrdiff_t>(solvers::kChunkSignals) * L);
    }

    // The results, K x M each; with nothing solved (no slot), empty ones.
    void fill(int K, bool solved) {
        for (std::size_t t = 0; t < scratches.size(); ++t) keepHeld(*scratches[t]);
        levelSet.codes->clear();
        for (int l = 0; l < levelSet.count; ++l) {
            std::unique_ptr<SpMatrix<T> > codes(new SpMatrix<T>());
            if (solved) perLevel[l]->fill(*codes, K, threadCount);
            levelSet.codes->push_back(std::move(codes));
        }
    }

    const LevelSet<T>& levelSet;
    int L;
    int threadCount;

private:
    // The chunk a thread's table holds, moved to the levels' stores.
    void keepHeld(LevelScratch<T>& s) {
        if (s.first < 0) return;
        const std::size_t levelColumns =
            static_cast<std::size_t>(solvers::kChunkSignals) * L;
        for (int l = 0; l < levelSet.count; ++l)
            perLevel[l]->keep(s.slots.values + l * levelColumns,
                              s.coef.values + l * levelColumns, L,
                              *s.stores[l], s.first, s.count);
        s.first = -1;
    }

    std::vector<std::unique_ptr<solvers::CodeChunks<T> > > perLevel;
    std::vector<std::unique_ptr<LevelScratch<T> > > scratches;
};

// Workspace of coreLARS for K atoms and L slots.
template <typename T>
struct FactorWork {
    FactorWork(int K, int L, bool leastSquares)
        : corr(), corrStart(leastSquares ? K : 0), dirCorr(K), dir(L),
          sign(L), elim(L), proj(leastSquares ? L : 0), U(L, L), Rt(L, L),
          gramCols(K, L), gramActive(L, L), work(K, 2), rot(L, L),
          corrBlock(K, solvers::kChunkSignals), excluded(K), start(K),
          inverse(new GramInverseWork<T>(K, L, 0)) {
        U.setZeros();
        Rt.setZeros();
        corrStart.setZeros();
    }
    // corr views one column of corrBlock, the D'x of a chunk of signals.
    Vector<T> corr, corrStart, dirCorr, dir, sign, elim, proj;
    Matrix<T> U, Rt, gramCols, gramActive, work, rot;
    Matrix<T> corrBlock;
    Vector<int> excluded;
    // D'x of the signal, and the Gram-inverse solve that takes over when
    // the code fails its check against the true residual.
    Vector<T> start;
    std::unique_ptr<GramInverseWork<T> > inverse;
};

// Whether the code of the factorised solve at the penalty lam (slots up to
// the first -1, coef) has an inactive atom whose correlation with the true
// residual, c0 - G a from the correlations c0 = D'x at entry and the Gram
// columns of the active atoms (not carried along the path), exceeds lam
// beyond its rounding: the test the Gram-inverse solve makes before it
// hands a code back. The solve's own Gram columns serve, column k holding
// sign[k] times that of slot k (its rows of active atoms flipped too, rows
// this test skips).
template <typename T>
bool exceedsLevel(const FactorWork<T>& f, const T* c0,
                  const Vector<int>& slots, const Vector<T>& coef, T lam,
                  bool positive, GramInverseWork<T>& w) {
    const int K = f.gramCols.m();
    int count = 0;
    while (count < slots.n() && count < f.gramCols.n() && slots[count] >= 0)
        ++count;
    const T* const cols = f.gramCols.values;
    T* const fr = w.fresh.values;
    T* const adjusted = w.corrStart.values;
    for (int a = 0; a < count; ++a) adjusted[a] = coef[a] * f.sign[a];
    if (count > 0)
        lars_impl::gramColumnsTimes(K, count, cols, adjusted, fr);
    else
        std::fill(fr, fr + K, T(0));
#pragma omp simd
    for (int k = 0; k < K; ++k) fr[k] = c0[k] - fr[k];
    // The active atoms' rows are not their correlations; they take no part.
    for (int a = 0; a < count; ++a) fr[slots[a]] = T(0);
    T top = T(0);
    if (positive) {
#pragma omp simd reduction(max : top)
        for (int k = 0; k < K; ++k) top = fr[k] > top ? fr[k] : top;
    } else {
#pragma omp simd reduction(max : top)
        for (int k = 0; k < K; ++k) {
            const T v = fr[k] < 0 ? -fr[k] : fr[k];
            top = v > top ? v : top;
        }
    }
    const T slack = lars_impl::levelSlackShare<T>() * lam;
    if (!(top > lam + slack)) return false;
    for (int k = 0; k < K; ++k) {
        const T v = positive ? fr[k] : std::abs(fr[k]);
        if (!(v > lam + slack)) continue;
        bool active = false;
        for (int a = 0; a < count && !active; ++a) active = slots[a] == k;
        if (active) continue;
        T size = std::abs(c0[k]);
        for (int a = 0; a < count; ++a)
            size += std::abs(cols[k + linalg_impl::colOffset(a, K)]) *
                    std::abs(coef[a]);
        if (v - lam > lars_impl::roundingShare<T>() * size + slack) return true;
    }
    return false;
}

// The correlations of a chunk of signals from a correlation source: one
// product for the on-demand D'X of a dictionary driver, column copies for
// any other source (a matrix q given by the caller).
template <typename T>
class CorrelationSource {
public:
    explicit CorrelationSource(const AbstractMatrix<T>& DtX)
        : source(DtX), signals(nullptr) {
        const ProdMatrix<T>* p = dynamic_cast<const ProdMatrix<T>*>(&DtX);
        if (p && !p->precomputed && p->left && p->right &&
            p->diagShift == T(0)) {
            blocks.reset(new solvers::ChunkCorrelations<T>(*p->left));
            signals = p->right;
        }
    }

    // Columns first .. first + count - 1 into the first count columns of
    // block (K rows).
    void fill(int first, int count, Matrix<T>& block) const {
        Matrix<T> view(block.values, block.m(), count);
        if (blocks) {
            blocks->compute(*signals, first, count, view);
            return;
        }
        for (int c = 0; c < count; ++c)
            source.extract_rawCol(first + c,
                                  view.values + linalg_impl::colOffset(c, view.m()));
    }

private:
    const solvers::ThreadGram<T> source;
    std::unique_ptr<solvers::ChunkCorrelations<T> > blocks;
    const Matrix<T>* signals;
};

}  // namespace lasso_impl

namespace lasso_impl {

// The loop of both general drivers: slot tables sized by the slots a signal
// can use, then for every signal its squared norm, its correlations (taken a
// chunk at a time) and solve(work, residual, slots, coef, pathData,
// pathLength), the path data for signal 0 only; the path is cleared first.
// makeWork(K, slots) returns a new per-thread workspace. Signals whose
// squared norms are not known (unknownNorms) get a NaN residual: no stop
// depends on it.
template <typename T, typename Work, typename MakeWork, typename Solve>
void solveSignals(const Data<T>& X, const AbstractMatrix<T>& G,
                  const AbstractMatrix<T>& DtX, SpMatrix<T>& codes, int L,
                  int threadCount, Matrix<T>* path, int pathLength,
                  MakeWork makeWork, Solve solve, bool unknownNorms = false,
                  const solvers::ChunkCheck* check = nullptr) {
    codes.clear();
    const int M = X.n();
    const int K = G.n();
    // No slot: the empty 0 x 0 result. No atom: the empty 0 x M result.
    if (L < 1 && K > 0) return;
    // No signal can use more slots than there are atoms.
    const int slotsUsed = std::max(0, std::min(L, K));
    solvers::PhaseTimes phases("lasso");
    solvers::CodeChunks<T> chunkCodes(M);
    if (path) path->setZeros();
    if (slotsUsed > 0) {
        pathLength = lars_impl::effectivePathLength(pathLength, slotsUsed);
        const solvers::SignalNorms<T> norms(X);
        const CorrelationSource<T> correlations(DtX);
        phases.mark("setup");
        typedef solvers::SlottedWork<Work, T> Slotted;
        solvers::forEachChunk<Slotted>(
            M, threadCount,
            [&]() {
                return new Slotted(makeWork(K, slotsUsed), slotsUsed,
                                   chunkCodes.newStore());
            },
            [&](Slotted& s, int first, int count) {
                if (check && !check->run(first, count)) return;
                Work& w = *s.work;
                correlations.fill(first, count, w.corrBlock);
                s.out.clear(count);
                Vector<T> coef;
                Vector<int> slots;
                for (int i = first; i < first + count; ++i) {
                    T residual = unknownNorms
                                     ? std::numeric_limits<T>::quiet_NaN()
                                     : norms(i);
                    s.out.view(i - first, slots, coef);
                    w.corrBlock.viewCol(i - first, w.corr);
                    solve(w, residual, slots, coef,
                          i == 0 && path ? path->values : nullptr, pathLength,
                          i);
                }
                chunkCodes.keep(s.out, first, count);
            });
        phases.mark("loop");
    }
    chunkCodes.fill(codes, K, threadCount);
    phases.mark("pack");
}

}  // namespace lasso_impl

// General drivers: signals X (only their squared norms are used, and not
// even those with unknownNorms), the Gram source G (K x K) and the
// correlations DtX (K x M). path, when given, has K rows and pathLength
// columns (1 or less: 4 L) and records signal 0. Signals are spread over threadCount threads.
template <typename T>
void lasso(const Data<T>& X, const AbstractMatrix<T>& G,
           const AbstractMatrix<T>& DtX, SpMatrix<T>& codes, int L,
           T constraint, constraint_type mode, bool positive,
           bool leastSquares, int threadCount, Matrix<T>* path,
           int pathLength, bool unknownNorms = false,
           const solvers::ChunkCheck* check = nullptr) {
    typedef lasso_impl::FactorWork<T> Work;
    const solvers::ThreadGram<T> gram(G);
    lasso_impl::solveSignals<T, Work>(
        X, G, DtX, codes, L, threadCount, path, pathLength,
        [&](int K, int slots) { return new Work(K, slots, leastSquares); },
        [&](Work& w, T& residual, Vector<int>& slots, Vector<T>& coef,
            T* pathData, int pathColumns, int) {
            coef.setZeros();
            // The penalised code is checked against its true residual; where
            // it fails, the Gram-inverse solve, which goes on from such a
            // code at its level, gives the code instead.
            const bool check = mode == PENALTY_L1 && !leastSquares;
            const int K = w.corr.n();
            const T norm = residual;
            if (check) std::copy(w.corr.values, w.corr.values + K, w.start.values);
            coreLARS(w.corr, w.corrStart, w.dirCorr, w.dir, w.sign, w.elim,
                     w.proj, w.U, w.Rt, w.gramCols, w.gramActive, w.work,
                     w.rot, gram, residual, slots, coef, constraint,
                     leastSquares, positive, mode, pathData, pathColumns,
                     w.excluded);
            if (check && lasso_impl::exceedsLevel(w, w.start.values, slots,
                                                  coef, constraint, positive,
                                                  *w.inverse)) {
                lasso_impl::GramInverseWork<T>& v = *w.inverse;
                std::copy(w.start.values, w.start.values + K, w.corr.values);
                residual = norm;
                if (pathData)
                    std::fill(pathData,
                              pathData + static_cast<std::ptrdiff_t>(K) *
                                             pathColumns,
                              T(0));
                const lars_impl::HomotopyExtras<T> extras = v.extras();
                coreLARS2(w.corr, gram, v.gramActive, v.gramCols, v.gramInv,
                          v.dir, coef, slots, v.work, residual, mode,
                          constraint, positive, pathData, pathColumns,
                          v.excluded, &extras);
            }
        }, unknownNorms, check);
}

template <typename T>
void lasso2(const Data<T>& X, const AbstractMatrix<T>& G,
            const AbstractMatrix<T>& DtX, SpMatrix<T>& codes, int L,
            T constraint, constraint_type mode, bool positive, int threadCount,
            Matrix<T>* path, int pathLength, bool unknownNorms = false,
            const lasso_impl::LevelSet<T>* levels = nullptr,
            const solvers::ChunkCheck* check = nullptr) {
    typedef lasso_impl::GramInverseWork<T> Work;
    const solvers::ThreadGram<T> gram(G);
    const int M = X.n();
    const int K = G.n();
    const int slotsUsed = std::max(0, std::min(L, K));
    std::unique_ptr<lasso_impl::LevelTables<T> > tables;
    if (levels)
        tables.reset(new lasso_impl::LevelTables<T>(*levels, slotsUsed, M,
                                                    threadCount));
    const T bound = lasso_impl::largestDiagonal(gram);
    lasso_impl::solveSignals<T, Work>(
        X, G, DtX, codes, L, threadCount, path, pathLength,
        [&](int K, int slots) {
            Work* w = new Work(K, slots);
            w->gramBound = bound;
            if (tables) tables->attach(*w);
            return w;
        },
        [&](Work& w, T& residual, Vector<int>& slots, Vector<T>& coef,
            T* pathData, int pathColumns, int i) {
            const lars_impl::HomotopyExtras<T> extras =
                tables ? tables->extras(w, i) : w.extras();
            coreLARS2(w.corr, gram, w.gramActive, w.gramCols, w.gramInv, w.dir,
                      coef, slots, w.work, residual, mode, constraint,
                      positive, pathData, pathColumns, w.excluded, &extras);
        }, unknownNorms, check);
    if (tables) tables->fill(K, !(L < 1 && K > 0));
}

// Dictionary drivers: the Gram matrix D'D (kept whole when more than 10
// signals share it and it has fewer than 50000 columns) with the ridge
// asked for on its diagonal, and the correlations D'x computed per signal.
template <typename T>
void lasso(const Matrix<T>& X, const Matrix<T>& D, SpMatrix<T>& codes, int L,
           T constraint, T lambda2, constraint_type mode, bool positive,
           bool leastSquares, int threadCount, Matrix<T>* path,
           int pathLength, const solvers::ChunkCheck* check = nullptr) {
    ProdMatrix<T> G(D, X.n() > 10 && D.n() < 50000);
    G.shiftDiag(lasso_impl::ridge(lambda2));
    ProdMatrix<T> DtX(D, X, false);
    lasso(static_cast<const Data<T>&>(X), G, DtX, codes, L, constraint, mode,
          positive, leastSquares, threadCount, path, pathLength, false, check);
}

template <typename T>
void lasso2(const Matrix<T>& X, const Matrix<T>& D, SpMatrix<T>& codes, int L,
            T constraint, T lambda2, constraint_type mode, bool positive,
            int threadCount, Matrix<T>* path, int pathLength,
            const lasso_impl::LevelSet<T>* levels = nullptr,
            const solvers::ChunkCheck* check = nullptr) {
    ProdMatrix<T> G(D, X.n() > 10 && D.n() < 50000);
    G.shiftDiag(lasso_impl::ridge(lambda2));
    ProdMatrix<T> DtX(D, X, false);
    lasso2(static_cast<const Data<T>&>(X), G, DtX, codes, L, constraint, mode,
           positive, threadCount, path, pathLength, false, levels, check);
}

// Entries: return a new K x M result owned by the caller and, through path,
// a new K x maxPathLength path matrix when returnPath (else null). Failures
// are thrown as their message text: before any work, except a non-finite X
// (_lassoD) or q (_lassoQq), which the loop finds as it reads them and
// which is thrown once it is over.
template <typename T>
SpMatrix<T>* _lassoD(Matrix<T>* X, Matrix<T>* D, Matrix<T>** path,
                     bool returnPath, int L, T constraint, T lambda2,
                     constraint_type mode, bool positive, bool leastSquares,
                     int threadCount, int maxPathLength, bool limitL,
                     bool useCholesky,
                     const lasso_impl::LevelSet<T>* levels = nullptr);

template <typename T>
SpMatrix<T>* _lassoQq(Matrix<T>* X, Matrix<T>* Q, Matrix<T>* q,
                      Matrix<T>** path, bool returnPath, int L, T constraint,
                      T lambda2, constraint_type mode, bool positive,
                      bool leastSquares, int threadCount, int maxPathLength,
                      bool limitL, bool useCholesky,
                      const lasso_impl::LevelSet<T>* levels = nullptr);

extern template SpMatrix<double>* _lassoD<double>(
    Matrix<double>*, Matrix<double>*, Matrix<double>**, bool, int, double,
    double, constraint_type, bool, bool, int, int, bool, bool,
    const lasso_impl::LevelSet<double>*);
extern template SpMatrix<double>* _lassoQq<double>(
    Matrix<double>*, Matrix<double>*, Matrix<double>*, Matrix<double>**, bool,
    int, double, double, constraint_type, bool, bool, int, int, bool, bool,
    const lasso_impl::LevelSet<double>*);

namespace lasso_impl {

// Levels are for the penalised form and the Gram-inverse solvers; each is
// a number >= 0 (what the R layer checks; here, so that no NaN reaches the
// comparisons that order the solve), in decreasing order per signal.
template <typename T>
void checkLevels(const LevelSet<T>* levels, constraint_type mode, int M,
                 const char* notPenalised, const char* bad) {
    if (!levels) return;
    if (mode != PENALTY_L1) throw notPenalised;
    const std::ptrdiff_t signals = levels->stride ? M : 1;
    for (std::ptrdiff_t i = 0; i < signals; ++i) {
        const T* v = levels->values + i * levels->stride;
        for (int l = 0; l < levels->count; ++l)
            if (!(v[l] >= 0) || !std::isfinite(v[l]) ||
                (l > 0 && !(v[l] <= v[l - 1])))
                throw bad;
    }
}

}  // namespace lasso_impl

#endif
