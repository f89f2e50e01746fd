# Photon noise: the variance a * y + b at the true value y (a the gain, b the
# read noise's variance), its fit from the image alone, and the transform
# that makes it close to unit variance, with its unbiased inverse.

# --- The fit -----------------------------------------------------------------

# Bins of brightness, rounds of selection, and the quantile of the
# chi-squared law of pure noise under which a block's texture energy must
# lie to be kept.
photon_bins <- 24L
photon_rounds <- 10L
photon_level <- 0.7
# Bins further than this many standard errors from the fitted line are
# dropped, one at a time, the worst first; a fit keeps at least three.
photon_outlier <- 3
# The slope is identified when the kept bins' means span at least this
# share of the range of the unclipped pixels (their 0.1 % to 99.9 %
# percentiles).
photon_span <- 0.3
photon_range <- c(0.001, 0.999)
# The fewest blocks a fit rests on: a few per bin for a mean and its error.
photon_least_blocks <- 8L * photon_bins
# A plane holding more blocks than this is fitted on about this many, in
# tiles of 32 x 32 neighbouring blocks on an even grid over the plane,
# placed from its size alone (0: every block); at 8 x 8 blocks every 4
# pixels, those of a 2048 x 2048 plane.
photon_sample_blocks <- 262144

# Steps of the lattices a reader puts values on: whole counts, and the
# 8- and 16-bit scales of png, jpeg and magick.
photon_lattices <- c(1, 1 / 255, 1 / 257, 1 / 65535)
# A pile at the smallest value of a lattice image is the zero of photon
# counts, not clipping, when the model fitted with it predicts its size
# within this factor and the read noise is at most half a photon's step.
photon_pile_factor <- 2

# The photon noise of one grey plane: list(gain, b, identified, share,
# bins, rounds), on the plane's scale. A plane too small for the blocks, or
# with too few of them, is not identified.
photon_fit <- function(plane, threads, sample = photon_sample_blocks) {
  none <- list(gain = 0, b = 0, identified = FALSE, share = 0, bins = NULL, rounds = 0L)
  d <- dim(plane)
  if (min(d) < 8L || is_constant(plane)) return(none)
  # A power of two keeps the squares in range and the answer exact.
  s <- data_scale(plane)
  x <- if (s != 1) plane / s else plane
  st <- .Call(`_TARVO_photonBlocks`, x, c(photon_range, 0.5), noise_pile, as.integer(threads),
              sample)
  clip_lo <- st$clipped[1]
  clip_hi <- st$clipped[2]
  out_hi <- if (clip_hi) st$high > 0L else logical(length(st$mean))
  out_lo <- if (clip_lo) st$low > 0L else logical(length(st$mean))
  # The percentiles and median of the unclipped pixels.
  pixels <- function(row) {
    q <- st$levels[row, ]
    if (anyNA(q)) NULL else list(range = q[1:2], median = q[3])
  }
  fit <- photon_rounds_fit(st, out_lo | out_hi, pixels(1L))
  if (clip_lo) {
    step <- photon_lattice(plane)
    if (!is.na(step)) {
      alt <- photon_rounds_fit(st, out_hi, pixels(2L))
      if (photon_natural_pile(alt, st, step / s)) fit <- alt
    }
  }
  fit$gain <- fit$gain * s
  fit$b <- fit$b * s^2
  if (!is.null(fit$median)) fit$median <- fit$median * s
  if (!is.null(fit$bins)) {
    fit$bins$mean <- fit$bins$mean * s
    fit$bins$variance <- fit$bins$variance * s^2
    fit$bins$se <- fit$bins$se * s^2
  }
  fit
}

# The step of the lattice every value of x lies on (whole multiples of one
# of photon_lattices), or NA.
photon_lattice <- function(x) {
  for (h in photon_lattices) {
    k <- x / h
    if (all(abs(k - round(k)) <= 1e-6)) return(h)
  }
  NA_real_
}

