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
#   back rounded and clamped to 0-255;
# - a "magick-image" of one frame (magick::image_read()): its bitmap read as
#   grey or RGB, with alpha when it has one, on 0-255, and a result written
#   back into a new image of the same size, channels, format and depth. An
#   image deeper than 8 bits (a 16-bit PNG or TIFF) is read through its
#   16-bit samples, a sample v as v / 257, so that its 8-bit levels are the
#   same numbers as those of an 8-bit image, and a result is written back as
#   16-bit samples, rounded and clamped to 0-65535 (0-255 on the scale read);
# - a "raster" (as.raster()): a matrix of colour strings stored row by row,
#   read as RGB (with alpha when a colour has one) on 0-255, and a result
#   written back as colour strings;
# - a "cimg" (imager): a width x height x depth x channels double array,
#   of depth 1, on the scale of its values, transposed to rows x columns
#   and back.
# The three 8-bit kinds round and clamp a result to 0-255 as they write it
# (a 16-bit magick image to its 16-bit levels).
# Any other classed object is refused, so that a packed or foreign image is
# never read as numbers.
#
# read_image(x, name) returns list(pixels, alpha, form):
# - pixels: a double matrix (grey) or an nrow x ncol x 3 double array (RGB),
#   without dimnames, the values finite (or also NA and NaN, the missing
#   pixels, with missing_ok = TRUE; the caller checks them then); an alpha
#   channel is not checked at all;
# - alpha: NULL, or the nrow x ncol alpha channel, passed through untouched;
# - form: list(kind, dim, dimnames, ...), kind one of "matrix", "array",
#   "nativeRaster", "magick-image", "raster" or "cimg"; for the last three
#   dim is that of the nrow x ncol x channels array read from the object
#   and `source` what is needed to write the object back.
# restore_image(values, image) takes values shaped as image$pixels and gives
# the input's form back: shape, dimnames, alpha channel and, for objects,
# their class and attributes.

# Every form read_image() takes, for the message that refuses another.
accepted_forms <- paste(
  "a numeric matrix, an nrow x ncol x 1, x 2, x 3 or x 4 numeric array",
  "(grey, grey + alpha, RGB or RGBA), a \"nativeRaster\", a \"magick-image\",",
  "a \"raster\" (as.raster()) or a \"cimg\" (imager)")

read_image <- function(x, name, missing_ok = FALSE) {
  if (inherits(x, "nativeRaster")) return(unpack_native(x, name))
  kind <- object_kind(x)
  if (!is.null(kind)) {
    read <- switch(kind, "magick-image" = read_magick(x, name),
                   raster = read_raster(x, name), cimg = read_cimg(x, name))
    image <- read_image(read$values, name, missing_ok)
    image$form <- list(kind = kind, dim = dim(read$values), dimnames = NULL,
                       source = read$source)
    return(image)
  }
  d <- dim(x)
  if ((is.object(x) && !is.data.frame(x) && !methods::is(x, "Matrix")) ||
      (length(d) < 2L && !is.data.frame(x)) ||
      (is.matrix(x) && !(is.numeric(x) || is.logical(x))))
    fail(quote_name(name), " must be ", accepted_forms, ", not ", describe_kind(x))
  if (length(d) != 3L) {
    if (length(d) > 3L)
      fail(quote_name(name), " must be ", accepted_forms, ", not ", describe_kind(x))
    pixels <- as_double_matrix(x, name, finite = !missing_ok)
    form <- list(kind = "matrix", dim = dim(pixels), dimnames = dimnames(pixels))
    # Only a matrix with names is copied to drop them.
    if (!is.null(dimnames(pixels))) dimnames(pixels) <- NULL
    return(list(pixels = pixels, alpha = NULL, form = form))
  }
  if (!(is.numeric(x) || is.logical(x)))
    fail(quote_name(name), " must be ", accepted_forms, ", not ",
         paste("a", typeof(x), "array"))
  if (!d[3] %in% 1:4)
    fail(sprintf("%s must have 1 to 4 channels (grey, grey + alpha, RGB or RGBA), not %d",
                 quote_name(name), d[3]))
  form <- list(kind = "array", dim = d, dimnames = dimnames(x))
  plane <- d[1] * d[2]
  colour <- if (d[3] >= 3L) 3L else 1L
  if (is.double(x) && d[3] == 3L && identical(names(attributes(x)), "dim")) {
    # An RGB array of doubles with no names is taken as it is, not copied.
    if (!missing_ok && !all_finite(x))
      fail(quote_name(name), " must not contain NA, NaN or infinite values")
    return(list(pixels = x, alpha = NULL, form = form))
  }
  values <- as.double(x)
  pixels <- values[seq_len(plane * colour)]
  # The alpha channel is passed through as it is, NA included.
  if (!missing_ok && !all_finite(pixels))
    fail(quote_name(name), " must not contain NA, NaN or infinite values")
  dim(pixels) <- if (colour == 3L) c(d[1:2], 3L) else d[1:2]
  alpha <- if (d[3] %in% c(2L, 4L))
    matrix(values[plane * colour + seq_len(plane)], d[1], d[2]) else NULL
  list(pixels = pixels, alpha = alpha, form = form)
}

