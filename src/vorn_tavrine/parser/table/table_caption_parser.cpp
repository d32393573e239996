// `TableCaptionParser`: gives each table element the text of the
// participating element above it (upper caption, on by default) and below it
// (lower caption, off by default), in its metadata and in its text. Over-long
// captions are cut to a sentence by a caption extractor; neighbours may give
// their text up, and a caption neighbour left blank is dropped.
#include <string>

#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/parser/base_parser.hpp"

namespace vt::parser::table {
namespace {

// Text from the elements beside each table is copied into the table. parse drops blank
// participants, deep-copies the remaining ones into a shorter list, runs the upper and then the
// lower pass over it, and puts the results back in their old places. Both passes are
// extract_captions, driven by a Side record, and their single decisions go through Step objects
// tied to the class by init. The passes change the copies in place and must keep their number and
// order, because parse matches results to places by counting.
constexpr const char *kModule = "vorn_tavrine.parser.table.table_caption_parser";
const ModuleHandle this_module{kModule};

namespace names {
const Name text{"text"}, structure{"structure"}, metadata{"metadata"}, strip{"strip"},
    upper_table_caption{"upper_table_caption"}, lower_table_caption{"lower_table_caption"},
    upper_element_is_caption{"upper_element_is_caption"}, lower_element_is_caption{"lower_element_is_caption"},
    max_caption_length{"max_caption_length"}, remove_caption_from_element{"remove_caption_from_element"},
    max_caption_elements{"max_caption_elements"}, upper_caption_extractor{"upper_caption_extractor"},
    lower_caption_extractor{"lower_caption_extractor"};
}  // namespace names

// Each string must equal the name under which init registers the method. call_with_kwargs also
// uses it to look the method up on the instance.
const Step is_upper_step{"_is_table_with_upper_caption"}, can_include_previous_step{"_can_include_previous_element"},
    set_upper_step{"_set_element_table_upper_caption"}, extract_upper_step{"_extract_upper_table_caption"},
    is_lower_step{"_is_table_with_lower_caption"}, can_include_next_step{"_can_include_next_element"},
    set_lower_step{"_set_element_table_lower_caption"}, extract_lower_step{"_extract_lower_table_caption"};

// The length limit is used in two ways: further neighbours join only while the sum stays below it,
// and a caption is cut only when it is above it. A single neighbour of exactly 400 characters is
// therefore left whole.
constexpr long kDefaultMaxCaptionLength = 400;
constexpr long kDefaultMaxCaptionElements = 1;

// ------------------------------------------------------------ extractors --

bool is_end_mark(Py_UCS4 c) { return c == '.' || c == '!' || c == '?'; }

// The extractors accept None at the binding, so this check is what turns None or another
// non-string into a TypeError before the characters are read.
void check_text(nb::handle text) {
    if (!is_str(text))
        raise(PyExc_TypeError, cat("expected string or bytes-like object, got '", to_utf8(class_name(text)), "'"));
}

// The last sentence: from the start of the last piece (between end marks)
// that holds a character other than white space to the end of the text.
nb::tuple extract_upper_caption(nb::handle text, bool remove_caption_from_element) {
    check_text(text);
    const StrChars chars(text);
    const Py_ssize_t n = chars.size();
    // Stays -1 when the text holds nothing but end marks and white space.
    Py_ssize_t last = -1;
    for (Py_ssize_t i = n - 1; i >= 0; --i) {
        const Py_UCS4 c = chars[i];
        // Closing marks and spaces are stepped over first, as they belong to the last sentence;
        // otherwise the search below would stop at the text's own final mark.
        if (!is_end_mark(c) && !Py_UNICODE_ISSPACE(c)) {
            last = i;
            break;
        }
    }
    Py_ssize_t start = 0;  // no sentence at all: the whole text is the caption
    if (last >= 0) {
        // For "Intro. Table 1!" the last sentence character is the "1" at index 13, and going back
        // from there finds the full stop at 5. The start is 6, so the caption is " Table 1!" and
        // the text before it is "Intro.". The leading space stays here and is stripped in
        // set_caption.
        for (Py_ssize_t i = last; i >= 0; --i) {
            if (is_end_mark(chars[i])) {
                start = i + 1;
                break;
            }
        }
    }
    nb::object caption = substring(text, start, n);
    // With removal, caption and remainder together make up the given text. When the caption is the
    // whole text, nothing remains and parse later drops the neighbour as blank.
    nb::object remaining = remove_caption_from_element ? substring(text, 0, start) : nb::borrow(text);
    return nb::make_tuple(caption, remaining);
}

// The first sentence: the text up to and including its first end mark.
nb::tuple extract_lower_caption(nb::handle text, bool remove_caption_from_element) {
    check_text(text);
    const StrChars chars(text);
    const Py_ssize_t n = chars.size();
    // Without an end mark the whole text is the caption.
    Py_ssize_t end = n;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (is_end_mark(chars[i])) {
            end = i + 1;
            break;
        }
    }
    nb::object caption = substring(text, 0, end);
    // "Costs rose. See below." gives the caption "Costs rose." and, with removal, the remainder
    // "See below."; lstrip takes away the gap that followed the mark.
    nb::object remaining =
        remove_caption_from_element ? substring(text, end, n).attr("lstrip")() : nb::object(nb::borrow(text));
    return nb::make_tuple(caption, remaining);
}

// The option is reduced to a bool once, and the returned function holds it by value, so it does
// not depend on the argument staying alive. The result has the form expected of a caller's own
// extractor: text in, (caption, remaining text) out.
nb::object curry_upper(nb::handle remove_caption_from_element) {
    const bool remove = truthy(remove_caption_from_element);
    return nb::cpp_function([remove](nb::handle text) { return extract_upper_caption(text, remove); },
                            nb::name("extract_upper_caption"), nb::arg("text").none());
}

// Has to keep the same signature as curry_upper, since settle_caption calls either one through the
// same function pointer type.
nb::object curry_lower(nb::handle remove_caption_from_element) {
    const bool remove = truthy(remove_caption_from_element);
    return nb::cpp_function([remove](nb::handle text) { return extract_lower_caption(text, remove); },
                            nb::name("extract_lower_caption"), nb::arg("text").none());
}

// --------------------------------------------------------------- helpers --

bool participates(nb::handle structures, nb::handle element) {
    return contains(structures, element.attr(names::structure));
}

bool is_table(nb::handle element) { return equal(element.attr(names::structure), this_module.attr("TABLE")); }

nb::object option(nb::handle kwargs, const Name &name, nb::handle fallback) { return kwarg(kwargs, name, fallback); }

// The default lives here alone, so that extract_captions and settle_caption agree on whether text
// is taken out of the neighbours.
nb::object remove_option(nb::handle kwargs) {
    return option(kwargs, names::remove_caption_from_element, nb::bool_(false));
}

Py_ssize_t text_length(nb::handle text) { return length(text); }

// Blank elements of the caption structures are dropped; elements of every
// other structure stay where they are, blank or not.
nb::list without_blank_participants(nb::handle elements, nb::handle structures) {
    // A new list in the old order; the given one is not changed. parse uses this before the
    // passes, so that no blank element serves as a neighbour, and again after them, for elements
    // whose text was taken.
    nb::list kept;
    for (nb::handle element : elements)
        if (!participates(structures, element) || !is_blank(element.attr(names::text))) kept.append(element);
    return kept;
}

// The method is looked up on the instance, so an override in a subclass is used, and the options
// reach it as keyword arguments.
nb::object call_with_kwargs(const Step &step, nb::handle self, nb::tuple args, nb::handle kwargs) {
    return call(self.attr(step.name()), args, kwargs);
}

// ------------------------------------------------------------------ parse --

nb::object parse(nb::handle self, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::handle mod = this_module.get();
    nb::object element_cls = mod.attr("Element");
    nb::object structures = mod.attr("TABLE_AND_CAPTION_STRUCTURE");
    nb::object deepcopy = mod.attr("copy").attr("deepcopy");
    nb::list elements = without_blank_participants(element_cls.attr("from_list_dict")(loaded_elements), structures);

    // The passes see participants only, so an element of another structure does not separate a
    // table from its caption: paragraph, other, table is walked as paragraph, table. The copies
    // are deep because the passes write to text and metadata.
    nb::list filtered;
    for (nb::handle element : elements)
        if (participates(structures, element)) filtered.append(deepcopy(element));
    nb::object passed = filtered;
    if (truthy(option(kwargs, names::upper_element_is_caption, nb::bool_(true))))
        passed = call_with_kwargs(extract_upper_step, self, nb::make_tuple(passed), kwargs);
    // This pass works on the result of the upper one: the table texts already hold their upper
    // captions, and text that was taken out of a neighbour is no longer there.
    if (truthy(option(kwargs, names::lower_element_is_caption, nb::bool_(false))))
        passed = call_with_kwargs(extract_lower_step, self, nb::make_tuple(passed), kwargs);

    // Without participants there is nothing to put back, and the elements stay as they are.
    if (truthy(passed)) {
        Py_ssize_t k = 0;
        const Py_ssize_t count = nb::len(elements);
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (!participates(structures, elements[i])) continue;
            // k advances only at participants. With a paragraph at 0, another structure at 1 and a
            // table at 2, result 0 goes to place 0 and result 1 to place 2. A pass that added or
            // dropped elements would shift everything after it.
            elements[i] = item(passed, k++);
        }
    }
    return element_cls.attr("to_list_dict")(without_blank_participants(elements, structures));
}

