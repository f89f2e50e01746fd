// Reentrant kernels for code that runs on the solvers' worker threads.
//
// R's BLAS may be any build the user installed: some are not safe to call
// from several threads at once, others serialise every call on a lock. So
// nothing inside a parallel region calls it. The level-1 and level-2 work of
// the cores (operands of a few dozen numbers, or one pass over K values) are
// the loops below, each with the meaning and the summation order of the
// reference BLAS routine of the same name; the products of a whole
// dictionary with a block of signals are the package's own too. The
// hottest of them run on the instruction set chosen at load
// (simd_kernels.h).
//
// Strides are positive; the cores use no other.
#ifndef TARVO_LINALG_KERNELS_H
#define TARVO_LINALG_KERNELS_H

#include "cblas.h"
#include "simd_kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kern {

// The double instances of the hot kernels go to the path chosen at load
// (simd_kernels.h); the other element types take the plain loops.
namespace fast {
template <typename T>
bool axpy(int, T, const T*, T*) { return false; }
inline bool axpy(int n, double alpha, const double* x, double* y) {
    simd::active->axpy(n, alpha, x, y);
    return true;
}
template <typename T>
bool iamax(int, const T*, int*) { return false; }
inline bool iamax(int n, const double* x, int* k) {
    *k = simd::active->iamax(n, x);
    return true;
}
template <typename T>
bool columnsTimes(int, int, const T*, const T*, T*) { return false; }
inline bool columnsTimes(int m, int n, const double* A, const double* x,
                         double* y) {
    simd::active->columnsTimes(m, n, A, x, y);
    return true;
}
template <typename T>
bool iamin(std::ptrdiff_t, const T*, int*) { return false; }
inline bool iamin(std::ptrdiff_t n, const double* x, int* k) {
    if (n > INT_MAX) return false;
    *k = simd::active->iamin(static_cast<int>(n), x);
    return true;
}
template <typename T>
bool divide(int, const T*, const T*, T*) { return false; }
inline bool divide(int n, const double* x, const double* w, double* y) {
    simd::active->divide(n, x, w, y);
    return true;
}
// The pursuit's score update and the homotopy's step ratios, whose loops
// live with their solvers (omp.h, lars.h) for the other element types.
template <typename T>
bool updateScores(int, const T*, T*, T*, const T*, T*) { return false; }
inline bool updateScores(int K, const double* proj, double* sq, double* on,
                         const double* corr, double* sc) {
    simd::active->updateScores(K, proj, sq, on, corr, sc);
    return true;
}
template <typename T>
bool levelRatios(int, const T*, const T*, T, T, T, T, T*, T*) { return false; }
inline bool levelRatios(int K, const double* A, const double* c, double Cmax,
                        double lo, double hi, double big, double* w0,
                        double* w1) {
    simd::active->levelRatios(K, A, c, Cmax, lo, hi, big, w0, w1);
    return true;
}
template <typename T>
bool stepRatios(int, const T*, const T*, T, T, T, T*) { return false; }
inline bool stepRatios(int K, const double* dc, const double* cr, double a,
                       double Cmax, double slack, double* w) {
    simd::active->stepRatios(K, dc, cr, a, Cmax, slack, w);
    return true;
}
}  // namespace fast

template <typename T>
T dot(int n, const T* x, int incx, const T* y, int incy) {
    T sum = T(0);
    for (std::ptrdiff_t i = 0, ix = 0, iy = 0; i < n; ++i, ix += incx, iy += incy)
        sum += x[ix] * y[iy];
    return sum;
}

// Euclidean norm with scaling, so that no square overflows or underflows.
template <typename T>
T nrm2(int n, const T* x, int incx) {
    if (n < 1) return T(0);
    T scale = T(0), ssq = T(1);
    for (std::ptrdiff_t i = 0, ix = 0; i < n; ++i, ix += incx) {
        if (x[ix] == T(0)) continue;
        const T a = std::abs(x[ix]);
        if (scale < a) {
            const T r = scale / a;
            ssq = T(1) + ssq * r * r;
            scale = a;
        } else {
            const T r = a / scale;
            ssq += r * r;
        }
    }
    return scale * std::sqrt(ssq);
}

template <typename T>
void copy(int n, const T* x, int incx, T* y, int incy) {
    if (incx == 1 && incy == 1) {
        std::copy(x, x + (n > 0 ? n : 0), y);
        return;
    }
    for (std::ptrdiff_t i = 0, ix = 0, iy = 0; i < n; ++i, ix += incx, iy += incy)
        y[iy] = x[ix];
}

