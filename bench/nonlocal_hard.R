# The non-local method where it loses to per-patch coding, before and after
# a change, run by hand (not by CI):
#   Rscript bench/nonlocal_hard.R BEFORE_LIB AFTER_LIB [--threads=8] [--package]
# BEFORE_LIB and AFTER_LIB are libraries holding two builds of TARVO (say
# main installed with R CMD INSTALL --library=... and this branch); each
# runs in its own R process, one after the other, on the same noisy images
# (Gaussian noise at the true sigma, seeded per case). Images made here,
# 256 x 256 on 0-255:
# * star fields: a dark sky of 10 holding 300 Gaussian points of width 0.7
#   to 1.5 pixels and peaks 30 to 250 (log-uniform), at random places
#   (three seeds), at sigma 10, 25 and 50;
# * smooth images at sigma 10: linear gradients, vignettes (a bright centre
#   falling off as the squared distance), slow waves, and a gradient under
#   a vignette, two seeds each.
# With --package, the built-in camera, brick and the luminance of astronaut
# at sigma 10, 25 and 50 as well. The table gives PSNR (dB, on the result
# clipped to 0-255) of method = "nonlocal" before and after and of
# dictionary = "learn" (per-patch OMP over a dictionary learnt from the
# image) before, the differences after - before and after - learn, and the
# time ratio after / before of the non-local call.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
threads <- as.integer(option("threads", "8"))

star_field <- function(seed, n = 256, stars = 300, sky = 10) {
  set.seed(seed)
  img <- matrix(sky, n, n)
  r <- runif(stars, 1, n)
  c <- runif(stars, 1, n)
  w <- runif(stars, 0.7, 1.5)
  peak <- exp(runif(stars, log(30), log(250)))
  for (k in seq_len(stars)) {
    rows <- max(1, floor(r[k] - 6)):min(n, ceiling(r[k] + 6))
    cols <- max(1, floor(c[k] - 6)):min(n, ceiling(c[k] + 6))
    img[rows, cols] <- img[rows, cols] + peak[k] *
      outer(exp(-(rows - r[k])^2 / (2 * w[k]^2)), exp(-(cols - c[k])^2 / (2 * w[k]^2)))
  }
  pmin(img, 255)
}
smooth_image <- function(kind, seed, n = 256) {
  set.seed(seed)
  x <- outer(seq(0, 1, length.out = n), rep(1, n))
  y <- t(x)
  a <- runif(4)
  vignette <- function() 1 - pmin(((x - a[1])^2 + (y - a[2])^2) / 0.5, 1)
  switch(kind,
    gradient = 40 + 170 * (a[3] * x + (1 - a[3]) * y),
    vignette = 50 + 180 * vignette(),
    waves = 128 + 60 * sin(2 * pi * (a[1] + 0.8 * x)) * cos(2 * pi * (a[2] + 0.6 * y)),
    both = 30 + (60 + 120 * (a[3] * x + (1 - a[3]) * y)) * (0.4 + 0.6 * vignette()))
}
cases <- function(package) {
  out <- list()
  for (s in 1:3) for (sigma in c(10, 25, 50))
    out[[length(out) + 1]] <- list(name = paste0("stars", s), sigma = sigma,
                                   make = function(s) function() star_field(s))
  for (kind in c("gradient", "vignette", "waves", "both")) for (s in 1:2)
    out[[length(out) + 1]] <- list(name = paste0(kind, s), sigma = 10,
                                   make = function(kind, s) function() smooth_image(kind, s))
  if (package) for (name in c("camera", "brick", "astronaut")) for (sigma in c(10, 25, 50))
    out[[length(out) + 1]] <- list(name = name, sigma = sigma, make = NULL)
  out
}

child <- option("child", NULL)
if (!is.null(child)) {
  library(TARVO, lib.loc = child)
  luminance <- function(rgb) 0.299 * rgb[, , 1] + 0.587 * rgb[, , 2] + 0.114 * rgb[, , 3]
  builtin <- list(camera = camera + 0, brick = brick + 0,
                  astronaut = luminance(astronaut + 0))
  learn <- "--learn" %in% args
  invisible(denoise_image(camera[1:40, 1:40] + 0, 25, method = "nonlocal", progress = FALSE))
  out <- NULL
  for (cs in cases("--package" %in% args)) {
    clean <- if (cs$name %in% names(builtin)) builtin[[cs$name]] else {
      s <- as.integer(sub("^[a-z]+", "", cs$name))
      kind <- sub("[0-9]+$", "", cs$name)
      if (kind == "stars") star_field(s) else smooth_image(kind, s)
    }
    set.seed(4200 + cs$sigma + sum(utf8ToInt(cs$name)))
    noisy <- clean + rnorm(length(clean), sd = cs$sigma)
    fits <- list(nonlocal = function() denoise_image(noisy, cs$sigma, method = "nonlocal",
                                                     progress = FALSE, threads = threads))
    if (learn) fits$learn <- function() denoise_image(noisy, cs$sigma, dictionary = "learn",
                                                      progress = FALSE, threads = threads)
    row <- data.frame(image = cs$name, sigma = cs$sigma)
    for (m in names(fits)) {
      set.seed(7)
      started <- proc.time()[["elapsed"]]
      fit <- fits[[m]]()
      row[[paste0("s_", m)]] <- proc.time()[["elapsed"]] - started
      row[[m]] <- psnr(pmin(pmax(fit, 0), 255), clean)
    }
    out <- rbind(out, row)
  }
  saveRDS(out, option("out", NULL))
  quit(save = "no")
}

libs <- args[!startsWith(args, "--")]
if (length(libs) != 2) stop("give the libraries of the builds before and after")
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
run <- function(lib, learn) {
  file <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), paste0("--child=", lib), paste0("--out=", file),
                      paste0("--threads=", threads), if (learn) "--learn",
                      if ("--package" %in% args) "--package"))
  if (status != 0) stop("the run with ", lib, " failed")
  readRDS(file)
}
before <- run(libs[1], TRUE)
after <- run(libs[2], FALSE)
table <- data.frame(image = before$image, sigma = before$sigma,
                    learn = round(before$learn, 2), before = round(before$nonlocal, 2),
                    after = round(after$nonlocal, 2),
                    after_before = round(after$nonlocal - before$nonlocal, 3),
                    after_learn = round(after$nonlocal - before$learn, 3),
                    before_learn = round(before$nonlocal - before$learn, 3),
                    time_ratio = round(after$s_nonlocal / before$s_nonlocal, 2))
cat(sprintf("method = \"nonlocal\" before and after, dictionary = \"learn\" before; true sigma, %d threads\n",
            threads))
print(table, row.names = FALSE)
cat(sprintf("\nafter - learn: worst %.3f dB; cases more than 0.3 dB below learn: %d of %d (before: %d)\n",
            min(table$after_learn), sum(table$after_learn < -0.3), nrow(table),
            sum(table$before_learn < -0.3)))
