#' Fill in the missing pixels of an image
#'
#' Restores a grey or colour photograph whose pixels are missing (lost at
#' random, scratched, or covered by text written over it). Each channel is
#' filled on its own, in two stages:
#'
#' 1. A smooth first fill, the biharmonic one: the missing pixels minimise
#'    the sum of the squared 5-point Laplacian over the image (with
#'    reflecting edges), the known pixels fixed. Only the Laplacian of the
#'    pixels next to a missing one depends on the missing values, so the
#'    system spans the missing pixels and a margin of two pixels around
#'    them; regions of missing pixels far apart are solved apart. A system
#'    of fewer than 20000 unknowns is solved by the sparse Cholesky
#'    factorisation of the Matrix package (CHOLMOD), channels with the same
#'    missing pixels sharing one factorisation; a larger one by conjugate
#'    gradients in native code, which stops at once on an interrupt,
#'    preconditioned by the diagonal where every missing pixel lies close to
#'    known ones (pixels missing at random) and by multigrid for wide holes.
#' 2. Rounds of OMP denoising at a noise level falling geometrically over
#'    `levels`: every patch that holds a missing pixel is coded over the
#'    orthonormal cosine basis of its shape (`dct_dictionary(size,
#'    prod(size))` for square patches) as [denoise_image()] codes it, the
#'    rebuilt patches are averaged over the missing pixels, and the known
#'    pixels keep their values. Only the patches that reach a missing pixel
#'    are visited, over a crop of the image around each region of missing
#'    pixels, so a small repair costs what its hole costs. Each round is one
#'    native pass on `threads` threads; the image is the same, bit for bit,
#'    for any number of them.
#'
#' On smooth images the rounds do worse than the fill they start from, so
#' known pixels decide how many rounds to keep (the check, `check = TRUE`,
#' the default): known pixels of each region are held out, the region is
#' filled and the rounds run without them, and after each round the error
#' at the held-out pixels (of the values clipped to the known range) is
#' measured. A small region (at most 64 pixels down and across: a blot, a
#' word) is judged on copies of its own shape moved beside it (up to four,
#' those inside the image): the rounds are kept when they beat the fill by
#' 5% of the squared error at every copy. A larger region (pixels missing
#' all over the image, a long scratch, lines of text) is judged on windows
#' of it, squares of 96 pixels run as images of their own, each holding out
#' a fifth of the known pixels near its missing ones, in square blocks as
#' wide as the holes, until 2000 pixels are held out (every known pixel
#' once at most), so that the check costs a share of the rounds however
#' large the region. A first look, after windows holding about a
#' twenty-fourth of the missing pixels, ends the check where no round beats
#' the fill by 5%: there the result costs little more than the fill. Thin
#' lines (every missing pixel next to known ones, and few missing around
#' them: scratches, plain type) are cheap to fill and hard to improve on: a
#' small region of them keeps the fill, and a larger one gets a smaller
#' first look, of four rounds over the same levels on windows of 48 pixels
#' until 200 pixels are held out, which goes on to all the rounds only
#' where one of the four beats the fill by 20%. The
#' round count with the least error is kept when it beats the fill by 3% of
#' the squared error and by 2.5 standard errors of the gain the missing
#' pixels will see (their own sampling error counted with that of the
#' held-out ones).
#' Then the fill and that many rounds run on all known pixels. A region
#' with fewer than 20 known pixels keeps the fill. `check = FALSE` runs
#' every round.
#'
#' Filled pixels are kept within the range of the channel's known values.
#' With `sigma > 0` the known pixels are taken as noisy too: the image is
#' filled as for `sigma = 0`, then every pixel is denoised by
#' `denoise_image(filled, sigma, size = size, threads = threads)` (the known
#' pixels are then not kept as given). An image with no missing pixel is
#' returned as it is (`img` itself), or denoised so when `sigma > 0`.
#'
#' Photon noise (linear sensor data: raw camera data, microscope and
#' telescope counts), whose variance \eqn{a y + s^2}{a * y + s^2} grows with
#' the true value \eqn{y}{y}, is given as `sigma = c(gain, read)` (see the
#' section "Photon noise" of [denoise_image()]): the image is filled as for
#' `sigma = 0`, then denoised by `denoise_image(filled, sigma = c(gain,
#' read), size = size, threads = threads)` on the photon road, and clipped
#' as `clip` says. `noise = "poisson"` without `sigma` fits the model by
#' [noise_level()] with `model = "poisson"`, on an image with no missing
#' pixel only: the fit reads whole 8 x 8 blocks, and is refused with
#' missing pixels (give `sigma = c(gain, read)`, fitted on a complete part
#' of the image).
#'
#' The result scales with the image: that of `t * img` (with `t * levels`)
#' is `t` times that of `img`, for any finite `t > 0`.
#'
#' @param img The image, in any form [denoise_image()] takes: a numeric
#'   matrix (grey), an `nrow x ncol x 3` array of red, green and blue
#'   channels, `x 2` or `x 4` with an alpha channel, which is returned
#'   untouched, or a `"nativeRaster"` (then give the missing pixels by
#'   `mask`). Missing pixels are `NA` (or `NaN`).
#' @param mask `NULL`, or more missing pixels: a logical array (`TRUE` for a
#'   missing pixel) or a numeric one (a pixel is missing where the value is
#'   at least 0.5, so 0/1 masks and 0-1 mask images both work), either
#'   `nrow x ncol` for every channel or with one layer per channel (with an
#'   alpha channel, also one layer per channel including alpha, whose layer
#'   is ignored); or an image object of the image's size (a
#'   `"nativeRaster"`, or any other object the image readers take), read as
#'   grey, the mean of its colour channels (alpha ignored), missing where
#'   that is at least half its scale (128 of 0-255). The values of `img`
#'   under the mask are not read.
#' @param sigma Noise level of the known pixels on the scale of `img`; 0
#'   (the default) keeps them exactly as given. A `sigma` larger than half
#'   the range of the known pixels (their nominal range, as for `clip`) is
#'   refused, as given on the wrong scale. Photon noise is given as
#'   `c(gain, read)` (for colour also a matrix with two rows, gain and read,
#'   and a column per channel), as [noise_level()] gives it with `model =
#'   "poisson"`; its level at the top of the known pixels' range,
#'   \eqn{\sqrt{a \cdot hi + s^2}}{sqrt(gain * hi + read^2)}, is checked
#'   against half that range in the same way.
#' @param size,step Patch size and the distance between neighbouring
#'   patches of the rounds, as in [denoise_image()]. An image smaller than
#'   the default patches (such as a single row) is filled by the first fill
#'   alone.
#' @param threads Number of threads of the rounds; the default is
#'   [default_threads()].
#' @param progress `TRUE` to show progress, a step per round of every run
#'   (each copy of the check, the check's windows together, and the final
#'   run) in every region and channel, as [denoise_image()] shows it (through progressr
#'   when installed).
#' @param ... Not used; named arguments must be spelt out in full.
#' @param rounds Number of rounds of denoising, a whole number \eqn{\ge 0}
#'   (0 returns the first fill); `NULL` means 24 for a region with at most
#'   half of its pixels missing, and 4 more for every tenth more (36 with
#'   80 per cent missing). With the check this is the most that are kept.
#' @param levels The noise levels of the first and the last round, on the
#'   scale of `img`; `NULL` means 10/255 and 1/255 of the range of the
#'   channel's known values (10 and 1 for a photograph spanning 0-255).
#' @param check `TRUE` (or `NULL`, the default) to let held-out known pixels
#'   decide how many rounds to keep, as described above; `FALSE` to run
#'   them all.
#' @param grow Whole pixels by which the missing pixels (of `mask` and the
#'   `NA`s alike) are grown before filling, a whole number \eqn{\ge 0}: each
#'   missing pixel makes the square of side `2 * grow + 1` around it missing
#'   (a `grow` that leaves no known pixel is an error).
#'   When to grow: a mask found by a colour or brightness threshold (text,
#'   scratches or markings picked by their colour) leaves the letters'
#'   blended, anti-aliased edges outside it, and the fill smears them into
#'   a ghost of the text; give `grow = 1` (2 for the softer edges of a
#'   JPEG). A mask that marks exactly the lost pixels (`NA`s, or the mask
#'   the damage was made with) needs none, and the default stays 0 because
#'   growing gives up known pixels.
#' @param clip `TRUE` (the default) to clip the result to the nominal range
#'   of the known pixels, by the rule of [denoise_image()] (0-255 for 8-bit
#'   objects, 0-1 or 0-255 for arrays whose known values all lie there);
#'   `FALSE` not to clip; or the bounds `c(lo, hi)`. With `sigma = 0` the
#'   result already lies within the range of the known values, and `TRUE`
#'   changes nothing.
#' @param noise The noise model of `sigma`: `"auto"` (the default; a
#'   level, or photon noise for `c(gain, read)`), `"gaussian"` (refuses
#'   `c(gain, read)`) or `"poisson"` (refuses a single level; without
#'   `sigma`, fits the photon model, see above). The default `sigma = 0`
#'   denoises nothing whatever `noise` says, except `noise = "poisson"`
#'   without `sigma`.
#' @return The image, of the shape and dimnames of `img`, with every missing
#'   pixel filled and (for `sigma = 0`) every known pixel exactly as given.
#' @seealso [inpaint_demo()] fills in the built-in photograph under text.
#' @examples
#' set.seed(1)
#' clean <- camera[201:264, 201:264]
#' holed <- clean
#' holed[sample(length(clean), length(clean) / 2)] <- NA
#' out <- inpaint_image(holed, rounds = 8)
#' psnr(out, clean)
#' all(out[!is.na(holed)] == holed[!is.na(holed)])
#'
#' # Black text written over a photograph, found by a threshold: the
#' # anti-aliased edges of the letters escape it, and growing the mask by a
#' # pixel takes them in.
#' clean <- camera[181:276, 181:276] + 0
#' ink <- matrix(0, 96, 96)       # the share of each pixel the text covers
#' ink[40:46, 10:86] <- 1
#' ink[c(39, 47), 10:86] <- 0.5   # the blended edges
#' written <- clean * (1 - ink)
#' mask <- written < 0.25 * clean # what the threshold finds
#' c(as_found = psnr(inpaint_image(written, mask, rounds = 4), clean),
#'   grown = psnr(inpaint_image(written, mask, rounds = 4, grow = 1), clean))
#' @export
inpaint_image <- function(img, mask = NULL, sigma = 0, size = 8, step = 2,
                          threads = default_threads(),
                          progress = interactive(), ..., rounds = NULL,
                          levels = NULL, check = NULL, grow = 0, clip = TRUE,
                          noise = c("auto", "gaussian", "poisson")) {
  if (...length() > 0L) {
    given <- names(list(...))
    if (is.null(given)) given <- rep("", ...length())
    fail("unused arguments in inpaint_image(): ",
         paste(ifelse(nzchar(given), given, "(unnamed)"), collapse = ", "),
         " (arguments after 'progress' must be named in full)")
  }
  noise <- as_choice(noise, "noise", c("auto", "gaussian", "poisson"))
  estimate <- missing(sigma) && noise == "poisson"
  photon <- !estimate && photon_form(sigma)
  if (photon && noise == "gaussian")
    fail("'sigma' given as c(gain, read) is photon noise: give noise = \"auto\" or \"poisson\", or one noise level")
  if (!photon && !estimate) {
    if (noise == "poisson" && is.numeric(sigma) && length(sigma) == 1L)
      fail("'sigma' must be c(gain, read) for noise = \"poisson\"")
    sigma <- as_number(sigma, "sigma", lower = 0)
  }
  default_size <- missing(size)
  size <- as_patch_size(size)
  step <- as_count(step, "step", lower = 1)
  threads <- as_threads(threads)
  progress <- as_flag(progress, "progress")
  rounds <- as_count(rounds, "rounds", lower = 0, null_ok = TRUE)
  levels <- as_number(levels, "levels", lower = 0, lower_open = TRUE, len = 2L,
                      null_ok = TRUE)
  check <- if (is.null(check)) TRUE else as_flag(check, "check")
  grow <- as_count(grow, "grow", lower = 0)
  parts <- inpaint_layers(img, mask, grow)
  # The range and the scale of sigma are those of the known pixels.
  known_mask <- !parts$missing
  bounds <- clip_bounds(clip, parts$image, known_mask)
  d <- dim(parts$values)
  # The photon fit reads whole blocks of pixels, and blocks holding missing
  # ones would need a fit of their own: it is made only on a complete image.
  if (estimate && any(parts$missing))
    fail("noise = \"poisson\" without 'sigma' fits the photon noise on an image with no missing pixel: give sigma = c(gain, read), from noise_level(model = \"poisson\") on a complete part of the image")
  if (photon) {
    sigma <- photon_given(sigma, d[3])
    photon_scale_check(sigma, parts$image, known_mask)
  } else if (!estimate && sigma > 0) check_sigma_scale(sigma, parts$image, known_mask)
  # The noise of the final denoising, which takes the known pixels as
  # noisy too: a level, or a photon model for the photon road.
  denoising <- estimate || photon || sigma > 0
  final_noise <- if (photon || estimate) "poisson" else "gaussian"
  if (estimate) sigma <- NULL
  fits <- size[1] <= d[1] && size[2] <= d[2]
  if (!fits && !default_size)
    fail(sprintf("patches of %d x %d pixels ('size') do not fit in the %d x %d image 'img'",
                 size[1], size[2], d[1], d[2]))
  if (step > min(size))
    fail(sprintf("'step' (%d) must be at most the shorter side of the %d x %d patches, or some pixels lie in no patch",
                 step, size[1], size[2]))
  channels <- d[3]
  for (k in seq_len(channels))
    if (all(parts$missing[, , k]))
      fail("'img' has no known pixel", if (channels > 1L) sprintf(" in channel %d", k),
           ": there is nothing to fill in from")
  if (!any(parts$missing)) {
    if (!denoising) return(img)
    return(denoise_image(img, sigma = sigma, size = size, threads = threads,
                         progress = progress, clip = clip, noise = final_noise))
  }
  # Huge or tiny values would overflow or underflow the squared errors of
  # the rounds: the work is done on the image divided by a power of two,
  # which is exact, and the result multiplied back.
  scale <- data_scale(parts$values, if (is.null(levels)) 0 else max(levels))
  values <- if (scale == 1) parts$values else parts$values / scale
  if (!is.null(levels)) levels <- levels / scale

  # Channels holding the same values at the same known pixels (a grey image
  # stored in colour) are filled once.
  same <- seq_len(channels)
  for (k in seq_len(channels)[-1L]) for (l in seq_len(k - 1L))
    if (same[l] == l && identical(parts$missing[, , k], parts$missing[, , l]) &&
        identical(values[, , k], values[, , l])) {
      same[k] <- l
      break
    }
  todo <- which(same == seq_len(channels))
  # The orthonormal cosine basis of the patch shape, whose pursuit is the
  # pass's fast one; it did as well as 144 or 256 atoms here.
  D <- kronecker(dct_basis(size[2]), dct_basis(size[1]), FUN = times)
  setup <- list(D = D, gram = native_crossprod(D), size = size, step = step,
                threads = threads, check = check)
  # Regions apart from one another by more than twice the margin (the crops
  # of two regions hold no missing pixel of the other), each processed in a
  # crop reaching `margin` pixels beyond its missing pixels: room for the
  # check's blocks of held-out pixels (at most widest_block), a patch and
  # the two pixels the biharmonic system reaches.
  margin <- widest_block * max(size) + max(size) + 2L
  plan <- lapply(todo, function(k) {
    missing <- layer(parts$missing, k)
    # The range of the known values, read without a copy of them.
    known <- if (channels == 1L) scan_values(values, known_mask)[2:3] else
      scan_values(layer(values, k), !missing)[2:3]
    boxes <- hole_boxes(missing, 2L * margin + 1L)
    # A small region is checked on copies of its own shape beside it,
    # which its crop then holds.
    copies <- lapply(boxes, function(b) {
      h <- b[2] - b[1] + 1L
      w <- b[4] - b[3] + 1L
      if (!check || max(h, w) > copy_side) return(NULL)
      g <- max(size)
      shifts <- list(c(-(h + g), 0L), c(h + g, 0L), c(0L, -(w + g)), c(0L, w + g))
      # Copies that fall outside the image cannot be made; with fewer than
      # two inside, the region is checked on blocks instead.
      inside <- vapply(shifts, function(s) b[1] + s[1] >= 1L && b[2] + s[1] <= d[1] &&
                         b[3] + s[2] >= 1L && b[4] + s[2] <= d[2], TRUE)
      if (sum(inside) < 2L) NULL else shifts[inside]
    })
    regions <- lapply(seq_along(boxes), function(i) {
      grown <- if (is.null(copies[[i]])) 0L else
        max(abs(unlist(copies[[i]]))) + max(size)
      r <- crop_box(boxes[[i]], margin + grown, d)
      b <- boxes[[i]]
      # The region's own pixels, within its crop: the box holds them, and
      # only they are written back (a crop grown for the copies may reach
      # missing pixels of another region, which that one fills).
      r$box <- list(rows = b[1]:b[2] - r$rows[1] + 1L, cols = b[3]:b[4] - r$cols[1] + 1L)
      r
    })
    # The width of the holes of each region, up to what makes lines thin
    # (a few passes); for thin lines also the side of the check's blocks.
    width <- vapply(regions, function(r) if (!check || !fits) 0L else
      hole_width(missing[r$rows, r$cols, drop = FALSE], thin_width + 1L), 1L)
    thin <- vapply(seq_along(regions), function(i)
      check && fits && thin_holes(missing[regions[[i]]$rows, regions[[i]]$cols, drop = FALSE],
                                  max(size), width[i]), TRUE)
    count <- vapply(seq_along(regions), function(i) {
      r <- regions[[i]]
      if (!fits) return(0)
      # Thin lines small enough for copies keep the fill: four copies of
      # every word would cost many times its fill.
      if (thin[i] && !is.null(copies[[i]])) return(0)
      if (!is.null(rounds)) return(rounds)
      default_rounds(mean(missing[r$rows, r$cols]))
    }, 1)
    folds <- vapply(seq_along(regions), function(i) {
      r <- regions[[i]]
      if (!check) 0L else if (!is.null(copies[[i]])) length(copies[[i]]) else
        as.integer(sum(!missing[r$rows, r$cols]) >= check_least)
    }, 1L)
    list(regions = regions, rounds = count, folds = folds, copies = copies, thin = thin,
         width = width,
         range = known,
         levels = if (is.null(levels)) default_levels(known) else levels)
  })
  # Factorisations are kept for the channels after the first: colour
  # channels share their mask as a rule. One per region and mask kind (the
  # check's mask, and the region's own).
  solvers <- new.env(parent = emptyenv())
  solver_for <- function(missing, key) {
    kept <- solvers[[key]]
    if (!is.null(kept) && identical(kept$missing, missing)) return(kept$solver)
    solver <- biharmonic_solver(missing)
    assign(key, list(missing = missing, solver = solver), envir = solvers)
    solver
  }
  # A step per round of each run: those without each fold of held-out
  # pixels and the final one; the steps of rounds that the check does not
  # keep are marked done when it decides.
  # With sigma > 0 (or a photon model) the final denoising is one more step
  # of the same bar, its own steps shown in the messages.
  steps <- sum(vapply(plan, function(p) sum(p$rounds * (1L + p$folds)), 1)) +
    denoising
  out <- values
  out <- progress_steps(steps, progress, label = "inpainting", function(tick) {
    for (i in seq_along(todo)) {
      k <- todo[i]
      p <- plan[[i]]
      for (j in seq_along(p$regions)) {
        r <- p$regions[[j]]
        filled <- inpaint_region(
          layer(values, k, r), layer(parts$missing, k, r),
          function(m, kind) solver_for(m, paste(j, kind)), setup,
          round_levels(p$levels, p$rounds[j]), p$folds[j], p$copies[[j]], p$range,
          p$thin[j], if (p$thin[j]) p$width[j], tick)
        # The filled pixels within the range of the known ones, in the
        # region's box only, which holds all its missing pixels.
        kept <- filled[r$box$rows, r$box$cols]
        miss <- layer(parts$missing, k, r)[r$box$rows, r$box$cols]
        kept[miss] <- pmin(pmax(kept[miss], p$range[1]), p$range[2])
        out[r$rows[r$box$rows], r$cols[r$box$cols], k] <<- kept
      }
    }
    for (k in which(same != seq_len(channels))) out[, , k] <<- out[, , same[k]]
    if (scale != 1) out <<- out * scale
    if (dim(out)[3] == 1L) dim(out) <<- dim(out)[1:2]
    if (denoising) {
      out <<- denoise_image(out, sigma = sigma, size = size, threads = threads,
                            progress = progress, clip = FALSE, noise = final_noise)
      tick()
    }
    out
  })
  # Without denoising every value lies within the range of the known ones;
  # bounds that hold it change nothing, and the pass is saved. Known pixels
  # past the bounds (by the scale's half-level slack) come back as given:
  # only the filled ones are clipped then.
  known <- scale * range(vapply(plan, `[[`, c(0, 0), "range"))
  if (!denoising && !is.null(bounds)) {
    if (bounds[1] > known[1] || bounds[2] < known[2]) {
      filled <- parts$missing
      out[filled] <- pmin(pmax(out[filled], bounds[1]), bounds[2])
    }
    bounds <- NULL
  }
  restore_image(clip_values(out, bounds, threads), parts$image)
}