# Whether the pile at the smallest value is what the fitted model predicts
# there without clipping: photon counts, whose read noise is at most half a
# count's step, put this many pixels at the zero count. Each block predicts
# its 64 pixels' share at its mean; blocks overlap, and are counted alike
# on both sides.
photon_natural_pile <- function(fit, st, step) {
  a <- fit$gain
  b <- fit$b
  if (!(a > 0) || sqrt(max(b, 0)) > a / 2) return(FALSE)
  lo <- st$ends[1]
  lambda <- pmax(st$mean - lo, 0) / a
  top <- step / 2
  p <- if (b > 0) {
    ks <- 0:max(0L, ceiling((top + 6 * sqrt(b)) / a))
    rowSums(vapply(ks, function(k) stats::dpois(k, lambda) *
                     stats::pnorm((top - a * k) / sqrt(b)), lambda))
  } else stats::ppois(floor(top / a), lambda)
  predicted <- 64 * sum(p)
  observed <- sum(st$low)
  predicted > 0 && observed <= photon_pile_factor * predicted &&
    predicted <= photon_pile_factor * observed
}

# The robust fit over the blocks not `out`: rounds of texture selection
# under the current model, equal-count bins by mean, weighted least squares.
# The blocks are put in order of their means once (ties by position), so
# that every selection's bins are runs of consecutive blocks.
photon_rounds_fit <- function(st, out, pixels) {
  none <- list(gain = 0, b = 0, identified = FALSE, share = 0, bins = NULL, rounds = 0L)
  keep <- which(!out)
  if (length(keep) < photon_least_blocks || is.null(pixels)) return(none)
  o <- keep[order(st$mean[keep])]
  m <- st$mean[o]
  v <- st$noise[o]
  t <- st$texture[o]
  bound <- stats::qchisq(photon_level, 47)
  # The first choice needs no model: the blocks of weakest texture in each
  # bin of brightness, the same share as pure noise would keep.
  last <- photon_bin_ends(length(m))
  first <- logical(length(m))
  from <- 1L
  for (e in last) {
    run <- from:e
    first[run] <- t[run] <= stats::quantile(t[run], 1 - photon_level, names = FALSE)
    from <- e + 1L
  }
  fit <- photon_line(m[first], v[first])
  if (is.null(fit)) return(none)
  ends <- pixels$range
  at_ends <- function(f) f$gain * ends + f$b
  rounds <- 0L
  for (r in seq_len(photon_rounds)) {
    # Where the line dips to 0 or below, the blocks are held to the
    # smallest variance it gives over the image's range.
    model <- pmax(fit$gain * m + fit$b, max(0, min(at_ends(fit))))
    sel <- t <= model * bound
    if (sum(sel) < photon_least_blocks) break
    nxt <- photon_line(m[sel], v[sel])
    if (is.null(nxt)) break
    rounds <- r
    change <- max(abs(at_ends(nxt) - at_ends(fit))) / max(abs(at_ends(nxt)), .Machine$double.xmin)
    fit <- nxt
    if (change < 1e-3) break
  }
  kept <- fit$bins[fit$bins$kept, , drop = FALSE]
  span <- diff(range(kept$mean))
  identified <- span >= photon_span * diff(ends) && diff(ends) > 0
  level <- fit$gain * pixels$median + fit$b
  share <- if (level > 0) min(1, max(0, fit$gain * pixels$median / level)) else 0
  list(gain = fit$gain, b = fit$b, identified = identified, share = share,
       bins = fit$bins, rounds = rounds, median = pixels$median)
}

# The last position of each of the equal-count bins of n ordered values.
photon_bin_ends <- function(n) {
  bins <- min(photon_bins, n)
  unique(floor(seq_len(bins) * n / bins))
}

