#include "scad/d2optim.h"

#include <R_ext/Applic.h>
#include <R_ext/Memory.h>

#include <cmath>
#include <cstdlib>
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

double fun(int n, double* x, void* ex) {
    const OptimData* data = static_cast<const OptimData*>(ex);
    if (n <= 0) return 0.0;
    double* penalties = allocScratch(n);
    pSCAD(penalties, n, x, data->lambda, data->a);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += penalties[i];
    std::free(penalties);
    const double* q = data->y.begin();
    double value = std::log(sum + 1.0);
    for (int i = 0; i < n; ++i) {
        const double d = q[i] - x[i];
        value += ((d * d) * data->weight) * 0.5;
    }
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
    pSCAD(penalties, n, x, data->lambda, data->a);
    p1SCAD(slopes, n, x, data->lambda, data->a);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += penalties[i];
    // d/dx log(1 + S) = S' / (1 + S)
    const double r = 1.0 / (sum + 1.0);
    const double* q = data->y.begin();
    for (int i = 0; i < n; ++i) g[i] = (x[i] - q[i]) * data->weight + slopes[i] * r;
    std::free(slopes);
    std::free(penalties);
}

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
    const double threshold = lambda * 0.0001;
    for (int i = 0; i < n; ++i) {
        if (threshold > std::fabs(x[i])) {
            x[i] = 0.0;
        } else if (y[i] < 0.0) {
            x[i] = -x[i];
        }
    }
    return x;
}

Rcpp::NumericMatrix D2optim_mat(Rcpp::NumericMatrix X, double lambda, double a,
                                double weight) {
    const int rows = X.nrow();
    const int cols = X.ncol();
    Rcpp::NumericMatrix result(rows, cols);
    for (int j = 0; j < cols; ++j) {
        const R_xlen_t offset = static_cast<R_xlen_t>(j) * rows;
        Rcpp::NumericVector column(X.begin() + offset, X.begin() + offset + rows);
        Rcpp::NumericVector fitted = D2optim_vec(column, lambda, a, weight);
        std::copy(fitted.begin(), fitted.end(), result.begin() + offset);
    }
    return result;
}
