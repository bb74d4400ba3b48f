"""A data argument (a file name, (field, intensity) arrays, an (N, 2) array or
a dict {"file": ..., "field_unit": ...}) as the C interface's data request."""

import os

import numpy as np

def _data_request(data, field_unit=None, columns=None, slice=None):
    """The C interface's data object of one measured spectrum: a file name
    (with field_unit, columns, slice as the command line's options), a pair
    (field, intensity) of arrays or an (N, 2) array, the field in
    field_unit (mT when not given)."""
    if isinstance(data, (str, os.PathLike)):
        request = {"file": os.fspath(data)}
        if field_unit is not None:
            if field_unit not in ("G", "mT", "T"):
                raise ValueError(f'field_unit must be "G", "mT" or "T", not {field_unit!r}')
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
        if columns is not None or slice is not None:
            raise ValueError("columns and slice are for a data file; arrays are (field, intensity) or an (N, 2) array")
        units = {None: 1.0, "mT": 1.0, "G": 0.1, "T": 1000.0}
        if field_unit not in units:
            raise ValueError(f'field_unit must be "G", "mT" or "T", not {field_unit!r}')
        try:
            table = np.asarray(data, dtype=np.float64)
        except (TypeError, ValueError):
            table = None
        try:
            if table is not None and table.ndim == 2 and table.shape[1] == 2 and table.shape[0] != 2:
                field, intensity = table[:, 0], table[:, 1]  # columns, as np.loadtxt gives a two-column file
            else:
                field, intensity = data
            field = np.asarray(field, dtype=np.float64)
            intensity = np.asarray(intensity, dtype=np.float64)
        except (TypeError, ValueError) as e:
            raise ValueError(f"data must be a file name, a pair (field, intensity) of arrays or an (N, 2) array of "
                             f"columns: {e}") from None
        # The field in mT, converted as the readers convert a file's axis
        # (gauss divided by 10, tesla times 1000).
        if field_unit == "G":
            field = field / 10.0
        elif field_unit == "T":
            field = field * 1000.0
        request = _arrays_request(field, intensity, "data")
    return request


def _arrays_request(field, intensity, where):
    """The C interface's data object of two arrays, checked: 1-D, one length, finite."""
    if field.ndim != 1 or field.shape != intensity.shape:
        raise ValueError(f"{where}: field_mT and intensity must be 1-D arrays of one length, "
                         f"not of shapes {field.shape} and {intensity.shape}")
    for name, a in (("field_mT", field), ("intensity", intensity)):
        bad = np.flatnonzero(~np.isfinite(a))
        if bad.size:
            raise ValueError(f"{where}: {name}[{bad[0]}] must be finite, not {a[bad[0]]!r}")
    return {"field_mT": field.tolist(), "intensity": intensity.tolist()}
