// `PIITextAnonymizationDataGenerator`: replaces the PII in every element's
// text with placeholders through a text analyzer built per call, at most
// `element_processing_limit` elements at once on worker threads. Each element
// first gets back the values of the placeholders an earlier run left in it
// (its metadata "pii_mapping"), so that the whole text is anonymised anew;
// the new mapping, the distinct values and the unmasked text go into its
// metadata. Language detection runs one text at a time in the process.
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/pysource.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/text.hpp"
#include "vorn_tavrine/data_generator/base_data_generator.hpp"

namespace vt::data_generator::pii_data_generator {
namespace {

// Masks personal data in element texts and records how to undo it. `generate` resolves one text
// analyzer, turns the input into `Element` objects and hands them to Python coroutines, which run
// `anonymize_single_element` on worker threads under a semaphore. Each element is restored, has
// its language detected, is anonymised and then updated in place, in that order. The threads share
// the instance's settings, the analyzer and a module-wide detection lock. The mapping written to
// the metadata is what `restore_pii` reads on the next run.
constexpr const char *kModule = "vorn_tavrine.data_generator.pii_data_generator.pii_text_anonymization_data_generator";
constexpr const char *kClass = "PIITextAnonymizationDataGenerator";
const ModuleHandle this_module{kModule};

namespace names {
// One name can serve in several places. `element_processing_limit` is both an instance attribute
// and a call option; `entities` is the anonymizer's argument for what to look for, but in the
// metadata it holds the values that were found.
const Name metadata{"metadata"}, text{"text"}, logger{"logger"}, pii_entities{"pii_entities"},
    default_language{"default_language"}, supported_languages{"supported_languages"},
    element_processing_limit{"element_processing_limit"}, text_analyzer_factory{"_text_analyzer_factory"},
    pii_enabled{"pii_enabled"}, ner_api_url{"ner_api_url"}, ner_api_key{"ner_api_key"},
    ner_api_timeout_seconds{"ner_api_timeout_seconds"}, pii_mapping{"pii_mapping"}, entities{"entities"},
    unmasked_text{"unmasked_text"}, language{"language"}, text_analyzer{"text_analyzer"};
}  // namespace names

// These names must match the methods registered in `init`, where the steps are also tied to the
// finished class.
const Step resolve_step{"_resolve_text_analyzer"}, anonymize_all_step{"_anonymize_elements"},
    restore_step{"_restore_pii"}, detect_step{"_detect_language"};

// Used twice: as the constructor's Python default and as the replacement for a limit that is not
// above zero.
constexpr long kDefaultLimit = 5;

// Index 3 gives "[element=3] ", which lets the interleaved log lines of parallel elements be told
// apart.
std::string prefix(nb::handle index) { return cat("[element=", plain_text(index), "] "); }

// ------------------------------------------------------------ construction --

void init_instance(nb::handle self, nb::handle text_analyzer_factory, nb::handle pii_entities,
                   nb::handle default_language, nb::handle supported_languages, nb::handle element_processing_limit) {
    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
    nb::setattr(self, names::pii_entities, pii_entities);
    nb::setattr(self, names::default_language, default_language);
    // Built anew for each instance, so changing one generator's list does not affect another's.
    // Only null selects it: an empty list given by the caller is kept, and each detected language
    // then falls back to the default.
    nb::list fallback;
    fallback.append("en");
    fallback.append("id");
    nb::setattr(self, names::supported_languages,
                supported_languages.is_none() ? nb::object(fallback) : nb::borrow(supported_languages));
    // Both 0 and -1 become 5 here. The check covers the constructor's value; a limit passed to
    // `generate` does not go through it.
    nb::setattr(self, names::element_processing_limit,
                compare(element_processing_limit, nb::int_(0), Py_GT) ? nb::borrow(element_processing_limit)
                                                                      : nb::object(nb::int_(kDefaultLimit)));
    nb::setattr(self, names::text_analyzer_factory, text_analyzer_factory);
}

// ----------------------------------------------------------------- generate --

nb::object generate(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    nb::handle mod = this_module.get();
    nb::object logger = self.attr(names::logger);
    // Tested before the analyzer is resolved, so a switched-off call needs neither URL nor key. It
    // returns the caller's own list, with no conversion.
    if (!truthy(kwarg(kwargs, names::pii_enabled, nb::bool_(true)))) {
        log::info(logger, "PII text anonymization data generator is disabled.");
        return nb::borrow(elements);
    }
    nb::object url = kwarg(kwargs, names::ner_api_url, nb::none());
    nb::object key = kwarg(kwargs, names::ner_api_key, nb::none());
    nb::object timeout = kwarg(kwargs, names::ner_api_timeout_seconds, nb::none());
    nb::object limit = kwarg(kwargs, names::element_processing_limit, nb::none());
    // Null and 0 both mean the instance's limit. A negative number is truthy, so it goes on to
    // `asyncio.Semaphore`, which raises ValueError.
    if (!truthy(limit)) limit = self.attr(names::element_processing_limit);

    nb::dict resolve_kwargs;
    resolve_kwargs[names::ner_api_url.handle()] = url;
    resolve_kwargs[names::ner_api_key.handle()] = key;
    resolve_kwargs[names::ner_api_timeout_seconds.handle()] = timeout;
    // Looked up on `self` and called with keywords, so an overriding method must keep these
    // parameter names. Resolving comes before the elements are converted, so missing settings fail
    // early. The one analyzer serves all elements of the call and may be used by several threads
    // at once.
    nb::object analyzer = call(self.attr(resolve_step.name()), nb::tuple(), resolve_kwargs);

    const Py_ssize_t count = length(elements);
    log::info(logger, cat("Starting PII text anonymization data generator: ", std::to_string(count),
                          " element(s), concurrency=", plain_text(limit), "."));
    nb::object element_cls = mod.attr("Element");
    nb::object input = element_cls.attr("from_list_dict")(elements);
    // Wrapping the bound coroutine method lets this synchronous method wait for its result. The
    // results keep the input order, so output position i belongs to input element i.
    nb::object anonymized = mod.attr("syncify")(self.attr(anonymize_all_step.name()))(input, analyzer, limit);
    nb::object output = element_cls.attr("to_list_dict")(anonymized);
    log::info(logger, cat("Completed PII text anonymization data generator: ", std::to_string(count), " element(s)."));
    return output;
}

// Checks the connection settings of one call and passes them to the stored factory. An empty URL
// or key is refused just like a null one.
nb::object resolve_text_analyzer(nb::handle self, nb::handle ner_api_url, nb::handle ner_api_key,
                                 nb::handle ner_api_timeout_seconds) {
    if (!truthy(ner_api_url) || !truthy(ner_api_key))
        raise(PyExc_ValueError,
              "ner_api_url and ner_api_key are required to build a text analyzer via text_analyzer_factory.");
    // A time-out of null or 0 takes the module's default, so 0 does not mean "no waiting". The
    // conversion below lets an integer such as 30 reach the factory as 30.0.
    nb::object timeout = truthy(ner_api_timeout_seconds) ? nb::borrow(ner_api_timeout_seconds)
                                                         : this_module.attr("_DEFAULT_NER_API_TIMEOUT");
    nb::object seconds = builtin("float")(timeout);
    // The arguments go by position, in the order that the `TextAnalyzerFactory` alias declares:
    // URL, key, seconds.
    return self.attr(names::text_analyzer_factory)(ner_api_url, ner_api_key, seconds);
}

// -------------------------------------------------------------- one element --

nb::object anonymize_single_element(nb::handle self, nb::handle index, nb::handle element, nb::handle text_analyzer) {
    // Runs on a worker thread. Up to the first write to the element below, this method only reads
    // it, so an error in restoring, detecting or anonymising leaves its text and metadata as they
    // were.
    nb::handle mod = this_module.get();
    nb::object logger = self.attr(names::logger);
    nb::object metadata = element.attr(names::metadata);
    nb::object previous = record::get_or(metadata, names::pii_mapping, nb::none());
    // Restoring comes first so that detection and anonymisation see the real words and not old
    // placeholders. The same restored text is later stored as the unmasked text.
    nb::object text = restore_step.call(self, index, element.attr(names::text), previous);
    nb::object language = detect_step.call(self, text);
    log::debug(logger, cat(prefix(index), "Detected language: ", plain_text(language), "."));

    nb::dict build_kwargs;
    build_kwargs[names::text_analyzer.handle()] = text_analyzer;
    // One anonymizer per element, because the mapping is read back from the object afterwards; a
    // shared one would bring the placeholders of parallel elements together in one place.
    nb::object anonymizer = call_kw(mod.attr("TextAnonymizer"), build_kwargs);
    nb::dict anonymize_kwargs;
    anonymize_kwargs[names::text.handle()] = text;
    anonymize_kwargs[names::language.handle()] = language;
    nb::object entities = self.attr(names::pii_entities);
    // Left out when null, so the anonymizer applies its own default choice of entities instead of
    // receiving an explicit null.
    if (!entities.is_none()) anonymize_kwargs[names::entities.handle()] = entities;
    nb::object anonymized_text = call_kw(anonymizer.attr("anonymize"), anonymize_kwargs);
    nb::object mappings = anonymizer.attr("deanonymizer_mapping");

    // The mapping arrives grouped by category and is flattened. For example {"A": {"P1": "Ana",
    // "P2": "Budi"}, "B": {"Q1": "Ana"}} gives three placeholder entries but only two distinct
    // values, Ana and Budi. If two categories used the same placeholder, the later one would win.
    nb::dict pii_mapping;
    nb::dict values;  // the distinct values, in the order first met
    for (nb::handle category : mappings.attr("values")()) {
        for (nb::handle entry : category.attr("items")()) {
            nb::object placeholder = item(entry, 0), value = item(entry, 1);
            pii_mapping[placeholder] = value;
            values[value] = nb::none();
        }
    }
    // The text and its mapping belong together: the next run can undo these placeholders only with
    // the mapping stored here. It replaces the earlier one even when empty, and `restore_pii` then
    // returns at its first check.
    nb::setattr(element, names::text, anonymized_text);
    record::set(metadata, names::entities, to_list(values));
    record::set(metadata, names::pii_mapping, pii_mapping);
    record::set(metadata, names::unmasked_text, text);
    log::debug(logger,
               cat(prefix(index), "Completed: ", std::to_string(nb::len(values)), " unique PII value(s) found."));
    return nb::borrow(element);
}

// ------------------------------------------------------------------ restore --

// The placeholders of one mapping as a trie over code points: at each
// position of the text the longest key that starts there is replaced, left to
// right, without overlaps, exactly as an alternation of the escaped keys,
// longest first, matches.
class PlaceholderTrie {
  public:
    // Walks from the root, node 0, adding a node where an edge is missing, and marks the last node
    // with the key's index. Adding the same key again replaces that index.
    void add(const std::u32string &key, int value_index) {
        int node = 0;
        for (char32_t c : key) {
            // Packs node and character into one number. Code points end at 0x10FFFF and so fit in
            // 21 bits, which keeps edges of different nodes apart: node 3 with "A" (65) gives 3 *
            // 2097152 + 65 = 6291521.
            const uint64_t edge = (uint64_t(node) << 21) | c;
            auto found = edges_.find(edge);
            if (found == edges_.end()) {
                // A node's number is its position in `terminal_`, so the slot must be appended
                // before the number is taken from the size. The -1 means that no key ends here.
                terminal_.push_back(-1);
                found = edges_.emplace(edge, int(terminal_.size() - 1)).first;
            }
            node = found->second;
        }
        terminal_[node] = value_index;
    }
    // (length, value index) of the longest key at `text[pos:]`, or (0, -1).
    std::pair<size_t, int> longest(const std::u32string &text, size_t pos) const {
        // With keys "P1" (index 0) and "P12" (index 1), the text "P123" first records (2, 0), then
        // (3, 1), and stops at "3". If a longer path breaks off before its end, the shorter match
        // already recorded is returned.
        int node = 0;
        std::pair<size_t, int> best{0, -1};
        for (size_t i = pos; i < text.size(); ++i) {
            auto found = edges_.find((uint64_t(node) << 21) | text[i]);
            if (found == edges_.end()) break;
            node = found->second;
            // Tested after a character has been consumed, so a match has a length of at least 1
            // and the caller's position moves forward.
            if (terminal_[node] >= 0) best = {i - pos + 1, terminal_[node]};
        }
        return best;
    }

