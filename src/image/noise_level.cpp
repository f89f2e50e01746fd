#include "image/noise_level.h"

#include "solvers/signal_loop.h"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>

namespace image {

namespace {

// Patches gathered per product: enough for an efficient rank update.
const int kGather = 256;

// The patch grid: corners every `step` pixels, counted down first.
struct Grid {
    int size, step, down, across;
    std::size_t ld;
    long long count() const { return static_cast<long long>(down) * across; }
    std::size_t offset(long long k) const {
        const long long r = (k % down) * step;
        const long long c = (k / down) * step;
        return static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * ld;
    }
};

// Patches are handed to the signal loop in units, 32 units to a chunk; the
// unit grows with the image so that there are at most kMaxChunks chunks,
// each holding its own n x n sum.
const long long kMaxChunks = 256;

struct Units {
    long long per;    // patches per unit
    int count;        // units
    long long chunk;  // patches per chunk
};

Units unitsFor(long long patches) {
    const long long perChunk = std::max<long long>(
        static_cast<long long>(solvers::kChunkSignals) * 32,
        (patches + kMaxChunks - 1) / kMaxChunks);
    Units u;
    u.per = (perChunk + solvers::kChunkSignals - 1) / solvers::kChunkSignals;
    u.chunk = u.per * solvers::kChunkSignals;
    u.count = static_cast<int>((patches + u.per - 1) / u.per);
    return u;
}

struct Gather {
    explicit Gather(int n) : X(n, kGather) {}
    Eigen::MatrixXd X;
};

// Sum of squared differences between vertically and horizontally adjacent
// pixels of the patch at p.
double texture(const double* p, int size, std::size_t ld) {
    double s = 0.0;
    for (int j = 0; j < size; ++j) {
        const double* col = p + static_cast<std::size_t>(j) * ld;
        for (int i = 1; i < size; ++i) {
            const double d = col[i] - col[i - 1];
            s += d * d;
        }
        if (j + 1 < size) {
            const double* next = col + ld;
            for (int i = 0; i < size; ++i) {
                const double d = next[i] - col[i];
                s += d * d;
            }
        }
    }
    return s;
}

}  // namespace

double tailMean(const std::vector<double>& values, std::size_t& length) {
    const std::size_t n = values.size();
    length = n;
    if (n == 0) return 0.0;
    // Sums of every tail, added from the smallest value up, so that a tail
    // of small values is not lost to the rounding of the large ones.
    std::vector<double> tail(n + 1, 0.0);
    for (std::size_t k = n; k-- > 0;) tail[k] = tail[k + 1] + values[k];
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t m = n - k;
        const double mean = tail[k] / static_cast<double>(m);
        const std::size_t mid = k + m / 2;
        const double median =
            m % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
        if (mean <= median) {
            length = m;
            return mean;
        }
    }
    length = 1;
    return values[n - 1];
}

