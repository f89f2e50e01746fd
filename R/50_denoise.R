#' Overcomplete 2-D cosine dictionary for image patches
#'
#' Builds a dictionary of `atoms` unit-norm atoms for patches of `size`
#' pixels. Along each side of the patch, `p = sqrt(atoms)` sampled cosines
#' \eqn{\cos(\pi (i + 1/2) k / p)}, \eqn{i = 0, \dots, n - 1},
#' \eqn{k = 0, \dots, p - 1}, are taken, and every one but the constant has
#' its mean removed;
#' the 2-D atoms are the products of a cosine down the patch and one across
#' it, normalised. For square patches of `p` x `p` pixels this is the
#' orthonormal 2-D DCT basis; with more atoms the dictionary is overcomplete. Only
#' the first atom (the constant) has a non-zero mean, so codes of patches
#' whose mean was removed use the other atoms.
#'
#' @param size Patch size: one whole number for square patches, or
#'   `c(rows, cols)`.
#' @param atoms Number of atoms, the square of a whole number. Along a side
#'   of one pixel every cosine but the constant vanishes, so patches one
#'   pixel thin take `atoms = 1` only.
#' @return A matrix with `prod(size)` rows (a patch stored column by column,
#'   as [image_patches()] stores it) and `atoms` unit-norm columns; the atom
#'   with frequencies `k` down and `l` across is column `l * p + k + 1`.
#' @examples
#' D <- dct_dictionary(8, 256)
#' dim(D)
#' range(colSums(D^2))
#' # The orthonormal DCT basis when there are as many atoms as pixels.
#' B <- dct_dictionary(4, 16)
#' all.equal(crossprod(B), diag(16))
#' @export
dct_dictionary <- function(size = 8, atoms = 256) {
  size <- as_patch_size(size)
  atoms <- as_count(atoms, "atoms", lower = 1)
  p <- as.integer(round(sqrt(atoms)))
  if (p * p != atoms)
    fail("'atoms' must be the square of a whole number (such as 64, 144 or 256), not ", atoms)
  # Along a side of one pixel every cosine but the constant vanishes.
  if (p > 1L && min(size) < 2L)
    fail(sprintf("patches of %d x %d pixels ('size') have no cosine atom but the constant along a side of one pixel: give 'atoms' = 1 or patches of at least 2 x 2 pixels",
                 size[1], size[2]))
  kronecker(cosine_atoms(size[2], p), cosine_atoms(size[1], p), times)
}

# p sampled cosines on n points, all but the constant centred, unit norm.
cosine_atoms <- function(n, p) {
  V <- cos(outer(0:(n - 1) + 0.5, 0:(p - 1), times) * pi / p)
  if (p > 1) V[, -1] <- sweep(V[, -1, drop = FALSE], 2L, colMeans(V[, -1, drop = FALSE]))
  sweep(V, 2L, sqrt(colSums(V^2)), "/")
}

