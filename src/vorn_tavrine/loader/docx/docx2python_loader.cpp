// `DOCX2PythonLoader`: a DOCX document read with docx2python, twice (plain
// and with paragraph styles), into header, body text, table, image and footer
// elements. Image placeholders become media references with image elements
// after the element that shows them; note placeholders take their note's
// text; HTML anchors become Markdown links.
//
// A paragraph's style name is what the styled reading puts in front of the
// paragraph's text, so only that trailing text is taken off (a paragraph "1"
// in style "Heading1" keeps "Heading1"). That reading gives the style's id,
// which Word writes in the document's language ("berschrift1", "1" for the
// built-in "heading 1"): where the package's styles part names the style
// otherwise, the element carries the name, as python-docx reports it. A note
// is one note however many paragraphs it holds: its non-empty paragraphs are
// joined with line feeds, and it is placed by its id (docx2python numbers its
// placeholders by note id, and writes "footnote{id})" in front of the note).
// A cell span wider than its table is clamped first (grid_spans.hpp); the
// file is then read from a patched copy in memory.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/function.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/docx/docx_elements.hpp"
#include "vorn_tavrine/loader/docx/grid_spans.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::docx {
namespace {

// Turns one DOCX package into a flat list of element dictionaries. load drives the work: it gets a
// readable package, reads it twice and walks the body sections of both readings side by side,
// making a table element or a run of text elements from each. The resulting list then passes
// through four steps in a fixed order, for headers and footers, images, notes and anchors; the
// last three rewrite element texts in place. The elements' metadata starts from one base built per
// load. init binds the library names that these functions look up on the module, so it has to run
// before any of them.
constexpr const char *kModule = "vorn_tavrine.loader.docx.docx2python_loader";
const ModuleHandle this_module{kModule};
// Group 1 is the link target and group 2 the label; convert_hyperlink_to_markdown refers to them
// by number, so a new group must not shift them. The label stops at the next angle bracket, so an
// anchor with a tag inside its label does not match and stays as it is.
constexpr const char *kHyperlinkPattern = "<a\\s+[^>]*href=\"([^\"]*)\"[^>]*>([^<]*)</a>";

namespace names {
const Name text{"text"}, metadata{"metadata"}, body{"body"}, header{"header"}, footer{"footer"}, footnotes{"footnotes"},
    endnotes{"endnotes"}, images{"images"}, media{"media"}, media_id{"media_id"},
    duplicate_merged_cells{"duplicate_merged_cells"};
const Name rstrip{"rstrip"}, join{"join"}, model_copy{"model_copy"}, decode{"decode"}, file_of_type{"file_of_type"},
    root_element{"root_element"}, iter{"iter"}, get{"get"}, find{"find"}, ZipFile{"ZipFile"}, infolist{"infolist"},
    filename{"filename"}, read{"read"}, contains__{"__contains__"}, fromstring{"fromstring"}, tostring{"tostring"},
    ZIP_DEFLATED{"ZIP_DEFLATED"}, writestr{"writestr"}, close{"close"}, seek{"seek"};
const Name IMAGE{"IMAGE"}, BASE64{"BASE64"}, model_dump{"model_dump"}, internal2ui{"internal2ui"};
}  // namespace names

// These strings equal the names under which init binds the methods on the class. Rename both
// together.
const Step extract_table_element_step{"_extract_table_element"};
const Step extract_text_elements_step{"_extract_text_elements"};
const Step convert_hyperlink_step{"_convert_hyperlink_to_markdown"};
const Step add_header_footer_step{"_add_header_footer_info"};
const Step embed_media_step{"_process_and_embed_media_references"};
const Step append_notes_step{"_append_endnote_footnote_information"};

// The pattern is compiled on first use and never freed, so no destructor runs for it at process
// exit.
const re::Pattern &hyperlink_pattern() {
    static const re::Pattern *p = new re::Pattern(kHyperlinkPattern);
    return *p;
}

// The paragraph strings of a four-level nesting, outermost first.
nb::list flatten(nb::handle nested) {
    // The order is document order, and empty strings are kept. Headers and footers come in this
    // nesting; a body section has one level less and goes through flatten_section.
    nb::list out;
    for (nb::handle a : nested)
        for (nb::handle b : a)
            for (nb::handle c : b)
                for (nb::handle d : c) out.append(d);
    return out;
}

// The paragraph strings of a section (rows, cells, paragraphs).
nb::list flatten_section(nb::handle section) {
    // Empty paragraphs stay in the list. Dropping them here would shift the positions by which
    // extract_text_elements pairs the plain and the styled reading.
    nb::list out;
    for (nb::handle row : section)
        for (nb::handle cell : row)
            for (nb::handle p : cell) out.append(p);
    return out;
}

// One row with two or more cells is enough. A section whose rows all hold a single cell counts as
// text, so its paragraphs become separate elements, and an empty section counts as text too.
bool is_table_section(nb::handle section) {
    for (nb::handle row : section)
        if (nb::len(row) > 1) return true;
    return false;
}

// The style name the styled reading gives: the styled string without the
// paragraph's own text at its end.
nb::object style_name_of(nb::handle styled, nb::handle text) {
    // With styled "Heading1Intro" and text "Intro", the last 5 of 13 bytes match and the first 8,
    // "Heading1", are the name. The comparison is on UTF-8 bytes; a match starts where the text's
    // first character starts, so the cut does not split a character.
    const std::string s = to_utf8(styled), t = to_utf8(text);
    if (!t.empty() && s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0)
        return nb::str(s.data(), s.size() - t.size());
    // Reached for an empty paragraph, where the styled string is the style name alone, and for a
    // styled string that does not end with the text, which is then returned whole.
    return nb::borrow(styled);
}

// Gives exactly one element per paragraph, blank ones included. The style name set here is still
// the one from the styled reading; load swaps it for the name in the styles part afterwards.
nb::list extract_text_elements(nb::handle, nb::handle section, nb::handle styled_section, nb::handle element_metadata) {
    nb::list texts = flatten_section(section), styled = flatten_section(styled_section);
    nb::list out;
    nb::str kind(model::structure::UNCATEGORIZED_TEXT);
    const size_t styled_count = nb::len(styled);
    size_t k = 0;
    for (nb::handle text : texts) {
        // The two readings are paired by position; a styled reading that
        // runs short gives no style name rather than an index error.
        nb::object style = k < styled_count ? style_name_of(styled[k], text) : nb::object(nb::none());
        ++k;
        // Trailing whitespace is taken off only for the element. The style name was found with the
        // unstripped text, because that is what the styled string ends with.
        out.append(model::build_element(this_module.attr("Element"), text.attr(names::rstrip)(), kind,
                                        metadata_with(this_module.get(), element_metadata, "style_name", style)));
    }
    return out;
}

// Builds a grid of one string per cell: a cell with the paragraphs "a" and "b" becomes "a", a line
// feed, "b". Rows keep their own lengths here, and load drops the element if its text comes out
// empty.
nb::object extract_table_element(nb::handle, nb::handle table, nb::handle element_metadata) {
    nb::list grid;
    nb::str newline("\n");
    for (nb::handle row : table) {
        nb::list cells;
        for (nb::handle cell : row) cells.append(newline.attr(names::join)(cell));
        grid.append(cells);
    }
    return table_element(this_module.get(), grid, element_metadata);
}

// Returns a new list and leaves the given one as it was. It runs before the other list steps, so
// placeholders and anchors in headers and footers are handled like those in the body.
nb::list add_header_footer_info(nb::handle, nb::handle elements, nb::handle element_metadata, nb::handle doc) {
    nb::list out;
    // Each header or footer paragraph gets its own metadata copy, since the media step later sets
    // the media field on the metadata of single elements.
    for (nb::handle text : flatten(doc.attr(names::header)))
        out.append(model::build_element(this_module.attr("Element"), text, nb::str(model::structure::HEADER),
                                        element_metadata.attr(names::model_copy)()));
    for (nb::handle e : elements) out.append(e);
    for (nb::handle text : flatten(doc.attr(names::footer)))
        out.append(model::build_element(this_module.attr("Element"), text, nb::str(model::structure::FOOTER),
                                        element_metadata.attr(names::model_copy)()));
    return out;
}

// One image of the document. key is the whole placeholder as it stands in the text, closing dashes
// included, so one file name cannot match as the beginning of a longer one. dump is a single
// Python object that goes into the metadata of the elements showing the image and of the image
// elements alike.
struct MediaEntry {
    std::string key;
    nb::object dump;
    std::string reference;  // "[media_id]"
};

// Without images the given list itself comes back; otherwise a new list is returned, holding the
// same element objects, edited in place, with the image elements between them. An image that no
// element text mentions gets no element.
nb::object process_and_embed_media_references(nb::handle, nb::handle elements, nb::handle doc, nb::handle base) {
    nb::object images = doc.attr(names::images);
    if (!truthy(images)) return nb::borrow(elements);
    nb::object media_class = this_module.attr("Media");
    nb::object image_type = this_module.attr("MediaType").attr(names::IMAGE);
    nb::object base64_type = this_module.attr("MediaContentType").attr(names::BASE64);
    nb::object encode = import_attr("base64", "b64encode");
    std::vector<MediaEntry> entries;
    // The borrow converts nothing, so images has to be a real dict, from file name to the image's
    // bytes.
    for (auto [name, data] : nb::borrow<nb::dict>(images)) {
        // b64encode returns bytes; the decode turns them into the string that goes into the media
        // content.
        nb::object content = encode(data).attr(names::decode)("ascii");
        nb::object dump = media_class(nb::arg("media_type") = image_type, nb::arg("media_content") = content,
                                      nb::arg("media_content_type") = base64_type)
                              .attr(names::model_dump)();
        // The reference takes its id from the dump itself, so the bracketed id in the text and the
        // media_id in the metadata agree.
        entries.push_back(
            {cat("----media/", to_utf8(name), "----"), dump, cat("[", to_utf8(subscript(dump, names::media_id)), "]")});
    }
    constexpr std::string_view kPrefix = "----media/";
    nb::list out;
    for (nb::handle element : elements) {
        const std::string text = to_utf8(element.attr(names::text));
        std::string rewritten;
        std::vector<size_t> used;  // entries in order of first appearance
        // pos is where the search goes on, and from is the start of the text not yet copied to
        // rewritten. They move apart while placeholders of unknown images are skipped.
        size_t pos = 0, from = 0;
        while ((pos = text.find(kPrefix, pos)) != std::string::npos) {
            // entries.size() stands for no match. Entries are compared in full at pos, so the
            // first one whose whole key is found there is taken.
            size_t which = entries.size();
            for (size_t i = 0; i < entries.size(); ++i)
                if (text.compare(pos, entries[i].key.size(), entries[i].key) == 0) {
                    which = i;
                    break;
                }
            // A prefix that belongs to no known image is stepped over. from stays put, so the
            // skipped characters are copied with the next piece.
            if (which == entries.size()) {
                pos += 1;
                continue;
            }
            // For "A ----media/image1.png---- B" the prefix is found at 2; "A " and the reference
            // are appended, the key is 24 characters long, and pos and from become 26, which
            // leaves " B" for the tail.
            rewritten.append(text, from, pos - from);
            rewritten += entries[which].reference;
            // An image shown twice in one element has both placeholders replaced but is listed
            // once, so it gives one media entry and one image element.
            if (std::find(used.begin(), used.end(), which) == used.end()) used.push_back(which);
            pos += entries[which].key.size();
            from = pos;
        }
        // Nothing was replaced, so the element goes through with its text and metadata untouched.
        if (used.empty()) {
            out.append(element);
            continue;
        }
        // Copies what follows the last placeholder; without this the end of the text would be
        // lost.
        rewritten.append(text, from, std::string::npos);
        nb::setattr(element, names::text, nb::str(rewritten.data(), rewritten.size()));
        nb::list media;
        for (size_t i : used) media.append(entries[i].dump);
        nb::setattr(element.attr(names::metadata), names::media, media);
        out.append(element);
        // The image elements go into out, not into the list being walked, so their own texts are
        // not searched. Each carries a one-item media list on top of the base metadata, not the
        // metadata of the element that shows it.
        for (size_t i : used) {
            nb::list one;
            one.append(entries[i].dump);
            out.append(model::build_element(this_module.attr("Element"), nb::str(entries[i].reference.c_str()),
                                            nb::str(model::structure::IMAGE),
                                            metadata_with(this_module.get(), base, "media", one)));
        }
    }
    return out;
}

// The notes of a nesting, by note id: one per cell that holds a non-empty
// paragraph, its non-empty paragraphs joined with line feeds. The id is the
// one docx2python writes in front of the note ("footnote3)\t..."); a note
// without it takes its place among the notes, counted from 1.
std::map<std::string, std::string> notes_of(nb::handle nested, std::string_view kind) {
    std::map<std::string, std::string> notes;
    // Counts only cells that yield a note, so empty cells do not shift the fallback ids.
    size_t position = 0;
    for (nb::handle a : nested)
        for (nb::handle b : a)
            for (nb::handle cell : b) {
                std::string note;
                bool any = false;
                for (nb::handle p : cell) {
                    std::string s = to_utf8(p);
                    if (s.empty()) continue;
                    if (any) note += '\n';
                    note += s;
                    any = true;
                }
                if (!any) continue;
                ++position;
                std::string id;
                // For "footnote3)" followed by a tab and the text, kind is 8 characters long, end
                // stops at 9 and the id is "3". The lead-in is only read, not removed, so it stays
                // part of the note's text. A note that ends right after the digits fails the
                // second comparison and keeps an empty id.
                if (note.compare(0, kind.size(), kind) == 0) {
                    size_t end = kind.size();
                    while (end < note.size() && note[end] >= '0' && note[end] <= '9') ++end;
                    if (end > kind.size() && note.compare(end, 2, ")\t") == 0)
                        id = note.substr(kind.size(), end - kind.size());
                }
                // emplace does not overwrite, so if two notes arrive at the same id the first one
                // stays.
                notes.emplace(id.empty() ? std::to_string(position) : id, std::move(note));
            }
    return notes;
}

// Replaces each "----{kind}{id}----" of a known note by the note in square
// brackets; one pass, so a note's own text is not searched again.
bool place_notes(std::string &text, std::string_view kind, const std::map<std::string, std::string> &notes) {
    if (notes.empty()) return false;
    const std::string opener = cat("----", kind);
    std::string out;
    size_t from = 0, pos = 0;
    bool changed = false;
    while ((pos = text.find(opener, pos)) != std::string::npos) {
        // Ids are compared as text, so "03" does not find note "3". A placeholder needs at least
        // one digit and the four closing dashes; otherwise it is treated like an unknown note.
        size_t digits = pos + opener.size(), end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        auto note = end > digits && text.compare(end, 4, "----") == 0 ? notes.find(text.substr(digits, end - digits))
                                                                      : notes.end();
        // An unknown id leaves the placeholder standing in the text.
        if (note == notes.end()) {
            pos += 1;
            continue;
        }
        // In "x----footnote2----y" the opener is found at 1, the digits run from 13 to 14, and
        // copying resumes at 18, giving "x", the bracketed note, "y".
        out.append(text, from, pos - from);
        out += cat("[", note->second, "]");
        pos = from = end + 4;
        changed = true;
    }
    if (!changed) return false;
    out.append(text, from, std::string::npos);
    text = std::move(out);
    return true;
}

// Both note maps are built once per document, then applied to each element. Footnotes and endnotes
// are kept apart because their ids may coincide.
nb::object append_endnote_footnote_information(nb::handle, nb::handle elements, nb::handle doc) {
    const auto footnotes = notes_of(doc.attr(names::footnotes), "footnote");
    const auto endnotes = notes_of(doc.attr(names::endnotes), "endnote");
    for (nb::handle element : elements) {
        std::string text = to_utf8(element.attr(names::text));
        // Both kinds of placeholder begin with four dashes, so a text without them needs no
        // search.
        if (text.find("----") == std::string::npos) continue;
        bool changed = place_notes(text, "footnote", footnotes);
        // The call stands on the left of the operator so that it runs even when a footnote was
        // already placed; the other way round, short-circuiting would leave the endnotes out.
        changed = place_notes(text, "endnote", endnotes) || changed;
        if (changed) nb::setattr(element, names::text, nb::str(text.data(), text.size()));
    }
    return nb::borrow(elements);
}

// Runs last in load, so anchors inside note texts that the step before has put in are converted as
// well.
nb::object convert_hyperlink_to_markdown(nb::handle, nb::handle elements) {
    const re::Pattern &pattern = hyperlink_pattern();
    for (nb::handle element : elements) {
        const std::string text = to_utf8(element.attr(names::text));
        // A cheap test that spares most plain texts the pattern; a match has to contain these two
        // characters.
        if (text.find("<a") == std::string::npos) continue;
        const std::string out = pattern.sub("[\\2](\\1)", text);
        if (out != text) nb::setattr(element, names::text, nb::str(out.data(), out.size()));
    }
    return nb::borrow(elements);
}

// The names of the paragraph styles of the package's styles part, by style
// id, where the name differs from the id; names as python-docx reports them
// (the built-in "heading 1" as "Heading 1").
nb::dict style_names(nb::handle doc) {
    nb::dict out;
    nb::object reader = attr_if_present(doc, "docx_reader");
    if (!reader.is_valid()) return out;
    nb::object styles;
    try {
        styles = reader.attr(names::file_of_type)("styles").attr(names::root_element);
    } catch (nb::python_error &e) {
        // Only a KeyError means that the part is absent; any other Python error goes on to the
        // caller.
        if (!e.matches(PyExc_KeyError)) throw;
        return out;  // a package without a styles part
    }
    nb::object ui_name = this_module.attr("BabelFish").attr(names::internal2ui);
    nb::str id_key = grid_spans::tag("styleId"), type_key = grid_spans::tag("type"), val = grid_spans::tag("val");
    nb::str name_tag = grid_spans::tag("name");
    for (nb::handle style : styles.attr(names::iter)(grid_spans::tag("style"))) {
        nb::object id = style.attr(names::get)(id_key), type = style.attr(names::get)(type_key);
        // A style without a type attribute counts as a paragraph style, which is the default in
        // WordprocessingML. Character, table and numbering styles are left out.
        if (id.is_none() || !(type.is_none() || equal(type, nb::str("paragraph")))) continue;
        nb::object name = style.attr(names::find)(name_tag);
        if (name.is_none()) continue;
        nb::object value = name.attr(names::get)(val);
        if (value.is_none()) continue;
        nb::object shown = ui_name(value);
        // An id "berschrift1" named "heading 1" is stored as "Heading 1". An id "Normal" named
        // "Normal" is not stored, and the lookup in load then leaves the element's value alone.
        if (!equal(shown, id)) out[id] = shown;
    }
    return out;
}

// The source itself, or, when a table cell of one of its XML parts spans
// more grid columns than its table has, a copy of the package in memory with
// those spans clamped.
nb::object with_clamped_spans(nb::handle source) {
    // The result is either the source object itself or a new BytesIO; load tells them apart by
    // identity to know whether it has to rewind.
    nb::object zipfile = import("zipfile"), etree = import("lxml.etree");
    nb::object package = zipfile.attr(names::ZipFile)(source);
    nb::dict patched;  // member name -> clamped XML
    nb::object buffer;
    try {
        nb::object infos = package.attr(names::infolist)();
        for (nb::handle info : infos) {
            std::string name = to_utf8(info.attr(names::filename));
            // Only members ending in ".xml" are looked at, so relationship parts and images are
            // copied as they are.
            if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
            nb::object data = package.attr(names::read)(info);
            // A byte search first, so that parts without any span are not parsed at all.
            if (!truthy(data.attr(names::contains__)(nb::bytes("gridSpan", 8)))) continue;
            nb::object root = etree.attr(names::fromstring)(data);
            // clamp works on the parsed tree in place and returns a count; only a part with a
            // count above zero is serialised again and put in patched.
            if (grid_spans::clamp(root, this_module.attr("logger")) > 0)
                patched[info.attr(names::filename)] =
                    etree.attr(names::tostring)(root, nb::arg("xml_declaration") = true, nb::arg("encoding") = "UTF-8",
                                                nb::arg("standalone") = true);
        }
        // With nothing patched, buffer stays invalid and the source is returned at the end.
        if (nb::len(patched) > 0) {
            buffer = import_attr("io", "BytesIO")();
            nb::object copy = zipfile.attr(names::ZipFile)(buffer, "w", zipfile.attr(names::ZIP_DEFLATED));
            // All members are written in their original order, each with its own ZipInfo, which
            // carries its name, date and compression type over to the copy.
            for (nb::handle info : infos) {
                nb::object name = info.attr(names::filename);
                nb::object data = patched.contains(name) ? nb::object(patched[name]) : package.attr(names::read)(info);
                copy.attr(names::writestr)(info, data);
            }
            // Closing writes the archive's central directory; until then the buffer is not a
            // complete ZIP file.
            copy.attr(names::close)();
        }
    } catch (...) {
        package.attr(names::close)();
        // The package is closed on this path too, and the error goes on unchanged.
        throw;
    }
    package.attr(names::close)();
    return buffer.is_valid() ? buffer : nb::borrow(source);
}

nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    check_package(source, false);
    nb::object read = this_module.attr("docx2python");
    nb::object duplicate = self.attr(names::duplicate_merged_cells);
    nb::object file = with_clamped_spans(source);
    // Writing the copy and each reading leave the in-memory file's position away from its start,
    // so it is set back to 0 before every reading. A source passed through unchanged is handed
    // over without a seek.
    auto rewound = [&] {
        if (!file.is(source)) file.attr(names::seek)(0);
        return file;
    };
    nb::object doc = read(rewound(), nb::arg("duplicate_merged_cells") = duplicate);
    // Both readings get the same duplicate_merged_cells value. With different values, cells could
    // appear in one reading and not in the other, and pairing by position would give paragraphs
    // the wrong style.
    nb::object styled =
        read(rewound(), nb::arg("paragraph_styles") = true, nb::arg("duplicate_merged_cells") = duplicate);
    const nb::dict names_by_id = style_names(doc);
    nb::object base =
        this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs), model::source_type::DOCX);
    nb::list elements;
    nb::object styled_body = styled.attr(names::body);
    const size_t styled_count = nb::len(styled_body);
    // Counts table sections as well as text sections, so it stays in line with the styled
    // reading's body.
    size_t i = 0;
    for (nb::handle section : doc.attr(names::body)) {
        if (is_table_section(section)) {
            nb::object e = extract_table_element_step.call(self, section, base);
            // A table without any text leaves no element behind.
            if (truthy(e.attr(names::text))) elements.append(e);
        } else {
            // When the styled reading has fewer sections, an empty list stands in, and the
            // paragraphs get no style name.
            nb::object paired = i < styled_count ? nb::object(styled_body[i]) : nb::object(nb::list());
            for (nb::handle e : extract_text_elements_step.call(self, section, paired, base)) {
                nb::object meta = e.attr(names::metadata);
                nb::object style = attr_if_present(meta, "style_name");
                // The style is None where the styled reading ran short, so only a string is looked
                // up; an id missing from the table keeps its value.
                if (style.is_valid() && is_str(style))
                    if (nb::handle name = dict_value(names_by_id, style)) nb::setattr(meta, "style_name", name);
                elements.append(e);
            }
        }
        ++i;
    }
    // The order matters: headers and footers must be in the list before the placeholder steps run,
    // and the notes must be placed before anchors are converted, because a note may contain an
    // anchor.
    nb::object result = add_header_footer_step.call(self, elements, base, doc);
    result = embed_media_step.call(self, result, doc, base);
    result = append_notes_step.call(self, result, doc);
    result = convert_hyperlink_step.call(self, result);
    return model::to_list_dict(result);
}

