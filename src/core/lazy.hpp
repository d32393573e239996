// Values made on first use and kept for the process, when the first uses may
// come from many threads at once.
//
// A C++ function-local static whose initialiser runs Python (an import, an
// attribute read, a call) deadlocks when two threads reach it together: the
// first holds the static's guard while Python lets other threads run (an
// import waits for a lock, running bytecode hands the GIL on), the second
// waits for the guard holding the GIL, and the first never gets the GIL back.
// These holders have no guard: they are constant-initialised (declare them
// `constinit`), the value is made under the GIL by the first callers that
// find none, and the first one made is published and handed to every caller;
// a caller whose value lost the race drops its own. Nobody waits for anybody,
// so no wait can close a cycle with the import locks (a thread that holds a
// module's import lock and waits for a value whose maker imports that module),
// which Python's deadlock detection could not see. Work that fails (raises)
// publishes nothing: the next use tries again, as a static whose initialiser
// throws does. Work that reaches its own holder again (a module it imports
// calls back into it) makes the value there and publishes it.
//
// So the work may run more than once when the first uses race, and must have
// no effect beyond its value: an import, a lookup, a compilation, a fresh
// object nobody else has seen. Published values live to the end of the
// process (never destroyed after the interpreter). Reading a published value
// needs no GIL.
//
//     nb::handle frame_class() {
//         static constinit const vt::LazyImport cls{"pandas", "DataFrame"};
//         return cls;                                       // or cls.get()
//     }
//
//     static constinit const vt::LazyObject expr;
//     expr.get([&] { return node.attr(css2xpath)("body"); });
//
//     const Patterns &patterns() {
//         static constinit const vt::LazyValue<Patterns> p;
//         return p.get([] { return Patterns(); });
//     }
#pragma once
#include <atomic>
#include <memory>
#include <utility>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

// A Python object made on first use by `make` (returning an nb::object); a
// strong reference is kept for the process.
class LazyObject {
  public:
    constexpr LazyObject() = default;
    LazyObject(const LazyObject &) = delete;
    LazyObject &operator=(const LazyObject &) = delete;

    template <class Make>
    nb::handle get(Make &&make) const {
        if (PyObject *value = value_.load(std::memory_order_acquire)) [[likely]]
            return value;
        return publish(std::forward<Make>(make)());
    }

    // The published object, or an invalid handle before the first use.
    nb::handle peek() const { return value_.load(std::memory_order_acquire); }

  private:
    nb::handle publish(nb::object made) const;
    mutable std::atomic<PyObject *> value_{nullptr};
};

// An outside name (`module.name`, or the module itself without a name)
// imported on first use and kept for the process: for identity checks
// against a library's class or function as it stood then. A name hosts may
// patch is read through the module at call time instead.
class LazyImport {
  public:
    constexpr explicit LazyImport(const char *module, const char *name = nullptr) : module_(module), name_(name) {}
    LazyImport(const LazyImport &) = delete;
    LazyImport &operator=(const LazyImport &) = delete;

    nb::handle get() const;
    PyObject *ptr() const { return get().ptr(); }
    operator nb::handle() const { return get(); }
    template <class Name>
    nb::object attr(Name &&name) const {
        return get().attr(std::forward<Name>(name));
    }

  private:
    const char *module_, *name_;
    LazyObject value_;
};

// A C++ value made on first use from what `make` returns; kept for the process.
template <class T>
class LazyValue {
  public:
    constexpr LazyValue() = default;
    LazyValue(const LazyValue &) = delete;
    LazyValue &operator=(const LazyValue &) = delete;

    template <class Make>
    const T &get(Make &&make) const {
        if (const T *value = value_.load(std::memory_order_acquire)) [[likely]]
            return *value;
        auto made = std::make_unique<const T>(std::forward<Make>(make)());
        const T *expected = nullptr;
        if (value_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
        return *expected;  // another caller's value was published first; ours goes
    }

  private:
    mutable std::atomic<const T *> value_{nullptr};
};

}  // namespace vt
