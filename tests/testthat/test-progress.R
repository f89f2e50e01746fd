# Every long call reports its progress one way: through progressr's
# handlers (here a recorder set with handlers(), as a user would set a bar,
# and no with_progress() around the call, as in a script), with a label
# naming the stage, as many steps signalled as declared, and the same
# result as without progress.

test_that("without progressr a labelled text bar runs to its end", {
  has <- get("has_progressr", asNamespace("TARVO"))
  assignInNamespace("has_progressr", function() FALSE, "TARVO")
  on.exit(assignInNamespace("has_progressr", has, "TARVO"))
  set.seed(63)
  X <- matrix(rnorm(16 * 40), 16)
  D <- dct_dictionary(4, 16)
  cases <- list(
    list(call = function(p) learn_dictionary(X, atoms = 16, L = 2, init = D,
                                             iterations = 3, progress = p),
         label = "learning the dictionary"),
    list(call = function(p) omp(X, D, L = 2, progress = p), label = "coding the signals"))
  for (case in cases) {
    set.seed(1)
    quiet <- case$call(FALSE)
    set.seed(1)
    shown <- NULL
    out <- capture.output(shown <- case$call(TRUE), type = "message")
    expect_identical(shown, quiet, label = case$label)
    expect_identical(out[1], case$label)
    expect_match(out[length(out)], "100%", fixed = TRUE)
  }
})

skip_if_not_installed("progressr")

# Runs expr with a handler that records every progress signal, and returns
# the value and one row per bar: its label (what every message begins
# with), the distinct messages of its steps in order, the steps declared and
# the steps signalled.
with_recorder <- function(expr) {
  events <- list()
  note <- function(type) function(config, state, progression, ...) {
    events[[length(events) + 1L]] <<- list(type = type, steps = config$max_steps,
                                          step = state$step,
                                          message = paste(progression$message, collapse = ""))
  }
  recorder <- progressr::make_progression_handler(
    "recorder", list(initiate = note("initiate"), update = note("update"),
                     finish = note("finish")), enable = TRUE, intrusiveness = 0)
  old <- options(progressr.handlers = list(recorder))
  on.exit(options(old))
  value <- force(expr)
  bars <- list()
  for (e in events) {
    if (e$type == "initiate")
      bars[[length(bars) + 1L]] <- list(label = character(0), messages = character(0),
                                        declared = e$steps, signalled = 0)
    if (e$type == "update") {
      k <- length(bars)
      bars[[k]]$signalled <- e$step
      bars[[k]]$messages <- union(bars[[k]]$messages, e$message)
      bars[[k]]$label <- unique(c(bars[[k]]$label, sub("[:,].*$", "", e$message)))
    }
  }
  list(value = value, bars = bars)
}

