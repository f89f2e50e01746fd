// The kernels of simd_kernels.h, once per instruction set. Each body is a
// template on the number W of doubles per vector, written with the
// compiler's generic vector types, and is inlined into one wrapper per
// path: the wrapper's target attribute decides the instructions (SSE2 for
// W = 2, AVX2 with fused multiply-add for W = 4, AVX-512 for W = 8). The
// plain path is the scalar loops of kernels.h.
#include "linalg/simd_kernels.h"

#include "linalg/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Wider paths need the GCC/Clang vector types and target attributes on
// x86-64. Windows is left at SSE2: its GCC does not align the stack for
// the spills of wider vectors.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define TARVO_SIMD_X86 1
// Lets one function use these instructions while the rest of the file is compiled for the
// baseline. supported() tests for both avx2 and fma, so the two must change together.
#define TARVO_TARGET_AVX2 __attribute__((target("avx2,fma")))
// Only the foundation subset is enabled, which is also the one feature supported() checks for this
// path.
#define TARVO_TARGET_AVX512 __attribute__((target("avx512f")))
#endif

#if defined(__GNUC__)
#define TARVO_SIMD_VECTORS 1
// Inlining is required here, not a hint: a body compiled as its own function would get baseline
// instructions instead of those of the wrapper that calls it.
#define TARVO_INLINE inline __attribute__((always_inline))
#endif

