// Gram-product matrix: every column and element operation in both modes,
// with and without a diagonal shift, for D'D, a square D'X and a
// non-square D'X; the two modes must answer alike.
#include "support.h"

using support::NaN;
using support::Ref;

namespace {

enum Form { OneFactor, SquareDX, WideDX };

const char* formName(Form f) {
    return f == OneFactor ? "DtD" : f == SquareDX ? "DtXsquare" : "DtXwide";
}

using GramCase = std::tuple<bool, double, Form>;

class ProdMatrixColumns : public ::testing::TestWithParam<GramCase> {
protected:
    // The factors, the expected matrix G and the product P are rebuilt for each parameter set. G
    // comes from the naive reference product, so it shares no code with the two modes it judges.
    void SetUp() override {
        precomputed = std::get<0>(GetParam());
        shift = std::get<1>(GetParam());
        form = std::get<2>(GetParam());
        // D is 6 x 4; X has 4 columns (square D'X) or 7 (wide D'X).
        d = support::randomRef(6, 4, 41);
        x = form == OneFactor ? d : support::randomRef(6, form == SquareDX ? 4 : 7, 42);
        support::toDense(d, D);
        support::toDense(x, X);
        G = support::naiveProduct(d, true, x, false);
        // The shift enters G for square shapes alone, while shiftDiag below runs for all forms. A
        // 4 x 7 product shifted by 0.25 is therefore expected to come back unchanged.
        if (G.rows == G.cols)
            for (int i = 0; i < G.rows; ++i) G(i, i) += shift;
        P.reset(form == OneFactor ? new ProdMatrix<double>(D, precomputed)
                                  : new ProdMatrix<double>(D, X, precomputed));
        P->shiftDiag(shift);
    }

    // G is stored column by column, so column j starts at j * G.rows: with 4 rows, column 2 is
    // elements 8 to 11.
    std::vector<double> column(int j) const {
        return std::vector<double>(G.a.begin() + j * G.rows, G.a.begin() + (j + 1) * G.rows);
    }

    bool precomputed;
    double shift;
    Form form;
    Ref d, x, G;  // G: the expected product, shift included when square
    Matrix<double> D, X;
    // Declared after D and X so that it is destroyed before them; in computed mode it holds their
    // addresses.
    std::unique_ptr<ProdMatrix<double>> P;
};

TEST_P(ProdMatrixColumns, SizesAndMode) {
    EXPECT_EQ(P->m(), 4);  // atoms
    EXPECT_EQ(P->n(), x.cols);  // signals
    EXPECT_EQ(P->precomputed, precomputed);
    if (precomputed) {
        EXPECT_NE(P->product, nullptr);
    } else {
        EXPECT_EQ(P->product, nullptr);
        EXPECT_EQ(P->left, &D);
        // With one factor, X holds the same values as D, so comparing addresses is what tells that
        // D serves on both sides.
        EXPECT_EQ(P->right, form == OneFactor ? &D : &X);
    }
}

TEST_P(ProdMatrixColumns, ColumnsElementsAndDiagonal) {
    const AbstractMatrix<double>& g = *P;
    for (int j = 0; j < G.cols; ++j) {
        SCOPED_TRACE("column " + std::to_string(j));
        // Nine elements are more than the 4 rows of any form, so copyCol has to replace the length
        // as well as the NaN content.
        Vector<double> c(9);
        for (int i = 0; i < 9; ++i) c[i] = NaN;
        g.copyCol(j, c);
        EXPECT_TRUE(support::sameAs(c, column(j)));

        // Raw columns: rows elements written, the sentinel after them kept.
        std::vector<double> raw(G.rows + 1, NaN);
        raw.back() = -9;
        g.extract_rawCol(j, raw.data());
        EXPECT_EQ(std::vector<double>(raw.begin(), raw.end() - 1), column(j));
        EXPECT_EQ(raw.back(), -9);

        const Ref base = support::randomRef(G.rows, 1, 43 + j);
        std::vector<double> acc = base.a;
        acc.push_back(-9);
        g.add_rawCol(j, acc.data(), -0.5);
        // Halving a double of ordinary size is exact, so the sum rounds once whether or not the
        // multiply is fused with it, and exact equality is a fair demand.
        for (int i = 0; i < G.rows; ++i) EXPECT_EQ(acc[i], base.a[i] - 0.5 * G(i, j));
        EXPECT_EQ(acc.back(), -9);

        for (int i = 0; i < G.rows; ++i) EXPECT_EQ(g(i, j), G(i, j)) << "row " << i;
    }

    if (G.rows == G.cols) {
        std::vector<double> diag;
        for (int i = 0; i < G.rows; ++i) diag.push_back(G(i, i));
        // Two elements too many, all -1, tell the modes apart: the length goes from 6 to 4 when
        // precomputed and stays 6 when computed.
        Vector<double> dv(G.rows + 2);
        for (int i = 0; i < dv.n(); ++i) dv[i] = -1;
        g.diag(dv);
        if (precomputed) {
            EXPECT_TRUE(support::sameAs(dv, diag));  // resized to rows
        } else {
            // Written in place over the first rows elements, never resized.
            diag.push_back(-1);
            diag.push_back(-1);
            EXPECT_TRUE(support::sameAs(dv, diag));
        }
    } else {
        // A non-square product has no diagonal to give. Checking the pointer as well as the values
        // catches a reallocation, which would leave host intact.
        double host[] = {7, 8};
        Vector<double> dv(host, 2);
        g.diag(dv);
        EXPECT_EQ(dv.values, host);
        EXPECT_EQ(dv.n(), 2);
        EXPECT_EQ(host[0], 7);
        EXPECT_EQ(host[1], 8);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothModes, ProdMatrixColumns,
    ::testing::Combine(::testing::Bool(), ::testing::Values(0.0, 0.25),
                       ::testing::Values(OneFactor, SquareDX, WideDX)),
    [](const ::testing::TestParamInfo<GramCase>& info) {
        // Test names may hold only letters, digits and underscores and must be unique, so 0.25
        // becomes a word, as in computed_shift_DtXwide.
        return std::string(std::get<0>(info.param) ? "precomputed" : "computed") + "_" +
               (std::get<1>(info.param) == 0 ? "noShift" : "shift") + "_" +
               formName(std::get<2>(info.param));
    });

TEST(ProdMatrixLifetime, FactorsSurviveTheProduct) {
    const Ref d = support::randomRef(5, 3, 51);
    Matrix<double> D;
    support::toDense(d, D);
    for (const bool precomputed : {false, true}) {
        {
            // D serves as both factors and the inner block ends P before D is compared, so a
            // destructor that freed D, or a shift written into it, would show.
            ProdMatrix<double> P(D, D, precomputed);
            P.shiftDiag(1.0);
            Vector<double> c;
            P.copyCol(0, c);
        }
        EXPECT_TRUE(support::sameAs(D, d));
    }
}

}  // namespace
