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
  settings <- c(8, 8, 3, 19, 16, 8, 64 * 0.95^2, 32, 2.7 / 8)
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
  settings <- c(8, 8, 3, 19, 16, 8, 64 * (0.95 * 5)^2, 32, 2.7 * 5 / 8)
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
