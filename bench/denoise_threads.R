# Thread scaling of the image main job, run by hand (not by CI):
#   Rscript bench/denoise_threads.R [library] [largest thread count, default 4]
# denoise_image(method = "omp") on 1024 x 1024 and 2048 x 2048 images (the
# built-in photograph tiled 2 x 2 and 4 x 4, noise sigma 25, every 8 x 8
# patch) at 1, 2, 4, ... threads up to the largest count: time, speedup over
# one thread in the same run, patches per second per thread, and whether the
# image equals the one-thread image bit for bit. The machine may be shared:
# give the largest count it can spare.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1 && nzchar(args[1])) library(TARVO, lib.loc = args[1]) else library(TARVO)
most <- if (length(args) >= 2) as.integer(args[2]) else 4L
counts <- unique(c(2^(0:floor(log2(most))), most))
cat(sprintf("nproc %s, BLAS %s\n", parallel::detectCores(), extSoftVersion()[["BLAS"]]))

sigma <- 25
for (tiles in c(2L, 4L)) {
  clean <- do.call(cbind, rep(list(do.call(rbind, rep(list(camera), tiles))), tiles))
  set.seed(1)
  noisy <- clean + matrix(rnorm(length(clean), sd = sigma), nrow(clean))
  patches <- (nrow(noisy) - 7) * (ncol(noisy) - 7)
  cat(sprintf("\n%d x %d image, %d patches\n", nrow(noisy), ncol(noisy), patches))
  cat("threads   seconds  speedup  patches/s/thread  same image  PSNR\n")
  base <- NULL
  for (t in counts) {
    secs <- system.time(out <- denoise_image(noisy, sigma, progress = FALSE,
                                             threads = t))[["elapsed"]]
    if (is.null(base)) base <- list(secs = secs, out = out)
    cat(sprintf("%7d  %8.2f  %7.2f  %16.0f  %10s  %.2f\n", t, secs,
                base$secs / secs, patches / secs / t,
                identical(out, base$out), psnr(out, clean)))
  }
}