  private:
    std::unordered_map<uint64_t, int> edges_;
    // Starts with one slot, for the root, which exists before a key is added.
    std::vector<int> terminal_{-1};
};

// All or nothing: a single empty key, non-string key or non-string value rejects the whole
// mapping, so a text is not restored from part of a damaged one. Empty string values are accepted.
bool usable_mapping(nb::handle pii_mapping) {
    if (!is_instance(pii_mapping, this_module.attr("Mapping"))) return false;
    for (nb::handle entry : pii_mapping.attr("items")()) {
        nb::object key = item(entry, 0), value = item(entry, 1);
        if (!is_str(key) || str_length(key) == 0 || !is_str(value)) return false;
    }
    return true;
}

// Without a mapping the text comes back as it is and nothing is logged; a malformed mapping does
// the same with a warning. The text's type is checked only after that, so a text that is not a
// string raises TypeError only when there is something to restore.
nb::object restore_pii(nb::handle self, nb::handle index, nb::handle text, nb::handle pii_mapping) {
    if (!truthy(pii_mapping)) return nb::borrow(text);
    nb::object logger = self.attr(names::logger);
    if (!usable_mapping(pii_mapping)) {
        log::warning(logger, cat(prefix(index), "Ignoring malformed pii_mapping."));
        return nb::borrow(text);
    }
    if (!is_str(text))
        raise(PyExc_TypeError, cat("expected string or bytes-like object, got '", to_utf8(class_name(text)), "'"));
    PlaceholderTrie trie;
    std::vector<std::u32string> values;
    std::vector<nb::object> keys;
    for (nb::handle entry : pii_mapping.attr("items")()) {
        nb::object key = item(entry, 0);
        // The current size of `values` is the index of the value pushed next, so the trie,
        // `values` and `found` share one numbering.
        trie.add(code_points(key), int(values.size()));
        values.push_back(code_points(nb::object(item(entry, 1))));
        keys.push_back(key);
    }
    const std::u32string source = code_points(text);
    std::u32string restored;
    restored.reserve(source.size());
    std::vector<bool> found(values.size(), false);
    size_t pos = 0;
    {
        // The scan touches only C++ strings and vectors, so other worker threads can run Python
        // meanwhile. A Python object or a log call inside this block would need the lock back
        // first.
        nb::gil_scoped_release unlocked;
        while (pos < source.size()) {
            auto [length, value] = trie.longest(source, pos);
            if (value < 0) {
                restored.push_back(source[pos++]);
                continue;
            }
            // Inserted values go to the output and are not scanned again. With {"A": "B", "B":
            // "x"} the text "AB" becomes "Bx", not "xx", so a value that looks like a placeholder
            // stays intact.
            restored += values[size_t(value)];
            found[size_t(value)] = true;
            pos += length;
        }
    }
    // Keys that compare equal are one mapping entry, so each index is one key.
    size_t restored_count = 0;
    // Counts placeholders that occurred, not occurrences: one that appears three times adds 1.
    for (bool f : found) restored_count += f ? 1 : 0;
    log::debug(logger, cat(prefix(index), "Restored ", std::to_string(restored_count), " of ",
                           std::to_string(values.size()), " PII value(s) from a previous run."));
    return from_code_points(restored);
}

// ------------------------------------------------------- language detection --

nb::object detect_language(nb::handle self, nb::handle text) {
    // Both a failed detection and an unsupported result end in the default language, which is
    // itself not checked against the supported list.
    nb::handle mod = this_module.get();
    nb::object default_language = self.attr(names::default_language);
    nb::object detected;
    try {
        nb::object lock = mod.attr("_LANGDETECT_LOCK");
        // The language library loads its shared profiles on first use, so parallel first calls
        // could collide. Waiting in `acquire` lets go of the interpreter lock, which allows the
        // thread that holds this lock to finish.
        lock.attr("acquire")();
        try {
            detected = mod.attr("detect")(text);
        } catch (...) {
            // The lock must also be given back on failure; otherwise each later detection in the
            // process would wait forever.
            lock.attr("release")();
            throw;
        }
        lock.attr("release")();
    } catch (nb::python_error &e) {
        // A text without letters, such as "12345", makes the library raise an ordinary error,
        // which is logged and answered with the default. Other kinds of error are passed on, so
        // that an interrupt is not swallowed.
        if (!is_ordinary_error(e)) throw;
        log::warning(self.attr(names::logger), cat("Failed to detect language with error: ", plain_text(e.value())));
        return default_language;
    }
    // Compares the codes as they are: with ["en", "id"] supported, a detected "fr" gives the
    // default. Entries must therefore use the library's own codes, such as "zh-cn".
    if (!contains(self.attr(names::supported_languages), detected)) {
        log::debug(self.attr(names::logger), cat("Detected language ", plain_text(detected), " is not supported."));
        return default_language;
    }
    return detected;
}

// The semaphore is created per call, so two calls do not share a limit. It is held while the
// element's thread works; the thread pool behind `asyncio.to_thread` has its own size, which can
// keep the real concurrency below a high limit. `gather` returns results in input order and passes
// the first exception on to the caller.
constexpr const char *kCoroutines = R"PY(
async def _anonymize_elements(self, elements, text_analyzer, element_processing_limit):
    semaphore = asyncio.Semaphore(element_processing_limit)