# The line variance = gain * mean + b through the bins of the blocks (m, v),
# m increasing, weighted by the bins' standard errors, gain >= 0, bins off
# the line by more than photon_outlier errors dropped; NULL when there are
# too few blocks.
photon_line <- function(m, v) {
  if (length(m) < 2L * photon_bins) return(NULL)
  last <- photon_bin_ends(length(m))
  n <- diff(c(0L, last))
  sums <- function(u) diff(c(0, cumsum(u)[last]))
  x <- sums(m) / n
  y <- sums(v) / n
  spread <- pmax(sums(v^2) - n * y^2, 0) / pmax(n - 1, 1)
  # The error of a bin's mean: its own spread, no smaller than that of
  # Gaussian noise of its level over the 16 terms of each block.
  se <- pmax(sqrt(spread / n), y * sqrt(2 / (16 * n)))
  # Bins without noise (every block exactly flat, as on a clean page): the
  # line is variance 0, and weights of 1 / 0 would make it NaN.
  if (!(max(se) > 0))
    return(list(gain = 0, b = 0, bins = data.frame(mean = x, variance = y, se = se, blocks = n,
                                                   kept = TRUE)))
  se <- pmax(se, 1e-12 * max(se), .Machine$double.xmin)
  kept <- rep(TRUE, length(x))
  repeat {
    w <- 1 / se[kept]^2
    xm <- sum(w * x[kept]) / sum(w)
    ym <- sum(w * y[kept]) / sum(w)
    sxx <- sum(w * (x[kept] - xm)^2)
    gain <- if (sxx > 0) sum(w * (x[kept] - xm) * (y[kept] - ym)) / sxx else 0
    if (!(gain > 0)) gain <- 0
    b <- ym - gain * xm
    off <- abs(y - gain * x - b) / se
    off[!kept] <- -Inf
    worst <- which.max(off)
    if (off[worst] <= photon_outlier || sum(kept) <= 3L) break
    kept[worst] <- FALSE
  }
  list(gain = gain, b = b,
       bins = data.frame(mean = x, variance = y, se = se, blocks = n, kept = kept))
}

# noise_level(model = "poisson") of the grey planes: c(gain, read) or a
# 2 x channels matrix, with attributes "identified", "share" and, where a
# fitted b is negative, "offset". An unidentified gain gives gain 0 and the
# Gaussian estimate (of `size` x `size` patches every `step` pixels) as read.
photon_noise_level <- function(planes, size, step, threads) {
  fits <- lapply(planes, function(p) {
    if (is_constant(p)) return(c(gain = 0, read = 0, b = 0, identified = FALSE, share = 0))
    f <- photon_fit(p, threads)
    if (!f$identified) {
      noise_check_patches(dim(p), size, step)
      return(c(gain = 0, read = noise_estimate(p, size, step, threads)$sigma, b = 0,
               identified = FALSE, share = 0))
    }
    c(gain = f$gain, read = sqrt(max(f$b, 0)), b = f$b, identified = TRUE, share = f$share)
  })
  photon_level_form(do.call(cbind, fits))
}

# The answer of noise_level(model = "poisson") from the fits of the planes,
# one column each of (gain, read, b, identified, share).
photon_level_form <- function(f) {
  out <- if (ncol(f) == 1L) f[c("gain", "read"), 1] else f[c("gain", "read"), , drop = FALSE]
  attr(out, "identified") <- unname(f["identified", ] == 1)
  attr(out, "share") <- unname(f["share", ])
  if (any(f["b", ] < 0)) attr(out, "offset") <- unname(pmin(f["b", ], 0))
  out
}

# --- The transform -----------------------------------------------------------

