set.seed(20240613)
n <- 10L
K <- 20L
M <- 15L
D <- unit_atoms(n, K)
X <- matrix(rnorm(n * M), n, M)
X <- sweep(X, 2, sqrt(colSums(X^2)), "/")  # 15 unit signals: D'D precomputed
few <- 1:10                                 # 10 signals: Gram columns on demand
# Signals 1 to 3 fully observed, signal 4 not at all, the others on 4 to 8
# of their 10 entries.
full <- 1:3
B <- matrix(TRUE, n, M)
B[, 4] <- FALSE
for (i in 5:M) B[sample(n, sample(2:6, 1)), i] <- FALSE
partial <- 5:M
# One weight per atom and signal.
W <- matrix(runif(K * M, 0.5, 2), K, M)

mask_codes <- function(...) sparse_to_dense(run_lasso_mask(...))
weighted_codes <- function(...) sparse_to_dense(run_lasso_weighted(...))

test_that("the masked and weighted lasso are registered with 10 and 9 arguments", {
  counts <- registered_counts()
  expected <- c(swig_lassoMask = 10L, `_TARVO_swig_lassoMask` = 10L,
                swig_lassoWeighted = 9L, `_TARVO_swig_lassoWeighted` = 9L)
  expect_identical(counts[names(expected)], expected)
})

test_that("masked codes solve the lasso on each signal's observed rows", {
  cases <- list(
    list(name = "L1 bound", mode = 0L, bound = 0.4),
    list(name = "residual bound", mode = 1L, bound = 0.25),
    list(name = "L1 penalty", mode = 2L, bound = 0.15),
    list(name = "positive L1 penalty", mode = 2L, bound = 0.1, positive = TRUE)
  )
  for (case in cases) for (lambda2 in c(0, 0.1)) {
    label <- sprintf("%s, lambda2 %g", case$name, lambda2)
    positive <- isTRUE(case$positive)
    args <- list(case$bound, mode = case$mode, lambda2 = lambda2,
                 positive = positive)
    codes <- do.call(mask_codes, c(list(X, D, B), args))
    ridge <- dictionary_ridge(lambda2)
    # A complete signal is the plain lasso with the bound unchanged.
    expect_equal(codes[, full],
                 do.call(lasso_codes, c(list(X[, full], D), args)),
                 tolerance = 1e-10, label = label)
    expect_identical(codes[, 4], numeric(K), label = label)
    # Every signal keeps a free slot, so the bound, not L, ended it.
    expect_true(all(colSums(codes != 0) < n), label = label)
    for (i in partial) {
      seen <- B[, i]
      k <- sum(seen)
      x <- X[seen, i]
      Ds <- D[seen, , drop = FALSE]
      a <- codes[, i]
      # The residual and penalty scale with the share of observed entries;
      # the L1 bound does not.
      level <- if (case$mode == 2) case$bound * k / n
               else own_level(x, Ds, a, ridge, positive)
      expect_lt(kkt_violation(x, Ds, a, level, ridge, positive), 1e-8,
                label = paste(label, "signal", i))
      if (case$mode == 0)
        expect_equal(sum(abs(a)), case$bound, tolerance = 1e-10,
                     label = paste(label, "signal", i))
      if (case$mode == 1)
        expect_equal(squared_residual(x, Ds, a) + ridge * sum(a^2),
                     case$bound * k / n, tolerance = 1e-10,
                     label = paste(label, "signal", i))
      if (positive) expect_true(all(a >= 0), label = label)
    }
    on_demand <- do.call(mask_codes, c(list(X[, few], D, B[, few]), args))
    expect_equal(on_demand, codes[, few], tolerance = 1e-12, label = label)
  }
})

