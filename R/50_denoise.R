#' Overcomplete 2-D cosine dictionary for image patches
#'
#' Builds a dictionary of `atoms` unit-norm atoms for patches of `size`
#' pixels. Along each side of the patch, `p = sqrt(atoms)` sampled cosines
#' \eqn{\cos(\pi (i + 1/2) k / p)}, \eqn{i = 0, \dots, n - 1},
#' \eqn{k = 0, \dots, p - 1}, are taken, and every one but the constant has
#' its mean removed;
#' the 2-D atoms are the products of a cosine down the patch and one across
#' it, normalised. With `p` equal to the side of the patch this is the
#' orthonormal 2-D DCT basis; with more the dictionary is overcomplete. Only
#' the first atom (the constant) has a non-zero mean, so codes of patches
#' whose mean was removed use the other atoms.
#'
#' @param size Patch size: one whole number for square patches, or
#'   `c(rows, cols)`.
#' @param atoms Number of atoms, the square of a whole number.
#' @return A matrix with `prod(size)` rows (a patch stored column by column,
#'   as [image_patches()] stores it) and `atoms` unit-norm columns; the atom
#'   with frequencies `k` down and `l` across is column `l * p + k + 1`.
#' @examples
#' D <- dct_dictionary(8, 256)
#' dim(D)
#' range(colSums(D^2))
#' # The orthonormal DCT basis when there are as many atoms as pixels.
#' B <- dct_dictionary(4, 16)
#' all.equal(crossprod(B), diag(16))
#' @export
dct_dictionary <- function(size = 8, atoms = 256) {
  size <- as_patch_size(size)
  atoms <- as_count(atoms, "atoms", lower = 1)
  p <- as.integer(round(sqrt(atoms)))
  if (p * p != atoms)
    fail("'atoms' must be the square of a whole number (such as 64, 144 or 256), not ", atoms)
  kronecker(cosine_atoms(size[2], p), cosine_atoms(size[1], p))
}

# p sampled cosines on n points, all but the constant centred, unit norm.
cosine_atoms <- function(n, p) {
  V <- cos(outer(0:(n - 1) + 0.5, 0:(p - 1)) * pi / p)
  if (p > 1) V[, -1] <- sweep(V[, -1, drop = FALSE], 2L, colMeans(V[, -1, drop = FALSE]))
  sweep(V, 2L, sqrt(colSums(V^2)), "/")
}

#' Peak signal-to-noise ratio
#'
#' \eqn{10 \log_{10}(peak^2 / mse)} with the mean squared difference
#' \eqn{mse} between `x` and `reference`; `Inf` when they are equal.
#'
#' @param x,reference Numeric arrays (or vectors) of the same shape.
#' @param peak The largest possible value, 255 for 8-bit images.
#' @return A single number, in decibels.
#' @examples
#' set.seed(1)
#' noisy <- camera + rnorm(length(camera), sd = 10)
#' psnr(noisy, camera)
#' @export
psnr <- function(x, reference, peak = 255) {
  check <- function(v, name) {
    if (!(is.numeric(v) || is.logical(v)) || length(v) == 0L)
      fail(quote_name(name), " must be a numeric matrix or vector, not ", describe_kind(v))
    if (!all(is.finite(v))) fail(quote_name(name), " must not contain NA, NaN or infinite values")
  }
  check(x, "x")
  check(reference, "reference")
  if (!identical(dim(x), dim(reference)) || length(x) != length(reference))
    fail("'x' and 'reference' must have the same shape")
  peak <- as_number(peak, "peak", lower = 0, lower_open = TRUE)
  10 * log10(peak^2 / mean((as.double(x) - as.double(reference))^2))
}

