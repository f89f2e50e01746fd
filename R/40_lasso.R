#' Lasso codes of many signals by the LARS homotopy
#'
#' Solves, for every column \eqn{x} of `X`, the lasso over the atoms (columns)
#' of the dictionary `D`, following the homotopy path of LARS from the empty
#' code until the stopping rule is met. Exactly one of four forms is chosen
#' by naming its argument:
#' * `lambda`: the penalised form, the minimiser of
#'   \deqn{\frac12\sum_{i=1}^n (x_i - (D\alpha)_i)^2 + \lambda\sum_k |\alpha_k|,}{1/2 sum_i (x_i - (D a)_i)^2 + lambda sum_k |a_k|,}
#'   one value for every signal or one per signal (as in [omp()]);
#' * `levels`: the penalised form at several values of `lambda` at once,
#'   in any order: each signal's homotopy passes them all on its way down
#'   the path, so the codes at all the levels cost about what those at the
#'   smallest one cost alone, and each equals the codes of its own call
#'   `lambda = levels[l]` to rounding;
#' * `max_l1`: the smallest squared residual with
#'   \eqn{\|\alpha\|_1 \le}{|a|_1 <=} `max_l1`;
#' * `max_rss`: the smallest \eqn{\|\alpha\|_1}{|a|_1} with
#'   \eqn{\|x - D\alpha\|^2 \le}{|x - D a|^2 <=} `max_rss`.
#'
#' The scale of `lambda`: the squared error is not divided by the signal
#' length \eqn{n} = `nrow(D)`. glmnet (with `intercept = FALSE,
#' standardize = FALSE`) and scikit-learn (`Lasso`, `LassoLars`, with
#' `fit_intercept = FALSE`) minimise
#' \eqn{\frac{1}{2n}\|x - D\alpha\|^2 + \lambda'\|\alpha\|_1}{1/(2n) |x - D a|^2 + lambda' |a|_1},
#' so their `lambda` (glmnet) or `alpha` (scikit-learn) \eqn{\lambda'} is
#' this `lambda` divided by \eqn{n}: `lambda = n * lambda'` gives the same
#' codes (see the example).
#'
#' Before a code at the penalty is returned, the correlations of its true
#' residual, \eqn{D^\top(x - D\alpha)}{D'(x - D a)} (from \eqn{D^\top x}{D'x}
#' and the Gram matrix, not carried along the path), are checked: where one
#' exceeds `lambda` beyond its rounding, the homotopy goes on at that level
#' until none does. Atoms of very different norms are handled as they are
#' (no scaling is needed) while the largest norm is at most
#' \eqn{10^{24}}{1e24} times the smallest non-zero one; a wider spread is
#' refused with a message naming the two atoms, since the correlations of
#' the smallest atoms then sink below the rounding of the largest ones'.
#'
#' A ridge \eqn{\frac{r}{2}\|\alpha\|^2}{r/2 |a|^2} is added to the objective
#' only when asked for (`ridge`), and with `max_rss` the bound then
#' applies to \eqn{\|x - D\alpha\|^2 + r\|\alpha\|^2}{|x - D a|^2 + r |a|^2}.
#' The solvers add no ridge of their own: the active Gram matrix is kept
#' regular by leaving out dependent atoms (below), so the codes are those of
#' the problem asked for, to rounding, whatever the scale of the atoms;
#' `lasso()`, [lasso_gram()], [lasso_masked()] with a full mask and
#' [lasso_weighted()] with unit weights give the same codes, and `lambda = 0`
#' ends at the least-squares fit. With `ridge > 0` (the elastic net)
#' the code may use more atoms than `nrow(D)`, up to `ncol(D)`. A signal's
#' homotopy also stops after `max_atoms` active atoms and after `max_steps`
#' steps; with `levels`, the levels it has not reached by then get the code
#' it stopped at, as their own calls would.
#'
#' Two solver families are available. `"inverse"` (the default) keeps the
#' inverse of the Gram matrix of the active atoms up to date; `"cholesky"`
#' keeps a triangular factor of it instead, which is more robust on nearly
#' dependent atoms. `refit = TRUE` (least-squares coefficients on the atoms
#' that the lasso selects) is computed by the `"cholesky"` family. An atom
#' that is (numerically) a combination of the active ones, such as a copy of
#' one, is left out of that signal's homotopy: the active atom keeps the whole
#' coefficient, which is as optimal as any split.
#'
#' With `max_rss` the two families differ: `"inverse"` shortens the last step
#' so that the squared residual equals the bound (the smallest
#' \eqn{\ell_1}{l1} norm within it), while `"cholesky"` (and `refit = TRUE`)
#' stops at the first knot of the path where the squared residual is at most
#' the bound, whose \eqn{\ell_1}{l1} norm may be somewhat larger.
#'
#' @inheritParams omp
#' @param D Numeric matrix, the dictionary: `nrow(X)` rows, one atom per
#'   column.
#' @param lambda,max_l1,max_rss The stopping rule: name exactly one (or give
#'   `levels` instead), numbers \eqn{\ge 0}: `lambda` a single value for
#'   every signal or one per signal, `max_l1` and `max_rss` a single value.
#' @param levels `NULL`, or a vector of values of `lambda` (numbers
#'   \eqn{\ge 0}, any order, repeats allowed) solved at in one homotopy per
#'   signal; not given together with `lambda`, `max_l1` or `max_rss`. With
#'   `solver = "cholesky"` (or `refit = TRUE`) each level is its own
#'   homotopy.
#' @param positive `TRUE` for codes with no negative coefficient.
#' @param refit `TRUE` to return, on the atoms the lasso selects, the
#'   least-squares coefficients (with the ridge) instead of the lasso ones.
#' @param max_atoms Largest number of active atoms of a signal, a whole number
#'   \eqn{\ge 0}; `NULL`, or any larger value, means `min(nrow(D), ncol(D))`,
#'   or `ncol(D)` when `ridge > 0` (`ncol(Q)` for `lasso_gram()`). With
#'   `levels`, a signal whose homotopy reaches `max_atoms` active atoms
#'   stops there, and every level below that point gets its code there.
#' @param ridge Ridge \eqn{r \ge 0} added to the objective; 0, the
#'   default, adds none.
#' @param path `TRUE` to also return the coefficients of the first signal
#'   after every step of its homotopy, and the level of every step's knot
#'   (with `levels`, the path down to the smallest level).
#' @param solver `"inverse"` or `"cholesky"`, the solver family (see
#'   Details).
#' @param max_steps Largest number of homotopy steps of a signal (and columns
#'   of the path), a whole number \eqn{\ge 2}; `NULL` means four times the
#'   atom limit (`max_atoms` as settled).
#' @return The coefficients, a [Matrix::dgCMatrix-class] with one row per atom
#'   and one column per signal; with `levels`, a list of such matrices, one
#'   per level in the order given (named as `levels` is). With `path =
#'   TRUE`, an object of class `"lasso_path"`, `list(coef = <codes>, path =
#'   <matrix>, lambda = <numeric>)`, where column `j` of `path` holds the coefficients of the
#'   first signal after step `j`, up to the last step (as in [omp()], the
#'   empty start is not a column), and `lambda[j]` the level of that knot:
#'   the largest correlation of its residual, non-increasing along the path,
#'   at which the knot's code is the lasso's. A dropped atom is exactly 0.
#'   [plot()][plot.lasso_path()] draws the path against \eqn{\log\lambda}{log
#'   lambda}. The path costs the steps taken, not `max_steps`.
#' @seealso [lasso_masked()], [lasso_weighted()], [omp()],
#'   [plot.lasso_path()].
#' @examples
#' set.seed(1)
#' D <- matrix(rnorm(20 * 30), 20, 30)
#' D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
#' X <- D[, 1:3] %*% matrix(c(1, -1, 0.5, 0, 2, 1), 3) + rnorm(40, sd = 0.05)
#' fit <- lasso(X, D, lambda = 0.1)
#' fit[1:5, ]
#' # The same problem bounded by the l1 norm, with its path.
#' lasso(X, D, max_l1 = 1.5, path = TRUE)$path[1:3, ]
#' # From the Gram matrix and the correlations.
#' all.equal(lasso_gram(crossprod(D), crossprod(D, X), lambda = 0.1,
#'                      max_atoms = 20), fit)
#' # Several levels in one homotopy per signal, and a lambda per signal.
#' at <- lasso(X, D, levels = c(0.5, 0.1, 0.02))
#' all.equal(at[[2]], fit)
#' lasso(X, D, lambda = c(0.1, 0.5))[1:5, ]
#' # The path and the level of each of its knots.
#' steps <- lasso(X, D, lambda = 0.02, path = TRUE)
#' steps$lambda
#' plot(steps)
#' # glmnet's lambda is this lambda divided by n = nrow(D).
#' if (requireNamespace("glmnet", quietly = TRUE)) {
#'   n <- nrow(D)
#'   net <- glmnet::glmnet(D, X[, 1], lambda = 0.1 / n, intercept = FALSE,
#'                         standardize = FALSE, thresh = 1e-14)
#'   print(max(abs(as.numeric(net$beta) - fit[, 1])))  # about 1e-7
#' }
#' @export
lasso <- function(X, D, lambda = NULL, max_l1 = NULL, max_rss = NULL,
                  positive = FALSE, refit = FALSE, max_atoms = NULL,
                  ridge = 0, path = FALSE, solver = c("inverse", "cholesky"),
                  max_steps = NULL, threads = default_threads(),
                  chunks = NULL, levels = NULL, progress = FALSE) {
  given <- if (as_flag(progress, "progress")) given_arguments()
  threads <- as_threads(threads)
  X <- require_rows(as_double_matrix(X, "X", vector_ok = TRUE, threads = threads), "X")
  D <- as_dictionary(D, X)
  rule <- lasso_rule(lambda, max_l1, max_rss, levels, ncol(X))
  opts <- lasso_options(positive, refit, max_atoms, ridge, path, solver,
                        max_steps, threads, refit_solver = !missing(solver))
  opts <- lasso_budget(opts, max_atoms, max_steps, nrow(D), ncol(D))
  check_atom_norms(column_norms(D))
  chunks <- as_chunks(chunks, ncol(X))
  if (!is.null(given))
    return(in_chunks_with_progress("coding the signals", given, X, stage = "lasso",
                                   per_signal = "lambda"))
  names <- list(colnames(D), colnames(X))
  # The level of every knot of the first signal's path: the largest
  # correlation of its residual, with the ridge asked for.
  knots <- function(P)
    knot_levels(crossprod(D, X[, 1L] - D %*% P) - opts$ridge * P,
                drop(abs(crossprod(D, X[, 1L]))) + abs(crossprod(D)) %*% abs(P),
                opts$positive)
  if (chunks > 1L) {
    parts <- lapply(column_groups(ncol(X), chunks), function(cols)
      list(X = X[, cols, drop = FALSE], D = D, lambda = pick(lambda, cols),
           max_l1 = max_l1, max_rss = max_rss, positive = opts$positive,
           refit = opts$refit, max_atoms = max_atoms, ridge = opts$ridge,
           path = opts$path && cols[1] == 1L,
           solver = if (opts$cholesky) "cholesky" else "inverse",
           max_steps = max_steps, threads = opts$threads, levels = levels))
    return(level_parts(lasso, parts, rule, opts$path, ncol(D), knots))
  }
  run <- function(cols, path, steps, constraint = rule$constraint)
    .Call(`_TARVO_swig_lassoD`, if (is.null(cols)) X else X[, cols, drop = FALSE],
          D, path, opts$L, constraint, opts$ridge, rule$mode, opts$positive,
          opts$refit, opts$threads, steps, FALSE, opts$cholesky)
  at_levels <- function(grid)
    .Call(`_TARVO_lassoLevels`, "lassoD",
          list(X, D, FALSE, opts$L, 0, opts$ridge, 2L, opts$positive,
               opts$refit, opts$threads, opts$max_steps, FALSE, opts$cholesky),
          grid)
  lasso_result(run, ncol(D), ncol(X), names, opts, rule, at_levels, knots)
}

