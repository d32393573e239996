// Structure names and the element record that every stage passes on.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::model::structure {
inline constexpr const char *PAGE = "page";
inline constexpr const char *HEADER = "header";
inline constexpr const char *TITLE = "title";
inline constexpr const char *HEADING[] = {"heading",   "heading 1", "heading 2", "heading 3",
                                          "heading 4", "heading 5", "heading 6"};
inline constexpr int MAX_HEADING_LEVEL = 6;
inline constexpr const char *PARAGRAPH = "paragraph";
inline constexpr const char *FOOTER = "footer";
inline constexpr const char *FOOTNOTE = "footnote";
inline constexpr const char *TABLE = "table";
inline constexpr const char *IMAGE = "image";
inline constexpr const char *AUDIO = "audio";
inline constexpr const char *VIDEO = "video";
inline constexpr const char *UNCATEGORIZED_TEXT = "uncategorized";
inline constexpr const char *STRUCTURE_METADATA_KEY = "structure";
}  // namespace vt::model::structure

namespace vt::model {

// Pauses the cyclic garbage collector while a list of records is built or
// dumped: the records make no cycles, and the collections their allocations
// would set off only rescan the records still being built. The previous state
// comes back when the scope ends, also on an error.
class CollectorPause {
  public:
    CollectorPause() : was_enabled_(PyGC_Disable()) {}
    ~CollectorPause() {
        if (was_enabled_ > 0) PyGC_Enable();
    }
    CollectorPause(const CollectorPause &) = delete;
    CollectorPause &operator=(const CollectorPause &) = delete;

  private:
    int was_enabled_;
};

// The `Element` class (imports its module on first use).
nb::object element_class();

// `cls(text=..., structure=..., metadata=...)` for an element class: a
// module builds its records from the `Element` it holds (read at call time),
// so a host's patch of that name takes effect.
nb::object build_element(nb::handle cls, nb::handle text, nb::handle structure, nb::handle metadata);

// `{"text": text, "structure": structure, "metadata": metadata}`: the mapping
// an element dumps to in `to_list_dict`, for code that writes it itself.
nb::dict element_mapping(nb::handle text, nb::handle structure, nb::handle metadata);

// `cls(**fields)` (`fields` a dict). For the built `Element` and
// `ElementMetadata` classes, while their construction is still pydantic's own
// (the class's `__new__`, `__init__` and its metaclass's call) and the keys
// are str, the model's validator fills a new instance directly, as
// pydantic's `__init__` would; anything else is called.
nb::object construct_record(nb::handle cls, nb::handle fields);

// Whether an element built of these classes from a metadata mapping,
// `element_cls(text=t, structure=s, metadata=metadata_cls(**fields))`, gives
// `{"text": t, "structure": s, "metadata": fields}` in `to_list_dict` (equal
// values, keys in that order) for exact str text, structure and declared
// fields and extra values of exact built-in types (str, int, float, None,
// lists and tuples of these): while both are the built classes, constructed as
// pydantic constructs them, and the element module's records are the built
// ones with pydantic's own `model_dump`. A caller may then write the mapping
// itself instead of building the records and dumping them.
bool records_dump_as_given(nb::handle element_cls, nb::handle metadata_cls);

// `metadata.model_dump()`. For an `ElementMetadata` of the built class whose
// `model_dump` is pydantic's own and whose declared fields hold str (so that
// the dump has nothing to warn about), the model's serializer is called
// directly, as `model_dump` calls it.
nb::object dump_metadata(nb::handle metadata);

// Whether `cls` (an element class as a module holds it) is the built
// `Element`, the element module's `ElementMetadata` the built one, both made
// and dumped by pydantic's own construction and `model_dump`, and
// `to_list_dict` the built conversion: code that writes element mappings
// itself (what the records would dump to) may stand in for them only then.
bool records_are_built(nb::handle cls);

// The static conversions of `Element`, for C++ callers.
nb::list to_list_dict(nb::handle elements);

// Whether `convert` is `Element.to_list_dict` as built while the record
// classes are too: an element of the built class, whose metadata record is of
// the built class, holds str text and structure, str declared fields and
// extra values of lists, dictionaries and atoms, then dumps to the mapping
// {"text", "structure", "metadata": {declared fields, extra keys in order}}
// with new lists and dictionaries for its values, so a caller may make that
// mapping itself.
bool is_own_to_list_dict(nb::handle convert);
nb::object from_dict(nb::handle mapping);
nb::list from_list_dict(nb::handle mappings);

// Whether `element.structure` is a str reading "uncategorized" (a parser has
// yet to give the element its structure).
bool is_uncategorized(nb::handle element);

// The elements whose `text` is not blank (`text.strip()` is not empty), in order.
nb::list without_blank_texts(nb::handle elements);

}  // namespace vt::model
