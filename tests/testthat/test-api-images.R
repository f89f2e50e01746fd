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
  expect_identical(out$summary$image, c("noisy", "omp", "scad"))
  expect_true(all(out$summary$psnr[2:3] > out$summary$psnr[1]))
  expect_true(any(grepl("omp +PSNR", printed)) && any(grepl("scad +PSNR", printed)))
})
