# The image's range, the scale of sigma, and the image objects of R's
# packages, read and written back by the one image reader.

# A noisy photograph crop as a saved 8-bit file holds it: clipped to 0-255
# and rounded, so that a denoised result spreads beyond 0-255.
saved_crop <- function(colour = FALSE, seed = 1) {
  set.seed(seed)
  clean <- if (colour) astronaut[161:192, 201:232, ] + 0 else camera[193:224, 161:192] + 0
  pmin(pmax(round(clean + rnorm(length(clean), sd = 20)), 0), 255)
}

clamp <- function(x, bounds) pmin(pmax(x, bounds[1]), bounds[2])

# A read and a write back through the image reader, as every function does.
round_trip <- function(x) {
  image <- TARVO:::read_image(x, "img")
  TARVO:::restore_image(image$pixels, image)
}

# imager's layout, width x height x depth x channels, built by hand from
# an nrow x ncol x channels array.
hand_cimg <- function(a) {
  d <- dim(a)
  structure(aperm(a, c(2, 1, 3)), dim = c(d[2], d[1], 1L, d[3]),
            class = c("cimg", "imager_array", "numeric"))
}

test_that("what is not an image is refused with every form that is", {
  forms <- paste("must be a numeric matrix, an nrow x ncol x 1, x 2, x 3 or x 4 numeric array",
                 "(grey, grey + alpha, RGB or RGBA), a \"nativeRaster\", a \"magick-image\",",
                 "a \"raster\" (as.raster()) or a \"cimg\" (imager), not")
  expect_bad_calls(list(
    list(quote(noise_level(1:100)), paste("'img'", forms, "an integer vector of length 100")),
    list(quote(denoise_image(matrix("a", 8, 8), 1)), paste("'img'", forms, "a character matrix")),
    list(quote(inpaint_image(list(1, 2))), paste("'img'", forms, "a list of length 2"))))
})

test_that("clip = TRUE keeps results within the image's nominal range, by the rule of its values", {
  grey <- saved_crop()
  colour <- saved_crop(colour = TRUE)
  beyond <- colour / 255
  beyond[1, 1, 3] <- 1.5
  holed <- grey / 255
  holed[seq(3, length(holed), by = 3)] <- NA
  denoise <- function(img, sigma, ...) denoise_image(img, sigma, step = 2, progress = FALSE, ...)
  inpaint <- function(img, sigma, ...) inpaint_image(img, sigma = sigma, rounds = 2,
                                                      progress = FALSE, ...)
  cases <- list(
    list(name = "0-1 grey", f = denoise, img = grey / 255, sigma = 20 / 255, bounds = c(0, 1)),
    list(name = "0-255 grey", f = denoise, img = grey, sigma = 20, bounds = c(0, 255)),
    list(name = "0-255 colour", f = denoise, img = colour, sigma = 20, bounds = c(0, 255)),
    # Alpha takes no part in the rule and is never clipped.
    list(name = "0-1 colour, alpha 2", f = denoise, img = array(c(colour / 255, rep(2, 32^2)), c(32, 32, 4)),
         sigma = 20 / 255, bounds = c(0, 1), colours = 1:3),
    # Every value of every channel counts: one at 1.5 makes it 0-255.
    list(name = "0-1 but one value at 1.5", f = denoise, img = beyond, sigma = 20 / 255,
         bounds = c(0, 255)),
    list(name = "other range", f = denoise, img = grey - 100, sigma = 20, bounds = NULL),
    # The rule reads the known pixels of an image with holes.
    list(name = "inpaint, 0-1 with holes", f = inpaint, img = holed, sigma = 20 / 255,
         bounds = c(0, 1)))
  for (case in cases) {
    free <- case$f(case$img, case$sigma, clip = FALSE)
    out <- case$f(case$img, case$sigma)
    expect_identical(dim(out), dim(case$img), label = case$name)
    ch <- if (is.null(case$colours)) seq_along(out) else
      seq_len(prod(dim(out)[1:2]) * length(case$colours))
    if (is.null(case$bounds)) {
      expect_identical(out, free, label = case$name)
      next
    }
    # The unclipped result leaves the range, so the clipping shows.
    expect_true(any(free[ch] < case$bounds[1] | free[ch] > case$bounds[2]), label = case$name)
    expect_identical(out[ch], clamp(free[ch], case$bounds), label = case$name)
    expect_identical(out[-ch], free[-ch], label = case$name)
  }
  # Bounds given are the bounds used, and they scale with the image.
  free <- denoise(grey, 20, clip = FALSE)
  ours <- denoise(grey, 20, clip = c(10, 200))
  expect_identical(ours, clamp(free, c(10, 200)))
  expect_identical(denoise(grey / 256, 20 / 256, clip = c(10, 200) / 256), ours / 256)
  expect_identical(inpaint(holed, 0.05, clip = c(0.2, 0.8)),
                   clamp(inpaint(holed, 0.05, clip = FALSE), c(0.2, 0.8)))
  # Nothing to clip at sigma = 0: the fill stays within the known values.
  expect_identical(inpaint(holed, 0), inpaint(holed, 0, clip = FALSE))

  expect_bad_calls(list(
    list(quote(denoise(grey, 20, clip = NA)), "'clip' must be TRUE, FALSE or the bounds c(lo, hi) with lo < hi, not NA"),
    list(quote(denoise(grey, 20, clip = c(1, 0))), "'clip' must be TRUE, FALSE or the bounds c(lo, hi) with lo < hi, not c(1, 0)"),
    list(quote(denoise(grey, 20, clip = c(0, NA))), "'clip' must be TRUE, FALSE or the bounds c(lo, hi) with lo < hi, not a double vector of length 2"),
    list(quote(denoise(grey, 20, clip = "yes")), "'clip' must be TRUE, FALSE or the bounds c(lo, hi) with lo < hi, not a character vector of length 1"),
    list(quote(inpaint(holed, 0, clip = 1:3)), "'clip' must be TRUE, FALSE or the bounds c(lo, hi) with lo < hi, not an integer vector of length 3")))
})

