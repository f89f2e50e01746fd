/*
 * Gathers the flagged pixels into a compact list of unknowns and solves for their values by
 * preconditioned conjugate gradients. Vectors of the solve hold one entry per unknown; each matrix
 * product scatters such a vector onto a full-size grid, runs the Laplacian over it twice and
 * gathers the result back. The right-hand side is built first on that same grid, which must then
 * be cleared before the first product. The image is written only after the loop ends.
 */
#include "image/biharmonic_fill.h"

#include "solvers/signal_loop.h"

#include <chrono>
#include <cmath>
#include <cstddef>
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

}  // namespace

int biharmonicFill(double* img, int rows, int cols, const bool* missing,
                   double tol, int maxSteps) {
    const std::size_t ld = static_cast<std::size_t>(rows);
    const std::size_t pixels = ld * static_cast<std::size_t>(cols);
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k < pixels; ++k)
        if (missing[k]) at.push_back(k);
    const std::size_t n = at.size();
    if (n == 0) return 0;

    // Grids for the two Laplacian passes; `grid` is zero off the unknowns
    // except when it holds k0.
    std::vector<double> grid(pixels, 0.0), once(pixels), twice(pixels);
    auto apply = [&](const std::vector<double>& x, std::vector<double>& y) {
        for (std::size_t t = 0; t < n; ++t) grid[at[t]] = x[t];
        laplacian(grid, rows, cols, once);
        laplacian(once, rows, cols, twice);
        for (std::size_t t = 0; t < n; ++t) y[t] = twice[at[t]];
    };

    // b = -(L_u' L k0): L is symmetric, so L_u' is the rows of L at the
    // unknowns.
    for (std::size_t k = 0; k < pixels; ++k) grid[k] = missing[k] ? 0.0 : img[k];
    laplacian(grid, rows, cols, once);
    laplacian(once, rows, cols, twice);
    std::vector<double> b(n), x(n), r(n), z(n), p(n), q(n), diag(n);
    for (std::size_t t = 0; t < n; ++t) b[t] = -twice[at[t]];
    // Clears the known pixels: apply overwrites only the unknowns, so values left here would leak
    // into every product.
    std::fill(grid.begin(), grid.end(), 0.0);
    for (std::size_t t = 0; t < n; ++t) {
        const std::size_t k = at[t];
        const int i = static_cast<int>(k % ld);
        const int j = static_cast<int>(k / ld);
        const int d = (i > 0) + (i + 1 < rows) + (j > 0) + (j + 1 < cols);
        // Column k of L holds -d at k and 1 at each of its d neighbours, so its squared length is
        // d * d + d: 20 inside the image, 6 at a corner with two neighbours.
        diag[t] = static_cast<double>(d) * d + d;
        x[t] = img[k];
    }

    double bnorm = 0.0;
    for (std::size_t t = 0; t < n; ++t) bnorm += b[t] * b[t];
    bnorm = std::sqrt(bnorm);
    apply(x, q);
    double rz = 0.0, rr = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        r[t] = b[t] - q[t];
        z[t] = r[t] / diag[t];
        p[t] = z[t];
        rz += r[t] * z[t];
        rr += r[t] * r[t];
    }
    const std::chrono::milliseconds pollEvery(20);
    std::chrono::steady_clock::time_point lastPoll = std::chrono::steady_clock::now();
    int steps = 0;
    int result = -1;
    for (;;) {
        // Tested before the step limit, so a good enough start returns 0 and convergence on the
        // last allowed step still counts.
        if (std::sqrt(rr) <= tol * bnorm) {
            result = steps;
            break;
        }
        if (steps >= maxSteps) break;
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        if (now - lastPoll >= pollEvery) {
            lastPoll = now;
            // Throwing here leaves img as the caller passed it, because the iterate lives in x.
            if (solvers::interruptRequested()) throw solvers::Interrupted();
        }
        apply(p, q);
        double pq = 0.0;
        for (std::size_t t = 0; t < n; ++t) pq += p[t] * q[t];
        // Written as a negation so that a NaN also ends the loop, with result still -1.
        if (!(pq > 0.0)) break;
        const double alpha = rz / pq;
        double rzNext = 0.0;
        rr = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            x[t] += alpha * p[t];
            // The residual is updated from q rather than recomputed, which keeps each step to one
            // matrix product.
            r[t] -= alpha * q[t];
            z[t] = r[t] / diag[t];
            rzNext += r[t] * z[t];
            rr += r[t] * r[t];
        }
        // Needs the previous rz, so it must come before rz is replaced.
        const double beta = rzNext / rz;
        rz = rzNext;
        for (std::size_t t = 0; t < n; ++t) p[t] = z[t] + beta * p[t];
        ++steps;
    }
    for (std::size_t t = 0; t < n; ++t) img[at[t]] = x[t];
    return result;
}

}  // namespace image