#' Stabilise photon noise, and the unbiased inverse
#'
#' `stabilise_noise()` turns an image whose noise variance grows with the
#' brightness, \eqn{a y + b}{a * y + b} at the true value \eqn{y}{y} (the
#' photon noise of linear sensor data, see [noise_level()] with
#' `model = "poisson"`), into one whose noise has a variance close to 1
#' everywhere, by the generalised Anscombe transform
#' \deqn{f(z) = \frac{2}{a}\sqrt{a z + \frac{3}{8} a^2 + b}}{f(z) = (2 / a) sqrt(a z + 3 a^2 / 8 + b)}
#' (0 where the root's argument is negative). Any denoiser made for white
#' Gaussian noise can then work on it at a noise level of 1 (for
#' [denoise_image()]: `sigma = 1, clip = FALSE`), and `unstabilise_noise()`
#' brings its result back to the image's scale. A gain of 0 is Gaussian
#' noise of sd `read`: the transform is then `z / read`.
#'
#' The inverse is unbiased, not algebraic: it gives the true value
#' \eqn{y}{y} whose expected transform \eqn{E f(z)}{E f(z)} is the value
#' given, which is what a good denoiser of the transformed image returns.
#' The plain algebraic inverse of \eqn{f}{f} is biased low at low counts.
#' In photon units (\eqn{z / a}{z / a}, and \eqn{\beta = b / a^2}{beta = b /
#' a^2}) the expectation depends on \eqn{\beta}{beta} alone. Where
#' \eqn{\beta \le 0.0015}{beta <= 0.0015} or \eqn{\beta \ge 6}{beta >= 6},
#' the inverse is the closed-form approximation of the exact unbiased
#' inverse of the Poisson case,
#' \eqn{I(D) = D^2/4 + \sqrt{3/2}/(4D) - 11/(8D^2) + 5\sqrt{3/2}/(8D^3) - 1/8}{I(D) = D^2/4 + sqrt(3/2)/(4 D) - 11/(8 D^2) + 5 sqrt(3/2)/(8 D^3) - 1/8}
#' for \eqn{D \ge 1}{D >= 1} and 0 below (clamped at 0), with
#' \eqn{y = a I(D) - b / a}{y = a I(D) - b / a}: there it is within 0.01
#' noise standard deviations (\eqn{\sqrt{a y + b}}{sqrt(a y + b)}) of the
#' numerically exact inverse at every true value. Between those bounds the
#' closed form drifts (up to 0.11 standard deviations near
#' \eqn{\beta = 0.1}{beta = 0.1} at the darkest values), and the exact
#' inverse is used: the expectation of \eqn{f}{f} over the Poisson and
#' Gaussian laws is tabulated for true values up to 20 photons and
#' inverted, and continued above by the closed form's increments. The
#' inverse is finite and non-decreasing for every finite value, and is 0
#' (never negative) below the expectation at a true value of 0.
#'
#' @param img The image: a numeric matrix (grey) or an `nrow x ncol x
#'   channels` array, on the scale `model` is given on. `NA` stays `NA`.
#' @param x The transformed image (a numeric matrix or array, as
#'   `stabilise_noise()` returns), or its denoised version.
#' @param model The noise: `c(gain, read)` (the gain \eqn{a}{a} and the read
#'   noise's standard deviation \eqn{s}{s}, \eqn{b = s^2}{b = s^2}), the same
#'   for every channel, or a matrix with two rows (gain, read) and a column
#'   per channel, as [noise_level()] returns with `model = "poisson"`. An
#'   attribute `"offset"` (a negative fitted \eqn{b}{b}, where `read` is 0)
#'   is added to \eqn{s^2}{s^2}.
#' @return An array of the same dimensions and dimnames as `img` (or `x`):
#'   the transformed values (noise of variance about 1) for
#'   `stabilise_noise()`, values on the image's scale for
#'   `unstabilise_noise()`.
#' @examples
#' set.seed(1)
#' clean <- outer(1:96, 1:96, function(i, j) 5 + 40 * (i + j) / 192)
#' noisy <- 2 * matrix(rpois(96^2, clean / 2), 96) + rnorm(96^2, sd = 1)
#' model <- c(gain = 2, read = 1)
#' stable <- stabilise_noise(noisy, model)
#' sd(stable - stabilise_noise(clean, model))  # about 1
#' back <- unstabilise_noise(stabilise_noise(clean, model), model)
#' @export
stabilise_noise <- function(img, model) {
  img <- photon_values(img, "img")
  parts <- photon_model(model, photon_channels(img))
  photon_by_channel(img, parts, function(z, a, b) {
    if (a == 0) return(z / sqrt(b))
    r <- a * z + 3 * a^2 / 8 + b
    out <- (2 / a) * sqrt(pmax(r, 0))
    out[is.na(r)] <- NA
    out
  })
}

#' @rdname stabilise_noise
#' @export
unstabilise_noise <- function(x, model) {
  x <- photon_values(x, "x")
  parts <- photon_model(model, photon_channels(x))
  photon_by_channel(x, parts, photon_inverse)
}

# The unbiased inverse of one channel, on the image's scale.
photon_inverse <- function(D, a, b) {
  if (a == 0) return(pmin(pmax(D * sqrt(b), -.Machine$double.xmax), .Machine$double.xmax))
  beta <- b / a^2
  y <- if (beta <= photon_closed_low || beta >= photon_closed_high) {
    pmax(photon_closed_form(D) - beta, 0)
  } else {
    tab <- photon_exact_table(beta)
    top <- length(tab$D)
    out <- numeric(length(D))
    below <- !is.na(D) & D <= tab$D[1]
    above <- !is.na(D) & D > tab$D[top]
    inside <- !is.na(D) & !below & !above
    out[inside] <- stats::approx(tab$D, tab$lambda, D[inside], ties = "ordered")$y
    out[above] <- tab$lambda[top] + (photon_closed_form(D[above]) - photon_closed_form(tab$D[top]))
    out[is.na(D)] <- NA
    out
  }
  pmin(a * y, .Machine$double.xmax)
}

