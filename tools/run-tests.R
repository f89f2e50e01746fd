# The R test suite of a private build, for the memory-tool scripts:
#   Rscript tools/run-tests.R TESTS_DIR   (or R -f tools/run-tests.R --args TESTS_DIR)
# Runs every test without stopping at a failure and ends with one line of
# counts that the scripts read.
options(warn = 1)
dir <- commandArgs(trailingOnly = TRUE)[1]
res <- testthat::test_dir(dir, package = "TARVO", load_package = "installed",
                          reporter = "summary", stop_on_failure = FALSE)
df <- as.data.frame(res)
cat(sprintf("\ntests: %d expectations, %d failed, %d skipped, %d errored test blocks\n",
            sum(df$nb), sum(df$failed), sum(df$skipped), sum(df$error)))
