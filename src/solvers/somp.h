// Simultaneous orthogonal matching pursuit: signals coded in groups, every
// signal of a group on one support shared by the group. Two layers: the core
// sompGroup (one group, from its signals, the dictionary and its Gram
// matrix, all work in a workspace made once) and the driver sompGroups
// (groups spread over threads, results in one table per group).
#ifndef TARVO_SOLVERS_SOMP_H
#define TARVO_SOLVERS_SOMP_H

#include <limits>
#include <vector>

// The core's storage, sized once for groups of at most maxSignals signals
// of n entries over K atoms, and supports of at most min(L, n, K) atoms.
// One workspace serves one thread; sompGroup allocates nothing.
struct SompWorkspace {
    SompWorkspace(int n, int K, int L, int maxSignals);

    int n, K;
    int maxAtoms;    // min(L, n, K): the largest support
    int maxSignals;  // the largest group
    // K x maxSignals: D'r_j, r_j the current residual of signal j.
    std::vector<double> corr;
    // K x maxAtoms: column t is D'u_t, u_t the t-th orthonormal direction of
    // the support (u_t = sum_s basis(s, t) d_support[s]).
    std::vector<double> proj;
    // maxAtoms x maxAtoms, upper triangular: the inverse transpose of the
    // Cholesky factor of the support's Gram matrix.
    std::vector<double> basis;
    // maxAtoms x maxSignals: u_t'x_j, the coordinates of every signal on
    // the orthonormal directions.
    std::vector<double> coords;
    std::vector<double> residual;  // maxSignals: |r_j|^2
    std::vector<double> scores;    // K: sum_j (d_q'r_j)^2
    std::vector<double> spare;     // K: scores not wanted
    std::vector<double> row;       // maxAtoms: the new row of the factor
};

// Simultaneous OMP of one group of m signals over a dictionary with
// unit-norm atoms: one support shared by the group; each step adds the atom
// with the largest sum over the group of squared correlations with the
// residuals (ties: the lowest index), then least squares of every signal on
// the support (Cholesky of the support's Gram, updated one atom at a time).
// X: n x m column-major; D: n x K column-major; G: K x K = D'D column-major
// (required). Stops before adding an atom when (1/m) sum_j |r_j|^2 <= eps,
// or at L atoms, or when the best score is 0 (or rounding of the group's
// energy: an exact fit) or the new atom is (numerically) dependent on the
// support. On return support[0..s) holds the atoms in the order chosen and
// coef (s x m column-major, row k for atom support[k]) their coefficients;
// returns s. support and coef need room for min(L, n, K) and
// min(L, n, K) * m values. Throws std::invalid_argument when the group does
// not fit the workspace (n, K or m above its sizes).
//
// With epsEach finite, the pursuit does not stop at eps while a signal's
// own squared residual |r_j|^2 is above epsEach: detail that one signal of
// the group holds, too faint to move the group's mean, is coded too.
int sompGroup(const double* X, int n, int m, const double* D, const double* G,
              int K, int L, double eps, SompWorkspace& ws, int* support,
              double* coef,
              double epsEach = std::numeric_limits<double>::infinity());

// The groups of the M signals of X (n x M) as lists of columns: the
// signals of group g are members[start[g] .. start[g + 1]), ascending.
struct SompGroups {
    std::vector<int> start;    // groups + 1 entries
    std::vector<int> members;  // M entries
    int count() const { return static_cast<int>(start.size()) - 1; }
    int largest() const;
};

// Makes the lists from one 0-based group per signal (each in [0, groups)).
SompGroups sompGroupsOf(const int* group, int M, int groups);

// Codes every group of X over D (n x K, unit-norm atoms, G = D'D). L and
// eps point at one value, or one per group when the matching flag is set.
// Group g's support goes to support[g * Lmax ..] and its size to sizes[g];
// the coefficients of its signals, a size x m_g table, to
// coef[Lmax * start[g] ..], Lmax = min(max L, n, K). Groups are spread
// over threadCount threads, in fixed chunks, so the result does not depend
// on it; the host is asked between chunks whether to stop.
void sompGroups(const double* X, int n, const double* D, const double* G,
                int K, const SompGroups& groups, const int* L, bool perGroupL,
                const double* eps, bool perGroupEps, int threadCount, int Lmax,
                std::vector<int>& support, std::vector<int>& sizes,
                std::vector<double>& coef);

#endif
