"""The job of the C interface: loading libpairspec_capi, running a call on a
thread of its own with progress (a callback, a tqdm bar or a terminal line)
and Ctrl-C, and its JSON text in and out."""

import ctypes
import json
import math
import os
import re
import sys
import threading

import numpy as np

from ._binding import library_dir

_FILE = "libpairspec_capi.so"
_lib = None
_CANCELLED = 3
_STAGES = ("setting up", "global search", "refining", "uncertainties", "done")
_DISTRIBUTION_STAGES = ("setting up", "kernel", "outer loop", "inversion", "done")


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
    lib.pairspec_capi_distribution_job.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p,
                                                   out, out]
    lib.pairspec_capi_distribution_job.restype = ctypes.c_int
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


def _in_notebook():
    """True inside a Jupyter kernel (IPython's ZMQ shell), whose standard
    error is no terminal but shows a line redrawn with carriage returns."""
    shell = sys.modules.get("IPython")
    try:
        return shell is not None and type(shell.get_ipython()).__name__ == "ZMQInteractiveShell"
    except Exception:
        return False


class _Tqdm:
    """The progress through tqdm (tqdm.auto: a widget in a notebook)."""

    def __init__(self, tqdm, kind):
        self.kind = kind
        if kind == "fit":
            self.bar = tqdm(desc="spinpair.fit", unit=" simulations")
        elif kind == "distribution":
            self.bar = tqdm(desc="spinpair.distribution", bar_format="{desc}: {postfix} [{elapsed}]")
        else:
            self.bar = tqdm(desc="spinpair.simulate", total=100, unit="%", bar_format="{l_bar}{bar}| {elapsed}")

    def draw(self, info):
        if self.kind == "fit":
            self.bar.update(info["simulations"] - self.bar.n)
            self.bar.set_postfix_str(f"{info['stage']}, best rms {info['best_rms']:.5g}" if info["best_rms"] is not None
                                     else info["stage"], refresh=False)
        elif self.kind == "distribution":
            count = f"{info['done']}/{info['total']}" if info["total"] else str(info["done"])
            self.bar.set_postfix_str(f"{info['stage']} {count}", refresh=False)
        else:
            share = 100 * info["done"] / info["total"] if info["total"] else 0
            self.bar.update(round(share, 1) - self.bar.n)

    def end(self):
        self.bar.close()


def _default_display(kind):
    """In a notebook, without a callback of the caller's: a tqdm bar when
    tqdm is installed (else None, and a line on standard error shows the
    work, as on a terminal)."""
    if not _in_notebook():
        return None
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return None
    return _Tqdm(tqdm, kind)


def _describe(kind, stage, done, total, best):
    if kind == "fit":
        info = {"stage": _STAGES[max(0, min(4, stage))], "simulations": int(done),
                "best_rms": None if math.isnan(best) else best}
        rms = "-" if info["best_rms"] is None else f"{best:.5g}"
        return info, f"{info['stage']:<14} {info['simulations']:6d} simulations, best rms residual {rms}"
    if kind == "distribution":
        info = {"stage": _DISTRIBUTION_STAGES[max(0, min(4, stage))], "done": int(done), "total": int(total)}
        what = {1: "spectra", 2: "inversions", 3: "resamples", 4: "resamples"}.get(stage, "")
        count = f"{info['done']}/{info['total']}" if total else f"{info['done']}"
        return info, f"{info['stage']:<10} {count} {what}" if what else info["stage"]
    info = {"stage": "done" if stage == 4 else "simulating", "done": int(done), "total": int(total)}
    percent = f"{100 * done / total:3.0f}%" if total else "   "
    return info, f"{percent} simulated"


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
              "unnormalised": lib.pairspec_capi_simulate_unnormalised_job,
              "distribution": lib.pairspec_capi_distribution_job}[kind]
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

    display = _default_display(kind) if progress is None else None
    line = _Line(f"spinpair.{kind}") if progress is None and display is None and (
        sys.stderr.isatty() or _in_notebook()) else None
    thread = threading.Thread(target=work, name=f"spinpair.{kind}", daemon=True)
    thread.start()
    stage, done, total, best = ctypes.c_int(), ctypes.c_double(), ctypes.c_double(), ctypes.c_double()
    try:
        while True:
            thread.join(interval)
            finished = not thread.is_alive()
            if progress or line or display:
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
                if display:
                    display.draw(info)
            if finished:
                break
    except BaseException:  # KeyboardInterrupt above all: stop the job and pass it on
        with lock:
            if not state["done"]:
                lib.pairspec_capi_job_cancel(job)
        # A simulation's threads stop at their next direction, a fit before
        # its next simulation, a distribution's kernel at its simulations'
        # next direction and its resampling before the next resample.
        thread.join(5.0)
        raise
    finally:
        if line:
            line.end()
        if display:
            display.end()
    thread.join()
    if state["status"] != 0:
        raise (KeyboardInterrupt if state["status"] == _CANCELLED else ValueError)(_python_words(state["text"]))
    return json.loads(state["text"])


def _python_words(message):
    """pairspec's messages with the command line's options as this module's arguments."""
    message = re.sub(r"--field-unit (G|mT|T)\b", r'field_unit="\1"', message)
    message = re.sub(r"--slice (\S+)", r"slice=\1", message)
    return re.sub(r"--slice\b", "slice", message)
