# Dictionary learning: the K-SVD sweep against its mathematics (an exact SVD,
# a residual that never grows on fixed supports), replacement of unused
# atoms, fixed atoms, planted atoms recovered, and the R function's checks.

unit <- function(A) sweep(A, 2, sqrt(colSums(A^2)), "/")

# Signals of `per` atoms each of a random unit dictionary, plus noise.
planted <- function(n, K, M, per, noise, seed) {
  set.seed(seed)
  truth <- unit(matrix(rnorm(n * K), n))
  A <- matrix(0, K, M)
  for (j in seq_len(M)) A[sample(K, per), j] <- rnorm(per)
  list(X = truth %*% A + matrix(rnorm(n * M, sd = noise), n), truth = truth)
}

# One sweep through the routine, with the pruning of near-duplicate and rarely
# used atoms switched off unless asked for.
sweep_once <- function(X, D, codes, fixed = integer(ncol(D)), steps = 2L,
                       duplicate = 1, few = 0L, threads = 1L) {
  call_routine("_TARVO_ksvdUpdate", X, D, codes@p, codes@i, codes@x, fixed,
               steps, duplicate, few, threads)
}

with_values <- function(codes, values) {
  codes@x <- values
  codes
}

test_that("a K-SVD atom update is the leading singular pair of its restricted residual", {
  p <- planted(8, 12, 60, 2, 0.1, 11)
  D <- unit(matrix(rnorm(8 * 12), 8))
  codes <- omp(p$X, D, L = 2)
  out <- sweep_once(p$X, D, codes, steps = 300L)
  # Atom 1 comes first, so its residual is that of the codes as given.
  users <- which(codes[1, ] != 0)
  F <- (p$X - D %*% as.matrix(codes))[, users] + D[, 1] %o% codes[1, users]
  s <- svd(F, nu = 1, nv = 1)
  sign <- sign(sum(out$D[, 1] * s$u))
  expect_equal(out$D[, 1], sign * s$u[, 1], tolerance = 1e-8)
  expect_equal(with_values(codes, out$values)[1, users],
               sign * s$d[1] * s$v[, 1], tolerance = 1e-8)
  # The reported residual is that of the returned atoms and codes.
  expect_equal(out$residual,
               sum((p$X - out$D %*% as.matrix(with_values(codes, out$values)))^2),
               tolerance = 1e-12)
})

test_that("on fixed supports the K-SVD residual never grows, with any number of power steps", {
  p <- planted(10, 16, 120, 3, 0.2, 12)
  for (steps in c(1L, 3L)) {
    D <- unit(matrix(rnorm(10 * 16), 10))
    codes <- omp(p$X, D, L = 3)
    trace <- sum((p$X - D %*% as.matrix(codes))^2)
    for (it in 1:8) {
      out <- sweep_once(p$X, D, codes, steps = steps)
      D <- out$D
      codes <- with_values(codes, out$values)
      trace <- c(trace, out$residual)
    }
    expect_true(all(diff(trace) <= 1e-10 * trace[1]), label = paste(steps, "steps"))
    expect_lt(trace[9], 0.8 * trace[1])
    expect_equal(colSums(D^2), rep(1, 16), tolerance = 1e-12)
  }
})