# Layer k of an nrow x ncol x channels array as a matrix (also of one row
# or column), or its crop r (list(rows, cols)).
layer <- function(a, k, r = NULL) {
  if (is.null(r)) {
    if (dim(a)[3] == 1L) return(array(a, dim(a)[1:2]))
    return(array(a[, , k], dim(a)[1:2]))
  }
  matrix(a[r$rows, r$cols, k], length(r$rows), length(r$cols))
}

# Rounds for a region with this share of its pixels missing: 24 up to
# half, then 4 more for every tenth more (36 at 80%). Information must
# travel further into bigger holes: from 24 to 36 rounds at 80% missing the
# photographs measured gained 0.01-0.5 dB; at 50% 36 rounds lost 0.13 dB on
# one of them.
default_rounds <- function(share) {
  as.integer(24L + max(0, round(40 * (share - 0.5))))
}

# The levels 10 and 1 of a photograph spanning 0-255, as shares of the
# range of the known values: the same for an image on any scale.
default_levels <- function(known) {
  c(10, 1) * max(diff(range(known)), .Machine$double.xmin) / 255
}

# The noise level of each of `count` rounds: falling geometrically from the
# first of `levels` to the second.
round_levels <- function(levels, count) {
  if (count <= 1L) return(levels[seq_len(count)])
  levels[1] * (levels[2] / levels[1])^((seq_len(count) - 1) / (count - 1))
}

