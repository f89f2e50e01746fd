# Bad input must never take R down. Every routine is called with a valid
# baseline and then with one argument at a time replaced by a bad value (or,
# for the extra cases, a few arguments changed together). Each case must end
# in a result or an R error with a message, within a time limit, and R must
# still work afterwards.
#
# The calls run in child R processes, one batch of cases per routine name,
# several batches at once. The child logs each case before and after its call,
# so a crash or a hang is charged to the case that caused it; the parent kills
# a case that runs too long and restarts the batch after the case that died.
#
# Outcomes: "error" (an R error with a non-empty message), "finite" (a
# well-formed result whose numbers are all finite), "any" (a well-formed
# result that may hold NaN or infinities: the documented arithmetic gives
# them), "done" (a result or an error; used where both are fine, for example
# a huge request that either fits in memory or fails to allocate).
#
# Knobs, used by the scripts in tools/: TARVO_HARDENING_TIMEOUT (seconds per
# case, default 60: long enough for a slow or busy machine, and a hang
# still ends the run); TARVO_HARDENING_DEBUGGER (run every child as
# `R -d <value>`, e.g. under valgrind). Under a memory tool (that variable, or
# an AddressSanitizer runtime in LD_PRELOAD) the `heavy` cases are left out:
# they ask for allocations of many gigabytes, on which the tools abort by
# design, or loop over billions of empty columns. Otherwise each child's
# address space is capped at 4 GiB, so that such allocations fail fast.

set.seed(20240614)
hx <- matrix(rnorm(12), 3, 4)
hd <- unit_atoms(3, 5)
hq <- crossprod(hd)
hqx <- crossprod(hd, hx)
hmask <- matrix(TRUE, 3, 4)
hmask[1, 2] <- FALSE  # element 4
hw <- matrix(runif(20, 0.5, 2), 5, 4)
himg <- matrix(rnorm(20), 4, 5)
hpatches <- matrix(rnorm(48), 4, 12)  # 12 patches of 2 x 2 for a 4 x 5 image
hband_img <- matrix(rnorm(42, sd = 5), 6, 7)
hband_atoms <- unit_atoms(4, 6)  # for 2 x 2 patches
# The settings of the non-local stages for 2 x 2 patches at every pixel of
# hband_img, matched within 3 pixels each way: patch size, reference step,
# radius, group size, then for the first stage the distance bound, the
# pursuit's bound, its number of atoms and the bound of the patch means,
# for the second the distance bound, the mix of the noisy guide and sigma.
hnonlocal <- c(2, 2, 1, 3, 4, 8, 90, 3, 6.75, 130)
hwiener <- c(2, 2, 1, 3, 8, 1, 0.05, 5)
biggest <- .Machine$integer.max

with_entry <- function(m, value, at = 2L) {
  m[at] <- value
  m
}
zero_atom <- function(D) with_entry(D, 0, seq_len(nrow(D)) + 2L * nrow(D))
repeated_atom <- function(D) {
  D[, 3] <- D[, 1]
  D
}