// --------------------------------------------------------------- passes --
// The upper and the lower pass are one walk; they differ in the side of the
// table the caption stands on.

struct Side {
    // Steers the direction of the walk, the order in which texts are joined and the arguments
    // given to the include step.
    bool above;
    // References to objects at file level, which live as long as the two Side values below.
    const Step &is_step, &include_step, &set_step;
    const Name &caption_key, &extractor;
    // Makes the default extractor; it is called only when a caption is too long and the options
    // bring no extractor.
    nb::object (*curry)(nb::handle);
};

// The values are matched to the fields by position. Swapping two Steps or the two Names would
// still compile, so the order has to be checked by eye here and in lower_side.
const Side upper_side{true,
                      is_upper_step,
                      can_include_previous_step,
                      set_upper_step,
                      names::upper_table_caption,
                      names::upper_caption_extractor,
                      &curry_upper};
const Side lower_side{false,
                      is_lower_step,
                      can_include_next_step,
                      set_lower_step,
                      names::lower_table_caption,
                      names::lower_caption_extractor,
                      &curry_lower};

// `upper` and `lower` in reading order, as one text.
nb::object stacked(nb::handle upper, nb::handle lower, const char *separator) {
    return vt::str(cat(to_utf8(upper), separator, to_utf8(lower)));
}

