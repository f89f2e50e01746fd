test_that("the SCAD functions take lambda and a by name in one order", {
  set.seed(3)
  Y <- matrix(rnorm(30, sd = 3), 6)
  # lambda and a chosen so that swapping them changes every result.
  lambda <- 0.8
  a <- 3.2
  plain <- sum(log(1 + colSums(scad_penalty(Y, lambda, a))))  # helper's definition
  expect_equal(TARVO::scad_penalty(Y, lambda = lambda, a = a), plain, tolerance = 1e-14)
  expect_identical(TARVO::scad_penalty(Y[, 1], lambda, a),
                   TARVO::scad_penalty(Y[, 1, drop = FALSE], lambda, a))
  fit <- scad_denoise(Y, lambda = lambda, a = a, weight = 2)
  expect_identical(fit, .Call("_TARVO_D2optim_mat", Y, lambda, a, 2, PACKAGE = "TARVO"))
  expect_identical(scad_denoise(Y[, 2], lambda, a, 2), fit[, 2])
})

test_that("patches of rectangular size and any step rebuild the image", {
  img <- matrix(as.numeric(1:63), 7, 9)
  for (case in list(list(size = 2, step = 1), list(size = c(3, 2), step = 2),
                    list(size = c(1, 4), step = 3))) {
    P <- image_patches(img, case$size, case$step)
    size <- rep_len(case$size, 2)
    expect_identical(nrow(P), as.integer(prod(size)))
    # The first patch is the top-left corner, stored column by column.
    expect_identical(P[, 1], as.vector(img[seq_len(size[1]), seq_len(size[2])]))
    back <- image_from_patches(P, dim(img), case$size, case$step)
    covered <- !is.nan(back)
    expect_identical(back[covered], img[covered])
  }
  # Step 2 with 2 x 2 patches misses the last row and column of 7 x 9.
  back <- image_from_patches(image_patches(img, 2, 2), dim(img), 2, 2)
  expect_identical(which(is.nan(back[, 1])), 7L)
})

test_that("dct_dictionary has unit atoms, the DCT basis when complete, and one DC atom", {
  D <- dct_dictionary(8, 256)
  expect_identical(dim(D), c(64L, 256L))
  expect_equal(colSums(D^2), rep(1, 256), tolerance = 1e-12)
  expect_equal(colMeans(D)[-1], rep(0, 255), tolerance = 1e-12)
  B <- dct_dictionary(c(4, 2), 16)
  expect_identical(dim(B), c(8L, 16L))
  expect_equal(crossprod(dct_dictionary(4, 16)), diag(16), tolerance = 1e-12)
})

test_that("psnr follows its definition", {
  x <- matrix(c(0, 10, 20, 30), 2)
  expect_equal(psnr(x + 5, x), 10 * log10(255^2 / 25))
  expect_equal(psnr(x + c(1, -1), x, peak = 1), 0)
  expect_identical(psnr(x, x), Inf)
})

test_that("both denoisers improve a small noisy image and cover every pixel", {
  set.seed(11)
  # 48 x 51: with step 3 the last row and column come from the extra patches.
  clean <- camera[161:208, 201:251] + 0
  noisy <- clean + rnorm(length(clean), sd = 20)
  before <- psnr(noisy, clean)
  for (method in c("omp", "scad")) for (step in c(1, 3)) {
    out <- denoise_image(noisy, sigma = 20, method = method, step = step,
                         progress = FALSE, threads = 2)
    label <- sprintf("%s, step %d", method, step)
    expect_identical(dim(out), dim(noisy))
    expect_true(all(is.finite(out)), label = label)
    expect_gt(psnr(out, clean), before + 3, label = label)
  }
  # Chunks give the result of one pass.
  chunk <- get("chunk_patches", asNamespace("TARVO"))
  whole <- denoise_image(noisy, 20, step = 2, progress = FALSE)
  assignInNamespace("chunk_patches", 50L, "TARVO")
  on.exit(assignInNamespace("chunk_patches", chunk, "TARVO"))
  expect_equal(denoise_image(noisy, 20, step = 2, progress = FALSE), whole,
               tolerance = 1e-12)
})

