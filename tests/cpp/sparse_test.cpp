// Sparse containers: packing slot tables, storage and views, element, row
// and column access, and the key-ordered sort.
#include "support.h"

#include <algorithm>
#include <utility>

using support::NaN;
using support::Ref;

namespace {

// Slot tables of L rows, one column per signal, built from lists of
// (index, value) pairs; unused slots hold -1.
struct Tables {
    Matrix<int> index;
    Matrix<double> value;
    // L must be at least the length of the longest list, as nothing here checks it. Indices are
    // stored as given, so a list can hold an explicit -1 to make a gap in the middle of a column.
    Tables(int L, const std::vector<std::vector<std::pair<int, double>>>& columns)
        : index(L, static_cast<int>(columns.size())),
          value(L, static_cast<int>(columns.size())) {
        // Every slot is marked empty first; the lists then overwrite the leading slots of their
        // columns.
        for (int k = 0; k < index.rows * index.cols; ++k) {
            index.values[k] = -1;
            value.values[k] = NaN;  // never read for an empty slot
        }
        for (size_t j = 0; j < columns.size(); ++j)
            for (size_t t = 0; t < columns[j].size(); ++t) {
                index.values[t + j * L] = columns[j][t].first;
                value.values[t + j * L] = columns[j][t].second;
            }
    }
};

// Reads the half-open range from colBegin[j] to colEnd[j], so an empty column gives an empty
// vector.
std::vector<int> rowsOf(const SpMatrix<double>& S, int j) {
    return std::vector<int>(S.rowIndices + S.colBegin[j], S.rowIndices + S.colEnd[j]);
}
std::vector<double> valuesOf(const SpMatrix<double>& S, int j) {
    return std::vector<double>(S.values + S.colBegin[j], S.values + S.colEnd[j]);
}

// ---- fillFromIndexed ---------------------------------------------------------

TEST(FillFromIndexed, SortsEachColumnAndMovesValuesAlong) {
    // Covers an unsorted column, an empty one, a full one of 4 slots and a single entry.
    const Tables t(4, {{{7, 0.7}, {2, 0.2}, {5, 0.5}},
                       {},
                       {{3, -3}, {0, 0}, {9, 9}, {1, 1}},
                       {{6, 6}}});
    SpMatrix<double> S;
    S.fillFromIndexed(t.value, t.index, 10);
    EXPECT_EQ(S.m(), 10);
    EXPECT_EQ(S.n(), 4);
    // The valid indices number 3 + 0 + 4 + 1 = 8.
    EXPECT_EQ(S.capacity, 8);
    EXPECT_FALSE(S.borrowed);
    // There is one offset more than there are columns. Column 1 is empty, so 3 appears twice, and
    // the last offset equals the capacity.
    EXPECT_EQ(std::vector<int>(S.colBegin, S.colBegin + 5), (std::vector<int>{0, 3, 3, 7, 8}));
    // colEnd is the same array shifted by one, so the end of column j is the beginning of column j
    // + 1 and writing one changes the other.
    EXPECT_EQ(S.colEnd, S.colBegin + 1);

    EXPECT_EQ(rowsOf(S, 0), (std::vector<int>{2, 5, 7}));
    EXPECT_EQ(valuesOf(S, 0), (std::vector<double>{0.2, 0.5, 0.7}));
    EXPECT_TRUE(rowsOf(S, 1).empty());
    EXPECT_EQ(rowsOf(S, 2), (std::vector<int>{0, 1, 3, 9}));
    EXPECT_EQ(valuesOf(S, 2), (std::vector<double>{0, 1, -3, 9}));  // a stored 0 stays
    EXPECT_EQ(rowsOf(S, 3), (std::vector<int>{6}));
}

TEST(FillFromIndexed, TableOfEmptySlotsGivesEmptyColumns) {
    // All 15 slots are -1 with NaN beside them, so a value read from an empty slot would show up
    // in the results.
    const Tables t(3, {{}, {}, {}, {}, {}});
    SpMatrix<double> S;
    S.fillFromIndexed(t.value, t.index, 6);
    EXPECT_EQ(S.m(), 6);
    EXPECT_EQ(S.n(), 5);
    EXPECT_EQ(S.capacity, 0);
    EXPECT_EQ(std::vector<int>(S.colBegin, S.colBegin + 6), std::vector<int>(6, 0));

    Vector<double> x;
    // x starts without a size; getData must give it the 6 rows and write the zeros.
    S.getData(x, 2);
    EXPECT_TRUE(support::sameAs(x, std::vector<double>(6, 0.0)));
}

TEST(FillFromIndexed, SameShapeAndCountReusesTheArrays) {
    SpMatrix<double> S;
    const Tables first(2, {{{1, 1}, {0, 2}}, {{4, 3}}});
    S.fillFromIndexed(first.value, first.index, 5);
    // The addresses are kept to tell reuse of the arrays from a new allocation with equal content.
    const double* v = S.values;
    const int* r = S.rowIndices;
    const int* b = S.colBegin;

    // Again 5 x 2 with 3 entries, but split 1 + 2 instead of 2 + 1: reuse depends on the total,
    // while the offsets must be rewritten.
    const Tables again(2, {{{3, -1}}, {{2, -2}, {1, -3}}});
    S.fillFromIndexed(again.value, again.index, 5);
    EXPECT_EQ(S.values, v);
    EXPECT_EQ(S.rowIndices, r);
    EXPECT_EQ(S.colBegin, b);
    EXPECT_EQ(std::vector<int>(S.colBegin, S.colBegin + 3), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(rowsOf(S, 1), (std::vector<int>{1, 2}));
    EXPECT_EQ(valuesOf(S, 1), (std::vector<double>{-3, -2}));

    // Another count: fresh arrays holding the new content only.
    const Tables bigger(2, {{{0, 5}, {1, 6}}, {{2, 7}, {3, 8}}});
    S.fillFromIndexed(bigger.value, bigger.index, 5);
    EXPECT_EQ(S.capacity, 4);
    EXPECT_EQ(rowsOf(S, 1), (std::vector<int>{2, 3}));
    EXPECT_EQ(valuesOf(S, 0), (std::vector<double>{5, 6}));
}

// A valid index after a -1 counts towards the capacity but is not stored:
// the column ends at the -1 and the spare position belongs to no column.
TEST(FillFromIndexed, ColumnEndsAtTheFirstEmptySlot) {
    const Tables t(3, {{{3, 1.5}, {-1, 0}, {5, 2.5}}, {{0, -1}}});
    SpMatrix<double> S;
    S.fillFromIndexed(t.value, t.index, 6);
    EXPECT_EQ(S.capacity, 3);
    EXPECT_EQ(std::vector<int>(S.colBegin, S.colBegin + 3), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rowsOf(S, 0), (std::vector<int>{3}));
    EXPECT_EQ(rowsOf(S, 1), (std::vector<int>{0}));
    // The spare position holds zeros, not leftover memory.
    EXPECT_EQ(S.values[2], 0.0);
    EXPECT_EQ(S.rowIndices[2], 0);
}

// ---- storage ---------------------------------------------------------------

TEST(SparseStorage, ResizeClearAndViews) {
    SpMatrix<double> S;
    // A default matrix owns nothing, which it reports as borrowed with null arrays.
    EXPECT_TRUE(S.borrowed);
    EXPECT_EQ(S.colBegin, nullptr);

    S.resize(4, 3, 5);
    EXPECT_FALSE(S.borrowed);
    EXPECT_EQ(S.colEnd, S.colBegin + 1);
    // resize zeroes all 4 offsets, so each of the 3 columns starts out empty.
    EXPECT_EQ(std::vector<int>(S.colBegin, S.colBegin + 4), std::vector<int>(4, 0));
    const int* b = S.colBegin;
    // A mark that a second resize must leave alone. The address alone would not prove it, since a
    // new allocation may land at the same place.
    S.colBegin[1] = 2;
    S.resize(4, 3, 5);  // unchanged sizes: nothing happens
    EXPECT_EQ(S.colBegin, b);
    EXPECT_EQ(S.colBegin[1], 2);

    S.clear();
    EXPECT_TRUE(S.borrowed);
    EXPECT_EQ(S.values, nullptr);
    EXPECT_EQ(S.rowIndices, nullptr);
    EXPECT_EQ(S.colBegin, nullptr);
    EXPECT_EQ(S.colEnd, nullptr);
    EXPECT_EQ(S.m(), 0);
    EXPECT_EQ(S.n(), 0);
    EXPECT_EQ(S.capacity, 0);

    // Column 1 is forced empty, so the loop also views a column with count 0.
    const Ref r = support::randomRef(5, 3, 7, 0.6, 1);
    support::toSparse(r, S);
    SpVector<double> v;
    for (int j = 0; j < 3; ++j) {
        // The same v is pointed at one column after another, without a clear in between.
        S.viewCol(j, v);
        EXPECT_TRUE(v.borrowed);
        EXPECT_EQ(v.values, S.values + S.colBegin[j]);
        EXPECT_EQ(v.indices, S.rowIndices + S.colBegin[j]);
        EXPECT_EQ(v.count, S.colEnd[j] - S.colBegin[j]);
        EXPECT_EQ(v.capacity, v.count);
    }
    v.clear();  // forgets the view; the matrix keeps its arrays
    EXPECT_EQ(v.values, nullptr);
    EXPECT_EQ(v.count, 0);
    EXPECT_TRUE(v.borrowed);
    Matrix<double> D;
    // Reading the whole matrix after v.clear() shows that the view did not release arrays it only
    // borrowed.
    S.copyTo(D);
    EXPECT_TRUE(support::sameAs(D, r));
}

// ---- access ------------------------------------------------------------------

class SparseAccess : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so every test starts from a newly built ref and S.
    void SetUp() override {
        // Column 2 empty, row 3 empty.
        ref = support::randomRef(5, 4, 8, 0.5, 2);
        for (int j = 0; j < 4; ++j) ref(3, j) = 0;
        // Guarantees an entry in column 0, so that the group test below can tell it from the empty
        // column 2.
        ref(0, 0) = 0.25;
        support::toSparse(ref, S);
    }
    Ref ref;
    SpMatrix<double> S;
};

TEST_F(SparseAccess, ColumnsElementsAndRows) {
    for (int j = 0; j < 4; ++j) {
        // Longer than the 5 rows and filled with NaN: getData must shorten it and overwrite every
        // element, zeros included.
        Vector<double> x(9);
        for (int i = 0; i < 9; ++i) x[i] = NaN;
        S.getData(x, j);
        EXPECT_TRUE(support::sameAs(x, std::vector<double>(ref.a.begin() + 5 * j,
                                                           ref.a.begin() + 5 * j + 5)));
    }
    // A single index counts down the columns: k = 8 is row 3 of column 1, since 8 = 3 + 1 * 5.
    // Positions without an entry must read as 0.
    for (int k = 0; k < 20; ++k) EXPECT_EQ(S[k], ref.a[k]) << "k = " << k;

    for (int i = 0; i < 5; ++i) {
        Vector<double> x(4);
        for (int j = 0; j < 4; ++j) x[j] = NaN;
        // Columns with no entry in the row must be written as 0, or the NaN would remain; row 3
        // has no entries at all.
        S.copyRow(i, x);
        EXPECT_TRUE(support::sameAs(x, {ref(i, 0), ref(i, 1), ref(i, 2), ref(i, 3)}))
            << "row " << i;
    }

    // Listed out of order on purpose of the check: output column 0 must be column 2 of S and
    // output column 1 must be column 0.
    const vector_groups groups = {{2, 0}};
    Matrix<double> out;
    S.getGroup(out, groups, 0);
    ASSERT_EQ(out.m(), 5);
    ASSERT_EQ(out.n(), 2);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out(i, 0), 0.0);
        EXPECT_EQ(out(i, 1), ref(i, 0));
    }
}

