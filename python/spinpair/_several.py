"""Fits of several spectra together, and the fitted curves as NumPy arrays."""

import json
import os

import numpy as np

from ._data import _arrays_request
from ._job import _json, _run, _threads


def _is_pair(d):
    """(field_mT, intensity): two 1-D sequences of numbers."""
    if isinstance(d, (str, bytes, dict, os.PathLike)) or not isinstance(d, (list, tuple)) or len(d) != 2:
        return False
    try:
        return all(np.asarray(a, dtype=np.float64).ndim == 1 for a in d)
    except (TypeError, ValueError):
        return False


def _several(data):
    """Is data a list of data sets (rather than one file or one pair)?"""
    if isinstance(data, (str, bytes, dict, os.PathLike)) or not isinstance(data, (list, tuple)) or not data:
        return False
    if _is_pair(data):
        return False
    return all(isinstance(d, (str, os.PathLike, dict)) or _is_pair(d) for d in data)


def _request(d, where):
    if isinstance(d, (str, os.PathLike)):
        return {"file": os.fspath(d)}
    if isinstance(d, dict):
        if "file" not in d:
            raise ValueError(f'{where}: a dict names its file: {{"file": PATH, "field_unit": ..., '
                             f'"columns": [F, I], "slice": N}}')
        out = dict(d)
        out["file"] = os.fspath(out["file"])
        return out
    return _arrays_request(np.asarray(d[0], dtype=np.float64), np.asarray(d[1], dtype=np.float64), where)


def _curve_arrays(curve):
    out = {k: np.asarray(curve[k], dtype=np.float64) for k in ("field_mT", "data", "fit")}
    out["residual"] = out["data"] - out["fit"]
    comps = curve.get("components") or []
    out["components"] = np.asarray(comps, dtype=np.float64).reshape(len(comps), out["fit"].size)
    return out


class FitResult(dict):
    """The result of a fit: the dict that ``pairspec fit`` writes, and

    curves: per spectrum, its fitted curve as NumPy arrays (field_mT, data,
            fit, residual, and components: one row per component of a
            mixture as the fit weighs it, none for one species);
    curve:  the first spectrum's (the only one's).
    """

    curves = ()

    @property
    def curve(self):
        return self.curves[0] if self.curves else None


def with_curves(result):
    """The C interface's result with its curves (lists) moved to NumPy arrays."""
    out = FitResult(result)
    curves = []
    if "curve" in out:
        curves.append(_curve_arrays(out.pop("curve")))
    for s in out.get("spectra", []):
        if "curve" in s:
            curves.append(_curve_arrays(s.pop("curve")))
    out.curves = curves
    return out


def fit_spectra(config, datasets, threads=None, progress=None):
    """Fits several spectra of one sample together; returns the result dict.

    config: a dict like the configuration, with its "fit" block; the
    block's "spectra" list (names and each measurement's own keys such as
    "mw_GHz") pairs with datasets in order, or, when datasets is None, its
    files are read.  datasets: a list of file names, (field_mT, intensity)
    pairs or dicts {"file": PATH, "field_unit": "G", "columns": [F, I],
    "slice": N}.  The sample's parameters are shared; each spectrum's
    scale and baseline are its own, and field_offset_mT, phase_deg and the
    keys of "per_spectrum" are varied for each spectrum as KEY@NAME.  The
    result has each spectrum's noise, rms residual, reduced chi-square,
    scale and baseline in "spectra", and its curve (NumPy arrays) in
    result.curves.
    """
    if datasets is None:
        request = None
    else:
        if not isinstance(datasets, (list, tuple)) or not datasets:
            raise ValueError("datasets must be a non-empty list of data sets")
        request = [_request(d, f"datasets[{i}]") for i, d in enumerate(datasets)]
    out = _run("fit", (_json(config, "config"), json.dumps(request).encode(), _threads(threads)), progress)
    return with_curves(out)
