test_that("the matrix penalty of one element gives the SCAD penalty", {
  # lambda = 2, a = 3.7: linear to 2, quadratic between 2 and 7.4, flat beyond.
  x <- c(0, 1, 2, -2, 4, 7.4, -10)
  expected <- c(0, 2, 4, 4, -(16 - 59.2 + 4) / 5.4, 9.4, 9.4)
  got <- vapply(x, function(v) exp(call_routine("_TARVO_ptarvo", matrix(v), 3.7, 2)) - 1,
                numeric(1))
  expect_equal(got, expected, tolerance = 1e-12)
  expect_equal(got, scad_penalty(x, 2, 3.7), tolerance = 1e-12)
})

test_that("the matrix penalty sums log(1 + column penalty) over columns", {
  set.seed(11)
  X <- matrix(rnorm(60, sd = 3), 6)
  per_column <- vapply(seq_len(ncol(X)), function(j)
    call_routine("_TARVO_ptarvo", X[, j, drop = FALSE], 3.7, 1.5), numeric(1))
  total <- call_routine("_TARVO_ptarvo", X, 3.7, 1.5)
  expect_equal(total, sum(per_column), tolerance = 1e-13)
  expect_equal(total, sum(log1p(colSums(scad_penalty(X, 1.5, 3.7)))), tolerance = 1e-13)
})

test_that("empty matrices and zero columns have no penalty", {
  for (X in list(matrix(0, 3, 0), matrix(0, 0, 4), matrix(0, 5, 1))) {
    value <- call_routine("_TARVO_ptarvo", X, 3.7, 2)
    expect_identical(value, 0)
  }
})

test_that("NaN elements and degenerate parameters follow the arithmetic", {
  expect_true(is.nan(call_routine("_TARVO_ptarvo", matrix(c(1, NaN)), 3.7, 2)))
  # a < -1 makes the flat part negative: log of a non-positive sum.
  expect_true(is.nan(call_routine("_TARVO_ptarvo", matrix(10), -3, 2)))
})