test_that("only the observed entries and the mask's first columns are read", {
  reference <- run_lasso_mask(X, D, B, 0.15)
  holes <- X
  holes[!B] <- rep_len(c(NA, NaN, Inf, -Inf), sum(!B))
  expect_identical(run_lasso_mask(holes, D, B, 0.15), reference)
  # NA in the mask counts as observed.
  unsure <- B
  unsure[1, full] <- NA
  unsure[B[, 5], 5] <- NA
  expect_identical(run_lasso_mask(X, D, unsure, 0.15), reference)
  # Columns beyond the signals' are ignored.
  expect_identical(run_lasso_mask(X, D, cbind(B, FALSE, TRUE), 0.15),
                   reference)
  # No ridge of its own: lambda2 below 0 or not a number adds none.
  for (lambda2 in c(-1, NaN))
    expect_identical(run_lasso_mask(X, D, B, 0.15, lambda2 = lambda2),
                     reference, label = paste("lambda2", lambda2))
  # No L1 penalty and a ridge: L is not cut to n, every signal is the ridge
  # fit on its observed rows.
  ridge_only <- mask_codes(X, D, B, 0, lambda2 = 0.1)
  for (i in c(full, partial)) {
    Ds <- D[B[, i], , drop = FALSE]
    expect_equal(ridge_only[, i],
                 drop(solve(crossprod(Ds) + diag(0.1, K),
                            crossprod(Ds, X[B[, i], i]))),
                 tolerance = 1e-8, label = paste("ridge fit, signal", i))
  }
})

test_that("weighted codes meet the weighted optimality conditions and bounds", {
  cases <- list(
    list(name = "weighted L1 bound", mode = 0L, bound = 0.6),
    list(name = "residual bound", mode = 1L, bound = 0.3),
    list(name = "weighted L1 penalty", mode = 2L, bound = 0.1),
    list(name = "positive weighted L1 penalty", mode = 2L, bound = 0.05,
         positive = TRUE)
  )
  for (case in cases) {
    positive <- isTRUE(case$positive)
    codes <- weighted_codes(X, D, W, case$bound, mode = case$mode,
                            positive = positive)
    expect_true(all(colSums(codes != 0) < n), label = case$name)
    for (i in seq_len(M)) {
      label <- paste(case$name, "signal", i)
      a <- codes[, i]
      w <- W[, i]
      # |d_k'r| <= lambda w_k everywhere, lambda w_k sign(a_k) on the support.
      level <- if (case$mode == 2) case$bound
               else weighted_level(X[, i], D, a, w, positive)
      expect_lt(weighted_kkt_violation(X[, i], D, a, w, level, positive), 1e-8,
                label = label)
      if (case$mode == 0)
        expect_equal(sum(w * abs(a)), case$bound, tolerance = 1e-10,
                     label = label)
      if (case$mode == 1)
        expect_equal(squared_residual(X[, i], D, a), case$bound,
                     tolerance = 1e-8, label = label)
      if (positive) expect_true(all(a >= 0), label = label)
    }
  }
  # Each signal is solved with its own column of weights.
  codes <- weighted_codes(X, D, W, 0.1)
  for (i in c(1, 8, M))
    expect_identical(weighted_codes(X[, i, drop = FALSE], D,
                                    W[, i, drop = FALSE], 0.1),
                     codes[, i, drop = FALSE], label = paste("signal", i))
})

test_that("weighted penalised codes agree with glmnet's penalty factors", {
  skip_if_not_installed("glmnet")
  for (i in 1:3) {
    ours <- weighted_codes(X[, i, drop = FALSE], D, W[, i, drop = FALSE], 0.1)
    theirs <- glmnet_weighted_codes(X[, i], D, 0.1, W[, i])
    expect_lt(max(abs(ours[, 1] - theirs)), 1e-5, label = paste("signal", i))
  }
})

test_that("unit weights give the plain Gram-inverse lasso", {
  ones <- matrix(1, K, M)
  for (case in list(list(mode = 0L, bound = 0.6), list(mode = 1L, bound = 0.3),
                    list(mode = 2L, bound = 0.15)))
    for (positive in c(FALSE, TRUE)) {
      label <- sprintf("mode %d, positive %s", case$mode, positive)
      expect_equal(weighted_codes(X, D, ones, case$bound, mode = case$mode,
                                  positive = positive),
                   lasso_codes(X, D, case$bound, mode = case$mode,
                               positive = positive),
                   tolerance = 1e-10, label = label)
    }
})