NoiseEstimate noiseLevel(const double* img, int rows, int cols,
                         const NoiseSettings& s) {
    Grid g;
    g.size = s.size;
    g.step = s.step;
    g.down = (rows - s.size) / s.step + 1;
    g.across = (cols - s.size) / s.step + 1;
    g.ld = static_cast<std::size_t>(rows);
    const long long N = g.count();
    const int n = s.size * s.size;
    const Units units = unitsFor(N);
    const long long chunks = (N + units.chunk - 1) / units.chunk;
    // Values are taken relative to the first pixel, which keeps the cross
    // products small and makes the covariance of a constant image exactly 0.
    const double shift = img[0];

    std::vector<double> textures(static_cast<std::size_t>(N));
    auto patchRange = [&](int firstUnit, int count, long long& lo, long long& hi) {
        lo = firstUnit * units.per;
        hi = std::min<long long>(N, (static_cast<long long>(firstUnit) + count) * units.per);
    };
    solvers::forEachChunk<int>(
        units.count, s.threads, []() { return new int(0); },
        [&](int&, int firstUnit, int count) {
            long long lo, hi;
            patchRange(firstUnit, count, lo, hi);
            for (long long k = lo; k < hi; ++k)
                textures[static_cast<std::size_t>(k)] =
                    texture(img + g.offset(k), g.size, g.ld);
        });

    // Per chunk: n x n sum of cross products (lower triangle), n sums, count.
    const std::size_t stride = static_cast<std::size_t>(n) * n + n + 1;
    std::vector<double> partial(static_cast<std::size_t>(chunks) * stride);

    // The covariance of the patches whose texture is below `bound` (all
    // when bound is infinite), its eigenvalues and the tail mean.
    auto estimate = [&](double bound, NoiseEstimate& out) {
        std::fill(partial.begin(), partial.end(), 0.0);
        solvers::forEachChunk<Gather>(
            units.count, s.threads, [&]() { return new Gather(n); },
            [&](Gather& w, int firstUnit, int count) {
                long long lo, hi;
                patchRange(firstUnit, count, lo, hi);
                double* slot = partial.data() +
                    static_cast<std::size_t>(lo / units.chunk) * stride;
                Eigen::Map<Eigen::MatrixXd> cross(slot, n, n);
                double* sums = slot + static_cast<std::size_t>(n) * n;
                long long taken = 0;
                int filled = 0;
                auto flush = [&]() {
                    if (filled == 0) return;
                    cross.selfadjointView<Eigen::Lower>().rankUpdate(
                        w.X.leftCols(filled));
                    filled = 0;
                };
                for (long long k = lo; k < hi; ++k) {
                    if (!(textures[static_cast<std::size_t>(k)] < bound)) continue;
                    const double* p = img + g.offset(k);
                    double* x = w.X.col(filled).data();
                    for (int j = 0; j < g.size; ++j)
                        for (int i = 0; i < g.size; ++i) {
                            const double v = p[i + static_cast<std::size_t>(j) * g.ld] - shift;
                            x[i + j * g.size] = v;
                            sums[i + j * g.size] += v;
                        }
                    ++taken;
                    if (++filled == kGather) flush();
                }
                flush();
                sums[n] += static_cast<double>(taken);
            });
        // The chunks' sums in chunk order.
        Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(n, n);
        Eigen::VectorXd mean = Eigen::VectorXd::Zero(n);
        double count = 0.0;
        for (long long c = 0; c < chunks; ++c) {
            const double* slot = partial.data() + static_cast<std::size_t>(c) * stride;
            cov += Eigen::Map<const Eigen::MatrixXd>(slot, n, n);
            mean += Eigen::Map<const Eigen::VectorXd>(slot + static_cast<std::size_t>(n) * n, n);
            count += slot[stride - 1];
        }
        out.patches = static_cast<long long>(count);
        if (out.patches < 2) return false;
        mean /= count;
        cov /= count;
        cov.triangularView<Eigen::Lower>() -= mean * mean.transpose();
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(cov, Eigen::EigenvaluesOnly);
        if (eig.info() != Eigen::Success) return false;
        out.eigen.assign(static_cast<std::size_t>(n), 0.0);
        // Increasing from Eigen; rounding can make the smallest negative.
        for (int k = 0; k < n; ++k)
            out.eigen[static_cast<std::size_t>(k)] =
                std::max(0.0, eig.eigenvalues()[n - 1 - k]);
        std::size_t m = 0;
        double variance = tailMean(out.eigen, m);
        if (bound < HUGE_VAL) {
            double kept = 0.0;
            for (std::size_t k = 0; k < m; ++k) kept += s.kept[k];
            variance *= static_cast<double>(m) / kept;
        }
        out.sigma = std::sqrt(variance);
        return true;
    };

    NoiseEstimate best;
    best.sigma = 0.0;
    best.patches = 0;
    best.rounds = 0;
    if (!estimate(HUGE_VAL, best)) return best;
    for (int r = 0; r < s.rounds; ++r) {
        NoiseEstimate next;
        next.rounds = r + 1;
        const double bound = s.texture * best.sigma * best.sigma;
        if (!estimate(bound, next) || next.patches < s.fewest) break;
        // Settled well within the estimate's own error, which is near 1 %.
        const bool settled = std::abs(next.sigma - best.sigma) <= 1e-3 * best.sigma;
        best = next;
        if (settled) break;
    }
    return best;
}

}  // namespace image
