#include "image/inpaint_pass.h"

#include "image/denoise_pass.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace image {

namespace {

// Patches per band: bounds the rebuilt patches a band holds (32 MiB of
// 8 x 8 patches), as the package's denoising does.
const long long kBandPatches = 65536;

// A run of patch corners along one side: count corners every `step` pixels
// from `first`.
struct Run {
    int first, count;
};

// The corner runs along a side of `length` pixels for patches of `patch`.
std::vector<Run> sideRuns(int length, int patch, int step) {
    std::vector<Run> runs;
    const int count = (length - patch) / step + 1;
    runs.push_back(Run{0, count});
    if ((count - 1) * step + patch < length) runs.push_back(Run{length - patch, 1});
    return runs;
}

// How many patches cover each pixel along a side.
std::vector<int> sideCover(const std::vector<Run>& runs, int length, int patch,
                           int step) {
    std::vector<int> delta(static_cast<std::size_t>(length) + 1, 0);
    for (const Run& r : runs)
        for (int k = 0; k < r.count; ++k) {
            const int p = r.first + k * step;
            ++delta[p];
            --delta[p + patch];
        }
    std::vector<int> cover(static_cast<std::size_t>(length));
    int c = 0;
    for (int i = 0; i < length; ++i) cover[i] = c += delta[i];
    return cover;
}

}  // namespace

void inpaintRound(const double* img, int rows, int cols,
                  const bool* missing, int a, int b, int step,
                  const Matrix<double>& D, const double* gram, double eps,
                  bool orthonormal, int threadCount, double* out) {
    if (a < 1 || b < 1 || a > rows || b > cols || step < 1 || step > std::min(a, b))
        throw std::invalid_argument("inpaintRound: patches do not tile the image");
    const std::size_t ld = static_cast<std::size_t>(rows);
    const std::size_t pixels = ld * static_cast<std::size_t>(cols);

    // Missing pixels above and left of each pixel (a summed-area table,
    // (rows + 1) x (cols + 1)), so that a patch's count is four reads.
    std::vector<long long> seen;
    const std::size_t sd = ld + 1;
    if (missing) {
        seen.assign(sd * (static_cast<std::size_t>(cols) + 1), 0);
        for (int j = 0; j < cols; ++j) {
            long long run = 0;
            const bool* m = missing + static_cast<std::size_t>(j) * ld;
            long long* to = seen.data() + (static_cast<std::size_t>(j) + 1) * sd;
            const long long* left = to - sd;
            for (int i = 0; i < rows; ++i) {
                run += m[i] != 0;
                to[i + 1] = left[i + 1] + run;
            }
        }
    }
    auto holdsMissing = [&](int top, int left) {
        const std::size_t t = static_cast<std::size_t>(top);
        const std::size_t l = static_cast<std::size_t>(left);
        const long long count = seen[(t + a) + (l + b) * sd] - seen[t + (l + b) * sd] -
                                seen[(t + a) + l * sd] + seen[t + l * sd];
        return count > 0;
    };

    const std::vector<Run> rowRuns = sideRuns(rows, a, step);
    const std::vector<Run> colRuns = sideRuns(cols, b, step);
    std::vector<double> sums(pixels, 0.0);
    std::vector<double> bandSums;
    std::vector<unsigned char> active;

    // Codes the patches of one band (those flagged, or all) and adds their
    // rebuilt values to the sums.
    auto runBand = [&](const Band& band, const unsigned char* flags) {
        const int H = band.height();
        const int W = band.width();
        bandSums.assign(static_cast<std::size_t>(H) * W, 0.0);
        denoiseBand(img, rows, band, D, gram, eps, threadCount,
                    bandSums.data(), flags, orthonormal);
        for (int j = 0; j < W; ++j) {
            double* to = sums.data() + band.firstRow +
                         (static_cast<std::size_t>(band.firstCol) + j) * ld;
            const double* from = bandSums.data() + static_cast<std::size_t>(j) * H;
            for (int i = 0; i < H; ++i) to[i] += from[i];
        }
    };
    auto makeBand = [&](int firstRow, int rowCount, int firstCol, int colCount) {
        Band band;
        band.a = a;
        band.b = b;
        band.step = step;
        band.firstRow = firstRow;
        band.firstCol = firstCol;
        band.rowCount = rowCount;
        band.colCount = colCount;
        return band;
    };

    if (!missing) {
        // Bands of whole patch columns of one row run, summed in a fixed
        // order.
        const long long perBand = std::max(1LL, kBandPatches / rowRuns[0].count);
        for (const Run& cr : colRuns)
            for (long long s = 0; s < cr.count; s += perBand)
                for (const Run& rr : rowRuns)
                    runBand(makeBand(rr.first, rr.count,
                                     cr.first + static_cast<int>(s) * step,
                                     static_cast<int>(std::min<long long>(perBand, cr.count - s))),
                            nullptr);
    } else {
        // Only the patches that reach a missing pixel are coded. Each patch
        // column of a row run has a range of such patches; neighbouring
        // columns are grouped into a band spanning the union of their ranges
        // while the band stays within kBandPatches and wastes at most as
        // many patches as it codes (so a thin diagonal scratch makes narrow
        // bands, pixels missing all over make wide ones).
        for (const Run& rr : rowRuns)
            for (const Run& cr : colRuns) {
                std::vector<int> lo(static_cast<std::size_t>(cr.count), -1);
                std::vector<int> hi(static_cast<std::size_t>(cr.count), -1);
                for (int q = 0; q < cr.count; ++q)
                    for (int r = 0; r < rr.count; ++r)
                        if (holdsMissing(rr.first + r * step, cr.first + q * step)) {
                            if (lo[q] < 0) lo[q] = r;
                            hi[q] = r;
                        }
                int q = 0;
                while (q < cr.count) {
                    if (lo[q] < 0) {
                        ++q;
                        continue;
                    }
                    int first = q, top = lo[q], bottom = hi[q];
                    long long coded = bottom - top + 1;
                    int last = q;
                    while (last + 1 < cr.count && lo[last + 1] >= 0) {
                        const int t = std::min(top, lo[last + 1]);
                        const int u = std::max(bottom, hi[last + 1]);
                        const long long more = coded + (hi[last + 1] - lo[last + 1] + 1);
                        const long long area = static_cast<long long>(u - t + 1) * (last + 2 - first);
                        if (area > kBandPatches || area > 2 * more) break;
                        top = t;
                        bottom = u;
                        coded = more;
                        ++last;
                    }
                    const Band band = makeBand(rr.first + top * step, bottom - top + 1,
                                               cr.first + first * step, last - first + 1);
                    active.assign(band.patches(), 0);
                    for (int c = 0; c < band.colCount; ++c)
                        for (int r = 0; r < band.rowCount; ++r)
                            active[static_cast<std::size_t>(c) * band.rowCount + r] =
                                holdsMissing(band.firstRow + r * step, band.firstCol + c * step);
                    runBand(band, active.data());
                    q = last + 1;
                }
            }
    }

    // Every pixel lies in the patches of a grid of corners, so its count is
    // the product of the counts down and across.
    const std::vector<int> down = sideCover(rowRuns, rows, a, step);
    const std::vector<int> across = sideCover(colRuns, cols, b, step);
    for (int j = 0; j < cols; ++j) {
        const std::size_t col = static_cast<std::size_t>(j) * ld;
        for (int i = 0; i < rows; ++i) {
            const std::size_t k = col + i;
            out[k] = missing && !missing[k]
                         ? img[k]
                         : sums[k] / (static_cast<double>(down[i]) * across[j]);
        }
    }
}

}  // namespace image
