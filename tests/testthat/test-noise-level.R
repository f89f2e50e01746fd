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
  # At any size, even below one patch; denoise_image() gives it back as it
  # was, silently.
  flats <- list(matrix(0.1, 40, 30), matrix(5, 5, 5), matrix(-2, 1, 1),
                matrix(3, 2, 60), array(rep(c(7, 0.3, 200), each = 400), c(20, 20, 3)),
                array(rep(c(7, 0.3, 200), each = 9), c(3, 3, 3)))
  for (flat in flats) {
    expect_identical(noise_level(flat), numeric(if (is.matrix(flat)) 1 else 3))
    expect_silent(out <- denoise_image(flat, progress = FALSE))
    expect_identical(out, flat)
  }
  clean <- noise_level(camera[1:128, 1:128])
  expect_gte(clean, 0)
  expect_lt(clean, 2)
  # Too few patches for a covariance: an error, never a level of 0.
  set.seed(2)
  for (side in c(7, 12, 20))
    expect_error(noise_level(matrix(rnorm(side^2, sd = 10), side)), "too few to estimate the noise")
  expect_error(noise_level(matrix(rnorm(512^2, sd = 10), 512), step = 511), "holds 1 patch of")
  # The smallest square images that hold enough patches read the noise,
  # roughly; one pixel less holds too few, as the message says.
  least <- TARVO:::noise_least_image()
  expect_identical(least, c(patches = 147L, side = 31L))
  expect_identical(unname(c(formals(noise_level)$size, formals(noise_level)$step)),
                   c(TARVO:::noise_default_size, TARVO:::noise_default_step) + 0)
  est <- noise_level(matrix(rnorm(31^2, sd = 10), 31))
  expect_gt(est, 5)
  expect_lt(est, 12)
  sizes <- data.frame(size = c(2, 4, 7, 7, 16), step = c(1, 3, 1, 5, 2))
  for (k in seq_len(nrow(sizes))) {
    least <- TARVO:::noise_least_image(sizes$size[k], sizes$step[k])
    side <- least[["side"]]
    expect_no_error(noise_level(matrix(rnorm(side^2), side), sizes$size[k], sizes$step[k]))
    expect_error(noise_level(matrix(rnorm((side - 1)^2), side - 1), sizes$size[k], sizes$step[k]),
                 sprintf("needs at least %d (a square image of at least %d x %d pixels)",
                         least[["patches"]], side, side), fixed = TRUE)
  }
})

# A photograph-like scene: shading, edges, a saturated sky and a black
# shadow, so that clipping piles values up at both ends.
photo_scene <- function(n) {
  x <- outer(seq(0, 1, length.out = n), seq(0, 1, length.out = n),
             function(a, b) 60 + 120 * a + 50 * sin(3 * b))
  d <- outer((1:n - 0.6 * n)^2, (1:n - 0.4 * n)^2, "+") < (n / 6)^2
  x[d] <- 200
  x[1:(n %/% 6), ] <- 255
  x[(n - n %/% 8):n, 1:(n %/% 2)] <- 0
  x
}

test_that("noise_level leaves out what clipping changed in an 8-bit file", {
  clean <- photo_scene(192)
  for (sigma in c(10, 25, 50)) {
    set.seed(sigma)
    saved <- matrix(pmin(pmax(round(clean + rnorm(length(clean), sd = sigma)), 0), 255), 192)
    expect_gt(mean(saved == 0 | saved == 255), 0.1)
    e <- TARVO:::noise_estimate(saved, 7L, 2L, 1L)
    expect_identical(e$clipped, c(0, 255))
    expect_gt(e$excluded, 0)
    expect_lt(abs(e$sigma / sigma - 1), 0.06, label = paste("sigma", sigma))
    # The same on the 0-1 scale of png::readPNG(), and for any number of
    # threads.
    expect_equal(noise_level(saved / 255), e$sigma / 255, tolerance = 1e-12)
    expect_identical(noise_level(saved, threads = 3), e$sigma)
  }
  # Nor is a flat region at an end, as the paper of a clean scanned page:
  # its pixels have no neighbour off the end. The page shows no noise.
  page <- matrix(255, 128, 128)
  page[rep(seq(10, 110, 20), each = 3) + 0:2, 10:118] <- 0
  page <- round(0.6 * page + 0.2 * (rbind(page[-1, ], 255) + rbind(255, page[-128, ])))
  e <- TARVO:::noise_estimate(page, 7L, 2L, 1L)
  expect_identical(c(e$clipped[2], e$sigma), c(NA, 0))
  expect_message(out <- denoise_image(page, progress = FALSE), "(sd 0) is too faint", fixed = TRUE)
  expect_identical(out, page)
  # Few values at an end are not a clipped end: nothing is left out.
  set.seed(4)
  x <- camera[1:160, 1:160] + rnorm(160^2, sd = 10)
  x[1:5] <- min(x)
  e <- TARVO:::noise_estimate(x, 7L, 2L, 1L)
  expect_identical(c(e$clipped, e$excluded), c(NA, NA, 0))
})