# Bad values of each kind of argument: label, value, and the outcome the kind
# gives unless the routine says otherwise. `good` is the baseline value.
kind_values <- function(kind, good) {
  junk <- list(list("NULL", NULL, "error"), list("a string", "a", "error"),
               list("a list", list(1), "error"))
  entries <- function(out) lapply(list(
    list("an NA entry", NA), list("a NaN entry", NaN),
    list("an Inf entry", Inf), list("a -Inf entry", -Inf)),
    function(v) list(v[[1]], with_entry(good, v[[2]]), out))
  shapes <- function(rows, cols) list(
    list("one row fewer", good[-1, , drop = FALSE], rows),
    list("one column fewer", good[, -1, drop = FALSE], cols))
  values <- switch(kind,
    # Solver bindings: double storage and two dimensions, nothing coerced.
    dmat = c(junk, list(
      list("an integer matrix", array(as.integer(round(good)), dim(good)), "error"),
      list("a logical matrix", good > 0, "error"),
      list("a vector without dimensions", as.vector(good), "error"),
      list("length 0", numeric(0), "error"),
      list("a 0 x 0 matrix", matrix(0, 0, 0), "error"),
      list("a 3-d array", array(good, c(dim(good), 1)), "error")),
      entries("error"), shapes("error", "error")),
    # The mask: logical storage and two dimensions.
    bmat = c(junk, list(
      list("an integer matrix", array(as.integer(good), dim(good)), "error"),
      list("a double matrix", good + 0, "error"),
      list("a vector without dimensions", as.vector(good), "error"),
      list("length 0", logical(0), "error"),
      list("a 0 x 0 matrix", matrix(TRUE, 0, 0), "error"),
      list("an NA entry", with_entry(good, NA), "finite"),
      list("all FALSE", good & FALSE, "finite"),
      list("one column more", cbind(good, TRUE), "finite")),
      shapes("error", "error")),
    # Call wrappers: Rcpp coerces logical, integer, double, complex and raw.
    nmat = c(junk, list(
      list("an integer matrix", array(as.integer(round(good)), dim(good)), "finite"),
      list("a logical matrix", good > 0, "finite"),
      list("a character matrix", array("1", dim(good)), "error"),
      list("a vector without dimensions", as.vector(good), "error"),
      list("length 0", numeric(0), "error"),
      list("a 0 x 0 matrix", matrix(0, 0, 0), "finite"),
      list("a 3-d array", array(good, c(dim(good), 1)), "error")),
      entries("any"), shapes("finite", "finite")),
    # Scalars of the bindings: the first element of logical, integer or
    # double storage.
    bool = c(junk, list(
      list("length 0", logical(0), "error"), list("NA", NA, "finite"),
      list("NaN", NaN, "finite"), list("an integer", 1L, "finite"),
      list("a double", 2.5, "finite"), list("two values", c(FALSE, TRUE), "finite"))),
    int = c(junk, list(
      list("length 0", integer(0), "error"), list("NA", NA_integer_, "finite"),
      list("a double", 2.9, "finite"), list("a logical", TRUE, "finite"),
      list("NaN", NaN, "finite"), list("Inf", Inf, "finite"),
      list("the largest int", biggest, "finite"),
      list("the most negative int", -biggest, "finite"),
      list("-1", -1L, "finite"), list("0", 0L, "finite"))),
    dbl = c(junk, list(
      list("length 0", numeric(0), "error"), list("an integer", 1L, "finite"),
      list("a logical", TRUE, "finite"), list("NA", NA_real_, "finite"),
      list("NaN", NaN, "finite"), list("Inf", Inf, "finite"),
      list("-Inf", -Inf, "finite"), list("1e308", 1e308, "finite"),
      list("-1", -1, "finite"), list("0", 0, "finite"))),
    # The mode is read as an integer and must be 0, 1 or 2.
    mode = c(junk, list(
      list("length 0", integer(0), "error"), list("NA", NA_integer_, "error"),
      list("3", 3L, "error"), list("-1", -1L, "error"),
      list("the largest int", biggest, "error"),
      list("a double", 2.9, "finite"), list("a logical", TRUE, "finite"))),
    # Vectors of the OMP binding (4 signals): one value or one per signal.
    ivec = c(junk, list(
      list("a double", 2, "error"), list("length 0", integer(0), "error"),
      list("two values", 1:2, "error"), list("NA", NA_integer_, "finite"),
      list("the largest int", biggest, "finite"),
      list("the most negative int", -biggest, "finite"),
      list("one per signal", 0:3, "finite"),
      list("more than one per signal", 1:9, "finite"),
      list("an integer matrix", matrix(2L, 2, 2), "finite"))),
    dvec = c(junk, list(
      list("an integer", 1L, "error"), list("a logical", TRUE, "error"),
      list("length 0", numeric(0), "error"), list("two values", c(1, 2), "error"),
      list("NA", NA_real_, "finite"), list("NaN", NaN, "finite"),
      list("Inf", Inf, "finite"), list("-Inf", -Inf, "finite"),
      list("1e308", 1e308, "finite"), list("-1", -1, "finite"))),
    # Scalars of the call wrappers: exactly one element, coerced by Rcpp.
    # NaN, Inf and 1e10 become NA as an int.
    rint = c(junk, list(
      list("length 0", integer(0), "error"), list("two values", 1:2, "error"),
      list("a double", 2.9, "finite"), list("a logical", TRUE, "finite"),
      list("NA", NA_integer_, "error"), list("NaN", NaN, "error"),
      list("Inf", Inf, "error"), list("1e10", 1e10, "error"),
      list("the largest int", biggest, "error"),
      list("the most negative int", -biggest, "error"),
      list("-1", -1L, "error"), list("0", 0L, "error"))),
    rdbl = c(junk, list(
      list("length 0", numeric(0), "error"), list("two values", c(1, 2), "error"),
      list("an integer", 1L, "finite"), list("a logical", TRUE, "finite"),
      list("NA", NA_real_, "any"), list("NaN", NaN, "any"),
      list("Inf", Inf, "any"), list("-Inf", -Inf, "any"),
      list("1e308", 1e308, "any"), list("-1", -1, "finite"),
      list("0", 0, "finite"))))
  lapply(values, function(v) list(label = v[[1]], value = v[2], expect = v[[3]]))
}

# The routines, as families of names that take the same arguments. `kinds`
# gives each argument's kind; `outcomes` overrides the kind's outcome for
# "argument = label"; `heavy` names cases to leave out under memory tools;
# `extra` lists cases with several arguments changed.
lasso_scalars <- list(returnPath = TRUE, L = -1L, constraint = 0.1,
                      lambda2 = 0, mode = 2L, positive = FALSE,
                      leastSquares = FALSE, threadCount = 1L,
                      maxPathLength = -1L, limitL = TRUE, useCholesky = FALSE)
lasso_kinds <- c("bool", "int", "dbl", "dbl", "mode", "bool", "bool", "int",
                 "int", "bool", "bool")
lasso_outcomes <- c(
  # NaN bounds are refused; NA is a NaN.
  "constraint = NA" = "error", "constraint = NaN" = "error",
  # With the path, 4 L columns for L = the largest int cannot be held; a
  # path of K x (the largest int) columns cannot be allocated.
  "L = the largest int" = "error", "maxPathLength = the largest int" = "error")
extra <- function(label, changes, expect, heavy = FALSE)
  list(label = label, changes = changes, expect = expect, heavy = heavy)
# A dictionary with a zero or a duplicated atom (or its Gram matrix), with
# the factorised core as well where there is one.
dependent_atoms <- function(gram = FALSE, factorised = TRUE) {
  unlist(lapply(list(list("a zero atom", zero_atom(hd)),
                     list("a duplicated atom", repeated_atom(hd))), function(d) {
    changes <- if (gram) list(Q = crossprod(d[[2]]), q = crossprod(d[[2]], hx))
               else list(D = d[[2]])
    label <- paste0(if (gram) "Q, q come from D with " else "D has ", d[[1]])
    c(list(extra(label, changes, "finite")),
      if (factorised) list(extra(paste0(label, ", factorised core"),
                                 c(changes, list(useCholesky = TRUE)), "finite")))
  }), recursive = FALSE)
}
# The non-local stages refuse a whole-number setting (name, position) at
# each of the given values, at a fraction and past an int.
setting_cases <- function(settings, limits) {
  unlist(lapply(limits, function(s) lapply(c(s[[3]], 2.5, 1e10), function(v)
    extra(sprintf("%s = %g", s[[1]], v),
          list(settings = replace(settings, s[[2]], v)), "error"))),
    recursive = FALSE)
}
# No coefficients have a negative l1 norm: such a bound is refused.
minus_infinite_l1 <- extra("an L1 bound of -Inf", list(mode = 0L, constraint = -Inf), "error")

