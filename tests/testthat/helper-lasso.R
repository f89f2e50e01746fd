# Fixtures and plain-R optimality checks for the lasso solvers.

# Calls swig_lassoD (or its wrapper) with the thirteen arguments in their R
# order; mode 2 (L1 penalty) unless told otherwise.
run_lasso <- function(X, D, constraint, mode = 2L, returnPath = FALSE,
                      L = -1L, lambda2 = 0, positive = FALSE,
                      leastSquares = FALSE, threads = 1L,
                      maxPathLength = -1L, limitL = TRUE, useCholesky = FALSE,
                      routine = "swig_lassoD") {
  .Call(routine, X, D, returnPath, L, constraint, lambda2, mode, positive,
        leastSquares, threads, maxPathLength, limitL, useCholesky,
        PACKAGE = "TARVO")
}

# The same for swig_lassoQq, which takes Q = D'D and q = D'X instead of D.
run_lassoQq <- function(X, Q, q, constraint, mode = 2L, returnPath = FALSE,
                        L = -1L, lambda2 = 0, positive = FALSE,
                        leastSquares = FALSE, threads = 1L,
                        maxPathLength = -1L, limitL = TRUE,
                        useCholesky = FALSE, routine = "swig_lassoQq") {
  .Call(routine, X, Q, q, returnPath, L, constraint, lambda2, mode, positive,
        leastSquares, threads, maxPathLength, limitL, useCholesky,
        PACKAGE = "TARVO")
}

# The codes of run_lasso as a dense K x M matrix.
lasso_codes <- function(...) sparse_to_dense(run_lasso(...)[[1]])

# The two solver families: the Gram-inverse core (the default) and the core
# on a triangular factor of the active Gram matrix.
lasso_cores <- list(inverse = list(useCholesky = FALSE),
                    factorised = list(useCholesky = TRUE))

# The ridge that swig_lassoD adds to the diagonal of D'D: lambda2 as given,
# none for 0, a negative value or NaN (no floor of its own).
dictionary_ridge <- function(lambda2 = 0) if (isTRUE(lambda2 > 0)) lambda2 else 0

# Correlations of every atom with the residual of the codes A, for the
# objective 1/2 |x - D a|^2 + ridge/2 |a|^2 (its negative gradient).
residual_corr <- function(X, D, A, ridge = 0) {
  crossprod(D, X - D %*% A) - ridge * A
}

# Largest violation of the optimality conditions of
# 1/2 |x - D a|^2 + ridge/2 |a|^2 + lambda |a|_1 at the code a (with
# `positive`, subject to a >= 0): every residual correlation is at most
# lambda in absolute value (at most lambda when positive), and equals
# lambda * sign(a_k) on the support.
kkt_violation <- function(x, D, a, lambda, ridge = 0, positive = FALSE) {
  g <- drop(residual_corr(x, D, a, ridge))
  on <- a != 0
  off <- if (positive) g[!on] - lambda else abs(g[!on]) - lambda
  max(0, off, abs(g[on] - lambda * sign(a[on])))
}

# The penalty level at which a code is a lasso solution, if it is one: the
# largest residual correlation (in absolute value unless positive).
own_level <- function(x, D, a, ridge = 0, positive = FALSE) {
  g <- drop(residual_corr(x, D, a, ridge))
  if (positive) max(g) else max(abs(g))
}

# Squared residual of a code.
squared_residual <- function(x, D, a) sum((x - D %*% a)^2)

# Least-squares coefficients of x on the atoms where a is non-zero, for the
# Gram matrix with the ridge on its diagonal, as a code of the same length.
ls_refit <- function(x, D, a, ridge = 0) {
  S <- which(a != 0)
  out <- numeric(length(a))
  if (length(S)) {
    DS <- D[, S, drop = FALSE]
    out[S] <- solve(crossprod(DS) + diag(ridge, length(S)), crossprod(DS, x))
  }
  out
}

# The path columns up to the last one that was written (any non-zero
# entry), the zero start included.
written_path <- function(path) {
  used <- which(colSums(path != 0) > 0)
  path[, seq_len(if (length(used)) max(used) else 1), drop = FALSE]
}

# The lasso at penalty lambda from glmnet, which minimises
# 1/(2n) |x - D b|^2 + (lambda / n) |b|_1 by coordinate descent. It is
# fitted along a decreasing sequence of penalties ending at lambda, each
# fit warm-starting the next; the last one is returned.
glmnet_codes <- function(x, D, lambda, positive = FALSE) {
  n <- nrow(D)
  top <- max(abs(crossprod(D, x)))
  levels <- exp(seq(log(top), log(lambda), length.out = 40)) / n
  fit <- glmnet::glmnet(D, x, family = "gaussian", intercept = FALSE,
                        standardize = FALSE, lambda = levels,
                        thresh = 1e-16, maxit = 1e7,
                        lower.limits = if (positive) 0 else -Inf)
  as.numeric(fit$beta[, length(levels)])
}