// Whether the neighbour at `candidate` joins the caption: it is no table, the
// caption has fewer elements than allowed and the joined text stays shorter
// than allowed.
bool can_join(nb::handle elements, nb::handle table_caption, Py_ssize_t candidate, Py_ssize_t caption_elements_count,
              nb::handle kwargs) {
    // The candidate must already lie inside the list; can_include_previous and can_include_next
    // test that before they call this.
    nb::object element = item(elements, candidate);
    if (is_table(element)) return false;
    // The count includes the direct neighbour and so starts at 1. With the default maximum of 1,
    // the test 1 < 1 fails and no second element joins; a maximum of 3 lets elements join at
    // counts 1 and 2.
    if (!compare(nb::int_(caption_elements_count),
                 option(kwargs, names::max_caption_elements, nb::int_(kDefaultMaxCaptionElements)), Py_LT))
        return false;
    // The newline that will stand between the two texts is not counted. Lengths 200 and 199 add up
    // to 399, which is below 400, and the joined caption is then exactly 400 long. A caption
    // joined under this rule therefore never exceeds the limit, and cutting concerns a single long
    // neighbour.
    const Py_ssize_t joined = text_length(table_caption) + text_length(element.attr(names::text));
    return compare(nb::int_(joined), option(kwargs, names::max_caption_length, nb::int_(kDefaultMaxCaptionLength)),
                   Py_LT);
}

nb::object empty_str() { return nb::str(""); }

// Cuts an over-long caption, or takes the text out of the neighbour when asked.
nb::object settle_caption(nb::handle kwargs, nb::handle neighbour, nb::object table_caption, const Name &extractor_name,
                          nb::object (*curry)(nb::handle)) {
    nb::object max_length = option(kwargs, names::max_caption_length, nb::int_(kDefaultMaxCaptionLength));
    // Either the caption is cut and the extractor says what the neighbour keeps, or it is used
    // whole and only the removal option counts.
    if (compare(nb::int_(text_length(table_caption)), max_length, Py_GT)) {
        // An extractor from the options takes precedence over the default one.
        nb::object extractor = item_if_present(kwargs, extractor_name);
        if (!extractor.is_valid()) extractor = curry(remove_option(kwargs));
        nb::object result = extractor(table_caption);
        // The extractor must give exactly two values, the caption and the text left for the
        // neighbour; any other count raises a ValueError.
        nb::object parts = to_list(result);
        if (nb::len(parts) != 2)
            raise(PyExc_ValueError, nb::len(parts) < 2 ? cat("not enough values to unpack (expected 2, got ",
                                                             std::to_string(nb::len(parts)), ")")
                                                       : std::string("too many values to unpack (expected 2)"));
        // Written whatever the removal option says. The default extractors return the full text
        // when nothing is to be removed, so the neighbour stays the same; for an extractor from
        // the options, its second value alone decides.
        nb::setattr(neighbour, names::text, parts[1]);
        return parts[0];
    }
    // A caption that was not cut has used up the neighbour's whole text, so removal leaves none of
    // it.
    if (truthy(remove_option(kwargs))) nb::setattr(neighbour, names::text, empty_str());
    return table_caption;
}

