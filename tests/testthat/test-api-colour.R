# A 24 x 20 colour crop of the built-in photograph, with names on its axes.
colour_crop <- function() {
  img <- astronaut[161:184, 201:220, ] + 0
  dimnames(img) <- list(paste0("r", 1:24), paste0("c", 1:20), c("red", "green", "blue"))
  img
}

test_that("colour images come back with their shape and names, denoised in every space", {
  set.seed(21)
  clean <- colour_crop()
  levels <- c(15, 20, 25)
  noisy <- clean + array(rnorm(length(clean), sd = rep(levels, each = 24 * 20)), dim(clean))
  before <- psnr(noisy, clean)
  cases <- list(
    list(method = "omp", dictionary = NULL, sigma = 20),
    list(method = "omp", dictionary = dct_dictionary(8, 64), sigma = levels),
    list(method = "scad", dictionary = NULL, sigma = levels))
  for (case in cases) for (colour in c("opponent", "ycbcr", "rgb")) {
    label <- sprintf("%s, %s, sigma %s", case$method, colour, toString(case$sigma))
    out <- denoise_image(noisy, case$sigma, case$method, step = 2,
                         dictionary = case$dictionary, progress = FALSE,
                         colour = colour)
    expect_identical(dim(out), dim(noisy))
    expect_identical(dimnames(out), dimnames(noisy))
    expect_gt(psnr(out, clean), before + 3, label = label)
  }
  # The array road is the default for an array, and honours threads.
  one <- denoise_image(noisy, 20, step = 2, progress = FALSE)
  expect_identical(one, denoise_image(noisy, 20, step = 2, progress = FALSE,
                                      colour = "opponent"))
  expect_identical(one, denoise_image(noisy, 20, step = 2, progress = FALSE,
                                      threads = 2))
})

test_that("a grey image as one channel or as three equal channels gives the grey result", {
  set.seed(22)
  noisy <- camera[161:184, 201:220] + rnorm(24 * 20, sd = 20)
  for (method in c("omp", "scad")) {
    grey <- denoise_image(noisy, 20, method, step = 2, progress = FALSE)
    one <- denoise_image(array(noisy, c(24, 20, 1)), 20, method, step = 2,
                         progress = FALSE)
    expect_identical(one, array(grey, c(24, 20, 1)))
    for (colour in c("opponent", "ycbcr", "rgb")) {
      three <- denoise_image(array(noisy, c(24, 20, 3)), 20, method, step = 2,
                             progress = FALSE, colour = colour)
      expect_identical(three, array(grey, c(24, 20, 3)), label = paste(method, colour))
    }
  }
})

test_that("the colour transforms are inverted exactly and give the channels their noise levels", {
  img <- colour_crop()
  for (colour in c("opponent", "ycbcr", "rgb")) {
    M <- TARVO:::colour_matrix(colour)
    back <- TARVO:::colour_apply(TARVO:::colour_apply(img, M), TARVO:::colour_inverse(colour))
    expect_lt(max(abs(back - img)), 1e-10, label = colour)
    # Nothing removed: a complete basis and a tiny noise level keep every
    # coefficient, so the image comes back through the whole road.
    out <- denoise_image(img, 1e-9, size = 4, step = 2, progress = FALSE,
                         dictionary = dct_dictionary(4, 16), colour = colour)
    expect_lt(max(abs(out - img)), 1e-10, label = colour)
    # The level of each channel, against the spread of simulated noise.
    set.seed(23)
    sigma <- c(5, 10, 20)
    noise <- array(rnorm(3e5, sd = rep(sigma, each = 1e5)), c(1e5, 1, 3))
    spread <- apply(TARVO:::colour_apply(noise, M), 3, sd)
    expect_equal(TARVO:::colour_sigma(M, sigma), spread, tolerance = 0.01, label = colour)
  }
  # An orthonormal transform keeps a common level exactly.
  expect_identical(TARVO:::colour_sigma(TARVO:::colour_matrix("opponent"), 25), rep(25, 3))
})