void init(nb::module_ &m) {
    nb::object base = bind_document_loader_names(m, kModule, true);
    // load looks this name up on the module at each call, as style_names does with BabelFish, so
    // both have to be bound here first.
    m.attr("docx2python") = import_attr("docx2python", "docx2python");
    m.attr("BabelFish") = import_attr("docx.styles", "BabelFish");
    bind_names(m, "vorn_core.schema.multimodal", {"Media", "MediaContentType", "MediaType"});

    nb::object load_fn =
        load_method(&load,
                    "Loads the DOCX document into header, text, table, image and footer elements.\n\n"
                    "Options (keyword arguments): ``original_source`` (default None): the source recorded in the "
                    "metadata, when given and not empty.");
    const char *sig_elements = "def _convert_hyperlink_to_markdown(self, elements: list[Element]) -> list[Element]";
    // The class carries a Python pattern compiled from the same constant, but the conversion uses
    // hyperlink_pattern(), so replacing the class attribute does not change what load does.
    nb::object cls =
        ClassBuilder(m, "DOCX2PythonLoader")
            .base(base)
            .doc("Loads a DOCX document with docx2python into header, text, table, image and footer elements.")
            .attr("_HYPERLINK_PATTERN", re::compile_python(kHyperlinkPattern))
            .def(
                "__init__",
                [](nb::handle self, nb::handle duplicate) {
                    // load reads this attribute at each call, so a value set after construction
                    // applies from the next load on.
                    nb::setattr(self, names::duplicate_merged_cells, duplicate);
                },
                nb::sig("def __init__(self, duplicate_merged_cells: bool = True) -> None"),
                nb::arg("duplicate_merged_cells").none() = true,
                "Whether docx2python repeats a merged cell's content in every position it covers.")
            .method("load", with_file_extension_check(function(load_fn, nb::str(kModule), "DOCX2PythonLoader.load"),
                                                      nb::str("DOCX"), nb::str("DOCX2Python Loader")))
            .def("_extract_table_element", &extract_table_element,
                 nb::sig("def _extract_table_element(self, table: list[typing.Any], element_metadata: ElementMetadata) "
                         "-> Element"),
                 nb::arg("table").none(), nb::arg("element_metadata").none(),
                 "The table element of one table section; an element with empty text when no cell holds text.")
            .def("_extract_text_elements", &extract_text_elements,
                 nb::sig("def _extract_text_elements(self, section: list[typing.Any], section_with_paragraph_styles: "
                         "list[typing.Any], element_metadata: ElementMetadata) -> list[Element]"),
                 nb::arg("section").none(), nb::arg("section_with_paragraph_styles").none(),
                 nb::arg("element_metadata").none(),
                 "One text element per paragraph of a text section, with its style name.")
            .def("_convert_hyperlink_to_markdown", &convert_hyperlink_to_markdown, nb::sig(sig_elements),
                 nb::arg("elements").none(), "Rewrites HTML anchors in the element texts as Markdown links, in place.")
            .def(
                "_add_header_footer_info", &add_header_footer_info,
                nb::sig("def _add_header_footer_info(self, elements: list[Element], element_metadata: ElementMetadata, "
                        "doc: typing.Any) -> list[Element]"),
                nb::arg("elements").none(), nb::arg("element_metadata").none(), nb::arg("doc").none(),
                "The header elements, the given elements, then the footer elements.")
            .def("_process_and_embed_media_references", &process_and_embed_media_references,
                 nb::sig("def _process_and_embed_media_references(self, elements: list[Element], doc: typing.Any, "
                         "base_element_metadata: ElementMetadata) -> list[Element]"),
                 nb::arg("elements").none(), nb::arg("doc").none(), nb::arg("base_element_metadata").none(),
                 "Image placeholders become media references; an image element follows each element per image.")
            .def("_append_endnote_footnote_information", &append_endnote_footnote_information,
                 nb::sig("def _append_endnote_footnote_information(self, elements: list[Element], doc: typing.Any) "
                         "-> list[Element]"),
                 nb::arg("elements").none(), nb::arg("doc").none(),
                 "Note placeholders take their note's text, in place.")
            .build();
    // Needs the finished class, so it comes after build. A new step must be added to this list as
    // well as to the constants at the top.
    for (const Step *s : {&extract_table_element_step, &extract_text_elements_step, &convert_hyperlink_step,
                          &add_header_footer_step, &embed_media_step, &append_notes_step})
        s->remember(cls);
}

}  // namespace
}  // namespace vt::loader::docx

VT_MODULE(vt::loader::docx::kModule, vt::loader::docx::init);