nb::object set_caption(const Side &side, nb::handle table, nb::handle table_caption) {
    // Takes off white space at the ends, such as the space that extract_upper_caption leaves in
    // front. The same stripped string goes into the text and the metadata, so the two agree.
    nb::object caption = table_caption.attr(names::strip)();
    nb::object text = table.attr(names::text);
    // A blank line separates caption and table: the upper caption "Costs" and the text "a b"
    // become "Costs", an empty line, "a b". After both passes the table text stands between its
    // two captions.
    nb::setattr(table, names::text, side.above ? stacked(caption, text, "\n\n") : stacked(text, caption, "\n\n"));
    record::set(table.attr(names::metadata), side.caption_key, caption);
    return nb::borrow(table);
}

nb::object extract_captions(const Side &side, nb::handle self, nb::handle elements, nb::handle kwargs) {
    // Taken once before the loop, which replaces items but neither adds nor removes any.
    const Py_ssize_t count = length(elements);
    const Py_ssize_t last_index = count - 1;
    // The step from the table towards its caption; the neighbour number taken is at index + away *
    // taken.
    const Py_ssize_t away = side.above ? -1 : 1;
    for (Py_ssize_t index = 0; index < count; ++index) {
        // A true answer also guarantees that the direct neighbour exists, which the access at
        // index + away relies on. An override has to keep that promise.
        if (!truthy(side.is_step.call(self, elements, index))) continue;
        Py_ssize_t taken = 1;
        // The direct neighbour is taken whatever its length or the element limit; the limits apply
        // to the ones further out.
        nb::object caption = item(elements, index + away).attr(names::text);
        // Take a title "A" at 0, a paragraph "B" at 1, a table at 2 and a maximum of 2 elements.
        // The caption starts as "B", the candidate is place 0, and the caption becomes "A",
        // newline, "B". The next candidate would be -1, so the loop ends. The lower step takes
        // last_index as an extra argument to find its end of the list.
        while (truthy(call_with_kwargs(side.include_step, self,
                                       side.above ? nb::make_tuple(elements, caption, index, taken)
                                                  : nb::make_tuple(elements, caption, index, taken, last_index),
                                       kwargs))) {
            // Counted up before the access, so that the element read is the very candidate the
            // include step has just approved.
            ++taken;
            nb::object element = item(elements, index + away * taken);
            nb::object text = element.attr(names::text);
            // The newcomer lies further from the table, so it goes on the outer side and the
            // caption stays in reading order.
            caption = side.above ? stacked(text, caption, "\n") : stacked(caption, text, "\n");
            // Emptied only after its text has been copied into the caption. The direct neighbour
            // is left to settle_caption, which may have to give part of the text back.
            if (truthy(remove_option(kwargs))) nb::setattr(element, names::text, empty_str());
        }
        // The caption gets its final length here, before the table receives it.
        caption = settle_caption(kwargs, item(elements, index + away), caption, side.extractor, side.curry);
        // The returned element is stored back, so an override of the set step may return a new
        // element in place of the changed one.
        set_item(elements, nb::int_(index), side.set_step.call(self, item(elements, index), caption));
    }
    return nb::borrow(elements);
}

// -------------------------------------------------------------- upper pass --

bool is_table_with_upper_caption(nb::handle, nb::handle elements, Py_ssize_t index) {
    // The test for 0 comes first because the element before it would be at -1. A table that
    // directly follows another table gets no upper caption.
    return index != 0 && is_table(item(elements, index)) && !is_table(item(elements, index - 1));
}

