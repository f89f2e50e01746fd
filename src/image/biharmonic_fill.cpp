#include "image/biharmonic_fill.h"

#include "solvers/signal_loop.h"

#include <Eigen/SparseCore>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace image {

namespace {

// out := L v over the whole image.
void laplacian(const std::vector<double>& v, int rows, int cols,
               std::vector<double>& out) {
    const std::size_t ld = static_cast<std::size_t>(rows);
    for (int j = 0; j < cols; ++j) {
        const std::size_t col = static_cast<std::size_t>(j) * ld;
        for (int i = 0; i < rows; ++i) {
            const std::size_t k = col + i;
            double s = 0.0;
            int d = 0;
            if (i > 0) { s += v[k - 1]; ++d; }
            if (i + 1 < rows) { s += v[k + 1]; ++d; }
            if (j > 0) { s += v[k - ld]; ++d; }
            if (j + 1 < cols) { s += v[k + ld]; ++d; }
            // Needs out to be a different array from v, since later pixels still read the old
            // values of earlier ones.
            out[k] = s - d * v[k];
        }
    }
}


// Rows of a symmetric matrix are its columns: the smoother reads rows.
typedef Eigen::SparseMatrix<double, Eigen::RowMajor, int> Sparse;
typedef Eigen::Triplet<double, int> Entry;

// A grid of the hierarchy: its unknowns (flags per pixel, and their
// numbers, -1 at known pixels), the operator on them, and the
// interpolation from the next coarser grid's unknowns.
struct Level {
    int rows = 0, cols = 0;
    std::vector<int> index;
    int count = 0;
    Sparse A, P;
    Eigen::VectorXd diag, x, b, r;
};

// Unknowns of the coarse grid under vertex-centred coarsening: coarse
// pixel (I, J) lies on fine pixel (2I, 2J) and is unknown when that one is.
// The error is zero at known pixels, so interpolating the correction from
// unknown coarse pixels only (the known ones contribute zero) is exact
// there, and P has full column rank (each coarse unknown has its own fine
// pixel with weight 1).
void coarsen(const Level& fine, Level& coarse) {
    coarse.rows = (fine.rows + 1) / 2;
    coarse.cols = (fine.cols + 1) / 2;
    const std::size_t cd = static_cast<std::size_t>(coarse.rows);
    coarse.index.assign(cd * static_cast<std::size_t>(coarse.cols), -1);
    int n = 0;
    for (int J = 0; J < coarse.cols; ++J)
        for (int I = 0; I < coarse.rows; ++I)
            if (fine.index[2 * I + static_cast<std::size_t>(2 * J) * fine.rows] >= 0)
                coarse.index[I + J * cd] = n++;
    coarse.count = n;
}

// The bilinear interpolation from the coarse unknowns to the fine ones
// (along a side: an even pixel takes its coarse pixel, an odd one the mean
// of the two beside it, or the one there is at the far edge).
Sparse interpolation(const Level& fine, const Level& coarse) {
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(fine.count) * 4);
    const std::size_t ld = static_cast<std::size_t>(fine.rows);
    const std::size_t cd = static_cast<std::size_t>(coarse.rows);
    auto along = [](int i, int coarseCount, int* at, double* w) {
        if (i % 2 == 0) {
            at[0] = i / 2;
            w[0] = 1.0;
            return 1;
        }
        at[0] = (i - 1) / 2;
        if ((i + 1) / 2 >= coarseCount) {
            w[0] = 1.0;
            return 1;
        }
        at[1] = (i + 1) / 2;
        w[0] = w[1] = 0.5;
        return 2;
    };
    for (int j = 0; j < fine.cols; ++j)
        for (int i = 0; i < fine.rows; ++i) {
            const int row = fine.index[i + j * ld];
            if (row < 0) continue;
            int ai[2], aj[2];
            double wi[2], wj[2];
            const int ni = along(i, coarse.rows, ai, wi);
            const int nj = along(j, coarse.cols, aj, wj);
            for (int s = 0; s < ni; ++s)
                for (int t = 0; t < nj; ++t) {
                    const int col = coarse.index[ai[s] + aj[t] * cd];
                    if (col >= 0) entries.push_back(Entry(row, col, wi[s] * wj[t]));
                }
        }
    Sparse P(fine.count, coarse.count);
    P.setFromTriplets(entries.begin(), entries.end());
    return P;
}