# The closed form's range of b / a^2, where it is within 0.01 noise standard
# deviations of the exact inverse at every true value (bench/
# photon_inverse.R: below 0.01 up to 0.0015 and from 6 on, up to 0.11
# between).
photon_closed_low <- 0.0015
photon_closed_high <- 6

# The closed-form approximation of the exact unbiased inverse of the
# transform for Poisson counts, in photon units; 0 below D = 1 and at least
# 0 everywhere (it is increasing from there).
photon_closed_form <- function(D) {
  big <- !is.na(D) & D >= 1
  out <- numeric(length(D))
  d <- D[big]
  out[big] <- pmax(d^2 / 4 + sqrt(1.5) / (4 * d) - 11 / (8 * d^2) +
                     5 * sqrt(1.5) / (8 * d^3) - 1 / 8, 0)
  out[is.na(D)] <- NA
  out
}

# The expectation D(lambda) of the transform 2 sqrt(k + e + 3/8 + beta) (0
# where the argument is negative) over k Poisson of mean lambda and e
# Gaussian of variance beta, on a grid of lambda from 0 to 20 photons: the
# Gaussian average by the trapezoid rule over 9 standard deviations each
# side, the Poisson one by its probabilities up to far in the tail.
photon_exact_table <- function(beta) {
  lambda <- c(seq(0, 2, by = 0.01), seq(2.05, 20, by = 0.05))
  k <- 0:ceiling(max(lambda) + 12 * sqrt(max(lambda)) + 30)
  t <- seq(-9, 9, length.out = 2001)
  w <- stats::dnorm(t)
  w <- w / sum(w)
  g <- 2 * drop(sqrt(pmax(outer(k + 3 / 8 + beta, sqrt(beta) * t, "+"), 0)) %*% w)
  P <- outer(lambda, k, function(l, j) stats::dpois(j, l))
  D <- drop(P %*% g)
  list(lambda = lambda, D = cummax(D))
}

# An image given to the transform pair: a numeric matrix or array, as
# double; NA allowed.
photon_values <- function(x, name) {
  if (!is.numeric(x) && !is.logical(x) || is.null(dim(x)) || !length(dim(x)) %in% 2:3)
    fail(quote_name(name), " must be a numeric matrix or an nrow x ncol x channels array, not ",
         describe_kind(x))
  if (storage.mode(x) != "double") storage.mode(x) <- "double"
  x
}

photon_channels <- function(x) if (length(dim(x)) == 3L) dim(x)[3] else 1L

# The model as list(gain, b) per channel: c(gain, read) for all of them, or
# a 2 x channels matrix; an "offset" attribute is added to read^2.
photon_model <- function(model, channels) {
  offset <- attr(model, "offset")
  if (!is.numeric(model) || !length(model) || length(model) %% 2L != 0L)
    fail("'model' must be c(gain, read) or a matrix with two rows (gain, read) and a column per channel")
  m <- matrix(as.double(model), nrow = 2L)
  if (is.matrix(model) && nrow(model) != 2L)
    fail("'model' must have two rows (gain, read), not ", nrow(model))
  if (ncol(m) != 1L && ncol(m) != channels)
    fail(sprintf("'model' has %d columns but the image has %d channel%s", ncol(m), channels,
                 if (channels == 1L) "" else "s"))
  if (!all(is.finite(m)) || any(m < 0))
    fail("'model' must hold finite gains and read noises >= 0")
  b <- m[2, ]^2
  if (!is.null(offset)) {
    if (!is.numeric(offset) || !length(offset) %in% c(1L, ncol(m)) || !all(is.finite(offset)))
      fail("the \"offset\" of 'model' must be one finite number per channel")
    b <- b + offset
  }
  if (any(m[1, ] == 0 & b <= 0))
    fail("'model' must have a gain or a read noise above 0 in every channel")
  m <- m[, rep_len(seq_len(ncol(m)), channels), drop = FALSE]
  b <- rep_len(b, ncol(m))
  lapply(seq_len(channels), function(k) list(a = m[1, k], b = b[k]))
}

