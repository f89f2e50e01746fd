# Non-local denoising of a grey image by group sparse coding: the native
# pass (src/image/nonlocal_pass.h) over bands of reference columns, the
# bands' weighted sums gathered here.

# The settings of the group coding at noise level sigma (the image's
# scale), for patches of `size` and references every `step` pixels.
nonlocal_settings <- function(sigma, size, step) {
  n <- prod(size)
  tune <- getOption("TARVO.nonlocal.tune", list())
  get <- function(name, default) if (is.null(tune[[name]])) default else tune[[name]]
  list(
    radius = get("radius", 19L),
    group = get("group", 16L),
    # Mean squared difference per pixel, in units of sigma^2, on the guide.
    threshold = get("threshold", 8),
    eps = n * (get("eps_factor", 0.95) * sigma)^2,
    L = get("L", 32L),
    mean_threshold = get("mean_factor", 2.7) * sigma / sqrt(n),
    step = step)
}

# denoise_image(method = "nonlocal") on a grey image: img a double matrix
# without dimnames, sigma, size and step checked; `guide` the image the
# groups are matched on (img itself by default).
nonlocal_grey <- function(img, sigma, size, step, dictionary, progress,
                          threads, chunks, guide = NULL) {
  n <- prod(size)
  if (is.null(dictionary) || is_learn(dictionary)) {
    dictionary <- learn_image_dictionary(img, sigma, size, threads = threads,
                                         progress = progress, chunks = chunks)
  } else {
    dictionary <- require_cols(as_double_matrix(dictionary, "dictionary"),
                               "dictionary", "atom (column)")
    if (nrow(dictionary) != n)
      fail(sprintf("'dictionary' must have %d rows, one per pixel of a %d x %d patch, not %d",
                   n, size[1], size[2], nrow(dictionary)))
    norms <- column_norms(dictionary)
    if (any(norms == 0)) fail("'dictionary' must not have atoms of zero norm")
    dictionary <- sweep(dictionary, 2L, norms, "/")
  }
  dictionary <- unname(dictionary[, , drop = FALSE])
  attributes(dictionary) <- list(dim = dim(dictionary))
  gram <- native_crossprod(dictionary)
  s <- nonlocal_settings(sigma, size, step)
  if (is.null(guide)) guide <- img
  guide <- guide / sigma
  settings <- c(size[1], size[2], step, s$radius, s$group, s$threshold,
                s$eps, s$L, s$mean_threshold)
  down <- length(reference_corners(nrow(img), size[1], step))
  across <- length(reference_corners(ncol(img), size[2], step))
  per_band <- max(1L, nonlocal_band_groups %/% down)
  firsts <- seq(1L, across, by = per_band)
  bands <- lapply(firsts, function(f) as.integer(c(f, min(per_band, across - f + 1L))))
  solve_band <- function(band)
    .Call(`_TARVO_nonlocalBand`, img, guide, dictionary, gram, settings,
          band, threads)
  parts <- as_chunks(chunks, length(bands))
  sums <- progress_steps(length(bands), progress, function(tick) {
    num <- matrix(0, nrow(img), ncol(img))
    den <- matrix(0, nrow(img), ncol(img))
    add <- function(out) {
      cols <- out[[3]] - 1L + seq_len(ncol(out[[1]]))
      num[, cols] <<- num[, cols] + out[[1]]
      den[, cols] <<- den[, cols] + out[[2]]
    }
    if (parts > 1L) {
      results <- future_parts(bands, function(band) {
        out <- solve_band(band)
        tick()
        out
      }, future.chunk.size = ceiling(length(bands) / parts))
      for (k in seq_along(results)) {
        add(results[[k]])
        results[k] <- list(NULL)
      }
    } else {
      for (band in bands) {
        add(solve_band(band))
        tick()
      }
    }
    list(num = num, den = den)
  })
  sums$num / sums$den
}

# Reference groups per band of the native pass (a band holds the
# estimates of all its groups: 32 MiB for 16 patches of 8 x 8 pixels).
nonlocal_band_groups <- 4096L

# Corners (0-based) of the reference patches along a side: every `step`
# pixels, and the last corner when the step does not reach it.
reference_corners <- function(length, patch, step) {
  out <- seq(0L, length - patch, by = step)
  if (out[length(out)] != length - patch) out <- c(out, length - patch)
  out
}
