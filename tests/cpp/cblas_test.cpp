// BLAS/LAPACK wrappers: flag conversion, index conventions, the flags that
// reach the library, and the element-loop instances for int.
#include "support.h"

using support::Ref;

namespace {

// ---- flag conversion -------------------------------------------------------

struct FlagCase {
    const char* name;
    const char* (*convert)(int);
    int value;
    const char* table;  // expected table, or null when the result must be null
    // Position inside table that the result must point at; rows that expect null do not use it.
    int offset;
};

// These four adapters give the converters one signature over plain int, so a table row can also
// hold numbers that name no enumerator, such as 110 or 114, and show that they convert to null.
const char* transposeOf(int v) { return cblas_transpose(static_cast<CBLAS_TRANSPOSE>(v)); }
const char* uploOf(int v) { return cblas_uplo(static_cast<CBLAS_UPLO>(v)); }
const char* diagOf(int v) { return cblas_diag(static_cast<CBLAS_DIAG>(v)); }
const char* sideOf(int v) { return cblas_side(static_cast<CBLAS_SIDE>(v)); }

TEST(Flags, ConversionGivesTableAddressOrNull) {
    const FlagCase cases[] = {
        {"transpose", transposeOf, 110, nullptr, 0},
        {"transpose", transposeOf, 111, CBLAS_TRANSPOSE_CHAR, 0},
        {"transpose", transposeOf, 112, CBLAS_TRANSPOSE_CHAR, 1},
        {"transpose", transposeOf, 113, CBLAS_TRANSPOSE_CHAR, 2},
        {"transpose", transposeOf, 114, nullptr, 0},
        {"transpose", transposeOf, 121, nullptr, 0},
        {"uplo", uploOf, 120, nullptr, 0},
        {"uplo", uploOf, 121, CBLAS_UPLO_CHAR, 0},
        {"uplo", uploOf, 122, CBLAS_UPLO_CHAR, 1},
        {"uplo", uploOf, 123, nullptr, 0},
        {"uplo", uploOf, 111, nullptr, 0},
        {"diag", diagOf, 130, nullptr, 0},
        {"diag", diagOf, 131, CBLAS_DIAG_CHAR, 0},
        {"diag", diagOf, 132, CBLAS_DIAG_CHAR, 1},
        {"diag", diagOf, 133, nullptr, 0},
        {"side", sideOf, 140, nullptr, 0},
        {"side", sideOf, 141, CBLAS_SIDE_CHAR, 0},
        {"side", sideOf, 142, CBLAS_SIDE_CHAR, 1},
        {"side", sideOf, 143, nullptr, 0},
        {"side", sideOf, 0, nullptr, 0},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
        const char* got = c.convert(c.value);
        // EXPECT_EQ on two char pointers compares addresses, not letters. The value 113 must give
        // CBLAS_TRANSPOSE_CHAR + 2 itself; an equal letter stored elsewhere would fail.
        if (c.table == nullptr)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_EQ(got, c.table + c.offset);
    }
}

TEST(Flags, TablesHoldTheFlagCharacters) {
    // The length is passed explicitly, so the tables need no terminating null character.
    EXPECT_EQ(std::string(CBLAS_TRANSPOSE_CHAR, 3), "NTC");
    EXPECT_EQ(std::string(CBLAS_UPLO_CHAR, 2), "UL");
    EXPECT_EQ(std::string(CBLAS_DIAG_CHAR, 2), "NU");
    EXPECT_EQ(std::string(CBLAS_SIDE_CHAR, 2), "LR");
    EXPECT_EQ(LAPACK_LOWER_CHAR, 'l');
    EXPECT_EQ(LAPACK_NONUNIT_CHAR, 'n');
    // The conversion cases above use bare numbers; these checks tie those numbers to the
    // enumerators, so a renumbered enum is noticed here.
    EXPECT_EQ(static_cast<int>(CblasNoTrans), 111);
    EXPECT_EQ(static_cast<int>(CblasUpper), 121);
    EXPECT_EQ(static_cast<int>(CblasNonUnit), 131);
    EXPECT_EQ(static_cast<int>(CblasRight), 142);
}

// ---- level 1 ---------------------------------------------------------------

TEST(Iamax, FirstLargestMagnitudeZeroBased) {
    struct Case {
        std::vector<double> x;
        int inc;
        int expected;
    };
    const Case cases[] = {
        {{}, 1, -1},
        {{0.0}, 1, 0},
        {{1, -3, 3, 2}, 1, 1},        // tie between -3 and 3: the first
        {{2, 5, -5, 5}, 1, 1},
        {{0, 0, 0}, 1, 0},            // all equal: position 0
        {{1, 9, -4, 9, 4}, 2, 1},     // strided: sees 1, -4, 4
        {{-0.5, 0.25, 0.5}, 1, 0},
    };
    for (const Case& c : cases) {
        // Number of elements visited: five values at stride 2 give (5 - 1) / 2 + 1 = 3. Empty
        // input is handled apart because -1 / 2 truncates to 0 and the formula would then give 1.
        const int n = c.x.empty() ? 0 : (static_cast<int>(c.x.size()) - 1) / c.inc + 1;
        // The result counts visited elements, not array positions: in the strided case -4 is at
        // x[2] but is the second element seen, so 1 is expected.
        EXPECT_EQ(cblas_iamax<double>(n, c.x.data(), c.inc), c.expected)
            << "n = " << n << ", inc = " << c.inc;
    }
    Vector<double> empty;
    EXPECT_EQ(empty.iamax(), -1);
}

// Apart from the norm, results are compared exactly. The inputs are small multiples of 1/4, so
// products and sums carry no rounding whatever order the library adds them in.
TEST(Level1, DoubleWrappersComputeTheirDefinition) {
    double x[] = {1, 2, -3, 4, 5, -6};
    double y[] = {0.5, -1, 2, 0.25, -4, 8};
    EXPECT_EQ(cblas_dot<double>(6, x, 1, y, 1), 0.5 - 2 - 6 + 1 - 20 - 48);
    // With stride 2, three elements cover indices 0, 2 and 4 of both arrays: 1 * 0.5, -3 * 2 and 5
    // * -4.
    EXPECT_EQ(cblas_dot<double>(3, x, 2, y, 2), 0.5 - 6 - 20);
    // The elements are -3 and 4. A norm may scale its input and takes a square root, so a few
    // units in the last place are allowed.
    EXPECT_DOUBLE_EQ(cblas_nrm2<double>(2, x + 2, 1), 5.0);

    double z[6] = {};
    cblas_copy<double>(3, x, 2, z, 1);
    EXPECT_EQ(std::vector<double>(z, z + 3), (std::vector<double>{1, -3, 5}));
    // z goes from {1, -3, 5} to z + 2 * {0.5, -1, 2}; the steps on z build on each other, so their
    // order matters.
    cblas_axpy<double>(3, 2.0, y, 1, z, 1);
    EXPECT_EQ(std::vector<double>(z, z + 3), (std::vector<double>{2, -5, 9}));
    cblas_scal<double>(2, -0.5, z, 2);  // z[0] and z[2]
    EXPECT_EQ(std::vector<double>(z, z + 3), (std::vector<double>{-1, -5, -4.5}));
}

TEST(Level1, EmptyCallsLeaveOutputsUntouched) {
    double x[] = {1, 2};
    double y[] = {7, 8};
    double A[] = {1, 2, 3, 4};
    cblas_copy<double>(0, x, 1, y, 1);
    cblas_axpy<double>(0, 3.0, x, 1, y, 1);
    cblas_scal<double>(0, 3.0, y, 1);
    // Two rows but no columns, with beta 0. The call returns before beta is applied, so y keeps 7
    // and 8 instead of being set to zero.
    cblas_gemv<double>(CblasNoTrans, 2, 0, 1.0, A, 2, x, 1, 0.0, y, 1);
    EXPECT_EQ(cblas_dot<double>(0, x, 1, y, 1), 0.0);
    EXPECT_EQ(y[0], 7);
    EXPECT_EQ(y[1], 8);
}

// ---- level 2 and 3, LAPACK: the flags must reach the library right ---------

// Dense copy of the uplo triangle of A (unit diagonal on request).
Ref triangle(const Ref& A, bool upper, bool unit) {
    // The loop writes the diagonal and the chosen triangle and nothing else. The dense products
    // need the remaining entries to be the zeros the new Ref starts with.
    Ref t(A.rows, A.cols);
    for (int j = 0; j < A.cols; ++j)
        for (int i = 0; i < A.rows; ++i)
            if (i == j)
                t(i, j) = unit ? 1.0 : A(i, j);
            else if (upper ? i < j : i > j)
                t(i, j) = A(i, j);
    return t;
}

// The parameters are, in this order, upper, transposed and unit diagonal; the test body unpacks
// them by position.
class Triangular : public ::testing::TestWithParam<std::tuple<bool, bool, bool>> {};

TEST_P(Triangular, TrmvAndTrmmMatchDenseProducts) {
    const bool upper = std::get<0>(GetParam());
    const bool trans = std::get<1>(GetParam());
    const bool unit = std::get<2>(GetParam());
    const CBLAS_UPLO uplo = upper ? CblasUpper : CblasLower;
    const CBLAS_TRANSPOSE tr = trans ? CblasTrans : CblasNoTrans;
    const CBLAS_DIAG dg = unit ? CblasUnit : CblasNonUnit;

    const int n = 4;
    // A is filled completely and handed to the library as it is, while T has zeros outside the
    // triangle and ones on a unit diagonal. Reading the wrong triangle, or the stored diagonal of
    // a unit matrix, therefore changes the result.
    const Ref A = support::randomRef(n, n, 11);
    const Ref T = triangle(A, upper, unit);

    const Ref x = support::randomRef(n, 1, 12);
    // trmv overwrites its vector, so it works on a copy and x stays available for the reference
    // product.
    Ref y = x;
    cblas_trmv<double>(uplo, tr, dg, n, A.a.data(), n, y.a.data(), 1);
    // Exact equality requires data whose products and sums come out the same in any order of
    // summation; other random values would need a tolerance.
    EXPECT_EQ(y.a, support::naiveProduct(T, trans, x, false).a);

    for (const bool right : {false, true}) {
        SCOPED_TRACE(right ? "right" : "left");
        // B is 3 x 4 when the triangle stands on the right and 4 x 3 on the left. Being
        // rectangular, it exposes a swapped side or exchanged row and column counts.
        const Ref B = right ? support::randomRef(3, n, 13) : support::randomRef(n, 3, 13);
        Ref C = B;
        cblas_trmm<double>(right ? CblasRight : CblasLeft, uplo, tr, dg, B.rows,
                           B.cols, 0.5, A.a.data(), n, C.a.data(), B.rows);
        const Ref P = right ? support::naiveProduct(B, false, T, trans)
                            : support::naiveProduct(T, trans, B, false);
        // The second operand has weight 0, so this is just 0.5 * P, the alpha given to trmm.
        EXPECT_EQ(C.a, support::combine(0.5, P, 0, P).a);
    }
}

// Three booleans combine to 2 * 2 * 2 = 8 runs of the test.
INSTANTIATE_TEST_SUITE_P(AllFlags, Triangular,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                                            ::testing::Bool()));

