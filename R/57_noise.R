#' Noise level of an image
#'
#' Estimates the standard deviation of additive white Gaussian noise in a
#' grey image, or in each channel of a colour image, on the image's own
#' scale, from the image alone. It is the default `sigma` of
#' [denoise_image()] and [learn_image_dictionary()].
#'
#' Noise spreads its variance over every direction of the space of patches,
#' edges and texture over a few. All `size x size` patches (corners every
#' `step` pixels) are read in the basis of their two-dimensional cosine
#' transform. Their high frequencies (u + v of at least `size`, for the
#' frequencies u and v down and across) are split in two halves (by the
#' parity of u + v), and the noise is measured on each half: the eigenvalues
#' of the covariance of the half's coefficients are sorted decreasing, the
#' largest dropped until the mean of those left is no longer above their
#' median, and that mean is the noise variance; the two halves' variances
#' are averaged. The estimate is then refined on the weak-texture patches
#' alone, chosen for each half by their energy outside it (the low
#' frequencies and the other half, the patch mean left out): below the 0.7
#' quantile that pure noise of the current level would give (a chi-squared
#' quantile). Gaussian noise in orthogonal directions is independent, so
#' this choice drops textured patches without lowering the noise left in the
#' half it measures, on any image. Where texture fills the image, so that
#' fewer than `5 * size^2` patches pass (pure noise of that level would pass
#' in 70 % of them), the level is too high and each half takes the
#' `5 * size^2` patches of weakest texture instead. This is repeated until
#' the estimate moves by less than 0.1 % (at most 10 rounds).
#'
#' Saved files are clipped to their range (0-255, or 0-1): where at least
#' 0.1 % of a channel's pixels sit at its smallest or largest value, and the
#' noise scattered them (most have a neighbour off that value, where a flat
#' region such as the paper of a clean page has most inside it), those
#' values are taken as clipped. The patches that hold a clipped pixel take
#' no part in the estimate, nor, in the refining rounds, those whose mean is
#' within one noise level of a clipped value. The patches kept hold no
#' clipped pixel, which cuts the noise of each of their pixels to the range
#' between the clipped values: the variance measured is corrected by the
#' share of it that such a cut leaves to a Gaussian about each patch's mean.
#' When the patches left would be too few, nothing is left out.
#'
#' That correction takes the clipped pixels as few beside those kept: where
#' much of a flat region is clipped, the estimate reads low. A flat region
#' at 10 with noise of sd 20 clipped at 0 (31 % of it at 0) reads about
#' 14.7, at 20 (16 % at 0) about 17.2, at 30 (7 %) about 18.7, at 40
#' (2 %) about 19.6. A fit that models the clipping itself would read such
#' regions; this estimate does not.
#'
#' Mean relative error over three noise seeds, %, of the 512 x 512 built-in
#' photographs with Gaussian noise of the given sigma added (not clipped),
#' beside scikit-image's `estimate_sigma()` on the same images (the
#' colour photograph [astronaut]: its three channels averaged); at sigma 0,
#' the estimate for the clean image (`bench/noise.R` in the package
#' sources):
#'
#' | image | sigma 0 | 5 | 10 | 15 | 25 | 35 | 50 |
#' |---|---|---|---|---|---|---|---|
#' | [camera] | 0.36 | +0.4 | +0.1 | +0.4 | +0.5 | +0.3 | +0.1 |
#' | scikit-image | 1.26 | +25.0 | +10.8 | +5.7 | +2.1 | +0.9 | +0.2 |
#' | [astronaut] | 0.00 | +2.6 | +0.8 | +0.3 | +0.1 | -0.1 | -0.2 |
#' | scikit-image | 2.08 | +15.7 | +6.0 | +3.3 | +1.3 | +0.6 | +0.1 |
#' | [brick] | 0.42 | 0.0 | -0.4 | -0.4 | -0.5 | -0.5 | -0.7 |
#' | scikit-image | 0.67 | +1.8 | 0.0 | -0.4 | -0.6 | -0.6 | -0.6 |
#'
#' No single case was off by more than 3 %. With the estimate,
#' [denoise_image()] lost at most 0.06 dB against the true sigma on these
#' images. The same photographs with noise of sd 10 to 50 saved as 8-bit
#' files (up to a fifth of a channel at 0 or 255) were read within 4 % in
#' every channel; on fine synthetic textures (filtered noise, gravel,
#' fibres, sand, foliage) the mean relative error at sd 5 was less than half
#' of scikit-image's (`bench/photo.R`). On the grey photograph, one thread
#' each, `noise_level()` took about a tenth of the time of [denoise_image()]
#' at sigma 5, a quarter at sigma 25 and a third to a half at sigma 50,
#' where denoising is quickest.
#'
#' An image holding more than 262,144 patches (at the defaults, larger than
#' about 1024 x 1024 pixels) is measured on a sample of about that many:
#' tiles of 32 x 32 neighbouring patches on an even grid over the whole
#' image, placed from its size alone (no random numbers, the same for any
#' number of threads); smaller images on every patch, as the table above.
#' On a 4000 x 3000 photograph (the colour and the grey one upsampled,
#' noise of sd 25, saved as an 8-bit file) and its 2000 x 2000 crops, the
#' sampled estimate was within 0.7 % of that of every patch in every
#' channel; on the colour one, one thread, it took 0.69 s against 5.0 s for
#' every patch, and 1.4 times the time of scikit-image's `estimate_sigma()`
#' (`bench/noise_sample.R`).
#'
#' With `colour`, the levels are measured on the channels of that space
#' themselves, so noise shared by the RGB channels (as in a JPEG file, whose
#' colour is stored apart from the luminance and coarser) is read where a
#' denoiser in that space meets it, not combined from the RGB levels as if
#' independent. The covariance of the RGB channels' noise comes from the
#' levels of the channels and of their pairwise sums: \eqn{\mathrm{cov}(a,
#' b) = \mathrm{var}((a + b) / \sqrt 2) - (\mathrm{var}(a) +
#' \mathrm{var}(b)) / 2}{cov(a, b) = var((a + b) / sqrt(2)) - (var(a) +
#' var(b)) / 2}, brought to the nearest positive semi-definite matrix; it can
#' be given to [denoise_image()] as its `sigma`. Both read the noise at high
#' frequencies: in the chroma of a 4:2:0 JPEG, whose noise was upsampled
#' from half the resolution, they read less than is there. The handling of
#' clipped values described above applies to each channel measured; a
#' channel that combines several (luminance, chroma, the sums) is clipped
#' only where all of them are, and reads low on images with wide clipped
#' areas.
#'
#' The model is noise of one level everywhere, independent from pixel to
#' pixel and of the image: noise that grows with the brightness or that is
#' correlated (as after JPEG compression or demosaicking) is not what it
#' measures, and texture as fine and as irregular as noise (sand of grains
#' one pixel wide) reads partly as noise. A clean photograph gives a small
#' level (its own sensor and rounding noise), a constant image 0, at any
#' size, even one smaller than a patch. Any other image must hold at least
#' `3 * size^2` patches: at the defaults
#' `r noise_least_image()[["patches"]]` patches of
#' `r noise_default_size` x `r noise_default_size` pixels every
#' `r noise_default_step` pixels, which a square image holds from
#' `r noise_least_image()[["side"]]` x
#' `r noise_least_image()[["side"]]` pixels on; fewer give an error,
#' which says how many are needed. On small images the
#' estimate is rougher, and tends low: by about 2 % on 64 x 64 pixels of pure
#' noise, 8 % on 32 x 32.
#'
#' With `model = "poisson"` the noise is photon noise, as linear sensor
#' data carry it (raw camera data, microscope and telescope counts): the
#' variance at the true value \eqn{y}{y} is \eqn{a y + b}{a * y + b}, from
#' photons counted with the gain \eqn{a}{a} and read noise of variance
#' \eqn{b = s^2}{b = s^2}, both on the image's scale (for `t * img`,
#' \eqn{t a}{t * a} and \eqn{t s}{t * s}). The fit uses its own blocks,
#' 8 x 8 pixels every 4, whatever `size` and `step` say: each block's mean,
#' its noise variance from half of its high cosine frequencies and its
#' texture from the rest; the blocks whose texture lies below the 0.7
#' quantile the current model predicts at their mean are put into 24 bins of
#' equal counts by mean, and the line variance = a * mean + b (a \eqn{\ge
#' 0}{>= 0}) is fitted to the bins by weighted least squares, bins more than
#' 3 standard errors off it dropped, for at most 10 rounds. An image of
#' more than 262,144 blocks (larger than about 2048 x 2048 pixels) is fitted
#' on about that many, tiles of 32 x 32 blocks spread evenly as the
#' Gaussian estimate's; on photon counts of 4000 x 3000 pixels the noise sd
#' predicted at mid-range was within 0.1 % of the fit on every block, in
#' 0.26 s instead of 0.43 s for the fit's blocks on one thread. Blocks holding a
#' clipped value (the rule above) are left out, except a pile at the
#' smallest value of an image on one lattice (whole counts, or multiples of
#' 1/255, 1/257 or 1/65535) of the size the fitted model predicts there:
#' the zero of photon counts. The gain is identified when the kept bins'
#' means span at least 30 % of the range of the unclipped pixels (their 0.1
#' to 99.9 % percentiles); otherwise, as on an image textured everywhere or
#' one with flat regions of one brightness only, the answer falls back to
#' gain 0 and the Gaussian estimate as read noise. On synthetic scenes with
#' flat areas at a quarter and three quarters of the peak P plus texture,
#' photon noise and read noise of sd 0.5 P / 255, the noise sd predicted at
#' P / 2 was within 3 % of the truth at P = 5 to 1000 (the read noise alone,
#' a small part of the variance there, much less exactly). On the
#' photographs with Gaussian noise of sd 5 to 25, and on a scene saved as an
#' 8-bit file with 12 % of its pixels clipped, the share of the variance put
#' on the brightness was at most 4 % (`bench/photon.R`). Saturation
#' biases the gain low, since the blocks kept beside clipped ones lost part
#' of their noise: with 6 % of the pixels at the clip, by 30 % on that
#' scene; with a fifth, the gain was not identified. The model fits linear
#' data: gamma-encoded camera JPEGs and PNGs bend the variance curve. Photon
#' noise encoded with a gamma of 2.2 gave a gain of 0 (the encoding nearly
#' evens out the variance), so the Gaussian estimate is the one that
#' applies there.
#'
#' @param img The image, in any form [denoise_image()] takes: a numeric
#'   matrix (grey), an `nrow x ncol x 3` array (colour), an array with an
#'   alpha channel (`x 2` or `x 4`; the alpha channel is ignored), or a
#'   `"nativeRaster"` (its channels on the 0-255 scale).
#' @param size Side of the square patches, a whole number from 2 to 16 (the
#'   covariance of the patches has `size^4` entries, kept for each of up to
#'   256 chunks of patches).
#' @param step Distance in pixels between the corners of neighbouring
#'   patches, a whole number \eqn{\ge 1}.
#' @param threads Number of threads, a whole number \eqn{\ge 1}; the default
#'   is [default_threads()]. The estimate is the same, bit for
#'   bit, for any number of threads.
#' @param colour For a colour image and `model = "gaussian"`, `NULL` (the
#'   default) for one level per RGB channel; `"opponent"` or `"ycbcr"` (the
#'   spaces of [denoise_image()]) for the levels measured on the three
#'   channels of that space, with the 3 x 3 covariance of the RGB channels'
#'   noise as the attribute `"covariance"` (see Details).
#' @param model The noise model: `"gaussian"` (one level everywhere),
#'   `"poisson"` (photon noise, see above), or `"auto"`: the noise the
#'   default [denoise_image()] call works with, in the form its `sigma`
#'   takes back (`denoise_image(img, sigma = noise_level(img, model =
#'   "auto"))` is `denoise_image(img)`); `size` and `step` are then those of
#'   that call's estimate, 7 and 2, whatever is given.
#' @return With `model = "gaussian"`, a single non-negative number for a
#'   grey image; for a colour image three, one per channel (of RGB, or of
#'   the space `colour`, then with the attribute `"covariance"`). With
#'   `model = "poisson"`, `c(gain = a, read = s)` for a grey image and a
#'   matrix with rows `gain` and `read` and a column per channel for colour,
#'   with attributes `"identified"` (logical, per channel), `"share"` (the
#'   share \eqn{a m / (a m + b)}{a m / (a m + b)} of the variance at the
#'   median m of the unclipped pixels that grows with the brightness; 0
#'   where the gain is 0) and, where a fitted b is negative, `"offset"` (the
#'   fitted b per channel, 0 where it is not negative; `read` is then 0). A
#'   constant image gives gain 0 and read 0. With `model = "auto"`, the
#'   photon model as `"poisson"` gives it where the default call takes the
#'   photon road, else the levels as `"gaussian"` gives them, a channel at 0
#'   taken at the largest of the others (all 0 for an image the call returns
#'   as given). On a 4:2:0 JPEG (see [denoise_image()]) `"auto"` gives the
#'   RGB levels the call measures, not yet the road it takes with them.
#' @examples
#' set.seed(1)
#' noisy <- camera + rnorm(length(camera), sd = 20)
#' noise_level(noisy)
#' noise_level(camera)  # the clean photograph
#' colour <- astronaut + rnorm(length(astronaut), sd = 10)
#' noise_level(colour)
#' # Photon noise: counts of mean y plus read noise of sd 2.
#' y <- 1 + camera[1:256, 1:256] / 2
#' counts <- matrix(rpois(length(y), y), 256) + rnorm(length(y), sd = 2)
#' noise_level(counts, model = "poisson")
#' @export
noise_level <- function(img, size = 7, step = 2,
                        threads = default_threads(), colour = NULL,
                        model = c("gaussian", "poisson", "auto")) {
  model <- match.arg(model)
  size <- noise_patch_side(size)
  step <- as_count(step, "step", lower = 1)
  threads <- as_threads(threads)
  if (model == "auto") {
    if (!is.null(colour)) fail("'colour' applies to model = \"gaussian\" only")
    return(default_noise(img, threads))
  }
  if (!is.null(colour)) colour <- as_choice(colour, "colour", c("opponent", "ycbcr"))
  if (model == "gaussian" && is.null(colour)) {
    levels <- channel_levels(read_image(img, "img")$pixels, size, step, threads)
    return(as.vector(levels))
  }
  planes <- noise_planes(img)
  if (model == "poisson") {
    if (!is.null(colour))
      fail("'colour' applies to model = \"gaussian\" only")
    return(photon_noise_level(planes, size, step, threads))
  }
  if (length(planes) != 3L)
    fail("'colour' applies to colour images (RGB or RGBA arrays); 'img' is grey")
  if (!noise_check_patches(dim(planes[[1]]), size, step, constant = planes))
    return(structure(numeric(3L), covariance = matrix(0, 3L, 3L, dimnames = rep(list(c("R", "G", "B")), 2L))))
  noise_in_space(array(unlist(planes), c(dim(planes[[1]]), 3L)), colour,
                 size, step, threads)
}

