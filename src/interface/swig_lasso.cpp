// swig_lassoD and swig_lassoQq: R's road to the two lasso entries. Argument
// numbers in the messages are those of the entries' parameter lists, where
// the path output counts (3 for _lassoD, 4 for _lassoQq).
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "solvers/lasso.h"
#include "solvers/phase_times.h"

#include <memory>

namespace {

// The scalar arguments after the matrices and the path output, which both
// entries take in the same order; first is the number of returnPath.
struct LassoScalars {
    // Converts args[k] as argument first + k, so args must hold eleven values in this order. With
    // first = 4, a bad args[7] is reported as argument 11. The converters throw BindingError, so
    // construct this only inside a body run by runBinding.
    LassoScalars(SEXP const* args, int first)
        : returnPath(swig::asBoolScalar(args[0], first)),
          L(swig::asIntScalar(args[1], first + 1)),
          constraint(swig::asDoubleScalar(args[2], first + 2)),
          lambda2(swig::asDoubleScalar(args[3], first + 3)),
          mode(static_cast<constraint_type>(swig::asMode(args[4], first + 4))),
          positive(swig::asBoolScalar(args[5], first + 5)),
          leastSquares(swig::asBoolScalar(args[6], first + 6)),
          threadCount(swig::asIntScalar(args[7], first + 7)),
          maxPathLength(swig::asIntScalar(args[8], first + 8)),
          limitL(swig::asBoolScalar(args[9], first + 9)),
          useCholesky(swig::asBoolScalar(args[10], first + 10)) {}
    // An NA flag reads as true, here and in the other bool members.
    bool returnPath;
    // NA, NaN or a double outside the int range arrives as NA_INTEGER; nothing here filters it
    // out.
    int L;
    double constraint;
    double lambda2;
    constraint_type mode;
    bool positive;
    bool leastSquares;
    int threadCount;
    int maxPathLength;
    bool limitL;
    bool useCholesky;
};

}  // namespace

// The work sits in a lambda so that the matrices and results are destroyed before runBinding
// raises an R error, whose jump would skip their destructors.
extern "C" SEXP swig_lassoD(SEXP X, SEXP D, SEXP returnPath, SEXP L,
                            SEXP constraint, SEXP lambda2, SEXP mode,
                            SEXP positive, SEXP leastSquares, SEXP threadCount,
                            SEXP maxPathLength, SEXP limitL, SEXP useCholesky) {
    auto body = [&]() -> SEXP {
        solvers::PhaseTimes phases("swig_lassoD");
        Matrix<double> signals, dictionary;
        // Both matrices borrow R's storage, so nothing is copied and X and D must outlive the
        // solve.
        swig::asDoubleMatrix(X, 1, signals);
        swig::asDoubleMatrix(D, 2, dictionary);
        const SEXP scalars[] = {returnPath,   L,           constraint,
                                lambda2,      mode,        positive,
                                leastSquares, threadCount, maxPathLength,
                                limitL,       useCholesky};
        // returnPath is number 4 because X, D and the path output take 1 to 3; useCholesky is then
        // 14.
        const LassoScalars s(scalars, 4);

        phases.mark("inputs");
        // If this is still null after the solve, the second element of the R list stays NULL.
        Matrix<double>* pathOut = nullptr;
        std::unique_ptr<SpMatrix<double>> codes(_lassoD<double>(
            &signals, &dictionary, &pathOut, s.returnPath, s.L, s.constraint,
            s.lambda2, s.mode, s.positive, s.leastSquares, s.threadCount,
            s.maxPathLength, s.limitL, s.useCholesky));
        // Takes ownership before any R allocation, since solverOutput can throw and the path would
        // then leak.
        std::unique_ptr<Matrix<double>> path(pathOut);
        phases.mark("solve");
        // appendOutput advances the index before storing, so starting from 0 puts the path in
        // element 1, after the sparse list in element 0.
        swig::outputIndex = 0;
        SEXP out = swig::solverOutput(*codes, path.get(), 3, s.threadCount);
        phases.mark("output");
        return out;
    };
    return swig::runBinding("swig_lassoD", body);
}

// Follows the same steps as swig_lassoD, with Q and q passed in place of the dictionary.
extern "C" SEXP swig_lassoQq(SEXP X, SEXP Q, SEXP q, SEXP returnPath, SEXP L,
                             SEXP constraint, SEXP lambda2, SEXP mode,
                             SEXP positive, SEXP leastSquares, SEXP threadCount,
                             SEXP maxPathLength, SEXP limitL,
                             SEXP useCholesky) {
    auto body = [&]() -> SEXP {
        solvers::PhaseTimes phases("swig_lassoQq");
        Matrix<double> signals, gram, correlations;
        swig::asDoubleMatrix(X, 1, signals);
        swig::asDoubleMatrix(Q, 2, gram);
        swig::asDoubleMatrix(q, 3, correlations);
        const SEXP scalars[] = {returnPath,   L,           constraint,
                                lambda2,      mode,        positive,
                                leastSquares, threadCount, maxPathLength,
                                limitL,       useCholesky};
        // The third matrix shifts the scalars by one: the path output is 4, returnPath 5 and
        // threadCount 12.
        const LassoScalars s(scalars, 5);

        phases.mark("inputs");
        Matrix<double>* pathOut = nullptr;
        std::unique_ptr<SpMatrix<double>> codes(_lassoQq<double>(
            &signals, &gram, &correlations, &pathOut, s.returnPath, s.L,
            s.constraint, s.lambda2, s.mode, s.positive, s.leastSquares,
            s.threadCount, s.maxPathLength, s.limitL, s.useCholesky));
        std::unique_ptr<Matrix<double>> path(pathOut);
        phases.mark("solve");
        swig::outputIndex = 0;
        // The entries are copied into R vectors, so codes and path can be freed when the body
        // returns.
        SEXP out = swig::solverOutput(*codes, path.get(), 4, s.threadCount);
        phases.mark("output");
        return out;
    };
    return swig::runBinding("swig_lassoQq", body);
}
