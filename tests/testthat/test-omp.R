set.seed(20240611)
n <- 10L
K <- 20L
D <- unit_atoms(n, K)
X <- matrix(rnorm(n * 15), n, 15)  # 15 signals: DtD precomputed
few <- 1:10                         # 10 signals: Gram columns on demand

stopping_cases <- list(
  list(name = "L alone", L = 3L),
  list(name = "L = 1", L = 1L),
  list(name = "L above min(n, K)", L = 50L, atoms = 1:6),
  list(name = "eps alone", eps = 2.5),
  list(name = "negative eps", eps = -2.5),
  list(name = "lambda alone", lambda = 0.3),
  list(name = "L and eps", L = 4L, eps = 2),
  list(name = "L and lambda", L = 5L, lambda = 0.2),
  list(name = "all three", L = 4L, eps = 1.5, lambda = 0.25),
  list(name = "per-signal L", L = c(0L, 3L, 1L, -1L, 6L, 2L, 8L, 4L, 5L, 3L,
                                    7L, 2L, 0L, 1L, 9L)),
  list(name = "per-signal eps", eps = seq(0.5, 7.5, by = 0.5)),
  list(name = "per-signal lambda", L = 6L,
       lambda = rep(c(0.05, 0.4, 1.5), 5)),
  list(name = "per-signal, all three", L = rep(2:6, 3),
       eps = rep(c(1, 3, 0.2), 5), lambda = rep(c(0.3, 0.05, 0.1), 5))
)

test_that("both OMP routines are registered with ten arguments", {
  counts <- registered_counts()
  expect_identical(counts[c("_TARVO_swig_omp", "swig_omp")],
                   c(`_TARVO_swig_omp` = 10L, swig_omp = 10L))
  expect_identical(names(counts)[1], "_TARVO_swig_omp")
})

test_that("codes equal a greedy least-squares pursuit in both Gram modes", {
  for (case in stopping_cases) {
    L <- if (is.null(case$L)) integer(0) else case$L
    eps <- if (is.null(case$eps)) numeric(0) else case$eps
    lambda <- if (is.null(case$lambda)) numeric(0) else case$lambda
    atoms <- if (is.null(case$atoms)) D else D[, case$atoms]
    ref <- omp_reference(X, atoms, if (length(L)) L else min(n, ncol(atoms)),
                         if (length(eps)) eps else 0,
                         if (length(lambda)) lambda else 0)
    all_signals <- run_omp(X, atoms, L, eps, lambda)
    codes <- sparse_to_dense(all_signals[[1]])
    expect_identical(dim(codes), dim(ref), label = case$name)
    expect_identical(codes != 0, ref != 0, label = case$name)
    expect_equal(codes, ref, tolerance = 1e-10, label = case$name)

    slice <- function(v) if (length(v) > 1) v[few] else v
    on_demand <- run_omp(X[, few], atoms, slice(L), slice(eps), slice(lambda))
    expect_equal(sparse_to_dense(on_demand[[1]]), codes[, few],
                 tolerance = 1e-12, label = case$name)
  }
})

test_that("the path holds the coefficients of the first signal after each atom", {
  for (case in list(list(L = 3L), list(L = 8L), list(eps = 1.2),
                    list(L = 6L, lambda = 0.2))) {
    L <- if (is.null(case$L)) integer(0) else case$L
    eps <- if (is.null(case$eps)) numeric(0) else case$eps
    lambda <- if (is.null(case$lambda)) numeric(0) else case$lambda
    ref <- pursuit_reference(X[, 1], D, if (length(L)) L else min(n, K),
                             if (length(eps)) eps else 0,
                             if (length(lambda)) lambda else 0)
    expected <- matrix(0, K, min(n, K))
    expected[, seq_len(ncol(ref$path))] <- ref$path
    for (signals in list(1:15, few, 1)) {
      out <- run_omp(X[, signals, drop = FALSE], D, L, eps, lambda,
                     returnPath = TRUE)
      expect_equal(out[[2]], expected, tolerance = 1e-10)
      expect_equal(out[[2]][, sum(ref$coef != 0)],
                   sparse_to_dense(out[[1]])[, 1], tolerance = 1e-14)
    }
  }
  expect_null(run_omp(X, D, 3L)[[2]])
})

