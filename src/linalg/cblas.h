// The only road to BLAS and LAPACK: flag enumerations, their flag
// characters, and one thin wrapper per routine. Only the double instances
// call the library (R's own BLAS and LAPACK, through R's headers); the int
// and bool instances of the linear-algebra templates use element loops or do
// nothing.
#ifndef TARVO_LINALG_CBLAS_H
#define TARVO_LINALG_CBLAS_H

// Character arguments carry a hidden length; R's headers declare it only when
// asked, and only if this comes before the first R header of the unit.
#ifndef USE_FC_LEN_T
#define USE_FC_LEN_T
#endif
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>

#include <cmath>
#include <cstddef>

// Promise that the arrays of a hand-written kernel do not overlap, so the
// compiler may pack its arithmetic.
#if defined(__GNUC__)
#define TARVO_RESTRICT __restrict__
#else
#define TARVO_RESTRICT
#endif

// Values are those of the CBLAS standard. The fixed underlying type makes
// any int a valid value, so the conversions below can reject strays.
enum CBLAS_TRANSPOSE : int { CblasNoTrans = 111, CblasTrans = 112, CblasConjTrans = 113 };
enum CBLAS_UPLO : int { CblasUpper = 121, CblasLower = 122 };
enum CBLAS_DIAG : int { CblasNonUnit = 131, CblasUnit = 132 };
enum CBLAS_SIDE : int { CblasLeft = 141, CblasRight = 142 };

// Flag characters in the order of the enumeration values. Plain arrays, not
// strings: the library reads the one character a wrapper points at.
extern const char CBLAS_TRANSPOSE_CHAR[3];  // N T C
extern const char CBLAS_UPLO_CHAR[2];       // U L
extern const char CBLAS_DIAG_CHAR[2];       // N U
extern const char CBLAS_SIDE_CHAR[2];       // L R

// Flags of the triangular inversion: lower triangle, non-unit diagonal.
extern const char LAPACK_LOWER_CHAR;     // 'l'
extern const char LAPACK_NONUNIT_CHAR;   // 'n'

// Status output of every lapack_trtri call, one per thread since solvers
// run on several. Never read: a singular triangle is not reported.
extern thread_local int lapack_status;

// Address of the flag character inside its table; null for a value outside
// the enumeration.
inline const char* cblas_transpose(CBLAS_TRANSPOSE t) {
    switch (t) {
    case CblasNoTrans: return CBLAS_TRANSPOSE_CHAR;
    case CblasTrans: return CBLAS_TRANSPOSE_CHAR + 1;
    case CblasConjTrans: return CBLAS_TRANSPOSE_CHAR + 2;
    default: return nullptr;
    }
}

inline const char* cblas_uplo(CBLAS_UPLO u) {
    switch (u) {
    case CblasUpper: return CBLAS_UPLO_CHAR;
    case CblasLower: return CBLAS_UPLO_CHAR + 1;
    default: return nullptr;
    }
}

inline const char* cblas_diag(CBLAS_DIAG d) {
    switch (d) {
    case CblasNonUnit: return CBLAS_DIAG_CHAR;
    case CblasUnit: return CBLAS_DIAG_CHAR + 1;
    default: return nullptr;
    }
}

inline const char* cblas_side(CBLAS_SIDE s) {
    switch (s) {
    case CblasLeft: return CBLAS_SIDE_CHAR;
    case CblasRight: return CBLAS_SIDE_CHAR + 1;
    default: return nullptr;
    }
}

namespace linalg_impl {
// First element touched by a strided loop of n elements; a negative stride
// walks the array backwards from the end, as in BLAS.
inline std::ptrdiff_t strideStart(int n, int inc) {
    return inc < 0 ? static_cast<std::ptrdiff_t>(1 - n) * inc : 0;
}

// Product of two elements; for bool the logical and, which is what the
// integer product would collapse to anyway.
template <typename T>
T mul(T a, T b) { return a * b; }
inline bool mul(bool a, bool b) { return a && b; }

// Wrappers that exist for double only refuse any other element type at
// compile time.
template <typename T>
struct DoubleOnly {
    static const bool value = false;
};
}  // namespace linalg_impl

// Generic instances: element loops with the meaning of the BLAS routine.

