# denoise_image(method = "nonlocal"): two stages of group denoising on a
# small repetitive image, where groups of similar patches are many.

# A 48 x 48 image of one 12 x 12 motif repeated, on the 0-255 scale, and
# its noisy copy.
nonlocal_fixture <- function(sigma = 25, seed = 1) {
  set.seed(seed)
  motif <- outer(1:12, 1:12, function(i, j) 128 + 70 * sin(i / 2) * cos(j / 3))
  motif[4:7, 3:9] <- 40
  clean <- motif[rep(1:12, 4), rep(1:12, 4)]
  list(clean = clean, noisy = clean + rnorm(length(clean), sd = sigma),
       sigma = sigma)
}

# A cosine dictionary of 64 atoms: fast, and no learning in the fixture.
nonlocal_atoms <- dct_dictionary(8, 64)

# `clip = FALSE` where denoise_image() has that argument, so that scaled
# images are compared unclipped.
unclipped <- function() {
  if ("clip" %in% names(formals(denoise_image))) list(clip = FALSE) else list()
}

test_that("the image is the same for any number of threads, and scales with the image", {
  f <- nonlocal_fixture()
  run <- function(img, sigma, threads)
    do.call(denoise_image, c(list(img, sigma, method = "nonlocal",
                                  dictionary = nonlocal_atoms,
                                  progress = FALSE, threads = threads),
                             unclipped()))
  one <- run(f$noisy, f$sigma, 1L)
  expect_identical(run(f$noisy, f$sigma, 3L), one)
  expect_true(all(is.finite(one)))
  for (t in c(3, 1e-3)) expect_equal(run(t * f$noisy, t * f$sigma, 2L), t * one,
                                     tolerance = 1e-9)
  # Narrower bands of references, and bands solved under a future plan in
  # parts, give the image of one band (up to the order of the sums).
  groups <- get("nonlocal_band_groups", asNamespace("TARVO"))
  assignInNamespace("nonlocal_band_groups", 40L, "TARVO")
  on.exit(assignInNamespace("nonlocal_band_groups", groups, "TARVO"))
  expect_equal(run(f$noisy, f$sigma, 1L), one, tolerance = 1e-12)
  skip_if_not_installed("future.apply")
  expect_equal(do.call(denoise_image,
                       c(list(f$noisy, f$sigma, method = "nonlocal",
                              dictionary = nonlocal_atoms, progress = FALSE,
                              chunks = 3), unclipped())),
               one, tolerance = 1e-12)
})

test_that("it beats the noisy image and per-patch OMP on a repetitive image, grey and colour", {
  f <- nonlocal_fixture()
  out <- denoise_image(f$noisy, f$sigma, method = "nonlocal",
                       dictionary = nonlocal_atoms, progress = FALSE)
  omp_out <- denoise_image(f$noisy, f$sigma, method = "omp",
                           dictionary = nonlocal_atoms, progress = FALSE)
  expect_gt(psnr(out, f$clean), psnr(omp_out, f$clean) + 1)
  expect_gt(psnr(out, f$clean), psnr(f$noisy, f$clean) + 5)
  # Colour: the motif in three different mixtures of its channels.
  clean <- array(c(f$clean, 255 - f$clean, 0.5 * f$clean + 60), c(48, 48, 3))
  set.seed(2)
  noisy <- clean + rnorm(length(clean), sd = f$sigma)
  out <- denoise_image(noisy, f$sigma, method = "nonlocal",
                       dictionary = nonlocal_atoms, progress = FALSE)
  omp_out <- denoise_image(noisy, f$sigma, method = "omp",
                           dictionary = nonlocal_atoms, progress = FALSE)
  expect_identical(dim(out), dim(clean))
  expect_gt(psnr(out, clean), psnr(omp_out, clean) + 1)
  expect_gt(psnr(out, clean), psnr(noisy, clean) + 5)
  # Per channel in RGB, the same road as grey.
  rgb <- denoise_image(noisy, f$sigma, method = "nonlocal", colour = "rgb",
                       dictionary = nonlocal_atoms, progress = FALSE)
  expect_equal(rgb[, , 2],
               denoise_image(noisy[, , 2], f$sigma, method = "nonlocal",
                             dictionary = nonlocal_atoms, progress = FALSE))
})

test_that("dictionary = NULL learns one from the image, as \"learn\" does", {
  f <- nonlocal_fixture(seed = 3)
  img <- f$noisy[1:32, 1:32]
  set.seed(5)
  default <- denoise_image(img, f$sigma, method = "nonlocal", progress = FALSE)
  set.seed(5)
  learnt <- denoise_image(img, f$sigma, method = "nonlocal", dictionary = "learn",
                          progress = FALSE)
  set.seed(5)
  D <- learn_image_dictionary(img, f$sigma, progress = FALSE)
  expect_identical(default, learnt)
  # Given, its atoms are scaled to unit norm again: equal up to rounding.
  expect_equal(denoise_image(img, f$sigma, method = "nonlocal",
                             dictionary = D, progress = FALSE), default,
               tolerance = 1e-10)
})

