// Dense containers: ownership, resize/clear/view semantics, the column and
// row operations, the interfaces and allocation failure.
#include "support.h"

#include <climits>

using support::NaN;
using support::Ref;

namespace {

// ---- ownership and resizing ------------------------------------------------

TEST(VectorStorage, ResizeKeepsOrReplaces) {
    Vector<double> v(4);
    for (int i = 0; i < 4; ++i) v[i] = i + 1;
    // The address is kept because equal contents alone would not show whether the array was
    // reallocated.
    double* const before = v.values;

    v.resize(4);  // same length: same array, same contents
    EXPECT_EQ(v.values, before);
    EXPECT_TRUE(support::sameAs(v, {1, 2, 3, 4}));

    v.resize(3);  // new length: zeros
    EXPECT_FALSE(v.borrowed);
    EXPECT_TRUE(support::sameAs(v, {0, 0, 0}));

    // Length zero leaves a null pointer, not an empty allocation.
    v.resize(0);
    EXPECT_EQ(v.length, 0);
    EXPECT_EQ(v.values, nullptr);
}

TEST(VectorStorage, BorrowedArrayIsNeverReleasedOrChanged) {
    // The array lives on the stack, so a vector that tried to release it would fail at once; the
    // inner scope makes the destructor run before the final check.
    double host[] = {5, 6, 7};
    {
        Vector<double> v(host, 3);
        v.resize(3);
        EXPECT_TRUE(v.borrowed);
        EXPECT_EQ(v.values, host);

        v.resize(2);  // becomes owning, the host keeps its data
        EXPECT_FALSE(v.borrowed);
        EXPECT_NE(v.values, host);
        EXPECT_TRUE(support::sameAs(v, {0, 0}));

        v.setData(host, 3);  // releases the owned array, borrows again
        EXPECT_TRUE(v.borrowed);
        // Clearing a borrowing vector drops the pointer and the length without writing to or
        // releasing the host array.
        v.clear();
        EXPECT_EQ(v.values, nullptr);
        EXPECT_EQ(v.length, 0);
        // Borrows once more so that the destructor meets a borrowed array, not an empty vector.
        v.setData(host, 2);
    }  // destroying a borrowing vector frees nothing
    EXPECT_EQ(std::vector<double>(host, host + 3), (std::vector<double>{5, 6, 7}));
}

TEST(MatrixStorage, ResizeKeepsContentsEvenWhenZerosAreAsked) {
    Matrix<double> A(2, 3);
    for (int k = 0; k < 6; ++k) A.values[k] = k + 1;
    double* const before = A.values;
    // The third argument asks for zeros, but the shape already matches, so the call changes
    // nothing. Code that needs zeros must call setZeros itself.
    A.resize(2, 3, true);
    EXPECT_EQ(A.values, before);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(A.values[k], k + 1);

    // The shape decides, not the number of elements: 2 x 3 and 3 x 2 both hold six values, yet the
    // array is replaced.
    A.resize(3, 2);  // same count, other shape: a fresh zero array
    EXPECT_EQ(A.m(), 3);
    EXPECT_EQ(A.n(), 2);
    EXPECT_TRUE(support::sameAs(A, Ref(3, 2, 0.0)));

    A.clear();
    EXPECT_EQ(A.values, nullptr);
    EXPECT_EQ(A.m(), 0);
    EXPECT_EQ(A.n(), 0);
}

TEST(MatrixStorage, BorrowedMatrixResizedOrClearedLeavesHostIntact) {
    double host[] = {1, 2, 3, 4, 5, 6};
    const std::vector<double> original(host, host + 6);
    {
        Matrix<double> A(host, 2, 3);
        A.resize(2, 3);
        EXPECT_TRUE(A.borrowed);
        EXPECT_EQ(A.values, host);

        // A new shape ends the borrowing: the matrix gets its own zero array and the host values
        // are not carried over.
        A.resize(4, 1);
        EXPECT_FALSE(A.borrowed);
        EXPECT_TRUE(support::sameAs(A, Ref(4, 1, 0.0)));

        A.setData(host, 3, 2);
        EXPECT_TRUE(A.borrowed);
        // The same host array is now read as 3 x 2 by columns, so (2, 1) is element 2 + 1 * 3 = 5,
        // the value 6.
        EXPECT_EQ(A(2, 1), 6);
        A.clear();
        EXPECT_EQ(A.values, nullptr);
        A.setData(host, 2, 3);
    }
    EXPECT_EQ(std::vector<double>(host, host + 6), original);
}

TEST(MatrixStorage, ViewColBorrowsTheColumn) {
    Matrix<double> A(3, 2);
    for (int k = 0; k < 6; ++k) A.values[k] = k;
    Vector<double> v(5);  // owned array, released by the view
    A.viewCol(1, v);
    EXPECT_TRUE(v.borrowed);
    // Storage is by columns, so column 1 of a matrix with three rows starts at offset 1 * 3.
    EXPECT_EQ(v.values, A.values + 3);
    EXPECT_EQ(v.n(), 3);
    // Writes through the view reach the matrix. The view holds a bare pointer, so it is usable
    // only while A keeps its array.
    v[2] = 42;
    EXPECT_EQ(A(2, 1), 42);
    v.resize(3);  // same length: still the view
    EXPECT_EQ(v.values, A.values + 3);
}

TEST(MatrixStorage, CopyToWritesIntoSameSizedDestinationInPlace) {
    const Ref r = support::randomRef(2, 3, 1);
    Matrix<double> A;
    support::toDense(r, A);

    double host[6] = {};
    Matrix<double> B(host, 2, 3);
    // B already has the right shape, so its resize is a no-op and the values land in the borrowed
    // host array.
    A.copyTo(B);
    EXPECT_TRUE(B.borrowed);
    EXPECT_EQ(B.values, host);
    EXPECT_EQ(std::vector<double>(host, host + 6), r.a);

    Matrix<double> C(host, 3, 2);  // other shape: resized, host left alone
    // A marker: had the copy gone through C's borrowed pointer, it would have overwritten this
    // element.
    host[0] = 99;
    A.copyTo(C);
    EXPECT_FALSE(C.borrowed);
    EXPECT_TRUE(support::sameAs(C, r));
    EXPECT_EQ(host[0], 99);
}

// ---- element, column and row access ----------------------------------------

TEST(MatrixAccess, ColumnsRowsAndElements) {
    const Ref r = support::randomRef(3, 4, 2);
    Matrix<double> A;
    support::toDense(r, A);

    // The length 7 fits neither a column nor a row, so copyCol and copyRow must resize x, first to
    // 3 and later to 4.
    Vector<double> x(7);
    for (int j = 0; j < 4; ++j) {
        A.copyCol(j, x);
        EXPECT_TRUE(support::sameAs(x, {r(0, j), r(1, j), r(2, j)}));
        Vector<double> g;
        A.getData(g, j);
        EXPECT_TRUE(support::sameAs(g, {r(0, j), r(1, j), r(2, j)}));
    }
    for (int i = 0; i < 3; ++i) {
        A.copyRow(i, x);
        EXPECT_TRUE(support::sameAs(x, {r(i, 0), r(i, 1), r(i, 2), r(i, 3)}));
    }
    // A single index runs through the storage column by column: k = i + 3 * j.
    for (int k = 0; k < 12; ++k) EXPECT_EQ(A[k], r.a[k]);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(A(i, j), r(i, j));

    // NaN compares unequal to everything, so an element that is skipped or added to instead of
    // overwritten is caught; -7 guards the place after the column.
    double raw[4] = {NaN, NaN, NaN, -7};
    A.extract_rawCol(2, raw);
    EXPECT_EQ(std::vector<double>(raw, raw + 3), (std::vector<double>{r(0, 2), r(1, 2), r(2, 2)}));
    EXPECT_EQ(raw[3], -7);  // no write past m elements
    // raw still holds column 2, and add_rawCol accumulates into it: column 2 minus twice column 1.
    A.add_rawCol(1, raw, -2.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(raw[i], r(i, 2) - 2.0 * r(i, 1));
    EXPECT_EQ(raw[3], -7);
}

TEST(MatrixAccess, GetGroupGathersListedColumnsInOrder) {
    const Ref r = support::randomRef(3, 4, 3);
    Matrix<double> A;
    support::toDense(r, A);
    // The middle group is unsorted and names column 3 twice, so output columns must follow the
    // list, duplicates included; the last group is empty and yields a matrix without columns.
    const vector_groups groups = {{1}, {3, 0, 3}, {}};
    Matrix<double> out;
    A.getGroup(out, groups, 1);
    ASSERT_EQ(out.m(), 3);
    ASSERT_EQ(out.n(), 3);
    const int expected[] = {3, 0, 3};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(out(i, c), r(i, expected[c]));
    A.getGroup(out, groups, 2);
    EXPECT_EQ(out.n(), 0);
}

TEST(MatrixAccess, DiagShiftDiagScalAndNorms) {
    // A wide and a tall shape: in both the diagonal has min(m, n) = 3 elements, so a loop bounded
    // by the wrong dimension shows in one of them.
    for (const auto& shape : {std::make_pair(3, 5), std::make_pair(5, 3)}) {
        SCOPED_TRACE(std::to_string(shape.first) + "x" + std::to_string(shape.second));
        const Ref r = support::randomRef(shape.first, shape.second, 4);
        Matrix<double> A;
        support::toDense(r, A);

        Vector<double> d;
        A.diag(d);
        EXPECT_TRUE(support::sameAs(d, {r(0, 0), r(1, 1), r(2, 2)}));

        A.shiftDiag(0.5);
        // The shift comes first, so it is scaled too: a diagonal element becomes -2 * (r + 0.5),
        // the others -2 * r.
        A.scal(-2.0);
        for (int j = 0; j < r.cols; ++j)
            for (int i = 0; i < r.rows; ++i)
                EXPECT_EQ(A(i, j), -2.0 * (r(i, j) + (i == j ? 0.5 : 0.0)));

        // Starts with the wrong length, so norm_2sq_cols has to resize it to one entry per column.
        Vector<double> norms(1);
        A.norm_2sq_cols(norms);
        ASSERT_EQ(norms.n(), r.cols);
        for (int j = 0; j < r.cols; ++j) {
            double s = 0;
            for (int i = 0; i < r.rows; ++i) s += A(i, j) * A(i, j);
            EXPECT_EQ(norms[j], s);
        }
        Matrix<double> B;
        support::toDense(r, B);
        double s = 0;
        // A has been shifted and scaled while B holds the original values, so the product of two
        // different matrices is tested, not a squared norm.
        for (int k = 0; k < r.rows * r.cols; ++k) s += A.values[k] * r.a[k];
        EXPECT_EQ(A.dot(B), s);
        EXPECT_EQ(A.V(), 1);
    }
}

TEST(VectorOps, BlasBackedOperations) {
    double xs[] = {1, -4, 2, 4}, ys[] = {0.5, 1, -1, 2};
    Vector<double> x(xs, 4), y(ys, 4);
    EXPECT_EQ(x.dot(y), 0.5 - 4 - 2 + 8);
    // 1 + 16 + 4 + 16 = 37, exact in double; nrm2 below takes a root and is compared with a
    // tolerance.
    EXPECT_EQ(x.nrm2sq(), 37);
    EXPECT_DOUBLE_EQ(Vector<double>(xs + 2, 2).nrm2(), std::sqrt(20.0));
    EXPECT_EQ(x.iamax(), 1);  // |-4| ties with 4: the first

    Vector<double> z;
    // x borrows its array, but the copy gets its own, so the changes to z below do not reach xs.
    z.copy(x);
    EXPECT_FALSE(z.borrowed);
    EXPECT_TRUE(support::sameAs(z, {1, -4, 2, 4}));
    z.add(y, 2.0);
    EXPECT_TRUE(support::sameAs(z, {2, -2, 0, 8}));
    z.scal(0.5);
    EXPECT_TRUE(support::sameAs(z, {1, -1, 0, 4}));
    z.setZeros();
    EXPECT_TRUE(support::sameAs(z, {0, 0, 0, 0}));
}

// ---- interfaces -------------------------------------------------------------

TEST(Interfaces, EveryViewOfAMatrixAnswersTheSameSizes) {
    Matrix<double> A(3, 5);
    A.setZeros();
    // The sizes are declared by several base interfaces. Calling through a reference to each base
    // shows that all of them reach the same override.
    const Data<double>& asData = A;
    const AbstractMatrix<double>& asGram = A;
    const AbstractMatrixB<double>& asOperand = A;
    EXPECT_EQ(asData.m(), 3);
    EXPECT_EQ(asGram.m(), 3);
    EXPECT_EQ(asOperand.m(), 3);
    EXPECT_EQ(asData.n(), 5);
    EXPECT_EQ(asGram.n(), 5);
    EXPECT_EQ(asOperand.n(), 5);
    EXPECT_EQ(asData.V(), 1);

    SpMatrix<double> S;
    // No stored entries are needed: the sizes must be right for an empty sparse matrix as well.
    S.resize(4, 2, 0);
    const Data<double>& spData = S;
    const AbstractMatrixB<double>& spOperand = S;
    EXPECT_EQ(spData.m(), 4);
    EXPECT_EQ(spOperand.m(), 4);
    EXPECT_EQ(spData.n(), 2);
    EXPECT_EQ(spOperand.n(), 2);
    EXPECT_EQ(spData.V(), 1);
}

// A Data implementation that relies on the base column norms.
class Columns : public Data<double> {
public:
    void getData(Vector<double>&, int) const override {}
    void getGroup(Matrix<double>&, const vector_groups&, int) const override {}
    double operator[](int) const override { return 0; }
    int n() const override { return 2; }
    int m() const override { return 2; }
    int V() const override { return 1; }
};

TEST(Interfaces, BaseColumnNormsLeaveTheVectorAlone) {
    Columns c;
    double host[] = {3, 4, 5};
    Vector<double> norms(host, 3);
    // Columns does not override norm_2sq_cols, so the base version runs. The vector has three
    // elements while n() is 2, so a resize to the column count would also be noticed.
    static_cast<const Data<double>&>(c).norm_2sq_cols(norms);
    EXPECT_EQ(norms.values, host);
    EXPECT_TRUE(support::sameAs(norms, {3, 4, 5}));
}

// ---- allocation failure ----------------------------------------------------

TEST(Allocation, ImpossibleSizesRaiseBadAllocAndLeaveNoArray) {
    EXPECT_THROW(Vector<double>(-1), std::bad_alloc);
    EXPECT_THROW(Matrix<double>(-2, 3), std::bad_alloc);
    // The product of the dimensions is 0, so a check of the element count alone would accept this;
    // each dimension must be tested for its sign.
    EXPECT_THROW(Matrix<double>(-1, 0), std::bad_alloc);
    EXPECT_THROW(Matrix<double>(INT_MAX, INT_MAX), std::bad_alloc);  // bytes overflow size_t
    EXPECT_THROW(Matrix<int>(INT_MAX, INT_MAX), std::bad_alloc);     // beyond any address space
    // As a 32-bit int the product would wrap to 0, and in wider arithmetic it is 2^32, a size that
    // a large machine might grant. Only a check of the signs rejects it reliably.
    EXPECT_THROW(Matrix<double>(-65536, -65536), std::bad_alloc);    // positive product of negatives

    Vector<double> v(3);
    // A failed resize does not keep the old contents: the vector ends up empty but consistent,
    // with null pointer and length 0, and so does the matrix below.
    EXPECT_THROW(v.resize(-5), std::bad_alloc);
    EXPECT_EQ(v.values, nullptr);
    EXPECT_EQ(v.length, 0);

    Matrix<double> A(2, 2);
    EXPECT_THROW(A.resize(INT_MAX, INT_MAX), std::bad_alloc);
    EXPECT_EQ(A.values, nullptr);
    EXPECT_EQ(A.m(), 0);
    EXPECT_EQ(A.n(), 0);

    SpMatrix<double> S;
    S.resize(3, 3, 4);
    // The sizes are valid and only the number of entries is negative. The arrays of the previous 3
    // x 3 matrix must be gone as well, column starts included.
    EXPECT_THROW(S.resize(3, 3, -1), std::bad_alloc);
    EXPECT_EQ(S.values, nullptr);
    EXPECT_EQ(S.colBegin, nullptr);
    // Here the column count is the bad argument, so the array of column starts is the one that
    // cannot be allocated.
    EXPECT_THROW(S.resize(3, -2, 0), std::bad_alloc);
    EXPECT_EQ(S.colBegin, nullptr);
}

}  // namespace
