"""`pip install .` from the project's root: the Python package of python/,
built as python/setup.py builds it (python/build_support.py)."""

import os
import sys

from setuptools import setup

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "python"))
from build_support import BinaryDistribution, BuildWithLibraries  # noqa: E402

setup(cmdclass={"build_py": BuildWithLibraries}, distclass=BinaryDistribution)
