#include "solvers/dictionary.h"
#include "solvers/signal_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace solvers {

namespace {

inline std::size_t offset(int col, int rows) {
    return static_cast<std::size_t>(col) * static_cast<std::size_t>(rows);
}

double dot(int n, const double* x, const double* y) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += x[i] * y[i];
    return s;
}

// sqrt(x'x) without overflow or underflow of the squares: measured again
// relative to the largest |x_i| when the plain sum leaves the safe range.
double norm2(int n, const double* x) {
    const double plain = std::sqrt(dot(n, x, x));
    if (plain > 1e-150 && plain < 1e150) return plain;
    double top = 0;
    for (int i = 0; i < n; ++i) top = std::max(top, std::fabs(x[i]));
    if (!(top > 0) || !std::isfinite(top)) return top;
    double s = 0;
    for (int i = 0; i < n; ++i) s += (x[i] / top) * (x[i] / top);
    return top * std::sqrt(s);
}

// Asks the host, at most every 20 ms and on the calling thread only,
// whether to stop; throws Interrupted if so. Everything the updates hold is
// in vectors, released as the exception passes.
class InterruptPoll {
public:
    InterruptPoll()
        : every(20), last(std::chrono::steady_clock::now() - every) {}
    void operator()() {
        const std::chrono::steady_clock::time_point now =
            std::chrono::steady_clock::now();
        if (now - last < every) return;
        last = now;
        if (interruptRequested()) throw Interrupted();
    }

private:
    std::chrono::milliseconds every;
    std::chrono::steady_clock::time_point last;
};

// E := X - D A, and sq[j] := |E(:, j)|^2; columns split over threads, each
// computed from its own data only.
void residuals(int n, const double* X, const double* D,
               const SparseCodes& codes, const double* values, double* E,
               double* sq, int threadCount) {
    const int M = codes.M;
    const int threads = loopThreads(threadCount, M);
    (void)threads;
#ifdef _OPENMP
#pragma omp parallel for num_threads(threads) schedule(static)
#endif
    for (int j = 0; j < M; ++j) {
        double* e = E + offset(j, n);
        const double* x = X + offset(j, n);
        for (int i = 0; i < n; ++i) e[i] = x[i];
        for (int p = codes.colBegin[j]; p < codes.colBegin[j + 1]; ++p) {
            const double a = values[p];
            const double* d = D + offset(codes.rowIndex[p], n);
            for (int i = 0; i < n; ++i) e[i] -= a * d[i];
        }
        if (sq) sq[j] = dot(n, e, e);
    }
}

}  // namespace

void checkCodes(const SparseCodes& codes, std::size_t nnz) {
    if (codes.K < 0 || codes.M < 0)
        throw std::invalid_argument("codes: negative dimensions");
    if (codes.colBegin[0] != 0 ||
        static_cast<std::size_t>(codes.colBegin[codes.M]) != nnz)
        throw std::invalid_argument(
            "codes: the column starts must run from 0 to the number of values");
    for (int j = 0; j < codes.M; ++j)
        if (codes.colBegin[j + 1] < codes.colBegin[j])
            throw std::invalid_argument("codes: the column starts must not decrease");
    for (std::size_t p = 0; p < nnz; ++p)
        if (codes.rowIndex[p] < 0 || codes.rowIndex[p] >= codes.K)
            throw std::invalid_argument("codes: an atom index is out of range");
    // An atom twice in one signal's code would be updated as two users.
    std::vector<int> seenIn(static_cast<std::size_t>(codes.K), -1);
    for (int j = 0; j < codes.M; ++j)
        for (int p = codes.colBegin[j]; p < codes.colBegin[j + 1]; ++p) {
            int& seen = seenIn[codes.rowIndex[p]];
            if (seen == j)
                throw std::invalid_argument(
                    "codes: an atom appears twice in the code of one signal");
            seen = j;
        }
}