bool can_include_previous(nb::handle, nb::handle elements, nb::handle table_caption, Py_ssize_t index,
                          Py_ssize_t caption_elements_count, nb::kwargs kwargs) {
    // For a table at 5 with 2 elements taken, places 4 and 3 are used and the candidate is 2. A
    // negative candidate means that the start of the list is reached.
    const Py_ssize_t candidate = index - caption_elements_count - 1;
    return candidate >= 0 && can_join(elements, table_caption, candidate, caption_elements_count, kwargs);
}

nb::object set_upper_caption(nb::handle, nb::handle table, nb::handle table_caption) {
    return set_caption(upper_side, table, table_caption);
}

nb::object extract_upper(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    return extract_captions(upper_side, self, elements, kwargs);
}

// -------------------------------------------------------------- lower pass --

bool is_table_with_lower_caption(nb::handle, nb::handle elements, Py_ssize_t index) {
    const Py_ssize_t last_index = length(elements) - 1;
    // The last element has nothing below it, and testing that first keeps index + 1 inside the
    // list. Of two adjacent tables, the first gets no lower caption.
    return index != last_index && is_table(item(elements, index)) && !is_table(item(elements, index + 1));
}

bool can_include_next(nb::handle, nb::handle elements, nb::handle table_caption, Py_ssize_t index,
                      Py_ssize_t caption_elements_count, Py_ssize_t last_index, nb::kwargs kwargs) {
    // For a table at 5 with 2 elements taken, places 6 and 7 are used and the candidate is 8,
    // which may be at most last_index.
    const Py_ssize_t candidate = index + caption_elements_count + 1;
    return candidate <= last_index && can_join(elements, table_caption, candidate, caption_elements_count, kwargs);
}

nb::object set_lower_caption(nb::handle, nb::handle table, nb::handle table_caption) {
    return set_caption(lower_side, table, table_caption);
}

nb::object extract_lower(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    return extract_captions(lower_side, self, elements, kwargs);
}

// ------------------------------------------------------------------- init --

