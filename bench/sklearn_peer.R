# scikit-learn as a black-box peer of one core, for bench/omp.R and
# bench/lasso.R (sourced by them). Runs Debian's /usr/bin/python3 with
# python3-sklearn, OpenBLAS serial preloaded when it is installed (numpy's
# default BLAS here is the reference one) and every thread count at 1, on
# the dictionary D and signals X written to a temporary file. `fit` is
# Python code that reads D (n x K), X (n x M), G = D'D and the parameters
# in `params` and defines run(); the best of `times` calls of run() is
# returned in seconds, NA when the peer is not available.
sklearn_seconds <- function(D, X, fit, params = list(), times = 3L) {
  python <- "/usr/bin/python3"
  if (!file.exists(python) ||
      system2(python, c("-c", shQuote("import sklearn")), stdout = FALSE, stderr = FALSE) != 0)
    return(NA_real_)
  data <- tempfile(fileext = ".bin")
  con <- file(data, "wb")
  writeBin(as.double(c(nrow(D), ncol(D), ncol(X))), con)
  writeBin(as.double(D), con)
  writeBin(as.double(X), con)
  close(con)
  script <- tempfile(fileext = ".py")
  writeLines(c(
    "import sys, time, numpy as np",
    sprintf("raw = np.fromfile(%s, dtype=np.float64)", deparse(data)),
    "n, K, M = (int(v) for v in raw[:3])",
    "D = raw[3:3 + n * K].reshape((K, n)).T.copy()",
    "X = raw[3 + n * K:].reshape((M, n)).T.copy()",
    "G = D.T @ D",
    vapply(names(params), function(p) sprintf("%s = %s", p, format(params[[p]], digits = 17)), ""),
    fit,
    sprintf("best = min((lambda t: (run(), time.perf_counter() - t)[1])(time.perf_counter()) for _ in range(%d))", times),
    "print(best)"), script)
  openblas <- file.path("/usr/lib/x86_64-linux-gnu/openblas-serial",
                        c("libopenblas.so.0", "libblas.so.3", "liblapack.so.3"))
  env <- c("OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1", "MKL_NUM_THREADS=1",
           if (all(file.exists(openblas))) paste0("LD_PRELOAD=", paste(openblas, collapse = ":")))
  out <- system2(python, script, stdout = TRUE, env = env)
  as.numeric(out[length(out)])
}