TEST(Symmetric, SymvAndSyrReadAndWriteOneTriangle) {
    const int n = 4;
    const Ref A = support::randomRef(n, n, 21);
    const Ref x = support::randomRef(n, 1, 22);
    for (const bool upper : {true, false}) {
        SCOPED_TRACE(upper ? "upper" : "lower");
        const CBLAS_UPLO uplo = upper ? CblasUpper : CblasLower;
        // The symmetric matrix that the chosen triangle describes.
        Ref S = triangle(A, upper, false);
        // Mirrors the chosen triangle into the other one. Entries written lie outside the triangle
        // and entries read lie inside it, so the loop order does not matter.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                if (upper ? i > j : i < j) S(i, j) = S(j, i);

        // A nonzero start makes the beta term visible: each entry of the result must contain -1 *
        // 0.75.
        Ref y(n, 1, 0.75);
        cblas_symv<double>(uplo, n, 2.0, A.a.data(), n, x.a.data(), 1, -1.0,
                           y.a.data(), 1);
        EXPECT_EQ(y.a, support::combine(2.0, support::naiveProduct(S, false, x, false),
                                        -1.0, Ref(n, 1, 0.75)).a);

        Ref B = A;
        cblas_syr<double>(uplo, n, 0.5, x.a.data(), 1, B.a.data(), n);
        const Ref xxT = support::naiveProduct(x, false, x, true);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // The diagonal belongs to both triangles. Outside the chosen one, B must still
                // equal A exactly, which shows that syr wrote nothing there.
                const bool inTriangle = upper ? i <= j : i >= j;
                EXPECT_EQ(B(i, j), A(i, j) + (inTriangle ? 0.5 * xxT(i, j) : 0.0))
                    << i << ", " << j;
            }
    }
}

