// The sparse codes of a loop over signals, gathered chunk by chunk by the
// threads that solve them. Each thread solves a chunk into a small slot
// table of its own (slot t of a signal holds an atom, -1 for none, and its
// coefficient), then moves the codes, rows ascending, to the end of its own
// compact store. Once the loop is over, the column starts come from the
// entry counts of the chunks, and the threads copy the chunks side by side
// into the K x M result. So nothing in proportion to the signals is set up
// or packed by one thread alone, the memory held is that of the codes
// themselves (not of a slot for every possible atom of every signal), and
// no two threads write to the same store.
//
// The result does not depend on the thread count: every column holds its
// signal's atoms, in ascending order, whichever thread solved it.
#ifndef TARVO_SOLVERS_CHUNK_CODES_H
#define TARVO_SOLVERS_CHUNK_CODES_H

#include "../linalg/linalg.h"
#include "signal_loop.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace solvers {

// The codes of the chunks one thread has solved, chunk after chunk: rows
// and values of every column, and the entry count of every column.
template <typename T>
struct CodeStore {
    std::vector<int> rows;
    std::vector<T> values;
    std::vector<int> counts;
};

// The slot table of one thread for the signals of a chunk, and the store
// its codes move to (owned by the CodeChunks of the call, so that it
// outlives the thread's workspace).
template <typename T>
struct ChunkSlots {
    ChunkSlots(int L, CodeStore<T>* store)
        : slotCount(L), coef(L, kChunkSignals), slots(L, kChunkSignals),
          store(store) {}

    // Every slot of the first count signals empty, their coefficients 0.
    void clear(int count) {
        const std::size_t used = static_cast<std::size_t>(slotCount) * count;
        std::fill(slots.values, slots.values + used, -1);
        std::fill(coef.values, coef.values + used, T(0));
    }
    // The slots and coefficients of signal c of the chunk.
    void view(int c, Vector<int>& s, Vector<T>& v) {
        slots.viewCol(c, s);
        coef.viewCol(c, v);
    }

    int slotCount;
    Matrix<T> coef;
    Matrix<int> slots;
    CodeStore<T>* store;
};

// A thread's workspace for a solver, with its slot table.
template <typename Work, typename T>
struct SlottedWork {
    SlottedWork(Work* solverWork, int L, CodeStore<T>* store)
        : work(solverWork), out(L, store) {}
    std::unique_ptr<Work> work;
    ChunkSlots<T> out;
};

template <typename T>
class CodeChunks {
public:
    explicit CodeChunks(int M)
        : M(M),
          records(static_cast<std::size_t>(
              M <= 0 ? 0 : (static_cast<long long>(M) + kChunkSignals - 1) /
                               kChunkSignals)) {}

    // A store for the codes of one thread, made on the calling thread
    // (with the thread's workspace) and kept until the result is filled.
    CodeStore<T>* newStore() {
        stores.push_back(std::unique_ptr<CodeStore<T> >(new CodeStore<T>()));
        return stores.back().get();
    }

    // Moves the codes of the chunk whose signals start at first (count of
    // them, solved into s's table) to s's store: each signal's slots up to
    // its first -1, rows ascending.
    void keep(ChunkSlots<T>& s, int first, int count) {
        keep(s.slots.values, s.coef.values, s.slotCount, *s.store, first,
             count);
    }

    // The same from a slot table with L slots per signal and a column per
    // signal of the chunk, at slotTable and coefTable.
    void keep(const int* slotTable, const T* coefTable, int L,
              CodeStore<T>& store, int first, int count) {
        int entries = 0;
        for (int c = 0; c < count; ++c) {
            const int* sl = slotTable + linalg_impl::colOffset(c, L);
            int t = 0;
            while (t < L && sl[t] != -1) ++t;
            entries += t;
        }
        Record& r = records[static_cast<std::size_t>(first / kChunkSignals)];
        r.owner = &store;
        r.entryOffset = store.rows.size();
        r.countOffset = store.counts.size();
        r.entries = entries;
        grow(store.rows, entries);
        grow(store.values, entries);
        grow(store.counts, count);
        int* rows = store.rows.data() + r.entryOffset;
        T* values = store.values.data() + r.entryOffset;
        int* counts = store.counts.data() + r.countOffset;
        int pos = 0;
        for (int c = 0; c < count; ++c) {
            const int* sl = slotTable + linalg_impl::colOffset(c, L);
            const T* cf = coefTable + linalg_impl::colOffset(c, L);
            const int start = pos;
            for (int t = 0; t < L && sl[t] != -1; ++t) {
                rows[pos] = sl[t];
                values[pos] = cf[t];
                ++pos;
            }
            sortByIndex(rows, values, start, pos - 1);
            counts[c] = pos - start;
        }
    }

    // codes := the K x M result, by threadCount threads; a chunk never kept
    // gives empty columns.
    void fill(SpMatrix<T>& codes, int K, int threadCount) const {
        const long long chunks = static_cast<long long>(records.size());
        std::vector<long long> start(records.size() + 1, 0);
        for (long long c = 0; c < chunks; ++c)
            start[c + 1] = start[c] + records[c].entries;
        if (start[chunks] > INT_MAX) throw std::bad_alloc();
        codes.resize(K, M < 0 ? 0 : M, static_cast<int>(start[chunks]));
        if (chunks == 0) return;
        auto copyChunk = [&](long long c) {
            const Record& r = records[static_cast<std::size_t>(c)];
            const int first = static_cast<int>(c * kChunkSignals);
            const int count = static_cast<int>(
                std::min<long long>(kChunkSignals, M - first));
            int pos = static_cast<int>(start[c]);
            if (!r.owner) {
                for (int j = 0; j < count; ++j) codes.colEnd[first + j] = pos;
                return;
            }
            std::copy(r.owner->rows.begin() + r.entryOffset,
                      r.owner->rows.begin() + r.entryOffset + r.entries,
                      codes.rowIndices + pos);
            std::copy(r.owner->values.begin() + r.entryOffset,
                      r.owner->values.begin() + r.entryOffset + r.entries,
                      codes.values + pos);
            const int* counts = r.owner->counts.data() + r.countOffset;
            for (int j = 0; j < count; ++j) {
                pos += counts[j];
                codes.colEnd[first + j] = pos;
            }
        };
        codes.colBegin[0] = 0;
        forEachBlock(chunks, threadCount, [&](long long begin, long long end) {
            for (long long c = begin; c < end; ++c) copyChunk(c);
        }, 1);
    }

private:
    struct Record {
        const CodeStore<T>* owner = nullptr;
        std::size_t entryOffset = 0;
        std::size_t countOffset = 0;
        int entries = 0;
    };

    // Room for more elements at the end of a store; its capacity at least
    // doubles, so a thread's store is reallocated a few times in all.
    template <typename V>
    static void grow(std::vector<V>& store, int more) {
        const std::size_t size = store.size() + static_cast<std::size_t>(more);
        if (size > store.capacity())
            store.reserve(std::max(size, 2 * store.capacity()));
        store.resize(size);
    }

    int M;
    std::vector<Record> records;
    std::vector<std::unique_ptr<CodeStore<T> > > stores;
};

}  // namespace solvers

#endif
