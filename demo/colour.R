# The main job in colour: add Gaussian noise (sigma 25 on the 0-255 scale) to
# every channel of the built-in colour photograph, denoise it in the
# opponent colour space with the three methods, print the PSNR and time of each,
# and write the original, noisy and denoised images side by side into
# denoise-colour.png.
library(TARVO)
set.seed(2026)
denoise_demo(sigma = 25, file = "denoise-colour.png", img = astronaut)