TEST_F(SparseAccess, CopyToDotAndNorms) {
    Matrix<double> D(5, 4);
    for (int k = 0; k < 20; ++k) D.values[k] = NaN;  // same size: must be cleared
    S.copyTo(D);
    EXPECT_TRUE(support::sameAs(D, ref));

    // Full density leaves no zero in x, so each stored entry of S contributes to the dot product.
    const Ref x = support::randomRef(5, 4, 9);
    Matrix<double> X;
    support::toDense(x, X);
    double s = 0;
    for (size_t k = 0; k < ref.a.size(); ++k) s += ref.a[k] * x.a[k];
    // Exact comparison holds because products of multiples of 1/4 are multiples of 1/16, and such
    // small sums do not round.
    EXPECT_EQ(S.dot(X), s);

    Vector<double> norms;
    S.norm_2sq_cols(norms);
    ASSERT_EQ(norms.n(), 4);
    for (int j = 0; j < 4; ++j) {
        double t = 0;
        for (int i = 0; i < 5; ++i) t += ref(i, j) * ref(i, j);
        EXPECT_EQ(norms[j], t);
    }
    EXPECT_EQ(norms[2], 0.0);
}

// ---- sortByIndex -------------------------------------------------------------

TEST(SortByIndex, SmallCasesAndBounds) {
    int keys[] = {3, 1, 2};
    double values[] = {30, 10, 20};
    // Both bounds are inclusive: 0 and 2 cover all three positions.
    sortByIndex(keys, values, 0, 2);
    EXPECT_EQ(std::vector<int>(keys, keys + 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{10, 20, 30}));

    int k2[] = {5, 4, 3, 2, 1};
    double v2[] = {5, 4, 3, 2, 1};
    sortByIndex(k2, v2, 2, 2);  // one position: nothing moves
    sortByIndex(k2, v2, 3, 1);  // empty range
    EXPECT_EQ(std::vector<int>(k2, k2 + 5), (std::vector<int>{5, 4, 3, 2, 1}));
    // Keys 4, 3, 2 become 2, 3, 4, while the 5 before and the 1 after stay, though a full sort
    // would move both.
    sortByIndex(k2, v2, 1, 3);  // only positions 1..3
    EXPECT_EQ(std::vector<int>(k2, k2 + 5), (std::vector<int>{5, 2, 3, 4, 1}));
    EXPECT_EQ(std::vector<double>(v2, v2 + 5), (std::vector<double>{5, 2, 3, 4, 1}));
}