families <- list(
  omp = list(
    names = c("swig_omp", "_TARVO_swig_omp"), shape = "pair",
    args = list(X = hx, D = hd, returnPath = TRUE, givenL = TRUE, L = 2L,
                givenEps = TRUE, eps = 0.01, givenLambda = TRUE,
                lambda = 1e-4, threadCount = 1L),
    kinds = c("dmat", "dmat", "bool", "bool", "ivec", "bool", "dvec", "bool",
              "dvec", "int"),
    outcomes = c(
      # The pursuit does not check its data: non-finite values give
      # non-finite codes.
      "X = an NA entry" = "any", "X = a NaN entry" = "any",
      "X = an Inf entry" = "any", "X = a -Inf entry" = "any",
      "D = an NA entry" = "any", "D = a NaN entry" = "any",
      "D = an Inf entry" = "any", "D = a -Inf entry" = "any",
      "X = one column fewer" = "finite", "D = one column fewer" = "finite"),
    extra = c(dependent_atoms(factorised = FALSE), list(
      extra("D is all zero", list(D = hd * 0), "finite"),
      extra("no stopping rule", list(givenL = FALSE, givenEps = FALSE,
                                     givenLambda = FALSE), "error"),
      extra("X has no rows and the most columns",
            list(X = matrix(0, 0, biggest), D = matrix(0, 0, 5)), "done",
            heavy = TRUE),
      extra("D has no rows and the most atoms",
            list(X = matrix(0, 0, 4), D = matrix(0, 0, biggest)), "done")))),
  lassoD = list(
    names = c("swig_lassoD", "_TARVO_swig_lassoD"), shape = "pair",
    args = c(list(X = hx, D = hd), lasso_scalars),
    kinds = c("dmat", "dmat", lasso_kinds),
    outcomes = c(lasso_outcomes, "X = one column fewer" = "finite",
                 "D = one column fewer" = "finite"),
    heavy = "maxPathLength = the largest int",
    extra = c(dependent_atoms(), list(
      extra("D is all zero", list(D = hd * 0), "finite"),
      extra("D has a duplicated atom, least squares",
            list(D = repeated_atom(hd), leastSquares = TRUE), "finite"),
      minus_infinite_l1,
      extra("L = the largest int without limit or path",
            list(L = biggest, limitL = FALSE, returnPath = FALSE), "finite"),
      extra("X has no rows and the most columns",
            list(X = matrix(0, 0, biggest), D = matrix(0, 0, 5)), "finite"),
      extra("D has no rows and the most atoms",
            list(X = matrix(0, 0, 4), D = matrix(0, 0, biggest)), "error")))),
  lassoQq = list(
    names = c("swig_lassoQq", "_TARVO_swig_lassoQq"), shape = "pair",
    args = c(list(X = hx, Q = hq, q = hqx), lasso_scalars),
    kinds = c("dmat", "dmat", "dmat", lasso_kinds),
    # X is read for its shape only where it must agree with q.
    outcomes = c(lasso_outcomes, "X = one row fewer" = "finite"),
    heavy = "maxPathLength = the largest int",
    extra = c(dependent_atoms(gram = TRUE), list(
      minus_infinite_l1,
      extra("Q has no rows and the most columns",
            list(Q = matrix(0, 0, biggest)), "error")))),
  lassoMask = list(
    names = c("swig_lassoMask", "_TARVO_swig_lassoMask"), shape = "sparse",
    args = list(X = hx, D = hd, B = hmask, L = -1L, constraint = 0.1,
                lambda2 = 0, mode = 2L, positive = FALSE, threadCount = 1L,
                limitL = TRUE),
    kinds = c("dmat", "dmat", "bmat", "int", "dbl", "dbl", "mode", "bool",
              "int", "bool"),
    outcomes = c("constraint = NA" = "error", "constraint = NaN" = "error",
                 # The mask may have more columns than X.
                 "X = one column fewer" = "finite",
                 "D = one column fewer" = "finite"),
    extra = c(dependent_atoms(factorised = FALSE), list(
      extra("X has NaN where the mask hides it",
            list(X = with_entry(hx, NaN, 4L)), "finite"),
      minus_infinite_l1,
      extra("L = the largest int without limit",
            list(L = biggest, limitL = FALSE), "finite"),
      extra("X has no rows and the most columns",
            list(X = matrix(0, 0, biggest), D = matrix(0, 0, 5),
                 B = matrix(TRUE, 0, biggest)), "finite", heavy = TRUE)))),
  lassoWeighted = list(
    names = c("swig_lassoWeighted", "_TARVO_swig_lassoWeighted"),
    shape = "sparse",
    args = list(X = hx, D = hd, W = hw, L = -1L, constraint = 0.1, mode = 2L,
                positive = FALSE, threadCount = 1L, limitL = TRUE),
    kinds = c("dmat", "dmat", "dmat", "int", "dbl", "mode", "bool", "int",
              "bool"),
    outcomes = c("constraint = NA" = "error", "constraint = NaN" = "error"),
    extra = c(dependent_atoms(factorised = FALSE), list(
      extra("W has a zero weight", list(W = with_entry(hw, 0)), "error"),
      extra("W has a negative weight", list(W = with_entry(hw, -1)), "error"),
      minus_infinite_l1,
      extra("L = the largest int without limit",
            list(L = biggest, limitL = FALSE), "finite")))),
  D2optim_mat = list(
    names = "_TARVO_D2optim_mat", shape = "matrix",
    args = list(X = matrix(c(1, -2, 3, 0.5, -0.1, 4), 3), lambda = 1, a = 3.7,
                weight = 1),
    kinds = c("nmat", "rdbl", "rdbl", "rdbl"),
    # R's L-BFGS-B stops with an error on a non-finite objective.
    outcomes = c(
      "X = an NA entry" = "error", "X = a NaN entry" = "error",
      "X = an Inf entry" = "error", "X = a -Inf entry" = "error",
      "lambda = NA" = "error", "lambda = NaN" = "error",
      "lambda = Inf" = "error", "lambda = -Inf" = "error",
      "a = NA" = "error", "a = NaN" = "error", "a = Inf" = "error",
      "a = -Inf" = "error", "weight = NA" = "error", "weight = NaN" = "error",
      "weight = Inf" = "error", "weight = -Inf" = "error",
      "lambda = 1e308" = "done", "a = 1e308" = "done", "weight = 1e308" = "done"),
    extra = list(
      extra("X has no rows and the most columns",
            list(X = matrix(0, 0, biggest)), "finite"))),
  ptarvo = list(
    names = "_TARVO_ptarvo", shape = "scalar",
    args = list(X = matrix(c(1, -2, 3, 0.5, -0.1, 4), 3), a = 3.7, lambda = 1),
    kinds = c("nmat", "rdbl", "rdbl"),
    # No parameter is checked: the penalty follows the arithmetic.
    outcomes = c("a = -1" = "any", "lambda = -1" = "any", "a = 0" = "any"),
    extra = list(
      extra("X has no rows and the most columns",
            list(X = matrix(0, 0, biggest)), "finite"))),
  imageSplit = list(
    names = "_TARVO_imageSplit", shape = "matrix",
    args = list(img = himg, a = 2L, b = 2L, step = 1L),
    kinds = c("nmat", "rint", "rint", "rint"),
    outcomes = c("img = a 0 x 0 matrix" = "error",
                 # One patch at offset 0.
                 "step = the largest int" = "finite"),
    extra = list(
      extra("img has no rows", list(img = matrix(0, 0, 5)), "error"),
      extra("patches as large as the image",
            list(a = 4L, b = 5L, step = biggest), "finite"))),
  denoiseBand = list(
    names = "_TARVO_denoiseBand", shape = "matrix",
    # Every 2 x 2 patch of the 6 x 7 image: 5 down, 6 across.
    args = list(img = hband_img, D = hband_atoms,
                gram = crossprod(hband_atoms), a = 2L, b = 2L, step = 1L,
                band = c(1L, 1L, 5L, 6L), eps = 0.01, threadCount = 1L),
    kinds = c("dmat", "dmat", "dmat", "int", "int", "int", "ivec", "dbl",
              "int"),
    outcomes = c(
      # Non-finite data give non-finite pixels, as in the pursuit.
      "img = an NA entry" = "any", "img = a NaN entry" = "any",
      "img = an Inf entry" = "any", "img = a -Inf entry" = "any",
      "D = an NA entry" = "any", "D = a NaN entry" = "any",
      "D = an Inf entry" = "any", "D = a -Inf entry" = "any",
      # A Gram matrix that is not D'D of the atoms given is refused.
      "gram = an NA entry" = "error", "gram = a NaN entry" = "error",
      "gram = an Inf entry" = "error", "gram = a -Inf entry" = "error",
      # Sizes and thread counts are whole numbers.
      "a = a double" = "error", "b = a double" = "error",
      "threadCount = a double" = "error",
      # An empty Gram matrix: its columns are computed as needed.
      "gram = a 0 x 0 matrix" = "finite",
      # The patch size must match D's rows, the band the image, and eps
      # must be a number >= 0.
      setNames(rep("error", 16), c(outer(c("a", "b"), c(
        "NA", "a logical", "NaN", "Inf", "the largest int",
        "the most negative int", "-1", "0"), paste, sep = " = "))),
      setNames(rep("error", 8), paste("step =", c(
        "NA", "a double", "NaN", "Inf", "the largest int",
        "the most negative int", "-1", "0"))),
      setNames(rep("error", 5), paste("band =", c(
        "NA", "the largest int", "the most negative int", "one per signal",
        "more than one per signal"))),
      setNames(rep("error", 5), paste("eps =", c(
        "NA", "NaN", "Inf", "-Inf", "-1")))),
    extra = list(
      extra("D has a duplicated atom",
            list(D = repeated_atom(hband_atoms),
                 gram = crossprod(repeated_atom(hband_atoms))), "finite"),
      extra("gram of other atoms",
            list(gram = 2 * crossprod(hband_atoms)), "error"),
      extra("a band past the bottom of the image",
            list(band = c(2L, 1L, 5L, 6L)), "error"),
      extra("one patch at the bottom-right corner",
            list(band = c(5L, 6L, 1L, 1L)), "finite"),
      extra("a band of the largest number of patches",
            list(band = c(1L, 1L, biggest, biggest)), "error"))),
  somp = list(
    names = "_TARVO_somp", shape = "codes",
    # Two groups of two interleaved signals.
    args = list(X = hx, D = hd, group = c(0L, 1L, 0L, 1L), groupCount = 2L,
                L = 2L, eps = 0.01, threadCount = 1L),
    kinds = c("dmat", "dmat", "ivec", "int", "ivec", "dvec", "int"),
    outcomes = c(
      # Non-finite data give no atom or non-finite codes, as in the pursuit.
      "X = an NA entry" = "any", "X = a NaN entry" = "any",
      "X = an Inf entry" = "any", "X = a -Inf entry" = "any",
      "D = an NA entry" = "any", "D = a NaN entry" = "any",
      "D = an Inf entry" = "any", "D = a -Inf entry" = "any",
      "D = one column fewer" = "finite",
      # One group in [0, groupCount) per signal; L and eps one value or one
      # per group (two), L a count and eps a finite number >= 0; counts of
      # groups and threads are whole numbers.
      setNames(rep("error", 6), paste("group =", c(
        "NA", "the largest int", "the most negative int", "one per signal",
        "more than one per signal", "an integer matrix"))),
      setNames(rep("error", 9), paste("groupCount =", c(
        "NA", "a double", "a logical", "NaN", "Inf", "the most negative int",
        "-1", "0", "the largest int"))),
      "L = two values" = "finite",
      setNames(rep("error", 5), paste("L =", c(
        "NA", "the most negative int", "one per signal",
        "more than one per signal", "an integer matrix"))),
      "eps = two values" = "finite",
      setNames(rep("error", 5), paste("eps =", c("NA", "NaN", "Inf", "-Inf", "-1"))),
      "threadCount = a double" = "error"),
    # Tables for 2^31 - 1 groups cannot be allocated.
    heavy = "groupCount = the largest int",
    extra = c(dependent_atoms(factorised = FALSE), list(
      extra("D is all zero", list(D = hd * 0), "finite"),
      extra("an empty group", list(groupCount = 3L), "finite"),
      extra("one group", list(group = integer(4), groupCount = 1L), "finite"),
      extra("L and eps per group", list(L = c(0L, 3L), eps = c(0, 1e308)),
            "finite"),
      extra("L = 0", list(L = 0L), "finite"),
      extra("X of huge values", list(X = hx * 1e300), "finite"),
      extra("X of tiny values", list(X = hx * 1e-300), "finite"),
      extra("no signals", list(X = matrix(0, 3, 0), group = integer(0)),
            "finite"),
      extra("no signals and no groups",
            list(X = matrix(0, 3, 0), group = integer(0), groupCount = 0L),
            "finite"),
      extra("X and D have no rows",
            list(X = matrix(0, 0, 4), D = matrix(0, 0, 5)), "finite"),
      extra("D has no rows and the most atoms",
            list(X = matrix(0, 0, 4), D = matrix(0, 0, biggest)), "finite")))),
  nonlocalBand = list(
    names = "_TARVO_nonlocalBand", shape = "band",
    # Every reference column of the 6 x 7 image: 6 of them.
    args = list(img = hband_img, guide = hband_img / 5, D = hband_atoms,
                gram = crossprod(hband_atoms), settings = hnonlocal,
                band = c(1L, 6L), threadCount = 1L),
    kinds = c("dmat", "dmat", "dmat", "dmat", "dvec", "ivec", "int"),
    outcomes = c(
      # Non-finite data give non-finite pixels; non-finite guides match
      # nothing but the reference.
      setNames(rep("any", 12), c(outer(c("img", "guide", "D"), c(
        "an NA entry", "a NaN entry", "an Inf entry", "a -Inf entry"),
        paste, sep = " = "))),
      setNames(rep("error", 6), paste("band =", c(
        "NA", "the largest int", "the most negative int", "one per signal",
        "more than one per signal", "an integer matrix"))),
      "band = two values" = "finite",
      # The settings: exactly nine numbers.
      setNames(rep("error", 6), paste("settings =", c(
        "NA", "NaN", "Inf", "-Inf", "1e308", "-1"))),
      "threadCount = a double" = "error"),
    extra = c(list(
      extra("D has a duplicated atom",
            list(D = repeated_atom(hband_atoms),
                 gram = crossprod(repeated_atom(hband_atoms))), "finite"),
      extra("D has a zero atom",
            list(D = zero_atom(hband_atoms),
                 gram = crossprod(zero_atom(hband_atoms))), "finite"),
      extra("gram of other atoms",
            list(gram = 2 * crossprod(hband_atoms)), "error"),
      extra("1 x 1 patches",
            list(D = matrix(c(1, -1), 1), gram = crossprod(matrix(c(1, -1), 1)),
                 settings = replace(hnonlocal, 1:2, 1), band = c(1L, 7L)),
            "finite"),
      extra("patches taller than the image",
            list(settings = replace(hnonlocal, 1, 7)), "error"),
      extra("the last reference column", list(band = c(6L, 1L)), "finite"),
      extra("a band past the reference columns", list(band = c(6L, 2L)), "error"),
      extra("a band of no columns", list(band = c(1L, 0L)), "error"),
      extra("a reference step past the image",
            list(settings = replace(hnonlocal, 3, 100), band = c(1L, 2L)),
            "finite"),
      extra("a window of 0 pixels", list(settings = replace(hnonlocal, 4, 0)),
            "finite"),
      extra("the largest window", list(settings = replace(hnonlocal, 4, 1000)),
            "finite"),
      extra("the largest groups and supports",
            list(settings = replace(hnonlocal, c(5, 8), c(256, 4096))), "finite"),
      extra("bounds of 0", list(settings = replace(hnonlocal, c(6, 7, 9, 10), 0)),
            "finite"),
      extra("bounds of 1e308",
            list(settings = replace(hnonlocal, c(6, 7, 9, 10), 1e308)), "finite"),
      extra("a NaN setting", list(settings = replace(hnonlocal, 4, NaN)), "error")),
      # Sizes, step, window, group size and L that are not whole numbers,
      # out of range or past an int.
      setting_cases(hnonlocal, list(list("a", 1, c(0, 65)), list("b", 2, c(0, 65)),
                                    list("step", 3, 0), list("radius", 4, 1001),
                                    list("group size", 5, c(0, 257)),
                                    list("L", 8, c(0, 4097)))))),
  wienerBand = list(
    names = "_TARVO_wienerBand", shape = "band",
    args = list(img = hband_img, pilot = hband_img / 2, guide = hband_img / 10,
                noisyGuide = hband_img / 5, settings = hwiener,
                band = c(1L, 6L), threadCount = 1L),
    kinds = c("dmat", "dmat", "dmat", "dmat", "dvec", "ivec", "int"),
    outcomes = c(
      setNames(rep("any", 16), c(outer(c("img", "pilot", "guide", "noisyGuide"), c(
        "an NA entry", "a NaN entry", "an Inf entry", "a -Inf entry"),
        paste, sep = " = "))),
      setNames(rep("error", 6), paste("band =", c(
        "NA", "the largest int", "the most negative int", "one per signal",
        "more than one per signal", "an integer matrix"))),
      "band = two values" = "finite",
      # The settings: exactly eight numbers.
      setNames(rep("error", 6), paste("settings =", c(
        "NA", "NaN", "Inf", "-Inf", "1e308", "-1"))),
      "threadCount = a double" = "error"),
    extra = c(list(
      extra("the last reference column", list(band = c(6L, 1L)), "finite"),
      extra("a band past the reference columns", list(band = c(6L, 2L)), "error"),
      extra("a window of 0 pixels", list(settings = replace(hwiener, 4, 0)),
            "finite"),
      extra("the largest window and groups",
            list(settings = replace(hwiener, c(4, 5), c(1000, 256))), "finite"),
      extra("sigma = 0", list(settings = replace(hwiener, 8, 0)), "finite"),
      extra("sigma = 1e308", list(settings = replace(hwiener, 8, 1e308)), "finite"),
      extra("no mix and no bound", list(settings = replace(hwiener, c(6, 7), 0)),
            "finite"),
      extra("a mix and a bound of 1e308",
            list(settings = replace(hwiener, c(6, 7), 1e308)), "finite"),
      extra("a NaN setting", list(settings = replace(hwiener, 8, NaN)), "error")),
      setting_cases(hwiener, list(list("a", 1, c(0, 65)), list("b", 2, c(0, 65)),
                                  list("step", 3, 0), list("radius", 4, 1001),
                                  list("group size", 5, c(0, 257)))))),
  imageReCon = list(
    names = "_TARVO_imageReCon", shape = "matrix",
    args = list(P = hpatches, nrow = 4L, ncol = 5L, a = 2L, b = 2L, step = 1L),
    kinds = c("nmat", "rint", "rint", "rint", "rint", "rint"),
    # Pixels that no patch covers are 0 / 0 = NaN.
    outcomes = c("P = a 0 x 0 matrix" = "error", "P = one row fewer" = "error",
                 "P = one column fewer" = "error",
                 "nrow = 0" = "finite", "ncol = 0" = "finite",
                 "nrow = a logical" = "any", "ncol = a logical" = "any",
                 "step = a double" = "any",
                 "a = the largest int" = "any", "b = the largest int" = "any",
                 "step = the largest int" = "any"),
    extra = list(
      extra("nrow and ncol = the largest int",
            list(nrow = biggest, ncol = biggest), "error"),
      extra("a 46341 x 46341 image that no patch covers",
            list(nrow = 46341L, ncol = 46341L, a = 46342L), "done",
            heavy = TRUE))))