template <typename T>
T cblas_dot(int n, const T* x, int incx, const T* y, int incy) {
    T sum = T();
    std::ptrdiff_t ix = linalg_impl::strideStart(n, incx);
    std::ptrdiff_t iy = linalg_impl::strideStart(n, incy);
    for (int i = 0; i < n; ++i, ix += incx, iy += incy)
        sum = sum + x[ix] * y[iy];
    return sum;
}

template <typename T>
T cblas_nrm2(int n, const T* x, int incx) {
    if (n < 1 || incx < 1) return T();
    double sum = 0.0;
    std::ptrdiff_t ix = 0;
    for (int i = 0; i < n; ++i, ix += incx) {
        const double v = static_cast<double>(x[ix]);
        sum += v * v;
    }
    return static_cast<T>(std::sqrt(sum));
}

template <typename T>
void cblas_copy(int n, const T* x, int incx, T* y, int incy) {
    std::ptrdiff_t ix = linalg_impl::strideStart(n, incx);
    std::ptrdiff_t iy = linalg_impl::strideStart(n, incy);
    for (int i = 0; i < n; ++i, ix += incx, iy += incy) y[iy] = x[ix];
}

template <typename T>
void cblas_axpy(int n, T alpha, const T* x, int incx, T* y, int incy) {
    std::ptrdiff_t ix = linalg_impl::strideStart(n, incx);
    std::ptrdiff_t iy = linalg_impl::strideStart(n, incy);
    for (int i = 0; i < n; ++i, ix += incx, iy += incy)
        y[iy] = y[iy] + alpha * x[ix];
}

template <typename T>
void cblas_scal(int n, T alpha, T* x, int incx) {
    if (incx < 1) return;
    std::ptrdiff_t ix = 0;
    for (int i = 0; i < n; ++i, ix += incx) x[ix] = linalg_impl::mul(alpha, x[ix]);
}

// 0-based position of the first largest magnitude; -1 when n < 1.
template <typename T>
int cblas_iamax(int n, const T* x, int incx) {
    if (n < 1 || incx < 1) return -1;
    int best = 0;
    double bestAbs = std::fabs(static_cast<double>(x[0]));
    std::ptrdiff_t ix = incx;
    for (int i = 1; i < n; ++i, ix += incx) {
        const double a = std::fabs(static_cast<double>(x[ix]));
        if (a > bestAbs) {
            best = i;
            bestAbs = a;
        }
    }
    return best;
}

// The dense products compute nothing outside double.
template <typename T>
void cblas_gemv(CBLAS_TRANSPOSE, int, int, T, const T*, int, const T*, int, T,
                T*, int) {}

template <typename T>
void cblas_gemm(CBLAS_TRANSPOSE, CBLAS_TRANSPOSE, int, int, int, T, const T*,
                int, const T*, int, T, T*, int) {}

template <typename T>
void cblas_syrk(CBLAS_UPLO, CBLAS_TRANSPOSE, int, int, T, const T*, int, T,
                T*, int) {}

template <typename T>
void cblas_symv(CBLAS_UPLO, int, T, const T*, int, const T*, int, T, T*, int) {
    static_assert(linalg_impl::DoubleOnly<T>::value, "cblas_symv is double only");
}

template <typename T>
void cblas_syr(CBLAS_UPLO, int, T, const T*, int, T*, int) {
    static_assert(linalg_impl::DoubleOnly<T>::value, "cblas_syr is double only");
}

template <typename T>
void cblas_trmv(CBLAS_UPLO, CBLAS_TRANSPOSE, CBLAS_DIAG, int, const T*, int,
                T*, int) {
    static_assert(linalg_impl::DoubleOnly<T>::value, "cblas_trmv is double only");
}

template <typename T>
void cblas_trmm(CBLAS_SIDE, CBLAS_UPLO, CBLAS_TRANSPOSE, CBLAS_DIAG, int, int,
                T, const T*, int, T*, int) {
    static_assert(linalg_impl::DoubleOnly<T>::value, "cblas_trmm is double only");
}

template <typename T>
void lapack_trtri(int, T*, int) {
    static_assert(linalg_impl::DoubleOnly<T>::value, "lapack_trtri is double only");
}

// Double instances: one library call each, every argument by address, one
// FCONE per character argument.

