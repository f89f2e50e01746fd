#' Sparse coding by orthogonal matching pursuit
#'
#' Codes every column \eqn{x} of `X` over the atoms (columns) of the
#' dictionary `D`: atoms are chosen one at a time, each time the one whose
#' addition leaves the smallest least-squares residual, and the coefficients
#' of the chosen atoms are refitted by least squares after every step. A
#' signal's pursuit stops at the first of:
#' * `L` atoms (at most `min(nrow(D), ncol(D))`);
#' * a squared residual \eqn{\|x - D\alpha\|^2 \le}{|x - D a|^2 <=} `eps`;
#' * a price `lambda` per atom: the next atom is taken only if it lowers the
#'   squared residual by at least `2 * lambda`;
#' * no atom left to take: an atom that is (numerically) a combination of
#'   those already chosen is left out for the rest of the signal's pursuit,
#'   which goes on with the other atoms;
#' * an exact fit: every correlation with the residual within
#'   \eqn{10^{-14} \|x\|}{1e-14 |x|} is rounding, and an atom chosen by it
#'   would only shift the codes. The squared residual is carried along the
#'   pursuit and is itself rounding below
#'   \eqn{4 \cdot 10^{-15} \|x\|^2}{4e-15 |x|^2}: there it ends the pursuit
#'   only for an `eps` at least that large, and a residual of, say,
#'   \eqn{10^{-8} \|x\|}{1e-8 |x|} in amplitude is pursued further.
#'
#' The pursuit assumes atoms of unit Euclidean norm. Columns of `D` with
#' another norm are scaled to unit norm for the pursuit, and the coefficients
#' are scaled back, so the result always refers to the atoms as given.
#'
#' The codes of `t * X` are `t` times those of `X` (with `eps` and `lambda`,
#' which are in the units of the squared residual, times `t^2`): a signal so
#' large or so small that its squares would overflow or underflow is pursued
#' scaled by a power of two. Codes beyond the range of doubles are an error.
#'
#' @param X Numeric matrix of signals, one per column (a vector is one
#'   signal). Integer and logical values are converted to double; a data
#'   frame of numeric columns or a matrix of the Matrix package is converted
#'   to a dense matrix.
#' @param D Numeric matrix, the dictionary: `nrow(X)` rows, one atom per
#'   column, none of them zero.
#' @param L,eps,lambda Stopping rules, each `NULL` (not used), a single value
#'   for every signal or one value per signal: `L` the largest number of
#'   atoms (whole numbers \eqn{\ge 0}), `eps` the squared residual to reach,
#'   `lambda` the price per atom (numbers \eqn{\ge 0}). At least one must be
#'   given.
#' @param path `TRUE` to also return the coefficients of the first signal
#'   after every step.
#' @param threads Number of threads the solver may use, a whole number
#'   \eqn{\ge 1}; the default is [default_threads()] (the option
#'   `TARVO.threads` when set, else the CPUs this process may use). Set it
#'   for a session with `options(TARVO.threads = 4)`.
#' @param chunks `NULL` to solve in this R process, or the number of parts
#'   of consecutive signals to solve under the [future::plan()] in use, on
#'   other processes or machines (see [scale_out]).
#' @param progress `TRUE` to show progress: the arguments are checked as
#'   without it, against all the signals, then the signals are coded in 20
#'   groups of consecutive columns, one step each (the codes are those of
#'   one call), shown as [denoise_image()] shows its steps.
#' @return The coefficients, a [Matrix::dgCMatrix-class] with one row per
#'   atom and one column per signal (dimnames from the column names of `D`
#'   and `X`). With `path = TRUE`, `list(coef = <dgCMatrix>, path = <matrix>)`
#'   where column `j` of `path` holds the coefficients of the first signal
#'   after `j` atoms.
#' @seealso [lasso()] for the \eqn{\ell_1}-penalised codes,
#'   [dct_dictionary()] for a dictionary of image patches.
#' @examples
#' set.seed(1)
#' D <- dct_dictionary(size = 4, atoms = 36)
#' truth <- c(2, -1.5, 1)
#' x <- D[, c(3, 10, 20)] %*% truth
#' X <- cbind(x, x + rnorm(16, sd = 0.01))
#' omp(X, D, L = 3)
#' # Stop as soon as the squared residual is at most 0.01, and return the
#' # path of the first signal.
#' fit <- omp(X, D, eps = 0.01, path = TRUE)
#' fit$path[c(3, 10, 20), ]
#' @export
omp <- function(X, D, L = NULL, eps = NULL, lambda = NULL, path = FALSE,
                threads = default_threads(), chunks = NULL,
                progress = FALSE) {
  given <- if (as_flag(progress, "progress")) given_arguments()
  threads <- as_threads(threads)
  X <- require_rows(as_double_matrix(X, "X", vector_ok = TRUE, threads = threads), "X")
  D <- require_cols(as_double_matrix(D, "D"), "D", "atom (column)")
  if (nrow(D) != nrow(X))
    fail(sprintf("'D' must have as many rows as 'X' (%d), not %d", nrow(X), nrow(D)))
  if (is.null(L) && is.null(eps) && is.null(lambda))
    fail("give at least one of 'L', 'eps' and 'lambda'")
  M <- ncol(X)
  L <- per_signal(L, "L", M, count = TRUE)
  eps <- per_signal(eps, "eps", M)
  lambda <- per_signal(lambda, "lambda", M)
  path <- as_flag(path, "path")
  names <- list(colnames(D), colnames(X))
  chunks <- as_chunks(chunks, M)

  norms <- column_norms(D)
  if (any(norms == 0))
    fail("'D' must not have atoms of zero norm; column ", which(norms == 0)[1], " is zero")
  if (!is.null(given))
    return(in_chunks_with_progress("coding the signals", given, X, stage = "OMP",
                                   per_signal = c("L", "eps", "lambda")))
  if (chunks > 1L) {
    parts <- lapply(column_groups(M, chunks), function(cols)
      list(X = X[, cols, drop = FALSE], D = D, L = pick(L, cols),
           eps = pick(eps, cols), lambda = pick(lambda, cols),
           path = path && cols[1] == 1L, threads = threads))
    return(solve_parts(omp, parts, path))
  }
  rescale <- any(abs(norms - 1) > 1e-12)
  if (rescale) D <- sweep(D, 2L, norms, "/")

  if (M == 0L) {
    coef <- empty_codes(ncol(D), 0L, names)
    return(if (path) list(coef = coef, path = matrix(0, ncol(D), 0L)) else coef)
  }
  out <- .Call(`_TARVO_swig_omp`, X, D, path, !is.null(L),
               if (is.null(L)) integer(0) else L, !is.null(eps),
               if (is.null(eps)) numeric(0) else eps, !is.null(lambda),
               if (is.null(lambda)) numeric(0) else lambda, threads)
  coef <- as_sparse_codes(out[[1]], ncol(D), M, names,
                          scale = if (rescale) norms)
  overflow <- "the codes of 'X' exceed the range of doubles; scale 'X' down"
  if (!all_finite(coef@x, threads = threads)) fail(overflow)
  if (!path) return(coef)
  steps <- trim_path(out[[2]], names[[1]])
  if (rescale) steps <- steps / norms
  if (!all(is.finite(steps))) fail(overflow)
  list(coef = coef, path = steps)
}