test_that("thresholds are met with the documented equality rules", {
  # Exact arithmetic: unit axes as atoms, a signal with integer entries.
  axes <- diag(2)
  x <- matrix(c(2, 1))
  cases <- list(
    list(eps = 5, atoms = 0),          # |eps| >= |x|^2: nothing chosen
    list(eps = 4.999, atoms = 1),
    list(eps = 1, atoms = 1),          # residual 1 after one atom: stop
    list(eps = 0.999, atoms = 2),
    list(lambda = 2, atoms = 1),       # delta^2 = 4 = 2 * lambda: taken
    list(lambda = 2 + 1e-9, atoms = 0),
    list(lambda = 0.5, atoms = 2),     # second atom lowers by 1 = 2 * lambda
    list(lambda = 0.5 + 1e-9, atoms = 1),
    list(lambda = -3, atoms = 2)
  )
  for (case in cases) {
    eps <- if (is.null(case$eps)) numeric(0) else case$eps
    lambda <- if (is.null(case$lambda)) numeric(0) else case$lambda
    codes <- sparse_to_dense(run_omp(x, axes, eps = eps, lambda = lambda)[[1]])
    expected <- c(2, 1) * (seq_len(2) <= case$atoms)
    expect_identical(codes[, 1], expected, label = deparse(case))
  }
})

test_that("an exact fit ends the pursuit, whatever L, eps or lambda allow", {
  # Exactly 5-sparse signals: once the 5 atoms are chosen the residual is
  # rounding, and an atom chosen by it would shift the true codes.
  set.seed(7)
  atoms <- unit_atoms(25, 35)
  A <- matrix(0, 35, 6)
  for (i in 1:6) A[sample(35, 5), i] <- c(16, -8, 4, -2, 1)
  sparse <- atoms %*% A
  for (rule in list(list(eps = 0), list(L = 20L), list(L = 25L, lambda = 1e-30))) {
    codes <- sparse_to_dense(do.call(run_omp, c(list(sparse, atoms), rule))[[1]])
    expect_identical(codes != 0, A != 0, label = deparse(rule))
    expect_equal(codes, A, tolerance = 1e-12, label = deparse(rule))
  }
  # A signal orthogonal to every atom: no atom explains any of it.
  orthogonal <- run_omp(matrix(c(0, 0, 1)), diag(3)[, 1:2], 2L)[[1]]
  expect_identical(orthogonal, list(c(0L, 0L), integer(0), numeric(0),
                                    list(2L, 1L)))
})

test_that("ties go to the lowest index and a dependent atom is never taken", {
  # Atoms 1 and 2 are the same axis: the first wins the tie; after it the
  # second has no orthogonal part left, and no atom is left to take.
  same <- cbind(c(1, 0, 0), c(1, 0, 0))
  out <- run_omp(matrix(c(2, 1, 0)), same, 2L, returnPath = TRUE)
  expect_identical(out[[1]], list(c(0L, 1L), 0L, 2, list(2L, 1L)))
  expect_identical(out[[2]], matrix(c(2, 0, 0, 0), 2))
})

# Dictionaries with atoms (nearly) dependent on others. Each case is checked
# against the reference pursuit (over the atoms in `reference`, all by
# default), or, where the reference meets ties that rounding decides, by the
# squared residuals `rss` the codes must reach (`at_most` them for a bound).
dependence_cases <- local({
  set.seed(2)
  Q <- qr.Q(qr(matrix(rnorm(100), 10)))
  near_basis <- cbind(Q, Q[, 1:3] + 1e-5 * matrix(rnorm(30), 10))
  x <- matrix(rnorm(10))
  set.seed(5)
  A <- unit_atoms(8, 12)
  Y <- matrix(rnorm(8 * 6), 8)
  twins <- A[, 1:4] + 1e-5 * matrix(rnorm(32), 8)
  plane <- rbind(unit_atoms(2, 30), matrix(0, 3, 30))
  Z <- matrix(rnorm(15), 5)
  W <- matrix(rnorm(16 * 8), 16)
  list(
    list(name = "orthonormal basis and near twins", X = x, D = near_basis,
         eps = 1e-12),
    list(name = "near twins after their atoms", X = Y, D = cbind(A, twins),
         L = 6L),
    list(name = "near twins before their atoms", X = Y, D = cbind(twins, A),
         eps = 0.5),
    list(name = "near twins and a price per atom", X = Y,
         D = cbind(A, twins), L = 6L, lambda = 0.1),
    list(name = "exact duplicates", X = Y, D = cbind(A, A[, c(3, 1, 3)]),
         L = 6L, reference = 1:12),
    list(name = "every atom in one plane", X = Z, D = plane, L = 5L,
         rss = colSums(Z[3:5, ]^2)),
    list(name = "cosine atoms of 4 x 4 patches", X = W,
         D = dct_dictionary(4, 256), eps = 1e-6, rss = rep(1e-6, 8),
         at_most = TRUE)
  )
})

