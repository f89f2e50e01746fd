#' Solving one job on several processes or machines
#'
#' Every signal is coded independently of the others, so a large job can be
#' cut into parts that run elsewhere. The solvers [omp()], [lasso()],
#' [lasso_gram()], [lasso_masked()] and [lasso_weighted()], [denoise_image()],
#' [learn_dictionary()] and [learn_image_dictionary()] take an argument
#' `chunks`: with `chunks = NULL` (the
#' default) everything runs in the calling R process, on `threads` threads;
#' with a number, the signals (the patches, for `denoise_image()`) are cut
#' into that many parts of consecutive columns, the parts are solved by
#' `future.apply::future_lapply()` under whatever `future::plan()` is set,
#' and the results are bound together in signal order. The codes are the
#' same as those of one process, and R's random-number stream is left as it
#' was (the parts draw no random numbers), so draws after a chunked call, as
#' [learn_dictionary()] and [learn_image_dictionary()] make between their
#' steps, are the same as without `chunks`.
#'
#' The plan decides where the parts run: `plan(sequential)` (the default) in
#' the calling process, `plan(multisession, workers = 4)` in four R
#' processes of this machine, `plan(cluster, workers = c("node1", "node2"))`
#' on other machines (which need TARVO installed), or a batch scheduler
#' through a backend such as future.batchtools. Each part may in turn use
#' `threads` threads where it runs.
#'
#' Each part solved is one step of progress, signalled through the
#' progressr package (when installed) from wherever the part runs: wrap the
#' call in `progressr::with_progress()`, or set
#' `progressr::handlers(global = TRUE)`, to see it with the handlers of
#' `progressr::handlers()`; with `progress = TRUE` the call shows them
#' itself, as [denoise_image()] does.
#'
#' @name scale_out
#' @examples
#' \donttest{
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   set.seed(1)
#'   D <- dct_dictionary(size = 4, atoms = 36)
#'   X <- matrix(rnorm(16 * 200), 16)
#'   old <- future::plan(future::multisession, workers = 2)
#'   parts <- omp(X, D, L = 4, chunks = 2)
#'   future::plan(old)
#'   all.equal(parts, omp(X, D, L = 4))
#' }
#' }
NULL

# The number of parts, checked: NULL means one (no future at all).
as_chunks <- function(chunks, M) {
  if (is.null(chunks)) return(1L)
  chunks <- as_count(chunks, "chunks", lower = 1)
  if (chunks > 1L && !requireNamespace("future.apply", quietly = TRUE))
    fail("'chunks' needs the package future.apply: install.packages(\"future.apply\")")
  max(1L, min(chunks, M))
}

# Consecutive groups of columns 1..M, as even as possible.
column_groups <- function(M, chunks) {
  unname(split(seq_len(M), cut(seq_len(M), chunks, labels = FALSE)))
}

# A per-signal value (one value, or one per signal) for the columns cols.
pick <- function(x, cols) if (length(x) > 1L) x[cols] else x

# Runs fun on each list of arguments under the user's future plan and binds
# the codes in signal order; a path comes from the part holding signal 1.
# The worker function lives in the namespace, so only its arguments travel.
# Each finished part is one step of progress, signalled through progressr
# for the user's handlers (shown inside with_progress() or with global
# handlers, as progressr does for any package).
solve_parts <- function(fun, parts, path) {
  results <- progress_steps(length(parts), NA, function(tick)
    future_parts(parts, run_part, fun = fun, tick = tick), label = "coding the signals")
  coef <- do.call(cbind, lapply(results, function(r) if (isS4(r)) r else r$coef))
  if (!path) return(coef)
  list(coef = coef, path = results[[1]]$path)
}

# future_lapply() under the user's plan, leaving the caller's random stream
# exactly as it was: the parts draw no random numbers, so no seeds are asked
# for, and .Random.seed is restored (or removed, if there was none) in case
# the plan or future itself draws any. Draws made after a call with `chunks`
# are then those made after the same call without it.
future_parts <- function(X, FUN, ...) {
  keep_random_stream(future.apply::future_lapply(X, FUN, ..., future.seed = NULL))
}

run_part <- function(args, fun, tick) {
  out <- do.call(fun, args)
  tick()
  out
}

