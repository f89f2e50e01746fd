# Calls every registered routine once on valid input and once on bad input
# under gctorture(TRUE), where R collects garbage at every allocation, so that
# an R object the native code forgot to protect is freed at once and the
# damage shows: a crash, an error, or a result that differs from the one
# computed without torture. Run it by hand:
#
#   Rscript tools/gctorture.R [LIB]
#
# with LIB a library holding an installed TARVO; without it the script makes
# a private build under build/gctorture first. Exits with status 1 on any
# difference. Takes a minute or two.
args <- commandArgs(TRUE)
lib <- if (length(args)) normalizePath(args[1]) else {
  self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  root <- normalizePath(file.path(dirname(self), ".."))
  dir <- file.path(root, "build", "gctorture")
  cat("== private build into", file.path(dir, "lib"), "\n")
  if (system2("bash", c(shQuote(file.path(root, "tools", "private-build.sh")),
                        shQuote(dir))) != 0) stop("the private build failed")
  file.path(dir, "lib")
}
library(TARVO, lib.loc = lib)

set.seed(1)
unit <- function(n, K) {
  D <- matrix(rnorm(n * K), n, K)
  sweep(D, 2, sqrt(colSums(D^2)), "/")
}
X <- matrix(rnorm(24), 4, 6)
D <- unit(4, 7)
Q <- crossprod(D)
q <- crossprod(D, X)
B <- matrix(TRUE, 4, 6)
B[2, c(1, 4)] <- FALSE
W <- matrix(runif(42, 0.5, 2), 7, 6)
img <- matrix(rnorm(30), 5, 6)
P <- .Call("_TARVO_imageSplit", img, 2L, 3L, 1L, PACKAGE = "TARVO")
lasso <- function(mode, path) list(path, -1L, c(0.5, 0.2, 0.1)[mode + 1], 0,
                                   mode, FALSE, FALSE, 1L, -1L, TRUE, FALSE)

# Each routine with a valid call (the path and the sparse lists are where the
# bindings allocate most) and a bad one (an error raised after the arguments
# were converted, where objects must still be released).
calls <- list(
  swig_omp = list(list(X, D, TRUE, TRUE, 3L, FALSE, 0, FALSE, 0, 1L),
                  list(X, D[-1, ], TRUE, TRUE, 3L, FALSE, 0, FALSE, 0, 1L)),
  swig_lassoD = list(c(list(X, D), lasso(2L, TRUE)),
                     c(list(X, D), replace(lasso(2L, TRUE), 3, NaN))),
  swig_lassoQq = list(c(list(X, Q, q), lasso(0L, TRUE)),
                      c(list(X, Q, q[, -1]), lasso(0L, TRUE))),
  swig_lassoMask = list(list(X, D, B, -1L, 0.1, 0, 2L, FALSE, 1L, TRUE),
                        list(X, D, B[, -1], -1L, 0.1, 0, 2L, FALSE, 1L, TRUE)),
  swig_lassoWeighted = list(list(X, D, W, -1L, 0.2, 1L, FALSE, 1L, TRUE),
                            list(X, D, -W, -1L, 0.2, 1L, FALSE, 1L, TRUE)),
  `_TARVO_D2optim_mat` = list(list(X, 0.5, 3.7, 1), list(X, "0.5", 3.7, 1)),
  `_TARVO_ptarvo` = list(list(X, 3.7, 0.5), list(as.vector(X), 3.7, 0.5)),
  `_TARVO_imageSplit` = list(list(img, 2L, 3L, 1L), list(img, 6L, 3L, 1L)),
  `_TARVO_imageReCon` = list(list(P, 5L, 6L, 2L, 3L, 1L),
                             list(P[, -1], 5L, 6L, 2L, 3L, 1L)),
  `_TARVO_denoiseBand` = list(list(img, D, Q, 2L, 2L, 1L, c(1L, 1L, 4L, 5L), 0.01, 1L),
                              list(img, D, Q[-1, ], 2L, 2L, 1L, c(1L, 1L, 4L, 5L), 0.01, 1L)))
codes <- omp(X, D, L = 2)
calls$`_TARVO_ksvdUpdate` <- list(
  list(X, D, codes@p, codes@i, codes@x, integer(7), 2L, 0.95, 2L, 1L),
  list(X, D[-1, ], codes@p, codes@i, codes@x, integer(7), 2L, 0.95, 2L, 1L))
calls$`_TARVO_onlineUpdate` <- list(
  list(X, D, diag(7), D, codes@p, codes@i, codes@x, 0.5, integer(7), 5:0),
  list(X, D, diag(7), D, codes@p, codes@i, codes@x, 0.5, integer(7), 6:1))
sp <- .Call("swig_omp", X, D, FALSE, TRUE, 3L, FALSE, 0, FALSE, 0, 1L,
            PACKAGE = "TARVO")[[1]]
calls$`_TARVO_scanValues` <- list(list(X, NULL), list(X, B[, -1]))
calls$`_TARVO_packCodes` <- list(list(sp, 6L, NULL), list(sp[-1], 6L, NULL))
calls$`_TARVO_lassoMaskObserved` <- list(
  list(replace(X, 3, NA), D, -1L, 0.1, 0, 2L, FALSE, 1L, TRUE),
  list(X, D[-1, ], -1L, 0.1, 0, 2L, FALSE, 1L, TRUE))
# The wrapper of each solver binding takes the same arguments.
for (name in grep("^swig_", names(calls), value = TRUE))
  calls[[paste0("_TARVO_", name)]] <- calls[[name]]
stopifnot(length(calls) == 20,
          setequal(names(calls), names(getDLLRegisteredRoutines("TARVO")$.Call)))

run <- function(name, args)
  tryCatch(do.call(.Call, c(list(name), args, PACKAGE = "TARVO")),
           error = function(e) structure(conditionMessage(e), class = "failure"))

expected <- lapply(names(calls), function(name) lapply(calls[[name]], run, name = name))
bad_is_error <- vapply(expected, function(e) inherits(e[[2]], "failure"), NA)
if (!all(bad_is_error)) stop("a bad call does not fail: ",
                             paste(names(calls)[!bad_is_error], collapse = ", "))

problems <- 0
start <- Sys.time()
for (i in seq_along(calls)) {
  name <- names(calls)[i]
  gctorture(TRUE)
  got <- lapply(calls[[name]], run, name = name)
  gctorture(FALSE)
  for (k in 1:2) {
    same <- identical(got[[k]], expected[[i]][[k]])
    problems <- problems + !same
    cat(sprintf("%-28s %-5s %s\n", name, c("valid", "bad")[k],
                if (same) "same as without torture" else "DIFFERS"))
    if (!same) {
      cat("  without torture:\n")
      utils::str(expected[[i]][[k]], max.level = 2)
      cat("  under torture:\n")
      utils::str(got[[k]], max.level = 2)
    }
  }
}
cat(sprintf("gctorture: %d routines, %d calls, %d differences, %.0f s\n",
            length(calls), 2 * length(calls), problems,
            as.numeric(difftime(Sys.time(), start, units = "secs"))))
quit(status = if (problems > 0) 1 else 0)