void init(nb::module_ &m) {
    m.attr("copy") = import("copy");
    bind_names(m, "vorn_tavrine.model.element",
               {"Element", "TABLE", "PARAGRAPH", "TITLE", "UNCATEGORIZED_TEXT", "HEADING"});
    nb::object base = base_parser_class();
    m.attr("BaseParser") = base;

    // This list decides which elements take part: parse reads it from the module on each call to
    // choose what is copied, walked and dropped when blank. TABLE has to be in it, or the passes
    // would never see a table.
    nb::list structures;
    for (const char *name : {"TABLE", "PARAGRAPH", "TITLE", "UNCATEGORIZED_TEXT"}) structures.append(m.attr(name));
    // HEADING is a collection of structures, so its members are added one by one.
    for (nb::handle heading : m.attr("HEADING")) structures.append(heading);
    m.attr("TABLE_AND_CAPTION_STRUCTURE") = structures;
    // These constants offer the option names to Python callers, while the code above reads the
    // options through the names namespace; the two spellings must stay equal.
    m.attr("UPPER_ELEMENT_IS_CAPTION") = "upper_element_is_caption";
    m.attr("LOWER_ELEMENT_IS_CAPTION") = "lower_element_is_caption";
    m.attr("MAX_CAPTION_LENGTH") = "max_caption_length";
    m.attr("REMOVE_CAPTION_FROM_ELEMENT") = "remove_caption_from_element";
    m.attr("MAX_CAPTION_ELEMENTS") = "max_caption_elements";
    m.attr("UPPER_CAPTION_EXTRACTOR") = "upper_caption_extractor";
    m.attr("LOWER_CAPTION_EXTRACTOR") = "lower_caption_extractor";

    // Published so that a caller can build a default extractor with its own removal choice and
    // pass it as an option.
    m.def("curry_upper_caption_extractor", &curry_upper,
          nb::sig("def curry_upper_caption_extractor(remove_caption_from_element: bool) -> "
                  "collections.abc.Callable[[str], tuple[str, str]]"),
          nb::arg("remove_caption_from_element").none(),
          "The default upper caption extractor: the caption is the text's last sentence; with removal the "
          "neighbour keeps the text before it, else its whole text.");
    m.def("curry_lower_caption_extractor", &curry_lower,
          nb::sig("def curry_lower_caption_extractor(remove_caption_from_element: bool) -> "
                  "collections.abc.Callable[[str], tuple[str, str]]"),
          nb::arg("remove_caption_from_element").none(),
          "The default lower caption extractor: the caption is the text's first sentence; with removal the "
          "neighbour keeps the text after it, else its whole text.");

    // The method names must match the Step strings, and the positional arguments must keep the
    // order in which extract_captions passes them.
    nb::object cls =
        ClassBuilder(m, "TableCaptionParser")
            .base(base)
            .doc("Gives table elements the text next to them as upper and lower captions.")
            .def("parse", &parse,
                 nb::sig("def parse(self, loaded_elements: list[dict[str, typing.Any]], **kwargs: typing.Any) "
                         "-> list[dict[str, typing.Any]]"),
                 nb::arg("loaded_elements").none(), nb::arg("kwargs"),
                 "Returns new element mappings with table captions attached and blank caption-structure elements "
                 "dropped.\n\nOptions (keyword arguments): ``upper_element_is_caption`` (default True), "
                 "``lower_element_is_caption`` (default False), ``max_caption_length`` (default 400), "
                 "``remove_caption_from_element`` (default False), ``max_caption_elements`` (default 1), "
                 "``upper_caption_extractor`` (default: curry_upper_caption_extractor(remove_caption_from_element)), "
                 "``lower_caption_extractor`` (default: curry_lower_caption_extractor(remove_caption_from_element)).")
            .def("_is_table_with_upper_caption", &is_table_with_upper_caption,
                 nb::sig("def _is_table_with_upper_caption(self, elements: list[Element], index: int) -> bool"),
                 nb::arg("elements"), nb::arg("index"),
                 "Whether the element at index is a table that follows a non-table element.")
            .def("_can_include_previous_element", &can_include_previous,
                 nb::sig("def _can_include_previous_element(self, elements: list[Element], table_caption: str, "
                         "index: int, caption_elements_count: int, **kwargs: typing.Any) -> bool"),
                 nb::arg("elements"), nb::arg("table_caption").none(), nb::arg("index"),
                 nb::arg("caption_elements_count"), nb::arg("kwargs"),
                 "Whether the next element further up joins the upper caption.")
            .def("_set_element_table_upper_caption", &set_upper_caption,
                 nb::sig("def _set_element_table_upper_caption(self, table: Element, table_caption: str) -> Element"),
                 nb::arg("table"), nb::arg("table_caption").none(),
                 "Writes the stripped caption before the table's text and under upper_table_caption.")
            .def("_extract_upper_table_caption", &extract_upper,
                 nb::sig("def _extract_upper_table_caption(self, elements: list[Element], **kwargs: typing.Any) "
                         "-> list[Element]"),
                 nb::arg("elements"), nb::arg("kwargs"), "The upper-caption pass; changes the list in place.")
            .def("_is_table_with_lower_caption", &is_table_with_lower_caption,
                 nb::sig("def _is_table_with_lower_caption(self, elements: list[Element], index: int) -> bool"),
                 nb::arg("elements"), nb::arg("index"),
                 "Whether the element at index is a table followed by a non-table element.")
            .def("_can_include_next_element", &can_include_next,
                 nb::sig("def _can_include_next_element(self, elements: list[Element], table_caption: str, "
                         "index: int, caption_elements_count: int, last_index: int, **kwargs: typing.Any) -> bool"),
                 nb::arg("elements"), nb::arg("table_caption").none(), nb::arg("index"),
                 nb::arg("caption_elements_count"), nb::arg("last_index"), nb::arg("kwargs"),
                 "Whether the next element further down joins the lower caption.")
            .def("_set_element_table_lower_caption", &set_lower_caption,
                 nb::sig("def _set_element_table_lower_caption(self, table: Element, table_caption: str) -> Element"),
                 nb::arg("table"), nb::arg("table_caption").none(),
                 "Writes the stripped caption after the table's text and under lower_table_caption.")
            .def("_extract_lower_table_caption", &extract_lower,
                 nb::sig("def _extract_lower_table_caption(self, elements: list[Element], **kwargs: typing.Any) "
                         "-> list[Element]"),
                 nb::arg("elements"), nb::arg("kwargs"), "The lower-caption pass; changes the list in place.")
            .build();
    // Runs after build because the Steps need the finished class. All the Steps defined at the top
    // are listed, and a new one has to be added here too.
    for (const Step *step : {&is_upper_step, &can_include_previous_step, &set_upper_step, &extract_upper_step,
                             &is_lower_step, &can_include_next_step, &set_lower_step, &extract_lower_step})
        step->remember(cls);
}

}  // namespace
}  // namespace vt::parser::table

VT_MODULE(vt::parser::table::kModule, vt::parser::table::init);
