#' Fill in the missing pixels of an image
#'
#' Restores a grey or colour photograph whose pixels are missing (lost at
#' random, scratched, or covered by text written over it). Each channel is
#' filled on its own, in two stages:
#'
#' 1. A smooth first fill, the biharmonic one: the missing pixels minimise
#'    the sum of the squared 5-point Laplacian over the image (with
#'    reflecting edges), the known pixels fixed. It is one sparse symmetric
#'    positive definite system, solved by the sparse Cholesky factorisation
#'    of the Matrix package (CHOLMOD); channels with the same missing pixels
#'    share one factorisation.
#' 2. `rounds` rounds of OMP denoising at a noise level falling
#'    geometrically over `levels`: every patch that holds a missing pixel is
#'    coded over the orthonormal cosine basis of its shape
#'    (`dct_dictionary(size, prod(size))` for square patches) as
#'    [denoise_image()] codes it, the rebuilt patches are averaged over the
#'    missing pixels, and the known pixels keep their values. Patches that
#'    hold no missing pixel are skipped, which changes nothing, since their
#'    pixels are all known. Each round is one native pass on `threads`
#'    threads; the image is the same, bit for bit, for any number of them.
#'
#' On smooth images the rounds do worse than the fill they start from. The
#' check (`check = NULL`, the default) holds out every 20th known pixel,
#' fills the image without them and runs 8 rounds over the same levels on a
#' grid of patches twice as coarse: when a round, mixed with the fill at a
#' weight of at least 1/4, comes closer to the held-out pixels than the fill
#' alone, the rounds run on all
#' known pixels (from that fill, the held-out pixels put back). Otherwise
#' the rounds run without the held-out pixels, and the round and the mix
#' \eqn{w} (in 0-1) that predict them best are kept: the result is the fill
#' of all known pixels plus \eqn{w} times what that round changed, so that
#' \eqn{w = 0} gives the biharmonic fill itself (as does any \eqn{w} below
#' 1/4). `check = TRUE` always takes
#' this second road, `FALSE` never checks.
#'
#' Filled pixels are kept within the range of the channel's known values.
#' With `sigma > 0` the known pixels are taken as noisy too: the levels
#' fall no lower than `sigma`, and a last pass denoises every pixel at
#' `sigma` (the known pixels are then not kept as given). An image with no
#' missing pixel is returned as it is, or denoised by that one pass when
#' `sigma > 0`.
#'
#' @param img The image, in any form [denoise_image()] takes: a numeric
#'   matrix (grey), an `nrow x ncol x 3` array of red, green and blue
#'   channels, `x 2` or `x 4` with an alpha channel, which is returned
#'   untouched, or a `"nativeRaster"` (then give the missing pixels by
#'   `mask`). Missing pixels are `NA` (or `NaN`).
#' @param mask `NULL`, or a logical array marking more missing pixels
#'   (`TRUE`): `nrow x ncol` for every channel, or of the image's dimensions
#'   for one mask per channel (with an alpha channel, also one layer per
#'   channel including alpha, whose layer is ignored). The values of `img` under the mask are
#'   not read.
#' @param sigma Noise level of the known pixels on the scale of `img`; 0
#'   (the default) keeps them exactly as given. A `sigma` larger than half
#'   the range of the known pixels (their nominal range, as for `clip`) is
#'   refused, as given on the wrong scale.
#' @param size,step Patch size and the distance between neighbouring
#'   patches, as in [denoise_image()].
#' @param threads Number of threads of the rounds; the default is the option
#'   `TARVO.threads`, or 1.
#' @param progress `TRUE` to show progress, one step per round and channel,
#'   as [denoise_image()] shows it (through progressr when installed).
#' @param ... Not used; named arguments must be spelt out in full.
#' @param rounds Number of rounds of denoising, a whole number \eqn{\ge 0}
#'   (0 returns the first fill); `NULL` means 24 for a channel with at most
#'   half of its pixels missing, and 4 more for every tenth more (36 with
#'   80 per cent missing).
#' @param levels The noise levels of the first and the last round, on the
#'   scale of `img`; `NULL` means 10 and 1 on a scale of 0-255 (images whose
#'   known values all lie in 0-1 take 10/255 and 1/255, and images outside
#'   0-255 the same share of the range of their known values).
#' @param check `NULL` (the default) for the check described above, `TRUE`
#'   to keep the best round and mix with the fill whatever the image,
#'   `FALSE` for no check.
#' @param clip `TRUE` (the default) to clip the result to the nominal range
#'   of the known pixels, by the rule of [denoise_image()] (0-255 for 8-bit
#'   objects, 0-1 or 0-255 for arrays whose known values all lie there);
#'   `FALSE` not to clip; or the bounds `c(lo, hi)`. With `sigma = 0` the
#'   result already lies within the range of the known values, and `TRUE`
#'   changes nothing.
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
#' @export
inpaint_image <- function(img, mask = NULL, sigma = 0, size = 8, step = 2,
                          threads = getOption("TARVO.threads", 1L),
                          progress = interactive(), ..., rounds = NULL,
                          levels = NULL, check = NULL, clip = TRUE) {
  if (...length() > 0L) {
    given <- names(list(...))
    if (is.null(given)) given <- rep("", ...length())
    fail("unused arguments in inpaint_image(): ",
         paste(ifelse(nzchar(given), given, "(unnamed)"), collapse = ", "),
         " (arguments after 'progress' must be named in full)")
  }
  parts <- inpaint_layers(img, mask)
  sigma <- as_number(sigma, "sigma", lower = 0)
  # The range and the scale of sigma are those of the known pixels.
  bounds <- clip_bounds(clip, parts$image, !parts$missing)
  if (sigma > 0) check_sigma_scale(sigma, parts$image, !parts$missing)
  size <- as_patch_size(size)
  step <- as_count(step, "step", lower = 1)
  threads <- as_threads(threads)
  progress <- as_flag(progress, "progress")
  rounds <- as_count(rounds, "rounds", lower = 0, null_ok = TRUE)
  levels <- as_number(levels, "levels", lower = 0, lower_open = TRUE, len = 2L,
                      null_ok = TRUE)
  if (!is.null(check)) check <- as_flag(check, "check")
  d <- dim(parts$values)
  if (size[1] > d[1] || size[2] > d[2])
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

  # Channels holding the same values at the same known pixels (a grey image
  # stored in colour) are filled once.
  same <- seq_len(channels)
  for (k in seq_len(channels)[-1L]) for (l in seq_len(k - 1L))
    if (same[l] == l && identical(parts$missing[, , k], parts$missing[, , l]) &&
        identical(parts$values[, , k], parts$values[, , l])) {
      same[k] <- l
      break
    }
  todo <- which(same == seq_len(channels))
  # The orthonormal cosine basis of the patch shape, whose pursuit is the
  # pass's fast one; it did as well as 144 or 256 atoms here.
  D <- kronecker(dct_basis(size[2]), dct_basis(size[1]), FUN = times)
  setup <- list(D = D, gram = native_crossprod(D), size = size, step = step,
                threads = threads, sigma = sigma)
  plan <- lapply(todo, function(k) {
    known <- parts$values[, , k][!parts$missing[, , k]]
    list(levels = if (is.null(levels)) default_levels(known) else levels,
         rounds = if (is.null(rounds)) default_rounds(mean(parts$missing[, , k])) else rounds,
         check = check, range = range(known))
  })
  # Every factorisation is kept for the channels after it: colour channels
  # share their mask as a rule.
  solvers <- list()
  solver_for <- function(missing) {
    key <- match(list(missing), lapply(solvers, `[[`, "missing"))
    if (!is.na(key)) return(solvers[[key]]$solver)
    solver <- biharmonic_solver(missing)
    solvers[[length(solvers) + 1L]] <<- list(missing = missing, solver = solver)
    solver
  }
  steps <- sum(vapply(plan, function(p)
    p$rounds + if (is.null(check) && p$rounds > 0L) pilot_rounds else 0L, 1)) +
    length(todo) * (sigma > 0)
  out <- parts$values
  progress_steps(steps, progress, function(tick) {
    for (i in seq_along(todo)) {
      k <- todo[i]
      out[, , k] <<- inpaint_channel(parts$values[, , k], parts$missing[, , k],
                                     solver_for, setup, plan[[i]], tick)
    }
  })
  for (k in which(same != seq_len(channels))) out[, , k] <- out[, , same[k]]
  inpaint_result(img, parts, clip_values(out, bounds))
}

