// Interned attribute and key names. A module declares the names it reads or
// writes once, at namespace scope, and passes them wherever a name goes:
//
//     namespace names {
//     const vt::Name text{"text"}, metadata{"metadata"};
//     }
//     element.attr(names::text);  vt::get_item(mapping, names::metadata);
//
// The str is interned on first use and kept for the life of the process.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt {

class Name {
  public:
    constexpr explicit Name(const char *text) : text_(text) {}
    Name(const Name &) = delete;
    Name &operator=(const Name &) = delete;

    // The interned str (a borrowed reference that stays valid).
    PyObject *ptr() const {
        if (!interned_) intern_now();
        return interned_;
    }
    nb::handle handle() const { return nb::handle(ptr()); }
    operator nb::handle() const { return handle(); }
    const char *c_str() const { return text_; }

  private:
    void intern_now() const;
    const char *text_;
    mutable PyObject *interned_ = nullptr;
};

}  // namespace vt
