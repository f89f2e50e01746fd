# noise_level(): the estimate on noise of known levels, its exact cases, its
# constants against simulation, thread identity, and the default sigma of the
# denoising functions.

noisy_crop <- function(clean, sigma, seed) {
  set.seed(seed)
  clean + array(rnorm(length(clean), sd = sigma), dim(clean))
}

test_that("noise_level finds the level of added white noise", {
  cases <- list(
    list(clean = matrix(0, 160, 160), sigma = 10),
    list(clean = camera[101:260, 201:360] + 0, sigma = 20),
    list(clean = brick[1:160, 1:160] + 0, sigma = 8),
    # Integer pixels and another scale.
    list(clean = camera[1:160, 1:160] / 255, sigma = 0.05))
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    est <- noise_level(noisy_crop(case$clean, case$sigma, k))
    expect_length(est, 1L)
    expect_lt(abs(est / case$sigma - 1), 0.06, label = paste("case", k))
  }
  # A colour image: one level per channel, each its own.
  clean <- astronaut[201:360, 151:310, ] + 0
  levels <- c(5, 12, 25)
  set.seed(9)
  noisy <- clean + array(rep(levels, each = 160 * 160) * rnorm(length(clean)), dim(clean))
  est <- noise_level(noisy)
  expect_length(est, 3L)
  expect_true(all(abs(est / levels - 1) < 0.08), label = paste(est, collapse = " "))
  # An alpha channel is ignored: x4 reads the first three, x2 the first.
  alpha <- array(c(noisy, rep(1, 160 * 160)), c(160, 160, 4))
  expect_identical(noise_level(alpha), est)
  expect_identical(noise_level(alpha[, , c(1, 4)]), est[1])
  expect_identical(noise_level(noisy[, , 1, drop = FALSE]), est[1])
})

test_that("a constant image gives 0 and a clean one a small level", {
  expect_identical(noise_level(matrix(0.1, 40, 30)), 0)
  expect_identical(noise_level(array(rep(c(7, 0.3, 200), each = 400), c(20, 20, 3))),
                   c(0, 0, 0))
  clean <- noise_level(camera[1:128, 1:128])
  expect_gte(clean, 0)
  expect_lt(clean, 2)
  # Smallest image: a single patch, whose covariance is 0.
  expect_identical(noise_level(matrix(rnorm(49), 7)), 0)
})

test_that("the estimate is the same for any number of threads", {
  x <- noisy_crop(camera[1:300, 1:260] + 0, 15, 3)
  one <- noise_level(x, threads = 1)
  for (threads in c(2, 5)) expect_identical(noise_level(x, threads = threads), one)
})

test_that("every patch size splits its frequencies into two halves that read pure noise", {
  set.seed(3)
  x <- matrix(rnorm(200 * 200, sd = 4), 200)
  for (size in c(2, 3, 5, 10)) {
    sel <- TARVO:::texture_selection(size, 0.7)
    expect_true(all(tabulate(sel$part, 3)[2:3] > 0), label = paste("size", size))
    expect_lt(abs(noise_level(x, size = size) / 4 - 1), 0.03, label = paste("size", size))
  }
  # The bounds are quantiles of the energy of unit noise outside each half,
  # found without random numbers: the user's stream is left alone.
  set.seed(11)
  seed <- .Random.seed
  sel <- TARVO:::texture_selection(7, 0.7)
  noise_level(x[1:60, 1:60])
  expect_identical(.Random.seed, seed)
  z <- matrix(rnorm(49 * 2e4), 49)
  outside <- list(colSums(z[sel$part %in% c(1, 3), ]^2), colSums(z[sel$part %in% c(1, 2), ]^2))
  for (k in 1:2) expect_equal(mean(outside[[k]] < sel$bounds[k]), 0.7, tolerance = 0.01)
})

test_that("noise_level refuses what it cannot read", {
  small <- matrix(1, 6, 40)
  with_na <- matrix(1, 20, 20)
  with_na[3, 4] <- NA
  cases <- list(
    list(quote(noise_level(small)), "'img' (6 x 40) is smaller than one patch of 7 x 7 pixels"),
    list(quote(noise_level(with_na)), "'img' must not contain NA"),
    list(quote(noise_level("a")), "'img' must be a numeric matrix"),
    list(quote(noise_level(array(0, c(9, 9, 5)))), "'img' must have 1 to 4 channels"),
    list(quote(noise_level(array(0, c(9, 9, 3, 2)))), "'img' must be a numeric matrix, an nrow x ncol x 1, x 2, x 3 or x 4 numeric array"),
    list(quote(noise_level(small, size = 1)), "'size' must be at least 2"),
    list(quote(noise_level(small, step = 0)), "'step' must be at least 1"),
    list(quote(noise_level(small, threads = 0)), "'threads' must be at least 1"))
  expect_bad_calls(cases)
})

test_that("the denoising functions estimate sigma when it is not given", {
  noisy <- noisy_crop(camera[201:264, 201:264] + 0, 20, 4)
  est <- noise_level(noisy)
  expect_identical(denoise_image(noisy, step = 4, progress = FALSE),
                   denoise_image(noisy, est, step = 4, progress = FALSE))
  colour <- noisy_crop(astronaut[161:200, 201:240, ] + 0, 15, 5)
  expect_identical(denoise_image(colour, step = 4, progress = FALSE),
                   denoise_image(colour, noise_level(colour), step = 4, progress = FALSE))
  # Nothing to remove from a constant image, which comes back as it was
  # given; nothing to learn from it.
  flat <- matrix(3L, 20, 20, dimnames = list(NULL, letters[1:20]))
  out <- denoise_image(flat, progress = FALSE)
  expect_identical(out, flat)
  expect_bad_calls(list(list(quote(learn_image_dictionary(flat)),
                             "'img' shows no noise (noise_level(img) is 0): give 'sigma'")))
  set.seed(6)
  D <- learn_image_dictionary(noisy, atoms = 16, size = 4, patches = 300,
                              iterations = 1, progress = FALSE)
  set.seed(6)
  expect_identical(D, learn_image_dictionary(noisy, est, atoms = 16, size = 4,
                                             patches = 300, iterations = 1,
                                             progress = FALSE))
})