test_that("an atom no signal uses takes the worst-represented signal; fixed atoms stay", {
  set.seed(13)
  X <- rbind(matrix(rnorm(5 * 40), 5), 0)     # nothing along the last axis
  D <- cbind(unit(matrix(rnorm(6 * 6), 6)), c(0, 0, 0, 0, 0, 1))
  D[6, 1:6] <- 0
  D <- unit(D)
  codes <- omp(X, D, L = 2)
  expect_true(all(codes[7, ] == 0))
  out <- sweep_once(X, D, codes, fixed = c(1L, integer(6)))
  expect_identical(out$replaced, 7L)
  res <- colSums((X - out$D[, 1:6] %*% as.matrix(with_values(codes, out$values))[1:6, ])^2)
  worst <- which.max(res)
  expect_equal(out$D[, 7], X[, worst] / sqrt(sum(X[, worst]^2)), tolerance = 1e-14)
  expect_identical(out$D[, 1], D[, 1])
  # Through the R function, for both methods: the fixed atom is kept bit for
  # bit, the others move and have unit norm.
  for (method in c("ksvd", "online")) {
    args <- list(X, method = method, init = D, fixed = 1, iterations = 3,
                 progress = FALSE)
    args <- c(args, if (method == "ksvd") list(L = 2) else list(lambda = 0.1, batch_size = 20))
    learnt <- do.call(learn_dictionary, args)
    expect_identical(learnt[, 1], D[, 1], label = method)
    expect_equal(colSums(learnt^2), rep(1, 7), tolerance = 1e-12, label = method)
    expect_gt(max(abs(learnt[, -1] - D[, -1])), 0.01, label = method)
  }
})

test_that("K-SVD finds a planted dictionary", {
  p <- planted(16, 24, 800, 2, 0.01, 14)
  set.seed(15)
  D <- learn_dictionary(p$X, atoms = 24, L = 2, iterations = 30, progress = FALSE)
  found <- apply(abs(crossprod(p$truth, D)), 1, max) > 0.99
  expect_gte(mean(found), 0.9)
  expect_lt(tail(attr(D, "objective"), 1), attr(D, "objective")[1] / 5)
})

test_that("online learning lowers the lasso objective of its training signals", {
  p <- planted(12, 20, 400, 3, 0.05, 16)
  lambda <- 0.1
  objective <- function(D) {
    A <- lasso(p$X, D, lambda = lambda)
    0.5 * sum((p$X - D %*% as.matrix(A))^2) + lambda * sum(abs(A))
  }
  set.seed(17)
  D0 <- unit(p$X[, sample(400, 20)])
  D <- learn_dictionary(p$X, method = "online", init = D0, lambda = lambda,
                        batch_size = 50, iterations = 40, progress = FALSE)
  expect_lt(objective(D), 0.9 * objective(D0))
  expect_length(attr(D, "objective"), 40)
})

test_that("a run is reproducible under set.seed and the same for 1 and 2 threads", {
  p <- planted(10, 16, 300, 3, 0.05, 18)
  cases <- list(ksvd = list(L = 3, iterations = 4),
                ksvd_eps = list(eps = 0.05, iterations = 3),
                online = list(method = "online", lambda = 0.1, batch_size = 64,
                              iterations = 8))
  for (name in names(cases)) {
    run <- function(threads) {
      set.seed(19)
      do.call(learn_dictionary, c(list(p$X, atoms = 16, threads = threads,
                                       progress = FALSE), cases[[name]]))
    }
    one <- run(1L)
    expect_identical(run(1L), one, label = name)
    expect_identical(run(2L), one, label = name)
    expect_equal(colSums(one^2), rep(1, 16), tolerance = 1e-12, label = name)
  }
})

test_that("learn_image_dictionary trains on centred patches from the cosine start", {
  set.seed(20)
  img <- camera[101:148, 101:148] + rnorm(48 * 48, sd = 20)
  D <- learn_image_dictionary(img, sigma = 20, atoms = 64, patches = 500,
                              iterations = 2, progress = FALSE)
  expect_equal(dim(D), c(64L, 64L))
  expect_equal(D[, 1], rep(1 / 8, 64), tolerance = 1e-15)
  expect_equal(dim(denoise_image(img, 20, step = 4, dictionary = D,
                                 progress = FALSE)), c(48L, 48L))
  # dictionary = "learn" is that dictionary, learnt with the same draws.
  set.seed(21)
  learnt <- denoise_image(img, 20, size = 4, step = 2, dictionary = "learn",
                          progress = FALSE)
  set.seed(21)
  D <- learn_image_dictionary(img, 20, size = 4, progress = FALSE)
  expect_identical(learnt, denoise_image(img, 20, size = 4, step = 2,
                                         dictionary = D, progress = FALSE))
})