KsvdResult ksvdUpdate(int n, const double* X, double* D,
                      const SparseCodes& codes, double* values,
                      const int* fixed, int powerSteps, double duplicate,
                      int fewUsers, int threads) {
    const int K = codes.K;
    const int M = codes.M;
    const std::size_t nnz = static_cast<std::size_t>(codes.colBegin[M]);
    KsvdResult result;
    result.residual = 0;

    // Every workspace is sized once here; the sweep allocates nothing.
    std::vector<double> E(offset(M, n));
    std::vector<double> sq(static_cast<std::size_t>(M));
    residuals(n, X, D, codes, values, E.data(), nullptr, threads);

    // The users of every atom, in signal order: their signals and the
    // positions of their values (a counting sort of the codes by atom).
    std::vector<int> userBegin(static_cast<std::size_t>(K) + 1, 0);
    for (std::size_t p = 0; p < nnz; ++p) ++userBegin[codes.rowIndex[p] + 1];
    for (int k = 0; k < K; ++k) userBegin[k + 1] += userBegin[k];
    std::vector<int> userSignal(nnz), userPos(nnz);
    {
        std::vector<int> next(userBegin.begin(), userBegin.end() - 1);
        for (int j = 0; j < M; ++j)
            for (int p = codes.colBegin[j]; p < codes.colBegin[j + 1]; ++p) {
                const int slot = next[codes.rowIndex[p]]++;
                userSignal[slot] = j;
                userPos[slot] = p;
            }
    }
    int mostUsers = 0;
    for (int k = 0; k < K; ++k)
        mostUsers = std::max(mostUsers, userBegin[k + 1] - userBegin[k]);
    std::vector<double> old(static_cast<std::size_t>(mostUsers));
    std::vector<double> g(static_cast<std::size_t>(mostUsers));
    std::vector<double> dOld(static_cast<std::size_t>(n));
    std::vector<double> w(static_cast<std::size_t>(n));
    std::vector<int> unused;
    InterruptPoll poll;

    for (int k = 0; k < K; ++k) {
        poll();
        const int first = userBegin[k];
        const int count = userBegin[k + 1] - first;
        double* d = D + offset(k, n);
        if (count == 0 || count < fewUsers) {
            if (!fixed[k]) unused.push_back(k);
            if (count == 0) continue;
        }
        for (int u = 0; u < count; ++u) old[u] = g[u] = values[userPos[first + u]];
        std::copy(d, d + n, dOld.begin());
        const double dd = dot(n, d, d);
        // The restricted residual is F = E(:, users) + dOld old'. Products
        // with F are formed from E and the rank-one term, never F itself.
        // g := F' d for the current d (a refit of the coefficients).
        auto refit = [&]() {
            const double c = dot(n, dOld.data(), d);
            for (int u = 0; u < count; ++u)
                g[u] = dot(n, E.data() + offset(userSignal[first + u], n), d) +
                       old[u] * c;
        };
        if (fixed[k]) {
            // Best coefficients for the atom as it is: g = F'd / |d|^2.
            refit();
            for (int u = 0; u < count; ++u) g[u] /= dd;
        } else {
            for (int step = 0; step < powerSteps; ++step) {
                poll();
                // w := F g; the best unit atom for these coefficients.
                double c = 0;
                for (int u = 0; u < count; ++u) c += old[u] * g[u];
                for (int i = 0; i < n; ++i) w[i] = dOld[i] * c;
                for (int u = 0; u < count; ++u) {
                    const double* e = E.data() + offset(userSignal[first + u], n);
                    const double gu = g[u];
                    for (int i = 0; i < n; ++i) w[i] += e[i] * gu;
                }
                const double norm = norm2(n, w.data());
                // F g = 0: F is zero on these signals; keep the atom and its
                // (then optimal) coefficients.
                if (!(norm > 0)) break;
                for (int i = 0; i < n; ++i) d[i] = w[i] / norm;
                refit();
            }
        }
        // E(:, users) := F - d g'.
        for (int u = 0; u < count; ++u) {
            double* e = E.data() + offset(userSignal[first + u], n);
            const double a = old[u];
            const double b = g[u];
            for (int i = 0; i < n; ++i) e[i] += dOld[i] * a - d[i] * b;
            values[userPos[first + u]] = b;
        }
    }

    // The residual from scratch, so that the figure reported is that of the
    // returned atoms and codes and carries no rounding of the updates.
    residuals(n, X, D, codes, values, E.data(), sq.data(), threads);
    for (int j = 0; j < M; ++j) result.residual += sq[j];

    // An atom almost equal (up to sign) to an earlier one adds nothing to
    // the codes but the choice between the two; it is freed like an unused
    // one. Fixed atoms are never freed, and an atom freed here is not
    // compared again.
    if (duplicate < 1) {
        std::vector<char> freed(static_cast<std::size_t>(K), 0);
        for (int k : unused) freed[k] = 1;
        for (int k = 1; k < K; ++k) {
            if (fixed[k] || freed[k]) continue;
            const double* d = D + offset(k, n);
            for (int l = 0; l < k; ++l) {
                if (freed[l]) continue;
                if (std::fabs(dot(n, d, D + offset(l, n))) > duplicate) {
                    freed[k] = 1;
                    break;
                }
            }
        }
        unused.clear();
        for (int k = 0; k < K; ++k)
            if (freed[k]) unused.push_back(k);
    }

    // Unused atoms take the worst-represented signals, largest squared
    // residual first (ties to the lower signal index); a signal represented
    // exactly is never taken, and an atom with no such signal left stays.
    if (!unused.empty()) {
        std::vector<int> order(static_cast<std::size_t>(M));
        for (int j = 0; j < M; ++j) order[j] = j;
        const std::size_t take = std::min(order.size(), unused.size());
        std::partial_sort(order.begin(), order.begin() + take, order.end(),
                          [&](int a, int b) {
                              return sq[a] > sq[b] || (sq[a] == sq[b] && a < b);
                          });
        std::size_t next = 0;
        for (int k : unused) {
            if (next >= take || !(sq[order[next]] > 0)) break;
            const double* x = X + offset(order[next++], n);
            const double norm = norm2(n, x);
            double* d = D + offset(k, n);
            for (int i = 0; i < n; ++i) d[i] = x[i] / norm;
            result.replaced.push_back(k);
        }
    }
    return result;
}

