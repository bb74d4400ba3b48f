"""Writes biradical-data.txt: a synthetic measurement for the fit example.

A pair of nitroxide-like radicals (rhombic g, B's principal axes permuted
against A's) 16 angstrom apart along z, J = 12 MHz, Gaussian lines of
0.35 mT, 2048 points at 9.5 GHz; scaled to a largest magnitude of 3000,
put on a baseline of 150, with Gaussian noise of 60 (signal-to-noise 50),
seed 2024.  Run with the package installed (pip install ./python) or from the
checkout with PYTHONPATH=python (docs/python.md).
"""

import numpy as np

import spinpair

truth = {"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089], "r_angstrom": [0, 0, 16],
         "J_MHz": 12, "linewidth_mT": 0.35, "mw_GHz": 9.5, "field_mT": [334, 340.5], "points": 2048}
field, intensity = spinpair.simulate(truth, threads=2)
y = 3000 * intensity + 150 + np.random.default_rng(2024).normal(0, 60, field.size)
with open("biradical-data.txt", "w") as out:
    out.write("# synthetic: r 16 angstrom, J 12 MHz, linewidth 0.35 mT, baseline 150, noise 60 (examples/fit/make_data.py)\n")
    out.write("field_mT intensity\n")
    for b, v in zip(field, y):
        out.write(f"{b:.6f} {v:.3f}\n")
