// Metadata records: the open pydantic models whose keys are declared fields
// or extra keys (`__pydantic_extra__`), and any other object whose keys are
// attributes. Reads never raise for an absent key.
//
//     nb::object value = vt::record::get(metadata, names::page_number);
//     if (!vt::record::present(value)) ...        // absent, or held as None
//     vt::record::set(metadata, names::page_number, nb::int_(3));
//     nb::object copy = vt::record::deep_copy(metadata);
#pragma once
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/registry.hpp"
#include "core/step.hpp"

namespace nb = nanobind;

namespace vt::record {

// Read access to the keys of one record, for several reads in a row.
// `get(key)` gives the value under `key` (an interned str), or an invalid
// object when the record does not hold it (the test `hasattr` makes); a key
// held as None gives None. Extra keys and declared fields of a pydantic model
// are read directly; names its class defines, private names and other objects
// go through attribute lookup.
class View {
  public:
    explicit View(nb::handle record);
    nb::object get(nb::handle key) const;
    nb::object get_or(nb::handle key, nb::handle fallback) const;

  private:
    nb::object record_;
    nb::object fields_;  // the instance dictionary, when the record is a pydantic model
    nb::object extra_;   // its extra keys (a dict), when it keeps them
    bool model_ = false;
};

// `View(record).get(key)`.
nb::object get(nb::handle record, nb::handle key);

// The value under `key`, or `fallback` when absent.
nb::object get_or(nb::handle record, nb::handle key, nb::handle fallback);

// Whether a read gave a value that is not None.
inline bool present(const nb::object &value) { return value.is_valid() && !value.is_none(); }

// `setattr(record, key, value)`: the record's own assignment. For a plain
// open model (extra keys allowed, no validation on assignment, not frozen,
// pydantic's own `__setattr__`) and a plain extra key (not a declared field,
// class variable, class attribute or private name) that is: store the value
// among the extra keys and mark the key as set, done here directly.
void set(nb::handle record, nb::handle key, nb::handle value);

// `set(record, key, value)` for each pair in turn; the record's class and its
// extra keys are read once for the run of plain extra keys.
void set_all(nb::handle record, const std::vector<std::pair<nb::handle, nb::object>> &items);

// `record.model_copy(deep=True)` for a pydantic model; done here directly for
// a plain open model without private attributes whose fields hold text or
// None and whose extra keys hold lists, dictionaries and atoms only.
nb::object deep_copy(nb::handle record);

// A new record of the class of `record` holding its declared fields (shared),
// `extra` (a dict, taken as it is) as its extra keys and `fields_set` (a set,
// taken as it is) as its set fields: the record a copy of `record` would be
// once its extra keys were replaced. Only for a plain open model without
// private attributes whose fields hold text or None (as `deep_copy` copies
// directly); nothing for any other record.
std::optional<nb::object> with_extra(nb::handle record, nb::handle extra, nb::handle fields_set);

// A new instance of the pydantic model class `cls`, not validated: `fields`
// (a dict) as its instance dictionary, `extra` (a dict, or None) as its extra
// keys, `fields_set` (a set) as its set fields and no private attributes, all
// taken as they are. For a model without private attributes, validators or
// post-init hook, the record its validator makes of those values.
nb::object new_record(nb::handle cls, nb::handle fields, nb::handle extra, nb::handle fields_set);

// Whether a value is an atom of the kind `DeepCopier` shares: None, or an
// exact str, int, float, bool or bytes.
bool is_atom(nb::handle value);

// Whether a value is an atom or an exact list of atoms (a value whose deep
// copy, and whose dump, is itself or a new list of the same items).
bool is_flat(nb::handle value);

// `copy.deepcopy(value)`: a flat value is copied here (the atom itself, a new
// list of the same atoms), anything else by a `DeepCopier` of `deepcopy`.
nb::object copy_value(nb::handle value, nb::handle deepcopy);

// `copy.deepcopy(value)` for the values records hold: lists and dictionaries
// (exact types, aliasing and cycles kept through a memo as deepcopy keeps
// them) of strings, numbers, booleans, None and bytes, which are shared as
// deepcopy shares them. Any other value, at any depth, is copied by the
// `deepcopy` callable given (the standard library's).
class DeepCopier {
  public:
    explicit DeepCopier(nb::handle deepcopy) : deepcopy_(deepcopy) {}

