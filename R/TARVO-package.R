#' Restore photographs and code signals sparsely
#'
#' TARVO restores photographs patch by patch and codes many signals at once
#' over a dictionary of atoms, on a multi-threaded native core.
#'
#' @section The main job: denoising a photograph:
#' [denoise_image()] cuts a grey or colour image into overlapping patches,
#' denoises each one (by orthogonal matching pursuit over a cosine
#' dictionary, [dct_dictionary()], or over one learnt from the noisy image
#' itself, or by the SCAD fit of its cosine coefficients) and averages them
#' back; `method = "nonlocal"` codes groups of similar patches together over
#' one set of atoms, then refines them by an empirical Wiener filter. The noise level is estimated by [noise_level()] when it is not
#' given. [psnr()] and [ssim()] measure the result against a clean image.
#' [denoise_demo()] runs the whole job on the built-in photograph [camera]
#' (grey) or [astronaut] (colour); [brick] is a strongly textured one.
#' \preformatted{
#' set.seed(1)
#' noisy <- camera + rnorm(length(camera), sd = 25)
#' restored <- denoise_image(noisy)       # sigma estimated from 'noisy'
#' psnr(restored, camera)
#' }
#'
#' @section Your own photograph:
#' The restoring functions take images as R's readers give them: a matrix or
#' an `nrow x ncol x 3` (or `x 4`, with alpha) array of values in 0-1 from
#' `png::readPNG()` or `jpeg::readJPEG()`, a packed `"nativeRaster"` on
#' 0-255, and the image objects listed in [denoise_image()]. A result has
#' the form of its input and stays within the image's range, so it can be
#' written back as it is; [inpaint_image()] fills in the pixels a mask marks
#' (text, scratches, lost pixels). Metrics take their peak from the image's
#' scale.
#' \preformatted{
#' img <- png::readPNG("photo.png")            # values in 0-1
#' png::writePNG(denoise_image(img), "photo-denoised.png")
#' mask <- png::readPNG("scratches.png") > 0.5  # white marks the damage
#' png::writePNG(inpaint_image(img, mask), "photo-repaired.png")
#' }
#' Files of 16 bits keep them through `png::readPNG()`, which gives a 16-bit
#' PNG at full precision on 0-1 (but `png::writePNG()` writes 8 bits only),
#' and through magick, which keeps the depth of the image it reads: a 16-bit
#' PNG or TIFF is read on 0-255, a sample v as v / 257 (`sigma` on 0-255, as
#' for every magick image), and written back at 16 bits, known pixels of
#' [inpaint_image()] exactly as they were. A `"nativeRaster"` and `jpeg`
#' hold 8 bits only.
#'
#' `vignette("TARVO")` walks through these steps. It is installed with a
#' package built with its vignette, as CRAN's are and as `make install` in
#' the source tree does (`R CMD build` then `R CMD INSTALL` of the tarball);
#' `R CMD INSTALL` of the source directory itself installs no vignette.
#'
#' @section Sparse coding:
#' [omp()] (orthogonal matching pursuit) and [lasso()] (the LARS homotopy,
#' penalised or bounded) code every column of a signal matrix over a
#' dictionary; [lasso_gram()] works from the Gram matrix, [lasso_masked()]
#' on signals with missing values and [lasso_weighted()] with a weight per
#' atom; [somp()] codes groups of signals that share one support. Codes are
#' [Matrix::dgCMatrix-class] matrices, atoms by signals.
#' [learn_dictionary()] learns a dictionary from training signals (K-SVD or
#' online learning) and [learn_image_dictionary()] from the patches of a
#' noisy image. [image_patches()] and [image_from_patches()] cut an image
#' into patches and lay them back; [scad_penalty()] and [scad_denoise()]
#' are the SCAD building blocks.
#'
#' @section Threads, processes and progress:
#' The solvers and image functions take a `threads` argument whose default
#' is [default_threads()]: the option `TARVO.threads` when it is set, else the
#' CPUs this process may run on (1 inside a future or parallel worker); see
#' the count in use with `default_threads()`, and set it for a session with
#' `options(TARVO.threads = 4)`. Results are the same, bit for bit, for any
#' number of threads, and do not depend on the BLAS R is linked to, which
#' no solver or image call uses. With `chunks` a job is cut into parts run
#' under a future plan (see [scale_out]). Long calls show their progress
#' with `progress = TRUE`, the default in interactive sessions (see
#' [denoise_image()]).
#'
#' @section Processor:
#' The hot kernels are compiled for several instruction sets and the widest
#' the processor offers is chosen when the package is loaded; [simd_info()]
#' shows which, and the environment variable `TARVO_SIMD` asks for another.
#'
#' @examples
#' set.seed(1)
#' clean <- camera[201:264, 201:264] + 0
#' noisy <- clean + rnorm(length(clean), sd = 20)
#' out <- denoise_image(noisy, sigma = 20, step = 2, progress = FALSE)
#' c(noisy = psnr(noisy, clean), denoised = psnr(out, clean),
#'   ssim = ssim(out, clean))
#' # Sparse codes of the crop's patches over the cosine dictionary.
#' P <- image_patches(clean, size = 8, step = 8)
#' codes <- omp(P, dct_dictionary(8, 64), eps = 64 * 5^2)
#' summary(Matrix::colSums(codes != 0))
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