// One Gauss-Seidel sweep over x for A x = b, forward or backward.
void sweep(const Level& L, Eigen::VectorXd& x, const Eigen::VectorXd& b,
           bool forward) {
    const int n = L.count;
    const int* outer = L.A.outerIndexPtr();
    const int* inner = L.A.innerIndexPtr();
    const double* value = L.A.valuePtr();
    for (int s = 0; s < n; ++s) {
        const int i = forward ? s : n - 1 - s;
        double sum = b[i];
        for (int k = outer[i]; k < outer[i + 1]; ++k)
            if (inner[k] != i) sum -= value[k] * x[inner[k]];
        x[i] = sum / L.diag[i];
    }
}

// The hierarchy of grids of the biharmonic system on the unknowns of a
// mask, and the V-cycle over it (two symmetric Gauss-Seidel sweeps before
// and after each coarse correction, the coarsest grid factorised): a
// symmetric positive definite preconditioner of conjugate gradients, with
// which the steps do not grow with the size of a hole as the diagonal's
// do.
class Multigrid {
public:
    Multigrid(const Sparse& A, const std::vector<int>& index, int rows, int cols) {
        levels_.emplace_back(new Level());
        Level& top = *levels_.back();
        top.rows = rows;
        top.cols = cols;
        top.index = index;
        top.count = static_cast<int>(A.rows());
        top.A = A;
        for (;;) {
            if (solvers::interruptRequested()) throw solvers::Interrupted();
            Level& fine = *levels_.back();
            finish(fine);
            if (fine.count <= kCoarsest) break;
            std::unique_ptr<Level> coarse(new Level());
            coarsen(fine, *coarse);
            // A grid that hardly shrinks (thin holes) is not worth another
            // level: the smoother reaches its error as fast.
            if (coarse->count == 0 || coarse->count > fine.count / 2) break;
            fine.P = interpolation(fine, *coarse);
            Sparse AP = fine.A * fine.P;
            coarse->A = Sparse(fine.P.transpose() * AP);
            levels_.push_back(std::move(coarse));
        }
        Eigen::SparseMatrix<double> bottom(levels_.back()->A);
        coarsest_.compute(bottom);
        if (coarsest_.info() != Eigen::Success)
            throw std::runtime_error("biharmonicFill: the coarsest grid's system is not positive definite");
    }

    // z := the V-cycle applied to r.
    void apply(const Eigen::VectorXd& r, Eigen::VectorXd& z) {
        levels_[0]->b = r;
        cycle(0);
        z = levels_[0]->x;
    }

private:
    static const int kCoarsest = 2000;

    void finish(Level& L) {
        L.diag = L.A.diagonal();
        L.x.resize(L.count);
        L.b.resize(L.count);
        L.r.resize(L.count);
    }

    void cycle(std::size_t l) {
        Level& L = *levels_[l];
        if (l + 1 == levels_.size()) {
            L.x = coarsest_.solve(L.b);
            return;
        }
        L.x.setZero();
        sweep(L, L.x, L.b, true);
        sweep(L, L.x, L.b, false);
        L.r = L.b - L.A * L.x;
        Level& C = *levels_[l + 1];
        C.b = L.P.transpose() * L.r;
        cycle(l + 1);
        L.x += L.P * C.x;
        sweep(L, L.x, L.b, true);
        sweep(L, L.x, L.b, false);
    }

    std::vector<std::unique_ptr<Level>> levels_;
    Eigen::SimplicialLLT<Eigen::SparseMatrix<double>> coarsest_;
};

// The matrix L_u' L_u of the unknowns (numbered by `index`, -1 at known
// pixels): L_u has a row for each pixel that is unknown or next to one.
Sparse normalMatrix(const std::vector<int>& index, int rows, int cols, int n) {
    const std::size_t ld = static_cast<std::size_t>(rows);
    std::vector<Entry> entries;
    entries.reserve(static_cast<std::size_t>(n) * 10);
    int row = 0;
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) {
            const std::size_t k = i + j * ld;
            const bool up = i > 0, down = i + 1 < rows, left = j > 0, right = j + 1 < cols;
            const int self = index[k];
            const int nu = up ? index[k - 1] : -1;
            const int nd = down ? index[k + 1] : -1;
            const int nl = left ? index[k - ld] : -1;
            const int nr = right ? index[k + ld] : -1;
            if (self < 0 && nu < 0 && nd < 0 && nl < 0 && nr < 0) continue;
            if (self >= 0) entries.push_back(Entry(row, self, -static_cast<double>(up + down + left + right)));
            if (nu >= 0) entries.push_back(Entry(row, nu, 1.0));
            if (nd >= 0) entries.push_back(Entry(row, nd, 1.0));
            if (nl >= 0) entries.push_back(Entry(row, nl, 1.0));
            if (nr >= 0) entries.push_back(Entry(row, nr, 1.0));
            ++row;
        }
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> Lu(row, n);
    Lu.setFromTriplets(entries.begin(), entries.end());
    return Sparse(Lu.transpose() * Lu);
}

}  // namespace

