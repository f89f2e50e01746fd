// Every instruction-set path of the dispatched kernels against the plain
// one, for sizes that leave every remainder of the vector loops. Sums go in
// the same order on every path; the wider paths may fuse a multiply with
// the add that follows it, so an entry must equal either the plain sum or
// the sum fused at every step, never anything else.
#include "support.h"

#include "linalg/kernels.h"
#include "linalg/simd_kernels.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace {

std::vector<double> normals(std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal;
    std::vector<double> v(count);
    for (double& x : v) x = normal(gen);
    return v;
}

// The paths this processor runs, plain first.
std::vector<simd::Path> paths() {
    std::vector<simd::Path> out;
    for (int p = 0; p < simd::kPathCount; ++p)
        if (simd::supported(static_cast<simd::Path>(p)))
            out.push_back(static_cast<simd::Path>(p));
    return out;
}

bool fuses(simd::Path p) { return p == simd::kAVX2 || p == simd::kAVX512; }

// Sum over l of a[l * stride] b[l] in order from zero, plain or fused.
double orderedSum(int n, const double* a, std::ptrdiff_t stride, const double* b,
                  bool fused) {
    double s = 0.0;
    for (int l = 0; l < n; ++l)
        s = fused ? std::fma(a[l * stride], b[l], s) : s + a[l * stride] * b[l];
    return s;
}

const int kSizes[] = {1, 2, 3, 7, 8, 9, 17, 31, 64, 100, 261};

TEST(SimdKernels, SSE2AndPlainPathsAlwaysExist) {
    EXPECT_TRUE(simd::supported(simd::kPlain));
    EXPECT_TRUE(simd::supported(simd::kSSE2));
    EXPECT_EQ(simd::pathOfName("avx2"), simd::kAVX2);
    EXPECT_EQ(simd::pathOfName("neon"), -1);
    EXPECT_TRUE(simd::chooseAtLoad(nullptr));
    EXPECT_EQ(simd::activePath, simd::bestPath());
    EXPECT_FALSE(simd::chooseAtLoad("bogus"));
    EXPECT_EQ(simd::activePath, simd::bestPath());
}

TEST(SimdKernels, ProductsSumInOrderOnEveryPath) {
    for (simd::Path p : paths()) {
        const simd::Kernels& k = simd::kernelsOf(p);
        // 300 rows span three packed panels of rows.
        for (int n : {1, 5, 64, 300}) {
            for (int K : kSizes) {
                SCOPED_TRACE(std::string(simd::pathName(p)) + ", n " + std::to_string(n) +
                             ", K " + std::to_string(K));
                const int count = 6;  // one block of four signals and two alone
                const std::vector<double> D = normals(static_cast<std::size_t>(n) * K, 1);
                const std::vector<double> X = normals(static_cast<std::size_t>(n) * count, 2);
                std::vector<double> C(static_cast<std::size_t>(K) * count), one(K);
                k.crossProduct(n, K, count, D.data(), X.data(), C.data());
                for (int j = 0; j < count; ++j) {
                    k.crossProduct(n, K, 1, D.data(), X.data() + j * n, one.data());
                    for (int i = 0; i < K; ++i) {
                        const double c = C[i + static_cast<std::size_t>(j) * K];
                        ASSERT_EQ(c, one[i]) << "atom " << i << ", signal " << j;
                        const double* d = &D[static_cast<std::size_t>(i) * n];
                        const double plain = orderedSum(n, d, 1, &X[j * n], false);
                        if (fuses(p))
                            ASSERT_TRUE(c == plain || c == orderedSum(n, d, 1, &X[j * n], true))
                                << "atom " << i << ", signal " << j;
                        else
                            ASSERT_EQ(c, plain) << "atom " << i << ", signal " << j;
                    }
                }

                // y = A x with A = D' laid out K x n: the same sums.
                std::vector<double> A(static_cast<std::size_t>(K) * n), y(K, -1.0);
                for (int i = 0; i < K; ++i)
                    for (int l = 0; l < n; ++l)
                        A[i + static_cast<std::size_t>(l) * K] = D[l + static_cast<std::size_t>(i) * n];
                k.columnsTimes(K, n, A.data(), X.data(), y.data());
                for (int i = 0; i < K; ++i) {
                    const double plain = orderedSum(n, &A[i], K, X.data(), false);
                    if (fuses(p))
                        ASSERT_TRUE(y[i] == plain ||
                                    y[i] == orderedSum(n, &A[i], K, X.data(), true))
                            << "row " << i;
                    else
                        ASSERT_EQ(y[i], plain) << "row " << i;
                }
            }
        }
    }
}

