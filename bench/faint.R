# Faint noise and images returned as given, run by hand (not by CI):
#   Rscript bench/faint.R [library where TARVO is installed] [threads] [baseline library]
# Gaussian noise of sd 0 (the clean image), 0.5, 1, 1.5, 2, 3 and 5 (on
# 0-255) on the built-in photographs `camera` (grey), `astronaut` (colour)
# and `brick` (a textured wall), 128 x 128 crops of them, and two synthetic
# 256 x 256 scenes (`smooth`: shading and blurred discs; `texture`: filtered
# noise), each in memory (not rounded; the synthetic scenes' clean values
# are not on 8-bit levels) and saved as an 8-bit PNG (read back on 0-1).
# Printed per case: the estimate (the largest channel's), its standard
# error, the predicted gain of denoising (dB), whether the image came back
# as given, and the PSNR of the noisy image, of the blind call
# denoise_image(noisy) and of the call with the true sigma (one noise seed;
# OMP, the defaults). Then the time of the blind call on the noise-free
# camera, one thread, against the baseline library's when one is given.
# Targets: from sd 1 up on the photographs, the blind call within 0.2 dB of
# the call with the true sigma; a noise-free photograph back identical, in
# at most 1.5 times the baseline's time.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) && nzchar(args[1])) args[1] else NULL
threads <- if (length(args) > 1) as.integer(args[2]) else 4L
base_lib <- if (length(args) > 2) args[3] else NULL
library(TARVO, lib.loc = lib)
invisible(loadNamespace("Matrix"))
ns <- asNamespace("TARVO")

blur <- function(x, k) {
  w <- dnorm(-(3 * k):(3 * k), sd = k); w <- w / sum(w)
  f <- function(v) stats::filter(c(rev(v[seq_along(w)]), v, rev(utils::tail(v, length(w)))), w)[length(w) + seq_along(v)]
  t(apply(apply(x, 2, f), 1, f))
}
set.seed(7)
g <- outer(1:256, 1:256, function(i, j) 60 + 0.4 * i + 0.2 * j)
discs <- outer(1:256, 1:256, function(i, j) 80 * ((i - 90)^2 + (j - 150)^2 < 50^2) + 50 * ((i - 190)^2 + (j - 70)^2 < 35^2))
images <- list(
  camera = camera + 0, astronaut = astronaut + 0, brick = brick + 0,
  camera_crop = camera[1:128, 1:128] + 0, astronaut_crop = astronaut[1:128, 1:128, ] + 0,
  brick_crop = brick[1:128, 1:128] + 0,
  smooth = g + blur(discs, 2),
  texture = { t <- blur(matrix(rnorm(256^2), 256), 1.2); 128 + 40 * t / sd(t) })
sds <- c(0, 0.5, 1, 1.5, 2, 3, 5)

as_png <- function(x) {
  f <- tempfile(fileext = ".png"); on.exit(unlink(f))
  png::writePNG(pmin(pmax(round(x), 0), 255) / 255, f)
  png::readPNG(f)
}
one <- function(name, form, s) {
  clean <- images[[name]]
  set.seed(1)
  noisy <- clean + array(rnorm(length(clean), sd = s), dim(clean))
  if (form == "png") { clean <- as_png(clean); noisy <- as_png(noisy); k <- 255 } else k <- 1
  image <- ns$read_image(noisy, "img")
  est <- ns$default_noise_level(image, threads)
  gain <- ns$predicted_gain(as.vector(est), attr(est, "se"), ns$noise_floor(image$pixels))
  fired <- FALSE
  blind <- withCallingHandlers(denoise_image(noisy, progress = FALSE, threads = threads),
    message = function(m) { fired <<- TRUE; invokeRestart("muffleMessage") })
  true <- if (s > 0) denoise_image(noisy, sigma = s / k, progress = FALSE, threads = threads) else clean
  i <- which.max(est)
  data.frame(image = name, form = form, sd = s, estimate = k * max(est),
             se = k * attr(est, "se")[i], gain = max(gain), as_given = fired,
             noisy = psnr(noisy, clean, peak = 255 / k), blind = psnr(blind, clean, peak = 255 / k),
             true = psnr(true, clean, peak = 255 / k))
}
rows <- list()
for (name in names(images)) for (form in c("memory", "png")) for (s in sds)
  rows[[length(rows) + 1]] <- one(name, form, s)
table <- do.call(rbind, rows)
table$short <- table$true - table$blind
options(width = 150)
print(format(table, digits = 3), row.names = FALSE)
photo <- table[table$sd >= 1 & !table$image %in% c("smooth", "texture"), ]
cat(sprintf("\nphotographs, sd >= 1: the blind call at most %.2f dB below the true sigma (%s)\n",
            max(photo$short), with(photo[which.max(photo$short), ], paste(image, form, sd))))

# Time of the blind call on the noise-free camera, one thread, median of 5.
timed <- function(lib) {
  code <- sprintf("suppressMessages(library(TARVO, lib.loc = %s)); x <- camera + 0; invisible(loadNamespace('Matrix'));
    t <- numeric(5); for (i in 1:5) t[i] <- system.time(suppressMessages(out <- denoise_image(x, progress = FALSE, threads = 1)))[['elapsed']];
    cat(median(t), identical(out, x))", deparse(lib))
  r <- strsplit(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE), " ")[[1]]
  c(seconds = as.numeric(r[1]), identical = as.logical(r[2]))
}
now <- timed(if (is.null(lib)) .libPaths()[1] else lib)
cat(sprintf("noise-free camera, one thread: %.3f s, returned identical: %s\n", now[1], as.logical(now[2])))
if (!is.null(base_lib)) {
  before <- timed(base_lib)
  cat(sprintf("baseline: %.3f s, returned identical: %s; ratio %.2f\n", before[1],
              as.logical(before[2]), now[1] / before[1]))
}
