"""Fixtures of the module's tests: the programs' directory, scans written by
makescan, and a way to run the programs in them.

Run by ctest (python_sinotools) with PYTHONPATH naming the built module and
SINO_BIN the programs:
    PYTHONPATH=build/python SINO_BIN=build/bin /usr/bin/python3 -m pytest tests/python
"""
import os
import shutil
import subprocess

import pytest

BIN = os.path.abspath(os.environ.get("SINO_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin")))


def run(directory, program, *args, check=True):
    """Runs a program of the build in `directory`; returns the completed process."""
    result = subprocess.run([os.path.join(BIN, program)] + [str(a) for a in args], cwd=directory,
                            capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{program} {' '.join(map(str, args))} ended with "
                             f"{result.returncode}:\n{result.stdout}{result.stderr}")
    return result


def make_scan(directory, *options):
    os.makedirs(directory, exist_ok=True)
    run(directory, "makescan", ".", *options)
    return str(directory)


def has_option(program, command, option):
    """Whether the build's program takes `option` (a newer one may not be merged yet)."""
    args = [command, "--help"] if command else ["--help"]
    result = run(".", program, *args, check=False)
    return option in result.stdout + result.stderr


@pytest.fixture(scope="session")
def small_scan(tmp_path_factory):
    """48 pixels, 6 rows, 40 shots, the axis off the row centre by 2.5 px."""
    return make_scan(tmp_path_factory.mktemp("small"), "--width", 48, "--rows", 6, "--shots", 40,
                     "--i0-every", 9, "--axis-offset", 2.5, "--seed", 11)


@pytest.fixture(scope="session")
def medium_scan(tmp_path_factory):
    """128 pixels, 4 rows, 120 shots: enough for the centre estimate and slices."""
    return make_scan(tmp_path_factory.mktemp("medium"), "--width", 128, "--rows", 4, "--shots", 120,
                     "--i0-every", 20, "--axis-offset", 3.5, "--seed", 4)


@pytest.fixture
def copy_of(tmp_path):
    """A fresh copy of a scan, for programs that write into it."""
    def copy(scan):
        target = tmp_path / os.path.basename(scan)
        shutil.copytree(scan, target)
        return str(target)
    return copy
