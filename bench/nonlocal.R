# Grey denoising beside non-local means peers, run by hand (not by CI):
#   Rscript bench/nonlocal.R [library where TARVO is installed] [options]
# Options (all optional):
#   --images=camera,astronaut,brick   which built-in images
#   --sigmas=10,25,50                 noise levels (0-255 scale)
#   --threads=1,8                     thread counts timed for the package
#   --methods=cosine,learn,nonlocal   the package's methods
#   --peers=skimage,opencv            the peers (--peers= for none)
#   --quick                           camera at sigma 25 only
# Every case adds Gaussian noise of the given sigma to the image (astronaut:
# its BT.601 luminance), seeded per case, and prints PSNR (dB, the output
# clipped to 0-255) and seconds for: denoise_image() with the cosine
# dictionary, with dictionary = "learn" (learning included) and with
# method = "nonlocal" (where this build has it), on every thread count
# asked (PSNR from the first; the results must not depend on it), and the
# peers on one core through /usr/bin/python3: scikit-image's
# denoise_nl_means (fast mode, 7 x 7 patches, 23 x 23 search window,
# sigma given, h = 0.6 sigma) and OpenCV's fastNlMeansDenoising (7 x 7,
# 21 x 21, h = 1.0 sigma, on the noisy image clipped and rounded to 8 bits,
# as it requires). The factors of h are the best of 0.6 / 0.8 / 1.0 / 1.2
# for each peer on camera at sigma 25 (scikit-image: 29.07 / 28.63 / 28.03 /
# 27.41 dB, 0.5 gave 29.12; OpenCV: 24.69 / 28.35 / 28.49 / 27.91), and
# near the best at sigma 10 and 50 too.
# A peer whose module is missing is skipped. The last columns give every
# method's PSNR gain over the cosine dictionary of the same case and its
# time ratio to it (first thread count). The whole default run takes a few
# minutes.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[!startsWith(args, "--")]
if (length(lib)) library(TARVO, lib.loc = lib[1]) else library(TARVO)

option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (!length(hit)) return(default)
  value <- sub(paste0("^--", name, "="), "", hit[length(hit)])
  if (!nzchar(value)) character(0) else strsplit(value, ",")[[1]]
}
quick <- "--quick" %in% args
images <- option("images", if (quick) "camera" else c("camera", "astronaut", "brick"))
sigmas <- as.numeric(option("sigmas", if (quick) "25" else c("10", "25", "50")))
threads <- as.integer(option("threads", c("1", "8")))
methods <- option("methods", c("cosine", "learn", "nonlocal"))
peers <- option("peers", c("skimage", "opencv"))
peer_factor <- c(skimage = 0.6, opencv = 1.0)

python <- "/usr/bin/python3"
script_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
peer_script <- file.path(script_dir, "nonlocal_peers.py")
has_module <- function(module)
  file.exists(python) &&
    system2(python, c("-c", shQuote(paste("import", module))), stdout = FALSE,
            stderr = FALSE) == 0
modules <- c(skimage = "skimage.restoration", opencv = "cv2")
peers <- peers[vapply(peers, function(p) has_module(modules[[p]]), TRUE)]

luminance <- function(rgb)
  0.299 * rgb[, , 1] + 0.587 * rgb[, , 2] + 0.114 * rgb[, , 3]
clean_images <- list(camera = camera + 0, astronaut = luminance(astronaut + 0),
                     brick = brick + 0)[images]

clip <- function(x) pmin(pmax(x, 0), 255)
calls <- list(
  cosine = function(noisy, sigma, t)
    denoise_image(noisy, sigma, progress = FALSE, threads = t),
  learn = function(noisy, sigma, t)
    denoise_image(noisy, sigma, dictionary = "learn", progress = FALSE, threads = t),
  nonlocal = function(noisy, sigma, t)
    denoise_image(noisy, sigma, method = "nonlocal", progress = FALSE, threads = t))