# The estimates of every channel of the pixels of read_image() (a matrix,
# or an array of three channels), each read in place; 0 for each, with
# the attribute "constant", when every channel is constant; with the
# estimates themselves as the attribute "estimates". `for_sigma` as in
# noise_check_patches().
channel_levels <- function(pixels, size, step, threads, for_sigma = FALSE) {
  d <- dim(pixels)
  k <- if (length(d) == 2L) 1L else d[3]
  planes <- function() if (k == 1L) list(pixels) else
    lapply(seq_len(k), function(j) pixels[, , j])
  zero <- structure(numeric(k), constant = TRUE)
  # Each channel's constancy needs a pass of its own only where the image
  # is too small for an estimate, or where every estimate is 0.
  if (is_constant(pixels) ||
      !noise_check_patches(d, size, step, for_sigma = for_sigma,
                           constant = if (noise_enough_patches(d, size, step)) list() else planes()))
    return(zero)
  scale <- data_scale(pixels)
  e <- lapply(seq_len(k), function(j)
    if (k == 1L) noise_estimate(pixels, size, step, threads, scale = scale) else
      noise_estimate(pixels, size, step, threads, channel = j, scale = scale))
  sigma <- vapply(e, `[[`, 0, "sigma")
  if (all(sigma == 0) && all(vapply(planes(), is_constant, TRUE))) return(zero)
  structure(sigma, estimates = e)
}

