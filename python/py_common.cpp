/*
 * Helpers that every function of the module shares: argument conversions into checked C++ values,
 * and the turning of failures and signals into Python exceptions. Value errors are thrown as
 * pybind11 exceptions, while OS errors and signals go through Python's error state and
 * error_already_set. StopCheck lets a thread that released the GIL poll signals; it keeps the
 * exception until Rethrow, called with the GIL, raises it.
 */
#include "python/py_common.h"

#include <sstream>

#include "engine/batch_options.h"
#include "recon/fftwf_planner.h"

void RaiseValue(const std::string& message)
{
    throw py::value_error(message);
}

void RaiseFile(int error, const std::string& message, const std::string& path)
{
    const py::object os_error = py::module_::import("builtins").attr("OSError");
    // OSError(errno, reason, path) becomes the subclass errno stands for.
    // Without errno the message names the file itself: a filename would
    // turn it into "[Errno None] None: path".
    const py::object raised = error != 0 ? os_error(error, message, path) : os_error(message);
    // Setting the error with the instance's own type keeps the subclass that OSError(errno, ...)
    // made, such as FileNotFoundError for ENOENT, for error_already_set to raise.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
    throw py::error_already_set();
}

void CheckSignals()
{
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

bool StopCheck::Tick()
{
    // Once a handler has raised, later ticks return false without taking the GIL again.
    if (type_ != nullptr) {
        return false;
    }
    py::gil_scoped_acquire hold;
    if (PyErr_CheckSignals() == 0) {
        return true;
    }
    // PyErr_Fetch takes the exception and clears it from the thread, so it stays held here until
    // Rethrow.
    PyErr_Fetch(&type_, &value_, &trace_);
    return false;
}

void StopCheck::Rethrow()
{
    if (type_ != nullptr) {
        PyErr_Restore(type_, value_, trace_);
        // PyErr_Restore takes over the references, so the pointers are cleared; a second Rethrow
        // does nothing.
        type_ = value_ = trace_ = nullptr;
        throw py::error_already_set();
    }
}

DoubleArray RealArray(const py::handle& object, const char* name)
{
    py::array array = py::array::ensure(object);
    if (!array) {
        // The failed ensure leaves a Python error set; it is cleared so that only the ValueError
        // below is raised.
        PyErr_Clear();
        RaiseValue(std::string(name) + ": expected an array of numbers");
    }
    const char kind = array.dtype().kind();
    // Only float, signed and unsigned integer kinds are converted; bool, complex, strings and
    // objects are refused.
    if (kind != 'f' && kind != 'i' && kind != 'u') {
        RaiseValue(std::string(name) + ": expected real numbers, not an array of dtype " +
                   py::str(py::object(array.dtype())).cast<std::string>());
    }
    return DoubleArray::ensure(array);
}

std::string ShapeText(const py::array& array)
{
    std::ostringstream text;
    text << "(";
    for (py::ssize_t i = 0; i < array.ndim(); ++i) {
        text << (i > 0 ? ", " : "") << array.shape(i);
    }
    // A one-dimensional shape gets Python's trailing comma: (5,).
    text << (array.ndim() == 1 ? ",)" : ")");
    return text.str();
}

namespace {

bool IsBool(const py::handle& value)
{
    if (PyBool_Check(value.ptr())) {
        return true;
    }
    const std::string type = Py_TYPE(value.ptr())->tp_name;
    // Matching the type name catches numpy's bool scalar under both of its names without importing
    // numpy.
    return type == "numpy.bool_" || type == "numpy.bool";
}

}  // namespace

WholeNumber WholeOf(const py::handle& value, bool bool_too)
{
    WholeNumber n;
    const bool is_bool = IsBool(value);
    if (is_bool && !bool_too) {
        return n;
    }
    py::object index;
    if (is_bool) {
        // numpy's bool has no lasting __index__: its truth is the number.
        index = py::int_(PyObject_IsTrue(value.ptr()) == 1 ? 1 : 0);
    } else {
        PyObject* raw = PyNumber_Index(value.ptr());
        if (raw == nullptr) {
            // Only a TypeError means "not a whole number"; any other error propagates.
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
                throw py::error_already_set();
            }
            PyErr_Clear();
            return n;
        }
        index = py::reinterpret_steal<py::object>(raw);
    }
    n.whole = true;
    int overflow = 0;
    // Too large a value leaves `fits` false, while `text` still holds its digits, such as those of
    // 10**30.
    n.value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    n.fits = overflow == 0;
    n.text = py::str(index).cast<std::string>();
    return n;
}

bool FlagOf(const py::handle& value, const char* name)
{
    try {
        return value.cast<bool>();
    } catch (const py::cast_error&) {
        RaiseValue(std::string(name) + " takes True or False, not " +
                   py::repr(value).cast<std::string>());
    }
}

int JobsOf(const py::object& jobs)
{
    if (jobs.is_none()) {
        return DefaultJobs();
    }
    const WholeNumber n = WholeOf(jobs, false);
    if (!n.whole) {
        RaiseValue("jobs must be a whole number of threads or None, not " +
                   py::repr(jobs).cast<std::string>());
    }
    // Within is false as well for values that do not fit, so 10**30 also gets this message.
    if (!n.Within(1, 1024)) {
        RaiseValue("jobs must lie between 1 and 1024, not " + n.text);
    }
    return static_cast<int>(n.value);
}

std::mutex& DoublePlannerLock()
{
    // The one lock of every double plan, the library's own included.
    return FftwPlannerLock();
}