#' Denoise an image patch by patch
#'
#' Cuts the image into overlapping patches (as [image_patches()] does, with
#' extra patches along the bottom and right edges when `step` does not reach
#' them, so every pixel is covered), denoises every patch, and averages the
#' overlapping patches back into an image. The patches are processed in
#' bands of whole patch columns, so memory stays bounded whatever the size
#' of the image.
#'
#' * `"omp"`: the mean of each patch is removed, the rest is coded by
#'   orthogonal matching pursuit (as [omp()] codes it) over `dictionary`
#'   until the squared residual is at most \eqn{n (1.15 \sigma)^2}
#'   (\eqn{n} pixels per patch), and the mean is added back to the code's
#'   approximation. Each band is cut, coded, rebuilt and summed in one
#'   native pass on `threads` threads; the image is the same, bit for bit,
#'   for any number of threads.
#' * `"scad"`: the AC coefficients of each patch in the orthonormal 2-D DCT
#'   basis of its shape (the products of the 1-D DCT bases down and across
#'   the patch), divided by \eqn{\sigma}, are fitted by [scad_denoise()]
#'   (`lambda = 0.07`, `a = 3.7`, `weight = 0.025`) and multiplied back; the
#'   DC coefficient is kept. The fit runs R's own L-BFGS-B optimiser, which
#'   may only run on R's main thread: this method is serial and ignores
#'   `threads` (use `chunks` to spread it over processes).
#' * `"nonlocal"`: non-local denoising by group sparse coding of similar
#'   patches, in two stages. First, for every reference patch (every `step`
#'   pixels down and across, by default 3, or the shorter side of the patch
#'   when it is shorter than that, and the last row and column of
#'   patches), the 16 patches most like it (by mean squared difference, at
#'   most \eqn{8 \sigma^2}{8 sigma^2} per pixel) within 19 pixels in both
#'   directions form a group; the group's patches, their means removed, are
#'   coded together by simultaneous OMP over `dictionary` (one support for
#'   the whole group, grown until the group's mean squared residual is at
#'   most \eqn{n (0.95 \sigma)^2} and no patch's own squared residual is
#'   above \eqn{n (1.15 \sigma)^2}, the bound of `"omp"`, so that a detail
#'   one patch holds alone, such as a star on a dark sky, is coded too; or
#'   32 atoms), the means are smoothed by
#'   a hard threshold (\eqn{2.7 \sigma / \sqrt n}) of their cosine
#'   transform along the group, and every patch of every group is averaged
#'   into the image with the weight \eqn{1 / \sqrt{1 + s}}, \eqn{s} the size of
#'   the group's support. Second, an empirical Wiener filter: groups of up
#'   to 32 patches are matched on that first estimate (with a small share of
#'   the difference on the noisy image, so that groups in flat regions are
#'   not made of overlapping neighbours), the noisy group is taken to a 3-D
#'   cosine transform (2-D within each patch, 1-D along the group), each
#'   coefficient is multiplied by \eqn{b^2 / (b^2 + \sigma^2)}, \eqn{b} the
#'   same coefficient of the first estimate's group, and the groups are
#'   averaged back with the weight 1 / (sum of the squared factors). Block
#'   matching, coding and filtering run natively on `threads` threads, in
#'   bands of reference columns; the image is the same, bit for bit, for any
#'   number of threads. Here `dictionary = NULL` means a dictionary learnt
#'   from the noisy image, as `dictionary = "learn"` learns it (so the
#'   result depends on R's random numbers; use [set.seed()]), and `size`
#'   must be at most 64 pixels along each side.
#'
#' A colour image, an `nrow x ncol x 3` array of its red, green and blue
#' channels, is taken pixel by pixel to the space `colour`, each of the three
#' channels is denoised as a grey image (with `threads` and `chunks` as
#' given), and the result is taken back to RGB. With `"nonlocal"` in the
#' opponent and YCbCr spaces, the second stage filters the three channels
#' in the same groups, matched once on the luminance (the first channel),
#' which holds most of the detail; the first stage matches and codes each
#' channel on its own:
#'
#' * `"opponent"`: the orthonormal channels \eqn{(R + G + B) / \sqrt 3},
#'   \eqn{(R - B) / \sqrt 2} and \eqn{(R - 2 G + B) / \sqrt 6}; white noise
#'   stays white, of the same level, and most of the detail is in the first
#'   (luminance) channel. Best of the three on photographs.
#' * `"ycbcr"`: the luminance and chroma channels of ITU-R BT.601.
#' * `"rgb"`: the channels denoised one by one.
#'
#' Each channel is denoised at the noise level the transform gives it,
#' \eqn{\sqrt{\sum_j T_{cj}^2 \sigma_j^2}} for the transform \eqn{T} and
#' the levels \eqn{\sigma_j} of the RGB channels. With `"omp"` the luminance
#' channel of `"opponent"` and `"ycbcr"` is coded down to a residual 5%
#' lower (a threshold of \eqn{1.09 \sigma}), which keeps more of its detail
#' and measured best on the built-in photograph [astronaut]. An array of one
#' channel, or of three channels equal to within \eqn{10^{-6}}{1e-6} of the
#' image's largest absolute value with one noise level (a grey image stored
#' in colour, perhaps after light processing), is denoised as the grey image
#' (its first channel) and the result repeated in the three channels: the
#' colour road would take the noise of such channels, which is the same in
#' all three, for independent noise. To force the grey road on channels that
#' differ more, pass one channel (or their mean) as a matrix.
#'
#' `sigma` may also be the 3 x 3 covariance \eqn{\Sigma} of the RGB
#' channels' noise (as `attr(noise_level(img, colour = "opponent"),
#' "covariance")` measures it), for noise shared by the channels: each
#' channel of the space `colour` is then denoised at the level
#' \eqn{\sqrt{(T \Sigma T^\top)_{cc}}}{sqrt((T Sigma T')[c, c])}, the
#' noise the transform leaves it, and a channel left without noise is kept
#' as it is. A diagonal covariance is the same as the three levels.
#'
#' Blind (`sigma` not given), on a colour image whose colour was stored at
#' half the resolution down and across, as JPEG files are by default (4:2:0
#' chroma subsampling: libjpeg, PIL, phones, cameras), and `colour` not
#' given: the noise of the three RGB channels is then largely the same, that
#' of the luminance, for the file kept it and quantised away most of the
#' colour's, so levels carried into the opponent space as if independent
#' would denoise its luminance at well under its noise (visible grain).
#' Each RGB channel is then denoised at the level measured in it (as
#' `colour = "rgb"`; with `"nonlocal"` at 1.15 times that level, for the
#' noise the file upsampled with its colour lies at low frequencies, where
#' the level read at high ones misses it), which measured best of the roads
#' tried: on 4:2:0 files saved at qualities 75-95 with noise of sd 10-50
#' (`bench/jpeg.R` in the package sources), +0.26 dB on average over the
#' best `colour` at the true sigma and +3.2 dB over the opponent road;
#' `"nonlocal"` +0.7 dB over scikit-image's blind non-local means, which
#' the opponent road trailed by 3.5 dB. Such files are told from the pixels:
#' their chroma is reproduced, to the rounding of the decoded values, by a
#' field of half the resolution upsampled as JPEG decoders do (a residual
#' below 0.115 of the luminance's under the same fit); the test reads the
#' image as a file holds it (an image cropped by an odd number of rows or
#' columns is not recognised, nor, usually, a file of little noise, where
#' the road matters less). On every other image, and whenever `sigma` or
#' `colour` is given, the road is the one above, unchanged.
#'
#' Images come as R's readers give them. An `nrow x ncol x 2` (grey and
#' alpha) or `x 4` (RGBA) array has its grey or colour channels denoised and
#' its alpha channel (which may hold `NA`) returned untouched. The image
#' objects of R's packages come back as what they were:
#'
#' * a `"nativeRaster"` (`png::readPNG(f, native = TRUE)`,
#'   `jpeg::readJPEG(f, native = TRUE)`) is unpacked into its channels'
#'   8-bit values 0-255, denoised as an RGB(A) image, and packed back into a
#'   nativeRaster of the same size, alpha untouched;
#' * a `"magick-image"` of one frame (`magick::image_read(f)`) is read
#'   through its bitmap, grey or RGB, with alpha when it has one, on 0-255,
#'   and returned as a new `"magick-image"` of the same size, channels,
#'   format and depth (a 16-bit one is read as v / 257, see [TARVO-package]);
#' * a `"raster"` (`as.raster()`) is read from its colours as RGB (with
#'   alpha when a colour has one) on 0-255 and returned as a `"raster"`;
#' * a `"cimg"` of the imager package (width x height x 1 x channels) is
#'   read on the scale of its values and returned as a `"cimg"`.
#'
#' For these 8-bit objects `sigma` is on the scale 0-255, and the result is
#' rounded and clamped to 0-255 as it is written back. Other classed objects
#' are refused.
#'
#' By default (`clip = TRUE`) the result stays within the image's nominal
#' range, so that it can be written back to a file as it is (writers such as
#' `png::writePNG()` wrap values above 1 to dark ones): 0-255 for the 8-bit
#' objects; for numeric arrays (and a `"cimg"`) 0-1 when every value of
#' `img`, all channels but alpha, lies in 0-1 (as R's PNG and JPEG readers
#' give them), 0-255 when every value lies in 0-255 (as the built-in
#' images), and no clipping otherwise (an image with noise added in memory
#' spreads beyond any such range). Values past either end by at most half
#' an 8-bit level (0.5/255 of the range) count as within it, as they do for
#' the `sigma` check and the peak of [psnr()] and [ssim()].
#'
#' With `clip = FALSE` (or bounds scaled with the image) the result scales
#' with the image: the image of `t * img` at `t * sigma` is `t` times that
#' of `img` at `sigma`, for any finite `t` (the work is done on the image
#' divided by a power of two when its values are tiny or huge).
#'
#' @section Faint noise:
#' With `sigma` estimated, the image comes back as it was given, with the
#' message `"'img' returned as given: its noise (sd ...) is too faint to
#' remove"` (the estimate on the image's own scale; for a colour image that
#' of the channel with the most noise), when the gain that denoising is
#' predicted to bring is below 0.05 dB in every channel. The prediction
#' uses the estimate \eqn{\hat\sigma}{s} and its standard error \eqn{e}
#' alone, without a trial denoising: the two halves of frequencies on which
#' [noise_level()] measures the noise see independent coefficients, and
#' half their difference, with the sampling error of the patches they rest
#' on, is the standard error. An image on levels \eqn{\Delta}{d} apart
#' (8-bit values on 0-255, or on 0-1 as R's PNG and JPEG readers give them)
#' holds its own floor of noise-like variance, which denoising would only
#' blur: the rounding to its levels and its finest texture, taken as
#' \eqn{f^2 = (1.5 \Delta)^2 / 12}{f^2 = (1.5 d)^2 / 12} (noise-free, the
#' built-in photographs and their crops read 1.25-1.45 times the rounding's
#' sd \eqn{\Delta / \sqrt{12}}{d / sqrt(12)}); an image on no levels
#' (noise added in memory) has none. Denoising at the estimate leaves about
#' 0.6 of its variance as error (measured on the built-in photographs at sd
#' 1-2), so the predicted gain is
#' \deqn{10 \log_{10} \frac{\max(0, \hat\sigma - 2 e)^2 - f^2}{0.6 \, \hat\sigma^2}}{10 log10((max(0, s - 2 e)^2 - f^2) / (0.6 s^2))}
#' dB (none when the numerator is not positive). Otherwise the image is
#' denoised at the estimate. With `sigma` given the rule never applies.
#'
#' Measured (`bench/faint.R` in the package sources, one noise seed, the
#' defaults; sd on 0-255): the noise-free photographs [camera],
#' [astronaut] and [brick], in memory and as 8-bit PNG files, 128 x 128
#' crops of camera and brick, and two synthetic scenes (smooth shading;
#' filtered-noise texture, in memory and saved) come back as given, in
#' about the time of the estimate (1.1 times the former rule's on camera).
#' With noise of sd 1 to 5 none of them comes back as given. The blind call
#' is then within 0.15 dB of the call with the true sigma on camera (in
#' memory and saved) and astronaut in memory; brick falls 0.2 dB short at
#' sd 1 in memory and 0.33 dB saved, and at most 0.14 dB from sd 1.5. Where
#' it falls further short the estimate reads high, and the rule is not the
#' cause: by 0.4-0.7 dB at sd 1-3 on astronaut saved (whose clipped pixels
#' make the estimate read high), 0.2-0.3 dB at sd 1 on the crops, and up to
#' 4 dB on a crop of astronaut whose fine texture reads as noise of sd 2.4
#' (it is denoised at that level, noise-free or not). At sd 0.5 the saved
#' brick, camera crop, brick crop, smooth scene and texture come back as
#' given (the lower bound lies within the floor); the others are denoised.
#'
#' @param img The noisy image: a numeric matrix (grey); an `nrow x ncol x 3`
#'   array, a colour image (its red, green and blue channels); an
#'   `nrow x ncol x 1` (grey), `x 2` (grey and alpha) or `x 4` (RGBA) array;
#'   a `"nativeRaster"` of packed 8-bit pixels, a `"magick-image"`, a
#'   `"raster"` or a `"cimg"`.
#' @param sigma Standard deviation of the noise on the scale of `img`, a
#'   number \eqn{> 0}; for a colour image one number for every channel,
#'   three, one per RGB channel, or a 3 x 3 covariance of the RGB channels'
#'   noise (symmetric, positive semi-definite; see above). Or photon noise,
#'   `c(gain, read)` (see the section "Photon noise"). A `sigma` larger
#'   than half the image's range (its nominal range, as for `clip`, else the range of its values)
#'   is refused as given on the wrong scale, such as 20 for an image on 0-1
#'   (meant: 20 / 255). By default (`NULL`) it is estimated from `img`:
#'   photon noise where `noise` says so (see "Photon noise"), else the level
#'   by [noise_level()] (see there how well); an image whose noise is too
#'   faint to remove with profit is returned as it was given, with a message
#'   (see "Faint noise" below); a channel estimated at 0 is taken at the
#'   largest level of the others. A
#'   constant image comes back as it was, silently, at any size. Any other
#'   image too small for the
#'   estimate needs `sigma`: [noise_level()] reads
#'   `r noise_least_image()[["patches"]]` patches of
#'   `r noise_default_size` x `r noise_default_size` pixels every
#'   `r noise_default_step` pixels, which a square image holds from
#'   `r noise_least_image()[["side"]]` x `r noise_least_image()[["side"]]`
#'   pixels on.
#' @param method `"omp"`, `"scad"` or `"nonlocal"`.
#' @param size Patch size: one whole number, or `c(rows, cols)`.
#' @param step Distance in pixels between neighbouring patches (between
#'   reference patches for `"nonlocal"`), at most the shorter side of the
#'   patch (a longer step would leave pixels between the patches that no
#'   patch covers); by default 1, and for `"nonlocal"` 3 or the shorter
#'   side of the patch, whichever is less (`min(3, min(size))`).
#' @param dictionary For `"omp"`: the dictionary, `prod(size)` rows (its
#'   atoms are scaled to unit norm); `NULL` means `dct_dictionary(size, 256)`,
#'   which needs patches of at least 2 x 2 pixels; `"learn"` learns 256 atoms
#'   from the noisy image itself by K-SVD with [learn_image_dictionary()] and
#'   its defaults (patches drawn at random with R's random numbers, 40000
#'   from images of 512 x 512 pixels and more, fewer from smaller images and
#'   from channels of more than 90 % noise, by the rule given there; the
#'   cosine dictionary as the start with its constant atom kept, 20
#'   iterations, the error bound of the denoising); abbreviations such as
#'   `"lea"` are taken. For `"nonlocal"` the same, but `NULL` means
#'   `"learn"`. Not used by `"scad"`.
#' @param progress `TRUE` to show progress: one bar for the call, labelled
#'   `"denoising"`, with one step per band of patches (at least 20 on large
#'   images, such as 512 x 512; per stage of `"nonlocal"`) of each channel
#'   denoised, after one step per sweep of the learning when a dictionary
#'   is learnt. The message of each step names the stage and, for a colour
#'   image, the channel: `"denoising: learning the dictionary, channel 2 of
#'   3"`; the stages are `"learning the dictionary"`, `"OMP on the
#'   patches"`, `"SCAD on the patches"`, `"first stage, group coding"` and
#'   `"second stage, Wiener filter"`. The steps are signalled through the progressr package when it is installed:
#'   inside the user's `progressr::with_progress()`, or with
#'   `progressr::handlers(global = TRUE)`, they go to the user's handlers
#'   (from the workers of a future plan too); otherwise `denoise_image()`
#'   shows them itself with the handlers set by `progressr::handlers()` (a
#'   text bar by default), the same in an interactive session and under
#'   `Rscript`. Without progressr, a text bar. Every long call of the
#'   package shows its progress this way, as one bar whatever it calls:
#'   [inpaint_image()] labelled `"inpainting"`, [learn_dictionary()] and
#'   [learn_image_dictionary()] `"learning the dictionary"`, and [omp()]
#'   and [lasso()] with `progress = TRUE` `"coding the signals"` (the
#'   messages `"coding the signals: OMP"`, `"coding the signals: lasso"`).
#' @param threads Number of threads of the `"omp"` and `"nonlocal"`
#'   methods, a whole number
#'   \eqn{\ge 1}; the default is [default_threads()]. The
#'   `"scad"` method is serial.
#' @param chunks `NULL` to denoise in this R process, or the number of parts
#'   of the bands to denoise under the [future::plan()] in use, on other
#'   processes or machines (see [scale_out]); the image is the same.
#' @param colour For a colour image, the space in which its channels are
#'   denoised: `"opponent"`, `"ycbcr"` or `"rgb"`.
#' @param clip `TRUE` (the default) to clip the result to the image's
#'   nominal range (see above; no clipping for an image that has none),
#'   `FALSE` to leave it as computed, or the bounds `c(lo, hi)` to clip it
#'   to.
#' @return The denoised image, of the shape and dimnames of `img`: a matrix,
#'   an array for an array (alpha channel untouched), or an object of the
#'   class of `img` (`"nativeRaster"`, `"magick-image"`, `"raster"`,
#'   `"cimg"`).
#' @seealso [denoise_demo()] runs the three methods on the built-in photograph.
#' @examples
#' set.seed(1)
#' clean <- camera[201:264, 201:264]
#' noisy <- clean + rnorm(length(clean), sd = 20)
#' out <- denoise_image(noisy, sigma = 20, step = 2)
#' c(noisy = psnr(noisy, clean), denoised = psnr(out, clean))
#' # A colour image.
#' clean <- astronaut[161:224, 201:264, ] + 0
#' noisy <- clean + rnorm(length(clean), sd = 20)
#' out <- denoise_image(noisy, sigma = 20, step = 2, colour = "opponent")
#' c(noisy = psnr(noisy, clean), denoised = psnr(out, clean))
#' # As a PNG file holds it: on 0-1, clipped. The result stays within 0-1,
#' # and sigma is on that scale.
#' saved <- pmin(pmax(noisy / 255, 0), 1)
#' range(denoise_image(saved, sigma = 20 / 255, step = 2))
#' range(denoise_image(saved, sigma = 20 / 255, step = 2, clip = FALSE))
#' @export
denoise_image <- function(img, sigma = NULL,
                          method = c("omp", "scad", "nonlocal"), size = 8,
                          step = 1, dictionary = NULL,
                          progress = interactive(),
                          threads = default_threads(),
                          chunks = NULL, colour = c("opponent", "ycbcr", "rgb"),
                          clip = TRUE, noise = c("auto", "gaussian", "poisson")) {
  given <- !is.null(sigma)
  # The step's default depends on the method (denoise_grey()).
  if (missing(step)) step <- NULL
  threads <- as_threads(threads)
  image <- read_image(img, "img")
  # The range of the pixels, found once by the threads, serves every check.
  image$range <- pixel_range(image, threads = threads)
  bounds <- clip_bounds(clip, image)
  pixels <- image$pixels
  grey <- is.matrix(pixels)
  if (grey && !missing(colour))
    fail("'colour' applies to colour images (RGB or RGBA arrays); 'img' is ",
         if (is.null(image$alpha)) "grey" else "grey with an alpha channel")
  # Colour stored at half resolution (a 4:2:0 JPEG) is told first: its
  # noise is that of a gamma-encoded camera file, shared by the RGB
  # channels. Photon noise (given as c(gain, read), or estimated and strong
  # enough) takes its own road; otherwise `sigma` holds the levels of the
  # Gaussian road, estimated ones as default_noise_level() gives them.
  noise <- as_choice(noise, "noise", c("auto", "gaussian", "poisson"))
  halved <- !given && !grey && missing(colour) && noise == "auto" && chroma_halved(pixels)
  road <- if (halved) list(sigma = default_noise_level(image, threads)) else
    choose_noise_model(image, sigma, noise, threads)
  if (isTRUE(road$as_given)) return(img)
  if (!is.null(road$model))
    return(photon_denoise(image, road$model, bounds, method, size, step, dictionary,
                          progress, threads, chunks, colour))
  sigma <- road$sigma
  if (!given) {
    # Estimated: an image whose noise is too faint to remove comes back as
    # it was given, and a channel without noise takes the others' level.
    sigma <- noise_to_remove(sigma, image)
    if (is.null(sigma)) return(img)
    sigma[sigma == 0] <- max(sigma)
    # Colour stored at half resolution shares the noise of the RGB
    # channels, each measured where it is removed (56_noise_model.R).
    if (halved) {
      colour <- "rgb"
      if (identical(as_choice(method, "method", c("omp", "scad", "nonlocal")), "nonlocal"))
        sigma <- sigma * nonlocal_halved_factor
    }
  }
  sigma <- as_noise_sigma(sigma, grey)
  if (given) check_sigma_scale(noise_sd(sigma), image)
  # At extreme scales the squared errors would overflow or underflow; the
  # work is done on the image divided by a power of two, which is exact.
  s <- data_scale(pixels, max(noise_sd(sigma)), threads)
  # Dividing by 1 changes nothing: the image is not copied for it.
  if (s != 1) pixels <- pixels / s
  sigma <- noise_scaled(sigma, s)
  # One bar for the whole call: the steps of every stage of every channel.
  settings <- grey_settings(dim(pixels), method, size, step, dictionary)
  progress <- as_flag(progress, "progress")
  passes <- if (grey) 1L else {
    colour <- as_choice(colour, "colour", colour_spaces)
    colour_passes(pixels, sigma, colour)
  }
  out <- progress_steps(passes * settings$steps, progress, label = "denoising",
                        stages = TRUE, function(tick) {
    if (grey) {
      denoise_grey(pixels, sigma, method, size, step, dictionary, progress,
                   threads, chunks)
    } else {
      denoise_colour(pixels, sigma, colour, method, size = size, step = step,
                     dictionary = dictionary, progress = progress,
                     threads = threads, chunks = chunks)
    }
  })
  if (s != 1) out <- out * s
  restore_image(clip_values(out, bounds, threads), image)
}