test_that("a heavier weight makes its atom enter later along the path", {
  x <- X[, 1, drop = FALSE]
  corr <- abs(crossprod(D, x))
  first <- which.max(corr)
  lambdas <- exp(seq(log(0.95 * max(corr)), log(0.02), length.out = 25))
  heavier <- c(1, 1.5, 2.5, 4)
  coef <- sapply(heavier, function(h) {
    w <- replace(rep(1, K), first, h)
    vapply(lambdas, function(lambda)
      weighted_codes(x, D, matrix(w), lambda)[first, 1], 0)
  })
  # At every penalty the atom's coefficient shrinks as its weight grows.
  expect_true(all(diff(t(abs(coef))) <= 1e-12))
  # The first penalty at which it is active; the heaviest never enters.
  entry <- apply(coef != 0, 2, function(on) c(which(on), Inf)[1])
  expect_identical(entry[1], 1)
  expect_identical(entry[4], Inf)
  expect_false(is.unsorted(entry, strictly = TRUE))
})

test_that("small fixtures end at the end of the path, on ties and with nothing to do", {
  one <- matrix(1)
  three <- matrix(3)
  cases <- list(
    # The weighted core used to overshoot these.
    list(name = "positive, residual bound, no positive correlation",
         entry = "weighted", D = diag(3), x = matrix(-3, 3), W = matrix(1, 3),
         mode = 1L, bound = 5, L = 3L, positive = TRUE, expected = c(0, 0, 0)),
    list(name = "positive penalty, negative correlation", entry = "weighted",
         D = one, x = -three, W = one, mode = 2L, bound = 1, positive = TRUE,
         expected = 0),
    list(name = "L1 bound beyond the path", entry = "weighted", D = one,
         x = three, W = one, mode = 0L, bound = 10, expected = 3),
    list(name = "weighted L1 bound", entry = "weighted", D = one, x = three,
         W = matrix(2), mode = 0L, bound = 4, expected = 2),
    list(name = "weighted penalty", entry = "weighted", D = one, x = three,
         W = matrix(2), mode = 2L, bound = 1, expected = 1),
    list(name = "residual bound above |x|^2", entry = "weighted", D = one,
         x = three, W = one, mode = 1L, bound = 10, expected = 0),
    list(name = "two atoms enter together", entry = "weighted", D = diag(2),
         x = matrix(c(1, 1)), W = matrix(1, 2), mode = 2L, bound = 0.5,
         expected = c(0.5, 0.5)),
    list(name = "two atoms enter together", entry = "masked", D = diag(2),
         x = matrix(c(1, 1)), B = matrix(TRUE, 2), mode = 2L, bound = 0.5,
         expected = c(0.5, 0.5)),
    list(name = "L1 bound beyond the path", entry = "masked", D = one,
         x = three, B = matrix(TRUE), mode = 0L, bound = 10, expected = 3),
    # One of two entries observed: the residual bound and the penalty are
    # halved, the L1 bound is kept; the atom seen on no observed row stays 0.
    list(name = "half observed, L1 bound", entry = "masked", D = diag(2),
         x = matrix(c(3, 4)), B = matrix(c(TRUE, FALSE)), mode = 0L,
         bound = 1, expected = c(1, 0)),
    list(name = "half observed, residual bound", entry = "masked", D = diag(2),
         x = matrix(c(3, 4)), B = matrix(c(TRUE, FALSE)), mode = 1L,
         bound = 2, expected = c(2, 0)),
    list(name = "half observed, penalty", entry = "masked", D = diag(2),
         x = matrix(c(3, 4)), B = matrix(c(TRUE, FALSE)), mode = 2L,
         bound = 2, expected = c(2, 0))
  )
  for (case in cases) {
    label <- paste(case$entry, case$name)
    L <- if (is.null(case$L)) -1L else case$L
    positive <- isTRUE(case$positive)
    out <- if (case$entry == "weighted")
      run_lasso_weighted(case$x, case$D, case$W, case$bound, mode = case$mode,
                         L = L, positive = positive)
    else
      run_lasso_mask(case$x, case$D, case$B, case$bound, mode = case$mode,
                     L = L, positive = positive)
    expect_equal(sparse_to_dense(out)[, 1], case$expected, tolerance = 1e-8,
                 label = label)
    if (all(case$expected == 0))
      expect_length(out[[2]], 0)
  }
})

