// The flat HTML loader's base elements: text nodes, line breaks, form inputs,
// frames, embeds, images, SVG graphics, audio and video become elements
// directly; removed components yield nothing. What a line break, an input, a
// frame, an embed and an image give is written once, for these handlers and
// the loader's tree walk (html_flat_base_elements.hpp).
#include "vorn_tavrine/loader/html/flat/html_flat_base_handler.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/extras.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/html/flat/html_flat_base_elements.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/utils/html_utils.hpp"
#include "vorn_tavrine/loader/html/utils/removed_components.hpp"
#include "vorn_tavrine/loader/html/utils/string_utils.hpp"
#include "vorn_tavrine/loader/html/utils/svg_markup.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::html::flat {
namespace {

// Turns a single page node into a list of flat elements. `handle_base_element` sorts out plain
// strings, text nodes and removed components, then calls the handler `get_handler` finds for the
// tag. The handlers wrap the page head in `Records` and let the shared base functions decide text
// and keys; an SVG graphic is first rendered to PNG and kept as base64 text. Helpers are read from
// the Python module at call time, so `init` has to run first. Two thread-local pointers, set by
// scope objects, share converted graphics and removed-component lists during a page's walk.
constexpr const char *kModule = "vorn_tavrine.loader.html.flat.html_flat_base_handler";
// Keep these tags in step with `kHandlerNames`: a tag listed here but not there would count as a
// base tag, yet `handle_base_element` would give an empty list for it.
constexpr const char *kBaseTags[] = {"br", "img", "input", "svg", "audio", "video", "iframe", "embed"};
constexpr const char *kSvgMissing =
    "SVG processing not available: cairosvg not installed. Install the optional extra with: "
    "pip install vorn-tavrine[html-svg]";
// The largest PNG an SVG graphic of a page is rendered to.
constexpr int64_t kMaxSvgPixels = 4096LL * 4096LL;
// The largest SVG markup rendered, and the most elements its drawing may
// take once every `use` reference is expanded (a few bytes can reuse one
// shape a billion times): past either the graphic is not converted.
constexpr size_t kMaxSvgBytes = 4u << 20;
constexpr int64_t kMaxSvgElements = 200'000;

// Functions below fetch classes, handlers and the logger through this handle when they run, so a
// module attribute replaced from Python takes effect on the next call.
const ModuleHandle this_module{kModule};

// `init` calls `remember` on these steps once the functions exist, and `base_handlers_are_own`
// later asks them `is_own`. A new handler that the check should cover needs an entry here.
const ModuleStep handler_steps[] = {{this_module, "_handle_img"},   {this_module, "_handle_input"},
                                    {this_module, "_handle_svg"},   {this_module, "_handle_iframe"},
                                    {this_module, "_handle_media"}, {this_module, "_handle_embed"},
                                    {this_module, "_handle_br"}};
const ModuleStep removed_test_step{this_module, "RemovedComponents.is_removed_component"};

namespace names {
const Name attrib{"attrib"}, get{"get"}, Element{"Element"}, source{"source"}, metadata{"metadata"},
    html_tags{"html_tags"}, MediaType{"MediaType"}, IMAGE{"IMAGE"}, MediaContentType{"MediaContentType"},
    Media{"Media"}, startswith{"startswith"}, urlopen{"urlopen"}, read{"read"}, _PNGSurface{"_PNGSurface"},
    _create_surface{"_create_surface"}, svg2png{"svg2png"}, _SVGSurface{"_SVGSurface"},
    _CAIROSVG_SVG2PNG{"_CAIROSVG_SVG2PNG"}, _refuse_external{"_refuse_external"}, convert{"convert"}, logger{"logger"},
    CAIROSVG_AVAILABLE{"CAIROSVG_AVAILABLE"}, warning{"warning"}, base64{"base64"}, b64encode{"b64encode"},
    decode{"decode"}, debug{"debug"}, css{"css"}, RemovedComponents{"RemovedComponents"},
    is_removed_component{"is_removed_component"}, iter{"iter"}, tag{"tag"}, root{"root"};
}  // namespace names

nb::object attribute(nb::handle node, const char *name) { return node_attribute(node, name); }

nb::object new_element(nb::handle text, nb::handle metadata) {
    nb::dict kw;
    kw["text"] = text;
    kw["metadata"] = metadata;
    return model::construct_record(this_module.get().attr(names::Element), kw);
}

nb::list one(nb::handle element) {
    nb::list out;
    out.append(element);
    return out;
}

// An invalid object from `record::get` becomes an empty string; a `source` that is present but
// None is passed on as None.
nb::object source_of(nb::handle metadata) {
    nb::object source = record::get(metadata, names::source);
    return source.is_valid() ? source : nb::object(nb::str(""));
}

// ---------------------------------------------------------- text and br --

nb::object create_text_dict(nb::handle message, nb::handle metadata) {
    // The copy matters because handlers go on to write keys such as `html_tags` into the element's
    // metadata. With a shared record, the tag of one element would show up in the page head and in
    // the elements made after it.
    return new_element(message, record::deep_copy(metadata));
}

// The handlers' elements as the base elements' functions take them
// (html_flat_base_elements.hpp): `Element` records, each with a copy of the
// page head, their attributes read from the node's selector.
struct Records {
    using Item = nb::object;
    // Borrowed, not owned: a `Records` must not outlive the call whose argument it wraps.
    nb::handle metadata;
    nb::object attribute(nb::handle node, const Name &name) { return node_attribute(node, name.c_str()); }
    nb::object source() { return source_of(metadata); }
    nb::object text_element(nb::handle text) { return create_text_dict(text, metadata); }
    // Keys go to the element's metadata, which is its own copy of the page head, and not to the
    // element itself.
    void set(nb::handle e, nb::handle key, nb::handle value) { record::set(e.attr(names::metadata), key, value); }
};

// Turns the base functions' "nothing" into the empty list that Python callers expect, since a
// handler's result is a list in either case.
nb::list one_or_none(const std::optional<nb::object> &element) { return element ? one(*element) : nb::list(); }

nb::list handle_br(nb::handle, nb::handle metadata) {
    Records records{metadata};
    return one(base::line_break(records));
}

nb::list handle_input(nb::handle node, nb::handle metadata) {
    Records records{metadata};
    return one_or_none(base::input(records, node));
}

nb::list handle_iframe(nb::handle node, nb::handle metadata) {
    Records records{metadata};
    return one_or_none(base::frame(records, node, base::keys::iframe));
}

nb::list handle_embed(nb::handle node, nb::handle metadata) {
    Records records{metadata};
    return one_or_none(base::frame(records, node, base::keys::embed));
}

// ----------------------------------------------------------------- media --

nb::list handle_img(nb::handle node, nb::handle metadata) {
    Records records{metadata};
    return one_or_none(base::image(records, node));
}

// Resources an SVG graphic of a page refers to are never fetched: data
// addresses are decoded, anything else (network, local files) reads as an
// empty picture.
nb::bytes refuse_external(nb::handle url, nb::handle) {
    // The prefix test is case-sensitive, and a `url` that is not a string also gets the empty
    // picture. Returning a small valid SVG instead of raising lets the rest of the graphic still
    // be drawn.
    if (is_str(url) && truthy(url.attr(names::startswith)("data:")))
        return nb::borrow<nb::bytes>(this_module.get().attr(names::urlopen)(url).attr(names::read)());
    return nb::bytes("<svg width=\"1\" height=\"1\"></svg>");
}

// The PNG surface of an SVG graphic, refusing sizes past the pixel cap.
nb::object capped_create_surface(nb::handle self, nb::handle width, nb::handle height) {
    const double w = as_double(width), h = as_double(height);
    // The product is bounded, not each side, and the bound itself is allowed: 8192 x 2048 is
    // 16,777,216 pixels and passes, while 4097 x 4096 is 16,781,312 and raises.
    if (!(w * h <= static_cast<double>(kMaxSvgPixels)))
        raise(PyExc_ValueError, cat("the rendered image would have ", std::to_string(static_cast<long long>(w)), "x",
                                    std::to_string(static_cast<long long>(h)), " pixels, more than the ",
                                    std::to_string(kMaxSvgPixels), " allowed"));
    // Calls the method on the base class with `self` passed explicitly; going through `self` would
    // find this override again and recurse without end.
    return this_module.get().attr(names::_PNGSurface).attr(names::_create_surface)(self, width, height);
}

nb::object render_svg(nb::handle svg_bytes) {
    nb::handle m = this_module.get();
    nb::object convert = m.attr(names::svg2png);
    nb::object surface = m.attr(names::_SVGSurface);
    // The identity test asks whether `svg2png` is still the function `init` imported. If so, the
    // capped surface class and the refusing fetcher are used; a replacement put on the module is
    // called instead, with `bytestring` as its only argument.
    if (!surface.is_none() && convert.ptr() == m.attr(names::_CAIROSVG_SVG2PNG).ptr()) {
        nb::dict kw;
        kw["bytestring"] = svg_bytes;
        kw["url_fetcher"] = m.attr(names::_refuse_external);
        kw["unsafe"] = false;
        return call_kw(surface.attr(names::convert), kw);
    }
    nb::dict kw;
    kw["bytestring"] = svg_bytes;
    return call_kw(convert, kw);
}

// The number of elements the drawing of `root` takes with every `use`
// reference expanded, counted up to `cap` (a reference cycle counts as past
// it). Each referenced element's expansion is counted once.
class SvgWork {
  public:
    // Indexes the elements by id before counting begins, as a `use` may refer to an element later
    // in the document. When an id occurs twice, `try_emplace` keeps the first element.
    SvgWork(nb::handle root, int64_t cap) : cap_(cap) {
        for (nb::handle element : root.attr(names::iter)()) {
            nb::object id = element.attr(names::get)("id");
            if (is_str(id)) ids_.try_emplace(to_utf8(id), nb::borrow(element));
        }
    }

