\name{TARVO-package}
\alias{TARVO-package}
\alias{TARVO}
\docType{package}
\title{SCAD Denoising, Image Patches and Sparse Coding Solvers}
\description{
  A native core for three numerical services on double matrices stored
  column by column: denoising with the SCAD penalty (smoothly clipped
  absolute deviation) fitted by R's L-BFGS-B optimiser, extraction of
  overlapping image patches and their reconstruction by averaging, and sparse
  coding of many signals at once.
}
\details{
  The services are reached through registered \code{.Call} routines:
  \describe{
    \item{\code{_TARVO_ptarvo(X, a, lambda)}}{the matrix penalty: the sum over
      the columns of \code{X} of \code{log(1 + sum(pSCAD(X[, j])))}.}
    \item{\code{_TARVO_D2optim_mat(X, lambda, a, weight)}}{denoises every
      column \code{y} of \code{X} by minimising
      \code{log(1 + sum(pSCAD(x))) + weight / 2 * sum((abs(y) - x)^2)} over
      \code{0 <= x <= abs(y)}, and gives the solution the signs of \code{y}.}
    \item{\code{_TARVO_imageSplit(img, a, b, step)}}{cuts an image into
      \code{a} x \code{b} patches taken every \code{step} rows and columns,
      one patch per column.}
    \item{\code{_TARVO_imageReCon(P, nrow, ncol, a, b, step)}}{lays the
      columns of a patch matrix back onto an \code{nrow} x \code{ncol} image,
      averaging overlapping values; uncovered pixels are \code{NaN}.}
  }
  Invalid patch geometry (a size or step below 1, a patch larger than the
  image, a patch matrix too short for the geometry) is an error.
}
\examples{
img <- matrix(as.numeric(1:16), 4)
P <- .Call("_TARVO_imageSplit", img, 2L, 2L, 2L, PACKAGE = "TARVO")
.Call("_TARVO_imageReCon", P, 4L, 4L, 2L, 2L, 2L, PACKAGE = "TARVO")
.Call("_TARVO_ptarvo", P, 3.7, 2, PACKAGE = "TARVO")
}
\keyword{package}
