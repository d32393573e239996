#include "core/blocking.hpp"

#include <cxxabi.h>
#include <unistd.h>

namespace vt::detail {

// The thread is being ended by the interpreter: it stays here until the
// process exits, holding nothing.
[[noreturn]] void park() {
    for (;;) pause();
}

// Each try block holds a single C call and no object with a destructor, so
// nothing of ours runs before the handler.
PyObject *call_parking_on_exit(PyObject *callable, PyObject *args, PyObject *kwargs) {
    try {
        return PyObject_Call(callable, args, kwargs);
    } catch (abi::__forced_unwind &) {
        park();
    }
}

PyObject *next_parking_on_exit(PyObject *iterator) {
    try {
        return PyIter_Next(iterator);
    } catch (abi::__forced_unwind &) {
        park();
    }
}

void restore_parking_on_exit(PyThreadState *state) {
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind &) {
        park();
    }
}

}  // namespace vt::detail

namespace vt {

void park_if_thread_ended() {
    try {
        throw;
    } catch (abi::__forced_unwind &) {
        detail::park();
    } catch (...) {}
}

}  // namespace vt
