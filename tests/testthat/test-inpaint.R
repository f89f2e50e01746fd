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
  out <- inpaint_image(f$holed, rounds = 4, check = FALSE)
  expect_identical(out[!f$missing], f$clean[!f$missing])
  expect_true(all(is.finite(out)))
  # The rounds do better than the fill on a photograph.
  first <- inpaint_image(f$holed, rounds = 0)
  expect_gt(psnr(out, f$clean), psnr(first, f$clean) + 0.2)
  # Known pixels a little past the scale (within its half-level slack) are
  # kept as given by the clip, which bounds the filled ones.
  past <- f$holed
  past[which(!f$missing)[1:3]] <- c(-0.3, -0.1, 255.4)
  out <- inpaint_image(past, rounds = 0)
  expect_identical(out[!f$missing], past[!f$missing])
  expect_true(all(out[f$missing] >= 0 & out[f$missing] <= 255))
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
  expect_equal(part[corner], full[corner], tolerance = 1e-12)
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
  # The input itself, integers and all.
  expect_identical(inpaint_image(camera[1:16, 1:16]), camera[1:16, 1:16])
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
    list(list(f$clean, letters), "'mask' must be a logical or numeric"),
    list(list(f$clean, replace(f$missing + 0, 1, NA)), "'mask' must not contain NA"),
    list(list(f$clean, f$clean, grow = -1), "'grow' must be at least 0"),
    list(list(f$holed, grow = 30),
         "'mask' grown by 'grow' \\(30 pixels\\) covers the whole image: there is nothing to fill in from"),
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

# A plain-R dilation by a square of side 2 g + 1, from its definition.
dilate <- function(m, g) {
  out <- m
  for (i in seq_len(nrow(m))) for (j in seq_len(ncol(m)))
    out[i, j] <- any(m[max(1, i - g):min(nrow(m), i + g), max(1, j - g):min(ncol(m), j + g)])
  out
}

test_that("masks as users have them, and grown masks", {
  f <- fixture()
  d <- dim(f$clean)
  ref <- inpaint_image(f$clean, f$missing, rounds = 2)
  shade <- ifelse(f$missing, 0.7, 0.3)
  rgb <- array(f$clean, c(d, 3))
  rgba <- array(c(f$clean, f$clean, f$clean, rep(100, prod(d))), c(d, 4))
  # Packed pixels of grey level v, alpha 200 (a real alpha channel).
  pack <- function(v, alpha = 255) {
    v <- t(round(v))
    structure(as.integer(v + 256 * v + 65536 * v + 16777216 * alpha - 2^32),
              dim = rev(dim(v)), class = "nativeRaster", channels = 4L)
  }
  cases <- list(
    list("0/1 numbers", f$clean, f$missing + 0, ref),
    list("0-1 shades, cut at 0.5", f$clean, shade, ref),
    list("integers", f$clean, f$missing * 1L, ref),
    list("a packed mask image", f$clean, pack(255 * f$missing), ref),
    list("one layer per channel", rgb, array(f$missing, c(d, 3)), array(ref, c(d, 3))),
    list("a layer for alpha too", rgba, array(c(rep(f$missing, 3), !f$missing), c(d, 4)),
         array(c(ref, ref, ref, rep(100, prod(d))), c(d, 4))))
  for (case in cases)
    expect_identical(inpaint_image(case[[2]], case[[3]], rounds = 2), case[[4]],
                     label = case[[1]])
  # Packed pixels with a real alpha channel and a layer for it: alpha comes
  # back untouched.
  packed <- pack(f$clean, 200)
  out <- inpaint_image(packed, array(c(f$missing, f$missing, f$missing, !f$missing),
                                     c(d, 4)), rounds = 2)
  expect_s3_class(out, "nativeRaster")
  expect_identical(bitwShiftR(unclass(out), 24L), bitwShiftR(unclass(packed), 24L))
  # A mask image of another size is refused.
  expect_error(inpaint_image(f$clean, pack(matrix(0, 10, 10))), "must have the size of 'img'")
  # grow: the mask, NAs included, dilated by a square.
  spots <- matrix(FALSE, d[1], d[2])
  spots[c(5, 300, 1000, 1919)] <- TRUE
  holed <- f$clean
  holed[7, 30] <- NA
  for (g in 0:2) {
    grown <- dilate(spots | is.na(holed), g)
    expect_identical(inpaint_image(holed, spots, grow = g, rounds = 0),
                     inpaint_image(f$clean, grown, rounds = 0), label = paste("grow", g))
  }
})