restore_image <- function(values, image) {
  form <- image$form
  d <- form$dim
  if (form$kind == "nativeRaster") return(pack_native(values, image))
  if (form$kind == "matrix") {
    # A result already of the image's shape takes its names in place.
    if (!identical(dim(values), as.integer(d[1:2])))
      return(matrix(values, d[1], d[2], dimnames = form$dimnames))
    if (!is.null(form$dimnames) || !is.null(dimnames(values)))
      dimnames(values) <- form$dimnames
    return(values)
  }
  out <- array(c(values, image$alpha), d, dimnames = form$dimnames)
  switch(form$kind,
         "magick-image" = write_magick(out, form$source),
         raster = write_raster(out, form$source),
         cimg = write_cimg(out, form$source),
         out)
}

# The kind of an image object read through its own reader, or NULL.
object_kind <- function(x) {
  for (kind in c("magick-image", "raster", "cimg")) if (inherits(x, kind)) return(kind)
  NULL
}

# A package that only the objects it makes need.
need_package <- function(package, name, kind) {
  if (!requireNamespace(package, quietly = TRUE))
    fail(sprintf("%s is a \"%s\", which needs the %s package to be read; install it",
                 quote_name(name), kind, package))
}

# Values as bytes: rounded and clamped to 0-255.
as_bytes <- function(v) pmin(pmax(round(v), 0), 255)

# A magick image's bitmap, read as rows x columns x channels, grey or RGB by
# the image's colour space, with alpha when it has one. An 8-bit image (or
# one of fewer bits) through image_data(), which gives raw bytes, channels x
# width x height; a deeper one through its 16-bit samples, on 0-255 as v /
# 257.
read_magick <- function(x, name) {
  need_package("magick", name, "magick-image")
  if (length(x) != 1L)
    fail(sprintf("%s is a \"magick-image\" of %d frames; give one frame, such as %s[1]",
                 quote_name(name), length(x), name))
  info <- magick::image_info(x)
  grey <- identical(info$colorspace, "Gray")
  alpha <- isTRUE(info$matte)
  bits <- magick_bits(x)
  values <- if (bits == 16L) {
    read_magick16(x, name, grey, alpha) / 257
  } else {
    channels <- paste0(if (grey) "gray" else "rgb", if (alpha) "a" else "")
    # unclass(): magick's own as.integer() of a bitmap reorders it.
    bytes <- unclass(magick::image_data(x, channels))
    aperm(array(as.integer(bytes), dim(bytes)), c(3L, 2L, 1L))
  }
  list(values = values, source = list(grey = grey, format = info$format, bits = bits))
}

# The depth of a magick image, 8 or 16: the bytes ImageMagick writes for one
# raw grey sample at the image's own depth (a crop of one pixel, so that the
# probe costs nothing). Images of fewer than 8 bits count as 8-bit; deeper
# ones (32 or 64 bits, such as an image made from a double array) as 16-bit,
# the precision of the samples magick holds.
magick_bits <- function(x) {
  probe <- magick::image_crop(magick::image_repage(x), "1x1+0+0")
  if (length(magick::image_write(probe, format = "gray")) > 1L) 16L else 8L
}

