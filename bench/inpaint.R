# inpaint_image() beside the inpainting peers users reach for, run by hand
# (not by CI):
#   Rscript bench/inpaint.R [library where TARVO is installed]
# The built-in photographs camera and astronaut and the brick wall of
# /work/shared/data/brick.png (read with the png package, skipped without
# it), each with 50% and 80% of its pixels missing at random (seeded), under
# bold text written over it (about 12% of the pixels), under thin text (the
# dark pixels of plain type, about 3%) and under thin scratches (curves 1
# and 2 pixels wide); PSNR over the whole image, clipped to 0-255. Peers, on one core, through /usr/bin/python3:
# scikit-image's inpaint_biharmonic (Debian: python3-skimage) and OpenCV's
# inpaint with flag 1 (fast marching) and flag 0 (fluid-flow)
# (python3-opencv); each is skipped where not installed. The baseline of
# the same run is the package's own biharmonic fill (rounds = 0). Times of
# inpaint_image on 1 and on 8 threads, and their ratios to the fill's.
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) library(TARVO, lib.loc = args[1]) else library(TARVO)

python <- "/usr/bin/python3"
peer_script <- file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])),
                         "inpaint_peers.py")
has_module <- function(module)
  file.exists(python) &&
    system2(python, c("-c", shQuote(paste("import", module))), stdout = FALSE,
            stderr = FALSE) == 0
peers <- c(biharmonic = has_module("skimage.restoration"),
           `cv-1` = has_module("cv2"), `cv-0` = has_module("cv2"))

images <- list(camera = camera + 0, astronaut = astronaut + 0)
brick_file <- "/work/shared/data/brick.png"
if (requireNamespace("png", quietly = TRUE) && file.exists(brick_file)) {
  brick <- png::readPNG(brick_file) * 255
  if (length(dim(brick)) == 3L) brick <- brick[, , 1]
  images$brick <- brick
}
set.seed(42)
at_random <- function(share) {
  m <- matrix(FALSE, 512, 512)
  m[sample(512^2, share * 512^2)] <- TRUE
  m
}
# Plain type drawn by R's BMP device and read back: its dark pixels.
thin_text <- function(nr, nc, cex = 1.2, lines = 12, seed = 5) {
  file <- tempfile(fileext = ".bmp")
  on.exit(unlink(file))
  grDevices::bmp(file, width = nc, height = nr, bg = "white")
  graphics::par(mar = c(0, 0, 0, 0))
  graphics::plot.new()
  set.seed(seed)
  words <- c("holiday", "photo", "2019", "summer", "beach", "copyright", "sample", "draft")
  for (y in seq(0.95, 0.05, length.out = lines))
    graphics::text(runif(1, 0, 0.2), y, paste(sample(words, 5, TRUE), collapse = " "),
                   adj = 0, cex = cex)
  grDevices::dev.off()
  TARVO:::read_bmp_dark(file, nr, nc)
}
# Gently bending curves across the image, `width` pixels wide.
scratches <- function(nr, nc, count = 12, width = 1, seed = 7) {
  set.seed(seed)
  m <- matrix(FALSE, nr, nc)
  for (s in seq_len(count)) {
    a <- c(runif(1, 1, nr), runif(1, 1, nc))
    b <- c(runif(1, 1, nr), runif(1, 1, nc))
    t <- seq(0, 1, length.out = 4 * max(nr, nc))
    i <- round(a[1] + t * (b[1] - a[1]) + 3 * sin(t * 7 + s))
    j <- round(a[2] + t * (b[2] - a[2]))
    for (w in seq_len(width) - 1L) {
      ok <- i + w >= 1 & i + w <= nr & j >= 1 & j <= nc
      m[cbind(i[ok] + w, j[ok])] <- TRUE
    }
  }
  m
}
masks <- list(`50%` = at_random(0.5), `80%` = at_random(0.8),
              text = TARVO:::text_mask(512, 512, 0.12, seed = 1),
              thin = thin_text(512, 512), scratch1 = scratches(512, 512, width = 1),
              scratch2 = scratches(512, 512, width = 2))
cat("share of the pixels missing:", sprintf("%s %.1f%%", names(masks), 100 * vapply(masks, mean, 1)), "\n")

