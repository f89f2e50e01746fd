# Peak memory of big calls, run by hand (Linux):
#
#   Rscript bench/memory.R [signals] [image side] [threads]
#
# Each case runs in a fresh child R process. The child loads the package,
# makes the input (filled in place, a block at a time, so that making it
# leaves no transient peak), collects garbage, resets the peak resident size
# of the process (writing 5 to /proc/self/clear_refs) and reads its resident
# size; then it makes the call and reads the peak again (VmHWM). "added" is
# the peak minus the resident size before the call: what the call needs
# above its input. The whole child's peak, as /usr/bin/time -f %M reports
# it, is printed too.
#
# With the environment variable TARVO_BEFORE_LIB set to a library holding
# another build of the package (for example the previous commit installed
# with R CMD INSTALL --library=build/lib-before .), every case also runs
# against it, and the table sets the two side by side. The build measured as
# "after" is the one in TARVO_LIB (default build/lib).
#
# TARVO_CASES, a comma-separated list of case names, runs those cases only.
#
# Defaults: 10^6 signals of length 64 over a 64 x 256 dictionary, a
# 4096 x 4096 image, 4 threads. lasso_masked is measured with the mask given
# (it is part of the input) and, as lasso_masked_na, with its default
# !is.na(X), which the call makes.

options(width = 200)
args <- commandArgs(trailingOnly = TRUE)
signals <- if (length(args) >= 1) as.numeric(args[1]) else 1e6
side <- if (length(args) >= 2) as.integer(args[2]) else 4096L
threads <- if (length(args) >= 3) as.integer(args[3]) else 4L
after_lib <- normalizePath(Sys.getenv("TARVO_LIB", "build/lib"))
before_lib <- Sys.getenv("TARVO_BEFORE_LIB", "")
if (nzchar(before_lib)) before_lib <- normalizePath(before_lib)

# The child's code: setup, then the call, then one line of figures.
child <- function(setup, call) sprintf('
suppressMessages({library(TARVO); library(Matrix)})
status <- function(key) {
  line <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(strsplit(trimws(sub(".*:", "", line)), " +")[[1]][1]) / 1024
}
fill <- function(nr, nc, f) {
  X <- matrix(0, nr, nc)
  for (s in seq(1, nc, by = 65536)) {
    j <- s:min(nc, s + 65535)
    X[, j] <- f(nr * length(j))
  }
  X
}
set.seed(1)
%s
input_mb <- %s
invisible(gc(full = TRUE))
reset <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE },
                  error = function(e) FALSE, warning = function(w) FALSE)
before <- status("VmRSS")
started <- proc.time()[["elapsed"]]
result <- %s
seconds <- proc.time()[["elapsed"]] - started
peak <- status("VmHWM")
out_mb <- as.numeric(object.size(result)) / 2^20
cat(sprintf("FIGURES %%.1f %%.1f %%.1f %%.1f %%.1f %%d\\n", input_mb, out_mb,
            before, peak - before, seconds, reset))
', setup$code, setup$size, call)

K <- 256L
dictionary <- sprintf('D <- matrix(rnorm(64 * %d), 64); D <- sweep(D, 2, sqrt(colSums(D^2)), "/")', K)
signals_setup <- list(
  code = sprintf('%s\nX <- fill(64, %.0f, rnorm)', dictionary, signals),
  size = "as.numeric(object.size(X)) / 2^20")
masked_setup <- list(
  code = sprintf('%s\nX <- fill(64, %.0f, rnorm)\nmask <- matrix(TRUE, 64, %.0f)\nfor (s in seq(1, ncol(mask), by = 65536)) { j <- s:min(ncol(mask), s + 65535); mask[, j] <- runif(64 * length(j)) > 0.1 }',
                 dictionary, signals, signals),
  size = "(as.numeric(object.size(X)) + as.numeric(object.size(mask))) / 2^20")
