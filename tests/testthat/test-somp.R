# Simultaneous OMP against a plain-R pursuit written from its definition.

somp_atoms <- function(n, K) {
  D <- matrix(rnorm(n * K), n, K)
  sweep(D, 2, sqrt(colSums(D^2)), "/")
}

# One group: each step the atom with the largest sum over the signals of
# squared correlations with the residuals (the first on ties), then least
# squares of every signal on the support; stops at L atoms, at a mean
# squared residual <= eps, or when nothing correlates any more.
somp_reference <- function(X, D, L, eps) {
  S <- integer(0)
  R <- X
  C <- matrix(0, 0, ncol(X))
  repeat {
    if (length(S) == L || mean(colSums(R^2)) <= eps) break
    score <- rowSums(crossprod(D, R)^2)
    score[S] <- 0
    k <- which.max(score)
    if (score[k] <= 1e-20 * sum(X^2)) break
    S <- c(S, k)
    C <- qr.solve(D[, S, drop = FALSE], X)
    R <- X - D[, S, drop = FALSE] %*% C
  }
  out <- matrix(0, ncol(D), ncol(X))
  out[S, ] <- C
  out
}

# The reference over every group, groups in sorted order (per-group L, eps).
somp_reference_all <- function(X, D, groups, L, eps) {
  levels <- if (is.factor(groups)) levels(groups) else sort(unique(groups))
  L <- rep_len(L, length(levels))
  eps <- rep_len(eps, length(levels))
  out <- matrix(0, ncol(D), ncol(X))
  for (h in seq_along(levels)) {
    cols <- which(groups == levels[h])
    if (length(cols))
      out[, cols] <- somp_reference(X[, cols, drop = FALSE], D, L[h], eps[h])
  }
  out
}

test_that("codes match the plain pursuit on random problems", {
  set.seed(10)
  cases <- list(
    list(n = 8, K = 20, sizes = c(1, 2, 5), L = 3, eps = 0),
    list(n = 12, K = 30, sizes = c(4, 4, 4, 4), L = 12, eps = 0),
    list(n = 12, K = 30, sizes = c(7, 1, 3), L = 20, eps = 0.2),
    list(n = 16, K = 16, sizes = c(2, 9), L = c(2, 6), eps = 0),
    list(n = 10, K = 40, sizes = c(3, 3, 6), L = 10, eps = c(0.5, 0.05, 0)),
    list(n = 6, K = 5, sizes = c(10), L = 6, eps = 0))
  for (case in cases) {
    D <- somp_atoms(case$n, case$K)
    M <- sum(case$sizes)
    X <- matrix(rnorm(case$n * M), case$n, M)
    # Groups interleaved over the columns, numbered out of order.
    groups <- sample(rep(c(7, 3, 11, 5)[seq_along(case$sizes)], case$sizes))
    codes <- somp(X, D, groups, L = case$L, eps = case$eps)
    expect_s4_class(codes, "dgCMatrix")
    expect_true(methods::validObject(codes))
    expect_equal(as.matrix(codes),
                 somp_reference_all(X, D, groups, case$L, case$eps),
                 tolerance = 1e-9, label = deparse1(case[c("n", "K", "L", "eps")]))
    # Each group's columns share one support.
    for (g in unique(groups)) {
      nz <- as.matrix(codes[, groups == g, drop = FALSE]) != 0
      expect_true(all(nz == nz[, 1]))
    }
  }
})

test_that("factor groups, atoms of any norm and names are honoured", {
  set.seed(11)
  D <- somp_atoms(10, 25)
  X <- matrix(rnorm(60), 10, dimnames = list(NULL, paste0("s", 1:6)))
  colnames(D) <- paste0("a", 1:25)
  groups <- factor(c("u", "v", "u", "w", "v", "u"), levels = c("w", "v", "u", "none"))
  scale <- runif(25, 0.5, 3)
  codes <- somp(X, sweep(D, 2, scale, "*"), groups, L = c(1, 2, 3, 4))
  expect_equal(dimnames(codes), list(colnames(D), colnames(X)))
  expect_equal(as.matrix(codes) * scale,
               somp_reference_all(X, D, groups, c(1, 2, 3, 4), 0),
               tolerance = 1e-9, ignore_attr = TRUE)
  expect_equal(unname(colSums(as.matrix(codes) != 0)), c(3, 2, 3, 1, 2, 3))
})

test_that("planted joint-sparse problems are recovered exactly", {
  set.seed(12)
  D <- somp_atoms(32, 80)
  groups <- rep(1:6, times = c(1, 2, 4, 8, 16, 3))
  truth <- matrix(0, 80, length(groups))
  for (g in unique(groups)) {
    cols <- which(groups == g)
    S <- sample(80, 5)
    truth[S, cols] <- matrix(sample(c(-1, 1), 5 * length(cols), TRUE) *
                               runif(5 * length(cols), 1, 3), 5)
  }
  X <- D %*% truth
  for (L in c(5, 12)) {
    codes <- somp(X, D, groups, L = L)
    expect_equal(as.matrix(codes) != 0, truth != 0)
    expect_equal(as.matrix(codes), truth, tolerance = 1e-10)
  }
  # Stopped by the residual alone.
  codes <- somp(X, D, groups, eps = 1e-12)
  expect_equal(as.matrix(codes), truth, tolerance = 1e-10)
})

