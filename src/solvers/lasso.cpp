#include "solvers/lasso.h"

#include <climits>
#include <memory>

namespace {

// Checks shared by both entries, after the dimensions: a mode the cores know,
// a comparable constraint, and data without NaN or infinities (they would
// come back as non-finite coefficients).
template <typename T>
void checkValues(constraint_type mode, T constraint) {
    if (!lasso_impl::knownMode(mode))
        throw "lasso : mode must be 0, 1 or 2";
    if (std::isnan(constraint)) throw "lasso : constraint is NaN";
}

// Path columns: maxPathLength, or 4 L when it is 1 or less (the cores read
// such a value the same way), computed in 64 bits.
long long pathColumns(int maxPathLength, int L) {
    return maxPathLength > 1 ? maxPathLength : 4LL * L;
}

// Settles the path and the step limit handed to the cores, and runs the
// chosen family through solve(pathMatrix, pathLength).
template <typename T, typename Solve>
SpMatrix<T>* runLasso(Matrix<T>** path, bool returnPath, long long columns,
                      int K, Solve solve) {
    if (returnPath && columns > INT_MAX)
        throw "lasso : the path would have more columns than a matrix can hold";
    std::unique_ptr<SpMatrix<T> > codes(new SpMatrix<T>());
    std::unique_ptr<Matrix<T> > pathMatrix;
    if (returnPath) {
        pathMatrix.reset(new Matrix<T>(K, static_cast<int>(columns)));
        pathMatrix->setZeros();
    }
    const int pathLength =
        columns > INT_MAX ? INT_MAX : static_cast<int>(columns);
    solve(*codes, pathMatrix.get(), pathLength);
    *path = pathMatrix.release();
    return codes.release();
}

}  // namespace

template <typename T>
SpMatrix<T>* _lassoD(Matrix<T>* X, Matrix<T>* D, Matrix<T>** path,
                     bool returnPath, int L, T constraint, T lambda2,
                     constraint_type mode, bool positive, bool leastSquares,
                     int threadCount, int maxPathLength, bool limitL,
                     bool useCholesky) {
    *path = nullptr;
    const int n = X->m();
    const int K = D->n();
    if (D->m() != n) throw "lasso : incompatible matrix dimensions";
    checkValues(mode, constraint);
    if (!lasso_impl::allFinite(*X)) throw "lasso : X contains non-finite values";
    if (!lasso_impl::allFinite(*D)) throw "lasso : D contains non-finite values";

    if (L < 0) L = K;
    const long long columns = pathColumns(maxPathLength, L);
    L = lasso_impl::settleL(L, n, K, mode, constraint, lambda2, positive,
                            limitL);
    return runLasso<T>(path, returnPath, columns, K,
                       [&](SpMatrix<T>& codes, Matrix<T>* p, int pathLength) {
        if (leastSquares || useCholesky)
            lasso(*X, *D, codes, L, constraint, lambda2, mode, positive,
                  leastSquares, threadCount, p, pathLength);
        else
            lasso2(*X, *D, codes, L, constraint, lambda2, mode, positive,
                   threadCount, p, pathLength);
    });
}

template <typename T>
SpMatrix<T>* _lassoQq(Matrix<T>* X, Matrix<T>* Q, Matrix<T>* q,
                      Matrix<T>** path, bool returnPath, int L, T constraint,
                      T lambda2, constraint_type mode, bool positive,
                      bool leastSquares, int threadCount, int maxPathLength,
                      bool limitL, bool useCholesky) {
    *path = nullptr;
    const int n = X->m();
    const int M = X->n();
    const int K = Q->m();
    if (Q->n() != K) throw "lasso : Q must be square";
    if (q->n() != M || q->m() != K)
        throw "lasso : incompatible matrix dimensions";
    checkValues(mode, constraint);
    if (!lasso_impl::allFinite(*X)) throw "lasso : X contains non-finite values";
    if (!lasso_impl::allFinite(*Q)) throw "lasso : Q contains non-finite values";
    if (!lasso_impl::allFinite(*q)) throw "lasso : q contains non-finite values";

    if (L < 0) L = K;
    const long long columns = pathColumns(maxPathLength, L);
    L = lasso_impl::settleL(L, n, K, mode, constraint, lambda2, positive,
                            limitL);
    // Q and q are used as given: no ridge here.
    return runLasso<T>(path, returnPath, columns, K,
                       [&](SpMatrix<T>& codes, Matrix<T>* p, int pathLength) {
        const Data<T>& signals = *X;
        if (leastSquares || useCholesky)
            lasso(signals, *Q, *q, codes, L, constraint, mode, positive,
                  leastSquares, threadCount, p, pathLength);
        else
            lasso2(signals, *Q, *q, codes, L, constraint, mode, positive,
                   threadCount, p, pathLength);
    });
}

template SpMatrix<double>* _lassoD<double>(
    Matrix<double>*, Matrix<double>*, Matrix<double>**, bool, int, double,
    double, constraint_type, bool, bool, int, int, bool, bool);
template SpMatrix<double>* _lassoQq<double>(
    Matrix<double>*, Matrix<double>*, Matrix<double>*, Matrix<double>**, bool,
    int, double, double, constraint_type, bool, bool, int, int, bool, bool);
