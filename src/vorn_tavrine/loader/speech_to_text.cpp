// Converter configurations, the converter cache, key redaction and transcript
// elements of the transcribing loaders (see speech_to_text.hpp).
#include "vorn_tavrine/loader/speech_to_text.hpp"

#include <algorithm>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::speech_to_text {
namespace {

namespace names {
const Name logger{"logger"}, converter_cache{"_converter_cache"}, approach_type{"approach_type"}, kwargs{"kwargs"},
    preset{"preset"}, api_key{"api_key"}, text{"text"}, start_time{"start_time"}, end_time{"end_time"},
    lang_id{"lang_id"};
}  // namespace names

// The length is counted in UTF-8 bytes. Shorter strings are not recorded, since replacing a one-
// or two-letter key would blot out ordinary words throughout a message.
constexpr size_t kMinSecretLength = 4;
constexpr const char *kRedacted = "[redacted]";

// The fixed arguments of the converter builder; a "kwargs" entry may not
// repeat one.
constexpr const char *kFixedBuilderArguments[] = {"source_modality", "target_modality", "task_type", "approach_type",
                                                  "preset"};

// Stack of the scopes alive on this thread, innermost last. The pointers do not own their scopes,
// and one thread never sees the scopes of another.
thread_local std::vector<const LoadScope *> scopes;

}  // namespace

// The functions below look these names up on the module at each call instead of holding the
// objects, so rebinding an attribute such as build_modality_converter takes effect on the next
// call. A name they use must stay bound here.
void bind_module_names(nb::module_ &m) {
    m.attr("os") = import("os");
    m.attr("json") = import("json");
    m.attr("hashlib") = import("hashlib");
    bind_names(m, "vorn_multimodal.builder.modality_converter_builder", {"build_modality_converter"});
    bind_names(m, "vorn_multimodal.constants", {"Modality", "ModalityConverterApproach", "ModalityConverterTask"});
    bind_names(m, "vorn_multimodal.modality_converter.audio_to_text.audio_to_text", {"BaseAudioToText"});
    bind_names(m, "vorn_multimodal.modality_converter.schema", {"AudioTranscript"});
    bind_names(m, "vorn_core.concurrency", {"syncify"});
    log::bind_logger_manager(m);
    m.attr("BaseLoader") = base_loader_class();
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata"});
    m.attr("Element") = model::element_class();
    m.attr("ElementMetadata") = model::element_metadata_class();
    m.attr("UNCATEGORIZED_TEXT") = model::structure::UNCATEGORIZED_TEXT;
}

// ------------------------------------------------------------- secrets --

void Secrets::add(nb::handle value) {
    // An invalid handle, None or any other non-string is ignored, so callers can pass optional
    // keys unchecked.
    if (!value.is_valid() || !is_str(value)) return;
    std::string text = to_utf8(value);
    if (text.size() >= kMinSecretLength && std::find(keys_.begin(), keys_.end(), text) == keys_.end())
        keys_.push_back(std::move(text));
}

// Only the dict's values are recorded as secrets; the approach names stay readable in redacted
// text.
void Secrets::add_map(nb::handle keys) {
    if (!keys.is_valid() || !PyDict_Check(keys.ptr())) return;
    for (auto [approach, key] : nb::borrow<nb::dict>(keys)) add(key);
}

// Collects the api_key found in the kwargs of each config. Entries of another shape are skipped
// without raising, so gathering secrets does not fail on a malformed config.
void Secrets::add_configs(nb::handle configs) {
    if (!configs.is_valid() || !PyList_Check(configs.ptr())) return;
    for (nb::handle config : nb::borrow<nb::list>(configs)) {
        if (!PyDict_Check(config.ptr())) continue;
        nb::object args = item_if_present(config, names::kwargs);
        if (!args.is_valid() || !PyDict_Check(args.ptr())) continue;
        nb::object key = item_if_present(args, names::api_key);
        if (key.is_valid()) add(key);
    }
}

