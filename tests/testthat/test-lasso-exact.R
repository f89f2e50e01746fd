# The codes of the lasso family are those of the problem asked for, whatever
# the scale of the atoms: the solvers add no ridge of their own to the Gram
# matrix (only the one asked for with `ridge`), so the codes from a
# dictionary, with a full mask, with unit weights and from the Gram matrix
# agree to rounding, and lambda = 0 ends at the least-squares fit.

test_that("atoms scaled from 1e-8 to 1e8: every solver gives the codes of lasso_gram(), atom by atom", {
  set.seed(38)
  n <- 64L
  K <- 32L
  D <- sweep(matrix(rnorm(n * K), n), 2, 10^seq(-8, 8, length.out = K), "*")
  x <- rnorm(n)
  norms <- sqrt(colSums(D^2))
  Q <- crossprod(D)
  q <- crossprod(D, x)
  top <- max(abs(q))
  full <- matrix(TRUE, n, 1L)
  # Each solver and the lasso_gram() solve of its family, for a stopping
  # rule given as a list of arguments.
  solvers <- list(
    lasso = list(function(rule) do.call(lasso, c(list(x, D), rule)), "inverse"),
    `lasso, cholesky` = list(function(rule)
      do.call(lasso, c(list(x, D, solver = "cholesky"), rule)), "cholesky"),
    `lasso_masked, full mask` = list(function(rule)
      do.call(lasso_masked, c(list(x, D, mask = full), rule)), "inverse"),
    `lasso_masked, default mask` = list(function(rule)
      do.call(lasso_masked, c(list(x, D), rule)), "inverse"),
    `lasso_weighted, unit weights` = list(function(rule)
      do.call(lasso_weighted, c(list(x, D, rep(1, K)), rule)), "inverse"))
  gram <- function(rule, solver)
    do.call(lasso_gram, c(list(Q, q, sq_norms = sum(x^2), solver = solver), rule))
  rules <- list(list(lambda = 0), list(lambda = 1e-3 * top),
                list(lambda = 0.5 * top),
                list(max_l1 = 0.5 * sum(abs(qr.solve(D, x)))),
                list(max_rss = 0.8 * sum(x^2)))
  for (rule in rules) for (name in names(solvers)) {
    label <- paste(name, names(rule), signif(rule[[1]], 3))
    theirs <- dense(gram(rule, solvers[[name]][[2]]))[, 1]
    ours <- dense(solvers[[name]][[1]](rule))[, 1]
    expect_identical(ours != 0, theirs != 0, label = label)
    expect_lte(max(abs(ours - theirs) * norms), 1e-10 * max(abs(theirs) * norms),
               label = label)
  }
})

test_that("lambda = 0 ends at the least-squares fit of the diabetes data, at scales 1 and 3", {
  data <- read.csv(test_path("fixtures", "diabetes.csv.gz"))
  X <- unname(as.matrix(data[, 1:10]))
  y <- data$target
  for (scale in c(1, 3)) {
    A <- scale * X
    Q <- crossprod(A)
    q <- crossprod(A, y)
    fit <- qr.solve(A, y)
    codes <- list(
      inverse = lasso(y, A, lambda = 0),
      cholesky = lasso(y, A, lambda = 0, solver = "cholesky"),
      gram = lasso_gram(Q, q, lambda = 0),
      `gram, cholesky` = lasso_gram(Q, q, lambda = 0, solver = "cholesky"),
      masked = lasso_masked(y, A, mask = matrix(TRUE, length(y), 1L), lambda = 0),
      weighted = lasso_weighted(y, A, rep(1, 10), lambda = 0))
    for (name in names(codes))
      expect_lte(max(abs(dense(codes[[name]])[, 1] - fit)), 1e-10 * max(abs(fit)),
                 label = paste(name, "scale", scale))
    # The path and its knots' levels are those from the Gram matrix.
    for (solver in c("inverse", "cholesky")) {
      ours <- lasso(y, A, lambda = 0, path = TRUE, solver = solver)
      theirs <- lasso_gram(Q, q, lambda = 0, path = TRUE, solver = solver)
      expect_equal(ours$path, theirs$path, tolerance = 1e-12,
                   label = paste(solver, "path, scale", scale))
      expect_equal(ours$lambda, theirs$lambda, tolerance = 1e-12,
                   label = paste(solver, "levels, scale", scale))
    }
    # A ridge asked for is the ridge of the objective: ridge regression.
    ridge <- 1e-3 * scale^2
    expect_equal(dense(lasso(y, A, lambda = 0, ridge = ridge))[, 1],
                 drop(solve(Q + diag(ridge, 10), q)), tolerance = 1e-10,
                 label = paste("ridge, scale", scale))
  }
})
