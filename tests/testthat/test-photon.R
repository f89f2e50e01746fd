# Photon noise: noise_level(model = "poisson") on synthetic photon counts
# and on Gaussian noise, its exact cases and invariances; the stabilising
# transform and its unbiased inverse against an independent computation of
# the exact inverse; the photon road of denoise_image(), inpaint_image() and
# learn_image_dictionary().

# A scene with flat areas of 81 x 81 pixels (on 256 x 256) at 0.25 P and 0.75 P, and
# shading, waves and stripes elsewhere; photon counts of it plus read noise
# of sd 0.5 P / 255, on the photon scale (gain 1).
photon_scene <- function(P, n = 256) {
  x <- outer(1:n, 1:n, function(i, j)
    0.35 + 0.4 * sin(i / 7) * cos(j / 11) + 0.3 * ((i + j) %% 32 < 16))
  x <- pmin(pmax(x, 0.02), 1)
  at <- function(from) round(n * from / 256) + 0:(round(n * 81 / 256) - 1)
  x[at(20), at(20)] <- 0.25
  x[at(150), at(150)] <- 0.75
  P * x
}
photon_counts <- function(y, read, seed) {
  set.seed(seed)
  matrix(rpois(length(y), y), nrow(y)) + rnorm(length(y), sd = read)
}
# The noise sd a fitted model predicts at the true value y.
predicted_sd <- function(e, y) {
  offset <- attr(e, "offset")
  sqrt(e[["gain"]] * y + e[["read"]]^2 + if (is.null(offset)) 0 else offset)
}

test_that("the photon fit predicts the noise of photon counts", {
  for (P in c(5, 20, 100, 1000)) for (seed in 1:2) {
    read <- 0.5 * P / 255
    z <- photon_counts(photon_scene(P), read, seed)
    e <- noise_level(z, model = "poisson")
    label <- sprintf("P %g, seed %d", P, seed)
    expect_named(e, c("gain", "read"))
    expect_true(attr(e, "identified"), label = label)
    expect_gt(attr(e, "share"), 0.3)
    if (P <= 100)
      expect_lt(abs(predicted_sd(e, P / 2) / sqrt(P / 2 + read^2) - 1), 0.05, label = label)
    expect_lt(abs(e[["gain"]] - 1), 0.15, label = label)
  }
  # The same counts saved as an 8-bit file, clip(round(255 z / (1.2 P))):
  # the pile of zeros at P = 5 is the zero of the counts, not clipping.
  for (P in c(5, 20)) {
    z <- photon_counts(photon_scene(P), 0.5 * P / 255, 3)
    saved <- pmin(pmax(round(255 * z / (1.2 * P)), 0), 255) / 255
    e <- noise_level(saved, model = "poisson")
    k <- 1 / (1.2 * P)
    expect_true(attr(e, "identified"))
    expect_lt(abs(predicted_sd(e, k * P / 2) / (k * sqrt(P / 2)) - 1), 0.06, label = paste("file, P", P))
  }
})

test_that("Gaussian noise puts almost nothing on the brightness", {
  cases <- list(list(camera[1:256, 1:256], 5), list(camera[101:356, 201:456], 25),
                list(brick[1:256, 1:256], 10))
  for (k in seq_along(cases)) {
    set.seed(k)
    clean <- cases[[k]][[1]] + 0
    sigma <- cases[[k]][[2]]
    e <- noise_level(clean + rnorm(length(clean), sd = sigma), model = "poisson")
    if (attr(e, "identified")) {
      expect_lt(attr(e, "share"), 0.06)
      expect_lt(abs(e[["read"]] / sigma - 1), 0.1)
    } else {
      expect_identical(e[["gain"]], 0)
      expect_identical(attr(e, "share"), 0)
    }
  }
  # A scene saved as an 8-bit file, clipped at both ends (12 % of its
  # pixels): the clipped blocks are left out, and no slope comes of them.
  n <- 256
  scene <- outer(seq(0, 1, length.out = n), seq(0, 1, length.out = n),
                 function(a, b) 60 + 120 * a + 50 * sin(3 * b))
  scene[1:(n %/% 6), ] <- 255
  scene[(n - n %/% 8):n, 1:(n %/% 2)] <- 0
  for (sigma in c(5, 25)) {
    set.seed(sigma)
    saved <- matrix(pmin(pmax(round(scene + rnorm(n^2, sd = sigma)), 0), 255), n)
    e <- noise_level(saved, model = "poisson")
    expect_lt(attr(e, "share"), 0.06)
    expect_lt(abs(predicted_sd(e, 128) / sigma - 1), 0.06, label = paste("saved, sigma", sigma))
  }
  # Not identified: gain 0 and the Gaussian estimate, here of a texture that
  # fills the image (every bin of brightness textured alike, flat nowhere).
  set.seed(5)
  flat <- matrix(100, 128, 128) + rnorm(128^2, sd = 10)
  e <- noise_level(flat, model = "poisson", size = 5)
  expect_false(attr(e, "identified"))
  expect_identical(as.vector(e), c(0, noise_level(flat, size = 5)))
})