template <typename T>
void axpy(int n, T alpha, const T* x, int incx, T* y, int incy) {
    if (alpha == T(0)) return;
    if (incx == 1 && incy == 1) {
        if (fast::axpy(n, alpha, x, y)) return;
        const T* TARVO_RESTRICT xs = x;
        T* TARVO_RESTRICT ys = y;
        for (int i = 0; i < n; ++i) ys[i] += alpha * xs[i];
        return;
    }
    for (std::ptrdiff_t i = 0, ix = 0, iy = 0; i < n; ++i, ix += incx, iy += incy)
        y[iy] += alpha * x[ix];
}

template <typename T>
void scal(int n, T alpha, T* x, int incx) {
    for (std::ptrdiff_t i = 0, ix = 0; i < n; ++i, ix += incx) x[ix] *= alpha;
}

// 0-based position of the first largest magnitude (a NaN is never larger);
// -1 when n < 1.
template <typename T>
int iamaxPlain(int n, const T* x, int incx) {
    if (n < 1) return -1;
    int best = 0;
    T bestAbs = std::abs(x[0]);
    for (std::ptrdiff_t i = 1, ix = incx; i < n; ++i, ix += incx) {
        const T a = std::abs(x[ix]);
        if (a > bestAbs) {
            best = static_cast<int>(i);
            bestAbs = a;
        }
    }
    return best;
}

template <typename T>
int iamax(int n, const T* x, int incx) {
    int k;
    if (incx == 1 && fast::iamax(n, x, &k)) return k;
    return iamaxPlain(n, x, incx);
}

// y (m) := A (m x n, leading dimension m) times x. Four columns per pass
// over y, each entry still summed over the columns in order
// (y_i = ((0 + x_0 a_i0) + x_1 a_i1) + ...); rows go in pairs so the
// compiler can issue packed arithmetic.
template <typename T>
void columnsTimesPlain(int m, int n, const T* TARVO_RESTRICT A,
                       const T* TARVO_RESTRICT x, T* TARVO_RESTRICT y) {
    std::fill(y, y + (m > 0 ? m : 0), T(0));
    int j = 0;
    for (; j + 3 < n; j += 4) {
        const T* a0 = A + static_cast<std::ptrdiff_t>(j) * m;
        const T* a1 = a0 + m;
        const T* a2 = a1 + m;
        const T* a3 = a2 + m;
        const T x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
        int i = 0;
        for (; i + 1 < m; i += 2) {
            T u = y[i], v = y[i + 1];
            u = u + x0 * a0[i];
            v = v + x0 * a0[i + 1];
            u = u + x1 * a1[i];
            v = v + x1 * a1[i + 1];
            u = u + x2 * a2[i];
            v = v + x2 * a2[i + 1];
            u = u + x3 * a3[i];
            v = v + x3 * a3[i + 1];
            y[i] = u;
            y[i + 1] = v;
        }
        for (; i < m; ++i)
            y[i] = (((y[i] + x0 * a0[i]) + x1 * a1[i]) + x2 * a2[i]) +
                   x3 * a3[i];
    }
    for (; j < n; ++j) {
        const T* a = A + static_cast<std::ptrdiff_t>(j) * m;
        const T xj = x[j];
        for (int i = 0; i < m; ++i) y[i] = y[i] + xj * a[i];
    }
}

template <typename T>
void columnsTimes(int m, int n, const T* A, const T* x, T* y) {
    if (fast::columnsTimes(m, n, A, x, y)) return;
    columnsTimesPlain(m, n, A, x, y);
}

// y := alpha A x + beta y (NoTrans: A is m x n) or alpha A' x + beta y
// (Trans), leading dimension lda.
template <typename T>
void gemv(CBLAS_TRANSPOSE trans, int m, int n, T alpha, const T* A, int lda,
          const T* x, int incx, T beta, T* y, int incy) {
    if (trans == CblasNoTrans && alpha == T(1) && beta == T(0) && lda == m &&
        incx == 1 && incy == 1) {
        columnsTimes(m, n, A, x, y);
        return;
    }
    if (trans == CblasNoTrans) {
        if (beta == T(0))
            for (std::ptrdiff_t i = 0, iy = 0; i < m; ++i, iy += incy) y[iy] = T(0);
        else if (beta != T(1))
            for (std::ptrdiff_t i = 0, iy = 0; i < m; ++i, iy += incy) y[iy] *= beta;
        for (std::ptrdiff_t j = 0, jx = 0; j < n; ++j, jx += incx) {
            const T t = alpha * x[jx];
            const T* a = A + j * lda;
            for (std::ptrdiff_t i = 0, iy = 0; i < m; ++i, iy += incy)
                y[iy] += t * a[i];
        }
    } else {
        for (std::ptrdiff_t j = 0, jy = 0; j < n; ++j, jy += incy) {
            const T* a = A + j * lda;
            T t = T(0);
            for (std::ptrdiff_t i = 0, ix = 0; i < m; ++i, ix += incx)
                t += a[i] * x[ix];
            y[jy] = beta == T(0) ? alpha * t : alpha * t + beta * y[jy];
        }
    }
}