# The OMP method as plain R: every patch cut by image_patches(), centred,
# coded by omp(), rebuilt and laid back by image_from_patches(). For
# geometries whose patches reach the bottom and right edges.
reference_omp_denoise <- function(img, sigma, size, step, D) {
  size <- rep_len(size, 2)
  n <- prod(size)
  D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
  P <- image_patches(img, size, step)
  mu <- colMeans(P)
  codes <- omp(P - rep(mu, each = n), D, eps = n * (1.15 * sigma)^2)
  image_from_patches(as.matrix(D %*% codes) + rep(mu, each = n), dim(img),
                     size, step)
}

test_that("the native OMP pass gives the plain-R pipeline's image", {
  set.seed(21)
  img <- camera[101:140, 301:340] + rnorm(1600, sd = 20)
  cases <- list(
    list(size = 8, step = 1, D = dct_dictionary(8, 256)),
    list(size = c(6, 8), step = 2, D = dct_dictionary(c(6, 8), 144)),
    # A dictionary of the user's own, not of unit norm.
    list(size = 4, step = 2, D = matrix(rnorm(16 * 40), 16) * 3))
  for (case in cases) {
    label <- sprintf("%s patches every %d", paste(case$size, collapse = " x "), case$step)
    ours <- denoise_image(img, 20, size = case$size, step = case$step,
                          dictionary = case$D, progress = FALSE)
    expect_equal(ours, reference_omp_denoise(img, 20, case$size, case$step, case$D),
                 tolerance = 1e-10, label = label)
  }
  # A dictionary too large for D'D: the Gram columns are computed as needed.
  limit <- get("gram_atoms", asNamespace("TARVO"))
  assignInNamespace("gram_atoms", 10L, "TARVO")
  on.exit(assignInNamespace("gram_atoms", limit, "TARVO"))
  expect_equal(denoise_image(img, 20, size = 4, step = 2, dictionary = case$D,
                             progress = FALSE),
               ours, tolerance = 1e-10)
})

test_that("the OMP method gives the same bits for 1 and 2 threads, in any bands", {
  set.seed(22)
  # 45 x 50 with step 3: extra patches on the bottom and right edges.
  img <- camera[201:245, 101:150] + rnorm(45 * 50, sd = 15)
  chunk <- get("chunk_patches", asNamespace("TARVO"))
  on.exit(assignInNamespace("chunk_patches", chunk, "TARVO"))
  for (per_band in c(chunk, 70L)) {
    assignInNamespace("chunk_patches", per_band, "TARVO")
    for (step in c(1, 3)) {
      one <- denoise_image(img, 15, step = step, progress = FALSE, threads = 1)
      expect_identical(denoise_image(img, 15, step = step, progress = FALSE,
                                     threads = 2), one,
                       label = sprintf("step %d, %d patches a band", step, per_band))
    }
  }
})