test_that("a group of one signal is pursued as omp() pursues it", {
  set.seed(13)
  X <- matrix(rnorm(16 * 9), 16)
  # Over an orthonormal dictionary both rules choose alike at every step.
  Q <- dct_dictionary(size = 4, atoms = 16)
  for (stop in list(list(L = 4), list(eps = 2), list(L = 16, eps = 0.5)))
    expect_equal(do.call(somp, c(list(X, Q, 1:9), stop)),
                 do.call(omp, c(list(X, Q), stop)), tolerance = 1e-12)
  # Over any dictionary they agree on the first atom.
  D <- somp_atoms(16, 50)
  expect_equal(somp(X, D, 1:9, L = 1), omp(X, D, L = 1), tolerance = 1e-12)
})

test_that("the codes do not depend on the thread count", {
  set.seed(14)
  D <- somp_atoms(16, 40)
  X <- matrix(rnorm(16 * 700), 16)
  groups <- sample(1:150, 700, replace = TRUE)
  one <- somp(X, D, groups, L = 8, eps = 0.5, threads = 1)
  expect_identical(somp(X, D, groups, L = 8, eps = 0.5, threads = 3), one)
})

test_that("edge cases give well-formed codes", {
  set.seed(15)
  D <- somp_atoms(6, 9)
  X <- cbind(matrix(rnorm(24), 6), 0, 0)
  empty <- somp(X, D, c(1, 1, 2, 2, 3, 3), L = 0)
  expect_equal(dim(empty), c(9L, 6L))
  expect_equal(length(empty@x), 0L)
  # A zero group gets no atoms; a zero signal in a group no stored zeros.
  codes <- somp(X, D, c(1, 2, 1, 2, 3, 3), L = 3)
  expect_equal(unname(colSums(as.matrix(codes) != 0)), c(3, 3, 3, 3, 0, 0))
  codes <- somp(X, D, c(1, 1, 1, 1, 1, 2), L = 3)
  expect_equal(length(codes@x), 3L * 4L)
  expect_equal(dim(somp(X[, 0], D, integer(0), L = 2)), c(9L, 0L))
  # A group whose squares overflow has the codes of its scaled copy.
  expect_equal(somp(X * 2^700, D, rep(1, 6), L = 4)@x,
               somp(X, D, rep(1, 6), L = 4)@x * 2^700)
  # An eps above every group's mean squared residual leaves all empty.
  expect_equal(length(somp(X, D, c(1, 1, 2, 2, 3, 3), eps = 100)@x), 0L)
})

test_that("bad calls stop with a message that names the argument", {
  D <- somp_atoms(6, 9)
  X <- matrix(1, 6, 4)
  cases <- list(
    list(quote(somp(letters, D, 1:4, L = 1)), "'X' must be a numeric matrix (or a numeric vector for one column), not a character vector of length 26"),
    list(quote(somp(X, D[1:5, ], 1:4, L = 1)), "'D' must have as many rows as 'X' (6), not 5"),
    list(quote(somp(X, cbind(D, 0), 1:4, L = 1)), "'D' must not have atoms of zero norm; column 10 is zero"),
    list(quote(somp(X, D, 1:3, L = 1)), "'groups' must have one value per column of 'X' (4), not 3"),
    list(quote(somp(X, D, c(1, NA, 2, 2), L = 1)), "'groups' must not contain NA"),
    list(quote(somp(X, D, factor(c("a", NA, "b", "b")), L = 1)), "'groups' must not contain NA"),
    list(quote(somp(X, D, c(1, 1.5, 2, 2), L = 1)), "'groups' must hold whole numbers, not 1.5"),
    list(quote(somp(X, D, c(1, Inf, 2, 2), L = 1)), "'groups' must hold whole numbers, not Inf"),
    list(quote(somp(X, D, letters[1:4], L = 1)), "'groups' must be a factor or a vector of whole numbers, not a character vector of length 4"),
    list(quote(somp(X, D, matrix(1:4, 2), L = 1)), "'groups' must be a factor or a vector of whole numbers, not an integer matrix"),
    list(quote(somp(X, D, 1:4)), "give at least one of 'L' and 'eps'"),
    list(quote(somp(X, D, c(1, 1, 2, 2), L = 1:3)), "'L' must hold one value or one per group (2), not 3"),
    list(quote(somp(X, D, c(1, 1, 2, 2), L = -1)), "'L' must be at least 0, not -1"),
    list(quote(somp(X, D, c(1, 1, 2, 2), L = 1.5)), "'L' must be a whole number, not 1.5"),
    list(quote(somp(X, D, c(1, 1, 2, 2), eps = c(1, NA))), "'eps' must be finite, not NA"),
    list(quote(somp(X, D, c(1, 1, 2, 2), eps = -1)), "'eps' must be at least 0, not -1"),
    list(quote(somp(X, D, 1:4, L = 1, threads = 0)), "'threads' must be at least 1, not 0"))
  for (case in cases) {
    err <- tryCatch({ eval(case[[1]]); NULL }, error = identity)
    label <- deparse1(case[[1]])
    expect_true(inherits(err, "error"), label = paste(label, "fails"))
    if (!inherits(err, "error")) next
    expect_identical(conditionMessage(err), case[[2]], label = label)
    expect_null(conditionCall(err), label = label)
  }
})
