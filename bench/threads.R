# Thread scaling of every solver and of the image main job under R's
# reference BLAS and under each of Debian's OpenBLAS builds, run by hand
# (not by CI):
#   Rscript bench/threads.R [library] [baseline=LIBRARY] [quick]
#   Rscript bench/threads.R [library] [baseline=LIBRARY] processes [rounds=N] [jobs=a,b]
# `library` is where TARVO is installed (default: the usual library);
# `baseline=` names a second installation (say of an earlier commit) run
# the same way in the same session, so the figures can be compared.
# Each BLAS runs in its own child R process (the OpenBLAS builds preloaded
# with LD_PRELOAD, libopenblas.so.0 first): the reference BLAS, OpenBLAS
# serial, OpenBLAS pthread as installed (its pool free to start) and
# OpenBLAS pthread with OPENBLAS_NUM_THREADS=1. For 1, 2, 4 and 8 threads
# it prints the best of three times, the speedup over one thread in the
# same child and the rate per core (signals or pixels per second per
# thread), then a summary: OMP (L = 10) at 1 and 8 threads on 80000
# signals of 64 with a 64 x 256 dictionary, the lasso at 8 threads on
# 16000, and their speedups at 8 threads. `quick` runs smaller workloads
# and only the reference BLAS and OpenBLAS pthread as installed.
#
# `processes` compares instead k threads in one process with k
# single-thread R processes side by side, each doing 1/k of the same work
# (k = 2 and 8, or the cores less one on a machine with fewer than 9):
# 200000 signals of 64 over a 64 x 256 dictionary for omp() (L = 10),
# lasso(), lasso_gram(), lasso_masked() and lasso_weighted() (lambda = 2),
# denoise_image() on 2048^2 pixels at sigma 25 (the processes take strips)
# and one inpainting round on 1024^2 pixels with 30 % missing. Every
# process times its own call (best of three, start-up and data not
# counted), the processes start together, and the slowest one is their
# time; the ratio processes / threads is printed (1 means the threads do
# as well as the processes). `rounds=N` repeats every comparison N times
# and prints the median ratio (a shared machine's load comes and goes);
# `jobs=` runs only the workloads named (omp, lasso, lasso_gram,
# lasso_masked, lasso_weighted, denoise, inpaint).
args <- commandArgs(trailingOnly = TRUE)

# One process's share of a side-by-side workload: the columns (or image
# rows) of part `part` of `parts`, timed once every process of the run has
# its data.
worker <- function(lib, job, threads, part, parts, sync) {
  if (nzchar(lib)) library(TARVO, lib.loc = lib) else library(TARVO)
  set.seed(1)
  n <- 64L
  K <- 256L
  D <- matrix(rnorm(n * K), n)
  D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
  # The signals come in blocks of 1000 with a seed each, so every split
  # makes the same data; a part takes whole blocks.
  blocks <- 200L
  mine <- seq.int(floor((part - 1) * blocks / parts) + 1, floor(part * blocks / parts))
  block <- function(b, what) {
    set.seed(b * 10L + what)
    switch(what,
           { A <- matrix(0, K, 1000L)
             for (i in seq_len(1000L)) A[sample(K, 20), i] <- rnorm(20)
             D %*% A + 0.1 * matrix(rnorm(n * 1000L), n) },
           matrix(runif(n * 1000L) > 0.2, n),
           matrix(runif(K * 1000L, 0.5, 2), K))
  }
  take <- function(what) do.call(cbind, lapply(mine, block, what = what))
  image_rows <- function(side) {
    rows <- seq.int(floor((part - 1) * side / parts) + 1, floor(part * side / parts))
    set.seed(5)
    base <- camera[(0:(side - 1)) %% 512 + 1, (0:(side - 1)) %% 512 + 1]
    (base + rnorm(side * side, sd = 25))[rows, , drop = FALSE]
  }
  run <- switch(job,
    omp = { X <- take(1); function() omp(X, D, L = 10, threads = threads) },
    lasso = { X <- take(1); function() lasso(X, D, lambda = 2, threads = threads) },
    lasso_gram = { X <- take(1); Q <- crossprod(D); q <- crossprod(D, X)
                   function() lasso_gram(Q, q, lambda = 2, threads = threads) },
    lasso_masked = { X <- take(1); B <- take(2)
                     function() lasso_masked(X, D, B, lambda = 2, threads = threads) },
    lasso_weighted = { X <- take(1); W <- take(3)
                       function() lasso_weighted(X, D, W, lambda = 2, threads = threads) },
    denoise = { img <- image_rows(2048L)
                function() denoise_image(img, 25, threads = threads, progress = FALSE) },
    inpaint = {
      img <- image_rows(1024L)
      set.seed(7)
      missing <- matrix(runif(1024L * 1024L) < 0.3, 1024L)[
        seq.int(floor((part - 1) * 1024 / parts) + 1, floor(part * 1024 / parts)), ]
      img[missing] <- img[!missing][1]
      Dc <- dct_dictionary(8, 64)
      function() .Call(TARVO:::`_TARVO_inpaintRound`, img, missing, Dc,
                       crossprod(Dc), 8L, 8L, 2L, 64 * (1.15 * 20)^2, threads)
    })
  invisible(run())
  if (nzchar(sync)) {
    file.create(file.path(sync, paste0("ready", part)))
    while (!file.exists(file.path(sync, "go"))) Sys.sleep(0.001)
  }
  min(replicate(3, system.time(run(), gcFirst = FALSE)[["elapsed"]]))
}

