# Dictionary learning, run by hand (not by CI), one thread:
#   Rscript bench/learn.R [library where TARVO is installed]
# 1. The built-in photograph with noise at sigma = 25, every 8 x 8 patch
#    (step 1) denoised by OMP over the cosine dictionary, over a dictionary
#    learnt by K-SVD from the noisy image (learn_image_dictionary's
#    defaults, and a few other settings), and over one learnt online from
#    the same centred training patches; PSNR and the time of the whole job
#    (learning included), with its ratio to the cosine job of the same run.
# 2. A planted dictionary: 20 x 50 random unit atoms, 1500 signals of 3
#    atoms each plus noise at 30 dB SNR; the share of atoms K-SVD with L = 3
#    recovers (|<d, d_true>| > 0.99) in 40 iterations, over several seeds.
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) library(TARVO, lib.loc = args[1]) else library(TARVO)
invisible(loadNamespace("Matrix"))

sigma <- 25
set.seed(1)
noisy <- camera + matrix(rnorm(length(camera), sd = sigma), nrow(camera))
elapsed <- function(expr) {
  t <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - t)
}
report <- function(label, run, base = NULL) {
  cat(sprintf("%-48s PSNR %.2f dB  %6.2f s%s\n", label, psnr(run$value, camera),
              run$seconds,
              if (is.null(base)) "" else sprintf("  (%.1f x the cosine job)",
                                                 run$seconds / base$seconds)))
}

cat(sprintf("noisy image: PSNR %.2f dB\n", psnr(noisy, camera)))
cosine <- elapsed(denoise_image(noisy, sigma, progress = FALSE, threads = 1L))
report("cosine dictionary (256 atoms)", cosine)

ksvd_job <- function(...) {
  set.seed(2)
  D <- learn_image_dictionary(noisy, sigma, progress = FALSE, threads = 1L, ...)
  denoise_image(noisy, sigma, dictionary = D, progress = FALSE, threads = 1L)
}
report("K-SVD, defaults (40000 patches, 20 sweeps)", elapsed(ksvd_job()), cosine)
report("K-SVD, 40000 patches, 10 sweeps", elapsed(ksvd_job(iterations = 10)), cosine)
report("K-SVD, 40000 patches, 10 sweeps, 1 power step",
       elapsed(ksvd_job(iterations = 10, power_steps = 1)), cosine)
report("K-SVD, 40000 patches, 10 sweeps, 8 power steps",
       elapsed(ksvd_job(iterations = 10, power_steps = 8)), cosine)
report("K-SVD, 80000 patches, 10 sweeps",
       elapsed(ksvd_job(patches = 80000, iterations = 10)), cosine)

# Online learning on 40000 centred patches from the cosine start with its
# constant atom fixed; the penalty makes codes of about as many atoms as the
# error bound does. Batches of 256, `passes` passes over the patches.
online_job <- function(lambda, passes) {
  set.seed(2)
  # The training patches learn_image_dictionary() draws.
  X <- TARVO:::training_patches(noisy, c(8L, 8L), 40000)
  D <- learn_dictionary(X, method = "online", lambda = lambda,
                        init = dct_dictionary(8, 256), fixed = 1,
                        batch_size = 256,
                        iterations = ceiling(passes * 40000 / 256),
                        progress = FALSE, threads = 1L)
  denoise_image(noisy, sigma, dictionary = D, progress = FALSE, threads = 1L)
}
for (passes in c(1, 3))
  report(sprintf("online, lambda = 2 sigma, %d pass%s", passes,
                 if (passes > 1) "es" else ""),
         elapsed(online_job(2 * sigma, passes)), cosine)

cat("\nscikit-learn (figures given with the request, same machine, one core):\n")
cat("  MiniBatchDictionaryLearning, 256 atoms, 40000 noisy patches, then OMP\n")
cat("  with the same error bound: PSNR 28.98 dB in 115 s\n")

# The planted dictionary.
unit <- function(A) sweep(A, 2, sqrt(colSums(A^2)), "/")
planted <- function(seed) {
  set.seed(seed)
  truth <- unit(matrix(rnorm(20 * 50), 20))
  A <- matrix(0, 50, 1500)
  for (j in 1:1500) A[sample(50, 3), j] <- rnorm(3)
  X0 <- truth %*% A
  noise <- matrix(rnorm(length(X0)), 20)
  noise <- noise * sqrt(sum(X0^2) / sum(noise^2)) / 10^(30 / 20)
  list(X = X0 + noise, truth = truth)
}
found <- t(sapply(1:10, function(seed) {
  p <- planted(seed)
  run <- elapsed(learn_dictionary(p$X, atoms = 50, L = 3, iterations = 40,
                                  progress = FALSE, threads = 1L))
  c(share = mean(apply(abs(crossprod(p$truth, run$value)), 1, max) > 0.99),
    seconds = run$seconds)
}))
cat(sprintf("\nplanted 20 x 50 dictionary, 1500 signals, 30 dB, K-SVD L = 3, 40 iterations:\n  atoms recovered per seed: %s\n  mean %.3f, min %.3f; %.2f s per run\n",
            paste(sprintf("%.2f", found[, "share"]), collapse = " "),
            mean(found[, "share"]), min(found[, "share"]), mean(found[, "seconds"])))
cat(sprintf("BLAS: %s\n", extSoftVersion()[["BLAS"]]))
