# Signals are spread over threads in fixed chunks: every routine must give
# the same bits (coefficients, atom order, path) for any thread count.
# Enough signals for several chunks, and a ragged last one. Tests use at
# most two threads.
set.seed(20261221)
n <- 12L
K <- 30L
M <- 203L
D <- unit_atoms(n, K)
X <- matrix(rnorm(n * M), n, M)
W <- matrix(runif(K * M, 0.5, 2), K, M)
B <- matrix(runif(n * M) > 0.3, n, M)
Q <- crossprod(D)
q <- crossprod(D, X)
# Every 4 x 4 patch of a 30 x 31 image, coded over 36 atoms: 27 x 28 patches.
dimg <- matrix(rnorm(30 * 31, sd = 10), 30)
dD <- unit_atoms(16, 36)
dG <- crossprod(dD)
# Groups of the simultaneous pursuit: 70 groups of interleaved columns (three
# chunks of groups), the last 7 of two columns.
sgroups <- (seq_len(M) - 1L) %% 70L
# The non-local stages on the same image at sigma 10: references every 3
# pixels, 10 x 10 groups (four chunks), in a window of 5 pixels each way.
nguide <- dimg / 10
nfirst <- c(4, 4, 3, 5, 8, 8, 16 * 9.5^2, 6, 6.75, 16 * 11.5^2)
nsecond <- c(4, 4, 3, 5, 16, 1, 0.05, 10)
npilot <- dimg / (1 + abs(dimg) / 20)

thread_cases <- list(
  omp = function(t) call_routine("swig_omp", X, D, TRUE, TRUE, 6L, TRUE, 0.5,
                                 FALSE, 0, t),
  omp_per_signal = function(t) call_routine("_TARVO_swig_omp", X, D, FALSE,
                                            TRUE, rep(1:7, 29), FALSE, 0,
                                            TRUE, rep(c(0, 0.05), length.out = M), t),
  lasso_inverse = function(t) call_routine("swig_lassoD", X, D, TRUE, -1L, 0.3,
                                           0, 2L, FALSE, FALSE, t, -1L, TRUE,
                                           FALSE),
  lasso_factor = function(t) call_routine("_TARVO_swig_lassoD", X, D, TRUE, 8L,
                                          2, 0, 1L, FALSE, TRUE, t, -1L, TRUE,
                                          TRUE),
  lasso_gram = function(t) call_routine("swig_lassoQq", X, Q, q, TRUE, -1L,
                                        1.5, 0, 0L, TRUE, FALSE, t, -1L, TRUE,
                                        FALSE),
  masked = function(t) call_routine("swig_lassoMask", X, D, B, -1L, 0.3, 0, 2L,
                                    FALSE, t, TRUE),
  weighted = function(t) call_routine("_TARVO_swig_lassoWeighted", X, D, W,
                                      -1L, 0.3, 2L, FALSE, t, TRUE),
  denoise = function(t) call_routine("_TARVO_denoiseBand", dimg, dD, dG, 4L,
                                     4L, 1L, c(1L, 1L, 27L, 28L), 100, t),
  somp = function(t) call_routine("_TARVO_somp", X, D, sgroups, 70L, 6L, 0, t),
  somp_per_group = function(t) call_routine("_TARVO_somp", X, D, sgroups, 70L,
                                            rep(1:7, 10),
                                            rep(c(0, 6), 35), t),
  nonlocal = function(t) call_routine("_TARVO_nonlocalBand", dimg, nguide, dD,
                                      dG, nfirst, c(1L, 10L), t),
  wiener = function(t) call_routine("_TARVO_wienerBand", dimg, npilot,
                                    npilot / 10, nguide, nsecond, c(1L, 10L), t)
)

test_that("every solver gives the same bits for 1 and 2 threads", {
  for (name in names(thread_cases)) {
    one <- thread_cases[[name]](1L)
    # Counts below 1 mean one thread.
    expect_identical(thread_cases[[name]](0L), one, label = name)
    expect_identical(thread_cases[[name]](2L), one, label = name)
  }
})

test_that("default_threads() follows the option, the caps and the workers", {
  names <- c("OMP_THREAD_LIMIT", "OMP_NUM_THREADS", "_R_CHECK_LIMIT_CORES_")
  saved <- Sys.getenv(names, unset = NA)
  old <- options(TARVO.threads = NULL, mc.cores = NULL)
  on.exit({
    options(old)
    for (k in names) if (is.na(saved[[k]])) Sys.unsetenv(k) else do.call(Sys.setenv, as.list(saved[k]))
  })
  Sys.unsetenv(names)
  free <- default_threads()
  expect_true(is.integer(free) && free >= 1L)
  cases <- list(
    list(env = c(OMP_NUM_THREADS = "1"), want = 1L),
    list(env = c(OMP_THREAD_LIMIT = "1", OMP_NUM_THREADS = "8"), want = 1L),
    list(env = c(OMP_NUM_THREADS = "3,1"), want = min(free, 3L)),
    list(env = c(OMP_NUM_THREADS = "many"), want = free),
    list(env = c(OMP_NUM_THREADS = "0"), want = free),
    list(env = c("_R_CHECK_LIMIT_CORES_" = "TRUE"), want = min(free, 2L)),
    list(env = c("_R_CHECK_LIMIT_CORES_" = "false"), want = free))
  for (case in cases) {
    do.call(Sys.setenv, as.list(case$env))
    expect_identical(default_threads(), case$want, label = paste(names(case$env), case$env, collapse = " "))
    Sys.unsetenv(names)
  }
  # The option is the user's word, caps or not; a bad one is refused.
  Sys.setenv(OMP_NUM_THREADS = "1")
  options(TARVO.threads = 3)
  expect_identical(default_threads(), 3L)
  options(TARVO.threads = 0)
  expect_error(default_threads(), "'threads' must be at least 1, not 0")
  options(TARVO.threads = NULL)
  Sys.unsetenv(names)
  # Workers: mc.cores = 1 (as future sets it), a forked child.
  options(mc.cores = 1L)
  expect_identical(default_threads(), 1L)
  options(mc.cores = NULL)
  skip_on_os("windows")
  child <- parallel::mccollect(parallel::mcparallel(default_threads()))[[1]]
  expect_identical(child, 1L)
  skip_if_not_installed("future")
  future::plan(future::multisession, workers = 2)
  on.exit(future::plan(future::sequential), add = TRUE)
  expect_identical(future::value(future::future(TARVO::default_threads())), 1L)
})