# denoise_image() on a grey image, a double matrix without dimnames.
denoise_grey <- function(img, sigma, method, size, step, dictionary, progress,
                         threads, chunks) {
  threads <- as_threads(threads)
  img <- as_double_matrix(img, "img", threads = threads)
  sigma <- as_number(sigma, "sigma", lower = 0, lower_open = TRUE)
  settings <- grey_settings(dim(img), method, size, step, dictionary)
  method <- settings$method
  size <- settings$size
  step <- settings$step
  progress <- as_flag(progress, "progress")
  if (method == "nonlocal")
    return(nonlocal_grey(img, sigma, size, step, dictionary, progress,
                         threads, chunks))
  n <- prod(size)
  if (method == "omp") {
    # Learnt from the noisy image itself, then checked as any other.
    if (is_learn(dictionary))
      dictionary <- learn_image_dictionary(img, sigma, size, threads = threads,
                                           progress = progress, chunks = chunks)
    if (is.null(dictionary)) {
      if (min(size) < 2L)
        fail(sprintf("the default dictionary needs patches of at least 2 x 2 pixels, not %d x %d ('size'); give a 'dictionary'",
                     size[1], size[2]))
      dictionary <- dct_dictionary(size, 256)
    } else {
      dictionary <- unit_dictionary(dictionary, size)
    }
    eps <- n * (1.15 * sigma)^2
    # D'D once per image, which every band's native pass reads; past
    # gram_atoms atoms it would not fit in memory, and the pass computes the
    # Gram columns that the pursuit asks for instead.
    gram <- if (ncol(dictionary) <= gram_atoms) native_crossprod(dictionary) else matrix(0, 0, 0)
    solve_band <- function(job) {
      .Call(`_TARVO_denoiseBand`, img, dictionary, gram, size[1], size[2],
            step, job$band, eps, threads)
    }
  } else {
    if (!is.null(dictionary))
      fail("'dictionary' is used by method = \"omp\" and \"nonlocal\" only")
    # The orthonormal 2-D DCT of the patch shape: products of the 1-D bases
    # down and across the patch; column 1 is the constant.
    basis <- kronecker(dct_basis(size[2]), dct_basis(size[1]), times)
    # L-BFGS-B is R's own optimiser and runs on R's thread: this method is
    # serial, whatever `threads` says.
    solve_band <- function(job) {
      P <- .Call(`_TARVO_imageSplit`, img[job$rows, job$cols, drop = FALSE],
                 size[1], size[2], step)
      coef <- native_crossprod(basis, P)
      if (n > 1L)
        coef[-1L, ] <- sigma * .Call(`_TARVO_D2optim_mat`,
                                     coef[-1L, , drop = FALSE] / sigma,
                                     scad_lambda, scad_a, scad_weight)
      # imageReCon averages the band's patches; times the band's own
      # coverage gives their sums.
      down <- 1 + (seq_len(job$band[3]) - 1) * step
      across <- 1 + (seq_len(job$band[4]) - 1) * step
      .Call(`_TARVO_imageReCon`, native_prod(basis, coef), length(job$rows),
            length(job$cols), size[1], size[2], step) *
        outer(coverage(down, size[1], length(job$rows)),
              coverage(across, size[2], length(job$cols)), times)
    }
  }
  # The native pass holds one rebuilt patch per patch of its band, and
  # larger bands spread better over threads; the SCAD fit holds several
  # copies of its band's patches.
  patchwise(img, size, step, solve_band, progress, chunks, settings$per_band,
            label = settings$stage)
}

