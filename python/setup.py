"""Builds the spinpair package with the shared libraries inside it (build_support.py)."""

import os
import sys

from setuptools import setup

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from build_support import BinaryDistribution, BuildWithLibraries  # noqa: E402

setup(cmdclass={"build_py": BuildWithLibraries}, distclass=BinaryDistribution)
