# The lasso on inputs that real dictionaries produce and that sit at the
# edge of the homotopy: copies and combinations of atoms, the elastic net
# with more atoms than rows, the Gram form without the signals' norms,
# signals far from unit scale, nearly parallel atoms and tiny weights. Every
# code is checked against the optimality conditions computed here in R.

# Largest violation, relative to lambda, of the optimality conditions of
# 1/2 |x - D a|^2 + ridge/2 |a|^2 + lambda sum_k w_k |a_k| for every column:
# |g_k| <= lambda w_k off the support, g_k = lambda w_k sign(a_k) on it, with
# g the residual correlations (g_k <= lambda w_k when positive).
worst_kkt <- function(X, D, A, lambda, ridge = 0, positive = FALSE,
                      w = rep(1, ncol(D))) {
  X <- as.matrix(X)
  A <- dense(A)
  G <- crossprod(D, X - D %*% A) - ridge * A
  max(vapply(seq_len(ncol(X)), function(i) {
    g <- G[, i]
    on <- A[, i] != 0
    off <- if (positive) g[!on] - lambda * w[!on]
           else abs(g[!on]) - lambda * w[!on]
    max(0, off, abs(g[on] - lambda * w[on] * sign(A[on, i])))
  }, 0)) / lambda
}

test_that("degenerate dictionaries, the elastic net and the Gram form give optimal codes", {
  set.seed(15)
  base <- unit_atoms(16L, 40L)
  copies <- cbind(base, base[, 1:5])
  constant <- cbind(base, rep(0.25, 16), rep(0.25, 16))
  combined <- cbind(base, (base[, 1] + base[, 2]) / sqrt(sum((base[, 1] + base[, 2])^2)))
  on_first <- function(D, M, scale = 1) D[, 1:5] %*% matrix(rnorm(5 * M, sd = scale), 5)
  wide <- unit_atoms(20L, 60L)
  xw <- matrix(rnorm(20 * 4), 20)
  lambda_w <- 0.02 * max(abs(crossprod(wide, xw)))
  # Each case: the dictionary, the signals, lambda and ridge of the problem
  # the codes must solve, and the codes (name = function giving them).
  cases <- list(
    list(name = "atoms 1-5 repeated", D = copies, X = on_first(copies, 31),
         lambda = 0.05),
    list(name = "atoms 1-5 repeated, positive", D = copies,
         X = on_first(copies, 31), lambda = 0.05, positive = TRUE),
    list(name = "two copies of the constant atom", D = constant,
         X = on_first(constant, 8) + 0.5, lambda = 0.05),
    list(name = "an atom that combines two others", D = combined,
         X = on_first(combined, 8), lambda = 0.05),
    list(name = "elastic net, more atoms than rows", D = wide, X = xw,
         lambda = lambda_w, ridge = 0.1, more_than_rows = TRUE)
  )
  for (case in cases) {
    positive <- isTRUE(case$positive)
    ridge <- if (is.null(case$ridge)) 0 else case$ridge
    K <- ncol(case$D)
    codes <- list(
      inverse = lasso(case$X, case$D, lambda = case$lambda, ridge = ridge,
                      positive = positive),
      cholesky = lasso(case$X, case$D, lambda = case$lambda, ridge = ridge,
                       positive = positive, solver = "cholesky"),
      masked = lasso_masked(case$X, case$D, lambda = case$lambda,
                            ridge = ridge, positive = positive),
      weighted = lasso_weighted(case$X, case$D, rep(1, K),
                                lambda = case$lambda, positive = positive),
      # The Gram form needs no squared norms for lambda; with the same
      # ridge it gives lasso()'s codes.
      gram = lasso_gram(crossprod(case$D), crossprod(case$D, case$X),
                        lambda = case$lambda, positive = positive,
                        ridge = ridge,
                        max_atoms = if (ridge > 0) K else nrow(case$D)))
    if (ridge > 0) codes$weighted <- NULL  # no ridge there
    for (family in names(codes)) {
      label <- paste(case$name, family)
      expect_lt(worst_kkt(case$X, case$D, codes[[family]], case$lambda,
                          ridge, positive), 1e-6,
                label = label)
      if (isTRUE(case$more_than_rows))
        expect_gt(max(Matrix::colSums(codes[[family]] != 0)), nrow(case$D),
                  label = label)
    }
    expect_equal(dense(codes$gram), dense(codes$inverse), tolerance = 1e-8,
                 label = case$name)
  }
})

