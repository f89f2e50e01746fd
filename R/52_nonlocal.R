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
# * no patch of a group is left with a residual above 1.15 sigma, the bound
#   of the per-patch method (eps_each): detail that one patch holds alone,
#   such as a point of light among patches of a dark sky, moves the group's
#   mean residual too little to be coded otherwise. With the groups'
#   weights 1 / sqrt(1 + support size) (src/image/nonlocal_pass.cpp) this
#   gained 0.6 to 0.8 dB on synthetic star fields (300 Gaussian points on a
#   dark sky) at sigma 10, 25 and 50 and up to 0.15 on brick and camera, and
#   lost up to 0.04 on smooth images at sigma 10; the bound 1.1 sigma lost
#   0.1 on those and 1.05 lost 0.06 on brick at sigma 25;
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
       eps_each = n * (1.15 * sigma)^2,
       L = 32L, mean_threshold = 2.7 * sigma / sqrt(n), step = step,
       wiener_group = 32L, wiener_threshold = 1, wiener_mix = 0.05)
}

# denoise_image(method = "nonlocal") on a grey image: img a double matrix
# without dimnames, sigma, size and step checked.
nonlocal_grey <- function(img, sigma, size, step, dictionary, progress,
                          threads, chunks) {
  first <- nonlocal_first(img, sigma, size, step, dictionary, progress,
                          threads, chunks)
  nonlocal_second(list(first), progress, threads, chunks)[[1]]
}

# The colour road of method = "nonlocal" in a space whose first channel is
# the luminance (R/55_colour.R): `channels` a list of the three channels'
# double matrices, `levels` their noise levels. Each channel is coded in
# groups matched on itself and over a dictionary learnt from it; the second
# stage filters every channel in the groups of the luminance, which holds
# most of the detail at the best signal-to-noise ratio, so they are matched
# once. On the built-in photograph (PSNR of the RGB result, dB) against
# matching every channel's second stage on itself:
#   opponent at sigma 10 / 25 / 50: 36.79 / 32.58 / 29.26 (-0.01 / +0.14 / +0.16)
#   YCbCr at sigma 10 / 25 / 50:    36.47 / 32.16 / 28.73 (+0.02 / +0.14 / +0.17)
# Matching the first stage on the luminance too did worse (on that
# photograph, channels grouped and coded each on their own did better
# than groups matched once on the luminance with one dictionary learnt
# from it: 32.45 against 32.37 dB at sigma 25, 29.08 against 28.89 at 50).
nonlocal_colour <- function(channels, levels, size, step, dictionary, progress,
                            threads, chunks) {
  nonlocal_second(lapply(1:3, function(k) progress_channel(k, 3L, nonlocal_first(
    channels[[k]], levels[k], size, step, dictionary, progress, threads, chunks))),
    progress, threads, chunks)
}

# The first stage of one channel, img a double matrix: its checks, its
# dictionary and its estimate, in a list with what the second stage reads.
nonlocal_first <- function(img, sigma, size, step, dictionary, progress,
                           threads, chunks) {
  threads <- as_threads(threads)
  img <- as_double_matrix(img, "img", threads = threads)
  sigma <- as_number(sigma, "sigma", lower = 0, lower_open = TRUE)
  settings <- grey_settings(dim(img), "nonlocal", size, step, dictionary)
  size <- settings$size
  step <- settings$step
  progress <- as_flag(progress, "progress")
  check_nonlocal_size(size)
  dictionary <- nonlocal_dictionary(img, sigma, size, dictionary, progress,
                                    threads, chunks)
  gram <- native_crossprod(dictionary)
  s <- nonlocal_settings(sigma, size, step)
  bands <- nonlocal_bands(dim(img), size, step)
  first <- with(s, c(size[1], size[2], step, radius, group, threshold, eps, L,
                     mean_threshold, eps_each))
  # The guides are divided by sigma, so that the matches do not depend on
  # the image's scale.
  guide <- img / sigma
  coding <- function(band)
    .Call(`_TARVO_nonlocalBand`, img, guide, dictionary, gram, first, band, threads)
  pilot <- progress_steps(length(bands), progress, label = "first stage, group coding",
                          function(tick) band_sums(img, bands, coding, tick, chunks))
  list(img = img, sigma = sigma, pilot = pilot, guide = guide, size = size,
       step = step)
}

# The second stage over the channels' first stages (a list of
# nonlocal_first()'s results), all filtered in the groups matched on the
# first of them; the list of their estimates. One tick per band and
# channel, as each channel declares its bands.
nonlocal_second <- function(firsts, progress, threads, chunks) {
  threads <- as_threads(threads)
  lead <- firsts[[1]]
  size <- lead$size
  step <- lead$step
  d <- dim(lead$img)
  s <- nonlocal_settings(lead$sigma, size, step)
  count <- length(firsts)
  second <- with(s, c(size[1], size[2], step, radius, wiener_group,
                      wiener_threshold, wiener_mix,
                      vapply(firsts, function(f) f$sigma, 0)))
  side <- function(what)
    if (count == 1L) lead[[what]] else do.call(cbind, lapply(firsts, `[[`, what))
  img <- side("img")
  pilot <- side("pilot")
  guide <- lead$pilot / lead$sigma
  # The channels' own copies are not needed past this point.
  lead <- lead[c("img", "guide")]
  firsts <- NULL
  bands <- nonlocal_bands(d, size, step)
  filtering <- function(band)
    .Call(`_TARVO_wienerBand`, img, pilot, guide, lead$guide, second, band, threads)
  out <- progress_steps(count * length(bands), progress,
                        label = "second stage, Wiener filter", function(tick) {
    ticks <- function() for (k in seq_len(count)) tick()
    band_sums(lead$img, bands, filtering, ticks, chunks, count)
  })
  if (count == 1L) return(list(out))
  lapply(seq_len(count), function(k) out[, (k - 1L) * d[2] + seq_len(d[2])])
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
# future plan in `chunks` parts; tick() after every band. With `channels`
# images side by side (the second stage of a colour image), solve() gives
# every channel's sums side by side and so does the result. Every pixel
# lies in a reference patch, whose group holds it, and every weight is
# positive and finite (at least 1/sqrt(33) in the first stage, 1 / (32 n) in the
# second for patches of n pixels, at most 1e12), so no sum of weights is 0.
band_sums <- function(img, bands, solve, tick, chunks, channels = 1L) {
  cols <- ncol(img)
  num <- matrix(0, nrow(img), channels * cols)
  den <- matrix(0, nrow(img), channels * cols)
  add <- function(out) {
    width <- ncol(out[[1]]) %/% channels
    if (channels == 1L) {
      to <- out[[3]] - 1L + seq_len(width)
      num[, to] <<- num[, to] + out[[1]]
      den[, to] <<- den[, to] + out[[2]]
      return(invisible())
    }
    for (k in seq_len(channels)) {
      from <- (k - 1L) * width + seq_len(width)
      to <- (k - 1L) * cols + out[[3]] - 1L + seq_len(width)
      num[, to] <<- num[, to] + out[[1]][, from]
      den[, to] <<- den[, to] + out[[2]][, from]
    }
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
