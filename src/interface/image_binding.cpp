// Checks and the result shared by the native image passes' bindings.
#include "interface/image_binding.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace imagebind {

// The matrix is returned unprotected: a caller that allocates again must first protect it or store
// it in a protected object.
SEXP buildMatrix(void* data) {
    const MatrixResult* r = static_cast<const MatrixResult*>(data);
    SEXP out = Rf_allocMatrix(REALSXP, r->rows, r->cols);
    const std::size_t count =
        static_cast<std::size_t>(r->rows) * static_cast<std::size_t>(r->cols);
    // An empty result may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0) std::memcpy(REAL(out), r->values, count * sizeof(double));
    return out;
}

int wholeScalar(SEXP value, int argNum, const char* routine, const char* name) {
    if (TYPEOF(value) == REALSXP && XLENGTH(value) == 1) {
        const double v = REAL(value)[0];
        // NA, NaN and infinities are not judged here but go on to swig::asIntScalar.
        if (std::isfinite(v) && v != std::floor(v))
            throw swig::BindingError("%s: '%s' must be a whole number, not %g", routine, name, v);
    }
    return swig::asIntScalar(value, argNum);
}

// Expects gram to be K x K with K at least 1; the caller checks both, as no size is tested here.
bool gramMatches(const Matrix<double>& atoms, const Matrix<double>& gram) {
    const int n = atoms.m();
    const int K = atoms.n();
    const std::size_t nK = static_cast<std::size_t>(n) * K;
    for (std::size_t p = 0; p < nK; ++p)
        if (!std::isfinite(atoms.values[p])) return true;
    const std::size_t KK = static_cast<std::size_t>(K) * K;
    for (std::size_t p = 0; p < KK; ++p)
        if (!std::isfinite(gram.values[p])) return false;
    auto col = [&](int j) { return atoms.values + static_cast<std::size_t>(j) * n; };
    auto dot = [&](int i, int j) {
        double s = 0;
        for (int r = 0; r < n; ++r) s += col(i)[r] * col(j)[r];
        return s;
    };
    auto entry = [&](int i, int j) { return gram.values[i + static_cast<std::size_t>(j) * K]; };
    std::vector<double> sq(static_cast<std::size_t>(K));
    for (int k = 0; k < K; ++k) sq[k] = dot(k, k);
    auto close = [&](int i, int j, double v) {
        // The tolerance scales with the lengths of the two atoms: squared lengths 4 and 9 give
        // 1e-8 * 6 = 6e-8, so rescaling the dictionary doesn't change the verdict.
        return std::fabs(entry(i, j) - v) <= 1e-8 * std::sqrt(sq[i] * sq[j]) + 1e-300;
    };
    for (int k = 0; k < K; ++k)
        if (!close(k, k, sq[k])) return false;
    // Each product is compared with both mirrored entries, so the first and last rows are covered
    // as well as the columns. With K = 1 both ends are column 0 and the work is merely repeated.
    const int ends[2] = {0, K - 1};
    for (int e = 0; e < 2; ++e)
        for (int i = 0; i < K; ++i)
            if (!close(i, ends[e], dot(i, ends[e])) || !close(ends[e], i, dot(i, ends[e])))
                return false;
    return true;
}

}  // namespace imagebind
