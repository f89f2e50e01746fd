#include "image/noise_level.h"

#include "solvers/signal_loop.h"

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

namespace image {

namespace {

// Patches gathered per product: enough for an efficient rank update.
const int kGather = 256;

// The patch grid: corners every `step` pixels, counted down first. With a
// sample, the patches read are those of tiles of `tile` x `tile` corners,
// counted tile by tile (tiles down first, corners down first within one),
// the tiles' first corners at rowAt and colAt on the grid.
struct Grid {
    int size, step, down, across;
    std::size_t ld;
    int tile = 0;
    std::vector<int> rowAt, colAt;
    long long count() const {
        if (tile == 0) return static_cast<long long>(down) * across;
        return static_cast<long long>(rowAt.size()) * static_cast<long long>(colAt.size()) *
               tile * tile;
    }
    // Pixel row and column of the corner of patch k.
    void corner(long long k, std::size_t& r, std::size_t& c) const {
        if (tile == 0) {
            r = static_cast<std::size_t>((k % down) * step);
            c = static_cast<std::size_t>((k / down) * step);
            return;
        }
        const long long per = static_cast<long long>(tile) * tile;
        const long long t = k / per, in = k % per;
        const long long tilesDown = static_cast<long long>(rowAt.size());
        r = static_cast<std::size_t>(
            (rowAt[static_cast<std::size_t>(t % tilesDown)] + in % tile) * step);
        c = static_cast<std::size_t>(
            (colAt[static_cast<std::size_t>(t / tilesDown)] + in / tile) * step);
    }
    std::size_t offset(long long k) const {
        std::size_t r, c;
        corner(k, r, c);
        return r + c * ld;
    }
    // The spread sample of about `want` patches (see SpreadTiles).
    void spread(long long want) {
        const SpreadTiles t(down, across, want);
        tile = t.tile;
        rowAt = t.rowAt;
        colAt = t.colAt;
    }
};

// Patches are handed to the signal loop in units, 32 units to a chunk; the
// unit grows with the image so that there are at most kMaxChunks chunks,
// each holding its own sums.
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

// The orthonormal cosine basis of length n: entry u + n * i is the value
// at pixel i of frequency u.
std::vector<double> cosineBasis(int n) {
    const double pi = 3.14159265358979323846;
    std::vector<double> d(static_cast<std::size_t>(n) * n);
    for (int u = 0; u < n; ++u) {
        const double scale = std::sqrt((u == 0 ? 1.0 : 2.0) / n);
        for (int i = 0; i < n; ++i)
            d[static_cast<std::size_t>(u) + static_cast<std::size_t>(n) * i] =
                scale * std::cos(pi * (i + 0.5) * u / n);
    }
    return d;
}

// The cosine coefficients of one patch, c[u + size * v], by the separable
// transform: down the columns, then along the rows. `d` is the basis of
// cosineBasis(); each product runs along the frequencies u, which keeps the
// innermost loops contiguous.
struct Coefficients {
    explicit Coefficients(int size)
        : size(size), half(static_cast<std::size_t>(size) * size),
          c(static_cast<std::size_t>(size) * size) {}
    void transform(const double* p, std::size_t ld, double shift,
                   const std::vector<double>& dt) {
        const std::size_t n = static_cast<std::size_t>(size);
        std::fill(half.begin(), half.end(), 0.0);
        std::fill(c.begin(), c.end(), 0.0);
        // half[u + n * j]: frequency u down column j; dt[u + n * i] is the
        // value of frequency u at pixel i.
        for (std::size_t j = 0; j < n; ++j) {
            const double* col = p + j * ld;
            double* h = half.data() + n * j;
            for (std::size_t i = 0; i < n; ++i) {
                const double v = col[i] - shift;
                const double* di = dt.data() + n * i;
                for (std::size_t u = 0; u < n; ++u) h[u] += di[u] * v;
            }
        }
        for (std::size_t j = 0; j < n; ++j) {
            const double* h = half.data() + n * j;
            const double* dj = dt.data() + n * j;
            for (std::size_t v = 0; v < n; ++v) {
                const double w = dj[v];
                double* out = c.data() + n * v;
                for (std::size_t u = 0; u < n; ++u) out[u] += h[u] * w;
            }
        }
    }
    int size;
    std::vector<double> half, c;
};

// Cross products, sums and count of one half's coefficients, gathered into
// a block and added to a chunk's slot by rank updates.
struct HalfSums {
    void begin(double* at, int dim) {
        slot = at;
        m = dim;
        if (X.rows() != m) X.resize(m, kGather);
        filled = 0;
        taken = 0;
    }
    void add(const std::vector<double>& c, const std::vector<int>& at) {
        double* x = X.col(filled).data();
        double* sums = slot + static_cast<std::size_t>(m) * m;
        for (int k = 0; k < m; ++k) {
            x[k] = c[static_cast<std::size_t>(at[static_cast<std::size_t>(k)])];
            sums[k] += x[k];
        }
        ++taken;
        if (++filled == kGather) flush();
    }
    void flush() {
        if (filled == 0) return;
        Eigen::Map<Eigen::MatrixXd> cross(slot, m, m);
        cross.selfadjointView<Eigen::Lower>().rankUpdate(X.leftCols(filled));
        filled = 0;
    }
    void finish() {
        flush();
        slot[static_cast<std::size_t>(m) * m + m] += static_cast<double>(taken);
    }
    Eigen::MatrixXd X;
    double* slot = nullptr;
    int m = 0, filled = 0;
    long long taken = 0;
};

struct Gather {
    Gather(int size, int nA, int nB) : c(size) {
        a.X.resize(nA, kGather);
        b.X.resize(nB, kGather);
    }
    Coefficients c;
    HalfSums a, b;
};

// The variance of a standard Gaussian cut to (a, b), a < b (either may be
// infinite), as a share of its own.
double truncatedShare(double a, double b) {
    const double root2 = 1.4142135623730951, rootPi2 = 2.5066282746310002;
    auto density = [&](double t) { return std::isinf(t) ? 0.0 : std::exp(-0.5 * t * t) / rootPi2; };
    auto moment = [&](double t) { return std::isinf(t) ? 0.0 : t * density(t); };
    // The mass between a and b, from the nearer tail for accuracy.
    const double mass = a > 0 ? 0.5 * (std::erfc(a / root2) - std::erfc(b / root2))
                              : 0.5 * (std::erfc(-b / root2) - std::erfc(-a / root2));
    if (!(mass > 0)) return 1.0;
    const double shift = (density(a) - density(b)) / mass;
    const double share = 1.0 + (moment(a) - moment(b)) / mass - shift * shift;
    return share > 0 ? share : 1.0;
}

}  // namespace

SpreadTiles::SpreadTiles(int down, int across, long long want)
    : down(down), across(across) {
    const long long all = static_cast<long long>(down) * across;
    if (want <= 0 || all <= want || down < kNoiseTile || across < kNoiseTile) return;
    const long long per = static_cast<long long>(kNoiseTile) * kNoiseTile;
    const long long tiles = (want + per - 1) / per;
    // As many tiles down and across as the grid's proportions give.
    long long td = std::llround(std::sqrt(static_cast<double>(tiles) * down / across));
    td = std::max<long long>(1, std::min<long long>(td, down / kNoiseTile));
    long long ta = (tiles + td - 1) / td;
    ta = std::max<long long>(1, std::min<long long>(ta, across / kNoiseTile));
    td = std::max<long long>(1, std::min<long long>((tiles + ta - 1) / ta, down / kNoiseTile));
    if (td * ta * per >= all) return;
    // Tile i centred at (i + 1/2) / n of the grid, kept inside it.
    auto place = [](long long n, int extent, std::vector<int>& at) {
        for (long long i = 0; i < n; ++i) {
            long long first = ((2 * i + 1) * extent) / (2 * n) - kNoiseTile / 2;
            first = std::max<long long>(0, std::min<long long>(first, extent - kNoiseTile));
            at.push_back(static_cast<int>(first));
        }
    };
    place(td, down, rowAt);
    place(ta, across, colAt);
    tile = kNoiseTile;
}

long long SpreadTiles::count() const {
    if (tile == 0) return static_cast<long long>(down) * across;
    return static_cast<long long>(rowAt.size()) * static_cast<long long>(colAt.size()) *
           tile * tile;
}

void SpreadTiles::corner(long long k, long long& row, long long& col) const {
    if (tile == 0) {
        row = k % down;
        col = k / down;
        return;
    }
    const long long per = static_cast<long long>(tile) * tile;
    const long long t = k / per, in = k % per;
    const long long tilesDown = static_cast<long long>(rowAt.size());
    row = rowAt[static_cast<std::size_t>(t % tilesDown)] + in % tile;
    col = colAt[static_cast<std::size_t>(t / tilesDown)] + in / tile;
}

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
    g.spread(s.sample);
    const long long N = g.count();
    const int n = s.size * s.size;
    const Units units = unitsFor(N);
    const long long chunks = (N + units.chunk - 1) / units.chunk;
    // Values are taken relative to the first pixel, which makes every
    // coefficient of a constant image exactly 0.
    const double shift = img[0];
    const std::vector<double> dct = cosineBasis(s.size);
    std::vector<int> inA, inB, outA, outB;
    for (int k = 0; k < n; ++k) {
        const int p = s.part[static_cast<std::size_t>(k)];
        if (p == 2) inA.push_back(k);
        if (p == 3) inB.push_back(k);
        if (p == 1 || p == 3) outA.push_back(k);
        if (p == 1 || p == 2) outB.push_back(k);
    }
    const int nA = static_cast<int>(inA.size());
    const int nB = static_cast<int>(inB.size());

