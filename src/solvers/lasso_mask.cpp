/*
 * Validates the arguments of a masked lasso, then hands them to the driver and returns its codes.
 * Shapes are checked first, because the scan of X and the driver index B by the dimensions of X.
 * Failures are thrown as string literals, so a handler must catch const char*.
 */
#include "solvers/lasso_mask.h"

#include <memory>

template <typename T>
SpMatrix<T>* _lassoMask(Matrix<T>* X, Matrix<T>* D, Matrix<bool>* B, int L,
                        T constraint, T lambda2, constraint_type mode,
                        bool positive, int threadCount, bool limitL,
                        const lasso_impl::LevelSet<T>* levels) {
    // Owns the result until the release at the end, so a throw from a check or the driver does not
    // leak it.
    std::unique_ptr<SpMatrix<T> > codes(new SpMatrix<T>());
    const int n = X->m();
    const int M = X->n();
    const int K = D->n();
    if (D->m() != n) throw "lassoMask : incompatible matrix dimensions";
    // The driver reads n rows of each of the first M mask columns.
    if (B->m() != n || B->n() < M)
        throw "lassoMask : the mask B must have the rows of X and at least "
              "its columns";
    const lasso_impl::ConstraintMessages messages = {
        "lassoMask : mode must be 0, 1 or 2", "lassoMask : constraint is NaN",
        "lassoMask : an l1 bound (mode 0) must not be negative"};
    lasso_impl::checkConstraint(mode, constraint, messages);
    lasso_impl::checkLevels(
        levels, mode, M, "lassoMask : levels are levels of the penalty (mode 2)",
        "lassoMask : levels must be finite, >= 0 and decreasing");
    if (!lasso_impl::allFinite(*D))
        throw "lassoMask : D contains non-finite values";
    // Missing entries are never read, so they may hold anything (NA
    // included); observed ones must be finite.
    const long long entries = static_cast<long long>(n) * M;
    const T* x = X->values;
    const bool* b = B->values;
    // One flat index serves both arrays because B has n rows like X; with n = 3, k = 4 is row 1 of
    // column 1 in each. The mask is tested first, so the short circuit keeps unobserved values
    // unread.
    if (!solvers::allOf(entries, threadCount, [x, b](long long k) {
            return !b[k] || std::isfinite(x[k]);
        }))
        throw "lassoMask : X contains non-finite observed values";
    L = lasso_impl::settleL(L, n, K, mode, constraint, lambda2, positive,
                            limitL);
    lasso_mask(*X, *D, *codes, *B, L, constraint, lambda2, mode, positive,
               threadCount, levels);
    return codes.release();
}

// Pairs with the extern template in the header, which stops including files from instantiating the
// double version themselves.
template SpMatrix<double>* _lassoMask<double>(
    Matrix<double>*, Matrix<double>*, Matrix<bool>*, int, double, double,
    constraint_type, bool, int, bool, const lasso_impl::LevelSet<double>*);
