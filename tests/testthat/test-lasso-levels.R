# Levels and a lambda per signal, the path's levels, glmnet's scale, and
# fixtures where rounding used to decide the codes.

dense_codes <- function(codes) as.matrix(codes)
relative_gap <- function(a, b)
  max(abs(dense_codes(a) - dense_codes(b))) / max(1e-300, abs(dense_codes(b)))

set.seed(11)
lv_D <- local({
  D <- matrix(rnorm(20 * 40), 20)
  sweep(D, 2, sqrt(colSums(D^2)), "/")
})
lv_X <- matrix(rnorm(20 * 30), 20)
lv_levels <- c(0.5, 2, 0.05, 1, 0.2, 0.5)  # any order, a repeat

test_that("levels give, in the order given, the codes of their own calls", {
  X <- lv_X
  D <- lv_D
  gaps <- X
  gaps[sample(length(X), 120)] <- NA
  mask <- matrix(runif(length(X)) > 0.3, nrow(X))
  W <- matrix(runif(ncol(D) * ncol(X), 0.5, 2), ncol(D))
  w <- runif(ncol(D), 0.5, 2)
  Q <- crossprod(D)
  q <- crossprod(D, X)
  cases <- list(
    lasso = function(...) lasso(X, D, ...),
    max_atoms = function(...) lasso(X, D, max_atoms = 3, ...),
    positive = function(...) lasso(X, D, positive = TRUE, ...),
    cholesky = function(...) lasso(X, D, solver = "cholesky", ...),
    gram = function(...) lasso_gram(Q, q, max_atoms = nrow(D), ...),
    masked = function(...) lasso_masked(X, D, mask, ...),
    observed = function(...) lasso_masked(gaps, D, ...),
    weighted = function(...) lasso_weighted(X, D, W, ...),
    shared = function(...) lasso_weighted(X, D, w, ...))
  for (name in names(cases)) {
    solve <- cases[[name]]
    all <- solve(levels = lv_levels)
    expect_type(all, "list")
    expect_length(all, length(lv_levels))
    for (l in seq_along(lv_levels)) {
      own <- solve(lambda = lv_levels[l])
      expect_s4_class(all[[l]], "dgCMatrix")
      expect_lt(relative_gap(all[[l]], own), 1e-12)
    }
    expect_identical(all[[1]], all[[6]], label = name)
    expect_named(solve(levels = c(high = 0.5, low = 0.05)), c("high", "low"),
                 label = name)
  }
  # A level above every correlation: the empty codes.
  top <- max(abs(q)) * 2
  expect_identical(sum(lasso(X, D, levels = c(top, 0.1))[[1]] != 0), 0L)
})

test_that("a lambda per signal gives the codes of each signal's own call", {
  lambda <- runif(ncol(lv_X), 0.05, 1)
  lambda[4:6] <- lambda[3]  # signals that share a value
  for (solver in c("inverse", "cholesky")) {
    own <- sapply(seq_len(ncol(lv_X)), function(j)
      as.numeric(lasso(lv_X[, j], lv_D, lambda = lambda[j], solver = solver)))
    codes <- lasso(lv_X, lv_D, lambda = lambda, solver = solver)
    expect_s4_class(codes, "dgCMatrix")
    expect_lt(relative_gap(codes, own), 1e-12)
  }
  W <- matrix(runif(ncol(lv_D) * ncol(lv_X), 0.5, 2), ncol(lv_D))
  weighted <- lasso_weighted(lv_X, lv_D, W, lambda = lambda)
  for (j in c(1, 7, 30))
    expect_equal(as.numeric(weighted[, j]),
                 as.numeric(lasso_weighted(lv_X[, j], lv_D, W[, j], lambda = lambda[j])),
                 tolerance = 1e-12)
})

test_that("levels and lambda are checked in one voice", {
  bad <- list(
    list(quote(lasso(lv_X, lv_D, lambda = 1, levels = c(1, 2))),
         "'levels' and 'lambda' are not given together"),
    list(quote(lasso(lv_X, lv_D, max_rss = 1, levels = 1)),
         "'levels' and 'max_rss' are not given together"),
    list(quote(lasso(lv_X, lv_D, levels = "a")),
         "'levels' must be a numeric vector"),
    list(quote(lasso(lv_X, lv_D, levels = c(1, -1))),
         "'levels' must be at least 0, not -1"),
    list(quote(lasso(lv_X, lv_D, levels = c(1, NA))),
         "'levels' must be finite"),
    list(quote(lasso(lv_X, lv_D, lambda = c(1, 2))),
         "'lambda' must hold one value or one per signal \\(30\\), not 2"),
    list(quote(lasso_gram(crossprod(lv_D), crossprod(lv_D, lv_X), levels = numeric(0))),
         "'levels' must be a numeric vector of one or more"))
  for (case in bad) expect_error(eval(case[[1]]), case[[2]])
})

