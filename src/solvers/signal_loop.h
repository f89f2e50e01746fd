// The loop every solver driver runs over its signals: fixed chunks of
// signals, spread over threads, with the correlations D'x of a chunk
// computed as one matrix product. Between rounds of chunks the calling
// thread asks the host (through a hook the interface layer installs) whether
// the user wants the call stopped; no host call happens inside a parallel
// region, and every thread has finished when the loop returns or throws.
//
// Chunk boundaries do not depend on the thread count and every signal is
// solved from its own data only, so results are the same for any number of
// threads.
#ifndef TARVO_SOLVERS_SIGNAL_LOOP_H
#define TARVO_SOLVERS_SIGNAL_LOOP_H

#include "../linalg/linalg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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
// chunk, small enough that a round of chunks ends well within a second.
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

// Runs solveChunk(work, first, count) for every chunk of the M signals.
// makeWork() returns a new workspace, owned by the loop from then on; one is
// made per thread on the calling thread before any thread starts (so a
// failed allocation is an ordinary exception). An
// exception inside a chunk is kept and rethrown on the calling thread once
// every thread has stopped; an interrupt throws Interrupted the same way.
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
    std::atomic<bool> failed(false);
    // A round gives each thread a few chunks; between rounds the host is
    // asked, at most every 20 ms so that cheap signals do not pay for it.
    const long long perRound = 2LL * threads;
    const std::chrono::milliseconds pollEvery(20);
    std::chrono::steady_clock::time_point lastPoll =
        std::chrono::steady_clock::now() - pollEvery;
    for (long long start = 0; start < chunks; start += perRound) {
        const std::chrono::steady_clock::time_point now =
            std::chrono::steady_clock::now();
        if (now - lastPoll >= pollEvery) {
            lastPoll = now;
            if (interruptRequested()) throw Interrupted();
        }
        const long long end = std::min(chunks, start + perRound);
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
#endif
        for (long long c = start; c < end; ++c) {
            int t = 0;
#ifdef _OPENMP
            t = omp_get_thread_num();
#endif
            if (failed.load(std::memory_order_relaxed)) continue;
            const long long first = c * kChunkSignals;
            const int count = static_cast<int>(
                std::min<long long>(kChunkSignals, M - first));
            try {
                solveChunk(*works[static_cast<std::size_t>(t)],
                           static_cast<int>(first), count);
            } catch (...) {
                if (!errors[static_cast<std::size_t>(t)])
                    errors[static_cast<std::size_t>(t)] =
                        std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
        for (std::size_t t = 0; t < errors.size(); ++t)
            if (errors[t]) std::rethrow_exception(errors[t]);
    }
}

// Dt := D' (K x n), for products that run better on the transposed layout.
template <typename T>
void transposeInto(const Matrix<T>& D, Matrix<T>& Dt) {
    const int n = D.m();
    const int K = D.n();
    Dt.resize(K, n, false);
    for (int j = 0; j < K; ++j)
        cblas_copy<T>(n, D.values + linalg_impl::colOffset(j, n), 1,
                      Dt.values + j, K);
}

// The correlations D'x of a chunk of signals as one matrix product. Every
// entry is summed over the rows in the same order as D'x computed column by
// column. A transposed copy Dt = D' makes the product Dt X(:, chunk) run in
// the efficient (axpy) shape of the library's gemm; past 64 MiB the copy
// is not worth its memory and D' X(:, chunk) is formed from D itself.
template <typename T>
class ChunkCorrelations {
public:
    explicit ChunkCorrelations(const Matrix<T>& D) : D(D) {
        const std::size_t bytes = static_cast<std::size_t>(D.m()) *
                                  static_cast<std::size_t>(D.n()) * sizeof(T);
        transposed = bytes <= (static_cast<std::size_t>(64) << 20);
        if (transposed) transposeInto(D, Dt);
    }

    // block (K x count) := D' X(:, first .. first + count - 1).
    void compute(const Matrix<T>& X, int first, int count,
                 Matrix<T>& block) const {
        const int n = X.m();
        Matrix<T> columns(X.values + linalg_impl::colOffset(first, n), n,
                          count);
        compute(columns, block);
    }

    // block (K x count) := D' signals, signals n x count.
    void compute(const Matrix<T>& signals, Matrix<T>& block) const {
        if (transposed)
            Dt.mult(signals, block, false, false, T(1), T(0));
        else
            D.mult(signals, block, true, false, T(1), T(0));
    }

private:
    const Matrix<T>& D;
    bool transposed;
    Matrix<T> Dt;
};

}  // namespace solvers

#endif