# Calls swig_lassoMask (or its wrapper) with the ten arguments in their R
# order; B is the logical mask, TRUE where an entry of X was observed.
run_lasso_mask <- function(X, D, B, constraint, mode = 2L, L = -1L,
                           lambda2 = 0, positive = FALSE, threads = 1L,
                           limitL = TRUE, routine = "swig_lassoMask") {
  .Call(routine, X, D, B, L, constraint, lambda2, mode, positive, threads,
        limitL, PACKAGE = "TARVO")
}

# Calls swig_lassoWeighted (or its wrapper) with the nine arguments in their
# R order; W holds one weight per atom (rows) and signal (columns).
run_lasso_weighted <- function(X, D, W, constraint, mode = 2L, L = -1L,
                               positive = FALSE, threads = 1L, limitL = TRUE,
                               routine = "swig_lassoWeighted") {
  .Call(routine, X, D, W, L, constraint, mode, positive, threads, limitL,
        PACKAGE = "TARVO")
}

# The weighted lasso, 1/2 |x - D a|^2 + lambda sum_k w_k |a_k|, is the plain
# lasso on the atoms d_k / w_k with the coefficients w_k a_k. The checks
# below use that change of variables.
weighted_kkt_violation <- function(x, D, a, w, lambda, positive = FALSE) {
  kkt_violation(x, sweep(D, 2, w, "/"), a * w, lambda, positive = positive)
}

weighted_level <- function(x, D, a, w, positive = FALSE) {
  own_level(x, sweep(D, 2, w, "/"), a * w, positive = positive)
}

# The weighted lasso at penalty lambda from glmnet's penalty.factor. glmnet
# rescales the factors to sum to the number of atoms K and minimises
# 1/(2n) |x - D b|^2 + lambda' sum_k (K w_k / sum(w)) |b_k|, so
# lambda' = lambda * mean(w) / n. Fitted along a decreasing sequence as in
# glmnet_codes.
glmnet_weighted_codes <- function(x, D, lambda, w) {
  n <- nrow(D)
  top <- max(abs(crossprod(D, x)) / w)
  levels <- exp(seq(log(top), log(lambda), length.out = 40)) * mean(w) / n
  fit <- glmnet::glmnet(D, x, family = "gaussian", intercept = FALSE,
                        standardize = FALSE, lambda = levels,
                        penalty.factor = w, thresh = 1e-16, maxit = 1e7)
  as.numeric(fit$beta[, length(levels)])
}

# Each case of `bad` (list(arguments, message)) must fail with exactly its
# message through every routine name; the first name must still work on `ok`
# afterwards, returning a list of `length` elements.
expect_call_errors <- function(names, bad, ok, length) {
  for (routine in names) for (case in bad) {
    err <- tryCatch(do.call(.Call, c(routine, unname(case[[1]]),
                                     PACKAGE = "TARVO")),
                    error = identity)
    label <- paste(routine, case[[2]])
    expect_true(inherits(err, "error"), label = label)
    if (inherits(err, "error"))
      expect_identical(conditionMessage(err), case[[2]], label = label)
  }
  expect_length(do.call(.Call, c(names[1], unname(ok), PACKAGE = "TARVO")),
                length)
}

# Coordinate descent for 1/2 |x - D a|^2 + lambda |a|_1 written over the
# unit-norm atoms u_k = d_k / w_k: with b_k = w_k a_k the penalty of atom k
# is lambda / w_k, so atoms of any norms meet the same unit scale. Returns a
# (in the atoms' own scale).
lasso_cd <- function(x, D, lambda, sweeps = 5000L, tol = 1e-15) {
  w <- sqrt(colSums(D^2))
  U <- sweep(D, 2, w, "/")
  penalty <- lambda / w
  b <- numeric(ncol(D))
  r <- drop(x)
  for (sweep in seq_len(sweeps)) {
    moved <- 0
    for (k in seq_along(b)) {
      z <- sum(U[, k] * r) + b[k]
      bk <- sign(z) * max(abs(z) - penalty[k], 0)
      if (bk != b[k]) {
        r <- r - U[, k] * (bk - b[k])
        moved <- max(moved, abs(bk - b[k]))
        b[k] <- bk
      }
    }
    if (moved <= tol * max(1, abs(b))) break
  }
  b / w
}

lasso_objective <- function(x, D, a, lambda)
  0.5 * sum((drop(x) - D %*% a)^2) + lambda * sum(abs(a))
