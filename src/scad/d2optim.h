// Column-wise SCAD denoising: every column y is replaced by the minimiser of
//   log(1 + sum pSCAD(x)) + (w / 2) * sum (|y| - x)^2   over 0 <= x <= |y|,
// found by R's L-BFGS-B, with the signs of y given back.
#ifndef TARVO_SCAD_D2OPTIM_H
#define TARVO_SCAD_D2OPTIM_H

#include <Rcpp.h>

// The problem record handed to the optimiser and passed back to the callbacks.
struct OptimData {
    Rcpp::NumericVector y;  // |y|, the upper bounds and the fit target
    double weight;
    double lambda;
    double a;
};

// Objective and gradient in the shape of R's optimiser callbacks; ex points
// to an OptimData.
double fun(int n, double* x, void* ex);
void gradient(int n, double* x, double* g, void* ex);

Rcpp::NumericVector D2optim_vec(Rcpp::NumericVector y, double lambda, double a,
                                double weight);
Rcpp::NumericMatrix D2optim_mat(Rcpp::NumericMatrix X, double lambda, double a,
                                double weight);

#endif
