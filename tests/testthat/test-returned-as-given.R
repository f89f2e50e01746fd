# denoise_image() with the sigma it estimates gives back, with a message, an
# image whose noise is too faint to remove with profit.

# The level reported is the estimate of the road taken: the Gaussian one,
# or the photon model's at the median brightness where a clean photograph
# passes for photon noise.
faint_message <- "'img' returned as given: its noise \\(sd [0-9.e-]+\\) is too faint to remove"

test_that("a noise-free 8-bit photograph comes back as given, with the message", {
  grey <- camera[101:228, 201:328] + 0
  colour <- astronaut[1:256, 1:256, ] + 0
  # As held in memory on 0-255, as png::readPNG() gives it on 0-1, in
  # colour, and as a nativeRaster.
  native <- structure(as.integer(-16777216 + grey + 256 * grey + 65536 * grey),
                      dim = dim(grey), class = "nativeRaster")
  for (img in list(grey, grey / 255, colour, colour / 255, native)) {
    expect_message(out <- denoise_image(img, progress = FALSE), faint_message)
    expect_identical(out, img)
  }
})

test_that("faint noise is removed, and a given sigma is always used", {
  # Values over 5-255: the noise at sd 2 is below a hundredth of their
  # spread, where a rule on the spread kept such images as given.
  clean <- camera[101:228, 201:328] + 0
  colour <- astronaut[161:288, 201:328, ] + 0
  set.seed(3)
  noisy <- function(x, sd) x + array(rnorm(length(x), sd = sd), dim(x))
  saved <- function(x) pmin(pmax(round(x), 0), 255)
  grey <- saved(noisy(clean, 2))
  cases <- list(
    list(clean, noisy(clean, 1.5)), list(clean, grey), list(clean / 255, grey / 255),
    list(colour, saved(noisy(colour, 2))))
  for (case in cases) {
    expect_silent(out <- denoise_image(case[[2]], progress = FALSE))
    expect_gt(psnr(out, case[[1]]), psnr(case[[2]], case[[1]]) + 1)
  }
  # The floor of an image on levels scales with them: the rule decides
  # alike on 0-1 and on 0-255.
  expect_equal(denoise_image(cases[[3]][[2]], progress = FALSE),
               denoise_image(cases[[2]][[2]], progress = FALSE) / 255, tolerance = 1e-9)
  # The rule never applies to a sigma that was given: the clean image is
  # denoised at it, silently.
  expect_silent(out <- denoise_image(clean, sigma = 0.4, progress = FALSE))
  expect_false(identical(out, clean))
})

test_that("the levels of an image are found, or none", {
  set.seed(4)
  x <- matrix(round(runif(400, 0, 255)), 20)
  cases <- list(list(x, 1), list(x / 255, 1 / 255), list(x / 4 + 3, 1 / 4),
                list(x + runif(400, 0, 0.1), 0), list(matrix(2, 5, 5), 0))
  for (case in cases)
    expect_equal(TARVO:::level_step(case[[1]]), case[[2]], tolerance = 1e-12)
})
