# Ctrl-C during a long solve or learning step: the child R process starts a
# call that would take minutes, reports when it has started, and is sent SIGINT. It must
# come back to R within about a second, through R's own interrupt, and the
# package must still work afterwards.
interrupt_child <- function(lib, routine, ready) {
  library(TARVO, lib.loc = lib)
  set.seed(1)
  n <- 16L
  K <- 32L
  M <- 2000000L
  D <- matrix(rnorm(n * K), n)
  D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
  X <- matrix(rep(rnorm(n * 1000), M / 1000), n)
  solve <- switch(routine,
    omp = function() .Call("swig_omp", X, D, FALSE, TRUE, 8L, FALSE, 0,
                           FALSE, 0, 1L, PACKAGE = "TARVO"),
    lasso = function() .Call("_TARVO_swig_lassoD", X, D, FALSE, -1L, 0.01, 0,
                             2L, FALSE, FALSE, 2L, -1L, TRUE, FALSE,
                             PACKAGE = "TARVO"),
    # One band of every 4 x 4 patch of a 1200 x 1200 image, each coded
    # with all 16 atoms it may take.
    denoise = function() {
      img <- matrix(rnorm(1200 * 1200), 1200)
      A <- matrix(rnorm(16 * 64), 16)
      A <- sweep(A, 2, sqrt(colSums(A^2)), "/")
      .Call("_TARVO_denoiseBand", img, A, crossprod(A), 4L, 4L, 1L,
            c(1L, 1L, 1197L, 1197L), 0, 2L, PACKAGE = "TARVO")
    },
    # A K-SVD sweep of 1000 power steps per atom over 200000 signals, each
    # coded with 8 of the 32 atoms.
    ksvd = function() {
      M <- 200000L
      rows <- rep(0:7 * 4L, M) + rep(seq_len(M) %% 4L, each = 8L)
      .Call("_TARVO_ksvdUpdate", X[, 1:M], D, seq(0L, 8L * M, by = 8L), rows,
            rnorm(8 * M), integer(K), 1000L, 1, 0L, 1L, PACKAGE = "TARVO")
    },
    # One mini-batch over 4000 atoms of 1000 pixels, whose statistics A
    # are dense: each atom's update reads all the others.
    online = function() {
      K <- 4000L
      A <- matrix(1, K, K)
      diag(A) <- 2
      Dn <- matrix(rnorm(1000 * K), 1000)
      .Call("_TARVO_onlineUpdate", matrix(rnorm(1000), 1000), Dn, A,
            matrix(0, 1000, K), c(0L, 0L), integer(0), numeric(0), 1,
            integer(K), 0L, PACKAGE = "TARVO")
    },
    # The simultaneous pursuit of all signals in groups of 8, over 512 atoms
    # and up to 16 of them per group.
    somp = function() {
      A <- matrix(rnorm(n * 512), n)
      A <- sweep(A, 2, sqrt(colSums(A^2)), "/")
      .Call("_TARVO_somp", X, A, (seq_len(M) - 1L) %/% 8L, M %/% 8L, 16L, 0,
            2L, PACKAGE = "TARVO")
    },
    # Both non-local stages on a band of 40 reference columns of every 4 x 4
    # patch of a 1200 x 1200 noisy image, each matched in a window of 100
    # pixels each way.
    nonlocal = function() {
      img <- matrix(rnorm(1200 * 1200), 1200)
      A <- matrix(rnorm(16 * 64), 16)
      A <- sweep(A, 2, sqrt(colSums(A^2)), "/")
      .Call("_TARVO_nonlocalBand", img, img, A, crossprod(A),
            c(4, 4, 1, 100, 8, 8, 16 * 0.95^2, 8, 2.7 / 4, 16 * 1.15^2), c(1L, 40L), 2L,
            PACKAGE = "TARVO")
    },
    wiener = function() {
      img <- matrix(rnorm(1200 * 1200), 1200)
      .Call("_TARVO_wienerBand", img, img, img, img,
            c(4, 4, 1, 100, 32, 1, 0.05, 1), c(1L, 40L), 2L, PACKAGE = "TARVO")
    },
    # One inpainting round over the same image with half its pixels missing.
    inpaint = function() {
      img <- matrix(rnorm(1200 * 1200), 1200)
      A <- matrix(rnorm(16 * 64), 16)
      A <- sweep(A, 2, sqrt(colSums(A^2)), "/")
      .Call("_TARVO_inpaintRound", img, matrix(c(TRUE, FALSE), 1200, 1200),
            A, crossprod(A), 4L, 4L, 1L, 0, 2L, PACKAGE = "TARVO")
    })
  writeLines("started", ready)
  start <- Sys.time()
  out <- tryCatch({
    solve()
    "finished"
  }, interrupt = function(e) "interrupted")
  ok <- .Call("swig_omp", X[, 1:5], D, FALSE, TRUE, 2L, FALSE, 0, FALSE, 0,
              1L, PACKAGE = "TARVO")
  cat(out, length(ok[[1]][[2]]) == 10, "\n")
}

test_that("Ctrl-C stops a long solve and leaves R usable", {
  skip_on_os("windows")
  lib <- dirname(system.file(package = "TARVO"))
  for (routine in c("omp", "lasso", "somp", "denoise", "inpaint", "nonlocal",
                    "wiener", "ksvd", "online")) {
    ready <- tempfile()
    output <- tempfile()
    script <- child_script(interrupt_child, lib, routine, ready)
    rscript <- file.path(R.home("bin"), "Rscript")
    pidfile <- tempfile()
    system(sprintf("%s %s > %s 2>&1 & echo $! > %s", shQuote(rscript),
                   shQuote(script), shQuote(output), shQuote(pidfile)))
    pid <- as.integer(readLines(pidfile))
    deadline <- Sys.time() + 60
    while (!file.exists(ready) && Sys.time() < deadline) Sys.sleep(0.05)
    Sys.sleep(0.5)  # well inside the solve
    tools::pskill(pid, tools::SIGINT)
    sent <- Sys.time()
    while (!any(grepl("TRUE|FALSE", readLines(output, warn = FALSE))) &&
           Sys.time() < sent + 20) Sys.sleep(0.02)
    waited <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
    tools::pskill(pid, tools::SIGKILL)
    lines <- trimws(readLines(output))
    expect_identical(lines[nzchar(lines)], "interrupted TRUE", label = routine)
    expect_lt(waited, 2)
  }
})
