# Text written over the built-in photograph: fill it in by the biharmonic
# fill alone and by inpaint_image(), print the PSNR and time of each, and
# write the original, the photograph under the text and the two fills side
# by side into inpaint.png.
library(TARVO)
inpaint_demo(file = "inpaint.png")
