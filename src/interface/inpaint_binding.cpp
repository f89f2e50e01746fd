// _TARVO_inpaintRound: R's road to one native round of inpainting over the
// whole image (inpaint_pass.h). R runs the rounds one call each, so that it
// can show progress between them. _TARVO_biharmonicFill: the first fill by
// conjugate gradients, preconditioned by the diagonal or by multigrid
// (biharmonic_fill.h), stopped by Ctrl-C.
#include "interface/swig_binding.h"
#include "interface/routines.h"
#include "interface/image_binding.h"
#include "image/inpaint_pass.h"
#include "image/biharmonic_fill.h"

#include <cmath>
#include <vector>

namespace {

const char* const kName = "inpaintRound";

}  // namespace

// Arguments are converted first and their values checked next, so the pass and the later
// comparisons run on sizes already known to agree. The number given to each conversion is the
// argument's position in this signature, counted from 1.
extern "C" SEXP _TARVO_inpaintRound(SEXP img, SEXP missing, SEXP D, SEXP gram,
                                    SEXP a, SEXP b, SEXP step, SEXP eps,
                                    SEXP threadCount) {
    auto body = [&]() -> SEXP {
        Matrix<double> image, atoms, products;
        Matrix<bool> mask;
        swig::asDoubleMatrix(img, 1, image);
        // The mask is copied by the threads of the round.
        const int threads = imagebind::wholeScalar(threadCount, 9, kName, "threadCount");
        // NULL leaves the mask empty and reaches the pass as a null pointer, so the size check
        // below applies just when a mask was given.
        const bool masked = missing != R_NilValue;
        if (masked) swig::asBoolMatrix(missing, 2, mask, threads);
        swig::asDoubleMatrix(D, 3, atoms);
        swig::asDoubleMatrix(gram, 4, products);
        const int rows = imagebind::wholeScalar(a, 5, kName, "a");
        const int cols = imagebind::wholeScalar(b, 6, kName, "b");
        const int stride = imagebind::wholeScalar(step, 7, kName, "step");
        const double bound = swig::asDoubleScalar(eps, 8);

        if (image.m() < 1 || image.n() < 1)
            throw swig::BindingError("%s: 'img' must have at least one pixel", kName);
        if (masked && (mask.m() != image.m() || mask.n() != image.n()))
            throw swig::BindingError("%s: 'missing' must be %d x %d, as 'img', or NULL", kName, image.m(), image.n());
        if (rows == NA_INTEGER || rows < 1 || cols == NA_INTEGER || cols < 1 ||
            rows > image.m() || cols > image.n())
            throw swig::BindingError("%s: the patch size 'a' x 'b' must be at least 1 x 1 and fit in the %d x %d image", kName, image.m(), image.n());
        // With a step above the shorter side, neighbouring patches would leave pixels between
        // them: patches 6 columns wide placed every 7 columns skip one column each time.
        if (stride == NA_INTEGER || stride < 1 || stride > (rows < cols ? rows : cols))
            throw swig::BindingError("%s: 'step' must be at least 1 and at most the shorter side of the patch", kName);
        // Widened before multiplying, because two valid int sides can overflow an int: 65536 x
        // 65536 is 2^32. Such a product then fails the comparison with the row count instead of
        // wrapping round to a false match.
        const long long n = static_cast<long long>(rows) * cols;
        if (atoms.m() != n)
            throw swig::BindingError("%s: 'D' must have a * b = %lld rows, not %d", kName, n, atoms.m());
        if (atoms.n() < 1)
            throw swig::BindingError("%s: 'D' must have at least one atom", kName);
        // An empty 'gram' asks for the Gram columns to be computed as needed.
        const bool held = products.m() != 0 || products.n() != 0;
        // One non-zero dimension is enough to count as held, so a 0 x 5 matrix is refused here and
        // not taken for the empty one. The size must be settled before gramMatches compares
        // entries.
        if (held && (products.m() != atoms.n() || products.n() != atoms.n()))
            throw swig::BindingError("%s: 'gram' must be %d x %d, D'D, or 0 x 0", kName, atoms.n(), atoms.n());
        if (held && !imagebind::gramMatches(atoms, products))
            throw swig::BindingError("%s: 'gram' is not D'D of the atoms 'D' given", kName);
        if (!std::isfinite(bound) || bound < 0)
            throw swig::BindingError("%s: 'eps' must be a finite number >= 0", kName);

        // A Gram matrix within rounding of the identity marks an orthonormal
        // dictionary (the orthonormal cosine basis), whose pursuit is the
        // pass's fast one.
        bool orthonormal = held;
        // The flag in the outer condition ends the scan, since the break leaves just the inner
        // loop. An off-diagonal entry of 1e-9 already clears it. Without a Gram matrix the flag
        // starts false, so orthonormal atoms passed with a 0 x 0 'gram' are not recognised.
        for (int j = 0; orthonormal && j < products.n(); ++j)
            for (int i = 0; i < products.m(); ++i)
                if (std::abs(products(i, j) - (i == j ? 1.0 : 0.0)) > 1e-10) {
                    orthonormal = false;
                    break;
                }

        // The factors are widened one by one, as a 50000 x 50000 image has more pixels than an int
        // can count.
        std::vector<double> out(static_cast<std::size_t>(image.m()) *
                                static_cast<std::size_t>(image.n()));
        image::inpaintRound(image.values, image.m(), image.n(),
                            masked ? mask.values : nullptr, rows, cols, stride,
                            atoms, held ? products.values : nullptr, bound,
                            orthonormal, threads, out.data());
        // The result borrows out's storage, so out must stay alive until buildMatrix has copied
        // it.
        imagebind::MatrixResult result = {image.m(), image.n(), out.data()};
        return swig::unwindProtected(imagebind::buildMatrix, &result);
    };
    return swig::runBinding(kName, body);
}

