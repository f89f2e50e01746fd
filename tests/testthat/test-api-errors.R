p <- api_problem()
X <- p$X
D <- p$D
img <- matrix(as.numeric(1:100), 10)

test_that("a matrix of weights split into chunks names its column among all", {
  skip_if_not_installed("future.apply")
  expect_error(lasso_weighted(X, D, replace(matrix(1, 20, 4), 70, 1e-13), lambda = 1, chunks = 2),
               "not 1e-13 times (column 4)", fixed = TRUE)
})

test_that("bad calls stop in R with a message that names the argument", {
  cases <- list(
    # signal and dictionary matrices
    list(quote(omp(letters, D, L = 1)), "'X' must be a numeric matrix (or a numeric vector for one column), not a character vector"),
    list(quote(omp(list(1, 2), D, L = 1)), "'X' must be a numeric matrix"),
    list(quote(omp(data.frame(a = 1:12, b = letters[1:12]), D, L = 1)), "'X' must be a numeric matrix; the data frame given has non-numeric columns"),
    list(quote(omp(replace(X, 3, NA), D, L = 1)), "'X' must not contain NA, NaN or infinite values"),
    list(quote(lasso(replace(X, 3, Inf), D, lambda = 1)), "'X' must not contain NA, NaN or infinite values"),
    list(quote(omp(X[0, , drop = FALSE], D[0, ], L = 1)), "'X' must have at least one row"),
    list(quote(omp(X, D[-1, ], L = 1)), "'D' must have as many rows as 'X' (12), not 11"),
    list(quote(lasso(X, D[, 0], lambda = 1)), "'D' must have at least one atom (column)"),
    list(quote(omp(X, cbind(D, 0), L = 1)), "'D' must not have atoms of zero norm; column 21 is zero"),
    list(quote(omp(matrix(1.7e308, 12, 1), cbind(1, D), L = 1)), "the codes of 'X' exceed the range of doubles; scale 'X' down"),
    list(quote(lasso(X, as.vector(D), lambda = 1)), "'D' must be a numeric matrix, not a double vector"),
    # stopping rules
    list(quote(omp(X, D)), "give at least one of 'L', 'eps' and 'lambda'"),
    list(quote(omp(X, D, L = 1:3)), "'L' must hold one value or one per signal (4), not 3"),
    list(quote(omp(X, D, L = 1.5)), "'L' must be a whole number, not 1.5"),
    list(quote(omp(X, D, eps = -1)), "'eps' must be at least 0, not -1"),
    list(quote(omp(X, D, lambda = NaN)), "'lambda' must be finite, not NaN"),
    list(quote(lasso(X, D)), "name exactly one of 'lambda', 'max_l1' and 'max_rss'"),
    list(quote(lasso(X, D, lambda = 1, max_rss = 2)), "name exactly one of 'lambda', 'max_l1' and 'max_rss', not 'lambda' and 'max_rss'"),
    list(quote(lasso(X, D, lambda = c(1, 2))), "'lambda' must hold one value or one per signal (4), not 2"),
    list(quote(lasso(X, D, max_l1 = "1")), "'max_l1' must be a single number, not a character vector"),
    list(quote(lasso(X, D, max_rss = -0.1)), "'max_rss' must be at least 0, not -0.1"),
    # options
    list(quote(lasso(X, D, lambda = 1, positive = NA)), "'positive' must be TRUE or FALSE"),
    list(quote(lasso(X, D, lambda = 1, solver = "qr")), "'solver' must be one of \"inverse\", \"cholesky\""),
    list(quote(lasso(X, D, lambda = 1, refit = TRUE, solver = "inverse")), "'refit = TRUE' is computed by solver = \"cholesky\", not \"inverse\""),
    list(quote(lasso(X, D, lambda = 1, max_atoms = -1)), "'max_atoms' must be at least 0, not -1"),
    list(quote(lasso(X, D, lambda = 1, max_steps = 1)), "'max_steps' must be at least 2, not 1"),
    list(quote(lasso(X, D, lambda = 1, ridge = -1)), "'ridge' must be at least 0, not -1"),
    list(quote(omp(X, D, L = 2, path = "yes")), "'path' must be TRUE or FALSE"),
    list(quote(omp(X, D, L = 2, threads = 0)), "'threads' must be at least 1, not 0"),
    # Gram form, mask, weights
    list(quote(lasso_gram(crossprod(D)[, -1], crossprod(D, X), colSums(X^2), lambda = 1)), "'Q' must be a square matrix, not 20 x 19"),
    list(quote(lasso_gram(crossprod(D) + upper.tri(diag(20)), crossprod(D, X), colSums(X^2), lambda = 1)), "'Q' must be symmetric"),
    list(quote(lasso_gram(crossprod(D), crossprod(D, X)[-1, ], colSums(X^2), lambda = 1)), "'q' must have as many rows as 'Q' (20), not 19"),
    list(quote(lasso_gram(crossprod(D), crossprod(D, X), max_rss = 1)), "'sq_norms' is needed for 'max_rss': the squared norms of the signals, colSums(X^2)"),
    list(quote(lasso_gram(crossprod(D), crossprod(D, X), 1:3, lambda = 1)), "'sq_norms' must be 4 numbers, not 3 values"),
    list(quote(lasso_masked(X, D, mask = X > 0 & FALSE | NA, lambda = 1)), "'mask' must not contain NA"),
    list(quote(lasso_masked(X, D, mask = matrix(TRUE, 12, 3), lambda = 1)), "'mask' must have the shape of 'X' (12 x 4), not 12 x 3"),
    list(quote(lasso_masked(X, D, mask = "all", lambda = 1)), "'mask' must be a logical matrix (TRUE = observed)"),
    list(quote(lasso_masked(replace(X, 1, NA), D, mask = X > -Inf, lambda = 1)), "'X' must not contain NA, NaN or infinite values where 'mask' is TRUE"),
    list(quote(lasso_masked(replace(X, c(1, 5), c(NA, -Inf)), D, lambda = 1)), "'X' must not contain NA, NaN or infinite values where 'mask' is TRUE"),
    list(quote(lasso_weighted(X, D, rep(1, 19), lambda = 1)), "'weights' must be a 20 x 4 matrix (atoms x signals) or a vector of 20 weights, not 19 x 1"),
    list(quote(lasso_weighted(X, D, replace(rep(1, 20), 5, 0), lambda = 1)), "'weights' must be positive"),
    # q and a matrix of weights are tested by the routine as it reads them,
    # and reported as the argument's faults, the column counted among all.
    list(quote(lasso_gram(crossprod(D), replace(crossprod(D, X), 70, NaN), lambda = 1)), "'q' must not contain NA, NaN or infinite values"),
    list(quote(lasso_gram(crossprod(D), replace(crossprod(D, X), 70, Inf), levels = 1:2)), "'q' must not contain NA, NaN or infinite values"),
    list(quote(lasso_weighted(X, D, replace(matrix(1, 20, 4), 70, NA), lambda = 1)), "'weights' must not contain NA, NaN or infinite values"),
    list(quote(lasso_weighted(X, D, replace(matrix(1, 20, 4), c(30, 70), c(1e-13, -1)), lambda = 1)), "'weights' must be positive"),
    list(quote(lasso_weighted(X, D, replace(matrix(1, 20, 4), 70, 1e-13), levels = 1:2)), "'weights' must be at least 1e-12 times the largest weight of their signal (column), not 1e-13 times (column 4)"),
    # SCAD
    list(quote(TARVO::scad_penalty(X, lambda = -1)), "'lambda' must be at least 0, not -1"),
    list(quote(TARVO::scad_penalty(X, lambda = 1, a = 2)), "'a' must be above 2, not 2"),
    list(quote(scad_denoise(X, lambda = 1, weight = 0)), "'weight' must be above 0, not 0"),
    list(quote(scad_denoise(X, lambda = TRUE)), "'lambda' must be a single number, not a logical vector"),
    # patches and images
    list(quote(image_patches(img, size = 11)), "patches of 11 x 11 pixels ('size') do not fit in the 10 x 10 image 'img'"),
    list(quote(image_patches(img, size = c(2, 3, 4))), "'size' must be a number or 2 numbers, not 3 values"),
    list(quote(image_patches(img, step = 0)), "'step' must be at least 1, not 0"),
    list(quote(image_from_patches(image_patches(img, 2), c(10, 10), size = 3)), "'P' must have 9 rows, one per pixel of a 3 x 3 patch, not 4"),
    list(quote(image_from_patches(image_patches(img, 2), c(10, 9), size = 2)), "'P' must have 72 columns, one per patch of a 10 x 9 image with 'size' 2 x 2 and 'step' 1, not 81"),
    list(quote(image_from_patches(image_patches(img, 2), 10, size = 2)), "'dim' must be 2 numbers, not 1 value"),
    list(quote(dct_dictionary(8, 200)), "'atoms' must be the square of a whole number (such as 64, 144 or 256), not 200"),
    list(quote(psnr(img, img[, -1])), "'x' and 'reference' must have the same shape"),
    list(quote(psnr(img, img, peak = 0)), "'peak' must be above 0, not 0"),
    list(quote(denoise_image(img, sigma = 0, size = 4)), "'sigma' must be above 0, not 0"),
    list(quote(denoise_image(img, 10, method = "bm3d", size = 4)), "'method' must be one of \"omp\", \"scad\""),
    list(quote(denoise_image(img, 10, size = 4, dictionary = D)), "'dictionary' must have 16 rows, one per pixel of a 4 x 4 patch, not 12"),
    list(quote(denoise_image(img, 10, "scad", size = 4, dictionary = dct_dictionary(4, 16))), "'dictionary' is used by method = \"omp\" and \"nonlocal\" only"),
    list(quote(denoise_demo(file = 3)), "'file' must be a file name or NULL"),
    # what the wrong value is, in plain words
    list(quote(omp(factor(1:3), diag(3), L = 1)), "'X' must be a numeric matrix (or a numeric vector for one column), not a factor of length 3"),
    list(quote(omp(array(1, c(2, 3, 4)), diag(2), L = 1)), "'X' must be a numeric matrix (or a numeric vector for one column), not a double array of dimensions 2 x 3 x 4"),
    list(quote(omp(Sys.Date() + 0:2, diag(3), L = 1)), "'X' must be a numeric matrix (or a numeric vector for one column), not an object of class \"Date\""),
    list(quote(lasso_masked(X, D, mask = matrix(2L, 12, 4), lambda = 1)), "'mask' must be a logical matrix (TRUE = observed), not an integer matrix"),
    list(quote(image_from_patches(matrix(1, 4, 2), c(2, 2), 2)), "'P' must have 1 column, one per patch of a 2 x 2 image with 'size' 2 x 2 and 'step' 1, not 2"),
    list(quote(image_from_patches(matrix(1, 4, 1), c(1, 1), 1)), "'P' must have 1 row, one per pixel of a 1 x 1 patch, not 4"),
    list(quote(scad_denoise(c(1e200, 1), 1)), "'Y' holds values too large for the fit: their squares overflow (the largest is 1e+200)"),
    list(quote(scad_denoise(cbind(1, c(1e154, 1e154)), 1, weight = 2)), "'Y' holds values too large for the fit: weight/2 * sum(Y[, 2]^2) overflows"),
    list(quote(scad_denoise(c(1e10, 1), 1, a = 1e300)), "the SCAD penalty overflows with 'lambda' = 1 and 'a' = 1e+300"),
    list(quote(image_from_patches(matrix(1, 4, 1), c(60000, 60000), 2, 1e6)), "'dim' asks for an image of 60000 x 60000 pixels: rebuilding it needs 80.5 GB of memory")
  )
  expect_bad_calls(cases)
})

