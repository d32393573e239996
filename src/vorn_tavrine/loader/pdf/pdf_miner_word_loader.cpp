// `PDFMinerWordLoader`: every word of a PDF file as one element, read with
// pdfminer.six's layout analysis. A word is a run of characters of one text
// line that ends at a white-space character, before a character in front of
// which the layout inserted a space or line break, and at the end of the
// line; its box is the union of its characters' rounded boxes and its font the
// most frequent style among its own characters. Text drawn inside a figure (a
// form XObject) is read too, laid out by pdfminer as the page's text is.
#include <cmath>
#include <vector>

#include "core/extras.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/loader/pdf/pdf_miner_layout.hpp"
#include "vorn_tavrine/loader/pdf/pymupdf_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::pdf {
namespace {

// Cuts the text containers of a PDF into words and returns one element mapping per word. `load`
// sends each container from the shared page walk to `_extract_text_elements`, which visits the
// characters line by line and decides where words end. It does so by keeping an index into the
// container's full text in step with the characters, since that text also holds the spaces and
// breaks the layout inserted. A `WordCutter` made for each container gathers the open word's text,
// box and styles, and turns them into an element on `close`.
constexpr const char *kModule = "vorn_tavrine.loader.pdf.pdf_miner_word_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name x0{"x0"}, x1{"x1"}, y0{"y0"}, y1{"y1"}, get_text{"get_text"};
}  // namespace names

const Step extract_text_elements_step{"_extract_text_elements"};

// Expects a value that is already integral, as `round_even` returns it; converting to an int would
// otherwise cut off the fraction.
nb::object integer(double rounded) { return nb::int_(rounded); }

// The word being cut from one text container.
class WordCutter {
  public:
    // The height is kept twice: as the Python object that goes into the metadata and as a double
    // for the box arithmetic. Names from the module are read here once, so the words of one
    // container share the same classes.
    WordCutter(nb::handle width, nb::handle height, nb::handle page_number, nb::handle element_metadata)
        : width_(width), height_(height), height_value_(as_double(height)), element_metadata_(element_metadata) {
        page_number_ = nb::borrow(page_number) + nb::int_(1);
        element_class_ = this_module.attr("Element");
        metadata_class_ = this_module.attr("ElementMetadata");
        structure_ = this_module.attr("UNCATEGORIZED_TEXT");
    }

    // Adds a character that is not white space to the open word.
    void add(nb::handle character, nb::handle text, nb::handle style) {
        // Pieces are joined only in `close`, and `length_` counts their code points to tell
        // whether there is text to emit. A ligature character with the text "fi" adds two to the
        // length but counts as one character for the style.
        pieces_.append(text);
        length_ += str_length(text);
        // Every edge is rounded before it is merged, so the word's box is the union of rounded
        // boxes, not the rounded union. The order is left, right, then the distances of the bottom
        // and the top edge from the page's top.
        const double box[4] = {miner::round_even(as_double(character.attr(names::x0))),
                               miner::round_even(as_double(character.attr(names::x1))),
                               miner::round_even(std::fabs(height_value_ - as_double(character.attr(names::y0)))),
                               miner::round_even(std::fabs(height_value_ - as_double(character.attr(names::y1))))};
        // The first character has to set the box outright; merging it with the initial zeros would
        // pull the left and top edges to 0.
        if (!has_box_) {
            for (int i = 0; i < 4; ++i) box_[i] = box[i];
            has_box_ = true;
        } else {
            // Distances grow downwards, so the bottom edge takes the maximum and the top edge the
            // minimum: [72, 78, 92, 80] and [78, 84, 94, 81] merge into [72, 84, 94, 80].
            box_[0] = std::min(box_[0], box[0]);
            box_[1] = std::max(box_[1], box[1]);
            box_[2] = std::max(box_[2], box[2]);
            box_[3] = std::min(box_[3], box[3]);
        }
        styles_.add_style(style);
    }

    // Emits the open word, if any, and starts afresh.
    void close() {
        // Closing with nothing open is normal, for instance when a line ends in a white-space
        // character and the line end closes again. A positive length also means that `add` has
        // run, so `styles` has a first entry to read.
        if (length_ > 0) {
            nb::object text = nb::str("").attr("join")(pieces_);
            nb::list styles = styles_.sorted();
            nb::object first = vt::item(styles, 0);
            nb::list coordinates;
            for (double v : box_) coordinates.append(integer(v));
            nb::dict fields = model::base_metadata_fields(element_metadata_);
            fields["font_size"] = vt::item(first, 0);
            fields["font_family"] = vt::item(first, 1);
            fields["coordinates"] = coordinates;
            fields["layout_width"] = width_;
            fields["layout_height"] = height_;
            fields["page_number"] = page_number_;
            fields["sorted_element_format"] = styles;
            words_.append(
                model::build_element(element_class_, text, structure_, model::make_metadata(metadata_class_, fields)));
        }
        // The reset stands outside the condition because a character with empty text leaves a box
        // and a style behind while `length_` stays 0; they must not leak into the next word.
        pieces_ = nb::list();
        length_ = 0;
        has_box_ = false;
        styles_ = miner::StyleCounter();
    }

    nb::list words() const { return words_; }