test_that("the default training patches follow the image's positions and noise share", {
  # The rule's values (?learn_image_dictionary): N patch positions, noise
  # share r.
  rule <- data.frame(
    N = c(505^2, 1017^2, 293^2, 184 * 377, 57^2, 505^2, 505^2, 505^2, 100, 193^2),
    r = c(0, 0.3, 0.5, 0.89, 1, 0.96, 0.9875, 1.3, 0.99, 0.99),
    patches = c(40000, 40000, 23440, 21070, 3249, 16000, 5000, 5000, 100, 5000))
  expect_identical(mapply(TARVO:::training_count, rule$N, rule$r),
                   as.integer(rule$patches))
  # The share measured on the image: about sigma^2 / (sigma^2 + v) for a
  # signal of variance v within the patches, 1 for flat ones.
  set.seed(30)
  texture <- matrix(rnorm(120 * 150, sd = 3), 120)
  noise <- matrix(rnorm(120 * 150), 120)
  share <- function(img, sigma) TARVO:::noise_share(img, c(8L, 8L), sigma)
  expect_equal(share(noise, 1), 1, tolerance = 0.02)
  expect_equal(share(texture + noise, 1), 0.1, tolerance = 0.03)
  expect_identical(share(matrix(7, 40, 40), 1), 1)
  # The default is the rule's count for the image, drawn as a count given
  # by hand is (and measuring the share draws no random number): a small
  # image takes every position; a textured one 80 sqrt(N); pure noise 5000.
  cases <- list(list(img = texture[1:40, 1:40] + noise[1:40, 1:40], patches = 37^2),
                list(img = texture + noise, patches = round(80 * sqrt(117 * 147))),
                list(img = noise, patches = 5000))
  for (case in cases) {
    learn <- function(...) {
      set.seed(31)
      learn_image_dictionary(case$img, 1, size = 4, atoms = 16, iterations = 1,
                             progress = FALSE, ...)
    }
    expect_identical(learn(), learn(patches = case$patches))
    expect_false(identical(learn(), learn(patches = case$patches - 1)))
  }
})

test_that("given patches and sweeps are those learnt from, on any number of threads", {
  set.seed(32)
  img <- camera[101:160, 101:170] + rnorm(60 * 70, sd = 15)
  # The K-SVD run learn_image_dictionary() stands for, on the patches it
  # draws: the cosine start, its constant atom kept, the denoising's bound.
  set.seed(33)
  X <- TARVO:::training_patches(img, c(6L, 6L), 700)
  oracle <- learn_dictionary(X, atoms = 36, eps = 36 * (1.15 * 15)^2,
                             iterations = 3, init = dct_dictionary(6, 36),
                             fixed = 1, progress = FALSE)
  for (threads in c(1L, 3L)) {
    set.seed(33)
    D <- learn_image_dictionary(img, 15, size = 6, atoms = 36, patches = 700,
                                iterations = 3, threads = threads, progress = FALSE)
    expect_identical(D, oracle)
    expect_length(attr(D, "objective"), 3L)
  }
  # The defaults too are the same for any thread count, and so are the
  # methods that learn.
  runs <- lapply(c(1L, 3L), function(threads) {
    set.seed(34)
    list(learn_image_dictionary(img, 15, size = 4, atoms = 16, iterations = 2,
                                threads = threads, progress = FALSE),
         denoise_image(img, 15, method = "nonlocal", threads = threads,
                       progress = FALSE))
  })
  expect_identical(runs[[1]], runs[[2]])
})

