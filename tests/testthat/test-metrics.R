# psnr() and ssim() take their peak from the reference's scale, refuse
# images on plainly different scales, and ssim() follows its definition.

mse_db <- function(x, y, peak) 10 * log10(peak^2 / mean((x - y)^2))

test_that("psnr takes its peak from the reference's scale", {
  set.seed(41)
  unit <- matrix(runif(30), 5)
  byte <- unit * 255
  wide <- unit * 600 - 100
  noise <- matrix(rnorm(30, sd = 0.05), 5)
  native <- structure(matrix(as.integer(round(byte[, 1:5])) + 256L * 7L + 65536L * 9L -
                               16777216L, 5, 5), class = "nativeRaster")
  # The packed reference's red channel: its pixels are stored row by row.
  native_red <- t(round(byte[, 1:5]))
  cases <- list(
    list(x = unit + noise, ref = unit, peak = 1),
    list(x = byte + 255 * noise, ref = byte, peak = 255),
    list(x = wide + 600 * noise, ref = wide, peak = diff(range(wide))),
    # a dark 0-255 image still within 0-1 is on 0-1 by its values
    list(x = unit / 2 + noise, ref = unit / 2, peak = 1))
  for (case in cases) {
    # A reference off every scale: the peak is its range, with a warning.
    warn <- if (identical(case$ref, wide)) "the peak taken is [0-9.]+ [(]the range of its values[)]" else NA
    expect_warning(value <- psnr(case$x, case$ref), warn)
    expect_equal(value, mse_db(case$x, case$ref, case$peak),
                 tolerance = 1e-14, label = paste("peak", case$peak))
    expect_equal(psnr(case$x, case$ref, peak = 7), mse_db(case$x, case$ref, 7),
                 tolerance = 1e-14)
  }
  # One scale, two spellings: the same figure.
  expect_equal(psnr(unit + noise, unit), psnr(byte + 255 * noise, byte), tolerance = 1e-12)
  # A nativeRaster is on 0-255 whatever its values.
  moved <- native_red + 3
  expect_equal(psnr(array(c(moved, matrix(7, 5, 5), matrix(9, 5, 5)), c(5, 5, 3)), native),
               mse_db(c(moved, rep(7, 25), rep(9, 25)), c(native_red, rep(7, 25), rep(9, 25)), 255))
  expect_identical(psnr(1:4 / 8, 1:4 / 8), Inf)
})

test_that("images on plainly different scales are refused, naming both ranges", {
  unit <- matrix(seq(0, 1, length.out = 64), 8)
  native <- structure(matrix(-16777216L, 8, 8), class = "nativeRaster")
  cases <- list(
    list(quote(psnr(unit, unit * 255)), "'x' (values 0 to 1) and 'reference' (values 0 to 255) are on different scales"),
    list(quote(psnr(unit * 255, unit)), "'x' (values 0 to 255) and 'reference' (values 0 to 1) are on different scales"),
    list(quote(ssim(unit, unit * 3)), "'x' (values 0 to 1) and 'reference' (values 0 to 3) are on different scales"),
    list(quote(psnr(array(unit, c(8, 8, 3)), native)), "'x' (values 0 to 1) and 'reference' (values 0 to 0, an 8-bit image) are on different scales"),
    list(quote(psnr(unit, unit[, -1])), "'x' and 'reference' must have the same shape, not 8 x 8 and 8 x 7"),
    list(quote(psnr(unit, unit, peak = -1)), "'peak' must be above 0, not -1"),
    list(quote(psnr(matrix(300, 2, 2), matrix(300, 2, 2))), "the peak cannot be taken from 'reference'"),
    list(quote(ssim(unit, unit)), "'x' and 'reference' (8 x 8) must be at least 11 x 11 pixels"),
    list(quote(ssim("a", unit)), "'x' must be a numeric"),
    list(quote(psnr(numeric(0), numeric(0))), "'x' and 'reference' are empty images"),
    list(quote(ssim(matrix(0, 0, 3), matrix(0, 0, 3))), "'x' and 'reference' are empty images"),
    list(quote(psnr(unit, numeric(0))), "'reference' is an empty image"))
  expect_bad_calls(cases)
  # Noise that takes a 0-1 image a little beyond its range is no other scale.
  expect_true(is.finite(psnr(unit * 1.3 - 0.15, unit)))
})