# Runs body(tick), tick() marking one of `steps` steps done, from this
# process or from a future. show = FALSE: tick does nothing. show = NA: the
# steps are signalled through progressr (when installed) and the user's
# handlers decide what is shown. show = TRUE: the same, and when the user
# has set up no progress context (no with_progress() around the call, no
# global handlers), one is opened here with the user's handlers(), so a bar
# is shown in an interactive session and under Rscript alike; without
# progressr, a text bar (its ticks from futures are lost). `label` names the
# bar: it is the title above the text bar (progressr's default one, or the
# plain one), and begins the message of every step; by default the name of
# the calling function. `stage`, when given, follows it in the messages.
# Bars and titles go to stderr, as progressr's do.
#
# A call is one bar, whatever it calls: a call made while a bar of this
# process is open (a stage) opens none, and its ticks go to that bar with
# the stage's label and the channel (progress_channel()) in their message.
# With `stages = TRUE` the bar's `steps` are those of the stages it calls
# directly, each of whose ticks is one of them (body's own tick does
# nothing); otherwise, and for the stages of stages, their ticks only
# change the message. A bar that is not shown (show = FALSE, or NA with no
# one listening) makes its stages silent too.
progress_steps <- function(steps, show, body, label = NULL, stages = FALSE,
                           stage = NULL) {
  if (!is.null(progress_state$bar))
    return(progress_stage(progress_state$bar, steps, show, body, label))
  if (is.null(label)) label <- paste0(deparse(sys.call(-1L)[[1L]])[1], "()")
  run_bar <- function(make) {
    progress_state$bar <- list(label = label, make = make, stages = stages)
    progress_state$depth <- 0L
    on.exit({
      progress_state$bar <- NULL
      progress_state$stage <- NULL
    })
    body(if (stages) silent_tick else make(progress_message(label, stage), 1))
  }
  if (isFALSE(show) || steps < 1L) return(run_bar(function(message, amount) silent_tick))
  if (!has_progressr()) {
    if (is.na(show)) return(run_bar(function(message, amount) silent_tick))
    cat(label, "\n", sep = "", file = stderr())
    bar <- utils::txtProgressBar(min = 0, max = steps, style = 3, file = stderr())
    on.exit(close(bar))
    done <- 0
    return(run_bar(function(message, amount) {
      force(amount)
      function() {
        done <<- done + amount
        utils::setTxtProgressBar(bar, done)
      }
    }))
  }
  run <- function() {
    p <- progressr::progressor(steps = steps, label = label)
    run_bar(function(message, amount) make_tick(p, message, amount))
  }
  if (is.na(show) || in_progress_context()) return(run())
  # progressr's default bar shows no messages: the label goes above it.
  if (length(getOption("progressr.handlers")) == 0L)
    cat(label, "\n", sep = "", file = stderr())
  progressr::with_progress(run(), enable = TRUE)
}

# The bar open in this process (NULL when none), the depth of the stages
# open in it, the label of the outermost of them and the channel being
# worked on.
progress_state <- new.env(parent = emptyenv())

silent_tick <- function() invisible(NULL)

# progress_steps() for a stage of the open bar.
progress_stage <- function(bar, steps, show, body, label) {
  depth <- progress_state$depth
  progress_state$depth <- depth + 1L
  on.exit(progress_state$depth <- depth)
  if (isFALSE(show) || steps < 1L) return(body(silent_tick))
  if (depth == 0L) {
    progress_state$stage <- label
    on.exit(progress_state$stage <- NULL, add = TRUE)
  }
  message <- progress_message(bar$label, progress_state$stage, progress_state$channel)
  body(bar$make(message, if (bar$stages && depth == 0L) 1 else 0))
}

# A step's message: the bar's label, then the stage and the channel when
# there are any ("denoising: learning the dictionary, channel 2 of 3").
progress_message <- function(label, stage = NULL, channel = NULL) {
  if (!is.null(stage) && !identical(stage, label)) label <- paste0(label, ": ", stage)
  if (!is.null(channel)) label <- paste0(label, ", ", channel)
  label
}