test_that("a sigma larger than half the image's range is refused as on the wrong scale", {
  grey <- saved_crop()
  holed <- grey / 255
  holed[5:9, 5:9] <- NA
  ramp <- matrix(seq(-0.5, 0.5, length.out = 32 * 32), 32)
  expect_bad_calls(list(
    list(quote(denoise_image(grey / 255, 20)),
         "'sigma' (20) is larger than half the range of 'img' (0 to 1, all its values lie in 0-1): the noise level is on the image's own scale; for noise of 20 on a 0-255 scale give sigma = 0.0784 (20 / 255)"),
    list(quote(denoise_image(saved_crop(colour = TRUE), c(10, 10, 130))),
         "'sigma' (130) is larger than half the range of 'img' (0 to 255, all its values lie in 0-255): the noise level is on the image's own scale"),
    # Without a nominal range, the range of the values.
    list(quote(denoise_image(ramp, 20)),
         "'sigma' (20) is larger than half the range of 'img' (-0.5 to 0.5, the range of its values): the noise level is on the image's own scale; for noise of 20 on a 0-255 scale give sigma = 0.0784 (20 * 1 / 255)"),
    list(quote(denoise_image(as.raster(grey / 255), 200)),
         "'sigma' (200) is larger than half the range of 'img' (0 to 255, an 8-bit image)"),
    list(quote(inpaint_image(holed, sigma = 20)),
         "'sigma' (20) is larger than half the range of 'img' (0 to 1, all its values lie in 0-1)"),
    list(quote(learn_image_dictionary(grey / 255, 20)),
         "'sigma' (20) is larger than half the range of 'img' (0 to 1, all its values lie in 0-1)")))
  # Half the range itself is taken.
  expect_silent(denoise_image(grey / 255, 0.5, step = 8, progress = FALSE))
})

test_that("NA in an alpha channel is ignored, and an image with nothing to do comes back as given", {
  colour <- saved_crop(colour = TRUE)
  for (channels in list(1:3, 1)) {
    img <- array(c(colour[, , channels], rep(NA, 32^2)), c(32, 32, length(channels) + 1L))
    plain <- colour[, , channels]
    expect_identical(noise_level(img), noise_level(plain))
    out <- denoise_image(img, 20, step = 2, progress = FALSE)
    expect_identical(out, array(c(denoise_image(plain, 20, step = 2, progress = FALSE),
                                  rep(NA, 32^2)), dim(img)))
    expect_identical(dim(denoise_image(img, step = 4, progress = FALSE)), dim(img))
  }
  # Integer images without noise (estimate 0): the input itself.
  flat <- list(array(7L, c(10, 12, 3), dimnames = list(NULL, NULL, c("r", "g", "b"))),
               array(c(rep(3L, 120), rep(NA, 120)), c(10, 12, 2)),
               structure(rep(-16777216L, 120), dim = c(10L, 12L), class = "nativeRaster"))
  for (img in flat) expect_identical(denoise_image(img, progress = FALSE), img)
})

