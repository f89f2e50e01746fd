# A job cut into parts solved by other R processes (future's multisession
# plan, two workers) gives the codes of one process, bound in signal order.
test_that("chunks under a multisession plan give the single-process codes", {
  skip_if_not_installed("future.apply")
  p <- api_problem(n = 12L, K = 20L, M = 23L)
  X <- p$X
  D <- p$D
  colnames(X) <- paste0("s", seq_len(ncol(X)))
  weights <- matrix(seq(0.5, 2, length.out = 20 * 23), 20)
  mask <- matrix(c(TRUE, FALSE, TRUE), nrow(X), ncol(X))
  noisy <- TARVO::camera[1:40, 1:40] +
    matrix(rnorm(1600, sd = 20), 40)
  jobs <- list(
    omp = function(chunks) omp(X, D, L = rep(1:4, length.out = 23),
                               eps = 0.01, path = TRUE, chunks = chunks),
    lasso = function(chunks) lasso(X, D, lambda = 0.05, path = TRUE,
                                   chunks = chunks),
    refit = function(chunks) lasso(X, D, max_l1 = 2, refit = TRUE,
                                   chunks = chunks),
    gram = function(chunks) lasso_gram(crossprod(D), crossprod(D, X),
                                       colSums(X^2), max_rss = 0.5,
                                       chunks = chunks),
    masked = function(chunks) lasso_masked(X, D, mask, lambda = 0.05,
                                           chunks = chunks),
    weighted = function(chunks) lasso_weighted(X, D, weights, lambda = 0.05,
                                               chunks = chunks),
    denoise = function(chunks) denoise_image(noisy, 20, step = 2,
                                             progress = FALSE,
                                             chunks = chunks))
  alone <- lapply(jobs, function(job) job(NULL))
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  for (name in names(jobs)) {
    expect_identical(jobs[[name]](3), alone[[name]], label = name)
  }
  expect_error(omp(X, D, L = 2, chunks = 0), "'chunks'")
})
