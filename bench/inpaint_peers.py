"""The peers of bench/inpaint.R, used as black boxes on one core.

Reads an image and its mask that bench/inpaint.R wrote (raw little-endian
doubles and bytes, column-major as R stores them, channels last), fills the
masked pixels with one peer and writes the result the same way; prints the
seconds the peer took.

    python3 inpaint_peers.py METHOD image.bin mask.bin rows cols channels out.bin

METHOD is "biharmonic" (scikit-image's inpaint_biharmonic), "cv-1" or
"cv-0" (OpenCV's inpaint with flag 1, fast marching, or flag 0, the
fluid-flow method; radius 3, on the image rounded to 8 bits).
"""
import os
import sys
import time

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import numpy as np


def main():
    method, image_file, mask_file, rows, cols, channels, out_file = sys.argv[1:8]
    rows, cols, channels = int(rows), int(cols), int(channels)
    # R's column-major arrays read in reverse order of dimensions, then
    # turned into numpy's rows x cols x channels.
    image = np.fromfile(image_file, dtype="<f8").reshape(channels, cols, rows)
    image = np.ascontiguousarray(image.transpose(2, 1, 0))
    mask = np.fromfile(mask_file, dtype=np.uint8).reshape(cols, rows).T.copy()
    if method == "biharmonic":
        from skimage.restoration import inpaint_biharmonic
        scale = 255.0
        start = time.perf_counter()
        if channels == 1:
            out = inpaint_biharmonic(image[:, :, 0] / scale, mask.astype(bool))
            out = out[:, :, None]
        else:
            out = inpaint_biharmonic(image / scale, mask.astype(bool),
                                     channel_axis=-1)
        seconds = time.perf_counter() - start
        out = out * scale
    else:
        import cv2
        cv2.setNumThreads(1)
        # OpenCV's flag 1 is its fast-marching method, flag 0 its
        # fluid-flow one.
        flag = 1 if method == "cv-1" else 0
        src = np.clip(np.rint(image), 0, 255).astype(np.uint8)
        if channels == 1:
            src = src[:, :, 0]
        start = time.perf_counter()
        out = cv2.inpaint(src, mask, 3, flag)
        seconds = time.perf_counter() - start
        out = out.astype(np.float64).reshape(rows, cols, channels)
    np.ascontiguousarray(out.transpose(2, 1, 0)).astype("<f8").tofile(out_file)
    print(seconds)


if __name__ == "__main__":
    main()
