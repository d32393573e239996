// `HTMLFlatLoader`: a web page as a flat list of elements. The page's title
// element comes first; the body is walked in document order, base elements
// made directly and every other tag's children merged into the tag's
// elements. The walk keeps its own stack, so page depth never grows the C++
// stack; a failure names every tag from the body down to where it happened.
// Each table's text stands in its parent's cell, escaped and padded again at
// every level, so the text grows with the cube of the nesting depth: the walk
// refuses tables nested deeper than `MAX_TABLE_DEPTH`.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/extras.hpp"
#include "core/lazy.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/html/flat/html_flat_base_handler.hpp"
#include "vorn_tavrine/loader/html/flat/html_flat_merger.hpp"
#include "vorn_tavrine/loader/html/flat/html_flat_tree_walk.hpp"
#include "vorn_tavrine/loader/html/html_base_loader.hpp"
#include "vorn_tavrine/loader/html/html_common.hpp"
#include "vorn_tavrine/loader/html/utils/html_utils.hpp"
#include "vorn_tavrine/model/element.hpp"

namespace vt::loader::html::flat {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.html.flat.html_flat_loader";

const ModuleHandle this_module{kModule};

// The module functions the walk calls by name (the loader's own names for
// them, which a host may patch): run directly while they are the ones bound
// at import, a replacement is called instead.
const ModuleStep is_base_step{this_module, "is_base_element"};
const ModuleStep handle_base_step{this_module, "handle_base_element"};
const ModuleStep merge_step{this_module, "merge_html_elements"};
const ModuleStep walk_step{this_module, "HTMLFlatLoader.extract_html_element"};

namespace names {
const Name css{"css"}, HtmlResponse{"HtmlResponse"}, RemovedComponents{"RemovedComponents"},
    extract_html_head{"extract_html_head"}, extract_html_title_tag{"extract_html_title_tag"},
    HTMLFlatLoader{"HTMLFlatLoader"}, extract_html_element{"extract_html_element"}, Element{"Element"},
    to_list_dict{"to_list_dict"}, HtmlLoadException{"HtmlLoadException"}, MAX_TABLE_DEPTH{"MAX_TABLE_DEPTH"};
}  // namespace names

// The tag name that a failure's prefix names ("unknown" for none).
std::string prefix_tag(nb::handle node) {
    try {
        nb::object name = node_name(node);
        if (name.is_none() || !truthy(name)) return "unknown";
        return plain_text(name);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return "unknown";
    }
}

bool is_base(nb::handle node, nb::handle removed_components) {
    if (is_base_step.is_own()) return is_base_element(node, removed_components);
    return truthy(is_base_step.call(node, removed_components));
}

nb::object handle_base(nb::handle node, nb::handle head, nb::handle removed_components) {
    if (handle_base_step.is_own()) return handle_base_element(node, head, removed_components);
    return handle_base_step.call(node, head, removed_components);
}

nb::object merge(nb::handle node, nb::handle contents, nb::handle head) {
    if (merge_step.is_own()) return merge_html_elements(node, contents, head);
    return merge_step.call(node, contents, head);
}

void extend(nb::list &into, nb::handle elements) {
    for (nb::handle e : elements) into.append(e);
}

// The page's element mappings, made through `Element.to_list_dict` (read
// when each batch is converted) a batch at a time as the elements come, in
// order; the elements of a batch are let go of once converted, so a large
// page never holds all its elements and all its mappings at once. A
// conversion that fails ends the converting, and its error is raised by
// `finish`, after the walk: an error of the walk comes first, as it would if
// the page were converted after it.
class Mappings {
  public:
    static constexpr size_t kBatch = 32;

    void add(nb::handle elements) {
        for (nb::handle e : elements) {
            if (failure_) return;
            batch_.append(e);
            if (batch_.size() == kBatch) convert();
        }
    }

    // Adds the elements of a list that is ours, letting go of each one as it
    // goes.
    void take(nb::list &elements) {
        const size_t count = elements.size();
        for (size_t i = 0; i < count && !failure_; ++i) {
            batch_.append(elements[i]);
            elements[i] = nb::none();
            if (batch_.size() == kBatch) convert();
        }
    }

    // Adds a mapping made without an element, after the elements before it.
    void append_mapping(nb::handle mapping) {
        if (batch_.size() > 0) convert();
        if (!failure_) out_.append(mapping);
    }