    nb::object operator()(nb::handle value);

    // The copy, or nothing when the value holds something else than lists,
    // dictionaries and atoms.
    std::optional<nb::object> try_copy(nb::handle value);

  private:
    struct Unsupported {};
    nb::object copy(PyObject *v);

    nb::handle deepcopy_;
    std::unordered_map<PyObject *, nb::object> memo_;
};

// A plain record class (a dataclass) that a module holds under `name` and
// whose records its C++ code builds: in place (a new instance, its fields set
// in order as the generated `__init__` sets them) while the class, its
// `__init__` and its `__setattr__` are the module's own and every declared
// field is given, in declared order; by a call of the class with the fields
// as keywords otherwise.
//
//     const vt::record::Builder clause_data{this_module, "ClauseData"};   // namespace scope
//     clause_data.remember(m);                                            // in init, after the bind
//     nb::object c = clause_data.make({{names::clause_number, n}, {names::text, t}});
//     // A run of records: the class and the check read once.
//     const vt::record::Builder::Run run = clause_data.run();
//     run.make({...});
class Builder {
  public:
    using Fields = std::initializer_list<std::pair<nb::handle, nb::handle>>;
    using FieldList = std::vector<std::pair<nb::handle, nb::object>>;  // as `set_all` takes them

    Builder(const ModuleHandle &module, const char *name);
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;

    // Records the class, its `__init__`, its `__setattr__` and its declared
    // field names as `module` holds them at the end of its initialiser.
    void remember(nb::handle module) const;

    // Whether the class, its `__init__` and its `__setattr__` are the module's own.
    bool is_own() const;

    // The class as the module holds it now.
    nb::object get() const { return cls_.get(); }

    // The class and the answer of `is_own`, read once for several records.
    class Run {
      public:
        nb::object make(Fields fields) const { return build(fields); }
        nb::object make(const FieldList &fields) const { return build(fields); }
        bool own() const { return own_; }
        // Whether `make(fields)` builds the record in place.
        bool in_place(const FieldList &fields) const;
        // `cls(**fields)` for leading fields of the declared ones, in declared
        // order: built in place, with the fields after them given their
        // defaults, while the class is the module's own and each of them has a
        // default value (not a factory).
        nb::object make_leading(FieldList fields) const;
        nb::handle cls() const { return cls_; }

      private:
        friend class Builder;
        Run(const Builder &builder) : builder_(builder), cls_(builder.get()), own_(builder.is_own()) {}
        template <class List>
        nb::object build(const List &fields) const;
        const Builder &builder_;
        nb::object cls_;
        bool own_;
    };
    Run run() const { return Run(*this); }

    // `cls(**fields)`, built in place when it can be.
    nb::object make(Fields fields) const { return run().make(fields); }
    nb::object make(const FieldList &fields) const { return run().make(fields); }

  private:
    template <class List>
    bool declared_order(const List &fields) const;

    ModuleStep cls_, init_, setattr_;
    mutable std::vector<nb::object> names_;     // the declared fields, in order
    mutable std::vector<nb::object> defaults_;  // their default values (invalid: none, or a factory)
};

// What pydantic's python-mode dump (`model_dump()`) gives for a value that an
// open model holds, for plain values: strings, numbers, booleans, None, bytes
// and enumeration members as they are, exact lists, tuples and dictionaries
// with str keys as new containers of their items' dumps (shared items copied
// once per place, as the dump copies them). Nothing for any other value, at
// any depth, or for nesting deeper than the interpreter's recursion limit
// allows.
std::optional<nb::object> dump_plain(nb::handle value);

}  // namespace vt::record