noise_enough_patches <- function(d, size, step) {
  size <= min(d[1:2]) &&
    ((d[1] - size) %/% step + 1) * ((d[2] - size) %/% step + 1) >= noise_least_patches(size)
}

is_constant <- function(plane) {
  r <- scan_values(plane)
  r[2] == r[3]
}

# The patch side of the estimate, checked before anything is allocated: the
# covariance of size x size patches has size^4 entries.
noise_patch_side <- function(size) {
  size <- as_count(size, "size", lower = 2)
  if (size > noise_largest_size)
    fail(sprintf("'size' must be at most %d, not %d: the covariance of size x size patches has size^4 entries",
                 noise_largest_size, size))
  size
}
noise_largest_size <- 16L

# Whether an image of dimensions d, with the grey planes `constant`, needs
# an estimate: FALSE when every plane is constant (no noise, however small
# the image), TRUE when it holds enough size x size patches every step
# pixels; an error otherwise. `for_sigma`: the estimate is the default
# 'sigma' of a denoising function, whose 'size' and 'step' are not those of
# the estimate, and the message says to give 'sigma'.
noise_check_patches <- function(d, size, step, for_sigma = FALSE, constant = list()) {
  d <- d[1:2]
  if (length(constant) && all(vapply(constant, is_constant, TRUE))) return(FALSE)
  least <- noise_least_image(size, step)
  patches <- if (size > min(d)) 0 else
    ((d[1] - size) %/% step + 1) * ((d[2] - size) %/% step + 1)
  if (patches >= least[["patches"]]) return(TRUE)
  square <- sprintf("(a square image of at least %d x %d pixels)", least[["side"]], least[["side"]])
  if (for_sigma)
    fail(sprintf("'img' (%d x %d) holds %s of %d x %d pixels every %d pixels: too few to estimate 'sigma', which needs at least %d %s: give 'sigma'",
                 d[1], d[2], if (patches == 0) "no patch" else
                   sprintf("%d patch%s", patches, if (patches == 1) "" else "es"),
                 size, size, step, least[["patches"]], square))
  if (patches == 0)
    fail(sprintf("'img' (%d x %d) is smaller than one patch of %d x %d pixels ('size'): the estimate needs at least %d patches %s",
                 d[1], d[2], size, size, least[["patches"]], square))
  fail(sprintf("'img' (%d x %d) holds %d patch%s of %d x %d pixels every %d pixel%s ('size', 'step'): too few to estimate the noise, which needs at least %d %s",
               d[1], d[2], patches, if (patches == 1) "" else "es", size, size, step,
               if (step == 1) "" else "s", least[["patches"]], square))
}