# All cases of a family: the baseline first, then one per bad value, then the
# extra cases; every one for each name of the family. setup holds the
# family's routine names, baseline arguments, kinds and expected outcomes.
family_cases <- function(family, setup) {
  base <- list(label = "the baseline", changes = list(), expect = "finite",
               heavy = FALSE)
  single <- unlist(lapply(seq_along(setup$args), function(i) {
    arg <- names(setup$args)[i]
    lapply(kind_values(setup$kinds[i], setup$args[[i]]), function(v) {
      label <- paste(arg, "=", v$label)
      expect <- if (label %in% names(setup$outcomes)) setup$outcomes[[label]]
                else v$expect
      list(label = label, changes = setNames(v$value, arg), expect = expect,
           heavy = label %in% setup$heavy)
    })
  }), recursive = FALSE)
  cases <- c(list(base), single, setup$extra)
  unknown <- setdiff(c(names(setup$outcomes), setup$heavy),
                     vapply(single, `[[`, "", "label"))
  stopifnot(length(unknown) == 0,
            all(unlist(lapply(setup$extra, function(e) names(e$changes))) %in%
                  names(setup$args)))
  unlist(lapply(setup$names, function(routine) lapply(cases, function(case) {
    args <- setup$args
    for (arg in names(case$changes)) args[arg] <- case$changes[arg]
    c(case, list(family = family, routine = routine, shape = setup$shape,
                 args = unname(args), id = paste0(routine, ": ", case$label)))
  })), recursive = FALSE)
}