test_that("the fit scales with the image, and is the same for any thread count", {
  z <- photon_counts(photon_scene(20), 0.5 * 20 / 255, 7)
  e <- noise_level(z, model = "poisson")
  expect_identical(noise_level(4 * z, model = "poisson"), 4 * e)
  third <- noise_level(z / 3, model = "poisson")
  expect_equal(as.vector(third), as.vector(e) / 3, tolerance = 1e-3)
  expect_identical(noise_level(z, model = "poisson", threads = 4), e)
  big <- photon_counts(photon_scene(100, n = 512), 0.2, 8)
  expect_identical(noise_level(big, model = "poisson", threads = 3),
                   noise_level(big, model = "poisson", threads = 1))
})

test_that("constant and colour images, and the sizes the fit needs", {
  zero <- structure(c(gain = 0, read = 0), identified = FALSE, share = 0)
  for (side in c(1, 5, 40)) expect_identical(noise_level(matrix(3, side, side + 2), model = "poisson"), zero)
  grey <- lapply(1:3, function(k) photon_counts(photon_scene(20 * k, n = 160), 0.3, k))
  colour <- array(unlist(grey), c(160, 160, 3))
  e <- noise_level(colour, model = "poisson")
  expect_identical(dim(e), c(2L, 3L))
  expect_identical(rownames(e), c("gain", "read"))
  expect_length(attr(e, "identified"), 3L)
  expect_length(attr(e, "share"), 3L)
  for (k in 1:3) {
    g <- noise_level(grey[[k]], model = "poisson")
    expect_identical(e[, k], as.vector(g), ignore_attr = TRUE)
    expect_identical(attr(e, "identified")[k], attr(g, "identified"))
  }
  const <- noise_level(array(rep(c(1, 2, 3), each = 100), c(10, 10, 3)), model = "poisson")
  expect_identical(as.vector(const), numeric(6))
  # A small image that is not constant rests on the Gaussian estimate's
  # patches, and says when there are too few.
  set.seed(1)
  expect_error(noise_level(matrix(rnorm(400), 20), model = "poisson"), "too few to estimate the noise")
  expect_error(noise_level(matrix(rnorm(400), 20), model = "laplace"), "should be one of")
})

# The exact expectation of the transform at the true value lambda (in
# photon units, read noise variance beta), from R's own quadrature, and its
# sd of the noise there.
exact_expectation <- function(lambda, beta) {
  k <- 0:ceiling(lambda + 15 * sqrt(lambda) + 25)
  g <- vapply(k + 3 / 8 + beta, function(c) {
    if (beta == 0) return(2 * sqrt(c))
    s <- sqrt(beta)
    stats::integrate(function(e) 2 * sqrt(c + e) * stats::dnorm(e, sd = s),
                     max(-c, -40 * s), 40 * s, rel.tol = 1e-10)$value
  }, 0)
  sum(stats::dpois(k, lambda) * g)
}

test_that("the inverse is the exact unbiased inverse within 0.01 noise sd", {
  # Both regimes: the closed form (beta 0, 0.001, 10, 200) and the table.
  for (beta in c(0, 0.001, 0.1, 1, 3, 10, 200)) for (a in c(1, 0.25)) {
    model <- c(gain = a, read = a * sqrt(beta))
    lambda <- c(0.05, 0.3, 1, 2.5, 8, 30, 150)
    D <- vapply(lambda, exact_expectation, 0, beta = beta)
    back <- unstabilise_noise(matrix(D, 1), model)
    err <- abs(back / a - lambda) / sqrt(lambda + beta)
    expect_lt(max(err), 0.01, label = sprintf("beta %g, a %g", beta, a))
  }
  # Between the closed form's bounds it drifts: the table is needed there.
  D <- exact_expectation(0.05, 0.1)
  closed <- max(TARVO:::photon_closed_form(D) - 0.1, 0)
  expect_gt(abs(closed - 0.05) / sqrt(0.15), 0.05)
})

