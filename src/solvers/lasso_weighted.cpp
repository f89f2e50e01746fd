#include "solvers/lasso_weighted.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The tests of the signals and their weights, chunk by chunk: 1 for a
// signal that is not finite, 2 for a weight that is not positive and
// finite, 3 for weights of one signal more than 1e12 apart.
template <typename T>
class WeightedInputs : public solvers::ChunkCheck {
public:
    WeightedInputs(const Matrix<T>& X, const Matrix<T>& W)
        : finite(X, 1), W(W) {}
    int test(int first, int count) const override {
        if (finite.test(first, count)) return 1;
        const int K = W.m();
        const T* w = W.values + static_cast<std::size_t>(K) * first;
        const std::size_t entries = static_cast<std::size_t>(K) * count;
        for (std::size_t k = 0; k < entries; ++k)
            if (!(w[k] > 0 && std::isfinite(w[k]))) return 2;
        for (int c = 0; K > 0 && c < count; ++c) {
            const T* col = w + static_cast<std::size_t>(K) * c;
            const T* lo = std::min_element(col, col + K);
            const T* hi = std::max_element(col, col + K);
            if (*lo < T(1e-12) * *hi) return 3;
        }
        return 0;
    }

private:
    const solvers::FiniteColumns<T> finite;
    const Matrix<T>& W;
};

}  // namespace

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
    // X and the weights are tested chunk by chunk as the loop reads them (D,
    // small, before), in the order of the messages: a fault of X first, then
    // of D, then a weight that is not positive and finite, then weights of
    // a signal too far apart. Weights divide the correlations: zero,
    // negative or non-finite ones would turn them into infinities or NaN.
    // The core follows the correlations divided by the weights; beyond a
    // ratio of about 1e16 between weights of one signal the rounding of the
    // heavy ones swamps the light ones.
    const WeightedInputs<T> inputs(*X, *W);
    if (!lasso_impl::allFinite(*D)) {
        if (!lasso_impl::allFinite(*X, threadCount))
            throw "lassoWeighted : X contains non-finite values";
        throw "lassoWeighted : D contains non-finite values";
    }
    lassoWeight(*X, *D, *W, *codes, L, constraint, mode, positive, threadCount,
                levels, &inputs);
    switch (inputs.failed(M)) {
    case 1: throw "lassoWeighted : X contains non-finite values";
    case 2: throw "lassoWeighted : weights W must be positive and finite";
    case 3:
        throw "lassoWeighted : weights W must be at least 1e-12 times the "
              "largest weight of their column";
    default: break;
    }
    return codes.release();
}

template SpMatrix<double>* _lassoWeighted<double>(
    Matrix<double>*, Matrix<double>*, Matrix<double>*, int, double,
    constraint_type, bool, int, bool, const lasso_impl::LevelSet<double>*);