clip <- function(x) pmin(pmax(x, 0), 255)
run_peer <- function(method, img, mask) {
  d <- c(dim(img), 1L)[1:3]
  files <- replicate(3, tempfile(fileext = ".bin"))
  on.exit(unlink(files))
  writeBin(as.double(img), files[1], endian = "little")
  writeBin(as.raw(mask), files[2])
  seconds <- as.numeric(system2(python, c(shQuote(peer_script), method, files[1:2],
                                          d, files[3]), stdout = TRUE))
  out <- array(readBin(files[3], "double", prod(d), endian = "little"), dim(img))
  list(psnr = psnr(clip(out), img), seconds = seconds)
}
timed <- function(...) {
  started <- proc.time()[["elapsed"]]
  out <- inpaint_image(..., progress = FALSE)
  list(image = out, seconds = proc.time()[["elapsed"]] - started)
}
# Matrix's methods are loaded and dispatched once before any time is taken.
invisible(inpaint_image(camera[1:64, 1:64] + replace(matrix(0, 64, 64), 1:9, NA),
                        progress = FALSE))

rows <- list()
for (name in names(images)) for (mask_name in names(masks)) {
  img <- images[[name]]
  mask <- masks[[mask_name]]
  fill <- timed(img, mask, rounds = 0)
  one <- timed(img, mask, threads = 1)
  eight <- timed(img, mask, threads = 8)
  stopifnot(identical(one$image, eight$image))
  row <- data.frame(image = name, mask = mask_name,
                    fill = psnr(clip(fill$image), img), fill_s = fill$seconds)
  for (p in names(peers)) {
    r <- if (peers[[p]]) run_peer(p, img, mask) else list(psnr = NA, seconds = NA)
    row[[p]] <- r$psnr
    row[[paste0(p, "_s")]] <- r$seconds
  }
  row$tarvo <- psnr(clip(one$image), img)
  row$kept <- !identical(one$image, fill$image)
  row$t1_s <- one$seconds
  row$t8_s <- eight$seconds
  rows[[length(rows) + 1L]] <- row
  print(row, digits = 4, row.names = FALSE)
}
table <- do.call(rbind, rows)
reference <- if (peers[["biharmonic"]]) table$biharmonic else table$fill
table$gain <- table$tarvo - reference
cat("\nPSNR (dB) and seconds; gain = TARVO over",
    if (peers[["biharmonic"]]) "scikit-image's biharmonic fill" else "the package's biharmonic fill", "\n")
print(table, digits = 4, row.names = FALSE)
cat(sprintf("\ngain: mean %.2f dB, least %.2f dB\n", mean(table$gain), min(table$gain)))
cat("times against the package's own fill of the same run (ratio = time / fill time)",
    if (peers[["biharmonic"]]) "and against scikit-image's biharmonic fill", ":\n")
ratios <- data.frame(image = table$image, mask = table$mask, kept = table$kept,
                     `1 thread` = table$t1_s / table$fill_s,
                     `8 threads` = table$t8_s / table$fill_s, check.names = FALSE)
if (peers[["biharmonic"]]) ratios$`1 thread / skimage` <- table$t1_s / table$biharmonic_s
print(ratios, digits = 3, row.names = FALSE)
cat(sprintf("gain over the package's fill: least %.3f dB\n", min(table$tarvo - table$fill)))
if (any(!table$kept))
  cat(sprintf("where the rounds are not kept: at most %.2f x the fill's time (1 thread)\n",
              max(ratios$`1 thread`[!table$kept])))
if (peers[["biharmonic"]])
  cat(sprintf("over the whole set, 1 thread: %.2f x scikit-image's time (%.1f s against %.1f s)\n",
              sum(table$t1_s) / sum(table$biharmonic_s), sum(table$t1_s), sum(table$biharmonic_s)))
cat(sprintf("BLAS: %s\n", extSoftVersion()[["BLAS"]]))

# The check on small, sparse and rescaled images: PSNR (peak: the range of
# the true image) of the first fill, of the default (the held-out known
# pixels decide how many rounds to keep) and of every round (check =
# FALSE). The default must never lie more than 0.1 dB below the fill.
holed_at <- function(x, share, seed) {
  set.seed(seed)
  replace(x, runif(length(x)) < share, NA)
}
with_known <- function(x, count, seed) {
  set.seed(seed)
  replace(x, -sample(length(x), count), NA)
}
smooth <- outer(1:64, 1:64, function(i, j) 120 + 50 * sin(i / 9) * cos(j / 11))
ramp <- outer(1:64, 1:64, function(i, j) i + 2 * j)
crop <- camera[201:264, 201:264] / 255
outlier <- holed_at(crop, 0.5, 1)
at <- which(!is.na(outlier))[1]
outlier[at] <- 1.01
square <- camera[101:228, 301:428] + 0
checks <- list(
  `astronaut green 64x64, 50%` = list(astronaut[1:64, 1:64, 2] + 0, 745786, 0.5),
  `astronaut green 64x64 (161, 201), 50%` = list(astronaut[161:224, 201:264, 2] + 0, 745786, 0.5),
  `camera crop on 0-0.01, 50%` = list(crop / 100, 1, 0.5),
  `camera crop on 0-1, 50%` = list(crop, 1, 0.5),
  `camera on 0-25.5, 50%` = list(camera / 10, 1, 0.5),
  `camera crop2, 80%` = list(camera[301:364, 101:164] + 0, 5, 0.8),
  `brick crop, 50%` = list(brick[1:96, 1:96] + 0, 6, 0.5),
  `ramp, 90%` = list(ramp, 3, 0.9))