// x := op(A) x for a triangular n x n A, upper or lower.
template <typename T>
void trmv(CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, CBLAS_DIAG diag, int n,
          const T* A, int lda, T* x, int incx) {
    const bool unit = diag == CblasUnit;
    auto a = [A, lda](std::ptrdiff_t i, std::ptrdiff_t j) -> const T& {
        return A[i + j * lda];
    };
    auto xe = [x, incx](std::ptrdiff_t i) -> T& { return x[i * incx]; };
    if (uplo == CblasUpper && trans == CblasNoTrans) {
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            if (xe(j) == T(0)) continue;
            const T t = xe(j);
            for (std::ptrdiff_t i = 0; i < j; ++i) xe(i) += t * a(i, j);
            if (!unit) xe(j) *= a(j, j);
        }
    } else if (uplo == CblasUpper) {
        for (std::ptrdiff_t j = n - 1; j >= 0; --j) {
            T t = xe(j);
            if (!unit) t *= a(j, j);
            for (std::ptrdiff_t i = j - 1; i >= 0; --i) t += a(i, j) * xe(i);
            xe(j) = t;
        }
    } else if (trans == CblasNoTrans) {
        for (std::ptrdiff_t j = n - 1; j >= 0; --j) {
            if (xe(j) == T(0)) continue;
            const T t = xe(j);
            for (std::ptrdiff_t i = n - 1; i > j; --i) xe(i) += t * a(i, j);
            if (!unit) xe(j) *= a(j, j);
        }
    } else {
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            T t = xe(j);
            if (!unit) t *= a(j, j);
            for (std::ptrdiff_t i = j + 1; i < n; ++i) t += a(i, j) * xe(i);
            xe(j) = t;
        }
    }
}

// B := alpha B A' for a lower triangular n x n A and an m x n B. That is
// the one form of the triangular product the cores use (right side, lower
// triangle, transposed); side, uplo and trans must have those values.
template <typename T>
void trmm(CBLAS_SIDE side, CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans,
          CBLAS_DIAG diag, int m, int n, T alpha, const T* A, int lda, T* B,
          int ldb) {
    (void)side;
    (void)uplo;
    (void)trans;
    auto a = [A, lda](std::ptrdiff_t i, std::ptrdiff_t j) { return A[i + j * lda]; };
    for (std::ptrdiff_t k = n - 1; k >= 0; --k) {
        T* const bk = B + k * ldb;
        for (std::ptrdiff_t j = k + 1; j < n; ++j) {
            if (a(j, k) == T(0)) continue;
            const T t = alpha * a(j, k);
            T* const bj = B + j * ldb;
            for (std::ptrdiff_t i = 0; i < m; ++i) bj[i] += t * bk[i];
        }
        T t = alpha;
        if (diag != CblasUnit) t *= a(k, k);
        if (t != T(1))
            for (std::ptrdiff_t i = 0; i < m; ++i) bk[i] *= t;
    }
}

// In-place inverse of a lower triangular n x n matrix with a non-unit
// diagonal (the flags of the wrapper of the same name); a matrix with an
// exact zero on its diagonal is left as it is.
template <typename T>
void trtri(int n, T* A, int lda) {
    for (std::ptrdiff_t j = 0; j < n; ++j)
        if (A[j + j * lda] == T(0)) return;
    for (std::ptrdiff_t j = n - 1; j >= 0; --j) {
        T* const ajj = A + j + j * lda;
        *ajj = T(1) / *ajj;
        const T minusInv = -*ajj;
        const int below = static_cast<int>(n - 1 - j);
        if (below > 0) {
            trmv(CblasLower, CblasNoTrans, CblasNonUnit, below, ajj + 1 + lda,
                 lda, ajj + 1, 1);
            scal(below, minusInv, ajj + 1, 1);
        }
    }
}