test_that("learning is scale-equivariant at tiny and huge finite scales", {
  p <- planted(8, 10, 200, 2, 0.01, seed = 41)
  runs <- list(
    ksvd = function(X, t) learn_dictionary(X, 10, L = 2, iterations = 2, progress = FALSE),
    eps = function(X, t) learn_dictionary(X, 10, eps = 0.05 * t * t, iterations = 2,
                                          progress = FALSE),
    online = function(X, t) learn_dictionary(X, 10, method = "online", lambda = 0.05 * t,
                                             batch_size = 50, iterations = 4,
                                             progress = FALSE))
  for (name in names(runs)) {
    set.seed(1)
    base <- runs[[name]](p$X, 1)
    # Powers of two scale exactly: the same atoms, bit for bit, and the
    # objective on the signals' scale (where its square does not
    # underflow). Other factors round the signals, which moves a few
    # supports of the coding as any rounding does (a factor of 1.37 moves the
    # atoms as much): the atoms are unit atoms and the objective is close.
    # An error bound 'eps' is a squared norm, which underflows below 1e-154.
    tiny <- if (name == "eps") c(2^-500, 1e-150) else c(2^-600, 1e-170)
    for (t in c(2^400, tiny[1], 1e77, 1e154, tiny[2])) {
      set.seed(1)
      D <- runs[[name]](p$X * t, t)
      label <- sprintf("%s at %g", name, t)
      if (log2(t) == round(log2(t))) {
        expect_identical(c(D), c(base), label = label)
        if (t > 1) expect_equal(attr(D, "objective") / t / t, attr(base, "objective"))
      } else {
        expect_equal(unname(colSums(D^2)), rep(1, 10), label = label)
        if (t == 1e77)
          expect_equal(attr(D, "objective") / t / t, attr(base, "objective"),
                       tolerance = 0.05, label = label)
      }
    }
  }
  # Squared residuals beyond the double range are reported as Inf.
  set.seed(1)
  expect_identical(attr(runs$ksvd(p$X * 1e160, 1e160), "objective"), c(Inf, Inf))
  # The noise level of an image scales with it.
  img <- crossprod(p$X[, 1:24], p$X[, 25:48])
  set.seed(2)
  base <- learn_image_dictionary(img, 0.5, size = 4, atoms = 16, patches = 200,
                                 iterations = 2, progress = FALSE)
  set.seed(2)
  big <- learn_image_dictionary(img * 1e200, 0.5e200, size = 4, atoms = 16,
                                patches = 200, iterations = 2, progress = FALSE)
  expect_identical(dim(big), dim(base))
  expect_equal(unname(colSums(big^2)), rep(1, 16))
  set.seed(2)
  exact <- learn_image_dictionary(img * 2^600, 0.5 * 2^600, size = 4, atoms = 16,
                                  patches = 200, iterations = 2, progress = FALSE)
  expect_identical(c(exact), c(base))
})

