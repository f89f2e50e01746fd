// The biharmonic fill by conjugate gradients: the missing pixels u of an
// image minimise |L x|^2, L the 5-point Laplacian with reflecting edges (a
// pixel's row: 1 per neighbour, minus the number of neighbours on the
// diagonal), the known pixels fixed. The normal equations
// (L_u' L_u) u = -L_u' L k0 (k0: the image with its missing pixels at 0)
// are solved by preconditioned conjugate gradients.
//
// Two preconditioners. The diagonal of L_u' L_u, d^2 + d for a pixel of d
// neighbours, is enough when every missing pixel lies close to known ones
// (pixels missing at random). For large holes a multigrid V-cycle: grids
// coarsened by two down and across, the operator of each coarse grid the
// fine one's restricted by the bilinear interpolation (P' A P), symmetric
// Gauss-Seidel sweeps, the coarsest grid (at most 2000 unknowns)
// factorised; its steps hardly grow with the hole. Runs on the calling
// thread, asking the host every 20 ms whether to stop
// (solvers::Interrupted), also while it builds the grids.
#ifndef TARVO_IMAGE_BIHARMONIC_FILL_H
#define TARVO_IMAGE_BIHARMONIC_FILL_H

namespace image {

// img (rows x cols, column-major) is overwritten at its missing pixels
// (missing non-zero) by the fill, starting from the values it holds there;
// the iteration stops when the residual norm is at most tol times that of
// the right-hand side, or after maxSteps steps. Returns the steps taken, or
// -1 when it did not converge (img then holds the last iterate).
// multigrid chooses the V-cycle over the diagonal.
int biharmonicFill(double* img, int rows, int cols, const bool* missing,
                   double tol, int maxSteps, bool multigrid);

}  // namespace image

#endif