test_that("empty inputs are refused or solved quietly, as their matrix forms are", {
  expect_identical(scad_denoise(numeric(0), 1), numeric(0))
  expect_identical(dim(scad_denoise(matrix(0, 0, 3), 1)), c(0L, 3L))
  expect_error(omp(numeric(0), D, L = 1), "'X' must have at least one row", fixed = TRUE)
  codes <- expect_silent(lasso_weighted(matrix(0, 12, 0), D, rep(1, 20), lambda = 0.1))
  expect_identical(dim(codes), c(20L, 0L))
  # No signal: the empty 20 x 0 codes, for a value per signal (none) or one
  # value for all, and with levels one per level.
  none <- X[, 0, drop = FALSE]
  solvers <- list(
    lasso = function(...) lasso(none, D, ...),
    cholesky = function(...) lasso(none, D, solver = "cholesky", ...),
    path = function(...) lasso(none, D, path = TRUE, ...)$coef,
    gram = function(...) lasso_gram(crossprod(D), crossprod(D, none), ...),
    observed = function(...) lasso_masked(none, D, ...),
    masked = function(...) lasso_masked(none, D, mask = matrix(TRUE, 12, 0), ...),
    weighted = function(...) lasso_weighted(none, D, matrix(1, 20, 0), ...),
    shared = function(...) lasso_weighted(none, D, rep(1, 20), ...),
    omp = function(lambda) omp(none, D, L = lambda, eps = lambda, lambda = lambda),
    somp = function(lambda) somp(none, D, integer(0), L = lambda, eps = lambda))
  for (name in names(solvers)) {
    for (lambda in list(numeric(0), 1))
      expect_identical(dim(solvers[[name]](lambda = lambda)), c(20L, 0L),
                       label = paste(name, length(lambda)))
    if (name %in% c("omp", "somp")) next
    at <- solvers[[name]](levels = c(a = 1, b = 0.1))
    expect_named(at, c("a", "b"), label = name)
    expect_identical(lapply(at, dim), list(a = c(20L, 0L), b = c(20L, 0L)),
                     label = name)
  }
})
