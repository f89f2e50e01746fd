// _TARVO_photonBlocks: R's road to the block statistics of the photon noise
// fit. The image is read in place; the result is list(mean, noise, texture,
// low, high, ends): per block (8 x 8, every 4 pixels, counted down first)
// its mean, noise variance, texture energy and pixels at the image's
// smallest and largest value; then c(smallest, largest, pixels at each,
// those of them with a neighbour off it).
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "image/photon_fit.h"

#include <cmath>
#include <cstring>

namespace {

const char* const kName = "photonBlocks";

SEXP buildBlocks(void* data) {
    const image::PhotonBlocks* b = static_cast<const image::PhotonBlocks*>(data);
    const R_xlen_t n = static_cast<R_xlen_t>(b->mean.size());
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 6));
    const std::vector<double>* reals[3] = {&b->mean, &b->noise, &b->texture};
    for (int k = 0; k < 3; ++k) {
        SEXP v = Rf_allocVector(REALSXP, n);
        SET_VECTOR_ELT(out, k, v);
        if (n) std::memcpy(REAL(v), reals[k]->data(), static_cast<std::size_t>(n) * sizeof(double));
    }
    const std::vector<int>* ints[2] = {&b->atLow, &b->atHigh};
    for (int k = 0; k < 2; ++k) {
        SEXP v = Rf_allocVector(INTSXP, n);
        SET_VECTOR_ELT(out, 3 + k, v);
        if (n) std::memcpy(INTEGER(v), ints[k]->data(), static_cast<std::size_t>(n) * sizeof(int));
    }
    SEXP ends = Rf_allocVector(REALSXP, 6);
    SET_VECTOR_ELT(out, 5, ends);
    const double e[6] = {b->low, b->high, b->countLow, b->countHigh, b->edgeLow, b->edgeHigh};
    std::memcpy(REAL(ends), e, sizeof e);
    SEXP names = Rf_allocVector(STRSXP, 6);
    Rf_setAttrib(out, R_NamesSymbol, names);
    const char* labels[6] = {"mean", "noise", "texture", "low", "high", "ends"};
    for (int k = 0; k < 6; ++k) SET_STRING_ELT(names, k, Rf_mkChar(labels[k]));
    UNPROTECT(1);
    return out;
}

}  // namespace

extern "C" SEXP _TARVO_photonBlocks(SEXP img, SEXP threadCount) {
    auto body = [&]() -> SEXP {
        Matrix<double> image;
        swig::asDoubleMatrix(img, 1, image);
        const int threads = swig::asIntScalar(threadCount, 2);
        if (image.m() < image::kPhotonBlock || image.n() < image::kPhotonBlock)
            throw swig::BindingError("%s: blocks of %d x %d pixels do not fit in the %d x %d image",
                                     kName, image::kPhotonBlock, image::kPhotonBlock,
                                     image.m(), image.n());
        const std::size_t count = static_cast<std::size_t>(image.m()) * image.n();
        for (std::size_t i = 0; i < count; ++i)
            if (!std::isfinite(image.values[i]))
                throw swig::BindingError("%s: 'img' must hold finite values", kName);
        image::PhotonBlocks b = image::photonBlocks(image.values, image.m(), image.n(),
                                                    threads == NA_INTEGER ? 1 : threads);
        return swig::unwindProtected(buildBlocks, &b);
    };
    return swig::runBinding(kName, body);
}
