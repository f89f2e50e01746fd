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
    step = step,
    wiener = get("wiener", TRUE),
    wiener_group = get("wiener_group", 32L),
    wiener_threshold = get("wiener_threshold", 1),
    wiener_mix = get("wiener_mix", 0.05))
}

# denoise_image(method = "nonlocal") on a grey image: img a double matrix
# without dimnames, sigma, size and step checked.
nonlocal_grey <- function(img, sigma, size, step, dictionary, progress,
                          threads, chunks) {
  check_nonlocal_size(size)
  dictionary <- nonlocal_dictionary(img, sigma, size, dictionary, progress,
                                    threads, chunks)
  nonlocal_channels(list(img), sigma, size, step, dictionary, progress,
                    threads, chunks)[[1]]
}

# The native pass takes patches of at most 64 pixels along a side: every
# group holds its patches' estimates, which grow with the patch's area.
check_nonlocal_size <- function(size) {
  if (max(size) > 64L)
    fail(sprintf("method = \"nonlocal\" takes patches of at most 64 pixels along a side, not %d x %d ('size')",
                 size[1], size[2]))
}

# The dictionary of the group coding: learnt from img for NULL or "learn",
# else the one given, checked, its atoms scaled to unit norm.
nonlocal_dictionary <- function(img, sigma, size, dictionary, progress,
                                threads, chunks) {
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
  matrix(as.double(dictionary), nrow(dictionary), ncol(dictionary))
}

# Both stages over the images of `channels` (a list of matrices of one
# size, with their noise levels `sigma`), all coded over `dictionary`. The
# groups of every channel are matched on the first channel (its noisy image
# in the first stage, its first estimate in the second), so a colour image
# whose first channel is its luminance is grouped once, by its detail.
nonlocal_channels <- function(channels, sigma, size, step, dictionary,
                              progress, threads, chunks) {
  sigma <- rep_len(sigma, length(channels))
  img <- channels[[1]]
  gram <- native_crossprod(dictionary)
  down <- length(reference_corners(nrow(img), size[1], step))
  across <- length(reference_corners(ncol(img), size[2], step))
  per_band <- max(1L, nonlocal_band_groups %/% down)
  firsts <- seq(1L, across, by = per_band)
  bands <- lapply(firsts, function(f) as.integer(c(f, min(per_band, across - f + 1L))))
  settings <- lapply(sigma, nonlocal_settings, size = size, step = step)
  s <- settings[[1]]
  stages <- if (s$wiener) 2L else 1L
  guide <- img / sigma[1]
  progress_steps(stages * length(bands) * length(channels), progress, function(tick) {
    pilots <- lapply(seq_along(channels), function(k) {
      first <- with(settings[[k]], c(size[1], size[2], step, radius, group,
                                     threshold, eps, L, mean_threshold))
      band_sums(img, bands, function(band)
        .Call(`_TARVO_nonlocalBand`, channels[[k]], guide, dictionary, gram,
              first, band, threads), tick, chunks)
    })
    if (!s$wiener) return(pilots)
    matched <- pilots[[1]] / sigma[1]
    lapply(seq_along(channels), function(k) {
      second <- with(settings[[k]], c(size[1], size[2], step, radius,
                                      wiener_group, wiener_threshold,
                                      wiener_mix, sigma[k]))
      band_sums(img, bands, function(band)
        .Call(`_TARVO_wienerBand`, channels[[k]], pilots[[k]], matched, guide,
              second, band, threads), tick, chunks)
    })
  })
}

# The image of weighted sums of estimates over sums of weights gathered
# from solve(band) over every band, in band order, here or under the user's
# future plan in `chunks` parts; tick() after every band.
band_sums <- function(img, bands, solve, tick, chunks) {
  num <- matrix(0, nrow(img), ncol(img))
  den <- matrix(0, nrow(img), ncol(img))
  add <- function(out) {
    cols <- out[[3]] - 1L + seq_len(ncol(out[[1]]))
    num[, cols] <<- num[, cols] + out[[1]]
    den[, cols] <<- den[, cols] + out[[2]]
  }
  parts <- as_chunks(chunks, length(bands))
  if (parts > 1L) {
    results <- future_parts(bands, function(band) {
      out <- solve(band)
      tick()
      out
    }, future.chunk.size = ceiling(length(bands) / parts))
    for (k in seq_along(results)) {
      add(results[[k]])
      results[k] <- list(NULL)
    }
  } else {
    for (band in bands) {
      add(solve(band))
      tick()
    }
  }
  num / den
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

# The colour road of method = "nonlocal": `moved` an nrow x ncol x 3 array
# of channels whose first is the luminance, `levels` their noise levels.
# One dictionary, learnt from the luminance channel (or the one given),
# codes the three channels, and all three are grouped on the luminance.
nonlocal_colour <- function(moved, levels, size, step, dictionary, progress,
                            threads, chunks) {
  d <- dim(moved)
  size <- as_patch_size(size)
  step <- if (is.null(step)) 3L else as_count(step, "step", lower = 1)
  progress <- as_flag(progress, "progress")
  threads <- as_threads(threads)
  if (size[1] > d[1] || size[2] > d[2])
    fail(sprintf("patches of %d x %d pixels ('size') do not fit in the %d x %d image 'img'",
                 size[1], size[2], d[1], d[2]))
  if (step > min(size))
    fail(sprintf("'step' (%d) must be at most the shorter side of the %d x %d patches, or some pixels lie in no patch",
                 step, size[1], size[2]))
  check_nonlocal_size(size)
  channels <- lapply(1:3, function(k) matrix(moved[, , k], d[1], d[2]))
  dictionary <- nonlocal_dictionary(channels[[1]], levels[1], size, dictionary,
                                    progress, threads, chunks)
  out <- nonlocal_channels(channels, levels, size, step, dictionary, progress,
                           threads, chunks)
  array(unlist(out), d)
}
