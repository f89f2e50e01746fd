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

# A grey image (a matrix) or an image of channels (a 3-d array) as doubles,
# with its dim and dimnames only. Arrays of one or three channels are
# images; anything else is refused here, so the message names the shape.
as_image <- function(x, name) {
  d <- dim(x)
  if (length(d) != 3L) return(as_double_matrix(x, name))
  if (!(is.numeric(x) || is.logical(x)) || is.object(x))
    fail(quote_name(name), " must be a numeric matrix or array, not ",
         if (is.atomic(x)) paste("a", typeof(x), "array") else describe_kind(x))
  if (!d[3] %in% c(1L, 3L))
    fail(sprintf("%s must have 1 or 3 channels (an nrow x ncol x 3 array for a colour image), not %d",
                 quote_name(name), d[3]))
  if (storage.mode(x) != "double") storage.mode(x) <- "double"
  if (!all(is.finite(x)))
    fail(quote_name(name), " must not contain NA, NaN or infinite values")
  attributes(x) <- list(dim = d, dimnames = dimnames(x))
  x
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

# The colour road of denoise_image(): `img` is an array, or a `colour` was
# given. `grey` is denoise_image() itself, called once per channel with the
# other arguments, so threads, chunks and the native pass apply as for a
# grey image.
denoise_colour <- function(img, sigma, colour, given, grey, method, ...) {
  d <- dim(img)
  if (given && length(d) != 3L)
    fail("'colour' applies to colour images, nrow x ncol x 3 arrays; 'img' is ",
         if (is.matrix(img)) "a matrix" else describe_kind(img))
  if (length(d) > 3L)
    fail(sprintf("'img' must be a matrix or an nrow x ncol x 3 array, not an array of %d dimensions",
                 length(d)))
  img <- as_image(img, "img")
  colour <- as_choice(colour, "colour", colour_spaces)
  method <- as_choice(method, "method", c("omp", "scad"))
  channels <- dim(img)[3]
  sigma <- as_number(sigma, "sigma", lower = 0, lower_open = TRUE,
                     len = unique(c(1L, channels)))
  names <- dimnames(img)
  plane <- function(values) matrix(values, d[1], d[2], dimnames = names[1:2])
  as_array <- function(values) array(values, d, dimnames = names)
  if (channels == 1L) return(as_array(grey(plane(img), sigma, method, ...)))
  # Three equal channels with equal noise are a grey image stored in colour.
  if (all(sigma == sigma[1]) && identical(img[, , 1], img[, , 2]) &&
      identical(img[, , 1], img[, , 3]))
    return(as_array(rep(grey(plane(img[, , 1]), sigma[1], method, ...), 3L)))
  M <- colour_matrix(colour)
  levels <- colour_sigma(M, sigma)
  if (method == "omp" && colour != "rgb") levels[1] <- levels[1] * omp_luminance_factor
  moved <- colour_apply(img, M)
  for (k in 1:3) moved[, , k] <- grey(plane(moved[, , k]), levels[k], method, ...)
  out <- colour_apply(moved, colour_inverse(colour))
  dimnames(out) <- names
  out
}
