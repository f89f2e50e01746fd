// Every product of the dense and sparse containers against a naive triple
// loop: all four transposition cases, beta = 0 (old content ignored, even
// NaN), beta = 1 (accumulate) and a general beta, into a result of the right
// size and into one that the product must resize.
#include "support.h"

#include <functional>

using support::NaN;
using support::Ref;

namespace {

enum Kind { Dense, Sparse };

const char* kindName(Kind k) { return k == Dense ? "Dense" : "Sparse"; }

// Exact comparison is sound here because the betas are literals from the parameter lists and no
// arithmetic has touched them.
std::string betaName(double beta) {
    return beta == 0 ? "beta0" : beta == 1 ? "beta1" : "betaOther";
}

// Different from 1, so a product that drops the factor fails, and exactly representable in binary.
const double alpha = 1.5;

// One operand held both ways; a sparse one gets half its entries and an
// empty column.
struct Operand {
    // ref is the model for the expected results. Both containers are filled from it whatever the
    // kind, so a test can also reach for the other form directly.
    Kind kind;
    Ref ref;
    Matrix<double> dense;
    SpMatrix<double> sparse;

    // The empty column is asked for only when there are several; in a sparse vector of one column
    // it would leave the whole operand zero.
    Operand(Kind k, int m, int n, unsigned seed)
        : kind(k), ref(support::randomRef(m, n, seed, k == Sparse ? 0.5 : 1.0,
                                          k == Sparse && n > 1 ? 1 : -1)) {
        support::toDense(ref, dense);
        support::toSparse(ref, sparse);
    }
    const AbstractMatrixB<double>& op() const {
        if (kind == Dense) return dense;
        return sparse;
    }
};

// The overload of mult is picked from the static type of B, hence the branch. The receiver's kind
// is settled inside op().
void multiply(const Operand& A, const Operand& B, Matrix<double>& C, bool tA,
              bool tB, double beta) {
    if (B.kind == Dense)
        A.op().mult(B.dense, C, tA, tB, alpha, beta);
    else
        A.op().mult(B.sparse, C, tA, tB, alpha, beta);
}

// NaN times 0 is still NaN, so a product that scales the old content by beta = 0 instead of
// overwriting it is caught. Other betas get ordinary numbers from a fixed seed, which the expected
// sum can reuse.
Ref priorResult(int m, int n, double beta) {
    return beta == 0 ? Ref(m, n, NaN) : support::randomRef(m, n, 99);
}

// ---- matrix times matrix -----------------------------------------------------

using ProductCase = std::tuple<Kind, Kind, bool, bool, double>;

class MatrixProduct : public ::testing::TestWithParam<ProductCase> {};

TEST_P(MatrixProduct, MatchesNaiveProduct) {
    const Kind ka = std::get<0>(GetParam()), kb = std::get<1>(GetParam());
    const bool tA = std::get<2>(GetParam()), tB = std::get<3>(GetParam());
    const double beta = std::get<4>(GetParam());
    // op(A) is m x k, op(B) is k x p, all three different.
    const int m = 5, k = 4, p = 3;
    // Operands are stored in the shape that their flag turns into the wanted one: with tA set, A
    // is kept as 4 x 5 and used as 5 x 4; with tB set, B is kept as 3 x 4 and used as 4 x 3.
    const Operand A(ka, tA ? k : m, tA ? m : k, 1);
    const Operand B(kb, tB ? p : k, tB ? k : p, 2);
    const Ref P = support::naiveProduct(A.ref, tA, B.ref, tB);

    const Ref C0 = priorResult(m, p, beta);
    Matrix<double> C;
    support::toDense(C0, C);
    // Kept to show that a C already 5 x 3 is filled in place; a fresh allocation would change the
    // address.
    const double* before = C.values;
    multiply(A, B, C, tA, tB, beta);
    EXPECT_EQ(C.values, before) << "a result of the right size is kept";
    EXPECT_TRUE(support::sameAs(C, support::combine(alpha, P, beta, C0)));

    // D is 4 x 5 where 5 x 3 is needed, so neither dimension fits. Its NaN entries would reach the
    // answer if a nonzero beta were applied to the old content.
    Matrix<double> D(p + 1, m);
    for (int i = 0; i < D.rows * D.cols; ++i) D.values[i] = NaN;
    multiply(A, B, D, tA, tB, beta);
    // Resizing discards the old content, so the expected value is alpha * P for all betas. The
    // last P merely fills the argument that the factor 0 cancels.
    EXPECT_TRUE(support::sameAs(D, support::combine(alpha, P, 0, P)))
        << "a resized result starts from zeros";
}

// Builds names such as DenseTimesSparse_TN_beta1, the first letter of the pair being the flag of
// A, the second that of B.
std::string productName(const ::testing::TestParamInfo<ProductCase>& info) {
    return std::string(kindName(std::get<0>(info.param))) + "Times" +
           kindName(std::get<1>(info.param)) + "_" +
           (std::get<2>(info.param) ? "T" : "N") +
           (std::get<3>(info.param) ? "T" : "N") + "_" +
           betaName(std::get<4>(info.param));
}

// Two kinds for each operand, two values for each flag and three betas make 48 cases.
INSTANTIATE_TEST_SUITE_P(AllOperands, MatrixProduct,
                         ::testing::Combine(::testing::Values(Dense, Sparse),
                                            ::testing::Values(Dense, Sparse),
                                            ::testing::Bool(), ::testing::Bool(),
                                            ::testing::Values(0.0, 1.0, -0.5)),
                         productName);

// ---- multSwitch: the receiver is the right factor ------------------------------

using SwitchCase = std::tuple<Kind, bool, bool, double>;

class MultSwitch : public ::testing::TestWithParam<SwitchCase> {};

// tA stays the flag of the receiver and tB that of the argument, although the argument is now the
// left factor. B is dense in all cases; the receiver's kind varies.
TEST_P(MultSwitch, GivesOpBTimesOpA) {
    const Kind ka = std::get<0>(GetParam());
    const bool tA = std::get<1>(GetParam()), tB = std::get<2>(GetParam());
    const double beta = std::get<3>(GetParam());
    // op(B) is m x k, op(A) is k x p.
    const int m = 5, k = 4, p = 3;
    // The receiver has to end up as k x p, so with tA set it is stored as 3 x 4; B, stored as 4 x
    // 5 with tB set, ends up as 5 x 4.
    const Operand A(ka, tA ? p : k, tA ? k : p, 3);
    const Operand B(Dense, tB ? k : m, tB ? m : k, 4);
    const Ref C0 = priorResult(m, p, beta);
    Matrix<double> C;
    support::toDense(C0, C);
    A.op().multSwitch(B.dense, C, tA, tB, alpha, beta);
    // The naive product takes B first, which is the order under test; the reverse would not even
    // have matching dimensions.
    EXPECT_TRUE(support::sameAs(
        C, support::combine(alpha, support::naiveProduct(B.ref, tB, A.ref, tA), beta, C0)));
}

INSTANTIATE_TEST_SUITE_P(
    AllFlags, MultSwitch,
    ::testing::Combine(::testing::Values(Dense, Sparse), ::testing::Bool(),
                       ::testing::Bool(), ::testing::Values(0.0, 1.0)),
    [](const ::testing::TestParamInfo<SwitchCase>& info) {
        return std::string(kindName(std::get<0>(info.param))) + "_" +
               (std::get<1>(info.param) ? "T" : "N") +
               (std::get<2>(info.param) ? "T" : "N") + "_" +
               betaName(std::get<3>(info.param));
    });

// ---- matrix times vector -------------------------------------------------------

enum VectorOp { MultDenseVector, MultTrans, MultSparseVector };

const char* vectorOpName(VectorOp op) {
    return op == MultDenseVector ? "mult" : op == MultTrans ? "multTrans" : "multSparse";
}

using VectorCase = std::tuple<Kind, VectorOp, double>;

class VectorProduct : public ::testing::TestWithParam<VectorCase> {};

// Runs one of three vector products on a result vector of the right length and checks both its
// values and that its storage was kept.
TEST_P(VectorProduct, MatchesNaiveProduct) {
    const Kind ka = std::get<0>(GetParam());
    const VectorOp op = std::get<1>(GetParam());
    const double beta = std::get<2>(GetParam());
    const int m = 5, n = 4;
    const Operand A(ka, m, n, 5);
    // A is 5 x 4, so the transposed product reads 5 entries and writes 4, and the two others read
    // 4 and write 5.
    const bool trans = op == MultTrans;
    // The sparse x has half its entries, with one at the last position.
    Operand x(op == MultSparseVector ? Sparse : Dense, trans ? m : n, 1, 6);
    // The constructor has already filled both containers, so they are rebuilt after this change.
    // Otherwise the product would see the old entry while the expected value used 0.75.
    x.ref(n - 1, 0) = 0.75;
    support::toSparse(x.ref, x.sparse);
    support::toDense(x.ref, x.dense);
    Vector<double> xd;
    x.dense.viewCol(0, xd);
    SpVector<double> xs;
    x.sparse.viewCol(0, xs);

    const Ref b0 = priorResult(trans ? n : m, 1, beta);
    Vector<double> b(trans ? n : m);
    for (int i = 0; i < b.n(); ++i) b[i] = b0.a[i];
    const double* before = b.values;
    // Two cases call the same name, mult: passing xd or xs selects the dense or the sparse
    // overload.
    switch (op) {
    case MultDenseVector: A.op().mult(xd, b, alpha, beta); break;
    case MultTrans: A.op().multTrans(xd, b, alpha, beta); break;
    case MultSparseVector: A.op().mult(xs, b, alpha, beta); break;
    }
    EXPECT_EQ(b.values, before);
    const Ref expected =
        support::combine(alpha, support::naiveProduct(A.ref, trans, x.ref, false), beta, b0);
    EXPECT_TRUE(support::sameAs(b, expected.a));
}

INSTANTIATE_TEST_SUITE_P(
    AllOperands, VectorProduct,
    ::testing::Combine(::testing::Values(Dense, Sparse),
                       ::testing::Values(MultDenseVector, MultTrans, MultSparseVector),
                       ::testing::Values(0.0, 1.0, -0.5)),
    [](const ::testing::TestParamInfo<VectorCase>& info) {
        return std::string(kindName(std::get<0>(info.param))) + "_" +
               vectorOpName(std::get<1>(info.param)) + "_" +
               betaName(std::get<2>(info.param));
    });

// The dense product with a sparse vector is the one product that keeps b as
// it is; every other vector product sizes b itself.
TEST(VectorProductSizing, OnlyDenseTimesSparseVectorKeepsItsResult) {
    const int m = 5, n = 4;
    const Operand A(Dense, m, n, 7);
    const Operand S(Sparse, m, n, 7);
    Operand x(Sparse, n, 1, 8);
    SpVector<double> xs;
    x.sparse.viewCol(0, xs);
    Vector<double> xd;
    x.dense.viewCol(0, xd);
    // Serves the borrowed-buffer check alone; the table of calls further down looks at lengths and
    // ownership, not at values.
    const Ref Ax = support::naiveProduct(A.ref, false, x.ref, false);

    // Longer than m and borrowed: untouched beyond m, never reallocated.
    double buffer[m + 2] = {1, 2, 3, 4, 5, -6, -7};
    // b has 7 elements where the product has 5. The last two act as sentinels, and since beta is 1
    // the first five must gain alpha * Ax on top of 1 to 5.
    Vector<double> b(buffer, m + 2);
    A.dense.mult(xs, b, alpha, 1.0);
    EXPECT_TRUE(b.borrowed);
    EXPECT_EQ(b.values, buffer);
    EXPECT_EQ(b.n(), m + 2);
    for (int i = 0; i < m; ++i) EXPECT_EQ(buffer[i], (i + 1) + alpha * Ax(i, 0));
    EXPECT_EQ(buffer[m], -6);
    EXPECT_EQ(buffer[m + 1], -7);

    struct Sized {
        const char* name;
        // Wrapping the calls gives overloads with different argument types one signature, so a
        // single loop can run them. The lambdas capture the operands by reference and must not
        // outlive this test.
        std::function<void(Vector<double>&)> call;
        int length;
    };
    const Sized cases[] = {
        {"sparse * sparse vector", [&](Vector<double>& v) { S.sparse.mult(xs, v, alpha, 1.0); }, m},
        {"dense * vector", [&](Vector<double>& v) { A.dense.mult(xd, v, alpha, 1.0); }, m},
        {"sparse * vector", [&](Vector<double>& v) { S.sparse.mult(xd, v, alpha, 1.0); }, m},
        {"dense' * vector", [&](Vector<double>& v) {
             // The transposed products need an input of length m, which xd is not, so a unit
             // vector of 5 entries is made on the spot.
             Vector<double> y(m); y.setZeros(); y[0] = 1; A.dense.multTrans(y, v, alpha, 1.0); }, n},
        {"sparse' * vector", [&](Vector<double>& v) {
             Vector<double> y(m); y.setZeros(); y[0] = 1; S.sparse.multTrans(y, v, alpha, 1.0); }, n},
    };
    for (const Sized& c : cases) {
        SCOPED_TRACE(c.name);
        // Seven borrowed elements fit neither 5 nor 4, so the product must move v to storage of
        // its own. That is why borrowed has to turn false while this array keeps its 9.
        double other[m + 2] = {9, 9, 9, 9, 9, 9, 9};
        Vector<double> v(other, m + 2);
        c.call(v);
        EXPECT_EQ(v.n(), c.length);
        EXPECT_FALSE(v.borrowed);
        EXPECT_EQ(other[0], 9);  // the old array is left alone
    }
}

// ---- XtX ------------------------------------------------------------------------

using GramCase = std::tuple<Kind, std::pair<int, int>>;

class Gram : public ::testing::TestWithParam<GramCase> {};

// XtX takes no beta, so the NaN put into G beforehand must be gone afterwards, both when G already
// is n x n and when it is one larger and has to be resized.
TEST_P(Gram, IsTheExactlySymmetricProduct) {
    const Kind kind = std::get<0>(GetParam());
    const int m = std::get<1>(GetParam()).first, n = std::get<1>(GetParam()).second;
    const Operand A(kind, m, n, 9);
    const Ref expected = support::naiveProduct(A.ref, true, A.ref, false);
    for (const int prior : {n, n + 1}) {
        SCOPED_TRACE(prior == n ? "same size" : "resized");
        Matrix<double> G(prior, prior);
        for (int k = 0; k < prior * prior; ++k) G.values[k] = NaN;
        A.op().XtX(G);
        EXPECT_TRUE(support::sameAs(G, expected));
        // Mirrored entries are compared with each other as well as with the reference, so the two
        // triangles must agree exactly.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < j; ++i) EXPECT_EQ(G(i, j), G(j, i));
    }
}

// Tall, wide, square and single-row inputs. With 3 x 6 the result is 6 x 6, larger than the number
// of rows, so its rank is at most 3.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Gram,
    ::testing::Combine(::testing::Values(Dense, Sparse),
                       ::testing::Values(std::make_pair(6, 3), std::make_pair(3, 6),
                                         std::make_pair(4, 4), std::make_pair(1, 2))),
    [](const ::testing::TestParamInfo<GramCase>& info) {
        return std::string(kindName(std::get<0>(info.param))) + "_" +
               std::to_string(std::get<1>(info.param).first) + "x" +
               std::to_string(std::get<1>(info.param).second);
    });

