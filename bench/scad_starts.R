# What the SCAD method of denoise_image would gain from a second start of
# its fit, run by hand (one core):
#   Rscript bench/scad_starts.R [library where TARVO is installed]
# The fit of each patch's cosine coefficients is not convex. The package
# runs L-BFGS-B from x = 0; here the same objective is also minimised from
# x = |y| (by R's L-BFGS-B, through a small C++ helper compiled on the fly)
# and, patch by patch, the lower of the two objectives is kept. Printed: how
# many patches the second start improves, the PSNR of the main job (the
# built-in photograph, sigma 25, every 8 x 8 patch) either way, and the
# time of each fit.
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) library(TARVO, lib.loc = args[1]) else library(TARVO)

Rcpp::sourceCpp(code = '
#include <Rcpp.h>
#include <R_ext/Applic.h>
#include <cmath>
#include <vector>

struct Fit { const double* q; double lambda, a, w; int n; std::vector<double> pen; };

static double pscad(double t, double l, double a) {
  t = std::fabs(t);
  if (t <= l) return l * t;
  if (t >= a * l) return (a + 1) * l * l / 2;
  return -(t * t - 2 * a * l * t + l * l) / (2 * (a - 1));
}
static double dscad(double t, double l, double a) {
  const double s = t < 0 ? -1 : 1;
  t = std::fabs(t);
  if (t > a * l) return 0;
  if (t <= l) return s * l;
  return s * (a * l - t) / (a - 1);
}
static double objective(int n, double* x, void* ex) {
  Fit* f = static_cast<Fit*>(ex);
  double s = 0, v = 0;
  for (int i = 0; i < n; ++i) s += pscad(x[i], f->lambda, f->a);
  v = std::log(1 + s);
  for (int i = 0; i < n; ++i) { const double d = f->q[i] - x[i]; v += d * d * f->w * 0.5; }
  return v;
}
static void gradient(int n, double* x, double* g, void* ex) {
  Fit* f = static_cast<Fit*>(ex);
  double s = 0;
  for (int i = 0; i < n; ++i) s += pscad(x[i], f->lambda, f->a);
  for (int i = 0; i < n; ++i) g[i] = (x[i] - f->q[i]) * f->w + dscad(x[i], f->lambda, f->a) / (1 + s);
}

// The fit of every column from x = |y|, and the objective of it and of the
// package fit `other` (both with signs removed).
// [[Rcpp::export]]
Rcpp::List fit_from_top(Rcpp::NumericMatrix Y, Rcpp::NumericMatrix other,
                        double lambda, double a, double w) {
  const int n = Y.nrow(), m = Y.ncol();
  Rcpp::NumericMatrix X(n, m);
  Rcpp::NumericVector top(m), zero(m);
  std::vector<double> q(n), lower(n, 0.0), x(n), z(n);
  std::vector<int> kinds(n, 2);
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) { q[i] = std::fabs(Y(i, j)); x[i] = q[i]; }
    Fit f = {q.data(), lambda, a, w, n, {}};
    double fmin = 0; int fail = 0, fc = 0, gc = 0; char msg[100];
    lbfgsb(n, 5, x.data(), lower.data(), q.data(), kinds.data(), &fmin,
           objective, gradient, &fail, &f, 1e7, 0, &fc, &gc, 100, msg, 0, 10);
    for (int i = 0; i < n; ++i) {
      double v = x[i];
      if (lambda * 1e-4 > std::fabs(v)) v = 0;
      X(i, j) = Y(i, j) < 0 ? -v : v;
      z[i] = std::fabs(X(i, j));
    }
    top[j] = objective(n, z.data(), &f);
    for (int i = 0; i < n; ++i) z[i] = std::fabs(other(i, j));
    zero[j] = objective(n, z.data(), &f);
  }
  return Rcpp::List::create(Rcpp::Named("x") = X, Rcpp::Named("top") = top,
                            Rcpp::Named("zero") = zero);
}')

sigma <- 25
set.seed(2026)
clean <- camera
noisy <- clean + matrix(rnorm(length(clean), sd = sigma), nrow(clean))
ns <- asNamespace("TARVO")
basis <- kronecker(ns$dct_basis(8), ns$dct_basis(8))
P <- image_patches(noisy, 8, 1)
coef <- crossprod(basis, P)
Y <- coef[-1L, , drop = FALSE] / sigma
lambda <- ns$scad_lambda
a <- ns$scad_a
w <- ns$scad_weight

from_zero <- system.time(X0 <- scad_denoise(Y, lambda, a, w))[["elapsed"]]
from_top <- system.time(fit <- fit_from_top(Y, X0, lambda, a, w))[["elapsed"]]
better <- fit$top < fit$zero
best <- X0
best[, better] <- fit$x[, better]

rebuild <- function(X) {
  coef[-1L, ] <- sigma * X
  image_from_patches(basis %*% coef, dim(noisy), 8, 1)
}
one <- rebuild(X0)
both <- rebuild(best)
cat(sprintf("%d patches; the start |y| gives a lower objective for %d (%.1f%%), by %.3g on average there\n",
            ncol(Y), sum(better), 100 * mean(better),
            if (any(better)) mean(fit$zero[better] - fit$top[better]) else 0))
cat(sprintf("noisy image:                PSNR %.2f dB\n", psnr(noisy, clean)))
cat(sprintf("start 0 (the package):      PSNR %.2f dB, fit %.1f s\n", psnr(one, clean), from_zero))
cat(sprintf("both starts, lower kept:    PSNR %.2f dB, fit %.1f s (x %.2f)\n",
            psnr(both, clean), from_zero + from_top, (from_zero + from_top) / from_zero))
cat(sprintf("denoise_image(method = \"scad\") itself: PSNR %.2f dB\n",
            psnr(denoise_image(noisy, sigma, "scad", progress = FALSE), clean)))