# The fewest patches an estimate rests on: the covariance of each half of
# the frequencies (about size^2 / 3 of them) is read from a few times as
# many patches; fewer leave its eigenvalue tail at 0 or far too low.
noise_least_patches <- function(size) 3L * size^2

# The fewest patches of size x size pixels every `step` pixels that the
# estimate needs, and the side of the smallest square image that holds
# them (k patches along each side, k^2 at least that many): what the
# messages and the help of noise_level() and denoise_image() state.
noise_least_image <- function(size = noise_default_size, step = noise_default_step) {
  patches <- noise_least_patches(size)
  k <- ceiling(sqrt(patches))
  while ((k - 1)^2 >= patches) k <- k - 1
  while (k^2 < patches) k <- k + 1
  c(patches = as.integer(patches), side = as.integer(size + (k - 1) * step))
}

# The patches of the default sigma of denoise_image(), the defaults of
# noise_level().
noise_default_size <- 7L
noise_default_step <- 2L

# The default sigma of denoise_image(): noise_level() of the image read by
# read_image(), with messages that say 'sigma' can be given, and the
# standard error of each channel's estimate as the attribute "se" (which
# noise_to_remove() weighs); 0 in every channel, with the attribute
# "constant", when every channel is constant.
default_noise_level <- function(image, threads) {
  size <- noise_default_size
  step <- noise_default_step
  levels <- channel_levels(image$pixels, size, step, as_threads(threads), for_sigma = TRUE)
  if (isTRUE(attr(levels, "constant"))) return(levels)
  e <- attr(levels, "estimates")
  structure(vapply(e, `[[`, 0, "sigma"),
            se = vapply(e, noise_se, 0, size = size, step = step))
}

