// SCAD penalty (smoothly clipped absolute deviation), its derivative, and the
// matrix penalty: the sum over columns of log(1 + sum of the column's SCAD
// penalties).
#ifndef TARVO_SCAD_SCAD_H
#define TARVO_SCAD_SCAD_H

#include <Rcpp.h>

// out[i] = SCAD penalty of x[i]; returns the number of values written.
int pSCAD(double* out, int n, double* x, double lambda, double a);

// out[i] = derivative of the SCAD penalty at x[i] (+lambda at zero).
void p1SCAD(double* out, int n, double* x, double lambda, double a);

// Note the order of the scalars: shape first, level second.
double ptarvo(Rcpp::NumericMatrix X, double a, double lambda);

#endif
