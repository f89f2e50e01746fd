# Photon noise, run by hand (not by CI):
#   Rscript bench/photon.R [library where TARVO is installed] [threads]
# Images: the built-in photographs (camera, brick, and the luminance of
# astronaut; 256 x 256 crops) scaled to a peak of P photons, and two
# synthetic scenes (flat areas at 0.25 P and 0.75 P beside waves and
# stripes; a dark ramp with discs), at P = 5, 20, 100 and 1000:
# z = Poisson(y) + N(0, (0.5 P / 255)^2), one seed. Scored by
# psnr(x, y, peak = P), for method "omp" (the default) and, on 128 x 128
# crops of three of them, "nonlocal":
#   today  denoise_image(z, noise = "gaussian"), blind: the call before the
#          photon road;
#   blind  denoise_image(z), the default blind call (the photon road when
#          the fit identifies photon noise);
#   best   the best single sigma, a grid 0.5-3 x the root-mean-square noise
#          (chosen knowing the truth);
#   est    the photon road by hand with (a, s) from noise_level(z, model =
#          "poisson"): stabilise_noise(), denoise_image(sigma = 1, clip =
#          FALSE), unstabilise_noise();
#   true   the same with the true (a, s) = (1, 0.5 P / 255);
#   alg    the road with the true (a, s) but the plain algebraic inverse.
# Then the estimate's accuracy (the sd it predicts at P / 2 on the first
# synthetic scene, three seeds) and its time beside today's noise_level()
# on a 512 x 512 image, on 1 and `threads` threads.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[1])) library(TARVO, lib.loc = args[1]) else library(TARVO)
threads <- if (length(args) > 1) as.integer(args[2]) else 8L

crop <- function(x, n, at = 129) x[at:(at + n - 1), at:(at + n - 1)] + 0
luminance <- function(x) 0.299 * x[, , 1] + 0.587 * x[, , 2] + 0.114 * x[, , 3]
scene_flat <- function(n) {
  x <- outer(1:n, 1:n, function(i, j)
    0.35 + 0.4 * sin(i / 7) * cos(j / 11) + 0.3 * ((i + j) %% 32 < 16))
  x <- pmin(pmax(x, 0.02), 1)
  at <- function(from) round(n * from / 256) + 0:(round(n * 81 / 256) - 1)
  x[at(20), at(20)] <- 0.25
  x[at(150), at(150)] <- 0.75
  255 * x
}
scene_ramp <- function(n) {
  x <- outer(1:n, 1:n, function(i, j) 0.02 + 0.3 * j / n)
  for (c in list(c(0.3, 0.3, 0.1), c(0.7, 0.6, 0.15), c(0.4, 0.8, 0.08)))
    x[outer((1:n / n - c[1])^2, (1:n / n - c[2])^2, "+") < c[3]^2] <- 0.6
  255 * x
}
images <- function(n) list(camera = crop(camera, n), brick = crop(brick, n),
                           astronaut = crop(luminance(astronaut), n),
                           flat = scene_flat(n), ramp = scene_ramp(n))
peaks <- c(5, 20, 100, 1000)

photon_noisy <- function(clean, P, seed = 1) {
  set.seed(seed)
  y <- P * clean / 255
  list(y = y, z = matrix(rpois(length(y), y), nrow(y)) + rnorm(length(y), sd = 0.5 * P / 255),
       model = c(gain = 1, read = 0.5 * P / 255))
}

run <- function(method, n, grid, names_used) {
  imgs <- images(n)[names_used]
  rows <- list()
  for (P in peaks) for (name in names(imgs)) {
    case <- photon_noisy(imgs[[name]], P)
    y <- case$y
    z <- case$z
    score <- function(x) psnr(x, y, peak = P)
    den <- function(x, sigma, ...) denoise_image(x, sigma = sigma, method = method,
                                                 progress = FALSE, threads = threads, ...)
    today <- score(denoise_image(z, method = method, progress = FALSE, threads = threads,
                                 noise = "gaussian"))
    blind <- score(denoise_image(z, method = method, progress = FALSE, threads = threads))
    rms <- sqrt(mean(case$model[1] * y + case$model[2]^2))
    best <- max(vapply(grid * rms, function(s) score(den(z, s)), 0))
    road <- function(model, inverse = unstabilise_noise) {
      d <- den(stabilise_noise(z, model), 1, clip = FALSE)
      score(inverse(d, model))
    }
    est <- noise_level(z, model = "poisson", threads = threads)
    algebraic <- function(d, model) {
      a <- model[1]
      b <- model[2]^2
      pmax(a * ((d / 2)^2 - 3 / 8) - b / a, 0)
    }
    d_true <- den(stabilise_noise(z, case$model), 1, clip = FALSE)
    rows[[length(rows) + 1]] <- data.frame(
      method = method, P = P, image = name, today = today, blind = blind, best = best,
      est = road(est), true = score(unstabilise_noise(d_true, case$model)),
      alg = score(algebraic(d_true, case$model)),
      identified = attr(est, "identified"), share = attr(est, "share"))
  }
  do.call(rbind, rows)
}