std::string Secrets::redact(std::string text) const {
    std::vector<std::string> longest_first(keys_);
    // Longer secrets go first because one may contain another. With "abcd" and "abcdef", replacing
    // the short one first would turn "abcdef" into "[redacted]ef" and leave the tail visible.
    std::sort(longest_first.begin(), longest_first.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    // The search resumes after the inserted mark. Without that step a secret such as "redact"
    // would match inside its own replacement and the loop would never end.
    const size_t mark = std::char_traits<char>::length(kRedacted);
    for (const std::string &secret : longest_first)
        for (size_t pos = 0; (pos = text.find(secret, pos)) != std::string::npos; pos += mark)
            text.replace(pos, secret.size(), kRedacted);
    return text;
}

LoadScope::LoadScope(std::string source_, Secrets secrets_) : source(std::move(source_)), secrets(std::move(secrets_)) {
    // The address of this object is stored, so it must stay in place for its whole life.
    scopes.push_back(this);
}

// Pops the last entry whichever scope it belongs to, so scopes must end on the thread that created
// them and in reverse order of creation.
LoadScope::~LoadScope() { scopes.pop_back(); }

// Null when this thread has no open scope; otherwise the pointer is good only while that scope
// lives.
const LoadScope *LoadScope::current() { return scopes.empty() ? nullptr : scopes.back(); }

// ---------------------------------------------------------- converters --

nb::str converter_cache_key(nb::handle module, nb::handle config) {
    // Sorted keys and fixed separators make equal configs serialize alike: {"b":1,"a":2} and
    // {"a":2,"b":1} both become {"a":2,"b":1}. Values that JSON cannot encode go through str, so
    // they match only if their text does.
    nb::object text = module.attr("json").attr("dumps")(
        config, nb::arg("sort_keys") = true, nb::arg("separators") = nb::make_tuple(",", ":"),
        nb::arg("ensure_ascii") = true, nb::arg("default") = builtin("str"));
    // Hashing gives a key of fixed length and keeps the config text, which may hold an api_key,
    // out of the cache's keys.
    nb::object digest = module.attr("hashlib").attr("sha256")(text.attr("encode")("utf-8"));
    return nb::str(digest.attr("hexdigest")());
}

nb::object build_converter(nb::handle module, nb::handle config) {
    nb::object modality = module.attr("Modality");
    nb::dict call_kwargs;
    call_kwargs["source_modality"] = modality.attr("AUDIO");
    call_kwargs["target_modality"] = modality.attr("TEXT");
    call_kwargs["task_type"] = module.attr("ModalityConverterTask").attr("TRANSCRIPT");
    call_kwargs["approach_type"] = subscript(config, names::approach_type);
    call_kwargs["preset"] = get_item(config, names::preset.handle());
    nb::object extra = item_if_present(config, names::kwargs);
    if (extra.is_valid()) {
        // Follows Python's ** unpacking: a dict or an object with a keys attribute is accepted,
        // anything else raises TypeError.
        if (!PyDict_Check(extra.ptr()) && !attr_if_present(extra, "keys").is_valid())
            raise(PyExc_TypeError, cat("build_modality_converter() argument after ** must be a mapping, not ",
                                       to_utf8(class_name(extra))));
        nb::dict entries = nb::borrow<nb::dict>(builtin("dict")(extra));
        for (auto [key, value] : entries) {
            if (!is_str(key)) raise(PyExc_TypeError, "keywords must be strings");
            const std::string name = to_utf8(key);
            // Without this check the assignment below would silently replace a fixed argument. A
            // kwargs of {"preset": "x"} raises instead.
            for (const char *fixed : kFixedBuilderArguments)
                if (name == fixed)
                    raise(PyExc_TypeError,
                          cat("build_modality_converter() got multiple values for keyword argument '", fixed, "'"));
            call_kwargs[key] = value;
        }
    }
    return call_kw(module.attr("build_modality_converter"), call_kwargs);
}

// Returns one converter per config, in config order. With an empty cache and configs A, B, A, it
// builds two converters and the third slot reuses the first.
nb::list initialize_converters(nb::handle module, nb::handle self, nb::handle configs, const Step &cache_key_step) {
    nb::object logger = self.attr(names::logger);
    nb::object cache = self.attr(names::converter_cache);
    nb::list converters;
    for (nb::handle config : configs) {
        nb::object key = cache_key_step.call(self, config);
        nb::object approach = subscript(config, names::approach_type);
        nb::object cached = item_if_present(cache, key);
        if (cached.is_valid()) {
            logger.attr("debug")("Reusing cached converter for approach '%s'", approach);
            converters.append(cached);
            continue;
        }
        logger.attr("info")("Initializing converter '%s'", approach);
        nb::object converter = build_converter(module, config);
        // Stored only once the build has succeeded, so a config whose build raises leaves no entry
        // and is tried again next time.
        set_item(cache, key, converter);
        converters.append(converter);
    }
    return converters;
}

// ------------------------------------------------------------ elements --

nb::list transcripts_to_elements(nb::handle module, nb::handle transcripts, nb::handle source, nb::handle source_type) {
    // Computed once, as source and source type are the same for all segments; an empty transcript
    // list still makes this call and yields an empty list.
    nb::object base = module.attr("create_base_element_metadata")(source, source_type);
    nb::object metadata_class = module.attr("ElementMetadata");
    nb::object element_class = module.attr("Element");
    nb::object structure = module.attr("UNCATEGORIZED_TEXT");
    nb::list elements;
    for (nb::handle segment : transcripts) {
        // Start from the shared base for each segment, then add that segment's own times and
        // language.
        nb::dict fields = model::base_metadata_fields(base);
        fields[names::start_time] = segment.attr(names::start_time);
        fields[names::end_time] = segment.attr(names::end_time);
        fields[names::lang_id] = segment.attr(names::lang_id);
        elements.append(model::build_element(element_class, segment.attr(names::text), structure,
                                             model::make_metadata(metadata_class, fields)));
    }
    return elements;
}

}  // namespace vt::loader::speech_to_text