test_that("the transform gives unit variance and its inverse undoes it on average", {
  cases <- expand.grid(gain = c(1, 3), read = c(0, 1, 4), y = c(15, 30, 200))
  set.seed(11)
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    z <- case$gain * rpois(4e4, case$y / case$gain) + rnorm(4e4, sd = case$read)
    model <- c(case$gain, case$read)
    f <- stabilise_noise(matrix(z, 200), model)
    label <- paste(unlist(case), collapse = " ")
    expect_lt(abs(var(as.vector(f)) - 1), 0.06, label = label)
    back <- unstabilise_noise(matrix(mean(f)), model)
    expect_lt(abs(back - case$y) / sqrt(case$gain * case$y + case$read^2), 0.03, label = label)
  }
  # Gain 0 is Gaussian noise: the transform divides by the read noise.
  x <- matrix(c(-3, 0, 7.5, 1e5), 2)
  expect_identical(stabilise_noise(x, c(0, 2)), x / 2)
  expect_identical(unstabilise_noise(x / 2, c(0, 2)), x)
  # Colour: a column per channel, the model's "offset" added to read^2, and
  # the image's dimensions and dimnames kept.
  img <- array(c(1, 4, 9, 16), c(1, 2, 2), dimnames = list("r", c("a", "b"), NULL))
  model <- structure(matrix(c(1, 0, 2, 1), 2), offset = c(-0.2, 0))
  f <- stabilise_noise(img, model)
  expect_identical(dimnames(f), dimnames(img))
  expect_equal(as.vector(f[, , 1]), 2 * sqrt(c(1, 4) + 3 / 8 - 0.2))
  expect_equal(as.vector(f[, , 2]), sqrt(2 * c(9, 16) + 1.5 + 1))
})

test_that("the inverse is finite and non-decreasing everywhere", {
  D <- c(-.Machine$double.xmax, -1e10, -1, 0, 1e-300, 1e-8, 0.1, 0.5, 0.99, 1, 1.001,
         seq(1.01, 12, by = 0.01), 1e3, 1e100, 1e200, .Machine$double.xmax)
  for (beta in c(-0.5, 0, 0.001, 0.002, 0.1, 1, 5.99, 6, 100, 1e6)) {
    model <- structure(c(gain = 2, read = 2 * sqrt(max(beta, 0))),
                       offset = if (beta < 0) 4 * beta)
    y <- unstabilise_noise(matrix(D, 1), model)
    expect_true(all(is.finite(y)), label = paste("beta", beta))
    expect_true(all(diff(as.vector(y)) >= 0), label = paste("beta", beta))
    expect_gte(min(y), 0)
  }
  expect_identical(unstabilise_noise(matrix(c(NA, 4), 1), c(1, 1))[1], NA_real_)
  expect_identical(stabilise_noise(matrix(c(NA, -100, 0), 1), c(1, 1)),
                   matrix(c(NA, 0, 2 * sqrt(11 / 8)), 1))
})

test_that("bad models and images are refused", {
  img <- matrix(1:4 + 0, 2)
  cases <- list(
    list(img, "x", "'model' must be c\\(gain, read\\)"),
    list(img, 1, "'model' must be c\\(gain, read\\)"),
    list(img, matrix(1, 3, 2), "must have two rows"),
    list(img, c(-1, 1), "finite gains and read noises >= 0"),
    list(img, c(1, NA), "finite gains and read noises >= 0"),
    list(img, c(0, 0), "a gain or a read noise above 0"),
    list(img, matrix(1, 2, 2), "has 2 columns but the image has 1 channel"),
    list(array(1, c(2, 2, 3)), matrix(1, 2, 2), "has 2 columns but the image has 3 channels"),
    list(1:4, c(1, 1), "'img' must be a numeric matrix"),
    list(img, structure(c(1, 1), offset = NA), "\"offset\" of 'model'"))
  for (case in cases) expect_error(stabilise_noise(case[[1]], case[[2]]), case[[3]])
  expect_error(unstabilise_noise("a", c(1, 1)), "'x' must be a numeric matrix")
})