test_that("bad arguments give errors that name them", {
  X <- matrix(rnorm(40), 4)
  cases <- list(
    list(list(X = "a", L = 1), "'X' must be a numeric matrix"),
    list(list(X = matrix(0, 4, 0), L = 1), "'X' must have at least one signal"),
    list(list(X = X, atoms = 3, L = 1, method = "svd"), "'method' must be one of \"ksvd\", \"online\""),
    list(list(X = X, atoms = 3), "give 'L' or 'eps' (or both) for method = \"ksvd\""),
    list(list(X = X, atoms = 3, L = 1, lambda = 1), "'lambda' is used by method = \"online\" only"),
    list(list(X = X, atoms = 3, method = "online"), "give 'lambda' for method = \"online\""),
    list(list(X = X, atoms = 3, method = "online", lambda = 1, L = 2), "'L' and 'eps' are used by method = \"ksvd\" only"),
    list(list(X = X, atoms = 3, method = "online", lambda = -1), "'lambda' must be at least 0"),
    list(list(X = X, atoms = 3, method = "online", lambda = 1, batch_size = 0), "'batch_size' must be at least 1"),
    list(list(X = X, atoms = 0, L = 1), "'atoms' must be at least 1"),
    list(list(X = X, atoms = 11, L = 1), "'X' has 10 non-zero signals, fewer than 'atoms' (11)"),
    list(list(X = X, atoms = 3, L = 1.5), "'L' must be a whole number"),
    list(list(X = X, atoms = 3, eps = c(1, 2)), "'eps' must hold one value or one per signal (10), not 2"),
    list(list(X = X, atoms = 3, L = 1, iterations = -1), "'iterations' must be at least 0"),
    list(list(X = X, atoms = 3, L = 1, power_steps = 0), "'power_steps' must be at least 1"),
    list(list(X = X, atoms = 3, L = 1, power_steps = 1e8), "'power_steps' must be at most 1000"),
    list(list(X = X, L = 1, init = matrix(1, 5, 3)), "'init' must have as many rows as 'X' (4), not 5"),
    list(list(X = X, L = 1, init = cbind(1, matrix(0, 4, 1))), "'init' must not have atoms of zero norm; column 2 is zero"),
    list(list(X = X, atoms = 4, L = 1, init = matrix(1, 4, 3)), "'init' has 3 atoms (columns), not 'atoms' = 4"),
    list(list(X = X, atoms = 3, L = 1, fixed = 4), "'fixed' must hold atom numbers between 1 and 3, not 4"),
    list(list(X = X, atoms = 3, L = 1, fixed = c(TRUE, FALSE)), "'fixed' must be atom numbers or one TRUE/FALSE per atom (3), not 2 logical values"),
    list(list(X = X, atoms = 3, L = 1, fixed = "1"), "'fixed' must be atom numbers or one TRUE/FALSE per atom, not a character vector"),
    list(list(X = X, atoms = 3, L = 1, threads = 0), "'threads' must be at least 1"),
    list(list(X = X, atoms = 3, L = 1, progress = NA), "'progress' must be TRUE or FALSE")
  )
  for (case in cases)
    expect_error(do.call(learn_dictionary, case[[1]]), case[[2]], fixed = TRUE)
  expect_error(learn_image_dictionary(matrix(0, 6, 6), sigma = 0.1), "do not fit", fixed = TRUE)
  expect_error(learn_image_dictionary(matrix(0, 16, 16), sigma = 0), "'sigma' must be above 0", fixed = TRUE)
  expect_error(learn_image_dictionary(matrix(0, 16, 16), sigma = 0.1, atoms = 50),
               "'atoms' must be the square of a whole number", fixed = TRUE)
})

test_that("the routines refuse malformed codes with an R error", {
  X <- matrix(rnorm(12), 3)
  D <- diag(3)
  bad <- list(
    list(c(0L, 1L, 1L, 1L, 1L), 5L, 1, "out of range"),
    list(c(0L, 1L, 1L), 0L, 1, "one entry per signal"),
    list(c(0L, 2L, 1L, 2L, 2L), c(0L, 1L), c(1, 1), "must not decrease"),
    list(c(0L, 1L, 1L, 1L, 1L), 0L, c(1, 2), "the same length")
  )
  for (b in bad)
    expect_error(call_routine("_TARVO_ksvdUpdate", X, D, b[[1]], b[[2]], b[[3]],
                              integer(3), 1L, 1, 0L, 1L), b[[4]])
  codes <- list(c(0L, 1L, 1L, 1L, 1L), 0L, 1)
  expect_error(call_routine("_TARVO_onlineUpdate", X, D, matrix(0, 2, 2),
                            matrix(0, 3, 3), codes[[1]], codes[[2]], codes[[3]],
                            0.5, integer(3), 0:3), "'A' must be atoms x atoms")
  expect_error(call_routine("_TARVO_onlineUpdate", X, D, diag(3), diag(3),
                            codes[[1]], codes[[2]], codes[[3]], 0.5, integer(3),
                            c(0L, 1L, 2L, 7L)), "'candidates'")
})
