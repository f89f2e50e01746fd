// swig_lassoMask and swig_lassoWeighted: R's road to the masked and the
// weighted lasso, and _TARVO_lassoMaskObserved, the masked lasso with its
// mask read from the signals. No entry has a path, so each returns the
// sparse result list itself. Argument numbers are those of the entries'
// parameter lists.
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "solvers/lasso_mask.h"
#include "solvers/lasso_weighted.h"

#include <cmath>
#include <cstddef>
#include <memory>

namespace {

// Arguments 4 to 10 of swig_lassoMask converted, then the masked lasso of
// signals over dictionary on the observed entries of mask.
SEXP maskedCodes(Matrix<double>& signals, Matrix<double>& dictionary,
                 Matrix<bool>& mask, SEXP L, SEXP constraint, SEXP lambda2,
                 SEXP mode, SEXP positive, SEXP threadCount, SEXP limitL) {
    const int slots = swig::asIntScalar(L, 4);
    const double bound = swig::asDoubleScalar(constraint, 5);
    const double ridge = swig::asDoubleScalar(lambda2, 6);
    const constraint_type form =
        static_cast<constraint_type>(swig::asMode(mode, 7));
    const bool nonNegative = swig::asBoolScalar(positive, 8);
    const int threads = swig::asIntScalar(threadCount, 9);
    const bool limit = swig::asBoolScalar(limitL, 10);

    std::unique_ptr<SpMatrix<double>> codes(
        _lassoMask<double>(&signals, &dictionary, &mask, slots, bound, ridge,
                           form, nonNegative, threads, limit));
    swig::outputIndex = 0;
    return swig::sparseOutput(*codes);
}

}  // namespace

extern "C" SEXP swig_lassoMask(SEXP X, SEXP D, SEXP B, SEXP L, SEXP constraint,
                               SEXP lambda2, SEXP mode, SEXP positive,
                               SEXP threadCount, SEXP limitL) {
    auto body = [&]() -> SEXP {
        Matrix<double> signals, dictionary;
        Matrix<bool> mask;  // an owned copy of the logical matrix
        swig::asDoubleMatrix(X, 1, signals);
        swig::asDoubleMatrix(D, 2, dictionary);
        swig::asBoolMatrix(B, 3, mask);
        return maskedCodes(signals, dictionary, mask, L, constraint, lambda2,
                           mode, positive, threadCount, limitL);
    };
    return swig::runBinding("swig_lassoMask", body);
}

// An entry is observed when it is not NA or NaN: the same as swig_lassoMask
// given !is.na(X), without that logical matrix of X's size ever being made
// in R; the solver's own boolean mask is the only one. Argument numbers are
// those of swig_lassoMask (the mask, number 3 there, is not an argument).
extern "C" SEXP _TARVO_lassoMaskObserved(SEXP X, SEXP D, SEXP L,
                                         SEXP constraint, SEXP lambda2,
                                         SEXP mode, SEXP positive,
                                         SEXP threadCount, SEXP limitL) {
    auto body = [&]() -> SEXP {
        Matrix<double> signals, dictionary;
        swig::asDoubleMatrix(X, 1, signals);
        swig::asDoubleMatrix(D, 2, dictionary);
        Matrix<bool> mask;
        mask.resize(signals.m(), signals.n(), false);
        const std::size_t count = static_cast<std::size_t>(signals.m()) *
                                  static_cast<std::size_t>(signals.n());
        for (std::size_t k = 0; k < count; ++k)
            mask.values[k] = !std::isnan(signals.values[k]);
        return maskedCodes(signals, dictionary, mask, L, constraint, lambda2,
                           mode, positive, threadCount, limitL);
    };
    return swig::runBinding("lassoMaskObserved", body);
}

extern "C" SEXP swig_lassoWeighted(SEXP X, SEXP D, SEXP W, SEXP L,
                                   SEXP constraint, SEXP mode, SEXP positive,
                                   SEXP threadCount, SEXP limitL) {
    auto body = [&]() -> SEXP {
        Matrix<double> signals, dictionary, weights;
        swig::asDoubleMatrix(X, 1, signals);
        swig::asDoubleMatrix(D, 2, dictionary);
        swig::asDoubleMatrix(W, 3, weights);
        const int slots = swig::asIntScalar(L, 4);
        const double bound = swig::asDoubleScalar(constraint, 5);
        const constraint_type form =
            static_cast<constraint_type>(swig::asMode(mode, 6));
        const bool nonNegative = swig::asBoolScalar(positive, 7);
        const int threads = swig::asIntScalar(threadCount, 8);
        const bool limit = swig::asBoolScalar(limitL, 9);

        std::unique_ptr<SpMatrix<double>> codes(_lassoWeighted<double>(
            &signals, &dictionary, &weights, slots, bound, form, nonNegative,
            threads, limit));
        swig::outputIndex = 0;
        return swig::sparseOutput(*codes);
    };
    return swig::runBinding("swig_lassoWeighted", body);
}
