# Colour non-local denoising before and after a change, run by hand (not by
# CI):
#   Rscript bench/nonlocal_colour.R BEFORE_LIB AFTER_LIB [--threads=8] [--quick]
# BEFORE_LIB and AFTER_LIB are libraries holding two builds of TARVO (say
# main installed with R CMD INSTALL --library=... and this branch). Each
# build runs in its own R process, one after the other, on the same noisy
# images: the built-in colour photograph `astronaut` with independent
# Gaussian noise of sigma 10, 25 and 50 on every RGB channel (seeded per
# case), denoised by method = "nonlocal" at the true sigma in the opponent
# and YCbCr spaces (and RGB), the dictionary learnt with the same seed. The
# table gives PSNR (dB, on the result clipped to 0-255), the difference
# after - before and the time ratio after / before; the summary the mean
# and the worst difference at each sigma. --quick: sigma 25 only.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}
threads <- as.integer(option("threads", "8"))
sigmas <- if ("--quick" %in% args) 25 else c(10, 25, 50)
spaces <- c("opponent", "ycbcr", "rgb")

child <- option("child", NULL)
if (!is.null(child)) {
  library(TARVO, lib.loc = child)
  invisible(denoise_image(astronaut[1:40, 1:40, ] + 0, 25, method = "nonlocal",
                          progress = FALSE))
  out <- NULL
  for (sigma in sigmas) {
    clean <- astronaut + 0
    set.seed(4100 + sigma)
    noisy <- clean + array(rnorm(length(clean), sd = sigma), dim(clean))
    for (space in spaces) {
      set.seed(7)
      started <- proc.time()[["elapsed"]]
      fit <- denoise_image(noisy, sigma, method = "nonlocal", colour = space,
                           progress = FALSE, threads = threads)
      seconds <- proc.time()[["elapsed"]] - started
      out <- rbind(out, data.frame(sigma = sigma, space = space,
                                   psnr = psnr(pmin(pmax(fit, 0), 255), clean),
                                   seconds = seconds))
    }
  }
  saveRDS(out, option("out", NULL))
  quit(save = "no")
}

libs <- args[!startsWith(args, "--")]
if (length(libs) != 2) stop("give the libraries of the builds before and after")
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])
run <- function(lib) {
  file <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(shQuote(script), paste0("--child=", lib), paste0("--out=", file),
                      paste0("--threads=", threads), if ("--quick" %in% args) "--quick"))
  if (status != 0) stop("the run with ", lib, " failed")
  readRDS(file)
}
before <- run(libs[1])
after <- run(libs[2])
table <- data.frame(sigma = before$sigma, space = before$space,
                    before = round(before$psnr, 2), after = round(after$psnr, 2),
                    diff = round(after$psnr - before$psnr, 3),
                    s_before = round(before$seconds, 2), s_after = round(after$seconds, 2),
                    time_ratio = round(after$seconds / before$seconds, 2))
cat(sprintf("astronaut 512 x 512 x 3, method = \"nonlocal\", true sigma, %d threads\n", threads))
print(table, row.names = FALSE)
luma <- table[table$space != "rgb", ]
cat("\nopponent and YCbCr, after - before (dB):\n")
print(do.call(rbind, lapply(split(luma, luma$sigma), function(t)
  data.frame(sigma = t$sigma[1], mean = round(mean(t$diff), 3), worst = min(t$diff)))),
  row.names = FALSE)
