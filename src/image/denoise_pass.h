// Patch-by-patch OMP denoising of one band of an image in a single native
// pass: every patch of the band is cut from the image, centred, coded by the
// OMP core, rebuilt (dictionary times code, plus the mean) and the rebuilt
// patches are summed onto the band's pixels. Nothing larger than the band is
// held: the rebuilt patches of the band and its pixel sums.
//
// Patches are spread over threads in the fixed chunks of the signal loop,
// and the sums are gathered pixel column by pixel column in patch order, so
// the result is the same, bit for bit, for any number of threads.
#ifndef TARVO_IMAGE_DENOISE_PASS_H
#define TARVO_IMAGE_DENOISE_PASS_H

#include "../linalg/linalg.h"

#include <cstddef>

namespace image {

// A band: patches of a x b pixels whose top-left corners lie every `step`
// pixels, rowCount of them down from (firstRow, firstCol) (0-based, in the
// image) and colCount across. The band's pixels are the rectangle its
// patches cover.
struct Band {
    int firstRow, firstCol;
    int rowCount, colCount;
    int a, b, step;

    int height() const { return (rowCount - 1) * step + a; }
    int width() const { return (colCount - 1) * step + b; }
    std::size_t patches() const {
        return static_cast<std::size_t>(rowCount) *
               static_cast<std::size_t>(colCount);
    }
};

// sums (height() x width(), column-major) := the sum over the band's patches
// of their OMP approximations. img is the whole image (imageRows rows,
// column-major). D (a*b x K) must have unit-norm atoms and gram hold D'D
// (K x K), or be null: the Gram columns are then computed as needed. Each
// patch's mean is removed and its pursuit stops once the squared residual
// is at most eps (or after min(a*b, K) atoms). `active`, when not null,
// holds one flag per patch of the band in patch order (down the band
// first): a patch whose flag is 0 is neither cut nor coded and adds nothing
// to the sums, so the sums are only meaningful on pixels that no such patch
// covers. `orthonormal` says that D'D is the identity (the caller checked):
// the pursuit then takes the atoms in order of their correlations, which is
// what OMP does over such a dictionary, at a fraction of its cost. Throws
// solvers::Interrupted when the host asks the call to stop.
void denoiseBand(const double* img, int imageRows, const Band& band,
                 const Matrix<double>& D, const double* gram, double eps,
                 int threadCount, double* sums,
                 const unsigned char* active = nullptr,
                 bool orthonormal = false);

}  // namespace image

#endif
