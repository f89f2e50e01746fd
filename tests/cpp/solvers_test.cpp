// The solver entries outside R: optimality of the lasso codes, the small
// fixtures whose answers are known by hand, empty problems, thread counts
// and the stop on the host's request. Built plain and sanitised, so every
// core also runs under AddressSanitizer and UBSan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "linalg/linalg.h"
#include "solvers/lasso.h"
#include "solvers/lasso_mask.h"
#include "solvers/lasso_weighted.h"
#include "solvers/chunk_codes.h"
#include "solvers/omp.h"

namespace {

// Column-major storage kept alive for the borrowed Matrix views.
struct Dense {
    int rows, cols;
    std::vector<double> a;
    Dense(int m, int n) : rows(m), cols(n), a(static_cast<size_t>(m) * n) {}
    double& operator()(int i, int j) { return a[i + static_cast<size_t>(j) * rows]; }
    double operator()(int i, int j) const { return a[i + static_cast<size_t>(j) * rows]; }
    double* data() { return a.data(); }
};

Dense randomDense(int m, int n, unsigned seed, bool unitColumns) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal;
    Dense d(m, n);
    for (double& v : d.a) v = normal(gen);
    if (unitColumns)
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int i = 0; i < m; ++i) s += d(i, j) * d(i, j);
            for (int i = 0; i < m; ++i) d(i, j) /= std::sqrt(s);
        }
    return d;
}

// Dense K x M codes of a sparse result.
Dense codesOf(const SpMatrix<double>& codes) {
    Dense out(codes.rows, codes.cols);
    for (int j = 0; j < codes.cols; ++j)
        for (int p = codes.colBegin[j]; p < codes.colBegin[j + 1]; ++p)
            out(codes.rowIndices[p], j) = codes.values[p];
    return out;
}

// Largest violation of the optimality conditions of
// 1/2 |x - D a|^2 + ridge/2 |a|^2 + lambda |a|_1 over all signals.
double kktViolation(const Dense& X, const Dense& D, const Dense& A,
                    double lambda, double ridge) {
    double worst = 0;
    for (int s = 0; s < X.cols; ++s) {
        std::vector<double> r(X.rows);
        for (int i = 0; i < X.rows; ++i) {
            r[i] = X(i, s);
            for (int k = 0; k < D.cols; ++k) r[i] -= D(i, k) * A(k, s);
        }
        for (int k = 0; k < D.cols; ++k) {
            double c = -ridge * A(k, s);
            for (int i = 0; i < X.rows; ++i) c += D(i, k) * r[i];
            if (A(k, s) != 0)
                worst = std::max(worst, std::fabs(c - lambda * (A(k, s) > 0 ? 1 : -1)));
            else
                worst = std::max(worst, std::fabs(c) - lambda);
        }
    }
    return worst;
}

struct Solved {
    std::unique_ptr<SpMatrix<double>> codes;
    std::unique_ptr<Matrix<double>> path;
};

Solved lassoD(Dense& X, Dense& D, int L, double constraint,
              constraint_type mode, bool positive, bool leastSquares,
              bool cholesky, int threads = 1, bool returnPath = false,
              int maxPathLength = -1) {
    Matrix<double> x(X.data(), X.rows, X.cols), d(D.data(), D.rows, D.cols);
    Matrix<double>* path = nullptr;
    Solved out;
    out.codes.reset(_lassoD<double>(&x, &d, &path, returnPath, L, constraint,
                                    0.0, mode, positive, leastSquares, threads,
                                    maxPathLength, true, cholesky));
    out.path.reset(path);
    return out;
}

TEST(Lasso, PenalisedCodesMeetTheOptimalityConditions) {
    for (int K : {6, 30}) {
        Dense D = randomDense(12, K, 7 + K, true);
        Dense X = randomDense(12, 15, 3, false);
        for (bool cholesky : {false, true}) {
            Solved s = lassoD(X, D, -1, 0.3, PENALTY_L1, false, false, cholesky);
            EXPECT_LT(kktViolation(X, D, codesOf(*s.codes), 0.3, 0), 1e-8)
                << "K = " << K << ", cholesky = " << cholesky;
        }
    }
}