test_that("the refit is the least-squares fit on exactly the lasso's support", {
  # 300 random problems: sizes, three atoms plus noise, lambda a random
  # share of the largest correlation.
  set.seed(1500)
  for (t in 1:300) {
    n <- sample(c(10L, 20L, 30L, 64L), 1)
    K <- sample(c(8L, 12L, 50L, 128L), 1)
    D <- matrix(rnorm(n * K), n) / sqrt(n)
    x <- D[, sample(K, 3)] %*% rnorm(3, sd = 2) + rnorm(n, sd = 0.3)
    lambda <- runif(1, 0.02, 0.5) * max(abs(crossprod(D, x)))
    label <- sprintf("problem %d (%d x %d)", t, n, K)
    plain <- dense(lasso(x, D, lambda = lambda))[, 1]
    refit <- dense(lasso(x, D, lambda = lambda, refit = TRUE))[, 1]
    support <- which(plain != 0)
    expect_identical(which(refit != 0), support, label = label)
    expect_lt(worst_kkt(x, D, plain, lambda), 1e-8, label = label)
    if (length(support))
      expect_equal(refit[support],
                   unname(lm.fit(D[, support, drop = FALSE], drop(x))$coefficients),
                   tolerance = 1e-6, label = label)
  }
})

test_that("scale, nearly parallel atoms and tiny weights keep the codes optimal", {
  set.seed(1)
  D <- unit_atoms(20L, 30L)
  x <- rnorm(20)
  reference <- dense(lasso(x, D, lambda = 0.1))
  set.seed(2)
  D0 <- unit_atoms(10L, 15L)
  E <- cbind(D0, D0[, 1:3] + 1e-6 * matrix(rnorm(30), 10))
  X5 <- matrix(rnorm(50), 10)
  tiny <- replace(rep(1, 30), 1, 1e-12)
  cases <- list(
    # t x has t times the codes of x, whatever t.
    list(name = "1e-8 x", scale = 1e-8,
         fit = function(s) lasso(x * s, D, lambda = 0.1 * s)),
    list(name = "1e-8 x, cholesky", scale = 1e-8,
         fit = function(s) lasso(x * s, D, lambda = 0.1 * s, solver = "cholesky")),
    list(name = "1e-8 x, weighted", scale = 1e-8,
         fit = function(s) lasso_weighted(x * s, D, rep(1, 30), lambda = 0.1 * s)),
    list(name = "1e160 x, cholesky", scale = 1e160,
         fit = function(s) lasso(x * s, D, lambda = 0.1 * s, solver = "cholesky")),
    list(name = "1e-200 x", scale = 1e-200,
         fit = function(s) lasso(x * s, D, lambda = 0.1 * s)),
    # Optimal to 1e-4 lambda in both families.
    list(name = "nearly parallel atoms", X = X5, D = E, lambda = 0.01, tol = 1e-4,
         fit = function() lasso(X5, E, lambda = 0.01)),
    list(name = "nearly parallel atoms, cholesky", X = X5, D = E, lambda = 0.01,
         tol = 1e-4, fit = function() lasso(X5, E, lambda = 0.01, solver = "cholesky")),
    list(name = "a weight of 1e-12", X = x, D = D, lambda = 0.1, w = tiny,
         tol = 1e-6, fit = function() lasso_weighted(x, D, tiny, lambda = 0.1))
  )
  for (case in cases) {
    if (!is.null(case$scale)) {
      codes <- dense(case$fit(case$scale)) / case$scale
      expect_identical(codes != 0, reference != 0, label = case$name)
      expect_equal(codes, reference, tolerance = 1e-10, label = case$name)
    } else {
      w <- if (is.null(case$w)) rep(1, ncol(case$D)) else case$w
      expect_lt(worst_kkt(case$X, case$D, case$fit(), case$lambda, w = w),
                case$tol, label = case$name)
    }
  }
  expect_error(lasso_weighted(x, D, replace(rep(1, 30), 1, 1e-13), lambda = 0.1),
               "'weights' must be at least 1e-12 times the largest weight of their signal")
})

