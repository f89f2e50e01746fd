// _TARVO_photonBlocks: R's road to the block statistics of the photon noise
// fit. The image is read in place; the result is list(mean, noise, texture,
// low, high, ends, clipped, levels): per block (8 x 8, every 4 pixels,
// counted down first) its mean, noise variance, texture energy and pixels at
// the image's smallest and largest value; then c(smallest, largest, pixels
// at each, those of them with a neighbour off it), whether each end is
// clipped (held by at least the share `pile` of the pixels, scattered), and
// a 2-row matrix of the quantiles `probs` of the pixels off the clipped ends
// (row 1) and off the clipped high end alone (row 2).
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
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 8));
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
    SEXP clipped = Rf_allocVector(LGLSXP, 2);
    SET_VECTOR_ELT(out, 6, clipped);
    LOGICAL(clipped)[0] = b->clipLow;
    LOGICAL(clipped)[1] = b->clipHigh;
    const int q = static_cast<int>(b->levels.size());
    SEXP levels = Rf_allocMatrix(REALSXP, 2, q);
    SET_VECTOR_ELT(out, 7, levels);
    for (int k = 0; k < q; ++k) {
        REAL(levels)[2 * k] = b->levels[static_cast<std::size_t>(k)];
        REAL(levels)[2 * k + 1] = b->levelsLowKept[static_cast<std::size_t>(k)];
    }
    SEXP names = Rf_allocVector(STRSXP, 8);
    Rf_setAttrib(out, R_NamesSymbol, names);
    const char* labels[8] = {"mean", "noise", "texture", "low", "high", "ends", "clipped", "levels"};
    for (int k = 0; k < 8; ++k) SET_STRING_ELT(names, k, Rf_mkChar(labels[k]));
    UNPROTECT(1);
    return out;
}

}  // namespace

extern "C" SEXP _TARVO_photonBlocks(SEXP img, SEXP probs, SEXP pile, SEXP threadCount,
                                    SEXP sample) {
    auto body = [&]() -> SEXP {
        Matrix<double> image;
        swig::asDoubleMatrix(img, 1, image);
        Vector<double> p;
        swig::asDoubleVector(probs, 2, p);
        const double share = swig::asDoubleScalar(pile, 3);
        const int threads = swig::asIntScalar(threadCount, 4);
        const double spread = swig::asDoubleScalar(sample, 5);
        if (!(spread >= 0) || !std::isfinite(spread))
            throw swig::BindingError("%s: 'sample' must be a finite number >= 0", kName);
        std::vector<double> levels;
        for (int k = 0; k < p.n(); ++k) {
            if (!(p[k] >= 0 && p[k] <= 1))
                throw swig::BindingError("%s: 'probs' must lie in [0, 1]", kName);
            levels.push_back(p[k]);
        }
        if (!(share >= 0 && share <= 1))
            throw swig::BindingError("%s: 'pile' must lie in [0, 1]", kName);
        if (image.m() < image::kPhotonBlock || image.n() < image::kPhotonBlock)
            throw swig::BindingError("%s: blocks of %d x %d pixels do not fit in the %d x %d image",
                                     kName, image::kPhotonBlock, image::kPhotonBlock,
                                     image.m(), image.n());
        const std::size_t count = static_cast<std::size_t>(image.m()) * image.n();
        for (std::size_t i = 0; i < count; ++i)
            if (!std::isfinite(image.values[i]))
                throw swig::BindingError("%s: 'img' must hold finite values", kName);
        image::PhotonBlocks b = image::photonBlocks(image.values, image.m(), image.n(), levels,
                                                    share, threads == NA_INTEGER ? 1 : threads,
                                                    static_cast<long long>(spread));
        return swig::unwindProtected(buildBlocks, &b);
    };
    return swig::runBinding(kName, body);
}
