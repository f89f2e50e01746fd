# Argument checkers shared by every exported function. Each one either
# returns the value in the form the native routines expect (double matrices,
# integer counts, ...) or stops with a message that names the argument and
# says what was expected, so the same mistake always reads the same way.

fail <- function(...) stop(..., call. = FALSE)

quote_name <- function(name) paste0("'", name, "'")

describe_kind <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return("a data frame")
  if (is.factor(x)) return(sprintf("a factor of length %d", length(x)))
  if (is.object(x)) return(paste("an object of class", dQuote(class(x)[1], FALSE)))
  type <- typeof(x)
  kind <- paste(if (type %in% c("integer", "S4")) "an" else "a", type)
  d <- dim(x)
  if (length(d) == 2L) return(paste(kind, "matrix"))
  if (length(d) > 0L)
    return(sprintf("%s array of dimensions %s", kind, paste(d, collapse = " x ")))
  if (is.atomic(x)) return(sprintf("%s vector of length %d", kind, length(x)))
  if (is.list(x)) return(sprintf("a list of length %d", length(x)))
  paste("an object of type", type)
}

# "1 column", "2 columns".
count_of <- function(n, what) {
  sprintf("%s %s%s", format(n, scientific = FALSE), what, if (n == 1) "" else "s")
}

# A numeric (or integer, or logical) matrix as a double matrix. Data frames of
# numeric columns and the matrices of the Matrix package are converted, since
# their meaning is plain; a vector is one column when `vector_ok`. A double
# matrix is returned as it is, attributes and all: it is read in place, and
# the finiteness scan allocates nothing, so a big input is never copied. Only
# a matrix made here has its attributes cut down to dim and dimnames. The
# scan is shared by `threads` threads.
as_double_matrix <- function(x, name, vector_ok = FALSE, finite = TRUE,
                             threads = 1L) {
  made <- FALSE
  if (is.data.frame(x)) {
    if (!all(vapply(x, function(col) is.numeric(col) || is.logical(col), TRUE)))
      fail(quote_name(name), " must be a numeric matrix; the data frame given has non-numeric columns")
    x <- as.matrix(x)
    made <- TRUE
  } else if (methods::is(x, "Matrix")) {
    x <- as.matrix(x)
    made <- TRUE
  }
  if (!is.matrix(x)) {
    if (vector_ok && is.atomic(x) && is.null(dim(x)) &&
        (is.numeric(x) || is.logical(x))) {
      x <- matrix(x, ncol = 1L, dimnames = list(names(x), NULL))
      made <- TRUE
    } else {
      fail(quote_name(name), " must be a numeric matrix",
           if (vector_ok) " (or a numeric vector for one column)", ", not ",
           describe_kind(x))
    }
  }
  if (!(is.numeric(x) || is.logical(x)))
    fail(quote_name(name), " must be a numeric matrix, not ", describe_kind(x))
  if (storage.mode(x) != "double") {
    storage.mode(x) <- "double"
    made <- TRUE
  }
  if (finite && !all_finite(x, threads = threads))
    fail(quote_name(name), " must not contain NA, NaN or infinite values")
  if (made) attributes(x) <- list(dim = dim(x), dimnames = dimnames(x))
  x
}

# The scan of a double array in place: c(first, min, max, infinite), the
# index of its first non-finite element (0 if none), the range of its finite
# ones and the index of its first infinite one (0 if none), over the
# elements that `mask` marks when one is given; shared by `threads` threads,
# with the same result for any number of them.
scan_values <- function(x, mask = NULL, threads = 1L)
  .Call(`_TARVO_scanValues`, x, mask, as.integer(threads))

all_finite <- function(x, mask = NULL, threads = 1L)
  scan_values(x, mask, threads)[1] == 0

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

# A stopping value given for every signal (or group of signals, `what`): a
# single value, or one per signal.
per_signal <- function(x, name, M, lower = 0, count = FALSE, what = "signal") {
  if (is.null(x)) return(NULL)
  len <- unique(c(1L, M))
  if (is.numeric(x) && !is.object(x) && !length(x) %in% len)
    fail(sprintf("%s must hold one value or one per %s (%d), not %d",
                 quote_name(name), what, M, length(x)))
  if (count) as_count(x, name, lower = lower, len = len)
  else as_number(x, name, lower = lower, len = len)
}

# Patch size: one number for square patches, or c(rows, cols).
as_patch_size <- function(size, name = "size") {
  size <- as_count(size, name, lower = 1, len = 1:2)
  rep_len(size, 2L)
}

# Column norms, for a dictionary check. Columns whose squares overflow or
# underflow are measured again divided by their largest |value|.
column_norms <- function(D) {
  norms <- sqrt(colSums(D^2))
  redo <- which(!is.finite(norms) | norms < 2^-500)
  for (j in redo) {
    top <- max(abs(D[, j]))
    if (top > 0) norms[j] <- top * sqrt(sum((D[, j] / top)^2))
  }
  norms
}

# The 0-based compressed-column list of the native routines,
# list(colBegin, rowIndices, values, list(nrow, ncol)), as a dgCMatrix of the
# given shape, built once: the routine's own vectors become the slots (the
# native packing copies them only to drop stored zeros, or to divide the
# values by `scale`, one divisor per row). The routines give back an empty
# 0 x 0 list when there is nothing to solve; the shape is then taken from
# the caller.
as_sparse_codes <- function(sp, nrow, ncol, dimnames = NULL, scale = NULL) {
  slots <- .Call(`_TARVO_packCodes`, sp, ncol, scale)
  codes_matrix(slots, nrow, ncol, dimnames)
}

# A dgCMatrix from exact compressed columns list(p, i, x), valid by
# construction: the slots are filled once, without a copy, and without the
# validity check of new(), a pass over every entry on one thread that could
# only confirm what the routines that made them guarantee.
codes_matrix <- function(slots, nrow, ncol, dimnames = NULL) {
  if (is.null(dimnames)) dimnames <- list(NULL, NULL)
  # The class comes from Matrix's namespace (the environment of its
  # functions), which this loads on first use.
  cls <- methods::getClass("dgCMatrix", where = environment(Matrix::Matrix))
  codes <- methods::new(cls)
  codes@Dim <- c(as.integer(nrow), as.integer(ncol))
  codes@p <- slots[[1]]
  codes@i <- slots[[2]]
  codes@x <- slots[[3]]
  codes@Dimnames <- dimnames
  codes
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

# Evaluates expr and leaves R's random-number stream as it was before:
# .Random.seed restored, or removed if there was none. For work that must
# not change the draws a caller makes afterwards.
keep_random_stream <- function(expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  seed <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had) assign(".Random.seed", seed, envir = env) else
            suppressWarnings(rm(".Random.seed", envir = env)))
  expr
}
