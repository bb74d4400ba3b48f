"""ctypes binding: argument checks, the split column-major layout, calls."""

import ctypes
import os
import sys

import numpy as np

_NAMES = {  # routine -> (ELF file name, Windows DLL name)
    "transamp": ("libtransamp.so.1", "Transamp.dll"),
    "couplemat": ("libcouplemat.so.1", "Couplemat.dll"),
    "fieldmat": ("libfieldmat.so.1", "Fieldmat.dll"),
}
_routines = {}


def library_dir():
    """The folder the libraries are loaded from, or None for the system loader."""
    env = os.environ.get("SPINPAIR_LIBDIR")
    if env:
        return env
    try:
        from ._installed import LIBDIR  # written by pip install or cmake --install
        return LIBDIR
    except ImportError:
        pass
    # The package's sources in a checkout: the build tree beside them.
    built = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "default", "lib"))
    if os.path.isfile(os.path.join(built, _NAMES["fieldmat"][0])):
        return built
    return None


def _routine(name):
    if name in _routines:
        return _routines[name]
    elf, dll = _NAMES[name]
    windows = sys.platform == "win32"
    file_name = dll if windows else elf
    folder = library_dir()
    path = os.path.join(folder, file_name) if folder else file_name
    if folder and not os.path.isfile(path):
        raise OSError(f"spinpair: {path} not found (SPINPAIR_LIBDIR names the folder of the libraries)")
    try:
        lib = ctypes.WinDLL(path) if windows else ctypes.CDLL(path)  # stdcall on 32-bit Windows
    except OSError as e:
        raise OSError(f"spinpair: cannot load {path} ({e}); set SPINPAIR_LIBDIR to the folder of the built "
                      "libraries (in a checkout: build/default/lib, after cmake --preset default && "
                      "cmake --build --preset default), or install them with cmake --install") from None
    fn = getattr(lib, name)
    dp = ctypes.POINTER(ctypes.c_double)
    if name == "transamp":
        fn.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, dp, dp, dp, dp, dp]
    elif name == "couplemat":
        fn.argtypes = [dp, dp, dp, ctypes.c_double, dp, dp]
    else:
        fn.argtypes = [dp, dp, dp, dp]
    fn.restype = None
    _routines[name] = fn
    return fn


def _ptr(a):
    return a.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def _real_array(value, shape, what):
    """A C-contiguous float64 copy of `value` with the given shape, or ValueError."""
    try:
        a = np.array(value, dtype=np.float64, order="C", copy=True)
    except (TypeError, ValueError) as e:
        raise ValueError(f"{what} must be real numbers of shape {shape}: {e}") from None
    if a.shape != shape:
        raise ValueError(f"{what} must have shape {shape}, not {a.shape}")
    return a


def _from_split(re, im):
    # Column-major: element (r, c) at c*4 + r.
    return (re.reshape(4, 4).T + 1j * im.reshape(4, 4).T).copy()


def fieldmat(g, field_G):
    """Zeeman matrix of spin A, complex (4, 4), cm^-1.

    g: principal g-values of spin A (gx, gy, gz); field_G: the static field
    (Bx, By, Bz) in gauss, in the same frame.
    """
    g = _real_array(g, (3,), "g")
    b = _real_array(field_G, (3,), "field_G")
    re, im = np.empty(16), np.empty(16)
    _routine("fieldmat")(_ptr(g), _ptr(b), _ptr(re), _ptr(im))
    return _from_split(re, im)


def couplemat(gA, gB, r_angstrom, R=None):
    """Point-dipole coupling matrix of the pair, complex (4, 4), cm^-1.

    gA: principal g-values of spin A.  gB: spin B's g-tensor in A's frame,
    shape (3, 3) with gB[i, j] for frame axis i and spin-B component j, or
    shape (3,) for principal values along A's axes.  r_angstrom: vector from
    A to B in A's frame.  R: the distance, |r| when None.
    """
    ga = _real_array(gA, (3,), "gA")
    gb = np.array(gB, dtype=object)
    if gb.shape == (3,):
        gb = np.diag(_real_array(gB, (3,), "gB"))
    else:
        gb = _real_array(gB, (3, 3), "gB")
    r = _real_array(r_angstrom, (3,), "r_angstrom")
    if R is None:
        R = float(np.sqrt(r @ r))
    try:
        R = float(R)
    except (TypeError, ValueError):
        raise ValueError("R must be a real number") from None
    gb_colmajor = np.ascontiguousarray(gb.T).reshape(9)  # GB(i,j) at j*3 + i
    re, im = np.empty(16), np.empty(16)
    _routine("couplemat")(_ptr(ga), _ptr(gb_colmajor), _ptr(r), R, _ptr(re), _ptr(im))
    return _from_split(re, im)


def transamp(eigenvectors, state1, state2, spin, dircos, g):
    """Intensities (perp, parl) of the transition state1 -> state2 driven through one spin.

    eigenvectors: (4, 4) array, column k the eigenvector of state k, as from
    numpy.linalg.eigh.  state1, state2: 0-BASED column indices 0..3 (the
    library's 1-based index is this plus one); state1 enters conjugated.
    spin: "A" or "B".  dircos: direction cosines of the static field.
    g: g-values along x, y, z of the chosen spin.  The matrix elements are
    formed in single precision, as the library defines them.
    """
    try:
        v = np.array(eigenvectors, dtype=np.complex128)
    except (TypeError, ValueError) as e:
        raise ValueError(f"eigenvectors must be a (4, 4) numeric array: {e}") from None
    if v.shape != (4, 4):
        raise ValueError(f"eigenvectors must have shape (4, 4), not {v.shape}")
    for name, s in (("state1", state1), ("state2", state2)):
        if isinstance(s, bool) or not isinstance(s, (int, np.integer)) or not 0 <= s <= 3:
            raise ValueError(f"{name} must be a 0-based state index 0..3, not {s!r}")
    if spin not in ("A", "B"):
        raise ValueError(f"spin must be 'A' or 'B', not {spin!r}")
    d = _real_array(dircos, (3,), "dircos")
    w = _real_array(g, (3,), "g")
    re = np.ascontiguousarray(v.real.T).reshape(16)  # column-major
    im = np.ascontiguousarray(v.imag.T).reshape(16)
    out = np.empty(2)
    _routine("transamp")(0 if spin == "A" else 1, int(state1) + 1, int(state2) + 1,
                         _ptr(d), _ptr(w), _ptr(re), _ptr(im), _ptr(out))
    return float(out[0]), float(out[1])
