# The README's figures and sample outputs, by hand (not CI): runs the main
# job on the grey and the colour photograph and the inpainting demo as
# `make demo`, `make demo-colour` and `make demo-inpaint` do, writes the
# figures the README embeds into man/figures/, and prints the outputs to
# paste into the README. The inpainting demo's text mask is the one stored
# with the package, so its figure does not move with the machine's fonts.
#   Rscript tools/readme-figures.R [library where TARVO is installed]
args <- commandArgs(trailingOnly = TRUE)
if (length(args)) library(TARVO, lib.loc = args[1]) else library(TARVO)
stopifnot(dir.exists("man/figures"))
options(TARVO.threads = 1L)
cat("## make demo (one thread)\n")
set.seed(2026)
invisible(denoise_demo(sigma = 25, file = "man/figures/denoise.png", progress = FALSE))
cat("\n## make demo-colour (one thread)\n")
set.seed(2026)
invisible(denoise_demo(sigma = 25, file = tempfile(fileext = ".png"), img = astronaut,
                       progress = FALSE))
cat("\n## make demo-inpaint (one thread)\n")
invisible(inpaint_demo(file = "man/figures/inpaint.png", progress = FALSE))