# The settings of denoise_grey() for an image of dimensions d, checked (as
# denoise_image() checks them before its bar opens): the method, the patch
# size and the step, their defaults taken; the patches per band; the label
# of the stage of the bands; and the steps of progress of one grey pass, the
# sweeps of the learning when a dictionary is learnt and then the bands (of
# each of the two stages of "nonlocal").
grey_settings <- function(d, method, size, step, dictionary) {
  method <- as_choice(method, "method", c("omp", "scad", "nonlocal"))
  size <- as_patch_size(size)
  # The reference patches of "nonlocal" are every 3 pixels, or every
  # pixel of the shorter side of a patch thinner than that.
  step <- if (is.null(step)) if (method == "nonlocal") min(3L, min(size)) else 1L else
    as_count(step, "step", lower = 1)
  if (size[1] > d[1] || size[2] > d[2])
    fail(sprintf("patches of %d x %d pixels ('size') do not fit in the %d x %d image 'img'",
                 size[1], size[2], d[1], d[2]))
  # A step longer than a side of the patch leaves pixels between the patches
  # that no patch covers, which could not be denoised at all.
  if (step > min(size))
    fail(sprintf("'step' (%d) must be at most the shorter side of the %d x %d patches, or some pixels lie in no patch",
                 step, size[1], size[2]))
  learn <- switch(method, omp = is_learn(dictionary), scad = FALSE,
                  nonlocal = is.null(dictionary) || is_learn(dictionary))
  sweeps <- if (learn) eval(formals(learn_image_dictionary)$iterations) else 0L
  if (method == "nonlocal") {
    check_nonlocal_size(size)
    return(list(method = method, size = size, step = step,
                steps = sweeps + 2L * length(nonlocal_bands(d, size, step))))
  }
  # The native pass holds one rebuilt patch per patch of its band, and
  # larger bands spread better over threads; the SCAD fit holds several
  # copies of its band's patches.
  per_band <- if (method == "omp") 4L * chunk_patches else chunk_patches
  list(method = method, size = size, step = step, per_band = per_band,
       stage = if (method == "omp") "OMP on the patches" else "SCAD on the patches",
       steps = sweeps + length(patch_bands(d, size, step, per_band)$jobs))
}

