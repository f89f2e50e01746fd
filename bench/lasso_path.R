# The cost of the lasso's path when the atoms far outnumber the rows, run by
# hand (not by CI):  Rscript bench/lasso_path.R [library where TARVO is installed]
# Workload: one signal of length 10 over 6000 unit-norm atoms, lambda = 0.1,
# one thread. Prints the time of path = TRUE with the default step limit and
# with max_steps = 1e6 beside the baseline max_steps = 40 (the steps this
# homotopy takes are far fewer), and the size of each path: the path holds
# the steps taken, so all three should cost about the same.
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) library(TARVO, lib.loc = args[1]) else library(TARVO)
set.seed(1)
D <- matrix(rnorm(10 * 6000), 10)
D <- sweep(D, 2, sqrt(colSums(D^2)), "/")
x <- rnorm(10)
best_of <- function(times, f) min(replicate(times, system.time(f())[["elapsed"]]))
run <- function(steps) lasso(x, D, lambda = 0.1, path = TRUE, max_steps = steps,
                             threads = 1)
base <- best_of(5, function() run(40))
cat(sprintf("baseline max_steps = 40: %.4f s, path %d columns\n", base,
            ncol(run(40)$path)))
for (steps in list(NULL, 1e6)) {
  t <- best_of(5, function() run(steps))
  fit <- run(steps)
  cat(sprintf("max_steps = %-7s %.4f s (%.2f x baseline), path %d columns, %.1f kB\n",
              if (is.null(steps)) "default" else format(steps), t, t / base,
              ncol(fit$path), as.numeric(object.size(fit$path)) / 1024))
}
