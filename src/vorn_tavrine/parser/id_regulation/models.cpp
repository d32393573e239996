// What is known about one regulation as a whole: the record
// `RODevizizozaVizezoMetadata`, the legislation-type codes `LegislationType`
// and the placeholder number. The record is rebuilt from the document keys
// that the regulation parser stamps into every element, porting metadata
// written under the retired scheme on every read (never rewriting it).
#include "vorn_tavrine/parser/id_regulation/models.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/utils/id_regulation_legacy_metadata.hpp"

namespace vt::parser::id_regulation {
namespace {

constexpr const char *kModule = "vorn_tavrine.parser.id_regulation.models";
// The functions below reach each other, the enum and `date` through this handle, by Python name,
// instead of calling the C++ functions directly. Whatever the module holds under that name is what
// runs, so `init` must have bound the names first.
const ModuleHandle this_module{kModule};

namespace names {
// Each string has to match the name bound in `init` letter for letter; a mismatch shows up only
// when the lookup runs, not at build time.
const Name legislation_type{"LegislationType"}, metadata{"RODevizizozaVizezoMetadata"},
    port_type{"port_legacy_legislation_type"}, port_id{"port_legacy_regulation_id"},
    port_ids{"_port_legacy_regulation_ids"}, parse_date{"_parse_iso_date"}, date{"date"},
    fromisoformat{"fromisoformat"};
}  // namespace names

constexpr const char *kUnknownNumber = "UNKNOWN";
// Pairs of retired code and ministry. Type porting, identifier porting and the two Python tables
// made in `init` all read this array, so a new row reaches all of them; the array size has to grow
// with it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kLegacyMinistries = {{
    {"PMK", "KEUANGAN"},
    {"Permenaker", "KETENAGAKERJAAN"},
}};
constexpr std::string_view kPermen = "Permen";

// A match replaces both halves of the pair: ("PMK", None) becomes (PERMEN, "KEUANGAN"), and any
// sub-type passed in is dropped because the retired code itself names the ministry. Any other type
// comes back with its sub-type untouched.
nb::tuple port_legacy_legislation_type(nb::handle legislation_type, nb::handle sub_type) {
    for (const auto &[code, ministry] : kLegacyMinistries)
        if (str_equals(legislation_type, code))
            return nb::make_tuple(this_module.attr(names::legislation_type).attr("PERMEN"), str(ministry));
    return nb::make_tuple(legislation_type, sub_type);
}

// Swaps the leading code and keeps the rest: "PMK 12/2020" becomes "Permen KEUANGAN 12/2020".
// Porting twice is harmless, since the result begins with "Permen " and matches neither retired
// prefix.
nb::object port_legacy_regulation_id(nb::handle regulation_id) {
    if (!truthy(regulation_id) || !PyUnicode_Check(regulation_id.ptr())) return nb::borrow(regulation_id);
    std::string id = to_utf8(regulation_id);
    for (const auto &[code, ministry] : kLegacyMinistries) {
        // The trailing space makes the code match as a whole word, so an identifier that merely
        // begins with the same letters is left alone, as is a bare code with nothing after it.
        std::string legacy = cat(code, " ");
        // Searching backwards from position 0 can match only at the very start; a code further
        // inside the identifier does not count.
        if (id.rfind(legacy, 0) == 0)
            return str(cat(kPermen, " ", ministry, " ", std::string_view(id).substr(legacy.size())));
    }
    return nb::borrow(regulation_id);
}

// Builds a new list each time, so the caller never shares one with the metadata. None and an empty
// list both give an empty list; order and duplicates are kept.
nb::list port_legacy_regulation_ids(nb::handle ids) {
    nb::list out;
    if (!truthy(ids)) return out;
    nb::object port = this_module.attr(names::port_id);
    for (nb::handle item : ids) {
        nb::object ported = port(item);
        // An item that ports to something empty is kept as it was, so the result has as many
        // entries as the input.
        out.append(truthy(ported) ? ported : nb::borrow(item));
    }
    return out;
}

// Turns a stored value into a date, or None when it cannot be read. Existing dates pass through as
// the same object; everything else is reduced to text and given to `fromisoformat`, which accepts
// only strings.
nb::object parse_iso_date(nb::handle value) {
    if (value.is_none()) return nb::none();
    nb::object date_cls = this_module.attr(names::date);
    if (is_instance(value, date_cls)) return nb::borrow(value);
    nb::object text;
    if (PyBytes_Check(value.ptr())) {
        // Bytes that are not UTF-8 are as unreadable as any other bad date.
        PyObject *decoded =
            PyUnicode_DecodeUTF8(PyBytes_AS_STRING(value.ptr()), PyBytes_GET_SIZE(value.ptr()), "strict");
        if (!decoded) {
            // The failed decode has left a Python error set. It must be cleared before returning a
            // normal value, or the interpreter would report a result returned with an error
            // pending.
            PyErr_Clear();
            return nb::none();
        }
        // The decoder hands over a new reference, so it is stolen here; the string case below
        // holds the caller's object and has to borrow.
        text = nb::steal(decoded);
    } else if (PyUnicode_Check(value.ptr())) {
        text = nb::borrow(value);
    } else {
        text = str(plain_text(value));
    }
    try {
        return date_cls.attr(names::fromisoformat)(text);
    } catch (nb::python_error &e) {
        // Only ValueError means a bad date, such as "2024-02-30"; any other exception is passed on
        // to the caller.
        if (!e.matches(PyExc_ValueError)) throw;
        return nb::none();
    }
}

