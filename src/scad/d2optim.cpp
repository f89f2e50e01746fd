#include "scad/d2optim.h"

#include <R_ext/Applic.h>
#include <R_ext/Memory.h>

#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <vector>

#include "scad/scad.h"

namespace {

// The callbacks run inside R's optimiser, a C frame: they must not throw.
// A failed allocation becomes an R error, which the caller of the optimiser
// catches as an unwind (see runLbfgsb).
double* allocScratch(int n) {
    double* p = static_cast<double*>(std::malloc(static_cast<size_t>(n) * sizeof(double)));
    if (p == NULL) Rf_error("cannot allocate %d doubles of scratch space", n);
    return p;
}

struct LbfgsbCall {
    int n;
    double* x;
    double* lower;
    double* upper;
    int* boundKinds;
    OptimData* data;
};

SEXP lbfgsbCallback(void* payload) {
    LbfgsbCall* call = static_cast<LbfgsbCall*>(payload);
    double fmin = 0.0;
    int fail = 0, fnCount = 0, grCount = 0;
    char msg[100];
    lbfgsb(call->n, 5, call->x, call->lower, call->upper, call->boundKinds,
           &fmin, fun, gradient, &fail, call->data, 1.0e7, 0.0, &fnCount,
           &grCount, 100, msg, 0, 10);
    return R_NilValue;
}

// R's optimiser reports some failures (a non-finite objective, say) by an R
// error. Running it under an unwind guard lets the C++ frames above release
// their objects before that error continues to R.
void runLbfgsb(LbfgsbCall& call) {
    // The optimiser takes its workspace from R's transient stack; give it
    // back after every column instead of at the end of the whole call.
    const void* mark = vmaxget();
    Rcpp::unwindProtect(lbfgsbCallback, &call);
    vmaxset(mark);
}

}  // namespace

namespace {

// The objective and the gradient from the column's |y| (q) and scratch
// arrays of n doubles; shared by the callbacks of one column and of a whole
// matrix, so both compute the same numbers.
double objectiveWith(int n, double* x, const double* q, double weight,
                     double lambda, double a, double* penalties) {
    pSCAD(penalties, n, x, lambda, a);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += penalties[i];
    double value = std::log(sum + 1.0);
    for (int i = 0; i < n; ++i) {
        const double d = q[i] - x[i];
        value += ((d * d) * weight) * 0.5;
    }
    return value;
}

void gradientWith(int n, double* x, double* g, const double* q, double weight,
                  double lambda, double a, double* penalties, double* slopes) {
    pSCAD(penalties, n, x, lambda, a);
    p1SCAD(slopes, n, x, lambda, a);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += penalties[i];
    // d/dx log(1 + S) = S' / (1 + S)
    const double r = 1.0 / (sum + 1.0);
    for (int i = 0; i < n; ++i) g[i] = (x[i] - q[i]) * weight + slopes[i] * r;
}

}  // namespace

double fun(int n, double* x, void* ex) {
    const OptimData* data = static_cast<const OptimData*>(ex);
    if (n <= 0) return 0.0;
    double* penalties = allocScratch(n);
    const double value = objectiveWith(n, x, data->y.begin(), data->weight,
                                       data->lambda, data->a, penalties);
    std::free(penalties);
    return value;
}

void gradient(int n, double* x, double* g, void* ex) {
    const OptimData* data = static_cast<const OptimData*>(ex);
    if (n <= 0) return;
    double* penalties = allocScratch(n);
    double* slopes = static_cast<double*>(std::malloc(static_cast<size_t>(n) * sizeof(double)));
    if (slopes == NULL) {
        std::free(penalties);
        Rf_error("cannot allocate %d doubles of scratch space", n);
    }
    gradientWith(n, x, g, data->y.begin(), data->weight, data->lambda, data->a,
                 penalties, slopes);
    std::free(slopes);
    std::free(penalties);
}

