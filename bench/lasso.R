# LARS-homotopy lasso on one core beside glmnet, run by hand (not by CI):
#   Rscript bench/lasso.R [library where TARVO is installed]
# Workload: n = 64, K = 256 unit-norm atoms, M = 2000 signals, L1-penalised
# problem  min 1/2 ||x - D a||^2 + lambda ||a||_1  (mode 2) with lambda set so
# that about 10 atoms are active per signal. Times both solver families
# (Gram inverse, factorised) and glmnet signal by signal at the same lambda,
# and prints how far apart their solutions are; then times the masked lasso
# (half of each signal's rows observed) and the weighted lasso (random
# weights) on the same signals and lambda, and scikit-learn's Lasso with the
# Gram matrix precomputed (bench/sklearn_peer.R); last, the codes at several
# levels in one homotopy (lasso(levels =)) and with a lambda per signal.
# Needs the glmnet package.
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) library(TARVO, lib.loc = args[1]) else library(TARVO)
suppressPackageStartupMessages(library(glmnet))

n <- 64L
K <- 256L
M <- 2000L
target_active <- 10
search_signals <- 50L  # signals used to pick lambda
glmnet_signals <- 200L # glmnet is timed on these and scaled per signal
glmnet_steps <- 20L    # warm-start path length handed to glmnet
set.seed(1)
D <- matrix(rnorm(n * K), n, K)
D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
X <- matrix(rnorm(n * M), n, M)

best_of <- function(times, f) min(replicate(times, system.time(f())[["elapsed"]]))

# glmnet minimises 1/(2n) ||x - D a||^2 + lambda' ||a||_1, so lambda' = lambda/n.
# The deviance-based early stop is switched off so that every fit reaches the
# end of the sequence it is given.
glmnet.control(fdev = 0)
glmnet_fit <- function(x, lambdas, thresh)
  glmnet(D, x, family = "gaussian", intercept = FALSE, standardize = FALSE,
         lambda = lambdas, thresh = thresh)

# lambda as a fraction of the median of max|D'x|: count the active atoms
# along a common grid of fractions on a few signals and interpolate to the
# target mean.
max_corr <- apply(abs(crossprod(D, X)), 2, max)
scale <- median(max_corr)
fractions <- exp(seq(log(0.95), log(0.1), length.out = 60))
active <- sapply(seq_len(search_signals), function(j) {
  fit <- glmnet_fit(X[, j], fractions * scale / n, 1e-10)
  counts <- fit$df
  c(counts, rep(counts[length(counts)], length(fractions) - length(counts)))
})
mean_active <- rowMeans(active)
fraction <- approx(mean_active, log(fractions), xout = target_active,
                   ties = mean)$y
stopifnot(is.finite(fraction))
fraction <- exp(fraction)
lambda <- fraction * scale
cat(sprintf("lasso n=%d K=%d M=%d, mode 2: lambda = %.4f x median max|D'x| = %.5f\n",
            n, K, M, fraction, lambda))

to_dense <- function(sparse) {
  colBegin <- sparse[[1]]
  dims <- unlist(sparse[[4]])
  A <- matrix(0, dims[1], dims[2])
  cols <- rep(seq_len(dims[2]), diff(colBegin))
  A[cbind(sparse[[2]] + 1L, cols)] <- sparse[[3]]
  A
}
report <- function(label, seconds, per_signal, extra = "")
  cat(sprintf("%-22s %.3f s, %8.2f us/signal%s\n", label, seconds,
              1e6 * per_signal, extra))

# glmnet, signal by signal, on the first glmnet_signals signals.
sub <- seq_len(glmnet_signals)
glmnet_all <- function() {
  sapply(sub, function(j) {
    top <- max(max_corr[j], lambda) / n
    lambdas <- unique(exp(seq(log(top), log(lambda / n), length.out = glmnet_steps)))
    fit <- glmnet_fit(X[, j], lambdas, 1e-12)
    last <- length(fit$lambda)
    stopifnot(last == length(lambdas),
              abs(fit$lambda[last] - lambda / n) <= 1e-12 * lambda / n)
    as.numeric(fit$beta[, last])
  })
}
G <- glmnet_all()
glmnet_seconds <- best_of(3, glmnet_all)
glmnet_per_signal <- glmnet_seconds / glmnet_signals

routines <- names(getDLLRegisteredRoutines("TARVO")$.Call)
have_lasso <- "swig_lassoD" %in% routines