// The fallback stands in for an absent key only. A key stored with None yields None, so a title of
// None stays None and does not become "".
nb::object stored(nb::handle meta, const char *key, nb::handle fallback) {
    nb::str k(key);
    return contains(meta, k) ? subscript(meta, k) : nb::borrow(fallback);
}

nb::object from_element_metadata(nb::handle cls, nb::handle meta) {
    nb::object types = this_module.attr(names::legislation_type);
    // Type and sub-type are ported together because a retired code decides both.
    nb::tuple ported = nb::cast<nb::tuple>(
        this_module.attr(names::port_type)(stored(meta, "regulation_legislation_type", types.attr("UNKNOWN")),
                                           stored(meta, "regulation_legislation_sub_type", nb::none())));
    nb::object parse = this_module.attr(names::parse_date), port_ids = this_module.attr(names::port_ids);
    nb::dict f;
    f["title"] = stored(meta, "regulation_title", nb::str(""));
    f["regulation_number"] = stored(meta, "regulation_number", nb::str(kUnknownNumber));
    f["year"] = stored(meta, "regulation_year", nb::int_(0));
    f["is_amendment"] = stored(meta, "regulation_is_amendment", nb::bool_(false));
    f["legislation_type"] = ported[0];
    f["legislation_sub_type"] = ported[1];
    f["about"] = stored(meta, "regulation_about", nb::str(""));
    f["date"] = parse(stored(meta, "regulation_date", nb::none()));
    f["enacted_on"] = parse(stored(meta, "regulation_enacted_on", nb::none()));
    f["effective_date"] = parse(stored(meta, "regulation_effective_date", nb::none()));
    // Both the plural and the singular key go to the helper, and the identifiers it returns are
    // then ported like those of the other lists.
    f["amends_regulations"] = port_ids(vt::utils::read_amends_regulations(
        meta, nb::str("regulation_amends_regulations"), nb::str("regulation_amends_regulation")));
    // An absent key gives None here, which `port_ids` turns into a fresh empty list.
    f["revokes_regulations"] = port_ids(stored(meta, "regulation_revokes_regulations", nb::none()));
    f["legal_bases"] = port_ids(stored(meta, "regulation_legal_bases", nb::none()));
    f["regulation_id"] = this_module.attr(names::port_id)(stored(meta, "regulation_id", nb::none()));
    f["version_tag"] = stored(meta, "version_tag", nb::none());
    // Every field is passed explicitly, so the class defaults never apply on this path. The
    // fallbacks above therefore have to be kept in step with the defaults in `init`, and the dict
    // keys with its field names.
    return call_kw(cls, f);
}

nb::object optional(nb::handle type) { return import_attr("typing", "Optional")[type]; }
nb::object list_of(nb::handle type) {
    return import_attr("types", "GenericAlias")(builtin("list"), nb::make_tuple(type));
}

// Dataclasses reject a plain list as a default; the factory gives each record its own. Each field
// also needs its own `field()` object, hence a function and not one shared value.
nb::object factory_list() { return import_attr("dataclasses", "field")(nb::arg("default_factory") = builtin("list")); }

