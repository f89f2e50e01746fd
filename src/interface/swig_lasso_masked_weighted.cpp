// swig_lassoMask and swig_lassoWeighted: R's road to the masked and the
// weighted lasso, and _TARVO_lassoMaskObserved, the masked lasso with its
// mask read from the signals. No entry has a path, so each returns the
// sparse result list itself. Argument numbers are those of the entries'
// parameter lists.
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "solvers/lasso_mask.h"
#include "solvers/lasso_weighted.h"
#include "solvers/phase_times.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace {

// mask := the entries of signals that are not NA or NaN, by up to
// threadCount threads.
void observedMask(const Matrix<double>& signals, Matrix<bool>& mask,
                  int threadCount) {
    mask.resize(signals.m(), signals.n(), false);
    const double* x = signals.values;
    bool* b = mask.values;
    solvers::forEachBlock(
        static_cast<long long>(signals.m()) * signals.n(), threadCount,
        [x, b](long long begin, long long end) {
            for (long long k = begin; k < end; ++k) b[k] = !std::isnan(x[k]);
        });
}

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
    solvers::PhaseTimes phases("maskedCodes");
    swig::outputIndex = 0;
    SEXP out = swig::sparseOutput(*codes, threads);
    phases.mark("output");
    return out;
}

}  // namespace

extern "C" SEXP swig_lassoMask(SEXP X, SEXP D, SEXP B, SEXP L, SEXP constraint,
                               SEXP lambda2, SEXP mode, SEXP positive,
                               SEXP threadCount, SEXP limitL) {
    auto body = [&]() -> SEXP {
        Matrix<double> signals, dictionary;
        solvers::PhaseTimes phases("swig_lassoMask");
        Matrix<bool> mask;  // an owned copy of the logical matrix
        swig::asDoubleMatrix(X, 1, signals);
        swig::asDoubleMatrix(D, 2, dictionary);
        // The mask is copied by the threads the solve will use.
        swig::asBoolMatrix(B, 3, mask, swig::asIntScalar(threadCount, 9));
        phases.mark("inputs");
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
        observedMask(signals, mask, swig::asIntScalar(threadCount, 9));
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
        solvers::PhaseTimes phases("swig_lassoWeighted");
        swig::outputIndex = 0;
        SEXP out = swig::sparseOutput(*codes, threads);
        phases.mark("output");
        return out;
    };
    return swig::runBinding("swig_lassoWeighted", body);
}

namespace {

// The codes of every level as an R list of sparse result lists; a level
// with no result (no slot to solve) gets the empty 0 x 0 matrix.
struct LevelResults {
    const std::vector<std::unique_ptr<SpMatrix<double>>>* codes;
    int count;
    int threadCount;
};

SEXP levelList(void* data) {
    const LevelResults& r = *static_cast<const LevelResults*>(data);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, r.count));
    const SpMatrix<double> empty;
    for (int l = 0; l < r.count; ++l) {
        const bool made = l < static_cast<int>(r.codes->size());
        SET_VECTOR_ELT(out, l,
                       swig::sparseResultList(made ? *(*r.codes)[l] : empty,
                                              r.threadCount));
    }
    UNPROTECT(1);
    return out;
}

}  // namespace