    // `iter` yields the element itself and its descendants. Each adds one, and a `use` adds its
    // target's expansion too. For an `svg` holding a `g` of two shapes and two uses of that `g`,
    // the walk meets 6 elements and adds 3 for each use, giving 12.
    int64_t of(nb::handle element) {
        // A chain of references, where a target holds another `use`, goes back and forth between
        // this method and `expansion`, so its depth is set by the page's markup.
        RecursionGuard guard(" while counting the work of an SVG graphic");
        int64_t total = 0;
        for (nb::handle node : element.attr(names::iter)()) {
            total = add(total, 1);
            if (total >= cap_) return cap_;
            nb::object target = referenced(node);
            if (!target.is_valid()) continue;
            total = add(total, expansion(target));
            if (total >= cap_) return cap_;
        }
        return total;
    }

  private:
    // A sum that stops at the cap. Comparing `a` with `cap_ - b` avoids forming a sum that could
    // overflow; `b` is at most `cap_`, so the difference is not negative. With a cap of 200,001,
    // adding 60,000 to 150,000 gives 200,001.
    int64_t add(int64_t a, int64_t b) const { return a >= cap_ - b ? cap_ : a + b; }

    // The element a `use` names by "#id" (href or xlink:href), if any.
    nb::object referenced(nb::handle node) {
        nb::object tag = node.attr(names::tag);
        // Comments and processing instructions in an lxml tree have a tag that is not a string;
        // they count as one node and refer to nothing.
        if (!is_str(tag)) return nb::object();
        std::string name = to_utf8(tag);
        // Compares just the last three characters, so a tag with a namespace in front of `use`
        // matches as well.
        if (name.size() < 3 || name.compare(name.size() - 3, 3, "use") != 0) return nb::object();
        nb::object href = node.attr(names::get)("href");
        // The attribute's name depends on how the markup was parsed: the prefix may be kept as
        // written or replaced by its namespace. The first form that holds a string wins.
        if (!is_str(href)) href = node.attr(names::get)("xlink:href");
        if (!is_str(href)) href = node.attr(names::get)("{http://www.w3.org/1999/xlink}href");
        if (!is_str(href)) return nb::object();
        std::string ref = to_utf8(href);
        if (ref.empty() || ref.front() != '#') return nb::object();
        // Drops the `#`, so "#a" looks up "a". An id the document does not have gives an invalid
        // object, and the `use` then counts only as itself.
        auto it = ids_.find(ref.substr(1));
        return it == ids_.end() ? nb::object() : it->second;
    }