  private:
    // Plain handles own nothing, so the caller must keep the width, height and base metadata alive
    // while the cutter exists. `extract_text_elements` meets this, as its cutter is a local that
    // dies before its arguments.
    nb::handle width_, height_;
    double height_value_;
    nb::handle element_metadata_;
    nb::object page_number_, element_class_, metadata_class_, structure_;
    nb::list pieces_;
    Py_ssize_t length_ = 0;
    bool has_box_ = false;
    double box_[4] = {0, 0, 0, 0};
    miner::StyleCounter styles_;
    nb::list words_;
};

nb::list extract_text_elements(nb::handle element, nb::handle page_layout_width, nb::handle page_layout_height,
                               nb::handle page_number, nb::handle element_metadata) {
    // This text is the reference for finding word breaks, as it includes the inserted spaces and
    // line breaks that the character walk skips.
    nb::object container_text = element.attr(names::get_text)();
    if (!is_str(container_text))
        raise(PyExc_TypeError, cat("a text container's text must be a str, not ", to_utf8(class_name(container_text))));
    // Position in `container_text`, in code points, where the next visited character is expected.
    // Inserted white space may stand in between, and is stepped over before the next visible
    // character.
    Py_ssize_t index = 0;
    WordCutter cutter(page_layout_width, page_layout_height, page_number, element_metadata);
    miner::for_each_char(
        this_module.get(), element,
        [&](nb::handle character) {
            nb::object text = character.attr(names::get_text)();
            nb::object style = miner::char_style(character);
            // Reading past the end raises IndexError, so the container's text must cover every
            // character visited, including one whose own text is empty.
            const bool after_space = miner::is_white_space(miner::code_point_at(container_text, index));
            const bool white = miner::is_white_space_text(text);
            // For the text "ab c", where the space was inserted, `c` arrives with the index at 2:
            // "ab" is closed, the index moves to 3 and `c` opens a new word. A white-space
            // character is left out of this test, since the blank at the index may be its own. If
            // an inserted blank stood before it, the index falls one behind, and the skip at the
            // next visible character catches up.
            if (after_space && !white) {
                // The layout inserted a space or a line break before this character.
                cutter.close();
                while (miner::is_white_space(miner::code_point_at(container_text, index))) ++index;
            }
            if (!white)
                cutter.add(character, text, style);
            else
                cutter.close();
            // Advances by the text's length and not by one, because a single character can stand
            // for several code points, such as a ligature "fi".
            index += str_length(text);
        },
        [&] { cutter.close(); });
    // No final `close` is needed: the line-end callback runs after each visited line, so no word
    // is open here.
    return cutter.words();
}

nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::object base =
        this_module.attr("create_base_element_metadata")(metadata_source(source, kwargs), this_module.attr("PDF"));
    nb::list words;
    model::CollectorPause pause;  // word records, never cycles
    nb::object extract = self.attr(extract_text_elements_step.name());
    miner::for_each_text_container(this_module.get(), source,
                                   [&](nb::handle container, nb::handle width, nb::handle height, nb::handle index) {
                                       // Each call returns a list, possibly empty, which is
                                       // flattened into `words`; this keeps the order of the walk.
                                       nb::object found = extract(container, width, height, index, base);
                                       for (nb::handle word : found) words.append(word);
                                   });
    return nb::list(this_module.attr("Element").attr("to_list_dict")(words));
}

void init(nb::module_ &m) {
    // The shared names are bound first, as the class below takes `BaseLoader` from `m` during its
    // construction.
    miner::bind_loader_names(m);
    // Binding `LTFigure` makes the page walk read the text inside figures.
    bind_names_lazily(m, "pdfminer.layout", {"LTFigure", "LAParams"});

    nb::object guarded = checked_load(
        m, "PDF Miner Word Loader",
        "One uncategorized text element mapping per word of the PDF file at `source`, with the word's box\n"
        "and dominant character style: page by page, text container by text container from the top of the\n"
        "page down (then left to right), and within a container in line and character order. The text of\n"
        "a figure (a form XObject) is laid out as the page's and comes at the figure's place.\n"
        "`loaded_elements` is not read.\n\n"
        "Options (keyword arguments):\n"
        "  original_source (default absent): when given and not empty, the `source` recorded in the\n"
        "    metadata instead of `source`.",
        &load);
    nb::object cls =
        ClassBuilder(m, "PDFMinerWordLoader")
            .base(m.attr("BaseLoader"))
            .doc(
                "Loads every word of a PDF file with pdfminer.six, one element per word with its exact box and\n"
                "dominant character style.")
            .method("load", guarded)
            .def(
                "_extract_text_elements",
                [](nb::handle, nb::handle element, nb::handle page_layout_width, nb::handle page_layout_height,
                   nb::handle page_number, nb::handle element_metadata) {
                    return extract_text_elements(element, page_layout_width, page_layout_height, page_number,
                                                 element_metadata);
                },
                nb::sig("def _extract_text_elements(self, element: pdfminer.layout.LTTextContainer, "
                        "page_layout_width: int, page_layout_height: int, page_number: int, "
                        "element_metadata: ElementMetadata) -> list[Element]"),
                nb::arg("element").none(), nb::arg("page_layout_width").none(), nb::arg("page_layout_height").none(),
                nb::arg("page_number").none(), nb::arg("element_metadata").none(),
                "The word elements of one text container (`page_number` counts from 0), in order.")
            .build();
    // Takes the built class, so it has to follow `build()`. The step's name must equal the method
    // name registered above, because `load` finds the method on `self` through it.
    extract_text_elements_step.remember(cls);
}

}  // namespace
}  // namespace vt::loader::pdf

VT_MODULE(vt::loader::pdf::kModule, vt::loader::pdf::init);
