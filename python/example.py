"""One orientation of a pair: build H, diagonalise it, print the intensities.

From a checkout, after building (cmake --preset default && cmake --build --preset default):
    SPINPAIR_LIBDIR=build/default/lib python3 python/example.py
"""
import sys

import numpy as np

import spinpair

gA, gB = [2.0023, 2.0023, 2.0023], [2.0100, 2.0100, 2.0100]
r = [0.0, 0.0, 15.0]                       # angstrom, in A's frame
n = np.array([np.sin(0.5), 0.0, np.cos(0.5)])
B = 3380.0                                 # gauss
C = 4.668908877647482e-05                  # muB/hc, cm^-1 per gauss

# Spin B's Zeeman term: C B sum_i n_i gB_i S^B_i, with S^B = 1 (x) sigma/2.
sx, sy, sz = (np.array(m, dtype=complex) / 2 for m in ([[0, 1], [1, 0]], [[0, -1j], [1j, 0]], [[1, 0], [0, -1]]))
zeeman_B = sum(C * B * n[i] * gB[i] * np.kron(np.eye(2), s) for i, s in enumerate((sx, sy, sz)))

try:
    H = spinpair.fieldmat(gA, B * n) + zeeman_B + spinpair.couplemat(gA, gB, r)
except OSError as e:  # the libraries not found: say what to set
    sys.exit(f"example.py: {e}")
energies, vectors = np.linalg.eigh(H)
for lower in range(4):
    for upper in range(lower + 1, 4):
        a = spinpair.transamp(vectors, lower, upper, "A", n, gA)
        b = spinpair.transamp(vectors, lower, upper, "B", n, gB)
        print(f"{lower} -> {upper}: gap {energies[upper] - energies[lower]:.6f} cm^-1, "
              f"perp {a[0] + b[0]:.4f}, parl {a[1] + b[1]:.4f}")
