#include "solvers/lasso_weighted.h"

#include <algorithm>
#include <memory>

template <typename T>
SpMatrix<T>* _lassoWeighted(Matrix<T>* X, Matrix<T>* D, Matrix<T>* W, int L,
                            T constraint, constraint_type mode, bool positive,
                            int threadCount, bool limitL,
                            const lasso_impl::LevelSet<T>* levels) {
    std::unique_ptr<SpMatrix<T> > codes(new SpMatrix<T>());
    const int n = X->m();
    const int M = X->n();
    const int K = D->n();
    if (D->m() != n) throw "lassoWeighted : incompatible matrix dimensions";
    if (L < 0) L = K;
    if (limitL && L > n) L = n;
    if (W->m() != K || W->n() != M)
        throw "lassoWeighted : inconsistent dimensions of matrix W";
    if (limitL && L > K) L = K;
    const lasso_impl::ConstraintMessages messages = {
        "lassoWeighted : mode must be 0, 1 or 2",
        "lassoWeighted : constraint is NaN",
        "lassoWeighted : an l1 bound (mode 0) must not be negative"};
    lasso_impl::checkConstraint(mode, constraint, messages);
    lasso_impl::checkLevels(
        levels, mode, M,
        "lassoWeighted : levels are levels of the penalty (mode 2)",
        "lassoWeighted : levels must be finite, >= 0 and decreasing");
    if (!lasso_impl::allFinite(*X, threadCount))
        throw "lassoWeighted : X contains non-finite values";
    if (!lasso_impl::allFinite(*D))
        throw "lassoWeighted : D contains non-finite values";
    // Weights divide the correlations: zero, negative or non-finite ones
    // would turn them into infinities or NaN.
    const T* weights = W->values;
    const long long count = static_cast<long long>(K) * M;
    if (!solvers::allOf(count, threadCount, [weights](long long k) {
            return weights[k] > 0 && std::isfinite(weights[k]);
        }))
        throw "lassoWeighted : weights W must be positive and finite";
    // The core follows the correlations divided by the weights; beyond a
    // ratio of about 1e16 between weights of one signal the rounding of the
    // heavy ones swamps the light ones.
    if (K > 0 && !solvers::allOf(M, threadCount, [weights, K](long long i) {
            const T* w = weights + linalg_impl::colOffset(static_cast<int>(i), K);
            const T* lo = std::min_element(w, w + K);
            const T* hi = std::max_element(w, w + K);
            return !(*lo < T(1e-12) * *hi);
        }, solvers::kPassBlock / K + 1))
        throw "lassoWeighted : weights W must be at least 1e-12 times the "
              "largest weight of their column";

    lassoWeight(*X, *D, *W, *codes, L, constraint, mode, positive, threadCount,
                levels);
    return codes.release();
}

template SpMatrix<double>* _lassoWeighted<double>(
    Matrix<double>*, Matrix<double>*, Matrix<double>*, int, double,
    constraint_type, bool, int, bool, const lasso_impl::LevelSet<double>*);
