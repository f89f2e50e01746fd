#' Peak signal-to-noise ratio
#'
#' \eqn{10 \log_{10}(peak^2 / mse)} with the mean squared difference
#' \eqn{mse} between `x` and `reference`; `Inf` when they are equal.
#'
#' The peak follows the scale of `reference`, by the rule with which the
#' restoring functions take an image's range (to clip their results and to
#' check a `sigma`): 1 for an image whose values all lie in 0-1 (as
#' `png::readPNG()` and `jpeg::readJPEG()` give them), 255 for one whose
#' values lie in 0-255 and for 8-bit objects (a `"nativeRaster"`), and
#' otherwise the reference's range, its largest value less its smallest.
#' Values past a scale's end by at most half an 8-bit level (0.5/255 of the
#' scale: 1.00196 on 0-1, 255.5 on 0-255) count as on it, so that one pixel
#' a resampling took a little past 1 does not change the peak. When the
#' reference's values leave 0-1 by more than that (and it is not an 8-bit
#' object), the scale is a guess, and a warning says which peak was taken.
#' Without `peak`, two images on plainly different scales, one on 0-1 and
#' the other an 8-bit object or with values beyond 2 in size (a file read on
#' 0-1 compared with the built-in 0-255 photographs), are refused rather
#' than compared: put both on one scale first. A `peak` given is used as it
#' is, whatever the scales (the PSNR of photon counts, say, with
#' `peak = P`).
#'
#' @param x,reference Images of the same shape, in the forms
#'   [denoise_image()] takes: grey matrices, colour arrays
#'   (`nrow x ncol x 3`), whose channels all count, or a `"nativeRaster"`
#'   (compared by its colour channels' 8-bit values 0-255); an alpha channel
#'   (of an `nrow x ncol x 2` or `x 4` array) is left out. A plain numeric
#'   vector is taken as one column.
#' @param peak The largest possible value: by default from the scale of
#'   `reference` (see above), or a number \eqn{> 0}.
#' @return A single number, in decibels.
#' @seealso [ssim()], the structural similarity.
#' @examples
#' set.seed(1)
#' noisy <- camera + rnorm(length(camera), sd = 10)
#' psnr(noisy, camera)  # peak 255: camera is on 0-255
#' psnr(noisy / 255, camera / 255)  # the same: peak 1 on 0-1
#' @export
psnr <- function(x, reference, peak = NULL) {
  pair <- read_image_pair(x, reference)
  peak <- metric_peak(peak, pair)
  10 * log10(peak^2 / mean((pair$x - pair$reference)^2))
}

#' Structural similarity
#'
#' The structural similarity index of `x` against `reference`: the means,
#' variances and covariance of the two images are taken in a Gaussian
#' window (standard deviation 1.5 pixels, 11 x 11 pixels) around every
#' pixel, and at each pixel
#' \deqn{\frac{(2 \mu_x \mu_y + C_1)(2 \sigma_{xy} + C_2)}{(\mu_x^2 + \mu_y^2 + C_1)(\sigma_x^2 + \sigma_y^2 + C_2)}}{((2 mx my + C1)(2 sxy + C2)) / ((mx^2 + my^2 + C1)(sx^2 + sy^2 + C2))}
#' with \eqn{C_1 = (0.01 \cdot peak)^2}{C1 = (0.01 peak)^2} and
#' \eqn{C_2 = (0.03 \cdot peak)^2}{C2 = (0.03 peak)^2}; the index is the mean
#' over the pixels whose window lies inside the image. The window's weights
#' sum to 1 and the variances are the weighted ones (not rescaled as sample
#' variances). This is what scikit-image's `structural_similarity()` computes
#' with `gaussian_weights = True`, `sigma = 1.5`,
#' `use_sample_covariance = False` and `data_range = peak`. A colour image
#' gives the mean of its channels' indices.
#'
#' @inheritParams psnr
#' @param peak The largest possible value, which sets the constants: by
#'   default from the scale of `reference`, as in [psnr()].
#' @return A single number, at most 1 (1 when the images are equal).
#' @examples
#' set.seed(1)
#' noisy <- camera + rnorm(length(camera), sd = 10)
#' ssim(noisy, camera)
#' ssim(camera, camera)
#' @export
ssim <- function(x, reference, peak = NULL) {
  pair <- read_image_pair(x, reference)
  peak <- metric_peak(peak, pair)
  d <- dim(pair$x_image$pixels)
  if (d[1] < ssim_window || d[2] < ssim_window)
    fail(sprintf("'x' and 'reference' (%d x %d) must be at least %d x %d pixels, the window of the structural similarity",
                 d[1], d[2], ssim_window, ssim_window))
  channels <- if (length(d) == 3L) d[3] else 1L
  plane <- d[1] * d[2]
  index <- vapply(seq_len(channels), function(k) {
    at <- (k - 1L) * plane + seq_len(plane)
    ssim_map_mean(matrix(pair$x[at], d[1], d[2]),
                  matrix(pair$reference[at], d[1], d[2]), peak)
  }, 1)
  mean(index)
}

# The window of ssim(): a Gaussian of standard deviation 1.5 cut at 3.5 of
# them (radius 5), its weights summing to 1.
ssim_sd <- 1.5
ssim_window <- 2L * as.integer(3.5 * ssim_sd + 0.5) + 1L
ssim_weights <- local({
  w <- exp(-((seq_len(ssim_window) - (ssim_window + 1) / 2)^2) / (2 * ssim_sd^2))
  w / sum(w)
})