cases <- lapply(checks, function(c) list(truth = c[[1]], holed = holed_at(c[[1]], c[[3]], c[[2]])))
cases$`camera crop on 0-1, one known pixel at 1.01` <- list(truth = replace(crop, at, 1.01),
                                                          holed = outlier)
cases$`smooth 64x64, 999 known` <- list(truth = smooth, holed = with_known(smooth, 999, 2))
cases$`camera 128x128, a 31x31 hole` <- list(truth = square,
                                             holed = replace(square, outer(50:80, 50:80, function(i, j) i + 128 * (j - 1)), NA))
range_psnr <- function(x, truth) 10 * log10(diff(range(truth))^2 / mean((x - truth)^2))
check_rows <- do.call(rbind, lapply(names(cases), function(name) {
  c <- cases[[name]]
  data.frame(case = name,
             fill = range_psnr(inpaint_image(c$holed, rounds = 0, progress = FALSE), c$truth),
             default = range_psnr(inpaint_image(c$holed, progress = FALSE), c$truth),
             every_round = range_psnr(inpaint_image(c$holed, check = FALSE, progress = FALSE), c$truth))
}))
check_rows$gain <- check_rows$default - check_rows$fill
cat("\nthe check (PSNR in dB, peak the true image's range)\n")
print(check_rows, digits = 4, row.names = FALSE)
cat(sprintf("least gain of the default over the fill: %.3f dB (at least -0.1)\n", min(check_rows$gain)))

# 64 x 64 crops of every channel of the photographs, 50% and 80% missing at
# random: the default against the first fill.
chans <- list(camera = camera + 0, red = astronaut[, , 1] + 0, green = astronaut[, , 2] + 0,
              blue = astronaut[, , 3] + 0)
if (!is.null(images$brick)) chans$brick <- images$brick
crops <- expand.grid(img = names(chans), i = c(1, 129, 257, 385), j = c(1, 193, 385),
                     share = c(0.5, 0.8), stringsAsFactors = FALSE)
crops$gain <- vapply(seq_len(nrow(crops)), function(r) {
  x <- chans[[crops$img[r]]][crops$i[r] + 0:63, crops$j[r] + 0:63]
  set.seed(r)
  holed <- replace(x, runif(length(x)) < crops$share[r], NA)
  range_psnr(inpaint_image(holed, progress = FALSE), x) -
    range_psnr(inpaint_image(holed, rounds = 0, progress = FALSE), x)
}, 1)
cat(sprintf("\n%d crops of 64 x 64: gain over the fill, least %.3f dB, mean %.3f dB; %d below -0.1 dB\n",
            nrow(crops), min(crops$gain), mean(crops$gain), sum(crops$gain < -0.1)))

# A 31 x 31 hole in camera (512 x 512) and in an image of four times the
# pixels (1024 x 1024): the median of 5 runs of each.
hole_in <- function(x) replace(x, outer(200:230, 200:230, function(i, j) i + nrow(x) * (j - 1)), NA)
small <- hole_in(camera + 0)
# The same photograph four times over, so that the hole and all around
# it are the same.
large <- hole_in(kronecker(matrix(1, 2, 2), camera + 0))
# Elapsed and processor seconds (user and system): on a busy machine the
# elapsed ones of the larger image suffer most.
median_time <- function(x, ...) {
  seconds <- matrix(0, 5, 2)
  for (i in 1:5) {
    started <- proc.time()
    invisible(inpaint_image(x, ..., progress = FALSE))
    took <- proc.time() - started
    seconds[i, ] <- c(took[["elapsed"]], took[["user.self"]] + took[["sys.self"]])
  }
  apply(seconds, 2, median)
}
hole_times <- rbind(small = median_time(small), large = median_time(large),
                    small_fill = median_time(small, rounds = 0),
                    large_fill = median_time(large, rounds = 0))
for (k in 1:2)
  cat(sprintf("31 x 31 hole, %s seconds: %.3f in 512 x 512, %.3f in 1024 x 1024 (ratio %.2f); fill alone %.3f and %.3f (ratio %.2f)\n",
              c("elapsed", "processor")[k], hole_times[1, k], hole_times[2, k],
              hole_times[2, k] / hole_times[1, k], hole_times[3, k], hole_times[4, k],
              hole_times[4, k] / hole_times[3, k]))