namespace {

// Sets the sign of y back on the fitted magnitudes; magnitudes below
// lambda * 1e-4 become exactly 0.
void giveSigns(int n, const double* y, double lambda, double* x) {
    const double threshold = lambda * 0.0001;
    for (int i = 0; i < n; ++i) {
        if (threshold > std::fabs(x[i])) {
            x[i] = 0.0;
        } else if (y[i] < 0.0) {
            x[i] = -x[i];
        }
    }
}

// Every column of a matrix, with all buffers made once: the column's |y|
// (also the upper bounds), the lower bounds, the bound kinds and the scratch
// of the callbacks. Nothing here owns memory, so an R error raised by the
// optimiser may jump over it.
struct MatrixFit {
    int rows;
    int cols;
    const double* X;
    double* result;
    double lambda;
    double a;
    double weight;
    double* absY;
    double* lower;
    int* boundKinds;
    double* penalties;
    double* slopes;
};

double matrixObjective(int n, double* x, void* ex) {
    const MatrixFit* fit = static_cast<const MatrixFit*>(ex);
    if (n <= 0) return 0.0;
    return objectiveWith(n, x, fit->absY, fit->weight, fit->lambda, fit->a,
                         fit->penalties);
}

void matrixGradient(int n, double* x, double* g, void* ex) {
    const MatrixFit* fit = static_cast<const MatrixFit*>(ex);
    if (n <= 0) return;
    gradientWith(n, x, g, fit->absY, fit->weight, fit->lambda, fit->a,
                 fit->penalties, fit->slopes);
}

SEXP fitColumns(void* payload) {
    MatrixFit* fit = static_cast<MatrixFit*>(payload);
    const int n = fit->rows;
    for (int j = 0; j < fit->cols; ++j) {
        const double* y = fit->X + static_cast<R_xlen_t>(j) * n;
        double* x = fit->result + static_cast<R_xlen_t>(j) * n;
        for (int i = 0; i < n; ++i) fit->absY[i] = std::fabs(y[i]);
        // x starts at zero (the result matrix is zero-filled).
        double fmin = 0.0;
        int fail = 0, fnCount = 0, grCount = 0;
        char msg[100];
        // The optimiser's workspace comes from R's transient stack: given
        // back after every column.
        const void* mark = vmaxget();
        lbfgsb(n, 5, x, fit->lower, fit->absY, fit->boundKinds, &fmin,
               matrixObjective, matrixGradient, &fail, fit, 1.0e7, 0.0,
               &fnCount, &grCount, 100, msg, 0, 10);
        vmaxset(mark);
        giveSigns(n, y, fit->lambda, x);
    }
    return R_NilValue;
}

}  // namespace

Rcpp::NumericVector D2optim_vec(Rcpp::NumericVector y, double lambda, double a,
                                double weight) {
    const int n = static_cast<int>(y.size());
    OptimData data = {Rcpp::abs(y), weight, lambda, a};
    Rcpp::NumericVector x(n);  // zeros: the starting point

    std::vector<double> lower(n, 0.0);
    std::vector<double> upper(data.y.begin(), data.y.end());
    std::vector<int> boundKinds(n, 2);  // 2: both bounds apply

    LbfgsbCall call = {n, x.begin(), lower.data(), upper.data(), boundKinds.data(), &data};
    runLbfgsb(call);

    // The optimiser's own status is not used: its last iterate is the answer.
    giveSigns(n, y.begin(), lambda, x.begin());
    return x;
}

// Each column is the fit that D2optim_vec gives it, computed without any R
// allocation per column: the buffers are made once, and the whole loop runs
// under one unwind guard.
Rcpp::NumericMatrix D2optim_mat(Rcpp::NumericMatrix X, double lambda, double a,
                                double weight) {
    const int rows = X.nrow();
    const int cols = X.ncol();
    Rcpp::NumericMatrix result(rows, cols);
    // An empty column has nothing to fit.
    if (rows == 0) return result;
    const std::size_t n = static_cast<std::size_t>(rows);
    std::vector<double> absY(n), lower(n, 0.0), penalties(n), slopes(n);
    std::vector<int> boundKinds(n, 2);  // 2: both bounds apply
    MatrixFit fit = {rows,          cols,         X.begin(),
                     result.begin(), lambda,      a,
                     weight,        absY.data(),  lower.data(),
                     boundKinds.data(), penalties.data(), slopes.data()};
    Rcpp::unwindProtect(fitColumns, &fit);
    return result;
}
