p <- api_problem(n = 12L, K = 20L, M = 14L)
X <- p$X
D <- p$D

test_that("each solver returns a valid dgCMatrix equal to its routine's codes", {
  mask <- matrix(runif(length(X)) > 0.3, nrow(X))
  W <- matrix(runif(ncol(D) * ncol(X), 0.5, 2), ncol(D))
  cases <- list(
    omp = list(omp(X, D, L = 3, threads = 2),
               .Call("swig_omp", X, D, FALSE, TRUE, 3L, FALSE, numeric(0),
                     FALSE, numeric(0), 1L, PACKAGE = "TARVO")[[1]]),
    omp_eps = list(omp(X, D, eps = 0.05),
                   .Call("swig_omp", X, D, FALSE, FALSE, integer(0), TRUE, 0.05,
                         FALSE, numeric(0), 1L, PACKAGE = "TARVO")[[1]]),
    lasso = list(lasso(X, D, lambda = 0.1),
                 .Call("swig_lassoD", X, D, FALSE, -1L, 0.1, 0, 2L, FALSE,
                       FALSE, 1L, 4L * nrow(D), TRUE, FALSE,
                       PACKAGE = "TARVO")[[1]]),
    lasso_refit = list(lasso(X, D, max_rss = 0.05, refit = TRUE, ridge = 0.01),
                       # With a ridge every atom may be used: L = K, not
                       # cut to n, and 4 K steps.
                       .Call("swig_lassoD", X, D, FALSE, ncol(D), 0.05, 0.01,
                             1L, FALSE, TRUE, 1L, 4L * ncol(D), FALSE, TRUE,
                             PACKAGE = "TARVO")[[1]]),
    lasso_cholesky = list(lasso(X, D, max_l1 = 2, positive = TRUE,
                                solver = "cholesky", max_atoms = 2),
                          .Call("swig_lassoD", X, D, FALSE, 2L, 2, 0, 0L, TRUE,
                                FALSE, 1L, -1L, TRUE, TRUE,
                                PACKAGE = "TARVO")[[1]]),
    masked = list(lasso_masked(X, D, mask, lambda = 0.1),
                  .Call("swig_lassoMask", X, D, mask, -1L, 0.1, 0, 2L, FALSE,
                        1L, TRUE, PACKAGE = "TARVO")),
    weighted = list(lasso_weighted(X, D, W, max_rss = 0.1),
                    .Call("swig_lassoWeighted", X, D, W, -1L, 0.1, 1L, FALSE,
                          1L, TRUE, PACKAGE = "TARVO")),
    weighted_shared = list(lasso_weighted(X, D, W[, 1], lambda = 0.1),
                           .Call("swig_lassoWeighted", X, D,
                                 matrix(W[, 1], ncol(D), ncol(X)), -1L, 0.1, 2L,
                                 FALSE, 1L, TRUE, PACKAGE = "TARVO"))
  )
  for (name in names(cases)) {
    ours <- cases[[name]][[1]]
    expect_s4_class(ours, "dgCMatrix")
    expect_true(validObject(ours), label = name)
    expect_true(all(ours@x != 0), label = paste(name, "stores no zero"))
    expect_identical(dim(ours), c(ncol(D), ncol(X)), label = name)
    expect_identical(dense(ours), sparse_to_dense(cases[[name]][[2]]), label = name)
  }
})

test_that("codes hold no stored zero, whatever the solver and its rule", {
  Z <- matrix(0, nrow(X), 2)
  Z[, 2] <- X[, 1]
  w <- rep(1, ncol(D))
  fits <- list(
    quote(lasso(Z, D, lambda = 0)), quote(lasso(Z, D, max_l1 = 1)),
    quote(lasso(Z, D, max_rss = 0)), quote(lasso(Z, D, max_rss = 0, refit = TRUE)),
    quote(lasso(Z, D, lambda = 0, solver = "cholesky", path = TRUE)),
    quote(lasso_gram(crossprod(D), crossprod(D, Z), colSums(Z^2), lambda = 0)),
    quote(lasso_masked(Z, D, lambda = 0)), quote(lasso_weighted(Z, D, w, max_rss = 0)),
    quote(lasso(Z, D, lambda = 0, chunks = 2)), quote(omp(Z, D, L = 3)))
  for (call in fits) {
    A <- eval(call)
    if (!isS4(A)) A <- A$coef
    label <- deparse1(call)
    expect_true(validObject(A), label = label)
    expect_identical(diff(A@p)[1], 0L, label = paste(label, "leaves the zero signal empty"))
    expect_true(all(A@x != 0), label = paste(label, "stores no zero"))
  }
})