test_that("a duplicated or zero atom leaves the codes finite and optimal", {
  base <- unit_atoms(6L, 4L)
  x <- matrix(rnorm(18), 6, 3)
  seen <- rep(c(TRUE, TRUE, FALSE), 2)  # 4 of the 6 rows observed
  dependent <- list(duplicated = cbind(base[, 1:2], base[, 1], base[, 3:4]),
                    zero = cbind(base[, 1:2], 0, base[, 3:4]))
  cases <- list(list(mode = 0L, bound = 0.6), list(mode = 1L, bound = 0.3),
                list(mode = 2L, bound = 0.15), list(mode = 2L, bound = 0),
                list(mode = 1L, bound = 0))
  for (name in names(dependent)) for (case in cases) {
    atoms <- dependent[[name]]
    label <- sprintf("%s, mode %d, bound %g", name, case$mode, case$bound)
    weighted <- weighted_codes(x, atoms, matrix(1, 5, 3), case$bound,
                               mode = case$mode)
    masked <- mask_codes(x, atoms, matrix(seen, 6, 3), case$bound,
                         mode = case$mode)
    expect_true(all(is.finite(weighted)) && all(is.finite(masked)),
                label = label)
    for (i in 1:3) {
      # Neither driver adds a ridge: the dependent atom is left out by the
      # pivot test, and the codes are optimal to rounding.
      for (fit in list(list(x[, i], atoms, weighted[, i]),
                       list(x[seen, i], atoms[seen, ], masked[, i]))) {
        level <- own_level(fit[[1]], fit[[2]], fit[[3]])
        expect_lt(kkt_violation(fit[[1]], fit[[2]], fit[[3]], level),
                  1e-10, label = paste(label, "signal", i))
      }
    }
  }
})

test_that("empty inputs and budgets give the empty results", {
  empty_0x0 <- list(0L, integer(0), numeric(0), list(0L, 0L))
  x <- X[, 1:4]
  no_atoms <- matrix(0, n, 0)
  no_codes <- function(rows, cols)
    list(rep(0L, cols + 1), integer(0), numeric(0), list(rows, cols))
  for (limitL in c(TRUE, FALSE)) {
    label <- paste("limitL", limitL)
    expect_identical(run_lasso_mask(x, D, B[, 1:4], 0.15, L = 0L,
                                    limitL = limitL), empty_0x0, label = label)
    expect_identical(run_lasso_weighted(x, D, W[, 1:4], 0.15, L = 0L,
                                        limitL = limitL), empty_0x0,
                     label = label)
    expect_identical(run_lasso_mask(x, no_atoms, B[, 1:4], 0.15, L = 3L,
                                    limitL = limitL), no_codes(0L, 4L),
                     label = label)
    expect_identical(run_lasso_weighted(x, no_atoms, matrix(0, 0, 4), 0.15,
                                        L = 3L, limitL = limitL),
                     no_codes(0L, 4L), label = label)
  }
  expect_identical(run_lasso_mask(matrix(0, n, 0), D, matrix(TRUE, n, 0), 0.15),
                   no_codes(K, 0L))
  expect_identical(run_lasso_weighted(matrix(0, n, 0), D, matrix(0, K, 0),
                                      0.15), no_codes(K, 0L))
  # Signals of length 0 have nothing observed.
  expect_identical(run_lasso_mask(matrix(0, 0, 2), matrix(0, 0, 3),
                                  matrix(TRUE, 0, 2), 0.15, limitL = FALSE),
                   no_codes(3L, 2L))
})

test_that("both routine names and any thread count give the same list of four", {
  for (mode in 0:2) {
    bound <- c(0.6, 0.3, 0.15)[mode + 1]
    masked <- run_lasso_mask(X, D, B, bound, mode = mode)
    weighted <- run_lasso_weighted(X, D, W, bound, mode = mode)
    expect_length(masked, 4)
    expect_length(weighted, 4)
    expect_type(masked[[1]], "integer")
    expect_identical(run_lasso_mask(X, D, B, bound, mode = as.double(mode),
                                    threads = 2L,
                                    routine = "_TARVO_swig_lassoMask"), masked)
    expect_identical(run_lasso_weighted(X, D, W, bound, mode = as.double(mode),
                                        threads = 2L,
                                        routine = "_TARVO_swig_lassoWeighted"),
                     weighted)
  }
})