test_that("magick images are read through their bitmap on 0-255 and come back as magick images", {
  skip_if_not_installed("magick")
  skip_if_not_installed("png")
  set.seed(2)
  bytes <- array(sample(0:255, 5 * 7 * 4, replace = TRUE), c(5, 7, 4))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  from_png <- function(a) {
    png::writePNG(a / 255, file)
    magick::image_read(file)
  }
  cases <- list(
    list(name = "grey", img = from_png(bytes[, , 1]), channels = "gray", px = bytes[, , 1]),
    list(name = "grey + alpha", img = from_png(bytes[, , 1:2]), channels = "graya",
         px = bytes[, , 1], alpha = bytes[, , 2]),
    list(name = "RGB", img = from_png(bytes[, , 1:3]), channels = "rgb", px = bytes[, , 1:3]),
    list(name = "RGBA", img = from_png(bytes), channels = "rgba", px = bytes[, , 1:3],
         alpha = bytes[, , 4]))
  keys <- c("format", "width", "height", "colorspace", "matte")
  for (case in cases) {
    read <- TARVO:::read_image(case$img, "img")
    expect_identical(read$pixels, case$px + 0, label = case$name)
    expect_identical(read$alpha, if (!is.null(case$alpha)) case$alpha + 0, label = case$name)
    back <- round_trip(case$img)
    expect_s3_class(back, "magick-image")
    expect_identical(magick::image_info(back)[keys], magick::image_info(case$img)[keys],
                     label = case$name)
    expect_identical(magick::image_data(back, case$channels),
                     magick::image_data(case$img, case$channels), label = case$name)
  }
  expect_bad_calls(list(
    list(quote(noise_level(c(cases[[1]]$img, cases[[1]]$img))),
         "'img' is a \"magick-image\" of 2 frames; give one frame, such as img[1]")))
})

test_that("rasters and cimg images are read and written back as they were", {
  set.seed(3)
  bytes <- array(sample(0:255, 5 * 7 * 4, replace = TRUE), c(5, 7, 4))
  cases <- list(
    list(name = "grey raster", img = as.raster(bytes[, , 1] / 255), px = array(bytes[, , 1], c(5, 7, 3))),
    list(name = "RGB raster", img = as.raster(bytes[, , 1:3] / 255), px = bytes[, , 1:3]),
    list(name = "RGBA raster", img = as.raster(bytes / 255), px = bytes[, , 1:3],
         alpha = bytes[, , 4]),
    list(name = "grey cimg", img = hand_cimg(bytes[, , 1, drop = FALSE] / 255),
         px = bytes[, , 1] / 255),
    list(name = "RGB cimg", img = hand_cimg(bytes[, , 1:3] / 255), px = bytes[, , 1:3] / 255),
    list(name = "RGBA cimg", img = hand_cimg(bytes / 255), px = bytes[, , 1:3] / 255,
         alpha = bytes[, , 4] / 255))
  for (case in cases) {
    read <- TARVO:::read_image(case$img, "img")
    expect_identical(read$pixels, case$px + 0, label = case$name)
    expect_identical(read$alpha, if (!is.null(case$alpha)) case$alpha + 0, label = case$name)
    expect_identical(round_trip(case$img), case$img, label = case$name)
  }
  expect_bad_calls(list(
    list(quote(noise_level(structure(array(0, c(9, 9, 2, 3)), class = "cimg"))),
         "'img' is a \"cimg\" of depth 2 (a volume or a sequence); only images of depth 1 are read")))
  skip_if_not_installed("imager")
  a <- array(runif(5 * 7 * 3), c(7, 5, 1, 3))
  img <- imager::as.cimg(a)
  read <- TARVO:::read_image(img, "img")
  expect_identical(read$pixels[2, 4, 3], a[4, 2, 1, 3])
  expect_identical(round_trip(img), img)
})