#' @describeIn lasso The lasso from the Gram matrix `Q` = `crossprod(D)` and
#'   the correlations `q` = `crossprod(D, X)`, and for `max_rss` the squared
#'   norms of the signals, `colSums(X^2)`. `ridge` is added to the diagonal of
#'   `Q` as it is, and neither `lasso()` nor `lasso_gram()` adds one of its
#'   own, so the two give the same codes to rounding, for atoms of any
#'   norms. The number of active atoms is limited by `ncol(Q)`
#'   only, since the length of the signals is not known here: `max_atoms =
#'   nrow(D)` gives the codes of `lasso()` (with `ridge > 0` both use up to
#'   all the atoms). The atom norms are read from the diagonal of `Q`.
#' @param Q Symmetric positive semi-definite numeric matrix, the Gram matrix
#'   of the atoms.
#' @param q Numeric matrix of correlations, `ncol(Q)` rows and one column per
#'   signal (a vector is one signal).
#' @param sq_norms Squared norms of the signals, one per column of `q`, or
#'   `NULL`: needed for `max_rss` only, since the homotopy then follows the
#'   squared residual from them. Without them no stop depends on the residual
#'   (the exact fit of a signal is then reached as the end of its path).
#' @export
lasso_gram <- function(Q, q, sq_norms = NULL, lambda = NULL, max_l1 = NULL,
                       max_rss = NULL, positive = FALSE, refit = FALSE,
                       max_atoms = NULL, ridge = 0, path = FALSE,
                       solver = c("inverse", "cholesky"), max_steps = NULL,
                       threads = default_threads(),
                       chunks = NULL, levels = NULL) {
  Q <- require_cols(as_double_matrix(Q, "Q"), "Q")
  if (nrow(Q) != ncol(Q))
    fail(sprintf("'Q' must be a square matrix, not %d x %d", nrow(Q), ncol(Q)))
  if (!isSymmetric(unname(Q), tol = 100 * .Machine$double.eps))
    fail("'Q' must be symmetric")
  threads <- as_threads(threads)
  # The routine tests q as its loop reads it (q_fault).
  q <- as_double_matrix(q, "q", vector_ok = TRUE, finite = FALSE)
  if (nrow(q) != nrow(Q))
    fail(sprintf("'q' must have as many rows as 'Q' (%d), not %d", nrow(Q), nrow(q)))
  rule <- lasso_rule(lambda, max_l1, max_rss, levels, ncol(q))
  if (is.null(sq_norms) && rule$mode == 1L)
    fail("'sq_norms' is needed for 'max_rss': the squared norms of the signals, colSums(X^2)")
  if (!is.null(sq_norms))
    sq_norms <- as_number(sq_norms, "sq_norms", lower = 0, len = ncol(q))
  opts <- lasso_options(positive, refit, max_atoms, ridge, path, solver,
                        max_steps, threads, refit_solver = !missing(solver))
  opts <- lasso_budget(opts, max_atoms, max_steps, NA, ncol(Q))
  check_atom_norms(sqrt(pmax(diag(Q), 0)), "Q")
  knots <- function(P)
    knot_levels(q[, 1L] - Q %*% P - opts$ridge * P,
                abs(q[, 1L]) + abs(Q) %*% abs(P), opts$positive)
  chunks <- as_chunks(chunks, ncol(q))
  if (chunks > 1L) {
    parts <- lapply(column_groups(ncol(q), chunks), function(cols)
      list(Q = Q, q = q[, cols, drop = FALSE], sq_norms = sq_norms[cols],
           lambda = pick(lambda, cols), max_l1 = max_l1, max_rss = max_rss,
           positive = opts$positive, refit = opts$refit,
           max_atoms = max_atoms, ridge = opts$ridge,
           path = opts$path && cols[1] == 1L,
           solver = if (opts$cholesky) "cholesky" else "inverse",
           max_steps = max_steps, threads = opts$threads, levels = levels))
    return(level_parts(lasso_gram, parts, rule, opts$path, ncol(Q), knots))
  }
  if (opts$ridge > 0) diag(Q) <- diag(Q) + opts$ridge
  names <- list(rownames(Q) %||% colnames(Q), colnames(q))
  # Only the squared norms of the signals reach the solver; a one-row matrix
  # carries them, and a matrix with no rows says they are not known.
  norms <- if (is.null(sq_norms)) matrix(0, 0L, ncol(q))
           else matrix(sqrt(sq_norms), nrow = 1L)
  # All the signals are passed as they are, not as a copy.
  run <- function(cols, path, steps, constraint = rule$constraint) {
    native_fault_as(q_fault, .Call(`_TARVO_swig_lassoQq`,
          if (is.null(cols)) norms else norms[, cols, drop = FALSE], Q,
          if (is.null(cols)) q else q[, cols, drop = FALSE], path, opts$L,
          constraint, opts$ridge,
          rule$mode, opts$positive, opts$refit, opts$threads, steps, FALSE,
          opts$cholesky))
  }
  at_levels <- function(grid)
    native_fault_as(q_fault, .Call(`_TARVO_lassoLevels`, "lassoQq",
          list(norms, Q, q, FALSE, opts$L, 0, opts$ridge, 2L, opts$positive,
               opts$refit, opts$threads, opts$max_steps, FALSE, opts$cholesky),
          grid))
  # The ridge is on Q's diagonal now.
  knots <- function(P)
    knot_levels(q[, 1L] - Q %*% P, abs(q[, 1L]) + abs(Q) %*% abs(P),
                opts$positive)
  lasso_result(run, ncol(Q), ncol(q), names, opts, rule, at_levels, knots)
}