    // The clipped ends, and the patches that hold a clipped pixel.
    NoiseEstimate best;
    best.lower = best.upper = std::nan("");
    best.excluded = 0;
    std::vector<unsigned char> out(static_cast<std::size_t>(N), 0);
    const std::size_t pixels = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    // The ends and how many pixels hold each, in one pass: a new end
    // starts its count again.
    double lo = img[0], hi = img[0];
    std::size_t atLo = 0, atHi = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const double v = img[i];
        if (v <= lo) {
            if (v < lo) { lo = v; atLo = 0; }
            ++atLo;
        }
        if (v >= hi) {
            if (v > hi) { hi = v; atHi = 0; }
            ++atHi;
        }
    }
    const double pile = std::max(2.0, s.pile * static_cast<double>(pixels));
    bool clipLo = lo < hi && static_cast<double>(atLo) >= pile;
    bool clipHi = lo < hi && static_cast<double>(atHi) >= pile;
    if (clipLo || clipHi) {
        // Noise scatters the pixels that clipping sent to an end: most of
        // them have a neighbour off it. A flat region at the end (paper, a
        // graphic's fill, a clean highlight) has most of its pixels inside
        // it, and is no clipped noise.
        std::size_t edgeLo = 0, edgeHi = 0;
        const std::size_t R = static_cast<std::size_t>(rows), C = static_cast<std::size_t>(cols);
        for (std::size_t j = 0; j < C; ++j)
            for (std::size_t i = 0; i < R; ++i) {
                const double v = img[i + j * g.ld];
                if (v != lo && v != hi) continue;
                const bool off = (i > 0 && img[i - 1 + j * g.ld] != v) ||
                                 (i + 1 < R && img[i + 1 + j * g.ld] != v) ||
                                 (j > 0 && img[i + (j - 1) * g.ld] != v) ||
                                 (j + 1 < C && img[i + (j + 1) * g.ld] != v);
                if (!off) continue;
                if (v == lo) ++edgeLo; else ++edgeHi;
            }
        clipLo = clipLo && 2 * edgeLo >= atLo;
        clipHi = clipHi && 2 * edgeHi >= atHi;
    }
    auto clipped = [&](double v) { return (clipLo && v == lo) || (clipHi && v == hi); };
    // The patches holding a clipped pixel are left out, unless too little
    // would be left: the clipping is then not what can be left out.
    auto settle = [&](long long excluded) {
        if (N - excluded < s.least) {
            std::fill(out.begin(), out.end(), 0);
            clipLo = clipHi = false;
        } else {
            best.excluded = excluded;
            if (clipLo) best.lower = lo;
            if (clipHi) best.upper = hi;
        }
    };
    if ((clipLo || clipHi) && g.tile > 0) {
        // A sample reads each of its patches' pixels: fewer than the image's.
        long long excluded = 0;
        const std::size_t z = static_cast<std::size_t>(s.size);
        for (long long k = 0; k < N; ++k) {
            const double* p = img + g.offset(k);
            bool held = false;
            for (std::size_t j = 0; j < z && !held; ++j)
                for (std::size_t i = 0; i < z; ++i)
                    if (clipped(p[i + j * g.ld])) { held = true; break; }
            if (held) {
                out[static_cast<std::size_t>(k)] = 1;
                ++excluded;
            }
        }
        settle(excluded);
    } else if (clipLo || clipHi) {
        // Clipped pixels counted over every rectangle from the corner: the
        // count in a patch is four reads. Unsigned wrap-around keeps the
        // differences exact whatever the size of the image.
        const std::size_t R1 = static_cast<std::size_t>(rows) + 1;
        std::vector<std::uint32_t> sat(R1 * (static_cast<std::size_t>(cols) + 1), 0u);
        for (std::size_t j = 0; j < static_cast<std::size_t>(cols); ++j)
            for (std::size_t i = 0; i < static_cast<std::size_t>(rows); ++i) {
                const double v = img[i + j * g.ld];
                const std::uint32_t flag = (clipLo && v == lo) || (clipHi && v == hi);
                sat[(i + 1) + (j + 1) * R1] =
                    flag + sat[i + (j + 1) * R1] + sat[(i + 1) + j * R1] - sat[i + j * R1];
            }
        long long excluded = 0;
        const std::size_t z = static_cast<std::size_t>(s.size);
        for (long long k = 0; k < N; ++k) {
            std::size_t r, c;
            g.corner(k, r, c);
            const std::uint32_t held = sat[(r + z) + (c + z) * R1] - sat[r + (c + z) * R1] -
                                       sat[(r + z) + c * R1] + sat[r + c * R1];
            if (held) {
                out[static_cast<std::size_t>(k)] = 1;
                ++excluded;
            }
        }
        settle(excluded);
    }

    // The energies outside A and outside B of every patch, found in the
    // first pass, which takes every patch.
    std::vector<double> texA(static_cast<std::size_t>(N)), texB(static_cast<std::size_t>(N));
    // The mean of every patch, when a clipped end is to be kept away from.
    std::vector<double> level(clipLo || clipHi ? static_cast<std::size_t>(N) : 0);
    const double huge = std::numeric_limits<double>::infinity();
    auto patchRange = [&](int firstUnit, int count, long long& lo, long long& hi) {
        lo = firstUnit * units.per;
        hi = std::min<long long>(N, (static_cast<long long>(firstUnit) + count) * units.per);
    };
    auto energy = [](const std::vector<double>& c, const std::vector<int>& at) {
        double e = 0.0;
        for (int k : at) e += c[static_cast<std::size_t>(k)] * c[static_cast<std::size_t>(k)];
        return e;
    };
    // Per chunk and half: sum of cross products (lower triangle), sums, count.
    const std::size_t strideA = static_cast<std::size_t>(nA) * nA + nA + 1;
    const std::size_t strideB = static_cast<std::size_t>(nB) * nB + nB + 1;
    const std::size_t stride = strideA + strideB;
    std::vector<double> partial(static_cast<std::size_t>(chunks) * stride);

    // The eigenvalues of the covariance of one half's coefficients, summed
    // over the chunks in chunk order, into `eigen` (decreasing); false when
    // it holds fewer than two patches.
    auto spectrum = [&](std::size_t at, int m, long long& count,
                        std::vector<double>& eigen) {
        Eigen::MatrixXd cov = Eigen::MatrixXd::Zero(m, m);
        Eigen::VectorXd mean = Eigen::VectorXd::Zero(m);
        double total = 0.0;
        for (long long c = 0; c < chunks; ++c) {
            const double* slot = partial.data() + static_cast<std::size_t>(c) * stride + at;
            cov += Eigen::Map<const Eigen::MatrixXd>(slot, m, m);
            mean += Eigen::Map<const Eigen::VectorXd>(slot + static_cast<std::size_t>(m) * m, m);
            total += slot[static_cast<std::size_t>(m) * m + m];
        }
        count = static_cast<long long>(total);
        if (count < 2 || m == 0) return false;
        mean /= total;
        cov /= total;
        cov.triangularView<Eigen::Lower>() -= mean * mean.transpose();
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(cov, Eigen::EigenvaluesOnly);
        if (eig.info() != Eigen::Success) return false;
        // Increasing from Eigen; rounding can make the smallest negative.
        for (int k = 0; k < m; ++k) eigen.push_back(std::max(0.0, eig.eigenvalues()[m - 1 - k]));
        return true;
    };

    // The estimate from the patches whose energy outside A is below boundA
    // for A, and likewise for B; from all of them in the first pass.
    auto estimate = [&](bool first, double boundA, double boundB, double lowCut,
                        double highCut, double shareA, double shareB,
                        NoiseEstimate& result) {
        std::fill(partial.begin(), partial.end(), 0.0);
        solvers::forEachChunk<Gather>(
            units.count, s.threads, [&]() { return new Gather(s.size, nA, nB); },
            [&](Gather& w, int firstUnit, int count) {
                long long lo, hi;
                patchRange(firstUnit, count, lo, hi);
                double* slot = partial.data() +
                    static_cast<std::size_t>(lo / units.chunk) * stride;
                w.a.begin(slot, nA);
                w.b.begin(slot + strideA, nB);
                for (long long k = lo; k < hi; ++k) {
                    const std::size_t at = static_cast<std::size_t>(k);
                    if (first) {
                        if (out[at]) {
                            texA[at] = texB[at] = huge;
                            continue;
                        }
                        w.c.transform(img + g.offset(k), g.ld, shift, dct);
                        texA[at] = energy(w.c.c, outA);
                        texB[at] = energy(w.c.c, outB);
                        if (!level.empty()) level[at] = shift + w.c.c[0] / s.size;
                        w.a.add(w.c.c, inA);
                        w.b.add(w.c.c, inB);
                        continue;
                    }
                    if (!level.empty() && (level[at] < lowCut || level[at] > highCut)) continue;
                    const bool a = texA[at] < boundA;
                    const bool b = texB[at] < boundB;
                    if (!a && !b) continue;
                    w.c.transform(img + g.offset(k), g.ld, shift, dct);
                    if (a) w.a.add(w.c.c, inA);
                    if (b) w.b.add(w.c.c, inB);
                }
                w.a.finish();
                w.b.finish();
            });
        result.eigen.clear();
        long long countA = 0, countB = 0;
        if (!spectrum(0, nA, countA, result.eigen)) return false;
        if (!spectrum(strideA, nB, countB, result.eigen)) return false;
        result.patches = std::min(countA, countB);
        const std::vector<double> eA(result.eigen.begin(), result.eigen.begin() + nA);
        const std::vector<double> eB(result.eigen.begin() + nA, result.eigen.end());
        std::size_t m = 0;
        result.sigma = std::sqrt(0.5 * (tailMean(eA, m) / shareA + tailMean(eB, m) / shareB));
        return true;
    };

    best.sigma = 0.0;
    best.patches = 0;
    best.rounds = 0;
    if (!estimate(true, 0.0, 0.0, -huge, huge, 1.0, 1.0, best)) {
        best.sigma = 0.0;
        return best;
    }
    // A patch taken holds no clipped pixel, which cuts the noise of each of
    // its pixels to the range between the clipped values: its variance is
    // that of a Gaussian truncated there, about the patch mean. The first
    // estimate is corrected by the share of the variance left, averaged over
    // every patch taken, which itself depends on the level (a few fixed-point
    // steps settle it).
    auto truncation = [&](long long k, double sigma) {
        const std::size_t at = static_cast<std::size_t>(k);
        return truncatedShare(clipLo ? (lo - level[at]) / sigma : -huge,
                              clipHi ? (hi - level[at]) / sigma : huge);
    };
    if (!level.empty() && best.sigma > 0) {
        const double first = best.sigma * best.sigma;
        for (int it = 0; it < 5; ++it) {
            double sum = 0.0;
            long long taken = 0;
            for (long long k = 0; k < N; ++k) {
                if (out[static_cast<std::size_t>(k)]) continue;
                sum += truncation(k, best.sigma);
                ++taken;
            }
            if (!(sum > 0)) break;
            best.sigma = std::sqrt(first * static_cast<double>(taken) / sum);
        }
    }
    for (int r = 0; r < s.rounds; ++r) {
        NoiseEstimate next = best;
        next.rounds = r + 1;
        const double v = best.sigma * best.sigma;
        const double keep = s.margin * best.sigma;
        const double lowCut = clipLo ? lo + keep : -huge;
        const double highCut = clipHi ? hi - keep : huge;
        // Pure noise of the current level would pass the bounds in most
        // patches; where texture is everywhere few do, and the level is too
        // high. Each half then takes the `fewest` patches of weakest texture
        // outside it: chosen by energy outside the half, they still leave
        // its noise untouched.
        double boundA = s.boundA * v, boundB = s.boundB * v;
        {
            std::vector<double> ea, eb;
            for (long long k = 0; k < N; ++k) {
                const std::size_t at = static_cast<std::size_t>(k);
                if (out[at] || (!level.empty() && (level[at] < lowCut || level[at] > highCut)))
                    continue;
                ea.push_back(texA[at]);
                eb.push_back(texB[at]);
            }
            auto widen = [&](std::vector<double>& e, double& bound) {
                const std::size_t want = static_cast<std::size_t>(s.fewest);
                if (want == 0 || e.size() <= want) return;
                std::nth_element(e.begin(), e.begin() + (want - 1), e.end());
                // Strictly above the want-th smallest, so that it is taken.
                bound = std::max(bound, std::nextafter(e[want - 1], huge));
            };
            widen(ea, boundA);
            widen(eb, boundB);
        }
        // The share of the variance that truncation leaves, averaged over
        // the patches each half takes, in patch order, corrects the half.
        double shareA = 1.0, shareB = 1.0;
        if (!level.empty() && best.sigma > 0) {
            double sumA = 0.0, sumB = 0.0;
            long long takenA = 0, takenB = 0;
            for (long long k = 0; k < N; ++k) {
                const std::size_t at = static_cast<std::size_t>(k);
                if (out[at] || level[at] < lowCut || level[at] > highCut) continue;
                const bool a = texA[at] < boundA;
                const bool b = texB[at] < boundB;
                if (!a && !b) continue;
                const double share = truncation(k, best.sigma);
                if (a) { sumA += share; ++takenA; }
                if (b) { sumB += share; ++takenB; }
            }
            if (takenA > 0 && sumA > 0) shareA = sumA / static_cast<double>(takenA);
            if (takenB > 0 && sumB > 0) shareB = sumB / static_cast<double>(takenB);
        }
        if (!estimate(false, boundA, boundB, lowCut, highCut, shareA, shareB, next) ||
            next.patches < s.fewest)
            break;
        // Settled well within the estimate's own error, which is near 1 %.
        const bool settled = std::abs(next.sigma - best.sigma) <= 1e-3 * best.sigma;
        best = next;
        if (settled) break;
    }
    return best;
}
}  // namespace image
