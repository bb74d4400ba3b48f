"""How the spinpair package is built with the shared libraries inside it
(python/setup.py, and setup.py at the project's root, which builds the
same package from there).

The libraries are looked for, in this order: the folder SPINPAIR_LIBDIR
names; the build tree of this checkout (build/default/lib, then any
build/*/lib that holds them); the folders of an install (/usr/local/lib,
/usr/lib and their multiarch folders).  They are copied into
spinpair/lib, and spinpair/_installed.py points the binding there.  Without
them the build stops and says how to make them.
"""

import glob
import os
import shutil
import sys

from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The loader's names: the three libraries by their sonames, the C interface
# (which finds them beside itself, RPATH $ORIGIN) by its file name.
LIBRARIES = ("libtransamp.so.1", "libcouplemat.so.1", "libfieldmat.so.1", "libpairspec_capi.so")


def _holds_all(folder):
    return all(os.path.isfile(os.path.join(folder, name)) for name in LIBRARIES)


def library_folder():
    env = os.environ.get("SPINPAIR_LIBDIR")
    if env:
        if not _holds_all(env):
            missing = [n for n in LIBRARIES if not os.path.isfile(os.path.join(env, n))]
            sys.exit(f"spinpair: SPINPAIR_LIBDIR={env} lacks {', '.join(missing)}; it must name the folder of the "
                     "built libraries (build/default/lib after cmake --preset default && cmake --build --preset "
                     "default; libpairspec_capi.so comes with the host, SPINPAIR_BUILD_HOST)")
        return env
    candidates = [os.path.join(ROOT, "build", "default", "lib")] + sorted(glob.glob(os.path.join(ROOT, "build", "*", "lib")))
    for prefix in ("/usr/local/lib", "/usr/lib"):
        candidates += [prefix] + sorted(glob.glob(os.path.join(prefix, "*-linux-gnu")))
    for folder in candidates:
        if _holds_all(folder):
            return folder
    sys.exit("spinpair: the shared libraries (" + ", ".join(LIBRARIES) + ") were not found.  Build them first:\n"
             "    cmake --preset default && cmake --build --preset default -j4\n"
             "(the host's packages, scripts/install-deps base host, bring libpairspec_capi.so), then\n"
             "    pip install ./python\n"
             "or name the folder of built or installed libraries: SPINPAIR_LIBDIR=/path/to/lib pip install ./python")


class BuildWithLibraries(build_py):
    def run(self):
        super().run()
        folder = library_folder()
        target = os.path.join(self.build_lib, "spinpair", "lib")
        os.makedirs(target, exist_ok=True)
        for name in LIBRARIES:
            shutil.copyfile(os.path.realpath(os.path.join(folder, name)), os.path.join(target, name))
            os.chmod(os.path.join(target, name), 0o755)
        with open(os.path.join(self.build_lib, "spinpair", "_installed.py"), "w") as f:
            f.write("# Written by pip install (python/build_support.py): the libraries copied from\n"
                    f"# {folder}\n"
                    "import os\n\nLIBDIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'lib')\n")
        print(f"spinpair: the libraries from {folder}", file=sys.stderr)


class BinaryDistribution(Distribution):
    """The package holds shared libraries of one platform."""

    def has_ext_modules(self):
        return True