# scikit-learn's LARS fixture from R's lars package (lars(X, y, type =
# "lasso", intercept = FALSE, normalize = FALSE)): 5 x 5, the path at
# lambda = 0, where atom 2 enters and leaves and atom 3 leaves and enters
# again.
rlars <- local({
  y <- c(-6.45006793, -3.51251449, -8.52445396, 6.12277822, -19.42109366)
  x <- rbind(c(0.47299829, 0, 0, 0, 0),
             c(0.08239882, 0.85784863, 0, 0, 0),
             c(0.30114139, -0.07501577, 0.80895216, 0, 0),
             c(-0.01460346, -0.1015233, 0.0407278, 0.80338378, 0),
             c(-0.69363927, 0.06754067, 0.18064514, -0.0803561, 0.40427291))
  path <- rbind(
    c(0, 0, 0, 0, 0, -79.810362809499026, -83.528788732782829,
      -83.777653739190711, -83.784156932888934, -84.033390591756657),
    c(0, 0, 0, 0, -0.476624256777266, 0, 0, 0, 0, 0.025219751009936),
    c(0, -3.577397088285891, -4.702795355871871, -7.016748621359461,
      -7.614898471899412, -0.336938391359179, 0, 0, 0.001213370600853,
      0.048162321585148),
    c(0, 0, 0, 2.231558436628169, 2.723267514525966, 2.811549786389614,
      2.813766976061531, 2.817462468949557, 2.817368178703816,
      2.816221090636795),
    c(0, 0, -1.218422599914637, -3.457726183014808, -4.021304522060710,
      -45.827461592423745, -47.776608869312305, -47.911561610746404,
      -47.914845922736234, -48.039562334265717))
  list(D = t(x), y = y, path = path)
})

test_that("the path's knots: R's lars path, each optimal at its level, dropped atoms exactly 0", {
  D <- rlars$D
  y <- rlars$y
  # The fixture ends at the least-squares fit.
  expect_equal(rlars$path[, 10], drop(solve(D, y)), tolerance = 1e-12)
  fits <- list(inverse = lasso(y, D, lambda = 0, path = TRUE),
               cholesky = lasso(y, D, lambda = 0, path = TRUE, solver = "cholesky"),
               gram = lasso_gram(crossprod(D), crossprod(D, y), lambda = 0,
                                 path = TRUE))
  for (name in names(fits)) {
    fit <- fits[[name]]
    expect_s3_class(fit, "lasso_path")
    # No ridge is added, which would move this ill-conditioned path by
    # about 1e-8 relative.
    expect_equal(unname(cbind(0, fit$path)), rlars$path, tolerance = 1e-12,
                 label = name)
    expect_identical(fit$path[2, 5:8], rep(0, 4), label = name)
    expect_identical(fit$path[3, 6:7], rep(0, 2), label = name)
    expect_length(fit$lambda, ncol(fit$path))
    expect_true(all(diff(fit$lambda) <= 0), label = name)
    expect_equal(fit$lambda[length(fit$lambda)], 0)
    for (k in seq_along(fit$lambda))
      expect_lt(kkt_violation(y, D, fit$path[, k], fit$lambda[k]),
                1e-12 * max(abs(crossprod(D, y))))
  }
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(fits$inverse), fits$inverse)
})

test_that("a path prints in a few lines, and plots empty when it has no knot to draw", {
  fit <- lasso(lv_X[, 1:6], lv_D, lambda = 0.05, path = TRUE)
  shown <- capture.output(value <- withVisible(print(fit)))
  expect_identical(value, list(value = fit, visible = FALSE))
  expect_lte(length(shown), 3)
  expect_identical(shown[1], sprintf(
    "Lasso path of the first of 6 signals over 40 atoms: %d knots, lambda from %s down to 0.05",
    length(fit$lambda), format(fit$lambda[1], digits = 4)))
  expect_match(shown[2], "40 x 6 dgCMatrix", fixed = TRUE)
  at <- lasso(lv_X[, 1:6], lv_D, levels = c(a = 0.5, b = 0.05), path = TRUE)
  expect_match(capture.output(print(at))[2], "a list of 2 dgCMatrix", fixed = TRUE)
  # No steps: a level above every correlation, or a zero first signal; one
  # knot, at level 0: a single atom at lambda = 0.
  top <- 2 * max(abs(crossprod(lv_D, lv_X)))
  empty <- list(
    list(lasso(lv_X, lv_D, lambda = top, path = TRUE), "the path has no steps"),
    list(lasso(cbind(0, lv_X), lv_D, lambda = 0.05, path = TRUE), "the path has no steps"),
    list(lasso(lv_X[, 1], lv_D[, 1, drop = FALSE], lambda = 0, path = TRUE),
         "the path has no knot above level 0"))
  expect_match(capture.output(print(empty[[1]][[1]]))[1], ": no steps$")
  pdf(NULL)
  on.exit(dev.off())
  dev.control("enable")
  for (case in empty) {
    expect_identical(plot(case[[1]]), case[[1]])
    drawn <- unlist(lapply(recordPlot()[[1]], function(e) Filter(is.character, e[[2]])))
    expect_true(case[[2]] %in% drawn, label = case[[2]])
  }
})

