# Noise estimates on saved photographs and on fine textures, and the cost of
# denoising a clean photograph; run by hand (not by CI):
#   Rscript bench/photo.R [library where TARVO is installed]
# 1. Saved files: Gaussian noise of sd 10, 25 and 50 (0-255 scale) added to
#    the built-in `astronaut`, `camera` and `brick`, clipped to 0-255 and
#    rounded, as every saved 8-bit file is. Printed per channel: the share of
#    pixels at 0 or 255, noise_level(), and scikit-image's estimate_sigma()
#    (channel_axis for colour, one value per channel) on the same files, as a
#    black-box peer when /usr/bin/python3 has it.
#    Target: every channel within 10 % of the sd added.
# 2. Fine stochastic textures synthesised here (filtered noise fields at
#    three correlation lengths, gravel, fibres, sand, foliage) and `brick`,
#    256 x 256, with noise of sd 0, 5, 10, 15 and 25, as 8-bit files: the
#    estimates, the mean relative error at each sd against the peer's, and
#    the PSNR of denoise_image() with the estimate against the true sigma.
#    Targets: at sd 5 at most half the peer's mean relative error; from sd 10
#    up, at most 0.25 dB below the true sigma.
# 3. The clean photographs (no noise added) through denoise_image() with the
#    default sigma, against the same photograph at sd 25, one thread: the
#    time of each (median of 3) and the PSNR of the clean result against the
#    input. Target: no slower than at sd 25, and at least 40 dB.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[1])) library(TARVO, lib.loc = args[1]) else library(TARVO)

saved <- function(clean, sd, seed) {
  set.seed(seed)
  y <- clean + stats::rnorm(length(clean), sd = sd)
  array(pmin(pmax(round(y), 0), 255), dim(clean))
}
planes <- function(x) if (length(dim(x)) == 3L) lapply(1:3, function(k) x[, , k]) else list(x)

# scikit-image's estimate_sigma() on every file, one line of values each.
python <- "/usr/bin/python3"
have_peer <- file.exists(python) &&
  system2(python, c("-c", shQuote("import skimage.restoration")),
          stdout = FALSE, stderr = FALSE) == 0
peer <- function(images) {
  if (!have_peer) return(lapply(images, function(x) rep(NA_real_, length(planes(x)))))
  dir <- tempfile("photo-bench")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- file.path(dir, sprintf("img%03d.bin", seq_along(images)))
  for (k in seq_along(images)) {
    d <- dim(images[[k]])
    writeBin(c(as.double(length(d)), as.double(d), as.double(images[[k]])), files[k])
  }
  script <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])),
                   "estimate_sigma_peer.py")
  out <- system2(python, c(shQuote(script), files), stdout = TRUE)
  lapply(strsplit(out, " "), as.numeric)
}
fmt <- function(v, digits = 1) paste(formatC(v, format = "f", digits = digits), collapse = " / ")

cat("1. Saved 8-bit files (clipped and rounded): estimates on 0-255\n")
photos <- list(astronaut = astronaut + 0, camera = camera + 0, brick = brick + 0)
cases <- expand.grid(sd = c(10, 25, 50), image = names(photos), stringsAsFactors = FALSE)
files <- lapply(seq_len(nrow(cases)), function(k)
  saved(photos[[cases$image[k]]], cases$sd[k], k))
theirs <- peer(files)
worst <- 0
for (k in seq_len(nrow(cases))) {
  x <- files[[k]]
  ours <- noise_level(x)
  at_ends <- vapply(planes(x), function(p) 100 * mean(p == 0 | p == 255), 0)
  worst <- max(worst, abs(ours / cases$sd[k] - 1))
  cat(sprintf("  %-9s sd %2g  clipped %% %-17s ours %-20s peer %s\n", cases$image[k],
              cases$sd[k], fmt(at_ends), fmt(ours), fmt(theirs[[k]])))
}
cat(sprintf("  worst |relative error| of ours: %.1f %%\n", 100 * worst))