# The 16-bit samples of a magick image as rows x columns x channels
# integers 0-65535, through ImageMagick's PAM writer: a text header (WIDTH,
# HEIGHT, DEPTH the number of channels, MAXVAL 65535) and the samples
# big-endian, channels x width x height, whatever the byte order of the
# image's file. A grey image has 1 channel (2 with alpha), a colour one 3
# (4); grey written as colour, or the reverse, is mapped to the channels
# asked for. Colour in another space (CMYK) is converted to RGB first, as
# image_data() does for 8-bit images; the PAM writer would keep it.
read_magick16 <- function(x, name, grey, alpha) {
  if (!grey) x <- magick::image_convert(x, colorspace = "sRGB")
  pam <- magick::image_write(x, format = "pam", depth = 16)
  end <- grepRaw("ENDHDR\n", pam, fixed = TRUE)
  header <- if (length(end) == 1L) strsplit(rawToChar(pam[seq_len(end - 1L)]), "\n")[[1]]
  field <- function(key) {
    line <- grep(paste0("^", key, " "), header, value = TRUE)
    if (length(line) == 1L) suppressWarnings(as.integer(sub("^[A-Z]+ +", "", line))) else NA
  }
  w <- field("WIDTH"); h <- field("HEIGHT"); k <- field("DEPTH")
  body <- if (length(end) == 1L) length(pam) - (end + 6L) else -1
  type <- sub("^TUPLTYPE +", "", grep("^TUPLTYPE ", header, value = TRUE))
  if (anyNA(c(w, h, k)) || !identical(field("MAXVAL"), 65535L) || !k %in% 1:4 ||
      length(type) != 1L || !grepl("^(GRAYSCALE|BLACKANDWHITE|RGB)(_ALPHA)?$", type) ||
      body != 2 * as.double(w) * h * k)
    fail(quote_name(name), " is a \"magick-image\" whose 16-bit samples ImageMagick did not write as expected")
  s <- readBin(pam[-seq_len(end + 6L)], "integer", n = body / 2, size = 2L,
               signed = FALSE, endian = "big")
  s <- aperm(array(s, c(k, w, h)), c(3L, 2L, 1L))
  colour <- if (k >= 3L) 3L else 1L
  px <- s[, , if (grey) 1L else if (colour == 3L) 1:3 else rep(1L, 3L), drop = FALSE]
  if (!alpha) return(px)
  a <- if (k %in% c(2L, 4L)) s[, , k] else array(65535L, c(h, w))
  array(c(px, a), c(h, w, dim(px)[3] + 1L))
}

# A new magick image from rows x columns x channels values, of the input's
# depth. 8-bit: from bytes; grey with alpha goes through RGBA (magick reads
# no two-channel bitmap) and is converted back to grey, which keeps the
# bytes. 16-bit: from the 16-bit samples round(value * 257), through a PAM
# image of the channels as they are.
write_magick <- function(values, source) {
  out <- if (identical(source$bits, 16L)) write_magick16(values) else {
    d <- dim(values)
    bytes <- as_bytes(values)
    if (d[3] == 2L)
      bytes <- array(c(rep(bytes[, , 1], 3L), bytes[, , 2]), c(d[1:2], 4L))
    raw <- as.raw(aperm(bytes, c(3L, 2L, 1L)))
    dim(raw) <- dim(bytes)[c(3L, 2L, 1L)]
    image <- magick::image_read(raw)
    if (d[3] == 2L) image <- magick::image_convert(image, colorspace = "gray")
    image
  }
  if (length(source$format) == 1L && !is.na(source$format) && nzchar(source$format))
    out <- magick::image_convert(out, format = source$format)
  out
}

write_magick16 <- function(values) {
  d <- dim(values)
  s <- as.integer(pmin(pmax(round(aperm(values, c(3L, 2L, 1L)) * 257), 0), 65535))
  # writeBin() writes two-byte integers from R's signed ones.
  s[s > 32767L] <- s[s > 32767L] - 65536L
  header <- sprintf("P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 65535\nTUPLTYPE %s\nENDHDR\n",
                    d[2], d[1], d[3],
                    c("GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA")[d[3]])
  magick::image_read(c(charToRaw(header), writeBin(s, raw(), size = 2L, endian = "big")))
}