# The check holds out known pixels, holdout_target of them in all where
# the region has so many; each fold of held_out() a share of them. A region
# needs check_least known pixels for the check to be made at all (with
# fewer the fill is kept).
holdout_share <- 0.1
holdout_target <- 2000L
check_least <- 20L

# The held-out pixels of fold f (from 1) of the known ones (those marked
# by `near`), in square blocks of side `block`: a Weyl sequence over the blocks of the region
# splits them into folds spread evenly over it, without drawing from R's
# random numbers. Blocks as wide as the holes make the held-out pixels
# as hard to predict as the missing ones: single pixels for pixels
# missing at random, whole blocks beside a large hole.
held_out <- function(missing, f, block = 1L, near = TRUE, share = holdout_share) {
  tile <- outer((seq_len(nrow(missing)) - 1L) %/% block,
                ((seq_len(ncol(missing)) - 1L) %/% block) *
                  ((nrow(missing) - 1L) %/% block + 1L), `+`)
  at <- ((tile + 1) * 0.6180339887498949) %% 1
  which(!missing & near & at >= (f - 1) * share & at < f * share)
}

# The widest blocks of held-out pixels, in patch sides.
widest_block <- 4L

# The known pixels within `reach` pixels (down and across) of a missing
# one, from which held-out blocks are drawn: those around the repair, and
# the only ones whose patches a round with them held out codes (so a thin
# scratch costs a band along it).
near_missing <- function(missing, reach) grow_mask(missing, reach) & !missing