// The penalised lasso at several levels, or at one level per signal, in one
// homotopy per signal: routine names the solver ("lassoD", "lassoQq",
// "lassoMask", "lassoMaskObserved" or "lassoWeighted"), args is the list of
// that binding's own arguments (its constraint is not read), and levels is
// a double matrix with one row per level, in decreasing order, and one
// column for every signal or a single column for all. The result is a list
// of sparse result lists, one per level.
extern "C" SEXP _TARVO_lassoLevels(SEXP routine, SEXP args, SEXP levels) {
    auto body = [&]() -> SEXP {
        if (TYPEOF(routine) != STRSXP || Rf_length(routine) != 1)
            throw swig::BindingError("Expected the name of a lasso routine");
        const std::string name = CHAR(STRING_ELT(routine, 0));
        if (TYPEOF(args) != VECSXP)
            throw swig::BindingError("Expected a list of arguments");
        const int given = Rf_length(args);
        auto need = [&](int n) {
            if (given != n)
                throw swig::BindingError("%s takes %d arguments, not %d",
                                         name.c_str(), n, given);
        };
        auto arg = [&](int k) { return VECTOR_ELT(args, k); };
        Matrix<double> grid;
        swig::asDoubleMatrix(levels, 3, grid);
        const int count = grid.m();
        if (count < 1) throw swig::BindingError("Expected at least one level");
        std::vector<std::unique_ptr<SpMatrix<double>>> codes;
        lasso_impl::LevelSet<double> levelSet = {grid.values, count,
                                              grid.n() > 1 ? count : 0,
                                              &codes};
        auto checkColumns = [&](int M) {
            if (grid.n() != 1 && grid.n() != M)
                throw swig::BindingError(
                    "Expected one column of levels, or one per signal (%d), "
                    "not %d", M, grid.n());
        };

        Matrix<double> signals, dictionary, third;
        Matrix<bool> mask;
        std::unique_ptr<SpMatrix<double>> result;
        int outputThreads = 1;
        if (name == "lassoD" || name == "lassoQq") {
            const bool gram = name == "lassoQq";
            need(gram ? 14 : 13);
            swig::asDoubleMatrix(arg(0), 1, signals);
            swig::asDoubleMatrix(arg(1), 2, dictionary);
            if (gram) swig::asDoubleMatrix(arg(2), 3, third);
            const int o = gram ? 3 : 2;  // returnPath
            const int num = gram ? 5 : 4;
            const int L = swig::asIntScalar(arg(o + 1), num + 1);
            const double lambda2 = swig::asDoubleScalar(arg(o + 3), num + 3);
            const constraint_type mode =
                static_cast<constraint_type>(swig::asMode(arg(o + 4), num + 4));
            const bool positive = swig::asBoolScalar(arg(o + 5), num + 5);
            const bool leastSquares = swig::asBoolScalar(arg(o + 6), num + 6);
            const int threads = swig::asIntScalar(arg(o + 7), num + 7);
            outputThreads = threads;
            const int steps = swig::asIntScalar(arg(o + 8), num + 8);
            const bool limitL = swig::asBoolScalar(arg(o + 9), num + 9);
            const bool cholesky = swig::asBoolScalar(arg(o + 10), num + 10);
            checkColumns(signals.n());
            const double top = grid.values[0];
            Matrix<double>* path = nullptr;
            if (gram)
                result.reset(_lassoQq<double>(
                    &signals, &dictionary, &third, &path, false, L, top,
                    lambda2, mode, positive, leastSquares, threads, steps,
                    limitL, cholesky, &levelSet));
            else
                result.reset(_lassoD<double>(
                    &signals, &dictionary, &path, false, L, top, lambda2, mode,
                    positive, leastSquares, threads, steps, limitL, cholesky,
                    &levelSet));
            delete path;
        } else if (name == "lassoMask" || name == "lassoMaskObserved") {
            const bool observed = name == "lassoMaskObserved";
            need(observed ? 9 : 10);
            swig::asDoubleMatrix(arg(0), 1, signals);
            swig::asDoubleMatrix(arg(1), 2, dictionary);
            const int o = observed ? 2 : 3;
            const int threads = swig::asIntScalar(arg(o + 5), 9);
            outputThreads = threads;
            if (observed)
                observedMask(signals, mask, threads);
            else
                swig::asBoolMatrix(arg(2), 3, mask, threads);
            const int L = swig::asIntScalar(arg(o), 4);
            const double lambda2 = swig::asDoubleScalar(arg(o + 2), 6);
            const constraint_type mode =
                static_cast<constraint_type>(swig::asMode(arg(o + 3), 7));
            const bool positive = swig::asBoolScalar(arg(o + 4), 8);
            const bool limitL = swig::asBoolScalar(arg(o + 6), 10);
            checkColumns(signals.n());
            result.reset(_lassoMask<double>(&signals, &dictionary, &mask, L,
                                            grid.values[0], lambda2, mode,
                                            positive, threads, limitL, &levelSet));
        } else if (name == "lassoWeighted") {
            need(9);
            swig::asDoubleMatrix(arg(0), 1, signals);
            swig::asDoubleMatrix(arg(1), 2, dictionary);
            swig::asDoubleMatrix(arg(2), 3, third);
            const int L = swig::asIntScalar(arg(3), 4);
            const constraint_type mode =
                static_cast<constraint_type>(swig::asMode(arg(5), 6));
            const bool positive = swig::asBoolScalar(arg(6), 7);
            const int threads = swig::asIntScalar(arg(7), 8);
            outputThreads = threads;
            const bool limitL = swig::asBoolScalar(arg(8), 9);
            checkColumns(signals.n());
            result.reset(_lassoWeighted<double>(
                &signals, &dictionary, &third, L, grid.values[0], mode,
                positive, threads, limitL, &levelSet));
        } else {
            throw swig::BindingError("Unknown lasso routine %s", name.c_str());
        }
        swig::outputIndex = 0;
        LevelResults results = {&codes, count, outputThreads};
        return swig::unwindProtected(levelList, &results);
    };
    return swig::runBinding("lassoLevels", body);
}
