#' SCAD Denoising, Image Patches and Sparse Coding Solvers
#'
#' A native core for three numerical services on double matrices stored
#' column by column: denoising with the SCAD penalty (smoothly clipped
#' absolute deviation) fitted by R's L-BFGS-B optimiser, extraction of
#' overlapping image patches and their reconstruction by averaging, and sparse
#' coding of many signals at once by orthogonal matching pursuit and by lasso
#' solvers built on a LARS homotopy.
#'
#' @section Functions:
#' * SCAD: [scad_penalty()], [scad_denoise()].
#' * Image patches: [image_patches()], [image_from_patches()].
#' * Sparse coding: [omp()], [lasso()], [lasso_gram()], [lasso_masked()],
#'   [lasso_weighted()]; codes are [Matrix::dgCMatrix-class] matrices, atoms
#'   by signals.
#' * Images: [dct_dictionary()], [psnr()], [noise_level()], [denoise_image()] and the main job,
#'   [denoise_demo()], on the built-in photographs [camera] (grey) and
#'   [astronaut] (colour), and the texture [brick]; [inpaint_image()] fills
#'   in missing pixels, and [inpaint_demo()] text written over a photograph.
#' * Learnt dictionaries: [learn_dictionary()] (K-SVD and online learning),
#'   [learn_image_dictionary()] (from the patches of a noisy image).
#' * Speed: [simd_info()], the instruction set the kernels run on.
#'
#' The functions check their arguments and then call registered `.Call`
#' routines of the package's native code; the routines themselves do no more
#' than convert the kinds of their arguments.
#'
#' @section Threads:
#' The solvers take a `threads` argument whose default is the option
#' `TARVO.threads` (1 when unset); raise it for a session with
#' `options(TARVO.threads = 4)`. No solver or image call uses the BLAS R is
#' linked to: every product on the way (the dictionary's Gram matrix
#' included) comes from the package's own kernels, so every BLAS build is
#' safe with the threads, serial or threaded, the BLAS's own thread setting
#' does not matter for them, and the results do not depend on the BLAS. The
#' codes are the same, bit for bit, for any number of threads.
#'
#' @section Processor:
#' The hot kernels are compiled for several instruction sets and the widest
#' the processor offers is chosen when the package is loaded; [simd_info()]
#' shows which, and the environment variable `TARVO_SIMD` asks for another.
#'
#' @section Native routines:
#' \describe{
#'   \item{`_TARVO_ptarvo(X, a, lambda)`}{the matrix penalty: the sum over the
#'     columns of `X` of `log(1 + sum(pSCAD(X[, j])))`.}
#'   \item{`_TARVO_D2optim_mat(X, lambda, a, weight)`}{denoises every column
#'     `y` of `X` by minimising
#'     `log(1 + sum(pSCAD(x))) + weight / 2 * sum((abs(y) - x)^2)` over
#'     `0 <= x <= abs(y)`, and gives the solution the signs of `y`.}
#'   \item{`_TARVO_imageSplit(img, a, b, step)`}{cuts an image into `a` x `b`
#'     patches taken every `step` rows and columns, one patch per column.}
#'   \item{`_TARVO_imageReCon(P, nrow, ncol, a, b, step)`}{lays the columns of
#'     a patch matrix back onto an `nrow` x `ncol` image, averaging
#'     overlapping values; uncovered pixels are `NaN`.}
#'   \item{`swig_omp`, `swig_lassoD`, `swig_lassoQq`, `swig_lassoMask`,
#'     `swig_lassoWeighted` (and their `_TARVO_` wrappers)}{the sparse coding
#'     solvers behind [omp()], [lasso()], [lasso_gram()], [lasso_masked()] and
#'     [lasso_weighted()].}
#'   \item{`_TARVO_ksvdUpdate`, `_TARVO_onlineUpdate`}{the atom updates of
#'     [learn_dictionary()]: one K-SVD sweep on fixed supports, one
#'     mini-batch of online learning.}
#' }
#' Invalid patch geometry (a size or step below 1, a patch larger than the
#' image, a patch matrix too short for the geometry) is an error.
#'
#' @examples
#' img <- matrix(as.numeric(1:16), 4)
#' P <- .Call("_TARVO_imageSplit", img, 2L, 2L, 2L, PACKAGE = "TARVO")
#' .Call("_TARVO_imageReCon", P, 4L, 4L, 2L, 2L, 2L, PACKAGE = "TARVO")
#' .Call("_TARVO_ptarvo", P, 3.7, 2, PACKAGE = "TARVO")
#' scad_penalty(P, lambda = 2)
#' @keywords package
#' @aliases TARVO
#' @useDynLib TARVO, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"

#' Grey photograph of a cameraman
#'
#' A 512 x 512 grey photograph, as an integer matrix of 8-bit pixel values
#' (0 black to 255 white); `camera[i, j]` is the pixel in row `i` from the top
#' and column `j` from the left.
#'
#' @format An integer matrix with 512 rows and 512 columns.
#' @source A photograph dedicated to the public domain (CC0) by its author,
#'   as distributed with scikit-image (`skimage/data/camera.png`).
#' @examples
#' dim(camera)
#' image(t(camera[nrow(camera):1, ]), col = grey.colors(256, 0, 1), axes = FALSE)
#' @keywords datasets
"camera"

#' Colour photograph of an astronaut
#'
#' A 512 x 512 colour photograph, as an integer array of 8-bit pixel values
#' (0 to 255) with three channels, red, green and blue: `astronaut[i, j, ]` is
#' the colour of the pixel in row `i` from the top and column `j` from the
#' left. The portrait of a NASA astronaut.
#'
#' @format An integer array of dimensions 512 x 512 x 3.
#' @source Photograph by NASA, in the public domain (a work of the United
#'   States government, released without known copyright restrictions), as
#'   distributed with scikit-image (`skimage/data/astronaut.png`, the file of
#'   Debian's package python3-skimage), which took it from NASA's Great
#'   Images database.
#' @examples
#' dim(astronaut)
#' plot(as.raster(astronaut / 255))
#' @keywords datasets
"astronaut"

#' Grey photograph of a brick wall
#'
#' A 512 x 512 grey photograph of a brick wall, a strongly textured image,
#' as an integer matrix of 8-bit pixel values (0 black to 255 white);
#' `brick[i, j]` is the pixel in row `i` from the top and column `j` from the
#' left.
#'
#' @format An integer matrix with 512 rows and 512 columns.
#' @source The texture "Bricks25" of the CC0Textures collection, released
#'   under the Creative Commons CC0 licence (no copyright restrictions),
#'   perspective-corrected, rotated, cropped and scaled as distributed with
#'   scikit-image (`skimage/data/brick.png`, the file of Debian's package
#'   python3-skimage).
#' @examples
#' dim(brick)
#' noise_level(brick)
#' @keywords datasets
"brick"