# A raster's colours, stored row by row, as rows x columns x RGB(A) bytes.
# It keeps alpha when a colour is not opaque or is written with its alpha
# (#RRGGBBAA).
read_raster <- function(x, name) {
  d <- dim(x)
  if (!is.character(x) || length(d) != 2L)
    fail(quote_name(name), " is a \"raster\" but not a matrix of colours")
  colours <- as.vector(unclass(x))
  rgba <- tryCatch(grDevices::col2rgb(colours, alpha = TRUE), error = function(e)
    fail(quote_name(name), " is a \"raster\" whose colours cannot be read: ",
         conditionMessage(e)))
  alpha <- any(rgba[4, ] != 255) || any(grepl("^#[[:xdigit:]]{8}$", colours))
  channel <- function(k) matrix(as.double(rgba[k, ]), d[1], d[2], byrow = TRUE)
  values <- array(c(channel(1), channel(2), channel(3), if (alpha) channel(4)),
                  c(d, if (alpha) 4L else 3L))
  list(values = values, source = list(attributes = attributes(x)))
}

write_raster <- function(values, source) {
  bytes <- as_bytes(values)
  row_wise <- function(k) as.vector(t(bytes[, , k]))
  out <- if (dim(bytes)[3] == 4L) {
    grDevices::rgb(row_wise(1), row_wise(2), row_wise(3), row_wise(4), maxColorValue = 255)
  } else {
    grDevices::rgb(row_wise(1), row_wise(2), row_wise(3), maxColorValue = 255)
  }
  attributes(out) <- source$attributes
  out
}

# An imager image: width x height x depth x channels, read as rows x
# columns x channels.
read_cimg <- function(x, name) {
  d <- dim(x)
  if (length(d) != 4L || !(is.numeric(x) || is.logical(x)))
    fail(quote_name(name), " is a \"cimg\" but not a width x height x depth x channels numeric array")
  if (d[3] != 1L)
    fail(sprintf("%s is a \"cimg\" of depth %d (a volume or a sequence); only images of depth 1 are read",
                 quote_name(name), d[3]))
  values <- as.vector(unclass(x))
  dim(values) <- d[c(1L, 2L, 4L)]
  list(values = aperm(values, c(2L, 1L, 3L)), source = list(attributes = attributes(x)))
}

write_cimg <- function(values, source) {
  out <- aperm(values, c(2L, 1L, 3L))
  attributes(out) <- source$attributes
  out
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
  inherits(x, c("nativeRaster", "magick-image", "raster", "cimg")) ||
    (length(dim(x)) == 3L && dim(x)[3] %in% c(2L, 4L) && !is.object(x))
}

# The largest power of two at most max(|x|, extra), when that lies outside
# [2^-100, 2^100], else 1. Dividing data by it (exactly, being a power of
# two) brings it to a scale at which squares, their sums and the error
# bounds derived from them neither overflow nor underflow; results are
# multiplied back.
data_scale <- function(x, extra = 0, threads = 1L) {
  r <- scan_values(x, threads = threads)
  top <- max(abs(r[2:3]), extra)
  if (!is.finite(top) || top == 0 || (top >= 2^-100 && top <= 2^100)) return(1)
  2^floor(log2(top))
}

# The nominal range of an image read by read_image(): c(0, 255) for 8-bit
# objects (a nativeRaster, a magick-image of any depth, a raster); for
# plain arrays (a cimg included) c(0, 1) when every finite pixel value
# (alpha aside) lies on the scale 0-1, c(0, 255) when every one lies on
# 0-255, and NULL (no known range) otherwise. `known`, when given, marks
# the pixels that count (the known ones of an image with missing pixels).
# Results are clipped to it, the sigma check compares with it and metrics
# take their peak from it.
image_range <- function(image, known = NULL) {
  if (image$form$kind %in% eight_bit_kinds) return(c(0, 255))
  range_scale(pixel_range(image, known))
}

# The scale, c(0, 1) or c(0, 255), on which values of range r lie, or NULL.
# Values past a scale's end by at most half an 8-bit level (0.5 / 255 of the
# scale) count as on it: rounding, a resampling or a colour conversion takes
# a saved image that far, and one such pixel must not change the scale. Values
# that all lie below 1 are on 0-255 only from 0 up: half a level below 0 on
# that scale is half of 0-1, so a small image centred on 0 has no scale.
range_scale <- function(r) {
  if (!all(is.finite(r))) return(NULL)
  if (r[1] >= -scale_slack && r[2] <= 1 + scale_slack) return(c(0, 1))
  low <- if (r[2] <= 1) 0 else -255 * scale_slack
  if (r[1] >= low && r[2] <= 255 + 255 * scale_slack) return(c(0, 255))
  NULL
}
scale_slack <- 0.5 / 255

