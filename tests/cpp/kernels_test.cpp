// The reentrant kernels that worker threads use, against the library
// routine of the same meaning (R's BLAS and LAPACK through the wrappers),
// and the product of a dictionary with a block of signals, whose columns
// must not depend on the signals beside them.
#include "support.h"

#include "linalg/kernels.h"

#include <cmath>
#include <random>

namespace {

std::vector<double> quarters(std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(-8, 8);
    std::vector<double> v(count);
    for (double& x : v) x = pick(gen) / 4.0;
    return v;
}

// A lower triangle with a diagonal of powers of two: its inverse is exact in
// double when the entries below are multiples of 1/4 and n is small.
std::vector<double> lowerTriangle(int n, unsigned seed) {
    std::vector<double> a = quarters(static_cast<std::size_t>(n) * n, seed);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double& v = a[i + static_cast<std::size_t>(j) * n];
            if (i < j) v = 0;
            if (i == j) v = (i % 2) ? 2.0 : 1.0;
        }
    return a;
}

// Every kernel gives what the library gives, on data for which every
// order of summation is exact, at unit and wider strides.
TEST(Kernels, AgreeWithTheLibrary) {
    const int n = 7, lda = 9;
    for (int inc : {1, 2}) {
        SCOPED_TRACE("stride " + std::to_string(inc));
        std::vector<double> x = quarters(n * inc, 1), y = quarters(n * inc, 2);
        EXPECT_EQ(kern::dot(n, x.data(), inc, y.data(), inc),
                  cblas_dot<double>(n, x.data(), inc, y.data(), inc));
        EXPECT_DOUBLE_EQ(kern::nrm2(n, x.data(), inc),
                         cblas_nrm2<double>(n, x.data(), inc));
        EXPECT_EQ(kern::iamax(n, x.data(), inc),
                  cblas_iamax<double>(n, x.data(), inc));
        std::vector<double> a = y, b = y;
        kern::axpy(n, -0.5, x.data(), inc, a.data(), inc);
        cblas_axpy<double>(n, -0.5, x.data(), inc, b.data(), inc);
        EXPECT_EQ(a, b);
        kern::scal(n, 4.0, a.data(), inc);
        cblas_scal<double>(n, 4.0, b.data(), inc);
        EXPECT_EQ(a, b);
        kern::copy(n, x.data(), inc, a.data(), inc);
        cblas_copy<double>(n, x.data(), inc, b.data(), inc);
        EXPECT_EQ(a, b);

        const std::vector<double> A = quarters(lda * n, 3);
        for (CBLAS_TRANSPOSE t : {CblasNoTrans, CblasTrans}) {
            std::vector<double> ya = quarters(n * inc, 4), yb = ya;
            kern::gemv(t, n, n, 0.5, A.data(), lda, x.data(), inc, 2.0,
                       ya.data(), inc);
            cblas_gemv<double>(t, n, n, 0.5, A.data(), lda, x.data(), inc,
                               2.0, yb.data(), inc);
            EXPECT_EQ(ya, yb);
            for (CBLAS_UPLO u : {CblasUpper, CblasLower})
                for (CBLAS_DIAG d : {CblasNonUnit, CblasUnit}) {
                    std::vector<double> xa = x, xb = x;
                    kern::trmv(u, t, d, n, A.data(), lda, xa.data(), inc);
                    cblas_trmv<double>(u, t, d, n, A.data(), lda, xb.data(), inc);
                    EXPECT_EQ(xa, xb);
                }
        }
        for (CBLAS_UPLO u : {CblasUpper, CblasLower}) {
            std::vector<double> ya = quarters(n * inc, 5), yb = ya;
            kern::symv(u, n, 0.5, A.data(), lda, x.data(), inc, 0.0, ya.data(), inc);
            cblas_symv<double>(u, n, 0.5, A.data(), lda, x.data(), inc, 0.0,
                               yb.data(), inc);
            EXPECT_EQ(ya, yb);
            std::vector<double> Aa = A, Ab = A;
            kern::syr(u, n, -0.25, x.data(), inc, Aa.data(), lda);
            cblas_syr<double>(u, n, -0.25, x.data(), inc, Ab.data(), lda);
            EXPECT_EQ(Aa, Ab);
        }
    }
    // Tiny operands: unit-stride gemv takes the four-column path.
    for (int cols : {1, 3, 4, 6, 9}) {
        const std::vector<double> A = quarters(5 * cols, 6), x = quarters(cols, 7);
        std::vector<double> ya(5), yb(5);
        kern::gemv(CblasNoTrans, 5, cols, 1.0, A.data(), 5, x.data(), 1, 0.0,
                   ya.data(), 1);
        cblas_gemv<double>(CblasNoTrans, 5, cols, 1.0, A.data(), 5, x.data(),
                           1, 0.0, yb.data(), 1);
        EXPECT_EQ(ya, yb) << cols << " columns";
    }
}