test_that("the path holds one column per step, costs the steps and keeps the step limit", {
  set.seed(12)
  D <- unit_atoms(10L, 6000L)
  x <- rnorm(10)
  # As in omp(), column j is the code after step j: the first has an atom.
  fit <- lasso(x, D, lambda = 0.1, path = TRUE)
  expect_identical(sum(fit$path[, 1] != 0), 1L)
  expect_equal(fit$path[, ncol(fit$path)], dense(fit$coef)[, 1],
               tolerance = 1e-14)
  # A step limit far beyond the path costs nothing more.
  expect_identical(lasso(x, D, lambda = 0.1, path = TRUE, max_steps = 1e8), fit)
  # The default step limit is 4 min(n, K), reached here with lambda = 0.
  steps <- lasso(x, D[, 1:30], lambda = 0, path = TRUE)$path
  expect_lte(ncol(steps), 4L * 10L)
  short <- lasso(x, D, lambda = 0.01, path = TRUE, max_steps = 3)
  expect_identical(ncol(short$path), 2L)
  expect_equal(short$path[, 2], dense(short$coef)[, 1], tolerance = 1e-14)
})

test_that("an atom far above the penalty enters whatever the scale of the other atoms", {
  # Separable problems (orthogonal atoms of norms d): the codes are exact,
  # sign(c) max(|c| - lambda w, 0) / d^2 with c = d x. The small atoms'
  # correlations lie within the rounding of the largest one. The l1 norm of
  # the second case's code, 1e16 + 0.9994, is no double: a bound on it
  # cannot tell the second atom's share, and its l1 rows are left out.
  cases <- list(
    list(x = c(10, 1), d = c(1e16, 1)),
    list(x = c(1e16, 1), d = c(1, 1), l1 = FALSE),
    list(x = c(10, 1), d = c(1e13, 1)),
    list(x = c(1, 10), d = c(1, 1e16)),
    list(x = c(-10, 1, -2e-3), d = c(1e16, 1, 1))
  )
  lambda <- 3e-4
  for (case in cases) {
    D <- diag(case$d, length(case$d))
    q <- case$d * case$x
    exact <- function(w = 1) sign(q) * pmax(abs(q) - lambda * w, 0) / case$d^2
    w <- rep(c(2, 0.5), length.out = length(q))
    fits <- list(
      inverse = list(lasso(case$x, D, lambda = lambda), exact()),
      cholesky = list(lasso(case$x, D, lambda = lambda, solver = "cholesky"),
                      exact()),
      gram = list(lasso_gram(crossprod(D), q, lambda = lambda), exact()),
      `gram, cholesky` = list(lasso_gram(crossprod(D), q, lambda = lambda,
                                         solver = "cholesky"), exact()),
      `l1 bound` = list(lasso(case$x, D, max_l1 = sum(abs(exact()))), exact()),
      `l1 bound, cholesky` = list(lasso(case$x, D, max_l1 = sum(abs(exact())),
                                        solver = "cholesky"), exact()),
      masked = list(lasso_masked(case$x, D, lambda = lambda), exact()),
      weighted = list(lasso_weighted(case$x, D, w, lambda = lambda), exact(w))
    )
    if (isFALSE(case$l1)) fits[c("l1 bound", "l1 bound, cholesky")] <- NULL
    for (name in names(fits)) {
      label <- paste(name, deparse(case))
      expect_equal(dense(fits[[name]][[1]])[, 1], fits[[name]][[2]],
                   tolerance = 1e-9, label = label)
    }
  }
})
