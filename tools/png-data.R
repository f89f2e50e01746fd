# Rebuilds a data set of data/ from a photograph decoded by tools/png-data.py:
#   python3 tools/png-data.py path/to/camera.png > /tmp/camera.txt
#   Rscript tools/png-data.R /tmp/camera.txt camera
#   python3 tools/png-data.py path/to/astronaut.png > /tmp/astronaut.txt
#   Rscript tools/png-data.R /tmp/astronaut.txt astronaut 3
# The third argument is the number of channels (1 grey, 3 RGB); a colour
# photograph becomes an integer array of rows x columns x channels (bzip2
# packs it about a tenth smaller than xz; xz is best for the grey one).
args <- commandArgs(trailingOnly = TRUE)
name <- args[2]
channels <- if (length(args) >= 3) as.integer(args[3]) else 1L
pixels <- as.matrix(read.table(args[1], colClasses = "integer"))
dimnames(pixels) <- NULL
if (channels == 1L) {
  img <- pixels
} else {
  width <- ncol(pixels) %/% channels
  img <- array(0L, c(nrow(pixels), width, channels))
  for (k in seq_len(channels))
    img[, , k] <- pixels[, seq(k, by = channels, length.out = width)]
}
storage.mode(img) <- "integer"
assign(name, img)
save(list = name, file = file.path("data", paste0(name, ".rda")),
     compress = if (channels == 1L) "xz" else "bzip2")