test_that("the check never keeps rounds clearly worse than the fill, on any scale", {
  smooth <- outer(1:64, 1:64, function(i, j) 120 + 50 * sin(i / 9) * cos(j / 11))
  ramp <- outer(1:64, 1:64, function(i, j) i + 2 * j)
  photo <- camera[201:264, 201:264] / 255
  at_random <- function(x, share, seed) {
    set.seed(seed)
    replace(x, runif(length(x)) < share, NA)
  }
  known <- function(x, count, seed) {
    set.seed(seed)
    replace(x, -sample(length(x), count), NA)
  }
  outlier <- at_random(photo, 0.5, 1)
  outlier[which(!is.na(outlier))[1]] <- 1.01
  cases <- list(
    list("smooth, 999 known", smooth, known(smooth, 999, 2)),
    list("smooth, 1000 known", smooth, known(smooth, 1000, 2)),
    list("a ramp, 90% missing", ramp, at_random(ramp, 0.9, 3)),
    list("a photograph on 0-0.01", photo / 100, at_random(photo / 100, 0.5, 1)),
    list("a photograph, one known pixel at 1.01", replace(photo, which(!is.na(outlier))[1], 1.01),
         outlier),
    list("a photograph, a square hole", photo, replace(photo, outer(20:40, 20:40, function(i, j)
      i + 64 * (j - 1)), NA)),
    # Crops where the rounds had been kept 0.3-0.4 dB below the fill.
    list("blue crop, 80% missing", astronaut[129:192, 193:256, 3] / 255,
         at_random(astronaut[129:192, 193:256, 3] / 255, 0.8, 294)),
    list("camera crop, 80% missing", camera[129:192, 1:64] / 255,
         at_random(camera[129:192, 1:64] / 255, 0.8, 211)))
  for (case in cases)
    expect_gte(psnr(inpaint_image(case[[3]], check = TRUE), case[[2]], peak = 1),
               psnr(inpaint_image(case[[3]], rounds = 0), case[[2]], peak = 1) - 0.1,
               label = case[[1]])
  # The same result, scaled, whatever the scale.
  holed <- at_random(photo, 0.5, 1)
  out <- inpaint_image(holed)
  for (t in c(0.01, 2^600))
    expect_equal(inpaint_image(holed * t) / t, out, tolerance = 1e-9, label = paste("scale", t))
  # On a photograph the rounds help, and the check keeps them.
  expect_gt(psnr(out, photo, peak = 1), psnr(inpaint_image(holed, rounds = 0), photo, peak = 1) + 1)
  # Thin scratches get a small first look: over a smooth image it keeps
  # the fill, over a brick wall the rounds. Wider strokes and pixels
  # missing at random are not thin.
  scratched <- matrix(FALSE, 96, 96)
  scratched[cbind(10:90, 5:85)] <- TRUE
  scratched[40, 3:94] <- TRUE
  expect_true(TARVO:::thin_holes(scratched, 8L))
  expect_false(TARVO:::thin_holes(TARVO:::grow_mask(scratched, 1L), 8L))
  expect_false(TARVO:::thin_holes(is.na(at_random(photo, 0.3, 4)), 8L))
  waves <- outer(1:96, 1:96, function(i, j) 120 + 50 * sin(i / 9) * cos(j / 11))
  expect_identical(inpaint_image(replace(waves, scratched, NA)),
                   inpaint_image(replace(waves, scratched, NA), rounds = 0))
  wall <- brick[301:396, 301:396] + 0
  expect_gt(psnr(inpaint_image(replace(wall, scratched, NA)), wall),
            psnr(inpaint_image(replace(wall, scratched, NA), rounds = 0), wall) + 1)
})

