// The loop every solver driver runs over its signals: fixed chunks of
// signals, handed out one at a time to the threads of one parallel region,
// with the correlations D'x of a chunk computed as one matrix product.
// Between its own chunks the calling thread asks the host (through a hook
// the interface layer installs) whether the user wants the call stopped;
// no other thread calls the host, and every thread has finished when the
// loop returns or throws. Nothing inside the region calls R's BLAS: the
// cores use the reentrant kernels of kernels.h, and the Gram operator they
// read is wrapped so that its columns come from those kernels too.
//
// Chunk boundaries do not depend on the thread count and every signal is
// solved from its own data only, so results are the same for any number of
// threads.
#ifndef TARVO_SOLVERS_SIGNAL_LOOP_H
#define TARVO_SOLVERS_SIGNAL_LOOP_H

#include "../linalg/linalg.h"
#include "../linalg/kernels.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <memory>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace solvers {

// Returns true when the host asks the current call to stop. Called on the
// calling thread only, outside parallel regions.
typedef bool (*InterruptCheck)();

// The hook in use; null (never stop) until the interface layer sets one.
void setInterruptCheck(InterruptCheck check);
bool interruptRequested();

// Thrown by a driver that stopped because the host asked it to; everything
// the driver allocated has been released by then.
struct Interrupted {};

// Signals per chunk: large enough for an efficient product D'X of the
// chunk, small enough that a chunk ends well within the 20 ms between two
// questions to the host.
const int kChunkSignals = 32;
// Threads for a loop of `chunks` chunks: threadCount (values below 1 mean
// 1), never more than there are chunks or processors (more would only cost
// memory, and the run-time aborts when it cannot start a thread), and 1
// without OpenMP.
inline int loopThreads(int threadCount, long long chunks) {
#ifdef _OPENMP
    long long t = threadCount < 1 ? 1 : threadCount;
    if (t > chunks) t = chunks;
    if (t > omp_get_num_procs()) t = omp_get_num_procs();
    if (t > omp_get_thread_limit()) t = omp_get_thread_limit();
    return t < 1 ? 1 : static_cast<int>(t);
#else
    (void)threadCount;
    (void)chunks;
    return 1;
#endif
}

// Tests of the signals' own data that a loop makes chunk by chunk, where it
// reads them anyway, in place of a pass over all of them before the loop.
// test(first, count) returns 0 when the chunk's signals pass, else the
// number of the test they fail, a lower number for a test that comes
// first. The loop asks run() before it solves a chunk: a chunk that fails
// is not solved, nor is any chunk once one has failed, but every chunk is
// tested, so failed(), the lowest number over them all (0: none), is the
// same for any thread count.
class ChunkCheck {
public:
    ChunkCheck() : worst(INT_MAX), tested(false) {}
    virtual ~ChunkCheck() {}
    virtual int test(int first, int count) const = 0;

    // Whether the chunk is to be solved.
    bool run(int first, int count) const {
        // Written once, not by every chunk of every thread.
        if (!tested.load(std::memory_order_relaxed))
            tested.store(true, std::memory_order_relaxed);
        const int f = test(first, count);
        if (f != 0) {
            int current = worst.load();
            while (f < current && !worst.compare_exchange_weak(current, f)) {
            }
        }
        return worst.load(std::memory_order_relaxed) == INT_MAX;
    }

    // The lowest failed test over the chunks of M signals; when no loop ran
    // (nothing to solve), the chunks are tested here.
    int failed(int M) const {
        if (!tested.load())
            for (long long first = 0; first < M; first += kChunkSignals)
                run(static_cast<int>(first),
                    static_cast<int>(std::min<long long>(kChunkSignals, M - first)));
        const int v = worst.load();
        return v == INT_MAX ? 0 : v;
    }

private:
    mutable std::atomic<int> worst;
    mutable std::atomic<bool> tested;
};

// The test that the columns of a matrix of signals are finite.
template <typename T>
class FiniteColumns : public ChunkCheck {
public:
    FiniteColumns(const Matrix<T>& A, int number) : A(A), number(number) {}
    int test(int first, int count) const override {
        const std::size_t rows = static_cast<std::size_t>(A.m());
        const T* v = A.values + rows * first;
        const std::size_t entries = rows * count;
        T bad = T(0);
        for (std::size_t k = 0; k < entries; ++k) bad += v[k] - v[k];
        return bad == T(0) ? 0 : number;
    }

private:
    const Matrix<T>& A;
    int number;
};

