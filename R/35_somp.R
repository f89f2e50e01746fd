#' Sparse coding of groups of signals on shared supports
#'
#' Simultaneous orthogonal matching pursuit: the columns of `X` are coded in
#' groups, and all signals of a group use the same atoms (the same support)
#' with coefficients of their own. Each step adds to a group's support the
#' atom with the largest sum over the group of squared correlations with the
#' signals' residuals (the lowest index on ties), then refits every signal of
#' the group by least squares on the support. A group's pursuit stops at the
#' first of:
#' * `L` atoms (at most `min(nrow(D), ncol(D))`);
#' * a mean squared residual over the group,
#'   \eqn{\frac{1}{m}\sum_j \|x_j - D\alpha_j\|^2 \le}{(1/m) sum_j |x_j - D a_j|^2 <=}
#'   `eps`, for a group of \eqn{m} signals;
#' * no atom left to take: every correlation is 0 (or rounding of the
#'   signals, an exact fit), or the best atom is (numerically) a combination
#'   of those already chosen.
#'
#' A group of one signal is matching pursuit with least-squares refits,
#' choosing by the largest correlation with the residual; [omp()] chooses by
#' the smallest residual after the refit instead, which differs from it only
#' when the atoms are not orthogonal. Both agree on the first atom, and on
#' every atom over an orthonormal dictionary.
#'
#' The pursuit assumes atoms of unit Euclidean norm. As in [omp()], columns
#' of `D` with another norm are scaled to unit norm for the pursuit, and the
#' coefficients are scaled back, so the result always refers to the atoms as
#' given.
#'
#' Typical groups are the channels of a multi-channel recording of one
#' source, several noisy measurements of one sparse signal, or similar
#' patches of an image.
#'
#' @param X Numeric matrix of signals, one per column (a vector is one
#'   signal). Integer and logical values are converted to double; a data
#'   frame of numeric columns or a matrix of the Matrix package is converted
#'   to a dense matrix.
#' @param D Numeric matrix, the dictionary: `nrow(X)` rows, one atom per
#'   column, none of them zero.
#' @param groups The group of every column of `X`: a factor, or a vector of
#'   whole numbers, of length `ncol(X)`, without `NA`. Groups need not be
#'   contiguous. The groups are the levels of the factor (a level without
#'   columns is an empty group), or the distinct numbers in increasing order.
#' @param L,eps Stopping rules, each `NULL` (not used), a single value for
#'   every group or one value per group (in the order of the groups): `L`
#'   the largest number of atoms of a support (whole numbers \eqn{\ge 0}),
#'   `eps` the mean squared residual over the group to reach (numbers
#'   \eqn{\ge 0}). At least one must be given.
#' @param threads Number of threads the solver may use, a whole number
#'   \eqn{\ge 1}; the default is [default_threads()]. Groups are
#'   spread over the threads; the codes are the same for any number.
#' @return The coefficients, a [Matrix::dgCMatrix-class] with one row per
#'   atom and one column per signal (dimnames from the column names of `D`
#'   and `X`); the columns of a group have their non-zero entries in the
#'   rows of the group's support.
#' @seealso [omp()], which codes every signal on its own.
#' @examples
#' set.seed(1)
#' D <- dct_dictionary(size = 4, atoms = 36)
#' # A source made of three atoms, recorded on four channels with their own
#' # gains and noise.
#' source <- D[, c(3, 10, 20)]
#' X <- source %*% matrix(rnorm(12), 3) + rnorm(64, sd = 0.01)
#' codes <- somp(X, D, groups = rep(1, 4), L = 3)
#' which(Matrix::rowSums(codes != 0) > 0)  # the atoms of the source
#' # Two sources of four channels each, the channels interleaved; stop at a
#' # mean squared residual of 0.002 per group (the noise leaves 0.0016).
#' Y <- cbind(X, D[, c(5, 7)] %*% matrix(rnorm(8), 2))
#' g <- factor(rep(c("a", "b"), each = 4))
#' mixed <- c(1, 5, 2, 6, 3, 7, 4, 8)
#' codes <- somp(Y[, mixed], D, groups = g[mixed], eps = 0.002)
#' # The atoms of each group's support.
#' lapply(split(seq_along(mixed), g[mixed]), function(cols)
#'   which(Matrix::rowSums(codes[, cols] != 0) > 0))
#' @export
somp <- function(X, D, groups, L = NULL, eps = NULL,
                 threads = default_threads()) {
  X <- require_rows(as_double_matrix(X, "X", vector_ok = TRUE), "X")
  D <- require_cols(as_double_matrix(D, "D"), "D", "atom (column)")
  if (nrow(D) != nrow(X))
    fail(sprintf("'D' must have as many rows as 'X' (%d), not %d", nrow(X), nrow(D)))
  M <- ncol(X)
  groups <- as_groups(groups, M)
  if (is.null(L) && is.null(eps))
    fail("give at least one of 'L' and 'eps'")
  L <- per_group(L, "L", groups$count, count = TRUE)
  eps <- per_group(eps, "eps", groups$count)
  threads <- as_threads(threads)
  names <- list(colnames(D), colnames(X))

  norms <- column_norms(D)
  if (any(norms == 0))
    fail("'D' must not have atoms of zero norm; column ", which(norms == 0)[1], " is zero")
  rescale <- any(abs(norms - 1) > 1e-12)
  if (rescale) D <- sweep(D, 2L, norms, "/")
  if (M == 0L) return(empty_codes(ncol(D), 0L, names))

  out <- .Call(`_TARVO_somp`, X, D, groups$index, groups$count,
               if (is.null(L)) min(nrow(D), ncol(D)) else L,
               if (is.null(eps)) 0 else eps, threads)
  coef <- as_sparse_codes(out, ncol(D), M, names, scale = if (rescale) norms)
  if (!all_finite(coef@x))
    fail("the codes of 'X' exceed the range of doubles; scale 'X' down")
  coef
}

# The groups of the M columns as 0-based integers and their number.
as_groups <- function(groups, M) {
  if (is.factor(groups)) {
    count <- nlevels(groups)
    index <- as.integer(groups)
  } else if (is.numeric(groups) && !is.object(groups) && is.null(dim(groups))) {
    index <- NULL
  } else {
    fail("'groups' must be a factor or a vector of whole numbers, not ",
         describe_kind(groups))
  }
  if (length(groups) != M)
    fail(sprintf("'groups' must have one value per column of 'X' (%d), not %d",
                 M, length(groups)))
  if (anyNA(groups)) fail("'groups' must not contain NA")
  if (is.null(index)) {
    bad <- !is.finite(groups) | groups != round(groups)
    if (any(bad))
      fail("'groups' must hold whole numbers, not ", format(groups[bad][1]))
    values <- sort(unique(groups))
    count <- length(values)
    index <- match(groups, values)
  }
  list(index = index - 1L, count = as.integer(count))
}

# A stopping value given for every group: a single value, or one per group.
per_group <- function(x, name, groups, lower = 0, count = FALSE)
  per_signal(x, name, groups, lower = lower, count = count, what = "group")
