# Blind denoising of JPEG files: colour photographs saved with the colour
# at half resolution (4:2:0, the default of JPEG writers), at full
# resolution (4:4:4) and as PNG, at qualities 75, 90 and 95, with Gaussian
# noise of sd 10, 30 and 50 added before saving (rounded and clipped to
# 8 bits). Run by hand from the package root after `make install`:
#
#   R_LIBS=$PWD/build/lib Rscript bench/jpeg.R [threads [colour|grey]]
#
# For each file it prints whether denoise_image() took it for 4:2:0, and the
# PSNR (dB, against the clean image) of
# - best_true: the best of the three `colour =` settings at the true sigma;
# - today: the road before the noise model, blind: noise_level() per RGB
#   channel carried as independent into the opponent space (the default
#   road with `colour` named, which the 4:2:0 test leaves alone);
# - default: denoise_image(x), blind;
# - on 4:2:0 files, the same two roads with method = "nonlocal", and
#   scikit-image (estimate_sigma(average_sigmas = TRUE), then
#   denoise_nl_means(h = 0.8 sigma, fast_mode, patch_size 5, patch_distance
#   6), bench/jpeg_peer.py) when /usr/bin/python3 has it.
# Then the means of the differences by kind of file, and a grey JPEG part:
# the grey photograph saved as a grey JPEG (and as PNG, quality NA),
# noise_level() against the true sigma, the blind call against the call at
# the true sigma, and scikit-image.
# The files are written by magick (ImageMagick's libjpeg) with its
# "jpeg:sampling-factor" define and read back by jpeg::readJPEG() on 0-255.

suppressMessages(library(TARVO))
args <- commandArgs(trailingOnly = TRUE)
threads <- if (length(args)) as.integer(args[1]) else 8L
parts <- if (length(args) > 1L) args[-1] else c("colour", "grey")
options(TARVO.threads = threads)
stopifnot(requireNamespace("magick", quietly = TRUE), requireNamespace("jpeg", quietly = TRUE))

# Colourful test scenes of our own beside the built-in photograph, 512 x
# 512 on 0-255: coloured disks with stripes of their own (sharp colour
# edges), and the brick texture tinted by smooth random colour fields.
low_pass <- function(n, width, seed) {
  set.seed(seed)
  k <- exp(-(c(0:(n / 2), -(n / 2 - 1):-1))^2 / (2 * width^2))
  g <- Re(fft(fft(matrix(rnorm(n * n), n)) * outer(fft(k), fft(k)), inverse = TRUE))
  (g - mean(g)) / stats::sd(g)
}
disks <- function(n = 512, seed = 3) {
  set.seed(seed)
  img <- array(rep(stats::runif(3, 40, 215), each = n * n), c(n, n, 3))
  yy <- row(matrix(0, n, n))
  xx <- col(matrix(0, n, n))
  for (i in 1:60) {
    cx <- stats::runif(1, 0, n); cy <- stats::runif(1, 0, n)
    r <- stats::runif(1, 8, 80); colour <- stats::runif(3, 0, 255)
    inside <- (xx - cx)^2 + (yy - cy)^2 < r^2
    for (k in 1:3) {
      p <- img[, , k]
      p[inside] <- colour[k] + 20 * sin(xx[inside] / stats::runif(1, 2, 9))
      img[, , k] <- p
    }
  }
  pmin(pmax(img, 0), 255)
}
tinted <- function(n = 512, seed = 4) {
  b <- TARVO::brick[1:n, 1:n] / 255
  img <- array(0, c(n, n, 3))
  for (k in 1:3)
    img[, , k] <- 255 * pmin(pmax(b * (0.6 + 0.35 * low_pass(n, 40, seed + k)), 0), 1)
  img
}
images <- list(astronaut = TARVO::astronaut + 0, disks = disks(), tinted = tinted())

# A noisy image saved as `kind` ("420", "444" or "png") and read back.
saved <- function(x, kind, quality) {
  if (kind == "png") return(x)
  file <- tempfile(fileext = ".jpg")
  on.exit(unlink(file))
  m <- magick::image_read(x / 255)
  factor <- if (kind == "420") "2x2,1x1,1x1" else "1x1,1x1,1x1"
  magick::image_write(m, file, format = "jpeg", quality = quality,
                      defines = c("jpeg:sampling-factor" = factor))
  x <- jpeg::readJPEG(file) * 255
  if (length(dim(x)) == 2L) x else x[, , 1:3]
}

peer_ok <- file.exists("/usr/bin/python3") &&
  system2("/usr/bin/python3", c("-c", shQuote("import skimage.restoration")),
          stdout = FALSE, stderr = FALSE) == 0L
peer_script <- if (file.exists("bench/jpeg_peer.py")) "bench/jpeg_peer.py" else
  system.file("..", "bench", "jpeg_peer.py", package = "TARVO")