# The value of a routine call whose loop tests an argument as it reads it
# (no pass over it is made before): a fault it reports, an error whose
# message holds fault$text, is reported by fault$report(), as the check of
# the argument would report it; any other error is raised as it is.
native_fault_as <- function(fault, expr) {
  tryCatch(expr, error = function(e) {
    if (grepl(fault$text, conditionMessage(e), fixed = TRUE)) fault$report()
    stop(e)
  })
}

# A non-finite q found by a lasso_gram() routine.
q_fault <- list(text = "q contains non-finite values", report = function()
  fail("'q' must not contain NA, NaN or infinite values"))

#' Lasso codes of partly observed signals
#'
#' Solves the lasso of [lasso()] for every signal on its observed rows only:
#' for the column \eqn{x} with observed rows \eqn{S} (`mask[, j]`), the
#' problem is the lasso of \eqn{x_S} over the rows \eqn{S} of `D`. The
#' residual bound `max_rss` and the penalty `lambda` (or `levels`) are given for a fully
#' observed signal and scaled by the share of observed rows,
#' \eqn{|S| / n}; `max_l1` is used as it is. A signal with no observed row
#' gets the empty code. The solver is the Gram-inverse family of [lasso()].
#'
#' @inheritParams lasso
#' @param X Numeric matrix of signals, one per column. Values at unobserved
#'   places are not read (they may be `NA`).
#' @param mask Logical matrix of the shape of `X`, `TRUE` where a value is
#'   observed; by default the values of `X` that are not `NA`.
#' @param max_atoms Largest number of active atoms of a signal, a whole number
#'   \eqn{\ge 0}; `NULL`, or any larger value, means `min(nrow(D), ncol(D))`,
#'   or `ncol(D)` when `ridge > 0`. With `levels`, a signal whose homotopy
#'   reaches `max_atoms` active atoms stops there, and every level below that
#'   point gets its code there.
#' @return The coefficients, a [Matrix::dgCMatrix-class] with one row per atom
#'   and one column per signal; with `levels`, a list of them, one per level
#'   in the order given.
#' @examples
#' set.seed(2)
#' D <- matrix(rnorm(20 * 30), 20, 30)
#' D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
#' X <- D[, 1:3] %*% c(1, -1, 0.5) + rnorm(20, sd = 0.05)
#' X[sample(20, 6)] <- NA
#' lasso_masked(X, D, lambda = 0.05)
#' @export
lasso_masked <- function(X, D, mask = !is.na(X), lambda = NULL,
                         max_l1 = NULL, max_rss = NULL, positive = FALSE,
                         max_atoms = NULL, ridge = 0,
                         threads = default_threads(),
                         chunks = NULL, levels = NULL) {
  threads <- as_threads(threads)
  X <- require_rows(as_double_matrix(X, "X", vector_ok = TRUE, finite = FALSE), "X")
  # The solver reads the observed values only: the others stay as given. The
  # default mask, !is.na(X), is never made in R.
  own_mask <- missing(mask)
  if (own_mask) {
    if (scan_values(X, threads = threads)[4] != 0)
      fail("'X' must not contain NA, NaN or infinite values where 'mask' is TRUE")
  } else {
    mask <- as_mask(mask, X)
    if (!all_finite(X, mask, threads))
      fail("'X' must not contain NA, NaN or infinite values where 'mask' is TRUE")
  }
  D <- as_dictionary(D, X)
  rule <- lasso_rule(lambda, max_l1, max_rss, levels, ncol(X))
  opts <- lasso_options(positive, FALSE, max_atoms, ridge, FALSE, "inverse",
                        NULL, threads)
  opts <- lasso_budget(opts, max_atoms, NULL, nrow(D), ncol(D))
  check_atom_norms(column_norms(D))
  chunks <- as_chunks(chunks, ncol(X))
  if (chunks > 1L) {
    parts <- lapply(column_groups(ncol(X), chunks), function(cols)
      c(list(X = X[, cols, drop = FALSE], D = D),
        if (!own_mask) list(mask = mask[, cols, drop = FALSE]),
        list(lambda = pick(lambda, cols), max_l1 = max_l1, max_rss = max_rss,
             positive = opts$positive, max_atoms = max_atoms,
             ridge = opts$ridge, threads = opts$threads, levels = levels)))
    return(level_parts(lasso_masked, parts, rule, FALSE, ncol(D)))
  }
  names <- list(colnames(D), colnames(X))
  if (own_mask) return(unmasked_codes(X, D, rule, opts, names))
  if (rule_has_grid(rule))
    return(grid_codes(function(grid)
      .Call(`_TARVO_lassoLevels`, "lassoMask",
            list(X, D, mask, opts$L, 0, opts$ridge, 2L, opts$positive,
                 opts$threads, FALSE), grid), rule, ncol(D), ncol(X), names))
  out <- .Call(`_TARVO_swig_lassoMask`, X, D, mask, opts$L, rule$constraint,
               opts$ridge, rule$mode, opts$positive, opts$threads, FALSE)
  as_sparse_codes(out, ncol(D), ncol(X), names)
}

