"""A series of spectra, each fitted on its own with one model, on any
concurrent.futures-style executor."""

import os
from concurrent.futures import ThreadPoolExecutor

from ._job import _threads, default_threads


def _fit_one(config, data, threads):
    """One spectrum of a series (a module-level function, so that an executor
    of other processes or machines can pickle it)."""
    from . import fit

    try:
        return {"ok": True, "result": fit(config, data, threads=threads, progress=False)}
    except (ValueError, OSError) as e:
        return {"ok": False, "error": str(e)}


def fit_series(config, datasets, executor=None, threads=None):
    """Fits each data set on its own with the one configuration; returns a
    list in the order of datasets, each {"data": its data set, "ok": True,
    "result": the fit's result} or {"data", "ok": False, "error": message}
    (a data set that cannot be read or fitted does not stop the others).

    executor: anything with submit(fn, *args) returning futures with
    .result() (concurrent.futures, dask.distributed.Client, ...).  Without
    one the fits run in threads of this process (the C interface releases
    the interpreter while it fits), default_threads() of them.  threads:
    each fit's own simulation threads (default 1: the fits of a series gain
    more beside each other than from sharing a spectrum's simulations).
    """
    if isinstance(datasets, (str, bytes, os.PathLike)) or not isinstance(datasets, (list, tuple)):
        raise ValueError("datasets must be a list of data sets (file names or (field_mT, intensity) pairs)")
    each = 1 if threads is None else _threads(threads)
    own = executor is None
    if own:
        executor = ThreadPoolExecutor(max_workers=default_threads())
    try:
        futures = [executor.submit(_fit_one, config, d, each) for d in datasets]
        out = []
        for d, f in zip(datasets, futures):
            item = f.result()
            item["data"] = d
            out.append(item)
        return out
    finally:
        if own:
            executor.shutdown()


def series_table(series, keys=None):
    """The series as columns (NumPy arrays): "ok", and for each key its
    values "KEY" and uncertainties "KEY_uncertainty" (NaN where a fit failed
    or the data leave it open), "rms_over_noise" and "lack_of_fit"."""
    import numpy as np

    if keys is None:
        keys = next((s["result"]["keys"] for s in series if s["ok"]), [])
    table = {"ok": np.array([s["ok"] for s in series])}
    for k in keys:
        table[k] = np.array([s["result"]["best"][k] if s["ok"] else np.nan for s in series], dtype=float)
        table[k + "_uncertainty"] = np.array(
            [(s["result"]["uncertainty"][k] if s["result"]["uncertainty"][k] is not None else np.inf)
             if s["ok"] else np.nan for s in series], dtype=float)
    table["rms_over_noise"] = np.array(
        [s["result"]["rms_residual"] / s["result"]["noise"] if s["ok"] else np.nan for s in series], dtype=float)
    table["lack_of_fit"] = np.array([s["ok"] and s["result"]["lack_of_fit"] for s in series])
    return table
