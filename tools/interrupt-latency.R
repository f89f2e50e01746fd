# Ctrl-C during long solves, by hand (not CI): each of the five solver
# routines codes 400000 signals; SIGINT arrives 1.5 s in, three times each.
# Prints how long after the signal the call returned and the resident memory
# after each interrupt, then checks that the package still works; last, the
# biharmonic fill of a large hole, interrupted at three moments.
#   Rscript tools/interrupt-latency.R [library where TARVO is installed]
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) library(TARVO, lib.loc = args[1]) else library(TARVO)
set.seed(1); n <- 64L; K <- 256L; M <- 400000L
D <- matrix(rnorm(n*K), n); D <- sweep(D, 2, sqrt(colSums(D^2)), "/"); X <- matrix(rnorm(n*M), n)
W <- matrix(1, K, M); Q <- crossprod(D); q <- crossprod(D, X); B <- matrix(TRUE, n, M); B[1, ] <- FALSE
calls <- list(
 omp = function() .Call("swig_omp", X, D, FALSE, TRUE, 10L, FALSE, 0, FALSE, 0, 1L, PACKAGE="TARVO"),
 lassoD = function() .Call("_TARVO_swig_lassoD", X, D, FALSE, -1L, 0.5, 0, 2L, FALSE, FALSE, 1L, -1L, TRUE, FALSE, PACKAGE="TARVO"),
 lassoQq = function() .Call("swig_lassoQq", X, Q, q, FALSE, -1L, 0.5, 0, 2L, FALSE, TRUE, 1L, -1L, TRUE, TRUE, PACKAGE="TARVO"),
 mask = function() .Call("swig_lassoMask", X, D, B, -1L, 0.5, 0, 2L, FALSE, 1L, TRUE, PACKAGE="TARVO"),
 weighted = function() .Call("_TARVO_swig_lassoWeighted", X, D, W, -1L, 0.5, 2L, FALSE, 2L, TRUE, PACKAGE="TARVO"))
pid <- Sys.getpid()
rss <- function() as.numeric(gsub("[^0-9]", "", grep("^VmRSS", readLines("/proc/self/status"), value = TRUE))) / 1024
invisible(gc()); base <- rss()
for (nm in names(calls)) for (rep in 1:3) {
  system(sprintf("(sleep 1.5; kill -INT %d) &", pid))
  t0 <- Sys.time(); sent <- t0 + 1.5
  out <- tryCatch({ calls[[nm]](); "finished" }, interrupt = function(e) "interrupted")
  lat <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
  invisible(gc())
  cat(sprintf("%-9s %s latency %.3f s  rss %.0f MiB (start %.0f)\n", nm, out, lat, rss(), base))
}
ok <- .Call("swig_omp", X[, 1:10], D, FALSE, TRUE, 3L, FALSE, 0, FALSE, 0, 1L, PACKAGE="TARVO")
cat("usable afterwards:", length(ok[[1]][[2]]) == 30, "\n")

# The biharmonic fill of a large contiguous hole (1024 x 1024 image, 601 x
# 401 pixels missing): conjugate gradients preconditioned by multigrid.
# SIGINT at 0.3, 0.6 and 0.9 s (the fill takes about 1.4 s), then the time
# of the whole fill, not interrupted.
big <- kronecker(camera + 0, matrix(1, 2, 2))
big[201:801, 301:701] <- NA
for (after in c(0.3, 0.6, 0.9)) {
  system(sprintf("(sleep %.1f; kill -INT %d) &", after, pid))
  t0 <- Sys.time(); sent <- t0 + after
  out <- tryCatch({ inpaint_image(big, rounds = 0, progress = FALSE); "finished" },
                  interrupt = function(e) "interrupted")
  lat <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
  invisible(gc())
  cat(sprintf("hole fill %s (SIGINT at %.1f s) latency %.3f s  rss %.0f MiB (start %.0f)\n",
              out, after, lat, rss(), base))
}
t0 <- Sys.time()
invisible(inpaint_image(big, rounds = 0, progress = FALSE))
cat(sprintf("hole fill, not interrupted: %.2f s\n", as.numeric(difftime(Sys.time(), t0, units = "secs"))))
