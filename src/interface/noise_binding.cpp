// _TARVO_noiseLevel: R's road to the noise level estimate of a grey image.
// The image is read in place; the result is list(sigma, patches, rounds,
// eigenvalues, clipped, excluded) for the estimate's own covariance, the
// clipped values left out (NA where none) and the patches they took out.
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "image/noise_level.h"

#include <cmath>
#include <cstring>

namespace {

const char* const kName = "noiseLevel";

SEXP buildEstimate(void* data) {
    const image::NoiseEstimate* e = static_cast<const image::NoiseEstimate*>(data);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 6));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(e->sigma));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(static_cast<double>(e->patches)));
    SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(e->rounds));
    SEXP values = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(e->eigen.size()));
    SET_VECTOR_ELT(out, 3, values);
    if (!e->eigen.empty())
        std::memcpy(REAL(values), e->eigen.data(), e->eigen.size() * sizeof(double));
    SEXP clipped = Rf_allocVector(REALSXP, 2);
    SET_VECTOR_ELT(out, 4, clipped);
    REAL(clipped)[0] = std::isnan(e->lower) ? NA_REAL : e->lower;
    REAL(clipped)[1] = std::isnan(e->upper) ? NA_REAL : e->upper;
    SET_VECTOR_ELT(out, 5, Rf_ScalarReal(static_cast<double>(e->excluded)));
    SEXP names = Rf_allocVector(STRSXP, 6);
    Rf_setAttrib(out, R_NamesSymbol, names);
    SET_STRING_ELT(names, 0, Rf_mkChar("sigma"));
    SET_STRING_ELT(names, 1, Rf_mkChar("patches"));
    SET_STRING_ELT(names, 2, Rf_mkChar("rounds"));
    SET_STRING_ELT(names, 3, Rf_mkChar("eigenvalues"));
    SET_STRING_ELT(names, 4, Rf_mkChar("clipped"));
    SET_STRING_ELT(names, 5, Rf_mkChar("excluded"));
    UNPROTECT(1);
    return out;
}

}  // namespace

extern "C" SEXP _TARVO_noiseLevel(SEXP img, SEXP size, SEXP step,
                                  SEXP part, SEXP bounds,
                                  SEXP rounds, SEXP fewest,
                                  SEXP threadCount, SEXP channel) {
    auto body = [&]() -> SEXP {
        Matrix<double> image;
        // A matrix, or channel `channel` (from 0) of a rows x cols x k array
        // of doubles, read in place.
        const int at = swig::asIntScalar(channel, 9);
        SEXP dims = Rf_getAttrib(img, R_DimSymbol);
        if (at >= 0 && TYPEOF(img) == REALSXP && Rf_length(dims) == 3) {
            const int* d = INTEGER(dims);
            if (at >= d[2])
                throw swig::BindingError("%s: 'channel' must be below %d", kName, d[2]);
            image.setData(REAL(img) + static_cast<std::size_t>(at) * d[0] * d[1], d[0], d[1]);
        } else {
            swig::asDoubleMatrix(img, 1, image);
        }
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
        // The cross products of each half, about size^4 / 4 values, are held
        // per chunk of patches: past this side they would take gigabytes.
        if (s.size > image::kLargestNoiseSize)
            throw swig::BindingError("%s: 'size' must be at most %d", kName,
                                     image::kLargestNoiseSize);
        if (parts.n() != s.size * s.size)
            throw swig::BindingError("%s: 'part' must hold size * size values", kName);
        for (int k = 0; k < parts.n(); ++k) {
            const double v = parts[k];
            if (!(v == 0 || v == 1 || v == 2 || v == 3))
                throw swig::BindingError("%s: 'part' must hold 0, 1, 2 or 3", kName);
            s.part.push_back(static_cast<int>(v));
        }
        // The two texture bounds, the share of pixels that makes a clipped
        // end, the margin kept from it and the fewest patches an estimate
        // may rest on; then the patches of the spread sample (0: every
        // patch).
        if (limits.n() != 6)
            throw swig::BindingError("%s: 'bounds' must hold six values", kName);
        for (int k = 0; k < 6; ++k)
            if (!(limits[k] >= 0) || !std::isfinite(limits[k]))
                throw swig::BindingError("%s: 'bounds' must be finite numbers >= 0", kName);
        s.boundA = limits[0];
        s.boundB = limits[1];
        s.pile = limits[2];
        s.margin = limits[3];
        s.least = static_cast<long long>(limits[4]);
        s.sample = static_cast<long long>(limits[5]);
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