namespace simd {

namespace {

// ---------------------------------------------------------------- plain

void crossProductPlain(int n, int K, int count, const double* D,
                       const double* X, double* C) {
    // D is n x K, X is n x count and C is K x count, all stored by columns. With K = 3, atom 1
    // against signal 2 lands in C[1 + 2 * 3] = C[7].
    for (int j = 0; j < count; ++j)
        for (int i = 0; i < K; ++i)
            C[i + static_cast<std::ptrdiff_t>(j) * K] =
                kern::dot(n, D + static_cast<std::ptrdiff_t>(i) * n, 1,
                          X + static_cast<std::ptrdiff_t>(j) * n, 1);
}

void columnsTimesPlain(int m, int n, const double* A, const double* x,
                       double* y) {
    kern::columnsTimesPlain(m, n, A, x, y);
}

void axpyPlain(int n, double alpha, const double* x, double* y) {
    // There is no shortcut for alpha = 0, so an infinity or NaN in x still reaches y. The vector
    // bodies finish their leftover elements with this same expression.
    for (int i = 0; i < n; ++i) y[i] = y[i] + alpha * x[i];
}

void addPlain(int n, const double* x, double* y) {
    for (int i = 0; i < n; ++i) y[i] = y[i] + x[i];
}

int iamaxPlain(int n, const double* x) { return kern::iamaxPlain(n, x, 1); }

// The comparison is strict, so the first of equal magnitudes wins: {3, -1, 1} gives 1. An empty x
// gives -1, and a NaN in x[0] is kept because nothing compares below it.
int iaminPlain(int n, const double* x) {
    if (n < 1) return -1;
    int best = 0;
    double bestAbs = std::abs(x[0]);
    for (int i = 1; i < n; ++i) {
        const double a = std::abs(x[i]);
        if (a < bestAbs) {
            best = i;
            bestAbs = a;
        }
    }
    return best;
}

void dividePlain(int n, const double* x, const double* w, double* y) {
    for (int i = 0; i < n; ++i) y[i] = x[i] / w[i];
}

// on is reduced in place, so successive calls accumulate, and sc must be computed after that
// reduction. With proj = 0.6, on = 1 and corr = 0.4: sq = 0.36, on = 0.64 and sc = 0.16 / 0.64 =
// 0.25.
void updateScoresPlain(int K, const double* proj, double* sq, double* on,
                       const double* corr, double* sc) {
    for (int q = 0; q < K; ++q) {
        sq[q] = proj[q] * proj[q];
        on[q] = on[q] - sq[q];
        sc[q] = corr[q] * corr[q] / on[q];
    }
}

// std::max(v, 0) of the homotopy: v unless v < 0 (a NaN stays).
inline double notBelowZero(double v) { return v < 0.0 ? 0.0 : v; }

// Writes two candidate ratios per atom, with infinity marking one that does not apply, so that it
// cannot win a search for the minimum. With a = 0, c = 0.5, Cmax = 1 and a inside the limits, w0 =
// 1.5 / 1 = 1.5 and w1 = 0.5 / 1 = 0.5.
void levelRatiosPlain(int K, const double* A, const double* c, double Cmax,
                      double lo, double hi, double big, double* w0,
                      double* w1) {
    const double inf = std::numeric_limits<double>::infinity();
    for (int k = 0; k < K; ++k) {
        const double a = A[k];
        const double down = (c[k] + Cmax) / (a + 1);
        const double up = (Cmax - c[k]) / (1 - a);
        // The quotient is formed before the limits are tested, so a zero divisor only matters if
        // the tests let it through. A NaN in a fails both comparisons and gives infinity.
        w0[k] = (a <= big && a > lo) ? notBelowZero(down) : inf;
        w1[k] = (a <= big && a < hi) ? notBelowZero(up) : inf;
    }
}

// w holds 2 K elements, the pair of atom k lying at 2k and 2k + 1. With a = 0.75, dc = 0.25, cr =
// 0 and Cmax = 1, up = 0.5 gives 2 and down = 1 gives 1.
void stepRatiosPlain(int K, const double* dc, const double* cr, double a,
                     double Cmax, double slack, double* w) {
    const double inf = std::numeric_limits<double>::infinity();
    for (int k = 0; k < K; ++k) {
        const double up = a - dc[k], down = a + dc[k];
        // A divisor at or below slack, or a NaN one, yields infinity instead of a huge or
        // meaningless ratio.
        w[2 * static_cast<std::ptrdiff_t>(k)] =
            up > slack ? notBelowZero((Cmax - cr[k]) / up) : inf;
        w[2 * static_cast<std::ptrdiff_t>(k) + 1] =
            down > slack ? notBelowZero((Cmax + cr[k]) / down) : inf;
    }
}

// The initialisers are matched to the fields by position, so every table in this file must list
// its kernels in the same order. Two entries of equal signature, such as iamax and iamin, could be
// swapped without a compile error.
const Kernels plainKernels = {crossProductPlain, columnsTimesPlain, axpyPlain,
                              addPlain,          iamaxPlain,        iaminPlain,
                              dividePlain,       updateScoresPlain, levelRatiosPlain,
                              stepRatiosPlain};

#ifdef TARVO_SIMD_VECTORS
// ---------------------------------------------------------------- vectors

template <int W>
struct Vec {
    typedef double D __attribute__((vector_size(W * sizeof(double))));
    typedef std::int64_t I __attribute__((vector_size(W * sizeof(double))));
};

// Helpers take and give vectors by reference: a vector passed by value
// to a function compiled for the baseline would change the calling
// convention.
template <int W>
TARVO_INLINE void load(typename Vec<W>::D& v, const double* p) {
    // Copying through memcpy puts no alignment demand on p, which matters because callers pass
    // addresses at arbitrary element offsets. It becomes a plain unaligned load.
    std::memcpy(&v, p, sizeof v);
}

template <int W>
TARVO_INLINE void store(double* p, const typename Vec<W>::D& v) {
    std::memcpy(p, &v, sizeof v);
}

template <int W>
TARVO_INLINE void splat(typename Vec<W>::D& v, double a) {
    // Filling by lane index works for any W, so no path needs its own broadcast intrinsic.
    for (int i = 0; i < W; ++i) v[i] = a;
}

// out := mask ? a : b, lane by lane, for a mask of all-ones or all-zeros
// lanes.
template <int W>
TARVO_INLINE void blend(typename Vec<W>::D& out, const typename Vec<W>::I& mask,
                        const typename Vec<W>::D& a,
                        const typename Vec<W>::D& b) {
    typedef typename Vec<W>::I I;
    typedef typename Vec<W>::D D;
    // The choice is made on bits, so NaN, infinity and signed zero pass through unchanged. The
    // right side is complete before out is written, so out may be the same vector as a or b. A
    // two-lane mask {all ones, zero} gives {a[0], b[1]}.
    out = (D)((mask & (I)a) | (~mask & (I)b));
}

// acc += d x, one rounding where the path fuses it.
template <int W>
TARVO_INLINE void addProduct(typename Vec<W>::D& acc, const typename Vec<W>::D& d,
                             const typename Vec<W>::D& x) {
    // Multiplication and addition stand in one expression so that the compiler may contract them.
    // Where it does, the last bits can differ from a path that rounds twice.
    acc = acc + d * x;
}

// Rows of D per packed panel: a panel of 32 atoms then takes 32 KiB on
// the stack of the thread.
const int kPanelRows = 128;

// Adds the rows [l0, l0 + rows) of D'X to columns [0, S) of the atoms
// [0, R W) of C (R <= 4, S <= 4), from the panel P (R W x rows, leading
// dimension R W) of those atoms at those rows; C starts from zero when
// `first`. Each accumulator carries its entry's sum over the rows in order
// from zero, across panels too. The accumulators are named, not an array,
// so that they stay in registers; the compiler drops those the shape does
// not use.
template <int W, int R, int S>
TARVO_INLINE void crossBlock(int rows, int n, int K, const double* P,
                             const double* X, double* C, bool first) {
    // R and S are compile-time constants, so each test on them below is settled during compilation
    // and leaves no branch in the row loop.
    typedef typename Vec<W>::D D;
    const std::ptrdiff_t k = K;
    D c00, c01, c02, c03, c10, c11, c12, c13;
    D c20, c21, c22, c23, c30, c31, c32, c33;
    splat<W>(c00, 0.0);
    c01 = c02 = c03 = c10 = c11 = c12 = c13 = c00;
    c20 = c21 = c22 = c23 = c30 = c31 = c32 = c33 = c00;
    // Later row blocks resume from the sums already stored in C rather than adding a separate
    // partial sum at the end, which would change the rounding. With n = 300 the blocks have 128,
    // 128 and 44 rows, yet each entry is one running sum over rows 0 to 299.
    if (!first) {
        load<W>(c00, C);
        if (R > 1) load<W>(c10, C + W);
        if (R > 2) load<W>(c20, C + 2 * W);
        if (R > 3) load<W>(c30, C + 3 * W);
        if (S > 1) {
            load<W>(c01, C + k);
            if (R > 1) load<W>(c11, C + k + W);
            if (R > 2) load<W>(c21, C + k + 2 * W);
            if (R > 3) load<W>(c31, C + k + 3 * W);
        }
        if (S > 2) {
            load<W>(c02, C + 2 * k);
            if (R > 1) load<W>(c12, C + 2 * k + W);
            if (R > 2) load<W>(c22, C + 2 * k + 2 * W);
            if (R > 3) load<W>(c32, C + 2 * k + 3 * W);
        }
        if (S > 3) {
            load<W>(c03, C + 3 * k);
            if (R > 1) load<W>(c13, C + 3 * k + W);
            if (R > 2) load<W>(c23, C + 3 * k + 2 * W);
            if (R > 3) load<W>(c33, C + 3 * k + 3 * W);
        }
    }
    const double* x0 = X;
    // When S is too small for a column, its pointer falls back to the first one, so no address
    // beyond the supplied signals is formed. The fallback is not read.
    const double* x1 = X + static_cast<std::ptrdiff_t>(S > 1 ? 1 : 0) * n;
    const double* x2 = X + static_cast<std::ptrdiff_t>(S > 2 ? 2 : 0) * n;
    const double* x3 = X + static_cast<std::ptrdiff_t>(S > 3 ? 3 : 0) * n;
    for (int l = 0; l < rows; ++l) {
        // The stride R * W must equal the width used when the panel was packed, otherwise rows and
        // atoms would be mixed up.
        const double* pl = P + static_cast<std::ptrdiff_t>(l) * (R * W);
        D d0, d1, d2, d3, v;
        load<W>(d0, pl);
        if (R > 1) load<W>(d1, pl + W);
        if (R > 2) load<W>(d2, pl + 2 * W);
        if (R > 3) load<W>(d3, pl + 3 * W);
        // One signal value is spread over v and multiplied into all atoms of the row. v is then
        // reused for the next signal, while d0 to d3 stay loaded for all S of them.
        splat<W>(v, x0[l]);
        addProduct<W>(c00, d0, v);
        if (R > 1) addProduct<W>(c10, d1, v);
        if (R > 2) addProduct<W>(c20, d2, v);
        if (R > 3) addProduct<W>(c30, d3, v);
        if (S > 1) {
            splat<W>(v, x1[l]);
            addProduct<W>(c01, d0, v);
            if (R > 1) addProduct<W>(c11, d1, v);
            if (R > 2) addProduct<W>(c21, d2, v);
            if (R > 3) addProduct<W>(c31, d3, v);
        }
        if (S > 2) {
            splat<W>(v, x2[l]);
            addProduct<W>(c02, d0, v);
            if (R > 1) addProduct<W>(c12, d1, v);
            if (R > 2) addProduct<W>(c22, d2, v);
            if (R > 3) addProduct<W>(c32, d3, v);
        }
        if (S > 3) {
            splat<W>(v, x3[l]);
            addProduct<W>(c03, d0, v);
            if (R > 1) addProduct<W>(c13, d1, v);
            if (R > 2) addProduct<W>(c23, d2, v);
            if (R > 3) addProduct<W>(c33, d3, v);
        }
    }
    // Sums go back to C once per row block, not once per row. The next block, if there is one,
    // loads them again.
    store<W>(C, c00);
    if (R > 1) store<W>(C + W, c10);
    if (R > 2) store<W>(C + 2 * W, c20);
    if (R > 3) store<W>(C + 3 * W, c30);
    if (S > 1) {
        store<W>(C + k, c01);
        if (R > 1) store<W>(C + k + W, c11);
        if (R > 2) store<W>(C + k + 2 * W, c21);
        if (R > 3) store<W>(C + k + 3 * W, c31);
    }
    if (S > 2) {
        store<W>(C + 2 * k, c02);
        if (R > 1) store<W>(C + 2 * k + W, c12);
        if (R > 2) store<W>(C + 2 * k + 2 * W, c22);
        if (R > 3) store<W>(C + 2 * k + 3 * W, c32);
    }
    if (S > 3) {
        store<W>(C + 3 * k, c03);
        if (R > 1) store<W>(C + 3 * k + W, c13);
        if (R > 2) store<W>(C + 3 * k + 2 * W, c23);
        if (R > 3) store<W>(C + 3 * k + 3 * W, c33);
    }
}

// The panel of R W atoms for every signal, four at a time.
template <int W, int R>
TARVO_INLINE void crossPanel(int rows, int n, int K, int count, const double* P,
                             const double* X, double* C, bool first) {
    int j = 0;
    // Four signals share each pass over the panel, so its atoms are loaded once for all four. With
    // count = 7, one block covers signals 0 to 3 and three single-column blocks cover 4 to 6.
    for (; j + 3 < count; j += 4)
        crossBlock<W, R, 4>(rows, n, K, P, X + static_cast<std::ptrdiff_t>(j) * n,
                            C + static_cast<std::ptrdiff_t>(j) * K, first);
    for (; j < count; ++j)
        crossBlock<W, R, 1>(rows, n, K, P, X + static_cast<std::ptrdiff_t>(j) * n,
                            C + static_cast<std::ptrdiff_t>(j) * K, first);
}

// Panels of R W atoms (then of W) by blocks of rows: each is packed from D
// so that the atoms of a row lie side by side, then met by every signal.
// The atoms past the last whole vector are summed one by one, in the same
// order.
template <int W, int R>
TARVO_INLINE void crossProductBody(int n, int K, int count, const double* D,
                                   const double* X, double* C) {
    // Sized for the wider of the two panel shapes; a narrow panel uses only the front part. It
    // lives on the stack, so concurrent calls do not share it and nothing is allocated.
    double panel[R * W * kPanelRows];
    int i = 0;
    while (i + W <= K) {
        // Takes a full panel while one fits, then single vectors. With W = 4, R = 2 and K = 23,
        // the panels start at atoms 0 and 8, a single vector covers 16 to 19, and atoms 20 to 22
        // go to the scalar loop.
        const int width = i + R * W <= K ? R * W : W;
        for (int l0 = 0; l0 < n; l0 += kPanelRows) {
            // The final block may be shorter than kPanelRows, and only its own rows are packed and
            // read.
            const int rows = std::min(kPanelRows, n - l0);
            for (int a = 0; a < width; ++a) {
                const double* d = D + static_cast<std::ptrdiff_t>(i + a) * n + l0;
                // Packing transposes the block: atoms are columns in D but become adjacent within
                // a row here. With width = 8, atom 3 at row 2 goes to panel[3 + 2 * 8] =
                // panel[19].
                for (int l = 0; l < rows; ++l) panel[a + l * width] = d[l];
            }
            // The template argument must match the packed width. The last argument is true only
            // for the first row block, which makes the kernel start from zero and ignore whatever
            // C held before.
            if (width == R * W)
                crossPanel<W, R>(rows, n, K, count, panel, X + l0, C + i, l0 == 0);
            else
                crossPanel<W, 1>(rows, n, K, count, panel, X + l0, C + i, l0 == 0);
        }
        i += width;
    }
    // Fewer than W atoms remain. A whole-vector store for them would run past the end of the
    // column of C.
    for (; i < K; ++i)
        for (int j = 0; j < count; ++j)
            C[i + static_cast<std::ptrdiff_t>(j) * K] =
                kern::dot(n, D + static_cast<std::ptrdiff_t>(i) * n, 1,
                          X + static_cast<std::ptrdiff_t>(j) * n, 1);
}

// Rows [0, R W) of A x (R <= 4), each summed over the columns in order
// from zero.
template <int W, int R>
TARVO_INLINE void columnsBlock(int m, int n, const double* A, const double* x,
                               double* y) {
    typedef typename Vec<W>::D D;
    D y0, y1, y2, y3;
    // Starting from zero means y is overwritten, not added to; with n = 0 the rows of the block
    // become zero.
    splat<W>(y0, 0.0);
    y1 = y2 = y3 = y0;
    for (int j = 0; j < n; ++j) {
        // A already points at the first row of the block, and stepping by the full column height m
        // reaches the same rows in the next column.
        const double* a = A + static_cast<std::ptrdiff_t>(j) * m;
        D v, c;
        splat<W>(v, x[j]);
        load<W>(c, a);
        addProduct<W>(y0, c, v);
        if (R > 1) {
            load<W>(c, a + W);
            addProduct<W>(y1, c, v);
        }
        if (R > 2) {
            load<W>(c, a + 2 * W);
            addProduct<W>(y2, c, v);
        }
        if (R > 3) {
            load<W>(c, a + 3 * W);
            addProduct<W>(y3, c, v);
        }
    }
    store<W>(y, y0);
    if (R > 1) store<W>(y + W, y1);
    if (R > 2) store<W>(y + 2 * W, y2);
    if (R > 3) store<W>(y + 3 * W, y3);
}

// x is read again for every block of rows after earlier parts of y have been written, so x and y
// must not overlap.
template <int W>
TARVO_INLINE void columnsTimesBody(int m, int n, const double* A,
                                   const double* x, double* y) {
    int i = 0;
    // Rows are taken four vectors at a time, then one, then singly. With W = 2 and m = 21, wide
    // blocks cover rows 0 to 15, two single vectors cover 16 to 19, and the scalar loop does row
    // 20.
    for (; i + 4 * W <= m; i += 4 * W) columnsBlock<W, 4>(m, n, A + i, x, y + i);
    for (; i + W <= m; i += W) columnsBlock<W, 1>(m, n, A + i, x, y + i);
    for (; i < m; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j)
            s = s + A[i + static_cast<std::ptrdiff_t>(j) * m] * x[j];
        // The sum is kept in a local and runs over the columns in the same order as in the vector
        // blocks.
        y[i] = s;
    }
}

template <int W>
TARVO_INLINE void axpyBody(int n, double alpha, const double* x, double* y) {
    typename Vec<W>::D a, u, v;
    splat<W>(a, alpha);
    int i = 0;
    // Only whole vectors are handled here. Both operands are loaded before the store, so x may be
    // the same array as y.
    for (; i + W <= n; i += W) {
        load<W>(u, y + i);
        load<W>(v, x + i);
        addProduct<W>(u, v, a);
        store<W>(y + i, u);
    }
    for (; i < n; ++i) y[i] = y[i] + alpha * x[i];
}

template <int W>
TARVO_INLINE void addBody(int n, const double* x, double* y) {
    typename Vec<W>::D u, v;
    int i = 0;
    for (; i + W <= n; i += W) {
        load<W>(u, y + i);
        load<W>(v, x + i);
        u = u + v;
        store<W>(y + i, u);
    }
    for (; i < n; ++i) y[i] = y[i] + x[i];
}

// Each lane keeps the first position of its largest (smallest) magnitude;
// the lanes are then merged with ties to the lower position, which is the
// first position overall. A NaN never wins a comparison, and a NaN first
// entry is kept, as in the scalar loops.
template <int W, bool Smallest>
TARVO_INLINE int extremeBody(int n, const double* x) {
    typedef typename Vec<W>::D D;
    typedef typename Vec<W>::I I;
    if (n < 1) return -1;
    // The scalar loops start from x[0] and so keep a NaN there. The lanes start from a sentinel
    // and would skip it, hence the early return.
    if (std::isnan(x[0])) return 0;
    D best, negZero;
    // The start values lose to real data: magnitudes are never below zero, so -1 is beaten by the
    // first non-NaN entry, and infinity by the first finite one. A lane that sees only infinities
    // when searching for the smallest keeps position 0, which the merge below handles.
    splat<W>(best, Smallest ? std::numeric_limits<double>::infinity() : -1.0);
    splat<W>(negZero, -0.0);
    // Negative zero has only its sign bit set, so its bit pattern serves as the mask for that bit.
    const I signBit = (I)negZero;
    I where, at, stride;
    for (int lane = 0; lane < W; ++lane) {
        where[lane] = 0;
        // at holds the position in x of the element in each lane. With W = 4 it starts as {0, 1,
        // 2, 3} and becomes {4, 5, 6, 7} after one step.
        at[lane] = lane;
        stride[lane] = W;
    }
    int i = 0;
    for (; i + W <= n; i += W) {
        D a;
        load<W>(a, x + i);
        // Clearing the sign bit gives the absolute value, and a NaN stays a NaN.
        a = (D)(~signBit & (I)a);
        // Strict comparison keeps the earlier position on a tie within a lane and is false for a
        // NaN. The result is all ones or all zeros per lane, as blend needs.
        const I wins = Smallest ? (I)(a < best) : (I)(a > best);
        blend<W>(best, wins, a, best);
        where = (wins & at) | (~wins & where);
        at += stride;
    }
    // Merging starts from x[0], so lanes still holding their sentinel cannot win. That also covers
    // n < W, where the vector loop never runs.
    int found = 0;
    double top = std::abs(x[0]);
    for (int lane = 0; lane < W; ++lane) {
        const double b = best[lane];
        // Lanes are not visited in order of position, so ties need the second test. For the
        // largest of {0, 4, 4, 0} with W = 2, lane 0 offers position 2 and lane 1 offers 1; the
        // tie moves the answer to 1.
        if ((Smallest ? b < top : b > top) || (b == top && where[lane] < found)) {
            top = b;
            found = static_cast<int>(where[lane]);
        }
    }
    // The remaining positions lie after all those already seen, so a strict comparison alone keeps
    // the first of equal magnitudes.
    for (; i < n; ++i) {
        const double a = std::abs(x[i]);
        if (Smallest ? a < top : a > top) {
            top = a;
            found = i;
        }
    }
    return found;
}

template <int W>
TARVO_INLINE void divideBody(int n, const double* x, const double* w, double* y) {
    typename Vec<W>::D u, v;
    int i = 0;
    for (; i + W <= n; i += W) {
        load<W>(u, x + i);
        load<W>(v, w + i);
        u = u / v;
        store<W>(y + i, u);
    }
    // These last n mod W elements are done singly, since a whole-vector load would read past the
    // arrays.
    for (; i < n; ++i) y[i] = x[i] / w[i];
}

template <int W>
TARVO_INLINE void updateScoresBody(int K, const double* proj, double* sq,
                                   double* on, const double* corr, double* sc) {
    typedef typename Vec<W>::D D;
    int q = 0;
    for (; q + W <= K; q += W) {
        D p, o, c;
        load<W>(p, proj + q);
        p = p * p;
        store<W>(sq + q, p);
        load<W>(o, on + q);
        // The reduced value stays in o and is the divisor for the score below, as in the scalar
        // loop.
        o = o - p;
        store<W>(on + q, o);
        load<W>(c, corr + q);
        c = c * c / o;
        store<W>(sc + q, c);
    }
    // The scalar version finishes from element q with every pointer advanced alike. With K = 11
    // and W = 4 it gets the last 3 elements; when nothing is left it is called with 0 and does
    // nothing.
    updateScoresPlain(K - q, proj + q, sq + q, on + q, corr + q, sc + q);
}

template <int W>
TARVO_INLINE void levelRatiosBody(int K, const double* A, const double* c,
                                  double Cmax, double lo, double hi,
                                  double big, double* w0, double* w1) {
    typedef typename Vec<W>::D D;
    typedef typename Vec<W>::I I;
    D inf, zero, one, cmax, vlo, vhi, vbig;
    splat<W>(inf, std::numeric_limits<double>::infinity());
    splat<W>(zero, 0.0);
    splat<W>(one, 1.0);
    splat<W>(cmax, Cmax);
    splat<W>(vlo, lo);
    splat<W>(vhi, hi);
    splat<W>(vbig, big);
    int k = 0;
    for (; k + W <= K; k += W) {
        D a, ck, out;
        load<W>(a, A + k);
        load<W>(ck, c + k);
        // Vectors cannot branch per lane, so both quotients are computed for all lanes, including
        // those the limits exclude. The blends below replace the excluded results with infinity.
        D down = (ck + cmax) / (a + one);
        D up = (cmax - ck) / (one - a);
        const I finite = (I)(a <= vbig);
        // Negative ratios become zero. The comparison is false for a NaN, which therefore stays,
        // matching notBelowZero.
        blend<W>(down, (I)(down < zero), zero, down);
        blend<W>(up, (I)(up < zero), zero, up);
        blend<W>(out, finite & (I)(a > vlo), down, inf);
        store<W>(w0 + k, out);
        blend<W>(out, finite & (I)(a < vhi), up, inf);
        store<W>(w1 + k, out);
    }
    levelRatiosPlain(K - k, A + k, c + k, Cmax, lo, hi, big, w0 + k, w1 + k);
}

template <int W>
TARVO_INLINE void stepRatiosBody(int K, const double* dc, const double* cr,
                                 double a, double Cmax, double slack, double* w) {
    typedef typename Vec<W>::D D;
    typedef typename Vec<W>::I I;
    D inf, zero, va, cmax, vslack;
    splat<W>(inf, std::numeric_limits<double>::infinity());
    splat<W>(zero, 0.0);
    splat<W>(va, a);
    splat<W>(cmax, Cmax);
    splat<W>(vslack, slack);
    int k = 0;
    for (; k + W <= K; k += W) {
        D d, c;
        load<W>(d, dc + k);
        load<W>(c, cr + k);
        const D up = va - d, down = va + d;
        D toUp = (cmax - c) / up, toDown = (cmax + c) / down;
        // Clamping comes before the slack test, so the infinity written for a rejected divisor is
        // the final value.
        blend<W>(toUp, (I)(toUp < zero), zero, toUp);
        blend<W>(toDown, (I)(toDown < zero), zero, toDown);
        blend<W>(toUp, (I)(up > vslack), toUp, inf);
        blend<W>(toDown, (I)(down > vslack), toDown, inf);
        double* out = w + 2 * static_cast<std::ptrdiff_t>(k);
        // The two result vectors are interleaved by hand, since w stores the pair of each atom
        // side by side.
        for (int lane = 0; lane < W; ++lane) {
            out[2 * lane] = toUp[lane];
            out[2 * lane + 1] = toDown[lane];
        }
    }
    // Each atom takes two slots of w, so the output moves on by 2k while the inputs move by k.
    stepRatiosPlain(K - k, dc + k, cr + k, a, Cmax, slack,
                    w + 2 * static_cast<std::ptrdiff_t>(k));
}

// ---------------------------------------------------------------- paths

// SSE2: two doubles per vector, the baseline of x86-64.
void crossProductSSE2(int n, int K, int count, const double* D,
                      const double* X, double* C) {
    // Two vectors of atoms by four signals need 8 accumulators, 2 atom vectors and 1 signal
    // vector: 11 of the 16 vector registers of x86-64.
    crossProductBody<2, 2>(n, K, count, D, X, C);
}
void columnsTimesSSE2(int m, int n, const double* A, const double* x, double* y) {
    columnsTimesBody<2>(m, n, A, x, y);
}
void axpySSE2(int n, double alpha, const double* x, double* y) {
    axpyBody<2>(n, alpha, x, y);
}
void addSSE2(int n, const double* x, double* y) { addBody<2>(n, x, y); }
int iamaxSSE2(int n, const double* x) {
    return extremeBody<2, false>(n, x);
}
int iaminSSE2(int n, const double* x) {
    return extremeBody<2, true>(n, x);
}
void divideSSE2(int n, const double* x, const double* w, double* y) {
    divideBody<2>(n, x, w, y);
}
void updateScoresSSE2(int K, const double* proj, double* sq, double* on,
                      const double* corr, double* sc) {
    updateScoresBody<2>(K, proj, sq, on, corr, sc);
}
void levelRatiosSSE2(int K, const double* A, const double* c, double Cmax,
                     double lo, double hi, double big, double* w0, double* w1) {
    levelRatiosBody<2>(K, A, c, Cmax, lo, hi, big, w0, w1);
}

void stepRatiosSSE2(int K, const double* dc, const double* cr,
                    double a, double Cmax, double slack, double* w) {
    stepRatiosBody<2>(K, dc, cr, a, Cmax, slack, w);
}

// No target attribute is needed for these wrappers, so this table exists wherever the generic
// vector types do.
const Kernels sse2Kernels = {crossProductSSE2, columnsTimesSSE2, axpySSE2,
                             addSSE2,          iamaxSSE2,        iaminSSE2,
                             divideSSE2,       updateScoresSSE2, levelRatiosSSE2,
                             stepRatiosSSE2};

#ifdef TARVO_SIMD_X86
// AVX2 and FMA: four doubles per vector.
TARVO_TARGET_AVX2 void crossProductAVX2(int n, int K, int count,
                                        const double* D, const double* X,
                                        double* C) {
    crossProductBody<4, 2>(n, K, count, D, X, C);
}
TARVO_TARGET_AVX2 void columnsTimesAVX2(int m, int n, const double* A,
                                        const double* x, double* y) {
    columnsTimesBody<4>(m, n, A, x, y);
}
TARVO_TARGET_AVX2 void axpyAVX2(int n, double alpha, const double* x, double* y) {
    axpyBody<4>(n, alpha, x, y);
}
TARVO_TARGET_AVX2 void addAVX2(int n, const double* x, double* y) {
    addBody<4>(n, x, y);
}
TARVO_TARGET_AVX2 int iamaxAVX2(int n, const double* x) {
    return extremeBody<4, false>(n, x);
}
TARVO_TARGET_AVX2 int iaminAVX2(int n, const double* x) {
    return extremeBody<4, true>(n, x);
}
TARVO_TARGET_AVX2 void divideAVX2(int n, const double* x, const double* w, double* y) {
    divideBody<4>(n, x, w, y);
}
TARVO_TARGET_AVX2 void updateScoresAVX2(int K, const double* proj, double* sq,
                                        double* on, const double* corr,
                                        double* sc) {
    updateScoresBody<4>(K, proj, sq, on, corr, sc);
}
TARVO_TARGET_AVX2 void levelRatiosAVX2(int K, const double* A, const double* c,
                                       double Cmax, double lo, double hi,
                                       double big, double* w0, double* w1) {
    levelRatiosBody<4>(K, A, c, Cmax, lo, hi, big, w0, w1);
}

// AVX-512: eight doubles per vector.
TARVO_TARGET_AVX512 void crossProductAVX512(int n, int K, int count,
                                            const double* D, const double* X,
                                            double* C) {
    // AVX-512 has 32 vector registers, which leaves room for four vectors of atoms: 16
    // accumulators, 4 atom vectors and 1 signal vector make 21.
    crossProductBody<8, 4>(n, K, count, D, X, C);
}
TARVO_TARGET_AVX512 void columnsTimesAVX512(int m, int n, const double* A,
                                            const double* x, double* y) {
    columnsTimesBody<8>(m, n, A, x, y);
}
TARVO_TARGET_AVX512 void axpyAVX512(int n, double alpha, const double* x,
                                    double* y) {
    axpyBody<8>(n, alpha, x, y);
}
TARVO_TARGET_AVX512 void addAVX512(int n, const double* x, double* y) {
    addBody<8>(n, x, y);
}
TARVO_TARGET_AVX512 int iamaxAVX512(int n, const double* x) {
    return extremeBody<8, false>(n, x);
}
TARVO_TARGET_AVX512 int iaminAVX512(int n, const double* x) {
    return extremeBody<8, true>(n, x);
}
TARVO_TARGET_AVX512 void divideAVX512(int n, const double* x, const double* w, double* y) {
    divideBody<8>(n, x, w, y);
}
TARVO_TARGET_AVX512 void updateScoresAVX512(int K, const double* proj,
                                            double* sq, double* on,
                                            const double* corr, double* sc) {
    updateScoresBody<8>(K, proj, sq, on, corr, sc);
}
TARVO_TARGET_AVX512 void levelRatiosAVX512(int K, const double* A,
                                           const double* c, double Cmax,
                                           double lo, double hi, double big,
                                           double* w0, double* w1) {
    levelRatiosBody<8>(K, A, c, Cmax, lo, hi, big, w0, w1);
}

TARVO_TARGET_AVX2 void stepRatiosAVX2(int K, const double* dc, const double* cr,
                    double a, double Cmax, double slack, double* w) {
    stepRatiosBody<4>(K, dc, cr, a, Cmax, slack, w);
}

const Kernels avx2Kernels = {crossProductAVX2, columnsTimesAVX2, axpyAVX2,
                             addAVX2,          iamaxAVX2,        iaminAVX2,
                             divideAVX2,       updateScoresAVX2, levelRatiosAVX2,
                             stepRatiosAVX2};
TARVO_TARGET_AVX512 void stepRatiosAVX512(int K, const double* dc, const double* cr,
                    double a, double Cmax, double slack, double* w) {
    stepRatiosBody<8>(K, dc, cr, a, Cmax, slack, w);
}

// The table only holds function addresses, so building it on a processor without AVX-512 is
// harmless; calling through it there is not.
const Kernels avx512Kernels = {crossProductAVX512, columnsTimesAVX512,
                               axpyAVX512,         addAVX512,
                               iamaxAVX512,        iaminAVX512,
                               divideAVX512,       updateScoresAVX512,
                               levelRatiosAVX512,  stepRatiosAVX512};
#endif  // TARVO_SIMD_X86
#endif  // TARVO_SIMD_VECTORS

// Indexed by the value of Path, so the order must follow the enumerators. pathOfName() and
// pathName() both depend on it.
const char* const names[kPathCount] = {"plain", "sse2", "avx2", "avx512"};

}  // namespace