test_that("every long call is one bar that declares the steps it signals, labelled, with an unchanged result", {
  set.seed(61)
  clean <- camera[101:164, 201:264] + 0
  noisy <- clean + rnorm(length(clean), sd = 20)
  holed <- replace(clean, sample(length(clean), 1500), NA)
  colour <- astronaut[101:140, 201:240, ] + rnorm(40 * 40 * 3, sd = 20)
  X <- image_patches(noisy, 6, 3)
  X <- X - rep(colMeans(X), each = nrow(X))
  D <- dct_dictionary(6, 36)
  in_channels <- function(stages)
    as.vector(t(outer(1:3, stages, function(k, s) sprintf("denoising: %s, channel %d of 3", s, k))))
  first <- "first stage, group coding"
  second <- "second stage, Wiener filter"
  cases <- list(
    list(call = function(p) denoise_image(noisy, 20, progress = p),
         label = "denoising", messages = "denoising: OMP on the patches"),
    list(call = function(p) denoise_image(noisy, 20, method = "scad", step = 4, progress = p),
         label = "denoising", messages = "denoising: SCAD on the patches"),
    list(call = function(p) denoise_image(noisy, 20, dictionary = "learn", step = 2,
                                          progress = p),
         label = "denoising",
         messages = c("denoising: learning the dictionary", "denoising: OMP on the patches")),
    list(call = function(p) denoise_image(noisy, 20, method = "nonlocal",
                                          dictionary = dct_dictionary(8, 64), progress = p),
         label = "denoising", messages = paste0("denoising: ", c(first, second))),
    # colour: the stages of each channel in the same bar
    list(call = function(p) denoise_image(colour, 20, step = 2, progress = p),
         label = "denoising", messages = in_channels("OMP on the patches")),
    list(call = function(p) denoise_image(colour, 20, dictionary = "learn", step = 4,
                                          progress = p),
         label = "denoising",
         messages = in_channels(c("learning the dictionary", "OMP on the patches"))),
    list(call = function(p) denoise_image(colour, 20, method = "nonlocal", progress = p),
         label = "denoising",
         # the second stage filters the three channels together
         messages = c(in_channels(c("learning the dictionary", first)),
                      paste0("denoising: ", second))),
    # a grey image stored in colour is denoised once
    list(call = function(p) denoise_image(array(noisy, c(64, 64, 3)), 20, step = 2,
                                          progress = p),
         label = "denoising", messages = "denoising: OMP on the patches"),
    list(call = function(p) learn_image_dictionary(noisy, 20, atoms = 36, size = 6,
                                                   patches = 500, iterations = 4,
                                                   progress = p),
         label = "learning the dictionary", messages = "learning the dictionary"),
    list(call = function(p) learn_dictionary(X, atoms = 36, eps = 36 * 400, init = D,
                                             iterations = 3, progress = p),
         label = "learning the dictionary", messages = "learning the dictionary"),
    list(call = function(p) learn_dictionary(X, atoms = 36, method = "online", lambda = 20,
                                             batch_size = 50, init = D, progress = p),
         label = "learning the dictionary", messages = "learning the dictionary"),
    list(call = function(p) inpaint_image(holed, rounds = 3, progress = p),
         label = "inpainting", messages = "inpainting"),
    # the denoising that follows the fill is a stage of the same bar
    list(call = function(p) inpaint_image(holed, rounds = 3, sigma = 10, progress = p),
         label = "inpainting", messages = c("inpainting", "inpainting: denoising")),
    list(call = function(p) omp(X, D, L = rep(c(2, 5), length.out = ncol(X)), path = TRUE,
                                progress = p),
         label = "coding the signals", messages = "coding the signals: OMP"),
    list(call = function(p) lasso(X, D, lambda = 30, progress = p),
         label = "coding the signals", messages = "coding the signals: lasso"),
    # several levels (a list of codes), and a path with its levels
    list(call = function(p) lasso(X, D, levels = c(60, 30), progress = p),
         label = "coding the signals", messages = "coding the signals: lasso"),
    list(call = function(p) lasso(X, D, lambda = 30, path = TRUE, progress = p),
         label = "coding the signals", messages = "coding the signals: lasso"),
    # fewer signals than the usual 20 groups, and one signal
    list(call = function(p) omp(X[, 1:7], D, eps = 100, progress = p),
         label = "coding the signals", messages = "coding the signals: OMP"),
    list(call = function(p) lasso(X[, 1], D, lambda = 30, path = TRUE, progress = p),
         label = "coding the signals", messages = "coding the signals: lasso"))
  for (case in cases) {
    set.seed(1)
    quiet <- case$call(FALSE)
    set.seed(1)
    shown <- with_recorder(case$call(TRUE))
    label <- case$messages[length(case$messages)]
    expect_identical(shown$value, quiet, label = label)
    expect_length(shown$bars, 1L)
    bar <- shown$bars[[1]]
    expect_identical(bar$label, case$label, label = label)
    expect_identical(bar$messages, case$messages, label = label)
    expect_equal(bar$signalled, bar$declared, label = label)
    expect_true(bar$declared >= 1, label = label)
  }
  # A silent call signals nothing, its stages included.
  expect_length(with_recorder(denoise_image(noisy, 20, dictionary = "learn", step = 4,
                                            progress = FALSE))$bars, 0L)
  # Many signals come in 20 steps; a photograph-sized image in at least 20.
  expect_equal(with_recorder(omp(X, D, L = 3, progress = TRUE))$bars[[1]]$declared, 20)
  big <- camera + rnorm(length(camera), sd = 20)
  expect_gte(with_recorder(denoise_image(big, 20, step = 8, progress = TRUE))$bars[[1]]$declared, 20)
})

