# psnr() and ssim() beside scikit-image's peak_signal_noise_ratio and
# structural_similarity (gaussian_weights = True, sigma = 1.5,
# use_sample_covariance = False, data_range = the peak), used as a black
# box through /usr/bin/python3 (Debian: python3-skimage); run by hand (not
# by CI):
#   Rscript bench/metrics.R [library where TARVO is installed]
# The built-in photographs camera (grey) and astronaut (colour; the mean
# over channels, channel_axis = 2) with Gaussian noise of sd 10 and 25 on
# 0-255, unclipped and clipped to 0-255, and the same images divided by 255
# (peak 1). Prints both values, their absolute difference and the times of
# one call each (R's elapsed time; the peer's inside Python).
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) library(TARVO, lib.loc = args[1]) else library(TARVO)

python <- "/usr/bin/python3"
ok <- file.exists(python) &&
  system2(python, c("-c", shQuote("import skimage.metrics")), stdout = FALSE,
          stderr = FALSE) == 0
if (!ok) stop("this bench needs /usr/bin/python3 with scikit-image")

peer <- '
import sys, time, numpy as np
from skimage.metrics import structural_similarity, peak_signal_noise_ratio
d = [int(v) for v in sys.argv[3].split("x")]
x = np.fromfile(sys.argv[1], dtype="<f8").reshape(d, order="F")
y = np.fromfile(sys.argv[2], dtype="<f8").reshape(d, order="F")
peak = float(sys.argv[4])
kw = dict(gaussian_weights=True, sigma=1.5, use_sample_covariance=False, data_range=peak)
if len(d) == 3: kw["channel_axis"] = 2
t = time.perf_counter(); s = structural_similarity(x, y, **kw); t = time.perf_counter() - t
p = peak_signal_noise_ratio(y, x, data_range=peak)
print(repr(s), repr(p), repr(t))
'
script <- tempfile(fileext = ".py")
writeLines(peer, script)
run_peer <- function(x, y, peak) {
  fx <- tempfile()
  fy <- tempfile()
  writeBin(as.double(x), fx, endian = "little")
  writeBin(as.double(y), fy, endian = "little")
  out <- system2(python, c(script, fx, fy, paste(dim(x), collapse = "x"), peak),
                 stdout = TRUE)
  unlink(c(fx, fy))
  as.numeric(strsplit(out, " ")[[1]])
}
timed <- function(expr) {
  t <- proc.time()[["elapsed"]]
  v <- expr
  c(v, proc.time()[["elapsed"]] - t)
}

set.seed(7)
cat(sprintf("%-10s %3s %-8s %5s | %10s %10s %9s | %7s %7s %9s | %6s %6s\n",
            "image", "sd", "scale", "peak", "ssim", "skimage", "|diff|",
            "psnr", "skimage", "|diff|", "R s", "py s"))
worst <- c(ssim = 0, psnr = 0)
for (name in c("camera", "astronaut")) {
  clean <- get(name) + 0
  for (sd in c(10, 25)) {
    noisy <- clean + rnorm(length(clean), sd = sd)
    for (kind in c("unclipped", "clipped")) {
      x <- if (kind == "clipped") pmin(pmax(noisy, 0), 255) else noisy
      for (scale in c(255, 1)) {
        xs <- x * scale / 255
        ys <- clean * scale / 255
        ours <- timed(ssim(xs, ys))
        db <- psnr(xs, ys)
        theirs <- run_peer(xs, ys, scale)
        worst <- pmax(worst, c(abs(ours[1] - theirs[1]), abs(db - theirs[2])))
        cat(sprintf("%-10s %3d %-9s %4g | %10.7f %10.7f %9.2e | %7.3f %7.3f %9.2e | %6.3f %6.3f\n",
                    name, sd, kind, scale, ours[1], theirs[1], abs(ours[1] - theirs[1]),
                    db, theirs[2], abs(db - theirs[2]), ours[2], theirs[3]))
      }
    }
  }
}
cat(sprintf("largest |difference|: ssim %.2e, psnr %.2e dB\n", worst[1], worst[2]))