# The masked lasso with the default mask, the values of X that are not NA:
# the routine reads the mask from X itself.
unmasked_codes <- function(X, D, rule, opts, names) {
  if (rule_has_grid(rule))
    return(grid_codes(function(grid)
      .Call(`_TARVO_lassoLevels`, "lassoMaskObserved",
            list(X, D, opts$L, 0, opts$ridge, 2L, opts$positive,
                 opts$threads, FALSE), grid), rule, ncol(D), ncol(X), names))
  out <- .Call(`_TARVO_lassoMaskObserved`, X, D, opts$L, rule$constraint,
               opts$ridge, rule$mode, opts$positive, opts$threads, FALSE)
  as_sparse_codes(out, ncol(D), ncol(X), names)
}

#' Lasso codes with a weight per atom and signal
#'
#' Solves the weighted lasso of every column \eqn{x_j} of `X`: the penalty
#' (or the bound `max_l1`) is \eqn{\sum_k w_{kj} |\alpha_k|} with the weights
#' of column `j` of `weights`. A larger weight makes an atom dearer, so it
#' enters later or not at all. `max_rss` bounds the squared residual as in
#' [lasso()].
#'
#' @inheritParams lasso
#' @param max_atoms Largest number of active atoms of a signal, a whole number
#'   \eqn{\ge 0}; `NULL`, or any larger value, means `min(nrow(D), ncol(D))`.
#'   With `levels`, a signal whose homotopy reaches `max_atoms` active atoms
#'   stops there, and every level below that point gets its code there.
#' @param weights Positive finite weights: a matrix with one row per atom and
#'   one column per signal, or a vector of `ncol(D)` weights used for every
#'   signal. A weight must be at least \eqn{10^{-12}}{1e-12} times the largest
#'   weight of its signal: a tiny weight leaves an atom nearly unpenalised, and
#'   beyond that ratio rounding would swamp the other atoms.
#' @return The coefficients, a [Matrix::dgCMatrix-class] with one row per atom
#'   and one column per signal; with `levels`, a list of them, one per level
#'   in the order given.
#' @examples
#' set.seed(3)
#' D <- matrix(rnorm(20 * 30), 20, 30)
#' D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
#' x <- D[, 1:3] %*% c(1, -1, 0.5) + rnorm(20, sd = 0.05)
#' w <- rep(1, 30)
#' w[2] <- 20  # atom 2 is made expensive
#' cbind(plain = lasso(x, D, lambda = 0.05)[1:4, ],
#'       weighted = lasso_weighted(x, D, w, lambda = 0.05)[1:4, ])
#' @export
lasso_weighted <- function(X, D, weights, lambda = NULL, max_l1 = NULL,
                           max_rss = NULL, positive = FALSE, max_atoms = NULL,
                           threads = default_threads(),
                           chunks = NULL, levels = NULL) {
  threads <- as_threads(threads)
  X <- require_rows(as_double_matrix(X, "X", vector_ok = TRUE, threads = threads), "X")
  D <- as_dictionary(D, X)
  K <- ncol(D)
  M <- ncol(X)
  # One vector for every signal is never spread into a K x M matrix.
  shared <- is.null(dim(weights)) && is.numeric(weights) && length(weights) == K
  weights <- as_double_matrix(weights, "weights", vector_ok = TRUE, finite = FALSE)
  if (!shared && (nrow(weights) != K || ncol(weights) != M))
    fail(sprintf("'weights' must be a %d x %d matrix (atoms x signals) or a vector of %d weights, not %d x %d",
                 K, M, K, nrow(weights), ncol(weights)))
  # A matrix of weights is tested by the routine as its loop reads it (a
  # fault it finds is reported by check_weights()); a vector for every
  # signal here.
  if (shared) check_weights(weights, threads)
  fault <- list(text = "lassoWeighted : weights W must",
                report = function() check_weights(weights, threads))
  rule <- lasso_rule(lambda, max_l1, max_rss, levels, M)
  check_atom_norms(column_norms(D))
  opts <- lasso_options(positive, FALSE, max_atoms, 0, FALSE, "inverse", NULL,
                        threads)
  chunks <- as_chunks(chunks, M)
  if (chunks > 1L) {
    # Checked whole, so that a fault names its column among all of them.
    if (!shared) check_weights(weights, threads)
    parts <- lapply(column_groups(M, chunks), function(cols)
      list(X = X[, cols, drop = FALSE], D = D,
           weights = if (shared) weights[, 1L] else weights[, cols, drop = FALSE],
           lambda = pick(lambda, cols),
           max_l1 = max_l1, max_rss = max_rss, positive = opts$positive,
           max_atoms = max_atoms, threads = opts$threads, levels = levels))
    return(level_parts(lasso_weighted, parts, rule, FALSE, K))
  }
  names <- list(colnames(D), colnames(X))
  if (shared) return(shared_weight_codes(X, D, weights[, 1L], rule, opts, names))
  if (rule_has_grid(rule))
    return(grid_codes(function(grid)
      native_fault_as(fault, .Call(`_TARVO_lassoLevels`, "lassoWeighted",
            list(X, D, weights, opts$L, 0, 2L, opts$positive, opts$threads,
                 TRUE), grid)), rule, K, M, names))
  out <- native_fault_as(fault,
    .Call(`_TARVO_swig_lassoWeighted`, X, D, weights, opts$L,
          rule$constraint, rule$mode, opts$positive, opts$threads, TRUE))
  as_sparse_codes(out, K, M, names)
}

