"""The non-local means peers of bench/nonlocal.R, used as black boxes on one core.

Reads a grey noisy image that bench/nonlocal.R wrote (raw little-endian
doubles on the 0-255 scale, column-major as R stores them), denoises it with
one peer, writes the result the same way and prints the seconds the peer
took (reading and writing excluded).

    python3 nonlocal_peers.py METHOD noisy.bin rows cols sigma factor out.bin

METHOD is "skimage" (scikit-image's denoise_nl_means, fast mode, 7 x 7
patches, a 23 x 23 search window, h = factor * sigma, sigma given) or
"opencv" (OpenCV's fastNlMeansDenoising on the image clipped and rounded
to 8 bits, as it requires: 7 x 7 template, 21 x 21 search window,
h = factor * sigma).
"""
import os
import sys
import time

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import numpy as np


def main():
    method, noisy_file, rows, cols, sigma, factor, out_file = sys.argv[1:8]
    rows, cols = int(rows), int(cols)
    sigma, factor = float(sigma), float(factor)
    # R's column-major matrix reads as its transpose.
    noisy = np.fromfile(noisy_file, dtype="<f8").reshape(cols, rows).T.copy()
    if method == "skimage":
        from skimage.restoration import denoise_nl_means
        # On the 0-1 scale, where h and sigma are in its units.
        start = time.perf_counter()
        out = denoise_nl_means(noisy / 255.0, patch_size=7, patch_distance=11,
                               h=factor * sigma / 255.0, fast_mode=True,
                               sigma=sigma / 255.0)
        seconds = time.perf_counter() - start
        out = out * 255.0
    elif method == "opencv":
        import cv2
        cv2.setNumThreads(1)
        src = np.clip(np.rint(noisy), 0, 255).astype(np.uint8)
        start = time.perf_counter()
        out = cv2.fastNlMeansDenoising(src, None, h=factor * sigma,
                                       templateWindowSize=7,
                                       searchWindowSize=21)
        seconds = time.perf_counter() - start
        out = out.astype(np.float64)
    else:
        sys.exit("unknown method " + method)
    np.ascontiguousarray(out.T).astype("<f8").tofile(out_file)
    print(seconds)


if __name__ == "__main__":
    main()
