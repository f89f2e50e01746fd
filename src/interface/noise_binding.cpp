// _TARVO_noiseLevel: R's road to the noise level estimate of a grey image.
// The image is read in place; the result is list(sigma, patches, rounds,
// eigenvalues) for the estimate's own covariance.
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "image/noise_level.h"

#include <cmath>
#include <cstring>

namespace {

const char* const kName = "noiseLevel";

SEXP buildEstimate(void* data) {
    const image::NoiseEstimate* e = static_cast<const image::NoiseEstimate*>(data);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(e->sigma));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(static_cast<double>(e->patches)));
    SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(e->rounds));
    SEXP values = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(e->eigen.size()));
    SET_VECTOR_ELT(out, 3, values);
    if (!e->eigen.empty())
        std::memcpy(REAL(values), e->eigen.data(), e->eigen.size() * sizeof(double));
    SEXP names = Rf_allocVector(STRSXP, 4);
    Rf_setAttrib(out, R_NamesSymbol, names);
    SET_STRING_ELT(names, 0, Rf_mkChar("sigma"));
    SET_STRING_ELT(names, 1, Rf_mkChar("patches"));
    SET_STRING_ELT(names, 2, Rf_mkChar("rounds"));
    SET_STRING_ELT(names, 3, Rf_mkChar("eigenvalues"));
    UNPROTECT(1);
    return out;
}

}  // namespace

extern "C" SEXP _TARVO_noiseLevel(SEXP img, SEXP size, SEXP step,
                                  SEXP part, SEXP bounds,
                                  SEXP rounds, SEXP fewest,
                                  SEXP threadCount) {
    auto body = [&]() -> SEXP {
        Matrix<double> image;
        swig::asDoubleMatrix(img, 1, image);
        image::NoiseSettings s;
        s.size = swig::asIntScalar(size, 2);
        s.step = swig::asIntScalar(step, 3);
        Vector<double> parts, limits;
        swig::asDoubleVector(part, 4, parts);
        swig::asDoubleVector(bounds, 5, limits);
        s.rounds = swig::asIntScalar(rounds, 6);
        const double few = swig::asDoubleScalar(fewest, 7);
        s.threads = swig::asIntScalar(threadCount, 8);
        if (s.size == NA_INTEGER || s.size < 1)
            throw swig::BindingError("%s: 'size' must be at least 1", kName);
        if (s.step == NA_INTEGER || s.step < 1)
            throw swig::BindingError("%s: 'step' must be at least 1", kName);
        if (s.size > image.m() || s.size > image.n())
            throw swig::BindingError("%s: patches of %d x %d pixels do not fit in the %d x %d image",
                                     kName, s.size, s.size, image.m(), image.n());
        // n x n cross products are held per chunk; a side past 1024 pixels
        // would overflow their count.
        if (s.size > 1024)
            throw swig::BindingError("%s: 'size' must be at most 1024", kName);
        if (parts.n() != s.size * s.size)
            throw swig::BindingError("%s: 'part' must hold size * size values", kName);
        for (int k = 0; k < parts.n(); ++k) {
            const double v = parts[k];
            if (!(v == 0 || v == 1 || v == 2 || v == 3))
                throw swig::BindingError("%s: 'part' must hold 0, 1, 2 or 3", kName);
            s.part.push_back(static_cast<int>(v));
        }
        if (limits.n() != 2)
            throw swig::BindingError("%s: 'bounds' must hold two values", kName);
        for (int k = 0; k < 2; ++k)
            if (!(limits[k] >= 0) || std::isnan(limits[k]))
                throw swig::BindingError("%s: 'bounds' must be numbers >= 0", kName);
        s.boundA = limits[0];
        s.boundB = limits[1];
        if (s.rounds == NA_INTEGER || s.rounds < 0)
            throw swig::BindingError("%s: 'rounds' must be at least 0", kName);
        if (!std::isfinite(few) || few < 0)
            throw swig::BindingError("%s: 'fewest' must be a finite number >= 0", kName);
        s.fewest = static_cast<long long>(few);
        image::NoiseEstimate e = image::noiseLevel(image.values, image.m(), image.n(), s);
        return swig::unwindProtected(buildEstimate, &e);
    };
    return swig::runBinding(kName, body);
}
