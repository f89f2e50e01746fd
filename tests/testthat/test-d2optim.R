# The same fit done by R's own optimiser: objective, gradient, box and controls.
optim_fit <- function(y, lambda, a, w) {
  q <- abs(y)
  fn <- function(x) log(1 + sum(scad_penalty(x, lambda, a))) + sum((q - x)^2 * w) / 2
  gr <- function(x) (x - q) * w + scad_slope(x, lambda, a) / (1 + sum(scad_penalty(x, lambda, a)))
  fit <- optim(rep(0, length(y)), fn, gr, method = "L-BFGS-B", lower = 0, upper = q,
               control = list(lmm = 5, factr = 1e7, pgtol = 0, maxit = 100))
  x <- fit$par
  x[lambda * 1e-4 > abs(x)] <- 0
  ifelse(y < 0, -x, x)
}

test_that("every column is the fit that R's optim finds", {
  set.seed(3)
  X <- matrix(rnorm(8 * 12, sd = 2), 8)
  X[, 3] <- 0
  for (p in list(c(lambda = 0.5, a = 3.7, w = 1), c(lambda = 2, a = 3.7, w = 0.3),
                 c(lambda = 1, a = 2.5, w = 4))) {
    got <- call_routine("_TARVO_D2optim_mat", X, p[["lambda"]], p[["a"]], p[["w"]])
    expected <- apply(X, 2, optim_fit, lambda = p[["lambda"]], a = p[["a"]], w = p[["w"]])
    expect_equal(got, expected, tolerance = 1e-7)
  }
})

test_that("the fit keeps signs, shrinks magnitudes and keeps only the shape", {
  set.seed(5)
  X <- matrix(rnorm(40, sd = 3), 10, dimnames = list(letters[1:10], NULL))
  before <- X + 0
  got <- call_routine("_TARVO_D2optim_mat", X, 1, 3.7, 0.5)
  expect_identical(X, before)
  expect_identical(attributes(got), list(dim = c(10L, 4L)))
  nonzero <- got != 0
  expect_true(all(sign(got[nonzero]) == sign(X[nonzero])))
  expect_true(all(abs(got) <= abs(X)))
  expect_identical(call_routine("_TARVO_D2optim_mat", matrix(0, 4, 2), 1, 3.7, 1),
                   matrix(0, 4, 2))
})

test_that("magnitudes below lambda * 1e-4 become exactly zero", {
  # With a strong penalty and a small weight the optimum of a tiny entry is
  # far below the threshold; the large entry survives.
  got <- call_routine("_TARVO_D2optim_mat", matrix(c(-1e-5, 50)), 1, 3.7, 1)
  expect_identical(got[1], 0)
  expect_gt(got[2], 40)
})

test_that("matrices without rows or columns keep their shape", {
  expect_identical(dim(call_routine("_TARVO_D2optim_mat", matrix(0, 0, 3), 1, 3.7, 1)), c(0L, 3L))
  expect_identical(dim(call_routine("_TARVO_D2optim_mat", matrix(0, 3, 0), 1, 3.7, 1)), c(3L, 0L))
})

test_that("a non-finite objective is an R error, not a crash", {
  expect_error(call_routine("_TARVO_D2optim_mat", matrix(c(NA, 1)), 1, 3.7, 1),
               "finite values")
  # The package keeps working after the error.
  expect_equal(call_routine("_TARVO_D2optim_mat", matrix(2), 1, 3.7, 0)[1], 0)
})
