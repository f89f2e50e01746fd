#' SCAD matrix penalty and column-wise SCAD denoising
#'
#' The SCAD penalty (smoothly clipped absolute deviation) of a value \eqn{t}
#' is \eqn{\lambda |t|} up to \eqn{\lambda}, a quadratic piece up to
#' \eqn{a \lambda} and the constant \eqn{(a + 1) \lambda^2 / 2} beyond.
#' `scad_penalty()` sums \eqn{\log(1 + \sum_i p(x_{ij}))} over the columns
#' \eqn{j} of `X`. `scad_denoise()` replaces every column \eqn{y} of `Y` by
#' a minimiser of
#' \deqn{\log(1 + \sum_i p(x_i)) + \frac{w}{2} \sum_i (|y_i| - x_i)^2,
#'   \quad 0 \le x_i \le |y_i|,}{log(1 + sum p(x)) + w/2 sum (|y| - x)^2,  0 <= x <= |y|,}
#' found by R's L-BFGS-B optimiser, and gives the result the signs of
#' \eqn{y}.
#'
#' The objective is not convex, and the result is the local minimum that
#' L-BFGS-B reaches from \eqn{x = 0}, not always the lowest one: for
#' `scad_denoise(c(20, -25), lambda = 1.9, weight = 0.025)` it is `c(0, 0)`
#' (objective 12.81), while \eqn{x = |y|} has objective 2.89. Starting
#' from 0 favours small coefficients, which is what denoising wants: on the
#' main job of [denoise_image()], fits started from \eqn{|y|} reach a lower
#' objective on nearly every patch and leave the noise in the image.
#' Magnitudes below `lambda * 1e-4` become exactly 0. The fit runs on R's
#' main thread, one column after another.
#'
#' @param X,Y Numeric matrix (or vector, read as one column). Integer and
#'   logical values are converted to double.
#' @param lambda Threshold of the penalty, a single number \eqn{\ge 0}.
#' @param a Shape of the penalty, a single number \eqn{> 2}; 3.7 is the
#'   usual choice.
#' @param weight Weight \eqn{w > 0} of the fit to the data.
#' @return `scad_penalty()`: a single number. `scad_denoise()`: a matrix (or
#'   vector) of the shape of `Y`.
#' @examples
#' Y <- matrix(c(0.2, -3, 5, 0.05, 1, -0.4), 3)
#' scad_penalty(Y, lambda = 0.5)
#' scad_denoise(Y, lambda = 0.5, weight = 4)
#' @export
scad_penalty <- function(X, lambda, a = 3.7) {
  X <- as_double_matrix(X, "X", vector_ok = TRUE)
  lambda <- as_number(lambda, "lambda", lower = 0)
  a <- as_number(a, "a", lower = 2, lower_open = TRUE)
  .Call(`_TARVO_ptarvo`, X, a, lambda)
}

#' @rdname scad_penalty
#' @export
scad_denoise <- function(Y, lambda, a = 3.7, weight = 1) {
  vector_in <- is.null(dim(Y)) && is.atomic(Y)
  Yd <- as_double_matrix(Y, "Y", vector_ok = TRUE)
  lambda <- as_number(lambda, "lambda", lower = 0)
  a <- as_number(a, "a", lower = 2, lower_open = TRUE)
  weight <- as_number(weight, "weight", lower = 0, lower_open = TRUE)
  check_fit_range(Yd, weight)
  out <- tryCatch(
    .Call(`_TARVO_D2optim_mat`, Yd, lambda, a, weight),
    error = function(e) {
      # With the fit term finite, only the penalty can overflow.
      if (grepl("finite values of 'fn'", conditionMessage(e), fixed = TRUE))
        fail(sprintf("the SCAD penalty overflows with 'lambda' = %g and 'a' = %g",
                     lambda, a))
      stop(e)
    })
  if (vector_in) return(stats::setNames(drop(out), names(Y)))
  dimnames(out) <- dimnames(Yd)
  out
}

# The fit term weight/2 * sum((|y| - x)^2) of every column must be finite
# over the whole box 0 <= x <= |y|, where it is largest at x = 0, or the
# optimiser stops on an infinite objective. The range from the scan settles
# almost every input without looking at the columns.
check_fit_range <- function(Y, weight) {
  range <- scan_values(Y)[2:3]
  if (range[1] > range[2]) return(invisible())  # no value at all
  top <- max(abs(range))
  if (!is.finite(top^2))
    fail(sprintf("'Y' holds values too large for the fit: their squares overflow (the largest is %g)",
                 top))
  if (is.finite(weight / 2 * top^2 * nrow(Y))) return(invisible())
  fit <- weight / 2 * colSums(Y^2)
  if (!all(is.finite(fit)))
    fail(sprintf("'Y' holds values too large for the fit: weight/2 * sum(Y[, %d]^2) overflows",
                 which(!is.finite(fit))[1]))
  invisible()
}