TEST(Lapack, TrtriInvertsTheLowerTriangleOnly) {
    const int n = 4;
    // Lower triangle with power-of-two diagonal: the inverse is exact.
    Ref A = support::randomRef(n, n, 31);
    // The diagonal becomes -0.5, 2, -0.5, 2, whose reciprocals -2 and 0.5 are exact; it is also
    // never zero, which an invertible triangle needs.
    for (int i = 0; i < n; ++i) A(i, i) = (i % 2 ? 2.0 : -0.5);
    const Ref L = triangle(A, false, false);
    // trtri works in place, so A is kept to check the untouched upper part.
    Ref inv = A;
    lapack_trtri<double>(n, inv.a.data(), n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i) EXPECT_EQ(inv(i, j), A(i, j)) << "upper part changed";
    // The strict upper part of inv still holds entries of A, so triangle() must drop it before
    // multiplying; inverse times L is then close to the identity.
    const Ref I = support::naiveProduct(triangle(inv, false, false), false, L, false);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) EXPECT_NEAR(I(i, j), i == j ? 1.0 : 0.0, 1e-12);
    EXPECT_EQ(lapack_status, 0);
}

// ---- instances for other element types -------------------------------------

TEST(IntInstance, Level1LoopsInIntArithmetic) {
    int x[] = {1, -2, 3, 4, 5, 6};
    int y[] = {10, 20, 30, 40, 50, 60};
    EXPECT_EQ(cblas_dot<int>(3, x, 2, y, 1), 1 * 10 + 3 * 20 + 5 * 30);
    // The strides differ: x[0], x[1], x[2] go to y[0], y[2], y[4], so y[2] becomes 30 + 2 * -2 =
    // 26 and the odd positions stay.
    cblas_axpy<int>(3, 2, x, 1, y, 2);
    EXPECT_EQ(std::vector<int>(y, y + 6), (std::vector<int>{12, 20, 26, 40, 56, 60}));
    cblas_scal<int>(2, -3, y, 3);
    EXPECT_EQ(std::vector<int>(y, y + 6), (std::vector<int>{-36, 20, 26, -120, 56, 60}));
    int z[3] = {};
    cblas_copy<int>(3, x, 2, z, 1);
    EXPECT_EQ(std::vector<int>(z, z + 3), (std::vector<int>{1, 3, 5}));
    // A negative stride walks the array from its end, as BLAS does.
    cblas_copy<int>(3, x, -2, z, 1);
    // The walk starts at (1 - 3) * -2 = 4 and reads x[4], x[2], x[0], hence the reversed order.
    EXPECT_EQ(std::vector<int>(z, z + 3), (std::vector<int>{5, 3, 1}));
}

// For int these three wrappers leave the output as it was, even with beta 0, in contrast to the
// level 1 loops above. Callers with int data must not expect a product or a cleared result.
TEST(IntInstance, DenseProductsComputeNothing) {
    int A[] = {1, 2, 3, 4};
    int x[] = {1, 1};
    int y[] = {7, 8};
    int C[] = {5, 6, 7, 8};
    cblas_gemv<int>(CblasNoTrans, 2, 2, 1, A, 2, x, 1, 0, y, 1);
    cblas_gemm<int>(CblasNoTrans, CblasNoTrans, 2, 2, 2, 1, A, 2, A, 2, 0, C, 2);
    cblas_syrk<int>(CblasUpper, CblasTrans, 2, 2, 1, A, 2, 0, C, 2);
    EXPECT_EQ(std::vector<int>(y, y + 2), (std::vector<int>{7, 8}));
    EXPECT_EQ(std::vector<int>(C, C + 4), (std::vector<int>{5, 6, 7, 8}));
}

}  // namespace