# The form kinds whose pixels are read on the scale 0-255: bytes, or for a
# 16-bit magick image its samples divided by 257.
eight_bit_kinds <- c("nativeRaster", "magick-image", "raster")

# How messages name the scale of an image of those kinds.
depth_text <- function(image)
  if (identical(image$form$source$bits, 16L)) "a 16-bit image read on 0-255" else "an 8-bit image"

# The range of the finite pixel values (alpha aside), over `known` when given;
# image$range when the caller has already found it (for all the pixels).
pixel_range <- function(image, known = NULL, threads = 1L) {
  if (is.null(known) && !is.null(image$range)) return(image$range)
  px <- image$pixels
  scan_values(if (is.double(px)) px else as.double(px), known, threads)[2:3]
}

# The bounds a result is clipped to, from the argument `clip`: TRUE the
# image's nominal range (NULL, no clipping, when it has none), FALSE none,
# or c(lo, hi) as given.
clip_bounds <- function(clip, image, known = NULL) {
  if (is.logical(clip) && length(clip) == 1L && !is.na(clip) && !is.object(clip))
    return(if (clip) image_range(image, known) else NULL)
  if (!is.numeric(clip) || is.object(clip) || length(clip) != 2L || anyNA(clip) ||
      !(clip[1] < clip[2]))
    fail("'clip' must be TRUE, FALSE or the bounds c(lo, hi) with lo < hi, not ",
         if (is.numeric(clip) && length(clip) == 2L && !anyNA(clip))
           paste0("c(", paste(format(clip), collapse = ", "), ")")
         else if (identical(clip, NA)) "NA" else describe_kind(clip))
  as.double(clip)
}

# Values clipped to the bounds, shape kept; NULL bounds change nothing.
# pmin(pmax(values, lo), hi) by up to `threads` threads, attributes kept.
clip_values <- function(values, bounds, threads = 1L) {
  if (is.null(bounds)) return(values)
  if (!is.double(values)) return(pmin(pmax(values, bounds[1]), bounds[2]))
  .Call(`_TARVO_clipValues`, values, as.double(bounds[1]), as.double(bounds[2]),
        as.integer(threads))
}

# A noise level above half the image's range is a mistake of scale, most
# often a level meant for 0-255 given for a 0-1 image: refused, with the
# range and the level that was likely meant. The range is the nominal one
# when known, else that of the pixel values (with `nominal_only`, no check
# then); a constant image has no range to compare with.
check_sigma_scale <- function(sigma, image, known = NULL, nominal_only = FALSE) {
  r <- image_range(image, known)
  nominal <- !is.null(r)
  if (!nominal) {
    if (nominal_only) return(invisible(NULL))
    r <- pixel_range(image, known)
  }
  width <- r[2] - r[1]
  if (!is.finite(width) || width <= 0) return(invisible(NULL))
  big <- sigma[sigma > width / 2]
  if (length(big) == 0L) return(invisible(NULL))
  s <- big[1]
  num <- function(v) format(signif(v, 3))
  what <- if (nominal) {
    sprintf("%s to %s, %s", num(r[1]), num(r[2]),
            if (image$form$kind %in% eight_bit_kinds) depth_text(image) else
              sprintf("all its values lie in %s-%s", num(r[1]), num(r[2])))
  } else {
    sprintf("%s to %s, the range of its values", num(r[1]), num(r[2]))
  }
  # A level on 0-255 given for an image of a much narrower range.
  hint <- if (s <= 255 / 2 && width <= 255 / 4)
    sprintf("; for noise of %s on a 0-255 scale give sigma = %s (%s * %s / 255)",
            num(s), num(s * width / 255), num(s), num(width)) else ""
  if (nominal && identical(r, c(0, 1)) && nzchar(hint))
    hint <- sprintf("; for noise of %s on a 0-255 scale give sigma = %s (%s / 255)",
                    num(s), num(s / 255), num(s))
  fail(sprintf("'sigma' (%s) is larger than half the range of 'img' (%s): the noise level is on the image's own scale%s",
               num(s), what, hint))
}
