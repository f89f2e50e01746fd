# Colour photographs in the main job, run by hand (not by CI), one thread:
#   Rscript bench/colour.R [library where TARVO is installed] [scad]
# The built-in 512 x 512 x 3 photograph `astronaut` with independent Gaussian
# noise at sigma = 25 on every RGB channel, denoised by OMP (every 8 x 8
# patch, step 1) in each colour space, beside one grey channel denoised
# alone, the baseline of the times. With "scad" the SCAD method is timed too.
# Targets: opponent space at least 31.4 dB, at least 1.5 dB above the RGB
# channels denoised one by one, in under 3.5 times the grey channel.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && args[1] != "scad") library(TARVO, lib.loc = args[1]) else library(TARVO)
methods <- if ("scad" %in% args) c("omp", "scad") else "omp"
invisible(loadNamespace("Matrix"))

sigma <- 25
set.seed(1)
clean <- astronaut + 0
noisy <- clean + array(rnorm(length(clean), sd = sigma), dim(clean))
timed <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}

cat(sprintf("512 x 512 x 3 photograph, sigma %g, one thread; noisy PSNR %.2f dB\n",
            sigma, psnr(noisy, clean)))
for (method in methods) {
  # A small warm-up, so that no first-call costs fall in the timings.
  invisible(denoise_image(noisy[1:64, 1:64, ], sigma, method, progress = FALSE))
  grey <- timed(denoise_image(noisy[, , 2], sigma, method, progress = FALSE,
                              threads = 1L))
  cat(sprintf("%s, one grey channel (green) alone: PSNR %.2f dB, %.2f s\n", method,
              psnr(grey$value, clean[, , 2]), grey$seconds))
  rgb <- NULL
  for (space in c("rgb", "ycbcr", "opponent")) {
    fit <- timed(denoise_image(noisy, sigma, method, progress = FALSE,
                               threads = 1L, colour = space))
    db <- psnr(fit$value, clean)
    if (space == "rgb") rgb <- db
    cat(sprintf("  %-8s PSNR %.2f dB (%+.2f dB on rgb), %5.2f s = %.2f x the grey channel\n",
                space, db, db - rgb, fit$seconds, fit$seconds / grey$seconds))
  }
}