// One atom and one signal, or two, with answers known by hand.
struct Fixture {
    const char* name;
    std::vector<double> D;  // column-major, rows of x
    std::vector<double> x;
    constraint_type mode;
    double bound;
    bool positive, leastSquares, cholesky;
    std::vector<double> expected;
};

TEST(Lasso, SmallProblemsHaveTheirKnownAnswers) {
    const std::vector<Fixture> fixtures = {
        {"l1 bound past the end of the path", {1}, {3}, CONSTRAINT_L1, 5,
         false, false, true, {3}},
        {"l1 bound far past the end", {1}, {3}, CONSTRAINT_L1, 10, false,
         false, true, {3}},
        {"unbounded last step, refit", {1}, {3}, CONSTRAINT_L2_ERROR, 0.5,
         false, true, true, {3}},
        {"penalty above every correlation", {1}, {3}, PENALTY_L1, 5, false,
         true, true, {0}},
        {"no positive correlation", {2, -1, 1, -1}, {-1, 5}, PENALTY_L1, 0.1,
         true, false, false, {0, 0}},
        {"exact tie", {1, 0, 0, 1}, {1, 1}, PENALTY_L1, 0.5, false, false,
         false, {0.5, 0.5}},
        {"exact tie, factorised", {1, 0, 0, 1}, {1, 1}, PENALTY_L1, 0.5, false,
         false, true, {0.5, 0.5}},
    };
    for (const Fixture& f : fixtures) {
        const int n = static_cast<int>(f.x.size());
        const int K = static_cast<int>(f.D.size()) / n;
        Dense D(n, K), X(n, 1);
        D.a = f.D;
        X.a = f.x;
        Solved s = lassoD(X, D, -1, f.bound, f.mode, f.positive, f.leastSquares,
                          f.cholesky);
        const Dense A = codesOf(*s.codes);
        for (int k = 0; k < K; ++k)
            EXPECT_NEAR(A(k, 0), f.expected[k], 1e-8) << f.name << ", atom " << k;
    }
}

TEST(Lasso, EmptyProblemsAndPathColumns) {
    Dense X = randomDense(5, 4, 1, false);
    Dense none(5, 0);
    Solved s = lassoD(X, none, 3, 0.1, PENALTY_L1, false, false, false);
    EXPECT_EQ(s.codes->rows, 0);
    EXPECT_EQ(s.codes->cols, 4);
    Dense D = randomDense(5, 8, 2, true);
    s = lassoD(X, D, 0, 0.1, PENALTY_L1, false, false, false);
    EXPECT_EQ(s.codes->cols, 0);
    // A path length of 0 or 1 means the default, 4 L columns, on both sides.
    for (int length : {0, 1, 12}) {
        s = lassoD(X, D, 3, 0.01, PENALTY_L1, false, false, false, 1, true,
                   length);
        ASSERT_TRUE(s.path != nullptr);
        EXPECT_EQ(s.path->n(), 12);
    }
}

TEST(Lasso, ValuesTheCoresCannotUseAreRefused) {
    Dense X = randomDense(5, 4, 1, false), D = randomDense(5, 8, 2, true);
    EXPECT_THROW(lassoD(X, D, -1, 0.1, static_cast<constraint_type>(3), false,
                        false, false),
                 const char*);
    EXPECT_THROW(lassoD(X, D, -1, std::nan(""), PENALTY_L1, false, false, false),
                 const char*);
    EXPECT_THROW(lassoD(X, D, -1, -1, CONSTRAINT_L1, false, false, false),
                 const char*);
    X(0, 0) = std::nan("");
    EXPECT_THROW(lassoD(X, D, -1, 0.1, PENALTY_L1, false, false, false),
                 const char*);
}