test_that("the path of a random problem: knots optimal at their levels, down to lambda", {
  for (levels in list(NULL, c(0.3, 0.05))) {
    fit <- if (is.null(levels)) lasso(lv_X, lv_D, lambda = 0.05, path = TRUE)
           else lasso(lv_X, lv_D, levels = levels, path = TRUE)
    expect_equal(fit$lambda[length(fit$lambda)], 0.05)
    expect_true(all(diff(fit$lambda) <= 0))
    worst <- max(vapply(seq_along(fit$lambda), function(k)
      kkt_violation(lv_X[, 1], lv_D, fit$path[, k], fit$lambda[k]), 0))
    expect_lt(worst, 1e-12)
  }
})

test_that("fixtures where the true residual or rounding decides", {
  # scikit-learn's ill-conditioned LARS fixture (atoms as columns): after
  # the first atom every correlation of the true residual is near 1, far
  # above lambda; coordinate descent reaches 16.6668 (objective / n).
  D <- cbind(c(1e20, -1e-32, 1), c(1e20, 0, 1), c(0, 0, 1))
  y <- c(10, 10, 1)
  fits <- list(inverse = lasso(y, D, lambda = 3e-4),
               cholesky = lasso(y, D, lambda = 3e-4, solver = "cholesky"),
               gram = lasso_gram(crossprod(D), crossprod(D, y), lambda = 3e-4),
               gram_cholesky = lasso_gram(crossprod(D), crossprod(D, y),
                                          lambda = 3e-4, solver = "cholesky"))
  for (name in names(fits)) {
    value <- lasso_objective(y, D, as.numeric(fits[[name]]), 3e-4) / 3
    expect_lt(value, 16.6668, label = name)
    expect_gt(value, 16.6666, label = name)
  }
  # Orthogonal matching pursuit: a second atom at 1e-8 of the first is
  # above rounding and is taken.
  set.seed(4)
  A <- unit_atoms(20, 40)
  x <- A[, 1] + 1e-8 * A[, 2]
  codes <- omp(x, A, L = 2)
  expect_identical(which(codes[, 1] != 0), 1:2)
  expect_lt(sqrt(sum((x - A %*% codes)^2)), 1e-14 * sqrt(sum(x^2)))
})

test_that("atoms of norms spread up to 1e24: near-optimal, lasso() and lasso_gram() agree; wider: refused", {
  set.seed(8)
  U <- unit_atoms(10, 12)
  x <- rnorm(10)
  for (e in c(4, 8, 12)) {
    w <- 10^seq(-e, e, length.out = 12)[sample(12)]
    D <- sweep(U, 2, w, "*")
    lambda <- if (e == 8) 1e-6 else 0.1
    best <- lasso_objective(x, D, lasso_cd(x, D, lambda), lambda)
    fits <- list(inverse = lasso(x, D, lambda = lambda),
                 cholesky = lasso(x, D, lambda = lambda, solver = "cholesky"),
                 gram = lasso_gram(crossprod(D), crossprod(D, x), lambda = lambda,
                                   max_atoms = nrow(D)))
    for (name in names(fits))
      expect_lt(lasso_objective(x, D, as.numeric(fits[[name]]), lambda) / best - 1,
                1e-6, label = paste(name, e))
    # In the unit scale of the atoms, lasso() and lasso_gram() agree.
    expect_lt(max(abs((fits$inverse - fits$gram)[, 1] * w)), 1e-6)
  }
  D <- sweep(U, 2, 10^seq(-20, 20, length.out = 12), "*")
  expect_error(lasso(x, D, lambda = 0.1), "norms from 1e-20 \\(atom 1\\) to 1e\\+20 \\(atom 12\\)")
  expect_error(lasso_gram(crossprod(D), crossprod(D, x), lambda = 0.1),
               "atoms of 'Q' have norms from")
})

test_that("lambda is n times glmnet's lambda (intercept = FALSE, standardize = FALSE)", {
  skip_if_not_installed("glmnet")
  set.seed(9)
  n <- 50
  D <- matrix(rnorm(n * 30), n)
  x <- D[, 1:4] %*% c(2, -1, 1, 0.5) + rnorm(n)
  for (lambda in c(5, 20)) {
    net <- glmnet::glmnet(D, x, lambda = lambda / n, intercept = FALSE,
                          standardize = FALSE, thresh = 1e-14)
    codes <- lasso(x, D, lambda = lambda)
    expect_lt(max(abs(as.numeric(net$beta) - codes[, 1])), 1e-5)
    expect_identical(which(as.numeric(net$beta) != 0), which(codes[, 1] != 0))
  }
})
