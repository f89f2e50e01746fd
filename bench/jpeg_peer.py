"""scikit-image's blind colour denoising, the peer of bench/jpeg.R, as a black box.

Reads images that bench/jpeg.R wrote (raw little-endian doubles on the
0-255 scale: rows, cols, channels (1 or 3), then the values column-major as
R stores them), estimates the noise with estimate_sigma(channel_axis=-1,
average_sigmas=True) and denoises with denoise_nl_means(h=0.8*sigma,
sigma=sigma, fast_mode=True, patch_size=5, patch_distance=6,
channel_axis=-1; no channel axis for a grey image), on the 0-1 scale, and writes each result the same way
beside its input (name + ".out").

    python3 jpeg_peer.py in1.bin [in2.bin ...]
"""
import sys
import numpy as np
from skimage.restoration import denoise_nl_means, estimate_sigma

for path in sys.argv[1:]:
    raw = np.fromfile(path, dtype="<f8")
    rows, cols, channels = int(raw[0]), int(raw[1]), int(raw[2])
    img = raw[3:].reshape((rows, cols, channels), order="F") / 255.0
    axis = -1
    if channels == 1:
        img, axis = img[:, :, 0], None
        sigma = estimate_sigma(img)
    else:
        sigma = estimate_sigma(img, channel_axis=-1, average_sigmas=True)
    out = denoise_nl_means(img, h=0.8 * sigma, sigma=sigma, fast_mode=True,
                           patch_size=5, patch_distance=6, channel_axis=axis)
    (out * 255.0).reshape(-1, order="F").astype("<f8").tofile(path + ".out")
