# When a restoring function estimates the noise itself, an image whose noise
# is too faint for denoising to gain anything comes back as it was given.
#
# The gain is predicted from the estimate and its standard error alone,
# without a trial denoising. A noise-free image stored on levels (an 8-bit
# photograph on 0-255, or on k / 255) still reads a small level: the
# rounding to its levels (sd step / sqrt(12)) and its finest texture, which
# are part of the image as given and which denoising would only blur. The
# built-in photographs and their crops, noise-free, read 1.25-1.45 times
# that rounding; `faint_floor` times it is taken as the image's own. The
# noise worth removing is what the estimate's lower confidence bound
# (estimate - 2 standard errors) leaves beyond that floor, and denoising at
# the estimate leaves about a share `faint_residual` of the estimated
# variance as error (measured on the built-in photographs at sd 1-2: 0.52
# to 0.60 for the grey ones). The predicted gain in dB is
#   10 log10((max(0, sigma - 2 se)^2 - (faint_floor rounding)^2) /
#            (faint_residual sigma^2)),
# and the image comes back as given when it is below `faint_gain` in every
# channel (the channel with most noise decides). An image on no levels (noise
# added in memory) has no floor: there only an uncertain estimate (a lower
# bound far below it) keeps the image.
faint_gain <- 0.05
faint_floor <- 1.5
faint_residual <- 0.6

# The predicted gain in dB (-Inf when nothing is left to remove) of
# denoising at the estimates `sigma` with standard errors `se`, on an image
# whose own floor of noise-like variance is `floor` (noise_floor()).
predicted_gain <- function(sigma, se, floor) {
  lower <- pmax(sigma - 2 * se, 0)
  removable <- lower^2 - floor
  gain <- rep(-Inf, length(sigma))
  some <- removable > 0 & sigma > 0
  gain[some] <- 10 * log10(removable[some] / (faint_residual * sigma[some]^2))
  gain
}

# The variance a noise-free image of these pixels reads as noise: that of
# the rounding to their levels, times faint_floor^2; 0 for pixels on no
# levels.
noise_floor <- function(pixels) faint_floor^2 * level_step(pixels)^2 / 12

# The noise levels that the estimating road of a restoring function removes
# from the image read by read_image(), given the estimates `sigma` (one per
# channel, with the attribute "se", their standard errors, or "constant"
# when every channel is constant); NULL when the image comes back as given.
# That is when denoising is predicted to gain less than `faint_gain` dB in
# every channel, after the message, which reports the largest channel's
# estimate on the image's own scale; a constant image comes back silently.
# Otherwise the estimates themselves. (Taking the floor off them, in
# quadrature, brought the blind call within 0.1 dB of the true sigma on the
# saved photographs at sd 1, but lost up to 0.9 dB on a smooth synthetic
# scene, whose floor is far below a photograph's: the estimate is kept.)
# The rule never applies to a `sigma` the caller gave: this is not called
# then.
noise_to_remove <- function(sigma, image) {
  if (isTRUE(attr(sigma, "constant"))) return(NULL)
  se <- attr(sigma, "se")
  if (is.null(se)) se <- 0
  sigma <- as.vector(sigma)
  floor <- noise_floor(image$pixels)
  if (max(predicted_gain(sigma, se, floor)) < faint_gain) {
    message(sprintf("'img' returned as given: its noise (sd %g) is too faint to remove",
                    max(sigma)))
    return(NULL)
  }
  sigma
}

# The distance between the levels the pixels lie on (such as 1 for 8-bit
# values on 0-255, 1 / 255 for them on 0-1), or 0 when they lie on none.
# The smallest gap between the distinct values of a sample of the pixels is
# the candidate, confirmed on every pixel; finding it on all of them would
# sort the whole image.
level_step <- function(pixels) {
  x <- as.vector(pixels)
  x <- x[is.finite(x)]
  if (length(x) < 2L) return(0)
  sample <- x[unique(round(seq(1, length(x), length.out = min(length(x), level_sample))))]
  u <- sort(unique(sample))
  if (length(u) < 2L) return(0)
  step <- min(diff(u))
  k <- (x - u[1]) / step
  if (max(abs(k - round(k))) > 1e-6) return(0)
  step
}
level_sample <- 20000L

# The standard error of a noise estimate e of noise_estimate(): its two
# halves of frequencies measure the same noise on independent coefficients,
# and half their difference is the standard error of their mean; with a
# floor from the patches the estimate rests on (overlapping patches, so
# counted at step / size of their number).
noise_se <- function(e, size, step) {
  n <- tabulate(texture_selection(size, noise_quantile_level)$part, 3L)
  halves <- c(tail_level(e$eigenvalues[seq_len(n[2])]),
              tail_level(e$eigenvalues[n[2] + seq_len(n[3])]))
  split <- abs(diff(sqrt(halves[c(1, 3)]))) / 2
  sampled <- e$sigma / sqrt(2 * max(e$patches * step / size, 1) * (halves[2] + halves[4]))
  sqrt(split^2 + sampled^2)
}

# The mean of the eigenvalue tail of one half and its length, as the
# estimate finds it: the largest dropped until the mean of those left is no
# longer above their median.
tail_level <- function(values) {
  v <- sort(values, decreasing = TRUE)
  while (length(v) > 1L && mean(v) > stats::median(v)) v <- v[-1L]
  c(mean(v), length(v))
}
