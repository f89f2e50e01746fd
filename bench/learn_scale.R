# The training patches learnt from, scaled to the image (run by hand, not by CI):
#   Rscript bench/learn_scale.R BASE_LIB NEW_LIB [jobs] [repeats] [quick]
# BASE_LIB holds TARVO as it was before (40000 patches whatever the image),
# NEW_LIB the version to measure. Every case runs once under each, one after
# the other in fresh R processes with the same seeds (`repeats` times, 1 by
# default, the least times kept): PSNR of the result against the clean
# image, the difference (new - base, dB), the elapsed seconds of the whole
# call and of the learning in it, and the ratios new / base of the elapsed
# and of the CPU seconds (user + system, all threads: steadier than elapsed
# on a loaded machine).
# Cases: the built-in images at their true sigma 10, 25 and 50, with
# method = "nonlocal" and with method = "omp", dictionary = "learn", on 1 and
# 4 threads; 191 x 384 crops of the photograph and of the colour photograph;
# 1024 x 1024 images made by upsampling the photographs (linear
# interpolation, twice along each side) with fresh noise, at sigma 25 on 4
# threads. `jobs` cases run side by side (default 1: the fairest times);
# `quick` keeps one thread count and sigma 25 for the crops.
#
# With --grid, the settings behind the rule on one version:
#   Rscript bench/learn_scale.R --grid LIB
# the grey built-in images at sigma 10, 25, 50 learnt with given patches and
# sweeps (40000 x 20, 40000 x 10, 20000 x 20, 20000 x 10), both methods on
# the same dictionary, PSNR and its difference from 40000 x 20.
args <- commandArgs(trailingOnly = TRUE)

if (length(args) && args[1] == "--grid") {
  library(TARVO, lib.loc = args[2])
  settings <- list(c(40000, 20), c(40000, 10), c(20000, 20), c(20000, 10))
  rows <- list()
  for (image in c("camera", "brick")) for (sigma in c(10, 25, 50)) {
    clean <- get(image, asNamespace("TARVO"))
    set.seed(1)
    noisy <- clean + rnorm(length(clean), sd = sigma)
    for (setting in settings) {
      set.seed(2)
      D <- learn_image_dictionary(noisy, sigma, patches = setting[1],
                                  iterations = setting[2], progress = FALSE)
      for (method in c("nonlocal", "omp")) {
        out <- denoise_image(noisy, sigma, method = method, dictionary = D,
                             progress = FALSE)
        rows[[length(rows) + 1L]] <- data.frame(
          image = image, sigma = sigma, method = method, patches = setting[1],
          sweeps = setting[2], psnr = psnr(out, clean))
      }
    }
  }
  grid <- do.call(rbind, rows)
  first <- grid$patches == 40000 & grid$sweeps == 20
  key <- paste(grid$image, grid$sigma, grid$method)
  grid$diff_dB <- grid$psnr - grid$psnr[first][match(key, key[first])]
  grid$psnr <- round(grid$psnr, 3)
  grid$diff_dB <- round(grid$diff_dB, 3)
  print(grid, row.names = FALSE)
  cat("\nworst difference from 40000 x 20, by setting and method:\n")
  print(stats::aggregate(diff_dB ~ patches + sweeps + method, grid[!first, ], min))
  quit(save = "no")
}