test_that("atoms dependent on the chosen ones are left out and the pursuit goes on", {
  for (case in dependence_cases) {
    D <- sweep(case$D, 2, sqrt(colSums(case$D^2)), "/")
    L <- if (is.null(case$L)) integer(0) else case$L
    eps <- if (is.null(case$eps)) numeric(0) else case$eps
    lambda <- if (is.null(case$lambda)) numeric(0) else case$lambda
    codes <- sparse_to_dense(run_omp(case$X, D, L, eps, lambda)[[1]])
    residuals <- case$X - D %*% codes
    for (i in seq_len(ncol(codes))) {
      # Least squares on the atoms taken: the residual is orthogonal to them.
      S <- which(codes[, i] != 0)
      expect_lt(max(abs(crossprod(D[, S], residuals[, i]))),
                1e-9 * sqrt(sum(case$X[, i]^2)), label = case$name)
    }
    if (is.null(case$rss)) {
      atoms <- if (is.null(case$reference)) seq_len(ncol(D)) else case$reference
      expected <- matrix(0, ncol(D), ncol(case$X))
      expected[atoms, ] <- omp_reference(
        case$X, D[, atoms], if (length(L)) L else min(dim(D)),
        if (length(eps)) eps else 0, if (length(lambda)) lambda else 0)
      expect_identical(codes != 0, expected != 0, label = case$name)
      expect_equal(codes, expected, tolerance = 1e-10, label = case$name)
    } else if (isTRUE(case$at_most)) {
      expect_true(all(colSums(residuals^2) <= case$rss), label = case$name)
    } else {
      expect_equal(colSums(residuals^2), case$rss, tolerance = 1e-10,
                   label = case$name)
    }
  }
})

test_that("the codes of t x are t times those of x, whatever the scale", {
  # Squares of these signals overflow or underflow; eps and lambda, in the
  # units of the squared residual, are given times t^2.
  set.seed(1)
  D <- unit_atoms(20, 30)
  X <- matrix(rnorm(20 * 4), 20)
  cases <- list(
    list(t = 1e160, L = 5L), list(t = 1e-200, L = 5L),
    list(t = 1e300, L = 5L), list(t = 2^-1000, L = 3L),
    list(t = 1e150, eps = 6), list(t = 1e-150, L = 8L, lambda = 0.1)
  )
  for (case in cases) {
    L <- if (is.null(case$L)) integer(0) else case$L
    eps <- if (is.null(case$eps)) numeric(0) else case$eps
    lambda <- if (is.null(case$lambda)) numeric(0) else case$lambda
    label <- paste("t =", case$t)
    out <- run_omp(case$t * X, D, L, case$t^2 * eps, case$t^2 * lambda,
                   returnPath = TRUE)
    ref <- pursuit_reference(X[, 1], D, if (length(L)) L else 20,
                             if (length(eps)) eps else 0,
                             if (length(lambda)) lambda else 0)
    codes <- sparse_to_dense(out[[1]]) / case$t
    expect_equal(codes, omp_reference(X, D, if (length(L)) L else 20,
                                      if (length(eps)) eps else 0,
                                      if (length(lambda)) lambda else 0),
                 tolerance = 1e-10, label = label)
    expect_equal(out[[2]][, seq_len(ncol(ref$path))] / case$t, ref$path,
                 tolerance = 1e-10, label = label)
  }
})

test_that("empty budgets and empty inputs give the documented empty results", {
  empty_0x0 <- list(0L, integer(0), numeric(0), list(0L, 0L))
  zero_path <- matrix(0, K, min(n, K))
  expect_identical(run_omp(X, D, 0L, returnPath = TRUE),
                   list(empty_0x0, zero_path))
  expect_identical(run_omp(X, D, rep(c(0L, -2L, 0L), 5))[[1]], empty_0x0)
  expect_identical(run_omp(matrix(0, n, 0), D, 3L)[[1]],
                   list(0L, integer(0), numeric(0), list(K, 0L)))
  # n = 0: no atom fits, but a positive budget keeps the K x M shape.
  nothing <- matrix(0, 0, 4)
  flat <- matrix(0, 0, K)
  expect_identical(run_omp(nothing, flat, 2L)[[1]],
                   list(rep(0L, 5), integer(0), numeric(0), list(K, 4L)))
  expect_identical(run_omp(nothing, flat, eps = 1)[[1]], empty_0x0)
  # A zero signal meets eps = 0 before any atom.
  zero_signal <- sparse_to_dense(run_omp(cbind(0, X[, 1]), D, 3L)[[1]])
  expect_identical(zero_signal[, 1], numeric(K))
  expect_identical(sum(zero_signal[, 2] != 0), 3L)
})