TEST(Omp, DependentAtomsAreLeftOutAtEveryScale) {
    // A near twin of the first axis, then the four axes of R^4: once the twin
    // is taken the first axis is dependent on it, and the pursuit goes on
    // with the others to the exact fit. Signals far from unit scale, one
    // left at it in the same chunk, and signal 0 scaled, with its path.
    const int n = 4, K = 5;
    Dense D(n, K);
    D(0, 0) = 1;
    D(1, 0) = -1e-5;
    for (int i = 0; i < n; ++i) D(i, 0) /= std::sqrt(1 + 1e-10);
    for (int k = 1; k < K; ++k) D(k - 1, k) = 1;
    const double x[] = {3, -2, 1, 0.5};
    const double scales[] = {1e-200, 1, 1e160, 1e300, 1e-300};
    const int M = 5;
    Dense X(n, M);
    for (int j = 0; j < M; ++j)
        for (int i = 0; i < n; ++i) X(i, j) = scales[j] * x[i];
    Matrix<double> xm(X.data(), n, M), dm(D.data(), n, K);
    Matrix<double>* path = nullptr;
    Vector<int> noL;
    Vector<double> eps, none;
    double zero = 0;
    eps.setData(&zero, 1);
    std::unique_ptr<SpMatrix<double>> codes(
        _omp(&xm, &dm, &path, true, false, &noL, true, &eps, false, &none, 1));
    std::unique_ptr<Matrix<double>> pathOwner(path);
    const Dense A = codesOf(*codes);
    for (int j = 0; j < M; ++j) {
        EXPECT_EQ(codes->colBegin[j + 1] - codes->colBegin[j], n) << j;
        EXPECT_EQ(A(1, j), 0) << j;
        for (int i = 0; i < n; ++i) {
            double fit = 0;
            for (int k = 0; k < K; ++k) fit += D(i, k) * A(k, j);
            EXPECT_NEAR(fit / scales[j], x[i], 1e-12) << j << ", row " << i;
        }
    }
    for (int k = 0; k < K; ++k) EXPECT_EQ((*path)(k, n - 1), A(k, 0)) << k;
}

bool sameCodes(const SpMatrix<double>& a, const SpMatrix<double>& b) {
    if (a.rows != b.rows || a.cols != b.cols || a.capacity != b.capacity)
        return false;
    for (int j = 0; j <= a.cols; ++j)
        if (a.colBegin[j] != b.colBegin[j]) return false;
    for (int p = 0; p < a.capacity; ++p)
        if (a.rowIndices[p] != b.rowIndices[p] || a.values[p] != b.values[p])
            return false;
    return true;
}

TEST(Solvers, TheThreadCountDoesNotChangeOneBit) {
    Dense D = randomDense(10, 25, 5, true);
    Dense X = randomDense(10, 150, 6, false);
    for (bool cholesky : {false, true}) {
        Solved one = lassoD(X, D, -1, 0.2, PENALTY_L1, false, false, cholesky, 1);
        Solved two = lassoD(X, D, -1, 0.2, PENALTY_L1, false, false, cholesky, 2);
        EXPECT_TRUE(sameCodes(*one.codes, *two.codes)) << cholesky;
    }
    Matrix<double> x(X.data(), X.rows, X.cols), d(D.data(), D.rows, D.cols);
    Dense W(25, 150);
    for (size_t k = 0; k < W.a.size(); ++k) W.a[k] = 0.5 + (k % 7) / 4.0;
    Matrix<double> w(W.data(), W.rows, W.cols);
    std::unique_ptr<SpMatrix<double>> a(
        _lassoWeighted<double>(&x, &d, &w, -1, 0.2, PENALTY_L1, false, 1, true));
    std::unique_ptr<SpMatrix<double>> b(
        _lassoWeighted<double>(&x, &d, &w, -1, 0.2, PENALTY_L1, false, 2, true));
    EXPECT_TRUE(sameCodes(*a, *b));
}

TEST(Solvers, MaskedAndWeightedReduceToThePlainLasso) {
    Dense D = randomDense(10, 25, 8, true);
    Dense X = randomDense(10, 12, 9, false);
    Solved plain = lassoD(X, D, -1, 0.2, PENALTY_L1, false, false, false);
    Matrix<double> x(X.data(), X.rows, X.cols), d(D.data(), D.rows, D.cols);
    Matrix<bool> all(10, 12);
    std::fill(all.values, all.values + 120, true);
    std::unique_ptr<SpMatrix<double>> masked(_lassoMask<double>(
        &x, &d, &all, -1, 0.2, 0.0, PENALTY_L1, false, 1, true));
    EXPECT_TRUE(sameCodes(*plain.codes, *masked));
    Dense ones(25, 12);
    std::fill(ones.a.begin(), ones.a.end(), 1.0);
    Matrix<double> w(ones.data(), ones.rows, ones.cols);
    std::unique_ptr<SpMatrix<double>> weighted(_lassoWeighted<double>(
        &x, &d, &w, -1, 0.2, PENALTY_L1, false, 1, true));
    const Dense A = codesOf(*plain.codes), B = codesOf(*weighted);
    for (size_t k = 0; k < A.a.size(); ++k) EXPECT_NEAR(A.a[k], B.a[k], 1e-10);
}

