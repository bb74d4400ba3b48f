"""pairspec's simulation and fit through libpairspec_capi (ctypes, JSON text)."""

import ctypes
import json
import math
import os
import sys
import threading
import time
import warnings

import numpy as np

from ._binding import library_dir

_FILE = "libpairspec_capi.so"
_lib = None
_CANCELLED = 3
_STAGES = ("setting up", "global search", "refining", "uncertainties", "done")


def _capi():
    global _lib
    if _lib is not None:
        return _lib
    folder = library_dir()
    path = os.path.join(folder, _FILE) if folder else _FILE
    if folder and not os.path.isfile(path):
        raise OSError(f"spinpair: {path} not found (pairspec's C interface is built with the host, "
                      "SPINPAIR_BUILD_HOST; SPINPAIR_LIBDIR names the folder of the libraries)")
    try:
        lib = ctypes.CDLL(path)
    except OSError as e:
        raise OSError(f"spinpair: cannot load {path} ({e}); set SPINPAIR_LIBDIR to the folder of the built "
                      "libraries (in a checkout: build/default/lib, after cmake --preset default && "
                      "cmake --build --preset default), or install them with cmake --install") from None
    out = ctypes.POINTER(ctypes.c_void_p)
    dp = ctypes.POINTER(ctypes.c_double)
    lib.pairspec_capi_job_new.argtypes = []
    lib.pairspec_capi_job_new.restype = ctypes.c_void_p
    lib.pairspec_capi_job_free.argtypes = [ctypes.c_void_p]
    lib.pairspec_capi_job_free.restype = None
    lib.pairspec_capi_job_cancel.argtypes = [ctypes.c_void_p]
    lib.pairspec_capi_job_cancel.restype = None
    lib.pairspec_capi_job_progress.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), dp, dp, dp]
    lib.pairspec_capi_job_progress.restype = None
    lib.pairspec_capi_simulate_job.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, out, out]
    lib.pairspec_capi_simulate_job.restype = ctypes.c_int
    lib.pairspec_capi_fit_job.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, out, out]
    lib.pairspec_capi_fit_job.restype = ctypes.c_int
    lib.pairspec_capi_simulate_unnormalised_job.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p, out, out]
    lib.pairspec_capi_simulate_unnormalised_job.restype = ctypes.c_int
    lib.pairspec_capi_free.argtypes = [ctypes.c_void_p]
    lib.pairspec_capi_free.restype = None
    _lib = lib
    return lib


def _plain(value, where):
    """The value as the JSON encoder takes it, every number finite (else ValueError naming the key)."""
    if isinstance(value, np.ndarray):
        value = value.tolist()
    elif isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, dict):
        return {k: _plain(v, f"{where}.{k}" if where else str(k)) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v, f"{where}[{i}]") for i, v in enumerate(value)]
    if isinstance(value, float) and not math.isfinite(value):
        raise ValueError(f'key "{where}": must be finite, not {value!r}')
    if value is None or isinstance(value, (str, bool, int, float)):
        return value
    raise ValueError(f'key "{where}": {type(value).__name__} is not a JSON value')


def _json(value, what):
    if isinstance(value, (str, bytes)):
        raise ValueError(f"{what} must be a dict like pairspec's JSON configuration, not a string")
    if not isinstance(value, dict):
        raise ValueError(f"{what} must be a dict like pairspec's JSON configuration, not {type(value).__name__}")
    return json.dumps(_plain(value, ""), allow_nan=False).encode()


def default_threads():
    """The thread count used when none is given: SPINPAIR_THREADS if set, else
    the processors this process may run on, at most 4."""
    env = os.environ.get("SPINPAIR_THREADS")
    if env:
        try:
            return _threads(int(env))
        except ValueError:
            raise ValueError(f"SPINPAIR_THREADS must be an integer from 1 to 1024, not {env!r}") from None
    try:
        usable = len(os.sched_getaffinity(0))
    except AttributeError:  # not on every platform
        usable = os.cpu_count() or 1
    return max(1, min(4, usable))


def _threads(threads):
    if threads is None:
        return default_threads()
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or not 1 <= threads <= 1024:
        raise ValueError(f"threads must be an integer from 1 to 1024, not {threads!r}")
    return int(threads)


class _Line:
    """A progress line on standard error, redrawn in place."""

    def __init__(self, label):
        self.label, self.width = label, 0

    def draw(self, text):
        line = f"{self.label}: {text}"
        sys.stderr.write("\r" + line + " " * max(0, self.width - len(line)))
        sys.stderr.flush()
        self.width = len(line)

    def end(self):
        if self.width:
            sys.stderr.write("\n")
            sys.stderr.flush()


def _describe(kind, stage, done, total, best):
    if kind == "fit":
        info = {"stage": _STAGES[max(0, min(4, stage))], "simulations": int(done),
                "best_rms": None if math.isnan(best) else best}
        rms = "-" if info["best_rms"] is None else f"{best:.5g}"
        return info, f"{info['stage']:<14} {info['simulations']:6d} simulations, best rms residual {rms}"
    info = {"stage": "done" if stage == 4 else "simulating", "done": int(done), "total": int(total)}
    percent = f"{100 * done / total:3.0f}%" if total else "   "
    return info, f"{percent} {int(done)}/{int(total)} steps"