# The side of the blocks of held-out pixels: the width of the holes, about
# twice the mean distance of a missing pixel to the known ones (counted in
# steps to the four neighbours), at most `most`.
hole_width <- function(missing, most) {
  depth <- 0
  m <- missing
  nr <- nrow(m)
  nc <- ncol(m)
  for (k in seq_len(most)) {
    if (!any(m)) break
    depth <- depth + sum(m)
    e <- m
    e[-1L, ] <- e[-1L, ] & m[-nr, ]
    e[-nr, ] <- e[-nr, ] & m[-1L, ]
    e[, -1L] <- e[, -1L] & m[, -nc]
    e[, -nc] <- e[, -nc] & m[, -1L]
    m <- e
  }
  as.integer(max(1, min(most, round(4 * depth / sum(missing) - 3))))
}

# Whether the missing pixels are thin lines apart from one another
# (scratches, type, text found by a threshold): every missing pixel next to
# known ones (holes at most thin_width wide) and few of them around it
# (less than thin_share of the pixels in squares of thin_reach patch
# sides). Their fill is already close and cheap: the rounds gained under 1%
# of the squared error over smooth photographs, 20-50% over textures. A
# small region of them keeps the fill (copies of every word would cost many
# times its fill); a larger one gets a small first look (see
# check_on_windows()). Pixels missing at random (from a fifth of them) and
# wider strokes are not thin.
thin_width <- 2L
thin_share <- 0.2
thin_reach <- 3L
thin_holes <- function(missing, side, width = hole_width(missing, thin_width + 1L)) {
  width <= thin_width && local_share(missing, thin_reach * side) < thin_share
}

# The mean over the missing pixels of the share of missing pixels in the
# square of `side` pixels that holds each, of a grid of such squares over
# the image (two sums by group, no pass per pixel in R).
local_share <- function(missing, side) {
  down <- (seq_len(nrow(missing)) - 1L) %/% side
  across <- (seq_len(ncol(missing)) - 1L) %/% side
  counts <- rowsum(t(rowsum(missing + 0, down, reorder = TRUE)), across, reorder = TRUE)
  # (outer() of two vectors with its default product would call the BLAS.)
  area <- outer(tabulate(across + 1L), tabulate(down + 1L), function(a, b) a * b)
  sum(counts^2 / area) / sum(counts)
}

