# The closed-form unbiased inverse of the photon transform against the exact
# one, run by hand (not by CI):
#   Rscript bench/photon_inverse.R [library where TARVO is installed]
# In photon units (beta = b / a^2) the exact expectation of the transform at
# the true value lambda is tabulated (the trapezoid rule over the Gaussian,
# the Poisson probabilities far into the tail); the closed form's value at
# that expectation is compared with lambda, in noise standard deviations
# sqrt(lambda + beta), over lambda from 0 to 300. Printed: the largest
# error per beta. The closed form serves where it stays within 0.01 (beta
# at most 0.0015 or at least 6), the table elsewhere.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) && nzchar(args[1])) library(TARVO, lib.loc = args[1]) else library(TARVO)

expectation <- function(lambda, beta) {
  k <- 0:ceiling(max(lambda) + 12 * sqrt(max(lambda)) + 30)
  t <- seq(-9, 9, length.out = 4001)
  w <- dnorm(t) / sum(dnorm(t))
  g <- 2 * drop(sqrt(pmax(outer(k + 3 / 8 + beta, sqrt(beta) * t, "+"), 0)) %*% w)
  drop(outer(lambda, k, function(l, j) dpois(j, l)) %*% g)
}
closed <- function(D) ifelse(D >= 1, pmax(D^2 / 4 + sqrt(1.5) / (4 * D) - 11 / (8 * D^2) +
                                          5 * sqrt(1.5) / (8 * D^3) - 1 / 8, 0), 0)
lambda <- unique(c(seq(0, 2, by = 0.01), seq(2, 20, by = 0.1), seq(20, 300, length.out = 141)))
betas <- c(0, 1e-4, 5e-4, 0.001, 0.0015, 0.002, 0.005, 0.01, 0.03, 0.1, 0.3, 1, 2, 3, 4, 5, 6, 7,
           10, 30, 100, 1e3, 1e4)
cat("beta      closed form: max error (sd)  at lambda   package inverse: max error (sd)\n")
for (beta in betas) {
  D <- expectation(lambda, beta)
  err <- abs(pmax(closed(D) - beta, 0) - lambda) / sqrt(pmax(lambda + beta, 1e-12))
  ours <- abs(unstabilise_noise(matrix(D, 1), c(1, sqrt(beta))) - lambda) / sqrt(pmax(lambda + beta, 1e-12))
  cat(sprintf("%-9g %10.4f %22.2f %18.4f\n", beta, max(err), lambda[which.max(err)], max(ours)))
}
