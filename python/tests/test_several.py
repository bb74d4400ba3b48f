"""Fitted curves, fits of several spectra together, and series on an executor."""

import json
import os
import subprocess

import numpy as np
import pytest

import spinpair
from test_pairspec import HAVE_CAPI, PAIRSPEC

pytestmark = pytest.mark.skipif(not (HAVE_CAPI and PAIRSPEC),
                                reason="pairspec and libpairspec_capi are built with the host (SPINPAIR_BUILD_HOST)")

PAIR = {"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0061, 2.0027, 2.0089], "r_angstrom": [0, 0, 16]}
X = (9.5, [333.5, 341.5])
Q = (34.0, [1203.5, 1216.5])


def _measured(J, band, seed, width=0.5, points=128, peak=1000.0, noise=10.0, offset=0.0):
    mw, field = band
    f, y = spinpair.simulate(dict(PAIR, J_MHz=J, linewidth_mT=width, mw_GHz=mw, points=points,
                                  field_mT=[field[0] + offset, field[1] + offset]), threads=2, progress=False)
    return f - offset, peak * y + np.random.default_rng(seed).normal(0, noise, f.size)


def test_the_curve_is_scale_times_the_unnormalised_simulation_plus_the_baseline():
    field, y = _measured(12, X, 1, offset=0.05)
    y = y + 30 + 20 * (field - 337)
    config = dict(PAIR, J_MHz=9, linewidth_mT=0.6, mw_GHz=9.5,
                  fit={"vary": {"J_MHz": [0, 25], "linewidth_mT": [0.2, 1.0], "field_offset_mT": [-0.2, 0.2]},
                       "baseline": "linear", "global_evaluations": 0})
    r = spinpair.fit(config, (field, y), threads=2, progress=False)
    c = r.curve
    assert set(c) == {"field_mT", "data", "fit", "residual", "components"}
    np.testing.assert_array_equal(c["field_mT"], field)
    np.testing.assert_allclose(c["data"], y, rtol=1e-15)
    np.testing.assert_array_equal(c["residual"], c["data"] - c["fit"])
    assert c["components"].shape == (0, field.size)
    f2, raw = spinpair.simulate(r["configuration"], threads=2, progress=False, normalise=False)
    np.testing.assert_allclose(f2, field + r["field_offset_mT"], rtol=0, atol=1e-9)
    b = r["baseline"]
    rebuilt = r["scale"] * raw + b["constant"] + b["slope_per_mT"] * (field - b["centre_mT"])
    np.testing.assert_allclose(rebuilt, c["fit"], rtol=0, atol=1e-9 * np.abs(c["fit"]).max())
    # The normalised spectrum is the unnormalised one over its peak: not what scale multiplies.
    _, normalised = spinpair.simulate(r["configuration"], threads=2, progress=False)
    np.testing.assert_allclose(normalised, raw / np.abs(raw).max(), rtol=1e-12, atol=1e-15)
    assert "scale * y(B)" in r["fit_curve"]
    assert abs(np.sqrt(np.mean(c["residual"] ** 2)) - r["rms_residual"]) < 1e-9 * r["rms_residual"]


def test_the_command_line_writes_the_same_curve(tmp_path):
    field, y = _measured(12, X, 2)
    (tmp_path / "d.txt").write_text("field_G,intensity\n" + "".join(f"{10 * b!r},{v!r}\n" for b, v in zip(field, y)))
    config = dict(PAIR, J_MHz=9, linewidth_mT=0.6, mw_GHz=9.5,
                  fit={"vary": {"J_MHz": [0, 25], "linewidth_mT": [0.2, 1.0]}, "global_evaluations": 0})
    (tmp_path / "f.json").write_text(json.dumps(config))
    done = subprocess.run([PAIRSPEC, "fit", "f.json", "d.txt", "-o", "r.json", "--threads", "2"], cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    lines = (tmp_path / "r.curve.csv").read_text().splitlines()
    assert lines[0].startswith("# fit(B) = scale * y(B)") and lines[0].endswith("field in G")
    assert lines[1] == "field_G,data,fit,residual"
    csv = np.loadtxt(tmp_path / "r.curve.csv", delimiter=",", skiprows=2)
    r = spinpair.fit(config, str(tmp_path / "d.txt"), threads=2, progress=False)
    np.testing.assert_allclose(csv[:, 0], 10 * r.curve["field_mT"], rtol=1e-9)
    np.testing.assert_array_equal(csv[:, 2], r.curve["fit"])  # every digit written


def test_two_bands_fitted_together_from_arrays():
    x = _measured(12, X, 3)
    q = _measured(12, Q, 4, width=0.8, peak=300.0, noise=6.0)
    config = dict(PAIR, J_MHz=6, linewidth_mT=0.6,
                  fit={"vary": {"J_MHz": [0, 25], "linewidth_mT": [0.2, 1.2]}, "per_spectrum": ["linewidth_mT"],
                       "global_evaluations": 8,
                       "spectra": [{"file": "x", "name": "X", "mw_GHz": 9.5}, {"file": "q", "name": "Q", "mw_GHz": 34}]})
    r = spinpair.fit(config, [x, q], threads=2, progress=False)
    assert r["keys"] == ["J_MHz", "linewidth_mT@X", "linewidth_mT@Q"]
    assert [s["name"] for s in r["spectra"]] == ["X", "Q"]
    for key, truth in (("J_MHz", 12), ("linewidth_mT@X", 0.5), ("linewidth_mT@Q", 0.8)):
        assert abs(r["best"][key] - truth) < 3 * r["uncertainty"][key], key
    assert len(r.curves) == 2
    for s, c, (f, y) in zip(r["spectra"], r.curves, (x, q)):
        np.testing.assert_array_equal(c["field_mT"], f)
        assert abs(np.sqrt(np.mean(c["residual"] ** 2)) - s["rms_residual"]) < 1e-9 * s["rms_residual"]
        assert 0.7 < s["rms_over_noise"] < 1.3
    assert r["scale"] is None  # each spectrum has its own
    with pytest.raises(ValueError, match='no spectrum named "W"'):
        spinpair.fit(dict(config, fit=dict(config["fit"], vary={"J_MHz": [0, 25], "linewidth_mT@W": [0.2, 1]},
                                           per_spectrum=[])), [x, q], threads=2, progress=False)


def _series_files(folder, trend):
    paths = []
    for k, J in enumerate(trend):
        f, y = _measured(J, X, 10 + k)
        p = folder / f"t{k}.txt"
        p.write_text("field_mT,intensity\n" + "".join(f"{b!r},{v!r}\n" for b, v in zip(f, y)))
        paths.append(str(p))
    return paths


SERIES = dict(PAIR, J_MHz=10, linewidth_mT=0.6, mw_GHz=9.5,
              fit={"vary": {"J_MHz": [-5, 30], "linewidth_mT": [0.2, 1.0]}, "global_evaluations": 8})


def test_a_series_on_a_dask_cluster(tmp_path):
    distributed = pytest.importorskip("distributed")
    trend = [4, 9, 14, 19]
    paths = _series_files(tmp_path, trend) + [str(tmp_path / "missing.txt")]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        series = spinpair.fit_series(SERIES, paths, executor=client)
    assert [s["data"] for s in series] == paths
    assert [s["ok"] for s in series] == [True] * 4 + [False]
    assert "missing.txt" in series[-1]["error"]
    table = spinpair.series_table(series)
    for k, J in enumerate(trend):
        assert abs(table["J_MHz"][k] - J) < 3 * table["J_MHz_uncertainty"][k], (J, table["J_MHz"][k])
    assert np.isnan(table["J_MHz"][-1])
    # The same fits without a cluster (threads of this process), the same numbers.
    local = spinpair.fit_series(SERIES, paths[:2])
    assert [s["result"]["best"] for s in local] == [s["result"]["best"] for s in series[:2]]
    assert series[0]["result"].curve["fit"].shape == (128,)
