// _TARVO_nonlocalBand and _TARVO_wienerBand: R's road to the two stages of
// the native non-local denoising of one band of reference columns. R passes
// the whole image, the guides the groups are matched on, and for the first
// stage the dictionary with its Gram matrix, for the second the first
// stage's estimate; the result is the band's weighted sums of estimates and
// of weights over the pixel columns the band touches, and the first of
// those columns.
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "interface/image_binding.h"
#include "image/nonlocal_pass.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {


struct BandResult {
    int rows, cols, firstCol;
    const double* num;
    const double* den;
};

SEXP buildBand(void* data) {
    const BandResult* r = static_cast<const BandResult*>(data);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    const std::size_t count =
        static_cast<std::size_t>(r->rows) * static_cast<std::size_t>(r->cols);
    SEXP num = Rf_allocMatrix(REALSXP, r->rows, r->cols);
    SET_VECTOR_ELT(out, 0, num);
    if (count > 0) std::memcpy(REAL(num), r->num, count * sizeof(double));
    SEXP den = Rf_allocMatrix(REALSXP, r->rows, r->cols);
    SET_VECTOR_ELT(out, 1, den);
    if (count > 0) std::memcpy(REAL(den), r->den, count * sizeof(double));
    SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(r->firstCol + 1));
    UNPROTECT(1);
    return out;
}

// The band (first reference column, 1-based, and count) within the
// reference columns of an image of `cols` columns.
void checkBand(const Vector<int>& refs, const std::vector<int>& refCols,
               const char* name) {
    if (refs.n() != 2 || refs[0] == NA_INTEGER || refs[1] == NA_INTEGER ||
        refs[0] < 1 || refs[1] < 1 ||
        static_cast<long long>(refs[0]) - 1 + refs[1] > static_cast<long long>(refCols.size()))
        throw swig::BindingError("%s: 'band' must give the first of the %d reference columns and a count that stays within them", name, static_cast<int>(refCols.size()));
}

void checkSettings(const Vector<double>& s, int count, const char* name) {
    if (s.n() != count)
        throw swig::BindingError("%s: 'settings' must hold %d numbers", name, count);
    for (int k = 0; k < count; ++k)
        if (!std::isfinite(s[k]) || s[k] < 0)
            throw swig::BindingError("%s: every value of 'settings' must be a finite number >= 0", name);
}

// Setting k, checked finite and >= 0, as an int: a whole number that fits
// one (casting a larger double is undefined).
int wholeSetting(const Vector<double>& s, int k, const char* what, const char* name) {
    if (s[k] != std::floor(s[k]) || s[k] > INT_MAX)
        throw swig::BindingError("%s: the %s in 'settings' must be a whole number that fits an int, not %g", name, what, s[k]);
    return static_cast<int>(s[k]);
}

// The passes hold the cosine matrices of every group size up to maxGroup,
// maxGroup^3 / 3 numbers: 256 keeps them within 50 MB a set.
void checkGeometry(int a, int b, int refStep, int radius, int maxGroup,
                   const Matrix<double>& image, const char* name) {
    if (a < 1 || b < 1 || refStep < 1 || maxGroup < 1 || a > 64 || b > 64 ||
        radius > 1000 || maxGroup > 256)
        throw swig::BindingError("%s: the patch size, reference step and group size must be at least 1 (and of sensible size)", name);
    if (image.m() < a || image.n() < b)
        throw swig::BindingError("%s: the patches do not fit in the %d x %d image", name, image.m(), image.n());
}

void checkSameSize(const Matrix<double>& image, const Matrix<double>& other,
                   const char* what, const char* name) {
    if (other.m() != image.m() || other.n() != image.n())
        throw swig::BindingError("%s: '%s' must have the size of 'img'", name, what);
}

// The settings both stages share (a, b, refStep, radius, maxGroup,
// threshold), read into p and checked against the image.
template <typename Params>
void readGeometry(const Vector<double>& s, const Matrix<double>& image,
                  const char* name, Params& p) {
    p.a = wholeSetting(s, 0, "patch height", name);
    p.b = wholeSetting(s, 1, "patch width", name);
    p.refStep = wholeSetting(s, 2, "reference step", name);
    p.radius = wholeSetting(s, 3, "window radius", name);
    p.maxGroup = wholeSetting(s, 4, "group size", name);
    p.threshold = s[5];
    checkGeometry(p.a, p.b, p.refStep, p.radius, p.maxGroup, image, name);
}

// The pixel columns a band of reference columns reaches, its window
// included, after checking the band.
struct BandExtent {
    int firstCol, lastCol;
    std::size_t cells;
};

BandExtent bandExtent(int b, int refStep, int radius,
                      const Matrix<double>& image, const Vector<int>& refs,
                      const char* name) {
    const std::vector<int> refCols = image::referenceCorners(image.n(), b, refStep);
    checkBand(refs, refCols, name);
    BandExtent e;
    image::bandColumns(radius, b, image.n(), refCols, refs[0] - 1, refs[1],
                       &e.firstCol, &e.lastCol);
    e.cells = static_cast<std::size_t>(image.m()) *
              static_cast<std::size_t>(e.lastCol - e.firstCol + 1);
    return e;
}

}  // namespace

