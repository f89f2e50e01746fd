#' Overlapping image patches and images rebuilt from them
#'
#' `image_patches()` cuts an image into overlapping patches of
#' `size[1]` x `size[2]` pixels whose top-left corners lie every `step`
#' pixels down and across the image, starting at the top-left pixel; patches
#' that would reach past the bottom or right edge are not taken. Each patch is
#' one column of the result, stored column by column. The patches go down the
#' image first: with `r` patch positions down the image, the patch whose
#' corner is at position (i, j) (counted from 1) is column `(j - 1) * r + i`.
#'
#' `image_from_patches()` lays such a patch matrix back onto an image of
#' `dim[1]` x `dim[2]` pixels with the same geometry, averaging the values
#' that fall on the same pixel. Pixels that no patch covers (when the step
#' does not reach the bottom or right edge) are `NaN`.
#'
#' @param img Numeric matrix, the image (`img[i, j]` is row `i` from the top,
#'   column `j` from the left). Integer and logical values are converted to
#'   double.
#' @param P Numeric matrix of patches, one per column, as made by
#'   `image_patches()` with the same `size` and `step`.
#' @param dim `c(nrow, ncol)` of the image to rebuild.
#' @param size Patch size: one whole number for square patches, or
#'   `c(rows, cols)`.
#' @param step Distance in pixels between neighbouring patch corners, a whole
#'   number \eqn{\ge 1}.
#' @return `image_patches()`: a matrix with `prod(size)` rows and one column
#'   per patch. `image_from_patches()`: an image, a `dim[1]` x `dim[2]` matrix.
#' @examples
#' img <- matrix(as.numeric(1:20), 4, 5)
#' P <- image_patches(img, size = 2, step = 1)
#' dim(P)
#' all.equal(image_from_patches(P, dim(img), size = 2, step = 1), img)
#' # Non-overlapping 2 x 2 blocks; the last column is not covered.
#' image_from_patches(image_patches(img, 2, 2), dim(img), 2, 2)
#' @export
image_patches <- function(img, size = 8, step = 1) {
  img <- as_double_matrix(img, "img")
  size <- as_patch_size(size)
  step <- as_count(step, "step", lower = 1)
  if (size[1] > nrow(img) || size[2] > ncol(img))
    fail(sprintf("patches of %d x %d pixels ('size') do not fit in the %d x %d image 'img'",
                 size[1], size[2], nrow(img), ncol(img)))
  .Call(`_TARVO_imageSplit`, img, size[1], size[2], step)
}

#' @rdname image_patches
#' @export
image_from_patches <- function(P, dim, size = 8, step = 1) {
  P <- as_double_matrix(P, "P", finite = FALSE)
  if (anyNA(P)) fail("'P' must not contain NA or NaN values")
  dim <- as_count(dim, "dim", lower = 1, len = 2L)
  size <- as_patch_size(size)
  step <- as_count(step, "step", lower = 1)
  if (size[1] > dim[1] || size[2] > dim[2])
    fail(sprintf("patches of %d x %d pixels ('size') do not fit in an image of %d x %d pixels ('dim')",
                 size[1], size[2], dim[1], dim[2]))
  if (nrow(P) != prod(size))
    fail(sprintf("'P' must have %s, one per pixel of a %d x %d patch, not %d",
                 count_of(prod(size), "row"), size[1], size[2], nrow(P)))
  count <- patch_count(dim, size, step)
  if (ncol(P) != count)
    fail(sprintf("'P' must have %s, one per patch of a %d x %d image with 'size' %d x %d and 'step' %d, not %d",
                 count_of(count, "column"), dim[1], dim[2], size[1], size[2], step, ncol(P)))
  tryCatch(
    .Call(`_TARVO_imageReCon`, P, dim[1], dim[2], size[1], size[2], step),
    error = function(e) {
      if (!grepl("bad_alloc|cannot allocate", conditionMessage(e))) stop(e)
      # The sums, the counts and the image: three doubles per pixel.
      fail(sprintf("'dim' asks for an image of %d x %d pixels: rebuilding it needs %s of memory, more than could be allocated",
                   dim[1], dim[2], format_bytes(24 * prod(as.double(dim)))))
    })
}

format_bytes <- function(bytes) {
  units <- c("bytes", "KB", "MB", "GB", "TB")
  k <- max(0, min(length(units) - 1, floor(log(max(bytes, 1), 1024))))
  if (k == 0) sprintf("%.0f bytes", bytes) else sprintf("%.1f %s", bytes / 1024^k, units[k + 1])
}

# Number of patch corners along one side, and of patches in an image.
patch_offsets <- function(length, patch, step) (length - patch) %/% step + 1
patch_count <- function(dim, size, step) {
  patch_offsets(dim[1], size[1], step) * patch_offsets(dim[2], size[2], step)
}
