test_that("the routine table registers every routine with its argument count", {
  counts <- registered_counts()
  expected <- c(`_TARVO_D2optim_mat` = 4L, `_TARVO_ptarvo` = 3L,
                `_TARVO_imageSplit` = 4L, `_TARVO_imageReCon` = 6L,
                `_TARVO_denoiseBand` = 9L,
                `_TARVO_ksvdUpdate` = 10L, `_TARVO_onlineUpdate` = 10L)
  expect_equal(counts[names(expected)], expected)
  # The fourteen routines, the native denoising pass and the two dictionary
  # updates.
  expect_identical(length(counts), 17L)
})

test_that("only registered names can be called", {
  dll <- getLoadedDLLs()[["TARVO"]]
  expect_false(unclass(dll)$dynamicLookup)
  expect_error(.Call("ptarvo", matrix(0), 1, 1, PACKAGE = "TARVO"),
               "not available|not in load table")
  expect_error(.Call("_TARVO_ptarvo", matrix(0), 1, PACKAGE = "TARVO"),
               "expecting 3")
})

test_that("arguments are converted the way Rcpp converts them", {
  m <- matrix(c(1, -2, 3, 0), 2)
  cases <- list(
    list(args = list("_TARVO_ptarvo", c(1, 2), 3.7, 2),
         message = "Not a matrix.", class = "Rcpp::not_a_matrix"),
    list(args = list("_TARVO_ptarvo", matrix(letters[1:4], 2), 3.7, 2),
         message = "Not compatible with requested type: [type=character; target=double].",
         class = "Rcpp::not_compatible"),
    list(args = list("_TARVO_ptarvo", m, "a", 2),
         message = "Not compatible with requested type: [type=character; target=double].",
         class = "Rcpp::not_compatible"),
    list(args = list("_TARVO_imageSplit", m, "1", 1L, 1L),
         message = "Not compatible with requested type: [type=character; target=integer].",
         class = "Rcpp::not_compatible"),
    list(args = list("_TARVO_ptarvo", m, numeric(0), 2),
         message = "Expecting a single value: [extent=0].",
         class = "Rcpp::not_compatible"),
    list(args = list("_TARVO_D2optim_mat", m, 1, c(3.7, 3.7), 1),
         message = "Expecting a single value: [extent=2].",
         class = "Rcpp::not_compatible")
  )
  for (case in cases) {
    err <- tryCatch(do.call(call_routine, case$args), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case$message)
    expect_identical(class(err)[c(1, 3, 4)], c(case$class, "error", "condition"))
  }
})

test_that("integer and logical matrices are coerced and doubles truncated to int", {
  int_img <- matrix(1:16, 4)
  expect_identical(call_routine("_TARVO_imageSplit", int_img, 2L, 2L, 2L),
                   call_routine("_TARVO_imageSplit", int_img + 0, 2, 2.9, 2L))
  expect_identical(call_routine("_TARVO_ptarvo", matrix(TRUE, 2, 2), 3.7, 2),
                   call_routine("_TARVO_ptarvo", matrix(1, 2, 2), 3.7, 2))
})