if (!have_lasso) {
  cat("swig_lassoD is not registered in this build of TARVO: glmnet only\n")
  cat(sprintf("mean active atoms: glmnet %.2f (%d signals), target %g\n",
              mean(colSums(G != 0)), glmnet_signals, target_active))
  report(sprintf("glmnet (%d signals)", glmnet_signals), glmnet_seconds,
         glmnet_per_signal)
} else {
  lasso <- function(useCholesky)
    .Call("swig_lassoD", X, D, FALSE, -1L, lambda, 0, 2L, FALSE, FALSE, 1L,
          -1L, TRUE, useCholesky, PACKAGE = "TARVO")
  families <- c("Gram inverse" = FALSE, "factorised" = TRUE)
  codes <- lapply(families, function(chol) {
    out <- lasso(chol)
    stopifnot(length(out[[1]][[1]]) == M + 1L)
    to_dense(out[[1]])
  })
  seconds <- sapply(families, function(chol) best_of(5, function() lasso(chol)))

  cat(sprintf("mean active atoms: Gram inverse %.2f, factorised %.2f, glmnet %.2f (%d signals), target %g\n",
              mean(colSums(codes[[1]] != 0)), mean(colSums(codes[[2]] != 0)),
              mean(colSums(G != 0)), glmnet_signals, target_active))
  for (f in names(families))
    report(f, seconds[[f]], seconds[[f]] / M,
           sprintf("   (target <= 50 us/signal: %s)",
                   if (1e6 * seconds[[f]] / M <= 50) "met" else "missed"))
  report(sprintf("glmnet (%d signals)", glmnet_signals), glmnet_seconds,
         glmnet_per_signal, sprintf("   (%d-step warm-start path per signal)",
                                    glmnet_steps))
  # The masked and weighted variants of the same workload at the same lambda:
  # each signal observed on half of its rows, drawn at random (the masked
  # driver scales lambda by the observed share), and one random weight in
  # [0.5, 2] per atom and signal.
  if (all(c("swig_lassoMask", "swig_lassoWeighted") %in% routines)) {
    B <- matrix(FALSE, n, M)
    for (j in seq_len(M)) B[sample(n, n %/% 2), j] <- TRUE
    W <- matrix(runif(K * M, 0.5, 2), K, M)
    variants <- list(
      "masked (half rows)" = function()
        .Call("swig_lassoMask", X, D, B, -1L, lambda, 0, 2L, FALSE, 1L, TRUE,
              PACKAGE = "TARVO"),
      "weighted" = function()
        .Call("swig_lassoWeighted", X, D, W, -1L, lambda, 2L, FALSE, 1L, TRUE,
              PACKAGE = "TARVO"))
    for (v in names(variants)) {
      active <- mean(diff(variants[[v]]()[[1]]))
      s <- best_of(5, variants[[v]])
      report(v, s, s / M, sprintf("   (%.2f active atoms, %.2f x Gram inverse)",
                                  active, s / seconds[["Gram inverse"]]))
    }
  } else {
    cat("swig_lassoMask / swig_lassoWeighted are not registered in this build\n")
  }
  for (f in names(families)) {
    ratio <- glmnet_per_signal / (seconds[[f]] / M)
    cat(sprintf("ratio glmnet / %-13s %8.1f   (target >= 10: %s)\n", f, ratio,
                if (ratio >= 10) "met" else "missed"))
  }
  cat(sprintf("max |Gram inverse - factorised|: %.3g (all %d signals)\n",
              max(abs(codes[[1]] - codes[[2]])), M))
  for (f in names(families))
    cat(sprintf("max |%s - glmnet|: %.3g (%d signals)\n", f,
                max(abs(codes[[f]][, sub] - G)), glmnet_signals))
}
# Levels: the codes at five penalties down to lambda in one homotopy per
# signal, against lambda alone (target <= 1.5 x), and a lambda per signal
# (drawn in [lambda / 2, 2 lambda]) against one lambda for all. Through the
# R functions, one thread; best of 15.
if ("_TARVO_lassoLevels" %in% routines) {
  grid <- lambda * c(8, 4, 2, 1.5, 1)
  per_signal <- lambda * exp(runif(M, log(0.5), log(2)))
  runs <- list(
    "lambda alone" = function() TARVO::lasso(X, D, lambda = lambda, threads = 1),
    "5 levels" = function() TARVO::lasso(X, D, levels = grid, threads = 1),
    "lambda per signal" = function() TARVO::lasso(X, D, lambda = per_signal, threads = 1))
  times <- sapply(runs, function(f) best_of(15, f))
  for (r in names(runs))
    report(r, times[[r]], times[[r]] / M,
           sprintf("   (%.2f x lambda alone)", times[[r]] / times[["lambda alone"]]))
  cat(sprintf("levels: %.2f x the smallest level alone (target <= 1.5: %s)\n",
              times[["5 levels"]] / times[["lambda alone"]],
              if (times[["5 levels"]] <= 1.5 * times[["lambda alone"]]) "met" else "missed"))
}
cat(sprintf("BLAS: %s\n", extSoftVersion()[["BLAS"]]))

# scikit-learn's Lasso with the Gram matrix precomputed, one core, at the
# same penalty (its objective divides the squared error by n, so its alpha
# is lambda / n), on the first peer_signals signals, scaled per signal: all
# signals as the targets of one fit (its fastest use), and one fit per
# signal (as a loop over signals would call it).
if (have_lasso) {
  here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
  source(file.path(here, "sklearn_peer.R"))
  peer_signals <- 500L
  peers <- list(
    "one fit, all targets" = c(
      "from sklearn.linear_model import Lasso",
      "def run():",
      "    return Lasso(alpha=alpha, fit_intercept=False, precompute=G).fit(D, X).coef_"),
    "one fit per signal" = c(
      "from sklearn.linear_model import Lasso",
      "def run():",
      "    return [Lasso(alpha=alpha, fit_intercept=False, precompute=G).fit(D, X[:, j]).coef_",
      "            for j in range(X.shape[1])]"))
  for (use in names(peers)) {
    peer <- sklearn_seconds(D, X[, seq_len(peer_signals)], peers[[use]],
                            params = list(alpha = lambda / n), times = 2L)
    if (is.na(peer)) {
      cat("scikit-learn (/usr/bin/python3, python3-sklearn) is not available\n")
      break
    }
    per_signal <- peer / peer_signals
    report(sprintf("scikit-learn Lasso (%d)", peer_signals), peer, per_signal,
           sprintf("   (precompute = Gram, %s)", use))
    for (f in names(families)) {
      ratio <- per_signal / (seconds[[f]] / M)
      cat(sprintf("ratio scikit-learn (%s) / %-13s %6.1f   (target >= 8: %s)\n", use, f,
                  ratio, if (ratio >= 8) "met" else "missed"))
    }
  }
}