    int64_t expansion(nb::handle target) {
        PyObject *key = target.ptr();
        auto done = counted_.find(key);
        if (done != counted_.end()) return done->second;
        // The insert fails when this target is already being counted further up the call stack.
        // Returning the cap makes every sum above it reach the cap too, so a graphic with a cycle
        // is refused instead of recursing forever.
        if (!in_progress_.insert(key).second) return cap_;  // a cycle
        const int64_t n = of(target);
        in_progress_.erase(key);
        // Stored so that later references cost one lookup. Thirty groups that each use the
        // previous one twice would draw over a billion shapes, yet each group is walked just once.
        counted_[key] = n;
        return n;
    }

    int64_t cap_;
    std::unordered_map<std::string, nb::object> ids_;
    // Raw pointers work as keys here and in `in_progress_` because the targets come from `ids_`,
    // whose owned references keep the objects alive and their addresses from being reused.
    std::unordered_map<PyObject *, int64_t> counted_;
    std::unordered_set<PyObject *> in_progress_;
};

// Refuses an SVG graphic whose markup or drawing is past the bounds.
void check_svg_bounds(nb::handle node, std::string_view markup) {
    // The cheap size test comes first, so oversized markup is refused before its tree is walked.
    if (markup.size() > kMaxSvgBytes)
        raise(PyExc_ValueError, cat("the SVG graphic has ", std::to_string(markup.size()), " bytes, more than the ",
                                    std::to_string(kMaxSvgBytes), " allowed"));
    nb::object root = attr_if_present(node, names::root.ptr());
    // A node without a `root` that can be iterated has no tree to count, so only the size bound
    // applies to it.
    if (!root.is_valid() || !nb::hasattr(root, names::iter)) return;
    // The cap is one past the limit so that a stopped count can be told from an allowed one:
    // exactly 200,000 elements pass, and 200,001 or more come back as 200,001 and raise.
    if (SvgWork(root, kMaxSvgElements + 1).of(root) > kMaxSvgElements)
        raise(PyExc_ValueError, cat("the SVG graphic draws more than ", std::to_string(kMaxSvgElements),
                                    " elements once its references are expanded"));
}

// The conversions of the page being loaded on this thread, if any.
thread_local SvgConversions::State *current_conversions = nullptr;

}  // namespace