    async def process_with_semaphore(index, element):
        async with semaphore:
            return await self._anonymize_element(index, element, text_analyzer)

    return list(await asyncio.gather(*[process_with_semaphore(index, element)
                                       for index, element in enumerate(elements)]))


async def _anonymize_element(self, index, element, text_analyzer):
    return await asyncio.to_thread(self._anonymize_single_element, index, element, text_analyzer)
)PY";

// The functions above look up `Element`, `TextAnonymizer`, `detect`, `syncify` and `Mapping` on
// the module when they run, so these attribute names must stay in step with those lookups.
void init(nb::module_ &m) {
    m.attr("asyncio") = import("asyncio");
    m.attr("Mapping") = import_attr("collections.abc", "Mapping");
    bind_names(m, "vorn_core.concurrency", {"syncify"});
    log::bind_logger_manager(m);
    bind_names(m, "vorn_privacy.pii_detector.text_analyzer", {"BaseTextAnalyzer"});
    bind_names(m, "vorn_privacy.pii_detector.text_anonymizer", {"TextAnonymizer"});
    bind_names(m, "langdetect", {"detect"});
    bind_names(m, "vorn_tavrine.model.element", {"Element"});
    m.attr("BaseDataGenerator") = base_data_generator_class();

    // One lock for the module, not one per instance, since the detector's state is shared by all
    // generators in the process.
    m.attr("_LANGDETECT_LOCK") = import_attr("threading", "Lock")();
    m.attr("_DEFAULT_NER_API_TIMEOUT") = 60.0;
    nb::object callable = import_attr("collections.abc", "Callable");
    // Subscripting with this pair gives the type Callable[[str, str, float], BaseTextAnalyzer],
    // which the constructor's signature names.
    nb::object signature =
        nb::make_tuple(nb::make_tuple(builtin("str"), builtin("str"), builtin("float")), m.attr("BaseTextAnalyzer"));
    m.attr("TextAnalyzerFactory") = callable[signature];

    nb::dict globals;
    // The coroutine source has no import statement of its own, so `asyncio` is supplied here;
    // another module used in that source would have to be supplied too.
    globals["asyncio"] = m.attr("asyncio");
    nb::dict coroutines = define_python(m, kCoroutines, globals);

    nb::object cls =
        ClassBuilder(m, kClass)
            .base(m.attr("BaseDataGenerator"))
            .doc(
                "Replaces the PII in element texts with placeholders, keeping the mapping back to the values in "
                "the element metadata.")
            .def("__init__", &init_instance,
                 nb::sig("def __init__(self, text_analyzer_factory: TextAnalyzerFactory, pii_entities: list[str] | "
                         "None = None, default_language: str = 'id', supported_languages: list[str] | None = None, "
                         "element_processing_limit: int = 5) -> None"),
                 nb::arg("text_analyzer_factory").none(), nb::arg("pii_entities").none() = nb::none(),
                 nb::arg("default_language").none() = "id", nb::arg("supported_languages").none() = nb::none(),
                 nb::arg("element_processing_limit").none() = kDefaultLimit,
                 "Stores the settings; a limit of 0 or less becomes 5, no supported languages ['en', 'id'].")
            .def("generate", &generate,
                 nb::sig("def generate(self, elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                         "list[dict[str, typing.Any]]"),
                 nb::arg("elements").none(), nb::arg("kwargs"),
                 "Returns new element mappings with their PII replaced, or the given list when switched off.\n\n"
                 "Options (keyword arguments): ``pii_enabled`` (default True), ``ner_api_url`` and "
                 "``ner_api_key`` (required when enabled), ``ner_api_timeout_seconds`` (default 60.0), "
                 "``element_processing_limit`` (default: the constructor's).")
            .def("_resolve_text_analyzer", &resolve_text_analyzer,
                 nb::sig("def _resolve_text_analyzer(self, ner_api_url: str | None, ner_api_key: str | None, "
                         "ner_api_timeout_seconds: float | int | None) -> BaseTextAnalyzer"),
                 nb::arg("ner_api_url").none(), nb::arg("ner_api_key").none(),
                 nb::arg("ner_api_timeout_seconds").none(),
                 "The analyzer of one call, built by the factory from the URL, the key and the time-out.")
            .method("_anonymize_elements", python_method(coroutines, kClass, "_anonymize_elements"))
            .method("_anonymize_element", python_method(coroutines, kClass, "_anonymize_element"))
            .def("_anonymize_single_element", &anonymize_single_element,
                 nb::sig("def _anonymize_single_element(self, index: int, element: Element, text_analyzer: "
                         "BaseTextAnalyzer) -> Element"),
                 nb::arg("index"), nb::arg("element"), nb::arg("text_analyzer"),
                 "Restores, detects the language, anonymises and records the mapping of one element, in place.")
            .def("_restore_pii", &restore_pii,
                 nb::sig("def _restore_pii(self, index: int, text: str, pii_mapping: typing.Any) -> str"),
                 nb::arg("index"), nb::arg("text").none(), nb::arg("pii_mapping").none(),
                 "The text with an earlier run's placeholders replaced by their values, longest key first.")
            .def("_detect_language", &detect_language, nb::sig("def _detect_language(self, text: str) -> str"),
                 nb::arg("text").none(),
                 "The detected language when supported, else the default language; one detection at a time.")
            .build();
    // Comes last because it needs the finished class.
    for (const Step *step : {&resolve_step, &anonymize_all_step, &restore_step, &detect_step}) step->remember(cls);
}

}  // namespace
}  // namespace vt::data_generator::pii_data_generator

VT_MODULE(vt::data_generator::pii_data_generator::kModule, vt::data_generator::pii_data_generator::init);
