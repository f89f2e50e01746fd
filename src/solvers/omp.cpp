/*
 * Checks the problem sizes and stopping values, fills in neutral values for those not given, and
 * runs the omp driver; both results stay locally owned until it returns, so a throw leaks neither
 * and leaves *path null.
 */
#include "solvers/omp.h"

#include <memory>

namespace {

// A supplied stopping value applies to every signal when it is single, and
// is per signal otherwise; a shorter list would be read past its end.
bool holdsValues(int count, int M) { return count == 1 || (count > 1 && count >= M); }

}  // namespace

SpMatrix<double>* _omp(Matrix<double>* X, Matrix<double>* D,
                       Matrix<double>** path, bool returnPath, bool givenL,
                       Vector<int>* L, bool givenEps, Vector<double>* eps,
                       bool givenLambda, Vector<double>* lambda,
                       int threadCount) {
    *path = nullptr;
    std::unique_ptr<SpMatrix<double>> codes(new SpMatrix<double>());
    const int n = X->m();
    const int M = X->n();
    const int K = D->n();
    if (n != D->m()) throw "omp : incompatible matrix dimensions";
    if (!givenL && !givenEps && !givenLambda)
        throw "omp : You should either provide L, eps or lambda";
    // An empty list is refused even with no signals, since the driver reads L[0] before looking at
    // M.
    if (givenL && !holdsValues(L->n(), M))
        throw "omp : L must hold one value or one per signal";
    if (givenEps && !holdsValues(eps->n(), M))
        throw "omp : eps must hold one value or one per signal";
    if (givenLambda && !holdsValues(lambda->n(), M))
        throw "omp : lambda must hold one value or one per signal";

    const int defaultL = std::min(n, K);
    std::unique_ptr<Matrix<double>> pathMatrix;
    if (returnPath) {
        // min(n, K) columns whatever L says.
        pathMatrix.reset(new Matrix<double>(K, defaultL));
        // The pursuit clears only columns it may fill, and none if signal 0 stops at once: with L
        // = 3 and min(n, K) = 64, columns 3 to 63 rely on these zeros.
        pathMatrix->setZeros();
    }
    // As lambda, 0 never stops the pursuit, because 2 * lambda > delta^2 cannot hold.
    const double zero = 0;
    omp(*X, *D, *codes, givenL ? L->values : &defaultL,
        givenEps ? eps->values : &zero, givenLambda ? lambda->values : &zero,
        givenL && L->n() > 1, givenEps && eps->n() > 1,
        givenLambda && lambda->n() > 1, threadCount, pathMatrix.get());
    *path = pathMatrix.release();
    return codes.release();
}