#' Denoise an image patch by patch
#'
#' Cuts the image into overlapping patches (as [image_patches()] does, with
#' extra patches along the bottom and right edges when `step` does not reach
#' them, so every pixel is covered), denoises every patch, and averages the
#' overlapping patches back into an image. The patches are processed in
#' chunks, so memory stays bounded whatever the size of the image.
#'
#' * `"omp"`: the mean of each patch is removed, the rest is coded by [omp()]
#'   over `dictionary` until the squared residual is at most
#'   \eqn{n (1.15 \sigma)^2} (\eqn{n} pixels per patch), and the mean is added
#'   back to the code's approximation.
#' * `"scad"`: the AC coefficients of each patch's orthonormal 2-D DCT,
#'   divided by \eqn{\sigma}, are fitted by [scad_denoise()] (`lambda = 0.07`,
#'   `a = 3.7`, `weight = 0.025`) and multiplied back; the DC coefficient is
#'   kept.
#'
#' @param img Numeric matrix, the noisy image.
#' @param sigma Standard deviation of the noise on the scale of `img`, a
#'   number \eqn{> 0}.
#' @param method `"omp"` or `"scad"`.
#' @param size Patch size: one whole number, or `c(rows, cols)`.
#' @param step Distance in pixels between neighbouring patches.
#' @param dictionary For `"omp"`: the dictionary, `prod(size)` rows; `NULL`
#'   means `dct_dictionary(size, 256)`. Not used by `"scad"`.
#' @param progress `TRUE` to show a text progress bar.
#' @inheritParams omp
#' @return The denoised image, a matrix of the shape of `img`.
#' @seealso [denoise_demo()] runs both methods on the built-in photograph.
#' @examples
#' set.seed(1)
#' clean <- camera[201:264, 201:264]
#' noisy <- clean + rnorm(length(clean), sd = 20)
#' out <- denoise_image(noisy, sigma = 20, step = 2)
#' c(noisy = psnr(noisy, clean), denoised = psnr(out, clean))
#' @export
denoise_image <- function(img, sigma, method = c("omp", "scad"), size = 8,
                          step = 1, dictionary = NULL,
                          progress = interactive(),
                          threads = getOption("TARVO.threads", 1L),
                          chunks = NULL) {
  img <- as_double_matrix(img, "img")
  sigma <- as_number(sigma, "sigma", lower = 0, lower_open = TRUE)
  method <- as_choice(method, "method", c("omp", "scad"))
  size <- as_patch_size(size)
  step <- as_count(step, "step", lower = 1)
  progress <- as_flag(progress, "progress")
  threads <- as_threads(threads)
  if (size[1] > nrow(img) || size[2] > ncol(img))
    fail(sprintf("patches of %d x %d pixels ('size') do not fit in the %d x %d image 'img'",
                 size[1], size[2], nrow(img), ncol(img)))
  n <- prod(size)
  if (method == "omp") {
    if (is.null(dictionary)) {
      dictionary <- dct_dictionary(size, 256)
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
    eps <- n * (1.15 * sigma)^2
    denoise <- function(P) {
      mu <- colMeans(P)
      P <- P - rep(mu, each = n)
      out <- .Call(`_TARVO_swig_omp`, P, dictionary, FALSE, FALSE, integer(0),
                   TRUE, eps, FALSE, numeric(0), threads)
      codes <- as_sparse_codes(out[[1]], ncol(dictionary), ncol(P))
      as.matrix(dictionary %*% codes) + rep(mu, each = n)
    }
  } else {
    if (!is.null(dictionary)) fail("'dictionary' is used by method = \"omp\" only")
    basis <- dct_dictionary(size, n)
    denoise <- function(P) {
      coef <- crossprod(basis, P)
      coef[-1L, ] <- sigma * .Call(`_TARVO_D2optim_mat`,
                                   coef[-1L, , drop = FALSE] / sigma,
                                   scad_lambda, scad_a, scad_weight)
      basis %*% coef
    }
  }
  patchwise(img, size, step, denoise, progress, chunks)
}

# SCAD settings of denoise_image, for DCT coefficients in units of sigma;
# chosen on the built-in photograph at sigma 15, 25 and 35 (8 x 8 patches,
# step 1), where they did best of the values tried.
scad_lambda <- 0.07
scad_a <- 3.7
scad_weight <- 0.025

# Patches per chunk of denoise_image.
chunk_patches <- 16384L

# Runs denoise (a patch matrix to a patch matrix) over every patch of img and
# averages the results. The patch corners are those of image_patches(), plus
# a last row and column of corners on the bottom and right edges when step
# does not reach them. A chunk is a band of whole patch columns of one group
# of rows, cut from its own sub-image, so the patches of every chunk come
# from one call to the patch routine.
patchwise <- function(img, size, step, denoise, progress, chunks = NULL) {
  groups <- function(length, patch) {
    count <- patch_offsets(length, patch, step)
    out <- list(c(first = 1, count = count))
    last <- 1 + (count - 1) * step
    if (last + patch - 1 < length) out <- c(out, list(c(first = length - patch + 1, count = 1)))
    out
  }
  # Times each pixel of a sub-image is covered along one side.
  coverage <- function(count, patch, len) {
    v <- numeric(len)
    for (t in seq(1, by = step, length.out = count)) {
      k <- t:(t + patch - 1)
      v[k] <- v[k] + 1
    }
    v
  }
  row_groups <- groups(nrow(img), size[1])
  col_groups <- list()
  for (g in groups(ncol(img), size[2])) {
    per_chunk <- max(1, chunk_patches %/% row_groups[[1]][["count"]])
    starts <- seq(0, g[["count"]] - 1, by = per_chunk)
    for (s in starts)
      col_groups[[length(col_groups) + 1L]] <-
        c(first = g[["first"]] + s * step, count = min(per_chunk, g[["count"]] - s))
  }
  # A job is a band: one group of patch columns with one group of patch
  # rows, its pixels and how many of its patches cover each of them.
  jobs <- list()
  for (cg in seq_along(col_groups)) for (rg in seq_along(row_groups))
    jobs[[length(jobs) + 1L]] <- c(rg, cg)
  band <- function(job) {
    rg <- row_groups[[job[1]]]
    cg <- col_groups[[job[2]]]
    list(rows = seq(rg[["first"]], length.out = (rg[["count"]] - 1) * step + size[1]),
         cols = seq(cg[["first"]], length.out = (cg[["count"]] - 1) * step + size[2]),
         row_cover = coverage(rg[["count"]], size[1], (rg[["count"]] - 1) * step + size[1]),
         col_cover = coverage(cg[["count"]], size[2], (cg[["count"]] - 1) * step + size[2]))
  }
  # One job: the averaged patches of a band, weighted by their coverage.
  solve_job <- function(job) {
    job <- band(job)
    P <- .Call(`_TARVO_imageSplit`, img[job$rows, job$cols, drop = FALSE],
               size[1], size[2], step)
    .Call(`_TARVO_imageReCon`, denoise(P), length(job$rows), length(job$cols),
          size[1], size[2], step) * outer(job$row_cover, job$col_cover)
  }
  # The bands are added up as they come, so that only one is held at a time
  # (all of them when they come back from the future plan together). The
  # sums are made after the future call, so that they never travel with it.
  parts <- as_chunks(chunks, length(jobs))
  if (parts > 1L) {
    # The bands are solved under the user's future plan, in `parts` groups.
    bands <- future.apply::future_lapply(
      jobs, solve_job, future.seed = TRUE,
      future.chunk.size = ceiling(length(jobs) / parts))
    sums <- matrix(0, nrow(img), ncol(img))
    for (k in seq_along(jobs)) {
      job <- band(jobs[[k]])
      sums[job$rows, job$cols] <- sums[job$rows, job$cols] + bands[[k]]
      bands[k] <- list(NULL)
    }
  } else {
    if (progress) {
      bar <- utils::txtProgressBar(min = 0, max = length(jobs), style = 3)
      on.exit(close(bar), add = TRUE)
    }
    sums <- matrix(0, nrow(img), ncol(img))
    for (k in seq_along(jobs)) {
      job <- band(jobs[[k]])
      sums[job$rows, job$cols] <- sums[job$rows, job$cols] + solve_job(jobs[[k]])
      if (progress) utils::setTxtProgressBar(bar, k)
    }
  }
  # The patch corners are every row corner with every column corner, so the
  # times a pixel is covered is the product of its row and column coverage.
  # The sums are divided in place, a band of columns at a time.
  along <- function(groups, patch, length) {
    v <- numeric(length)
    for (g in groups) {
      k <- seq(g[["first"]], length.out = (g[["count"]] - 1) * step + patch)
      v[k] <- v[k] + coverage(g[["count"]], patch, length(k))
    }
    v
  }
  row_cover <- along(row_groups, size[1], nrow(img))
  col_cover <- along(col_groups, size[2], ncol(img))
  for (j in split(seq_len(ncol(img)), (seq_len(ncol(img)) - 1L) %/% 256L))
    sums[, j] <- sums[, j, drop = FALSE] / outer(row_cover, col_cover[j])
  dimnames(sums) <- dimnames(img)
  sums
}

#' Denoise the built-in photograph: the package's main job
#'
#' Adds Gaussian noise of standard deviation `sigma` (on the 0-255 scale) to
#' the built-in photograph [camera] (or to `img`), denoises it with both
#' methods of [denoise_image()], prints the PSNR of the noisy image and of
#' each denoised one with the time taken, and writes a PNG showing the
#' original, the noisy and the two denoised images side by side.
#'
#' @param sigma Standard deviation of the noise, on the 0-255 scale.
#' @param file Path of the PNG to write; `NULL` writes none.
#' @param img The clean image, 0-255; `NULL` means [camera].
#' @param step,threads,progress As in [denoise_image()].
#' @return Invisibly, a list with the images (`clean`, `noisy`, `omp`,
#'   `scad`) and a data frame `summary` of the PSNR and time of each.
#' @examples
#' set.seed(1)
#' png_file <- tempfile(fileext = ".png")
#' denoise_demo(sigma = 25, file = png_file, img = camera[1:64, 1:64],
#'              step = 2)
#' @export
denoise_demo <- function(sigma = 25, file = "denoise.png", img = NULL,
                         step = 1, progress = interactive(),
                         threads = getOption("TARVO.threads", 1L)) {
  sigma <- as_number(sigma, "sigma", lower = 0, lower_open = TRUE)
  if (!is.null(file) && !(is.character(file) && length(file) == 1L && !is.na(file)))
    fail("'file' must be a file name or NULL")
  if (is.null(img)) img <- TARVO::camera
  clean <- as_double_matrix(img, "img")
  noisy <- clean + stats::rnorm(length(clean), sd = sigma)
  timed <- function(method) {
    started <- proc.time()[["elapsed"]]
    out <- denoise_image(noisy, sigma, method, step = step, progress = progress,
                         threads = threads)
    list(image = out, seconds = proc.time()[["elapsed"]] - started)
  }
  # Loaded first, so that the times are those of the denoising alone.
  loadNamespace("Matrix")
  fits <- list(omp = timed("omp"), scad = timed("scad"))
  summary <- data.frame(
    image = c("noisy", "omp", "scad"),
    psnr = c(psnr(noisy, clean), psnr(fits$omp$image, clean),
             psnr(fits$scad$image, clean)),
    seconds = c(NA, fits$omp$seconds, fits$scad$seconds))
  cat(sprintf("%d x %d image, noise sigma %g, 8 x 8 patches every %d pixel%s\n",
              nrow(clean), ncol(clean), sigma, step, if (step == 1) "" else "s"))
  cat(sprintf("  %-6s PSNR %6.2f dB%s\n", summary$image, summary$psnr,
              ifelse(is.na(summary$seconds), "",
                     sprintf("  (%.1f s)", summary$seconds))), sep = "")
  images <- list(clean = clean, noisy = noisy, omp = fits$omp$image,
                 scad = fits$scad$image)
  if (!is.null(file)) {
    titles <- c("original", sprintf("noisy, %.2f dB", summary$psnr[1]),
                sprintf("OMP, %.2f dB", summary$psnr[2]),
                sprintf("SCAD, %.2f dB", summary$psnr[3]))
    write_panels(file, images, titles)
    cat("  figure written to", file, "\n")
  }
  invisible(c(images, list(summary = summary)))
}

# Writes grey images side by side into a PNG, one pixel per pixel, with a
# band of titles above them. The user coordinates are the PNG's pixels.
write_panels <- function(file, images, titles) {
  h <- nrow(images[[1]])
  w <- ncol(images[[1]])
  band <- 36
  grDevices::png(file, width = length(images) * w, height = h + band, bg = "white")
  on.exit(grDevices::dev.off())
  old <- graphics::par(mar = c(0, 0, 0, 0))
  on.exit(graphics::par(old), add = TRUE, after = FALSE)
  graphics::plot.new()
  graphics::plot.window(c(0, length(images) * w), c(0, h + band), xaxs = "i", yaxs = "i")
  for (k in seq_along(images)) {
    pixels <- pmin(pmax(images[[k]], 0), 255) / 255
    graphics::rasterImage(grDevices::as.raster(pixels), (k - 1) * w, 0, k * w, h,
                          interpolate = FALSE)
    graphics::text((k - 0.5) * w, h + band / 2, titles[k],
                   cex = max(0.6, min(1.5, w / 340)))
  }
}
