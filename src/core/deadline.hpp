// A bound on the whole of a network exchange made from C++ (a request, its
// redirects and the reading of its answer). A client's time-out bounds each
// wait for data, so a peer that sends one byte at a time never lets it
// expire; a Deadline bounds them all together. While it lives, every socket
// that the calling thread connects is watched; when the time is up each
// watched connection is shut down, so a read blocked on it returns at once
// and the client fails as for a dropped connection, and a name look-up or a
// connection begun later fails with TimeoutError. The caller tells its own
// clear error from the client's by `passed()`:
//
//     vt::Deadline bound(seconds);
//     try {
//         response = vt::call_blocking(get, args, options);
//         ...
//     } catch (nb::python_error &e) {
//         if (bound.passed()) vt::raise(PyExc_TimeoutError, "... did not finish within ...");
//         throw;
//     }
//
// A connection made before the Deadline (a pooled one) is watched with
// `watch`. The watch runs on a thread of its own that touches no Python
// object, so it is safe at any time, the interpreter's exit included. A
// Deadline belongs to the thread that made it and is ended by it, innermost
// first.
#pragma once
#include <memory>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

class Deadline {
  public:
    struct State;

    // `seconds` greater than 0 and finite; any other value gives no bound
    // (the Deadline then watches nothing and never passes).
    explicit Deadline(double seconds);
    ~Deadline();
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    bool bounded() const { return state_ != nullptr; }
    bool passed() const;
    // The seconds left, 0 once passed; infinity without a bound.
    double remaining() const;

    // Watches the connection of `socket` (an object with `fileno()`, such as a
    // socket or a TLS socket) as if it had been connected under this
    // Deadline; shuts it at once when the time is already up. An object
    // without a usable descriptor is ignored.
    void watch(nb::handle socket);

  private:
    std::unique_ptr<State> state_;
};

}  // namespace vt
