// swig_lassoMask and swig_lassoWeighted: R's road to the masked and the
// weighted lasso. Neither entry has a path, so both return the sparse result
// list itself. Argument numbers are those of the entries' parameter lists.
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "solvers/lasso_mask.h"
#include "solvers/lasso_weighted.h"

#include <memory>

extern "C" SEXP swig_lassoMask(SEXP X, SEXP D, SEXP B, SEXP L, SEXP constraint,
                               SEXP lambda2, SEXP mode, SEXP positive,
                               SEXP threadCount, SEXP limitL) {
    auto body = [&]() -> SEXP {
        Matrix<double> signals, dictionary;
        Matrix<bool> mask;  // an owned copy of the logical matrix
        swig::asDoubleMatrix(X, 1, signals);
        swig::asDoubleMatrix(D, 2, dictionary);
        swig::asBoolMatrix(B, 3, mask);
        const int slots = swig::asIntScalar(L, 4);
        const double bound = swig::asDoubleScalar(constraint, 5);
        const double ridge = swig::asDoubleScalar(lambda2, 6);
        const constraint_type form =
            static_cast<constraint_type>(swig::asMode(mode, 7));
        const bool nonNegative = swig::asBoolScalar(positive, 8);
        const int threads = swig::asIntScalar(threadCount, 9);
        const bool limit = swig::asBoolScalar(limitL, 10);

        std::unique_ptr<SpMatrix<double>> codes(
            _lassoMask<double>(&signals, &dictionary, &mask, slots, bound,
                               ridge, form, nonNegative, threads, limit));
        swig::outputIndex = 0;
        return swig::sparseOutput(*codes);
    };
    return swig::runBinding("swig_lassoMask", body);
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
