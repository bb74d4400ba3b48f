"""Writes the synthetic measurements of the model examples.

copper-data.txt: a frozen Cu(II) complex, one S = 1/2 with copper in
natural abundance (63Cu 69.15%, 65Cu 30.85%), g = 2.06, 2.06, 2.27,
A(63Cu) = 50, 50, 530 MHz, Gaussian lines of 2.5 mT, 9.5 GHz, 240-350 mT,
1500 points, signal-to-noise 80 on a baseline of 40, seed 22.

mixture-data.txt: a nitroxide-like biradical (rhombic g, r = 14 angstrom
along z) with 0.35 monoradicals per biradical, 0.35 mT lines, 9.5 GHz, 333-343 mT, 1000 points,
signal-to-noise 60, seed 23.

nitroxide-data.txt: a nitroxide in solution, one spin with isotropic
g = 2.0058 and a_N = 43.5 MHz (14N), Lorentzian lines of width
0.09 - 0.015 m_I + 0.02 m_I^2 mT, 9.5 GHz,
333.5-343.5 mT, 4000 points, signal-to-noise 100, seed 24.

copper-strain-data.txt: the same Cu(II) complex as frozen in a glass, where
g and A scatter from one complex to the next: g-strain FWHM 0.018 on g_par
and A-strain FWHM 40 MHz on A_par (63Cu; 65Cu scaled with its coupling),
correlated with coefficient 0.6, 1.5 mT Gaussian lines, 9.5 GHz, 240-350 mT,
1200 points, signal-to-noise 80 on a baseline of 40, seed 25.

Run with the package installed (pip install ./python) or from the checkout
with PYTHONPATH=python (docs/python.md).
"""

import numpy as np

import spinpair


def write(name, comment, field, y):
    with open(name, "w") as out:
        out.write(f"# synthetic: {comment} (examples/models/make_data.py)\n")
        out.write("field_mT intensity\n")
        for b, v in zip(field, y):
            out.write(f"{b:.6f} {v:.3f}\n")


def measured(field, intensity, peak, snr, baseline, seed):
    intensity = np.asarray(intensity)
    return peak * intensity / np.abs(intensity).max() + baseline + np.random.default_rng(seed).normal(0, peak / snr, field.size)


copper = {"spins": 1, "gA": [2.06, 2.06, 2.27], "nucleiA": [{"isotopes": "copper", "A_MHz": [50, 50, 530]}],
          "hyperfine": "first-order", "linewidth_mT": 2.5, "mw_GHz": 9.5, "field_mT": [240, 350], "points": 1500}
field, y = spinpair.simulate(copper, threads=2)
write("copper-data.txt", "Cu(II), natural copper, g 2.06/2.27, A 50/530 MHz, 2.5 mT lines, baseline 40, snr 80",
      field, measured(field, y, 1000, 80, 40, 22))

radical = {"gA": [2.0089, 2.0061, 2.0027]}
sweep = {"mw_GHz": 9.5, "field_mT": [333, 343], "points": 1000, "linewidth_mT": 0.35}
# (spinpair.simulate normalises each spectrum: the mixture is simulated as
# one, so that its weight counts molecules.)
mixture = {**sweep, "components": [{**radical, "gB": radical["gA"], "r_angstrom": [0, 0, 14]},
                                   {**radical, "spins": 1, "weight": 0.35}]}
field, y = spinpair.simulate(mixture, threads=2)
write("mixture-data.txt", "biradical r 14 angstrom + 0.35 monoradical per biradical, 0.35 mT lines, snr 60",
      field, measured(field, y, 1000, 60, 0, 23))

nitroxide = {"spins": 1, "gA": [2.0058] * 3, "nucleiA": [{"I": 1, "A_MHz": 43.5}], "mI_linewidth_mT": [0.09, -0.015, 0.02],
             "lineshape": "lorentzian", "mw_GHz": 9.5, "field_mT": [333.5, 343.5], "points": 4000}
field, y = spinpair.simulate(nitroxide, threads=2)
write("nitroxide-data.txt", "nitroxide in solution, g 2.0058, a_N 43.5 MHz, Lorentzian widths 0.09 - 0.015 m + 0.02 m^2 mT, snr 100",
      field, measured(field, y, 1000, 100, 0, 24))

copper_strain = {"spins": 1, "gA": [2.06, 2.06, 2.27], "gA_strain": [0, 0, 0.018], "gA_strain_correlation": 0.6,
                 "nucleiA": [{"isotopes": "copper", "A_MHz": [50, 50, 530], "A_strain_MHz": [0, 0, 40]}],
                 "linewidth_mT": 1.5, "mw_GHz": 9.5, "field_mT": [240, 350], "points": 1200}
field, y = spinpair.simulate(copper_strain, threads=2)
write("copper-strain-data.txt", "Cu(II), natural copper, g 2.06/2.27 with g_par strain 0.018, A 50/530 MHz with A_par strain "
      "40 MHz, correlation 0.6, 1.5 mT lines, baseline 40, snr 80", field, measured(field, y, 1000, 80, 40, 25))