def _run(kind, args, progress, interval=0.2):
    """Runs a job in a thread of its own, so that the caller's thread stays
    free for progress reports and KeyboardInterrupt; returns the parsed result."""
    lib = _capi()
    job = lib.pairspec_capi_job_new()
    if not job:
        raise MemoryError("spinpair: no memory for a job")
    state = {"done": False}
    lock = threading.Lock()

    def work():
        result, error = ctypes.c_void_p(), ctypes.c_void_p()
        fn = {"fit": lib.pairspec_capi_fit_job, "simulate": lib.pairspec_capi_simulate_job,
              "unnormalised": lib.pairspec_capi_simulate_unnormalised_job}[kind]
        status = fn(*args, job, ctypes.byref(result), ctypes.byref(error))
        try:
            state["status"] = status
            state["text"] = ctypes.string_at(result.value if status == 0 else error.value).decode() \
                if (result.value if status == 0 else error.value) else "failed"
        finally:
            lib.pairspec_capi_free(result)
            lib.pairspec_capi_free(error)
            with lock:
                state["done"] = True
                lib.pairspec_capi_job_free(job)

    line = _Line(f"spinpair.{kind}") if progress is None and sys.stderr.isatty() else None
    thread = threading.Thread(target=work, name=f"spinpair.{kind}", daemon=True)
    thread.start()
    stage, done, total, best = ctypes.c_int(), ctypes.c_double(), ctypes.c_double(), ctypes.c_double()
    try:
        while True:
            thread.join(interval)
            finished = not thread.is_alive()
            if progress or line:
                with lock:
                    if state["done"]:
                        break
                    lib.pairspec_capi_job_progress(job, ctypes.byref(stage), ctypes.byref(done), ctypes.byref(total),
                                                   ctypes.byref(best))
                info, text = _describe(kind, stage.value, done.value, total.value, best.value)
                if progress:
                    progress(info)
                if line:
                    line.draw(text)
            if finished:
                break
    except BaseException:  # KeyboardInterrupt above all: stop the job and pass it on
        with lock:
            if not state["done"]:
                lib.pairspec_capi_job_cancel(job)
        if kind == "fit":
            thread.join(1.0)  # a fit stops before its next simulation
        raise
    finally:
        if line:
            line.end()
    thread.join()
    if state["status"] != 0:
        raise (KeyboardInterrupt if state["status"] == _CANCELLED else ValueError)(state["text"])
    return json.loads(state["text"])


def simulate(config, threads=None, progress=None, normalise=True):
    """The powder spectrum of a configuration: (field_mT, intensity), NumPy arrays.

    config: a dict with the keys of pairspec's JSON configuration (README);
    a "fit" block is left out, with a warning.  The intensity is normalised
    to a largest magnitude of 1, as in pairspec's CSV.  threads: worker
    threads (default: default_threads(), at most 4).  progress: a function
    called about every 0.2 s with {"stage", "done", "total"}; without one a
    line on standard error shows the work when it is a terminal
    (progress=False: never).  Ctrl-C raises KeyboardInterrupt at once (the
    simulation already started finishes in the background).  Bad input
    raises ValueError with pairspec's message naming the key.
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
    name (BES3T .DSC/.DTA, ESP/WinEPR .par/.spc, or text or CSV), or a pair
    (field_mT, intensity) of equally long 1-D arrays.  For a file:
    field_unit "G" or "mT" (as --field-unit), columns (F, I) counted from 1
    (as --columns), slice N of a 2-D set (as --slice).  The result has
    "best", "uncertainty" (None where the data do not determine a
    parameter), "correlation" (in the order of "keys"), "at_bound",
    "rms_residual", "simulations", "seconds", "configuration" (the best
    parameters written in) and more (README).

    threads: default_threads() (at most 4) unless given.  progress: a
    function called about every 0.2 s with {"stage", "simulations",
    "best_rms"}; without one a line on standard error shows the fit when it
    is a terminal (progress=False: never).  Ctrl-C stops the fit before its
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
    if isinstance(data, (str, os.PathLike)):
        request = {"file": os.fspath(data)}
        if field_unit is not None:
            if field_unit not in ("G", "mT"):
                raise ValueError(f'field_unit must be "G" or "mT", not {field_unit!r}')
            request["field_unit"] = field_unit
        if columns is not None:
            try:
                f, i = (int(c) for c in columns)
            except (TypeError, ValueError):
                raise ValueError(f"columns must be a pair (F, I) of column numbers counted from 1, "
                                 f"not {columns!r}") from None
            request["columns"] = [f, i]
        if slice is not None:
            if isinstance(slice, bool) or not isinstance(slice, (int, np.integer)) or slice < 0:
                raise ValueError(f"slice must be a whole number from 0, not {slice!r}")
            request["slice"] = int(slice)
    else:
        if field_unit is not None or columns is not None or slice is not None:
            raise ValueError("field_unit, columns and slice are for a data file; arrays are (field_mT, intensity)")
        try:
            field, intensity = data
            field = np.asarray(field, dtype=np.float64)
            intensity = np.asarray(intensity, dtype=np.float64)
        except (TypeError, ValueError) as e:
            raise ValueError(f"data must be a file name or a pair (field_mT, intensity) of arrays: {e}") from None
        if field.ndim != 1 or field.shape != intensity.shape:
            raise ValueError(f"data: field_mT and intensity must be 1-D arrays of one length, "
                             f"not of shapes {field.shape} and {intensity.shape}")
        for name, a in (("field_mT", field), ("intensity", intensity)):
            bad = np.flatnonzero(~np.isfinite(a))
            if bad.size:
                raise ValueError(f"data: {name}[{bad[0]}] must be finite, not {a[bad[0]]!r}")
        request = {"field_mT": field.tolist(), "intensity": intensity.tolist()}
    return with_curves(_run("fit", (_json(config, "config"), json.dumps(request).encode(), _threads(threads)), progress))


from ._several import _several, fit_spectra, with_curves  # noqa: E402  (they call _run)
