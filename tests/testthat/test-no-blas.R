# No solver or image call reaches R's BLAS: every product on their way (the
# dictionary's D'D, the correlations, the signals' norms, the transforms of
# the R layer) is formed by the package's own kernels, so a threaded BLAS
# never wakes and results do not depend on the BLAS R runs on.

test_that("the package's products sum each entry in order, as the reference BLAS does", {
  # An R loop over the inner dimension is that order exactly.
  ordered <- function(A, B) {
    out <- matrix(0, nrow(A), ncol(B))
    for (i in seq_len(nrow(A))) for (j in seq_len(ncol(B))) {
      s <- 0
      for (l in seq_len(ncol(A))) s <- s + A[i, l] * B[l, j]
      out[i, j] <- s
    }
    out
  }
  set.seed(7)
  # 70 atoms span two transposed blocks; odd sizes leave loop remainders.
  for (shape in list(c(n = 13, K = 70, M = 5), c(n = 1, K = 3, M = 2),
                     c(n = 9, K = 1, M = 1), c(n = 0, K = 4, M = 3))) {
    D <- matrix(rnorm(shape[["n"]] * shape[["K"]]), shape[["n"]])
    X <- matrix(rnorm(shape[["n"]] * shape[["M"]]), shape[["n"]])
    label <- paste(shape, collapse = " x ")
    expect_identical(TARVO:::native_crossprod(D, X), ordered(t(D), X), label = label)
    G <- TARVO:::native_crossprod(D)
    expect_identical(G, ordered(t(D), D), label = label)
    expect_identical(G, t(G), label = label)
    expect_identical(TARVO:::native_prod(t(D), X), ordered(t(D), X), label = label)
  }
  expect_error(TARVO:::native_crossprod(matrix(1, 2, 2), matrix(1, 3, 1)), "3-row")
  expect_error(TARVO:::native_prod(matrix(1, 2, 2), 1:2), "double matrix")
})

no_blas_child <- function(lib, stub, out) {
  dyn.load(stub)
  library(TARVO, lib.loc = lib)
  counted <- function(run) {
    .C("blas_counts_reset")
    run()
    sum(.C("blas_counts", counts = integer(22))$counts)
  }
  set.seed(1)
  n <- 16L
  K <- 40L
  D <- matrix(rnorm(n * K), n)
  D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
  X <- matrix(rnorm(n * 120), n)
  Q <- crossprod(D)
  q <- crossprod(D, X)
  mask <- matrix(runif(length(X)) > 0.2, n)
  W <- matrix(runif(K * ncol(X), 0.5, 2), K)
  grey <- matrix(runif(24 * 24) * 255, 24)
  colour <- array(runif(16 * 16 * 3) * 255, c(16, 16, 3))
  cases <- list(
    control = function() crossprod(D),
    omp = function() omp(X, D, L = 4),
    omp_eps = function() omp(X, D, eps = 0.5),
    omp_path = function() omp(X[, 1:3], D, L = 4, path = TRUE),
    somp = function() somp(X, D, groups = rep(1:30, 4), L = 4),
    somp_eps = function() somp(X, D * 2, groups = rep(1:30, 4), eps = 0.5),
    lasso = function() lasso(X, D, lambda = 0.2),
    cholesky = function() lasso(X, D, lambda = 0.2, solver = "cholesky"),
    refit = function() lasso(X, D, lambda = 0.2, refit = TRUE),
    max_rss = function() lasso(X, D, max_rss = 2),
    gram = function() lasso_gram(Q, q, colSums(X^2), lambda = 0.2),
    masked = function() lasso_masked(X, D, mask, lambda = 0.2),
    weighted = function() lasso_weighted(X, D, W, lambda = 0.2),
    levels = function() lasso(X, D, levels = c(0.5, 0.2)),
    levels_masked = function() lasso_masked(X, D, mask, levels = c(0.5, 0.2)),
    denoise = function() denoise_image(grey, 20, size = 4, progress = FALSE),
    colour = function() denoise_image(colour, 20, size = 4, progress = FALSE),
    nonlocal = function() denoise_image(grey, 20, method = "nonlocal", size = 4,
                                        progress = FALSE),
    noise = function() noise_level(grey, step = 1),
    inpaint = function() inpaint_image(replace(grey, seq(1, 576, 3), NA),
                                       size = 4, rounds = 3, progress = FALSE),
    learn = function() learn_dictionary(X, atoms = 20, L = 3, iterations = 2,
                                        progress = FALSE),
    online = function() learn_dictionary(X, atoms = 20, method = "online",
                                         lambda = 0.2, iterations = 5,
                                         batch_size = 20, progress = FALSE))
  saveRDS(vapply(cases, counted, 0), out)
}

test_that("no solver, image or learning call reaches R's BLAS", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_not(R.version$arch %in% c("x86_64", "aarch64"))
  dir <- tempfile("blas-count")
  dir.create(dir)
  file.copy(test_path("blas-count.c"), dir)
  old <- setwd(dir)
  suppressWarnings(system2(file.path(R.home("bin"), "R"),
                           c("CMD", "SHLIB", "-o", "blas-count.so", "blas-count.c", "-ldl"),
                           stdout = FALSE, stderr = FALSE))
  setwd(old)
  stub <- file.path(dir, "blas-count.so")
  skip_if_not(file.exists(stub), "no C compiler to build the counting BLAS")
  lib <- dirname(system.file(package = "TARVO"))
  out <- tempfile(fileext = ".rds")
  script <- child_script(no_blas_child, lib, stub, out)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                    env = paste0("LD_PRELOAD=", stub), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  calls <- readRDS(out)
  # The stand-in sees R's own products (the control), so a case missing
  # below made no call.
  expect_identical(names(calls)[calls > 0], "control")
})
