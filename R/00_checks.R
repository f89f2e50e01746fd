# Argument checkers shared by every exported function. Each one either
# returns the value in the form the native routines expect (double matrices,
# integer counts, ...) or stops with a message that names the argument and
# says what was expected, so the same mistake always reads the same way.

fail <- function(...) stop(..., call. = FALSE)

quote_name <- function(name) paste0("'", name, "'")

describe_kind <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return("a data frame")
  if (is.matrix(x)) return(paste("a", typeof(x), "matrix"))
  cls <- class(x)[1]
  if (is.atomic(x)) return(sprintf("a %s vector of length %d", typeof(x), length(x)))
  paste("an object of class", dQuote(cls, FALSE))
}

# A numeric (or integer, or logical) matrix as a double matrix. Data frames of
# numeric columns and the matrices of the Matrix package are converted, since
# their meaning is plain; a vector is one column when `vector_ok`.
as_double_matrix <- function(x, name, vector_ok = FALSE, finite = TRUE) {
  if (is.data.frame(x)) {
    if (!all(vapply(x, function(col) is.numeric(col) || is.logical(col), TRUE)))
      fail(quote_name(name), " must be a numeric matrix; the data frame given has non-numeric columns")
    x <- as.matrix(x)
  } else if (methods::is(x, "Matrix")) {
    x <- as.matrix(x)
  }
  if (!is.matrix(x)) {
    if (vector_ok && is.atomic(x) && is.null(dim(x)) && length(x) > 0 &&
        (is.numeric(x) || is.logical(x))) {
      x <- matrix(x, ncol = 1L, dimnames = list(names(x), NULL))
    } else {
      fail(quote_name(name), " must be a numeric matrix",
           if (vector_ok) " (or a numeric vector for one column)", ", not ",
           describe_kind(x))
    }
  }
  if (!(is.numeric(x) || is.logical(x)))
    fail(quote_name(name), " must be a numeric matrix, not ", describe_kind(x))
  if (storage.mode(x) != "double") storage.mode(x) <- "double"
  if (finite && !all(is.finite(x)))
    fail(quote_name(name), " must not contain NA, NaN or infinite values")
  attributes(x) <- list(dim = dim(x), dimnames = dimnames(x))
  x
}

# Checks that a matrix has at least one row, or one column.
require_rows <- function(x, name) {
  if (nrow(x) < 1L) fail(quote_name(name), " must have at least one row")
  invisible(x)
}

require_cols <- function(x, name, what = "column") {
  if (ncol(x) < 1L) fail(quote_name(name), " must have at least one ", what)
  invisible(x)
}

# Numbers: one (or `len`) finite value(s) within the given range.
as_number <- function(x, name, lower = -Inf, upper = Inf, lower_open = FALSE,
                      len = 1L, null_ok = FALSE) {
  if (is.null(x) && null_ok) return(NULL)
  more <- paste(setdiff(len, 1L), "numbers", collapse = " or ")
  what <- if (!1L %in% len) more else if (length(len) == 1L) "a single number" else
    paste("a number or", more)
  if (!is.numeric(x) || is.object(x))
    fail(quote_name(name), " must be ", what, ", not ", describe_kind(x))
  if (!length(x) %in% len)
    fail(quote_name(name), " must be ", what, ", not ", length(x),
         if (length(x) == 1L) " value" else " values")
  x <- as.double(x)
  if (!all(is.finite(x)))
    fail(quote_name(name), " must be finite, not ", format(x[!is.finite(x)][1]))
  too_low <- if (lower_open) x <= lower else x < lower
  if (any(too_low))
    fail(quote_name(name), " must be ", if (lower_open) "above " else "at least ",
         format(lower), ", not ", format(x[too_low][1]))
  if (any(x > upper))
    fail(quote_name(name), " must be at most ", format(upper), ", not ",
         format(x[x > upper][1]))
  x
}

# Whole numbers (counts, sizes): one or `len` values, as integers.
as_count <- function(x, name, lower = 0, upper = .Machine$integer.max,
                     len = 1L, null_ok = FALSE) {
  if (is.null(x) && null_ok) return(NULL)
  x <- as_number(x, name, lower = lower, upper = upper, len = len)
  if (any(x != round(x)))
    fail(quote_name(name), " must be a whole number, not ", format(x[x != round(x)][1]))
  as.integer(x)
}

as_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    fail(quote_name(name), " must be TRUE or FALSE")
  x
}

# One of a fixed set of strings, as match.arg() reads it (the first one when
# the default is untouched, unique abbreviations allowed), with our message.
as_choice <- function(x, name, choices) {
  if (identical(x, choices)) return(choices[1])
  hit <- if (is.character(x) && length(x) == 1L && !is.na(x)) pmatch(x, choices) else NA
  if (is.na(hit))
    fail(quote_name(name), " must be one of ",
         paste0("\"", choices, "\"", collapse = ", "))
  choices[hit]
}

as_threads <- function(threads) as_count(threads, "threads", lower = 1)

# A stopping value given for every signal: a single value, or one per signal.
per_signal <- function(x, name, M, lower = 0, count = FALSE) {
  if (is.null(x)) return(NULL)
  len <- unique(c(1L, M))
  if (is.numeric(x) && !is.object(x) && !length(x) %in% len)
    fail(sprintf("%s must hold one value or one per signal (%d), not %d",
                 quote_name(name), M, length(x)))
  if (count) as_count(x, name, lower = lower, len = len)
  else as_number(x, name, lower = lower, len = len)
}

# Patch size: one number for square patches, or c(rows, cols).
as_patch_size <- function(size, name = "size") {
  size <- as_count(size, name, lower = 1, len = 1:2)
  rep_len(size, 2L)
}

# Squared column norms, for a dictionary check.
column_norms <- function(D) sqrt(colSums(D^2))

# The 0-based compressed-column list of the native routines,
# list(colBegin, rowIndices, values, list(nrow, ncol)), as a dgCMatrix of the
# given shape. The routines give back an empty 0 x 0 list when there is
# nothing to solve; the shape is then taken from the caller.
as_sparse_codes <- function(sp, nrow, ncol, dimnames = NULL) {
  p <- sp[[1]]
  if (length(sp[[2]]) == 0L && length(p) != ncol + 1L) p <- integer(ncol + 1L)
  out <- Matrix::sparseMatrix(i = sp[[2]], p = p, x = sp[[3]],
                              dims = c(nrow, ncol), index1 = FALSE)
  if (!is.null(dimnames) && !all(vapply(dimnames, is.null, TRUE)))
    dimnames(out) <- dimnames
  out
}

empty_codes <- function(nrow, ncol, dimnames = NULL) {
  as_sparse_codes(list(integer(ncol + 1L), integer(0), numeric(0)), nrow, ncol,
                  dimnames)
}

# A path matrix without the unused columns after the last step.
trim_path <- function(path, rownames = NULL) {
  used <- which(colSums(path != 0) > 0)
  path <- path[, seq_len(if (length(used)) max(used) else 0L), drop = FALSE]
  if (!is.null(rownames)) rownames(path) <- rownames
  path
}