# --- The photon road of denoise_image() --------------------------------------

# The road by hand: stabilised, denoised at sigma 1 without clipping, taken
# back by the unbiased inverse.
by_hand <- function(z, model, ...) {
  d <- denoise_image(stabilise_noise(z, model), sigma = 1, clip = FALSE, progress = FALSE, ...)
  unstabilise_noise(d, model)
}

test_that("denoise_image() takes the road its sigma and noise say", {
  y <- photon_scene(20, 64)
  z <- photon_counts(y, 0.3, 1)
  den <- function(x, ...) denoise_image(x, progress = FALSE, threads = 2, ...)
  # Levels: the Gaussian road, whatever noise = "auto" or "gaussian".
  expect_identical(den(z, sigma = 2), den(z, sigma = 2, noise = "gaussian"))
  # c(gain, read): the road by hand, with noise = "auto" or "poisson", the
  # offset attribute added to read^2.
  for (model in list(c(gain = 1, read = 0.3), c(0.8, 0), structure(c(1, 0.5), offset = -0.1))) {
    expect_identical(den(z, sigma = model), by_hand(z, model, threads = 2))
    expect_identical(den(z, sigma = model, noise = "poisson"), den(z, sigma = model))
  }
  # Clipped to the nominal range only after the inverse.
  saved <- matrix(pmin(pmax(round(255 * z / 24), 0), 255), 64)
  expect_identical(den(saved, sigma = c(255 / 24, 1)),
                   pmin(pmax(by_hand(saved, c(255 / 24, 1), threads = 2), 0), 255))
  # A gain of 0 is the Gaussian road at the read noise.
  expect_identical(den(z, sigma = c(0, 2)), den(z, sigma = 2))
  # Colour: each channel with its own (gain, read).
  rgb <- array(c(z, photon_counts(y, 0.3, 2), photon_counts(2 * y, 0.6, 3)), c(64, 64, 3))
  model <- rbind(gain = c(1, 1, 2), read = c(0.3, 0.3, 0.6))
  expect_identical(den(rgb, sigma = model, colour = "rgb"),
                   by_hand(rgb, model, threads = 2, colour = "rgb"))
  expect_identical(den(rgb, sigma = 2), den(rgb, sigma = 2, noise = "gaussian"))
  # noise = "poisson" with nothing identified: the Gaussian road at the read
  # noise it estimates (brick is textured everywhere).
  set.seed(4)
  b <- brick[1:128, 1:128] + rnorm(128^2, sd = 10)
  e <- noise_level(b, model = "poisson")
  expect_false(attr(e, "identified"))
  expect_identical(den(b, noise = "poisson"), den(b, sigma = e[["read"]]))
})

test_that("the blind default is what noise_level(model = \"auto\") gives", {
  den <- function(x, ...) denoise_image(x, progress = FALSE, threads = 2, ...)
  z <- photon_counts(photon_scene(20, 128), 0.04, 5)
  set.seed(5)
  g <- camera[201:328, 201:328] + rnorm(128^2, sd = 10)
  for (case in list(list(z, 2L), list(g, 1L))) {
    auto <- noise_level(case[[1]], model = "auto")
    expect_length(auto, case[[2]])
    expect_identical(den(case[[1]], sigma = auto), den(case[[1]]))
  }
  # Gaussian noise: the levels noise_level() gives; photon noise: its fit.
  expect_identical(auto, noise_level(g))
  expect_identical(noise_level(z, model = "auto"), noise_level(z, model = "poisson"))
  # Photon counts whose Gaussian estimate, read in the dark flat regions, is
  # below a hundredth of the spread (the Gaussian default would return them
  # untouched) are denoised; a clean photograph, whose own noise the fit
  # puts on the brightness, comes back as given.
  set.seed(7)
  y <- 20 * astronaut[129:256, 129:256, 2] / 255
  counts <- matrix(rpois(length(y), y), 128) + rnorm(length(y), sd = 0.04)
  expect_lt(noise_level(counts), 0.01 * diff(range(counts)))
  expect_gt(psnr(den(counts), y, peak = 20), psnr(counts, y, peak = 20) + 6)
  clean <- astronaut[1:256, 1:256, ] + 0
  expect_gte(min(attr(noise_level(clean, model = "poisson"), "share")), 0.2)
  expect_identical(den(clean), clean)
  expect_identical(noise_level(clean, model = "auto"), numeric(3))
})

