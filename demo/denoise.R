# The main job: add Gaussian noise (sigma 25 on the 0-255 scale) to the
# built-in photograph, denoise it patch by patch with orthogonal matching
# pursuit over an overcomplete cosine dictionary and with the SCAD fit of the
# cosine coefficients, and non-locally by groups of similar patches, print
# the PSNR and time of each, and write the original, noisy and denoised
# images side by side into denoise.png.
library(TARVO)
set.seed(2026)
denoise_demo(sigma = 25, file = "denoise.png")