// `content_type` is the name of a `MediaContentType` member, looked up as an attribute, so an
// unknown name fails there and no record is made.
nb::object base::image_media(nb::handle content, const char *content_type) {
    nb::handle m = this_module.get();
    nb::dict kw;
    kw["media_type"] = m.attr(names::MediaType).attr(names::IMAGE);
    kw["media_content"] = content;
    kw["media_content_type"] = m.attr(names::MediaContentType).attr(content_type);
    return call_kw(m.attr(names::Media), kw);
}

// The PNGs (as base64 text) of the graphics converted so far, by markup, and
// the conversion function that made them: a different one starts afresh.
struct SvgConversions::State {
    // Holding a reference keeps the function alive, so the identity test in `svg_png_base64`
    // cannot mistake a new function at a reused address for the old one. It starts out invalid, so
    // the first graphic sets it.
    nb::object convert;
    std::unordered_map<std::string, nb::object> png_base64;
};

// Scopes nest: the new state becomes current and the previous one is kept in `outer_`. They must
// end in reverse order and on the thread that opened them.
SvgConversions::SvgConversions() : state_(new State()), outer_(current_conversions) { current_conversions = state_; }

SvgConversions::~SvgConversions() {
    // The outer state is put back before the delete, because releasing Python objects can run
    // other code, which must not find a pointer to freed state.
    current_conversions = outer_;
    delete state_;
}