# Runs expr with the steps of the open bar marked as those of channel k of
# `channels`.
progress_channel <- function(k, channels, expr) {
  old <- progress_state$channel
  progress_state$channel <- sprintf("channel %d of %d", k, channels)
  on.exit(progress_state$channel <- old)
  expr
}

# Whether progressr is there to signal the steps to the user's handlers.
has_progressr <- function() requireNamespace("progressr", quietly = TRUE)

# A tick whose environment holds the progressor, its message and amount
# alone, so that a future carries nothing else with it. An amount of 0
# changes the message only.
make_tick <- function(p, message, amount = 1) {
  force(p)
  force(message)
  force(amount)
  function() p(message = message, amount = amount)
}

# The arguments given to the calling function, by name and evaluated, as
# given (progress aside): taken first thing in omp() and lasso() with
# progress = TRUE, before their checks replace any of them, and passed to
# in_chunks_with_progress() once the checks have passed.
given_arguments <- function() {
  fun <- sys.function(-1L)
  call <- match.call(fun, sys.call(-1L))
  args <- mget(setdiff(names(call)[-1L], "progress"), envir = parent.frame())
  args$progress <- FALSE
  list(fun = fun, args = args)
}

# Runs the function of `given` (from given_arguments()) on its signals in
# consecutive groups of columns, one step of progress each, and binds the
# codes in signal order, the same codes as one call, since every signal is
# coded on its own. The caller has checked every argument against all its
# signals X (M columns) first, so that a mistake reads as without progress:
# a group never sees a value per signal meant for another number of
# signals. `signals` names the matrix of signals, `per_signal` the
# arguments that may hold one value per signal, each split with the
# signals. With `chunks`, the parts run under the future plan are the
# steps. `stage` (the solver) is named in the steps' messages.
in_chunks_with_progress <- function(label, given, X, signals = "X",
                                    per_signal = character(0), stage = NULL) {
  fun <- given$fun
  args <- given$args
  M <- ncol(X)
  if (!is.null(args$chunks)) {
    if (!has_progressr() || in_progress_context())
      return(do.call(fun, args))
    return(progressr::with_progress(do.call(fun, args), enable = TRUE))
  }
  if (M < 2L) return(progress_steps(1L, TRUE, function(tick) {
    out <- do.call(fun, args)
    tick()
    out
  }, label = label, stage = stage))
  groups <- column_groups(M, min(M, progress_chunks))
  path <- isTRUE(args$path)
  results <- progress_steps(length(groups), TRUE, function(tick) lapply(groups, function(cols) {
    part <- args
    part[[signals]] <- X[, cols, drop = FALSE]
    for (name in intersect(per_signal, names(part)))
      if (length(part[[name]]) == M) part[[name]] <- part[[name]][cols]
    if (!is.null(part$path)) part$path <- path && cols[1] == 1L
    out <- do.call(fun, part)
    tick()
    out
  }), label = label, stage = stage)
  # Each part gives codes, a list of codes (one per level, named as the
  # levels), or, for the first part of a path, the path with its codes; the
  # codes are bound part by part, level by level.
  codes_of <- function(r) if (!isS4(r) && !is.null(r$path)) r$coef else r
  join <- function(parts) {
    if (!isS4(parts[[1]])) {
      levels <- lapply(seq_along(parts[[1]]), function(l) join(lapply(parts, `[[`, l)))
      names(levels) <- names(parts[[1]])
      return(levels)
    }
    coef <- do.call(cbind, parts)
    dimnames(coef) <- list(rownames(parts[[1]]), colnames(X))
    coef
  }
  coef <- join(lapply(results, codes_of))
  if (!path) return(coef)
  out <- results[[1]]
  out$coef <- coef
  out
}

# Groups of signals of omp() and lasso() with progress = TRUE.
progress_chunks <- 20L

# Whether the user already shows progressr's signals: global handlers, or a
# call of with_progress() further up the stack (a second one would show
# every step twice).
in_progress_context <- function() {
  if (isTRUE(progressr::handlers(global = NA))) return(TRUE)
  frame <- sys.nframe()
  while (frame > 0L) {
    if (identical(sys.function(frame), progressr::with_progress)) return(TRUE)
    frame <- frame - 1L
  }
  FALSE
}