if (length(args) && args[1] == "worker") {
  a <- args[-1]
  secs <- worker(a[1], a[2], as.integer(a[3]), as.integer(a[4]), as.integer(a[5]), a[6])
  writeLines(format(secs, digits = 6), a[7])
  quit(save = "no")
}

quick <- "quick" %in% args
base_arg <- grep("^baseline=", args, value = TRUE)
baseline <- if (length(base_arg)) normalizePath(sub("^baseline=", "", base_arg)) else ""
processes <- "processes" %in% args
rounds_arg <- grep("^rounds=", args, value = TRUE)
rounds <- if (length(rounds_arg)) as.integer(sub("^rounds=", "", rounds_arg)) else 1L
jobs_arg <- grep("^jobs=", args, value = TRUE)
rest <- setdiff(args, c("quick", "processes", base_arg, rounds_arg, jobs_arg))
lib <- if (length(rest)) normalizePath(rest[1]) else ""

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
  Xomp <- signals(80000 * scale)
  Xl <- signals(16000 * scale)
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

# k threads in one process, then k processes of one thread started
# together, each on its share; returns both times.
side_by_side <- function(lib, job, k) {
  this <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  rscript <- file.path(R.home("bin"), "Rscript")
  launch <- function(threads, part, parts, sync, out)
    system2(rscript, c("--vanilla", this, "worker", shQuote(lib), job, threads,
                       part, parts, shQuote(sync), out), wait = FALSE)
  one <- tempfile()
  launch(k, 1L, 1L, "", one)
  while (!file.exists(one)) Sys.sleep(0.05)
  Sys.sleep(0.1)
  threads <- as.numeric(readLines(one))
  sync <- tempfile()
  dir.create(sync)
  outs <- file.path(sync, paste0("time", seq_len(k)))
  for (p in seq_len(k)) launch(1L, p, k, sync, outs[p])
  while (length(list.files(sync, "^ready")) < k) Sys.sleep(0.05)
  file.create(file.path(sync, "go"))
  while (!all(file.exists(outs))) Sys.sleep(0.05)
  Sys.sleep(0.1)
  procs <- max(vapply(outs, function(f) as.numeric(readLines(f)), 0))
  unlink(sync, recursive = TRUE)
  c(threads = threads, processes = procs)
}