namespace {

// Carries the fill through the void* argument of buildFill; values is borrowed from the caller's
// buffer.
struct FillResult {
    int rows, cols;
    const double* values;
    int steps;
};

// list(image, steps), unprotected.
SEXP buildFill(void* data) {
    const FillResult* r = static_cast<const FillResult*>(data);
    imagebind::MatrixResult m = {r->rows, r->cols, r->values};
    // Protecting the list is enough: each new object is stored in it at once and is reachable from
    // there when the next allocation triggers a collection.
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, imagebind::buildMatrix(&m));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(r->steps));
    UNPROTECT(1);
    return out;
}

}  // namespace

// Unlike the inpainting round, the fill needs a mask, and it works in place on a copy of the
// image.
extern "C" SEXP _TARVO_biharmonicFill(SEXP img, SEXP missing, SEXP tol,
                                      SEXP maxSteps, SEXP multigrid) {
    auto body = [&]() -> SEXP {
        const char* const name = "biharmonicFill";
        Matrix<double> image;
        Matrix<bool> mask;
        swig::asDoubleMatrix(img, 1, image);
        swig::asBoolMatrix(missing, 2, mask);
        const double bound = swig::asDoubleScalar(tol, 3);
        const int most = imagebind::wholeScalar(maxSteps, 4, name, "maxSteps");
        if (mask.m() != image.m() || mask.n() != image.n())
            throw swig::BindingError("%s: 'missing' must be %d x %d, as 'img'", name,
                                     image.m(), image.n());
        if (!std::isfinite(bound) || bound < 0)
            throw swig::BindingError("%s: 'tol' must be a finite number >= 0", name);
        if (most == NA_INTEGER || most < 0)
            throw swig::BindingError("%s: 'maxSteps' must be at least 0", name);
        // Type and length are tested before the element is read, because LOGICAL on another type
        // or an empty vector has no valid first value.
        if (!Rf_isLogical(multigrid) || Rf_xlength(multigrid) != 1 ||
            LOGICAL(multigrid)[0] == NA_LOGICAL)
            throw swig::BindingError("%s: 'multigrid' must be TRUE or FALSE", name);
        const bool cycle = LOGICAL(multigrid)[0] != 0;
        // The fill overwrites this buffer, which starts as the caller's pixels, so the values at
        // missing pixels are its starting guess.
        std::vector<double> out(image.values, image.values +
                                static_cast<std::size_t>(image.m()) *
                                    static_cast<std::size_t>(image.n()));
        // Missing pixels are tested too: an NA left in one is refused, and the caller must put a
        // finite start there.
        for (double v : out)
            if (!std::isfinite(v))
                throw swig::BindingError("%s: 'img' must be finite (its missing pixels the start)", name);
        // A run that does not converge is no error here: its step count of -1 goes back to R
        // beside the image.
        const int steps = image::biharmonicFill(out.data(), image.m(), image.n(),
                                                mask.values, bound, most, cycle);
        FillResult result = {image.m(), image.n(), out.data(), steps};
        return swig::unwindProtected(buildFill, &result);
    };
    // The name is spelled out again because the constant holding it is local to the lambda.
    return swig::runBinding("biharmonicFill", body);
}
