# Rebuilds data/camera.rda from the shipped photograph:
#   python3 tools/camera-data.py path/to/camera.png > /tmp/camera.txt
#   Rscript tools/camera-data.R /tmp/camera.txt
args <- commandArgs(trailingOnly = TRUE)
camera <- as.matrix(read.table(args[1], colClasses = "integer"))
dimnames(camera) <- NULL
storage.mode(camera) <- "integer"
save(camera, file = "data/camera.rda", compress = "xz")
