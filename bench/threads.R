# Thread scaling of every solver and of the image main job under R's
# reference BLAS and under each of Debian's OpenBLAS builds, run by hand
# (not by CI):
#   Rscript bench/threads.R [library where TARVO is installed] [quick]
# Each BLAS runs in its own child R process (the OpenBLAS builds preloaded
# with LD_PRELOAD, libopenblas.so.0 first). For 1, 2, 4 and 8 threads it
# prints the best of three times, the speedup over one thread in the same
# child and the rate per core (signals or pixels per second per thread).
# `quick` runs smaller workloads and only the reference BLAS.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) && args[1] != "quick") normalizePath(args[1]) else ""
quick <- "quick" %in% args

child <- function(lib, quick) {
  if (nzchar(lib)) library(TARVO, lib.loc = lib) else library(TARVO)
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
  scale <- if (quick) 0.25 else 1
  Xomp <- signals(40000 * scale)
  Xl <- signals(8000 * scale)
  mask <- matrix(runif(length(Xl)) > 0.2, n)
  W <- matrix(runif(K * ncol(Xl), 0.5, 2), K)
  img <- function(side) {
    base <- camera[(0:(side - 1)) %% 512 + 1, (0:(side - 1)) %% 512 + 1]
    base + rnorm(side * side, sd = 25)
  }
  img1 <- img(if (quick) 512L else 1024L)
  img2 <- if (quick) NULL else img(2048L)
  jobs <- list(
    list("omp L = 10", ncol(Xomp), function(t) omp(Xomp, D, L = 10, threads = t)),
    list("omp eps", ncol(Xomp), function(t) omp(Xomp, D, eps = 0.64, threads = t)),
    list("lasso inverse", ncol(Xl), function(t) lasso(Xl, D, lambda = 0.5, threads = t)),
    list("lasso cholesky", ncol(Xl), function(t) lasso(Xl, D, lambda = 0.5, solver = "cholesky", threads = t)),
    list("lasso masked", ncol(Xl), function(t) lasso_masked(Xl, D, mask, lambda = 0.5, threads = t)),
    list("lasso weighted", ncol(Xl), function(t) lasso_weighted(Xl, D, W, lambda = 0.5, threads = t)),
    list(sprintf("denoise %d^2", nrow(img1)), length(img1),
         function(t) denoise_image(img1, 25, threads = t, progress = FALSE)))
  if (!is.null(img2))
    jobs[[length(jobs) + 1L]] <- list("denoise 2048^2", length(img2),
      function(t) denoise_image(img2, 25, threads = t, progress = FALSE))
  rows <- list()
  for (job in jobs) {
    base <- NA
    for (t in c(1L, 2L, 4L, 8L)) {
      reps <- if (grepl("2048", job[[1]])) 1L else 3L
      secs <- min(replicate(reps, system.time(job[[3]](t))[["elapsed"]]))
      if (t == 1L) base <- secs
      rows[[length(rows) + 1L]] <- data.frame(job = job[[1]], threads = t,
        seconds = secs, speedup = base / secs, per_core = job[[2]] / secs / t)
    }
  }
  do.call(rbind, rows)
}

libdir <- "/usr/lib/x86_64-linux-gnu"
blases <- list(reference = character(0))
if (!quick)
  for (build in c("openblas-serial", "openblas-pthread")) {
    libs <- file.path(libdir, build, c("libopenblas.so.0", "libblas.so.3", "liblapack.so.3"))
    if (all(file.exists(libs))) blases[[build]] <- libs
  }

cat(sprintf("nproc %s; workloads: OMP 64 x 256, %s signals; lasso %s signals; denoise %s\n",
            parallel::detectCores(), if (quick) 10000 else 40000,
            if (quick) 2000 else 8000, if (quick) "512^2" else "1024^2 and 2048^2"))
for (name in names(blases)) {
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  writeLines(c(paste("child <-", paste(deparse(child), collapse = "\n")),
               sprintf("saveRDS(child(%s, %s), %s)", deparse(lib), quick, deparse(out))),
             script)
  env <- if (length(blases[[name]]))
    c(paste0("LD_PRELOAD=", paste(blases[[name]], collapse = ":")), "OPENBLAS_NUM_THREADS=1")
  else character(0)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), env = env)
  if (status != 0) stop("the child for ", name, " failed")
  res <- readRDS(out)
  cat(sprintf("\n== BLAS: %s\n", name))
  print(format(res, digits = 3), row.names = FALSE)
}
