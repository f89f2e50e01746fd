# Denoise the built-in photograph patch by patch: cut it into overlapping
# 8 x 8 patches, take each patch's 2-D cosine transform, shrink the AC
# coefficients with the SCAD-penalised fit, transform back and average the
# overlapping patches into an image.
library(TARVO)
routine <- function(name, ...) .Call(name, ..., PACKAGE = "TARVO")

data("camera", package = "TARVO", envir = environment())
clean <- camera / 255
set.seed(2026)
sigma <- 0.08
noisy <- clean + rnorm(length(clean), sd = sigma)
psnr <- function(x) 10 * log10(1 / mean((x - clean)^2))

size <- 8L
step <- 4L
# Orthonormal 2-D DCT of a patch stored column by column.
C <- outer(0:(size - 1), 0:(size - 1), function(k, i) cos(pi * (i + 0.5) * k / size)) * sqrt(2 / size)
C[1, ] <- C[1, ] / sqrt(2)
dct <- kronecker(C, C)

started <- proc.time()[["elapsed"]]
patches <- routine("_TARVO_imageSplit", noisy, size, size, step)
coefficients <- dct %*% patches
coefficients[-1, ] <- routine("_TARVO_D2optim_mat", coefficients[-1, ], 1, 3.7, 5)
denoised <- routine("_TARVO_imageReCon", crossprod(dct, coefficients),
                    nrow(noisy), ncol(noisy), size, size, step)
elapsed <- proc.time()[["elapsed"]] - started

cat(sprintf("camera %d x %d, noise sd %.2f, %d patches of %d x %d every %d pixels\n",
            nrow(clean), ncol(clean), sigma, ncol(patches), size, size, step))
cat(sprintf("PSNR noisy %.2f dB, denoised %.2f dB (%.2f s)\n",
            psnr(noisy), psnr(denoised), elapsed))
cat(sprintf("penalty of the noisy / denoised AC coefficients: %.1f / %.1f\n",
            routine("_TARVO_ptarvo", dct[-1, ] %*% patches, 3.7, 1),
            routine("_TARVO_ptarvo", coefficients[-1, , drop = FALSE], 3.7, 1)))