test_that("scalars are read from logical, integer or double storage", {
  reference <- run_omp(X, D, 3L, returnPath = TRUE)
  variants <- list(
    list(returnPath = NA, givenL = TRUE, threads = 1L),   # NA counts as TRUE
    list(returnPath = TRUE, givenL = NA, threads = 1L),
    list(returnPath = 1L, givenL = 2.5, threads = 2.9),
    list(returnPath = c(TRUE, FALSE), givenL = c(1, 0), threads = c(2L, 0L))
  )
  for (v in variants) {
    out <- run_omp(X, D, 3L, returnPath = v$returnPath, givenL = v$givenL,
                   threads = v$threads)
    expect_identical(out, reference)
  }
  # A flag that is FALSE leaves its vector unread, whatever it holds.
  expect_identical(run_omp(X, D, 3L, eps = c(100, 100), lambda = 100,
                           givenEps = FALSE, givenLambda = FALSE),
                   run_omp(X, D, 3L))
})

test_that("both routine names give the same results", {
  for (case in stopping_cases[c(1, 9, 10)]) {
    args <- list(X, D, returnPath = TRUE)
    for (name in c("L", "eps", "lambda"))
      if (!is.null(case[[name]])) args[[name]] <- case[[name]]
    expect_identical(do.call(run_omp, c(args, routine = "_TARVO_swig_omp")),
                     do.call(run_omp, args))
  }
})

test_that("bad arguments raise R errors naming the argument", {
  Xs <- X[1:3, 1:4]
  Ds <- D[1:3, 1:5]
  ok <- list(Xs, Ds, FALSE, TRUE, 2L, FALSE, numeric(0), FALSE, numeric(0), 1L)
  # ok with the arguments at the given positions replaced (NULL included).
  with_args <- function(...) {
    changes <- list(...)
    args <- ok
    for (k in names(changes)) args[as.integer(k)] <- list(changes[[k]])
    args
  }
  bad <- list(
    list(with_args(`1` = matrix(1L, 3, 4)),
         "Expected double dense matrix as argument 1"),
    list(with_args(`1` = as.vector(Xs)),
         "Expected double dense matrix as argument 1"),
    list(with_args(`1` = array(0, c(3, 4, 1))),
         "Expected double dense matrix as argument 1"),
    list(with_args(`1` = matrix(1L, 3, 4), `2` = "D"),
         "Expected double dense matrix as argument 1"),
    list(with_args(`2` = matrix(TRUE, 3, 5)),
         "Expected double dense matrix as argument 2"),
    list(with_args(`5` = 2), "Expected int Vector as argument 6"),
    list(with_args(`7` = 1L), "Expected double Vector as argument 8"),
    list(with_args(`9` = 1L), "Expected double Vector as argument 10"),
    list(with_args(`2` = D[1:4, 1:5]),
         "Runtime Error omp : incompatible matrix dimensions"),
    list(with_args(`2` = D[1:4, 1:5], `4` = FALSE),
         "Runtime Error omp : incompatible matrix dimensions"),
    list(with_args(`4` = FALSE),
         "Runtime Error omp : You should either provide L, eps or lambda"),
    list(with_args(`5` = integer(0)),
         "Runtime Error omp : L must hold one value or one per signal"),
    list(with_args(`5` = 1:3),
         "Runtime Error omp : L must hold one value or one per signal"),
    list(with_args(`6` = TRUE),
         "Runtime Error omp : eps must hold one value or one per signal"),
    list(with_args(`8` = TRUE, `9` = c(1, 2)),
         "Runtime Error omp : lambda must hold one value or one per signal"),
    list(with_args(`3` = logical(0)), "Expected bool scalar as argument 4"),
    list(with_args(`4` = "yes"), "Expected bool scalar as argument 5"),
    list(with_args(`6` = NULL), "Expected bool scalar as argument 7"),
    list(with_args(`8` = list(TRUE)), "Expected bool scalar as argument 9"),
    list(with_args(`10` = NULL), "Expected int scalar as argument 11"),
    list(with_args(`10` = "1"), "Expected int scalar as argument 11")
  )
  for (routine in c("swig_omp", "_TARVO_swig_omp")) {
    for (case in bad) {
      args <- unname(case[[1]])
      err <- tryCatch(do.call(.Call, c(routine, args, PACKAGE = "TARVO")),
                      error = identity)
      expect_s3_class(err, "error")
      expect_identical(conditionMessage(err), case[[2]],
                       label = paste(routine, case[[2]]))
    }
  }
  # Still usable afterwards, and more values than signals are accepted.
  expect_length(do.call(.Call, c("swig_omp", with_args(`5` = 1:9),
                                 PACKAGE = "TARVO")), 2)
})

