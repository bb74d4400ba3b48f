"""spinpair.simulate and spinpair.fit against the command line on the same input."""

import _thread
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import spinpair


def _pairspec():
    """The pairspec program beside the libraries (a build or an install), or on PATH."""
    env = os.environ.get("PAIRSPEC")
    if env:
        return env
    folder = spinpair.library_dir()
    if folder:
        for candidate in (os.path.join(folder, "..", "host", "pairspec"), os.path.join(folder, "..", "bin", "pairspec")):
            if os.path.isfile(candidate):
                return os.path.abspath(candidate)
    return shutil.which("pairspec")


PAIRSPEC = _pairspec()
folder = spinpair.library_dir()
HAVE_CAPI = folder is None or os.path.isfile(os.path.join(folder, "libpairspec_capi.so"))
pytestmark = pytest.mark.skipif(not (HAVE_CAPI and PAIRSPEC),
                                reason="pairspec and libpairspec_capi are built with the host (SPINPAIR_BUILD_HOST)")

PAIR = {"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0034, 2.0034, 2.0034], "mw_GHz": 9.4}
FIT = {"vary": {"distance_angstrom": [10, 25], "linewidth_mT": [0.1, 1.0]}, "global_evaluations": 30}


def _cli(args, cwd):
    done = subprocess.run([PAIRSPEC, *args, "--threads", "2"], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


def test_simulate_matches_the_csv(tmp_path):
    config = dict(PAIR, r_angstrom=[0, 0, 15], linewidth_mT=0.3, points=300, J_MHz=5)
    (tmp_path / "c.json").write_text(json.dumps(config))
    _cli(["c.json", "-o", "s.csv"], tmp_path)
    csv = np.loadtxt(tmp_path / "s.csv", delimiter=",", skiprows=1)
    field, intensity = spinpair.simulate(config, threads=2)
    assert field.dtype == np.float64 and field.shape == (300,) and intensity.shape == (300,)
    np.testing.assert_allclose(field, csv[:, 0], rtol=0, atol=5e-7)         # the CSV's %.6f
    np.testing.assert_allclose(intensity, csv[:, 1], rtol=1e-8, atol=1e-12)  # and %.9g
    assert np.max(np.abs(intensity)) == 1.0


@pytest.fixture(scope="module")
def measurement(tmp_path_factory):
    """A noisy spectrum of r = 15 angstrom, 0.4 mT lines, as a text file (every digit kept)."""
    d = tmp_path_factory.mktemp("measured")
    field, intensity = spinpair.simulate(dict(PAIR, r_angstrom=[0, 0, 15], linewidth_mT=0.4, points=256,
                                              field_mT=[332, 340]), threads=2)
    y = 200 * intensity + np.random.default_rng(5).normal(0, 4, field.size)
    path = d / "data.txt"
    path.write_text("field_mT intensity\n" + "".join(f"{b!r} {v!r}\n" for b, v in zip(field, y)))
    return path, field, y


def _strip(result):
    return {k: v for k, v in result.items() if k != "seconds"}


def test_fit_of_a_file_and_of_arrays_match_the_command_line(tmp_path, measurement):
    path, field, y = measurement
    config = dict(PAIR, r_angstrom=[0, 0, 20], linewidth_mT=0.25, fit=FIT)
    (tmp_path / "fit.json").write_text(json.dumps(config))
    _cli(["fit", "fit.json", str(path), "-o", "result.json"], tmp_path)
    cli = json.loads((tmp_path / "result.json").read_text())

    from_file = spinpair.fit(config, str(path), threads=2)
    from_arrays = spinpair.fit(config, (field, y), threads=2)
    assert _strip(from_file) == _strip(cli)  # the same simulations, bit for bit
    assert _strip(from_arrays) == _strip(cli)
    for key in ("best", "uncertainty", "correlation", "at_bound", "rms_residual", "simulations", "seconds"):
        assert key in from_file
    assert abs(from_file["best"]["distance_angstrom"] - 15) < 3 * from_file["uncertainty"]["distance_angstrom"]
    # The best configuration simulates the fit's own spectrum.
    f2, s2 = spinpair.simulate(from_file["configuration"], threads=2)
    np.testing.assert_allclose(f2, field, rtol=0, atol=1e-9)


@pytest.mark.parametrize("config, data, message", [
    (dict(PAIR, r_angstrom=[0, 0, 18], fit={"vary": {"J_MHz": [0, 5]}, "baseline": "cubic"}), None, "fit.baseline"),
    (dict(PAIR, r_angstrom=[0, 0, 18], fit={"vary": {"colour_nm": [400, 700]}}), None, "fit.vary.colour_nm"),
    (dict(PAIR, r_angstrom=[0, 0, 18]), None, 'key "fit"'),
    (dict(PAIR, gA=[2, 2], r_angstrom=[0, 0, 18], fit=FIT), None, 'key "gA"'),
    (dict(PAIR, r_angstrom=[0, 0, 18], fit=FIT), "/nonexistent/data.txt", "no such file"),
    (dict(PAIR, r_angstrom=[0, 0, 18], fit=FIT), ([1, 2, 3], [1, 2]), "1-D arrays of one length"),
    (dict(PAIR, r_angstrom=[0, 0, 18], fit=FIT), ([330, 331, 331], [1, 2, 3]), "data"),
])
def test_bad_input_is_a_value_error_naming_the_fault(config, data, message, measurement):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        spinpair.fit(config, measurement[0] if data is None else data, threads=2)


def test_simulate_refuses_bad_configurations():
    with pytest.raises(ValueError, match='key "linewidth_mT"'):
        spinpair.simulate(dict(PAIR, r_angstrom=[0, 0, 15], linewidth_mT=0))
    with pytest.raises(ValueError, match=r'key "r_angstrom\[2\]": must be finite, not nan'):
        spinpair.simulate(dict(PAIR, r_angstrom=[0, 0, float("nan")]))
    with pytest.raises(ValueError, match="threads"):
        spinpair.simulate(dict(PAIR, r_angstrom=[0, 0, 15]), threads=0)


def test_non_finite_values_are_named_by_key(measurement):
    config = dict(PAIR, r_angstrom=[0, 0, 18], fit={"vary": {"J_MHz": [0, float("inf")]}})
    with pytest.raises(ValueError, match=r'key "fit.vary.J_MHz\[1\]": must be finite, not inf'):
        spinpair.fit(config, measurement[0], threads=1)
    with pytest.raises(ValueError, match=r'key "J_MHz": must be finite, not nan'):
        spinpair.simulate(dict(PAIR, r_angstrom=[0, 0, 15], J_MHz=np.float64("nan")))
    with pytest.raises(ValueError, match=r"data: intensity\[1\] must be finite"):
        spinpair.fit(dict(PAIR, r_angstrom=[0, 0, 18], fit=FIT), ([330, 331, 332], [1, np.nan, 3]))


def test_a_fit_block_is_simulated_with_a_warning():
    config = dict(PAIR, r_angstrom=[0, 0, 15], linewidth_mT=0.3, points=200)
    with pytest.warns(UserWarning, match='"fit" block is ignored'):
        with_block = spinpair.simulate(dict(config, fit=FIT), threads=1)
    np.testing.assert_array_equal(with_block[1], spinpair.simulate(config, threads=1)[1])


def test_default_thread_count(monkeypatch):
    monkeypatch.delenv("SPINPAIR_THREADS", raising=False)
    assert 1 <= spinpair.default_threads() <= 4
    monkeypatch.setenv("SPINPAIR_THREADS", "3")
    assert spinpair.default_threads() == 3
    monkeypatch.setenv("SPINPAIR_THREADS", "many")
    with pytest.raises(ValueError, match="SPINPAIR_THREADS"):
        spinpair.default_threads()


def _fit_threads():
    return [t for t in threading.enumerate() if t.name == "spinpair.fit"]


def test_progress_reaches_the_callback_and_a_terminal(measurement, monkeypatch):
    path = measurement[0]
    config = dict(PAIR, r_angstrom=[0, 0, 20], linewidth_mT=0.25, fit=dict(FIT, global_evaluations=4))
    seen = []
    result = spinpair.fit(config, str(path), threads=1, progress=seen.append)
    assert seen and {"stage", "simulations", "best_rms"} <= set(seen[0])
    counts = [s["simulations"] for s in seen]
    assert counts == sorted(counts) and counts[-1] <= result["simulations"]
    assert all(s["best_rms"] is None or s["best_rms"] >= result["rms_residual"] for s in seen)

    class Terminal(io.StringIO):
        def isatty(self):
            return True
    terminal = Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    spinpair.fit(config, str(path), threads=1)
    text = terminal.getvalue()
    assert "spinpair.fit: " in text and " simulations, best rms residual " in text and text.endswith("\n")
    assert "best rms residual 0 " not in text


def test_ctrl_c_stops_a_fit_within_a_second(measurement):
    config = dict(PAIR, r_angstrom=[0, 0, 20], linewidth_mT=0.25, fit=dict(FIT, global_evaluations=100000))
    stopped = _stopped_by_ctrl_c(lambda: spinpair.fit(config, str(measurement[0]), threads=1, progress=False),
                                 _fit_threads)  # the fit itself has ended, not only the wait for it
    assert stopped < 0.5 + 1.0, stopped


def test_a_gauss_file_by_field_unit(tmp_path, measurement):
    _, field, y = measurement
    path = tmp_path / "gauss.txt"
    path.write_text("".join(f"{10 * b!r} {v!r}\n" for b, v in zip(field, y)))
    config = dict(PAIR, r_angstrom=[0, 0, 15], linewidth_mT=0.3,
                  fit={"vary": {"linewidth_mT": [0.2, 0.6]}, "global_evaluations": 0})
    result = spinpair.fit(config, str(path), threads=1, field_unit="G")
    assert abs(result["best"]["linewidth_mT"] - 0.4) < 0.01
    with pytest.raises(ValueError, match="zero over the data's field range"):
        spinpair.fit(config, str(path), threads=1, field_unit="mT")
    with pytest.raises(ValueError, match="field_unit"):
        spinpair.fit(config, str(path), field_unit="kG")


def test_example_says_what_to_set_without_the_libraries(tmp_path):
    example = os.path.join(os.path.dirname(__file__), "..", "example.py")
    env = dict(os.environ, SPINPAIR_LIBDIR=str(tmp_path))
    done = subprocess.run([sys.executable, example], env=env, capture_output=True, text=True)
    assert done.returncode != 0
    assert "SPINPAIR_LIBDIR" in done.stderr and "Traceback" not in done.stderr, done.stderr


def test_an_n_by_2_array_and_arrays_in_gauss_or_tesla(measurement):
    path, field, y = measurement
    config = dict(PAIR, r_angstrom=[0, 0, 15], linewidth_mT=0.3,
                  fit={"vary": {"linewidth_mT": [0.2, 0.6]}, "global_evaluations": 0})
    pair = spinpair.fit(config, (field, y), threads=1)
    columns = spinpair.fit(config, np.column_stack((field, y)), threads=1)  # as np.loadtxt gives it
    assert _strip(columns) == _strip(pair)
    for unit, factor in (("G", 10), ("T", 1e-3)):
        other = spinpair.fit(config, (field * factor, y), threads=1, field_unit=unit)
        assert abs(other["best"]["linewidth_mT"] - pair["best"]["linewidth_mT"]) < 1e-6
    # Gauss taken for mT: the hint names this module's argument.
    with pytest.raises(ValueError, match='in gauss the axis would meet them \\(field_unit="G"\\)'):
        spinpair.fit(config, (field * 10, y), threads=1)
    with pytest.raises(ValueError, match="columns and slice are for a data file"):
        spinpair.fit(config, (field, y), columns=(1, 2))


def test_a_notebook_shows_progress_without_a_terminal(monkeypatch):
    """In a Jupyter kernel (no terminal): tqdm.auto when installed, else the line on standard error."""
    from spinpair import _job
    monkeypatch.setattr(_job, "_in_notebook", lambda: True)
    notebook = io.StringIO()  # no terminal
    monkeypatch.setattr(sys, "stderr", notebook)
    # A sampled grid of about a second: long enough for a report.
    config = dict(PAIR, r_angstrom=[0, 0, 15], linewidth_mT=0.3, points=200, orientations=40000)
    monkeypatch.setitem(sys.modules, "tqdm", None)  # tqdm not installed
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    spinpair.simulate(config, threads=1)
    assert "spinpair.simulate: " in notebook.getvalue() and "simulated" in notebook.getvalue()

    bars = []

    class FakeTqdm:
        def __init__(self, **kwargs):
            self.kwargs, self.n, self.closed = kwargs, 0, False
            bars.append(self)

        def update(self, n):
            self.n += n

        def set_postfix_str(self, text, refresh=True):
            self.postfix = text

        def close(self):
            self.closed = True
    auto = type(sys)("tqdm.auto")
    auto.tqdm = FakeTqdm
    monkeypatch.setitem(sys.modules, "tqdm", type(sys)("tqdm"))
    monkeypatch.setitem(sys.modules, "tqdm.auto", auto)
    spinpair.simulate(config, threads=1)
    assert len(bars) == 1 and bars[0].closed and bars[0].kwargs["total"] == 100
    assert 0 < bars[0].n <= 100


def _threads_named(name):
    return [t for t in threading.enumerate() if t.name == name]


def _stopped_by_ctrl_c(call, still_running):
    """Runs call() with a Ctrl-C 0.5 s in: the KeyboardInterrupt must come,
    and the computation's own thread (still_running() lists it) must end
    within a second after.  Returns the seconds to the interrupt."""
    # Python's own Ctrl-C handler, which interrupt_main needs: a job started
    # in the background of a shell inherits SIGINT ignored.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.5, _thread.interrupt_main)
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
    stopped = time.monotonic() - start
    deadline = time.monotonic() + 1.0
    while still_running() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert not still_running(), "the computation still runs"
    return stopped


def test_ctrl_c_stops_a_simulation_within_a_second():
    # r = 1.5 angstrom over its automatic 0-2000 mT: some 20 s on 2 threads.
    config = dict(PAIR, r_angstrom=[0, 0, 1.5], linewidth_mT=0.1)
    stopped = _stopped_by_ctrl_c(lambda: spinpair.simulate(config, threads=2, progress=False), lambda: _threads_named("spinpair.simulate"))
    assert stopped < 0.5 + 1.5, stopped


def test_distribution_matches_the_command_line(tmp_path):
    truth = {"gA": [2.0034] * 3, "gB": [2.0034] * 3, "mw_GHz": 9.5, "linewidth_mT": 0.3, "r_angstrom": [0, 0, 12],
             "r_direction": "random", "field_mT": [322.8, 354.8], "points": 256}
    field, y = spinpair.simulate(truth, threads=2)
    y = y + 0.01 * np.random.default_rng(3).standard_normal(y.size)
    data = tmp_path / "data.txt"
    data.write_text("".join(f"{b:.9f} {v:.9g}\n" for b, v in zip(field, y)))
    config = {k: truth[k] for k in ("gA", "gB", "mw_GHz", "linewidth_mT")}
    config["distribution"] = {"range_angstrom": [8, 20], "step_angstrom": 1, "bootstrap": 20, "cache": False}
    (tmp_path / "d.json").write_text(json.dumps(config))
    _cli(["fit", "d.json", str(data), "-o", "result.json"], tmp_path)
    cli = json.loads((tmp_path / "result.json").read_text())
    mine = spinpair.distribution(config, str(data), threads=2)
    assert mine["distribution"]["P"] == cli["distribution"]["P"]
    assert abs(mine["distribution"]["mean_angstrom"]["value"] - 12) < 0.5
    with pytest.raises(ValueError, match="distribution.range_angstrom"):
        spinpair.distribution(dict(config, distribution={"range_angstrom": [30, 6]}), str(data), threads=2)


def _isotropic_pair_data(points=256):
    truth = {"gA": [2.0034] * 3, "gB": [2.0034] * 3, "mw_GHz": 9.5, "linewidth_mT": 0.3, "r_angstrom": [0, 0, 12],
             "r_direction": "random", "field_mT": [322.8, 354.8], "points": points}
    field, y = spinpair.simulate(truth, threads=2, progress=False)
    return field, y + 0.02 * np.random.default_rng(5).standard_normal(y.size)


def test_distribution_progress_reaches_the_callback_and_a_terminal(monkeypatch):
    field, y = _isotropic_pair_data()
    config = {"gA": [2.0034] * 3, "gB": [2.0034] * 3, "mw_GHz": 9.5, "linewidth_mT": 0.3,
              "distribution": {"bootstrap": 1500, "cache": False}}
    seen = []
    result = spinpair.distribution(config, (field, y), threads=2, progress=seen.append)
    order = ("setting up", "kernel", "outer loop", "inversion", "done")
    stages = [order.index(s["stage"]) for s in seen]
    assert seen and stages == sorted(stages)
    resampling = [s for s in seen if s["stage"] == "inversion"]
    assert resampling, seen  # 1500 resamples last longer than a report's 0.2 s
    assert all(s["total"] == 1500 and 0 <= s["done"] <= 1500 for s in resampling)
    assert [s["done"] for s in resampling] == sorted(s["done"] for s in resampling) and resampling[-1]["done"] > 0
    kernel = [s for s in seen if s["stage"] == "kernel"]
    assert all(s["total"] == result["distribution"]["kernel"]["spectra"] for s in kernel)

    class Terminal(io.StringIO):
        def isatty(self):
            return True
    terminal = Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    spinpair.distribution(config, (field, y), threads=2)
    text = terminal.getvalue()
    assert "spinpair.distribution: inversion " in text and " resamples" in text and text.endswith("\n")


def test_ctrl_c_stops_a_distribution_within_a_second():
    # Two nitroxides with their 14N: seconds for each distance of the kernel.
    field, y = _isotropic_pair_data()
    slow = {"gA": [2.0089, 2.0061, 2.0027], "gB": [2.0089, 2.0061, 2.0027], "nucleiA": ["nitroxide-14N"],
            "nucleiB": ["nitroxide-14N"], "mw_GHz": 9.5, "linewidth_mT": 0.3, "distribution": {"cache": False}}
    stopped = _stopped_by_ctrl_c(lambda: spinpair.distribution(slow, (field, y), threads=2, progress=False), lambda: _threads_named("spinpair.distribution"))
    assert stopped < 0.5 + 1.5, stopped