// Runs solveChunk(work, first, count) for every chunk of the M signals.
// makeWork() returns a new workspace, owned by the loop from then on; one is
// made per thread on the calling thread before any thread starts (so a
// failed allocation is an ordinary exception). Chunks are handed out in
// order from a shared counter, so a thread that finishes early takes the
// next one and no thread waits at a barrier. An exception inside a chunk
// stops every thread at its next chunk and is rethrown on the calling
// thread once all have stopped; an interrupt throws Interrupted the same
// way.
template <typename Work, typename MakeWork, typename SolveChunk>
void forEachChunk(int M, int threadCount, MakeWork makeWork,
                  SolveChunk solveChunk) {
    if (M <= 0) return;
    const long long chunks =
        (static_cast<long long>(M) + kChunkSignals - 1) / kChunkSignals;
    const int threads = loopThreads(threadCount, chunks);
    std::vector<std::unique_ptr<Work> > works;
    works.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t)
        works.push_back(std::unique_ptr<Work>(makeWork()));

    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
    std::atomic<long long> next(0);
    std::atomic<bool> stop(false);
    bool interrupted = false;  // written by the calling thread only
    // The host is asked at most every 20 ms, so that cheap signals do not
    // pay for it.
    const std::chrono::milliseconds pollEvery(20);
    std::chrono::steady_clock::time_point lastPoll =
        std::chrono::steady_clock::now() - pollEvery;

    auto run = [&](int t) {
        for (;;) {
            if (stop.load(std::memory_order_relaxed)) return;
            if (t == 0) {
                const std::chrono::steady_clock::time_point now =
                    std::chrono::steady_clock::now();
                if (now - lastPoll >= pollEvery) {
                    lastPoll = now;
                    if (interruptRequested()) {
                        interrupted = true;
                        stop.store(true, std::memory_order_relaxed);
                        return;
                    }
                }
            }
            const long long c = next.fetch_add(1, std::memory_order_relaxed);
            if (c >= chunks) return;
            const long long first = c * kChunkSignals;
            const int count = static_cast<int>(
                std::min<long long>(kChunkSignals, M - first));
            try {
                solveChunk(*works[static_cast<std::size_t>(t)],
                           static_cast<int>(first), count);
            } catch (...) {
                errors[static_cast<std::size_t>(t)] = std::current_exception();
                stop.store(true, std::memory_order_relaxed);
                return;
            }
        }
    };

    if (threads == 1) {
        run(0);
    } else {
#ifdef _OPENMP
        // Thread 0 of the team is the calling thread, R's own.
#pragma omp parallel num_threads(threads)
        run(omp_get_thread_num());
#endif
    }
    for (std::size_t t = 0; t < errors.size(); ++t)
        if (errors[t]) std::rethrow_exception(errors[t]);
    if (interrupted) throw Interrupted();
}

// Elements per block of the passes below: each block is a few hundred
// microseconds of work, so small inputs stay on one thread.
const long long kPassBlock = 1LL << 18;

// Runs visit(begin, end) over the blocks of [0, count) (`block` indices
// each, the last one shorter) on up to threadCount threads. The blocks do
// not depend on the thread count; visit must write only what belongs to its
// block and throw nothing.
template <typename Visit>
void forEachBlock(long long count, int threadCount, Visit visit,
                  long long block = kPassBlock) {
    if (count <= 0) return;
    if (block < 1) block = 1;
    const long long blocks = (count + block - 1) / block;
    const int threads = loopThreads(threadCount, blocks);
    auto run = [&](long long b) {
        const long long begin = b * block;
        visit(begin, std::min(count, begin + block));
    };
    if (threads == 1) {
        for (long long b = 0; b < blocks; ++b) run(b);
        return;
    }
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(static)
#endif
    for (long long b = 0; b < blocks; ++b) run(b);
}

// Whether ok(k) holds for every k in [0, count), tested by up to
// threadCount threads in blocks of `block` indices (a block stops at its
// first failure).
template <typename Ok>
bool allOf(long long count, int threadCount, Ok ok,
           long long block = kPassBlock) {
    std::atomic<bool> all(true);
    forEachBlock(count, threadCount, [&](long long begin, long long end) {
        for (long long k = begin; k < end; ++k)
            if (!ok(k)) {
                all.store(false, std::memory_order_relaxed);
                return;
            }
    }, block);
    return all.load();
}

// Dt := D' (K x n), for products that run better on the transposed layout.
template <typename T>
void transposeInto(const Matrix<T>& D, Matrix<T>& Dt) {
    const int n = D.m();
    const int K = D.n();
    Dt.resize(K, n, false);
    for (int j = 0; j < K; ++j)
        kern::copy<T>(n, D.values + linalg_impl::colOffset(j, n), 1,
                      Dt.values + j, K);
}

