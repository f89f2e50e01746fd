// The simultaneous pursuit outside R: planted supports, the tie rule, the
// stops, reuse of one workspace across groups, and the driver over groups
// on several threads.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "linalg/kernels.h"
#include "solvers/somp.h"

namespace {

// Fills an n x K column-major array with normal draws, then divides each column by its own norm,
// whose square s is summed while the column is drawn. The seed fixes the draws, so a test sees the
// same atoms on each run. The tests also use it to make signals of norm 1.
std::vector<double> unitAtoms(int n, int K, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal;
    std::vector<double> D(static_cast<size_t>(n) * K);
    for (int k = 0; k < K; ++k) {
        double s = 0;
        for (int i = 0; i < n; ++i) {
            D[i + k * n] = normal(gen);
            s += D[i + k * n] * D[i + k * n];
        }
        for (int i = 0; i < n; ++i) D[i + k * n] /= std::sqrt(s);
    }
    return D;
}

// G is computed from D as it stands at the call, so a test that edits an atom must edit it before
// this call or the two would disagree.
std::vector<double> gramOf(const std::vector<double>& D, int n, int K) {
    std::vector<double> G(static_cast<size_t>(K) * K);
    kern::crossProduct(n, K, K, D.data(), D.data(), G.data());
    return G;
}

}  // namespace

TEST(Somp, PlantedSupportsAreFoundWithTheirCoefficients) {
    const int n = 24, K = 60, m = 5;
    std::vector<double> D = unitAtoms(n, K, 1), G = gramOf(D, n, K);
    const int planted[3] = {41, 7, 19};
    // X starts at zero because the loop below adds one planted atom at a time. truth holds the 3
    // coefficients of signal j at t + 3 * j, in the order of planted.
    std::vector<double> truth(3 * m), X(static_cast<size_t>(n) * m, 0.0);
    for (int j = 0; j < m; ++j)
        for (int t = 0; t < 3; ++t) {
            // No coefficient is zero, so every signal uses all three atoms: they run from 1.0 (t =
            // 0, j = 0) to 5.0 (t = 2, j = 4).
            truth[t + 3 * j] = 1.0 + t + 0.5 * j;
            for (int i = 0; i < n; ++i)
                X[i + j * n] += truth[t + 3 * j] * D[i + planted[t] * n];
        }
    // Room for 8 signals while the group has 5: a group may be smaller than its workspace.
    SompWorkspace ws(n, K, 10, 8);
    std::vector<int> support(10);
    std::vector<double> coef(10 * m);
    // More atoms allowed than planted: the exact fit ends the pursuit.
    const int s = sompGroup(X.data(), n, m, D.data(), G.data(), K, 10, 0.0, ws,
                            support.data(), coef.data());
    ASSERT_EQ(s, 3);
    for (int t = 0; t < 3; ++t) {
        // Atoms may be picked in another order than planted, so each one is looked up. Its
        // position at is also its row in coef, whose columns are packed with the 3 atoms found as
        // stride, not with the 10 allowed.
        int at = -1;
        for (int u = 0; u < 3; ++u)
            if (support[u] == planted[t]) at = u;
        ASSERT_GE(at, 0) << planted[t];
        for (int j = 0; j < m; ++j)
            EXPECT_NEAR(coef[at + 3 * j], truth[t + 3 * j], 1e-12);
    }
}

TEST(Somp, TiesGoToTheLowestIndexAndDependentAtomsEndThePursuit) {
    const int n = 6, K = 8;
    std::vector<double> D = unitAtoms(n, K, 2);
    // Atom 5 is atom 2 again: equal scores, and dependent once 2 is in.
    for (int i = 0; i < n; ++i) D[i + 5 * n] = D[i + 2 * n];
    // Built after atom 5 was overwritten, so that G shows the duplicate too.
    std::vector<double> G = gramOf(D, n, K);
    // The signal is atom 2 itself: one atom with coefficient 1 fits it, although 4 are allowed.
    std::vector<double> X(D.begin() + 2 * n, D.begin() + 3 * n);
    SompWorkspace ws(n, K, 4, 1);
    std::vector<int> support(4);
    std::vector<double> coef(4);
    ASSERT_EQ(sompGroup(X.data(), n, 1, D.data(), G.data(), K, 4, 0.0, ws,
                        support.data(), coef.data()), 1);
    EXPECT_EQ(support[0], 2);
    EXPECT_NEAR(coef[0], 1.0, 1e-14);
    // On 2 d_2 + d_3 the duplicate is never taken beside atom 2.
    for (int i = 0; i < n; ++i) X[i] = 2 * D[i + 2 * n] + D[i + 3 * n];
    // The number of atoms taken is left open here; only the absence of the duplicate is required.
    const int s = sompGroup(X.data(), n, 1, D.data(), G.data(), K, 4, 0.0, ws,
                            support.data(), coef.data());
    for (int t = 0; t < s; ++t) EXPECT_NE(support[t], 5);
}

