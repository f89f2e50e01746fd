# The default build beside one compiled for this processor, run by hand
# (not by CI):
#   Rscript bench/isa.R [package source, default .] [library of the default build, default build/lib]
# The default build is the one R makes (-O2, no processor flags), its hot
# kernels chosen at load for the processor. The script installs the same
# source a second time into a temporary library with -O3 -march=native,
# through a private Makevars file named by R_MAKEVARS_USER (the route of a
# user's ~/.R/Makevars), then times both builds on one thread in
# alternating child processes (best of 5 calls, each child run twice) and
# prints the ratio native / default: above 0.9 for omp() and
# denoise_image() and above 0.8 for the lasso family meets the targets.
args <- commandArgs(trailingOnly = TRUE)
source_dir <- normalizePath(if (length(args) >= 1) args[1] else ".")
default_lib <- normalizePath(if (length(args) >= 2) args[2] else "build/lib")

native_lib <- tempfile("tarvo-native")
dir.create(native_lib)
makevars <- tempfile(fileext = ".mk")
flags <- "-O3 -march=native"
writeLines(sprintf("%s = %s", c("CXXFLAGS", "CXX11FLAGS", "CXX14FLAGS", "CXX17FLAGS"), flags),
           makevars)
# A clean copy of the source, so that no object of an earlier build is
# reused: the package's files, without objects, libraries or build output.
copy <- file.path(tempfile("tarvo-source"), "TARVO")
dir.create(copy, recursive = TRUE)
files <- list.files(source_dir, recursive = TRUE, all.files = FALSE)
files <- files[!grepl("^(build|tests/cpp/build[^/]*|TARVO\\.Rcheck)/|\\.(o|so|dll)$", files)]
for (d in unique(dirname(files))) dir.create(file.path(copy, d), recursive = TRUE, showWarnings = FALSE)
stopifnot(all(file.copy(file.path(source_dir, files), file.path(copy, files))))
cat("installing the source with", flags, "into", native_lib, "\n")
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "INSTALL", "--preclean", "--no-test-load", "-l", native_lib, copy),
                  stdout = file.path(native_lib, "install.log"), stderr = file.path(native_lib, "install.log"),
                  env = c(paste0("R_MAKEVARS_USER=", makevars), "MAKEFLAGS=-j8"))
if (status != 0) stop("the native install failed: see ", file.path(native_lib, "install.log"))
if (!any(grepl("-march=native", readLines(file.path(native_lib, "install.log")), fixed = TRUE)))
  stop("the native install did not compile with ", flags, ": see ", file.path(native_lib, "install.log"))

child <- function(lib) {
  library(TARVO, lib.loc = lib)
  set.seed(1)
  n <- 64L
  K <- 256L
  D <- matrix(rnorm(n * K), n)
  D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
  signals <- function(M) {
    A <- matrix(0, K, M)
    for (i in seq_len(M)) A[sample(K, 20), i] <- rnorm(20)
    D %*% A + 0.1 * matrix(rnorm(n * M), n)
  }
  X <- signals(40000)
  Xl <- X[, 1:8000]
  mask <- matrix(runif(length(Xl)) > 0.2, n)
  W <- matrix(runif(K * ncol(Xl), 0.5, 2), K)
  img <- camera + rnorm(length(camera), sd = 25)
  jobs <- list(
    `omp L = 10, 40000` = function() omp(X, D, L = 10),
    `lasso inverse, 8000` = function() lasso(Xl, D, lambda = 0.5, max_atoms = 10),
    `lasso cholesky, 8000` = function() lasso(Xl, D, lambda = 0.5, max_atoms = 10, solver = "cholesky"),
    `lasso masked, 8000` = function() lasso_masked(Xl, D, mask, lambda = 0.5, max_atoms = 10),
    `lasso weighted, 8000` = function() lasso_weighted(Xl, D, W, lambda = 0.5, max_atoms = 10),
    `denoise_image camera, 25` = function() denoise_image(img, 25, progress = FALSE))
  c(vapply(jobs, function(f) min(replicate(5, system.time(f())[["elapsed"]])), 0),
    path = simd_info()$path)
}

run <- function(lib) {
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  writeLines(c(paste("child <-", paste(deparse(child), collapse = "\n")),
               sprintf("saveRDS(child(%s), %s)", deparse(lib), deparse(out))), script)
  if (system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
              env = "OMP_NUM_THREADS=1") != 0)
    stop("the child for ", lib, " failed")
  readRDS(out)
}

runs <- list(default = list(), native = list())
for (round in 1:2) {
  runs$default[[round]] <- run(default_lib)
  runs$native[[round]] <- run(native_lib)
}
best <- function(rs) apply(sapply(rs, function(r) as.numeric(r[names(r) != "path"])), 1, min)
jobs <- setdiff(names(runs$default[[1]]), "path")
default <- best(runs$default)
native <- best(runs$native)
target <- ifelse(grepl("^lasso", jobs), 0.8, 0.9)
cat(sprintf("nproc %d, load average %s; kernel path: default build %s, native build %s\n",
            parallel::detectCores(), paste(readLines("/proc/loadavg"), collapse = " "),
            runs$default[[1]][["path"]], runs$native[[1]][["path"]]))
print(data.frame(call = jobs, default_s = round(default, 3), native_s = round(native, 3),
                 `native/default` = round(native / default, 3),
                 target = paste(">=", target), met = native / default >= target,
                 check.names = FALSE), row.names = FALSE)