namespace {

// The base64 text of the graphic's PNG: rendered, or the one an earlier
// graphic of the same markup on this page was given.
nb::object svg_png_base64(nb::handle node, nb::handle encoded) {
    nb::handle m = this_module.get();
    nb::bytes markup = nb::borrow<nb::bytes>(encoded);
    // A view into `markup`, which therefore has to stay alive until the last use of `key`.
    const std::string_view key(markup.c_str(), markup.size());
    SvgConversions::State *page = current_conversions;
    nb::object convert;
    // Outside any `SvgConversions` scope there is nowhere to keep results, and each graphic is
    // rendered anew.
    if (page != nullptr) {
        convert = m.attr(names::svg2png);
        if (!page->convert.is(convert)) {
            page->png_base64.clear();
            page->convert = convert;
        }
        auto known = page->png_base64.find(std::string(key));
        // A hit skips both the bounds check and the rendering. Only finished conversions are
        // stored, so markup that failed before is tried again.
        if (known != page->png_base64.end()) return known->second;
    }
    check_svg_bounds(node, key);
    nb::object png = render_svg(encoded);
    nb::object png_base64 = m.attr(names::base64).attr(names::b64encode)(png).attr(names::decode)("utf-8");
    // Rendering runs Python code that may have changed the state's function in the meantime. The
    // repeated test keeps a PNG made by one function from being filed under another.
    if (page != nullptr && page->convert.is(convert)) page->png_base64.emplace(std::string(key), png_base64);
    return png_base64;
}

nb::list handle_svg(nb::handle node, nb::handle metadata) {
    nb::handle m = this_module.get();
    nb::object logger = m.attr(names::logger);
    if (!truthy(m.attr(names::CAIROSVG_AVAILABLE))) {
        logger.attr(names::warning)(kSvgMissing);
        return nb::list();
    }
    // Made outside the `try`, since the error branch logs this text.
    nb::str svg_content = utils::clean_text(node.attr(names::get)());
    try {
        nb::object encoded = utils::svg_markup(svg_content);
        nb::object png_base64 = svg_png_base64(node, encoded);
        Records records{metadata};
        return one(base::media_element(records, base::image_media(png_base64, "BASE64"), base::keys::svg));
    } catch (nb::python_error &e) {
        // An ordinary error, such as a refused size or broken markup, costs the page only this
        // graphic: it is logged and the list is empty. Other errors are passed on to the caller.
        if (!is_ordinary_error(e)) throw;
        logger.attr(names::debug)(nb::str("SVG content: ") + svg_content);
        logger.attr(names::warning)("Failed to convert SVG to PNG: %s", e.value());
        return nb::list();
    }
}

// Expects the list of a media node's children; parsel's `attrib` on such a list holds the first
// item's attributes, or nothing when the list is empty. `src` is kept only when `type` is given
// too: `a.mp4` with `video/mp4` gives both keys, while `a.mp4` alone leaves just `tag`.
nb::dict handle_source(nb::handle node) {
    nb::dict result;
    result["tag"] = "source";
    nb::object attrs = node.attr(names::attrib);
    nb::object src = nb::object(attrs).attr(names::get)("src"), type = nb::object(attrs).attr(names::get)("type");
    if (!src.is_none() && truthy(src) && !type.is_none() && truthy(type)) {
        result["src"] = src;
        result["type"] = type;
    }
    return result;
}

nb::list handle_media(nb::handle node, nb::handle metadata) {
    nb::object current_tag = node_name(node);
    nb::object source_url = source_of(metadata);
    nb::object media_src = attribute(node, "src");
    nb::object source_element = handle_source(node.attr(names::css)(":scope > *")).attr(names::get)("src");
    // The node's own `src` wins over that of its child. Testing for None is enough afterwards, as
    // `handle_source` leaves out an empty `src`.
    if (media_src.is_none() || !truthy(media_src)) media_src = source_element;
    if (media_src.is_none()) return nb::list();
    media_src = utils::resolve_url(media_src, source_url);
    nb::object element = create_text_dict(media_src, metadata);
    nb::list tags;
    // Audio and video share this handler, so the tag is taken from the node and not fixed as in
    // the other handlers.
    tags.append(current_tag);
    record::set(element.attr(names::metadata), names::html_tags, tags);
    return one(element);
}

// ------------------------------------------------------------ the entries --

nb::object tag_of(nb::handle node) { return node_name(node); }

// The base tags and the names of their handlers.
constexpr std::pair<const char *, const char *> kHandlerNames[] = {
    {"img", "_handle_img"},     {"input", "_handle_input"}, {"svg", "_handle_svg"},     {"iframe", "_handle_iframe"},
    {"audio", "_handle_media"}, {"video", "_handle_media"}, {"embed", "_handle_embed"}, {"br", "_handle_br"}};

// Built afresh on each call so that it holds the handlers the module has at that moment.
nb::dict handler_table() {
    nb::handle m = this_module.get();
    nb::dict table;
    for (auto [tag, name] : kHandlerNames) table[tag] = m.attr(name);
    return table;
}

nb::object get_handler(nb::handle tag) {
    // A str or None is looked up by name (the table holds neither None nor
    // any other str); any other tag in the table itself.
    if (tag.is_none()) return nb::none();
    // Subclasses of str take the slower way through the dict, because they may define their own
    // hash and equality.
    if (is_exact_str(tag)) {
        for (auto [key, name] : kHandlerNames)
            if (str_equals(tag, key)) return this_module.get().attr(name);
        return nb::none();
    }
    nb::dict table = handler_table();
    // An unhashable tag fails as a mapping lookup does.
    nb::handle v = dict_value(table, tag);
    // The value is only borrowed from `table`, so a reference is taken before the table is
    // released on return.
    return v.is_valid() ? nb::borrow(v) : nb::object(nb::none());
}

// The removed-components lists of the walk on this thread, if any.
thread_local const utils::RemovedLists *walk_lists = nullptr;

// The walk's lists answer without a Python call, but only if they belong to these
// `removed_components` and the Python test has not been replaced. Otherwise the module's
// `RemovedComponents` decides.
bool removed(nb::handle tag, nb::handle class_, nb::handle removed_components) {
    if (walk_lists != nullptr && walk_lists->of(removed_components) && removed_test_step.is_own())
        return walk_lists->removed(tag, class_);
    nb::object cls = this_module.get().attr(names::RemovedComponents);
    return truthy(cls.attr(names::is_removed_component)(tag, class_, removed_components));
}

}  // namespace