test_that("small, sparse and extreme images are filled", {
  set.seed(5)
  x <- camera[201:232, 201:232] + 0
  sparse <- replace(x, -sample(length(x), 15), NA)
  out <- inpaint_image(sparse)
  expect_true(all(is.finite(out)))
  expect_identical(out[!is.na(sparse)], sparse[!is.na(sparse)])
  # A single row or column: the first fill, the same either way.
  row <- matrix(c(1, NA, 3, NA, 5, 6, NA, 8), 1)
  expect_identical(inpaint_image(row)[c(1, 3, 5, 6, 8)], c(1, 3, 5, 6, 8))
  expect_identical(inpaint_image(t(row)), t(inpaint_image(row)))
  expect_equal(inpaint_image(row), inpaint_image(row, rounds = 0))
  # Values past 1e153 and a huge sigma: the work is scaled, or the message is
  # about 'sigma'.
  holed <- replace(x, seq(1, length(x), by = 3), NA)
  expect_equal(inpaint_image(holed * 1e200) / 1e200, inpaint_image(holed), tolerance = 1e-9)
  huge <- tryCatch(inpaint_image(holed, sigma = 1e300), error = function(e) conditionMessage(e))
  if (is.character(huge)) expect_match(huge, "'sigma'") else expect_true(all(is.finite(huge)))
})

test_that("noisy and holed: the fill, then the denoising of the whole image", {
  set.seed(6)
  clean <- camera[301:348, 101:148] + 0
  noisy <- clean + rnorm(length(clean), sd = 20)
  noisy[runif(length(clean)) < 0.5] <- NA
  one <- inpaint_image(noisy, sigma = 20)
  two <- denoise_image(inpaint_image(noisy), sigma = 20)
  expect_gte(psnr(one, clean), psnr(two, clean) - 0.1)
})

test_that("progress declares the steps it signals", {
  skip_if_not_installed("progressr")
  count <- function(...) {
    steps <- 0
    done <- 0
    progressr::with_progress(withCallingHandlers(
      inpaint_image(..., progress = TRUE), progression = function(p) {
        if (identical(p$type, "initiate")) steps <<- steps + p$steps
        if (identical(p$type, "update")) done <<- done + p$amount
      }), handlers = progressr::handler_void(), enable = TRUE)
    c(steps, done)
  }
  x <- camera[1:40, 1:40] + 0
  holed <- replace(x, c(5:9, 500:520), NA)
  scratched <- replace(x, cbind(1:40, 1:40), NA)
  for (case in list(list(x), list(x, sigma = 5), list(holed), list(holed, rounds = 3),
                    list(holed, check = FALSE), list(scratched),
                    list(replace(x, runif(1600) < 0.5, NA))))
    expect_identical(diff(do.call(count, case)), 0, label = deparse(case[-1]))
})

# The child process of the test below: the native fill by conjugate
# gradients asked for a residual of 0, so that it runs until stopped.
fill_child <- function(lib, ready) {
  library(TARVO, lib.loc = lib)
  set.seed(1)
  img <- matrix(runif(1024^2), 1024)
  missing <- matrix(runif(1024^2) < 0.5, 1024)
  writeLines("started", ready)
  out <- tryCatch({
    .Call("_TARVO_biharmonicFill", img, missing, 0, 1e8, FALSE, PACKAGE = "TARVO")
    "finished"
  }, interrupt = function(e) "interrupted")
  small <- inpaint_image(replace(camera[1:32, 1:32] + 0, 1:40, NA), rounds = 2)
  cat(out, all(is.finite(small)), "\n")
}