under_memory_tool <- function() {
  nzchar(Sys.getenv("TARVO_HARDENING_DEBUGGER")) ||
    grepl("asan", Sys.getenv("LD_PRELOAD"), fixed = TRUE)
}

# The child: runs cases[from:], logging "start k" before and "end k outcome
# detail" after each call, then whether the baseline (case 1) still gives the
# same value.
hardening_child <- function(lib, cases_file, log_file, from) {
  log_line <- function(...)
    cat(paste(..., sep = "\t"), "\n", sep = "", file = log_file, append = TRUE)
  log_line("pid", Sys.getpid())
  library(TARVO, lib.loc = lib)
  cases <- readRDS(cases_file)
  call_case <- function(case)
    suppressWarnings(do.call(.Call, c(list(case$routine), case$args,
                                      PACKAGE = "TARVO")))
  sparse_ok <- function(s) {
    if (!is.list(s) || length(s) != 4 || !is.integer(s[[1]]) ||
        !is.integer(s[[2]]) || !is.double(s[[3]]) || !is.list(s[[4]]) ||
        length(s[[4]]) != 2) return(FALSE)
    rows <- s[[4]][[1]]
    cols <- s[[4]][[2]]
    starts <- s[[1]]
    length(rows) == 1 && length(cols) == 1 && length(starts) == cols + 1 &&
      starts[1] == 0 && !is.unsorted(starts) &&
      starts[cols + 1] == length(s[[2]]) && length(s[[2]]) == length(s[[3]]) &&
      all(s[[2]] >= 0 & s[[2]] < rows)
  }
  well_formed <- function(value, shape) switch(shape,
    pair = is.list(value) && length(value) == 2 && sparse_ok(value[[1]]) &&
      (is.null(value[[2]]) || (is.double(value[[2]]) && is.matrix(value[[2]]))),
    sparse = sparse_ok(value),
    matrix = is.double(value) && identical(names(attributes(value)), "dim") &&
      length(dim(value)) == 2,
    scalar = is.double(value) && length(value) == 1 && is.null(attributes(value)),
    # The compressed columns list(p, i, x) of the simultaneous pursuit.
    codes = is.list(value) && length(value) == 3 && is.integer(value[[1]]) &&
      is.integer(value[[2]]) && is.double(value[[3]]) &&
      length(value[[1]]) >= 1 && value[[1]][1] == 0 &&
      !is.unsorted(value[[1]]) &&
      value[[1]][length(value[[1]])] == length(value[[2]]) &&
      length(value[[2]]) == length(value[[3]]) && all(value[[2]] >= 0),
    # A band of the non-local stages: sums of estimates and of weights over
    # its pixel columns, and the first of them.
    band = is.list(value) && length(value) == 3 && is.double(value[[1]]) &&
      is.matrix(value[[1]]) && is.double(value[[2]]) &&
      identical(dim(value[[2]]), dim(value[[1]])) && is.integer(value[[3]]) &&
      length(value[[3]]) == 1 && value[[3]] >= 1)
  outcome <- function(case) tryCatch({
    value <- call_case(case)
    if (!well_formed(value, case$shape)) c("malformed", paste(utils::capture.output(
      utils::str(value, max.level = 2, vec.len = 2)), collapse = " "))
    else if (all(is.finite(unlist(value)))) c("finite", "")
    else c("nonfinite", "")
  }, error = function(e) c("error", conditionMessage(e)))
  reference <- tryCatch(call_case(cases[[1]]), error = function(e) e)
  for (k in seq_len(length(cases) - from + 1L) + from - 1L) {
    log_line("start", k)
    got <- outcome(cases[[k]])
    log_line("end", k, got[1], gsub("[\t\r\n]+", " ", got[2]))
  }
  again <- tryCatch(call_case(cases[[1]]), error = function(e) e)
  log_line("usable", identical(again, reference))
}