test_that("bad arguments raise R errors naming the argument", {
  Xs <- X[1:3, 1:4]
  Ds <- D[1:3, 1:5]
  kind <- function(k) sprintf("Expected double dense matrix as argument %d", k)
  poke <- function(m, value) replace(m, 2, value)
  scalars <- list(L = -1L, constraint = 0.1, mode = 2L, positive = FALSE,
                  threads = 1L, limitL = TRUE)
  entries <- list(
    list(names = c("swig_lassoMask", "_TARVO_swig_lassoMask"),
         prefix = "Runtime Error lassoMask :",
         ok = c(list(X = Xs, D = Ds, B = matrix(TRUE, 3, 4)), scalars[1:2],
                list(lambda2 = 0), scalars[-(1:2)])),
    list(names = c("swig_lassoWeighted", "_TARVO_swig_lassoWeighted"),
         prefix = "Runtime Error lassoWeighted :",
         ok = c(list(X = Xs, D = Ds, W = matrix(1, 5, 4)), scalars)))
  for (entry in entries) {
    set <- function(...) utils::modifyList(entry$ok, list(...))
    runtime <- function(msg) paste(entry$prefix, msg)
    bad <- list(
      list(set(X = matrix(1L, 3, 4)), kind(1)),
      list(set(X = as.vector(Xs)), kind(1)),
      list(set(D = Ds > 0), kind(2)),
      list(set(D = array(0, c(3, 5, 1))), kind(2)),
      list(set(X = Xs[1:2, ]), runtime("incompatible matrix dimensions")),
      list(set(mode = 3L), runtime("mode must be 0, 1 or 2")),
      list(set(mode = -1L), runtime("mode must be 0, 1 or 2")),
      list(set(mode = NA_integer_), runtime("mode must be 0, 1 or 2")),
      list(set(constraint = NaN), runtime("constraint is NaN")),
      list(set(mode = 0L, constraint = -1),
           runtime("an l1 bound (mode 0) must not be negative")),
      list(set(D = poke(Ds, Inf)), runtime("D contains non-finite values")),
      list(set(D = poke(Ds, NA_real_)), runtime("D contains non-finite values"))
    )
    bad <- c(bad, if (entry$names[1] == "swig_lassoMask") {
      shape <- runtime(paste("the mask B must have the rows of X and at least",
                             "its columns"))
      observed <- runtime("X contains non-finite observed values")
      list(
        list(set(B = matrix(1L, 3, 4)), "Expected bool dense matrix as argument 3"),
        list(set(B = matrix(1, 3, 4)), "Expected bool dense matrix as argument 3"),
        list(set(B = rep(TRUE, 12)), "Expected bool dense matrix as argument 3"),
        list(set(B = matrix(TRUE, 2, 4)), shape),
        list(set(B = matrix(TRUE, 4, 4)), shape),
        list(set(B = matrix(TRUE, 3, 3)), shape),
        list(set(X = poke(Xs, NaN)), observed),
        list(set(X = poke(Xs, -Inf)), observed))
    } else {
      weights <- runtime("weights W must be positive and finite")
      list(
        list(set(W = matrix(TRUE, 5, 4)), kind(3)),
        list(set(W = matrix(1, 4, 4)), runtime("inconsistent dimensions of matrix W")),
        list(set(W = matrix(1, 5, 3)), runtime("inconsistent dimensions of matrix W")),
        list(set(W = matrix(1, 5, 5)), runtime("inconsistent dimensions of matrix W")),
        list(set(W = poke(matrix(1, 5, 4), 0)), weights),
        list(set(W = poke(matrix(1, 5, 4), -1)), weights),
        list(set(W = poke(matrix(1, 5, 4), NA_real_)), weights),
        list(set(W = poke(matrix(1, 5, 4), Inf)), weights),
        list(set(X = poke(Xs, NaN)), runtime("X contains non-finite values")),
        list(set(X = poke(Xs, Inf)), runtime("X contains non-finite values")))
    })
    expect_call_errors(entry$names, bad, entry$ok, 4)
  }
})
