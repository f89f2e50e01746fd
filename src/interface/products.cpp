// Matrix products the R layer needs on the way to a solver or image
// routine (a dictionary's D'D, the transforms of the SCAD and colour
// passes), formed by the package's own kernels instead of R's %*% and
// crossprod(), so that no such call reaches R's BLAS. Each entry is summed
// in order, as the reference BLAS forms it.
#include <Rcpp.h>

#include <vector>

#include "interface/routines.h"
#include "linalg/kernels.h"

namespace {

// The double matrix x, or an R error naming the routine's operand.
Rcpp::NumericMatrix doubleMatrix(SEXP x, const char* what) {
    if (!Rf_isReal(x) || !Rf_isMatrix(x))
        Rcpp::stop("the %s operand of a product must be a double matrix", what);
    return Rcpp::NumericMatrix(x);
}

}  // namespace

extern "C" SEXP _TARVO_crossprod(SEXP xSEXP, SEXP ySEXP) {
    BEGIN_RCPP
    Rcpp::NumericMatrix x = doubleMatrix(xSEXP, "left");
    Rcpp::NumericMatrix y = Rf_isNull(ySEXP) ? x : doubleMatrix(ySEXP, "right");
    if (x.nrow() != y.nrow())
        Rcpp::stop("crossprod of a %d-row and a %d-row matrix", x.nrow(), y.nrow());
    const int n = x.nrow(), K = x.ncol(), count = y.ncol();
    Rcpp::NumericMatrix out(K, count);
    std::vector<double> block(kern::orderedBlockSize(n, K));
    kern::crossProductOrdered<double>(n, K, count, x.begin(), y.begin(),
                                      out.begin(), K, block.data());
    return out;
    END_RCPP
}

extern "C" SEXP _TARVO_matprod(SEXP xSEXP, SEXP ySEXP) {
    BEGIN_RCPP
    Rcpp::NumericMatrix x = doubleMatrix(xSEXP, "left");
    Rcpp::NumericMatrix y = doubleMatrix(ySEXP, "right");
    if (x.ncol() != y.nrow())
        Rcpp::stop("product of a %d-column and a %d-row matrix", x.ncol(), y.nrow());
    Rcpp::NumericMatrix out(x.nrow(), y.ncol());
    kern::productOrdered<double>(x.nrow(), x.ncol(), y.ncol(), x.begin(),
                                 y.begin(), out.begin());
    return out;
    END_RCPP
}