# NULL when the method is not in this build (or fails: the message is shown
# once).
run_method <- function(method, noisy, sigma, t) {
  started <- proc.time()[["elapsed"]]
  out <- tryCatch(calls[[method]](noisy, sigma, t), error = function(e) {
    if (!method %in% unavailable) {
      message(sprintf("%s skipped: %s", method, conditionMessage(e)))
      unavailable <<- c(unavailable, method)
    }
    NULL
  })
  if (is.null(out)) return(NULL)
  list(image = out, seconds = proc.time()[["elapsed"]] - started)
}
unavailable <- character(0)

run_peer <- function(peer, noisy, sigma) {
  files <- replicate(2, tempfile(fileext = ".bin"))
  on.exit(unlink(files))
  writeBin(as.double(noisy), files[1], endian = "little")
  seconds <- as.numeric(system2(python, c(shQuote(peer_script), peer, files[1],
                                          dim(noisy), sigma, peer_factor[[peer]],
                                          files[2]), stdout = TRUE))
  out <- matrix(readBin(files[2], "double", length(noisy), endian = "little"),
                nrow(noisy))
  list(image = out, seconds = seconds)
}

# Matrix's methods are loaded and dispatched once before any time is taken.
invisible(denoise_image(camera[1:32, 1:32] + 0, 10, progress = FALSE))

rows <- list()
case <- 0
for (name in names(clean_images)) for (sigma in sigmas) {
  case <- case + 1
  clean <- clean_images[[name]]
  set.seed(1000 + 10 * match(name, c("camera", "astronaut", "brick")) + sigma)
  noisy <- clean + rnorm(length(clean), sd = sigma)
  results <- list()
  for (method in methods) {
    first <- NULL
    for (t in threads) {
      set.seed(7)
      r <- run_method(method, noisy, sigma, t)
      if (is.null(r)) break
      if (is.null(first)) {
        first <- r
        results[[method]] <- list(psnr = psnr(clip(r$image), clean),
                                  seconds = setNames(r$seconds, t))
      } else {
        if (!identical(r$image, first$image))
          message(sprintf("%s on %d threads differs from %d thread(s) on %s at sigma %g",
                          method, t, threads[1], name, sigma))
        results[[method]]$seconds[[as.character(t)]] <- r$seconds
      }
    }
  }
  for (peer in peers) {
    r <- run_peer(peer, noisy, sigma)
    results[[peer]] <- list(psnr = psnr(clip(r$image), clean),
                            seconds = setNames(r$seconds, "1"))
  }
  base <- results$cosine
  for (m in names(results)) {
    r <- results[[m]]
    row <- data.frame(image = name, sigma = sigma, method = m,
                      psnr = round(r$psnr, 2))
    for (t in threads)
      row[[paste0("s_", t, "t")]] <- if (as.character(t) %in% names(r$seconds))
        round(r$seconds[[as.character(t)]], 2) else NA
    if (length(threads) > 1)
      row$speedup <- round(row[[paste0("s_", threads[1], "t")]] /
                             row[[paste0("s_", threads[length(threads)], "t")]], 1)
    row$dB_vs_cosine <- if (is.null(base)) NA else round(r$psnr - base$psnr, 2)
    row$time_vs_cosine <- if (is.null(base)) NA else
      round(r$seconds[[1]] / base$seconds[[1]], 1)
    rows[[length(rows) + 1]] <- row
  }
  cat(sprintf("%s, sigma %g: noisy %.2f dB\n", name, sigma,
              psnr(clip(noisy), clean)))
  print(do.call(rbind, rows[vapply(rows, function(r) r$image == name && r$sigma == sigma, TRUE)]),
        row.names = FALSE)
}

cat("\nAll cases:\n")
table <- do.call(rbind, rows)
print(table, row.names = FALSE)
cat("\nMean PSNR per method over the cases run:\n")
print(round(tapply(table$psnr, table$method, mean), 2))
cat(sprintf("\nthreads timed: %s on a machine with %d cores\n",
            paste(threads, collapse = ", "), parallel::detectCores()))
