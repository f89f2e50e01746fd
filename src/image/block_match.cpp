#include "image/block_match.h"

#include <algorithm>
#include <cstring>

// The 8-row kernel is written with the compiler's generic vector types; on
// x86-64 a copy built for AVX2 is chosen when the processor has it. Both
// copies do the same elementwise arithmetic (no fused multiply-add) and sum
// the lanes in the same order, so they give the same bits.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define TARVO_MATCH_X86 1
#endif

namespace image {

MatchWork::MatchWork(int radius) {
    const std::size_t side = static_cast<std::size_t>(2 * radius + 1);
    dist.resize(side * side);
    index.resize(side * side);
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

// Distances (sums of squares over the 8 x b patch) of the candidates in
// rows rLow .. rHigh of column c, against the reference whose columns start
// at ref; a sum past `bound` after half the columns is not finished and set
// to a value above it. dist gets one value per candidate row.
template <int Tag>
inline __attribute__((always_inline)) void columnDistances8(
    const float* guide, std::size_t ld, int b, const float* ref, int rLow,
    int rHigh, int c, float bound, float* dist) {
    const int half = b / 2;
    for (int r = rLow; r <= rHigh; ++r) {
        const float* cand = guide + r + static_cast<std::size_t>(c) * ld;
        Lanes8 acc = {0, 0, 0, 0, 0, 0, 0, 0};
        int j = 0;
        for (; j < half; ++j) addSquares8(cand + j * ld, ref + j * ld, acc);
        float partial = ((acc[0] + acc[1]) + (acc[2] + acc[3])) +
                        ((acc[4] + acc[5]) + (acc[6] + acc[7]));
        if (partial > bound) {
            dist[r - rLow] = partial;
            continue;
        }
        for (; j < b; ++j) addSquares8(cand + j * ld, ref + j * ld, acc);
        dist[r - rLow] = ((acc[0] + acc[1]) + (acc[2] + acc[3])) +
                         ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    }
}

void columnDistances8Base(const float* guide, std::size_t ld, int b,
                          const float* ref, int rLow, int rHigh, int c,
                          float bound, float* dist) {
    columnDistances8<0>(guide, ld, b, ref, rLow, rHigh, c, bound, dist);
}

#ifdef TARVO_MATCH_X86
__attribute__((target("avx2"))) void columnDistances8Avx2(
    const float* guide, std::size_t ld, int b, const float* ref, int rLow,
    int rHigh, int c, float bound, float* dist) {
    columnDistances8<1>(guide, ld, b, ref, rLow, rHigh, c, bound, dist);
}
#endif
#endif

typedef void (*ColumnKernel)(const float*, std::size_t, int, const float*, int,
                             int, int, float, float*);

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
void columnDistancesPlain(const float* guide, std::size_t ld, int a, int b,
                          const float* ref, int rLow, int rHigh, int c,
                          float bound, float* dist) {
    for (int r = rLow; r <= rHigh; ++r) {
        const float* cand = guide + r + static_cast<std::size_t>(c) * ld;
        float sum = 0;
        for (int j = 0; j < b && sum <= bound; ++j)
            for (int i = 0; i < a; ++i) {
                const float d = cand[i + j * ld] - ref[i + j * ld];
                sum += d * d;
            }
        dist[r - rLow] = sum;
    }
}

}  // namespace

const char* matchPathName() {
#if defined(TARVO_MATCH_X86)
    return kColumn8 == columnDistances8Avx2 ? "avx2" : "base";
#else
    return "base";
#endif
}

int matchPatches(const float* guide, int rows, int cols, int a, int b,
                 int r0, int c0, int radius, int maxCount, float threshold,
                 MatchWork& work, Corner* group) {
    const std::size_t ld = static_cast<std::size_t>(rows);
    const int rLow = std::max(0, r0 - radius);
    const int rHigh = std::min(rows - a, r0 + radius);
    const int cLow = std::max(0, c0 - radius);
    const int cHigh = std::min(cols - b, c0 + radius);
    const int height = rHigh - rLow + 1;
    const float bound = threshold * static_cast<float>(a * b);
    const float* ref = guide + r0 + static_cast<std::size_t>(c0) * ld;

    group[0].row = r0;
    group[0].col = c0;
    if (maxCount <= 1) return 1;

    float* dist = work.dist.data();
    for (int c = cLow; c <= cHigh; ++c) {
        float* out = dist + static_cast<std::size_t>(c - cLow) * height;
        if (a == 8 && kColumn8)
            kColumn8(guide, ld, b, ref, rLow, rHigh, c, bound, out);
        else
            columnDistancesPlain(guide, ld, a, b, ref, rLow, rHigh, c, bound, out);
    }
    // Candidates within the bound, the reference left out (it comes first).
    const int refIndex = (c0 - cLow) * height + (r0 - rLow);
    const int total = (cHigh - cLow + 1) * height;
    int* index = work.index.data();
    int kept = 0;
    for (int k = 0; k < total; ++k)
        if (dist[k] <= bound && k != refIndex) index[kept++] = k;
    const int want = std::min(kept, maxCount - 1);
    auto closer = [dist](int u, int v) {
        return dist[u] < dist[v] || (dist[u] == dist[v] && u < v);
    };
    std::partial_sort(index, index + want, index + kept, closer);
    for (int t = 0; t < want; ++t) {
        group[t + 1].row = rLow + index[t] % height;
        group[t + 1].col = cLow + index[t] / height;
    }
    return want + 1;
}

}  // namespace image
