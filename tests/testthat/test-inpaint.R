# A small photograph with pixels missing at random and a smooth image, the
# fixtures of every test below.
fixture <- function() {
  set.seed(3)
  clean <- camera[380:427, 300:339] + 0
  missing <- matrix(runif(length(clean)) < 0.4, nrow(clean))
  holed <- clean
  holed[missing] <- NA
  list(clean = clean, missing = missing, holed = holed)
}

# The biharmonic fill written from its definition: the 5-point Laplacian
# with reflecting edges as a dense matrix, the squared norm of L u minimised
# over the missing pixels by least squares.
dense_biharmonic <- function(img, missing) {
  nr <- nrow(img)
  nc <- ncol(img)
  N <- nr * nc
  L <- matrix(0, N, N)
  at <- function(i, j) i + (j - 1) * nr
  for (j in seq_len(nc)) for (i in seq_len(nr)) {
    for (d in list(c(-1, 0), c(1, 0), c(0, -1), c(0, 1))) {
      a <- i + d[1]
      b <- j + d[2]
      if (a >= 1 && a <= nr && b >= 1 && b <= nc) {
        L[at(i, j), at(a, b)] <- 1
        L[at(i, j), at(i, j)] <- L[at(i, j), at(i, j)] - 1
      }
    }
  }
  u <- which(missing)
  out <- img
  out[u] <- qr.solve(L[, u], -L[, -u] %*% img[-u])
  out
}

test_that("the first fill is the biharmonic one and the known pixels are kept", {
  set.seed(1)
  img <- matrix(runif(7 * 6, 0, 255), 7)
  missing <- matrix(FALSE, 7, 6)
  missing[c(2, 9, 10, 17, 24, 30, 41)] <- TRUE
  holed <- img
  holed[missing] <- NA
  # check = FALSE and no rounds: the fill alone, not clipped (the fill of
  # these pixels stays in the range of the known ones).
  fill <- inpaint_image(holed, rounds = 0, size = 2, step = 1, check = FALSE)
  expect_equal(fill, dense_biharmonic(img, missing), tolerance = 1e-10)
  f <- fixture()
  out <- inpaint_image(f$holed, rounds = 4)
  expect_identical(out[!f$missing], f$clean[!f$missing])
  expect_true(all(is.finite(out)))
  # The rounds do better than the fill on a photograph.
  first <- inpaint_image(f$holed, rounds = 0)
  expect_gt(psnr(out, f$clean), psnr(first, f$clean) + 0.2)
})

test_that("a round skips the patches with no missing pixel and changes nothing by it", {
  f <- fixture()
  img <- inpaint_image(f$holed, rounds = 0)
  D <- kronecker(TARVO:::dct_basis(8), TARVO:::dct_basis(8))
  G <- crossprod(D)
  # Missing pixels in one corner only: most patches hold none.
  corner <- matrix(FALSE, nrow(img), ncol(img))
  corner[3:9, 30:36] <- TRUE
  round <- function(missing, gram) .Call(TARVO:::`_TARVO_inpaintRound`, img,
                                         missing, D, gram, 8L, 8L, 2L, 64 * 9, 2L)
  full <- round(NULL, G)
  part <- round(corner, G)
  expect_identical(part[corner], full[corner])
  expect_identical(part[!corner], img[!corner])
  # The pursuit over the orthonormal basis is OMP's: a Gram matrix nudged
  # off the identity takes the general pursuit.
  nudged <- G + 1e-9 * (row(G) != col(G))
  expect_equal(round(corner, nudged), part, tolerance = 1e-7)
})

test_that("the image is the same for any number of threads", {
  f <- fixture()
  one <- inpaint_image(f$holed, rounds = 6, threads = 1)
  expect_identical(inpaint_image(f$holed, rounds = 6, threads = 3), one)
  expect_identical(inpaint_image(f$holed, rounds = 6, check = TRUE, threads = 3),
                   inpaint_image(f$holed, rounds = 6, check = TRUE, threads = 1))
})

test_that("the check keeps the biharmonic fill on a smooth image", {
  set.seed(2)
  smooth <- outer(1:64, 1:64, function(i, j) 120 + 50 * sin(i / 9) * cos(j / 11))
  missing <- matrix(runif(64^2) < 0.6, 64)
  holed <- smooth
  holed[missing] <- NA
  fill <- inpaint_image(holed, rounds = 0)
  rounds <- inpaint_image(holed, rounds = 8, check = FALSE)
  checked <- inpaint_image(holed, rounds = 8)
  expect_lt(psnr(rounds, smooth), psnr(fill, smooth))
  expect_gte(psnr(checked, smooth), psnr(fill, smooth))
  expect_gte(psnr(inpaint_image(holed, rounds = 8, check = TRUE), smooth),
             psnr(fill, smooth))
})