OnlineResult onlineUpdate(int n, const double* X, double* D, double* A,
                          double* B, const SparseCodes& codes,
                          const double* values, double beta, const int* fixed,
                          const int* candidates) {
    const int K = codes.K;
    const int b = codes.M;
    const std::size_t KK = offset(K, K);
    const std::size_t nK = offset(K, n);
    OnlineResult result;
    result.halfRss = 0;
    InterruptPoll poll;

    // The batch's residual under the dictionary that coded it.
    {
        std::vector<double> e(static_cast<std::size_t>(n));
        for (int j = 0; j < b; ++j) {
            poll();
            const double* x = X + offset(j, n);
            for (int i = 0; i < n; ++i) e[i] = x[i];
            for (int p = codes.colBegin[j]; p < codes.colBegin[j + 1]; ++p) {
                const double* d = D + offset(codes.rowIndex[p], n);
                for (int i = 0; i < n; ++i) e[i] -= values[p] * d[i];
            }
            result.halfRss += 0.5 * dot(n, e.data(), e.data());
        }
    }

    for (std::size_t p = 0; p < KK; ++p) A[p] *= beta;
    for (std::size_t p = 0; p < nK; ++p) B[p] *= beta;
    for (int j = 0; j < b; ++j) {
        poll();
        const double* x = X + offset(j, n);
        const int lo = codes.colBegin[j];
        const int hi = codes.colBegin[j + 1];
        for (int p = lo; p < hi; ++p) {
            const int r = codes.rowIndex[p];
            const double v = values[p];
            double* Ar = A + offset(r, K);
            for (int q = lo; q < hi; ++q) Ar[codes.rowIndex[q]] += v * values[q];
            double* Br = B + offset(r, n);
            for (int i = 0; i < n; ++i) Br[i] += v * x[i];
        }
    }

    double largest = 0;
    for (int k = 0; k < K; ++k) largest = std::max(largest, A[offset(k, K) + k]);
    // An atom whose weight is below this share of the largest takes no part
    // in the codes any more; its update would divide by (almost) zero.
    const double dead = 1e-6 * largest;
    std::vector<double> u(static_cast<std::size_t>(n));
    int next = 0;
    auto restart = [&](int k) {
        double* d = D + offset(k, n);
        while (next < b) {
            const double* x = X + offset(candidates[next++], n);
            const double norm = norm2(n, x);
            if (norm > 0) {
                for (int i = 0; i < n; ++i) d[i] = x[i] / norm;
                result.restarted.push_back(k);
                return;
            }
        }
    };
    for (int k = 0; k < K; ++k) {
        poll();
        if (fixed[k]) continue;
        const double* Ak = A + offset(k, K);
        const double akk = Ak[k];
        if (!(akk > dead)) {
            restart(k);
            continue;
        }
        // u := d_k + (b_k - D a_k) / A_kk, with the atoms updated so far.
        double* d = D + offset(k, n);
        const double* Bk = B + offset(k, n);
        for (int i = 0; i < n; ++i) u[i] = Bk[i];
        for (int l = 0; l < K; ++l) {
            const double a = Ak[l];
            if (a == 0) continue;
            const double* dl = D + offset(l, n);
            for (int i = 0; i < n; ++i) u[i] -= dl[i] * a;
        }
        for (int i = 0; i < n; ++i) u[i] = d[i] + u[i] / akk;
        const double norm = norm2(n, u.data());
        if (!(norm > 1e-12)) {
            restart(k);
            continue;
        }
        const double scale = norm > 1 ? 1 / norm : 1;
        for (int i = 0; i < n; ++i) d[i] = u[i] * scale;
    }
    return result;
}

}  // namespace solvers
