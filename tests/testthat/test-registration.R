test_that("the routine table registers every routine with its argument count", {
  counts <- registered_counts()
  expected <- c(`_TARVO_D2optim_mat` = 4L, `_TARVO_ptarvo` = 3L,
                `_TARVO_imageSplit` = 4L, `_TARVO_imageReCon` = 6L,
                `_TARVO_denoiseBand` = 9L, `_TARVO_inpaintRound` = 9L,
                `_TARVO_noiseLevel` = 9L, `_TARVO_photonBlocks` = 5L,
                `_TARVO_nonlocalBand` = 7L, `_TARVO_wienerBand` = 7L,
                `_TARVO_ksvdUpdate` = 10L, `_TARVO_onlineUpdate` = 10L,
                `_TARVO_scanValues` = 3L, `_TARVO_clipValues` = 4L, `_TARVO_packCodes` = 3L,
                `_TARVO_lassoMaskObserved` = 9L,
                `_TARVO_crossprod` = 2L, `_TARVO_matprod` = 2L,
                `_TARVO_simdInfo` = 0L, `_TARVO_simdUse` = 1L,
                `_TARVO_somp` = 7L, `_TARVO_biharmonicFill` = 5L,
                `_TARVO_lassoLevels` = 3L)
  expect_equal(counts[names(expected)], expected)
  # The fourteen routines, the native denoising pass and its inpainting
  # round, the noise level estimate, the block statistics of the photon
  # noise fit, the two stages of the non-local pass,
  # the two dictionary updates, the value
  # scan, the clip of results, the packing of codes, the masked lasso that reads its mask from X,
  # the two products of the R layer, the report and switch of the
  # kernels' instruction-set path, the simultaneous pursuit, the first fill of
  # inpainting and the lasso at several levels.
  expect_identical(length(counts), 33L)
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

test_that("the scan and the packing of the R layer refuse malformed values", {
  good <- list(c(0L, 1L, 2L), c(0L, 1L), c(1, 2))
  cases <- list(
    list("_TARVO_scanValues", 1:3, NULL, 1L),
    list("_TARVO_scanValues", c(1, 2), TRUE, 1L),
    list("_TARVO_packCodes", good[1:2], 2L, NULL),
    list("_TARVO_packCodes", replace(good, 1, list(c(0, 1, 2))), 2L, NULL),
    list("_TARVO_packCodes", good, 3L, NULL),
    list("_TARVO_packCodes", replace(good, 1, list(c(0L, 2L, 1L))), 2L, NULL),
    list("_TARVO_packCodes", replace(good, 1, list(c(0L, 1L, 3L))), 2L, NULL),
    list("_TARVO_packCodes", good, NA_integer_, NULL),
    list("_TARVO_packCodes", good, 2L, 1),
    list("_TARVO_lassoMaskObserved", matrix(1L, 2, 2), diag(2), -1L, 1, 0, 2L, FALSE, 1L, TRUE),
    list("_TARVO_lassoMaskObserved", diag(2), diag(3), -1L, 1, 0, 2L, FALSE, 1L, TRUE),
    list("_TARVO_lassoMaskObserved", diag(2), diag(2), -1L, 1, 0, 7L, FALSE, 1L, TRUE),
    list("_TARVO_lassoMaskObserved", diag(2), diag(2), -1L, 1, 0, 2L, FALSE, character(0), TRUE)
  )
  for (case in cases) {
    err <- tryCatch({ do.call(call_routine, case); NULL }, error = identity)
    expect_s3_class(err, "error")
  }
  expect_identical(call_routine("_TARVO_scanValues", c(3, NA, -1, -Inf, 9), NULL, 1L),
                   c(2, -1, 3, 4))
  expect_identical(call_routine("_TARVO_scanValues", c(3, NA, -1), c(TRUE, FALSE, TRUE), 1L),
                   c(0, -1, 3, 0))
  # Shared by threads, the scan reads blocks of 2^18 elements and combines
  # them in order: the serial answer (plain R here) for any thread count,
  # with the first non-finite element and the stop at the first infinite
  # one in any block.
  scan_reference <- function(x, mask = NULL) {
    at <- if (is.null(mask)) seq_along(x) else which(mask)
    v <- x[at]
    inf <- which(is.infinite(v))[1]
    seen <- v[seq_len(if (is.na(inf)) length(v) else inf)]
    bad <- which(!is.finite(seen))[1]
    finite <- seen[is.finite(seen)]
    c(if (is.na(bad)) 0 else at[bad], min(finite, Inf), max(finite, -Inf),
      if (is.na(inf)) 0 else at[inf])
  }
  set.seed(3)
  big <- rnorm(5 * 2^18 + 17)
  mask <- runif(length(big)) > 0.5
  spots <- list(integer(0), 3 * 2^18 + 5, c(2^18 + 1, 4 * 2^18 + 9),
                c(5, 2 * 2^18 - 1), 5 * 2^18 + 17)
  fills <- list(NaN, NA, Inf, c(NaN, -Inf), c(Inf, NaN))
  for (k in seq_along(spots)) {
    x <- big
    x[spots[[k]]] <- rep_len(fills[[k]], length(spots[[k]]))
    for (threads in c(1L, 3L, 8L)) {
      expect_identical(call_routine("_TARVO_scanValues", x, NULL, threads),
                       scan_reference(x), label = paste("case", k, threads))
      expect_identical(call_routine("_TARVO_scanValues", x, mask, threads),
                       scan_reference(x, mask), label = paste("masked case", k, threads))
    }
  }
  # The clip of results: pmin(pmax(x, lo), hi) with x's attributes, NA and
  # NaN kept, for any thread count.
  x <- matrix(c(rnorm(3 * 2^18, sd = 2), NA, NaN, -Inf, Inf), 4,
              dimnames = list(letters[1:4], NULL))
  for (threads in c(1L, 3L))
    expect_identical(call_routine("_TARVO_clipValues", x, -1, 1, threads),
                     pmin(pmax(x, -1), 1))
  # Exact vectors come back as they are; positions past the last column
  # start, stored zeros and a scale make new ones.
  expect_identical(call_routine("_TARVO_packCodes", good, 2L, NULL), good)
  expect_identical(call_routine("_TARVO_packCodes", list(c(0L, 1L, 2L), c(0L, 1L, 5L), c(0, 2, 7)), 2L, c(1, 4)),
                   list(c(0L, 0L, 1L), 1L, 0.5))
  expect_identical(call_routine("_TARVO_packCodes", list(0L, integer(0), numeric(0)), 2L, NULL),
                   list(c(0L, 0L, 0L), integer(0), numeric(0)))
})
