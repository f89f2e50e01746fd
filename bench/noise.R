# The noise level estimate, run by hand (not by CI):
#   Rscript bench/noise.R [library where TARVO is installed] [threads]
# Gaussian noise (not clipped) at sigma 0 (the clean image), 5, 10, 15, 25,
# 35 and 50 on the built-in photographs `camera` (grey), `astronaut` (colour,
# every channel estimated) and `brick` (a strongly textured wall), three
# noise seeds each. Printed: the mean relative error of noise_level() (for
# colour, over the channels) and, where /usr/bin/python3 has scikit-image,
# that of its estimate_sigma() on the same noisy images (a black-box peer);
# at sigma 0 the estimates themselves. Then the PSNR of denoise_image() with
# the estimate against the true sigma (first seed; `threads` threads, 4 by
# default), and the time of noise_level() beside that of denoise_image() on
# the noisy 512 x 512 grey photograph, one thread each.
# Targets: mean |relative error| at sigma 15-50 at most half of the peer's,
# no case worse than 8 %, at sigma 5 at most half of the peer's; with the
# estimate at most 0.25 dB below the true sigma; noise_level() in at most a
# quarter of denoise_image()'s time.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[1])) library(TARVO, lib.loc = args[1]) else library(TARVO)
threads <- if (length(args) > 1) as.integer(args[2]) else 4L
invisible(loadNamespace("Matrix"))

images <- list(camera = camera + 0, astronaut = astronaut + 0, brick = brick + 0)
sigmas <- c(0, 5, 10, 15, 25, 35, 50)
seeds <- 1:3
noisy_image <- function(clean, sigma, seed) {
  set.seed(seed)
  clean + array(rnorm(length(clean), sd = sigma), dim(clean))
}

# Every case, with the noisy image written for the peer.
dir <- tempfile("noise-bench")
dir.create(dir)
cases <- expand.grid(seed = seeds, sigma = sigmas, image = names(images),
                     stringsAsFactors = FALSE)
cases$file <- file.path(dir, sprintf("case%03d.bin", seq_len(nrow(cases))))
ours <- vector("list", nrow(cases))
for (k in seq_len(nrow(cases))) {
  x <- noisy_image(images[[cases$image[k]]], cases$sigma[k], cases$seed[k])
  ours[[k]] <- noise_level(x, threads = threads)
  d <- dim(x)
  writeBin(c(as.double(length(d)), as.double(d), as.double(x)), cases$file[k])
}

peer <- NULL
python <- "/usr/bin/python3"
script <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])),
                 "estimate_sigma_peer.py")
if (file.exists(python) &&
    system2(python, c("-c", shQuote("import skimage.restoration")),
            stdout = FALSE, stderr = FALSE) == 0) {
  out <- system2(python, c(shQuote(script), cases$file), stdout = TRUE)
  peer <- lapply(strsplit(out, " "), as.numeric)
}
unlink(dir, recursive = TRUE)

error <- function(est, sigma) if (sigma == 0) mean(est) else 100 * mean(est / sigma - 1)
cases$ours <- mapply(error, ours, cases$sigma)
if (!is.null(peer)) cases$peer <- mapply(error, peer, cases$sigma)
# Mean over the seeds of the error, of its size, and the worst case.
summarise <- function(column) {
  by <- split(cases[[column]], list(cases$image, cases$sigma), drop = TRUE)
  list(mean = sapply(by, mean), abs = sapply(by, function(v) mean(abs(v))),
       worst = sapply(by, function(v) v[which.max(abs(v))]))
}
show <- function(values, title) {
  tab <- matrix(values[paste(rep(names(images), length(sigmas)),
                             rep(sigmas, each = length(images)), sep = ".")],
                length(images), dimnames = list(names(images), sigmas))
  cat(title, "\n")
  print(round(tab, 2))
}
o <- summarise("ours")
show(o$mean, "noise_level(): mean relative error, % (sigma 0: the estimate)")
show(o$worst, "noise_level(): worst case over the seeds, %")
if (!is.null(peer)) {
  p <- summarise("peer")
  show(p$mean, "estimate_sigma(): mean relative error, % (sigma 0: the estimate)")
}
high <- cases$sigma >= 15
cat("\nmean |relative error|, %: sigma 15-50, and sigma 5\n")
for (img in c(names(images), "all")) {
  pick <- if (img == "all") rep(TRUE, nrow(cases)) else cases$image == img
  line <- sprintf("  %-10s ours %5.2f  %5.2f", img, mean(abs(cases$ours[pick & high])),
                  mean(abs(cases$ours[pick & cases$sigma == 5])))
  if (!is.null(peer))
    line <- sprintf("%s   peer %5.2f  %5.2f   ratio %.2f  %.2f", line,
                    mean(abs(cases$peer[pick & high])),
                    mean(abs(cases$peer[pick & cases$sigma == 5])),
                    mean(abs(cases$ours[pick & high])) / mean(abs(cases$peer[pick & high])),
                    mean(abs(cases$ours[pick & cases$sigma == 5])) /
                      mean(abs(cases$peer[pick & cases$sigma == 5])))
  cat(line, "\n")
}
cat(sprintf("worst |relative error| at sigma 5-50: %.2f %%\n",
            max(abs(cases$ours[cases$sigma > 0]))))

cat(sprintf("\nPSNR of denoise_image(), estimated sigma against the true one (seed 1, %d threads)\n",
            threads))
loss <- NULL
for (img in names(images)) for (sigma in sigmas[sigmas > 0]) {
  clean <- images[[img]]
  x <- noisy_image(clean, sigma, 1)
  blind <- psnr(denoise_image(x, progress = FALSE, threads = threads), clean)
  known <- psnr(denoise_image(x, sigma, progress = FALSE, threads = threads), clean)
  loss <- rbind(loss, data.frame(image = img, sigma = sigma, known = known,
                                 estimated = blind, difference = blind - known))
}
print(format(loss, digits = 4), row.names = FALSE)
cat(sprintf("largest loss: %.3f dB\n", max(-loss$difference)))

cat("\nTime on the noisy 512 x 512 grey photograph, one thread (median of 5)\n")
for (sigma in c(5, 25, 50)) {
  x <- noisy_image(images$camera, sigma, 1)
  invisible(noise_level(x, threads = 1L))
  t_est <- median(replicate(5, system.time(noise_level(x, threads = 1L))[["elapsed"]]))
  t_den <- median(replicate(5, system.time(
    denoise_image(x, sigma, progress = FALSE, threads = 1L))[["elapsed"]]))
  cat(sprintf("  sigma %2g: noise_level %.3f s, denoise_image %.3f s, ratio %.3f\n",
              sigma, t_est, t_den, t_est / t_den))
}