TEST(Kernels, TriangularProductAndInverseAgreeWithTheLibrary) {
    for (int n : {1, 2, 5}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const int m = 4, ldb = 6;
        const std::vector<double> L = lowerTriangle(n, 8);
        std::vector<double> Ba = quarters(ldb * n, 9), Bb = Ba;
        kern::trmm(CblasRight, CblasLower, CblasTrans, CblasNonUnit, m, n, 1.0,
                   L.data(), n, Ba.data(), ldb);
        cblas_trmm<double>(CblasRight, CblasLower, CblasTrans, CblasNonUnit, m,
                           n, 1.0, L.data(), n, Bb.data(), ldb);
        EXPECT_EQ(Ba, Bb);
        std::vector<double> Ia = L, Ib = L;
        kern::trtri(n, Ia.data(), n);
        lapack_trtri<double>(n, Ib.data(), n);
        for (std::size_t k = 0; k < Ia.size(); ++k) EXPECT_DOUBLE_EQ(Ia[k], Ib[k]);
    }
    // A zero on the diagonal: nothing is computed, as the library does.
    std::vector<double> singular = lowerTriangle(3, 10), before = singular;
    singular[4] = 0;
    before[4] = 0;
    kern::trtri(3, singular.data(), 3);
    EXPECT_EQ(singular, before);
}

// D'X of a block: each column equals the column computed alone and the
// sum over the rows in order, for sizes with and without remainders of
// the vector loops, on data where the order of summation shows.
TEST(Kernels, BlockProductColumnsDoNotDependOnTheirNeighbours) {
    std::mt19937 gen(11);
    std::normal_distribution<double> normal;
    const int sizes[][3] = {{3, 4, 5}, {3, 4, 1}, {12, 30, 7}, {64, 256, 32},
                            {64, 256, 1}, {200, 17, 33}};
    for (const auto& s : sizes) {
        const int n = s[0], K = s[1], count = s[2];
        SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(K) + ", " +
                     std::to_string(count) + " signals");
        std::vector<double> D(static_cast<std::size_t>(n) * K),
            X(static_cast<std::size_t>(n) * count);
        for (double& v : D) v = normal(gen);
        for (double& v : X) v = normal(gen);
        std::vector<double> C(static_cast<std::size_t>(K) * count), one(K);
        kern::crossProduct(n, K, count, D.data(), X.data(), C.data());
        for (int j = 0; j < count; ++j) {
            kern::crossProduct(n, K, 1, D.data(), X.data() + j * n, one.data());
            for (int k = 0; k < K; ++k) {
                // In order from zero; the wider paths may fuse each step.
                double sum = 0, fused = 0;
                for (int r = 0; r < n; ++r) {
                    sum += D[r + k * n] * X[r + j * n];
                    fused = std::fma(D[r + k * n], X[r + j * n], fused);
                }
                ASSERT_EQ(C[k + j * K], one[k]) << "atom " << k << ", signal " << j;
                const bool fuses = simd::activePath == simd::kAVX2 ||
                                   simd::activePath == simd::kAVX512;
                ASSERT_TRUE(C[k + j * K] == sum || (fuses && C[k + j * K] == fused))
                    << "atom " << k << ", signal " << j;
            }
        }
    }
}

}  // namespace
