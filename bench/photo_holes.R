# Small repairs of a photograph: what a hole costs, run by hand (not by CI):
#   Rscript bench/photo_holes.R [library where TARVO is installed]
# A colour photograph of 500 x 741 pixels (the built-in astronaut resized
# by bilinear interpolation) and the same photograph at twice the side (4x
# the pixels), each with one 31 x 31 hole in the middle. inpaint_image() on
# one thread against scikit-image's inpaint_biharmonic on the same hole
# (through /usr/bin/python3 and bench/inpaint_peers.py, skipped without
# it), measured in the same run; the best of three runs of each. Targets:
# inpaint_image within 10x the peer, the larger image within 2x the
# smaller, and the result, judged on the true image, no more than 0.05 dB
# below the package's own first fill (rounds = 0). A few more holes, text
# and scratches, are reported the same way.
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) library(TARVO, lib.loc = args[1]) else library(TARVO)

python <- "/usr/bin/python3"
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1]))
peer_script <- file.path(here, "inpaint_peers.py")
has_peer <- file.exists(python) &&
  system2(python, c("-c", shQuote("import skimage.restoration")), stdout = FALSE,
          stderr = FALSE) == 0

# Bilinear resampling of every channel to nr x nc.
resize <- function(img, nr, nc) {
  d <- dim(img)
  at <- function(n, to) {
    x <- (seq_len(to) - 0.5) * n / to + 0.5
    x <- pmin(pmax(x, 1), n)
    lo <- pmin(floor(x), n - 1L)
    list(lo = lo, w = x - lo)
  }
  r <- at(d[1], nr)
  c <- at(d[2], nc)
  out <- array(0, c(nr, nc, d[3]))
  for (k in seq_len(d[3])) {
    ch <- img[, , k] + 0
    down <- ch[r$lo, ] * (1 - r$w) + ch[r$lo + 1L, ] * r$w
    out[, , k] <- down[, c$lo] * rep(1 - c$w, each = nr) + down[, c$lo + 1L] * rep(c$w, each = nr)
  }
  out
}

run_peer <- function(img, mask) {
  d <- dim(img)
  files <- replicate(3, tempfile(fileext = ".bin"))
  on.exit(unlink(files))
  writeBin(as.double(img), files[1], endian = "little")
  writeBin(as.raw(mask), files[2])
  seconds <- as.numeric(system2(python, c(shQuote(peer_script), "biharmonic", files[1:2],
                                          d, files[3]), stdout = TRUE))
  list(seconds = seconds, image = array(readBin(files[3], "double", prod(d),
                                                  endian = "little"), d))
}
best_of <- function(times, f) {
  runs <- lapply(seq_len(times), function(i) {
    started <- proc.time()[["elapsed"]]
    out <- f()
    list(out = out, seconds = proc.time()[["elapsed"]] - started)
  })
  list(out = runs[[1]]$out, seconds = min(vapply(runs, `[[`, 1, "seconds")))
}
# PSNR over the missing pixels, peak 255.
hole_psnr <- function(x, truth, mask) {
  m <- array(mask, dim(truth))
  10 * log10(255^2 / mean((x[m] - truth[m])^2))
}

small <- resize(astronaut, 500, 741)
large <- resize(astronaut, 1000, 1482)
square <- function(d, side = 31L) {
  m <- matrix(FALSE, d[1], d[2])
  top <- d[1] %/% 2 - side %/% 2
  left <- d[2] %/% 2 - side %/% 2
  m[top + seq_len(side), left + seq_len(side)] <- TRUE
  m
}
# Matrix's methods are loaded and dispatched once before any time is taken.
invisible(inpaint_image(small[1:64, 1:64, ], square(c(64, 64), 9), progress = FALSE))

