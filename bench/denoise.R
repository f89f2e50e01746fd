# The image main job beside scikit-learn's patch pipeline, run by hand (not
# by CI), one core each:
#   Rscript bench/denoise.R [library where TARVO is installed]
# The built-in 512 x 512 photograph with Gaussian noise at sigma = 25;
# every 8 x 8 patch (step 1), its mean removed, OMP over the same 256-atom
# DCT dictionary down to the squared residual 64 (1.15 sigma)^2, means added
# back, overlaps averaged. The baseline of the same run is that pipeline
# written with the package's R functions (image_patches(), omp(), a sparse
# product, image_from_patches()), as denoise_image() ran it before its
# native pass. scikit-learn's side needs /usr/bin/python3 with scikit-learn
# (Debian: python3-sklearn); it is skipped without it.
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) library(TARVO, lib.loc = args[1]) else library(TARVO)

sigma <- 25
set.seed(1)
clean <- camera
noisy <- clean + matrix(rnorm(length(clean), sd = sigma), nrow(clean))
D <- dct_dictionary(8, 256)
eps <- 64 * (1.15 * sigma)^2

tarvo <- system.time(
  ours <- denoise_image(noisy, sigma, method = "omp", progress = FALSE,
                        threads = 1L))[["elapsed"]]

plain <- system.time({
  P <- image_patches(noisy, 8, 1)
  mu <- colMeans(P)
  codes <- omp(P - rep(mu, each = 64), D, eps = eps)
  by_r <- image_from_patches(as.matrix(D %*% codes) + rep(mu, each = 64),
                             dim(noisy), 8, 1)
})[["elapsed"]]
rm(P, codes)
cat(sprintf("noisy image:                 PSNR %.2f dB\n", psnr(noisy, clean)))
cat(sprintf("TARVO denoise_image (omp):   PSNR %.2f dB, %6.2f s\n",
            psnr(ours, clean), tarvo))
cat(sprintf("the same in R functions:     PSNR %.2f dB, %6.2f s (ratio %.1f)\n",
            psnr(by_r, clean), plain, plain / tarvo))
cat(sprintf("largest pixel difference between the two: %.3g\n", max(abs(ours - by_r))))
cat(sprintf("BLAS: %s\n", extSoftVersion()[["BLAS"]]))

python <- Sys.getenv("PYTHON", "/usr/bin/python3")
if (system2(python, c("-c", shQuote("import sklearn")), stdout = FALSE, stderr = FALSE) != 0)
  quit(save = "no")
dir <- tempfile("denoise-bench")
dir.create(dir)
files <- file.path(dir, c("noisy.bin", "dict.bin", "out.bin"))
writeBin(as.vector(noisy), files[1], endian = "little")
writeBin(as.vector(D), files[2], endian = "little")  # atom after atom
script <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                    "denoise_sklearn.py")
out <- system2(python, c(script, files[1], nrow(noisy), ncol(noisy), files[2],
                         ncol(D), format(eps, digits = 17), files[3]),
               stdout = TRUE, env = "OMP_NUM_THREADS=1")
sklearn <- as.numeric(tail(out, 1))
theirs <- matrix(readBin(files[3], "double", length(noisy), endian = "little"),
                 nrow(noisy))
unlink(dir, recursive = TRUE)

cat(sprintf("scikit-learn patch pipeline: PSNR %.2f dB, %6.2f s\n",
            psnr(theirs, clean), sklearn))
cat(sprintf("ratio scikit-learn / TARVO: %.1f (target >= 5)\n", sklearn / tarvo))
cat(sprintf("largest pixel difference with scikit-learn's result: %.3g\n",
            max(abs(ours - theirs))))
