#include "solvers/lasso.h"

#include <climits>
#include <memory>

namespace {

// Both entries check, after the dimensions, the mode and the constraint, and
// that the data hold no NaN or infinities (they would come back as
// non-finite coefficients).
const lasso_impl::ConstraintMessages constraintMessages = {
    "lasso : mode must be 0, 1 or 2", "lasso : constraint is NaN",
    "lasso : an l1 bound (mode 0) must not be negative"};

// Levels: the penalised form, the Gram-inverse family, valid values.
template <typename T>
void checkLevelRun(const lasso_impl::LevelSet<T>* levels,
                   constraint_type mode, int M, bool factorised) {
    if (!levels) return;
    if (factorised)
        throw "lasso : levels are solved by the Gram-inverse family only";
    lasso_impl::checkLevels(levels, mode, M,
                            "lasso : levels are levels of the penalty (mode 2)",
                            "lasso : levels must be finite, >= 0 and decreasing");
}

// Settles the slot limit and the step limit, then runs the chosen family
// through solve(codes, pathMatrix, pathLength, limit), limit the settled L.
// The step limit plus one is maxPathLength, or 4 L (L after its own default,
// before the caps) when that is 1 or less, the way the cores read such a
// value; computed in 64 bits. The path has that many columns, zero past the
// last step taken.
template <typename T, typename Solve>
SpMatrix<T>* runLasso(Matrix<T>** path, bool returnPath, int L, int n, int K,
                      T constraint, T lambda2, constraint_type mode,
                      bool positive, int maxPathLength, bool limitL,
                      Solve solve) {
    if (L < 0) L = K;
    const long long columns = maxPathLength > 1 ? maxPathLength : 4LL * L;
    L = lasso_impl::settleL(L, n, K, mode, constraint, lambda2, positive,
                            limitL);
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
    solve(*codes, pathMatrix.get(), pathLength, L);
    *path = pathMatrix.release();
    return codes.release();
}

}  // namespace

template <typename T>
SpMatrix<T>* _lassoD(Matrix<T>* X, Matrix<T>* D, Matrix<T>** path,
                     bool returnPath, int L, T constraint, T lambda2,
                     constraint_type mode, bool positive, bool leastSquares,
                     int threadCount, int maxPathLength, bool limitL,
                     bool useCholesky,
                     const lasso_impl::LevelSet<T>* levels) {
    *path = nullptr;
    const int n = X->m();
    const int K = D->n();
    if (D->m() != n) throw "lasso : incompatible matrix dimensions";
    lasso_impl::checkConstraint(mode, constraint, constraintMessages);
    checkLevelRun(levels, mode, X->n(), leastSquares || useCholesky);
    // X is tested chunk by chunk as the loop reads it (D, small, before);
    // a fault of X is reported before one of D.
    const solvers::FiniteColumns<T> finiteX(*X, 1);
    if (!lasso_impl::allFinite(*D)) {
        if (!lasso_impl::allFinite(*X, threadCount))
            throw "lasso : X contains non-finite values";
        throw "lasso : D contains non-finite values";
    }

    return runLasso<T>(path, returnPath, L, n, K, constraint, lambda2, mode,
                       positive, maxPathLength, limitL,
                       [&](SpMatrix<T>& codes, Matrix<T>* p, int pathLength,
                           int limit) {
        if (leastSquares || useCholesky)
            lasso(*X, *D, codes, limit, constraint, lambda2, mode, positive,
                  leastSquares, threadCount, p, pathLength, &finiteX);
        else
            lasso2(*X, *D, codes, limit, constraint, lambda2, mode, positive,
                   threadCount, p, pathLength, levels, &finiteX);
        if (finiteX.failed(X->n())) throw "lasso : X contains non-finite values";
    });
}

template <typename T>
SpMatrix<T>* _lassoQq(Matrix<T>* X, Matrix<T>* Q, Matrix<T>* q,
                      Matrix<T>** path, bool returnPath, int L, T constraint,
                      T lambda2, constraint_type mode, bool positive,
                      bool leastSquares, int threadCount, int maxPathLength,
                      bool limitL, bool useCholesky,
                      const lasso_impl::LevelSet<T>* levels) {
    *path = nullptr;
    const int n = X->m();
    const int M = X->n();
    const int K = Q->m();
    if (Q->n() != K) throw "lasso : Q must be square";
    if (q->n() != M || q->m() != K)
        throw "lasso : incompatible matrix dimensions";
    lasso_impl::checkConstraint(mode, constraint, constraintMessages);
    checkLevelRun(levels, mode, M, leastSquares || useCholesky);
    if (!lasso_impl::allFinite(*X, threadCount)) throw "lasso : X contains non-finite values";
    if (!lasso_impl::allFinite(*Q)) throw "lasso : Q contains non-finite values";
    // q is tested chunk by chunk as the loop reads it.
    const solvers::FiniteColumns<T> finiteQ(*q, 1);
    // X with no rows: the squared norms of the signals are not known. No
    // stop then depends on the residual, and a bound on it cannot be met.
    const bool unknownNorms = n == 0 && K > 0;
    if (unknownNorms && mode == CONSTRAINT_L2_ERROR)
        throw "lasso : a residual bound (mode 1) needs the squared norms of "
              "the signals, but X has no rows";

    // Q and q are used as given: no ridge here.
    return runLasso<T>(path, returnPath, L, n, K, constraint, lambda2, mode,
                       positive, maxPathLength, limitL,
                       [&](SpMatrix<T>& codes, Matrix<T>* p, int pathLength,
                           int limit) {
        const Data<T>& signals = *X;
        if (leastSquares || useCholesky)
            lasso(signals, *Q, *q, codes, limit, constraint, mode, positive,
                  leastSquares, threadCount, p, pathLength, unknownNorms,
                  &finiteQ);
        else
            lasso2(signals, *Q, *q, codes, limit, constraint, mode, positive,
                   threadCount, p, pathLength, unknownNorms, levels, &finiteQ);
        if (finiteQ.failed(M)) throw "lasso : q contains non-finite values";
    });
}

template SpMatrix<double>* _lassoD<double>(
    Matrix<double>*, Matrix<double>*, Matrix<double>**, bool, int, double,
    double, constraint_type, bool, bool, int, int, bool, bool,
    const lasso_impl::LevelSet<double>*);
template SpMatrix<double>* _lassoQq<double>(
    Matrix<double>*, Matrix<double>*, Matrix<double>*, Matrix<double>**, bool,
    int, double, double, constraint_type, bool, bool, int, int, bool, bool,
    const lasso_impl::LevelSet<double>*);