# The checks of the weights, failing with the first fault found: one that
# is not finite, then one that is not positive, then weights of a signal
# more than 1e12 apart.
check_weights <- function(weights, threads = 1L) {
  scan <- scan_values(weights, threads = threads)
  if (scan[1] != 0)
    fail("'weights' must not contain NA, NaN or infinite values")
  range <- scan[2:3]
  if (range[1] <= 0) fail("'weights' must be positive")
  # The homotopy follows the correlations divided by the weights; beyond a
  # ratio of about 1e16 between them the lighter ones are lost in rounding.
  # Columns are looked at one by one only when the whole matrix spreads that
  # far.
  if (range[1] < 1e-12 * range[2]) {
    spread <- vapply(seq_len(ncol(weights)), function(j) {
      w <- weights[, j]
      min(w) / max(w)
    }, 0)
    if (any(spread < 1e-12))
      fail(sprintf("'weights' must be at least 1e-12 times the largest weight of their signal (column), not %g times (column %d)",
                   min(spread), which.min(spread)))
  }
  invisible(weights)
}

# The weighted lasso with the weight vector w for every signal, solved in
# blocks of signals, each given its own K x block copy of the weights (about
# 16 MB), so that no K x M matrix is made. A block holds whole 32-signal
# chunks of the solvers, so that its correlations are those of one call.
shared_weight_codes <- function(X, D, w, rule, opts, names, block = NULL) {
  K <- ncol(D)
  if (is.null(block)) block <- max(32L, (2^21 %/% K) %/% 32L * 32L)
  grid <- rule_has_grid(rule)
  count <- if (grid) length(rule$levels %||% 1) else NULL
  codes <- codes_in_blocks(ncol(X), K, names, block, function(cols) {
    signals <- if (length(cols) == ncol(X)) X else X[, cols, drop = FALSE]
    W <- matrix(w, K, length(cols))
    if (grid) {
      values <- if (is.null(rule$levels)) matrix(rule$constraint[cols], nrow = 1L)
                else matrix(rule$levels, ncol = 1L)
      out <- .Call(`_TARVO_lassoLevels`, "lassoWeighted",
                   list(signals, D, W, opts$L, 0, 2L, opts$positive,
                        opts$threads, TRUE), values)
      return(lapply(out, function(o)
        .Call(`_TARVO_packCodes`, o, length(cols), NULL)))
    }
    out <- .Call(`_TARVO_swig_lassoWeighted`, signals, D, W, opts$L,
                 rule$constraint, rule$mode, opts$positive, opts$threads, TRUE)
    .Call(`_TARVO_packCodes`, out, length(cols), NULL)
  }, count)
  if (grid) in_given_order(codes, rule) else codes
}

