# Time of scikit-image's estimate_sigma (colour: channels averaged) on an
# image written by bench/noise_sample.R (a count of dimensions, the
# dimensions, then the values: doubles, column-major): best of `repeats`
# runs, in seconds, then the estimate.
import sys, time, numpy as np
from skimage.restoration import estimate_sigma
raw = np.fromfile(sys.argv[1], dtype='<f8')
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
nd = int(raw[0]); shape = tuple(int(v) for v in raw[1:1 + nd])
img = np.ascontiguousarray(raw[1 + nd:].reshape(shape, order='F'))
best = float('inf')
for _ in range(repeats):
    t = time.perf_counter()
    s = estimate_sigma(img, channel_axis=-1 if nd == 3 else None, average_sigmas=True)
    best = min(best, time.perf_counter() - t)
print(best, float(s))
