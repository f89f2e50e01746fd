// The int and bool instances: every member compiles (explicit
// instantiation), storage and copies behave as for double, int arithmetic
// where it is relied upon, and the dense products only size their result.
#include "support.h"

// Explicit instantiation compiles all ordinary members, including those no test calls. It has to
// stand outside the unnamed namespace, in the namespace of the templates.
template class Vector<double>;
template class Vector<int>;
template class Vector<bool>;
template class Matrix<double>;
template class Matrix<int>;
template class Matrix<bool>;
template class SpVector<double>;
template class SpVector<int>;
template class SpVector<bool>;
template class SpMatrix<double>;
template class SpMatrix<int>;
template class SpMatrix<bool>;
template class ProdMatrix<double>;

namespace {

// 3 x 4, element (i, j) = 10 i + j.
void fillIndexTable(Matrix<int>& A) {
    A.resize(3, 4);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 3; ++i) A.values[i + 3 * j] = 10 * i + j;
}

std::vector<int> asVector(const Vector<int>& v) {
    return std::vector<int>(v.values, v.values + v.length);
}

TEST(IntMatrix, CopiesAreElementLoops) {
    Matrix<int> A;
    fillIndexTable(A);
    Vector<int> x;
    A.copyCol(2, x);
    EXPECT_EQ(asVector(x), (std::vector<int>{2, 12, 22}));
    A.getData(x, 3);
    EXPECT_EQ(asVector(x), (std::vector<int>{3, 13, 23}));
    A.copyRow(1, x);
    EXPECT_EQ(asVector(x), (std::vector<int>{10, 11, 12, 13}));
    A.diag(x);
    EXPECT_EQ(asVector(x), (std::vector<int>{0, 11, 22}));

    int raw[3];
    A.extract_rawCol(1, raw);
    EXPECT_EQ(std::vector<int>(raw, raw + 3), (std::vector<int>{1, 11, 21}));
    // raw holds column 1 itself, so adding -2 times that column leaves its negative.
    A.add_rawCol(1, raw, -2);
    EXPECT_EQ(std::vector<int>(raw, raw + 3), (std::vector<int>{-1, -11, -21}));

    Matrix<int> B;
    A.copyTo(B);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(B.values[k], A.values[k]);
    EXPECT_EQ(A.dot(B), 0 + 1 + 4 + 9 + 100 + 121 + 144 + 169 + 400 + 441 + 484 + 529);

    Matrix<int> out;
    A.getGroup(out, vector_groups{{3, 0}}, 0);
    EXPECT_EQ(std::vector<int>(out.values, out.values + 6),
              (std::vector<int>{3, 13, 23, 0, 10, 20}));

    Vector<int> norms;
    A.norm_2sq_cols(norms);
    // Column 0 holds 0, 10, 20, so its squared norm is 0 + 100 + 400 = 500.
    EXPECT_EQ(asVector(norms), (std::vector<int>{500, 563, 632, 707}));
}

TEST(IntMatrix, DenseProductsOnlySizeTheResult) {
    Matrix<int> A;
    fillIndexTable(A);
    Vector<int> x(4), b;
    x.setZeros();
    A.mult(x, b, 1, 0);
    EXPECT_EQ(asVector(b), (std::vector<int>{0, 0, 0}));
    // A marker: with beta 0 a real product would overwrite it, so finding 5 afterwards shows that
    // only the size was handled.
    b[0] = 5;
    A.mult(x, b, 1, 0);  // same size: left as it was
    EXPECT_EQ(b[0], 5);
    A.multTrans(b, x, 1, 0);
    EXPECT_EQ(x.n(), 4);

    Matrix<int> C;
    // With the first factor transposed, (4 x 3) times (3 x 4) gives the 4 x 4 result size.
    A.mult(A, C, true, false, 1, 0);
    EXPECT_EQ(C.m(), 4);
    EXPECT_EQ(C.n(), 4);

    // XtX computes nothing but still mirrors the upper triangle.
    Matrix<int> G(4, 4);
    for (int k = 0; k < 16; ++k) G.values[k] = k;
    A.XtX(G);
    // Entries on and above the diagonal keep their own index i + 4 * j; those below take their
    // mirror's, so G(3, 0) becomes 0 + 4 * 3 = 12.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(G(i, j), i <= j ? i + 4 * j : j + 4 * i);
}

TEST(IntSparse, ProductWithDenseVectorAndSlotTables) {
    // Slot tables in the solvers' form: -1 ends a column.
    Matrix<int> slots(2, 3);
    // Read by columns: column 0 uses rows 4 and 1, in that unsorted order, column 1 is empty and
    // column 2 uses row 0. The coefficients below sit at the same positions.
    const int s[] = {4, 1, -1, -1, 0, -1};
    std::copy(s, s + 6, slots.values);
    Matrix<int> coef(2, 3);
    const int c[] = {7, -2, 0, 0, 3, 0};
    std::copy(c, c + 6, coef.values);
    SpMatrix<int> S;
    S.fillFromIndexed(coef, slots, 5);
    EXPECT_EQ(S.m(), 5);
    EXPECT_EQ(S.n(), 3);

    Vector<int> x(3), b;
    x[0] = 2;
    // Belongs to the empty column, so this large value must not appear in the product.
    x[1] = 100;
    x[2] = -1;
    S.mult(x, b, 3, 0);
    // With the factor 3: row 0 is 3 * 3 * -1 = -9, row 1 is 3 * -2 * 2 = -12, row 4 is 3 * 7 * 2 =
    // 42.
    EXPECT_EQ(asVector(b), (std::vector<int>{-9, -12, 0, 0, 42}));

    SpVector<int> v;
    S.viewCol(0, v);
    EXPECT_EQ(v.count, 2);
    v.clear();
    SpVector<bool> w;
    w.clear();
    // A cleared sparse vector counts as borrowing although it has no arrays.
    EXPECT_TRUE(w.borrowed);
}

TEST(BoolMatrix, MaskIsReadElementByElement) {
    bool host[] = {true, false, false, true, true, false};
    Matrix<bool> mask(host, 3, 2);
    EXPECT_TRUE(mask(0, 0));
    EXPECT_FALSE(mask(1, 0));
    EXPECT_TRUE(mask(0, 1));
    // Element 4 is row 1 of column 1, since each column holds three values.
    EXPECT_TRUE(mask[4]);

    Matrix<bool> copy;
    mask.copyTo(copy);
    EXPECT_FALSE(copy.borrowed);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(copy.values[k], host[k]);
    Vector<bool> col;
    mask.copyCol(1, col);
    EXPECT_TRUE(col[0]);
    EXPECT_TRUE(col[1]);
    EXPECT_FALSE(col[2]);

    // A new shape brings zeros, which for bool means false everywhere.
    copy.resize(4, 4);
    for (int k = 0; k < 16; ++k) EXPECT_FALSE(copy.values[k]);
}

}  // namespace