// A path that was not compiled in falls through to the plain table. This does not ask the
// processor, so check supported() before calling kernels from the result.
const Kernels& kernelsOf(Path p) {
    switch (p) {
#ifdef TARVO_SIMD_VECTORS
    case kSSE2: return sse2Kernels;
#ifdef TARVO_SIMD_X86
    case kAVX2: return avx2Kernels;
    case kAVX512: return avx512Kernels;
#endif
#endif
    default: return plainKernels;
    }
}

// The conditional blocks mirror those of kernelsOf(), so a path is reported as supported only if
// its own table was built.
bool supported(Path p) {
    switch (p) {
    case kPlain: return true;
#ifdef TARVO_SIMD_VECTORS
    case kSSE2: return true;
#ifdef TARVO_SIMD_X86
    case kAVX2:
        // bestPath() runs while globals are being initialised, possibly before the compiler's
        // runtime has filled in its processor data, so that is requested explicitly first.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    case kAVX512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f");
#endif
#endif
    default: return false;
    }
}

// Matching is exact and case-sensitive. Null and unknown names give -1, which must be ruled out
// before casting the result to Path.
int pathOfName(const char* name) {
    if (!name) return -1;
    for (int p = 0; p < kPathCount; ++p)
        if (std::strcmp(name, names[p]) == 0) return p;
    return -1;
}

