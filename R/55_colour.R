# Colour images in denoise_image(): an nrow x ncol x 3 array of RGB channels
# is taken to another colour space by a 3 x 3 matrix applied to every pixel,
# each channel is denoised as a grey image, and the result is taken back.

colour_spaces <- c("opponent", "ycbcr", "rgb")

# The matrix taking the RGB values of a pixel to the channels of `space`.
# The opponent transform is orthonormal, so white noise of one level stays
# white noise of that level in every channel, and most of the image's detail
# moves into the first channel. YCbCr is that of ITU-R BT.601, without its
# offsets, which a denoiser of patches with their mean removed ignores.
colour_matrix <- function(space) {
  switch(space,
    opponent = rbind(c(1, 1, 1) / sqrt(3), c(1, 0, -1) / sqrt(2),
                     c(1, -2, 1) / sqrt(6)),
    ycbcr = rbind(c(0.299, 0.587, 0.114), c(-0.168736, -0.331264, 0.5),
                  c(0.5, -0.418688, -0.081312)),
    rgb = diag(3))
}

# Its inverse: the transpose for the orthonormal opponent matrix.
colour_inverse <- function(space) {
  switch(space, opponent = t(colour_matrix(space)),
         ycbcr = solve(colour_matrix(space)), rgb = diag(3))
}

# An image as pixels by channels (an nrow * ncol x 3 matrix), taken by the
# matrix M, and back to an nrow x ncol x 3 array.
colour_apply <- function(img, M) {
  d <- dim(img)
  array(native_prod(matrix(img, ncol = d[3]), t(M)), d)
}

# Noise level of each channel of M's space when the RGB channels carry
# independent noise of the levels `sigma`: sqrt(sum_j M[c, j]^2 sigma_j^2).
# A row of unit norm keeps a common level exactly, not up to rounding.
colour_sigma <- function(M, sigma) {
  sigma <- rep_len(sigma, 3L)
  out <- sqrt(drop(native_prod(M^2, matrix(sigma^2))))
  if (all(sigma == sigma[1])) out[abs(rowSums(M^2) - 1) < 1e-12] <- sigma[1]
  out
}

# OMP codes the luminance channel (the first of "opponent" and "ycbcr"),
# which holds most of the detail at a higher signal-to-noise ratio than a
# grey channel, down to a squared residual at this factor of its noise level
# (the threshold 1.15 sigma becomes 1.09 sigma). On the built-in colour
# photograph at sigma 25, 8 x 8 patches, step 1, the factors 0.9, 0.93, 0.95,
# 0.97, 1 and 1.05 gave luminance errors 98.2, 95.5, 94.9, 95.1, 96.8 and
# 102.2 (mean squares, opponent space; 0.95 best in YCbCr too); the chroma
# channels and the SCAD fit did best at 1.
omp_luminance_factor <- 0.95

# Channels that differ by no more than this share of the image's largest
# |value| are taken as equal: a grey image stored in colour and lightly
# processed (rounding of 1e-9, of single precision at 1e-7) is still a grey
# image, whose noise is the same in every channel. The colour road would
# read that noise as independent and denoise the luminance channel at the
# wrong level.
grey_tolerance <- 1e-6

# Whether the three channels of an RGB array are equal, within
# grey_tolerance.
grey_channels <- function(img) {
  d <- dim(img)
  plane <- d[1] * d[2]
  r <- img[seq_len(plane)]
  gap <- max(abs(img[plane + seq_len(plane)] - r),
             abs(img[2 * plane + seq_len(plane)] - r))
  gap <= grey_tolerance * max(abs(range(img)))
}

# The colour road of denoise_image(): `img` an nrow x ncol x 3 RGB array of
# doubles without dimnames, `sigma` checked (levels, or a 3 x 3 covariance).
# Each channel is denoised by denoise_grey() with the other arguments, so
# threads, chunks and the native pass apply as for a grey image.
denoise_colour <- function(img, sigma, colour, method, ...) {
  d <- dim(img)
  colour <- as_choice(colour, "colour", colour_spaces)
  method <- as_choice(method, "method", c("omp", "scad", "nonlocal"))
  plane <- function(values) matrix(values, d[1], d[2])
  # Three equal channels with equal noise (one level, or a covariance whose
  # entries are all equal: the same noise in every channel) are a grey
  # image stored in colour.
  if (colour_passes(img, sigma, colour) == 1L && grey_channels(img))
    return(array(rep(denoise_grey(plane(img[, , 1]), noise_sd(sigma)[1], method, ...), 3L), d))
  M <- colour_matrix(colour)
  levels <- space_levels(M, sigma)
  if (method == "omp" && colour != "rgb") levels[1] <- levels[1] * omp_luminance_factor
  moved <- colour_apply(img, M)
  # Non-local in a space whose first channel is the luminance: the second
  # stage of all three channels in the luminance's groups.
  if (method == "nonlocal" && colour != "rgb" && all(levels > 0)) {
    channels <- nonlocal_colour(lapply(1:3, function(k) plane(moved[, , k])), levels, ...)
    for (k in 1:3) moved[, , k] <- channels[[k]]
    return(colour_apply(moved, colour_inverse(colour)))
  }
  # A channel without noise (a covariance can leave one) is kept as it is.
  for (k in which(levels > 0))
    moved[, , k] <- progress_channel(k, 3L, denoise_grey(plane(moved[, , k]), levels[k],
                                                         method, ...))
  colour_apply(moved, colour_inverse(colour))
}

# The grey images denoise_colour() denoises: 1 for three equal channels
# with equal noise (a grey image stored in colour), else the channels of
# the colour space that have noise to remove.
colour_passes <- function(img, sigma, colour) {
  if (all(sigma == sigma[1]) && grey_channels(img)) return(1L)
  sum(space_levels(colour_matrix(as_choice(colour, "colour", colour_spaces)), sigma) > 0)
}