// settings: a, b, refStep, radius, maxGroup, threshold, eps, L,
// meanThreshold, epsEach; band: first reference column (1-based) and count.
extern "C" SEXP _TARVO_nonlocalBand(SEXP img, SEXP guide, SEXP D, SEXP gram,
                                    SEXP settings, SEXP band,
                                    SEXP threadCount) {
    const char* const kName = "nonlocalBand";
    auto body = [&]() -> SEXP {
        Matrix<double> image, pilot, atoms, products;
        swig::asDoubleMatrix(img, 1, image);
        swig::asDoubleMatrix(guide, 2, pilot);
        swig::asDoubleMatrix(D, 3, atoms);
        swig::asDoubleMatrix(gram, 4, products);
        Vector<double> s;
        swig::asDoubleVector(settings, 5, s);
        Vector<int> refs;
        swig::asIntVector(band, 6, refs);
        const int threads = imagebind::wholeScalar(threadCount, 7, kName, "threadCount");

        checkSettings(s, 10, kName);
        image::NonlocalParams p;
        readGeometry(s, image, kName, p);
        p.eps = s[6];
        p.L = wholeSetting(s, 7, "number of atoms", kName);
        p.meanThreshold = s[8];
        p.epsEach = s[9];
        if (p.L < 1 || p.L > 4096)
            throw swig::BindingError("%s: 'L' must be at least 1", kName);
        checkSameSize(image, pilot, "guide", kName);
        const long long n = static_cast<long long>(p.a) * p.b;
        if (atoms.m() != n)
            throw swig::BindingError("%s: 'D' must have a * b = %lld rows, not %d", kName, n, atoms.m());
        if (atoms.n() < 1)
            throw swig::BindingError("%s: 'D' must have at least one atom", kName);
        if (products.m() != atoms.n() || products.n() != atoms.n())
            throw swig::BindingError("%s: 'gram' must be %d x %d, D'D", kName, atoms.n(), atoms.n());
        if (!imagebind::gramMatches(atoms, products))
            throw swig::BindingError("%s: 'gram' is not D'D of the atoms 'D' given", kName);
        const BandExtent e = bandExtent(p.b, p.refStep, p.radius, image, refs, kName);
        std::vector<double> num(e.cells), den(e.cells);
        image::nonlocalBand(image.values, pilot.values, image.m(), image.n(), p,
                            atoms, products.values, refs[0] - 1, refs[1],
                            threads, num.data(), den.data());
        BandResult result = {image.m(), e.lastCol - e.firstCol + 1, e.firstCol,
                             num.data(), den.data()};
        return swig::unwindProtected(buildBand, &result);
    };
    return swig::runBinding(kName, body);
}

// settings: a, b, refStep, radius, maxGroup, threshold, mix, then the noise
// level of each channel; img and pilot hold that many images of the guides'
// size side by side (rows x channels * cols), every one filtered in the
// groups matched once on the guides. band as above; the sums come back side
// by side the same way.
extern "C" SEXP _TARVO_wienerBand(SEXP img, SEXP pilot, SEXP guide,
                                  SEXP noisyGuide, SEXP settings, SEXP band,
                                  SEXP threadCount) {
    const char* const kName = "wienerBand";
    auto body = [&]() -> SEXP {
        Matrix<double> image, first, matched, noisy;
        swig::asDoubleMatrix(img, 1, image);
        swig::asDoubleMatrix(pilot, 2, first);
        swig::asDoubleMatrix(guide, 3, matched);
        swig::asDoubleMatrix(noisyGuide, 4, noisy);
        Vector<double> s;
        swig::asDoubleVector(settings, 5, s);
        Vector<int> refs;
        swig::asIntVector(band, 6, refs);
        const int threads = imagebind::wholeScalar(threadCount, 7, kName, "threadCount");

        if (s.n() < 8)
            throw swig::BindingError("%s: 'settings' must hold 7 numbers and a noise level per channel", kName);
        checkSettings(s, s.n(), kName);
        image::WienerParams p;
        readGeometry(s, matched, kName, p);
        p.mix = s[6];
        p.sigma.assign(s.data() + 7, s.data() + s.n());
        const long long channels = static_cast<long long>(p.sigma.size());
        if (matched.n() < 1 || image.m() != matched.m() ||
            image.n() != channels * matched.n())
            throw swig::BindingError("%s: 'img' must hold %lld images of the size of 'guide', one per noise level in 'settings'", kName, channels);
        checkSameSize(image, first, "pilot", kName);
        checkSameSize(matched, noisy, "noisyGuide", kName);
        const BandExtent e = bandExtent(p.b, p.refStep, p.radius, matched, refs, kName);
        const std::size_t cells = e.cells * static_cast<std::size_t>(channels);
        std::vector<double> num(cells), den(cells);
        image::wienerBand(image.values, first.values, matched.values, noisy.values,
                          matched.m(), matched.n(), p, refs[0] - 1, refs[1], threads,
                          num.data(), den.data());
        BandResult result = {image.m(),
                             static_cast<int>(channels) * (e.lastCol - e.firstCol + 1),
                             e.firstCol, num.data(), den.data()};
        return swig::unwindProtected(buildBand, &result);
    };
    return swig::runBinding(kName, body);
}