# Fine stochastic textures on 0-255, n x n.
blur <- function(x, s) {
  r <- ceiling(3 * s)
  k <- stats::dnorm(-r:r, sd = s)
  k <- k / sum(k)
  along <- function(v) {
    n <- length(v)
    w <- stats::filter(c(rev(v[1:r]), v, rev(v[(n - r + 1):n])), k)
    as.numeric(w[(r + 1):(r + n)])
  }
  t(apply(t(apply(x, 2, along)), 2, along))
}
spread <- function(x, sd) 128 + sd * (x - mean(x)) / stats::sd(x)
textures <- function(n = 256, seed = 7) {
  set.seed(seed)
  field <- function(s) blur(matrix(stats::rnorm(n * n), n), s)
  out <- list()
  for (s in c(0.8, 1.2, 2)) out[[sprintf("field %.1f", s)]] <- spread(field(s), 30)
  g <- matrix(128, n, n)
  for (k in seq_len(n * n / 6)) {
    r <- stats::runif(1, 1, 3.5)
    cx <- stats::runif(1, 0, n)
    cy <- stats::runif(1, 0, n)
    i <- max(1, floor(cx - r)):min(n, ceiling(cx + r))
    j <- max(1, floor(cy - r)):min(n, ceiling(cy + r))
    inside <- outer((i - cx)^2, (j - cy)^2, "+") <= r^2
    v <- g[i, j, drop = FALSE]
    v[inside] <- stats::runif(1, 40, 220)
    g[i, j] <- v
  }
  out$gravel <- blur(g, 0.6)
  f <- matrix(0, n, n)
  for (k in 1:300) {
    th <- stats::rnorm(1, 0.5, 0.15)
    c0 <- stats::runif(1, -n, 2 * n)
    w <- stats::runif(1, 0.6, 1.6)
    d <- abs(cos(th) * row(f) - sin(th) * col(f) - c0)
    f <- f + stats::runif(1, 20, 60) * exp(-0.5 * (d / w)^2)
  }
  out$fibres <- spread(blur(f, 0.5) + 5 * field(3), 35)
  out$sand <- spread(blur((matrix(stats::runif(n * n), n) < 0.25) + 0, 0.7) + 0.3 * field(4), 25)
  leaves <- field(2.5) + 0.5 * field(1)
  out$foliage <- blur(ifelse(leaves > 0, 170, 60) + 20 * field(1.5), 0.5)
  out$brick <- brick[1:n, 1:n] + 0
  out
}

cat("\n2. Fine textures, 256 x 256, as 8-bit files\n")
tex <- textures()
sds <- c(0, 5, 10, 15, 25)
cases <- expand.grid(sd = sds, texture = names(tex), stringsAsFactors = FALSE)
files <- lapply(seq_len(nrow(cases)), function(k)
  saved(tex[[cases$texture[k]]], cases$sd[k], 100 + k))
cases$ours <- vapply(files, noise_level, 0)
cases$peer <- unlist(peer(files))
tab <- function(column) {
  m <- matrix(cases[[column]], length(sds), dimnames = list(sds, names(tex)))
  print(round(t(m), 2))
}
cat("noise_level():\n")
tab("ours")
cat("estimate_sigma():\n")
tab("peer")
for (s in sds[sds > 0]) {
  pick <- cases$sd == s
  e_ours <- mean(abs(cases$ours[pick] / s - 1))
  e_peer <- mean(abs(cases$peer[pick] / s - 1))
  cat(sprintf("  sd %2g: mean |relative error| ours %.3f  peer %.3f  ratio %.2f\n",
              s, e_ours, e_peer, e_ours / e_peer))
}
cat("PSNR of denoise_image(), estimated sigma against the true one (4 threads)\n")
loss <- NULL
for (k in which(cases$sd >= 10)) {
  clean <- tex[[cases$texture[k]]]
  x <- files[[k]]
  known <- psnr(denoise_image(x, cases$sd[k], progress = FALSE, threads = 4), clean)
  blind <- psnr(denoise_image(x, progress = FALSE, threads = 4), clean)
  loss <- rbind(loss, data.frame(texture = cases$texture[k], sd = cases$sd[k],
                                 estimate = cases$ours[k], known = known,
                                 estimated = blind, difference = blind - known))
}
print(format(loss, digits = 4), row.names = FALSE)
cat(sprintf("  largest loss: %.3f dB\n", max(-loss$difference)))

cat("\n3. denoise_image() with the default sigma, one thread (median of 3)\n")
time_of <- function(x) median(replicate(3, system.time(
  denoise_image(x, progress = FALSE, threads = 1L))[["elapsed"]]))
for (name in names(photos)) {
  clean <- photos[[name]]
  set.seed(1)
  noisy <- clean + array(stats::rnorm(length(clean), sd = 25), dim(clean))
  t_clean <- time_of(clean)
  t_noisy <- time_of(noisy)
  out <- denoise_image(clean, progress = FALSE, threads = 1L)
  cat(sprintf("  clean %-9s estimate %-18s %6.2f s, PSNR against itself %6.2f dB; at sd 25 %5.2f s; ratio %.3f\n",
              name, fmt(noise_level(clean), 2), t_clean, psnr(out, clean), t_noisy,
              t_clean / t_noisy))
}
