# Calls a registered routine of the package by name.
call_routine <- function(name, ...) .Call(name, ..., PACKAGE = "TARVO")

# Argument counts of the registered .Call routines, named and in table order.
registered_counts <- function() {
  routines <- getDLLRegisteredRoutines("TARVO")$.Call
  vapply(routines, function(r) r$numParameters, integer(1))
}

# Plain-R SCAD penalty and derivative, written from their definitions.
scad_penalty <- function(x, lambda, a) {
  t <- abs(x)
  ifelse(t <= lambda, lambda * t,
         ifelse(t >= a * lambda, (a + 1) * lambda^2 / 2,
                -(t^2 - 2 * a * lambda * t + lambda^2) / (2 * (a - 1))))
}

scad_slope <- function(x, lambda, a) {
  t <- abs(x)
  s <- ifelse(x < 0, -1, 1)
  ifelse(t > a * lambda, 0,
         ifelse(t <= lambda, s * lambda, s * (a * lambda - t) / (a - 1)))
}

# An R script for a child process: it defines `child` as fun (from its
# source) and calls it with the given values; returns the script's path.
child_script <- function(fun, ...) {
  script <- tempfile(fileext = ".R")
  args <- vapply(list(...), function(a) paste(deparse(a), collapse = " "), "")
  writeLines(c(paste("child <-", paste(deparse(fun), collapse = "\n")),
               sprintf("child(%s)", paste(args, collapse = ", "))), script)
  script
}