# Runs in a child R whose address space is capped, so that allocations fail
# on purpose: an R allocation while the result is copied out (the path is
# made in C++ first), and a C++ allocation of DtD. Each failing call is made
# once to warm up (a first call may reserve address space for good: thread
# arenas, the runtime's pools), then `reps` more times; per failure it prints
# the message and how much the address space grew (MiB) over those repeats.
# What a failure leaks grows with the repeats; a one-time reservation does
# not.
memory_child <- function(lib, reps) {
  library(TARVO, lib.loc = lib)
  vm <- function() {
    line <- grep("^VmSize", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) * 1024
  }
  cap <- function(bytes)
    system(sprintf("prlimit --pid %d --as=%s:", Sys.getpid(), bytes))
  n <- 4000L
  D <- matrix(1 / sqrt(n), n, n)  # the path has the same 122 MiB
  x <- matrix(1, n, 1)
  wide <- matrix(1, 1, 20000)     # DtD would take 3 GiB
  signals <- matrix(1, 1, 11)
  failing_call <- function(...) {
    gc()
    cap(sprintf("%.0f", vm() + 1.5 * 8 * n * n))
    msg <- tryCatch({
      .Call(..., TRUE, 1L, FALSE, 0, FALSE, 0, 1L, PACKAGE = "TARVO")
      "no error"
    }, error = conditionMessage)
    cap("unlimited")
    msg
  }
  attempt <- function(label, ...) {
    failing_call(...)
    gc()
    before <- vm()
    msgs <- vapply(seq_len(reps), function(r) failing_call(...), "")
    gc()
    cat(label, paste(unique(msgs), collapse = " / "),
        round((vm() - before) / 2^20), sep = "|")
    cat("\n")
  }
  for (routine in c("swig_omp", "_TARVO_swig_omp")) {
    attempt("R copy", routine, x, D, TRUE)
    attempt("C++", routine, signals, wide, FALSE)
  }
  ok <- .Call("swig_omp", x, D, TRUE, TRUE, 1L, FALSE, 0, FALSE, 0, 1L,
              PACKAGE = "TARVO")
  cat("afterwards", paste(dim(ok[[2]]), collapse = "x"), "0", sep = "|")
  cat("\n")
}

test_that("failed allocations become R errors and release what was built", {
  skip_if_not(file.exists("/proc/self/status") && nzchar(Sys.which("prlimit")))
  # AddressSanitizer's allocator aborts instead of throwing std::bad_alloc.
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")))
  skip_if_not(nzchar(system.file(package = "TARVO")))
  reps <- 3L
  script <- child_script(memory_child, dirname(system.file(package = "TARVO")),
                         reps)
  on.exit(unlink(script))
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                 stderr = TRUE)
  rows <- do.call(rbind, strsplit(grep("|", out, fixed = TRUE, value = TRUE),
                                  "|", fixed = TRUE))
  info <- paste(out, collapse = "\n")
  expect_identical(rows[, 1], c("R copy", "C++", "R copy", "C++",
                                "afterwards"), info = info)
  expect_match(rows[c(1, 3), 2], "^cannot allocate vector of size", info = info)
  expect_identical(rows[c(2, 4), 2],
                   rep("swig_omp : not enough memory (std::bad_alloc)", 2),
                   info = info)
  expect_identical(rows[5, 2], "4000x4000")
  # A leaked 122 MiB path per failure would add reps x 122 MiB over the
  # repeats; half of one path is far above the allocator's noise.
  expect_true(all(as.numeric(rows[, 3]) < 61), info = info)
})
