set.seed(20240612)
n <- 10L
X <- matrix(rnorm(n * 15), n, 15)
X <- sweep(X, 2, sqrt(colSums(X^2)), "/")  # 15 unit signals: D'D precomputed
few <- 1:10                                 # 10 signals: Gram columns on demand
dictionaries <- list(wide = unit_atoms(n, 20L), tall = unit_atoms(n, 6L))
D <- dictionaries$wide
K <- ncol(D)
ridge <- dictionary_ridge()  # none: swig_lassoD adds no ridge of its own

# One case per mode, each with a bound that every signal reaches well before
# the path ends.
mode_cases <- list(
  list(name = "L1 bound", mode = 0L, bound = 0.6),
  list(name = "residual bound", mode = 1L, bound = 0.3),
  list(name = "L1 penalty", mode = 2L, bound = 0.15)
)

test_that("both lasso routines are registered with 13 and 14 arguments", {
  counts <- registered_counts()
  expected <- c(swig_lassoD = 13L, `_TARVO_swig_lassoD` = 13L,
                swig_lassoQq = 14L, `_TARVO_swig_lassoQq` = 14L)
  expect_identical(counts[names(expected)], expected)
})

test_that("penalised codes meet the lasso optimality conditions in both cores", {
  for (dict in names(dictionaries)) for (lambda in c(0.15, 0.4))
    for (lambda2 in c(0, 0.1)) for (core in names(lasso_cores)) {
      atoms <- dictionaries[[dict]]
      label <- sprintf("%s, lambda %g, lambda2 %g, %s core", dict, lambda,
                       lambda2, core)
      args <- c(list(X, atoms, lambda, lambda2 = lambda2), lasso_cores[[core]])
      codes <- do.call(lasso_codes, args)
      gaps <- vapply(seq_len(ncol(X)), function(i)
        kkt_violation(X[, i], atoms, codes[, i], lambda,
                      dictionary_ridge(lambda2)), 0)
      expect_lt(max(gaps), 1e-8, label = label)
      # Every signal keeps a free slot, so the penalty, not L, ended it.
      expect_true(all(colSums(codes != 0) < min(n, ncol(atoms))), label = label)
      on_demand <- do.call(lasso_codes, replace(args, 1, list(X[, few])))
      expect_equal(on_demand, codes[, few], tolerance = 1e-12, label = label)
    }
})

test_that("penalised codes agree with glmnet", {
  skip_if_not_installed("glmnet")
  lambda <- 0.15
  for (dict in names(dictionaries)) for (positive in c(FALSE, TRUE))
    for (i in 1:3) {
      atoms <- dictionaries[[dict]]
      theirs <- glmnet_codes(X[, i], atoms, lambda, positive)
      for (core in names(lasso_cores)) {
        ours <- do.call(lasso_codes, c(list(X[, i, drop = FALSE], atoms, lambda,
                                            positive = positive),
                                       lasso_cores[[core]]))
        # glmnet stops when its coordinate updates are small: its optimality
        # gap of about 1e-8, times the inverse Gram norm of the support (a
        # few hundred here), leaves its codes about 1e-6 off.
        expect_lt(max(abs(ours[, 1] - theirs)), 1e-5,
                  label = sprintf("%s, positive %s, signal %d, %s core", dict,
                                  positive, i, core))
      }
    }
})

