# Matrix products on the way to a solver or image routine, formed by the
# package's own kernels rather than by %*%, crossprod() and outer(), which
# reach R's BLAS: a threaded BLAS would wake its pool of threads, which
# then spin on the cores the solvers' threads need. Each entry is summed in
# order, as the reference BLAS forms it, so the values are those R gives
# under its reference BLAS.

# crossprod(x, y) (crossprod(x) when y is NULL) for double matrices.
native_crossprod <- function(x, y = NULL) .Call(`_TARVO_crossprod`, x, y)

# x %*% y for double matrices.
native_prod <- function(x, y) .Call(`_TARVO_matprod`, x, y)

# The elementwise product, for outer() and kronecker(): given as a function
# it keeps them off the BLAS product they use for "*". Each entry is one
# product of two numbers either way.
times <- function(x, y) x * y