# A dictionary given for patches of `size`: a double matrix of one row per
# pixel of the patch, its atoms scaled to unit norm.
unit_dictionary <- function(dictionary, size) {
  n <- prod(size)
  dictionary <- require_cols(as_double_matrix(dictionary, "dictionary"),
                             "dictionary", "atom (column)")
  if (nrow(dictionary) != n)
    fail(sprintf("'dictionary' must have %d rows, one per pixel of a %d x %d patch, not %d",
                 n, size[1], size[2], nrow(dictionary)))
  norms <- column_norms(dictionary)
  if (any(norms == 0)) fail("'dictionary' must not have atoms of zero norm")
  sweep(dictionary, 2L, norms, "/")
}

# Whether `dictionary` asks for a learnt one: "learn" or an abbreviation of
# it. Any other string is refused here, naming the one string taken.
is_learn <- function(dictionary) {
  if (!is.character(dictionary) || is.object(dictionary)) return(FALSE)
  if (length(dictionary) == 1L && !is.na(dictionary) && nzchar(dictionary) &&
      !is.na(pmatch(dictionary, "learn")))
    return(TRUE)
  fail("'dictionary' must be a numeric matrix, NULL or \"learn\", not ",
       if (length(dictionary) == 1L && !is.na(dictionary))
         paste0("\"", dictionary, "\"") else describe_kind(dictionary))
}

