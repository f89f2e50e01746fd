#include "image/nonlocal_pass.h"

#include "image/block_match.h"
#include "solvers/signal_loop.h"
#include "solvers/somp.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>

namespace image {

std::vector<int> referenceCorners(int length, int patch, int step) {
    std::vector<int> out;
    for (int p = 0; p <= length - patch; p += step) out.push_back(p);
    if (!out.empty() && out.back() != length - patch) out.push_back(length - patch);
    return out;
}

void bandColumns(const NonlocalParams& p, int cols,
                 const std::vector<int>& refCols, int firstRef, int refCount,
                 int* firstCol, int* lastCol) {
    *firstCol = std::max(0, refCols[firstRef] - p.radius);
    *lastCol = std::min(cols - 1, refCols[firstRef + refCount - 1] + p.radius + p.b - 1);
}

namespace {

// Orthonormal DCT-II matrices for every group size 1 .. maxGroup: entry
// (k, i) of size m at offset[m] + k * m + i.
struct GroupCosines {
    explicit GroupCosines(int maxGroup) : offset(maxGroup + 1, 0) {
        std::size_t total = 0;
        for (int m = 1; m <= maxGroup; ++m) {
            offset[m] = total;
            total += static_cast<std::size_t>(m) * m;
        }
        values.resize(total);
        const double pi = 3.14159265358979323846;
        for (int m = 1; m <= maxGroup; ++m)
            for (int k = 0; k < m; ++k) {
                const double scale = std::sqrt((k == 0 ? 1.0 : 2.0) / m);
                for (int i = 0; i < m; ++i)
                    values[offset[m] + static_cast<std::size_t>(k) * m + i] =
                        scale * std::cos(pi * (i + 0.5) * k / m);
            }
    }
    const double* of(int m) const { return values.data() + offset[m]; }
    std::vector<std::size_t> offset;
    std::vector<double> values;
};

// One thread's workspace: the matching buffers, the group's centred
// patches and the pursuit's storage.
struct GroupWork {
    GroupWork(const NonlocalParams& p, int K)
        : match(p.radius), somp(p.a * p.b, K, p.L, p.maxGroup),
          X(static_cast<std::size_t>(p.a) * p.b * p.maxGroup),
          means(p.maxGroup), coefMeans(p.maxGroup),
          support(std::min(p.L, std::min(p.a * p.b, K))),
          coef(support.size() * p.maxGroup) {}
    MatchWork match;
    SompWorkspace somp;
    std::vector<double> X, means, coefMeans;
    std::vector<int> support;
    std::vector<double> coef;
};

struct NoWork {};

}  // namespace

void nonlocalBand(const double* img, const double* guide, int rows, int cols,
                  const NonlocalParams& p, const Matrix<double>& D,
                  const double* gram, int firstRef, int refCount,
                  int threadCount, double* num, double* den) {
    const int a = p.a;
    const int b = p.b;
    const int n = a * b;
    const std::size_t len = static_cast<std::size_t>(n);
    const int K = D.n();
    const int maxGroup = p.maxGroup;
    const std::vector<int> refRows = referenceCorners(rows, a, p.refStep);
    const std::vector<int> refCols = referenceCorners(cols, b, p.refStep);
    int firstCol, lastCol;
    bandColumns(p, cols, refCols, firstRef, refCount, &firstCol, &lastCol);
    const int width = lastCol - firstCol + 1;
    const std::size_t ld = static_cast<std::size_t>(rows);

    // The guide over the band's columns, in single precision: all that the
    // matching of the band's references reads.
    std::vector<float> local(ld * static_cast<std::size_t>(width));
    for (std::size_t k = 0; k < local.size(); ++k)
        local[k] = static_cast<float>(guide[static_cast<std::size_t>(firstCol) * ld + k]);

    const int refsDown = static_cast<int>(refRows.size());
    const int groups = refsDown * refCount;
    // Each group's slot: its corners, size, weight and estimates.
    std::vector<Corner> corners(static_cast<std::size_t>(groups) * maxGroup);
    std::vector<int> sizes(static_cast<std::size_t>(groups));
    std::vector<double> weights(static_cast<std::size_t>(groups));
    std::unique_ptr<double[]> estimates(
        new double[static_cast<std::size_t>(groups) * maxGroup * len]);
    const GroupCosines cosines(maxGroup);
    const float threshold = static_cast<float>(p.threshold);

    solvers::forEachChunk<GroupWork>(
        groups, threadCount, [&]() { return new GroupWork(p, K); },
        [&](GroupWork& w, int first, int count) {
            for (int g = first; g < first + count; ++g) {
                const int r0 = refRows[g % refsDown];
                const int c0 = refCols[firstRef + g / refsDown];
                Corner* group = corners.data() + static_cast<std::size_t>(g) * maxGroup;
                const int m = matchPatches(local.data(), rows, width, a, b, r0,
                                           c0 - firstCol, p.radius, maxGroup,
                                           threshold, w.match, group);
                for (int t = 0; t < m; ++t) group[t].col += firstCol;
                sizes[g] = m;
                // The group's patches, centred.
                for (int t = 0; t < m; ++t) {
                    double* x = w.X.data() + static_cast<std::size_t>(t) * len;
                    double sum = 0.0;
                    for (int j = 0; j < b; ++j) {
                        const double* run =
                            img + group[t].row + static_cast<std::size_t>(group[t].col + j) * ld;
                        for (int i = 0; i < a; ++i) {
                            x[i + j * a] = run[i];
                            sum += run[i];
                        }
                    }
                    const double mean = sum / n;
                    for (int i = 0; i < n; ++i) x[i] -= mean;
                    w.means[t] = mean;
                }
                const int s = sompGroup(w.X.data(), n, m, D.values, gram, K, p.L,
                                        p.eps, w.somp, w.support.data(), w.coef.data());
                weights[g] = 1.0 / (1.0 + s);
                // The means, along the group in order of similarity: their
                // cosine transform hard-thresholded (the constant kept).
                const double* C = cosines.of(m);
                for (int k = 0; k < m; ++k) {
                    double c = 0.0;
                    for (int i = 0; i < m; ++i) c += C[k * m + i] * w.means[i];
                    w.coefMeans[k] = (k == 0 || std::fabs(c) > p.meanThreshold) ? c : 0.0;
                }
                double* est = estimates.get() + static_cast<std::size_t>(g) * maxGroup * len;
                for (int t = 0; t < m; ++t) {
                    double mean = 0.0;
                    for (int k = 0; k < m; ++k) mean += C[k * m + t] * w.coefMeans[k];
                    double* out = est + static_cast<std::size_t>(t) * len;
                    std::fill(out, out + n, mean);
                    for (int q = 0; q < s; ++q) {
                        const double c = w.coef[static_cast<std::size_t>(t) * s + q];
                        const double* atom = D.values + static_cast<std::size_t>(w.support[q]) * len;
                        for (int i = 0; i < n; ++i) out[i] += c * atom[i];
                    }
                }
            }
        });

    // Patches by the column of their corner, in group order: the index of
    // the gathering below.
    std::vector<int> byCol(static_cast<std::size_t>(width) + 1, 0);
    for (int g = 0; g < groups; ++g)
        for (int t = 0; t < sizes[g]; ++t)
            ++byCol[corners[static_cast<std::size_t>(g) * maxGroup + t].col - firstCol + 1];
    for (int c = 0; c < width; ++c) byCol[c + 1] += byCol[c];
    std::vector<int> entries(static_cast<std::size_t>(byCol[width]));
    {
        std::vector<int> fill(byCol.begin(), byCol.end() - 1);
        for (int g = 0; g < groups; ++g)
            for (int t = 0; t < sizes[g]; ++t) {
                const std::size_t slot = static_cast<std::size_t>(g) * maxGroup + t;
                entries[fill[corners[slot].col - firstCol]++] = static_cast<int>(slot);
            }
    }

    // Sums gathered in pieces of a pixel column, each owned by one unit of
    // the loop; every pixel adds its patches in a fixed order (by the
    // column of the corner, then group and rank), whatever the pieces.
    const int piece = 64;
    const int pieces = (rows + piece - 1) / piece;
    const long long units = static_cast<long long>(width) * pieces;
    if (units > 2147483647LL) throw std::length_error("nonlocalBand: the band is too large");
    solvers::forEachChunk<NoWork>(
        static_cast<int>(units), threadCount, []() { return new NoWork(); },
        [&](NoWork&, int first, int count) {
            for (int u = first; u < first + count; ++u) {
                const int j = u / pieces;
                const int top = (u % pieces) * piece;
                const int bottom = std::min(rows, top + piece);
                double* numCol = num + static_cast<std::size_t>(j) * ld;
                double* denCol = den + static_cast<std::size_t>(j) * ld;
                std::fill(numCol + top, numCol + bottom, 0.0);
                std::fill(denCol + top, denCol + bottom, 0.0);
                for (int c = std::max(0, j - b + 1); c <= j; ++c)
                    for (int e = byCol[c]; e < byCol[c + 1]; ++e) {
                        const std::size_t slot = static_cast<std::size_t>(entries[e]);
                        const Corner& at = corners[slot];
                        const int i0 = std::max(top, at.row);
                        const int i1 = std::min(bottom, at.row + a);
                        if (i1 <= i0) continue;
                        const double wgt = weights[slot / maxGroup];
                        const double* from = estimates.get() + slot * len +
                                             static_cast<std::size_t>(j - c) * a;
                        for (int i = i0; i < i1; ++i) {
                            numCol[i] += wgt * from[i - at.row];
                            denCol[i] += wgt;
                        }
                    }
            }
        });
}

}  // namespace image
