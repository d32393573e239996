#pragma once
// The one interpreter the extension serves. Its state (the binding library's
// types, the module handles, the cached names and objects of every module)
// is kept once for the process and holds objects of the interpreter that
// loaded it; another interpreter of the process (a subinterpreter) would
// share them, and a destroyed one would leave them dangling. The extension
// therefore loads in the first interpreter that imports it, and refuses every
// other one with an ImportError, before any of its state is touched.
#include <Python.h>
#include <atomic>
#include <cstdint>
#include <string>

namespace vt {

// Whether the running interpreter may load the extension `name`: true for
// the first interpreter that asks (and for it again), else false with an
// ImportError set that says why.
inline bool claim_interpreter(const char *name) noexcept {
    static std::atomic<std::int64_t> owner{-1};
    const std::int64_t here = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (here < 0) return false;  // the error is set
    std::int64_t expected = -1;
    if (owner.compare_exchange_strong(expected, here) || expected == here) return true;
    const std::string text = std::string(name) +
                             " cannot be loaded in more than one interpreter of a process: it was loaded by "
                             "interpreter " +
                             std::to_string(expected) + " and this is interpreter " + std::to_string(here) +
                             ". It does not support subinterpreters; import it in one interpreter only.";
    PyErr_SetString(PyExc_ImportError, text.c_str());
    return false;
}

}  // namespace vt
