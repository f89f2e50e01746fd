# Progress goes through progressr: the user's handlers see one step per band
# of denoise_image() (with progress = TRUE), per round of inpaint_image() and
# per part of a solver called
# with chunks, from this process and from the workers of a future plan.
# progress_seen(expr) gives the contexts opened and the steps counted.
progress_counter <- new.env()
progress_seen <- function(expr) {
  counting <- progressr::make_progression_handler("count", reporter = list(
    initiate = function(config, state, progression, ...)
      progress_counter$opened <- progress_counter$opened + 1,
    update = function(config, state, progression, ...)
      progress_counter$steps <- state$step), enable = TRUE)
  progress_counter$opened <- 0
  progress_counter$steps <- 0
  progressr::with_progress(expr, handlers = counting, enable = TRUE)
  c(progress_counter$opened, progress_counter$steps)
}

# A job cut into parts solved by other R processes (future's multisession
# plan, two workers) gives the codes of one process, bound in signal order.
test_that("chunks give the single-process results and leave the random stream as it was", {
  skip_if_not_installed("future.apply")
  p <- api_problem(n = 12L, K = 20L, M = 23L)
  X <- p$X
  D <- p$D
  colnames(X) <- paste0("s", seq_len(ncol(X)))
  weights <- matrix(seq(0.5, 2, length.out = 20 * 23), 20)
  mask <- matrix(c(TRUE, FALSE, TRUE), nrow(X), ncol(X))
  noisy <- TARVO::camera[1:40, 1:40] +
    matrix(rnorm(1600, sd = 20), 40)
  jobs <- list(
    omp = function(chunks) omp(X, D, L = rep(1:4, length.out = 23),
                               eps = 0.01, path = TRUE, chunks = chunks),
    lasso = function(chunks) lasso(X, D, lambda = 0.05, path = TRUE,
                                   chunks = chunks),
    refit = function(chunks) lasso(X, D, max_l1 = 2, refit = TRUE,
                                   chunks = chunks),
    levels = function(chunks) lasso(X, D, levels = c(high = 0.2, low = 0.05),
                                    path = TRUE, chunks = chunks),
    gram = function(chunks) lasso_gram(crossprod(D), crossprod(D, X),
                                       colSums(X^2), max_rss = 0.5,
                                       chunks = chunks),
    masked = function(chunks) lasso_masked(X, D, mask, lambda = 0.05,
                                           chunks = chunks),
    weighted = function(chunks) lasso_weighted(X, D, weights, lambda = 0.05,
                                               chunks = chunks),
    denoise = function(chunks) denoise_image(noisy, 20, step = 2,
                                             progress = FALSE,
                                             chunks = chunks),
    # Random draws after each chunked step: online mini-batches, and the
    # training patches of each colour channel's dictionary.
    ksvd = function(chunks) learn_dictionary(X, 6, L = 2, iterations = 2,
                                             progress = FALSE, chunks = chunks),
    online = function(chunks) learn_dictionary(X, 6, method = "online",
                                               lambda = 0.1, batch_size = 10,
                                               iterations = 4, progress = FALSE,
                                               chunks = chunks),
    image = function(chunks) learn_image_dictionary(noisy, 20, size = 4,
                                                    atoms = 16, patches = 100,
                                                    iterations = 1,
                                                    progress = FALSE,
                                                    chunks = chunks),
    colour = function(chunks) denoise_image(colour, 20, size = 4, step = 4,
                                            dictionary = "learn",
                                            progress = FALSE, chunks = chunks))
  colour <- TARVO::astronaut[1:24, 1:24, ] + rnorm(24 * 24 * 3, sd = 20)
  # The result and the caller's random stream afterwards.
  run <- function(job, chunks) {
    set.seed(5)
    out <- job(chunks)
    list(out, .Random.seed)
  }
  alone <- lapply(jobs, run, chunks = NULL)
  expect_named(alone$levels[[1]]$coef, c("high", "low"))
  for (plan in c("sequential", "multisession")) {
    old <- if (plan == "sequential") future::plan(future::sequential) else
      future::plan(future::multisession, workers = 2)
    for (name in names(jobs))
      expect_identical(run(jobs[[name]], 3), alone[[name]],
                       label = paste(name, "under", plan))
    future::plan(old)
  }
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  if (requireNamespace("progressr", quietly = TRUE)) {
    # 17 patch positions down the 40 x 40 image (step 2), 3 columns of them
    # a band of at least 64 patches: 6 bands.
    expect_identical(progress_seen(denoise_image(noisy, 20, step = 2, progress = TRUE,
                                                  chunks = 2)), c(1, 6))
    expect_identical(progress_seen(omp(X, D, L = 3, chunks = 3)), c(1, 3))
  }
  expect_error(omp(X, D, L = 2, chunks = 0), "'chunks'")
})

test_that("progress reaches the user's progressr handlers, once", {
  skip_if_not_installed("progressr")
  chunk <- get("chunk_patches", asNamespace("TARVO"))
  # 75 patches a band for the SCAD method, 300 for OMP.
  assignInNamespace("chunk_patches", 75L, "TARVO")
  on.exit(assignInNamespace("chunk_patches", chunk, "TARVO"))
  noisy <- TARVO::camera[1:40, 1:40] + matrix(rnorm(1600, sd = 20), 40)
  holed <- replace(TARVO::camera[1:40, 1:40] + 0, seq(1, 1600, by = 3), NA)
  # Bands of at least 64 patches: 33 patch positions down the image, one
  # column of them a band: 33 bands; with step 2, 17 positions down, 3
  # columns a band: 6 bands.
  jobs <- list(
    list(quote(denoise_image(noisy, 20, progress = TRUE)), c(1, 33)),
    list(quote(denoise_image(noisy, 20, progress = FALSE)), c(0, 0)),
    list(quote(denoise_image(noisy, 20, "scad", step = 2, progress = TRUE)), c(1, 6)),
    # One step per round of inpaint_image(), and as many for the check's
    # windows together.
    list(quote(inpaint_image(holed, rounds = 3, check = FALSE, progress = TRUE)), c(1, 3)),
    list(quote(inpaint_image(holed, rounds = 3, progress = TRUE)), c(1, 6)))
  for (job in jobs)
    expect_identical(progress_seen(eval(job[[1]])), job[[2]], label = deparse(job[[1]]))
})
