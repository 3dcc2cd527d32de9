// What every function of the Python module shares: arrays in, exceptions
// out, the stop check, and the lock of FFTW's double-precision planner.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <mutex>
#include <string>

namespace py = pybind11;

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// ValueError with `message`, which names the argument at fault.
[[noreturn]] void RaiseValue(const std::string& message);

// OSError with the system's reason (FileNotFoundError, PermissionError, ...
// as errno says) and the path; with errno 0, an OSError of `message` whose
// filename is `path`.
[[noreturn]] void RaiseFile(int error, const std::string& message, const std::string& path);

// Raises what Python's signal handlers raise (KeyboardInterrupt on Ctrl-C).
// Call with the GIL held.
void CheckSignals();

// The same from a thread that released the GIL: false once a handler
// raised, whose exception is kept for Rethrow.
class StopCheck {
public:
    bool Tick();
    // With the GIL held: raises the exception a handler raised, if any.
    void Rethrow();

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* trace_ = nullptr;
};

// An array of real numbers as C-contiguous doubles: float64 C-contiguous
// arrays as they are, others converted once. `name` names the argument.
DoubleArray RealArray(const py::handle& object, const char* name);

// "(3, 4)"
std::string ShapeText(const py::array& array);

// A whole number given for an argument: a Python int, a numpy integer or
// any object with __index__; bool (and numpy's bool) only where `bool_too`.
// Floats, strings and the like are not whole numbers.
struct WholeNumber {
    bool whole = false;  // a whole number at all
    bool fits = false;   // ... within long long
    long long value = 0;
    std::string text;    // its digits, for messages, however large
    bool Within(long long least, long long most) const
    {
        return fits && value >= least && value <= most;
    }
};
WholeNumber WholeOf(const py::handle& value, bool bool_too);

// A flag given for `name` (True or False, or what Python takes as one);
// ValueError naming it for anything else, such as a string.
bool FlagOf(const py::handle& value, const char* name);

// --jobs as the programs take it: None for every core, else at least 1.
int JobsOf(const py::object& jobs);

// FFTW's double-precision planner (the centre estimate) is not
// thread-safe: finders are made and destroyed under this lock.
std::mutex& DoublePlannerLock();

void AddReconstruct(py::module_& m);
void AddCentres(py::module_& m);
void AddRings(py::module_& m);
void AddScan(py::module_& m);
void AddReadSinogram(py::module_& m);
