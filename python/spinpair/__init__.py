"""Python access to the spinpair libraries (ctypes and NumPy).

Three routines for the spin Hamiltonian of a coupled pair of spin-1/2
centres, energies in cm^-1, fields in gauss, distances in angstrom:

    fieldmat(g, field_G)                      -> complex (4, 4) Zeeman matrix of spin A
    couplemat(gA, gB, r_angstrom, R=None)     -> complex (4, 4) dipolar coupling matrix
    transamp(eigenvectors, state1, state2, spin, dircos, g) -> (perp, parl)

Matrices are NumPy arrays H[row, column] over the spin-pair basis
0 = |A up, B up>, 1 = |A up, B down>, 2 = |A down, B up>, 3 = |A down, B down>
(0-based, like every NumPy index).  The state indices of ``transamp`` are
0-based column indices of the eigenvector array, as ``numpy.linalg.eigh``
returns it; the library's own 1-based index is the Python index plus one.

With pairspec's C interface (libpairspec_capi, built with the host), the
powder spectrum and fits of measured spectra:

    simulate(config, threads=None, progress=None)   -> (field_mT, intensity) NumPy arrays
    fit(config, data, threads=None, progress=None,
        field_unit=None, columns=None, slice=None)  -> dict, the result of ``pairspec fit``
    distribution(config, data, threads=None,
                 field_unit=None)                   -> dict, the distance distribution P(r) with its band
    default_threads()                               -> the thread count when none is given
    fit_spectra(config, datasets, threads=None)     -> dict, several spectra fitted together
    fit_series(config, datasets, executor=None)     -> list, each data set fitted on its own
    series_table(series)                            -> dict of NumPy columns

config is a dict with the keys of pairspec's JSON configuration; data a
file name, a pair (field, intensity) or an (N, 2) array of columns.  Bad
input raises ValueError naming the key.  Both report progress (a callback;
else, on a terminal or in a notebook, tqdm when installed or a line on
standard error) and stop on Ctrl-C.

The shared libraries are loaded by file name from the folder named by the
environment variable SPINPAIR_LIBDIR when it is set, else from where
``pip install ./python`` (or ``cmake --install``) put them, else, for the
sources in a checkout, from its build tree (build/default/lib), else by
the system loader.
"""

from ._binding import couplemat, fieldmat, transamp, library_dir
from ._job import default_threads
from ._pairspec import distribution, fit, simulate
from ._several import fit_spectra
from ._series import fit_series, series_table

__all__ = ["fieldmat", "couplemat", "transamp", "library_dir", "simulate", "fit", "distribution", "default_threads",
           "fit_spectra", "fit_series", "series_table"]
__version__ = "1.0.0"
