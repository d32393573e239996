// SVG names given back their case in the markup of a page's inline graphic,
// as the HTML standard's parser does for SVG content (its tables "adjust SVG
// tag names" and "adjust SVG attributes"), the graphic put in the SVG
// namespace and the `xlink:` prefix bound.
#include "vorn_tavrine/loader/html/utils/svg_markup.hpp"

#include <unordered_map>
#include <vector>

#include "core/py.hpp"

namespace vt::loader::html::utils {
namespace {

using NameTable = std::unordered_map<std::string_view, std::string_view>;

// The SVG element names that are not all lowercase, by their lowercase form.
const NameTable &svg_tag_names() {
    // Keys and values are views of string literals, which live as long as the program.
    // `Open::written` relies on this when it keeps a looked-up name without copying it.
    static const NameTable table{
        {"altglyph", "altGlyph"},
        {"altglyphdef", "altGlyphDef"},
        {"altglyphitem", "altGlyphItem"},
        {"animatecolor", "animateColor"},
        {"animatemotion", "animateMotion"},
        {"animatetransform", "animateTransform"},
        {"clippath", "clipPath"},
        {"feblend", "feBlend"},
        {"fecolormatrix", "feColorMatrix"},
        {"fecomponenttransfer", "feComponentTransfer"},
        {"fecomposite", "feComposite"},
        {"feconvolvematrix", "feConvolveMatrix"},
        {"fediffuselighting", "feDiffuseLighting"},
        {"fedisplacementmap", "feDisplacementMap"},
        {"fedistantlight", "feDistantLight"},
        {"fedropshadow", "feDropShadow"},
        {"feflood", "feFlood"},
        {"fefunca", "feFuncA"},
        {"fefuncb", "feFuncB"},
        {"fefuncg", "feFuncG"},
        {"fefuncr", "feFuncR"},
        {"fegaussianblur", "feGaussianBlur"},
        {"feimage", "feImage"},
        {"femerge", "feMerge"},
        {"femergenode", "feMergeNode"},
        {"femorphology", "feMorphology"},
        {"feoffset", "feOffset"},
        {"fepointlight", "fePointLight"},
        {"fespecularlighting", "feSpecularLighting"},
        {"fespotlight", "feSpotLight"},
        {"fetile", "feTile"},
        {"feturbulence", "feTurbulence"},
        {"foreignobject", "foreignObject"},
        {"glyphref", "glyphRef"},
        {"lineargradient", "linearGradient"},
        {"radialgradient", "radialGradient"},
        {"textpath", "textPath"},
    };
    return table;
}

// The SVG attribute names that are not all lowercase, by their lowercase form.
const NameTable &svg_attribute_names() {
    // Kept apart from the element names because the two sets differ: "viewbox" is adjusted only as
    // an attribute and "clippath" only as an element, while "glyphref" is in both. A new entry may
    // differ from its key only in case, as the output size reserved in `SvgNames` counts on equal
    // lengths.
    static const NameTable table{
        {"attributename", "attributeName"},
        {"attributetype", "attributeType"},
        {"basefrequency", "baseFrequency"},
        {"baseprofile", "baseProfile"},
        {"calcmode", "calcMode"},
        {"clippathunits", "clipPathUnits"},
        {"diffuseconstant", "diffuseConstant"},
        {"edgemode", "edgeMode"},
        {"filterunits", "filterUnits"},
        {"glyphref", "glyphRef"},
        {"gradienttransform", "gradientTransform"},
        {"gradientunits", "gradientUnits"},
        {"kernelmatrix", "kernelMatrix"},
        {"kernelunitlength", "kernelUnitLength"},
        {"keypoints", "keyPoints"},
        {"keysplines", "keySplines"},
        {"keytimes", "keyTimes"},
        {"lengthadjust", "lengthAdjust"},
        {"limitingconeangle", "limitingConeAngle"},
        {"markerheight", "markerHeight"},
        {"markerunits", "markerUnits"},
        {"markerwidth", "markerWidth"},
        {"maskcontentunits", "maskContentUnits"},
        {"maskunits", "maskUnits"},
        {"numoctaves", "numOctaves"},
        {"pathlength", "pathLength"},
        {"patterncontentunits", "patternContentUnits"},
        {"patterntransform", "patternTransform"},
        {"patternunits", "patternUnits"},
        {"pointsatx", "pointsAtX"},
        {"pointsaty", "pointsAtY"},
        {"pointsatz", "pointsAtZ"},
        {"preservealpha", "preserveAlpha"},
        {"preserveaspectratio", "preserveAspectRatio"},
        {"primitiveunits", "primitiveUnits"},
        {"refx", "refX"},
        {"refy", "refY"},
        {"repeatcount", "repeatCount"},
        {"repeatdur", "repeatDur"},
        {"requiredextensions", "requiredExtensions"},
        {"requiredfeatures", "requiredFeatures"},
        {"specularconstant", "specularConstant"},
        {"specularexponent", "specularExponent"},
        {"spreadmethod", "spreadMethod"},
        {"startoffset", "startOffset"},
        {"stddeviation", "stdDeviation"},
        {"stitchtiles", "stitchTiles"},
        {"surfacescale", "surfaceScale"},
        {"systemlanguage", "systemLanguage"},
        {"tablevalues", "tableValues"},
        {"targetx", "targetX"},
        {"targety", "targetY"},
        {"textlength", "textLength"},
        {"viewbox", "viewBox"},
        {"viewtarget", "viewTarget"},
        {"xchannelselector", "xChannelSelector"},
        {"ychannelselector", "yChannelSelector"},
        {"zoomandpan", "zoomAndPan"},
    };
    return table;
}

// Both declarations start with a blank, so they can be inserted straight after the root's name or
// last attribute.
constexpr std::string_view kSvgDeclaration = " xmlns=\"http://www.w3.org/2000/svg\"";
constexpr std::string_view kXlinkDeclaration = " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
constexpr size_t npos = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay as they are and the
// length is kept.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The SVG spelling of `name` (of its lowercase form) when `table` has one.
std::string_view adjusted(const NameTable &table, std::string_view name, const std::string &lower) {
    // A name without an entry comes back as it was written, not in lowercase. The result views
    // either the input or a literal, never `lower`, so it may outlive that string.
    auto it = table.find(lower);
    return it == table.end() ? name : it->second;
}

// One pass over the markup, copying it with the names adjusted.
class SvgNames {
  public:
    // Adjusting changes the case of names and not their length, so the output is at most the input
    // plus the two declarations. Only a view of the markup is kept: the caller's text must outlive
    // this object.
    explicit SvgNames(std::string_view in) : in_(in) {
        out_.reserve(in.size() + kSvgDeclaration.size() + kXlinkDeclaration.size());
    }

