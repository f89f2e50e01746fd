\name{camera}
\alias{camera}
\docType{data}
\title{Grey Photograph of a Cameraman}
\description{
  A 512 x 512 grey photograph, as an integer matrix of 8-bit pixel values
  (0 black to 255 white); \code{camera[i, j]} is the pixel in row \code{i}
  from the top and column \code{j} from the left.
}
\usage{camera}
\format{An integer matrix with 512 rows and 512 columns.}
\source{
  Photograph by Lav Varshney, dedicated to the public domain (CC0), as
  distributed with scikit-image (\code{skimage/data/camera.png}).
}
\examples{
dim(camera)
image(t(camera[nrow(camera):1, ]), col = grey.colors(256, 0, 1), axes = FALSE)
}
\keyword{datasets}
