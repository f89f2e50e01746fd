#include "image/nonlocal_pass.h"

#include "image/block_match.h"
#include "solvers/signal_loop.h"
#include "solvers/somp.h"
#include "linalg/simd_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace image {

std::vector<int> referenceCorners(int length, int patch, int step) {
    std::vector<int> out;
    for (int p = 0; p <= length - patch; p += step) out.push_back(p);
    if (!out.empty() && out.back() != length - patch) out.push_back(length - patch);
    return out;
}

void bandColumns(int radius, int b, int cols, const std::vector<int>& refCols,
                 int firstRef, int refCount, int* firstCol, int* lastCol) {
    *firstCol = std::max(0, refCols[firstRef] - radius);
    *lastCol = std::min(cols - 1, refCols[firstRef + refCount - 1] + radius + b - 1);
}

namespace {

const double kPi = 3.14159265358979323846;

// Orthonormal DCT-II matrix of size m: entry (k, i) at k * m + i.
std::vector<double> cosineMatrix(int m) {
    std::vector<double> C(static_cast<std::size_t>(m) * m);
    for (int k = 0; k < m; ++k) {
        const double scale = std::sqrt((k == 0 ? 1.0 : 2.0) / m);
        for (int i = 0; i < m; ++i)
            C[static_cast<std::size_t>(k) * m + i] = scale * std::cos(kPi * (i + 0.5) * k / m);
    }
    return C;
}

// Column-major copy of a row-major square matrix, or of its transpose.
std::vector<double> columnMajor(const std::vector<double>& rowMajor, int m,
                                bool transpose) {
    std::vector<double> out(rowMajor.size());
    for (int r = 0; r < m; ++r)
        for (int c = 0; c < m; ++c)
            out[transpose ? c + r * m : r + c * m] = rowMajor[static_cast<std::size_t>(r) * m + c];
    return out;
}

// The matrices of cosineMatrix (or their transposes) for every group size
// 1 .. maxGroup, row-major.
struct GroupCosines {
    explicit GroupCosines(int maxGroup, bool transpose = false)
        : offset(maxGroup + 1, 0) {
        for (int m = 1; m <= maxGroup; ++m) {
            offset[m] = values.size();
            std::vector<double> C = cosineMatrix(m);
            // The transpose, row-major, is the matrix column-major.
            if (transpose) C = columnMajor(C, m, false);
            values.insert(values.end(), C.begin(), C.end());
        }
    }
    const double* of(int m) const { return values.data() + offset[m]; }
    std::vector<std::size_t> offset;
    std::vector<double> values;
};

// The groups of one band: each reference's slot holds its corners, size,
// weight and the estimates of its patches; written by the one chunk that
// owns the reference.
struct BandGroups {
    BandGroups(int groups, int maxGroup, int n)
        : groups(groups), maxGroup(maxGroup), len(static_cast<std::size_t>(n)),
          corners(static_cast<std::size_t>(groups) * maxGroup),
          sizes(static_cast<std::size_t>(groups)),
          weights(static_cast<std::size_t>(groups)),
          estimates(new double[static_cast<std::size_t>(groups) * maxGroup * len]) {}
    Corner* cornersOf(int g) { return corners.data() + static_cast<std::size_t>(g) * maxGroup; }
    double* estimatesOf(int g) {
        return estimates.get() + static_cast<std::size_t>(g) * maxGroup * len;
    }
    int groups, maxGroup;
    std::size_t len;
    std::vector<Corner> corners;
    std::vector<int> sizes;
    std::vector<double> weights;
    std::unique_ptr<double[]> estimates;
};

// The band's guide columns firstCol .. firstCol + width - 1 in single
// precision: all that the matching of the band's references reads.
std::vector<float> localGuide(const double* guide, std::size_t ld, int firstCol,
                              int width) {
    std::vector<float> local(ld * static_cast<std::size_t>(width));
    const double* from = guide + static_cast<std::size_t>(firstCol) * ld;
    for (std::size_t k = 0; k < local.size(); ++k) local[k] = static_cast<float>(from[k]);
    return local;
}

// Copies patch `at` of img (rows ld) into x, a x b column-major.
inline void cutPatch(const double* img, std::size_t ld, const Corner& at, int a,
                     int b, double* x) {
    for (int j = 0; j < b; ++j) {
        const double* run = img + at.row + static_cast<std::size_t>(at.col + j) * ld;
        std::copy(run, run + a, x + static_cast<std::size_t>(j) * a);
    }
}

struct NoWork {};

// num, den (rows x width from firstCol) := the weighted sums of the band's
// estimates and weights. The sums are gathered in pieces of a pixel
// column, each owned by one unit of the loop; every pixel adds its patches
// in a fixed order (by the column of the corner, then group and rank),
// whatever the pieces.
void gatherSums(BandGroups& bg, int rows, int a, int b, int firstCol, int width,
                int threadCount, double* num, double* den) {
    const std::size_t ld = static_cast<std::size_t>(rows);
    const int maxGroup = bg.maxGroup;
    // A pixel column is gathered in pieces of rows; a patch starts in one
    // piece and reaches into the next ones while it is taller than a piece.
    const int piece = std::max(64, a);
    const int pieces = (rows + piece - 1) / piece;
    const long long buckets = static_cast<long long>(width) * pieces;
    if (buckets > 2147483647LL) throw std::length_error("nonlocal pass: the band is too large");
    // Patches by bucket (the column of the corner, then the piece of its
    // row), in group order within each.
    auto bucketOf = [&](const Corner& at) {
        return static_cast<std::size_t>(at.col - firstCol) * pieces + at.row / piece;
    };
    std::vector<int> start(static_cast<std::size_t>(buckets) + 1, 0);
    for (int g = 0; g < bg.groups; ++g)
        for (int t = 0; t < bg.sizes[g]; ++t) ++start[bucketOf(bg.cornersOf(g)[t]) + 1];
    for (long long k = 0; k < buckets; ++k) start[k + 1] += start[k];
    // Each entry carries what the gathering reads: the patch's estimate,
    // weight and first row.
    struct Entry {
        const double* estimate;
        double weight;
        int row;
    };
    std::vector<Entry> entries(static_cast<std::size_t>(start[buckets]));
    {
        std::vector<int> fill(start.begin(), start.end() - 1);
        for (int g = 0; g < bg.groups; ++g)
            for (int t = 0; t < bg.sizes[g]; ++t) {
                const std::size_t slot = static_cast<std::size_t>(g) * maxGroup + t;
                const Entry e = {bg.estimates.get() + slot * bg.len, bg.weights[g],
                                 bg.corners[slot].row};
                entries[fill[bucketOf(bg.corners[slot])]++] = e;
            }
    }
    // The weights of the patches by corner, summed in group order: a
    // pixel's sum of weights is the sum over the corners of the patches
    // that cover it.
    std::vector<double> cornerWeights(ld * static_cast<std::size_t>(width), 0.0);
    for (int g = 0; g < bg.groups; ++g)
        for (int t = 0; t < bg.sizes[g]; ++t) {
            const Corner& at = bg.cornersOf(g)[t];
            cornerWeights[at.row + static_cast<std::size_t>(at.col - firstCol) * ld] += bg.weights[g];
        }
    solvers::forEachChunk<NoWork>(
        static_cast<int>(buckets), threadCount, []() { return new NoWork(); },
        [&](NoWork&, int first, int count) {
            for (int u = first; u < first + count; ++u) {
                const int j = u / pieces;
                const int pc = u % pieces;
                const int top = pc * piece;
                const int bottom = std::min(rows, top + piece);
                double* numCol = num + static_cast<std::size_t>(j) * ld;
                double* denCol = den + static_cast<std::size_t>(j) * ld;
                std::fill(numCol + top, numCol + bottom, 0.0);
                // Sum of weights: corners in columns j - b + 1 .. j and rows
                // i - a + 1 .. i, summed column by column, then down.
                for (int i = top; i < bottom; ++i) {
                    double sum = 0.0;
                    for (int c = std::max(0, j - b + 1); c <= j; ++c) {
                        const double* w = cornerWeights.data() + static_cast<std::size_t>(c) * ld;
                        for (int r = std::max(0, i - a + 1); r <= i; ++r) sum += w[r];
                    }
                    denCol[i] = sum;
                }
                // Every pixel adds its patches in a fixed order (by the
                // column of the corner, the piece of its row, then group and
                // rank), whatever the units.
                for (int c = std::max(0, j - b + 1); c <= j; ++c)
                    for (int q = std::max(0, pc - 1); q <= pc; ++q) {
                        const std::size_t bucket = static_cast<std::size_t>(c) * pieces + q;
                        for (int e = start[bucket]; e < start[bucket + 1]; ++e) {
                            const Entry& at = entries[static_cast<std::size_t>(e)];
                            const int i0 = std::max(top, at.row);
                            const int i1 = std::min(bottom, at.row + a);
                            if (i1 <= i0) continue;
                            const double wgt = at.weight;
                            const double* from = at.estimate +
                                                 static_cast<std::size_t>(j - c) * a;
                            if (i1 - i0 == 8) {
                                // A whole column of an 8-row patch: a loop
                                // of fixed length, packed by the compiler.
                                const double* f = from + (i0 - at.row);
                                double* to = numCol + i0;
                                for (int i = 0; i < 8; ++i) to[i] += wgt * f[i];
                            } else {
                                for (int i = i0; i < i1; ++i) numCol[i] += wgt * from[i - at.row];
                            }
                        }
                    }
            }
        });
}

// One thread's workspace of the first stage: the matching buffers, the
// group's centred patches and the pursuit's storage.
struct GroupWork {
    GroupWork(const NonlocalParams& p, int K)
        : match(p.radius, p.maxGroup), somp(p.a * p.b, K, p.L, p.maxGroup),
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
    const std::vector<int> refRows = referenceCorners(rows, a, p.refStep);
    const std::vector<int> refCols = referenceCorners(cols, b, p.refStep);
    int firstCol, lastCol;
    bandColumns(p.radius, b, cols, refCols, firstRef, refCount, &firstCol, &lastCol);
    const int width = lastCol - firstCol + 1;
    const std::size_t ld = static_cast<std::size_t>(rows);
    const std::vector<float> local = localGuide(guide, ld, firstCol, width);
    const std::vector<float> means = scaledMeans(local.data(), rows, width, a, b);