test_that("shared weights solved in blocks, and the default mask read natively, give the codes of one call", {
  # 74 signals: blocks of 32, 32 and 10, the last one joined to the second.
  q <- api_problem(n = 12L, K = 20L, M = 74L, seed = 4L)
  colnames(q$X) <- paste0("s", 1:74)
  names <- list(NULL, colnames(q$X))
  rule <- TARVO:::lasso_rule(0.05, NULL, NULL)
  opts <- TARVO:::lasso_options(FALSE, FALSE, NULL, 0, FALSE, "inverse", NULL, 2L)
  w <- seq(2, 0.5, length.out = ncol(q$D))
  blocks <- TARVO:::shared_weight_codes(q$X, q$D, w, rule, opts, names, block = 32L)
  expect_true(validObject(blocks))
  expect_identical(blocks, lasso_weighted(q$X, q$D, matrix(w, 20, 74), lambda = 0.05,
                                          threads = 2))
  gaps <- replace(q$X, sample(length(q$X), 150), NA)
  gaps[3] <- NaN
  expect_identical(lasso_masked(gaps, q$D, lambda = 0.05, threads = 2),
                   lasso_masked(gaps, q$D, !is.na(gaps), lambda = 0.05))
})

test_that("paths come back with the codes and end at the first signal's code", {
  fits <- list(omp = omp(X, D, L = 4, path = TRUE),
               lasso = lasso(X, D, max_l1 = 3, path = TRUE),
               gram = lasso_gram(crossprod(D), crossprod(D, X), colSums(X^2),
                                 max_l1 = 3, path = TRUE))
  for (name in names(fits)) {
    fit <- fits[[name]]
    expect_named(fit, if (name == "omp") c("coef", "path")
                      else c("coef", "path", "lambda"))
    expect_s4_class(fit$coef, "dgCMatrix")
    expect_true(is.matrix(fit$path) && nrow(fit$path) == ncol(D), label = name)
    expect_gt(ncol(fit$path), 1)
    expect_equal(fit$path[, ncol(fit$path)], dense(fit$coef)[, 1],
                 tolerance = 1e-12, label = name)
  }
  expect_identical(ncol(fits$omp$path), 4L)
})

test_that("integer, logical, vector, data frame and Matrix inputs are converted", {
  Xi <- round(10 * X)
  storage.mode(Xi) <- "integer"
  expect_identical(omp(Xi, D, L = 2), omp(Xi + 0, D, L = 2))
  expect_identical(dense(lasso(as.data.frame(Xi), D, lambda = 1)),
                   dense(lasso(Xi + 0, D, lambda = 1)))
  expect_identical(lasso(Matrix::Matrix(Xi + 0, sparse = TRUE), D, lambda = 1),
                   lasso(Xi + 0, D, lambda = 1))
  # A vector is one signal.
  expect_identical(omp(X[, 1], D, L = 2), omp(X[, 1, drop = FALSE], D, L = 2))
  # A logical image is read as 0/1.
  bits <- matrix(c(TRUE, FALSE), 6, 6)
  expect_identical(image_patches(bits, 2), image_patches(bits + 0, 2))
})

test_that("names of atoms and signals become the dimnames of the codes", {
  Dn <- D
  colnames(Dn) <- paste0("atom", seq_len(ncol(D)))
  Xn <- X
  colnames(Xn) <- paste0("s", seq_len(ncol(X)))
  fit <- lasso(Xn, Dn, lambda = 0.1, path = TRUE)
  expect_identical(dimnames(fit$coef), list(colnames(Dn), colnames(Xn)))
  expect_identical(rownames(fit$path), colnames(Dn))
  expect_identical(dimnames(omp(Xn, Dn, L = 2)), list(colnames(Dn), colnames(Xn)))
})

test_that("omp codes refer to the atoms as given, whatever their norms", {
  scale <- seq(0.5, 3, length.out = ncol(D))
  scaled <- sweep(D, 2, scale, "*")
  unit <- omp(X, D, L = 3, path = TRUE)
  fit <- omp(X, scaled, L = 3, path = TRUE)
  expect_equal(dense(fit$coef) * scale, dense(unit$coef), tolerance = 1e-12)
  expect_equal(fit$path * scale, unname(unit$path), tolerance = 1e-12)
  expect_equal(dense(scaled %*% fit$coef), dense(D %*% unit$coef), tolerance = 1e-12)
})