# The K x M codes of M signals solved in consecutive blocks of `block`
# signals, solve(cols) giving the exact compressed columns of a block; they
# are bound once at the end. A last block of 10 signals or fewer joins the
# one before it: the drivers precompute D'D only for more than 10 signals,
# and so every signal is solved exactly as in one call over all of them.
codes_in_blocks <- function(M, K, names, block, solve, count = NULL) {
  if (M == 0L) {
    empty <- empty_codes(K, 0L, names)
    return(if (is.null(count)) empty else rep(list(empty), count))
  }
  starts <- seq(1L, M, by = block)
  if (length(starts) > 1L && M - starts[length(starts)] < 10L)
    starts <- starts[-length(starts)]
  ends <- c(starts[-1L] - 1L, M)
  parts <- Map(function(first, last) solve(first:last), starts, ends)
  # With `count` levels, solve() gives the compressed columns of each.
  if (is.null(count)) return(codes_matrix(bind_slots(parts), K, M, names))
  lapply(seq_len(count), function(l)
    codes_matrix(bind_slots(lapply(parts, `[[`, l)), K, M, names))
}

# Exact compressed columns list(p, i, x) of consecutive column blocks, bound
# side by side.
bind_slots <- function(parts) {
  if (length(parts) == 1L) return(parts[[1L]])
  sizes <- vapply(parts, function(s) length(s[[2L]]), 0)
  if (sum(sizes) > .Machine$integer.max)
    fail("the codes would hold more than 2^31 - 1 coefficients, more than a dgCMatrix can hold; solve fewer signals at a time")
  offsets <- as.integer(cumsum(c(0, sizes[-length(sizes)])))
  list(c(0L, unlist(Map(function(s, o) s[[1L]][-1L] + o, parts, offsets))),
       unlist(lapply(parts, `[[`, 2L)), unlist(lapply(parts, `[[`, 3L)))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

as_dictionary <- function(D, X) {
  D <- require_cols(as_double_matrix(D, "D"), "D", "atom (column)")
  if (nrow(D) != nrow(X))
    fail(sprintf("'D' must have as many rows as 'X' (%d), not %d", nrow(X), nrow(D)))
  D
}

as_mask <- function(mask, X) {
  if (is.numeric(mask) && is.matrix(mask) && all(mask %in% c(0, 1)))
    mask <- mask == 1
  if (!is.logical(mask) || !is.matrix(mask))
    fail("'mask' must be a logical matrix (TRUE = observed), not ", describe_kind(mask))
  if (!identical(dim(mask), dim(X)))
    fail(sprintf("'mask' must have the shape of 'X' (%d x %d), not %d x %d",
                 nrow(X), ncol(X), nrow(mask), ncol(mask)))
  if (anyNA(mask)) fail("'mask' must not contain NA")
  mask
}

# The stopping rule: exactly one of the three forms, as the solvers' mode
# (0 bound on the l1 norm, 1 bound on the squared residual, 2 penalty), or
# the penalty at several levels. `lambda` may hold one value per signal (M
# signals); with no signal, `lambda` may be empty and is then one value for
# every signal of none, so that every solver gives its empty result. With
# levels, `levels` holds them in decreasing order without repeats, `order`
# maps the levels as given to them and `names` holds their names (the codes
# are named as the levels); `constraint` is the largest.
lasso_rule <- function(lambda, max_l1, max_rss, levels = NULL, M = 1L) {
  given <- c(lambda = !is.null(lambda), max_l1 = !is.null(max_l1),
             max_rss = !is.null(max_rss))
  if (!is.null(levels)) {
    if (any(given))
      fail("'levels' and ", paste0("'", names(given)[given], "'", collapse = " and "),
           " are not given together: 'levels' are the values of 'lambda' to solve at")
    if (!is.numeric(levels) || is.object(levels) || length(levels) < 1L)
      fail("'levels' must be a numeric vector of one or more values of 'lambda', not ",
           describe_kind(levels))
    values <- as_number(levels, "levels", lower = 0, len = length(levels))
    sorted <- sort(unique(values), decreasing = TRUE)
    return(list(mode = 2L, constraint = sorted[1], levels = sorted,
                order = match(values, sorted), names = names(levels)))
  }
  if (sum(given) != 1L)
    fail("name exactly one of 'lambda', 'max_l1' and 'max_rss'",
         if (any(given)) paste0(", not ", paste0("'", names(given)[given], "'", collapse = " and ")))
  name <- names(given)[given]
  value <- if (name == "lambda") per_signal(lambda, "lambda", M)
           else as_number(switch(name, max_l1 = max_l1, max_rss = max_rss),
                          name, lower = 0)
  if (length(value) == 0L) value <- 0
  list(mode = switch(name, max_l1 = 0L, max_rss = 1L, lambda = 2L),
       constraint = value)
}

# Whether the rule is solved through the levels routine: several levels, or
# one lambda per signal (a grid of one row).
rule_has_grid <- function(rule) !is.null(rule$levels) || length(rule$constraint) > 1L

# The grid of penalties the levels routine takes: one column of levels for
# every signal, or one row of a lambda per signal.
rule_grid <- function(rule) {
  if (!is.null(rule$levels)) matrix(rule$levels, ncol = 1L)
  else matrix(rule$constraint, nrow = 1L)
}

# Codes back in the order of the levels as given and named as they are
# (several levels), or the codes of the one level (a lambda per signal).
in_given_order <- function(codes, rule) {
  if (is.null(rule$levels)) return(codes[[1L]])
  codes <- codes[rule$order]
  names(codes) <- rule$names
  codes
}

# The codes of a rule with a grid from solve(grid), the levels routine.
grid_codes <- function(solve, rule, K, M, names) {
  out <- lapply(solve(rule_grid(rule)), as_sparse_codes, nrow = K, ncol = M,
                dimnames = names)
  in_given_order(out, rule)
}

# Atom norms spread over more than this ratio (largest to smallest) are
# refused: the homotopy follows correlations d_k'r, and those of the
# smallest atoms sink below the rounding of the largest ones'. Up to it the
# codes are within rounding of the optimum (checked against coordinate
# descent over the unit-norm atoms); atoms of zero norm never enter and are
# left out of the comparison.
atom_norm_spread <- 1e24

check_atom_norms <- function(norms, name = "D") {
  nonzero <- which(norms > 0)
  if (length(nonzero) < 2L) return(invisible(norms))
  small <- nonzero[which.min(norms[nonzero])]
  large <- nonzero[which.max(norms[nonzero])]
  if (norms[large] > atom_norm_spread * (1 + 1e-9) * norms[small])
    fail(sprintf("the atoms of '%s' have norms from %.3g (atom %d) to %.3g (atom %d), a spread beyond %g that the homotopy cannot resolve in doubles; scale the atoms (for example to unit norm) and the codes",
                 name, norms[small], small, norms[large], large,
                 atom_norm_spread))
  invisible(norms)
}

# The options that the lasso solvers share, checked and in the solvers' kinds.
lasso_options <- function(positive, refit, max_atoms, ridge, path, solver,
                          max_steps, threads, refit_solver = FALSE) {
  solver <- as_choice(solver, "solver", c("inverse", "cholesky"))
  refit <- as_flag(refit, "refit")
  if (refit && refit_solver && solver == "inverse")
    fail("'refit = TRUE' is computed by solver = \"cholesky\", not \"inverse\"")
  list(positive = as_flag(positive, "positive"), refit = refit,
       L = as_count(max_atoms, "max_atoms", null_ok = TRUE) %||% -1L,
       ridge = as_number(ridge, "ridge", lower = 0),
       path = as_flag(path, "path"),
       cholesky = refit || solver == "cholesky",
       max_steps = as_count(max_steps, "max_steps", lower = 2, null_ok = TRUE) %||% -1L,
       threads = as_threads(threads))
}

# The atom limit and the step limit of the solvers, settled here and passed
# with no further cap. With a ridge the active Gram matrix stays positive
# definite and the elastic net may use every atom: ncol(D); without one
# min(nrow(D), ncol(D)) (n = NA: not known, as in lasso_gram()). The default
# step limit is four times the atom limit.
lasso_budget <- function(opts, max_atoms, max_steps, n, K) {
  cap <- if (opts$ridge > 0 || is.na(n)) K else min(n, K)
  L <- if (is.null(max_atoms)) cap else min(opts$L, cap)
  opts$L <- as.integer(L)
  if (is.null(max_steps))
    opts$max_steps <- as.integer(min(max(4 * L, 2), .Machine$integer.max))
  opts
}

# The codes of every signal by run(cols = NULL, path = FALSE, steps,
# constraint), or for a rule with a grid by at_levels(grid) (the
# Gram-inverse family) or one homotopy per level, or per distinct lambda on
# its signals (the factorised family); then with opts$path the path of the
# first signal alone, at the smallest level or its own lambda. The routine's
# path has one column per allowed step, so it is asked for a few steps
# first, and for twice as many while the homotopy still runs at the last
# column, up to max_steps: the path costs the steps taken, not the step
# limit. knots(path) gives the level of every knot.
lasso_result <- function(run, K, M, names, opts, rule, at_levels, knots) {
  coef <- rule_result(run, K, M, names, opts, rule, at_levels)
  if (!opts$path) return(coef)
  constraint <- if (!is.null(rule$levels)) min(rule$levels) else rule$constraint[1]
  path <- matrix(0, K, 0L)
  if (M > 0L) {
    steps <- min(opts$max_steps, 64L)
    repeat {
      path <- tryCatch(run(1L, TRUE, steps, constraint)[[2]], error = function(e) {
        if (!grepl("memory", conditionMessage(e))) stop(e)
        fail(sprintf("'max_steps' (%d) asks for a path of %d x %d values, more than memory holds",
                     opts$max_steps, K, steps))
      })
      if (steps >= opts$max_steps || !any(path[, steps] != 0)) break
      steps <- as.integer(min(2 * steps, opts$max_steps))
    }
    # Column 1 of the routine's path is the empty start.
    path <- path[, -1L, drop = FALSE]
  }
  path_result(coef, trim_path(path, names[[1]]), knots)
}

rule_result <- function(run, K, M, names, opts, rule, at_levels) {
  codes <- function(out) as_sparse_codes(out[[1]], K, M, names)
  if (!rule_has_grid(rule))
    return(codes(run(NULL, FALSE, opts$max_steps, rule$constraint)))
  if (!opts$cholesky) return(grid_codes(at_levels, rule, K, M, names))
  if (!is.null(rule$levels))
    return(in_given_order(lapply(rule$levels, function(level)
      codes(run(NULL, FALSE, opts$max_steps, level))), rule))
  # A lambda per signal: the signals that share a value are solved together.
  values <- unique(rule$constraint)
  groups <- split(seq_len(M), match(rule$constraint, values))
  parts <- lapply(seq_along(values), function(v) {
    cols <- groups[[v]]
    as_sparse_codes(run(cols, FALSE, opts$max_steps, values[v])[[1]], K,
                    length(cols))
  })
  out <- do.call(cbind, parts)[, order(unlist(groups, use.names = FALSE)),
                               drop = FALSE]
  dimnames(out) <- names
  out
}

# The path of the first signal: the codes, the coefficients after every
# step and the level of every knot.
path_result <- function(coef, path, knots) {
  structure(list(coef = coef, path = path,
                 lambda = if (ncol(path)) knots(path) else numeric(0)),
            class = "lasso_path")
}

# The level of every knot from g, the correlations of its residual (one
# column per knot), and size, the sizes they are made of (|D'x| plus
# |D'D| |a|): their largest magnitude (largest value for a non-negative
# fit) among those that stand out of their own rounding, made
# non-increasing along the path, where rounding alone would not keep it so.
knot_levels <- function(g, size, positive) {
  g <- as.matrix(g)
  g[abs(g) <= 1e-12 * as.matrix(size)] <- 0
  level <- if (positive) apply(g, 2L, max) else apply(abs(g), 2L, max)
  pmax(cummin(level), 0)
}

# Chunked solves of fun over parts: with a grid every part gives the codes
# of all its levels stacked, one above the other, and they are split back.
# The path's levels come from the whole problem's knots().
level_parts <- function(fun, parts, rule, path, K, knots = NULL) {
  grid <- rule_has_grid(rule) && !is.null(rule$levels)
  if (!grid) {
    out <- solve_parts(fun, parts, path)
    return(if (path) path_result(out$coef, out$path, knots) else out)
  }
  count <- length(rule$order)
  stacked <- function(...) {
    out <- fun(...)
    codes <- if (inherits(out, "lasso_path")) out$coef else out
    joined <- do.call(rbind, unname(codes))
    if (inherits(out, "lasso_path")) list(coef = joined, path = out$path) else joined
  }
  out <- solve_parts(stacked, parts, path)
  all <- if (path) out$coef else out
  codes <- lapply(seq_len(count), function(l)
    all[(l - 1L) * K + seq_len(K), , drop = FALSE])
  names(codes) <- rule$names
  if (path) path_result(codes, out$path, knots) else codes
}

#' @export
print.lasso_path <- function(x, ...) {
  several <- !isS4(x$coef)
  codes <- if (several) x$coef[[1L]] else x$coef
  K <- nrow(codes)
  M <- ncol(codes)
  steps <- length(x$lambda)
  signal <- if (M == 0L) "no signal" else if (M == 1L) "the one signal"
            else sprintf("the first of %d signals", M)
  knots <- if (steps == 0L) "no steps"
           else sprintf("%s, lambda from %s down to %s", count_of(steps, "knot"),
                        format(x$lambda[1L], digits = 4),
                        format(x$lambda[steps], digits = 4))
  cat(sprintf("Lasso path of %s over %s: %s\n", signal, count_of(K, "atom"), knots))
  if (several) {
    cat(sprintf("Codes: a list of %d dgCMatrix, one per level, %d x %d each\n",
                length(x$coef), K, M))
  } else {
    cat(sprintf("Codes: a %d x %d dgCMatrix, %s\n", K, M,
                count_of(length(codes@x), "non-zero coefficient")))
  }
  cat(sprintf("Elements: $coef, $path (%d x %d, the coefficients after each step), $lambda (the level of each knot)\n",
              nrow(x$path), ncol(x$path)))
  invisible(x)
}

#' Plot of a lasso path
#'
#' Draws the coefficients of the first signal along its homotopy path
#' against the logarithm of the penalty level, one line per atom that is
#' active somewhere on the path, with base graphics. Knots at level 0 (the
#' end of a path at `lambda = 0`) have no logarithm and are left out. A path
#' with no steps (a `lambda` above every correlation, or a zero signal) is
#' an empty plot titled "the path has no steps"; one whose knots are all at
#' level 0 an empty plot titled "the path has no knot above level 0".
#'
#' @param x The result of [lasso()] or [lasso_gram()] with `path = TRUE`.
#' @param y Not used.
#' @param ... Graphical parameters passed to [graphics::matplot()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' D <- matrix(rnorm(20 * 30), 20, 30)
#' D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
#' x <- D[, 1:3] %*% c(1, -1, 0.5) + rnorm(20, sd = 0.05)
#' plot(lasso(x, D, lambda = 0.01, path = TRUE))
#' @export
plot.lasso_path <- function(x, y, ...) {
  keep <- x$lambda > 0
  if (!any(keep)) {
    title <- if (length(keep)) "the path has no knot above level 0"
             else "the path has no steps"
    args <- list(x = NA, type = "n", xlim = c(0, 1), ylim = c(0, 1),
                 axes = FALSE, xlab = "", ylab = "", main = title)
    do.call(graphics::plot, utils::modifyList(args, list(...)))
    return(invisible(x))
  }
  active <- rowSums(x$path != 0) > 0
  coefs <- t(x$path[active, keep, drop = FALSE])
  args <- list(x = log(x$lambda[keep]), y = coefs, type = "l", lty = 1,
               xlab = expression(log(lambda)), ylab = "coefficient")
  do.call(graphics::matplot, utils::modifyList(args, list(...)))
  graphics::abline(h = 0, col = "grey")
  invisible(x)
}