test_that("masks, colour channels and alpha", {
  f <- fixture()
  # A mask is the other spelling of NA; values under it are not read.
  expect_identical(inpaint_image(f$clean, f$missing, rounds = 2),
                   inpaint_image(f$holed, rounds = 2))
  # A grey image stored in colour is filled once, in every channel.
  grey <- inpaint_image(f$holed, rounds = 2)
  rgb <- inpaint_image(array(f$holed, c(dim(f$holed), 3)), rounds = 2)
  expect_identical(rgb, array(grey, dim(rgb)))
  # One mask per channel; alpha comes back untouched, NA and all.
  rgba <- array(runif(length(f$clean) * 4, 0, 1), c(dim(f$clean), 4))
  rgba[, , 4][1:5] <- NA
  masks <- array(runif(length(f$clean) * 3) < 0.3, c(dim(f$clean), 3))
  out <- inpaint_image(rgba, masks, rounds = 2)
  expect_identical(dim(out), dim(rgba))
  expect_identical(out[, , 4], rgba[, , 4])
  for (k in 1:3) {
    expect_identical(out[, , k][!masks[, , k]], rgba[, , k][!masks[, , k]])
    # 0-1 values stay within the range of the known ones.
    expect_true(all(out[, , k] >= 0 & out[, , k] <= 1))
  }
  # Grey with alpha, and packed pixels with a mask, as R's image readers
  # give them.
  ga <- array(c(f$holed, rep(0.5, length(f$holed))), c(dim(f$holed), 2))
  out <- inpaint_image(ga, rounds = 2)
  expect_identical(out[, , 1], grey)
  expect_identical(out[, , 2], ga[, , 2])
  bytes <- t(round(f$clean))
  packed <- structure(as.integer(bytes + 256 * bytes + 65536 * bytes - 2^24),
                      dim = rev(dim(bytes)), class = "nativeRaster",
                      channels = 4L)
  out <- inpaint_image(packed, f$missing, rounds = 2)
  expect_s3_class(out, "nativeRaster")
  unpacked <- t(matrix(bitwAnd(unclass(out), 255L), ncol(f$clean)))
  expect_identical(unpacked[!f$missing], as.integer(round(f$clean))[!f$missing])
  expect_lte(max(abs(unpacked - grey)), 0.5)
})

test_that("nothing missing: the image, or its denoising when sigma > 0", {
  f <- fixture()
  expect_identical(inpaint_image(f$clean), f$clean)
  set.seed(4)
  noisy <- f$clean + rnorm(length(f$clean), sd = 15)
  out <- inpaint_image(noisy, sigma = 15)
  expect_gt(psnr(out, f$clean), psnr(noisy, f$clean) + 1)
  # Missing pixels and noise: every pixel is estimated.
  noisy[f$missing] <- NA
  out <- inpaint_image(noisy, sigma = 15, rounds = 4)
  expect_true(all(is.finite(out)))
  expect_false(identical(out[!f$missing], noisy[!f$missing]))
})

test_that("bad calls give clear errors", {
  f <- fixture()
  all_missing <- f$holed
  all_missing[] <- NA
  colour_missing <- array(f$clean, c(dim(f$clean), 3))
  colour_missing[, , 2] <- NA
  cases <- list(
    list(list(all_missing), "'img' has no known pixel"),
    list(list(colour_missing), "no known pixel in channel 2"),
    list(list(f$clean, f$missing[-1, ]), "'mask' must be 48 x 40"),
    list(list(f$clean, array(FALSE, c(48, 40, 2))), "'mask' must be 48 x 40"),
    list(list(f$clean, f$missing + 0), "'mask' must be a logical"),
    list(list(f$clean, replace(f$missing, 1, NA)), "'mask' must not contain NA"),
    list(list(letters), "'img' must be a numeric matrix"),
    list(list(array(0, c(4, 4, 5))), "1 to 4 channels"),
    list(list(replace(f$clean, 1, Inf)), "infinite"),
    list(list(f$holed, sigma = -1), "'sigma' must be at least 0"),
    list(list(f$holed, step = 9), "'step' \\(9\\) must be at most"),
    list(list(f$holed, size = 60), "do not fit"),
    list(list(f$holed, check = NA), "'check' must be TRUE or FALSE"),
    list(list(f$holed, levels = 3), "'levels' must be 2 numbers"),
    list(list(f$holed, round = 3), "unused arguments"))
  for (case in cases)
    expect_error(do.call(inpaint_image, case[[1]]), case[[2]], label = case[[2]])
})

test_that("the native round refuses what it cannot honour", {
  f <- fixture()
  D <- dct_dictionary(4, 36)
  G <- crossprod(D)
  good <- .Call("_TARVO_inpaintRound", f$clean, f$missing, D, G, 4L, 4L, 2L,
                1, 1L, PACKAGE = "TARVO")
  expect_identical(dim(good), dim(f$clean))
  cases <- list(
    # An identity Gram matrix would send non-orthonormal atoms down the
    # orthonormal pursuit.
    list(list(`4` = diag(36)), "'gram' is not D'D of the atoms 'D' given"),
    list(list(`5` = 4.5), "'a' must be a whole number, not 4.5"),
    list(list(`7` = 1.5), "'step' must be a whole number"),
    list(list(`2` = f$missing[-1, ]), "'missing' must be 48 x 40"),
    list(list(`8` = -1), "'eps' must be a finite number >= 0"))
  for (case in cases) {
    args <- list(f$clean, f$missing, D, G, 4L, 4L, 2L, 1, 1L)
    for (k in names(case[[1]])) args[[as.integer(k)]] <- case[[1]][[k]]
    expect_error(do.call(.Call, c("_TARVO_inpaintRound", args, PACKAGE = "TARVO")),
                 case[[2]], fixed = TRUE, label = case[[2]])
  }
})