# noise_level(model = "auto"): the noise the default denoise_image() call
# works with, in the form its `sigma` takes: the photon model, or the
# levels, a channel at 0 taken at the others' largest (all 0: the image
# comes back as given).
default_noise <- function(img, threads) {
  image <- read_image(img, "img")
  channels <- if (is.matrix(image$pixels)) 1L else dim(image$pixels)[3]
  road <- suppressMessages(choose_noise_model(image, NULL, "auto", threads))
  if (isTRUE(road$as_given)) return(numeric(channels))
  if (!is.null(road$model)) return(road$model)
  sigma <- suppressMessages(noise_to_remove(road$sigma, image))
  if (is.null(sigma)) return(numeric(channels))
  sigma[sigma == 0] <- max(sigma)
  sigma
}

# The grey planes of img, checked: the matrix itself, or the colour
# channels of an array or a nativeRaster (an alpha channel is left out).
noise_planes <- function(img) {
  img <- read_image(img, "img")$pixels
  if (is.matrix(img)) return(list(img))
  lapply(seq_len(dim(img)[3]), function(k) img[, , k])
}

# The native estimate of one plane: list(sigma, patches, rounds,
# eigenvalues, clipped, excluded). `level` is the share of pure-noise
# patches that each weak-texture selection keeps. A constant plane has no
# noise; any other is brought to a scale where squares neither overflow nor
# underflow (by a power of two, exactly) and the estimate scaled back.
noise_estimate <- function(plane, size, step, threads, level = noise_quantile_level,
                           rounds = noise_rounds, sample = noise_sample_patches,
                           channel = NULL, scale = data_scale(plane)) {
  sel <- texture_selection(size, level)
  # With `channel`, `plane` is a rows x cols x k array of doubles whose
  # channel it is, read in place; a power-of-two scale is exact, so that of
  # the whole array (`scale`, found once for every channel) gives the
  # channel's estimate as its own would.
  s <- scale
  if (s != 1) plane <- plane / s
  bounds <- c(sel$bounds, noise_pile, noise_clip_margin, noise_least_patches(size), sample)
  e <- .Call(`_TARVO_noiseLevel`, plane, size, step, sel$part, bounds,
             rounds, noise_fewest * size^2, threads,
             if (is.null(channel)) -1L else as.integer(channel - 1L))
  e$sigma <- e$sigma * s
  e$clipped <- e$clipped * s
  e
}

