# Patch matrix written from its definition: patches at offsets (p, q), row
# offsets fastest, each patch read column by column.
reference_split <- function(img, a, b, step) {
  rows <- seq(0, nrow(img) - a, by = step)
  cols <- seq(0, ncol(img) - b, by = step)
  patches <- list()
  for (q in cols) for (p in rows)
    patches[[length(patches) + 1]] <- as.vector(img[p + seq_len(a), q + seq_len(b)])
  matrix(unlist(patches), a * b)
}

test_that("patches are cut in the documented order", {
  img <- matrix(as.numeric(1:16), 4)
  expect_identical(call_routine("_TARVO_imageSplit", img, 2L, 2L, 2L),
                   cbind(c(1, 2, 5, 6), c(3, 4, 7, 8), c(9, 10, 13, 14), c(11, 12, 15, 16)))
  whole <- call_routine("_TARVO_imageSplit", img, 4L, 4L, 3L)
  expect_identical(whole, matrix(as.numeric(1:16), 16))
})

test_that("patch geometry matches the definition for many shapes", {
  set.seed(2)
  cases <- expand.grid(m = c(3, 5, 8), n = c(4, 7), a = c(1, 2, 3), b = c(1, 3), step = c(1, 2, 3))
  for (k in seq_len(nrow(cases))) {
    g <- cases[k, ]
    img <- matrix(rnorm(g$m * g$n), g$m)
    got <- call_routine("_TARVO_imageSplit", img, g$a, g$b, g$step)
    expect_identical(got, reference_split(img, g$a, g$b, g$step), info = paste(g, collapse = " "))
    expect_identical(attributes(got), list(dim = dim(got)))
  }
})

test_that("reconstruction gives back every covered pixel and NaN elsewhere", {
  set.seed(4)
  img <- matrix(rnorm(25), 5)
  for (step in 1:2) {
    rebuilt <- call_routine("_TARVO_imageReCon",
                            call_routine("_TARVO_imageSplit", img, 2L, 2L, step),
                            5L, 5L, 2L, 2L, step)
    covered <- if (step == 1) 1:5 else 1:4
    expect_equal(rebuilt[covered, covered], img[covered, covered], tolerance = 1e-15)
    expect_true(all(is.nan(rebuilt[-covered, ])) && all(is.nan(rebuilt[, -covered])))
  }
})

test_that("overlapping values are averaged", {
  # 3 x 3 image, 2 x 2 patches every step: the centre pixel lies in all four.
  P <- matrix(rep(c(1, 2, 3, 4), each = 4), 4)
  rebuilt <- call_routine("_TARVO_imageReCon", P, 3L, 3L, 2L, 2L, 1L)
  expect_identical(rebuilt, matrix(c(1, 1.5, 2, 2, 2.5, 3, 3, 3.5, 4), 3))
  expect_true(all(is.nan(call_routine("_TARVO_imageReCon", matrix(0, 0, 0), 3L, 3L, 4L, 2L, 1L))))
})

test_that("bad geometry is an error naming the argument", {
  img <- matrix(0, 4, 5)
  cases <- list(
    list("_TARVO_imageSplit", img, 5L, 2L, 1L, "'a' \\(5\\) exceeds the image's 4 rows"),
    list("_TARVO_imageSplit", img, 2L, 6L, 1L, "'b' \\(6\\) exceeds the image's 5 columns"),
    list("_TARVO_imageSplit", img, 0L, 2L, 1L, "'a' \\(0\\) must be at least 1"),
    list("_TARVO_imageSplit", img, 2L, -1L, 1L, "'b' \\(-1\\) must be at least 1"),
    list("_TARVO_imageSplit", img, 2L, 2L, 0L, "'step' \\(0\\) must be at least 1"),
    list("_TARVO_imageSplit", matrix(0, 2, 2), 2L, 2L, NA_integer_, "'step' \\(NA|'step' \\(-2147483648"),
    list("_TARVO_imageReCon", matrix(0, 4, 3), 4L, 5L, 2L, 2L, 2L, "'P' holds 12 values but the geometry needs 4 patches of 2 x 2"),
    list("_TARVO_imageReCon", matrix(0, 4, 4), 4L, 4L, 2L, 2L, 0L, "'step' \\(0\\) must be at least 1"),
    list("_TARVO_imageReCon", matrix(0, 4, 4), 4L, 4L, 0L, 2L, 1L, "'a' \\(0\\) must be at least 1"),
    list("_TARVO_imageReCon", matrix(0, 4, 4), -1L, 4L, 2L, 2L, 1L, "'nrow' \\(-1\\) must not be negative"),
    list("_TARVO_imageSplit", matrix(0, 1, 1), 46341L, 46341L, 1L, "exceeds"),
    list("_TARVO_imageReCon", matrix(0, 1, 1), 46341L, 46341L, 46341L, 46341L, 1L,
         "'P' holds 1 values but the geometry needs 1 patches of 46341 x 46341"),
    list("_TARVO_imageReCon", matrix(0, 1, 1), 2147483647L, 2147483647L, 65536L, 65536L, 1L,
         "more patches than a matrix can have columns")
  )
  for (case in cases) {
    n <- length(case)
    expect_error(do.call(call_routine, case[-n]), case[[n]], class = "std::invalid_argument")
  }
})
