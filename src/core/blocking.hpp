// Blocking calls (network reads, waits) made from C++ in a thread that the
// interpreter may end while it exits.
//
// Python 3.11 ends a daemon thread that wants the GIL back after finalization
// began with pthread_exit, which unwinds the thread's stack. Unwinding a C++
// frame runs its destructors: reference drops without a thread state, which
// crash the process (SIGSEGV), or a destructor that itself ends the thread
// (std::terminate, SIGABRT). The helpers below make such a call in a frame
// that stops that unwinding and parks the thread for good instead, as later
// Python versions do; the process then exits normally. Everything else about
// the call is unchanged: a Python error raises nb::python_error.
//
// Use them where a thread spends its waiting time: a request, the next chunk
// of a body, a retry loop that sleeps, and any work done without the GIL.
#pragma once
#include <Python.h>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

namespace detail {
PyObject *call_parking_on_exit(PyObject *callable, PyObject *args, PyObject *kwargs);
PyObject *next_parking_on_exit(PyObject *iterator);
void restore_parking_on_exit(PyThreadState *state);
}  // namespace detail

// Called in a catch-all handler whose exception is not a C++ one (the
// exception pointer is null): when that exception is the interpreter ending
// the thread, parks the thread for good, as the helpers below do; else
// returns. The catch-alls of the binding library's calls would otherwise end
// the handler without throwing the unwinding on (std::terminate) or throw a
// null exception pointer (SIGSEGV).
void park_if_thread_ended();

// `callable(*args, **kwargs)`; `kwargs` may be null.
inline nb::object call_blocking(nb::handle callable, nb::handle args, nb::handle kwargs = nb::handle()) {
    PyObject *result = detail::call_parking_on_exit(callable.ptr(), args.ptr(), kwargs.ptr());
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

// The next item of `iterator`, or an invalid object at its end.
inline nb::object next_blocking(nb::handle iterator) {
    PyObject *item = detail::next_parking_on_exit(iterator.ptr());
    if (!item && PyErr_Occurred()) throw nb::python_error();
    return nb::steal(item);
}

// Runs `fn` (which must not touch Python objects) with the GIL released.
template <class F>
auto without_gil(F &&fn) -> decltype(fn()) {
    PyThreadState *state = PyEval_SaveThread();
    struct Restore {
        PyThreadState *state;
        ~Restore() { detail::restore_parking_on_exit(state); }
    } restore{state};
    return fn();
}

}  // namespace vt
