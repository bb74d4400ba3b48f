"""The Python binding against known results, and its argument checks."""

import math
import os
import subprocess
import sys

import numpy as np
import pytest

import spinpair

C = 4.668908877647482e-05  # the libraries' muB/hc, cm^-1 per gauss


def test_fieldmat_field_along_z():
    H = spinpair.fieldmat([2, 2, 2], [0, 0, 500])
    hz = ((C * 500.0) * 2.0) * 0.5
    assert H.shape == (4, 4) and H.dtype == np.complex128
    assert np.array_equal(H, np.diag([hz, hz, -hz, -hz]).astype(complex))


def test_fieldmat_field_along_y_puts_hy_below_the_diagonal():
    H = spinpair.fieldmat([2, 2, 2], [0, 500, 0])
    hy = ((C * 500.0) * 2.0) * 0.5
    assert H[0, 2] == -1j * hy and H[2, 0] == 1j * hy  # rows and columns not swapped


def test_couplemat_axial_pair():
    K = C * 9274.009765625
    H = spinpair.couplemat([2, 2, 2], [2, 2, 2], [0, 0, 10])
    assert H[0, 0] == (K * -2.0) / 1000.0 and H[1, 1] == (K * 2.0) / 1000.0 and H[1, 2] == H[1, 1]
    assert np.array_equal(H, H.conj().T)


def test_couplemat_reads_gb_rows_as_frame_axes():
    K, D = C * 9274.009765625, 1000.0
    gb = [[2, 0.1, 0], [0, 2, 0], [0, 0, 2]]  # gB(1,2) = 0.1
    H = spinpair.couplemat([2, 2, 2], gb, [0, 0, 10], 10.0)
    assert H[1, 2].imag == (K * (0.25 * 0.2)) / D
    assert H[3, 0].imag == (K * (0.25 * 0.2)) / D


def test_transamp_basis_states_and_0_based_indices():
    perp, parl = spinpair.transamp(np.eye(4), 0, 2, "A", [0, 0, 1], [2, 2, 2])
    assert (perp, parl) == (1.0, 0.0)
    assert spinpair.transamp(np.eye(4), 0, 1, "B", [1, 0, 0], [2, 2, 2]) == (0.5, 1.0)
    assert spinpair.transamp(np.eye(4), 0, 2, "B", [0, 0, 1], [2, 2, 2]) == (0.0, 0.0)


def test_transamp_single_precision_shows():
    h = 1 / math.sqrt(2)
    v = np.eye(4)
    v[:, 0] = [h, 0, h, 0]
    v[:, 2] = [h, 0, -h, 0]
    assert spinpair.transamp(v, 0, 2, "A", [0, 0, 1], [2, 2, 2]) == (0.5 - 2**-24, 1 - 2**-23)


@pytest.mark.parametrize("call, message", [
    (lambda: spinpair.fieldmat([2, 2], [0, 0, 1]), "shape"),
    (lambda: spinpair.fieldmat(["a", 2, 2], [0, 0, 1]), "real numbers"),
    (lambda: spinpair.couplemat([2, 2, 2], np.eye(2), [0, 0, 1]), "shape"),
    (lambda: spinpair.couplemat([2, 2, 2], [2, 2, 2], [0, 0, 1], R="far"), "R"),
    (lambda: spinpair.transamp(np.eye(3), 0, 1, "A", [0, 0, 1], [2, 2, 2]), "shape"),
    (lambda: spinpair.transamp(np.eye(4), 4, 1, "A", [0, 0, 1], [2, 2, 2]), "0-based"),
    (lambda: spinpair.transamp(np.eye(4), -1, 1, "A", [0, 0, 1], [2, 2, 2]), "0-based"),
    (lambda: spinpair.transamp(np.eye(4), 1.0, 1, "A", [0, 0, 1], [2, 2, 2]), "0-based"),
    (lambda: spinpair.transamp(np.eye(4), 0, 1, "C", [0, 0, 1], [2, 2, 2]), "spin"),
    (lambda: spinpair.transamp(np.eye(4), 0, 1, "A", [0, 1], [2, 2, 2]), "dircos"),
])
def test_bad_arguments_raise_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_readme_example_runs():
    """The example of docs/python.md: build H, diagonalise, print intensities."""
    here = os.path.dirname(os.path.abspath(__file__))
    out = subprocess.run([sys.executable, os.path.join(here, "..", "example.py")],
                         check=True, capture_output=True, text=True).stdout
    assert "perp" in out and "nan" not in out.lower()