test_that("bounded codes stop at their bound and solve the lasso at their own level", {
  measures <- list(
    function(x, a) sum(abs(a)),
    function(x, a) squared_residual(x, D, a) + ridge * sum(a^2))
  for (case in mode_cases[1:2]) for (core in names(lasso_cores)) {
    label <- paste(case$name, core)
    measure <- measures[[case$mode + 1]]
    out <- do.call(run_lasso, c(list(X, D, case$bound, mode = case$mode,
                                     returnPath = TRUE), lasso_cores[[core]]))
    codes <- sparse_to_dense(out[[1]])
    for (i in seq_len(ncol(X))) {
      x <- X[, i]
      a <- codes[, i]
      level <- own_level(x, D, a, ridge)
      expect_lt(kkt_violation(x, D, a, level, ridge), 1e-8, label = label)
      # The factorised core does not shorten a step for the residual bound:
      # it stops after the first step that reaches it.
      if (case$mode == 1 && core == "factorised")
        expect_lte(measure(x, a), case$bound + 1e-12, label = label)
      else
        expect_equal(measure(x, a), case$bound, tolerance = 1e-10,
                     label = label)
    }
    # The step before the last had not reached the bound.
    steps <- written_path(out[[2]])
    before <- measure(X[, 1], steps[, ncol(steps) - 1])
    if (case$mode == 0) expect_lt(before, case$bound, label = label)
    else expect_gt(before, case$bound, label = label)
  }
})

test_that("both cores and both entries give the same codes", {
  Q <- crossprod(D)  # swig_lassoD adds no ridge of its own
  q <- crossprod(D, X)
  for (case in mode_cases) {
    reference <- run_lasso(X, D, case$bound, mode = case$mode,
                           returnPath = TRUE)
    for (core in names(lasso_cores)) {
      label <- paste(case$name, core)
      args <- c(list(case$bound, mode = case$mode, returnPath = TRUE),
                lasso_cores[[core]])
      from_d <- do.call(run_lasso, c(list(X, D), args))
      from_gram <- do.call(run_lassoQq, c(list(X, Q, q), args))
      expect_equal(from_gram, from_d, tolerance = 1e-10, label = label)
      # Only the residual bound is met differently by the two cores.
      if (case$mode != 1)
        expect_equal(sparse_to_dense(from_d[[1]]),
                     sparse_to_dense(reference[[1]]), tolerance = 1e-9,
                     label = label)
    }
  }
})

test_that("positive codes have no negative coefficient and solve the non-negative lasso", {
  for (dict in names(dictionaries)) for (case in mode_cases[c(1, 3)])
    for (core in names(lasso_cores)) {
      atoms <- dictionaries[[dict]]
      label <- paste(dict, case$name, core)
      codes <- do.call(lasso_codes, c(list(X, atoms, case$bound,
                                           mode = case$mode, positive = TRUE),
                                      lasso_cores[[core]]))
      expect_true(all(codes >= 0), label = label)
      for (i in seq_len(ncol(X))) {
        x <- X[, i]
        level <- if (case$mode == 2) case$bound
                 else own_level(x, atoms, codes[, i], ridge, positive = TRUE)
        expect_lt(kkt_violation(x, atoms, codes[, i], level, ridge,
                                positive = TRUE), 1e-8, label = label)
        # Where the path ends below the bound, no positive correlation is left.
        if (case$mode == 0 && level > 1e-8)
          expect_equal(sum(codes[, i]), case$bound, tolerance = 1e-10,
                       label = label)
      }
    }
})

test_that("least-squares codes refit the support of the lasso", {
  for (case in mode_cases) {
    refit <- lasso_codes(X, D, case$bound, mode = case$mode,
                         leastSquares = TRUE)
    # The refit always runs the factorised core.
    expect_identical(lasso_codes(X, D, case$bound, mode = case$mode,
                                 leastSquares = TRUE, useCholesky = TRUE),
                     refit)
    for (i in seq_len(ncol(X)))
      expect_equal(refit[, i], ls_refit(X[, i], D, refit[, i], ridge),
                   tolerance = 1e-10, label = case$name)
    if (case$mode == 1) {
      # The residual that the bound is checked against is the refit's.
      fits <- vapply(seq_len(ncol(X)), function(i)
        squared_residual(X[, i], D, refit[, i]), 0)
      expect_true(all(fits <= case$bound + 1e-10))
    } else {
      plain <- lasso_codes(X, D, case$bound, mode = case$mode,
                           useCholesky = TRUE)
      expect_identical(refit != 0, plain != 0, label = case$name)
    }
  }
})

