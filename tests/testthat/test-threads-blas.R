# The solvers' threads never call R's BLAS, so the codes are the same bits
# for any thread count whatever BLAS R runs on, including builds that are
# not safe to call from several threads (OpenBLAS compiled without locking)
# and builds that lock. Each build is preloaded into a child R process, with
# its libopenblas.so.0 first so that the machine's default OpenBLAS cannot
# be picked up instead.
blas_identity_child <- function(lib, build, out) {
  library(TARVO, lib.loc = lib)
  maps <- readLines("/proc/self/maps")
  loaded <- any(grepl(build, maps, fixed = TRUE))
  set.seed(20261221)
  n <- 64L
  K <- 256L
  M <- 3000L
  D <- matrix(rnorm(n * K), n)
  D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
  A <- matrix(0, K, M)
  for (i in seq_len(M)) A[sample(K, 20), i] <- rnorm(20)
  X <- D %*% A + 0.1 * matrix(rnorm(n * M), n)
  small <- X[, 1:600]
  mask <- matrix(runif(n * 600) > 0.2, n)
  W <- matrix(runif(K * 600, 0.5, 2), K)
  img <- matrix(runif(48 * 48) * 255, 48)
  cases <- list(
    omp_L = function(t) omp(X, D, L = 10, threads = t),
    omp_eps = function(t) omp(X, D, eps = 0.5, threads = t),
    omp_path = function(t) omp(small, D, L = 10, path = TRUE, threads = t),
    somp = function(t) somp(X, D, groups = seq_len(M) %% 500, L = 10,
                            eps = 0.5, threads = t),
    inverse = function(t) lasso(X, D, lambda = 0.5, threads = t),
    cholesky = function(t) lasso(X, D, lambda = 0.5, solver = "cholesky", threads = t),
    refit = function(t) lasso(X, D, lambda = 0.5, refit = TRUE, threads = t),
    max_l1 = function(t) lasso(X, D, max_l1 = 3, solver = "cholesky", threads = t),
    max_rss = function(t) lasso(small, D, max_rss = 2, threads = t),
    positive = function(t) lasso(small, D, lambda = 0.3, positive = TRUE,
                                 solver = "cholesky", threads = t),
    path = function(t) lasso(small, D, lambda = 0.5, path = TRUE,
                             solver = "cholesky", threads = t),
    gram = function(t) lasso_gram(crossprod(D), crossprod(D, small),
                                  colSums(small^2), lambda = 0.5,
                                  solver = "cholesky", threads = t),
    masked = function(t) lasso_masked(small, D, mask, lambda = 0.3, threads = t),
    weighted = function(t) lasso_weighted(small, D, W, lambda = 0.3, threads = t),
    levels = function(t) lasso(X, D, levels = c(0.9, 0.5), threads = t),
    levels_weighted = function(t) lasso_weighted(small, D, W, levels = c(0.6, 0.3),
                                                 threads = t),
    denoise = function(t) denoise_image(img, sigma = 20, size = 6, threads = t),
    nonlocal = function(t) denoise_image(img, sigma = 20, method = "nonlocal",
                                         size = 4, threads = t)
  )
  results <- lapply(cases, function(run) lapply(c(1L, 2L, 8L), run))
  saveRDS(list(loaded = loaded, results = results), out)
}

openblas_builds <- c("openblas-serial", "openblas-pthread")

test_that("every solver gives the same bits at 1, 2 and 8 threads under each OpenBLAS build", {
  skip_on_os(c("windows", "mac"))
  libdir <- "/usr/lib/x86_64-linux-gnu"
  lib <- dirname(system.file(package = "TARVO"))
  for (build in openblas_builds) {
    dir <- file.path(libdir, build)
    libs <- file.path(dir, c("libopenblas.so.0", "libblas.so.3", "liblapack.so.3"))
    if (!all(file.exists(libs))) skip(paste("Debian's", build, "is not installed"))
    out <- tempfile(fileext = ".rds")
    script <- child_script(blas_identity_child, lib, paste0("/", build, "/"), out)
    status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                      env = c(paste0("LD_PRELOAD=", paste(libs, collapse = ":")),
                              "OPENBLAS_NUM_THREADS=1"),
                      stdout = FALSE, stderr = FALSE)
    expect_identical(status, 0L, label = build)
    got <- readRDS(out)
    expect_true(got$loaded, label = paste(build, "loaded in the child"))
    for (name in names(got$results)) {
      runs <- got$results[[name]]
      expect_identical(runs[[2]], runs[[1]], label = paste(build, name, "2 threads"))
      expect_identical(runs[[3]], runs[[1]], label = paste(build, name, "8 threads"))
    }
  }
})
