# scikit-image's estimate_sigma on images written by bench/noise.R and
# bench/photo.R: a count of dimensions, the dimensions, then the values
# (doubles, column-major). One line per file: its channels' estimates.
import sys, numpy as np
from skimage.restoration import estimate_sigma
for path in sys.argv[1:]:
    raw = np.fromfile(path, dtype='<f8')
    nd = int(raw[0]); shape = tuple(int(v) for v in raw[1:1 + nd])
    img = raw[1 + nd:].reshape(shape, order='F')
    if nd == 3:
        s = estimate_sigma(img, channel_axis=-1, average_sigmas=False)
    else:
        s = [estimate_sigma(img)]
    print(' '.join(repr(float(v)) for v in s))