test_that("the path holds the first signal's codes after each step", {
  for (case in mode_cases) for (core in names(lasso_cores)) {
    label <- paste(case$name, core)
    args <- c(list(case$bound, mode = case$mode, returnPath = TRUE),
              lasso_cores[[core]])
    out <- do.call(run_lasso, c(list(X, D), args))
    path <- out[[2]]
    # L defaults to K before it is limited to n, and the path to 4 L columns.
    expect_identical(dim(path), c(K, 4L * K), label = label)
    expect_identical(path[, 1], numeric(K), label = label)
    steps <- written_path(path)
    expect_gt(ncol(steps), 3, label = label)
    expect_equal(steps[, ncol(steps)], sparse_to_dense(out[[1]])[, 1],
                 tolerance = 1e-14, label = label)
    expect_true(all(path[, -seq_len(ncol(steps))] == 0), label = label)
    levels <- apply(steps, 2, function(a) own_level(X[, 1], D, a, ridge))
    gaps <- vapply(seq_len(ncol(steps)), function(p)
      kkt_violation(X[, 1], D, steps[, p], levels[p], ridge), 0)
    expect_lt(max(gaps), 1e-8, label = label)
    expect_false(is.unsorted(rev(levels)), label = label)
    # The path comes from the first signal alone.
    for (signals in list(few, 1))
      expect_equal(do.call(run_lasso, c(list(X[, signals, drop = FALSE], D),
                                        args))[[2]],
                   path, tolerance = 1e-12, label = label)
  }
  expect_null(run_lasso(X, D, 0.15)[[2]])
})

test_that("the step limit and the slot limit end the path at a lasso solution", {
  # lambda 0.01 alone would take more than 2 steps and more than 3 atoms.
  for (limits in list(list(L = -1L, maxPathLength = 3L),
                      list(L = 3L, maxPathLength = -1L)))
    for (core in names(lasso_cores)) {
      label <- paste(names(limits), limits, core, collapse = " ")
      out <- do.call(run_lasso, c(list(X, D, 0.01, returnPath = TRUE), limits,
                                  lasso_cores[[core]]))
      codes <- sparse_to_dense(out[[1]])
      steps <- written_path(out[[2]])
      expect_identical(ncol(out[[2]]),
                       if (limits$L > 0) 4L * limits$L else limits$maxPathLength,
                       label = label)
      if (limits$maxPathLength > 0)
        expect_identical(ncol(steps), limits$maxPathLength, label = label)
      else
        expect_identical(sum(codes[, 1] != 0), limits$L, label = label)
      expect_equal(steps[, ncol(steps)], codes[, 1], tolerance = 1e-14,
                   label = label)
      for (i in seq_len(ncol(X))) {
        a <- codes[, i]
        expect_lte(sum(a != 0), 3L, label = label)
        level <- own_level(X[, i], D, a, ridge)
        expect_gt(level, 0.01, label = label)
        expect_lt(kkt_violation(X[, i], D, a, level, ridge), 1e-8,
                  label = label)
      }
    }
  # A path length of 0 or 1 means the default, 4 L columns, L before limitL.
  reference <- run_lasso(X, D, 0.15, returnPath = TRUE, L = 50L)
  expect_identical(dim(reference[[2]]), c(K, 200L))
  for (length in 0:1)
    expect_identical(run_lasso(X, D, 0.15, returnPath = TRUE, L = 50L,
                               maxPathLength = length), reference)
})