    // On each turn all input before `at_` has been dealt with, and each branch moves `at_` forward
    // or ends the raw text. The result is moved out at the end, so an object serves for one run.
    std::string run() {
        while (at_ < in_.size()) {
            // Raw text goes first, because a `<` in a style sheet or script opens no tag. For an
            // empty `<style></style>` this turn copies nothing and only clears `raw_end_`, and the
            // next turn reads the end tag.
            if (!raw_end_.empty()) {
                raw_text();
                continue;
            }
            const size_t lt = in_.find('<', at_);
            if (lt == npos) {
                copy_to(in_.size());
                break;
            }
            copy_to(lt);
            const char next = lt + 1 < in_.size() ? in_[lt + 1] : '\0';
            // Tested before the general `<!` case, since a comment may hold a `>` that does not
            // end it, as in `<!-- a > b -->`.
            if (in_.substr(lt, 4) == "<!--") {
                copy_past("-->", lt + 4);
            } else if (next == '!' || next == '?') {
                copy_past(">", lt + 2);
            } else if (next == '/' && lt + 2 < in_.size() && is_alpha(in_[lt + 2])) {
                end_tag();
            } else if (is_alpha(next)) {
                start_tag();
            } else {
                // A `<` that opens nothing, as in "a < b" or at the very end, is copied alone and
                // the scan goes on right after it.
                copy_to(lt + 1);
            }
        }
        // The declarations wait until the whole markup is read, because an `xlink:` attribute may
        // first appear deep inside the graphic. `root_end_` is still right by then, as `out_` has
        // only been appended to. It stays `npos` when no root tag was completed, and then nothing
        // is inserted.
        if (root_end_ != npos) {
            std::string declarations;
            if (!declares_svg_) declarations += kSvgDeclaration;
            if (uses_xlink_ && !declares_xlink_) declarations += kXlinkDeclaration;
            out_.insert(root_end_, declarations);
        }
        return std::move(out_);
    }