t0 <- proc.time()[3]
omp <- run("omp", 256, c(0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3),
           c("camera", "brick", "astronaut", "flat", "ramp"))
t1 <- proc.time()[3]
nl <- run("nonlocal", 128, c(0.5, 0.75, 1, 1.5, 2, 3), c("camera", "astronaut", "flat"))
t2 <- proc.time()[3]
all <- rbind(omp, nl)
cat(sprintf("(omp %.0f s, nonlocal %.0f s on %d threads)\n\n", t1 - t0, t2 - t1, threads))
cat("Every case, PSNR (dB) on the photon scale:\n")
print(format(all, digits = 4), row.names = FALSE)

cat("\nMean PSNR gains (dB) per peak:\n")
gains <- do.call(rbind, lapply(split(all, list(all$method, all$P)), function(d) data.frame(
  method = d$method[1], P = d$P[1],
  `blind - true` = mean(d$blind - d$true), `blind - today` = mean(d$blind - d$today),
  `est - today` = mean(d$est - d$today), `est - best` = mean(d$est - d$best),
  `true - today` = mean(d$true - d$today), `true - best` = mean(d$true - d$best),
  `est - true` = mean(d$est - d$true), `unbiased - algebraic` = mean(d$true - d$alg),
  check.names = FALSE)))
gains <- gains[order(gains$method, gains$P), ]
print(format(gains, digits = 3), row.names = FALSE)

# The blind default on Gaussian noise: the photographs (512 x 512) at sd 5,
# 10, 25 and 50, three seeds, in memory and as 8-bit files, against the call
# before the photon road. Where the default takes the Gaussian road the two
# are the same call (noise_level(model = "auto") gives the levels), and only
# the cases that take the photon road are denoised.
cat("\nThe blind default on Gaussian noise (512 x 512, omp): the road it takes, and its loss (dB)\n")
gauss <- list()
for (name in c("camera", "astronaut", "brick")) for (sigma in c(5, 10, 25, 50))
  for (seed in 1:3) for (form in c("memory", "png")) {
    clean <- if (name == "astronaut") luminance(astronaut) else get(name) + 0
    set.seed(seed)
    z <- clean + rnorm(length(clean), sd = sigma)
    if (form == "png") z <- matrix(pmin(pmax(round(z), 0), 255), nrow(z))
    auto <- noise_level(z, model = "auto", threads = threads)
    photon <- length(auto) == 2L
    share <- attr(noise_level(z, model = "poisson", threads = threads), "share")
    loss <- if (!photon) 0 else
      psnr(denoise_image(z, noise = "gaussian", progress = FALSE, threads = threads), clean) -
        psnr(denoise_image(z, progress = FALSE, threads = threads), clean)
    gauss[[length(gauss) + 1]] <- data.frame(image = name, sigma = sigma, seed = seed, form = form,
                                             road = if (photon) "photon" else "gaussian",
                                             share = share, loss = loss)
  }
gauss <- do.call(rbind, gauss)
print(format(gauss[gauss$road == "photon" | gauss$share > 0.02, ], digits = 3), row.names = FALSE)
cat(sprintf("  %d cases, %d on the photon road; largest share %.3f; mean loss %.3f dB, largest %.3f dB\n",
            nrow(gauss), sum(gauss$road == "photon"), max(gauss$share), mean(gauss$loss),
            max(gauss$loss)))

# Colour: photon counts of the colour photograph, each channel its own
# counts; the blind default against the Gaussian call and the true road.
cat("\nColour photon counts (astronaut, 256 x 256, omp), PSNR (dB):\n")
for (P in c(20, 100)) {
  y <- P * astronaut[129:384, 129:384, ] / 255
  set.seed(1)
  z <- array(rpois(length(y), y), dim(y)) + rnorm(length(y), sd = 0.5 * P / 255)
  den <- function(...) psnr(denoise_image(z, progress = FALSE, threads = threads, ...), y, peak = P)
  cat(sprintf("  P %4g: default %.2f, Gaussian call %.2f, true road %.2f\n", P, den(),
              den(noise = "gaussian"), den(sigma = c(1, 0.5 * P / 255))))
}