photon_by_channel <- function(x, parts, f) {
  out <- x
  if (length(dim(x)) == 2L) {
    out[] <- f(as.vector(x), parts[[1]]$a, parts[[1]]$b)
  } else {
    for (k in seq_along(parts)) out[, , k] <- f(as.vector(x[, , k]), parts[[k]]$a, parts[[k]]$b)
  }
  attributes(out) <- list(dim = dim(x), dimnames = dimnames(x))
  out
}

# --- The road of denoise_image() ---------------------------------------------

#' @name denoise_image
#' @rdname denoise_image
#' @param noise The noise model: `"auto"` (the default), `"gaussian"` or
#'   `"poisson"` (see the section "Photon noise"). With `sigma` given as
#'   levels, `"auto"` and `"gaussian"` are the same call.
#' @section Photon noise:
#' The noise of linear sensor data (raw camera data, microscope and
#' telescope counts) grows with the brightness: photons arrive as a Poisson
#' count and the sensor adds read noise, so the variance at the true value
#' \eqn{y}{y} is \eqn{a y + s^2}{a * y + s^2}, the gain \eqn{a}{a} and the
#' read noise's sd \eqn{s}{s} on the image's scale (see [noise_level()]
#' with `model = "poisson"`). On this photon road the image is stabilised by
#' [stabilise_noise()] (noise of variance about 1 everywhere), denoised by
#' `method` at sigma 1 without clipping, brought back by the unbiased
#' inverse [unstabilise_noise()], and only then clipped as `clip` says. A
#' colour image has each RGB channel stabilised with its own
#' \eqn{(a, s)}{(a, s)}, and is then denoised in `colour` at sigma 1 in every
#' channel.
#'
#' * `sigma = c(gain, read)` (for a colour image also a matrix with two rows,
#'   gain and read, and a column per channel; an attribute `"offset"` is added
#'   to \eqn{s^2}{s^2}, as [noise_level()] gives it) takes the photon road,
#'   with `noise = "auto"` or `"poisson"`; `noise = "gaussian"` refuses it. A
#'   gain of 0 in every channel is the Gaussian road at `sigma = read`. The
#'   scale check applies to the level at the top of the image's range,
#'   \eqn{\sqrt{a \cdot hi + s^2}}{sqrt(a * hi + s^2)} (hi: the nominal top,
#'   as for `clip`, else the largest value).
#' * `noise = "poisson"` with one number per channel is refused; with `sigma
#'   = NULL` it fits \eqn{(a, s)}{(a, s)} and takes the photon road, or the
#'   Gaussian road at the estimated read noise where the gain is not
#'   identified.
#' * The default, `sigma = NULL` with `noise = "auto"`, fits the photon model
#'   and takes the photon road when the gain is identified in every channel
#'   and at least `r 100 * photon_threshold` % of the noise variance at the
#'   median brightness grows with it (the attribute `"share"` of that fit);
#'   otherwise it
#'   is the Gaussian road, the same call as `noise = "gaussian"`. On the
#'   photon road, the image comes back as given when the noise sd the model
#'   gives at the median brightness is below a hundredth of the spread of
#'   its values in every channel (the rule of `sigma` for the Gaussian
#'   estimate, which reads the darkest flat regions, where photon noise is
#'   weakest: it would return photon counts untouched). It falls
#'   back so where the fit finds no flat regions at two brightness levels
#'   (an image textured everywhere, such as [brick]), and on Gaussian noise:
#'   on the photographs with noise of sd 5 to 50, in memory and as 8-bit
#'   files, the share was at most 0.045, and every one of 72 cases took the
#'   Gaussian road. With read noise raised to bring the share of photon
#'   noise down, the road gained 0.05 to 4.4 dB over the Gaussian one where
#'   the share was `r photon_threshold` or more, and -0.08 to +0.13 dB below.
#'   `noise_level(img, model = "auto")` gives what this call uses.
#'
#' The model fits linear data, not gamma-encoded camera JPEGs or PNGs, whose
#' encoding bends the variance curve: on photon noise encoded with a gamma
#' of 2.2 the fit found a gain of 0, and the default took the Gaussian road.
#'
#' Photon counts of the photographs (256 x 256 crops of [camera],
#' [astronaut]'s luminance, [brick]) and two synthetic scenes at a peak of
#' P photons, read noise of sd 0.5 P / 255, PSNR with peak P, mean over the
#' five images (`bench/photon.R`, `"omp"`; `"nonlocal"` on three 128 x 128
#' crops):
#'
#' | dB | P = 5 | 20 | 100 | 1000 |
#' |---|---|---|---|---|
#' | default over the Gaussian call | +9.7 | +7.8 | +5.7 | +3.9 |
#' | default over the road with the true \eqn{(a, s)}{(a, s)} | +0.06 | -0.08 | -0.05 | 0.00 |
#' | `"nonlocal"`: default over the Gaussian call | +11.0 | +8.7 | +6.4 | +3.9 |
#' | `"nonlocal"`: default over the true road | -0.06 | -0.02 | 0.00 | +0.12 |
#'
#' The photon noise of [brick] is not identified, and the default stays
#' Gaussian there: 0.4 dB below the true road at P = 20. On the colour
#' photograph [astronaut] (256 x 256) at P = 20 and 100, the default gained
#' 11.5 and 9.0 dB over the Gaussian call, within 0.01 dB of the true road.
NULL

