#include "scad/scad.h"

#include <cmath>
#include <vector>

int pSCAD(double* out, int n, double* x, double lambda, double a) {
    if (n <= 0) return 0;
    const double aLambda = a * lambda;
    for (int i = 0; i < n; ++i) {
        const double t = std::fabs(x[i]);
        if (t <= lambda) {
            out[i] = lambda * t;
        } else if (t >= aLambda) {
            out[i] = ((a + 1.0) * (lambda * lambda)) * 0.5;
        } else {
            // The quadratic piece: -(t^2 - 2 a lambda t + lambda^2) / (2 (a - 1)).
            out[i] = -((t * t - (2.0 * a * t) * lambda) + lambda * lambda) /
                     ((a - 1.0) + (a - 1.0));
        }
    }
    return n;
}

void p1SCAD(double* out, int n, double* x, double lambda, double a) {
    const double aLambda = a * lambda;
    for (int i = 0; i < n; ++i) {
        const double t = std::fabs(x[i]);
        // Zero and negative zero take the positive sign.
        const double s = x[i] < 0.0 ? -1.0 : 1.0;
        if (t > aLambda) {
            out[i] = 0.0;
        } else if (t <= lambda) {
            out[i] = s * lambda;
        } else {
            out[i] = s * (aLambda - t) / (a - 1.0);
        }
    }
}

double ptarvo(Rcpp::NumericMatrix X, double a, double lambda) {
    const int rows = X.nrow();
    const int cols = X.ncol();
    // Empty columns add log(1) = 0 each: no need to visit them.
    if (rows == 0) return 0.0;
    std::vector<double> penalties(rows);
    double total = 0.0;
    for (int j = 0; j < cols; ++j) {
        // Each column is read in place in the matrix's own storage.
        double* column = X.begin() + static_cast<R_xlen_t>(j) * rows;
        pSCAD(penalties.data(), rows, column, lambda, a);
        double sum = 0.0;
        for (int i = 0; i < rows; ++i) sum += penalties[i];
        total += std::log(sum + 1.0);
    }
    return total;
}
