"""scikit-learn's patch pipeline on one core, as the baseline of bench/denoise.R.

Reads the noisy image and the dictionary that bench/denoise.R wrote (raw
little-endian doubles, column-major as R stores them), extracts every 8 x 8
patch (step 1), removes each patch's mean, codes the patches by OMP over the
same dictionary with the same squared-error bound, adds the means back and
rebuilds the image by averaging. Writes the image and prints the seconds the
pipeline took.

    python3 denoise_sklearn.py noisy.bin rows cols dict.bin atoms eps out.bin
"""
import os
import sys
import time

for var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[var] = "1"

import numpy as np
from sklearn.feature_extraction.image import (extract_patches_2d,
                                              reconstruct_from_patches_2d)
from sklearn.linear_model import orthogonal_mp_gram


def main():
    noisy_file, rows, cols, dict_file, atoms, eps, out_file = sys.argv[1:8]
    rows, cols, atoms, eps = int(rows), int(cols), int(atoms), float(eps)
    # R's column-major image, read as its transpose in row-major order: the
    # flattened patches then list pixels in R's order, matching the atoms.
    image = np.fromfile(noisy_file, dtype="<f8").reshape(cols, rows)
    dictionary = np.fromfile(dict_file, dtype="<f8").reshape(atoms, 64)

    start = time.perf_counter()
    patches = extract_patches_2d(image, (8, 8)).reshape(-1, 64)
    means = patches.mean(axis=1, keepdims=True)
    centred = patches - means
    # OMP from the Gram matrix, stopping at the squared residual eps.
    codes = orthogonal_mp_gram(dictionary @ dictionary.T,
                               dictionary @ centred.T, tol=eps,
                               norms_squared=np.einsum("ij,ij->i", centred,
                                                       centred))
    rebuilt = codes.T @ dictionary + means
    result = reconstruct_from_patches_2d(rebuilt.reshape(-1, 8, 8),
                                         image.shape)
    seconds = time.perf_counter() - start

    result.astype("<f8").tofile(out_file)
    print(f"{seconds:.3f}")


if __name__ == "__main__":
    main()
