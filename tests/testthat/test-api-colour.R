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
    list(quote(denoise_image(array(0, c(8, 8, 4)), 10, size = 4)), "'img' must have 1 or 3 channels (an nrow x ncol x 3 array for a colour image), not 4"),
    list(quote(denoise_image(img[, , 1:2], 10)), "'img' must have 1 or 3 channels (an nrow x ncol x 3 array for a colour image), not 2"),
    list(quote(denoise_image(array(0, c(8, 8, 3, 2)), 10, size = 4)), "'img' must be a matrix or an nrow x ncol x 3 array, not an array of 4 dimensions"),
    list(quote(denoise_image(img[, , 1], 10, colour = "rgb")), "'colour' applies to colour images, nrow x ncol x 3 arrays; 'img' is a matrix"),
    list(quote(denoise_image(img, 10, colour = "hsv")), "'colour' must be one of \"opponent\", \"ycbcr\", \"rgb\""),
    list(quote(denoise_image(img, c(10, 20))), "'sigma' must be a number or 3 numbers, not 2 values"),
    list(quote(denoise_image(img, c(10, 0, 10))), "'sigma' must be above 0, not 0"),
    list(quote(denoise_image(img[, , 1], c(10, 20, 30))), "'sigma' must be a single number, not 3 values"),
    list(quote(denoise_image(img, 10, method = "bm3d")), "'method' must be one of \"omp\", \"scad\""),
    list(quote(denoise_image(replace(img, 5, NA), 10)), "'img' must not contain NA, NaN or infinite values"),
    list(quote(denoise_image(array("a", c(8, 8, 3)), 10)), "'img' must be a numeric matrix or array, not a character array"),
    list(quote(psnr(img, img[, , 1])), "'x' and 'reference' must have the same shape"),
    list(quote(denoise_demo(img = img[, , 1:2], file = NULL)), "'img' must have 1 or 3 channels")
  )
  expect_bad_calls(cases)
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
