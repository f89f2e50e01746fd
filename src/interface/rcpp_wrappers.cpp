// The _TARVO_ call wrappers. Rcpp converts the arguments (and reports
// conversion failures), holds R's random-number scope around the call, and
// turns every exception into an R condition raised by stop(). The solver
// wrappers pass their arguments on unconverted.
#include <Rcpp.h>

#include "interface/routines.h"
#include "image/patches.h"
#include "scad/d2optim.h"
#include "scad/scad.h"

namespace {

// The solver bindings report their failures with R errors (a longjmp) and
// never throw. Calling one under an unwind guard lets the wrapper leave the
// random-number scope first; END_RCPP then lets the same R error continue.
template <typename... Args>
SEXP callBinding(SEXP (*binding)(Args...), Args... args) {
    // Args is deduced from both the binding's signature and the arguments, so a wrong argument
    // count does not compile. Two swapped arguments do compile, as all of them are SEXP. The
    // captures by reference hold because the lambda runs before this function returns.
    return Rcpp::unwindProtect([&]() { return binding(args...); });
}

}  // namespace

extern "C" SEXP _TARVO_D2optim_mat(SEXP XSEXP, SEXP lambdaSEXP, SEXP aSEXP,
                                   SEXP weightSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    // Declared after result, so it is destroyed first: the generator's state is written back,
    // which can allocate, while result still protects the returned object.
    Rcpp::RNGScope rngScope;
    // For plain value types input_parameter only keeps the SEXP. The conversion runs when the
    // parameter is handed to the call below, so a bad argument throws there, inside the
    // random-number scope. A double matrix is wrapped without a copy.
    Rcpp::traits::input_parameter<Rcpp::NumericMatrix>::type X(XSEXP);
    Rcpp::traits::input_parameter<double>::type lambda(lambdaSEXP);
    Rcpp::traits::input_parameter<double>::type a(aSEXP);
    Rcpp::traits::input_parameter<double>::type weight(weightSEXP);
    // The order here is lambda, then a, while ptarvo below takes a, then lambda. Both are doubles,
    // so the compiler would not notice a swap.
    result = Rcpp::wrap(D2optim_mat(X, lambda, a, weight));
    return result;
    END_RCPP
}

extern "C" SEXP _TARVO_ptarvo(SEXP XSEXP, SEXP aSEXP, SEXP lambdaSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    Rcpp::traits::input_parameter<Rcpp::NumericMatrix>::type X(XSEXP);
    Rcpp::traits::input_parameter<double>::type a(aSEXP);
    Rcpp::traits::input_parameter<double>::type lambda(lambdaSEXP);
    // Keep a before lambda, the reverse of the D2optim_mat call.
    result = Rcpp::wrap(ptarvo(X, a, lambda));
    return result;
    END_RCPP
}

extern "C" SEXP _TARVO_imageSplit(SEXP imgSEXP, SEXP aSEXP, SEXP bSEXP,
                                  SEXP stepSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    Rcpp::traits::input_parameter<Rcpp::NumericMatrix>::type img(imgSEXP);
    // Converting to int truncates a double, so 8.7 arrives as 8, and a vector whose length is not
    // 1 throws.
    Rcpp::traits::input_parameter<int>::type a(aSEXP);
    Rcpp::traits::input_parameter<int>::type b(bSEXP);
    Rcpp::traits::input_parameter<int>::type step(stepSEXP);
    // wrap() turns the C++ result into an R object, and storing it in result protects it until the
    // wrapper returns.
    result = Rcpp::wrap(imageSplit(img, a, b, step));
    return result;
    END_RCPP
}

