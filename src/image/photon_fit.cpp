/*
 * Serial sweeps over all pixels find the two extreme values, decide whether each end is clipped
 * and take quantiles of what remains; a threaded loop then transforms the 8 x 8 blocks and splits
 * their energy into a noise and a texture part. The order matters: the clipping flags choose the
 * pixels for the quantiles, and the block loop compares pixels with the extremes found first. The
 * threads share the image and the basis as input and write to result vectors sized beforehand.
 */
#include "image/photon_fit.h"
#include "image/noise_level.h"

#include "solvers/signal_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace image {

namespace {

// The orthonormal cosine basis of length 8: entry u + 8 * i is the value at
// pixel i of frequency u.
std::vector<double> blockBasis() {
    const int n = kPhotonBlock;
    const double pi = 3.14159265358979323846;
    std::vector<double> d(static_cast<std::size_t>(n) * n);
    for (int u = 0; u < n; ++u) {
        // The scale gives every frequency unit length: sqrt(1/8) for u = 0 and sqrt(2/8) = 0.5 for
        // the others. White noise keeps its variance in each coefficient, so squared coefficients
        // can be read as variances.
        const double scale = std::sqrt((u == 0 ? 1.0 : 2.0) / n);
        for (int i = 0; i < n; ++i)
            d[static_cast<std::size_t>(u + n * i)] = scale * std::cos(pi * (i + 0.5) * u / n);
    }
    return d;
}

// The quantiles `probs` of `values` (as R's type 7: interpolated between
// the order statistics around 1 + (n - 1) p), which it reorders; NaN when
// it is empty.
std::vector<double> quantiles(std::vector<double>& values, const std::vector<double>& probs) {
    std::vector<double> out(probs.size(), std::nan(""));
    const std::size_t n = values.size();
    if (n == 0) return out;
    // In increasing order of probability, each search starts past the
    // previous order statistic: what lies above it is already there.
    std::vector<std::size_t> order(probs.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](std::size_t i, std::size_t j) { return probs[i] < probs[j]; });
    std::size_t start = 0;
    for (std::size_t k : order) {
        // Zero-based position of the quantile. For values 4, 1, 3, 2 and p = 0.5, at is 1.5 and lo
        // is 1, so the result lies halfway between 2 and 3.
        const double at = (static_cast<double>(n) - 1) * probs[k];
        const std::size_t lo = static_cast<std::size_t>(std::floor(at));
        // Equal or close probabilities can share one lo, which then lies before start; the min
        // keeps the target inside the searched range.
        std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(std::min(start, lo)),
                         values.begin() + static_cast<std::ptrdiff_t>(lo), values.end());
        start = lo + 1;
        const double below = values[lo];
        double above = below;
        // With p = 1, lo is the last index and nothing follows it, so above stays equal to below.
        if (lo + 1 < n && at > static_cast<double>(lo))
            above = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(lo + 1), values.end());
        out[k] = below + (at - static_cast<double>(lo)) * (above - below);
    }
    return out;
}

}  // namespace