rows <- list()
report <- function(name, img, mask) {
  fill <- best_of(3, function() inpaint_image(img, mask, rounds = 0, threads = 1,
                                              progress = FALSE))
  full <- best_of(3, function() inpaint_image(img, mask, threads = 1, progress = FALSE))
  peer <- if (has_peer) {
    p <- lapply(1:3, function(i) run_peer(img, mask))
    list(seconds = min(vapply(p, `[[`, 1, "seconds")), image = p[[1]]$image)
  } else list(seconds = NA, image = NULL)
  row <- data.frame(case = name, pixels = sprintf("%d x %d", nrow(img), ncol(img)),
                    missing = sum(mask), fill_s = fill$seconds, tarvo_s = full$seconds,
                    skimage_s = peer$seconds, ratio = full$seconds / peer$seconds,
                    fill_db = hole_psnr(fill$out, img, mask),
                    tarvo_db = hole_psnr(full$out, img, mask),
                    skimage_db = if (is.null(peer$image)) NA else hole_psnr(peer$image, img, mask))
  row$gain_db <- row$tarvo_db - row$fill_db
  rows[[length(rows) + 1L]] <<- row
  print(row, digits = 4, row.names = FALSE)
}
report("31x31 hole", small, square(dim(small)))
report("31x31 hole, 4x pixels", large, square(dim(large)))
text <- TARVO:::text_mask(500, 741, 0.05, seed = 2)
report("text, 5% of the pixels", small, text)
scratch <- matrix(FALSE, 500, 741)
for (j in 1:741) scratch[round(100 + 0.4 * j) + 0:2, j] <- TRUE
report("a scratch 3 pixels wide", small, scratch)
table <- do.call(rbind, rows)
cat("\nseconds on one thread (best of 3); PSNR (dB) over the missing pixels\n")
print(table, digits = 4, row.names = FALSE)
cat(sprintf("\n31x31 hole: inpaint_image / inpaint_biharmonic = %.2f (target <= 10)\n",
            table$ratio[1]))
cat(sprintf("4x the pixels / 1x: %.2f (target <= 2)\n", table$tarvo_s[2] / table$tarvo_s[1]))
cat(sprintf("least gain over the first fill: %.3f dB (target >= -0.05)\n", min(table$gain_db)))

# Ctrl-C during the first fill of a large photograph with half its pixels
# missing at random (2048 x 2048, grey): a child R process starts the fill,
# reports when it has started, and is sent SIGINT 2, 5 and 8 seconds later
# (one child each, inside the solve); it reports when R's interrupt reached
# it. The times between are printed, and that of the fill alone.
interrupt_child <- function(lib, ready, done) {
  library(TARVO, lib.loc = lib)
  set.seed(1)
  x <- matrix(TARVO::camera + 0, 2048, 2048)
  holed <- replace(x, runif(length(x)) < 0.5, NA)
  invisible(inpaint_image(holed[1:64, 1:64], rounds = 0, progress = FALSE))
  writeLines("started", ready)
  started <- Sys.time()
  out <- tryCatch({
    inpaint_image(holed, rounds = 0, progress = FALSE)
    "finished"
  }, interrupt = function(e) "interrupted")
  writeLines(c(out, format(as.numeric(Sys.time()), digits = 17),
               format(as.numeric(difftime(Sys.time(), started, units = "secs")))), done)
}
if (.Platform$OS.type == "unix") {
  lib <- dirname(system.file(package = "TARVO"))
  script <- tempfile(fileext = ".R")
  writeLines(c(paste("child <-", paste(deparse(interrupt_child), collapse = "\n")),
               "args <- commandArgs(trailingOnly = TRUE)",
               "child(args[1], args[2], args[3])"), script)
  run_child <- function(interrupt = NA) {
    ready <- tempfile()
    done <- tempfile()
    pidfile <- tempfile()
    system(sprintf("%s %s %s %s %s > /dev/null 2>&1 & echo $! > %s",
                   shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script),
                   shQuote(lib), shQuote(ready), shQuote(done), shQuote(pidfile)))
    pid <- as.integer(readLines(pidfile))
    deadline <- Sys.time() + 120
    while (!file.exists(ready) && Sys.time() < deadline) Sys.sleep(0.02)
    sent <- NA
    if (!is.na(interrupt)) {
      Sys.sleep(interrupt)
      sent <- as.numeric(Sys.time())
      tools::pskill(pid, tools::SIGINT)
    }
    while ((!file.exists(done) || length(readLines(done, warn = FALSE)) < 3L) &&
           Sys.time() < deadline + 120)
      Sys.sleep(0.02)
    lines <- readLines(done)
    tools::pskill(pid, tools::SIGKILL)
    list(outcome = lines[1], latency = as.numeric(lines[2]) - sent,
         seconds = as.numeric(lines[3]))
  }
  whole <- run_child()
  cat(sprintf("\nfirst fill of 2048 x 2048, half missing: %.2f s\n", whole$seconds))
  for (after in c(2, 5, 8)) if (after < whole$seconds) {
    stopped <- run_child(after)
    cat(sprintf("Ctrl-C after %g s: %s, taking effect after %.3f s (target < 1)\n",
                after, stopped$outcome, stopped$latency))
  }
}