test_that("texture everywhere is not read as noise", {
  # Leaves: a thresholded smooth field, slightly blurred, fills the image
  # with edges, so that no patch is free of texture.
  blur <- function(x, s) {
    k <- dnorm(-6:6, sd = s)
    along <- function(v) as.numeric(stats::filter(v, k / sum(k), circular = TRUE))
    t(apply(t(apply(x, 2, along)), 2, along))
  }
  set.seed(3)
  field <- function(s) blur(matrix(rnorm(160^2), 160), s)
  leaves <- blur(ifelse(field(2.5) + 0.5 * field(1) > 0, 170, 60), 0.5)
  for (sigma in c(5, 15)) {
    x <- leaves + rnorm(160^2, sd = sigma)
    est <- noise_level(x)
    expect_lt(abs(est / sigma - 1), if (sigma == 5) 0.6 else 0.2, label = paste("sigma", sigma))
    expect_identical(noise_level(x, threads = 4), est)
  }
})

test_that("the estimate scales with the image over every finite scale", {
  x <- noisy_crop(camera[1:96, 1:96] + 0, 10, 8)
  est <- noise_level(x)
  for (k in c(-1000, -545, -540, 499, 500, 1000))
    expect_equal(noise_level(x * 2^k), est * 2^k, tolerance = 1e-12, label = paste("2 ^", k))
  expect_equal(noise_level(x * 1e300) / 1e300, est, tolerance = 1e-12)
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
  for (k in 1:2) expect_equal(mean(outside[[k]] < sel$bounds[k]), 0.7, tolerance = 0.02)
})

test_that("noise_level refuses what it cannot read", {
  small <- matrix(1, 6, 40)
  with_na <- matrix(1, 20, 20)
  with_na[3, 4] <- NA
  cases <- list(
    list(quote(noise_level(small + diag(1, 6, 40))),
         "'img' (6 x 40) is smaller than one patch of 7 x 7 pixels ('size'): the estimate needs at least 147 patches (a square image of at least 31 x 31 pixels)"),
    list(quote(noise_level(with_na)), "'img' must not contain NA"),
    list(quote(noise_level("a")), "'img' must be a numeric matrix"),
    list(quote(noise_level(array(0, c(9, 9, 5)))), "'img' must have 1 to 4 channels"),
    list(quote(noise_level(array(0, c(9, 9, 3, 2)))), "'img' must be a numeric matrix, an nrow x ncol x 1, x 2, x 3 or x 4 numeric array"),
    list(quote(noise_level(small, size = 1)), "'size' must be at least 2"),
    list(quote(noise_level(small, size = 64)),
         "'size' must be at most 16, not 64: the covariance of size x size patches has size^4 entries"),
    list(quote(noise_level(matrix(rnorm(400), 20))),
         "'img' (20 x 20) holds 49 patches of 7 x 7 pixels every 2 pixels ('size', 'step'): too few to estimate the noise, which needs at least 147 (a square image of at least 31 x 31 pixels)"),
    list(quote(noise_level(matrix(rnorm(900), 30))),
         "'img' (30 x 30) holds 144 patches"),
    list(quote(denoise_image(matrix(rnorm(36), 6), size = 4)),
         "'img' (6 x 6) holds no patch of 7 x 7 pixels every 2 pixels: too few to estimate 'sigma', which needs at least 147 (a square image of at least 31 x 31 pixels): give 'sigma'"),
    list(quote(denoise_image(matrix(rnorm(400), 20), progress = FALSE)),
         "'img' (20 x 20) holds 49 patches of 7 x 7 pixels every 2 pixels: too few to estimate 'sigma', which needs at least 147 (a square image of at least 31 x 31 pixels): give 'sigma'"),
    list(quote(noise_level(small, step = 0)), "'step' must be at least 1"),
    list(quote(noise_level(small, threads = 0)), "'threads' must be at least 1"))
  expect_bad_calls(cases)
  err <- tryCatch(denoise_image(matrix(rnorm(400), 20), progress = FALSE), error = conditionMessage)
  expect_match(err, "give 'sigma'$")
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

test_that("a large image is read on a spread sample of its patches, close to them all", {
  full <- function(p) TARVO:::noise_estimate(p, 7L, 2L, 1L, sample = 0)$sigma
  # Below the sample's size (247,009 patches), every patch, as before.
  set.seed(11)
  below <- outer(1:1000, 1:1000, function(i, j) 100 + 60 * sin(i / 40) * cos(j / 70)) +
    rnorm(1e6, sd = 10)
  expect_identical(noise_level(below, threads = 1), full(below))
  # Above it: a shaded, partly textured scene, clipped at 0 where dark
  # (the sample's own check for clipped pixels), in colour.
  set.seed(12)
  n <- c(1500L, 1300L)
  scene <- outer(seq_len(n[1]), seq_len(n[2]), function(i, j) 15 + i / 8 + 30 * sin(j / 9) * (j > 900))
  colour <- array(c(scene, 0.5 * scene + 60, 200 - scene / 2) +
                    rnorm(3 * prod(n), sd = c(rep(20, prod(n)), rep(8, prod(n)), rep(30, prod(n)))),
                  c(n, 3L))
  colour <- pmax(colour, 0)
  sampled <- noise_level(colour, threads = 1)
  expect_identical(noise_level(colour, threads = 3), sampled)
  planes <- lapply(1:3, function(k) colour[, , k])
  # Read in place from the array as each channel alone.
  expect_identical(sampled, vapply(planes, noise_level, 0, threads = 2))
  expect_equal(sampled, vapply(planes, full, 0), tolerance = 0.01)
  expect_equal(sampled, c(20, 8, 30), tolerance = 0.03)
})
