#!/usr/bin/env python3
"""scikit-learn's MiniBatchDictionaryLearning as a black-box peer of
learn_dictionary(method = "online"), run by bench/learn_sklearn.R: reads the
training signals (one per row, float64, little-endian) and the starting
dictionary (one atom per row), fits on one core, writes the dictionary and
prints the fit's time in seconds."""
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402
from sklearn.decomposition import MiniBatchDictionaryLearning  # noqa: E402

signals_file, init_file, out_file, n, alpha, batch, passes = sys.argv[1:8]
n = int(n)
X = np.fromfile(signals_file, dtype="<f8").reshape(-1, n)
D0 = np.fromfile(init_file, dtype="<f8").reshape(-1, n)
model = MiniBatchDictionaryLearning(
    n_components=D0.shape[0], alpha=float(alpha), batch_size=int(batch),
    max_iter=int(passes), dict_init=D0, fit_algorithm="lars",
    transform_algorithm="lasso_lars", random_state=0, shuffle=True)
start = time.perf_counter()
model.fit(X)
seconds = time.perf_counter() - start
model.components_.astype("<f8").tofile(out_file)
print(seconds)