  private:
    // An element whose end tag has not come yet. The end tag is matched by `name` and spelled like
    // `written`, so the two tags of an element agree in case.
    struct Open {
        std::string name;          // lowercase
        std::string_view written;  // as written out
        bool svg_children;         // whether the children are SVG content
    };

    void copy_to(size_t end) {
        out_.append(in_, at_, end - at_);
        at_ = end;
    }

    // Copies through the first `terminator` at or after `from` (to the end
    // when there is none).
    void copy_past(std::string_view terminator, size_t from) {
        const size_t found = in_.find(terminator, from);
        copy_to(found == npos ? in_.size() : found + terminator.size());
    }

    // Returns `from` itself when no name starts there, which `attribute` uses to spot stray
    // characters, and the input's size when the name runs to the end.
    size_t name_end(size_t from) const {
        while (from < in_.size() && !is_space(in_[from]) && in_[from] != '/' && in_[from] != '>' && in_[from] != '=')
            ++from;
        return from;
    }

    // With nothing open the content counts as SVG, because the markup is itself a graphic.
    bool svg_content() const { return open_.empty() || open_.back().svg_children; }

    // The text of a `style` or `script` element, as it is, up to its end tag.
    void raw_text() {
        size_t from = at_;
        while (true) {
            const size_t found = in_.find("</", from);
            if (found == npos) {
                copy_to(in_.size());
                return;
            }
            const size_t end = found + 2 + raw_end_.size();
            // The name must be followed by a delimiter or the end, so `</styles>` does not close a
            // `style`. The comparison comes first: a match proves that `end` is not past the
            // input, which makes the reads of `in_[end]` valid.
            if (lower_ascii(in_.substr(found + 2, raw_end_.size())) == raw_end_ &&
                (end == in_.size() || is_space(in_[end]) || in_[end] == '/' || in_[end] == '>')) {
                // Stops in front of the `</`, leaving the end tag for `end_tag`, which also takes
                // the element off `open_`.
                copy_to(found);
                raw_end_.clear();
                return;
            }
            from = found + 2;
        }
    }

    void start_tag() {
        const size_t name_at = at_ + 1, name_stop = name_end(name_at);
        const std::string_view name = in_.substr(name_at, name_stop - name_at);
        const std::string lower = lower_ascii(name);
        // The first start tag is the root whatever its name, and only this tag can receive the
        // declarations.
        const bool root = !seen_root_;
        seen_root_ = true;
        // An `svg` element starts SVG content wherever it is.
        const bool svg = svg_content() || lower == "svg";
        const std::string_view written = svg ? adjusted(svg_tag_names(), name, lower) : name;
        out_ += '<';
        out_ += written;
        at_ = name_stop;
        bool self_closing = false;
        while (true) {
            size_t p = at_;
            while (p < in_.size() && is_space(in_[p])) ++p;
            // The markup ends inside the tag: the rest is copied, and the element is neither
            // opened nor, as the root, given declarations.
            if (p >= in_.size()) {
                copy_to(in_.size());
                return;
            }
            if (in_[p] == '>' || in_.substr(p, 2) == "/>") {
                copy_to(p);
                // Taken before the closing `>` or `/>` is copied, so that the declarations land
                // inside the tag.
                if (root) root_end_ = out_.size();
                self_closing = in_[p] == '/';
                copy_to(p + (self_closing ? 2 : 1));
                break;
            }
            // Copies the white space before the attribute. What stands at `p` is then a name or a
            // stray `=` or `/`, and `attribute` consumes at least one character of it, so the loop
            // ends.
            copy_to(p);
            attribute(svg, root);
        }
        // A self-closed element has no children and no end tag. Opening it would give later
        // siblings the wrong kind of content, and `<style/>` would turn the markup after it into
        // raw text.
        if (self_closing) return;
        // The children of an SVG `foreignObject`, `desc` or `title` are HTML.
        const bool svg_children = svg && lower != "foreignobject" && lower != "desc" && lower != "title";
        open_.push_back({lower, written, svg_children});
        if (lower == "style" || lower == "script") raw_end_ = lower;
    }