peer <- function(x) {
  if (!peer_ok) return(NA_real_ * x)
  file <- tempfile(fileext = ".bin")
  on.exit(unlink(c(file, paste0(file, ".out"))))
  writeBin(c(dim(x)[1:2], if (length(dim(x)) == 3L) dim(x)[3] else 1, as.double(x)), file)
  system2("/usr/bin/python3", c(peer_script, file))
  array(readBin(paste0(file, ".out"), "double", length(x)), dim(x))
}

P <- function(out, clean) psnr(out, clean, peak = 255)
if ("colour" %in% parts) {
rows <- list()
for (name in names(images)) for (sd in c(10, 30, 50)) for (kind in c("420", "444", "png")) {
  for (quality in if (kind == "png") NA else c(75, 90, 95)) {
    clean <- images[[name]]
    set.seed(100 + sd)
    noisy <- pmin(pmax(round(clean + stats::rnorm(length(clean), sd = sd)), 0), 255)
    x <- saved(noisy, kind, quality)
    row <- data.frame(image = name, sd = sd, kind = kind, quality = quality,
                      halved = TARVO:::chroma_halved(x),
                      best_true = max(vapply(c("opponent", "ycbcr", "rgb"), function(cl)
                        P(denoise_image(x, sd, colour = cl, progress = FALSE), clean), 0)),
                      today = P(denoise_image(x, colour = "opponent", progress = FALSE), clean),
                      default = P(denoise_image(x, progress = FALSE), clean),
                      nl_today = NA, nl_default = NA, skimage = NA)
    if (kind == "420") {
      set.seed(1)
      row$nl_today <- P(denoise_image(x, method = "nonlocal", colour = "opponent", progress = FALSE), clean)
      set.seed(1)
      row$nl_default <- P(denoise_image(x, method = "nonlocal", progress = FALSE), clean)
      row$skimage <- P(pmin(pmax(peer(x), 0), 255), clean)
    }
    rows[[length(rows) + 1L]] <- row
    cat(sprintf("%-9s sd %2d %-3s q %-2s 4:2:0 %-5s best_true %5.2f today %5.2f default %5.2f%s\n",
                name, sd, kind, if (is.na(quality)) "-" else quality, row$halved,
                row$best_true, row$today, row$default,
                if (kind == "420") sprintf("  nonlocal today %5.2f default %5.2f  skimage %5.2f",
                                           row$nl_today, row$nl_default, row$skimage) else ""))
  }
}
res <- do.call(rbind, rows)

cat("\nMeans by kind of file (dB); default - today should be 0 where nothing is detected\n")
summ <- do.call(rbind, lapply(split(res, res$kind), function(r) data.frame(
  kind = r$kind[1], files = nrow(r), taken_420 = sum(r$halved),
  default_vs_best_true = mean(r$default - r$best_true),
  today_vs_best_true = mean(r$today - r$best_true),
  default_vs_today = mean(r$default - r$today),
  largest_loss_vs_today = max(r$today - r$default),
  default_vs_skimage = mean(r$default - r$skimage),
  nl_default_vs_skimage = mean(r$nl_default - r$skimage),
  nl_today_vs_skimage = mean(r$nl_today - r$skimage))))
print(summ, digits = 3, row.names = FALSE)
cat("\n4:2:0 by sd (dB):\n")
r420 <- res[res$kind == "420", ]
print(aggregate(cbind(default_vs_best_true = default - best_true,
                      today_vs_best_true = today - best_true,
                      nl_default_vs_skimage = nl_default - skimage) ~ sd,
                data = r420, FUN = mean), digits = 3)

}

# Grey JPEGs: block quantisation correlates their noise too.
if ("grey" %in% parts) {
cat("\nGrey JPEG (camera): noise_level() and the blind call against the true sigma\n")
grey <- NULL
for (sd in c(10, 30, 50)) for (quality in c(75, 90, 95, NA)) {
  clean <- TARVO::camera + 0
  set.seed(200 + sd)
  noisy <- pmin(pmax(round(clean + stats::rnorm(length(clean), sd = sd)), 0), 255)
  x <- if (is.na(quality)) noisy else {
    file <- tempfile(fileext = ".jpg")
    rgb <- array(rep(noisy / 255, 3), c(dim(noisy), 3))
    magick::image_write(magick::image_convert(magick::image_read(rgb), colorspace = "gray"),
                        file, format = "jpeg", quality = quality)
    y <- jpeg::readJPEG(file) * 255
    unlink(file)
    if (length(dim(y)) == 3L) y[, , 1] else y
  }
  est <- noise_level(x)
  grey <- rbind(grey, data.frame(sd = sd, quality = quality, estimate = est,
                                 blind = P(denoise_image(x, progress = FALSE), clean),
                                 true_sigma = P(denoise_image(x, sd, progress = FALSE), clean),
                                 skimage = P(pmin(pmax(peer(x), 0), 255), clean)))
}
grey$blind_vs_true <- grey$blind - grey$true_sigma
print(grey, digits = 4, row.names = FALSE)
}