# The lines of a log that the child has finished writing.
complete_lines <- function(path) {
  size <- file.size(path)
  if (is.na(size) || size == 0) return(character(0))
  text <- rawToChar(readBin(path, "raw", size))
  lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
  if (!endsWith(text, "\n")) lines <- lines[-length(lines)]
  lines
}

# What a dead child printed: the lines that say why, else its last lines.
child_output <- function(path) {
  out <- readLines(path, warn = FALSE)
  why <- grep("caught|cause|Sanitizer|runtime error|[Ee]rror", out, value = TRUE)
  paste(utils::head(if (length(why)) why else utils::tail(out, 5), 5), collapse = " | ")
}

# Runs the batches, at most `workers` children at a time. Returns, per batch,
# one outcome per case, list(outcome, detail), with outcome "error",
# "finite", "nonfinite", "malformed", "crash" or "timeout"; and whether the
# last child of the batch found the baseline unchanged after its cases.
run_batches <- function(batches, limit, workers) {
  lib <- dirname(system.file(package = "TARVO"))
  script <- tempfile("hardening-child", fileext = ".R")
  writeLines(c(paste("hardening_child <-",
                     paste(deparse(hardening_child), collapse = "\n")),
               "a <- commandArgs(TRUE)",
               "hardening_child(a[1], a[2], a[3], as.integer(a[4]))"), script)
  debugger <- Sys.getenv("TARVO_HARDENING_DEBUGGER")
  # R CMD check's start-up file for the tests is not the child's business.
  env <- sprintf("R_TESTS= R_LIBS=%s", shQuote(paste(.libPaths(), collapse = ":")))
  bin <- function(name) shQuote(file.path(R.home("bin"), name))
  launch <- function(b, from) {
    files <- lapply(c(log = "log", status = "status", out = "out"),
                    function(x) tempfile(paste0("hardening-", x)))
    args <- paste(paste(shQuote(c(lib, b$file, files$log)), collapse = " "), from)
    child <- if (nzchar(debugger))
      sprintf("%s exec %s -d %s --no-save --no-restore --no-echo -f %s --args %s",
              env, bin("R"), shQuote(debugger), shQuote(script), args)
    else if (under_memory_tool())
      sprintf("%s exec %s %s %s", env, bin("Rscript"), shQuote(script), args)
    else
      sprintf("ulimit -v 4194304 2>/dev/null; %s exec %s %s %s", env,
              bin("Rscript"), shQuote(script), args)
    system(sprintf("( (%s) > %s 2>&1; echo $? > %s ) 2>/dev/null", child,
                   shQuote(files$out), shQuote(files$status)), wait = FALSE)
    modifyList(b, c(files, list(from = from, read = 0L, pid = NA_integer_,
                                current = NA_integer_, since = NULL,
                                killed = FALSE, started = FALSE)))
  }
  results <- lapply(batches, function(b) vector("list", b$count))
  usable <- rep(NA, length(batches))
  queue <- seq_along(batches)
  running <- list()
  while (length(queue) || length(running)) {
    while (length(queue) && length(running) < workers) {
      running[[length(running) + 1]] <- launch(c(batches[[queue[1]]],
                                                 list(index = queue[1])), 1L)
      queue <- queue[-1]
    }
    Sys.sleep(0.05)
    for (r in rev(seq_along(running))) {
      b <- running[[r]]
      # The status file is written once the child has exited, so after it the
      # log is complete.
      finished <- isTRUE(file.size(b$status) > 0)
      lines <- complete_lines(b$log)
      for (line in lines[seq_along(lines) > b$read]) {
        f <- strsplit(line, "\t", fixed = TRUE)[[1]]
        if (f[1] == "pid") b$pid <- as.integer(f[2])
        if (f[1] == "start") {
          b$current <- as.integer(f[2])
          b$since <- Sys.time()
          b$started <- TRUE
        }
        if (f[1] == "end") {
          results[[b$index]][[as.integer(f[2])]] <-
            list(outcome = f[3], detail = if (length(f) > 3) f[4] else "")
          b$current <- NA_integer_
        }
        if (f[1] == "usable") usable[b$index] <- identical(f[2], "TRUE")
      }
      b$read <- length(lines)
      if (!finished) {
        if (!is.na(b$current) && !b$killed && !is.na(b$pid) &&
            difftime(Sys.time(), b$since, units = "secs") > limit) {
          tools::pskill(b$pid, tools::SIGKILL)
          b$killed <- TRUE
        }
        running[[r]] <- b
        next
      }
      running[[r]] <- NULL
      if (!is.na(b$current)) {
        status <- readLines(b$status, warn = FALSE)
        out <- child_output(b$out)
        results[[b$index]][[b$current]] <- if (b$killed)
          list(outcome = "timeout", detail = sprintf("still running after %g s", limit))
        else list(outcome = "crash", detail = sprintf("exit status %s: %s", status, out))
        # Go on after the case that died (past the last one, only to check
        # that the baseline still works).
        running[[length(running) + 1]] <- launch(b, b$current + 1L)
      } else if (is.na(usable[b$index])) {
        # The child died outside any case, at start-up say.
        status <- readLines(b$status, warn = FALSE)
        out <- child_output(b$out)
        for (k in which(vapply(results[[b$index]], is.null, NA)))
          results[[b$index]][[k]] <- list(outcome = "crash", detail = sprintf(
            "the child failed outside the cases, status %s: %s", status, out))
      }
    }
  }
  list(results = results, usable = usable)
}