// The entry sits in column 1, so (-1.5) * (-1.5) = 2.25 lands at (1, 1). Columns 0 and 2 hold
// nothing, and their rows and columns of G must still be written as zeros.
TEST(Gram, SparseWithOneEntryGivesItsSquareOnTheDiagonal) {
    Ref r(4, 3);
    r(2, 1) = -1.5;
    SpMatrix<double> S;
    support::toSparse(r, S);
    Matrix<double> G;
    S.XtX(G);
    Ref expected(3, 3);
    expected(1, 1) = 2.25;
    EXPECT_TRUE(support::sameAs(G, expected));
}

// ---- empty dimensions -----------------------------------------------------------

// An empty inner dimension makes the product 0, so the result is beta times
// its old content; the library must not be handed a leading dimension of 0.
TEST(EmptyInnerDimension, ResultIsBetaTimesOldContent) {
    // The two shapes put the zero on either side: the transpose of a 0 x 3 matrix and a plain 3 x
    // 0 one both map an empty vector to three elements.
    Matrix<double> noRows(0, 3), noCols(3, 0);
    Vector<double> empty, three(3);
    three.setZeros();
    for (const double beta : {0.0, 1.0}) {
        SCOPED_TRACE(betaName(beta));
        // With beta 0 the old NaN must become 0; with beta 1 the old 2 must stay 2. An early
        // return that skips the scaling would fail the first case.
        const double old = beta == 0 ? NaN : 2.0;
        const double want = beta == 0 ? 0.0 : 2.0;

        double buf[3] = {old, old, old};
        Vector<double> b(buf, 3);
        noRows.multTrans(empty, b, alpha, beta);
        EXPECT_TRUE(support::sameAs(b, {want, want, want}));
        // The previous product wrote its answer through b, so the old content is put back;
        // otherwise the beta 0 round would start from zeros and prove nothing about NaN.
        for (double& v : buf) v = old;
        noCols.mult(empty, b, alpha, beta);
        EXPECT_TRUE(support::sameAs(b, {want, want, want}));

        Matrix<double> C(3, 3);
        for (int k = 0; k < 9; ++k) C.values[k] = old;
        // The transposed 3 x 0 factor times the 0 x 3 one is a full 3 x 3 result with no terms to
        // sum.
        noRows.mult(noRows, C, true, false, alpha, beta);
        EXPECT_TRUE(support::sameAs(C, Ref(3, 3, want)));
    }
    // No beta is involved here, so a single run outside the loop is enough: the NaN entries have
    // to turn into zeros.
    Matrix<double> G(3, 3);
    for (int k = 0; k < 9; ++k) G.values[k] = NaN;
    noRows.XtX(G);
    EXPECT_TRUE(support::sameAs(G, Ref(3, 3, 0.0)));
}

}  // namespace