test_that("every restoring function takes each image object and gives the 0-255 array's result", {
  colour <- saved_crop(colour = TRUE)
  mask <- matrix(FALSE, 32, 32)
  mask[10:14, 10:20] <- TRUE
  objects <- list(
    list(kind = "raster", img = as.raster(colour / 255), scale = 255,
         pixels = function(x) TARVO:::read_image(x, "x")$pixels),
    list(kind = "cimg", img = hand_cimg(colour / 255), scale = 1,
         pixels = function(x) TARVO:::read_image(x, "x")$pixels))
  # magick makes an image of 16-bit samples from a double array.
  if (requireNamespace("magick", quietly = TRUE))
    objects <- c(objects, list(
      list(kind = "magick-image", img = magick::image_convert(magick::image_read(colour / 255),
                                                              depth = 8),
           scale = 255, pixels = function(x) TARVO:::read_image(x, "x")$pixels),
      list(kind = "magick-image", img = magick::image_read(colour / 255), scale = 255,
           pixels = function(x) TARVO:::read_image(x, "x")$pixels, levels = 257)))
  for (o in objects) {
    # 8-bit objects are on 0-255, written as bytes or 16-bit samples; a cimg
    # on the scale of its values.
    plain <- colour * o$scale / 255
    eight_bit <- o$kind != "cimg"
    levels <- if (is.null(o$levels)) 1 else o$levels
    written <- function(v) if (eight_bit) pmin(pmax(round(v * levels), 0), 255 * levels) / levels else v
    expect_identical(noise_level(o$img), noise_level(plain), label = o$kind)
    out <- denoise_image(o$img, 20 * o$scale / 255, step = 2, progress = FALSE)
    expect_s3_class(out, o$kind)
    expect_identical(o$pixels(out),
                     written(denoise_image(plain, 20 * o$scale / 255, step = 2, progress = FALSE)),
                     label = o$kind)
    expect_identical(psnr(out, o$img), psnr(o$pixels(out), o$pixels(o$img)), label = o$kind)
    filled <- inpaint_image(o$img, mask, rounds = 1, progress = FALSE)
    expect_s3_class(filled, o$kind)
    expect_identical(o$pixels(filled), written(inpaint_image(plain, mask, rounds = 1,
                                                             progress = FALSE)),
                     label = o$kind)
  }
})

# A 16-bit image as a camera or a microscope writes it: a smooth ramp with
# texture, each channel a little brighter than the last, on 0-65535.
sixteen_bit <- function(h, w, channels) {
  ramp <- outer(seq(0, 1, length.out = h), seq(0, 1, length.out = w),
                function(a, b) (a + 2 * b) / 3)
  v <- array(0, c(h, w, channels))
  for (k in seq_len(channels))
    v[, , k] <- 4000 + 55000 * (ramp + 0.05 * k) / 1.2 + rnorm(h * w, sd = 1500)
  pmin(pmax(round(v), 0), 65535)
}

# The file magick writes at 16 bits from samples 0-65535 (grey + alpha goes
# through RGBA, which the PNG writer stores as grey + alpha).
file16 <- function(v, format) {
  if (dim(v)[3] == 2L) v <- v[, , c(1, 1, 1, 2)]
  file <- tempfile(fileext = paste0(".", format))
  magick::image_write(magick::image_read(v / 65535), file, format = format, depth = 16)
  file
}

# The 16-bit samples of a file read back through magick, as 0-65535.
samples16 <- function(file) TARVO:::read_image(magick::image_read(file), "img")$pixels * 257

