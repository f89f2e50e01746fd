#include "image/block_match.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The 8-row kernel is written with the compiler's generic vector types; on
// x86-64 a copy built for AVX2 is chosen when the processor has it. Both
// copies do the same elementwise arithmetic (no fused multiply-add) and sum
// the lanes in the same order, so they give the same bits.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define TARVO_MATCH_X86 1
#endif

namespace image {

MatchWork::MatchWork(int radius, int maxCount) {
    const std::size_t side = static_cast<std::size_t>(2 * radius + 1);
    const std::size_t group = static_cast<std::size_t>(std::max(1, maxCount));
    dist.resize(side);
    dist2.resize(group);
    index.resize(group);
}

namespace {

#if defined(__GNUC__)
typedef float Lanes8 __attribute__((vector_size(32)));

// Squared differences of 8 floats at u and v added to acc (unaligned
// loads; the kernels below are inlined into each target's copy).
inline __attribute__((always_inline)) void addSquares8(const float* u,
                                                       const float* v,
                                                       Lanes8& acc) {
    Lanes8 x, y;
    std::memcpy(&x, u, sizeof x);
    std::memcpy(&y, v, sizeof y);
    const Lanes8 d = x - y;
    acc += d * d;
}

typedef int LaneIndex8 __attribute__((vector_size(32)));

// ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)) of the lanes, by
// shuffles of the whole vector.
inline __attribute__((always_inline)) float laneSum8(const Lanes8& v) {
    const LaneIndex8 even = {0, 2, 4, 6, 0, 2, 4, 6};
    const LaneIndex8 odd = {1, 3, 5, 7, 1, 3, 5, 7};
    const Lanes8 pairs = __builtin_shuffle(v, even) + __builtin_shuffle(v, odd);
    const Lanes8 quads = __builtin_shuffle(pairs, even) + __builtin_shuffle(pairs, odd);
    return quads[0] + quads[1];
}

// The smallest lane.
inline __attribute__((always_inline)) float laneMin8(const Lanes8& v) {
    const LaneIndex8 high = {4, 5, 6, 7, 4, 5, 6, 7};
    const LaneIndex8 pair = {2, 3, 2, 3, 2, 3, 2, 3};
    const LaneIndex8 next = {1, 1, 1, 1, 1, 1, 1, 1};
    Lanes8 m = v;
    Lanes8 t = __builtin_shuffle(m, high);
    m = m < t ? m : t;
    t = __builtin_shuffle(m, pair);
    m = m < t ? m : t;
    t = __builtin_shuffle(m, next);
    m = m < t ? m : t;
    return m[0];
}

// Eight candidates at once, rows r .. r + 7 of column c, one per lane: for
// every pixel of the reference, the pixels of the eight candidates at that
// place are one unaligned load (rows r + i .. r + i + 7), so no lane sum is
// needed. The block is abandoned after half the columns when every lane
// has passed the bound.
template <bool Mixed>
inline __attribute__((always_inline)) void blockDistances8(
    const float* guide, const float* second, float weight, std::size_t ld,
    int b, const float* ref, const float* ref2, int r, int c, float bound,
    float* dist) {
    const int half = b / 2;
    const Lanes8 wv = {weight, weight, weight, weight, weight, weight, weight, weight};
    Lanes8 acc = {0, 0, 0, 0, 0, 0, 0, 0};
    Lanes8 acc2 = {0, 0, 0, 0, 0, 0, 0, 0};
    const std::size_t at = r + static_cast<std::size_t>(c) * ld;
    for (int j = 0; j < b; ++j) {
        const float* col = guide + at + j * ld;
        const float* rf = ref + j * ld;
        for (int i = 0; i < 8; ++i) {
            Lanes8 g;
            std::memcpy(&g, col + i, sizeof g);
            const Lanes8 d = g - rf[i];
            acc += d * d;
        }
        if (Mixed) {
            const float* col2 = second + at + j * ld;
            const float* rf2 = ref2 + j * ld;
            for (int i = 0; i < 8; ++i) {
                Lanes8 g;
                std::memcpy(&g, col2 + i, sizeof g);
                const Lanes8 d = g - rf2[i];
                acc2 += d * d;
            }
        }
        if (j + 1 == half && laneMin8(Mixed ? acc + wv * acc2 : acc) > bound) break;
    }
    const Lanes8 sum = Mixed ? acc + wv * acc2 : acc;
    std::memcpy(dist, &sum, sizeof sum);
}

// Distances (sums of squares over the 8 x b patch) of the candidates in
// rows rLow .. rHigh of column c, against the reference whose columns start
// at ref; with a second image, plus weight times its sums of squares. A sum
// past `bound` after half the columns is not finished: it is left at a
// value above the bound. dist gets one value per candidate row. Runs of
// eight rows go through blockDistances8, the rest one by one (the two
// round differently, but each candidate of a window always takes the same
// road).
template <bool Mixed>
inline __attribute__((always_inline)) void columnDistances8(
    const float* guide, const float* second, float weight, std::size_t ld,
    int b, const float* ref, const float* ref2, int rLow, int rHigh, int c,
    float bound, float* dist) {
    int r = rLow;
    for (; r + 7 <= rHigh; r += 8)
        blockDistances8<Mixed>(guide, second, weight, ld, b, ref, ref2, r, c, bound,
                               dist + (r - rLow));
    const int half = b / 2;
    Lanes8 wv = {weight, weight, weight, weight, weight, weight, weight, weight};
    for (; r <= rHigh; ++r) {
        const std::size_t at = r + static_cast<std::size_t>(c) * ld;
        const float* cand = guide + at;
        const float* cand2 = Mixed ? second + at : nullptr;
        Lanes8 acc = {0, 0, 0, 0, 0, 0, 0, 0};
        Lanes8 acc2 = {0, 0, 0, 0, 0, 0, 0, 0};
        int j = 0;
        for (; j < half; ++j) {
            addSquares8(cand + j * ld, ref + j * ld, acc);
            if (Mixed) addSquares8(cand2 + j * ld, ref2 + j * ld, acc2);
        }
        Lanes8 sum = Mixed ? acc + wv * acc2 : acc;
        const float partial = laneSum8(sum);
        if (partial > bound) {
            dist[r - rLow] = partial;
            continue;
        }
        for (; j < b; ++j) {
            addSquares8(cand + j * ld, ref + j * ld, acc);
            if (Mixed) addSquares8(cand2 + j * ld, ref2 + j * ld, acc2);
        }
        sum = Mixed ? acc + wv * acc2 : acc;
        dist[r - rLow] = laneSum8(sum);
    }
}

void columnDistances8Base(const float* guide, const float* second,
                          float weight, std::size_t ld, int b, const float* ref,
                          const float* ref2, int rLow, int rHigh, int c,
                          float bound, float* dist) {
    if (second)
        columnDistances8<true>(guide, second, weight, ld, b, ref, ref2, rLow, rHigh, c, bound, dist);
    else
        columnDistances8<false>(guide, second, weight, ld, b, ref, ref2, rLow, rHigh, c, bound, dist);
}

#ifdef TARVO_MATCH_X86
__attribute__((target("avx2"))) void columnDistances8Avx2(
    const float* guide, const float* second, float weight, std::size_t ld,
    int b, const float* ref, const float* ref2, int rLow, int rHigh, int c,
    float bound, float* dist) {
    if (second)
        columnDistances8<true>(guide, second, weight, ld, b, ref, ref2, rLow, rHigh, c, bound, dist);
    else
        columnDistances8<false>(guide, second, weight, ld, b, ref, ref2, rLow, rHigh, c, bound, dist);
}
#endif
#endif

typedef void (*ColumnKernel)(const float*, const float*, float, std::size_t,
                             int, const float*, const float*, int, int, int,
                             float, float*);

ColumnKernel chooseKernel() {
#if defined(__GNUC__)
#ifdef TARVO_MATCH_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return columnDistances8Avx2;
#endif
    return columnDistances8Base;
#else
    return nullptr;
#endif
}

const ColumnKernel kColumn8 = chooseKernel();

// Any other patch height.
void columnDistancesPlain(const float* guide, const float* second,
                          float weight, std::size_t ld, int a, int b,
                          const float* ref, const float* ref2, int rLow,
                          int rHigh, int c, float bound, float* dist) {
    for (int r = rLow; r <= rHigh; ++r) {
        const std::size_t at = r + static_cast<std::size_t>(c) * ld;
        float sum = 0;
        for (int j = 0; j < b && sum <= bound; ++j)
            for (int i = 0; i < a; ++i) {
                const float d = guide[at + i + j * ld] - ref[i + j * ld];
                sum += d * d;
                if (second) {
                    const float e = second[at + i + j * ld] - ref2[i + j * ld];
                    sum += weight * (e * e);
                }
            }
        dist[r - rLow] = sum;
    }
}

}  // namespace

std::vector<float> scaledMeans(const float* guide, int rows, int cols, int a, int b) {
    const std::size_t ld = static_cast<std::size_t>(rows);
    std::vector<float> out(ld * static_cast<std::size_t>(cols), 0.0f);
    const double scale = 1.0 / std::sqrt(static_cast<double>(a) * b);
    // Sums down every column of a rows, then across b columns.
    std::vector<double> down(ld * static_cast<std::size_t>(cols), 0.0);
    for (int c = 0; c < cols; ++c) {
        const float* g = guide + static_cast<std::size_t>(c) * ld;
        double* d = down.data() + static_cast<std::size_t>(c) * ld;
        for (int r = 0; r + a <= rows; ++r) {
            double s = 0.0;
            for (int i = 0; i < a; ++i) s += g[r + i];
            d[r] = s;
        }
    }
    for (int c = 0; c + b <= cols; ++c)
        for (int r = 0; r + a <= rows; ++r) {
            double s = 0.0;
            for (int j = 0; j < b; ++j) s += down[r + static_cast<std::size_t>(c + j) * ld];
            out[r + static_cast<std::size_t>(c) * ld] = static_cast<float>(s * scale);
        }
    return out;
}

int matchPatches(const float* guide, int rows, int cols, int a, int b,
                 int r0, int c0, int radius, int maxCount, float threshold,
                 MatchWork& work, Corner* group, const float* second,
                 float weight, const float* means, const float* means2) {
    const std::size_t ld = static_cast<std::size_t>(rows);
    const int rLow = std::max(0, r0 - radius);
    const int rHigh = std::min(rows - a, r0 + radius);
    const int cLow = std::max(0, c0 - radius);
    const int cHigh = std::min(cols - b, c0 + radius);
    const int height = rHigh - rLow + 1;
    const float bound = threshold * static_cast<float>(a * b);
    const std::size_t refAt = r0 + static_cast<std::size_t>(c0) * ld;
    const float* ref = guide + refAt;
    if (!(second && weight > 0.0f)) second = nullptr;
    const float* ref2 = second ? second + refAt : nullptr;
    if (!second) means2 = nullptr;
    const float refMean = means ? means[refAt] : 0.0f;
    const float refMean2 = means2 ? means2[refAt] : 0.0f;

    group[0].row = r0;
    group[0].col = c0;
    const int cap = maxCount - 1;  // matches besides the reference
    if (cap <= 0) return 1;

    // The best candidates so far, most similar first: distance, then scan
    // position (column-major over the window). Candidates come in scan
    // order, so a later one of equal distance never displaces an earlier
    // one. Once the list is full, a candidate's sum is abandoned as soon as
    // it passes the worst kept, which can then only stay or fall.
    float* bestDist = work.dist2.data();
    int* bestIndex = work.index.data();
    int kept = 0;
    float* dist = work.dist.data();
    const int refIndex = (c0 - cLow) * height + (r0 - rLow);
    for (int c = cLow; c <= cHigh; ++c) {
        const float limit = kept == cap ? std::min(bound, bestDist[kept - 1]) : bound;
        auto measure = [&](int from, int to) {
            if (a == 8 && kColumn8)
                kColumn8(guide, second, weight, ld, b, ref, ref2, from, to, c, limit,
                         dist + (from - rLow));
            else
                columnDistancesPlain(guide, second, weight, ld, a, b, ref, ref2, from, to,
                                     c, limit, dist + (from - rLow));
        };
        if (!means) {
            measure(rLow, rHigh);
        } else {
            const float* mc = means + static_cast<std::size_t>(c) * ld;
            const float* mc2 = means2 ? means2 + static_cast<std::size_t>(c) * ld : nullptr;
            // Blocks of eight rows are measured unless the means set all
            // eight aside; the last rows one by one.
            auto lower = [&](int r) {
                const float d = mc[r] - refMean;
                float bound2 = d * d;
                if (mc2) {
                    const float e = mc2[r] - refMean2;
                    bound2 += weight * (e * e);
                }
                return bound2;
            };
            int r = rLow;
            for (; r + 7 <= rHigh; r += 8) {
                bool all = true;
                for (int k = 0; k < 8 && all; ++k) all = lower(r + k) > limit;
                if (!all) {
                    measure(r, r + 7);
                } else {
                    for (int k = 0; k < 8; ++k) dist[r + k - rLow] = lower(r + k);
                }
            }
            for (; r <= rHigh; ++r) {
                const float l = lower(r);
                if (l > limit)
                    dist[r - rLow] = l;
                else
                    measure(r, r);
            }
        }
        const int base = (c - cLow) * height;
        for (int r = 0; r < height; ++r) {
            const float d = dist[r];
            const int k = base + r;
            if (!(d <= bound) || k == refIndex) continue;
            if (kept == cap && !(d < bestDist[kept - 1])) continue;
            int pos = kept == cap ? kept - 1 : kept++;
            while (pos > 0 && bestDist[pos - 1] > d) {
                bestDist[pos] = bestDist[pos - 1];
                bestIndex[pos] = bestIndex[pos - 1];
                --pos;
            }
            bestDist[pos] = d;
            bestIndex[pos] = k;
        }
    }
    for (int t = 0; t < kept; ++t) {
        group[t + 1].row = rLow + bestIndex[t] % height;
        group[t + 1].col = cLow + bestIndex[t] / height;
    }
    return kept + 1;
}

}  // namespace image