test_that("odd patch shapes, long steps and the demo's file", {
  set.seed(23)
  img <- matrix(runif(16 * 18) * 255, 16)
  missing_dir <- file.path(tempfile("no-such-dir"), "x.png")
  errors <- list(
    list(quote(dct_dictionary(c(1, 8), 64)),
         "patches of 1 x 8 pixels ('size') have no cosine atom but the constant"),
    list(quote(dct_dictionary(1, 4)), "have no cosine atom but the constant"),
    list(quote(denoise_image(img, 10, size = c(4, 1), progress = FALSE)),
         "the default dictionary needs patches of at least 2 x 2 pixels, not 4 x 1"),
    list(quote(denoise_image(matrix(runif(900) * 255, 30), 10, size = 8, step = 9)),
         "'step' (9) must be at most the shorter side of the 8 x 8 patches"),
    list(quote(denoise_image(img, 10, "scad", size = c(2, 8), step = 3)),
         "'step' (3) must be at most the shorter side of the 2 x 8 patches"),
    list(quote(denoise_demo(file = missing_dir, img = img)),
         "'file' cannot be written: the directory"))
  for (case in errors) {
    # Nothing is printed: the file is refused before any denoising.
    expect_silent(expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                               label = deparse(case[[1]])))
  }
  # Thin dictionaries that exist have finite unit atoms.
  for (case in list(list(c(1, 8), 1), list(c(2, 8), 64), list(c(3, 2), 25))) {
    D <- dct_dictionary(case[[1]], case[[2]])
    expect_equal(colSums(D^2), rep(1, case[[2]]), tolerance = 1e-12)
  }
  # With almost no noise the SCAD fit keeps every coefficient: any patch
  # shape gives the image back, through an orthonormal basis.
  for (size in list(c(2, 8), c(2, 7), c(1, 4), c(3, 1), 1, 5)) {
    out <- denoise_image(img, 1e-3, "scad", size = size, progress = FALSE)
    expect_lt(max(abs(out - img)), 1e-3, label = paste(size, collapse = " x "))
  }
  # Thin patches with a dictionary of the user's own.
  out <- denoise_image(img, 1e-3, size = c(1, 4), dictionary = diag(4),
                       progress = FALSE)
  expect_equal(out, img, tolerance = 1e-12)
})

test_that("denoise_demo prints the PSNR of each image and writes its PNG", {
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  set.seed(5)
  out <- NULL
  printed <- capture.output(
    out <- denoise_demo(sigma = 25, file = file, img = camera[1:40, 1:48],
                        step = 2, progress = FALSE))
  expect_true(file.exists(file))
  expect_identical(readBin(file, "raw", 8),
                   as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))
  expect_identical(out$summary$image, c("noisy", "omp", "scad", "nonlocal"))
  expect_true(all(out$summary$psnr[2:4] > out$summary$psnr[1]))
  expect_true(any(grepl("omp +PSNR", printed)) && any(grepl("scad +PSNR", printed)))
})

test_that("the image of t img at t sigma is t times the image, at any finite scale", {
  set.seed(42)
  noisy <- camera[201:232, 201:232] + rnorm(32 * 32, sd = 20)
  colour <- astronaut[161:184, 201:220, ] + rnorm(24 * 20 * 3, sd = 20)
  cases <- list(
    list(img = noisy, method = "omp"), list(img = noisy, method = "scad"),
    list(img = colour, method = "omp"))
  for (case in cases) {
    base <- denoise_image(case$img, 20, case$method, size = 4, step = 2,
                          dictionary = if (case$method == "omp") dct_dictionary(4, 16),
                          progress = FALSE, clip = FALSE)
    for (t in c(2^500, 1e160, 1e-200)) {
      out <- denoise_image(case$img * t, 20 * t, case$method, size = 4, step = 2,
                           dictionary = if (case$method == "omp") dct_dictionary(4, 16),
                           progress = FALSE, clip = FALSE)
      label <- sprintf("%s, %d-d, at %g", case$method, length(dim(case$img)), t)
      if (t == 2^500) expect_identical(out / t, base, label = label)
      else expect_equal(out / t, base, tolerance = 1e-8, label = label)
    }
  }
  # A noise level far above the image is refused as on the wrong scale;
  # near half its range every patch becomes its mean.
  expect_error(denoise_image(noisy, 1e200, size = 4, step = 4, progress = FALSE),
               "'sigma' (1e+200) is larger than half the range of 'img' (-23.3 to 133, the range of its values)",
               fixed = TRUE)
  flat <- denoise_image(noisy, 75, size = 4, step = 4, progress = FALSE)
  means <- kronecker(matrix(colMeans(image_patches(noisy, 4, 4)), 8), matrix(1, 4, 4))
  expect_equal(flat, means, tolerance = 1e-12)
})
