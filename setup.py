"""Builds the Python module `sinotools` with the project's CMake, for the
interpreter that runs this (a virtual environment's, say), and puts the
module and its stub sinotools.pyi into the wheel.

Only the module's target is built, in setuptools' temporary folder. With
SINOTOOLS_CMAKE_BUILD_DIR set, an existing CMake build tree is used instead
(the tests install the module they built); its module must be built for
this interpreter.
"""
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(sinotools\b[^)]*\bVERSION\s+([0-9.]+)", text)
    if found is None:
        raise RuntimeError("CMakeLists.txt does not say the project's version")
    return found.group(1)


class CMakeModule(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        given = os.environ.get("SINOTOOLS_CMAKE_BUILD_DIR")
        if given:
            tree = Path(given).resolve()
        else:
            tree = Path(self.build_temp).resolve() / "cmake"
            subprocess.run(
                ["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                 "-DSINO_TESTS=OFF", "-DPython_EXECUTABLE=" + sys.executable],
                check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(tree), "--target", "sinotools", "-j", jobs],
                       check=True)
        built = tree / "python" / ("sinotools" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not built.is_file():
            raise RuntimeError(
                f"{built} was not built: the CMake build in {tree} made the module for another "
                f"Python than {sys.executable} (Python {sys.version.split()[0]}), or none "
                "(pybind11-dev missing?)")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)
        shutil.copyfile(ROOT / "python" / "sinotools.pyi", target.parent / "sinotools.pyi")


setup(
    version=project_version(),
    ext_modules=[CMakeModule("sinotools")],
    cmdclass={"build_ext": BuildWithCMake},
    zip_safe=False,
)