TEST(SortByIndex, RandomKeysSortAndKeepTheirValues) {
    std::mt19937 gen(17);
    // n = 0 is included and calls the sort with bounds 0 and -1, an empty range.
    for (int n = 0; n <= 40; ++n) {
        for (const int range : {3, 1000}) {  // many ties, then distinct-ish keys
            // Range 3 allows only the 7 keys from -3 to 3, so ties are certain from n = 8 on.
            std::uniform_int_distribution<int> key(-range, range);
            std::vector<int> k(n);
            std::vector<double> v(n);
            std::vector<std::pair<int, double>> pairs;
            for (int i = 0; i < n; ++i) {
                k[i] = key(gen);
                v[i] = i;  // distinct values identify each entry
                pairs.emplace_back(k[i], v[i]);
            }
            sortByIndex(k.data(), v.data(), 0, n - 1);
            EXPECT_TRUE(std::is_sorted(k.begin(), k.end())) << "n = " << n;
            std::vector<std::pair<int, double>> after;
            for (int i = 0; i < n; ++i) after.emplace_back(k[i], v[i]);
            // The order among equal keys is not prescribed, so both lists of pairs are put in one
            // common order before comparing. Equality then means that no pair was lost, doubled or
            // split.
            std::sort(pairs.begin(), pairs.end());
            std::sort(after.begin(), after.end());
            EXPECT_EQ(after, pairs) << "n = " << n;
        }
    }
    // Descending input, the deepest recursion.
    std::vector<int> k(200);
    std::vector<double> v(200);
    // k[i] is set before v[i] reads it, so each value is the negative of its key. The first pair,
    // (200, -200), must end at position 199.
    for (int i = 0; i < 200; ++i) k[i] = 200 - i, v[i] = -k[i];
    sortByIndex(k.data(), v.data(), 0, 199);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(k[i], i + 1);
        EXPECT_EQ(v[i], -(i + 1));
    }
}

}  // namespace