test_that("the scale has half a level of slack, and a given peak is the user's word", {
  set.seed(43)
  unit <- matrix(runif(64), 8)
  noisy <- unit + rnorm(64, sd = 0.02)
  # One reference pixel a little past 1: still on 0-1, peak 1, no warning;
  # past the slack, the peak 255 comes with a warning that names it.
  for (top in c(1 + 0.4 / 255, 1 - 0.4 / 255)) {
    ref <- unit; ref[3] <- top
    expect_equal(expect_silent(psnr(noisy, ref)), mse_db(noisy, ref, 1), tolerance = 1e-14)
  }
  ref <- unit; ref[3] <- 1 + 0.6 / 255
  expect_warning(value <- psnr(noisy, ref), "the peak taken is 255 [(]the scale 0-255[)]")
  expect_equal(value, mse_db(noisy, ref, 255), tolerance = 1e-14)
  expect_warning(ssim(array(noisy, c(8, 8, 3))[c(1:8, 1:4), c(1:8, 1:4), ],
                      array(ref, c(8, 8, 3))[c(1:8, 1:4), c(1:8, 1:4), ]), "the peak taken is 255")
  # The same slack in clipping: a checkerboard whose denoised edges ring
  # past 0 and 1 is clipped to 0-1 with one pixel of it half a level out.
  board <- kronecker(matrix(1, 2, 2), kronecker(matrix(c(0, 1, 1, 0), 2), matrix(1, 8, 8)))
  board[1] <- -0.4 / 255
  board[40] <- 1 + 0.4 / 255
  expect_true(any(denoise_image(board, sigma = 0.1, clip = FALSE) > 1.01))
  expect_equal(range(denoise_image(board, sigma = 0.1)), c(0, 1))
  # A peak given is used on any scales: photon counts against a 0-1 truth.
  counts <- unit * 40 + rnorm(64)
  expect_equal(psnr(counts, unit, peak = 40), mse_db(counts, unit, 40), tolerance = 1e-14)
  expect_silent(ssim(matrix(counts, 8)[c(1:8, 1:4), c(1:8, 1:4)],
                     unit[c(1:8, 1:4), c(1:8, 1:4)], peak = 40))
})

# The structural similarity written from its definition: at every pixel
# whose 11 x 11 window lies inside the image, the Gaussian-weighted means,
# variances and covariance of the window, then the mean of the index.
ssim_by_definition <- function(x, y, peak) {
  g <- exp(-(-5:5)^2 / (2 * 1.5^2))
  W <- outer(g, g) / sum(g)^2
  c1 <- (0.01 * peak)^2
  c2 <- (0.03 * peak)^2
  index <- c()
  for (i in 1:(nrow(x) - 10)) for (j in 1:(ncol(x) - 10)) {
    a <- x[i:(i + 10), j:(j + 10)]
    b <- y[i:(i + 10), j:(j + 10)]
    ma <- sum(W * a)
    mb <- sum(W * b)
    va <- sum(W * (a - ma)^2)
    vb <- sum(W * (b - mb)^2)
    cab <- sum(W * (a - ma) * (b - mb))
    index <- c(index, (2 * ma * mb + c1) * (2 * cab + c2) /
                 ((ma^2 + mb^2 + c1) * (va + vb + c2)))
  }
  mean(index)
}

test_that("ssim follows its definition, grey and colour, on either scale", {
  set.seed(42)
  clean <- camera[201:216, 301:314] + 0
  noisy <- clean + rnorm(length(clean), sd = 20)
  expect_equal(ssim(noisy, clean), ssim_by_definition(noisy, clean, 255), tolerance = 1e-12)
  expect_equal(ssim(noisy / 255, clean / 255), ssim_by_definition(noisy, clean, 255),
               tolerance = 1e-12)
  expect_equal(ssim(noisy, clean, peak = 100), ssim_by_definition(noisy, clean, 100),
               tolerance = 1e-12)
  expect_identical(ssim(clean, clean), 1)
  # Colour: the mean over channels; alpha left out.
  rgb <- astronaut[101:113, 201:216, ] + 0
  noisy_rgb <- rgb + rnorm(length(rgb), sd = 15)
  by_channel <- vapply(1:3, function(k) ssim_by_definition(noisy_rgb[, , k], rgb[, , k], 255), 1)
  expect_equal(ssim(noisy_rgb, rgb), mean(by_channel), tolerance = 1e-12)
  alpha <- matrix(runif(13 * 16), 13)
  expect_identical(ssim(array(c(noisy_rgb, alpha), c(13, 16, 4)), rgb), ssim(noisy_rgb, rgb))
})