test_that("bad colour images stop with a message that names the argument", {
  img <- colour_crop()
  cases <- list(
    list(quote(denoise_image(array(0, c(8, 8, 5)), 10, size = 4)), "'img' must have 1 to 4 channels (grey, grey + alpha, RGB or RGBA), not 5"),
    list(quote(denoise_image(array(0, c(8, 8, 3, 2)), 10, size = 4)), "'img' must be a numeric matrix, an nrow x ncol x 1, x 2, x 3 or x 4 numeric array (grey, grey + alpha, RGB or RGBA), a \"nativeRaster\", a \"magick-image\", a \"raster\" (as.raster()) or a \"cimg\" (imager), not a double array of dimensions 8 x 8 x 3 x 2"),
    list(quote(denoise_image(img[, , 1], 10, colour = "rgb")), "'colour' applies to colour images (RGB or RGBA arrays); 'img' is grey"),
    list(quote(denoise_image(img[, , 1:2], 10, colour = "rgb")), "'colour' applies to colour images (RGB or RGBA arrays); 'img' is grey with an alpha channel"),
    # Classed matrices and arrays are not read as numbers.
    list(quote(denoise_image(structure(matrix(0, 8, 8), class = "foo"), 10)), "'img' must be a numeric matrix, an nrow x ncol x 1, x 2, x 3 or x 4 numeric array (grey, grey + alpha, RGB or RGBA), a \"nativeRaster\", a \"magick-image\", a \"raster\" (as.raster()) or a \"cimg\" (imager), not an object of class \"foo\""),
    list(quote(learn_image_dictionary(structure(matrix("no colour", 8, 8), class = "raster"), 10)), "'img' is a \"raster\" whose colours cannot be read"),
    list(quote(psnr(structure(matrix(0L, 2, 2), class = "nativeRaster"), matrix(0, 3, 3))), "'x' and 'reference' must have the same shape"),
    # The one string 'dictionary' takes, abbreviated or not.
    list(quote(denoise_image(img[, , 1], 10, dictionary = "Learn")), "'dictionary' must be a numeric matrix, NULL or \"learn\", not \"Learn\""),
    list(quote(denoise_image(img[, , 1], 10, dictionary = c("learn", "learn"))), "'dictionary' must be a numeric matrix, NULL or \"learn\", not a character vector of length 2"),
    list(quote(denoise_image(img, 10, colour = "hsv")), "'colour' must be one of \"opponent\", \"ycbcr\", \"rgb\""),
    list(quote(denoise_image(img, c(10, 20, 30, 40))), "'sigma' must be a number or 3 numbers, not 4 values"),
    list(quote(denoise_image(img, c(10, 0, 10))), "'sigma' must be above 0, not 0"),
    list(quote(denoise_image(img[, , 1], c(10, 20, 30))), "'sigma' must be a single number, not 3 values"),
    list(quote(denoise_image(img, 10, method = "bm3d")), "'method' must be one of \"omp\", \"scad\""),
    list(quote(denoise_image(replace(img, 5, NA), 10)), "'img' must not contain NA, NaN or infinite values"),
    list(quote(denoise_image(array("a", c(8, 8, 3)), 10)), "'img' must be a numeric matrix, an nrow x ncol x 1, x 2, x 3 or x 4 numeric array (grey, grey + alpha, RGB or RGBA), a \"nativeRaster\", a \"magick-image\", a \"raster\" (as.raster()) or a \"cimg\" (imager), not a character array"),
    list(quote(psnr(img, img[, , 1])), "'x' and 'reference' must have the same shape"),
    list(quote(denoise_demo(img = img[, , c(1:3, 1:2)], file = NULL)), "'img' must have 1 to 4 channels")
  )
  expect_bad_calls(cases)
})

# A nativeRaster built by hand from an nrow x ncol x 4 array of bytes: red
# in the lowest byte, alpha in the highest, pixels stored row by row.
native_raster <- function(rgba) {
  v <- rgba[, , 1] + 256 * rgba[, , 2] + 65536 * rgba[, , 3] + 16777216 * rgba[, , 4]
  v <- as.vector(t(v))
  v[v >= 2^31] <- v[v >= 2^31] - 2^32
  out <- rep(NA_integer_, length(v))
  out[v != -2^31] <- as.integer(v[v != -2^31])
  structure(out, dim = dim(rgba)[1:2], class = "nativeRaster", channels = 4L)
}