test_that("Ctrl-C stops the first fill and leaves R usable", {
  skip_on_os("windows")
  lib <- dirname(system.file(package = "TARVO"))
  ready <- tempfile()
  output <- tempfile()
  pidfile <- tempfile()
  script <- child_script(fill_child, lib, ready)
  system(sprintf("%s %s > %s 2>&1 & echo $! > %s",
                 shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script),
                 shQuote(output), shQuote(pidfile)))
  pid <- as.integer(readLines(pidfile))
  deadline <- Sys.time() + 60
  while (!file.exists(ready) && Sys.time() < deadline) Sys.sleep(0.05)
  Sys.sleep(0.5)
  tools::pskill(pid, tools::SIGINT)
  while (!any(grepl("TRUE|FALSE", readLines(output, warn = FALSE))) &&
         Sys.time() < deadline + 30) Sys.sleep(0.05)
  tools::pskill(pid, tools::SIGKILL)
  lines <- trimws(readLines(output))
  expect_identical(lines[nzchar(lines)], "interrupted TRUE")
})

test_that("the native fill agrees with the factorisation and refuses bad calls", {
  set.seed(7)
  img <- camera[1:24, 1:20] + 0
  missing <- matrix(runif(24 * 20) < 0.6, 24)
  start <- replace(img, missing, 100)
  # Pixels missing at random (the diagonal's case) and a wide hole with a
  # ragged edge reaching the image's border (multigrid's), each
  # preconditioner on both.
  hole <- outer(1:24, 1:20, function(i, j) (i - 14)^2 + (j - 3)^2 < 90) |
    matrix(runif(24 * 20) < 0.1, 24)
  for (case in list(list(missing, FALSE), list(missing, TRUE), list(hole, FALSE),
                    list(hole, TRUE))) {
    m <- case[[1]]
    out <- .Call("_TARVO_biharmonicFill", replace(img, m, 100), m, 1e-12, 5000L,
                 case[[2]], PACKAGE = "TARVO")
    label <- paste("multigrid", case[[2]], "hole", identical(m, hole))
    expect_gt(out[[2]], 0, label = label)
    expect_equal(out[[1]], dense_biharmonic(img, m), tolerance = 1e-9, label = label)
    expect_identical(out[[1]][!m], img[!m], label = label)
  }
  # A hole of many unknowns takes multigrid in inpaint_image(); it agrees
  # with the factorisation.
  big <- kronecker(camera[1:160, 1:160] + 0, matrix(1, 2, 2))
  wide <- matrix(FALSE, 320, 320)
  wide[41:250, 61:230] <- TRUE
  wide[10, 10] <- TRUE
  solver <- TARVO:::biharmonic_solver(wide)
  expect_true(solver$multigrid)
  reference <- TARVO:::biharmonic_fill(big, wide, TARVO:::biharmonic_solver(wide, iterate = FALSE))
  expect_equal(inpaint_image(replace(big, wide, NA), rounds = 0), reference,
               tolerance = 1e-8)
  cases <- list(
    list(list(start, missing[-1, ], 1e-10, 10L, FALSE), "'missing' must be 24 x 20"),
    list(list(start, missing, -1, 10L, FALSE), "'tol' must be a finite number >= 0"),
    list(list(start, missing, 1e-10, -1L, FALSE), "'maxSteps' must be at least 0"),
    list(list(start, missing, 1e-10, 10L, NA), "'multigrid' must be TRUE or FALSE"),
    list(list(replace(start, 1, NA), missing, 1e-10, 10L, FALSE), "'img' must be finite"))
  for (case in cases)
    expect_error(do.call(.Call, c("_TARVO_biharmonicFill", case[[1]], PACKAGE = "TARVO")),
                 case[[2]], fixed = TRUE, label = case[[2]])
})
