// Shared fixtures of the linear-algebra tests: a plain column-major
// reference matrix, the naive products the layer is checked against, and
// builders of the layer's containers from a reference.
//
// Test data are small multiples of 1/4, so every product and sum below is
// exact in double whatever the summation order: results are compared with
// ==, not with a tolerance.
#ifndef TARVO_TESTS_CPP_SUPPORT_H
#define TARVO_TESTS_CPP_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "linalg/linalg.h"

namespace support {

const double NaN = std::numeric_limits<double>::quiet_NaN();

struct Ref {
    int rows = 0;
    int cols = 0;
    std::vector<double> a;

    Ref() = default;
    Ref(int m, int n, double fill = 0.0)
        : rows(m), cols(n), a(static_cast<size_t>(m) * n, fill) {}
    double& operator()(int i, int j) { return a[i + static_cast<size_t>(j) * rows]; }
    double operator()(int i, int j) const { return a[i + static_cast<size_t>(j) * rows]; }
};

// Entries k/4 with k in [-8, 8] \ {0}; with density < 1 the rest are 0.
// emptyCol >= 0 forces that column to be all zero.
inline Ref randomRef(int m, int n, unsigned seed, double density = 1.0,
                     int emptyCol = -1) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> k(1, 8);
    std::bernoulli_distribution keep(density), negative(0.5);
    Ref r(m, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i)
            if (j != emptyCol && keep(gen))
                r(i, j) = (negative(gen) ? -k(gen) : k(gen)) / 4.0;
    return r;
}

inline Ref transpose(const Ref& A) {
    Ref t(A.cols, A.rows);
    for (int j = 0; j < A.cols; ++j)
        for (int i = 0; i < A.rows; ++i) t(j, i) = A(i, j);
    return t;
}

// op(A) * op(B) by the triple loop.
inline Ref naiveProduct(const Ref& A, bool tA, const Ref& B, bool tB) {
    const Ref a = tA ? transpose(A) : Ref(A);
    const Ref b = tB ? transpose(B) : Ref(B);
    Ref c(a.rows, b.cols);
    for (int i = 0; i < a.rows; ++i)
        for (int j = 0; j < b.cols; ++j) {
            double s = 0;
            for (int k = 0; k < a.cols; ++k) s += a(i, k) * b(k, j);
            c(i, j) = s;
        }
    return c;
}

// alpha * P + beta * C0, with beta = 0 ignoring C0 entirely.
inline Ref combine(double alpha, const Ref& P, double beta, const Ref& C0) {
    Ref r(P.rows, P.cols);
    for (size_t k = 0; k < r.a.size(); ++k)
        r.a[k] = alpha * P.a[k] + (beta == 0 ? 0.0 : beta * C0.a[k]);
    return r;
}

inline void toDense(const Ref& r, Matrix<double>& M) {
    M.resize(r.rows, r.cols);
    for (size_t k = 0; k < r.a.size(); ++k) M.values[k] = r.a[k];
}

// Compressed columns with ascending rows, built by hand so that the
// products are not checked through fillFromIndexed.
inline void toSparse(const Ref& r, SpMatrix<double>& S) {
    int nnz = 0;
    for (double v : r.a) nnz += v != 0;
    S.clear();
    S.resize(r.rows, r.cols, nnz);
    int pos = 0;
    for (int j = 0; j < r.cols; ++j) {
        S.colBegin[j] = pos;
        for (int i = 0; i < r.rows; ++i)
            if (r(i, j) != 0) {
                S.values[pos] = r(i, j);
                S.rowIndices[pos] = i;
                ++pos;
            }
    }
    S.colBegin[r.cols] = pos;
}

inline Ref fromMatrix(const Matrix<double>& M) {
    Ref r(M.rows, M.cols);
    for (size_t k = 0; k < r.a.size(); ++k) r.a[k] = M.values[k];
    return r;
}

inline std::vector<double> fromVector(const Vector<double>& v) {
    return std::vector<double>(v.values, v.values + v.length);
}

// Exact equality with NaN counted as different from everything.
inline ::testing::AssertionResult sameAs(const Matrix<double>& M, const Ref& r) {
    if (M.rows != r.rows || M.cols != r.cols)
        return ::testing::AssertionFailure()
               << "size " << M.rows << "x" << M.cols << ", expected " << r.rows
               << "x" << r.cols;
    for (int j = 0; j < r.cols; ++j)
        for (int i = 0; i < r.rows; ++i)
            if (!(M(i, j) == r(i, j)))
                return ::testing::AssertionFailure()
                       << "(" << i << ", " << j << ") = " << M(i, j)
                       << ", expected " << r(i, j);
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult sameAs(const Vector<double>& v,
                                         const std::vector<double>& e) {
    if (v.length != static_cast<int>(e.size()))
        return ::testing::AssertionFailure()
               << "length " << v.length << ", expected " << e.size();
    for (int i = 0; i < v.length; ++i)
        if (!(v[i] == e[i]))
            return ::testing::AssertionFailure()
                   << "[" << i << "] = " << v[i] << ", expected " << e[i];
    return ::testing::AssertionSuccess();
}

}  // namespace support

#endif