test_that("the default step is 3, or the shorter side of a thinner patch", {
  f <- nonlocal_fixture()
  img <- f$noisy[1:24, 1:24]
  cases <- list(list(size = 1, step = 1), list(size = 2, step = 2),
                list(size = c(1, 8), step = 1), list(size = c(8, 2), step = 2),
                list(size = 4, step = 3))
  for (case in cases) {
    D <- dct_dictionary(case$size, if (min(case$size) < 2) 1 else 4)
    run <- function(...) denoise_image(img, f$sigma, method = "nonlocal", size = case$size,
                                       dictionary = D, progress = FALSE, ...)
    expect_identical(run(), run(step = case$step))
  }
})

test_that("bad input gives clear messages", {
  f <- nonlocal_fixture()
  call <- function(...) denoise_image(f$noisy, f$sigma, method = "nonlocal",
                                      progress = FALSE, ...)
  zero <- nonlocal_atoms
  zero[, 3] <- 0
  cases <- list(
    list(args = list(dictionary = nonlocal_atoms[-1, ]),
         message = "'dictionary' must have 64 rows, one per pixel of a 8 x 8 patch, not 63"),
    list(args = list(dictionary = zero),
         message = "'dictionary' must not have atoms of zero norm"),
    list(args = list(dictionary = "cosine"),
         message = "'dictionary' must be a numeric matrix, NULL or \"learn\", not \"cosine\""),
    list(args = list(dictionary = nonlocal_atoms, step = 9),
         message = "'step' (9) must be at most the shorter side of the 8 x 8 patches"),
    list(args = list(dictionary = dct_dictionary(c(8, 65), 4), size = c(8, 65)),
         message = "patches of 8 x 65 pixels ('size') do not fit"))
  for (case in cases)
    expect_error(do.call(call, case$args), case$message, fixed = TRUE)
  big <- matrix(0, 70, 70)
  big[] <- f$noisy[1]
  expect_error(denoise_image(big + rnorm(4900), 1, method = "nonlocal",
                             size = 65, dictionary = matrix(1, 65^2, 1),
                             progress = FALSE),
               "at most 64 pixels along a side", fixed = TRUE)
  # The native pass refuses a Gram matrix that is not D'D and a band outside
  # the reference columns.
  D <- nonlocal_atoms
  settings <- c(8, 8, 3, 19, 16, 8, 64 * 0.95^2, 32, 2.7 / 8, 64 * 1.15^2)
  expect_error(.Call("_TARVO_nonlocalBand", f$noisy, f$noisy, D, 2 * crossprod(D),
                     settings, c(1L, 1L), 1L, PACKAGE = "TARVO"),
               "'gram' is not D'D", fixed = TRUE)
  expect_error(.Call("_TARVO_nonlocalBand", f$noisy, f$noisy, D, crossprod(D),
                     settings, c(15L, 2L), 1L, PACKAGE = "TARVO"),
               "'band' must give the first of the 15 reference columns", fixed = TRUE)
  expect_error(.Call("_TARVO_wienerBand", f$noisy, f$noisy[-1, ], f$noisy,
                     f$noisy, c(8, 8, 3, 19, 32, 1, 0.05, 1), c(1L, 1L), 1L,
                     PACKAGE = "TARVO"),
               "'pilot' must have the size of 'img'", fixed = TRUE)
})

test_that("no NaN or Inf from a dark surround of exact zeros beside tiny values", {
  # A textured strip beside a surround of exact zeros holding a few values
  # of one tiny magnitude, as an earlier unclipped denoising leaves them.
  # Values near 1e-75 give first estimates whose Wiener factors square to
  # denormals, the inverse of their sum overflowing; the others check the
  # ranges around it (1e-300 and the denormal square to 0).
  surround <- function(tiny) {
    img <- matrix(0, 48, 48)
    img[, 1:20] <- 100 + 30 * sin(outer(1:48, 1:20, "+") / 3)
    img[cbind(c(5, 20, 40, 12), c(30, 40, 44, 46))] <- tiny * c(1, -1, 1, 3)
    img
  }
  magnitudes <- c(1e-30, 1e-74, 1e-75, 1e-77, 1e-150, 1e-300, 4.9e-324)
  D <- nonlocal_atoms
  settings <- c(8, 8, 3, 19, 16, 8, 64 * (0.95 * 5)^2, 32, 2.7 * 5 / 8,
                64 * (1.15 * 5)^2)
  for (tiny in magnitudes) {
    img <- surround(tiny)
    # The first stage alone: every pixel has a positive, finite weight.
    pilot <- .Call("_TARVO_nonlocalBand", img, img / 5, D, crossprod(D),
                   settings, c(1L, 15L), 1L, PACKAGE = "TARVO")
    expect_true(all(is.finite(pilot[[1]])) && all(is.finite(pilot[[2]])) &&
                  all(pilot[[2]] > 0), label = paste("first stage at", tiny))
    out <- denoise_image(img, 5, method = "nonlocal", dictionary = D,
                         progress = FALSE, clip = FALSE)
    expect_true(all(is.finite(out)), label = paste("grey at", tiny))
    colour <- array(c(img, 0.5 * img, 0.25 * img), c(48, 48, 3))
    out <- denoise_image(colour, 5, method = "nonlocal", dictionary = D,
                         progress = FALSE, clip = FALSE, threads = 2)
    expect_true(all(is.finite(out)), label = paste("colour at", tiny))
  }
  # A sigma whose square underflows: the filter keeps the coefficients
  # rather than dividing 0 by 0.
  img <- surround(0)
  img[, 25:48] <- 0
  expect_true(all(is.finite(denoise_image(img, 1e-200, method = "nonlocal",
                                          dictionary = D, progress = FALSE))))
})