    nb::list finish() {
        if (batch_.size() > 0) convert();
        if (failure_) throw std::move(*failure_);
        return out_;
    }

  private:
    void convert() {
        if (failure_) return;
        try {
            nb::object mappings = this_module.get().attr(names::Element).attr(names::to_list_dict)(batch_);
            batch_ = nb::list();
            extend(out_, mappings);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            failure_.emplace(std::move(e));
            batch_ = nb::list();
        }
    }

    nb::list batch_;
    nb::list out_;
    std::optional<nb::python_error> failure_;
};

// How deeply tables may nest, unless the module's `MAX_TABLE_DEPTH` says
// otherwise: real pages stay far below it, and at this depth the innermost
// table's text already stands some thirty thousand times in the outermost.
constexpr long long kDefaultMaxTableDepth = 32;

// Whether the node is a `table` element of the page's parse tree.
bool is_table_node(nb::handle node) {
    static constinit const LazyImport selector_type{"parsel", "Selector"};
    static constinit const LazyImport element_type{"lxml.etree", "_Element"};
    static const Name root_name{"root"}, tag_name{"tag"};
    if (!is_instance(node, selector_type)) return false;
    nb::object root = node.attr(root_name);
    return is_instance(root, element_type) && str_equals(root.attr(tag_name), "table");
}

struct Frame {
    nb::object node;
    nb::object head;
    ChildCursor children;
    nb::list contents;
    bool table = false;
    // The tag of a frame whose merge only passes its elements through, while
    // every frame below it does too (see `walk`).
    nb::object pass_tag;
};

// The walk of `extract_html_element`, the general one: it takes every page
// whose body the tree walk (`tree_walk_body`, its fast road) does not. Given
// `stream`, the elements that reach the bottom frames of the stack while each
// of them only passes its elements through (their merge, with `merge_html_elements`, `_get_handler` and
// `_handle_other_tag` all the modules' own, would add the frames' tags to the
// elements' tag paths and change nothing else) are final once those tags are
// put in front of their paths: they go to `stream` at once, in document
// order, and those frames are never merged. An element that cannot be passed
// through so (no `Element`, or a tag path that is no list) ends the
// streaming: from there on every frame is merged as usual, and what the walk
// returns follows what went to `stream`.
//
// `given` holds the removed-components lists asked for by the caller (none
// when they could not be asked for) or is invalid, the walk then asking for
// them itself. With `deepest`, the depth of the deepest element met is set
// there instead of being checked against the parser's limit.
// `open_tables` is the number of tables open around the node.
nb::list walk_frames(nb::handle content_selector, nb::handle html_head, nb::handle removed_components, Mappings *stream,
                     std::optional<const utils::RemovedLists *> given = std::nullopt, size_t *deepest = nullptr,
                     long long open_tables = 0) {
    nb::handle m = this_module.get();
    const long long max_tables = as_long_long(m.attr(names::MAX_TABLE_DEPTH));
    std::vector<Frame> stack;
    // The number of bottom frames whose elements go to `stream`.
    size_t streamed = 0;
    // The deepest element met, to tell a page the parser cut short.
    const size_t start_depth = element_depth(content_selector);
    size_t most_frames = 0;
    nb::list result;
    // Visits one node: a base node gives its elements at once; any other
    // node gets a frame whose children are visited in turn. A text node read
    // from the page's tree may come as its text alone (`text`), while the
    // base-element steps are the module's own: its element's metadata is
    // then the one copy of the head it needs (the walk's own copy would
    // only be copied again).
    // While the walk, the steps it calls and the handlers they call are all
    // the modules' own, nothing changes a node's head (each element is made
    // with a copy of its own): every node then shares its parent's.
    const bool share_head = walk_step.is_own() && is_base_step.is_own() && handle_base_step.is_own() &&
                            merge_step.is_own() && base_handlers_are_own() && merge_handlers_are_own();
    // The base-element steps, when they are the module's own, test the
    // removed components from their lists asked for once.
    std::optional<utils::RemovedLists> lists;
    std::optional<RemovedComponentsScope> removed_scope;
    if (given) {
        if (*given != nullptr && walk_step.is_own() && is_base_step.is_own() && handle_base_step.is_own())
            removed_scope.emplace(**given);
    } else if (walk_step.is_own() && is_base_step.is_own() && handle_base_step.is_own()) {
        // Lists that cannot be asked for are asked node by node, as the
        // test asks them.
        try {
            lists.emplace(removed_components);
            removed_scope.emplace(*lists);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
        }
    }
    auto enter = [&](nb::handle node, nb::handle parent_head, bool text = false) -> std::optional<nb::object> {
        if (text) return text_node_elements(node, parent_head);
        nb::object head = share_head ? nb::borrow(parent_head) : record::deep_copy(parent_head);
        if (is_base(node, removed_components)) return handle_base(node, head, removed_components);
        Frame frame;
        frame.table = is_table_node(node);
        if (frame.table && ++open_tables > max_tables) throw TablesTooDeep{max_tables};
        frame.node = nb::borrow(node);
        frame.head = head;
        frame.children = ChildCursor(node);
        if (stream != nullptr && streamed == stack.size())
            if (std::optional<nb::object> tag = pass_through_tag(node)) {
                frame.pass_tag = std::move(*tag);
                ++streamed;
            }
        stack.push_back(std::move(frame));
        most_frames = std::max(most_frames, stack.size());
        return std::nullopt;
    };
    // Hands elements to the top frame.
    std::vector<nb::object> pass_tags;
    auto deliver = [&](nb::handle elements) {
        if (streamed == stack.size()) {
            pass_tags.clear();
            for (const Frame &frame : stack) pass_tags.push_back(frame.pass_tag);
            if (pass_through(elements, pass_tags)) {
                stream->add(elements);
                return;
            }
            streamed = 0;
        }
        extend(stack.back().contents, elements);
    };
    auto wrap_all = [&](nb::python_error &first, size_t depth) -> void {
        // Each level of the page adds its own prefix, innermost first.
        nb::object error = nb::borrow(first.value());
        for (size_t i = depth; i-- > 0;)
            error = chained_error(
                m.attr(names::HtmlLoadException),
                cat("Failed to process HTML tag <", prefix_tag(stack[i].node), ">: ", plain_text(error)), error);
        raise_instance(error);
    };
    try {
        std::optional<nb::object> done = enter(content_selector, html_head);
        if (done) return nb::borrow<nb::list>(*done);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        {
            Frame frame;
            frame.node = nb::borrow(content_selector);
            stack.push_back(std::move(frame));
        }
        wrap_all(e, stack.size());
    }
    while (!stack.empty()) {
        Frame &top = stack.back();
        try {
            const bool own_steps = walk_step.is_own() && is_base_step.is_own() && handle_base_step.is_own();
            if (nb::object child = top.children.next(own_steps); child.is_valid()) {
                if (!walk_step.is_own()) {
                    // A replaced walk step is called for each child, as the
                    // recursion would.
                    deliver(walk_step.call(child, top.head, removed_components));
                    continue;
                }
                const size_t depth = stack.size();
                try {
                    std::optional<nb::object> done = enter(child, top.head, top.children.gave_text());
                    if (done) deliver(*done);
                } catch (nb::python_error &e) {
                    if (!is_ordinary_error(e)) throw;
                    if (stack.size() == depth) {
                        Frame frame;
                        frame.node = nb::borrow(child);
                        stack.push_back(std::move(frame));
                    }
                    throw;
                }
                continue;
            }
            if (top.table) --open_tables;
            if (streamed == stack.size()) {
                // Everything it held has gone to the stream.
                stack.pop_back();
                --streamed;
                continue;
            }
            nb::object merged = merge(top.node, top.contents, top.head);
            stack.pop_back();
            if (stack.empty())
                result = nb::borrow<nb::list>(merged);
            else
                deliver(merged);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            wrap_all(e, stack.size());
        }
    }
    if (start_depth > 0 && most_frames > 0) {
        if (deepest != nullptr)
            *deepest = start_depth + most_frames - 1;
        else
            check_parser_depth(start_depth + most_frames - 1);
    }
    return result;
}

// The walk, with tables nested past the limit reported as the loader's error
// once its frames are gone.
[[noreturn]] void raise_too_deep(const TablesTooDeep &too_deep) {
    const std::string limit = std::to_string(too_deep.limit);
    raise_instance(this_module.get().attr(names::HtmlLoadException)(
        vt::str(cat("Failed to load the HTML page: its tables nest more than ", limit,
                    " deep (html_flat_loader.MAX_TABLE_DEPTH); each table's text is written into its "
                    "parent's cell, so every level multiplies the text"))));
}

nb::list walk(nb::handle content_selector, nb::handle html_head, nb::handle removed_components, Mappings *stream,
              std::optional<const utils::RemovedLists *> given = std::nullopt) {
    try {
        return walk_frames(content_selector, html_head, removed_components, stream, given);
    } catch (const TablesTooDeep &too_deep) {
        raise_too_deep(too_deep);
    }
}

// Which walk takes the page's body.
enum class Road {
    Named,    // a host replaced the walk or a step it calls: the walk is called by name
    General,  // the general walk, the elements converted as they become final
    Tree,     // the tree walk, its fast road
};

// Every condition of the body's fast roads, in the order they are asked:
// the walk and the steps it calls the module's own (else `Named`); then, the
// removed-components lists asked for once for the page (`lists`; lists that
// cannot be asked for are asked node by node, by the general walk), every
// step the tree walk stands in for the modules' and libraries' own, the
// records the built ones and the page head one it can stand in for (its
// dump in `head_dump`), else `General`.
Road body_road(nb::handle components, nb::handle html_head, std::optional<utils::RemovedLists> &lists,
               std::optional<nb::dict> &head_dump) {
    if (!walk_step.is_own() || !is_base_step.is_own() || !handle_base_step.is_own() || !merge_step.is_own())
        return Road::Named;
    try {
        lists.emplace(components);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
    }
    if (!lists || !tree_walk_steps_are_own() || !model::records_are_built(this_module.get().attr(names::Element)))
        return Road::General;
    head_dump = tree_walk_head(html_head);
    return head_dump ? Road::Tree : Road::General;
}

// The tree walk of the body; false (nothing walked) when the body's
// selection is not one it can read from the tree. Nodes it leaves to the
// general walk are walked with the same lists.
bool tree_walk_body(nb::handle body, nb::handle html_head, const nb::dict &head_dump, nb::handle removed_components,
                    const utils::RemovedLists *lists, Mappings &mappings) {
    TreeWalkCalls calls;
    calls.general = [&](nb::handle node, size_t &deepest, long long open_tables) {
        return walk_frames(node, html_head, removed_components, nullptr, lists, &deepest, open_tables);
    };
    calls.max_tables = as_long_long(this_module.get().attr(names::MAX_TABLE_DEPTH));
    calls.emit = [&](nb::handle mapping) { mappings.append_mapping(mapping); };
    calls.loader_module = this_module.get();
    try {
        return tree_walk(body, html_head, head_dump, *lists, calls);
    } catch (const TablesTooDeep &too_deep) {
        raise_too_deep(too_deep);
    }
}

nb::list extract_html_element(nb::handle content_selector, nb::handle html_head, nb::handle removed_components) {
    return walk(content_selector, html_head, removed_components, nullptr);
}

// `response.css("body")`. While the response's queries reach its parse tree
// as the library's own (`utils::response_tree`) and its selector's list class
// is the library's, the query's translation is run on the tree as the
// selector's `xpath` runs it (no namespace prefix in it, so none of the
// selector's namespaces is passed) and each element found gets the selector
// that `xpath` gives it, in a list of that class.
nb::object page_body(nb::handle response) {
    static const Name selector_name{"selector"}, translate_name{"_css2xpath"}, list_class_name{"selectorlist_cls"},
        xpath_name{"xpath"}, smart_strings{"smart_strings"};
    nb::handle list_class = detail::page_list_class();
    nb::object tree = utils::response_tree(response);
    if (!tree.is_valid() || !detail::page_selector_class().attr(list_class_name).is(list_class))
        return response.attr(names::css)("body");
    nb::object selector = response.attr(selector_name);
    static constinit const LazyObject body_query;
    const nb::handle expr = body_query.get([&] { return selector.attr(translate_name)("body"); });
    nb::dict kw;
    kw[smart_strings] = nb::bool_(false);
    nb::object found = call(tree.attr(xpath_name), nb::make_tuple(expr), kw);
    detail::ChildSelectors selectors(selector, expr);
    nb::list members;
    for (nb::handle element : found) members.append(selectors.make(element));
    return nb::handle(list_class)(members);
}

nb::list load_from_html_string(nb::handle url, nb::handle html_content, nb::handle removed_components,
                               nb::handle element_metadata) {
    nb::handle m = this_module.get();
    nb::dict kw;
    kw["url"] = url;
    kw["body"] = html_content;
    kw["encoding"] = "utf-8";
    nb::object response = call_kw(m.attr(names::HtmlResponse), kw);
    nb::object components =
        removed_components.is_none() ? nb::object(m.attr(names::RemovedComponents)()) : nb::borrow(removed_components);
    nb::object html_head = m.attr(names::extract_html_head)(response, element_metadata);
    nb::object title = m.attr(names::extract_html_title_tag)(html_head);
    nb::object body = page_body(response);
    // Graphics of equal markup on the page are rendered once.
    SvgConversions conversions;
    // The walk makes elements and mappings, never cycles: collections would
    // only rescan them.
    model::CollectorPause pause;
    Mappings mappings;
    mappings.add(title);
    title.reset();
    // With the walk and the steps it calls the modules' own, the body's
    // elements are converted as they become final; otherwise the walk is
    // called by name and its list converted.
    nb::object elements;
    std::optional<utils::RemovedLists> lists;
    std::optional<nb::dict> head_dump;
    const Road road = body_road(components, html_head, lists, head_dump);
    const utils::RemovedLists *given = lists ? &*lists : nullptr;
    if (road == Road::Tree && tree_walk_body(body, html_head, *head_dump, components, given, mappings))
        return mappings.finish();
    if (road == Road::Named)
        elements = m.attr(names::HTMLFlatLoader).attr(names::extract_html_element)(body, html_head, components);
    else
        elements = walk(body, html_head, components, &mappings, given);
    // The list may be a handler's own: converted from a copy.
    nb::list rest = to_list(elements);
    elements.reset();
    mappings.take(rest);
    return mappings.finish();
}

void base_init(nb::handle self) {
    nb::handle m = this_module.get();
    m.attr("HTMLBaseLoader").attr("__init__")(self, m.attr("HTMLFlatLoader").attr("_load_from_html_string"));
}

void init(nb::module_ &m) {
    nb::object base = vt::loader::html::html_base_loader_class();
    m.attr("HTMLBaseLoader") = base;
    vt::bind_names_lazily(m, "scrapy.http", {"HtmlResponse"});
    vt::bind_names_lazily(m, "parsel", {"Selector", "SelectorList"});
    vt::bind_names(m, "copy", {"deepcopy"});
    vt::bind_names(m, "vorn_tavrine.model.element_metadata", {"ElementMetadata"});
    m.attr("Element") = vt::model::element_class();
    vt::bind_names(m, "vorn_tavrine.loader.html.exception", {"HtmlLoadException"});
    vt::bind_names(m, "vorn_tavrine.loader.html.utils.removed_components", {"RemovedComponents"});
    vt::bind_names(m, vt::loader::html::utils::kHtmlUtilsModule, {"extract_html_head", "extract_html_title_tag"});
    vt::bind_names(m, kBaseHandlerModule, {"is_base_element", "handle_base_element"});
    vt::bind_names(m, kMergerModule, {"merge_html_elements"});
    m.attr("MAX_TABLE_DEPTH") = nb::int_(kDefaultMaxTableDepth);

    nb::object walk = nb::cpp_function(&extract_html_element, nb::arg("content_selector").none(), nb::arg("html_head"),
                                       nb::arg("removed_components").none(), nb::name("extract_html_element"),
                                       nb::sig("def extract_html_element(content_selector: Selector | SelectorList, "
                                               "html_head: ElementMetadata, removed_components: RemovedComponents) "
                                               "-> list[Element]"),
                                       "The elements of one node of the page and everything below it.");
    nb::object load_page =
        nb::cpp_function(&load_from_html_string, nb::arg("url"), nb::arg("html_content"),
                         nb::arg("removed_components").none() = nb::none(),
                         nb::arg("element_metadata").none() = nb::none(), nb::name("_load_from_html_string"),
                         "The page's elements as mappings: its title element, then the elements of its body.");
    vt::ClassBuilder(m, "HTMLFlatLoader")
        .base(base)
        .doc(
            "Loads a web page into a flat list of element mappings: the title element, then the body's text, "
            "headings, paragraphs, links, lists, tables and media in document order, each with its tag path.")
        .def(
            "__init__", [](nb::handle self) { base_init(self); }, nb::sig("def __init__(self) -> None"),
            "Builds the loader around the flat page walk.")
        .method("_load_from_html_string", vt::static_method(load_page))
        .method("extract_html_element", vt::static_method(walk))
        .build();
    is_base_step.remember(m);
    handle_base_step.remember(m);
    merge_step.remember(m);
    walk_step.remember(m);
}

}  // namespace
}  // namespace vt::loader::html::flat

VT_MODULE(vt::loader::html::flat::kModule, vt::loader::html::flat::init);