TEST(Somp, StopsAtTheMeanResidualAndAtL) {
    const int n = 16, K = 40, m = 4;
    std::vector<double> D = unitAtoms(n, K, 3), G = gramOf(D, n, K);
    std::vector<double> X = unitAtoms(n, m, 4);  // every signal of norm 1
    SompWorkspace ws(n, K, 16, m);
    std::vector<int> support(16);
    std::vector<double> coef(16 * m);
    // Signals of norm 1 have a mean squared residual of 1 before any atom is taken, so eps = 1.0
    // is met at once.
    EXPECT_EQ(sompGroup(X.data(), n, m, D.data(), G.data(), K, 16, 1.0, ws,
                        support.data(), coef.data()), 0);
    // With eps = 0 the residual does not end this run, so the limit of 3 atoms does.
    EXPECT_EQ(sompGroup(X.data(), n, m, D.data(), G.data(), K, 3, 0.0, ws,
                        support.data(), coef.data()), 3);
    EXPECT_EQ(sompGroup(X.data(), n, m, D.data(), G.data(), K, 0, 0.0, ws,
                        support.data(), coef.data()), 0);
    // With eps = 0.3 the mean squared residual is at most 0.3 at the end,
    // and was above it one atom earlier.
    const int s = sompGroup(X.data(), n, m, D.data(), G.data(), K, 16, 0.3, ws,
                            support.data(), coef.data());
    // Reruns the pursuit with eps = 0 and exactly atoms steps, which repeats the first picks of
    // the run above, then recomputes the residual from X, D and the coefficients instead of
    // relying on the solver's own figure. It overwrites support, so only s is kept from the
    // earlier run.
    auto meanResidual = [&](int atoms) {
        std::vector<double> C(static_cast<size_t>(atoms) * m);
        int got = sompGroup(X.data(), n, m, D.data(), G.data(), K, atoms, 0.0,
                            ws, support.data(), C.data());
        EXPECT_EQ(got, atoms);
        double total = 0;
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < n; ++i) {
                double r = X[i + j * n];
                for (int t = 0; t < atoms; ++t)
                    r -= D[i + support[t] * n] * C[t + atoms * j];
                total += r * r;
            }
        return total / m;
    };
    // Must stop the test at s = 0, since meanResidual(s - 1) would then size its array from -1.
    ASSERT_GT(s, 0);
    EXPECT_LE(meanResidual(s), 0.3);
    EXPECT_GT(meanResidual(s - 1), 0.3);
}

TEST(Somp, AGroupThatDoesNotFitTheWorkspaceIsRefused) {
    const int n = 8, K = 10;
    std::vector<double> D = unitAtoms(n, K, 5), G = gramOf(D, n, K);
    std::vector<double> X(static_cast<size_t>(n) * 3, 1.0);
    SompWorkspace ws(n, K, 4, 2);
    std::vector<int> support(4);
    // Holds 4 atoms for 3 signals, so the outputs are large enough and the workspace, made for 2
    // signals, is the only thing exceeded.
    std::vector<double> coef(12);
    EXPECT_THROW(sompGroup(X.data(), n, 3, D.data(), G.data(), K, 4, 0.0, ws,
                           support.data(), coef.data()),
                 std::invalid_argument);
    // Two signals fit, but their length of 7 differs from the workspace's 8; a smaller n is
    // refused as well.
    EXPECT_THROW(sompGroup(X.data(), n - 1, 2, D.data(), G.data(), K, 4, 0.0,
                           ws, support.data(), coef.data()),
                 std::invalid_argument);
}

TEST(Somp, TheDriverMatchesTheCoreOnEveryGroupForAnyThreadCount) {
    const int n = 12, K = 30, M = 400, groups = 90, L = 6;
    std::vector<double> D = unitAtoms(n, K, 6), G = gramOf(D, n, K);
    std::vector<double> X = unitAtoms(n, M, 7);
    std::vector<int> group(M);
    // 37 and 90 share no factor, so signals spread over all groups and members of a group are not
    // adjacent. As 400 = 4 * 90 + 40, 40 groups get 5 signals and 50 get 4.
    for (int i = 0; i < M; ++i) group[i] = (i * 37) % groups;
    const SompGroups members = sompGroupsOf(group.data(), M, groups);
    const double eps = 0.2;
    std::vector<int> support1, sizes1, support3, sizes3;
    std::vector<double> coef1, coef3;
    sompGroups(X.data(), n, D.data(), G.data(), K, members, &L, false, &eps,
               false, 1, L, support1, sizes1, coef1);
    sompGroups(X.data(), n, D.data(), G.data(), K, members, &L, false, &eps,
               false, 3, L, support3, sizes3, coef3);
    // Compared exactly, without a tolerance: the thread count may not change even the last bit.
    EXPECT_EQ(support1, support3);
    EXPECT_EQ(sizes1, sizes3);
    EXPECT_EQ(coef1, coef3);

    // One workspace, reused group after group, gives each group's codes.
    SompWorkspace ws(n, K, L, members.largest());
    std::vector<int> support(L);
    std::vector<double> gathered, coef(static_cast<size_t>(L) * members.largest());
    for (int g = 0; g < groups; ++g) {
        // Group g owns positions start[g] up to, but not including, start[g + 1] of the members
        // list.
        const int begin = members.start[g];
        const int m = members.start[g + 1] - begin;
        gathered.clear();
        for (int j = 0; j < m; ++j) {
            const int c = members.members[begin + j];
            // Signals are copied in members order, because the driver's coefficient columns follow
            // that order.
            gathered.insert(gathered.end(), X.begin() + c * n, X.begin() + (c + 1) * n);
        }
        const int s = sompGroup(gathered.data(), n, m, D.data(), G.data(), K, L,
                                eps, ws, support.data(), coef.data());
        ASSERT_EQ(s, sizes1[g]);
        for (int t = 0; t < s; ++t) EXPECT_EQ(support[t], support1[g * L + t]);
        // The driver reserves L values per signal, so group g starts at begin * L, but inside that
        // block columns are packed with stride s. Group 0 has 5 signals, so group 1 starts at 5 *
        // 6 = 30.
        for (int k = 0; k < s * m; ++k)
            EXPECT_EQ(coef[k], coef1[static_cast<size_t>(begin) * L + k]);
    }
}