// The codes of chunks solved in any order by several threads' tables come
// out as the K x M result: each signal's slots up to its first -1, rows
// ascending, a chunk that was never solved empty, whatever the thread count
// of the copy.
TEST(Solvers, CodesGatheredChunkByChunkFormTheResult) {
    const int M = 100, L = 3, K = 12;  // chunks of 32, 32, 32 and 4 signals
    solvers::CodeChunks<double> chunks(M);
    solvers::ChunkSlots<double> one(L, chunks.newStore());
    solvers::ChunkSlots<double> two(L, chunks.newStore());
    // Signal i: atoms (i + 7) % K, i % K and (i + 3) % K, in that order,
    // with coefficient 100 * i + atom; every fifth signal stops after one
    // atom (a later one after the -1 is not kept), every seventh has none.
    auto solve = [&](solvers::ChunkSlots<double>& s, int first, int count) {
        s.clear(count);
        Vector<int> slots;
        Vector<double> coef;
        for (int c = 0; c < count; ++c) {
            const int i = first + c;
            s.view(c, slots, coef);
            if (i % 7 == 0) continue;
            const int atoms[3] = {(i + 7) % K, i % K, (i + 3) % K};
            for (int t = 0; t < L; ++t) {
                slots[t] = atoms[t];
                coef[t] = 100.0 * i + atoms[t];
            }
            if (i % 5 == 0) slots[1] = -1;
        }
        chunks.keep(s, first, count);
    };
    solve(one, 64, 32);
    solve(two, 0, 32);
    solve(one, 96, 4);  // chunk 1 (signals 32 to 63) is never solved
    SpMatrix<double> serial, shared;
    chunks.fill(serial, K, 1);
    chunks.fill(shared, K, 3);
    EXPECT_TRUE(sameCodes(serial, shared));
    ASSERT_EQ(serial.rows, K);
    ASSERT_EQ(serial.cols, M);
    for (int i = 0; i < M; ++i) {
        std::vector<int> expected;
        const bool solved = !(i >= 32 && i < 64) && i % 7 != 0;
        if (solved) {
            expected.push_back((i + 7) % K);
            if (i % 5 != 0) {
                expected.push_back(i % K);
                expected.push_back((i + 3) % K);
            }
            std::sort(expected.begin(), expected.end());
        }
        ASSERT_EQ(serial.colEnd[i] - serial.colBegin[i],
                  static_cast<int>(expected.size())) << i;
        for (size_t t = 0; t < expected.size(); ++t) {
            const int p = serial.colBegin[i] + static_cast<int>(t);
            EXPECT_EQ(serial.rowIndices[p], expected[t]) << i;
            EXPECT_EQ(serial.values[p], 100.0 * i + expected[t]) << i;
        }
    }
    EXPECT_EQ(serial.capacity, serial.colBegin[M]);
}

bool alwaysStop() { return true; }

TEST(Solvers, TheHostCanStopALongSolve) {
    Dense D = randomDense(8, 16, 10, true);
    Dense X = randomDense(8, 500, 11, false);
    solvers::setInterruptCheck(alwaysStop);
    EXPECT_THROW(lassoD(X, D, -1, 0.1, PENALTY_L1, false, false, false),
                 solvers::Interrupted);
    Matrix<double> x(X.data(), X.rows, X.cols), d(D.data(), D.rows, D.cols);
    Matrix<double>* path = nullptr;
    Vector<int> L(nullptr, 0);
    int three = 3;
    L.setData(&three, 1);
    Vector<double> none;
    EXPECT_THROW(_omp(&x, &d, &path, false, true, &L, false, &none, false,
                      &none, 1),
                 solvers::Interrupted);
    solvers::setInterruptCheck(nullptr);
    EXPECT_NO_THROW(lassoD(X, D, -1, 0.1, PENALTY_L1, false, false, false));
}

}  // namespace