test_that("limitL decides whether L may exceed the signal length", {
  x <- X[, 1:3]
  ridge_codes <- solve(crossprod(D) + diag(0.1, K), crossprod(D, x))
  for (core in names(lasso_cores)) {
    # No L1 penalty and a ridge: all K atoms are kept, L is not cut to n.
    full <- do.call(lasso_codes, c(list(x, D, 0, lambda2 = 0.1),
                                   lasso_cores[[core]]))
    expect_equal(full, ridge_codes, tolerance = 1e-8, label = core)
    for (limitL in c(TRUE, FALSE)) {
      codes <- do.call(lasso_codes, c(list(x, D, 0.01, lambda2 = 0.1, L = 15L,
                                           limitL = limitL),
                                      lasso_cores[[core]]))
      expect_equal(colSums(codes != 0), rep(if (limitL) n else 15, 3),
                       label = paste(core, limitL))
      for (i in 1:3) {
        level <- own_level(x[, i], D, codes[, i], 0.1)
        expect_lt(kkt_violation(x[, i], D, codes[, i], level, 0.1), 1e-8,
                  label = paste(core, limitL))
      }
    }
  }
})

test_that("small fixtures end at the end of the path, on ties and with nothing to do", {
  one <- matrix(1)
  three <- matrix(3)
  # Expected codes of the Gram-inverse core, the factorised one and the
  # least-squares refit.
  cases <- list(
    list(name = "L1 bound beyond the path", D = one, x = three, mode = 0L,
         bound = 5, expected = list(3, 3, 3)),
    list(name = "L1 bound far beyond the path", D = one, x = three, mode = 0L,
         bound = 10, expected = list(3, 3, 3)),
    # The Gram-inverse core shortens the step to the residual bound; the
    # factorised one takes the whole step, which ends the path.
    list(name = "residual bound", D = one, x = three, mode = 1L, bound = 0.5,
         expected = list(3 - sqrt(0.5), 3, 3)),
    list(name = "residual bound above |x|^2", D = one, x = three, mode = 1L,
         bound = 10, expected = list(0, 0, 0)),
    list(name = "zero penalty", D = one, x = three, mode = 2L, bound = 0,
         expected = list(3, 3, 3)),
    list(name = "penalty above every correlation", D = one, x = three,
         mode = 2L, bound = 5, expected = list(0, 0, 0)),
    list(name = "two atoms enter together", D = diag(2), x = matrix(c(1, 1)),
         mode = 2L, bound = 0.5,
         expected = list(c(0.5, 0.5), c(0.5, 0.5), c(1, 1))),
    list(name = "positive without a positive correlation",
         D = rbind(c(2, 1), c(-1, -1)), x = matrix(c(-1, 5)), mode = 2L,
         bound = 0.1, positive = TRUE, expected = list(c(0, 0), c(0, 0), c(0, 0)))
  )
  variants <- list(inverse = list(), factorised = list(useCholesky = TRUE),
                   refit = list(leastSquares = TRUE))
  for (case in cases) for (v in seq_along(variants)) {
    label <- paste(case$name, names(variants)[v])
    out <- do.call(run_lasso, c(list(case$x, case$D, case$bound,
                                     mode = case$mode, returnPath = TRUE,
                                     positive = isTRUE(case$positive)),
                                variants[[v]]))
    expected <- case$expected[[v]]
    expect_equal(sparse_to_dense(out[[1]])[, 1], expected, tolerance = 1e-9,
                 label = label)
    # Nothing to do: nothing stored and no path column written.
    if (all(expected == 0))
      expect_true(length(out[[1]][[2]]) == 0 && all(out[[2]] == 0),
                  label = label)
  }
})

