# Fixtures for the tests of the exported R functions.

# A small sparse-coding problem: M signals of length n, each a combination of
# three of the K unit-norm atoms plus a little noise.
api_problem <- function(n = 12L, K = 20L, M = 4L, seed = 1L) {
  set.seed(seed)
  D <- matrix(rnorm(n * K), n, K)
  D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
  A <- matrix(0, K, M)
  for (j in seq_len(M)) A[sample(K, 3), j] <- rnorm(3, sd = 2)
  X <- D %*% A + matrix(rnorm(n * M, sd = 0.05), n, M)
  list(X = X, D = D)
}

# The dense matrix of a result, whatever its class.
dense <- function(A) unname(as.matrix(A))

# A table of bad calls: each list(call, message) must fail with an error
# whose message starts with the text given, raised without the internal
# call (the message, not an internal call, is what users see).
expect_bad_calls <- function(cases, env = parent.frame()) {
  for (case in cases) {
    label <- deparse1(case[[1]])
    err <- tryCatch({ eval(case[[1]], env); NULL }, error = identity)
    expect_true(inherits(err, "error"), label = paste(label, "fails"))
    if (!inherits(err, "error")) next
    expect_true(startsWith(conditionMessage(err), case[[2]]),
                label = sprintf("%s gives \"%s\"", label, conditionMessage(err)))
    expect_null(conditionCall(err), label = label)
  }
}
