# The one entry of every image argument. read_image() takes what R users hold
# as an image and gives back the pixels to process plus what is needed to
# give the result the form of the input; restore_image() does that.
#
# Accepted forms:
# - a matrix (grey), a data frame of numeric columns or a Matrix object;
# - an nrow x ncol x 1 (grey), x 2 (grey + alpha), x 3 (RGB) or x 4 (RGBA)
#   numeric array;
# - a "nativeRaster" (png::readPNG(native = TRUE), jpeg::readJPEG(native =
#   TRUE)): an integer matrix of packed 8-bit RGBA pixels stored row by row.
#   It is unpacked into the values 0-255 of its channels, the scale of the
#   built-in images and of psnr()'s default peak, and a result is packed
#   back rounded and clamped to 0-255.
# Any other classed object is refused, so that a packed or foreign image is
# never read as numbers.
#
# read_image(x, name) returns list(pixels, alpha, form):
# - pixels: a double matrix (grey) or an nrow x ncol x 3 double array (RGB),
#   without dimnames, the values finite (or also NA and NaN, the missing
#   pixels, with missing_ok = TRUE; the caller checks them then);
# - alpha: NULL, or the nrow x ncol alpha channel, passed through untouched;
# - form: list(kind, dim, dimnames, attributes), kind one of "matrix",
#   "array" or "nativeRaster".
# restore_image(values, image) takes values shaped as image$pixels and gives
# the input's form back: shape, dimnames, alpha channel and, for a
# nativeRaster, its class and attributes.

read_image <- function(x, name, missing_ok = FALSE) {
  if (inherits(x, "nativeRaster")) return(unpack_native(x, name))
  d <- dim(x)
  if (is.object(x) && !is.data.frame(x) && !methods::is(x, "Matrix"))
    fail(quote_name(name), " must be a numeric matrix or array, not ",
         describe_kind(x))
  if (length(d) != 3L) {
    if (length(d) > 3L)
      fail(sprintf("%s must be a matrix or an nrow x ncol x 3 array, not an array of %d dimensions",
                   quote_name(name), length(d)))
    pixels <- as_double_matrix(x, name, finite = !missing_ok)
    form <- list(kind = "matrix", dim = dim(pixels), dimnames = dimnames(pixels))
    dimnames(pixels) <- NULL
    return(list(pixels = pixels, alpha = NULL, form = form))
  }
  if (!(is.numeric(x) || is.logical(x)))
    fail(quote_name(name), " must be a numeric matrix or array, not ",
         paste("a", typeof(x), "array"))
  if (!d[3] %in% 1:4)
    fail(sprintf("%s must have 1 to 4 channels (grey, grey + alpha, RGB or RGBA), not %d",
                 quote_name(name), d[3]))
  if (!missing_ok && !all_finite(if (is.double(x)) x else as.double(x)))
    fail(quote_name(name), " must not contain NA, NaN or infinite values")
  form <- list(kind = "array", dim = d, dimnames = dimnames(x))
  plane <- d[1] * d[2]
  values <- as.double(x)
  colour <- if (d[3] >= 3L) 3L else 1L
  pixels <- values[seq_len(plane * colour)]
  dim(pixels) <- if (colour == 3L) c(d[1:2], 3L) else d[1:2]
  alpha <- if (d[3] %in% c(2L, 4L))
    matrix(values[plane * colour + seq_len(plane)], d[1], d[2]) else NULL
  list(pixels = pixels, alpha = alpha, form = form)
}

restore_image <- function(values, image) {
  form <- image$form
  d <- form$dim
  if (form$kind == "nativeRaster") return(pack_native(values, image))
  if (form$kind == "matrix") return(matrix(values, d[1], d[2], dimnames = form$dimnames))
  array(c(values, image$alpha), d, dimnames = form$dimnames)
}

# A nativeRaster's pixels are 32-bit integers, red in the lowest byte and
# alpha in the highest, row by row; the integer NA is the pixel 0x80000000.
unpack_native <- function(x, name) {
  d <- dim(x)
  if (!is.integer(x) || length(d) != 2L)
    fail(quote_name(name), " is a \"nativeRaster\" but not an integer matrix of packed pixels")
  v <- as.double(unclass(x))
  v[is.na(v)] <- 2^31
  v[v < 0] <- v[v < 0] + 2^32
  byte <- function(k) matrix((v %/% 256^k) %% 256, d[1], d[2], byrow = TRUE)
  alpha <- byte(3)
  pixels <- array(c(byte(0), byte(1), byte(2)), c(d, 3L))
  list(pixels = pixels, alpha = if (all(alpha == 255)) NULL else alpha,
       form = list(kind = "nativeRaster", dim = d, dimnames = NULL,
                   attributes = attributes(x), alpha = alpha))
}

pack_native <- function(values, image) {
  d <- image$form$dim
  byte <- function(v) t(matrix(pmin(pmax(round(v), 0), 255), d[1], d[2]))
  plane <- d[1] * d[2]
  grey <- length(values) == plane
  channel <- function(k) byte(values[(if (grey) 0 else (k - 1) * plane) + seq_len(plane)])
  v <- channel(1) + 256 * channel(2) + 65536 * channel(3) +
    16777216 * t(image$form$alpha)
  v <- as.vector(v)
  v[v >= 2^31] <- v[v >= 2^31] - 2^32
  out <- rep(NA_integer_, length(v))
  ok <- v != -2^31
  out[ok] <- as.integer(v[ok])
  attributes(out) <- image$form$attributes
  out
}

# Whether x is one of the forms read_image() takes as an image with an alpha
# channel or packed pixels, for functions (psnr()) that otherwise read any
# numeric array.
holds_image_channels <- function(x) {
  inherits(x, "nativeRaster") ||
    (length(dim(x)) == 3L && dim(x)[3] %in% c(2L, 4L) && !is.object(x))
}

# The largest power of two at most max(|x|, extra), when that lies outside
# [2^-100, 2^100], else 1. Dividing data by it (exactly, being a power of
# two) brings it to a scale at which squares, their sums and the error
# bounds derived from them neither overflow nor underflow; results are
# multiplied back.
data_scale <- function(x, extra = 0) {
  r <- scan_values(x)
  top <- max(abs(r[2:3]), extra)
  if (!is.finite(top) || top == 0 || (top >= 2^-100 && top <= 2^100)) return(1)
  2^floor(log2(top))
}

# The nominal range of an image read by read_image(): c(0, 255) for 8-bit
# objects (a nativeRaster, and any other kind read from packed bytes); for
# plain arrays c(0, 1) when every finite pixel value (alpha aside) lies in
# 0-1, c(0, 255) when every one lies in 0-255, and NULL (no known range)
# otherwise. Results are clipped to it and metrics take their peak from it.
image_range <- function(image) {
  if (image$form$kind %in% eight_bit_kinds) return(c(0, 255))
  r <- scan_values(if (is.double(image$pixels)) image$pixels else as.double(image$pixels))[2:3]
  if (!all(is.finite(r))) return(NULL)
  if (r[1] >= 0 && r[2] <= 1) return(c(0, 1))
  if (r[1] >= 0 && r[2] <= 255) return(c(0, 255))
  NULL
}

# The form kinds whose pixels are bytes, on the scale 0-255.
eight_bit_kinds <- c("nativeRaster")
