// swig_omp: R's road to the OMP entry. Argument numbers in the messages are
// those of _omp's parameter list, where the path output is number 3.
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "solvers/omp.h"
#include "solvers/phase_times.h"

#include <memory>

// Each of L, eps and lambda is converted whether or not its given flag is true, so a caller that
// leaves one out must still pass a value the conversion accepts; the flag goes to _omp beside it.
extern "C" SEXP swig_omp(SEXP X, SEXP D, SEXP returnPath, SEXP givenL, SEXP L,
                         SEXP givenEps, SEXP eps, SEXP givenLambda, SEXP lambda,
                         SEXP threadCount) {
    auto body = [&]() -> SEXP {
        solvers::PhaseTimes phases("swig_omp");
        Matrix<double> signals, dictionary;
        swig::asDoubleMatrix(X, 1, signals);
        swig::asDoubleMatrix(D, 2, dictionary);
        const bool wantPath = swig::asBoolScalar(returnPath, 4);
        const bool hasL = swig::asBoolScalar(givenL, 5);
        Vector<int> atomLimits;
        swig::asIntVector(L, 6, atomLimits);
        const bool hasEps = swig::asBoolScalar(givenEps, 7);
        Vector<double> residualLimits;
        swig::asDoubleVector(eps, 8, residualLimits);
        const bool hasLambda = swig::asBoolScalar(givenLambda, 9);
        Vector<double> prices;
        swig::asDoubleVector(lambda, 10, prices);
        const int threads = swig::asIntScalar(threadCount, 11);

        phases.mark("inputs");
        // Starts null so that, if _omp sets no path, the owner made from it below is empty and
        // solverOutput receives a null path.
        Matrix<double>* pathOut = nullptr;
        std::unique_ptr<SpMatrix<double>> codes(
            _omp(&signals, &dictionary, &pathOut, wantPath, hasL, &atomLimits,
                 hasEps, &residualLimits, hasLambda, &prices, threads));
        // Takes ownership of the raw pointer, so the path matrix is deleted when the lambda ends,
        // after solverOutput has read it.
        std::unique_ptr<Matrix<double>> path(pathOut);
        phases.mark("solve");
        // The index outlives this call, so it is reset before the output is built.
        swig::outputIndex = 0;
        SEXP out = swig::solverOutput(*codes, path.get(), 3, threads);
        phases.mark("output");
        return out;
    };
    return swig::runBinding("swig_omp", body);
}