test_that("stopping values apply per signal when one is given per signal", {
  L <- rep(c(1L, 3L), length.out = ncol(X))
  fit <- omp(X, D, L = L)
  expect_identical(as.integer(Matrix::colSums(fit != 0)), L)
  per_signal <- omp(X, D, eps = rep(c(10, 0.01), length.out = ncol(X)))
  expect_identical(dense(per_signal)[, 2], dense(omp(X[, 2], D, eps = 0.01))[, 1])
})

test_that("nothing to code gives empty codes of the right shape", {
  expect_identical(dim(omp(X[, 0, drop = FALSE], D, L = 2)), c(ncol(D), 0L))
  empty <- lasso(X, D, lambda = 0.1, max_atoms = 0)
  expect_identical(dim(empty), c(ncol(D), ncol(X)))
  expect_identical(Matrix::nnzero(empty), 0L)
  expect_true(validObject(empty))
})

test_that("lasso agrees with glmnet in the penalised form", {
  skip_if_not_installed("glmnet")
  lambda <- 0.05
  for (positive in c(FALSE, TRUE)) for (solver in c("inverse", "cholesky")) {
    ours <- dense(lasso(X[, 1:3], D, lambda = lambda, positive = positive,
                        solver = solver))
    for (j in 1:3) {
      # glmnet minimises 1/(2n) |x - D b|^2 + (lambda / n) |b|_1; a decreasing
      # sequence of penalties ending at ours warm-starts its last fit.
      n <- nrow(D)
      top <- max(abs(crossprod(D, X[, j])))
      fit <- glmnet::glmnet(D, X[, j], intercept = FALSE, standardize = FALSE,
                            lambda = exp(seq(log(top), log(lambda), length.out = 30)) / n,
                            thresh = 1e-16, maxit = 1e7,
                            lower.limits = if (positive) 0 else -Inf)
      theirs <- as.numeric(fit$beta[, 30])
      expect_lt(max(abs(ours[, j] - theirs)), 1e-5,
                label = sprintf("signal %d, positive %s, %s", j, positive, solver))
    }
  }
})

test_that("lasso_gram on D'D and D'X gives the codes of lasso", {
  # With a ridge both may use every atom. The squared norms are needed for
  # max_rss only.
  for (rule in list(list(lambda = 0.1), list(max_l1 = 2), list(max_rss = 0.2))) {
    from_d <- do.call(lasso, c(list(X, D, ridge = 0.01), rule))
    norms <- if (is.null(rule$max_rss)) NULL else colSums(X^2)
    from_q <- do.call(lasso_gram, c(list(crossprod(D), crossprod(D, X),
                                         norms, ridge = 0.01), rule))
    expect_equal(dense(from_q), dense(from_d), tolerance = 1e-9,
                 label = names(rule))
  }
})

test_that("masked lasso ignores unobserved values and matches the lasso on observed rows", {
  mask <- matrix(TRUE, nrow(X), ncol(X))
  mask[1:4, 2] <- FALSE
  gaps <- replace(X, !mask, NA)
  fit <- lasso_masked(gaps, D, lambda = 0.1)
  expect_identical(fit, lasso_masked(replace(X, !mask, 1e6), D, mask, lambda = 0.1))
  # A fully observed signal is the plain lasso; a partly observed one is the
  # lasso on its rows with the penalty scaled by the share observed.
  plain <- dense(lasso(X[, 1], D, lambda = 0.1, solver = "inverse"))
  expect_equal(dense(fit)[, 1], plain[, 1], tolerance = 1e-10)
  rows <- 5:nrow(X)
  part <- dense(lasso(X[rows, 2], D[rows, ], lambda = 0.1 * length(rows) / nrow(X)))
  expect_equal(dense(fit)[, 2], part[, 1], tolerance = 1e-8)
})

test_that("weighted lasso takes one weight vector for all signals or a matrix", {
  w <- seq(0.5, 2, length.out = ncol(D))
  expect_identical(lasso_weighted(X, D, w, lambda = 0.1),
                   lasso_weighted(X, D, matrix(w, ncol(D), ncol(X)), lambda = 0.1))
  expect_equal(dense(lasso_weighted(X, D, rep(1, ncol(D)), lambda = 0.1)),
               dense(lasso(X, D, lambda = 0.1)), tolerance = 1e-9)
})