# Orthonormal DCT-II basis on n points, one cosine per column, the constant
# first.
dct_basis <- function(n) {
  V <- cos(outer(0:(n - 1) + 0.5, 0:(n - 1), times) * pi / n)
  sweep(V, 2L, sqrt(colSums(V^2)), "/")
}

# SCAD settings of denoise_image, for DCT coefficients in units of sigma;
# chosen on the built-in photograph at sigma 15, 25 and 35 (8 x 8 patches,
# step 1), where they did best of the values tried.
scad_lambda <- 0.07
scad_a <- 3.7
scad_weight <- 0.025

# The largest dictionary whose D'D (128 MiB) the OMP method computes once.
gram_atoms <- 4096L

# Patches per band of denoise_image's SCAD method; the OMP method takes four
# times as many (32 MiB of rebuilt 8 x 8 patches).
chunk_patches <- 16384L

# Bands of a large image at least (its steps of progress), and the fewest
# patches of a band, below which the bands' overheads would show.
progress_bands <- 20L
min_band_patches <- 64L

# Runs solve_band over every band of img and averages the results. The
# patch corners are those of image_patches(), plus a last row and column of
# corners on the bottom and right edges when step does not reach them. A
# band is a run of whole patch columns of one group of rows, about per_band
# patches; solve_band(job) gives the sum of the band's denoised patches over
# the band's pixels (job$rows, job$cols), job$band being c(first row, first
# column, patches down, patches across). Bands are summed in a fixed order, so the image is
# the same whether they ran here or under a future plan.
patchwise <- function(img, size, step, solve_band, progress, chunks = NULL,
                      per_band = chunk_patches, label = "denoising") {
  bands <- patch_bands(dim(img), size, step, per_band)
  jobs <- bands$jobs
  row_groups <- bands$rows
  col_groups <- bands$cols
  # The bands are added up as they come, so that only one is held at a time
  # (all of them when they come back from the future plan together). The
  # sums are made after the future call, so that they never travel with it.
  parts <- as_chunks(chunks, length(jobs))
  sums <- progress_steps(length(jobs), progress, label = label, function(tick) {
    if (parts > 1L) {
      # The bands are solved under the user's future plan, in `parts` groups.
      bands <- future_parts(
        jobs, function(job) {
          out <- solve_band(job)
          tick()
          out
        }, future.chunk.size = ceiling(length(jobs) / parts))
      sums <- matrix(0, nrow(img), ncol(img))
      for (k in seq_along(jobs)) {
        job <- jobs[[k]]
        sums[job$rows, job$cols] <- sums[job$rows, job$cols] + bands[[k]]
        bands[k] <- list(NULL)
      }
    } else {
      sums <- matrix(0, nrow(img), ncol(img))
      for (k in seq_along(jobs)) {
        job <- jobs[[k]]
        sums[job$rows, job$cols] <- sums[job$rows, job$cols] + solve_band(job)
        tick()
      }
    }
    sums
  })
  # The patch corners form a grid, so the number of patches over a pixel is
  # the product of the counts down and across. The sums are divided in
  # place, a band of columns at a time.
  starts <- function(groups) unlist(lapply(groups, function(g)
    g[["first"]] + (seq_len(g[["count"]]) - 1) * step))
  row_cover <- coverage(starts(row_groups), size[1], nrow(img))
  col_cover <- coverage(starts(col_groups), size[2], ncol(img))
  for (j in split(seq_len(ncol(img)), (seq_len(ncol(img)) - 1L) %/% 256L))
    sums[, j] <- sums[, j, drop = FALSE] / outer(row_cover, col_cover[j], times)
  dimnames(sums) <- dimnames(img)
  sums
}