# Worker: Rscript learn_scale.R --worker LIB IMAGE SIGMA METHOD THREADS
if (length(args) && args[1] == "--worker") {
  library(TARVO, lib.loc = args[2])
  image <- args[3]
  sigma <- as.numeric(args[4])
  method <- args[5]
  threads <- as.integer(args[6])
  up <- function(x) {
    twice <- function(v) stats::approx(seq_along(v), v, seq(1, length(v), length.out = 2 * length(v)))$y
    t(apply(apply(x, 2, twice), 1, twice))
  }
  clean <- switch(image,
    camera = camera, brick = brick, astronaut = astronaut + 0,
    camera_191x384 = camera[161:351, 65:448],
    astronaut_191x384 = astronaut[161:351, 65:448, ] + 0,
    camera_1024 = up(camera),
    astronaut_1024 = array(c(up(astronaut[, , 1]), up(astronaut[, , 2]),
                             up(astronaut[, , 3])), c(1024, 1024, 3)))
  set.seed(1)
  noisy <- clean + rnorm(length(clean), sd = sigma)
  # The learning timed inside the call, by the same wrapper in both versions.
  ns <- asNamespace("TARVO")
  learn <- get("learn_image_dictionary", ns)
  spent <- new.env()
  spent$seconds <- c(0, 0)
  clock <- function() {
    t <- proc.time()
    c(t[["elapsed"]], t[["user.self"]] + t[["sys.self"]])
  }
  timed <- learn
  body(timed) <- bquote({
    t0 <- clock()
    on.exit(spent$seconds <- spent$seconds + clock() - t0)
    .(body(learn))
  })
  environment(timed) <- list2env(list(spent = spent, clock = clock), parent = ns)
  unlockBinding("learn_image_dictionary", ns)
  assign("learn_image_dictionary", timed, ns)
  set.seed(2)
  t0 <- clock()
  out <- denoise_image(noisy, sigma, method = method, dictionary = "learn",
                       progress = FALSE, threads = threads)
  seconds <- clock() - t0
  cat(sprintf("%.6f %.3f %.3f %.3f %.3f\n", psnr(out, clean), seconds[1],
              spent$seconds[1], seconds[2], spent$seconds[2]))
  quit(save = "no")
}

if (length(args) < 2L) stop("usage: Rscript bench/learn_scale.R BASE_LIB NEW_LIB [jobs] [repeats] [quick]")
libs <- c(base = args[1], new = args[2])
jobs <- if (length(args) >= 3L) as.integer(args[3]) else 1L
repeats <- if (length(args) >= 4L) as.integer(args[4]) else 1L
quick <- length(args) >= 5L && args[5] == "quick"
self <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))

methods <- c("nonlocal", "omp")
sigmas <- c(10, 25, 50)
cases <- rbind(
  expand.grid(image = c("camera", "brick", "astronaut"), sigma = sigmas,
              method = methods, threads = if (quick) 1L else c(1L, 4L),
              stringsAsFactors = FALSE),
  expand.grid(image = c("camera_191x384", "astronaut_191x384"),
              sigma = if (quick) 25 else sigmas, method = methods, threads = 1L,
              stringsAsFactors = FALSE),
  expand.grid(image = c("camera_1024", "astronaut_1024"), sigma = 25,
              method = methods, threads = 4L, stringsAsFactors = FALSE))

run_case <- function(k) {
  case <- cases[k, ]
  one <- function(lib) {
    line <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(self), "--worker", shQuote(lib), case$image,
                      case$sigma, case$method, case$threads),
                    stdout = TRUE)
    as.numeric(strsplit(utils::tail(line, 1), " ")[[1]])
  }
  b <- n <- rep(Inf, 5)
  for (r in seq_len(repeats)) {
    b <- pmin(b, one(libs[["base"]]))
    n <- pmin(n, one(libs[["new"]]))
  }
  data.frame(image = case$image, sigma = case$sigma, method = case$method,
             threads = case$threads, psnr_base = b[1], psnr_new = n[1],
             diff_dB = n[1] - b[1], s_base = b[2], s_new = n[2],
             learn_base = b[3], learn_new = n[3], ratio = n[2] / b[2],
             cpu_ratio = n[4] / b[4], learn_cpu_ratio = n[5] / b[5])
}
rows <- if (jobs > 1L) parallel::mclapply(seq_len(nrow(cases)), run_case, mc.cores = jobs) else
  lapply(seq_len(nrow(cases)), run_case)
table <- do.call(rbind, rows)
shown <- table
shown[c("psnr_base", "psnr_new")] <- lapply(table[c("psnr_base", "psnr_new")], round, 3)
shown$diff_dB <- round(table$diff_dB, 3)
timing <- c("s_base", "s_new", "learn_base", "learn_new", "ratio", "cpu_ratio",
            "learn_cpu_ratio")
shown[timing] <- lapply(table[timing], round, 2)
options(width = 200)
print(shown, row.names = FALSE)
cat(sprintf("\nworst difference on the built-in images: %.3f dB; on all cases: %.3f dB\n",
            min(table$diff_dB[table$image %in% c("camera", "brick", "astronaut")]),
            min(table$diff_dB)))
