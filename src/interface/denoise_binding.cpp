// _TARVO_denoiseBand: R's road to the native OMP denoising of one band of an
// image. R passes the whole image and the band's patch grid, so no band is
// copied on the way in; the result is the band's sums of rebuilt patches.
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "interface/image_binding.h"
#include "image/denoise_pass.h"

#include <climits>
#include <cmath>
#include <vector>

namespace {

const char* const kName = "denoiseBand";

}  // namespace

extern "C" SEXP _TARVO_denoiseBand(SEXP img, SEXP D, SEXP gram, SEXP a,
                                   SEXP b, SEXP step, SEXP band, SEXP eps,
                                   SEXP threadCount) {
    // The conversions and checks all run inside this lambda, which does nothing until
    // swig::runBinding receives it at the end. The checks are ordered so that each one may rely on
    // those before it.
    auto body = [&]() -> SEXP {
        Matrix<double> image, atoms, products;
        swig::asDoubleMatrix(img, 1, image);
        swig::asDoubleMatrix(D, 2, atoms);
        swig::asDoubleMatrix(gram, 3, products);
        image::Band g;
        g.a = imagebind::wholeScalar(a, 4, kName, "a");
        g.b = imagebind::wholeScalar(b, 5, kName, "b");
        g.step = imagebind::wholeScalar(step, 6, kName, "step");
        Vector<int> corner;
        swig::asIntVector(band, 7, corner);
        const double bound = swig::asDoubleScalar(eps, 8);
        const int threads = imagebind::wholeScalar(threadCount, 9, kName, "threadCount");

        if (g.a == NA_INTEGER || g.a < 1 || g.b == NA_INTEGER || g.b < 1)
            throw swig::BindingError("%s: the patch size 'a' x 'b' must be at least 1 x 1", kName);
        if (g.step == NA_INTEGER || g.step < 1)
            throw swig::BindingError("%s: 'step' must be at least 1", kName);
        // Formed in 64 bits, since a and b are bounded only from below here. Once it equals the
        // int atoms.m(), the patch length is known to fit an int.
        const long long n = static_cast<long long>(g.a) * g.b;
        if (atoms.m() != n)
            throw swig::BindingError("%s: 'D' must have a * b = %lld rows, not %d", kName, n, atoms.m());
        if (atoms.n() < 1)
            throw swig::BindingError("%s: 'D' must have at least one atom", kName);
        // An empty 'gram' asks for the Gram columns to be computed as needed.
        const bool held = products.m() != 0 || products.n() != 0;
        // One nonzero dimension is enough to count as held, so a 0 x 5 'gram' is refused here and
        // not mistaken for the empty one.
        if (held && (products.m() != atoms.n() || products.n() != atoms.n()))
            throw swig::BindingError("%s: 'gram' must be %d x %d, D'D, or 0 x 0", kName, atoms.n(), atoms.n());
        // Has to follow the size check: gramMatches reads K x K values from 'gram', taking K from
        // the atoms.
        if (held && !imagebind::gramMatches(atoms, products))
            throw swig::BindingError("%s: 'gram' is not D'D of the atoms 'D' given", kName);
        // The length comes first because the loop below reads corner[0] to corner[3].
        if (corner.n() != 4)
            throw swig::BindingError("%s: 'band' must hold 4 integers (first row, first column, patches down, patches across)", kName);
        for (int k = 0; k < 4; ++k)
            if (corner[k] == NA_INTEGER || corner[k] < 1)
                throw swig::BindingError("%s: every value of 'band' must be at least 1", kName);
        // The finiteness test also turns away NA and NaN, which would pass a plain comparison with
        // 0.
        if (!std::isfinite(bound) || bound < 0)
            throw swig::BindingError("%s: 'eps' must be a finite number >= 0", kName);
        // R counts rows and columns from 1, the pass from 0; the two patch counts need no shift.
        g.firstRow = corner[0] - 1;
        g.firstCol = corner[1] - 1;
        g.rowCount = corner[2];
        g.colCount = corner[3];
        // The band must lie inside the image; sizes in 64 bits, as the
        // products may pass int.
        const long long lastRow = g.firstRow + static_cast<long long>(g.rowCount - 1) * g.step + g.a;
        // This is one past the last column touched: firstCol 2, colCount 3, step 4 and b 8 give 2
        // + 8 + 8 = 18, which just fits an image of 18 columns. Hence the test is for greater
        // than, not for equal.
        const long long lastCol = g.firstCol + static_cast<long long>(g.colCount - 1) * g.step + g.b;
        if (lastRow > image.m() || lastCol > image.n())
            throw swig::BindingError("%s: the band reaches past the %d x %d image", kName, image.m(), image.n());
        const long long patches = static_cast<long long>(g.rowCount) * g.colCount;
        if (patches > INT_MAX)
            throw swig::BindingError("%s: the band holds more than %d patches", kName, INT_MAX);

        // The vector starts at zero and has the same height and width as the matrix built from it
        // below.
        std::vector<double> sums(static_cast<std::size_t>(g.height()) *
                                 static_cast<std::size_t>(g.width()));
        image::denoiseBand(image.values, image.m(), g, atoms,
                           held ? products.values : nullptr,
                           bound, threads, sums.data());
        // The result only borrows the pointer, so sums must stay alive until buildMatrix has
        // copied it.
        imagebind::MatrixResult result = {g.height(), g.width(), sums.data()};
        // An R allocation that fails leaves by a long jump, which would skip the destructors of
        // the vectors and matrices here; the matrix is therefore built in a separate function run
        // through swig::unwindProtected.
        return swig::unwindProtected(imagebind::buildMatrix, &result);
    };
    return swig::runBinding(kName, body);
}