# Rounds for a channel with this share of its pixels missing: 24 up to
# half, then 4 more for every tenth more (36 at 80%). Information must
# travel further into bigger holes: from 24 to 36 rounds at 80% missing the
# photographs measured gained 0.01-0.5 dB; at 50% 36 rounds lost 0.13 dB on
# one of them.
default_rounds <- function(share) {
  as.integer(24L + max(0, round(40 * (share - 0.5))))
}

# The levels 10 and 1 of a 0-255 image on the scale of the known values.
default_levels <- function(known) {
  r <- range(known)
  peak <- if (r[1] >= 0 && r[2] <= 1) 1 else if (r[1] >= 0 && r[2] <= 255) 255 else
    max(diff(r), .Machine$double.eps)
  c(10, 1) * peak / 255
}

# Every this many known pixels (in column order) one is held out by the
# check: 5% of them.
holdout_every <- 20L

# The pixels the check holds out of a mask, or none when fewer than 50
# known pixels would be held out.
held_out <- function(missing) {
  known <- which(!missing)
  held <- known[seq(holdout_every, length(known), by = holdout_every)]
  if (length(held) < 50L) integer(0) else held
}

# Rounds of the check's first look, and the least weight that its best mix
# with the fill must give a round for the rounds to count as helping. The
# photographs measured gave 0.37-0.79, smooth images and smooth crops of
# the photographs 0-0.17; a small weight also comes from fitting the
# weight to the held-out pixels themselves.
pilot_rounds <- 8L
pilot_weight <- 0.25