bool is_base_tag(std::string_view tag) {
    for (const char *name : kBaseTags)
        if (tag == name) return true;
    return false;
}

// Uses the same `removed` test as `handle_base_element`, so the two agree on which nodes are
// dropped.
bool is_base_element(nb::handle node, nb::handle removed_components) {
    return is_base_node(node, kBaseTags,
                        [&](nb::handle tag, nb::handle class_) { return removed(tag, class_, removed_components); });
}

nb::list handle_base_element(nb::handle node, nb::handle html_head, nb::handle removed_components) {
    if (node.is_none()) return nb::list();
    // A plain string gives one element even if cleaning leaves it empty, unlike a text node, which
    // goes through `text_node_elements`.
    if (is_str(node)) return one(create_text_dict(utils::clean_text(node), html_head));
    nb::object tag;
    try {
        // A node whose tag cannot be read because of an ordinary error is treated as having none,
        // and so as a text node.
        tag = tag_of(node);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        tag = nb::none();
    }
    if (tag.is_none()) return text_node_elements(node.attr(names::get)(), html_head);
    nb::object class_ = attribute(node, "class");
    // Tested before the handler lookup, so a removed `img` or `svg` yields nothing and is not
    // rendered.
    if (removed(tag, class_, removed_components)) return nb::list();
    nb::object handler = get_handler(tag);
    if (handler.is_none()) return nb::list();
    // `nb::borrow` does not convert the result, so a handler put in from Python must itself return
    // a list.
    return nb::borrow<nb::list>(handler(node, html_head));
}

// Only the address is kept, so `lists` must outlive the scope. The previous pointer is restored at
// the end, which lets scopes nest on a thread.
RemovedComponentsScope::RemovedComponentsScope(const utils::RemovedLists &lists) : outer_(walk_lists) {
    walk_lists = &lists;
}

RemovedComponentsScope::~RemovedComponentsScope() { walk_lists = outer_; }

// One replaced step is enough to make the answer false, including the removed-components test,
// which is not a handler itself.
bool base_handlers_are_own() {
    for (const ModuleStep &step : handler_steps)
        if (!step.is_own()) return false;
    return removed_test_step.is_own();
}

nb::list text_node_elements(nb::handle text, nb::handle html_head) {
    nb::str cleaned = utils::clean_text(text);
    // Text that is empty once cleaned, such as the gaps between tags, produces no element.
    if (nb::len(cleaned) == 0) return nb::list();
    return one(create_text_dict(cleaned, html_head));
}