# The blind default takes the photon road when the gain is identified in
# every channel and at least this share of the noise variance at the median
# brightness grows with it. Gaussian noise put at most 0.045 of it on the
# brightness (the photographs at sd 5 to 50, in memory and as 8-bit files),
# photon noise with little read noise 0.98 and more. With read noise raised
# to bring the share down (bench/photon.R), the road gained 0.05 to 4.4 dB
# over the Gaussian one wherever the estimated share was 0.2 or more, and
# between -0.08 and +0.13 dB below that.
photon_threshold <- 0.2

# The level at the median brightness, as a share of the spread of the
# values, below which the photon road returns the image as given.
photon_negligible <- 0.01

# The noise a denoise_image() call works with, from its `sigma` (NULL:
# estimated) and `noise`: list(model) for the photon road, model as
# noise_level(model = "poisson") gives it (c(gain, read) or a 2 x channels
# matrix, an "offset" attribute added to read^2); or list(sigma) for the
# Gaussian road, the levels (estimated ones as the default gives them: all
# 0 for an image returned as given). A gain of 0 in every channel is the
# Gaussian road at the read noise.
choose_noise_model <- function(image, sigma, noise, threads) {
  pixels <- image$pixels
  planes <- if (is.matrix(pixels)) list(pixels) else
    lapply(seq_len(dim(pixels)[3]), function(k) pixels[, , k])
  if (is.null(sigma)) {
    if (noise == "gaussian") return(list(sigma = default_noise_level(image, threads)))
    if (noise == "poisson") {
      model <- photon_noise_level(planes, noise_default_size, noise_default_step, threads)
      return(photon_or_gaussian(model))
    }
    fits <- lapply(planes, function(p) photon_fit(p, threads))
    photon <- all(vapply(fits, function(f) f$identified && f$share >= photon_threshold, TRUE))
    if (!photon) return(list(sigma = default_noise_level(image, threads)))
    # Returned as given by the rule of the Gaussian road, with the level
    # the model gives at the median brightness: the Gaussian estimate reads
    # the flattest regions, the darkest, where photon noise is weakest.
    level <- vapply(fits, function(f) sqrt(max(f$gain * f$median + f$b, 0)), 0)
    # A clean 8-bit photograph can pass for photon noise (its rounding and
    # fine texture grow with the brightness): there, a level below a
    # hundredth of the spread of the values is taken as nothing to remove.
    spread <- diff(scan_values(pixels)[2:3])
    if (max(level) < photon_negligible * spread) {
      message(sprintf("'img' returned as given: its noise (sd %g) is too faint to remove",
                      max(level)))
      return(list(as_given = TRUE))
    }
    if (is.null(noise_to_remove(structure(level, se = numeric(length(level))), image)))
      return(list(as_given = TRUE))
    return(list(model = photon_level_form(vapply(fits, function(f)
      c(gain = f$gain, read = sqrt(max(f$b, 0)), b = f$b, identified = 1, share = f$share), numeric(5)))))
  }
  if (!photon_form(sigma)) {
    if (noise == "poisson") fail("'sigma' must be c(gain, read) for noise = \"poisson\"")
    return(list(sigma = sigma))
  }
  if (noise == "gaussian")
    fail("'sigma' given as c(gain, read) is photon noise: give noise = \"auto\" or \"poisson\", or one noise level per channel")
  model <- photon_given(sigma, length(planes))
  photon_scale_check(model, image)
  photon_or_gaussian(model)
}

