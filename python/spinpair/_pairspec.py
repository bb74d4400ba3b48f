"""pairspec's simulation, fit and distance distribution through libpairspec_capi (ctypes, JSON text)."""

import json
import warnings

import numpy as np

from ._data import _data_request
from ._job import _json, _run, _threads
from ._several import _several, fit_spectra, with_curves

def simulate(config, threads=None, progress=None, normalise=True):
    """The powder spectrum of a configuration: (field_mT, intensity), NumPy arrays.

    config: a dict with the keys of pairspec's JSON configuration (docs/keys.md);
    a "fit" block is left out, with a warning.  The intensity is normalised
    to a largest magnitude of 1, as in pairspec's CSV.  threads: worker
    threads (default: default_threads(), at most 4).  progress: a function
    called about every 0.2 s with {"stage", "done", "total"} (done / total
    the share of the work done); without one, on a terminal or in a
    notebook, a tqdm bar when tqdm is installed, else a line on standard
    error shows the work (progress=False: never).  Ctrl-C stops the
    simulation's threads at their next direction and raises
    KeyboardInterrupt.  Bad input raises ValueError with pairspec's message
    naming the key.
    normalise=False: the intensity as simulated, the spectrum that a fit's
    "scale" multiplies: scale * intensity + baseline is the fit (the
    result's "fit_curve" says so) for the fit's "configuration".
    """
    kind = "simulate" if normalise else "unnormalised"
    out = _run(kind, (_json(config, "config"), _threads(threads)), progress)
    for note in out.get("notes", []):
        warnings.warn(f"spinpair.simulate: {note}", stacklevel=2)
    return np.array(out["field_mT"], dtype=np.float64), np.array(out["intensity"], dtype=np.float64)


def fit(config, data, threads=None, progress=None, field_unit=None, columns=None, slice=None):
    """Fits a measured spectrum; returns the result dict of ``pairspec fit``.

    config: a dict like the configuration, with its "fit" block
    ({"vary": {KEY: [LOW, HIGH], ...}, "baseline": ...}).  data: a file
    name (BES3T .DSC/.DTA, ESP/WinEPR .par/.spc, or text or CSV), a pair
    (field, intensity) of equally long 1-D arrays, or an (N, 2) array of
    the two as columns (np.loadtxt of a two-column file).  field_unit "G",
    "mT" or "T" (as --field-unit): the unit of the file's axis or of the
    array's field (default: the file's; mT for arrays).  For a file:
    columns (F, I) counted from 1 (as --columns), slice N of a 2-D set (as
    --slice).  The result has
    "best", "uncertainty" (None where the data do not determine a
    parameter), "correlation" (in the order of "keys"), "at_bound",
    "rms_residual", "simulations", "seconds", "configuration" (the best
    parameters written in) and more (docs/keys.md).

    threads: default_threads() (at most 4) unless given.  progress: a
    function called about every 0.2 s with {"stage", "simulations",
    "best_rms"}; without one, on a terminal or in a notebook, a tqdm bar
    (when installed) or a line on standard error shows the fit
    (progress=False: never).  Ctrl-C stops the fit before its
    next simulation and raises KeyboardInterrupt.  Bad input raises
    ValueError.

    The result (a dict) has the fitted curve as NumPy arrays in
    result.curve: field_mT, data, fit, residual, and components (one row
    per component of a mixture, as the fit weighs it).  Several data sets
    (a list of file names, (field_mT, intensity) pairs or dicts {"file":
    ..., "field_unit": ...}) are fitted together (spinpair.fit_spectra),
    their curves in result.curves.
    """
    if _several(data):
        return fit_spectra(config, data, threads=threads, progress=progress)
    request = _data_request(data, field_unit, columns, slice)
    return with_curves(_run("fit", (_json(config, "config"), json.dumps(request).encode(), _threads(threads)), progress))


def distribution(config, data, threads=None, field_unit=None, progress=None):
    """The distance distribution P(r) of a measured spectrum; returns the result dict of ``pairspec fit``
    for a configuration with a "distribution" block (docs/distance-distribution.md).

    config: a dict like the configuration, with its "distribution" block
    ({"range_angstrom": [6, 30], "alpha": "gcv", ...}).  data: a file name
    or arrays, as for fit() (field_unit "G", "mT" or "T" for either).  The result's "distribution" holds
    "r_angstrom", "P", "lower", "upper" (the 95% band), "unresolved",
    "mean_angstrom", "width_angstrom", "modes", "spins_apart", "alpha" and
    "resolution_limit_angstrom"; the kernel is kept on disk only in the
    folder that the block's "cache" names.  Bad input raises ValueError
    naming the key.

    progress: a function called about every 0.2 s with {"stage", "done",
    "total"}: stage "setting up", "kernel" (done of total spectra
    simulated), "outer loop" (done: the inversions tried for "vary"),
    "inversion" (done of total resamples) or "done"; without one, on a
    terminal or in a notebook, a tqdm bar (when installed) or a line on
    standard error shows the work (progress=False: never).  Ctrl-C stops
    the kernel's simulations at their next field direction, or the
    resampling before its next resample, and raises KeyboardInterrupt.
    """
    request = _data_request(data, field_unit)
    return _run("distribution", (_json(config, "config"), json.dumps(request).encode(), _threads(threads)), progress)