test_that("bad photon models and scales are refused", {
  z <- photon_counts(photon_scene(20, 64), 0.3, 1)
  unit <- pmin(pmax(z / 24, 0), 1)
  rgb <- array(z, c(64, 64, 3))
  cases <- list(
    list(z, 2, "poisson", "'sigma' must be c(gain, read) for noise = \"poisson\""),
    list(rgb, c(1, 1, 1), "poisson", "'sigma' must be c(gain, read) for noise = \"poisson\""),
    list(z, c(1, 0.3), "gaussian", "is photon noise: give noise = \"auto\" or \"poisson\""),
    list(z, c(-1, 0.3), "auto", "must hold finite values >= 0"),
    list(z, c(1, NA), "auto", "must hold finite values >= 0"),
    list(z, c(0, 0), "auto", "a gain or a read noise above 0 in every channel"),
    list(rgb, matrix(1, 2, 2), "auto", "'sigma' as a matrix must be the 3 x 3 covariance of the RGB channels' noise, not a double 2 x 2 matrix"),
    list(z, c(1, 0.3), "sideways", "'noise' must be one of"),
    # The level at the top of the range, sqrt(gain * hi + read^2), against
    # half the range: 0-1 nominal here.
    list(unit, c(0.3, 0), "auto", "larger than half the range of 'img' (0 to 1"),
    list(z, c(1, 16), "auto", "larger than half the range of 'img' (-0.63 to 33"))
  for (case in cases)
    expect_error(denoise_image(case[[1]], sigma = case[[2]], noise = case[[3]], progress = FALSE),
                 case[[4]], fixed = TRUE)
  expect_no_error(denoise_image(unit, sigma = c(0.2, 0), progress = FALSE))
})

test_that("the photon road gives finite values from zeros and sparse counts", {
  set.seed(6)
  sparse <- matrix(rpois(64^2, 0.05), 64)
  sparse[1:8, 1:8] <- 3
  zero <- matrix(0, 64, 64)
  cases <- list(list(sparse, list(c(1, 0), c(1, 0.1), c(0.01, 0), NULL)),
                list(zero, list(c(0.01, 0), c(0.01, 0.01), NULL)))
  for (case in cases) for (sigma in case[[2]]) {
    x <- case[[1]]
    for (noise in c("auto", "poisson")) {
      out <- denoise_image(x, sigma = sigma, noise = noise, progress = FALSE)
      expect_true(all(is.finite(out)))
      expect_gte(min(out), 0)
    }
  }
  expect_identical(denoise_image(zero, progress = FALSE), zero)
  # Blocks without any noise (a clean page with shaded lines) fit variance
  # 0, and the page comes back as given.
  page <- matrix(255, 128, 128)
  page[rep(seq(10, 110, 20), each = 3) + 0:2, 10:118] <- 0
  page <- round(0.6 * page + 0.2 * (rbind(page[-1, ], 255) + rbind(255, page[-128, ])))
  e <- noise_level(page, model = "poisson")
  expect_identical(e[["gain"]], 0)
  expect_identical(denoise_image(page, noise = "poisson", progress = FALSE), page)
})

