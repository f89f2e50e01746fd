// Image patches: cut an image into overlapping a x b patches taken every
// `step` rows and columns, one patch per column of a patch matrix, and lay
// such columns back onto an image, averaging the values that overlap.
#ifndef TARVO_IMAGE_PATCHES_H
#define TARVO_IMAGE_PATCHES_H

#include <Rcpp.h>

Rcpp::NumericMatrix imageSplit(Rcpp::NumericMatrix img, int a, int b, int step);
Rcpp::NumericMatrix imageReCon(Rcpp::NumericMatrix P, int nrow, int ncol, int a,
                               int b, int step);

#endif