namespace {

// The bindings are more than exports: the functions above read `Element`, `Media`, `urlopen`,
// `base64` and others from this module by name, so removing one breaks them at call time.
void init(nb::module_ &m) {
    m.attr("Element") = vt::model::element_class();
    m.attr("ElementMetadata") = vt::model::element_metadata_class();
    vt::bind_names(m, "vorn_tavrine.utils.html_constants", {"ContentDataKeys", "HTMLTags"});
    vt::bind_names(m, "vorn_tavrine.loader.html.utils.removed_components", {"RemovedComponents"});
    vt::bind_names(m, "vorn_tavrine.loader.html.utils.string_utils", {"StringUtils"});
    vt::bind_names(m, vt::loader::html::utils::kHtmlUtilsModule, {"resolve_relative_url"});
    vt::log::bind_logger_manager(m);
    vt::bind_names(m, "vorn_core.schema.multimodal", {"Media", "MediaType", "MediaContentType"});
    vt::bind_names_lazily(m, "parsel", {"Selector", "SelectorList"});
    m.attr("base64") = vt::import("base64");
    vt::bind_names(m, "copy", {"deepcopy"});
    vt::bind_names(m, "urllib.request", {"urlopen"});

    // CairoSVG is optional: its absence is recorded once, here.
    nb::object svg2png = nb::none(), surface = nb::none();
    try {
        svg2png = vt::import_attr("cairosvg", "svg2png");
        surface = vt::import_attr("cairosvg.surface", "PNGSurface");
    } catch (nb::python_error &e) {
        // Only a failed import counts as absence; any other error stops the module's setup. If
        // just the surface import fails, `svg2png` is already set, so conversion stays available
        // and `render_svg` calls it directly.
        if (!e.matches(PyExc_ImportError)) throw;
    }
    m.attr("CAIROSVG_AVAILABLE") = nb::bool_(!svg2png.is_none());
    m.attr("svg2png") = svg2png;
    // The reference copy for the identity test in `render_svg`; it has to stay the imported
    // function even when `svg2png` is replaced.
    m.attr("_CAIROSVG_SVG2PNG") = svg2png;
    m.attr("_PNGSurface") = surface;
    m.attr("logger") = vt::log::get_logger(m, "vorn_tavrine.loader.html.flat.html_flat_base_handler");

    m.def("_refuse_external", &refuse_external, nb::arg("url"), nb::arg("resource_type").none());
    // The subclass needs CairoSVG's surface as its base, so without it the name is bound to None,
    // which `render_svg` checks for.
    if (!surface.is_none()) {
        vt::ClassBuilder(m, "_SVGSurface")
            .base(surface)
            .doc("PNG surface for page graphics, refusing sizes past the pixel cap.")
            .def("_create_surface", &capped_create_surface, nb::arg("width"), nb::arg("height"))
            .build();
    } else {
        m.attr("_SVGSurface") = nb::none();
    }

    m.def("is_base_element", &is_base_element, nb::arg("content_selector").none(), nb::arg("removed_components").none(),
          nb::sig("def is_base_element(content_selector: Selector | str | None, "
                  "removed_components: RemovedComponents | None) -> bool"),
          "Whether the walk builds this node's elements directly (text, removed components and base tags).");
    m.def("handle_base_element", &handle_base_element, nb::arg("content_selector").none(), nb::arg("html_head"),
          nb::arg("removed_components").none(),
          nb::sig("def handle_base_element(content_selector: Selector | str | None, html_head: ElementMetadata, "
                  "removed_components: RemovedComponents | None) -> list[Element]"),
          "The elements of a base node.");
    m.def("get_handler", &get_handler, nb::arg("tag").none(),
          nb::sig("def get_handler(tag: str | None) -> Callable | None"), "The handler of a base tag, or None.");
    m.def("_create_text_dict", &create_text_dict, nb::arg("message"), nb::arg("metadata"));
    m.def("_handle_br", &handle_br, nb::arg("_").none(), nb::arg("metadata"));
    m.def("_handle_input", &handle_input, nb::arg("content_selector"), nb::arg("metadata"));
    m.def("_handle_iframe", &handle_iframe, nb::arg("content_selector"), nb::arg("metadata"));
    m.def("_handle_embed", &handle_embed, nb::arg("content_selector"), nb::arg("metadata"));
    m.def("_handle_img", &handle_img, nb::arg("content_selector"), nb::arg("metadata"));
    m.def("_handle_svg", &handle_svg, nb::arg("content_selector"), nb::arg("metadata"));
    m.def("_handle_media", &handle_media, nb::arg("content_selector"), nb::arg("metadata"));
    m.def("_handle_source", &handle_source, nb::arg("content_selector"));
    // Comes last, because the steps name functions and a class that must already be bound on the
    // module.
    for (const ModuleStep &step : handler_steps) step.remember(m);
    removed_test_step.remember(m);
}

}  // namespace
}  // namespace vt::loader::html::flat

// This name and `kModule` must mean the same module, as `this_module` reads the attributes that
// `init` sets.
VT_MODULE(vt::loader::html::flat::kBaseHandlerModule, vt::loader::html::flat::init);
