// Dictionary updates of the two learning methods, on column-major arrays:
//
// - ksvdUpdate: one K-SVD sweep over the atoms for fixed supports. Each atom
//   in turn, with the signals that use it, is replaced by the leading
//   singular pair of the residual restricted to those signals (the atom's
//   own contribution added back), found by a few steps of the power method
//   started from the current coefficients; every step is an exact
//   alternating least-squares step, so the squared residual never grows.
//   Atoms no signal uses, and atoms that nearly repeat an earlier one, are
//   replaced after the sweep by the training signals with the largest
//   squared residual, normalised.
// - onlineUpdate: one mini-batch of online dictionary learning. The
//   sufficient statistics A = sum a a' and B = sum x a' are discounted and
//   the batch added, then one pass of block-coordinate descent over the
//   atoms minimises 1/2 tr(D'DA) - tr(D'B) atom by atom, each atom projected
//   onto the unit ball. Atoms with (almost) no weight in A are restarted
//   from signals of the batch.
//
// Both ask the host between atoms (and between power steps), at most every
// 20 ms on the calling thread, whether to stop, and throw Interrupted if so.
//
// Codes come in compressed-column form (atoms by signals, 0-based). Nothing
// here knows R; the work is plain loops, so no external library runs on a
// worker thread. Signals are split over threads only where each one is
// computed on its own (residuals), and the atom sweeps are serial, so the
// results are the same for any thread count.
#ifndef TARVO_SOLVERS_DICTIONARY_H
#define TARVO_SOLVERS_DICTIONARY_H

#include <cstddef>
#include <vector>

namespace solvers {

// Sparse codes of M signals over K atoms: the values of column j are at
// positions colBegin[j] .. colBegin[j + 1] - 1, with their atoms in rowIndex.
struct SparseCodes {
    int K;
    int M;
    const int* colBegin;
    const int* rowIndex;
};

// Throws std::invalid_argument with a message when the arrays do not form
// valid codes (column starts not rising from 0 to nnz, an atom out of range
// or twice in one column).
void checkCodes(const SparseCodes& codes, std::size_t nnz);

// The most power steps per atom a sweep takes: the method converges
// geometrically, so more only burns time.
const int kMaxPowerSteps = 1000;

struct KsvdResult {
    double residual;            // squared Frobenius norm of X - DA after the sweep
    std::vector<int> replaced;  // atoms replaced by signals, ascending, 0-based
};

// X: n x M signals; D: n x K unit-norm atoms, updated in place; values: the
// code values, updated in place (the supports stay). fixed[k] != 0 keeps atom
// k as it is (its coefficients are still refitted, and it is never
// replaced). powerSteps >= 1. An atom whose |inner product| with an earlier
// atom exceeds `duplicate` (1 or more: never), and an atom used by fewer than
// fewUsers signals, are replaced too.
KsvdResult ksvdUpdate(int n, const double* X, double* D,
                      const SparseCodes& codes, double* values,
                      const int* fixed, int powerSteps, double duplicate,
                      int fewUsers, int threads);

struct OnlineResult {
    double halfRss;             // 1/2 |X - DA|^2 of the batch before the update
    std::vector<int> restarted; // atoms restarted from signals, 0-based
};

// X: n x b batch; D: n x K, A: K x K, B: n x K, all updated in place; beta
// the discount of the past statistics; candidates: a permutation of the batch
// columns (0-based), the order in which restarted atoms take signals.
OnlineResult onlineUpdate(int n, const double* X, double* D, double* A,
                          double* B, const SparseCodes& codes,
                          const double* values, double beta, const int* fixed,
                          const int* candidates);

}  // namespace solvers

#endif