# How many of the rounds to keep, from the squared errors at the held-out
# pixels: a column per candidate, the fill alone first and then each
# round. The candidate with the least error is taken over the fill only
# when it beats it clearly: by holdout_margin of the error (0.13 dB, past
# the 0.1 dB the result may lose), and by `holdout_z` standard errors of
# the gain the missing pixels will see. That gain is measured on other
# pixels than the held-out ones, so its error is that of the mean gain over
# the held-out pixels and over the `missing` ones together: in a small
# image a few missing pixels on an edge the rounds get wrong weigh as much
# as all the held-out ones.
holdout_z <- 2.5
holdout_margin <- 0.03
rounds_to_keep <- function(errors, missing = Inf) {
  total <- colSums(errors)
  r <- which.min(total)
  if (r == 1L) return(0L)
  gain <- errors[, 1] - errors[, r]
  n <- length(gain)
  se <- n * stats::sd(gain) * sqrt(1 / n + 1 / missing)
  if (sum(gain) > max(holdout_margin * total[1], holdout_z * se)) r - 1L else 0L
}

# One region (a crop of one channel, `missing` its missing pixels): the
# first fill and the rounds at `levels`, as many of them as the held-out
# pixels show to help (all of them with `folds` 0, no check).
inpaint_region <- function(values, missing, solver_for, setup, levels, folds,
                           copies, range, thin, width, tick) {
  keep <- length(levels)
  if (setup$check && keep > 0L && folds > 0L) {
    setup$range <- range
    keep <- if (is.null(copies))
      check_on_windows(values, missing, solver_for, setup, levels, thin, width, tick) else
      check_on_copies(values, missing, solver_for, setup, levels, copies, tick)
    for (j in seq_len(length(levels) - keep)) tick()
  }
  filled <- biharmonic_fill(values, missing, solver_for(missing, "fill"))
  filled <- run_rounds(filled, missing, setup, levels[seq_len(keep)], tick)
  filled[!missing] <- values[!missing]
  filled
}

# The squared errors at the held-out pixels `held` of the fill and after
# each round, a column each, of the region `values` with `missing` and the
# held-out pixels missing. The values are clipped to the range of the known
# ones (setup$range) first, as the result is: the fill overshoots beside
# saturated pixels, which the clipping corrects, and judged unclipped it
# looked up to a decibel worse than it is.
held_errors <- function(values, missing, held, solver, setup, levels) {
  trial <- missing
  trial[held] <- TRUE
  fill <- biharmonic_fill(values, trial, solver(trial))
  truth <- values[held]
  error <- function(img) (pmin(pmax(img[held], setup$range[1]), setup$range[2]) - truth)^2
  e <- matrix(0, length(held), length(levels) + 1L)
  e[, 1] <- error(fill)
  done <- 1L
  run_rounds(fill, trial, setup, levels, function() NULL, function(img) {
    done <<- done + 1L
    e[, done] <<- error(img)
  })
  e
}

# A small region's check: copies of its shape beside it (one step of
# progress per round of each).
check_on_copies <- function(values, missing, solver_for, setup, levels, copies, tick) {
  errors <- list()
  for (f in seq_along(copies)) {
    held <- held_copy(missing, copies[[f]])
    if (length(held) > 0L)
      errors[[length(errors) + 1L]] <- held_errors(
        values, missing, held, function(m) solver_for(m, paste("check", f)), setup, levels)
    for (j in seq_along(levels)) tick()
  }
  rounds_on_copies(errors)
}

# A larger region's check, on windows of it: squares of window_side pixels
# (the region's crop cut in a grid, those holding missing pixels, in an
# order spread over the region), each run as an image of its own with a
# margin of a patch and the blocks' width around it, so that the check
# costs a share of the rounds whatever the region's size. A window holds
# out a fold (window_share of the known pixels within the blocks' width,
# and at least window_reach pixels, of its missing ones, in blocks as wide
# as the holes); windows are taken, in further folds once each has been
# used, until holdout_target pixels are held out. A first look after a
# share of about one round's work (trial_share of the missing pixels, and
# at least trial_least held-out pixels) stops the check where the rounds
# do not beat the fill by trial_gain (a smooth image): there the check
# costs about as much as one round more. Returns the number of rounds to
# keep (one step of progress per round, all in all).
window_side <- 96L
window_share <- 0.2
window_reach <- 2L
trial_share <- 1 / 24
trial_least <- 200L
trial_gain <- 0.05
# Thin lines: their fill is cheap and close, so their first look is small:
# thin_rounds rounds over the same levels, on windows of thin_side pixels
# until thin_least pixels are held out (about a fifth of the fill's time
# for scratches over a photograph), which goes on to all the rounds only
# where one beats the fill by thin_gain, as on textures (the look's rounds
# gained 20-60% of the squared error there, 10-20% over smooth ones).
thin_side <- 48L
thin_least <- 200L
thin_gain <- 0.2
thin_rounds <- 4L
check_on_windows <- function(values, missing, solver_for, setup, levels, thin, block,
                             tick) {
  side <- if (thin) thin_side else window_side
  g <- max(setup$size)
  if (is.null(block)) block <- hole_width(missing, widest_block * g)
  reach <- max(block + 1L, window_reach)
  pad <- g + block + 2L
  nr <- nrow(missing)
  nc <- ncol(missing)
  tiles <- expand.grid(i = seq(1L, nr, by = side), j = seq(1L, nc, by = side))
  # The missing pixels of each tile, counted from their positions (a loop
  # over the tiles cost a third of a thin line's first look).
  at <- which(missing) - 1L
  holes <- as.double(tabulate((at %% nr) %/% side + ((at %/% nr) %/% side) * ((nr - 1L) %/% side + 1L) + 1L,
                              nrow(tiles)))
  order <- which(holes > 0)
  order <- order[order(((seq_along(order)) * 0.6180339887498949) %% 1)]
  folds <- as.integer(round(1 / window_share))
  total <- sum(missing)
  jobs <- expand.grid(t = order, f = seq_len(folds))
  # The squared errors at the held-out pixels of window job w, at `levels`.
  window_errors <- function(w, levels) {
    t <- jobs$t[w]
    rows <- max(1L, tiles$i[t] - pad):min(nr, tiles$i[t] + side - 1L + pad)
    cols <- max(1L, tiles$j[t] - pad):min(nc, tiles$j[t] + side - 1L + pad)
    core <- outer(rows >= tiles$i[t] & rows < tiles$i[t] + side,
                  cols >= tiles$j[t] & cols < tiles$j[t] + side, `&`)
    m <- missing[rows, cols, drop = FALSE]
    # The known pixels near the missing ones, found within the window: its
    # margin is wider than the reach.
    held <- held_out(m, jobs$f[w], block, near_missing(m, reach) & core, window_share)
    if (length(held) == 0L) return(NULL)
    held_errors(values[rows, cols, drop = FALSE], m, held,
                # A window's system is small: the native iteration, without
                # the factorisation's setting up, which cost more than the
                # rounds of a window of thin lines.
                function(trial) list(iterate = TRUE, multigrid = block > iterate_width),
                setup, levels)
  }
  # Thin lines: the first look runs thin_rounds rounds over the same
  # levels, several times cheaper than all of them; only where one of them
  # beats the fill by thin_gain does the check go on, on all the rounds,
  # from the first window again (a look that goes on is a small share of
  # the rounds that follow).
  if (thin) {
    quick <- if (length(levels) > thin_rounds)
      round_levels(levels[c(1L, length(levels))], thin_rounds) else levels
    errors <- list()
    held_count <- 0
    for (w in seq_len(nrow(jobs))) {
      if (held_count >= thin_least) break
      e <- window_errors(w, quick)
      if (!is.null(e)) {
        errors[[length(errors) + 1L]] <- e
        held_count <- held_count + nrow(e)
      }
    }
    if (length(errors) == 0L || !promising(do.call(rbind, errors), thin_gain)) {
      for (j in seq_along(levels)) tick()
      return(0L)
    }
  }
  errors <- list()
  held_count <- 0
  seen <- 0
  ticked <- 0L
  looked <- thin
  for (w in seq_len(nrow(jobs))) {
    if (held_count >= holdout_target) break
    e <- window_errors(w, levels)
    if (!is.null(e)) {
      errors[[length(errors) + 1L]] <- e
      held_count <- held_count + nrow(e)
    }
    seen <- seen + holes[jobs$t[w]]
    # Progress in proportion to the held-out pixels gathered.
    due <- min(length(levels), floor(length(levels) * held_count / holdout_target))
    for (j in seq_len(due - ticked)) tick()
    ticked <- max(ticked, due)
    if (!looked && seen >= trial_share * total && held_count >= trial_least) {
      looked <- TRUE
      if (length(errors) > 0L && !promising(do.call(rbind, errors), trial_gain)) break
    }
  }
  for (j in seq_len(length(levels) - ticked)) tick()
  if (length(errors) == 0L) return(0L)
  errors <- do.call(rbind, errors)
  if (looked && !promising(errors, if (thin) thin_gain else trial_gain)) return(0L)
  rounds_to_keep(errors, total)
}