gaps_setup <- list(
  code = sprintf('%s\nX <- fill(64, %.0f, function(k) ifelse(runif(k) > 0.1, rnorm(k), NA))',
                 dictionary, signals),
  size = "as.numeric(object.size(X)) / 2^20")
image_setup <- list(
  code = sprintf('img <- kronecker(matrix(1, %d, %d), camera)[1:%d, 1:%d]\nfor (j in seq(1, ncol(img), by = 256)) { k <- j:min(ncol(img), j + 255); img[, k] <- img[, k] + rnorm(nrow(img) * length(k), sd = 25) }',
                 ceiling(side / 512), ceiling(side / 512), side, side),
  size = "as.numeric(object.size(img)) / 2^20")

cases <- list(
  omp = list(setup = signals_setup,
             call = sprintf("omp(X, D, L = 10, threads = %d)", threads)),
  lasso = list(setup = signals_setup,
               call = sprintf("lasso(X, D, lambda = 2, max_atoms = 10, threads = %d)", threads)),
  lasso_masked = list(setup = masked_setup,
                      call = sprintf("lasso_masked(X, D, mask, lambda = 2, max_atoms = 10, threads = %d)", threads)),
  lasso_masked_na = list(setup = gaps_setup,
                         call = sprintf("lasso_masked(X, D, lambda = 2, max_atoms = 10, threads = %d)", threads)),
  lasso_weighted = list(setup = signals_setup,
                        call = sprintf("lasso_weighted(X, D, seq(0.5, 2, length.out = %d), lambda = 2, max_atoms = 10, threads = %d)", K, threads)),
  denoise_image = list(setup = image_setup,
                       call = sprintf("denoise_image(img, 25, progress = FALSE, threads = %d)", threads)))

chosen <- Sys.getenv("TARVO_CASES", "")
if (nzchar(chosen)) cases <- cases[strsplit(chosen, ",")[[1]]]

run_child <- function(lib, case) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(child(case$setup, case$call), script)
  timing <- tempfile()
  on.exit(unlink(timing), add = TRUE)
  out <- system2("/usr/bin/time", c("-f", "%M", "-o", timing,
                                    file.path(R.home("bin"), "Rscript"), script),
                 stdout = TRUE, stderr = TRUE,
                 env = c(paste0("R_LIBS=", lib), "OMP_NUM_THREADS=4",
                         "OPENBLAS_NUM_THREADS=1"))
  line <- grep("^FIGURES", out, value = TRUE)
  if (length(line) != 1L) {
    message(paste(out, collapse = "\n"))
    return(rep(NA_real_, 7))
  }
  figures <- as.numeric(strsplit(line, " ")[[1]][-1])
  child_peak <- as.numeric(tail(readLines(timing), 1)) / 1024
  c(figures, child_peak)
}

libs <- c(after = after_lib)
if (nzchar(before_lib)) libs <- c(before = before_lib, libs)
cat(sprintf("%.0f signals of length 64, dictionary 64 x %d; image %d x %d; %d threads\n",
            signals, K, side, side, threads))
cat("MB: input and result sizes; 'added' = peak of the call above the process with its input made\n\n")
rows <- list()
for (name in names(cases)) {
  for (which in names(libs)) {
    f <- run_child(libs[[which]], cases[[name]])
    rows[[length(rows) + 1L]] <- data.frame(
      call = name, build = which, input_MB = f[1], result_MB = f[2],
      added_MB = f[4], added_per_result = f[4] / f[2], child_peak_MB = f[7],
      seconds = f[5], reset = f[6] == 1)
    print(rows[[length(rows)]], row.names = FALSE, digits = 4)
  }
}
cat("\n")
table <- do.call(rbind, rows)
print(table, row.names = FALSE, digits = 4)
if (!all(table$reset, na.rm = TRUE))
  cat("\nThe peak could not be reset in some children: their 'added' is measured from the setup's own peak.\n")
