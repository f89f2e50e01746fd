# The noise model of colour images: the covariance of the RGB channels'
# noise, sigma given as a covariance, and the test for colour stored at half
# resolution (4:2:0 JPEG) that picks the blind road of denoise_image().

# A noisy crop of the colour photograph, rounded and clipped to 8 bits as a
# file holds it.
noisy_photo <- function(sd = 20, rows = 161:288, cols = 201:328, seed = 31) {
  set.seed(seed)
  clean <- astronaut[rows, cols, ] + 0
  list(clean = clean,
       noisy = pmin(pmax(round(clean + rnorm(length(clean), sd = sd)), 0), 255))
}

# The image written as a JPEG by magick with the given sampling factors and
# read back on 0-255.
through_jpeg <- function(x, factor, quality = 95) {
  file <- tempfile(fileext = ".jpg")
  on.exit(unlink(file))
  magick::image_write(magick::image_read(x / 255), file, format = "jpeg",
                      quality = quality, defines = c("jpeg:sampling-factor" = factor))
  list(pixels = jpeg::readJPEG(file) * 255, magick = magick::image_read(file),
       factor = magick::image_attributes(magick::image_read(file)))
}

test_that("noise_level(colour =) measures each channel of the space and the RGB covariance", {
  set.seed(32)
  n <- 160
  # A smooth colour ramp with noise A z: the RGB covariance is A A'.
  ramp <- outer(seq(60, 190, length.out = n), rep(1, n))
  clean <- array(c(ramp, t(ramp), (ramp + t(ramp)) / 2), c(n, n, 3))
  A <- rbind(c(10, 0, 0), c(6, 8, 0), c(3, -4, 5))
  z <- matrix(rnorm(n * n * 3), ncol = 3)
  noisy <- clean + array(z %*% t(A), c(n, n, 3))
  truth <- A %*% t(A)
  for (space in c("opponent", "ycbcr")) {
    got <- noise_level(noisy, colour = space)
    C <- attr(got, "covariance")
    expect_identical(dimnames(C), list(c("R", "G", "B"), c("R", "G", "B")))
    expect_lt(max(abs(C - truth)), 0.06 * max(diag(truth)), label = space)
    expect_true(all(eigen(C, only.values = TRUE)$values >= -1e-9))
    M <- TARVO:::colour_matrix(space)
    expect_equal(as.vector(got), sqrt(diag(M %*% truth %*% t(M))), tolerance = 0.04,
                 label = space)
  }
  # Without colour: one level per RGB channel, as before, no attributes.
  plain <- noise_level(noisy)
  expect_null(attributes(plain))
  expect_equal(plain, sqrt(diag(truth)), tolerance = 0.04)
  # A constant image has no noise in any channel, nor covariance.
  flat <- noise_level(array(0.5, c(40, 40, 3)), colour = "ycbcr")
  expect_identical(as.vector(flat), c(0, 0, 0))
  expect_identical(unname(attr(flat, "covariance")), matrix(0, 3, 3))
})

test_that("sigma as a 3 x 3 covariance gives each channel its level in the chosen space", {
  photo <- noisy_photo(sd = 15, rows = 161:200, cols = 201:240)
  x <- photo$noisy
  S <- rbind(c(225, 120, 60), c(120, 200, 40), c(60, 40, 150))
  den <- function(img, sigma) denoise_image(img, sigma, size = 6, step = 2,
                                            progress = FALSE, clip = FALSE)
  for (space in c("opponent", "ycbcr", "rgb")) {
    M <- TARVO:::colour_matrix(space)
    levels <- sqrt(diag(M %*% S %*% t(M)))
    if (space != "rgb") levels[1] <- levels[1] * 0.95
    # The channels of the space denoised one by one as grey images.
    moved <- TARVO:::colour_apply(x, M)
    for (k in 1:3) moved[, , k] <- den(moved[, , k], levels[k])
    expected <- TARVO:::colour_apply(moved, TARVO:::colour_inverse(space))
    got <- denoise_image(x, S, size = 6, step = 2, progress = FALSE, clip = FALSE,
                         colour = space)
    expect_equal(got, expected, tolerance = 1e-10, label = space)
  }
  # A diagonal covariance is independent levels: the same image, exactly.
  expect_identical(denoise_image(x, diag(c(10, 15, 20)^2), step = 2, progress = FALSE),
                   denoise_image(x, c(10, 15, 20), step = 2, progress = FALSE))
  # A channel without noise is kept: all the noise in the luminance of the
  # opponent space leaves its two chroma channels untouched.
  O <- TARVO:::colour_matrix("opponent")
  luminance_only <- t(O) %*% diag(c(400, 0, 0)) %*% O
  out <- denoise_image(x, luminance_only, step = 2, progress = FALSE, clip = FALSE)
  moved_in <- TARVO:::colour_apply(x, O)
  moved_out <- TARVO:::colour_apply(out, O)
  expect_equal(moved_out[, , 2:3], moved_in[, , 2:3], tolerance = 1e-10)
  expect_gt(max(abs(moved_out[, , 1] - moved_in[, , 1])), 1)
})