test_that("16-bit magick images are read as v / 257 on 0-255 and written back at 16 bits", {
  skip_if_not_installed("magick")
  skip_if_not_installed("png")
  set.seed(5)
  v <- sixteen_bit(6, 9, 4)
  cases <- list(
    list(name = "grey TIFF", file = file16(v[, , 1, drop = FALSE], "tiff"), colour = 1),
    list(name = "RGB TIFF", file = file16(v[, , 1:3], "tiff"), colour = 1:3),
    list(name = "grey + alpha PNG", file = file16(v[, , 1:2], "png"), colour = 1, alpha = 2),
    list(name = "RGB PNG", file = file16(v[, , 1:3], "png"), colour = 1:3),
    list(name = "RGBA PNG", file = file16(v, "png"), colour = 1:3, alpha = 4))
  on.exit(unlink(vapply(cases, `[[`, "", "file")))
  keys <- c("format", "width", "height", "colorspace", "matte")
  for (case in cases) {
    img <- magick::image_read(case$file)
    read <- TARVO:::read_image(img, "img")
    expect_identical(read$pixels, drop(v[, , case$colour, drop = FALSE]) / 257, label = case$name)
    expect_identical(read$alpha, if (!is.null(case$alpha)) v[, , case$alpha] / 257,
                     label = case$name)
    back <- round_trip(img)
    expect_identical(magick::image_info(back)[keys], magick::image_info(img)[keys],
                     label = case$name)
    # Written at 16 bits without being asked: png's reader gives the PNG's
    # samples on 0-1.
    file <- tempfile(fileext = paste0(".", tolower(magick::image_info(back)$format)))
    magick::image_write(back, file)
    expect_identical(samples16(file), drop(v[, , case$colour, drop = FALSE]), label = case$name)
    if (grepl("PNG", case$name))
      expect_identical(png::readPNG(file) * 65535, drop(v[, , c(case$colour, case$alpha), drop = FALSE]),
                       label = case$name)
    unlink(file)
  }
  # CMYK is read as RGB, within the 16-bit levels' rounding.
  cmyk <- magick::image_convert(magick::image_read(cases[[2]]$file), colorspace = "cmyk")
  expect_identical(magick::image_info(cmyk)$colorspace, "CMYK")
  read <- TARVO:::read_image(cmyk, "img")$pixels
  expect_identical(dim(read), dim(v[, , 1:3]))
  expect_lt(max(abs(read - v[, , 1:3] / 257)), 1 / 257)
  # The result of the 0-255 array, written at its 16-bit levels.
  img <- magick::image_read(cases[[4]]$file)
  plain <- v[, , 1:3] / 257
  out <- denoise_image(img, 6, size = 3, progress = FALSE)
  expect_identical(TARVO:::read_image(out, "x")$pixels,
                   pmin(pmax(round(257 * denoise_image(plain, 6, size = 3, progress = FALSE)), 0),
                        65535) / 257)
  expect_bad_calls(list(
    list(quote(denoise_image(img, 200)),
         "'sigma' (200) is larger than half the range of 'img' (0 to 255, a 16-bit image read on 0-255)"),
    list(quote(psnr(plain / 255, img)),
         "'x' (values 0.07675 to 0.9167) and 'reference' (values 19.57 to 233.8, a 16-bit image read on 0-255) are on different scales")))
})

test_that("a 16-bit PNG and TIFF keep their 16-bit levels through denoising and inpainting", {
  skip_if_not_installed("magick")
  skip_if_not_installed("png")
  set.seed(6)
  cases <- list(list(name = "RGB PNG", v = sixteen_bit(160, 160, 3), format = "png"),
                # Microscopes write grey TIFF.
                list(name = "grey TIFF", v = sixteen_bit(256, 256, 1), format = "tiff"))
  for (case in cases) {
    v <- case$v
    d <- dim(v)
    expect_gt(length(unique(as.vector(v))), 30000)
    file <- file16(v, case$format)
    img <- magick::image_read(file)
    out <- tempfile(fileext = paste0(".", case$format))
    # sigma on 0-255, as for every magick image: the texture's 1500 / 257.
    magick::image_write(denoise_image(img, 1500 / 257, step = 2, progress = FALSE), out)
    denoised <- array(samples16(out), d)
    for (k in seq_len(d[3]))
      expect_gt(length(unique(as.vector(denoised[, , k]))), 10000, label = case$name)
    if (case$format == "png")
      expect_identical(array(png::readPNG(out) * 65535, d), denoised, label = case$name)
    mask <- matrix(FALSE, d[1], d[2])
    mask[40:60, 30:90] <- TRUE
    magick::image_write(inpaint_image(img, mask, rounds = 1, progress = FALSE), out)
    filled <- array(samples16(out), d)
    known <- array(!mask, d)
    expect_identical(filled[known], v[known], label = case$name)
    expect_false(identical(filled[!known], v[!known]), label = case$name)
    unlink(c(file, out))
  }
})