# The threshold on the share: photon noise with read noise raised so that
# the share at the median brightness is 0.05 to 0.5, the photon road with
# the estimated and the true model against the Gaussian road.
cat("\nThe share of the variance on the brightness (256 x 256, omp): photon road - Gaussian road (dB)\n")
for (name in c("flat", "camera", "astronaut")) for (P in c(20, 100))
  for (target in c(0.05, 0.1, 0.15, 0.2, 0.3, 0.5)) {
    y <- P * images(256)[[name]] / 255
    r <- sqrt(median(y) * (1 - target) / target)
    set.seed(1)
    z <- matrix(rpois(length(y), y), 256) + rnorm(length(y), sd = r)
    e <- noise_level(z, model = "poisson", threads = threads)
    den <- function(...) psnr(denoise_image(z, progress = FALSE, threads = threads, ...), y, peak = P)
    g <- den(noise = "gaussian")
    cat(sprintf("  %-9s P %4g share %.2f: estimated %.3f (identified %s), estimated road %+.3f, true road %+.3f, default %s\n",
                name, P, target, attr(e, "share"), attr(e, "identified"),
                den(noise = "poisson") - g, den(sigma = c(1, r)) - g,
                if (length(noise_level(z, model = "auto", threads = threads)) == 2L) "photon" else "gaussian"))
  }

cat("\nThe estimate on the flat-area scene (256 x 256): sd predicted at P / 2, relative error (%)\n")
for (P in peaks) {
  errs <- vapply(1:3, function(seed) {
    case <- photon_noisy(scene_flat(256), P, seed)
    e <- noise_level(case$z, model = "poisson")
    off <- attr(e, "offset")
    pred <- sqrt(e[["gain"]] * P / 2 + e[["read"]]^2 + if (is.null(off)) 0 else off)
    100 * (pred / sqrt(P / 2 + case$model[2]^2) - 1)
  }, 0)
  cat(sprintf("  P %4g: %s\n", P, paste(sprintf("%+.2f", errs), collapse = " ")))
}

cat("\nTimes on the 512 x 512 photograph at P = 100 (median of 7 runs, ms):\n")
z <- photon_noisy(camera + 0, 100)$z
timed <- function(f) median(vapply(1:7, function(i) system.time(f())[["elapsed"]], 0)) * 1000
for (th in unique(c(1L, threads))) {
  g <- timed(function() noise_level(z, threads = th))
  p <- timed(function() noise_level(z, model = "poisson", threads = th))
  cat(sprintf("  %d thread%s: noise_level() %.1f, model = \"poisson\" %.1f (%.2f x); both %.2f x\n",
              th, if (th == 1) "" else "s", g, p, p / g, (g + p) / g))
}

cat("\nThe estimate's limits (256 x 256):\n")
# Gaussian noise: the photographs in memory, and a shaded scene saved as an
# 8-bit file with both ends clipped.
for (name in c("camera", "brick")) for (sigma in c(5, 10, 25)) {
  set.seed(sigma)
  clean <- crop(get(name), 256)
  e <- noise_level(clean + rnorm(256^2, sd = sigma), model = "poisson")
  cat(sprintf("  %s, Gaussian sd %d: gain %.4f, read %.2f, identified %s, share %.3f\n",
              name, sigma, e[["gain"]], e[["read"]], attr(e, "identified"), attr(e, "share")))
}
shaded <- outer(seq(0, 1, length.out = 256), seq(0, 1, length.out = 256),
                function(a, b) 60 + 120 * a + 50 * sin(3 * b))
shaded[1:42, ] <- 255
shaded[224:256, 1:128] <- 0
for (sigma in c(5, 10, 25, 50)) {
  set.seed(sigma)
  saved <- matrix(pmin(pmax(round(shaded + rnorm(256^2, sd = sigma)), 0), 255), 256)
  e <- noise_level(saved, model = "poisson")
  cat(sprintf("  8-bit file, Gaussian sd %d (%.0f %% clipped): gain %.4f, read %.2f, identified %s, share %.3f\n",
              sigma, 100 * mean(saved %in% c(0, 255)), e[["gain"]], e[["read"]],
              attr(e, "identified"), attr(e, "share")))
}
# Saturation: photon counts (P = 100, read noise sd 0.2) clipped at a level.
for (top in c(1.2, 0.9, 0.75)) {
  case <- photon_noisy(scene_flat(256), 100)
  z <- pmin(case$z, top * 100)
  e <- noise_level(z, model = "poisson")
  cat(sprintf("  photon counts clipped at %.2f P (%.1f %% of the pixels): gain %.3f (true 1), identified %s\n",
              top, 100 * mean(z == top * 100), e[["gain"]], attr(e, "identified")))
}
# Gamma-encoded photon noise (gamma 2.2 on 0-255).
for (P in c(20, 100, 1000)) {
  case <- photon_noisy(scene_flat(256), P, 2)
  g <- 255 * (pmax(case$z, 0) / P)^(1 / 2.2)
  e <- noise_level(g, model = "poisson")
  cat(sprintf("  gamma-encoded, P %4g: gain %.3f, read %.2f, identified %s, share %.3f\n",
              P, e[["gain"]], e[["read"]], attr(e, "identified"), attr(e, "share")))
}
