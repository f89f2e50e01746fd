// One round of inpainting by patch denoising: every patch of the image that
// holds a missing pixel is coded by OMP and rebuilt (the denoising pass of
// denoise_pass.h, band by band), the rebuilt patches are averaged over the
// missing pixels, and the known pixels keep their values. A patch that
// holds no missing pixel is skipped: its rebuilt values would land on known
// pixels only, which are put back, so skipping it changes nothing.
//
// The patch corners are those of the package's denoising: every `step`
// pixels from the top-left corner, plus a last row and column of corners on
// the bottom and right edges when the step does not reach them. Bands are
// summed in a fixed order on the calling thread, so the result is the same,
// bit for bit, for any number of threads.
#ifndef TARVO_IMAGE_INPAINT_PASS_H
#define TARVO_IMAGE_INPAINT_PASS_H

#include "../linalg/linalg.h"

namespace image {

// out (rows x cols, column-major) := one round over img. missing holds one
// flag per pixel (non-zero: missing), or is null: then every patch is coded
// and every pixel of out is the average of its rebuilt patches (a plain
// denoising pass). D, gram, eps and orthonormal are those of denoiseBand.
// The patches of
// a x b pixels must fit in the image and step be at most min(a, b). Throws
// solvers::Interrupted when the host asks the call to stop.
void inpaintRound(const double* img, int rows, int cols,
                  const bool* missing, int a, int b, int step,
                  const Matrix<double>& D, const double* gram, double eps,
                  bool orthonormal, int threadCount, double* out);

}  // namespace image

#endif