// y := alpha A x + beta y for a symmetric n x n A stored in one triangle.
template <typename T>
void symv(CBLAS_UPLO uplo, int n, T alpha, const T* A, int lda, const T* x,
          int incx, T beta, T* y, int incy) {
    // Element (i, j), i < j, of the stored triangle.
    auto a = [A, lda, uplo](std::ptrdiff_t i, std::ptrdiff_t j) {
        return uplo == CblasUpper ? A[i + j * lda] : A[j + i * lda];
    };
    auto xe = [x, incx](std::ptrdiff_t i) { return x[i * incx]; };
    auto ye = [y, incy](std::ptrdiff_t i) -> T& { return y[i * incy]; };
    for (std::ptrdiff_t i = 0; i < n; ++i)
        ye(i) = beta == T(0) ? T(0) : beta * ye(i);
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const T t1 = alpha * xe(j);
        T t2 = T(0);
        for (std::ptrdiff_t i = 0; i < j; ++i) {
            const T aij = a(i, j);
            ye(i) += t1 * aij;
            t2 += aij * xe(i);
        }
        ye(j) += t1 * A[j + j * lda] + alpha * t2;
    }
}

// A := alpha x x' + A on one triangle of a symmetric n x n A.
template <typename T>
void syr(CBLAS_UPLO uplo, int n, T alpha, const T* x, int incx, T* A, int lda) {
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        const T xj = x[j * incx];
        if (xj == T(0)) continue;
        const T t = alpha * xj;
        if (uplo == CblasUpper)
            for (std::ptrdiff_t i = 0; i <= j; ++i) A[i + j * lda] += x[i * incx] * t;
        else
            for (std::ptrdiff_t i = j; i < n; ++i) A[i + j * lda] += x[i * incx] * t;
    }
}

// Atoms per transposed block of the ordered products below: a block of
// 64 atoms of a few hundred rows stays in the first cache levels while
// every right-hand column passes over it.
const int kOrderedBlock = 64;

// C (K x count, leading dimension ldc) := D' X for D (n x K) and X
// (n x count), both column-major with leading dimension n. Every entry is
// summed over the rows in order from zero, (0 + d_0 x_0) + d_1 x_1 + ...,
// the order in which the reference BLAS forms its products (gemm, syrk and
// gemv alike), with a separate rounding for every product and sum on every
// instruction-set path, so the result is what R gives under the reference
// BLAS, whatever BLAS it runs on and whatever the processor. D is
// transposed a block of atoms at a time into `block` (at least
// min(K, kOrderedBlock) * n elements), which turns each entry's sum into
// one column pass the compiler packs over the atoms of the block.
template <typename T>
void crossProductOrdered(int n, int K, int count, const T* D, const T* X,
                         T* C, std::ptrdiff_t ldc, T* block) {
    if (K < 1 || count < 1) return;
    for (int first = 0; first < K; first += kOrderedBlock) {
        const int width = std::min(kOrderedBlock, K - first);
        for (int l = 0; l < n; ++l)
            for (int k = 0; k < width; ++k)
                block[k + static_cast<std::ptrdiff_t>(l) * width] =
                    D[l + static_cast<std::ptrdiff_t>(first + k) * n];
        for (int j = 0; j < count; ++j)
            columnsTimesPlain(width, n, block,
                              X + static_cast<std::ptrdiff_t>(j) * n,
                              C + first + static_cast<std::ptrdiff_t>(j) * ldc);
    }
}

// Elements of the block crossProductOrdered needs for K atoms of n rows.
inline std::size_t orderedBlockSize(int n, int K) {
    const int width = std::min(K, kOrderedBlock);
    return width > 0 && n > 0 ? static_cast<std::size_t>(width) * n : 1;
}

// C (m x count) := A B for A (m x k) and B (k x count), column-major with
// leading dimensions m and k: every entry summed over k in order from zero,
// as the reference gemm forms it.
template <typename T>
void productOrdered(int m, int k, int count, const T* A, const T* B, T* C) {
    for (int j = 0; j < count; ++j)
        columnsTimesPlain(m, k, A, B + static_cast<std::ptrdiff_t>(j) * k,
                          C + static_cast<std::ptrdiff_t>(j) * m);
}

// C (K x count) := D' X for D (n x K) and X (n x count), both column-major
// with leading dimension n. Every entry is summed over the rows in order
// from zero, whatever the number of columns, so a signal's correlations do
// not depend on the signals beside it.
inline void crossProduct(int n, int K, int count, const double* D,
                         const double* X, double* C) {
    if (K < 1 || count < 1) return;
    if (n < 1) {
        std::fill(C, C + static_cast<std::size_t>(K) * count, 0.0);
        return;
    }
    simd::active->crossProduct(n, K, count, D, X, C);
}

}  // namespace kern

#endif
