// The masked lasso with the mask read from the signals themselves: an entry
// is observed when it is not NA or NaN. The same as swig_lassoMask given
// !is.na(X), without that logical matrix of X's size ever being made in R;
// the solver's own boolean copy of the mask is the only one. Argument
// numbers in the messages are those of swig_lassoMask's parameter list,
// without the mask (number 3 there).
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "solvers/lasso_mask.h"

#include <cmath>
#include <cstddef>
#include <memory>

extern "C" SEXP _TARVO_lassoMaskObserved(SEXP X, SEXP D, SEXP L,
                                         SEXP constraint, SEXP lambda2,
                                         SEXP mode, SEXP positive,
                                         SEXP threadCount, SEXP limitL) {
    auto body = [&]() -> SEXP {
        Matrix<double> signals, dictionary;
        swig::asDoubleMatrix(X, 1, signals);
        swig::asDoubleMatrix(D, 2, dictionary);
        const int slots = swig::asIntScalar(L, 4);
        const double bound = swig::asDoubleScalar(constraint, 5);
        const double ridge = swig::asDoubleScalar(lambda2, 6);
        const constraint_type form =
            static_cast<constraint_type>(swig::asMode(mode, 7));
        const bool nonNegative = swig::asBoolScalar(positive, 8);
        const int threads = swig::asIntScalar(threadCount, 9);
        const bool limit = swig::asBoolScalar(limitL, 10);

        Matrix<bool> mask;
        mask.resize(signals.m(), signals.n(), false);
        const std::size_t count = static_cast<std::size_t>(signals.m()) *
                                  static_cast<std::size_t>(signals.n());
        for (std::size_t k = 0; k < count; ++k)
            mask.values[k] = !std::isnan(signals.values[k]);

        std::unique_ptr<SpMatrix<double>> codes(
            _lassoMask<double>(&signals, &dictionary, &mask, slots, bound,
                               ridge, form, nonNegative, threads, limit));
        swig::outputIndex = 0;
        return swig::sparseOutput(*codes);
    };
    return swig::runBinding("lassoMaskObserved", body);
}
