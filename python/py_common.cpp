#include "py_common.h"

#include <sstream>

#include "batch_options.h"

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
    if (type_ != nullptr) {
        return false;
    }
    py::gil_scoped_acquire hold;
    if (PyErr_CheckSignals() == 0) {
        return true;
    }
    PyErr_Fetch(&type_, &value_, &trace_);
    return false;
}

void StopCheck::Rethrow()
{
    if (type_ != nullptr) {
        PyErr_Restore(type_, value_, trace_);
        type_ = value_ = trace_ = nullptr;
        throw py::error_already_set();
    }
}

DoubleArray RealArray(const py::handle& object, const char* name)
{
    py::array array = py::array::ensure(object);
    if (!array) {
        PyErr_Clear();
        RaiseValue(std::string(name) + ": expected an array of numbers");
    }
    const char kind = array.dtype().kind();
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
    text << (array.ndim() == 1 ? ",)" : ")");
    return text.str();
}

int JobsOf(const py::object& jobs)
{
    if (jobs.is_none()) {
        return DefaultJobs();
    }
    if (!py::isinstance<py::int_>(jobs) || py::isinstance<py::bool_>(jobs)) {
        RaiseValue("jobs must be a whole number of threads or None, not " +
                   py::repr(jobs).cast<std::string>());
    }
    const long long n = jobs.cast<long long>();
    if (n < 1 || n > 1024) {
        RaiseValue("jobs must lie between 1 and 1024, not " + std::to_string(n));
    }
    return static_cast<int>(n);
}

std::mutex& DoublePlannerLock()
{
    static std::mutex lock;
    return lock;
}