# Whether the best of the rounds beats the fill by trial_gain of its
# squared error at the held-out pixels.
promising <- function(errors, gain = trial_gain) {
  total <- colSums(errors)
  min(total) < (1 - gain) * total[1]
}

# Regions of at most copy_side pixels down and across are checked on
# copies of their shape; the held-out pixels of a copy are the known ones
# under the region's missing pixels moved by `shift` (rows, columns), none
# when fewer than half of them would be held out (a copy beyond the image
# or over other missing pixels).
copy_side <- 64L
held_copy <- function(missing, shift) {
  at <- which(missing, arr.ind = TRUE)
  i <- at[, 1] + shift[1]
  j <- at[, 2] + shift[2]
  inside <- i >= 1L & i <= nrow(missing) & j >= 1L & j <= ncol(missing)
  held <- (i + (j - 1L) * nrow(missing))[inside]
  held <- held[!missing[held]]
  if (length(held) < nrow(at) / 2) integer(0) else held
}

# How many rounds to keep from the errors at each copy (a list of
# matrices as rounds_to_keep() takes): the candidate with the least error
# over them all, when it beats the fill by 5% at every copy (a single hole
# is hard to judge, so every copy must agree); with fewer than two copies,
# the fill.
rounds_on_copies <- function(errors) {
  if (length(errors) < 2L) return(0L)
  totals <- do.call(rbind, lapply(errors, colSums))
  sums <- colSums(totals)
  r <- which.min(sums)
  if (r > 1L && sums[r] < 0.98 * sums[1] && all(totals[, r] <= 0.95 * totals[, 1])) r - 1L else 0L
}

# The rounds over the noise levels `levels`; judge(image) sees the image
# after each round.
run_rounds <- function(img, missing, setup, levels, tick, judge = NULL) {
  n <- prod(setup$size)
  for (s in levels) {
    img <- .Call(`_TARVO_inpaintRound`, img, missing, setup$D, setup$gram,
                 setup$size[1], setup$size[2], setup$step, n * (1.15 * s)^2,
                 setup$threads)
    if (!is.null(judge)) judge(img)
    tick()
  }
  img
}

# Boxes c(top, bottom, left, right) that hold every missing pixel, cut
# apart wherever `gap` or more whole rows or columns between missing pixels
# hold none.
hole_boxes <- function(missing, gap) {
  runs <- function(at) {
    cut <- which(diff(at) > gap)
    cbind(at[c(1L, cut + 1L)], at[c(cut, length(at))])
  }
  todo <- list(c(1L, nrow(missing), 1L, ncol(missing)))
  boxes <- list()
  while (length(todo) > 0L) {
    b <- todo[[1L]]
    todo <- todo[-1L]
    whole <- b[1] == 1L && b[2] == nrow(missing) && b[3] == 1L && b[4] == ncol(missing)
    sub <- if (whole) missing else missing[b[1]:b[2], b[3]:b[4], drop = FALSE]
    down <- which(rowSums(sub) > 0)
    if (length(down) == 0L) next
    down <- runs(down) + b[1] - 1L
    across <- runs(which(colSums(sub) > 0)) + b[3] - 1L
    if (nrow(down) == 1L && nrow(across) == 1L) {
      boxes[[length(boxes) + 1L]] <- c(down, across)
      next
    }
    for (i in seq_len(nrow(down))) for (j in seq_len(nrow(across)))
      todo[[length(todo) + 1L]] <- c(down[i, ], across[j, ])
  }
  boxes
}

# The rows and columns of the crop of box b grown by `margin` pixels, within
# an image of dimensions d.
crop_box <- function(b, margin, d) {
  list(rows = max(1L, b[1] - margin):min(d[1], b[2] + margin),
       cols = max(1L, b[3] - margin):min(d[2], b[4] + margin))
}

# The missing pixels grown by `grow` pixels: each makes the square of side
# 2 * grow + 1 around it missing (a running count down, then across).
grow_mask <- function(missing, grow) {
  if (grow == 0L || !any(missing)) return(missing)
  along <- function(m) {
    n <- nrow(m)
    counts <- rbind(0L, apply(m, 2L, cumsum))
    at <- seq_len(n)
    counts[pmin(at + grow, n) + 1L, , drop = FALSE] -
      counts[pmax(at - grow, 1L), , drop = FALSE] > 0L
  }
  t(along(t(along(missing))))
}

# Systems of at least iterate_least unknowns are solved by conjugate
# gradients in native code, which stops at once on Ctrl-C (the
# factorisation, one call into CHOLMOD, cannot be stopped: 1.6-3.1 s for a
# hole of 600 x 400 pixels), to a residual of iterate_tol times the
# right-hand side's (the fill then agrees with the factorisation's to about
# 1e-8 of the image's range) in at most iterate_steps steps. Holes at most
# iterate_width wide (pixels missing at random: 100-500 steps) are
# preconditioned by the diagonal, wider ones by multigrid (30-60 steps, in
# about half the factorisation's time for that hole). Smaller systems are
# factorised in well under a second.
iterate_least <- 20000L
iterate_width <- 8L
iterate_tol <- 1e-10
iterate_steps <- 5000L

