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