# The mean of the structural similarity map of two double matrices over the
# pixels whose window lies inside them. The window is separable, so the
# local moments are sums of shifted slices down the columns, then across
# the rows, over the valid positions only.
ssim_map_mean <- function(x, y, peak) {
  w <- ssim_weights
  n <- length(w)
  local_mean <- function(a) {
    rows <- nrow(a) - n + 1L
    cols <- ncol(a) - n + 1L
    down <- w[1] * a[seq_len(rows), , drop = FALSE]
    for (k in 2:n) down <- down + w[k] * a[k - 1L + seq_len(rows), , drop = FALSE]
    out <- w[1] * down[, seq_len(cols), drop = FALSE]
    for (k in 2:n) out <- out + w[k] * down[, k - 1L + seq_len(cols), drop = FALSE]
    out
  }
  mx <- local_mean(x)
  my <- local_mean(y)
  vx <- local_mean(x * x) - mx * mx
  vy <- local_mean(y * y) - my * my
  cxy <- local_mean(x * y) - mx * my
  c1 <- (0.01 * peak)^2
  c2 <- (0.03 * peak)^2
  mean(((2 * mx * my + c1) * (2 * cxy + c2)) /
         ((mx * mx + my * my + c1) * (vx + vy + c2)))
}

# x and reference read as images (alpha left out, packed pixels unpacked),
# checked to have the same shape: list(x, reference) of their pixels and
# list(x_image, reference_image) of what read_image() gave.
read_image_pair <- function(x, reference) {
  read <- function(v, name) {
    # A plain vector is one column, as it always was for psnr().
    if (is.null(dim(v)) && is.atomic(v) && !is.object(v) && (is.numeric(v) || is.logical(v)))
      v <- matrix(v, ncol = 1L)
    if (!(is.numeric(v) || is.logical(v) || is.object(v)) || length(v) == 0L)
      fail(quote_name(name), " must be a numeric array or vector, not ", describe_kind(v))
    read_image(v, name)
  }
  if (length(x) == 0L && length(reference) == 0L)
    fail("'x' and 'reference' are empty images")
  for (v in list(list(x, "x"), list(reference, "reference")))
    if (length(v[[1]]) == 0L) fail(quote_name(v[[2]]), " is an empty image")
  xi <- read(x, "x")
  ri <- read(reference, "reference")
  if (!identical(dim(xi$pixels), dim(ri$pixels)))
    fail(sprintf("'x' and 'reference' must have the same shape, not %s and %s",
                 shape_of(xi$pixels), shape_of(ri$pixels)))
  list(x = as.double(xi$pixels), reference = as.double(ri$pixels),
       x_image = xi, reference_image = ri)
}

shape_of <- function(p) {
  d <- dim(p)
  if (length(d) == 3L) sprintf("%d x %d x %d", d[1], d[2], d[3]) else
    sprintf("%d x %d", d[1], d[2])
}

# The peak of a metric: the one given (the user's word, whatever the
# scales), or the reference's nominal range (image_range()), or else its
# range max - min. Without a given peak, two images on plainly different
# scales are refused first: one on 0-1 (not an 8-bit object), the other an
# 8-bit object or with values beyond 2 in size. A reference whose values
# leave the scale 0-1 (beyond its half-level slack) gives a warning that
# names the peak taken, since the scale was a guess.
metric_peak <- function(peak, pair) {
  if (!is.null(peak)) return(as_number(peak, "peak", lower = 0, lower_open = TRUE))
  scale_of <- function(image, values) {
    r <- range(values)
    eight_bit <- image$form$kind %in% eight_bit_kinds
    list(range = r, unit = !eight_bit && identical(range_scale(r), c(0, 1)),
         beyond = eight_bit || max(abs(r)) > 2,
         text = sprintf("%s to %s%s", format(r[1], digits = 4), format(r[2], digits = 4),
                        if (eight_bit) paste0(", ", depth_text(image)) else ""))
  }
  sx <- scale_of(pair$x_image, pair$x)
  sr <- scale_of(pair$reference_image, pair$reference)
  if ((sx$unit && sr$beyond) || (sr$unit && sx$beyond))
    fail(sprintf("'x' (values %s) and 'reference' (values %s) are on different scales: put both on one (multiply a 0-1 image by 255, or divide a 0-255 one by 255)",
                 sx$text, sr$text))
  nominal <- image_range(pair$reference_image)
  guessed <- !(pair$reference_image$form$kind %in% eight_bit_kinds) && !sr$unit &&
    (is.null(nominal) || sr$range[2] <= 2)
  taken <- if (!is.null(nominal)) nominal[2] - nominal[1] else
    if (sr$range[2] > sr$range[1]) sr$range[2] - sr$range[1] else
      fail("the peak cannot be taken from 'reference', whose values are all ",
           format(sr$range[1]), ", outside 0-255: give 'peak'")
  if (guessed)
    warning(sprintf("the values of 'reference' (%s) lie beyond the scale 0-1: the peak taken is %s (%s); give 'peak' to choose it",
                    sr$text, format(taken, digits = 6),
                    if (is.null(nominal)) "the range of its values" else "the scale 0-255"),
            call. = FALSE)
  taken
}