# The bands of patchwise() on an image of dimensions d: list(rows, cols,
# jobs), the groups of patch rows and of patch columns, and the bands they
# make. Its count of bands is the count of steps denoise_image() declares.
patch_bands <- function(d, size, step, per_band) {
  groups <- function(length, patch) {
    count <- patch_offsets(length, patch, step)
    out <- list(c(first = 1, count = count))
    last <- 1 + (count - 1) * step
    if (last + patch - 1 < length) out <- c(out, list(c(first = length - patch + 1, count = 1)))
    out
  }
  row_groups <- groups(d[1], size[1])
  # At least progress_bands bands on large images, whether progress is
  # shown or not (the bands' sums, and so the image's last bits, depend on
  # them), so that a bar moves in enough steps.
  count_of_groups <- function(g) sum(vapply(g, `[[`, 1, "count"))
  patches <- count_of_groups(row_groups) * count_of_groups(groups(d[2], size[2]))
  per_band <- min(per_band, max(min_band_patches, ceiling(patches / progress_bands)))
  col_groups <- list()
  for (g in groups(d[2], size[2])) {
    per_chunk <- max(1, per_band %/% row_groups[[1]][["count"]])
    starts <- seq(0, g[["count"]] - 1, by = per_chunk)
    for (s in starts)
      col_groups[[length(col_groups) + 1L]] <-
        c(first = g[["first"]] + s * step, count = min(per_chunk, g[["count"]] - s))
  }
  # A job is a band: one group of patch columns with one group of patch
  # rows, and its pixels.
  jobs <- list()
  for (cg in col_groups) for (rg in row_groups) {
    height <- (rg[["count"]] - 1) * step + size[1]
    width <- (cg[["count"]] - 1) * step + size[2]
    jobs[[length(jobs) + 1L]] <- list(
      rows = seq(rg[["first"]], length.out = height),
      cols = seq(cg[["first"]], length.out = width),
      band = as.integer(c(rg[["first"]], cg[["first"]], rg[["count"]], cg[["count"]])))
  }
  list(rows = row_groups, cols = col_groups, jobs = jobs)
}

# Times each of `len` pixels along one side lies in a patch of `patch`
# pixels starting at `starts`: +1 where a patch starts, -1 past its end,
# summed.
coverage <- function(starts, patch, len) {
  cumsum(tabulate(starts, len) - tabulate(starts + patch, len))
}