judge <- function(expect, got) {
  is_error <- got$outcome == "error" && nzchar(got$detail)
  switch(expect,
         error = is_error,
         finite = got$outcome == "finite",
         any = got$outcome %in% c("finite", "nonfinite"),
         done = is_error || got$outcome %in% c("finite", "nonfinite"))
}

hardening <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) {
      cases <- unlist(lapply(names(families), function(f)
        family_cases(f, families[[f]])), recursive = FALSE)
      if (under_memory_tool()) cases <- Filter(function(k) !k$heavy, cases)
      routines <- unique(vapply(cases, `[[`, "", "routine"))
      batches <- lapply(routines, function(r) {
        mine <- Filter(function(k) k$routine == r, cases)
        file <- tempfile("hardening-cases", fileext = ".rds")
        saveRDS(lapply(mine, `[`, c("routine", "args", "shape")), file)
        list(routine = r, file = file, count = length(mine), cases = mine)
      })
      limit <- as.numeric(Sys.getenv("TARVO_HARDENING_TIMEOUT", "60"))
      cores <- if (nzchar(Sys.getenv("_R_CHECK_LIMIT_CORES_"))) 2L else 8L
      workers <- max(1L, min(cores, parallel::detectCores(), na.rm = TRUE))
      run <- run_batches(batches, limit, workers)
      cache <<- list(batches = batches, results = run$results, usable = run$usable)
    }
    cache
  }
})

