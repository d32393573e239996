// `DictionaryUtils`: small in-place operations on the mappings of the nested
// tag tree.
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::html::nested {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.html.nested.dictionary_utils";

namespace names {
const Name append{"append"}, pop{"pop"};
}  // namespace names

// A None value leaves the mapping as it was, including any entry already under the key: {"a": 1}
// with "a" and None stays {"a": 1}. Other falsy values, such as 0 or "", are stored.
nb::object add_or_skip_value(nb::handle dictionary, nb::handle key, nb::handle value) {
    if (!value.is_none()) dictionary[key] = value;
    return nb::borrow(dictionary);
}

nb::object append_value(nb::handle dictionary, nb::handle key, nb::handle value) {
    // The membership test comes first so that a missing key is never subscripted. With key "k" and
    // value 1, both {} and {"k": None} become {"k": [1]}; a further 2 gives {"k": [1, 2]}. A None
    // value is appended like any other.
    if (!contains(dictionary, key) || nb::object(dictionary[key]).is_none()) {
        nb::list values;
        values.append(value);
        dictionary[key] = values;
    } else {
        // The stored object grows in place, so other holders of it see the new item too.
        nb::object(dictionary[key]).attr(names::append)(value);
    }
    return nb::borrow(dictionary);
}

nb::object put_key_to_bottom(nb::handle dictionary, nb::handle key) {
    if (contains(dictionary, key)) {
        // Assigning to a key that a dict already holds keeps its position, so the entry must be
        // removed first: {"a": 1, "b": 2} with "a" becomes {"b": 2, "a": 1}. A missing key changes
        // nothing.
        nb::object value = dictionary.attr(names::pop)(key);
        dictionary[key] = value;
    }
    return nb::borrow(dictionary);
}

void init(nb::module_ &m) {
    // The `nb::sig` texts only set the displayed signatures; the handle parameters do not enforce
    // `dict`.
    vt::ClassBuilder(m, "DictionaryUtils")
        .doc("In-place operations on a mapping; each returns the same mapping.")
        .def_static("add_or_skip_value", &add_or_skip_value, nb::arg("dictionary"), nb::arg("key").none(),
                    nb::arg("value").none(),
                    nb::sig("def add_or_skip_value(dictionary: dict, key: typing.Hashable, value: typing.Any) -> dict"),
                    "Sets the key unless the value is None.")
        .def_static("append_value", &append_value, nb::arg("dictionary"), nb::arg("key").none(),
                    nb::arg("value").none(),
                    nb::sig("def append_value(dictionary: dict, key: typing.Hashable, value: typing.Any) -> dict"),
                    "Appends the value to the list under the key, starting the list when missing or None.")
        .def_static("put_key_to_bottom", &put_key_to_bottom, nb::arg("dictionary"), nb::arg("key").none(),
                    nb::sig("def put_key_to_bottom(dictionary: dict, key: typing.Hashable) -> dict"),
                    "Moves the key, with its value, to the end.")
        .build();
}

}  // namespace
}  // namespace vt::loader::html::nested

VT_MODULE(vt::loader::html::nested::kModule, vt::loader::html::nested::init);