const char* pathName(Path p) {
    // The range test guards the array against integers that were cast to Path.
    return p >= 0 && p < kPathCount ? names[p] : "unknown";
}

Path bestPath() {
    // Searches from the highest enumerator down, so it relies on Path listing wider paths later.
    // The plain path is the fallback and needs no test.
    for (int p = kPathCount - 1; p > kPlain; --p)
        if (supported(static_cast<Path>(p))) return static_cast<Path>(p);
    return kPlain;
}

// Must stay above active, whose initialiser reads it: globals within one file are initialised in
// order of definition.
Path activePath = bestPath();
const Kernels* active = &kernelsOf(activePath);

// An unsupported path is refused and the current choice stays in force. The two globals are
// written without synchronisation, so switch only while no other thread is using the kernels.
bool use(Path p) {
    if (!supported(p)) return false;
    active = &kernelsOf(p);
    activePath = p;
    return true;
}

// The best path is installed first, so a rejected request still leaves a working choice. Asking
// for "avx512" on a processor that stops at AVX2 returns false with avx2 active. A null or empty
// request counts as success.
bool chooseAtLoad(const char* request) {
    use(bestPath());
    if (!request || !*request) return true;
    const int p = pathOfName(request);
    // The sign test comes first, so the -1 for an unknown name is never cast to a Path.
    return p >= 0 && use(static_cast<Path>(p));
}

}  // namespace simd