test_that("a bad covariance is refused, naming 'sigma'", {
  x <- noisy_photo(rows = 161:200, cols = 201:240)$noisy
  S <- rbind(c(225, 120, 60), c(120, 200, 40), c(60, 40, 150))
  asym <- S
  asym[1, 2] <- 100
  cases <- list(
    list(asym, "'sigma' (a 3 x 3 covariance) must be symmetric"),
    list(rbind(c(100, 200, 0), c(200, 100, 0), c(0, 0, 100)),
         "'sigma' (a 3 x 3 covariance) must be positive semi-definite with noise in some channel, not of smallest eigenvalue -100"),
    list(matrix(0, 3, 3), "'sigma' (a 3 x 3 covariance) must be positive semi-definite"),
    list(replace(S, 5, NA), "'sigma' (a 3 x 3 covariance) must be finite"),
    list(diag(2), "'sigma' as a matrix must be the 3 x 3 covariance of the RGB channels' noise, not a double 2 x 2 matrix"),
    list(matrix("a", 3, 3), "not a character 3 x 3 matrix"))
  for (case in cases)
    expect_error(denoise_image(x, case[[1]], step = 2, progress = FALSE), case[[2]],
                 fixed = TRUE)
  # A grey image takes one level, as before.
  expect_error(denoise_image(x[, , 1], S, progress = FALSE), "'sigma' must be a single number")
  expect_error(noise_level(x[, , 1], colour = "ycbcr"), "'colour' applies to colour images")
  expect_error(noise_level(x, colour = "rgb"), "'colour'")
})

test_that("colour stored at half resolution is told from the pixels, and the blind road follows", {
  skip_if_not_installed("magick")
  skip_if_not_installed("jpeg")
  photo <- noisy_photo(sd = 25)
  halved <- through_jpeg(photo$noisy, "2x2,1x1,1x1")
  full <- through_jpeg(photo$noisy, "1x1,1x1,1x1")
  expect_identical(halved$factor$value[halved$factor$property == "jpeg:sampling-factor"],
                   "2x2,1x1,1x1")
  expect_true(TARVO:::chroma_halved(halved$pixels))
  # The 2 x 2 blocks of the file start at even offsets: a crop by one pixel
  # is not taken, nor full resolution, nor the noisy image itself.
  expect_false(TARVO:::chroma_halved(halved$pixels[-1, -1, ]))
  expect_false(TARVO:::chroma_halved(full$pixels))
  expect_false(TARVO:::chroma_halved(photo$noisy))
  expect_false(TARVO:::chroma_halved(photo$noisy[1:12, 1:12, ]))
  # The jpeg package's writer halves the colour by default too.
  file <- tempfile(fileext = ".jpg")
  jpeg::writeJPEG(photo$noisy / 255, file, quality = 0.9)
  expect_true(TARVO:::chroma_halved(jpeg::readJPEG(file) * 255))
  unlink(file)

  # On a 4:2:0 file the blind default denoises each RGB channel at its own
  # level, well above the opponent road that took those levels for
  # independent; elsewhere the default road is the opponent one, unchanged.
  x <- halved$pixels
  default <- denoise_image(x, progress = FALSE)
  expect_identical(default, denoise_image(x, noise_level(x), colour = "rgb", progress = FALSE))
  opponent <- denoise_image(x, colour = "opponent", progress = FALSE)
  expect_gt(psnr(default, photo$clean), psnr(opponent, photo$clean) + 1)
  # The non-local method takes the levels 1.15 times higher there.
  set.seed(33)
  blind <- denoise_image(x, method = "nonlocal", progress = FALSE)
  set.seed(33)
  expect_identical(blind, denoise_image(x, 1.15 * noise_level(x), "nonlocal", colour = "rgb",
                                        progress = FALSE))
  for (img in list(full$pixels, photo$noisy, halved$pixels[-1, -1, ]))
    expect_identical(denoise_image(img, progress = FALSE),
                     denoise_image(img, colour = "opponent", progress = FALSE))
  # A magick image is read through its pixels the same way; a given sigma or
  # colour keeps the road asked for.
  from_magick <- denoise_image(halved$magick, progress = FALSE)
  expect_identical(as.integer(magick::image_data(from_magick, "rgb")),
                   as.integer(magick::image_data(denoise_image(
                     halved$magick, noise_level(x), colour = "rgb", progress = FALSE), "rgb")))
  expect_identical(denoise_image(x, 20, progress = FALSE),
                   denoise_image(x, 20, colour = "opponent", progress = FALSE))
})
