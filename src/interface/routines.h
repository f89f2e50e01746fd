// Entry points of the .Call routine table, as R sees them.
#ifndef TARVO_INTERFACE_ROUTINES_H
#define TARVO_INTERFACE_ROUTINES_H

#include <Rinternals.h>

extern "C" {

// Call wrappers: convert arguments with Rcpp, hold the RNG scope, and turn
// every C++ exception into an R condition.
SEXP _TARVO_D2optim_mat(SEXP X, SEXP lambda, SEXP a, SEXP weight);
SEXP _TARVO_ptarvo(SEXP X, SEXP a, SEXP lambda);
SEXP _TARVO_imageSplit(SEXP img, SEXP a, SEXP b, SEXP step);
SEXP _TARVO_imageReCon(SEXP P, SEXP nrow, SEXP ncol, SEXP a, SEXP b,
                       SEXP step);
// The native OMP denoising of one band of an image: a solver binding (own
// checks, failures as R errors), called directly.
SEXP _TARVO_denoiseBand(SEXP img, SEXP D, SEXP gram, SEXP a, SEXP b,
                        SEXP step, SEXP band, SEXP eps, SEXP threadCount);
// One round of inpainting over a whole image: the patches holding a missing
// pixel are denoised by the same pass, the known pixels kept.
SEXP _TARVO_inpaintRound(SEXP img, SEXP missing, SEXP D, SEXP gram, SEXP a,
                         SEXP b, SEXP step, SEXP eps, SEXP threadCount);
// The biharmonic fill by conjugate gradients (inpaint_binding.cpp): the
// image with its missing pixels filled, and the steps taken (-1: not
// converged).
SEXP _TARVO_biharmonicFill(SEXP img, SEXP missing, SEXP tol, SEXP maxSteps,
                           SEXP multigrid);
// The noise level estimate of a grey image (noise_binding.cpp), a solver
// binding like the one above.
SEXP _TARVO_noiseLevel(SEXP img, SEXP size, SEXP step, SEXP part,
                       SEXP bounds, SEXP rounds, SEXP fewest,
                       SEXP threadCount, SEXP channel);
// The block statistics of the photon noise fit (photon_binding.cpp).
SEXP _TARVO_photonBlocks(SEXP img, SEXP probs, SEXP pile, SEXP threadCount,
                         SEXP sample);
// The two stages of the non-local denoising of one band of reference
// patches, group sparse coding and the Wiener filter (nonlocal_binding.cpp),
// solver bindings like the ones above.
SEXP _TARVO_nonlocalBand(SEXP img, SEXP guide, SEXP D, SEXP gram,
                         SEXP settings, SEXP band, SEXP threadCount);
SEXP _TARVO_wienerBand(SEXP img, SEXP pilot, SEXP guide, SEXP noisyGuide,
                       SEXP settings, SEXP band, SEXP threadCount);
SEXP _TARVO_swig_omp(SEXP X, SEXP D, SEXP returnPath, SEXP givenL, SEXP L,
                     SEXP givenEps, SEXP eps, SEXP givenLambda, SEXP lambda,
                     SEXP threadCount);
SEXP _TARVO_swig_lassoD(SEXP X, SEXP D, SEXP returnPath, SEXP L,
                        SEXP constraint, SEXP lambda2, SEXP mode,
                        SEXP positive, SEXP leastSquares, SEXP threadCount,
                        SEXP maxPathLength, SEXP limitL, SEXP useCholesky);
SEXP _TARVO_swig_lassoQq(SEXP X, SEXP Q, SEXP q, SEXP returnPath, SEXP L,
                         SEXP constraint, SEXP lambda2, SEXP mode,
                         SEXP positive, SEXP leastSquares, SEXP threadCount,
                         SEXP maxPathLength, SEXP limitL, SEXP useCholesky);
SEXP _TARVO_swig_lassoMask(SEXP X, SEXP D, SEXP B, SEXP L, SEXP constraint,
                           SEXP lambda2, SEXP mode, SEXP positive,
                           SEXP threadCount, SEXP limitL);
SEXP _TARVO_swig_lassoWeighted(SEXP X, SEXP D, SEXP W, SEXP L,
                               SEXP constraint, SEXP mode, SEXP positive,
                               SEXP threadCount, SEXP limitL);

// Dictionary learning: one K-SVD sweep over the atoms for fixed supports,
// and one mini-batch of online learning (Rcpp wrappers as above).
SEXP _TARVO_ksvdUpdate(SEXP X, SEXP D, SEXP colBegin, SEXP rowIndex,
                       SEXP values, SEXP fixed, SEXP powerSteps,
                       SEXP duplicate, SEXP fewUsers, SEXP threads);
SEXP _TARVO_onlineUpdate(SEXP X, SEXP D, SEXP A, SEXP B, SEXP colBegin,
                         SEXP rowIndex, SEXP values, SEXP beta, SEXP fixed,
                         SEXP candidates);

// Solver bindings, registered under their own names: check argument kinds,
// wrap R's storage, call the solver entry, return new R objects. Failures
// are R errors.
SEXP swig_omp(SEXP X, SEXP D, SEXP returnPath, SEXP givenL, SEXP L,
              SEXP givenEps, SEXP eps, SEXP givenLambda, SEXP lambda,
              SEXP threadCount);
SEXP swig_lassoD(SEXP X, SEXP D, SEXP returnPath, SEXP L, SEXP constraint,
                 SEXP lambda2, SEXP mode, SEXP positive, SEXP leastSquares,
                 SEXP threadCount, SEXP maxPathLength, SEXP limitL,
                 SEXP useCholesky);
SEXP swig_lassoQq(SEXP X, SEXP Q, SEXP q, SEXP returnPath, SEXP L,
                  SEXP constraint, SEXP lambda2, SEXP mode, SEXP positive,
                  SEXP leastSquares, SEXP threadCount, SEXP maxPathLength,
                  SEXP limitL, SEXP useCholesky);
SEXP swig_lassoMask(SEXP X, SEXP D, SEXP B, SEXP L, SEXP constraint,
                    SEXP lambda2, SEXP mode, SEXP positive, SEXP threadCount,
                    SEXP limitL);
SEXP swig_lassoWeighted(SEXP X, SEXP D, SEXP W, SEXP L, SEXP constraint,
                        SEXP mode, SEXP positive, SEXP threadCount,
                        SEXP limitL);

// Services of the R layer on big values, read in place (values.cpp): the
// scan of the argument checks and the packing of a sparse result list into
// the slots of a dgCMatrix.
SEXP _TARVO_scanValues(SEXP x, SEXP mask, SEXP threads);
SEXP _TARVO_clipValues(SEXP x, SEXP lo, SEXP hi, SEXP threads);
SEXP _TARVO_packCodes(SEXP codes, SEXP ncol, SEXP scale);

// x'y (x'x when y is NULL) and x y by the package's own kernels, for the
// products the R layer forms on the way to a solver or image routine
// (products.cpp).
SEXP _TARVO_crossprod(SEXP x, SEXP y);
SEXP _TARVO_matprod(SEXP x, SEXP y);

// The instruction-set path of the hot kernels: what is in use and what the
// processor offers, and a switch to another path (simd_info.cpp).
SEXP _TARVO_simdInfo();
SEXP _TARVO_simdUse(SEXP name);

// The masked lasso observing every entry of X that is not NA or NaN, a
// solver binding like swig_lassoMask (swig_lasso_observed.cpp).
SEXP _TARVO_lassoMaskObserved(SEXP X, SEXP D, SEXP L, SEXP constraint,
                              SEXP lambda2, SEXP mode, SEXP positive,
                              SEXP threadCount, SEXP limitL);
// Simultaneous OMP of groups of signals sharing one support
// (somp_binding.cpp).
SEXP _TARVO_somp(SEXP X, SEXP D, SEXP group, SEXP groupCount, SEXP L,
                 SEXP eps, SEXP threadCount);

// The penalised lasso at several levels, or one level per signal, through
// one of the lasso bindings' argument lists (swig_lasso_masked_weighted.cpp).
SEXP _TARVO_lassoLevels(SEXP routine, SEXP args, SEXP levels);

}

// Chooses the path at load, as TARVO_SIMD asks (simd_info.cpp).
void tarvo_choose_simd_at_load();

#endif