# A plane holding more patches than this is measured on a sample of about
# this many (0: every patch), in tiles of 32 x 32 neighbouring patches on an
# even grid over the plane, placed from its size alone (so the estimate is
# the same for any thread count and never draws on R's random stream). At
# the defaults it is the patch count of a 1024 x 1024 image; the sample reads
# within a few tenths of a per cent of every patch.
noise_sample_patches <- 262144

# A plane's smallest or largest value held by at least this share of its
# pixels is taken as clipped (a saved file's 0 and 255, or 0 and 1).
noise_pile <- 1e-3
# Patches whose mean lies within this many noise levels of a clipped value
# are left out of the rounds: there the clipping cut the noise of pixels
# that escaped it.
noise_clip_margin <- 1
noise_quantile_level <- 0.7
noise_rounds <- 10L
# Each weak-texture selection takes at least this many patches per pixel of
# a patch (the weakest, where texture is everywhere), and the rounds end when
# fewer are left: the covariance of fewer would be too noisy to read.
noise_fewest <- 5

# The parts of the cosine frequencies (u, v) of size x size patches, at
# u + size * v: 0 the patch mean; 1 the low frequencies, u + v below size
# (where edges, smooth shading and most texture put their energy, and leak
# it into their neighbours: used to find texture only); then the high
# frequencies by the parity of u + v, 2 (half A, even) and 3 (half B, odd),
# which see fine texture alike. The noise is estimated on each half over the patches whose
# energy in the other parts is below `bounds` (per unit noise variance): for
# white noise that energy is chi-squared with as many degrees as it has
# frequencies, and the bound its `level` quantile.
texture_selection <- function(size, level) {
  freq <- outer(0:(size - 1), 0:(size - 1), "+")
  low <- min(size - 1, 2 * size - 4)
  part <- ifelse(freq == 0, 0L, ifelse(freq <= low, 1L, ifelse(freq %% 2 == 0, 2L, 3L)))
  n <- tabulate(part, 3)
  list(part = as.double(part),
       bounds = stats::qchisq(level, c(n[1] + n[3], n[1] + n[2])))
}