PhotonBlocks photonBlocks(const double* img, int rows, int cols,
                          const std::vector<double>& probs, double pile,
                          int threads, long long sample) {
    const int n = kPhotonBlock;
    PhotonBlocks out;
    // Integer division drops a remainder too small for another step: 17 rows give corners 0, 4 and
    // 8, and the last row enters no block.
    out.down = (rows - n) / kPhotonStep + 1;
    out.across = (cols - n) / kPhotonStep + 1;
    const SpreadTiles tiles(out.down, out.across, sample);
    const long long blocks = tiles.count();
    const std::size_t B = static_cast<std::size_t>(blocks);
    out.mean.assign(B, 0.0);
    out.noise.assign(B, 0.0);
    out.texture.assign(B, 0.0);
    out.atLow.assign(B, 0);
    out.atHigh.assign(B, 0);
    const std::size_t ld = static_cast<std::size_t>(rows);
    const std::size_t pixels = ld * static_cast<std::size_t>(cols);

    // The ends and how scattered their pixels are: noise scatters clipped
    // pixels (most have a neighbour off the end), a flat region at an end
    // keeps most of its pixels inside.
    double lo = img[0], hi = img[0];
    for (std::size_t i = 1; i < pixels; ++i) {
        lo = std::min(lo, img[i]);
        hi = std::max(hi, img[i]);
    }
    out.low = lo;
    out.high = hi;
    const std::size_t R = ld, C = static_cast<std::size_t>(cols);
    for (std::size_t j = 0; j < C; ++j)
        for (std::size_t i = 0; i < R; ++i) {
            const double v = img[i + j * ld];
            if (v != lo && v != hi) continue;
            // Neighbours beyond the image border count for nothing, so a corner pixel is judged by
            // two.
            const bool off = (i > 0 && img[i - 1 + j * ld] != v) ||
                             (i + 1 < R && img[i + 1 + j * ld] != v) ||
                             (j > 0 && img[i + (j - 1) * ld] != v) ||
                             (j + 1 < C && img[i + (j + 1) * ld] != v);
            if (v == lo) {
                out.countLow += 1;
                out.edgeLow += off;
            }
            if (v == hi) {
                out.countHigh += 1;
                out.edgeHigh += off;
            }
        }

    const double least = std::max(2.0, pile * static_cast<double>(pixels));
    // With pile 0.001 and 100000 pixels, an end needs 100 pixels, at least half of them with a
    // differing neighbour. A constant image fails lo < hi and is not called clipped.
    out.clipLow = lo < hi && out.countLow >= least && 2 * out.edgeLow >= out.countLow;
    out.clipHigh = lo < hi && out.countHigh >= least && 2 * out.edgeHigh >= out.countHigh;
    {
        std::vector<double> kept;
        kept.reserve(pixels);
        for (std::size_t i = 0; i < pixels; ++i)
            if (!(out.clipLow && img[i] == lo) && !(out.clipHigh && img[i] == hi))
                kept.push_back(img[i]);
        out.levels = quantiles(kept, probs);
        if (out.clipLow) {
            // Refilled from the image, this time with the low pixels. An image of two values
            // clipped at both ends leaves levels NaN, while these quantiles all equal the low
            // value.
            kept.clear();
            for (std::size_t i = 0; i < pixels; ++i)
                if (!(out.clipHigh && img[i] == hi)) kept.push_back(img[i]);
            out.levelsLowKept = quantiles(kept, probs);
        } else {
            out.levelsLowKept = out.levels;
        }
    }

    // Values are taken relative to the first pixel, which makes every
    // coefficient of a constant image exactly 0.
    const double shift = img[0];
    const std::vector<double> d = blockBasis();
    solvers::forEachBlock(blocks, threads, [&](long long begin, long long end) {
        double half[kPhotonBlock * kPhotonBlock], c[kPhotonBlock * kPhotonBlock];
        for (long long k = begin; k < end; ++k) {
            long long down, across;
            tiles.corner(k, down, across);
            const std::size_t r = static_cast<std::size_t>(down * kPhotonStep);
            const std::size_t col = static_cast<std::size_t>(across * kPhotonStep);
            const double* p = img + r + col * ld;
            int atLo = 0, atHi = 0;
            // half[u + n * j]: frequency u down column j.
            std::fill(half, half + n * n, 0.0);
            for (int j = 0; j < n; ++j) {
                const double* column = p + static_cast<std::size_t>(j) * ld;
                double* h = half + n * j;
                for (int i = 0; i < n; ++i) {
                    atLo += column[i] == lo;
                    atHi += column[i] == hi;
                    const double v = column[i] - shift;
                    const double* di = d.data() + n * i;
                    for (int u = 0; u < n; ++u) h[u] += di[u] * v;
                }
            }
            // Second pass of the separable transform: combining the columns of half leaves
            // frequency u down and v across in c[u + n * v].
            std::fill(c, c + n * n, 0.0);
            for (int j = 0; j < n; ++j) {
                const double* h = half + n * j;
                const double* dj = d.data() + n * j;
                for (int v = 0; v < n; ++v) {
                    const double w = dj[v];
                    double* o = c + n * v;
                    for (int u = 0; u < n; ++u) o[u] += h[u] * w;
                }
            }
            double noise = 0.0, texture = 0.0;
            for (int v = 0; v < n; ++v)
                for (int u = 0; u < n; ++u) {
                    const int f = u + v;
                    if (f == 0) continue;
                    const double e = c[u + n * v] * c[u + n * v];
                    // For example, u = 3, v = 5 sums to 8 and counts as noise, while u = 4, v = 5
                    // sums to 9 and counts as texture.
                    if (f >= n && f % 2 == 0) noise += e; else texture += e;
                }
            const std::size_t at = static_cast<std::size_t>(k);
            // c[0] is the sum of the 64 shifted pixels divided by 8, so dividing by 8 again gives
            // their mean.
            out.mean[at] = shift + c[0] / n;
            out.noise[at] = noise / kPhotonNoiseTerms;
            out.texture[at] = texture;
            out.atLow[at] = atLo;
            out.atHigh[at] = atHi;
        }
    }, 1024);
    return out;
}

}  // namespace image