// The squared norms of the signals, each formed when a thread asks for it,
// so that no thread forms those of all the signals before the loop: by the
// package's own kernel for the dense and sparse signal matrices (summed in
// order, as the BLAS dot of the containers' norm_2sq_cols), all at once by
// X's own method for any other kind.
template <typename T>
class SignalNorms {
public:
    explicit SignalNorms(const Data<T>& X)
        : dense(dynamic_cast<const Matrix<T>*>(&X)),
          sparse(dynamic_cast<const SpMatrix<T>*>(&X)) {
        if (!dense && !sparse) X.norm_2sq_cols(all);
    }

    T operator()(int j) const {
        if (dense) {
            const int n = dense->m();
            const T* x = dense->values + linalg_impl::colOffset(j, n);
            return kern::dot(n, x, 1, x, 1);
        }
        if (sparse) {
            const T* v = sparse->values + sparse->colBegin[j];
            const int count =
                static_cast<int>(sparse->colEnd[j] - sparse->colBegin[j]);
            return kern::dot(count, v, 1, v, 1);
        }
        return all[j];
    }

private:
    const Matrix<T>* dense;
    const SpMatrix<T>* sparse;
    Vector<T> all;
};

// The correlations D'x of a chunk of signals as one matrix product, by
// the reentrant kernel: every entry is summed over the rows in order,
// however many signals the chunk holds.
template <typename T>
class ChunkCorrelations {
public:
    explicit ChunkCorrelations(const Matrix<T>& D) : D(D) {}

    // block (K x count) := D' X(:, first .. first + count - 1).
    void compute(const Matrix<T>& X, int first, int count,
                 Matrix<T>& block) const {
        kern::crossProduct(D.m(), D.n(), count, D.values,
                           X.values + linalg_impl::colOffset(first, X.m()),
                           block.values);
    }

    // block (K x count) := D' signals, signals n x count.
    void compute(const Matrix<T>& signals, Matrix<T>& block) const {
        kern::crossProduct(D.m(), D.n(), signals.n(), D.values, signals.values,
                           block.values);
    }

private:
    const Matrix<T>& D;
};

// A Gram-type operator seen from worker threads: the columns of a
// precomputed ProdMatrix or of a plain matrix are copied by the reentrant
// kernels, those of a ProdMatrix in computed mode are formed by them too.
// Any other operator is read through its own
// methods, which must then be reentrant.
template <typename T>
class ThreadGram : public AbstractMatrix<T> {
public:
    explicit ThreadGram(const AbstractMatrix<T>& G)
        : source(G), stored(nullptr), left(nullptr), right(nullptr),
          shift(T(0)), rows(G.m()), cols(G.n()) {
        if (const ProdMatrix<T>* p = dynamic_cast<const ProdMatrix<T>*>(&G)) {
            if (p->precomputed) {
                stored = p->product;
            } else {
                left = p->left;
                right = p->right;
                shift = rows == cols ? p->diagShift : T(0);
            }
        } else if (const Matrix<T>* m = dynamic_cast<const Matrix<T>*>(&G)) {
            stored = m;
        }
    }

    int n() const override { return cols; }
    int m() const override { return rows; }

    void copyCol(int i, Vector<T>& x) const override {
        x.resize(rows);
        extract_rawCol(i, x.values);
    }

    void add_rawCol(int i, T* x, T alpha) const override {
        if (!stored && !left) {
            source.add_rawCol(i, x, alpha);
            return;
        }
        for (int r = 0; r < rows; ++r) x[r] += alpha * (*this)(r, i);
    }

    void extract_rawCol(int i, T* x) const override {
        if (stored) {
            kern::copy(rows, stored->values + linalg_impl::colOffset(i, rows),
                       1, x, 1);
        } else if (left) {
            // Sums over the rows in order, as the precomputed product and
            // the block products D'X form them.
            const int len = left->m();
            kern::gemv<T>(CblasTrans, len, rows, T(1), left->values, len,
                          right->values + linalg_impl::colOffset(i, len), 1,
                          T(0), x, 1);
            if (shift != T(0)) x[i] += shift;
        } else {
            source.extract_rawCol(i, x);
        }
    }

    void diag(Vector<T>& d) const override {
        if (rows != cols) return;
        d.resize(rows);
        for (int i = 0; i < rows; ++i) d[i] = (*this)(i, i);
    }

    T operator()(int i, int j) const override {
        if (stored) return stored->values[i + linalg_impl::colOffset(j, rows)];
        if (left) {
            const int len = left->m();
            T v = kern::dot(len, left->values + linalg_impl::colOffset(i, len),
                            1, right->values + linalg_impl::colOffset(j, len),
                            1);
            return i == j ? v + shift : v;
        }
        return source(i, j);
    }

private:
    const AbstractMatrix<T>& source;
    const Matrix<T>* stored;
    const Matrix<T>* left;
    const Matrix<T>* right;
    T shift;
    int rows;
    int cols;
};

}  // namespace solvers

#endif