test_that("colour: the second stage filters every channel in the luminance's groups", {
  f <- nonlocal_fixture()
  clean <- array(c(f$clean, 255 - f$clean, 0.5 * f$clean + 60), c(48, 48, 3))
  set.seed(4)
  noisy <- clean + rnorm(length(clean), sd = f$sigma)
  run <- function(threads, colour = "opponent")
    do.call(denoise_image, c(list(noisy, f$sigma, method = "nonlocal", colour = colour,
                                  dictionary = nonlocal_atoms, progress = FALSE,
                                  threads = threads), unclipped()))
  one <- run(1L)
  expect_identical(run(3L), one)
  expect_identical(run(2L, "ycbcr"), run(1L, "ycbcr"))
  # The luminance goes the grey road.
  M <- get("colour_matrix", asNamespace("TARVO"))("opponent")
  luminance <- M[1, 1] * noisy[, , 1] + M[1, 2] * noisy[, , 2] + M[1, 3] * noisy[, , 3]
  grey <- do.call(denoise_image, c(list(luminance, f$sigma, method = "nonlocal",
                                        dictionary = nonlocal_atoms, progress = FALSE),
                                   unclipped()))
  expect_equal(M[1, 1] * one[, , 1] + M[1, 2] * one[, , 2] + M[1, 3] * one[, , 3], grey,
               tolerance = 1e-10)
  # Channels filtered together in the groups of the guides are those filtered
  # one by one in the same groups: two images side by side, their levels in
  # the settings.
  img <- f$noisy
  other <- 255 - f$noisy
  pilot <- f$clean
  guide <- pilot / 25
  settings <- c(8, 8, 3, 19, 32, 1, 0.05)
  band <- function(images, pilots, sigmas)
    .Call("_TARVO_wienerBand", images, pilots, guide, img / 25, c(settings, sigmas),
          c(2L, 5L), 2L, PACKAGE = "TARVO")
  both <- band(cbind(img, other), cbind(pilot, 255 - pilot), c(25, 20))
  first <- band(img, pilot, 25)
  second <- band(other, 255 - pilot, 20)
  width <- ncol(first[[1]])
  expect_identical(both[[3]], first[[3]])
  for (k in 1:2)
    expect_identical(both[[k]], cbind(first[[k]], second[[k]]))
  expect_error(band(cbind(img, other), cbind(pilot, pilot), 25),
               "'img' must hold 1 images of the size of 'guide'", fixed = TRUE)
})

test_that("a point of light alone among dark patches is kept by the first stage", {
  # A dark sky with a few faint points, each of whose patches is grouped with
  # patches of empty sky: the group's mean residual reaches its bound before
  # a point is coded, but the point's own patch does not.
  set.seed(6)
  sky <- matrix(10, 48, 48)
  spots <- cbind(c(10, 24, 38, 14, 33), c(12, 30, 16, 40, 42))
  for (k in seq_len(nrow(spots)))
    sky <- sky + 45 * outer(exp(-(1:48 - spots[k, 1])^2 / 2), exp(-(1:48 - spots[k, 2])^2 / 2))
  noisy <- sky + rnorm(length(sky), sd = 10)
  D <- nonlocal_atoms
  first <- function(each)
    .Call("_TARVO_nonlocalBand", noisy, noisy / 10, D, crossprod(D),
          c(8, 8, 3, 19, 16, 8, 64 * 9.5^2, 32, 2.7 * 10 / 8, each), c(1L, 15L), 1L,
          PACKAGE = "TARVO")
  estimate <- function(out) out[[1]] / out[[2]]
  kept <- estimate(first(64 * 11.5^2))
  lost <- estimate(first(1e308))
  # Against the group's bound alone: every peak nearer its true value, and
  # the image as a whole too.
  expect_true(all(abs(kept[spots] - sky[spots]) < abs(lost[spots] - sky[spots])))
  expect_lt(mean((kept - sky)^2), mean((lost - sky)^2))
})
