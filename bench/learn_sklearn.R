# Online dictionary learning beside scikit-learn's MiniBatchDictionaryLearning
# (a black-box peer, bench/learn_sklearn.py; needs python3-sklearn), run by
# hand (not by CI), one core each:
#   Rscript bench/learn_sklearn.R [library where TARVO is installed] [passes]
# Both learn 256 atoms from the same 40000 centred 8 x 8 patches of the noisy
# photograph (sigma = 25) with the same penalty (alpha = lambda), batches of
# 256, the same number of passes, from the cosine dictionary. Each learnt
# dictionary is then judged by the lasso objective
# 1/2 |X - D A|^2 + lambda |A|_1 of all the patches recoded by lasso(), and
# by the PSNR of the image denoised over it.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[1] else ""
passes <- if (length(args) >= 2) as.integer(args[2]) else 1L
if (nzchar(lib)) library(TARVO, lib.loc = lib) else library(TARVO)
# Debian's python3-sklearn is for the system Python.
python <- if (file.exists("/usr/bin/python3")) "/usr/bin/python3" else Sys.which("python3")
script <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                    "learn_sklearn.py")

sigma <- 25
lambda <- 2 * sigma
set.seed(1)
noisy <- camera + matrix(rnorm(length(camera), sd = sigma), nrow(camera))
set.seed(2)
# The training patches learn_image_dictionary() draws.
X <- TARVO:::training_patches(noisy, c(8L, 8L), 40000)
init <- dct_dictionary(8, 256)

objective <- function(D) {
  A <- lasso(X, D, lambda = lambda)
  0.5 * sum((X - D %*% A)^2) + lambda * sum(abs(A))
}

ours_seconds <- system.time(ours <- learn_dictionary(
  X, method = "online", lambda = lambda, init = init, batch_size = 256,
  iterations = ceiling(passes * ncol(X) / 256), progress = FALSE,
  threads = 1L))[["elapsed"]]

dir <- tempfile()
dir.create(dir)
writeBin(as.vector(X), file.path(dir, "X.bin"), endian = "little")
writeBin(as.vector(init), file.path(dir, "init.bin"), endian = "little")
out <- system2(python, c(script, file.path(dir, "X.bin"), file.path(dir, "init.bin"),
                         file.path(dir, "D.bin"), 64, lambda, 256, passes),
               stdout = TRUE, env = c("OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1"))
peer_seconds <- as.numeric(tail(out, 1))
peer <- matrix(readBin(file.path(dir, "D.bin"), "double", 64 * 256, endian = "little"), 64)
# scikit-learn's atoms have norm at most 1; the objective is read as given.

f_ours <- objective(ours)
f_peer <- objective(peer)
f_init <- objective(init)
psnr_of <- function(D) psnr(denoise_image(noisy, sigma, dictionary = D, progress = FALSE), camera)
cat(sprintf("40000 patches, 256 atoms, lambda = %g, batches of 256, %d pass(es), one core\n",
            lambda, passes))
cat(sprintf("cosine start     objective %.6g\n", f_init))
cat(sprintf("TARVO online     objective %.6g  fit %7.2f s  PSNR %.2f dB\n",
            f_ours, ours_seconds, psnr_of(ours)))
cat(sprintf("scikit-learn     objective %.6g  fit %7.2f s  PSNR %.2f dB\n",
            f_peer, peer_seconds, psnr_of(peer)))
cat(sprintf("objective TARVO / scikit-learn: %.4f (target <= 1.02)\n", f_ours / f_peer))
cat(sprintf("time scikit-learn / TARVO:      %.1f (target >= 10)\n", peer_seconds / ours_seconds))
