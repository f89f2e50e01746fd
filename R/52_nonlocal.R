# Non-local denoising of a grey image by group sparse coding: the native
# pass (src/image/nonlocal_pass.h) over bands of reference columns, the
# bands' weighted sums gathered here.

# The settings of both stages at noise level sigma, for patches of `size`
# and references every `step` pixels. Distances are mean squared
# differences per pixel on guides divided by sigma, so the groups, and the
# result, scale with the image. Measured on the built-in camera and the
# luminance of astronaut at sigma 10, 25 and 50 (brick, whose repeated
# texture flatters any non-local method, only looked at), and on synthetic
# smooth images (gradients, a soft disc):
# * the first stage's bound 8 sigma^2: 4 lost 0.15 dB on camera at sigma 10
#   and 0.1 on astronaut, 16 and 25 gave the same as 8; the pursuit's bound
#   0.95 sigma and the threshold 2.7 sigma / sqrt(n) of the means as
#   designed;
# * a window of 19 pixels each way: 12 and 15 were within 0.07 dB on the
#   photographs, but 15 was 0.35 dB lower on the smooth disc at sigma 50;
# * the second stage's groups of 32 patches: 16 (in the window of 15) lost
#   0.3 dB more on the disc at sigma 50, and 0.1 to 0.2 on brick;
# * the second stage's matching adds 0.05 of the noisy image's difference to
#   that of the first estimate: matched on the estimate alone, groups in flat
#   regions are overlapping neighbours, whose shared noise the filter keeps
#   (the disc lost 1.5 dB at sigma 25 and 2.4 at sigma 50 against the first
#   stage); 0.05 recovers that and is as good on the photographs (within
#   0.05 dB, +0.15 on camera at sigma 50), 0.1 a little worse on them, 1
#   loses 3 to 5 dB on the disc.
nonlocal_settings <- function(sigma, size, step) {
  n <- prod(size)
  list(radius = 19L, group = 16L, threshold = 8, eps = n * (0.95 * sigma)^2,
       L = 32L, mean_threshold = 2.7 * sigma / sqrt(n), step = step,
       wiener_group = 32L, wiener_threshold = 1, wiener_mix = 0.05)
}

# denoise_image(method = "nonlocal") on a grey image: img a double matrix
# without dimnames, sigma, size and step checked. A colour image comes here
# channel by channel (R/55_colour.R): on the built-in photograph, channels
# grouped and coded each on their own did better than groups matched once
# on the luminance and one dictionary learnt from it (32.45 against 32.37
# dB at sigma 25, 29.08 against 28.89 at sigma 50).
nonlocal_grey <- function(img, sigma, size, step, dictionary, progress,
                          threads, chunks) {
  check_nonlocal_size(size)
  dictionary <- nonlocal_dictionary(img, sigma, size, dictionary, progress,
                                    threads, chunks)
  gram <- native_crossprod(dictionary)
  s <- nonlocal_settings(sigma, size, step)
  bands <- nonlocal_bands(dim(img), size, step)
  first <- with(s, c(size[1], size[2], step, radius, group, threshold, eps, L,
                     mean_threshold))
  second <- with(s, c(size[1], size[2], step, radius, wiener_group,
                      wiener_threshold, wiener_mix, sigma))
  # The guides are divided by sigma, so that the matches do not depend on
  # the image's scale.
  guide <- img / sigma
  coding <- function(band)
    .Call(`_TARVO_nonlocalBand`, img, guide, dictionary, gram, first, band, threads)
  pilot <- progress_steps(length(bands), progress, label = "first stage, group coding",
                          function(tick) band_sums(img, bands, coding, tick, chunks))
  filtering <- function(band)
    .Call(`_TARVO_wienerBand`, img, pilot, pilot / sigma, guide, second, band, threads)
  progress_steps(length(bands), progress, label = "second stage, Wiener filter",
                 function(tick) band_sums(img, bands, filtering, tick, chunks))
}

# The bands of reference columns of an image of dimensions d, each
# c(first, count): about nonlocal_band_groups groups each. Their count is
# that of the steps of each stage that denoise_image() declares.
nonlocal_bands <- function(d, size, step) {
  down <- length(reference_corners(d[1], size[1], step))
  across <- length(reference_corners(d[2], size[2], step))
  per_band <- max(1L, nonlocal_band_groups %/% down)
  firsts <- seq(1L, across, by = per_band)
  lapply(firsts, function(f) as.integer(c(f, min(per_band, across - f + 1L))))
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
  if (is.null(dictionary) || is_learn(dictionary)) {
    dictionary <- learn_image_dictionary(img, sigma, size, threads = threads,
                                         progress = progress, chunks = chunks)
  } else {
    dictionary <- unit_dictionary(dictionary, size)
  }
  matrix(as.double(dictionary), nrow(dictionary), ncol(dictionary))
}

# The image of weighted sums of estimates over sums of weights gathered
# from solve(band) over every band, in band order, here or under the user's
# future plan in `chunks` parts; tick() after every band. Every pixel lies
# in a reference patch, whose group holds it, and every weight is positive
# and finite (at least 1/33 in the first stage, 1 / (32 n) in the second
# for patches of n pixels, at most 1e12), so no sum of weights is 0.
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
