// The biharmonic fill by conjugate gradients: the missing pixels u of an
// image minimise |L x|^2, L the 5-point Laplacian with reflecting edges (a
// pixel's row: 1 per neighbour, minus the number of neighbours on the
// diagonal), the known pixels fixed. The normal equations
// (L_u' L_u) u = -L_u' L k0 (k0: the image with its missing pixels at 0)
// are solved without forming the matrix: a product with it is two passes of
// the Laplacian over the image. The diagonal of L_u' L_u, d^2 + d for a
// pixel of d neighbours, preconditions the iteration.
//
// The iteration converges in few steps when every missing pixel lies close
// to known ones (pixels missing at random); large holes are the sparse
// factorisation's job. Runs on the calling thread, asking the host every
// 20 ms whether to stop (solvers::Interrupted).
#ifndef TARVO_IMAGE_BIHARMONIC_FILL_H
#define TARVO_IMAGE_BIHARMONIC_FILL_H

namespace image {

// img (rows x cols, column-major) is overwritten at its missing pixels
// (missing non-zero) by the fill, starting from the values it holds there;
// the iteration stops when the residual norm is at most tol times that of
// the right-hand side, or after maxSteps steps. Returns the steps taken, or
// -1 when it did not converge (img then holds the last iterate).
int biharmonicFill(double* img, int rows, int cols, const bool* missing,
                   double tol, int maxSteps);

}  // namespace image

#endif
