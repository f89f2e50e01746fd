library(testthat)
library(TARVO)

test_check("TARVO")
