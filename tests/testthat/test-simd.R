# The hot kernels run on the widest instruction-set path the processor
# offers. Every path the machine supports gives results that do not depend
# on the thread count; the SSE2 path gives the plain path's bits and the
# wider ones (which fuse multiply and add) the same to rounding.

test_that("simd_info() reports the path in use among those the processor runs", {
  info <- simd_info()
  expect_named(info, c("path", "supported", "requested", "honoured"))
  expect_identical(names(info$supported), c("plain", "sse2", "avx2", "avx512"))
  expect_true(all(info$supported[c("plain", "sse2")]))
  expect_true(info$supported[[info$path]])
  expect_error(TARVO:::simd_use("neon"), "'neon' is not one of the path names")
})

test_that("every supported path agrees with the plain path at any thread count", {
  old <- simd_info()$path
  on.exit(TARVO:::simd_use(old), add = TRUE)
  set.seed(5)
  n <- 36L
  K <- 70L  # leaves remainders of every vector width
  M <- 130L
  D <- matrix(rnorm(n * K), n)
  D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
  A <- matrix(0, K, M)
  for (i in seq_len(M)) A[sample(K, 6), i] <- rnorm(6)
  X <- D %*% A + 0.05 * matrix(rnorm(n * M), n)
  mask <- matrix(runif(n * M) > 0.2, n)
  W <- matrix(runif(K * M, 0.5, 2), K)
  img <- camera[1:40, 1:40] + rnorm(1600, sd = 20)
  cases <- list(
    omp = function(t) omp(X, D, L = 6, threads = t),
    omp_eps = function(t) omp(X, D, eps = 0.2, threads = t),
    inverse = function(t) lasso(X, D, lambda = 0.1, threads = t),
    cholesky = function(t) lasso(X, D, lambda = 0.1, solver = "cholesky", threads = t),
    masked = function(t) lasso_masked(X, D, mask, lambda = 0.1, threads = t),
    weighted = function(t) lasso_weighted(X, D, W, lambda = 0.1, threads = t),
    denoise = function(t) denoise_image(img, 20, size = 6, threads = t, progress = FALSE))
  run_all <- function(path) {
    TARVO:::simd_use(path)
    lapply(cases, function(run) list(run(1L), run(3L)))
  }
  plain <- run_all("plain")
  for (path in setdiff(names(which(simd_info()$supported)), "plain")) {
    got <- run_all(path)
    for (name in names(cases)) {
      label <- paste(path, name)
      expect_identical(got[[name]][[2]], got[[name]][[1]], label = paste(label, "3 threads"))
      if (path == "sse2")
        expect_identical(got[[name]][[1]], plain[[name]][[1]], label = label)
      else
        # Fused rounding: about 1e-16 to 1e-15 relative on these data,
        # a few units in the last place grown by the solves that follow.
        expect_equal(got[[name]][[1]], plain[[name]][[1]], tolerance = 1e-13, label = label)
    }
  }
})

test_that("TARVO_SIMD chooses the path at load, and an unknown one warns", {
  lib <- dirname(system.file(package = "TARVO"))
  probe <- function(value) {
    code <- sprintf("library(TARVO, lib.loc = %s); cat(simd_info()$path)", deparse(lib))
    suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                             env = paste0("TARVO_SIMD=", shQuote(value)), stdout = TRUE, stderr = TRUE))
  }
  expect_identical(probe("sse2"), "sse2")
  # Case and spaces around the name do not matter.
  expect_identical(probe(" SSE2 "), "sse2")
  out <- probe("bogus")
  expect_match(paste(out, collapse = "\n"),
               "TARVO_SIMD asks for 'bogus', which is not one of the path names plain, sse2, avx2, avx512 (case and spaces around the name do not matter)",
               fixed = TRUE)
  expect_match(out[length(out)], simd_info()$path, fixed = TRUE)
  # A path name the processor cannot run is told apart from an unknown name.
  beyond <- names(which(!simd_info()$supported))
  if (length(beyond))
    expect_match(paste(probe(toupper(beyond[1])), collapse = "\n"),
                 sprintf("asks for '%s', which is not one this processor can run (it runs ", toupper(beyond[1])),
                 fixed = TRUE)
})