# One channel: the first fill and the rounds, with the check unless
# plan$check is FALSE. The check fills the image without its held-out
# pixels and runs a few rounds (the pilot): when one of them, mixed with the
# fill at a weight of at least pilot_weight, brings the held-out pixels
# closer than the fill alone, the rounds are taken to help, and
# the whole schedule runs on all known pixels from that fill with the
# held-out pixels put back (unless plan$check is TRUE). Otherwise, or with
# plan$check TRUE, the schedule runs on without them, and the round and the
# mix with the fill that predict them best are kept: added to the fill of
# all known pixels, so that a mix of 0 is that fill exactly.
inpaint_channel <- function(values, missing, solver_for, setup, plan, tick) {
  if (!any(missing)) {
    if (setup$sigma == 0) return(values)
    return(final_pass(values, setup, tick))
  }
  levels <- round_levels(setup, plan)
  pilot <- if (is.null(plan$check) && length(levels) > 0L) pilot_rounds else 0L
  held <- if (identical(plan$check, FALSE) || length(levels) == 0L) integer(0) else
    held_out(missing)
  if (length(held) == 0L) {
    for (j in seq_len(pilot)) tick()
    fill <- biharmonic_fill(values, missing, solver_for(missing))
    filled <- run_rounds(fill, missing, setup, levels, tick)
  } else {
    trial <- missing
    trial[held] <- TRUE
    fill <- biharmonic_fill(values, trial, solver_for(trial))
    gap <- fill[held] - values[held]
    best <- list(error = sum(gap^2), image = fill, weight = 0, round = 0L)
    done <- 0L
    # After each round: the mix fill + w (round - fill), w in 0-1, closest
    # to the held-out pixels.
    judge <- function(img) {
      done <<- done + 1L
      step <- img[held] - fill[held]
      w <- if (sum(step^2) > 0) min(1, max(0, -sum(gap * step) / sum(step^2))) else 1
      error <- sum((gap + w * step)^2)
      if (error < best$error)
        best <<- list(error = error, image = img, weight = w, round = done)
    }
    if (is.null(plan$check)) {
      # The pilot: the whole range of levels in a few rounds over a coarser
      # grid of patches.
      look <- utils::modifyList(setup, list(step = min(2L * setup$step, setup$size)))
      pl <- exp(seq(log(levels[1]), log(levels[length(levels)]), length.out = pilot))
      run_rounds(fill, trial, look, pl, tick, judge)
    }
    if (is.null(plan$check) && best$round > 0L && best$weight >= pilot_weight) {
      start <- fill
      start[held] <- values[held]
      filled <- run_rounds(start, missing, setup, levels, tick)
    } else {
      best <- list(error = sum(gap^2), image = fill, weight = 0, round = 0L)
      done <- 0L
      run_rounds(fill, trial, setup, levels, tick, judge)
      full <- biharmonic_fill(values, missing, solver_for(missing))
      # A small weight is as likely fitted to the held-out pixels' own
      # errors: the fill is kept.
      filled <- if (best$weight < pilot_weight) full else
        full + best$weight * (best$image - fill)
    }
  }
  filled[missing] <- pmin(pmax(filled[missing], plan$range[1]), plan$range[2])
  filled[!missing] <- values[!missing]
  if (setup$sigma > 0) filled <- final_pass(filled, setup, tick)
  filled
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

# The noise level of each round: falling geometrically from the first of
# plan$levels to the second, never below the noise level of the known
# pixels.
round_levels <- function(setup, plan) {
  r <- plan$rounds
  lv <- plan$levels
  sig <- if (r <= 1L) lv[seq_len(r)] else lv[1] * (lv[2] / lv[1])^((seq_len(r) - 1) / (r - 1))
  pmax(sig, setup$sigma)
}

# Every pixel denoised at the noise level of the known pixels.
final_pass <- function(img, setup, tick) {
  out <- .Call(`_TARVO_inpaintRound`, img, NULL, setup$D, setup$gram,
               setup$size[1], setup$size[2], setup$step,
               prod(setup$size) * (1.15 * setup$sigma)^2, setup$threads)
  tick()
  out
}

# The factorised system of the biharmonic fill for one mask: with L the
# 5-point Laplacian of the image, L_u its columns of the missing pixels and
# L_k those of the known ones, the missing values u solve
# (L_u' L_u) u = -L_u' L_k k. L_u has full column rank when one pixel is
# known (only constants have a zero Laplacian), so the matrix is positive
# definite.
biharmonic_solver <- function(missing) {
  nr <- nrow(missing)
  nc <- ncol(missing)
  # The 5-point Laplacian of the image, pixels in column order: -1 per
  # neighbour on the diagonal (none beyond an edge), 1 for each neighbour.
  id <- matrix(seq_len(nr * nc), nr, nc)
  down <- c(id[-nr, ])
  right <- c(id[, -nc])
  from <- c(down, down + 1L, right, right + nr)
  to <- c(down + 1L, down, right + nr, right)
  L <- Matrix::sparseMatrix(i = c(from, seq_len(nr * nc)), j = c(to, seq_len(nr * nc)),
                            x = c(rep(1, length(from)), -tabulate(from, nr * nc)),
                            dims = c(nr * nc, nr * nc))
  u <- which(missing)
  Lu <- L[, u, drop = FALSE]
  # Past a few thousand unknowns the supernodal factorisation is the
  # faster one (3 s against 7 s for 210000 unknowns).
  list(unknown = u, known = which(!missing), Lk = L[, -u, drop = FALSE],
       Lu = Lu, factor = Matrix::Cholesky(Matrix::crossprod(Lu), perm = TRUE,
                                          LDL = FALSE, super = length(u) > 5000L))
}

biharmonic_fill <- function(values, missing, solver) {
  rhs <- -Matrix::crossprod(solver$Lu, solver$Lk %*% values[solver$known])
  out <- values
  out[solver$unknown] <- as.double(Matrix::solve(solver$factor, rhs, system = "A"))
  out
}

# The image as an nrow x ncol x channels array of doubles with its missing
# pixels (NA or masked) marked, and an alpha channel (of x 2 and x 4 arrays) set
# aside.
inpaint_layers <- function(img, mask) {
  image <- read_image(img, "img", missing_ok = TRUE)
  px <- image$pixels
  colour <- if (is.matrix(px)) 1L else 3L
  d <- c(dim(px)[1:2], colour)
  if (d[1] < 1L || d[2] < 1L) fail("'img' must have at least one pixel")
  values <- array(px, d)
  missing <- is.na(values)
  if (!is.null(mask)) {
    if (!is.logical(mask) || is.object(mask))
      fail("'mask' must be a logical matrix or array (TRUE for a missing pixel), not ",
           describe_kind(mask))
    md <- dim(mask)
    if (length(md) == 2L && all(md == d[1:2])) {
      mask <- array(mask, c(d[1:2], colour))
    } else if (length(md) == 3L && all(md[1:2] == d[1:2]) &&
               md[3] %in% unique(c(colour, image$form$dim[3]))) {
      mask <- mask[, , seq_len(colour), drop = FALSE]
    } else {
      fail(sprintf("'mask' must be %d x %d (one mask for every channel) or %s (one per channel), not %s",
                   d[1], d[2], paste(c(d[1:2], colour), collapse = " x "),
                   if (is.null(md)) sprintf("a vector of length %d", length(mask))
                   else paste(md, collapse = " x ")))
    }
    if (anyNA(mask)) fail("'mask' must not contain NA")
    missing <- missing | mask
  }
  if (any(is.infinite(values[!missing])))
    fail("'img' must not contain infinite values (missing pixels are NA)")
  values[missing] <- 0
  list(values = values, missing = missing, image = image)
}

# The filled channels in the form of `img`: its shape, dimnames and alpha
# channel (NA included) untouched, a nativeRaster packed back.
inpaint_result <- function(img, parts, out) {
  if (dim(out)[3] == 1L) dim(out) <- dim(out)[1:2]
  restore_image(out, parts$image)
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
                         threads = getOption("TARVO.threads", 1L),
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
# of the machine, so the mask may differ a little between machines.
text_mask <- function(nrow = 512L, ncol = 512L, cover = 0.12, seed = 1L) {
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