test_that("inpaint_image() with a photon model: the fill, then the photon road", {
  z <- photon_counts(photon_scene(20, 64), 0.3, 1)
  set.seed(8)
  holed <- replace(z, sample(length(z), 600), NA)
  ink <- function(x, ...) inpaint_image(x, rounds = 3, progress = FALSE, threads = 2, ...)
  den <- function(x, ...) denoise_image(x, progress = FALSE, threads = 2, ...)
  model <- c(gain = 1, read = 0.3)
  out <- ink(holed, sigma = model)
  # The known pixels are taken as noisy too: the whole filled image is
  # denoised on the photon road, then clipped as clip says.
  expect_identical(out, den(ink(holed, clip = FALSE), sigma = model))
  expect_identical(ink(holed, sigma = model, noise = "poisson"), out)
  expect_true(all(is.finite(out)))
  # A gain of 0 is the Gaussian road at the read noise.
  expect_identical(ink(holed, sigma = c(0, 2)), ink(holed, sigma = 2))
  # With no missing pixel, noise = "poisson" without sigma fits the model.
  expect_identical(ink(z, noise = "poisson"), den(z, noise = "poisson"))
  # The default stays 0: the known pixels as given, whatever noise says.
  plain <- ink(holed, clip = FALSE)
  expect_identical(ink(holed, clip = FALSE, noise = "auto"), plain)
  expect_identical(plain[!is.na(holed)], holed[!is.na(holed)])
  cases <- list(
    list(list(sigma = 2, noise = "poisson"), "'sigma' must be c(gain, read) for noise = \"poisson\""),
    list(list(sigma = model, noise = "gaussian"), "is photon noise: give noise = \"auto\" or \"poisson\""),
    list(list(noise = "poisson"), "fits the photon noise on an image with no missing pixel"),
    list(list(sigma = c(1, 16)), "larger than half the range of 'img'"),
    list(list(sigma = c(-1, 0.3)), "must hold finite values >= 0"))
  for (case in cases)
    expect_error(do.call(ink, c(list(holed), case[[1]])), case[[2]], fixed = TRUE)
})

test_that("learn_image_dictionary(noise = \"poisson\") learns on the stabilised image", {
  z <- photon_counts(photon_scene(20, 64), 0.3, 1)
  learn <- function(x, ...) {
    set.seed(9)
    learn_image_dictionary(x, atoms = 16, patches = 400, iterations = 2, progress = FALSE,
                           threads = 2, ...)
  }
  model <- c(gain = 1, read = 0.3)
  expect_identical(learn(z, sigma = model, noise = "poisson"),
                   learn(stabilise_noise(z, model), sigma = 1))
  # Without sigma, the model noise_level() fits.
  expect_identical(learn(z, noise = "poisson"),
                   learn(stabilise_noise(z, noise_level(z, model = "poisson")), sigma = 1))
  # Colour: each channel stabilised with its own model, then the luminance.
  rgb <- array(c(z, photon_counts(photon_scene(20, 64), 0.3, 2), 2 * z), c(64, 64, 3))
  m3 <- rbind(gain = c(1, 1, 2), read = c(0.3, 0.3, 0.6))
  expect_identical(learn(rgb, sigma = m3, noise = "poisson"),
                   learn(stabilise_noise(rgb, m3), sigma = 1))
  for (case in list(list(list(sigma = 2, noise = "poisson"),
                         "'sigma' must be c(gain, read) for noise = \"poisson\""),
                    list(list(sigma = model), "is photon noise: give noise = \"poisson\""),
                    list(list(sigma = c(1, 16), noise = "poisson"), "larger than half the range")))
    expect_error(do.call(learn, c(list(z), case[[1]])), case[[2]], fixed = TRUE)
})

test_that("the photon fit of a large image reads a spread sample of its blocks", {
  fit <- function(x, ...) TARVO:::photon_fit(x, ...)[c("gain", "b", "identified")]
  set.seed(21)
  counts <- function(n1, n2) {
    y <- outer(seq_len(n1), seq_len(n2), function(i, j) 40 + 200 * i / n1 + 30 * sin(j / 15))
    matrix(rpois(length(y), y), n1) + rnorm(length(y), sd = 2)
  }
  # Below the sample's size (249,001 blocks), every block, as before.
  below <- counts(2000, 2000)
  expect_identical(fit(below, 1L), fit(below, 1L, sample = 0))
  # Above it (about 375,000 blocks): the same for any thread count, close to
  # the fit on every block and to the truth (gain 1, read noise sd 2).
  above <- counts(2500, 2400)
  sampled <- fit(above, 1L)
  expect_identical(fit(above, 3L), sampled)
  every <- fit(above, 1L, sample = 0)
  expect_true(sampled$identified)
  expect_equal(sampled$gain, every$gain, tolerance = 0.01)
  expect_equal(sqrt(sampled$gain * 140 + sampled$b), sqrt(every$gain * 140 + every$b),
               tolerance = 0.01)
  expect_equal(sampled$gain, 1, tolerance = 0.03)
})