// Order matters: `date` and the enum are bound first because the record's annotations and defaults
// use them.
void init(nb::module_ &m) {
    m.doc() = "The regulation document record, its legislation-type codes and the rebuild from element metadata.";
    m.attr("date") = import_attr("datetime", "date");
    // Members are also strings, so PERMEN equals "Permen". The retired codes have no member.
    // Module and qualname are given explicitly so that pickling can find the class by its import
    // path.
    nb::object types = import_attr("enum", "StrEnum")(
        "LegislationType",
        nb::make_tuple(nb::make_tuple("UNKNOWN", "UNKNOWN"), nb::make_tuple("SE", "SE"), nb::make_tuple("POJK", "POJK"),
                       nb::make_tuple("PBI", "PBI"), nb::make_tuple("PERMEN", "Permen"),
                       nb::make_tuple("PERBPJS", "PerBPJS"), nb::make_tuple("PERDIRJEN", "Perdirjen"),
                       nb::make_tuple("PERPPU", "Perppu"), nb::make_tuple("PP", "PP"),
                       nb::make_tuple("PERPRES", "Perpres"), nb::make_tuple("KEP", "Kep"),
                       nb::make_tuple("INPRES", "Inpres"), nb::make_tuple("UUD", "UUD"), nb::make_tuple("UU", "UU")),
        nb::arg("module") = kModule, nb::arg("qualname") = "LegislationType");
    m.attr("LegislationType") = types;
    m.attr("UNKNOWN_REGULATION_NUMBER") = kUnknownNumber;

    // Python copies of the array. The porting functions read the array itself, so changing these
    // objects at run time does not alter what is ported.
    nb::dict ministries;
    nb::list prefixes;
    for (const auto &[code, ministry] : kLegacyMinistries) {
        ministries[str(code)] = str(ministry);
        // Both halves end in a space, as in ("PMK ", "Permen KEUANGAN "), so replacing one with
        // the other keeps the number separated.
        prefixes.append(nb::make_tuple(str(cat(code, " ")), str(cat(kPermen, " ", ministry, " "))));
    }
    m.attr("_LEGACY_PERMEN_MINISTRIES") = ministries;
    m.attr("_LEGACY_PERMEN_ID_PREFIXES") = nb::tuple(prefixes);

    nb::handle str_t = reinterpret_cast<PyObject *>(&PyUnicode_Type);
    nb::handle int_t = reinterpret_cast<PyObject *>(&PyLong_Type);
    nb::handle bool_t = reinterpret_cast<PyObject *>(&PyBool_Type);
    nb::object date_t = m.attr("date");
    nb::object cls =
        ClassBuilder(m, "RODevizizozaVizezoMetadata")
            .doc("The document facts of one regulation, as extracted from its text and stamped into its elements.")
            .field("title", str_t, nb::str(""))
            .field("regulation_number", str_t, nb::str(kUnknownNumber))
            .field("year", int_t, nb::int_(0))
            .field("is_amendment", bool_t, nb::bool_(false))
            .field("legislation_type", types, types.attr("UNKNOWN"))
            .field("legislation_sub_type", optional(str_t), nb::none())
            .field("about", str_t, nb::str(""))
            .field("date", optional(date_t), nb::none())
            .field("enacted_on", optional(date_t), nb::none())
            .field("effective_date", optional(date_t), nb::none())
            .field("amends_regulations", list_of(str_t), factory_list())
            .field("revokes_regulations", list_of(str_t), factory_list())
            .field("legal_bases", list_of(str_t), factory_list())
            .field("regulation_id", optional(str_t), nb::none())
            .field("version_tag", optional(str_t), nb::none())
            .def_classmethod(
                "from_element_metadata", &from_element_metadata, nb::arg("cls"), nb::arg("meta").none(),
                nb::sig("def from_element_metadata(cls, meta: Mapping[str, Any]) -> RODevizizozaVizezoMetadata"),
                "Rebuilds the record from an element's metadata, porting retired codes, identifiers and "
                "keys; absent keys give the defaults.")
            .build();
    // The decorator adds its methods to the class in place and returns that same class, so the
    // result can be dropped. With `slots=True` it would return a new class, and this call would no
    // longer be enough.
    import_attr("dataclasses", "dataclass")(cls);

    using namespace nb::literals;
    // `.none()` lets None reach the function, which handles it itself, in place of being refused
    // while arguments are matched.
    m.def("port_legacy_legislation_type", &port_legacy_legislation_type, nb::arg("legislation_type").none(),
          nb::arg("legislation_sub_type").none(),
          nb::sig("def port_legacy_legislation_type(legislation_type: LegislationType | str, legislation_sub_type: str "
                  "| None) -> tuple[LegislationType | str, str | None]"),
          "The (type, sub-type) pair with a retired ministerial code turned into Permen and its ministry.");
    m.def("port_legacy_regulation_id", &port_legacy_regulation_id, nb::arg("regulation_id").none(),
          nb::sig("def port_legacy_regulation_id(regulation_id: str | None) -> str | None"),
          "The identifier with a retired ministerial prefix replaced by the current one.");
    // The underscored functions must stay registered even without Python callers, because
    // `from_element_metadata` looks them up on the module.
    m.def("_port_legacy_regulation_ids", &port_legacy_regulation_ids, nb::arg("regulation_ids").none());
    m.def("_parse_iso_date", &parse_iso_date, nb::arg("value").none());
}

}  // namespace

// These accessors give C++ callers the Python classes by looking them up on the module when
// called.
nb::object legislation_type_class() { return this_module.attr(names::legislation_type); }
nb::object metadata_class() { return this_module.attr(names::metadata); }

}  // namespace vt::parser::id_regulation

VT_MODULE(vt::parser::id_regulation::kModule, vt::parser::id_regulation::init);