# The factorised system of the biharmonic fill for one mask: with L the
# 5-point Laplacian of the image, L_u its columns of the missing pixels,
# the missing values u solve (L_u' L_u) u = -L_u' L k0, k0 the image with
# its missing pixels at 0. Only the rows of L at the missing pixels and
# their neighbours have entries in L_u, so L is built on those rows alone;
# the crop reaches two pixels beyond every missing pixel, so their
# neighbours (and the number of them, which gives the diagonal) are those of
# the whole image. L_u has full column rank when one pixel is known (only
# constants have a zero Laplacian), so the matrix is positive definite.
biharmonic_solver <- function(missing, iterate = TRUE) {
  if (iterate && sum(missing) >= iterate_least)
    return(list(iterate = TRUE,
                multigrid = hole_width(missing, iterate_width + 1L) > iterate_width))
  nr <- nrow(missing)
  nc <- ncol(missing)
  near <- missing
  near[-1L, ] <- near[-1L, ] | missing[-nr, ]
  near[-nr, ] <- near[-nr, ] | missing[-1L, ]
  near[, -1L] <- near[, -1L] | missing[, -nc]
  near[, -nc] <- near[, -nc] | missing[, -1L]
  at <- which(near)
  i <- (at - 1L) %% nr + 1L
  j <- (at - 1L) %/% nr + 1L
  up <- i > 1L
  down <- i < nr
  left <- j > 1L
  right <- j < nc
  row <- seq_along(at)
  L <- Matrix::sparseMatrix(
    i = c(row, row[up], row[down], row[left], row[right]),
    j = c(at, at[up] - 1L, at[down] + 1L, at[left] - nr, at[right] + nr),
    x = c(-(up + down + left + right), rep(1, sum(up) + sum(down) + sum(left) +
                                             sum(right))),
    dims = c(length(at), nr * nc))
  u <- which(missing)
  Lu <- L[, u, drop = FALSE]
  # Past a few thousand unknowns the supernodal factorisation is the
  # faster one (3 s against 7 s for 210000 unknowns).
  list(unknown = u, L = L, Lu = Lu,
       factor = Matrix::Cholesky(Matrix::crossprod(Lu), perm = TRUE,
                                 LDL = FALSE, super = length(u) > 5000L))
}

biharmonic_fill <- function(values, missing, solver) {
  if (isTRUE(solver$iterate)) {
    start <- values
    start[missing] <- mean(values[!missing])
    out <- .Call(`_TARVO_biharmonicFill`, start, missing, iterate_tol, iterate_steps,
                 solver$multigrid)
    if (out[[2]] >= 0L) return(out[[1]])
    # Not converged: the factorisation, which always is.
    solver <- biharmonic_solver(missing, iterate = FALSE)
  }
  out <- values
  out[solver$unknown] <- 0
  rhs <- -Matrix::crossprod(solver$Lu, solver$L %*% as.double(out))
  out[solver$unknown] <- as.double(Matrix::solve(solver$factor, rhs, system = "A"))
  out
}

# The image as an nrow x ncol x channels array of doubles with its missing
# pixels (NA or masked, grown by `grow`) marked, and an alpha channel (of
# x 2 and x 4 arrays) set aside.
inpaint_layers <- function(img, mask, grow = 0L) {
  image <- read_image(img, "img", missing_ok = TRUE)
  px <- image$pixels
  colour <- if (is.matrix(px)) 1L else 3L
  d <- c(dim(px)[1:2], colour)
  if (d[1] < 1L || d[2] < 1L) fail("'img' must have at least one pixel")
  values <- px
  dim(values) <- d
  missing <- is.na(values)
  if (!is.null(mask)) missing <- missing | read_mask(mask, image, d)
  if (grow > 0L)
    for (k in seq_len(colour)) {
      before <- layer(missing, k)
      missing[, , k] <- grow_mask(before, grow)
      if (!all(before) && all(missing[, , k]))
        fail(sprintf("'mask' grown by 'grow' (%d pixels) covers the whole image: there is nothing to fill in from",
                     grow))
    }
  if (scan_values(values, !missing)[4] > 0)
    fail("'img' must not contain infinite values (missing pixels are NA)")
  values[missing] <- 0
  list(values = values, missing = missing, image = image)
}

# A mask as an nrow x ncol x colour logical array (TRUE: missing). Logical
# and numeric arrays (missing at 0.5 and above) of one layer or one per
# channel (alpha's, when the image has one, ignored); image objects read as
# grey on their scale.
read_mask <- function(mask, image, d) {
  colour <- d[3]
  expected <- sprintf("'mask' must be %d x %d (one mask for every channel) or %s (one per channel)",
                      d[1], d[2], paste(c(d[1:2], colour), collapse = " x "))
  if (is.object(mask) && !is.data.frame(mask) && !methods::is(mask, "Matrix")) {
    m <- read_image(mask, "mask")
    md <- dim(m$pixels)
    if (md[1] != d[1] || md[2] != d[2])
      fail(sprintf("'mask' (an image of %d x %d pixels) must have the size of 'img', %d x %d",
                   md[1], md[2], d[1], d[2]))
    top <- image_range(m)
    if (is.null(top)) top <- c(0, max(m$pixels))
    grey <- if (length(md) == 3L) rowMeans(m$pixels, dims = 2L) else m$pixels
    return(as.vector(grey >= top[2] / 2))
  }
  if (!(is.logical(mask) || is.numeric(mask)) || is.object(mask))
    fail("'mask' must be a logical or numeric matrix or array (TRUE or at least 0.5 for a missing pixel), or an image, not ",
         describe_kind(mask))
  md <- dim(mask)
  alpha <- !is.null(image$alpha) || image$form$kind == "nativeRaster" ||
    (length(image$form$dim) == 3L && image$form$dim[3] %in% c(2L, 4L))
  if (length(md) == 2L && all(md == d[1:2])) {
    # The same mask for every channel: recycled by `|` over the layers.
    mask <- as.vector(mask)
  } else if (length(md) == 3L && all(md[1:2] == d[1:2]) &&
             (md[3] == colour || (alpha && md[3] == colour + 1L))) {
    mask <- mask[, , seq_len(colour), drop = FALSE]
  } else {
    fail(expected, ", not ",
         if (is.null(md)) sprintf("a vector of length %d", length(mask))
         else paste(md, collapse = " x "))
  }
  if (anyNA(mask)) fail("'mask' must not contain NA")
  if (is.logical(mask)) return(mask)
  mask >= 0.5
}