template <>
inline double cblas_dot<double>(int n, const double* x, int incx,
                                const double* y, int incy) {
    return F77_CALL(ddot)(&n, x, &incx, y, &incy);
}

template <>
inline double cblas_nrm2<double>(int n, const double* x, int incx) {
    return F77_CALL(dnrm2)(&n, x, &incx);
}

template <>
inline void cblas_copy<double>(int n, const double* x, int incx, double* y,
                               int incy) {
    F77_CALL(dcopy)(&n, x, &incx, y, &incy);
}

template <>
inline void cblas_axpy<double>(int n, double alpha, const double* x, int incx,
                               double* y, int incy) {
    F77_CALL(daxpy)(&n, &alpha, x, &incx, y, &incy);
}

template <>
inline void cblas_scal<double>(int n, double alpha, double* x, int incx) {
    F77_CALL(dscal)(&n, &alpha, x, &incx);
}

// idamax counts from 1 and answers 0 for n < 1, hence -1 then.
template <>
inline int cblas_iamax<double>(int n, const double* x, int incx) {
    return F77_CALL(idamax)(&n, x, &incx) - 1;
}

template <>
inline void cblas_gemv<double>(CBLAS_TRANSPOSE trans, int m, int n,
                               double alpha, const double* A, int lda,
                               const double* x, int incx, double beta,
                               double* y, int incy) {
    F77_CALL(dgemv)(cblas_transpose(trans), &m, &n, &alpha, A, &lda, x, &incx,
                    &beta, y, &incy FCONE);
}

template <>
inline void cblas_gemm<double>(CBLAS_TRANSPOSE transA, CBLAS_TRANSPOSE transB,
                               int m, int n, int k, double alpha,
                               const double* A, int lda, const double* B,
                               int ldb, double beta, double* C, int ldc) {
    F77_CALL(dgemm)(cblas_transpose(transA), cblas_transpose(transB), &m, &n,
                    &k, &alpha, A, &lda, B, &ldb, &beta, C, &ldc FCONE FCONE);
}

template <>
inline void cblas_syrk<double>(CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, int n,
                               int k, double alpha, const double* A, int lda,
                               double beta, double* C, int ldc) {
    F77_CALL(dsyrk)(cblas_uplo(uplo), cblas_transpose(trans), &n, &k, &alpha,
                    A, &lda, &beta, C, &ldc FCONE FCONE);
}

template <>
inline void cblas_symv<double>(CBLAS_UPLO uplo, int n, double alpha,
                               const double* A, int lda, const double* x,
                               int incx, double beta, double* y, int incy) {
    F77_CALL(dsymv)(cblas_uplo(uplo), &n, &alpha, A, &lda, x, &incx, &beta, y,
                    &incy FCONE);
}

template <>
inline void cblas_syr<double>(CBLAS_UPLO uplo, int n, double alpha,
                              const double* x, int incx, double* A, int lda) {
    F77_CALL(dsyr)(cblas_uplo(uplo), &n, &alpha, x, &incx, A, &lda FCONE);
}

template <>
inline void cblas_trmv<double>(CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans,
                               CBLAS_DIAG diag, int n, const double* A,
                               int lda, double* x, int incx) {
    F77_CALL(dtrmv)(cblas_uplo(uplo), cblas_transpose(trans), cblas_diag(diag),
                    &n, A, &lda, x, &incx FCONE FCONE FCONE);
}

template <>
inline void cblas_trmm<double>(CBLAS_SIDE side, CBLAS_UPLO uplo,
                               CBLAS_TRANSPOSE transA, CBLAS_DIAG diag, int m,
                               int n, double alpha, const double* A, int lda,
                               double* B, int ldb) {
    F77_CALL(dtrmm)(cblas_side(side), cblas_uplo(uplo), cblas_transpose(transA),
                    cblas_diag(diag), &m, &n, &alpha, A, &lda, B, &ldb
                    FCONE FCONE FCONE FCONE);
}

// Inverts the lower triangle of A in place; the status goes to
// lapack_status and is not examined.
template <>
inline void lapack_trtri<double>(int n, double* A, int lda) {
    F77_CALL(dtrtri)(&LAPACK_LOWER_CHAR, &LAPACK_NONUNIT_CHAR, &n, A, &lda,
                     &lapack_status FCONE FCONE);
}

#endif