int biharmonicFill(double* img, int rows, int cols, const bool* missing,
                   double tol, int maxSteps, bool multigrid) {
    const std::size_t ld = static_cast<std::size_t>(rows);
    const std::size_t pixels = ld * static_cast<std::size_t>(cols);
    std::vector<std::size_t> at;
    std::vector<int> index(pixels, -1);
    for (std::size_t k = 0; k < pixels; ++k)
        if (missing[k]) {
            index[k] = static_cast<int>(at.size());
            at.push_back(k);
        }
    const std::size_t n = at.size();
    if (n == 0) return 0;

    // b = -(L_u' L k0): L is symmetric, so L_u' is the rows of L at the
    // unknowns.
    std::vector<double> grid(pixels, 0.0), once(pixels), twice(pixels);
    for (std::size_t k = 0; k < pixels; ++k) grid[k] = missing[k] ? 0.0 : img[k];
    laplacian(grid, rows, cols, once);
    laplacian(once, rows, cols, twice);
    Eigen::VectorXd b(n), x(n), r(n), z(n), p(n), q(n), diag(n);
    for (std::size_t t = 0; t < n; ++t) b[t] = -twice[at[t]];
    std::fill(grid.begin(), grid.end(), 0.0);
    for (std::size_t t = 0; t < n; ++t) {
        const std::size_t k = at[t];
        const int i = static_cast<int>(k % ld);
        const int j = static_cast<int>(k / ld);
        const int d = (i > 0) + (i + 1 < rows) + (j > 0) + (j + 1 < cols);
        diag[t] = static_cast<double>(d) * d + d;
        x[t] = img[k];
    }

    // Products with L_u' L_u: two passes of the Laplacian over the image
    // for the diagonal's iteration (few steps, no matrix to build), the
    // matrix itself for the multigrid's, which needs it anyway.
    Sparse A;
    std::unique_ptr<Multigrid> cycle;
    if (multigrid) {
        A = normalMatrix(index, rows, cols, static_cast<int>(n));
        cycle.reset(new Multigrid(A, index, rows, cols));
    }
    auto product = [&](const Eigen::VectorXd& v, Eigen::VectorXd& out) {
        if (multigrid) {
            out = A * v;
            return;
        }
        for (std::size_t t = 0; t < n; ++t) grid[at[t]] = v[t];
        laplacian(grid, rows, cols, once);
        laplacian(once, rows, cols, twice);
        for (std::size_t t = 0; t < n; ++t) out[t] = twice[at[t]];
    };
    auto precondition = [&](const Eigen::VectorXd& v, Eigen::VectorXd& out) {
        if (multigrid) cycle->apply(v, out);
        else out = v.cwiseQuotient(diag);
    };

    const double bnorm = b.norm();
    product(x, q);
    r = b - q;
    precondition(r, z);
    p = z;
    double rz = r.dot(z), rr = r.squaredNorm();
    const std::chrono::milliseconds pollEvery(20);
    std::chrono::steady_clock::time_point lastPoll = std::chrono::steady_clock::now();
    int steps = 0;
    int result = -1;
    for (;;) {
        if (std::sqrt(rr) <= tol * bnorm) {
            result = steps;
            break;
        }
        if (steps >= maxSteps) break;
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        if (now - lastPoll >= pollEvery) {
            lastPoll = now;
            if (solvers::interruptRequested()) throw solvers::Interrupted();
        }
        product(p, q);
        const double pq = p.dot(q);
        if (!(pq > 0.0)) break;
        const double alpha = rz / pq;
        x += alpha * p;
        r -= alpha * q;
        rr = r.squaredNorm();
        precondition(r, z);
        const double rzNext = r.dot(z);
        const double beta = rzNext / rz;
        rz = rzNext;
        p = z + beta * p;
        ++steps;
    }
    for (std::size_t t = 0; t < n; ++t) img[at[t]] = x[t];
    return result;
}

}  // namespace image
