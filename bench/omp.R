# Orthogonal matching pursuit on one core, run by hand (not by CI):
#   Rscript bench/omp.R [library where TARVO is installed]
# Workload: n = 64, K = 256 unit-norm atoms, M = 20000 signals, L = 10.
# Prints the time, microseconds per signal and the effective GFLOP/s of the
# pursuit beside those of one large dgemm through R's own BLAS, and the
# ratio to scikit-learn's orthogonal_mp_gram on one core (bench/sklearn_peer.R).
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) library(TARVO, lib.loc = args[1]) else library(TARVO)

n <- 64L
K <- 256L
M <- 20000L
L <- 10L
set.seed(1)
D <- matrix(rnorm(n * K), n, K)
D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
X <- matrix(rnorm(n * M), n, M)

pursuit <- function()
  .Call("swig_omp", X, D, FALSE, TRUE, L, FALSE, 0, FALSE, 0, 1L,
        PACKAGE = "TARVO")
best_of <- function(times, f) min(replicate(times, system.time(f())[["elapsed"]]))

codes <- pursuit()
stopifnot(length(codes[[1]][[2]]) == M * L)
seconds <- best_of(5, pursuit)
# D'x for every signal, then about 2K(j+1) per step j (the K x (j+1) product
# that projects the Gram columns on the new basis vector).
flops <- 2 * n * K * M + M * sum(2 * K * seq_len(L))

size <- 1024L
A <- matrix(rnorm(size * size), size)
B <- matrix(rnorm(size * size), size)
gemm_seconds <- best_of(3, function() A %*% B)
gemm_flops <- 2 * as.numeric(size)^3

cat(sprintf("omp   n=%d K=%d M=%d L=%d: %.3f s, %.2f us/signal, %.2f GFLOP/s\n",
            n, K, M, L, seconds, 1e6 * seconds / M, flops / seconds / 1e9))
cat(sprintf("dgemm %dx%d * %dx%d: %.3f s, %.2f GFLOP/s\n", size, size, size,
            size, gemm_seconds, gemm_flops / gemm_seconds / 1e9))
cat(sprintf("BLAS: %s\n", extSoftVersion()[["BLAS"]]))
cat(sprintf("ratio omp / dgemm GFLOP/s: %.2f\n",
            (flops / seconds) / (gemm_flops / gemm_seconds)))

# scikit-learn's orthogonal_mp_gram on the same signals, one core: its time
# includes D'X (the pursuit's own time above does too), not D'D.
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(here, "sklearn_peer.R"))
peer <- sklearn_seconds(D, X, c(
  "from sklearn.linear_model import orthogonal_mp_gram",
  "def run():",
  "    return orthogonal_mp_gram(G, D.T @ X, n_nonzero_coefs=L, copy_Gram=True, copy_Xy=False)"),
  params = list(L = L))
if (is.na(peer)) {
  cat("scikit-learn (/usr/bin/python3, python3-sklearn) is not available\n")
} else {
  cat(sprintf("scikit-learn orthogonal_mp_gram: %.3f s, %.2f us/signal\n", peer, 1e6 * peer / M))
  cat(sprintf("ratio scikit-learn / omp per core: %.1f   (target >= 30: %s)\n", peer / seconds,
              if (peer / seconds >= 30) "met" else "missed"))
}
