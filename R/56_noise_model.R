# The noise model of colour images: the noise of the three RGB channels as
# a 3 x 3 covariance (given, or measured), the levels it gives each channel
# of a colour space, and the test that tells a JPEG whose colour was stored
# at half resolution, where the channels' noise is shared.

# A colour `sigma` as the denoisers take it: one level, three (one per RGB
# channel, independent) or a 3 x 3 covariance of the RGB channels' noise,
# symmetric and positive semi-definite. A grey image takes one level; a
# matrix of one row or column is a vector of levels, as before.
as_noise_sigma <- function(sigma, grey) {
  if (grey || !is.matrix(sigma) || min(dim(sigma)) < 2L)
    return(as_number(sigma, "sigma", lower = 0, lower_open = TRUE,
                     len = if (grey) 1L else c(1L, 3L)))
  if (!identical(dim(sigma), c(3L, 3L)) || !is.numeric(sigma))
    fail(sprintf("'sigma' as a matrix must be the 3 x 3 covariance of the RGB channels' noise, not a %s %d x %d matrix",
                 typeof(sigma), nrow(sigma), ncol(sigma)))
  sigma <- matrix(as.double(sigma), 3L, 3L)
  if (!all(is.finite(sigma))) fail("'sigma' (a 3 x 3 covariance) must be finite")
  big <- max(abs(sigma))
  if (max(abs(sigma - t(sigma))) > covariance_tolerance * big)
    fail("'sigma' (a 3 x 3 covariance) must be symmetric")
  sigma <- (sigma + t(sigma)) / 2
  low <- min(eigen(sigma, symmetric = TRUE, only.values = TRUE)$values)
  if (big == 0 || low < -covariance_tolerance * big)
    fail(sprintf("'sigma' (a 3 x 3 covariance) must be positive semi-definite with noise in some channel, not of smallest eigenvalue %s",
                 format(signif(low, 3))))
  sigma
}

# The noise left in each RGB channel of a 4:2:0 JPEG is not white: beside
# the luminance's it holds the colour's, upsampled from half resolution, at
# low frequencies, which the level read at high frequencies misses. The
# Wiener stage of the non-local method shrinks every coefficient by one
# level, and on such files did best at this factor of the level read: over
# 18 files of three images (the built-in photograph flipped, two synthetic
# scenes), sd 10, 30 and 50, qualities 75 and 95, written by another
# encoder than bench/jpeg.R's, 1.15 gained 0.19, 0.62 and 0.41 dB over 1 by
# sd (1.25: 0.20, 0.60, 0.32). The OMP method, whose bound is on the
# residual of the whole patch, did best at the level read.
nonlocal_halved_factor <- 1.15

# Rounding in a covariance computed elsewhere is not asymmetry, nor a
# negative eigenvalue.
covariance_tolerance <- 1e-8

# The RGB channels' standard deviations of a noise model: the levels
# themselves, or the square roots of a covariance's diagonal.
noise_sd <- function(sigma) if (is.matrix(sigma)) sqrt(diag(sigma)) else sigma

# A noise model for the image divided by s.
noise_scaled <- function(sigma, s) if (is.matrix(sigma)) sigma / s^2 else sigma / s

# The level of each channel of the space of M (rows: the channels, as
# combinations of R, G and B) under the RGB noise `sigma`: levels of
# independent channels (colour_sigma()), or the square roots of the
# diagonal of M sigma M' for a covariance. A diagonal covariance is
# independent levels, and gives exactly what they give.
space_levels <- function(M, sigma) {
  if (!is.matrix(sigma)) return(colour_sigma(M, sigma))
  if (all(sigma[row(sigma) != col(sigma)] == 0)) return(colour_sigma(M, sqrt(diag(sigma))))
  sqrt(pmax(rowSums(native_prod(M, sigma) * M), 0))
}

# Noise measured in the channels of `space` and the covariance of the RGB
# channels' noise. The levels are measured on the channels themselves; the
# covariance from the variances of the RGB channels and of their pairwise
# sums (R + G) / sqrt(2), ...: cov(a, b) = var((a + b) / sqrt(2)) -
# (var(a) + var(b)) / 2, the result brought to the nearest positive
# semi-definite matrix (each variance is measured apart, so their
# combination may fall slightly outside).
noise_in_space <- function(pixels, space, size, step, threads) {
  M <- colour_matrix(space)
  d <- dim(pixels)
  plane <- function(values) matrix(values, d[1], d[2])
  rgb <- lapply(1:3, function(k) pixels[, , k])
  measure <- function(p) if (is_constant(p)) 0 else noise_estimate(p, size, step, threads)$sigma
  moved <- colour_apply(pixels, M)
  levels <- vapply(1:3, function(k) measure(plane(moved[, , k])), 0)
  v <- vapply(rgb, measure, 0)^2
  C <- diag(v)
  for (pair in list(c(1L, 2L), c(1L, 3L), c(2L, 3L))) {
    sum_var <- measure((rgb[[pair[1]]] + rgb[[pair[2]]]) / sqrt(2))^2
    C[pair[1], pair[2]] <- C[pair[2], pair[1]] <- sum_var - (v[pair[1]] + v[pair[2]]) / 2
  }
  e <- eigen(C, symmetric = TRUE)
  C <- e$vectors %*% (pmax(e$values, 0) * t(e$vectors))
  dimnames(C) <- list(c("R", "G", "B"), c("R", "G", "B"))
  structure(levels, covariance = C)
}