# The scale check of a photon model: its level at the top of the image's
# range (nominal, else of its values; of the `known` pixels only, when
# given), checked as a level is.
photon_scale_check <- function(model, image, known = NULL) {
  r <- image_range(image, known)
  hi <- if (is.null(r)) pixel_range(image, known)[2] else r[2]
  channels <- if (is.matrix(model)) ncol(model) else 1L
  parts <- photon_model(model, channels)
  level <- vapply(parts, function(p) sqrt(max(p$a * hi + p$b, 0)), 0)
  check_sigma_scale(level, image, known)
}

# Whether a given `sigma` is a photon model (c(gain, read), or a matrix of
# two rows) rather than noise levels (one number, or one per channel).
photon_form <- function(sigma) {
  # Two rows (gain, read) and a column for one channel or for three; other
  # matrices are left to the checks of noise levels and covariances.
  if (is.matrix(sigma)) nrow(sigma) == 2L && ncol(sigma) %in% c(1L, 3L) else
    length(sigma) == 2L
}

# A photon model given as `sigma`, checked in its own terms.
photon_given <- function(sigma, channels) {
  what <- if (channels == 1L) "c(gain, read)" else
    sprintf("c(gain, read) or a matrix with two rows (gain, read) and %d columns, one per channel", channels)
  if (!is.numeric(sigma) || is.matrix(sigma) && !ncol(sigma) %in% c(1L, channels))
    fail("'sigma' for photon noise must be ", what)
  if (!all(is.finite(sigma)) || any(sigma < 0))
    fail("'sigma' as ", what, " must hold finite values >= 0")
  offset <- attr(sigma, "offset")
  b <- matrix(as.double(sigma), 2L)[2, ]^2 + if (is.numeric(offset)) offset else 0
  if (any(matrix(as.double(sigma), 2L)[1, ] == 0 & b <= 0))
    fail("'sigma' as ", what, " must have a gain or a read noise above 0 in every channel")
  out <- if (is.matrix(sigma)) matrix(as.double(sigma), 2L, dimnames = list(c("gain", "read"), NULL)) else
    c(gain = sigma[[1]], read = sigma[[2]])
  if (!is.null(offset)) attr(out, "offset") <- offset
  out
}

# The photon road, unless the gain is 0 in every channel: the Gaussian road
# at the read noise (with its offset, when one is given).
photon_or_gaussian <- function(model) {
  m <- matrix(as.double(model), 2L)
  if (any(m[1, ] > 0)) return(list(model = model))
  offset <- attr(model, "offset")
  list(sigma = if (is.null(offset)) m[2, ] else sqrt(pmax(m[2, ]^2 + offset, 0)))
}

# denoise_image() on the photon road: the image stabilised (noise of
# variance about 1), denoised at sigma 1 without clipping, taken back by the
# unbiased inverse, and only then clipped as the call says.
photon_denoise <- function(image, model, bounds, method, size, step, dictionary, progress,
                           threads, chunks, colour) {
  z <- stabilise_noise(image$pixels, model)
  d <- if (is.matrix(z)) {
    denoise_image(z, sigma = 1, method = method, size = size, step = step,
                  dictionary = dictionary, progress = progress, threads = threads,
                  chunks = chunks, clip = FALSE, noise = "gaussian")
  } else {
    denoise_image(z, sigma = 1, method = method, size = size, step = step,
                  dictionary = dictionary, progress = progress, threads = threads,
                  chunks = chunks, colour = colour, clip = FALSE, noise = "gaussian")
  }
  restore_image(clip_values(unstabilise_noise(d, model), bounds, threads), image)
}