test_that("progress = TRUE checks every argument against all the signals, as without it", {
  set.seed(64)
  D <- dct_dictionary(4, 16)
  X <- matrix(rnorm(16 * 100), 16)  # 20 groups of 5 signals
  # Each call fails as it is and with progress = TRUE, with the message
  # given; a value for each of 5 signals is one for each signal of a group.
  bad <- list(
    list(quote(omp(X, D, L = 1:5)), "'L' must hold one value or one per signal (100), not 5"),
    list(quote(omp(X, D, L = 1:3)), "'L' must hold one value or one per signal (100), not 3"),
    list(quote(omp(X, D, eps = rep(1, 5))), "'eps' must hold one value or one per signal (100), not 5"),
    list(quote(omp(X, D, L = 2, lambda = rep(1, 5))), "'lambda' must hold one value or one per signal (100), not 5"),
    list(quote(omp(X, D[-1, ], L = 1:5)), "'D' must have as many rows as 'X' (16), not 15"),
    list(quote(omp(X, D)), "give at least one of 'L', 'eps' and 'lambda'"),
    list(quote(omp(X, D, L = 2, chunks = 0)), "'chunks' must be at least 1, not 0"),
    list(quote(lasso(X, D, lambda = rep(0.1, 5))), "'lambda' must hold one value or one per signal (100), not 5"),
    list(quote(lasso(X, D, lambda = 0.1, max_steps = 1)), "'max_steps' must be at least 2, not 1"),
    list(quote(lasso(X, D, lambda = 0.1, chunks = 0)), "'chunks' must be at least 1, not 0"),
    list(quote(lasso(replace(X, 7, NA), D, lambda = 0.1)), "'X' must not contain NA, NaN or infinite values"))
  expect_bad_calls(unlist(lapply(bad, function(case) lapply(c(FALSE, TRUE), function(p) {
    call <- case[[1]]
    call$progress <- p
    list(call, case[[2]])
  })), recursive = FALSE))
  good <- list(
    quote(omp(X, D, L = rep(1:5, 20))),
    quote(omp(X, D, eps = seq(0.1, 1, length.out = 100), lambda = 0.01)),
    quote(lasso(X, D, lambda = seq(0.05, 0.5, length.out = 100))),
    quote(lasso(X, D, levels = c(high = 0.5, low = 0.05), path = TRUE)))
  for (call in good) {
    quiet <- eval(call)
    call$progress <- TRUE
    shown <- with_recorder(eval(call))
    expect_identical(shown$value, quiet, label = deparse1(call))
    expect_identical(length(shown$bars), 1L, label = deparse1(call))
    expect_equal(shown$bars[[1]]$declared, 20, label = deparse1(call))
  }
  expect_named(shown$value$coef, c("high", "low"))
})

test_that("progress = TRUE on the chunked road shows the parts as steps", {
  skip_if_not_installed("future.apply")
  set.seed(62)
  D <- dct_dictionary(4, 16)
  X <- matrix(rnorm(16 * 60), 16)
  shown <- with_recorder(omp(X, D, L = 3, chunks = 3, progress = TRUE))
  expect_identical(shown$value, omp(X, D, L = 3))
  expect_length(shown$bars, 1L)
  expect_equal(shown$bars[[1]][c("label", "declared", "signalled")],
               list(label = "coding the signals", declared = 3, signalled = 3))
  # The parts of the coding within a learning are no bars of their own.
  set.seed(2)
  noisy <- camera[1:40, 1:40] + rnorm(1600, sd = 20)
  shown <- with_recorder(denoise_image(noisy, 20, dictionary = "learn", step = 4,
                                       chunks = 2, progress = TRUE))
  expect_length(shown$bars, 1L)
  expect_equal(shown$bars[[1]]$signalled, shown$bars[[1]]$declared)
  expect_identical(shown$bars[[1]]$messages,
                   c("denoising: learning the dictionary", "denoising: OMP on the patches"))
  expect_error(omp(X, D, L = 3, progress = NA), "'progress' must be TRUE or FALSE")
})