    const int refsDown = static_cast<int>(refRows.size());
    BandGroups bg(refsDown * refCount, p.maxGroup, n);
    const GroupCosines cosines(p.maxGroup);
    const float threshold = static_cast<float>(p.threshold);

    solvers::forEachChunk<GroupWork>(
        bg.groups, threadCount, [&]() { return new GroupWork(p, K); },
        [&](GroupWork& w, int first, int count) {
            for (int g = first; g < first + count; ++g) {
                Corner* group = bg.cornersOf(g);
                const int m = matchPatches(local.data(), rows, width, a, b,
                                           refRows[g % refsDown],
                                           refCols[firstRef + g / refsDown] - firstCol,
                                           p.radius, p.maxGroup, threshold, w.match, group,
                                           nullptr, 0.0f, means.data());
                for (int t = 0; t < m; ++t) group[t].col += firstCol;
                bg.sizes[g] = m;
                // The group's patches, centred.
                for (int t = 0; t < m; ++t) {
                    double* x = w.X.data() + static_cast<std::size_t>(t) * len;
                    cutPatch(img, ld, group[t], a, b, x);
                    double sum = 0.0;
                    for (int i = 0; i < n; ++i) sum += x[i];
                    const double mean = sum / n;
                    for (int i = 0; i < n; ++i) x[i] -= mean;
                    w.means[t] = mean;
                }
                const int s = sompGroup(w.X.data(), n, m, D.values, gram, K, p.L,
                                        p.eps, w.somp, w.support.data(), w.coef.data(),
                                        p.epsEach);
                // The group's weight: 1 / sqrt(1 + support size). The
                // inverse of the noise the estimates keep, 1 / (1 + s), lets
                // the sparse groups of a patch that holds a small detail
                // alone (a point of light at its edge, coded away) outweigh
                // the groups that code it.
                bg.weights[g] = 1.0 / std::sqrt(1.0 + s);
                // The means, along the group in order of similarity: their
                // cosine transform hard-thresholded (the constant kept).
                const double* C = cosines.of(m);
                for (int k = 0; k < m; ++k) {
                    double c = 0.0;
                    for (int i = 0; i < m; ++i) c += C[k * m + i] * w.means[i];
                    w.coefMeans[k] = (k == 0 || std::fabs(c) > p.meanThreshold) ? c : 0.0;
                }
                double* est = bg.estimatesOf(g);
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
    gatherSums(bg, rows, a, b, firstCol, width, threadCount, num, den);
}

namespace {

// The separable 2-D transform of `count` a x b patches (column-major, one
// after another): out_t := Ma x_t Mb' for the a x a matrix Ma and the b x b
// matrix Mb, both column-major. With the orthonormal DCT matrices this is
// the 2-D DCT; with their transposes, its inverse. 8 x 8 patches go
// through the compiler's generic 4-lane vectors, in a copy built for AVX2
// where the processor has it (its fused multiply-adds round differently,
// the same way on every thread).
#if defined(__GNUC__)
typedef double Lanes4 __attribute__((vector_size(32)));

inline __attribute__((always_inline)) void load4(const double* p, Lanes4& v) {
    std::memcpy(&v, p, sizeof v);
}

inline __attribute__((always_inline)) void store4(double* p, const Lanes4& v) {
    std::memcpy(p, &v, sizeof v);
}

// The 8 x 8 case: the columns of Ma and of the intermediate product are
// held as pairs of 4-lane vectors.
inline __attribute__((always_inline)) void transformFixed8(
    const double* Ma, const double* Mb, const double* x, int count,
    double* out) {
    Lanes4 m0[8], m1[8];
    for (int i = 0; i < 8; ++i) {
        load4(Ma + 8 * i, m0[i]);
        load4(Ma + 8 * i + 4, m1[i]);
    }
    for (int t = 0; t < count; ++t) {
        const double* xt = x + static_cast<std::size_t>(t) * 64;
        double* ot = out + static_cast<std::size_t>(t) * 64;
        Lanes4 t0[8], t1[8];
        for (int j = 0; j < 8; ++j) {
            Lanes4 a0 = {0, 0, 0, 0}, a1 = {0, 0, 0, 0};
            for (int i = 0; i < 8; ++i) {
                const double v = xt[i + 8 * j];
                a0 += m0[i] * v;
                a1 += m1[i] * v;
            }
            t0[j] = a0;
            t1[j] = a1;
        }
        for (int l = 0; l < 8; ++l) {
            Lanes4 a0 = {0, 0, 0, 0}, a1 = {0, 0, 0, 0};
            for (int j = 0; j < 8; ++j) {
                const double c = Mb[l + 8 * j];
                a0 += t0[j] * c;
                a1 += t1[j] * c;
            }
            store4(ot + 8 * l, a0);
            store4(ot + 8 * l + 4, a1);
        }
    }
}

void transform8Base(const double* Ma, const double* Mb, const double* x,
                    int count, double* out) {
    transformFixed8(Ma, Mb, x, count, out);
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
__attribute__((target("avx2,fma"))) void transform8Avx2(
    const double* Ma, const double* Mb, const double* x, int count,
    double* out) {
    transformFixed8(Ma, Mb, x, count, out);
}
#endif

typedef void (*Transform8)(const double*, const double*, const double*, int, double*);

Transform8 chooseTransform8() {
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return transform8Avx2;
#endif
    return transform8Base;
}

const Transform8 kTransform8 = chooseTransform8();
#else
typedef void (*Transform8)(const double*, const double*, const double*, int, double*);
const Transform8 kTransform8 = nullptr;
#endif

// Any other patch size; tmp holds a * b values.
void transformAny(int a, int b, const double* Ma, const double* Mb,
                  const double* x, int count, double* out, double* tmp) {
    for (int t = 0; t < count; ++t) {
        const double* xt = x + static_cast<std::size_t>(t) * a * b;
        double* ot = out + static_cast<std::size_t>(t) * a * b;
        for (int j = 0; j < b; ++j)
            for (int k = 0; k < a; ++k) {
                double s = 0.0;
                for (int i = 0; i < a; ++i) s += Ma[k + i * a] * xt[i + j * a];
                tmp[k + j * a] = s;
            }
        for (int l = 0; l < b; ++l)
            for (int k = 0; k < a; ++k) {
                double s = 0.0;
                for (int j = 0; j < b; ++j) s += tmp[k + j * a] * Mb[l + j * b];
                ot[k + l * a] = s;
            }
    }
}

// The orthonormal 2-D DCT of a x b patches and its inverse.
struct PatchCosines {
    PatchCosines(int a, int b)
        : a(a), b(b), Fa(columnMajor(cosineMatrix(a), a, false)),
          Fb(columnMajor(cosineMatrix(b), b, false)),
          Ia(columnMajor(cosineMatrix(a), a, true)),
          Ib(columnMajor(cosineMatrix(b), b, true)) {}
    void apply(const double* x, int count, double* out, double* tmp, bool inverse) const {
        const double* Ma = inverse ? Ia.data() : Fa.data();
        const double* Mb = inverse ? Ib.data() : Fb.data();
        if (a == 8 && b == 8 && kTransform8)
            kTransform8(Ma, Mb, x, count, out);
        else
            transformAny(a, b, Ma, Mb, x, count, out, tmp);
    }
    int a, b;
    std::vector<double> Fa, Fb, Ia, Ib;
};

// The least sum of squared factors a group's weight is the inverse of. A
// group whose first estimate is all but zero (a dark surround of exact
// zeros and values within 1e-30 of them) keeps almost nothing: its sum can
// be tiny or denormal, its inverse overflow, and a pixel's sum of such
// weights be Inf, its value Inf / Inf. At this floor the weights stay
// below 1e12, which still outweighs any group that keeps noise, and the
// weighted sums of estimates bounded by the image (at most 2^101 after
// the scaling of the R layer) stay finite.
const double kLeastKept = 1e-12;

struct WienerWork {
    WienerWork(const WienerParams& p)
        : X(static_cast<std::size_t>(p.a) * p.b * p.maxGroup),
          Y(X.size()), P(X.size()), YT(X.size()), PT(X.size()),
          tmp(static_cast<std::size_t>(p.a) * p.b) {}
    std::vector<double> X, Y, P, YT, PT, tmp;
};

}  // namespace

void wienerBand(const double* img, const double* pilot, const double* guide,
                const double* noisyGuide, int rows, int cols,
                const WienerParams& p, int firstRef, int refCount,
                int threadCount, double* num, double* den) {
    const int a = p.a;
    const int b = p.b;
    const int n = a * b;
    const std::size_t len = static_cast<std::size_t>(n);
    const std::vector<int> refRows = referenceCorners(rows, a, p.refStep);
    const std::vector<int> refCols = referenceCorners(cols, b, p.refStep);
    int firstCol, lastCol;
    bandColumns(p.radius, b, cols, refCols, firstRef, refCount, &firstCol, &lastCol);
    const int width = lastCol - firstCol + 1;
    const std::size_t ld = static_cast<std::size_t>(rows);
    const int refsDown = static_cast<int>(refRows.size());
    BandGroups bg(refsDown * refCount, p.maxGroup, n);
    {
        // The matching, once for every channel; the single-precision guides
        // are freed before the filtering.
        const std::vector<float> local = localGuide(guide, ld, firstCol, width);
        std::vector<float> localNoisy, means2;
        if (p.mix > 0) {
            localNoisy = localGuide(noisyGuide, ld, firstCol, width);
            means2 = scaledMeans(localNoisy.data(), rows, width, a, b);
        }
        const std::vector<float> means = scaledMeans(local.data(), rows, width, a, b);
        const float threshold = static_cast<float>(p.threshold);
        solvers::forEachChunk<MatchWork>(
            bg.groups, threadCount, [&]() { return new MatchWork(p.radius, p.maxGroup); },
            [&](MatchWork& w, int first, int count) {
                for (int g = first; g < first + count; ++g) {
                    Corner* group = bg.cornersOf(g);
                    const int m = matchPatches(
                        local.data(), rows, width, a, b, refRows[g % refsDown],
                        refCols[firstRef + g / refsDown] - firstCol, p.radius,
                        p.maxGroup, threshold, w, group,
                        p.mix > 0 ? localNoisy.data() : nullptr, static_cast<float>(p.mix),
                        means.data(), p.mix > 0 ? means2.data() : nullptr);
                    for (int t = 0; t < m; ++t) group[t].col += firstCol;
                    bg.sizes[g] = m;
                }
            });
    }

    const GroupCosines cosines(p.maxGroup);
    const GroupCosines cosinesT(p.maxGroup, true);
    const PatchCosines patchCos(a, b);
    const simd::Kernels& kernels = *simd::active;
    const std::size_t plane = ld * static_cast<std::size_t>(cols);
    const std::size_t cells = ld * static_cast<std::size_t>(width);
    const int channels = static_cast<int>(p.sigma.size());

    for (int channel = 0; channel < channels; ++channel) {
        const double* noisy = img + channel * plane;
        const double* first = pilot + channel * plane;
        const double s2 = p.sigma[channel] * p.sigma[channel];
        solvers::forEachChunk<WienerWork>(
            bg.groups, threadCount, [&]() { return new WienerWork(p); },
            [&](WienerWork& w, int firstGroup, int count) {
                for (int g = firstGroup; g < firstGroup + count; ++g) {
                    const Corner* group = bg.cornersOf(g);
                    const int m = bg.sizes[g];
                    // 2-D transforms of the noisy and the pilot patches.
                    for (int t = 0; t < m; ++t)
                        cutPatch(noisy, ld, group[t], a, b, w.X.data() + static_cast<std::size_t>(t) * len);
                    patchCos.apply(w.X.data(), m, w.Y.data(), w.tmp.data(), false);
                    for (int t = 0; t < m; ++t)
                        cutPatch(first, ld, group[t], a, b, w.X.data() + static_cast<std::size_t>(t) * len);
                    patchCos.apply(w.X.data(), m, w.P.data(), w.tmp.data(), false);
                    // Along the group: column k of YT and PT is the k-th
                    // cosine of the group's coefficients, a product of the
                    // n x m table with row k of the group's cosine matrix.
                    const double* C = cosines.of(m);
                    const double* CT = cosinesT.of(m);
                    for (int k = 0; k < m; ++k) {
                        kernels.columnsTimes(n, m, w.Y.data(), C + static_cast<std::size_t>(k) * m,
                                             w.YT.data() + static_cast<std::size_t>(k) * len);
                        kernels.columnsTimes(n, m, w.P.data(), C + static_cast<std::size_t>(k) * m,
                                             w.PT.data() + static_cast<std::size_t>(k) * len);
                    }
                    double squares = 0.0;
                    const std::size_t coefs = static_cast<std::size_t>(m) * len;
                    for (std::size_t i = 0; i < coefs; ++i) {
                        const double q = w.PT[i] * w.PT[i];
                        // q + s2 is 0 only when sigma's square underflows:
                        // no noise to take out, the coefficient is kept.
                        const double f = q + s2 > 0 ? q / (q + s2) : 1.0;
                        squares += f * f;
                        w.YT[i] *= f;
                    }
                    // Back along the group (into Y), then each patch back.
                    for (int t = 0; t < m; ++t)
                        kernels.columnsTimes(n, m, w.YT.data(), CT + static_cast<std::size_t>(t) * m,
                                             w.Y.data() + static_cast<std::size_t>(t) * len);
                    patchCos.apply(w.Y.data(), m, bg.estimatesOf(g), w.tmp.data(), true);
                    bg.weights[g] = 1.0 / std::max(squares, kLeastKept);
                }
            });
        gatherSums(bg, rows, a, b, firstCol, width, threadCount, num + channel * cells,
                   den + channel * cells);
    }
}

}  // namespace image