#' Denoise the built-in photograph: the package's main job
#'
#' Adds Gaussian noise of standard deviation `sigma` (on the 0-255 scale) to
#' the built-in photograph [camera] (or to `img`, grey or colour, such as the
#' colour photograph [astronaut]), denoises it with the three methods of
#' [denoise_image()] at that known level (`"omp"` and `"scad"` patch by
#' patch, `"nonlocal"` by groups of similar patches over a dictionary learnt
#' from the noisy image), prints the PSNR of the noisy image and of each
#' denoised one with the time taken, and writes a PNG showing the original,
#' the noisy and the three denoised images side by side, in colour for a
#' colour image. The level that [noise_level()] estimates from the
#' noisy image is printed beside the true one.
#'
#' @param sigma Standard deviation of the noise added, on the 0-255 scale;
#'   the denoising uses it.
#' @param file Path of the PNG to write, checked before any denoising (its
#'   directory must exist and be writable); `NULL` writes none.
#' @param img The clean image, 0-255: a matrix, or a colour image (an
#'   `nrow x ncol x 3` array of RGB channels, such as [astronaut]); `NULL`
#'   means [camera].
#' @param step,threads,progress As in [denoise_image()]; `step` by default
#'   1 for `"omp"` and `"scad"` and 3 for `"nonlocal"`, as there.
#' @return Invisibly, a list with the images (`clean`, `noisy`, `omp`,
#'   `scad`, `nonlocal`), a data frame `summary` of the PSNR and time of
#'   each, and
#'   `estimate`, the noise level estimated from the noisy image (one number,
#'   or one per channel).
#' @examples
#' set.seed(1)
#' png_file <- tempfile(fileext = ".png")
#' denoise_demo(sigma = 25, file = png_file, img = camera[1:64, 1:64],
#'              step = 2)
#' denoise_demo(sigma = 25, file = png_file, img = astronaut[1:64, 1:64, ],
#'              step = 2)
#' @export
denoise_demo <- function(sigma = 25, file = "denoise.png", img = NULL,
                         step = 1, progress = interactive(),
                         threads = default_threads()) {
  sigma <- as_number(sigma, "sigma", lower = 0, lower_open = TRUE)
  if (!is.null(file)) check_figure_file(file)
  if (is.null(img)) img <- TARVO::camera
  clean <- read_image(img, "img")$pixels
  noisy <- clean + stats::rnorm(length(clean), sd = sigma)
  # Shown beside the true sigma; an image too small for it shows NA.
  estimate <- tryCatch(noise_level(noisy, threads = threads), error = function(e) NA)
  given_step <- !missing(step)
  timed <- function(method) {
    started <- proc.time()[["elapsed"]]
    # Each method's own default step unless one was given.
    out <- if (given_step || method != "nonlocal")
      denoise_image(noisy, sigma, method, step = step, progress = progress,
                    threads = threads)
    else
      denoise_image(noisy, sigma, method, progress = progress, threads = threads)
    list(image = out, seconds = proc.time()[["elapsed"]] - started)
  }
  # Loaded first, so that the times are those of the denoising alone.
  loadNamespace("Matrix")
  fits <- list(omp = timed("omp"), scad = timed("scad"),
               nonlocal = timed("nonlocal"))
  summary <- data.frame(
    image = c("noisy", "omp", "scad", "nonlocal"),
    psnr = c(psnr(noisy, clean), psnr(fits$omp$image, clean),
             psnr(fits$scad$image, clean), psnr(fits$nonlocal$image, clean)),
    seconds = c(NA, fits$omp$seconds, fits$scad$seconds, fits$nonlocal$seconds))
  cat(sprintf("%s image, noise sigma %g (estimated from the noisy image: %s), 8 x 8 patches every %d pixel%s\n",
              paste(dim(clean), collapse = " x "), sigma,
              paste(sprintf("%.2f", estimate), collapse = ", "), step,
              if (step == 1) "" else "s"))
  cat(sprintf("  %-8s PSNR %6.2f dB%s\n", summary$image, summary$psnr,
              ifelse(is.na(summary$seconds), "",
                     sprintf("  (%.1f s)", summary$seconds))), sep = "")
  images <- list(clean = clean, noisy = noisy, omp = fits$omp$image,
                 scad = fits$scad$image, nonlocal = fits$nonlocal$image)
  if (!is.null(file)) {
    titles <- c("original", sprintf("noisy, %.2f dB", summary$psnr[1]),
                sprintf("OMP, %.2f dB", summary$psnr[2]),
                sprintf("SCAD, %.2f dB", summary$psnr[3]),
                sprintf("non-local, %.2f dB", summary$psnr[4]))
    write_panels(file, images, titles)
    cat("  figure written to", file, "\n")
  }
  invisible(c(images, list(summary = summary, estimate = estimate)))
}

# A figure's file is checked before the work, which takes a while and whose
# results would be lost if the figure could not be written at the end.
check_figure_file <- function(file) {
  if (!(is.character(file) && length(file) == 1L && !is.na(file) && nzchar(file)))
    fail("'file' must be a file name or NULL")
  dir <- dirname(file)
  if (!dir.exists(dir))
    fail(sprintf("'file' cannot be written: the directory \"%s\" does not exist", dir))
  if (file.access(dir, 2L) != 0L || (file.exists(file) && file.access(file, 2L) != 0L))
    fail(sprintf("'file' cannot be written: \"%s\" is not writable", file))
  if (!isTRUE(capabilities("png")))
    fail("'file' cannot be written: this R has no PNG device")
}

# Writes images side by side into a PNG, one pixel per pixel, with a band of
# titles above them: grey for matrices, in colour for nrow x ncol x 3 arrays
# (as.raster() reads their channels as red, green and blue). The user
# coordinates are the PNG's pixels.
write_panels <- function(file, images, titles) {
  h <- nrow(images[[1]])
  w <- ncol(images[[1]])
  band <- 36
  grDevices::png(file, width = length(images) * w, height = h + band, bg = "white")
  on.exit(grDevices::dev.off())
  old <- graphics::par(mar = c(0, 0, 0, 0))
  on.exit(graphics::par(old), add = TRUE, after = FALSE)
  graphics::plot.new()
  graphics::plot.window(c(0, length(images) * w), c(0, h + band), xaxs = "i", yaxs = "i")
  for (k in seq_along(images)) {
    pixels <- pmin(pmax(images[[k]], 0), 255) / 255
    if (identical(dim(pixels)[3], 1L)) dim(pixels) <- dim(pixels)[1:2]
    graphics::rasterImage(grDevices::as.raster(pixels), (k - 1) * w, 0, k * w, h,
                          interpolate = FALSE)
    graphics::text((k - 0.5) * w, h + band / 2, titles[k],
                   cex = max(0.6, min(1.5, w / 340)))
  }
}