for (family in names(families)) local({
  family <- family
  test_that(sprintf("%s: every bad argument ends in a result or an R error, and R stays usable",
                    family), {
    skip_on_os("windows")
    skip_if_not(nzchar(system.file(package = "TARVO")))
    run <- hardening()
    for (b in which(vapply(run$batches, function(b) b$cases[[1]]$family, "") == family)) {
      batch <- run$batches[[b]]
      for (k in seq_along(batch$cases)) {
        case <- batch$cases[[k]]
        got <- run$results[[b]][[k]]
        if (is.null(got)) got <- list(outcome = "not run", detail = "")
        expect(judge(case$expect, got),
               sprintf("%s\n  expected %s, got %s%s", case$id, case$expect,
                       got$outcome, if (nzchar(got$detail)) paste0(": ", got$detail) else ""))
      }
      usable <- run$usable[b]
      expect(isTRUE(usable), sprintf(if (is.na(usable))
        "%s: the last child did not report whether the baseline still works"
        else "%s: the baseline gave another value after the bad calls",
        batch$routine))
    }
  })
})

# Values the checks by type and shape let through but the routines cannot
# honour: each is refused with a message that names it.
test_that("the routines refuse values they cannot honour, naming them", {
  X <- matrix(c(1, 2, 3, 4, 5, 6), 3)
  D <- diag(3)
  ksvd <- function(rows = c(0L, 1L), fixed = integer(3), steps = 2L)
    call_routine("_TARVO_ksvdUpdate", X, D, c(0L, 2L, 2L), rows, c(1, 1),
                 fixed, steps, 1, 0L, 1L)
  band <- function(a = 2L, gram = crossprod(hband_atoms))
    call_routine("_TARVO_denoiseBand", hband_img, hband_atoms, gram, a, 2L,
                 1L, c(1L, 1L, 5L, 6L), 0.01, 1L)
  cases <- list(
    list(quote(ksvd(rows = c(1L, 1L))), "atom appears twice in the code of one signal"),
    list(quote(ksvd(fixed = c(0.5, 0, 0))), "'fixed' must hold one flag per atom, 0 or 1"),
    list(quote(ksvd(fixed = c(-1L, 0L, 0L))), "'fixed' must hold one flag per atom, 0 or 1"),
    list(quote(ksvd(steps = 1001L)), "'powerSteps' must be between 1 and 1000"),
    list(quote(band(a = 2.5)), "'a' must be a whole number, not 2.5"),
    list(quote(band(gram = crossprod(hband_atoms) + diag(ncol(hband_atoms)))),
         "'gram' is not D'D of the atoms 'D' given"),
    list(quote(call_routine("_TARVO_packCodes", list(c(0L, 1L), -1L, 1), 1L, NULL)),
         "the row index of entry 1 is negative"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse1(case[[1]]))
  # The same calls with honest values run.
  expect_type(ksvd(), "list")
  expect_true(is.matrix(band(a = 2)))
})