# Whether an RGB image was stored with its colour at half resolution down
# and across (4:2:0 chroma subsampling, the default of JPEG writers): its
# chroma channels Cb and Cr (BT.601) are then reproduced, to the rounding of
# the decoded values, by a field of half the resolution upsampled as JPEG
# decoders do it (each output pixel 3/4 of the nearest sample and 1/4 of
# the next, down and across). The half-resolution field is fitted to each
# channel by a few rounds of iterative refinement (s += H(x - U s), H the
# means of 2 x 2 blocks, U the upsampling: H U has its eigenvalues in
# 1/4..1), and the residual compared with the luminance's under the same
# fit, which holds the image's fine detail and noise. On files saved at
# quality 75-95 from images with noise of sd 10-50 (and clean), the largest
# chroma / luminance ratio was 0.09 on 4:2:0 files with noise of sd 10 or
# more, and the smallest 0.13 on 4:4:4 files and PNG (by RMS; 0.08 and 0.17
# by median absolute residual, which clipped patches cannot sway): 4:2:0 is
# taken when both ratios are below 0.115 in both chroma channels. The test
# reads a central window of at most 512 x 512 pixels, starting at an even
# row and column as the blocks of a file read whole do (an image cropped by
# an odd number of rows or columns is not taken); images smaller than
# 16 x 16 are never taken. It costs about as much as one noise_level() of
# the image on one thread.
chroma_halved <- function(pixels) {
  d <- dim(pixels)
  if (length(d) != 3L || min(d[1:2]) < chroma_least_side) return(FALSE)
  window <- function(n) {
    len <- min(n, chroma_window) %/% 2L * 2L
    first <- (n - len) %/% 4L * 2L
    first + seq_len(len)
  }
  rows <- window(d[1])
  cols <- window(d[2])
  moved <- colour_apply(pixels[rows, cols, , drop = FALSE], colour_matrix("ycbcr"))
  luma <- chroma_residual(moved[, , 1])
  if (any(luma <= 0)) return(FALSE)
  # Most images fail on Cb already.
  for (k in 2:3) if (!all(chroma_residual(moved[, , k]) < chroma_ratio * luma)) return(FALSE)
  TRUE
}
chroma_least_side <- 16L
chroma_window <- 512L
chroma_ratio <- 0.115
chroma_rounds <- 6L

# The residual of a plane (of even sides) against its best field of half
# the resolution upsampled as above: its RMS and median absolute value,
# two pixels from the edges left out (where decoders replicate the edge).
chroma_residual <- function(x) {
  s <- block_means(x)
  for (k in seq_len(chroma_rounds)) s <- s + block_means(x - upsample2(s))
  r <- x - upsample2(s)
  inner <- r[3:(nrow(r) - 2L), 3:(ncol(r) - 2L)]
  c(sqrt(mean(inner^2)), stats::median(abs(inner)))
}

# Means of the 2 x 2 blocks of a matrix of even sides.
block_means <- function(x) {
  odd_r <- seq(1L, nrow(x), 2L)
  odd_c <- seq(1L, ncol(x), 2L)
  (x[odd_r, odd_c] + x[odd_r + 1L, odd_c] + x[odd_r, odd_c + 1L] +
     x[odd_r + 1L, odd_c + 1L]) / 4
}

# Twice the resolution down and across: each new pixel 3/4 of its sample
# and 1/4 of the next one away from it, the edge sample repeated.
upsample2 <- function(s) t(upsample_rows(t(upsample_rows(s))))
upsample_rows <- function(s) {
  m <- nrow(s)
  before <- s[c(1L, seq_len(m - 1L)), , drop = FALSE]
  after <- s[c(seq_len(m)[-1L], m), , drop = FALSE]
  out <- matrix(0, 2L * m, ncol(s))
  out[seq(1L, 2L * m, 2L), ] <- 0.75 * s + 0.25 * before
  out[seq(2L, 2L * m, 2L), ] <- 0.75 * s + 0.25 * after
  out
}