test_that("a duplicated or zero atom is dropped from a singular Gram matrix, and codes stay finite", {
  base <- dictionaries$tall[, 1:4]
  x <- X[, 1:3]
  dependent <- list(duplicated = cbind(base[, 1:2], base[, 1], base[, 3:4]),
                    zero = cbind(base[, 1:2], 0, base[, 3:4]))
  for (name in names(dependent)) for (case in c(mode_cases, list(
    list(name = "zero penalty", mode = 2L, bound = 0),
    list(name = "zero residual bound", mode = 1L, bound = 0))))
    for (core in names(lasso_cores)) {
      atoms <- dependent[[name]]
      label <- paste(name, case$name, core)
      args <- c(list(case$bound, mode = case$mode), lasso_cores[[core]])
      # The Gram matrix without a ridge is singular.
      from_gram <- sparse_to_dense(do.call(run_lassoQq, c(
        list(x, crossprod(atoms), crossprod(atoms, x)), args))[[1]])
      from_d <- sparse_to_dense(do.call(run_lasso, c(list(x, atoms), args))[[1]])
      expect_true(all(is.finite(from_gram)) && all(is.finite(from_d)),
                  label = label)
      # Atom 3 copies atom 1 or is zero: it never joins atom 1, from Q or
      # from D (no ridge is added to D'D either).
      for (codes in list(from_gram, from_d)) {
        expect_true(all(codes[1, ] == 0 | codes[3, ] == 0), label = label)
        if (name == "zero") expect_true(all(codes[3, ] == 0), label = label)
      }
      for (i in 1:3) {
        # The copy is left out as dependent, so both are optimal to rounding.
        for (fit in list(list("Q", from_gram[, i], 0, 1e-8),
                         list("D", from_d[, i], 0, 1e-8))) {
          level <- own_level(x[, i], atoms, fit[[2]], fit[[3]])
          expect_lt(kkt_violation(x[, i], atoms, fit[[2]], level, fit[[3]]),
                    fit[[4]], label = paste(label, fit[[1]], "signal", i))
        }
      }
    }
})

test_that("empty inputs and budgets give the empty results", {
  empty_0x0 <- list(0L, integer(0), numeric(0), list(0L, 0L))
  x <- X[, 1:4]
  no_atoms <- matrix(0, n, 0)
  for (core in names(lasso_cores)) {
    run <- function(...) do.call(run_lasso, c(list(...), lasso_cores[[core]]))
    expect_identical(run(x, D, 0.15, L = 0L, returnPath = TRUE),
                     list(empty_0x0, matrix(0, K, 0)), label = core)
    # No atoms and a positive budget: a 0 x M result, whether L is limited
    # to K or not.
    for (limitL in c(TRUE, FALSE)) {
      label <- paste(core, "limitL", limitL)
      expect_identical(run(x, no_atoms, 0.15, L = 3L, limitL = limitL,
                           returnPath = TRUE),
                       list(list(rep(0L, 5), integer(0), numeric(0),
                                 list(0L, 4L)), matrix(0, 0, 12)),
                       label = label)
      expect_identical(do.call(run_lassoQq, c(list(x, matrix(0, 0, 0),
                                                   matrix(0, 0, 4), 0.15,
                                                   L = 3L, limitL = limitL),
                                              lasso_cores[[core]]))[[1]],
                       run(x, no_atoms, 0.15, L = 3L, limitL = limitL)[[1]],
                       label = label)
    }
    expect_identical(run(matrix(0, n, 0), D, 0.15, returnPath = TRUE),
                     list(list(0L, integer(0), numeric(0), list(K, 0L)),
                          matrix(0, K, 4L * K)), label = core)
    # A zero signal has no correlation above the penalty.
    codes <- sparse_to_dense(run(cbind(0, x), D, 0.15)[[1]])
    expect_identical(codes[, 1], numeric(K), label = core)
    expect_equal(codes[, -1], sparse_to_dense(run(x, D, 0.15)[[1]]),
                 tolerance = 1e-14, label = core)
  }
})

test_that("both routine names and any thread count give the same results", {
  for (case in mode_cases) {
    reference <- run_lasso(X, D, case$bound, mode = case$mode,
                           returnPath = TRUE)
    expect_identical(run_lasso(X, D, case$bound, mode = case$mode,
                               returnPath = TRUE, routine = "_TARVO_swig_lassoD"),
                     reference)
    # The mode is read by R's integer coercion, so a double works too.
    expect_identical(run_lasso(X, D, case$bound, mode = as.double(case$mode),
                               returnPath = TRUE, threads = 2L),
                     reference)
    Q <- crossprod(D)
    q <- crossprod(D, X)
    expect_identical(run_lassoQq(X, Q, q, case$bound, mode = case$mode,
                                 returnPath = TRUE,
                                 routine = "_TARVO_swig_lassoQq"),
                     run_lassoQq(X, Q, q, case$bound, mode = case$mode,
                                 returnPath = TRUE))
  }
})

