#!/usr/bin/env python3
"""Writes the small "measured" spectra that the page's tests load.

A like-spin pair 15 angstrom apart (g 2.0034, 9.5 GHz): the first-order
Pake pattern, lines at B0 + s (3/4) d (3 cos^2 theta - 1) for s = +-1 with
d = mu0 g muB / (4 pi r^3), averaged over cos(theta) in [0, 1], broadened by
a Gaussian of 0.12 mT FWHM, as the first derivative, with a little
deterministic noise.  Files of one spectrum:
  pake.DSC + pake.DTA   Bruker BES3T, field in gauss, big-endian float64
  pake.csv              two columns, field in mT, 6 significant digits
  pake-gauss.txt        two columns without a header or a unit: field in
                        gauss (every 4th point)
  pake.par + pake.spc   WinEPR: "DOS Format", field in gauss (HCF, HSW),
                        little-endian float32 (every 2nd point)
  pake2d.DSC + .DTA     a 2-D BES3T set of 3 slices (every 4th point),
                        slice k the spectrum times k + 1
Run from this folder: python3 make_measured.py
"""
import math
import struct

h, muB, mu0_4pi = 6.62607015e-34, 9.2740100783e-24, 1.00000000055e-7
g, r, nu = 2.0034, 15e-10, 9.5e9
B0 = h * nu / (g * muB) * 1e3                    # mT
d = mu0_4pi * g * muB / r**3 * 1e3               # mT
sigma = 0.12 / (2 * math.sqrt(2 * math.log(2)))  # mT
points, first, width = 1024, B0 - 3.0, 6.0       # mT

def derivative(B):
    total, n = 0.0, 2000
    for k in range(n):
        c = (k + 0.5) / n
        for s in (1, -1):
            x = B - B0 - s * 0.75 * d * (3 * c * c - 1)
            total += -x / sigma**2 * math.exp(-x * x / (2 * sigma * sigma))
    return total / n

seed = 12345
def noise():
    global seed
    seed = (1103515245 * seed + 12345) % 2**31
    return seed / 2**31 - 0.5

fields = [first + width * k / (points - 1) for k in range(points)]
values = [derivative(B) for B in fields]
peak = max(abs(v) for v in values)
values = [1000 * (v / peak + 0.01 * noise()) for v in values]

with open("pake.DTA", "wb") as f:
    f.write(b"".join(struct.pack(">d", v) for v in values))
with open("pake.DSC", "w", newline="\n") as f:
    f.write(f"""#DESC	1.2 * DESCRIPTOR INFORMATION ***********************
*
DSRC	EXP
BSEQ	BIG
IKKF	REAL
XTYP	IDX
YTYP	NODATA
ZTYP	NODATA
*
IRFMT	D
XPTS	{points}
XMIN	{first * 10:.6f}
XWID	{width * 10:.6f}
*
TITL	'like-spin pair, 15 angstrom (synthetic)'
IRNAM	'Intensity'
XNAM	'Field'
IRUNI	''
XUNI	'G'
*
#SPL	1.2 * STANDARD PARAMETER LAYER
*
MWFQ	9.500000e+09
B0MA	0.0001
""")
with open("pake.csv", "w", newline="\n") as f:
    f.write("# like-spin pair, 15 angstrom (synthetic): first derivative\n")
    f.write("field_mT,intensity\n")
    for B, v in zip(fields[::2], values[::2]):
        f.write(f"{B:.6g},{v:.6g}\n")

with open("pake-gauss.txt", "w", newline="\n") as f:
    for B, v in zip(fields[::4], values[::4]):
        f.write(f"{B * 10:.3f}\t{v:.6g}\n")

esp = values[::2]
span = width * 2 * (len(esp) - 1) / (points - 1)  # mT, from the first to the last point kept
with open("pake.spc", "wb") as f:
    f.write(b"".join(struct.pack("<f", v) for v in esp))
with open("pake.par", "w", newline="\r\n") as f:
    f.write(f"""DOS  Format
JSS 0
JON synthetic
JEX field-sweep
JUN G
RES {len(esp)}
HCF {(first + span / 2) * 10:.6f}
HSW {span * 10:.6f}
MF  9.500000
RMA 1.0
""")

slices, thin = 3, values[::4]
with open("pake2d.DTA", "wb") as f:
    f.write(b"".join(struct.pack(">d", (k + 1) * v) for k in range(slices) for v in thin))
with open("pake2d.DSC", "w", newline="\n") as f:
    f.write(f"""#DESC	1.2 * DESCRIPTOR INFORMATION ***********************
*
DSRC	EXP
BSEQ	BIG
IKKF	REAL
XTYP	IDX
YTYP	IDX
ZTYP	NODATA
*
IRFMT	D
XPTS	{len(thin)}
XMIN	{first * 10:.6f}
XWID	{width * 10 * (len(thin) - 1) * 4 / (points - 1):.6f}
YPTS	{slices}
YMIN	1
YWID	2
*
TITL	'like-spin pair, 15 angstrom (synthetic), 3 scans'
XNAM	'Field'
XUNI	'G'
YNAM	'Scan'
YUNI	''
*
#SPL	1.2 * STANDARD PARAMETER LAYER
*
MWFQ	9.500000e+09
""")