extern "C" SEXP _TARVO_imageReCon(SEXP PSEXP, SEXP nrowSEXP, SEXP ncolSEXP,
                                  SEXP aSEXP, SEXP bSEXP, SEXP stepSEXP) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    Rcpp::traits::input_parameter<Rcpp::NumericMatrix>::type P(PSEXP);
    // nrow and ncol are converted like the other int arguments and are not checked against the
    // shape of P in this wrapper.
    Rcpp::traits::input_parameter<int>::type nrow(nrowSEXP);
    Rcpp::traits::input_parameter<int>::type ncol(ncolSEXP);
    Rcpp::traits::input_parameter<int>::type a(aSEXP);
    Rcpp::traits::input_parameter<int>::type b(bSEXP);
    Rcpp::traits::input_parameter<int>::type step(stepSEXP);
    result = Rcpp::wrap(imageReCon(P, nrow, ncol, a, b, step));
    return result;
    END_RCPP
}

// The arguments go through as raw SEXPs: checking and converting them is left to the binding, so
// no input_parameter appears in this or the following wrappers.
extern "C" SEXP _TARVO_swig_omp(SEXP X, SEXP D, SEXP returnPath, SEXP givenL,
                                SEXP L, SEXP givenEps, SEXP eps,
                                SEXP givenLambda, SEXP lambda,
                                SEXP threadCount) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    // The binding returns a bare SEXP. Assigning it to result protects it before the random-number
    // scope closes. If the binding raises an R error instead, the assignment is skipped and the
    // unwinding closes the scope.
    result = callBinding(swig_omp, X, D, returnPath, givenL, L, givenEps, eps,
                         givenLambda, lambda, threadCount);
    return result;
    END_RCPP
}

extern "C" SEXP _TARVO_swig_lassoD(SEXP X, SEXP D, SEXP returnPath, SEXP L,
                                   SEXP constraint, SEXP lambda2, SEXP mode,
                                   SEXP positive, SEXP leastSquares,
                                   SEXP threadCount, SEXP maxPathLength,
                                   SEXP limitL, SEXP useCholesky) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    // The thirteen arguments must stay in the order of swig_lassoD's declaration in routines.h,
    // since nothing but position tells them apart.
    result = callBinding(swig_lassoD, X, D, returnPath, L, constraint, lambda2,
                         mode, positive, leastSquares, threadCount,
                         maxPathLength, limitL, useCholesky);
    return result;
    END_RCPP
}

extern "C" SEXP _TARVO_swig_lassoQq(SEXP X, SEXP Q, SEXP q, SEXP returnPath,
                                    SEXP L, SEXP constraint, SEXP lambda2,
                                    SEXP mode, SEXP positive,
                                    SEXP leastSquares, SEXP threadCount,
                                    SEXP maxPathLength, SEXP limitL,
                                    SEXP useCholesky) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    // Q and q are two separate arguments that differ only in case. They stand where swig_lassoD
    // has D, which shifts the rest by one place.
    result = callBinding(swig_lassoQq, X, Q, q, returnPath, L, constraint,
                         lambda2, mode, positive, leastSquares, threadCount,
                         maxPathLength, limitL, useCholesky);
    return result;
    END_RCPP
}

extern "C" SEXP _TARVO_swig_lassoMask(SEXP X, SEXP D, SEXP B, SEXP L,
                                      SEXP constraint, SEXP lambda2, SEXP mode,
                                      SEXP positive, SEXP threadCount,
                                      SEXP limitL) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    // This list has no returnPath, leastSquares, maxPathLength or useCholesky, so it cannot be
    // copied from the lassoD call.
    result = callBinding(swig_lassoMask, X, D, B, L, constraint, lambda2, mode,
                         positive, threadCount, limitL);
    return result;
    END_RCPP
}

extern "C" SEXP _TARVO_swig_lassoWeighted(SEXP X, SEXP D, SEXP W, SEXP L,
                                          SEXP constraint, SEXP mode,
                                          SEXP positive, SEXP threadCount,
                                          SEXP limitL) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::RNGScope rngScope;
    // Unlike the other lasso calls, this one has no lambda2: mode follows constraint directly.
    result = callBinding(swig_lassoWeighted, X, D, W, L, constraint, mode,
                         positive, threadCount, limitL);
    return result;
    END_RCPP
}