test_that("packed nativeRaster pixels are unpacked to 0-255, denoised and packed back", {
  # Known pixels: opaque red is 0xFF0000FF; black at alpha 128 is the
  # integer NA.
  two <- array(c(255, 0, 0, 0, 0, 0, 255, 128), c(1, 2, 4))
  expect_identical(unclass(native_raster(two))[1:2], c(-16776961L, NA))
  read <- TARVO:::read_image(native_raster(two), "img")
  expect_identical(read$pixels, array(c(255, 0, 0, 0, 0, 0), c(1, 2, 3)))
  expect_identical(read$alpha, matrix(c(255, 128), 1))

  set.seed(31)
  clean <- colour_crop()
  noisy <- pmin(pmax(round(clean + rnorm(length(clean), sd = 15)), 0), 255)
  alpha <- matrix(c(255, 128, 0), 24, 20)
  for (opaque in c(TRUE, FALSE)) {
    a <- if (opaque) matrix(255, 24, 20) else alpha
    packed <- native_raster(array(c(noisy, a), c(24, 20, 4)))
    out <- denoise_image(packed, 15, step = 2, progress = FALSE)
    expect_identical(attributes(out), attributes(packed))
    want <- denoise_image(unname(noisy), 15, step = 2, progress = FALSE)
    expect_identical(unclass(out), unclass(native_raster(
      array(c(pmin(pmax(round(want), 0), 255), a), c(24, 20, 4)))))
    expect_gt(psnr(out, clean), psnr(packed, clean) + 3)
    expect_equal(psnr(packed, noisy), Inf)
  }
  D <- learn_image_dictionary(packed, 15, size = 4, atoms = 16, patches = 300,
                              iterations = 1, progress = FALSE)
  expect_identical(dim(D), c(16L, 16L))
  # The packing of R's PNG reader, when it is installed (it is no
  # dependency of the package, so it is looked up by name).
  skip_if_not_installed("png")
  png_fun <- function(name) getExportedValue("png", name)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  png_fun("writePNG")(array(c(noisy, alpha) / 255, c(24, 20, 4)), file)
  expect_identical(unclass(png_fun("readPNG")(file, native = TRUE)),
                   unclass(native_raster(array(c(noisy, alpha), c(24, 20, 4)))))
})

test_that("an alpha channel comes back untouched and psnr leaves it out", {
  set.seed(32)
  img <- colour_crop() + rnorm(24 * 20 * 3, sd = 15)
  alpha <- matrix(runif(24 * 20), 24, 20)
  grey <- img[, , 1]
  cases <- list(
    list(rgba = array(c(img, alpha), c(24, 20, 4)), plain = img),
    list(rgba = array(c(grey, alpha), c(24, 20, 2)), plain = grey))
  for (case in cases) {
    dimnames(case$rgba) <- list(NULL, NULL, letters[seq_len(dim(case$rgba)[3])])
    out <- denoise_image(case$rgba, 15, step = 2, progress = FALSE)
    expect_identical(dimnames(out), dimnames(case$rgba))
    plain <- denoise_image(case$plain, 15, step = 2, progress = FALSE)
    channels <- dim(out)[3] - 1L
    expect_identical(unname(out[, , seq_len(channels), drop = FALSE]),
                     array(plain, c(24, 20, channels)))
    expect_identical(out[, , channels + 1L], case$rgba[, , channels + 1L])
    expect_identical(psnr(out, case$rgba, peak = 255), psnr(plain, case$plain, peak = 255))
  }
})

test_that("channels equal within the grey tolerance take the grey road", {
  set.seed(33)
  noisy <- camera[161:184, 201:220] + rnorm(24 * 20, sd = 20)
  grey <- denoise_image(noisy, 20, step = 2, progress = FALSE)
  # Differences of rounding (1e-9) are grey; 1e-3 of the range is colour.
  for (gap in c(1e-9, 1e-3)) {
    three <- array(noisy, c(24, 20, 3))
    three[, , 2] <- three[, , 2] + gap * max(abs(noisy))
    three[, , 3] <- three[, , 3] - gap * max(abs(noisy))
    out <- denoise_image(three, 20, step = 2, progress = FALSE)
    if (gap < 1e-6) expect_identical(out, array(grey, c(24, 20, 3)))
    else expect_gt(max(abs(out[, , 1] - grey)), 1)
  }
})

test_that("the colour photograph is shipped, and the demo denoises a colour image", {
  expect_identical(dim(astronaut), c(512L, 512L, 3L))
  expect_type(astronaut, "integer")
  expect_identical(range(astronaut), c(0L, 255L))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  set.seed(24)
  out <- NULL
  printed <- capture.output(
    out <- denoise_demo(sigma = 25, file = file, img = colour_crop(), step = 2,
                        progress = FALSE))
  expect_true(file.exists(file))
  expect_identical(dim(out$omp), c(24L, 20L, 3L))
  expect_true(all(out$summary$psnr[2:3] > out$summary$psnr[1]))
  expect_match(printed[1], "^24 x 20 x 3 image")
})