#' Fill in text written over the built-in photograph
#'
#' Writes text over the built-in photograph [camera] (or `img`, grey or
#' colour, such as [astronaut]), covering about an eighth of its pixels, fills
#' them in by the biharmonic fill alone (`inpaint_image(rounds = 0)`) and by
#' [inpaint_image()], prints the PSNR of each with the time taken, and writes
#' a PNG showing the original, the photograph under the text, and the two
#' fills side by side.
#'
#' @param file Path of the PNG to write, checked first; `NULL` writes none.
#' @param img The clean image, 0-255: a matrix, or an `nrow x ncol x 3`
#'   array; `NULL` means [camera].
#' @param threads,progress As in [inpaint_image()].
#' @return Invisibly, a list with the images (`clean`, `text`, with the
#'   missing pixels `NA`, `biharmonic`, `inpainted`) and a data frame
#'   `summary` of the PSNR and time of each fill.
#' @examples
#' png_file <- tempfile(fileext = ".png")
#' inpaint_demo(file = png_file, img = camera[1:64, 1:64])
#' @export
inpaint_demo <- function(file = "inpaint.png", img = NULL,
                         threads = default_threads(),
                         progress = interactive()) {
  if (!is.null(file)) check_figure_file(file)
  if (is.null(img)) img <- TARVO::camera
  clean <- read_image(img, "img")$pixels
  mask <- text_mask(nrow(clean), ncol(clean))
  holed <- clean
  holed[array(mask, dim(clean))] <- NA
  loadNamespace("Matrix")
  timed <- function(...) {
    started <- proc.time()[["elapsed"]]
    out <- inpaint_image(holed, threads = threads, progress = progress, ...)
    list(image = out, seconds = proc.time()[["elapsed"]] - started)
  }
  fits <- list(biharmonic = timed(rounds = 0), inpainted = timed())
  clip <- function(x) pmin(pmax(x, 0), 255)
  summary <- data.frame(
    image = names(fits),
    psnr = vapply(fits, function(f) psnr(clip(f$image), clean), 1),
    seconds = vapply(fits, `[[`, 1, "seconds"), row.names = NULL)
  cat(sprintf("%s image, text over %.1f%% of the pixels\n",
              paste(dim(clean), collapse = " x "), 100 * mean(mask)))
  cat(sprintf("  %-10s PSNR %6.2f dB  (%.1f s)\n", summary$image, summary$psnr,
              summary$seconds), sep = "")
  shown <- clean
  shown[array(mask, dim(clean))] <- 255
  images <- list(clean = clean, text = holed, biharmonic = fits$biharmonic$image,
                 inpainted = fits$inpainted$image)
  if (!is.null(file)) {
    write_panels(file, list(clean, shown, images$biharmonic, images$inpainted),
                 c("original", "text written over it",
                   sprintf("biharmonic fill, %.2f dB", summary$psnr[1]),
                   sprintf("inpaint_image, %.2f dB", summary$psnr[2])))
    cat("  figure written to", file, "\n")
  }
  invisible(c(images, list(summary = summary)))
}

# A mask of text written over an nrow x ncol image (TRUE under the text),
# covering about `cover` of its pixels: lines of words drawn at random
# (from `seed`, leaving the user's random numbers alone) in bold type by
# R's BMP device, read back from its file. The type comes from the fonts
# of the machine, so a drawn mask may differ a little between machines: the
# mask of the demo's settings (512 x 512, cover 0.12, seed 1) is the one
# stored with the package, drawn once, so that the demo's figures are the
# same everywhere.
text_mask <- function(nrow = 512L, ncol = 512L, cover = 0.12, seed = 1L) {
  if (nrow == 512L && ncol == 512L && cover == 0.12 && seed == 1L) {
    stored <- system.file("extdata", "text-mask-512.rds", package = "TARVO")
    if (nzchar(stored)) {
      bits <- readRDS(stored)
      return(matrix(as.logical(rawToBits(bits$bits))[seq_len(prod(bits$dim))],
                    bits$dim[1], bits$dim[2]))
    }
  }
  words <- c("sparse", "coding", "patch", "atoms", "missing", "pixels",
             "photograph", "restored", "text", "written", "over", "image",
             "dictionary", "cosine", "pursuit", "fill")
  draw <- function(lines, cex) {
    file <- tempfile(fileext = ".bmp")
    on.exit(unlink(file))
    grDevices::bmp(file, width = ncol, height = nrow, bg = "white")
    graphics::par(mar = c(0, 0, 0, 0))
    graphics::plot.new()
    with_seed(seed, {
      for (y in seq(0.95, 0.05, length.out = lines)) {
        line <- paste(sample(words, 6L, replace = TRUE), collapse = " ")
        graphics::text(stats::runif(1, 0, 0.1), y, line, adj = 0, font = 2,
                       cex = cex * stats::runif(1, 0.8, 1.2),
                       srt = stats::runif(1, -8, 8))
      }
    })
    grDevices::dev.off()
    read_bmp_dark(file, nrow, ncol)
  }
  lines <- max(1L, round(nrow / 40))
  cex <- ncol / 256
  m <- draw(lines, cex)
  # The cover grows about with the number of lines.
  lines <- max(1L, round(lines * cover / max(mean(m), 1e-3)))
  draw(lines, cex)
}

# Runs expr with R's random numbers seeded, then restores the user's.
with_seed <- function(seed, expr) {
  keep_random_stream({
    set.seed(seed)
    expr
  })
}

# The dark pixels (below half grey) of an uncompressed 8-bit palette or
# 24-bit BMP file, as an nrow x ncol logical matrix.
read_bmp_dark <- function(file, nrow, ncol) {
  b <- readBin(file, "raw", file.size(file))
  int <- function(at, size) readBin(b[at + seq_len(size)], "integer", size = size,
                                    endian = "little")
  start <- int(10, 4)
  width <- int(18, 4)
  height <- int(22, 4)
  bits <- int(28, 2)
  stride <- 4L * ((width * bits + 31L) %/% 32L)
  rows <- matrix(as.integer(b[start + seq_len(stride * abs(height))]), stride)
  if (bits == 8L) {
    palette <- matrix(as.integer(b[54 + seq_len(4 * 256)]), 4)
    grey <- colMeans(palette[1:3, ])
    level <- matrix(grey[rows[seq_len(width), ] + 1L], width)
  } else if (bits == 24L) {
    px <- rows[seq_len(3L * width), , drop = FALSE]
    level <- (px[seq(1, by = 3, length.out = width), ] +
              px[seq(2, by = 3, length.out = width), ] +
              px[seq(3, by = 3, length.out = width), ]) / 3
  } else {
    fail("the BMP device wrote ", bits, "-bit pixels, which cannot be read here")
  }
  # Rows are stored bottom up when the height is positive.
  dark <- t(level < 128)
  if (height > 0) dark <- dark[rev(seq_len(nrow(dark))), , drop = FALSE]
  dark[seq_len(nrow), seq_len(ncol)]
}