    // One attribute of a start tag, at its name: the name adjusted, the value
    // (quoted or not) copied as it is.
    void attribute(bool svg, bool root) {
        size_t stop = name_end(at_);
        if (stop == at_) {  // a stray '=' or '/'
            copy_to(at_ + 1);
            return;
        }
        const std::string_view name = in_.substr(at_, stop - at_);
        const std::string lower = lower_ascii(name);
        // Counted on every element, including HTML inside the graphic, while declarations count
        // only on the root, whose binding covers all of them.
        if (lower.compare(0, 6, "xlink:") == 0) uses_xlink_ = true;
        if (root && lower == "xmlns") declares_svg_ = true;
        if (root && lower == "xmlns:xlink") declares_xlink_ = true;
        out_ += svg ? adjusted(svg_attribute_names(), name, lower) : name;
        at_ = stop;
        size_t p = at_;
        while (p < in_.size() && is_space(in_[p])) ++p;
        // An attribute without a value. `at_` is still at the end of the name, so the white space
        // skipped by `p` is copied later by `start_tag`.
        if (p >= in_.size() || in_[p] != '=') return;
        ++p;
        while (p < in_.size() && is_space(in_[p])) ++p;
        if (p < in_.size() && (in_[p] == '"' || in_[p] == '\'')) {
            // Looks for the same kind of quote, so a `>` or the other quote inside the value ends
            // neither the value nor the tag. Without a closing quote the rest of the markup is
            // copied.
            const size_t close = in_.find(in_[p], p + 1);
            copy_to(close == npos ? in_.size() : close + 1);
            return;
        }
        while (p < in_.size() && !is_space(in_[p]) && in_[p] != '>') ++p;
        copy_to(p);
    }

    void end_tag() {
        const size_t name_at = at_ + 2, name_stop = name_end(name_at);
        const std::string_view name = in_.substr(name_at, name_stop - name_at);
        const std::string lower = lower_ascii(name);
        std::string_view written = name;
        // The element it closes; those opened since without an end tag of
        // their own (HTML's void elements) close with it.
        for (size_t i = open_.size(); i-- > 0;) {
            // Searches from the innermost element outwards. With svg, foreignobject and br open,
            // `</foreignobject>` matches the second entry, drops br along with it and is written
            // `</foreignObject>`. An end tag that matches nothing keeps its own spelling and
            // closes nothing.
            if (open_[i].name != lower) continue;
            written = open_[i].written;
            open_.resize(i);
            break;
        }
        out_ += "</";
        out_ += written;
        at_ = name_stop;
        copy_past(">", at_);
    }

    std::string_view in_;
    std::string out_;
    size_t at_ = 0;
    // Innermost element last. Its `svg_children` decides how the next start tag is spelled.
    std::vector<Open> open_;
    std::string raw_end_;  // the element whose raw text is being copied
    bool seen_root_ = false, uses_xlink_ = false, declares_svg_ = false, declares_xlink_ = false;
    size_t root_end_ = npos;  // where the root's attributes end in `out_`
};

}  // namespace

// Working on bytes suits UTF-8, because the characters tested for are ASCII and never occur inside
// a multi-byte sequence.
std::string with_svg_names(std::string_view markup) { return SvgNames(markup).run(); }

nb::bytes svg_markup(nb::handle markup) {
    const std::string out = with_svg_names(utf8(markup));
    // The length is passed explicitly, so a zero byte in the markup does not cut the result short.
    return nb::bytes(out.data(), out.size());
}

}  // namespace vt::loader::html::utils
