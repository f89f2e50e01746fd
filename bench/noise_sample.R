# The noise estimate of large images on its spread sample, run by hand (not
# by CI):
#   Rscript bench/noise_sample.R [library where TARVO is installed]
# A 4000 x 3000 colour photograph (the built-in `astronaut` upsampled
# bilinearly to 2000 x 1500 and laid out 2 x 2), Gaussian noise of sd 25
# added, then saved as an 8-bit file would be (rounded, clipped to 0-255);
# its 2000 x 2000 and 1000 x 1000 crops from the top left corner; and the
# grey `camera` in the same way. For each: the estimate of noise_level() on
# its sample of patches beside that from every patch (per channel, the
# relative difference in %), the time of each on one thread, and that of
# scikit-image's estimate_sigma() on the same image where /usr/bin/python3
# has it (one thread, channels averaged; bench/estimate_sigma_time.py).
# Then the photon fit (noise_level(model = "poisson")'s, one grey plane) on
# photon counts with read noise of sd 2 at the same sizes: its gain and the
# noise sd it predicts at mid-range on its sample of blocks beside those on
# every block, and the times.
# Targets: within 1 % of the full estimate; on the 12-megapixel colour
# photograph noise_level() in at most 1.5 times estimate_sigma()'s time.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[1])) library(TARVO, lib.loc = args[1]) else library(TARVO)
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1", MKL_NUM_THREADS = "1")

# Bilinear resampling of a matrix to rows x cols.
resample <- function(x, rows, cols) {
  weights <- function(from, to) {
    at <- (seq_len(to) - 0.5) * from / to + 0.5
    at <- pmin(pmax(at, 1), from)
    lo <- floor(at)
    hi <- pmin(lo + 1, from)
    w <- matrix(0, to, from)
    w[cbind(seq_len(to), lo)] <- 1 - (at - lo)
    w[cbind(seq_len(to), hi)] <- w[cbind(seq_len(to), hi)] + (at - lo)
    w
  }
  weights(nrow(x), rows) %*% x %*% t(weights(ncol(x), cols))
}
photograph <- function(clean, sigma = 25, seed = 1) {
  d <- dim(clean)
  planes <- if (length(d) == 2L) list(clean) else lapply(seq_len(d[3]), function(k) clean[, , k])
  big <- lapply(planes, function(p) {
    q <- resample(p, 2000, 1500)
    rbind(cbind(q, q), cbind(q, q))
  })
  set.seed(seed)
  out <- vapply(big, function(p) pmin(pmax(round(p + rnorm(length(p), sd = sigma)), 0), 255),
                big[[1]])
  if (length(planes) == 1L) out <- matrix(out, 4000, 3000)
  out
}
crop <- function(x, n) if (is.matrix(x)) x[1:n, 1:n] else x[1:n, 1:n, , drop = FALSE]

python <- "/usr/bin/python3"
script <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])),
                    "estimate_sigma_time.py")
has_peer <- file.exists(python) &&
  system2(python, c("-c", shQuote("import skimage.restoration")),
          stdout = FALSE, stderr = FALSE) == 0
peer_time <- function(x) {
  if (!has_peer) return(NA_real_)
  file <- tempfile(fileext = ".bin")
  on.exit(unlink(file))
  d <- dim(x)
  writeBin(c(as.double(length(d)), as.double(d), as.double(x)), file)
  out <- system2(python, c(shQuote(script), shQuote(file)), stdout = TRUE,
                 env = c("OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1", "MKL_NUM_THREADS=1"))
  as.numeric(strsplit(out, " ")[[1]][1])
}
best_time <- function(f, repeats = 3) min(replicate(repeats, system.time(f())[["elapsed"]]))

rows <- list()
for (name in c("astronaut", "camera")) {
  full_image <- photograph(get(name, asNamespace("TARVO")) + 0)
  for (side in c(4000, 2000, 1000)) {
    x <- if (side == 4000) full_image else crop(full_image, side)
    planes <- if (is.matrix(x)) list(x) else lapply(seq_len(dim(x)[3]), function(k) x[, , k])
    full <- vapply(planes, function(p)
      TARVO:::noise_estimate(p, 7L, 2L, 1L, sample = 0)$sigma, 0)
    sampled <- noise_level(x, threads = 1)
    t_sampled <- best_time(function() noise_level(x, threads = 1))
    t_full <- best_time(function() vapply(planes, function(p)
      TARVO:::noise_estimate(p, 7L, 2L, 1L, sample = 0)$sigma, 0), 1)
    rows[[length(rows) + 1L]] <- data.frame(
      image = name, size = paste(dim(x)[1], "x", dim(x)[2]),
      sampled = paste(sprintf("%.3f", sampled), collapse = " "),
      full = paste(sprintf("%.3f", full), collapse = " "),
      worst_diff_pct = round(100 * max(abs(sampled / full - 1)), 3),
      t_sampled = round(t_sampled, 3), t_full = round(t_full, 3),
      t_estimate_sigma = round(peer_time(x), 3),
      ratio_to_peer = NA_real_)
  }
}
table <- do.call(rbind, rows)
table$ratio_to_peer <- round(table$t_sampled / table$t_estimate_sigma, 2)
print(table, row.names = FALSE)

counts <- function(n1, n2) {
  set.seed(2)
  y <- outer(seq_len(n1), seq_len(n2), function(i, j) 40 + 200 * i / n1 + 30 * sin(j / 15))
  matrix(rpois(length(y), y), n1) + rnorm(length(y), sd = 2)
}
photon <- list()
for (side in list(c(4000, 3000), c(2000, 2000), c(1000, 1000))) {
  x <- counts(side[1], side[2])
  fit <- function(sample) TARVO:::photon_fit(x, 1L, sample = sample)
  sampled <- fit(TARVO:::photon_sample_blocks)
  full <- fit(0)
  sd_mid <- function(f) sqrt(f$gain * 140 + f$b)
  photon[[length(photon) + 1L]] <- data.frame(
    size = paste(side[1], "x", side[2]),
    gain_sampled = round(sampled$gain, 4), gain_full = round(full$gain, 4),
    sd_mid_diff_pct = round(100 * (sd_mid(sampled) / sd_mid(full) - 1), 3),
    t_sampled = round(best_time(function() fit(TARVO:::photon_sample_blocks)), 3),
    t_full = round(best_time(function() fit(0)), 3))
}
cat("\nPhoton fit (grey counts, read noise sd 2)\n")
print(do.call(rbind, photon), row.names = FALSE)