if (processes) {
  cores <- parallel::detectCores()
  ks <- if (cores >= 9) c(2L, 8L) else unique(pmax(1L, c(2L, cores - 1L)))
  jobs <- c("omp", "lasso", "lasso_gram", "lasso_masked", "lasso_weighted",
            "denoise", "inpaint")
  if (length(jobs_arg)) jobs <- strsplit(sub("^jobs=", "", jobs_arg), ",")[[1]]
  cat(sprintf("nproc %s; load average %s; k = %s\n", cores,
              paste(readLines("/proc/loadavg", warn = FALSE), collapse = " "),
              paste(ks, collapse = ", ")))
  rows <- list()
  for (which in names(libs <- c(this = lib, if (nzchar(baseline)) c(baseline = baseline))))
    for (job in jobs) for (k in ks) {
      t <- vapply(seq_len(rounds), function(r) side_by_side(libs[[which]], job, k),
                  c(threads = 0, processes = 0))
      ratios <- t["processes", ] / t["threads", ]
      rows[[length(rows) + 1L]] <- data.frame(TARVO = which, job = job, k = k,
        threads_s = median(t["threads", ]), processes_s = median(t["processes", ]),
        ratio = median(ratios),
        rounds = paste(format(ratios, digits = 2), collapse = " "))
      print(format(rows[[length(rows)]], digits = 3), row.names = FALSE)
    }
  cat("\n== k threads against k processes (medians over the rounds; ratio = processes / threads; target >= 0.9)\n")
  print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)
  quit(save = "no")
}

libdir <- "/usr/lib/x86_64-linux-gnu"
openblas <- function(build) {
  libs <- file.path(libdir, build, c("libopenblas.so.0", "libblas.so.3", "liblapack.so.3"))
  if (all(file.exists(libs))) paste0("LD_PRELOAD=", paste(libs, collapse = ":"))
}
blases <- list(reference = character(0),
               `openblas-serial` = openblas("openblas-serial"),
               `openblas-pthread` = openblas("openblas-pthread"),
               `openblas-pthread, 1 BLAS thread` =
                 if (length(openblas("openblas-pthread")))
                   c(openblas("openblas-pthread"), "OPENBLAS_NUM_THREADS=1"))
if (quick) blases <- blases[c("reference", "openblas-pthread")]
blases <- blases[c(TRUE, lengths(blases[-1]) > 0)]
libs <- c(this = lib, if (nzchar(baseline)) c(baseline = baseline))

cat(sprintf("nproc %s; load average %s; workloads: OMP 64 x 256, %s signals; lasso %s signals; denoise %s\n",
            parallel::detectCores(), paste(readLines("/proc/loadavg", warn = FALSE), collapse = " "),
            if (quick) 20000 else 80000, if (quick) 4000 else 16000,
            if (quick) "512^2" else "1024^2 and 2048^2"))
summary <- list()
for (name in names(blases)) for (which in names(libs)) {
  script <- tempfile(fileext = ".R")
  out <- tempfile(fileext = ".rds")
  writeLines(c(paste("child <-", paste(deparse(child), collapse = "\n")),
               sprintf("saveRDS(child(%s, %s), %s)", deparse(libs[[which]]), quick,
                       deparse(out))),
             script)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                    env = blases[[name]])
  if (status != 0) stop("the child for ", name, " (", which, ") failed")
  res <- readRDS(out)
  cat(sprintf("\n== BLAS: %s; TARVO: %s %s\n", name, which, libs[[which]]))
  print(format(res, digits = 3), row.names = FALSE)
  at <- function(job, t, col) res[res$job == job & res$threads == t, col]
  summary[[length(summary) + 1L]] <- data.frame(
    BLAS = name, TARVO = which,
    omp_1 = at("omp L = 10", 1, "seconds"), omp_8 = at("omp L = 10", 8, "seconds"),
    omp_speedup_8 = at("omp L = 10", 8, "speedup"),
    lasso_8 = at("lasso inverse", 8, "seconds"),
    lasso_speedup_8 = at("lasso inverse", 8, "speedup"),
    slowest_speedup_8 = min(res$speedup[res$threads == 8]),
    uptime_load = readLines("/proc/loadavg", warn = FALSE))
}
cat("\n== Summary (seconds; speedups at 8 threads over 1 in the same child)\n")
print(format(do.call(rbind, summary), digits = 3), row.names = FALSE)