test_that("bad arguments raise R errors naming the argument", {
  Xs <- X[1:3, 1:4]
  Ds <- D[1:3, 1:5]
  Qs <- crossprod(Ds)
  qs <- crossprod(Ds, Xs)
  scalars <- list(returnPath = FALSE, L = -1L, constraint = 0.1, lambda2 = 0,
                  mode = 2L, positive = FALSE, leastSquares = FALSE,
                  threads = 1L, maxPathLength = -1L, limitL = TRUE,
                  useCholesky = FALSE)
  kind <- function(k) sprintf("Expected double dense matrix as argument %d", k)
  runtime <- function(msg) paste("Runtime Error lasso :", msg)
  poke <- function(m, value) replace(m, 2, value)
  entries <- list(
    list(names = c("swig_lassoD", "_TARVO_swig_lassoD"),
         ok = c(list(X = Xs, D = Ds), scalars), gram = "D"),
    list(names = c("swig_lassoQq", "_TARVO_swig_lassoQq"),
         ok = c(list(X = Xs, Q = Qs, q = qs), scalars), gram = "Q"))
  for (entry in entries) {
    # The arguments of a good call with some of them replaced.
    set <- function(...) utils::modifyList(entry$ok, list(...))
    G <- entry$ok[[2]]
    gram <- function(value) setNames(list(value), entry$gram)
    bad <- list(
      list(set(X = matrix(1L, 3, 4)), kind(1)),
      list(set(X = as.vector(Xs)), kind(1)),
      list(do.call(set, gram(array(0, c(dim(G), 1)))), kind(2)),
      list(do.call(set, gram(G > 0)), kind(2)),
      list(do.call(set, c(list(X = matrix(1L, 3, 4)), gram("G"))), kind(1)),
      list(set(mode = 3L), runtime("mode must be 0, 1 or 2")),
      list(set(mode = -1L), runtime("mode must be 0, 1 or 2")),
      list(set(mode = NA_integer_), runtime("mode must be 0, 1 or 2")),
      list(set(constraint = NaN), runtime("constraint is NaN")),
      list(set(mode = 0L, constraint = -1),
           runtime("an l1 bound (mode 0) must not be negative")),
      list(set(X = poke(Xs, NaN)), runtime("X contains non-finite values")),
      list(set(X = poke(Xs, Inf)), runtime("X contains non-finite values")),
      list(do.call(set, gram(poke(G, -Inf))),
           runtime(paste(entry$gram, "contains non-finite values"))),
      list(do.call(set, gram(poke(G, NA_real_))),
           runtime(paste(entry$gram, "contains non-finite values")))
    )
    bad <- c(bad, if (entry$gram == "D") list(
      list(set(D = D[1:4, 1:5]), runtime("incompatible matrix dimensions")),
      list(set(X = Xs[1:2, ]), runtime("incompatible matrix dimensions"))
    ) else list(
      list(set(Q = matrix(1L, 5, 5)), kind(2)),
      list(set(q = as.vector(qs)), kind(3)),
      list(set(q = qs > 0), kind(3)),
      list(set(Q = Qs[, 1:4]), runtime("Q must be square")),
      list(set(q = qs[1:4, ]), runtime("incompatible matrix dimensions")),
      list(set(q = qs[, 1:3]), runtime("incompatible matrix dimensions")),
      list(set(X = Xs[, 1:3]), runtime("incompatible matrix dimensions")),
      list(set(q = poke(qs, Inf)), runtime("q contains non-finite values"))
    ))
    expect_call_errors(entry$names, bad, entry$ok, 2)
  }
})
