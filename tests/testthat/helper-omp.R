# Fixtures and a plain-R reference for orthogonal matching pursuit.

# n x K dictionary of unit-norm random atoms.
unit_atoms <- function(n, K) {
  D <- matrix(rnorm(n * K), n, K)
  sweep(D, 2, sqrt(colSums(D^2)), "/")
}

# Calls swig_omp (or its wrapper) with the ten arguments in their R order.
run_omp <- function(X, D, L = integer(0), eps = numeric(0),
                    lambda = numeric(0), returnPath = FALSE,
                    givenL = length(L) > 0, givenEps = length(eps) > 0,
                    givenLambda = length(lambda) > 0, threads = 1L,
                    routine = "swig_omp") {
  .Call(routine, X, D, returnPath, givenL, L, givenEps, eps, givenLambda,
        lambda, threads, PACKAGE = "TARVO")
}

# The 0-based compressed-column list as a dense matrix; also checks the
# layout every sparse result must have.
sparse_to_dense <- function(sp) {
  stopifnot(length(sp) == 4, is.integer(sp[[1]]), is.integer(sp[[2]]),
            is.double(sp[[3]]), length(sp[[4]]) == 2)
  rows <- sp[[4]][[1]]
  cols <- sp[[4]][[2]]
  starts <- sp[[1]]
  stopifnot(length(starts) == cols + 1, starts[1] == 0,
            starts[cols + 1] == length(sp[[2]]),
            length(sp[[2]]) == length(sp[[3]]))
  A <- matrix(0, rows, cols)
  for (j in seq_len(cols)) {
    k <- seq_len(starts[j + 1] - starts[j]) + starts[j]
    r <- sp[[2]][k]
    stopifnot(!is.unsorted(r, strictly = TRUE), all(r >= 0 & r < rows))
    A[r + 1, j] <- sp[[3]][k]
  }
  A
}

# Squared residual of the least-squares fit of x on the columns S of D.
ls_residual <- function(x, D, S) {
  if (length(S) == 0) return(sum(x^2))
  sum(qr.resid(qr(D[, S, drop = FALSE]), x)^2)
}

# Decisions closer than this to their threshold depend on rounding, so a
# fixture that makes one is rejected rather than compared.
threshold_margin <- 1e-7

# An atom whose part orthogonal to the chosen atoms has a squared norm below
# this is (numerically) dependent on them.
dependent_norm <- 1e-8

# Greedy least-squares pursuit of one signal, from the definition: each step
# adds the atom whose addition leaves the smallest squared residual (lowest
# index on ties), among the atoms not dependent on those chosen, refits all
# coefficients, and stops on the atom limit, on |eps| >= squared residual,
# when the best atom lowers the squared residual by less than 2 * lambda, or
# when every atom left is dependent. Returns the K coefficients and the path.
pursuit_reference <- function(x, D, L, eps = 0, lambda = 0) {
  K <- ncol(D)
  limit <- min(L, K, length(x))
  coef <- numeric(K)
  path <- matrix(0, K, max(limit, 0))
  S <- integer(0)
  res <- sum(x^2)
  near <- function(a, b) abs(a - b) < threshold_margin * max(1, abs(b))
  if (limit < 1 || abs(eps) >= res) return(list(coef = coef, path = path))
  if (near(abs(eps), res)) stop("fixture too close to the eps threshold")
  repeat {
    cand <- setdiff(seq_len(K), S)
    ortho <- if (length(S)) colSums(qr.resid(qr(D[, S, drop = FALSE]),
                                             D[, cand, drop = FALSE])^2)
             else colSums(D[, cand, drop = FALSE]^2)
    if (any(abs(ortho - dependent_norm) < 1e-3 * dependent_norm))
      stop("fixture too close to the dependence threshold")
    cand <- cand[ortho >= dependent_norm]
    if (length(cand) == 0) break
    after <- vapply(cand, function(q) ls_residual(x, D, c(S, q)), 0)
    best <- cand[which.min(after)]
    # Once the atoms span the signal every candidate leaves ~0: a tie that
    # rounding decides, so fixtures must stop before it.
    if (length(cand) > 1 && near(sort(after)[2], min(after)))
      stop("fixture has a tie between candidate atoms")
    gain <- res - min(after)
    if (near(2 * lambda, gain)) stop("fixture too close to the lambda threshold")
    if (2 * lambda > gain) break
    S <- c(S, best)
    res <- min(after)
    coef[] <- 0
    coef[S] <- qr.coef(qr(D[, S, drop = FALSE]), x)
    path[, length(S)] <- coef
    if (length(S) == limit) break
    if (near(abs(eps), res)) stop("fixture too close to the eps threshold")
    if (abs(eps) >= res) break
  }
  list(coef = coef, path = path)
}

# Reference codes of every signal; L, eps and lambda are recycled per signal.
omp_reference <- function(X, D, L, eps = 0, lambda = 0) {
  M <- ncol(X)
  L <- rep_len(L, M)
  eps <- rep_len(eps, M)
  lambda <- rep_len(lambda, M)
  codes <- matrix(0, ncol(D), M)
  for (i in seq_len(M))
    codes[, i] <- pursuit_reference(X[, i], D, L[i], eps[i], lambda[i])$coef
  codes
}