TEST(SimdKernels, ElementwiseKernelsMatchThePlainPath) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (simd::Path p : paths()) {
        const simd::Kernels& k = simd::kernelsOf(p);
        for (int n : kSizes) {
            SCOPED_TRACE(std::string(simd::pathName(p)) + ", n " + std::to_string(n));
            const std::vector<double> x = normals(n, 3), y0 = normals(n, 4);
            std::vector<double> y = y0;
            k.axpy(n, -0.75, x.data(), y.data());
            for (int i = 0; i < n; ++i) {
                const double plain = y0[i] + -0.75 * x[i];
                if (fuses(p))
                    ASSERT_TRUE(y[i] == plain || y[i] == std::fma(-0.75, x[i], y0[i]));
                else
                    ASSERT_EQ(y[i], plain);
            }
            y = y0;
            k.add(n, x.data(), y.data());
            for (int i = 0; i < n; ++i) ASSERT_EQ(y[i], y0[i] + x[i]);
            y = y0;
            k.divide(n, y.data(), x.data(), y.data());
            for (int i = 0; i < n; ++i) ASSERT_EQ(y[i], y0[i] / x[i]);

            // Scores: proj, orthogonal norms in (proj^2, 1 + proj^2], one
            // zero norm (an infinite score).
            std::vector<double> on(n), sq(n), sc(n);
            for (int i = 0; i < n; ++i) on[i] = x[i] * x[i] + (i == n / 2 ? 0.0 : 0.5);
            const std::vector<double> on0 = on;
            k.updateScores(n, x.data(), sq.data(), on.data(), y0.data(), sc.data());
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(sq[i], x[i] * x[i]);
                const double plain = on0[i] - sq[i];
                if (fuses(p))
                    ASSERT_TRUE(on[i] == plain || on[i] == std::fma(-x[i], x[i], on0[i]));
                else
                    ASSERT_EQ(on[i], plain);
                ASSERT_EQ(sc[i], y0[i] * y0[i] / on[i]);
            }

            // Step ratios, with changes that are infinite, NaN, at the
            // bounds and beyond them, and one NaN correlation.
            std::vector<double> A = x, c = y0, w0(n), w1(n), e0(n), e1(n);
            const double special[] = {inf, -inf, nan, 1.0, -1.0, 2.0, -3.0, 0.0};
            for (int i = 0; i < n; i += 3) A[i] = special[(i / 3) % 8];
            if (n > 5) c[5] = nan;
            const double lo = -1 + 1e-8, hi = 1 - 1e-8, big = 1.79e308;
            k.levelRatios(n, A.data(), c.data(), 1.5, lo, hi, big, w0.data(), w1.data());
            simd::kernelsOf(simd::kPlain)
                .levelRatios(n, A.data(), c.data(), 1.5, lo, hi, big, e0.data(), e1.data());
            for (int i = 0; i < n; ++i) {
                ASSERT_TRUE(w0[i] == e0[i] || (std::isnan(w0[i]) && std::isnan(e0[i])))
                    << "w0 " << i;
                ASSERT_TRUE(w1[i] == e1[i] || (std::isnan(w1[i]) && std::isnan(e1[i])))
                    << "w1 " << i;
            }

            // The factorised homotopy's interleaved ratios, on the same
            // changes: some at the slack, some far past it.
            std::vector<double> r(2 * n), e(2 * n);
            k.stepRatios(n, A.data(), c.data(), 0.5, 1.5, 0.25, r.data());
            simd::kernelsOf(simd::kPlain)
                .stepRatios(n, A.data(), c.data(), 0.5, 1.5, 0.25, e.data());
            for (int i = 0; i < 2 * n; ++i)
                ASSERT_TRUE(r[i] == e[i] || (std::isnan(r[i]) && std::isnan(e[i]))) << i;
        }
    }
}

// The first smallest magnitude, as the homotopy's scalar loop finds it.
int firstMinAbs(int n, const double* x) {
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (std::abs(x[i]) < std::abs(x[best])) best = i;
    return best;
}

// The first largest and smallest magnitudes, as the scalar loops find
// them: ties to the lower position, NaN never larger or smaller, a NaN first
// entry kept.
TEST(SimdKernels, ExtremeMagnitudesAreTheFirstOnEveryPath) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (simd::Path p : paths()) {
        const simd::Kernels& k = simd::kernelsOf(p);
        SCOPED_TRACE(simd::pathName(p));
        EXPECT_EQ(k.iamax(0, nullptr), -1);
        EXPECT_EQ(k.iamin(0, nullptr), -1);
        const double inf = std::numeric_limits<double>::infinity();
        for (int n : kSizes) {
            std::vector<double> x = normals(n, 5);
            const auto check = [&]() {
                ASSERT_EQ(k.iamax(n, x.data()), kern::iamaxPlain(n, x.data(), 1)) << n;
                ASSERT_EQ(k.iamin(n, x.data()), firstMinAbs(n, x.data())) << n;
            };
            check();
            // Ties of equal magnitude and opposite sign, late and early.
            x[n - 1] = 9.0;
            if (n > 2) x[n / 2] = -9.0;
            check();
            x[n - 1] = 1e-9;
            if (n > 2) x[n / 2] = -1e-9;
            check();
            // Mostly infinite, as the step ratios are.
            for (int i = 0; i < n; i += 2) x[i] = inf;
            check();
            for (int i = 1; i < n; i += 2) x[i] = nan;
            check();
            x[0] = nan;
            ASSERT_EQ(k.iamax(n, x.data()), 0) << n;
            ASSERT_EQ(k.iamin(n, x.data()), 0) << n;
        }
        std::vector<double> zeros(13, 0.0);
        zeros[4] = -0.0;
        EXPECT_EQ(k.iamax(13, zeros.data()), 0);
        EXPECT_EQ(k.iamin(13, zeros.data()), 0);
    }
}

}  // namespace
