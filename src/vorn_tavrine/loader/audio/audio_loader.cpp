// `AudioLoader`: an audio file or a YouTube link into one transcript element
// per segment. The loader does no audio work of its own: it hands the source
// to an ordered list of speech-to-text converters of the multimodal package
// and keeps the transcript of the first one that does not fail.
//
// Converters are described by plain configuration mappings and built on the
// first load that needs them; each is cached on the instance under the
// SHA-256 digest of its whole resolved configuration (API key included), so
// a later load with the same settings reuses it and a different key gets a
// converter of its own. Only approach types are logged. The API keys of a
// load are also blotted out of the converters' error texts before those
// reach the log or the final error: a service error that echoes the key it
// was given must not put it in the log.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/function.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::audio {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.audio.audio_loader";
const ModuleHandle this_module{kModule};

// Secrets shorter than this are not blotted out: they would garble the
// message and are no real key.
constexpr size_t kMinRedactedKeyLength = 4;
constexpr const char *kRedacted = "[redacted]";

namespace names {
const Name logger{"logger"}, default_converter_configs{"default_converter_configs"},
    default_converter_api_keys{"default_converter_api_keys"}, converter_cache{"_converter_cache"},
    converter_configs{"converter_configs"}, converter_api_keys{"converter_api_keys"}, approach_type{"approach_type"},
    kwargs{"kwargs"}, preset{"preset"}, api_key{"api_key"}, text{"text"}, start_time{"start_time"},
    end_time{"end_time"}, lang_id{"lang_id"}, convert{"convert"};
}  // namespace names

const Step resolve_configs_step{"_resolve_converter_configs"};
const Step initialize_converters_step{"_initialize_audio_to_text_converters"};
const Step cache_key_step{"_make_converter_cache_key"};
const Step transcribe_step{"_transcribe_audio"};
const Step convert_transcripts_step{"_convert_transcripts_to_elements"};

// ------------------------------------------------------------- secrets --

// The API keys of the loads running on this thread, innermost last; the
// transcription step blots them out of error texts.
thread_local std::vector<std::vector<std::string>> load_secrets;

class LoadSecrets {
  public:
    explicit LoadSecrets(std::vector<std::string> secrets) { load_secrets.push_back(std::move(secrets)); }
    ~LoadSecrets() { load_secrets.pop_back(); }
    LoadSecrets(const LoadSecrets &) = delete;
    LoadSecrets &operator=(const LoadSecrets &) = delete;
};

void add_secret(std::vector<std::string> &out, nb::handle value) {
    if (!value.is_valid() || !PyUnicode_Check(value.ptr())) return;
    std::string text = to_utf8(value);
    if (text.size() >= kMinRedactedKeyLength && std::find(out.begin(), out.end(), text) == out.end())
        out.push_back(std::move(text));
}

void add_map_secrets(std::vector<std::string> &out, nb::handle keys) {
    if (!keys.is_valid() || !PyDict_Check(keys.ptr())) return;
    for (auto [approach, key] : nb::borrow<nb::dict>(keys)) add_secret(out, key);
}

// The "api_key" entries of a list of configs (mappings whose "kwargs" is a
// dict); anything of another shape holds no key this loader put there.
void add_config_secrets(std::vector<std::string> &out, nb::handle configs) {
    if (!configs.is_valid() || !PyList_Check(configs.ptr())) return;
    for (nb::handle config : nb::borrow<nb::list>(configs)) {
        if (!PyDict_Check(config.ptr())) continue;
        PyObject *args = PyDict_GetItemWithError(config.ptr(), names::kwargs.ptr());
        if (!args) {
            if (PyErr_Occurred()) throw nb::python_error();
            continue;
        }
        if (!PyDict_Check(args)) continue;
        PyObject *key = PyDict_GetItemWithError(args, names::api_key.ptr());
        if (!key && PyErr_Occurred()) throw nb::python_error();
        if (key) add_secret(out, nb::handle(key));
    }
}

// The secrets an instance holds itself: its key map and its configs.
void add_instance_secrets(std::vector<std::string> &out, nb::handle self) {
    add_map_secrets(out, attr_if_present(self, names::default_converter_api_keys.ptr()));
    add_config_secrets(out, attr_if_present(self, names::default_converter_configs.ptr()));
}

std::string redact(std::string text, const std::vector<std::string> &secrets) {
    std::vector<std::string> longest_first(secrets);
    std::sort(longest_first.begin(), longest_first.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    for (const std::string &secret : longest_first)
        for (size_t pos = 0; (pos = text.find(secret, pos)) != std::string::npos; pos += std::strlen(kRedacted))
            text.replace(pos, secret.size(), kRedacted);
    return text;
}

// --------------------------------------------------------------- configs --

nb::list build_default_converter_configs() {
    nb::object approach = this_module.attr("ModalityConverterApproach");
    nb::list configs;
    nb::dict youtube;
    youtube[names::approach_type.c_str()] = approach.attr("YOUTUBE");
    configs.append(youtube);
    nb::dict whisper;
    whisper[names::approach_type.c_str()] = approach.attr("WHISPER");
    nb::object key = this_module.attr("os").attr("environ").attr("get")("OPENAI_API_KEY");
    if (!key.is_none() && truthy(key)) {
        nb::dict args;
        args[names::api_key.c_str()] = key;
        whisper[names::kwargs.c_str()] = args;
    }
    configs.append(whisper);
    return configs;
}

void init_loader(nb::handle self, nb::handle converter_configs, nb::handle converter_api_keys) {
    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
    nb::object configs = converter_configs.is_none() ? this_module.attr("_build_default_converter_configs")()
                                                     : nb::borrow(converter_configs);
    nb::setattr(self, names::default_converter_configs, configs);
    nb::object keys =
        converter_api_keys.is_none() ? nb::object(nb::dict()) : nb::object(builtin("dict")(converter_api_keys));
    nb::setattr(self, names::default_converter_api_keys, keys);
    nb::setattr(self, names::converter_cache, nb::dict());
}

nb::list resolve_converter_configs(nb::handle self, nb::handle converter_configs, nb::handle converter_api_keys) {
    nb::object chosen =
        converter_configs.is_none() ? self.attr(names::default_converter_configs) : nb::borrow(converter_configs);
    nb::object deepcopy = this_module.attr("copy").attr("deepcopy");
    nb::list resolved;
    for (nb::handle config : chosen) resolved.append(deepcopy(config));
    nb::object dict = builtin("dict");
    nb::object merged = dict(self.attr(names::default_converter_api_keys));
    if (!converter_api_keys.is_none() && truthy(converter_api_keys)) merged.attr("update")(converter_api_keys);
    for (nb::handle config : resolved) {
        nb::object approach = subscript(config, names::approach_type);
        nb::object given = item_if_present(config, names::kwargs);
        nb::object args = given.is_valid() ? dict(given) : nb::object(nb::dict());
        if (!contains(args, names::api_key)) {
            nb::object key = get_item(merged, approach);
            if (!key.is_none() && truthy(key)) set_item(args, names::api_key, key);
        }
        set_item(config, names::kwargs, args);
    }
    return resolved;
}

nb::str make_converter_cache_key(nb::handle config) {
    nb::object text = this_module.attr("json").attr("dumps")(
        config, nb::arg("sort_keys") = true, nb::arg("separators") = nb::make_tuple(",", ":"),
        nb::arg("ensure_ascii") = true, nb::arg("default") = builtin("str"));
    nb::object digest = this_module.attr("hashlib").attr("sha256")(text.attr("encode")("utf-8"));
    return nb::str(digest.attr("hexdigest")());
}

// `build_modality_converter(source_modality=..., ..., preset=..., **kwargs)`:
// a kwargs entry named like a fixed argument fails as Python's call would.
nb::object build_converter(nb::handle config) {
    nb::object constants_audio = this_module.attr("Modality").attr("AUDIO");
    nb::object constants_text = this_module.attr("Modality").attr("TEXT");
    nb::object task = this_module.attr("ModalityConverterTask").attr("TRANSCRIPT");
    nb::dict call_kwargs;
    call_kwargs["source_modality"] = constants_audio;
    call_kwargs["target_modality"] = constants_text;
    call_kwargs["task_type"] = task;
    call_kwargs["approach_type"] = subscript(config, names::approach_type);
    call_kwargs["preset"] = get_item(config, names::preset.c_str());
    nb::object builder = this_module.attr("build_modality_converter");
    nb::object extra = get_item(config, names::kwargs.c_str());
    if (!extra.is_none()) {
        nb::object mapping = builtin("dict")(extra);
        for (auto [key, value] : nb::borrow<nb::dict>(mapping)) {
            if (!PyUnicode_Check(key.ptr())) raise(PyExc_TypeError, "keywords must be strings");
            if (PyDict_Contains(call_kwargs.ptr(), key.ptr()) == 1)
                raise(PyExc_TypeError,
                      cat("build_modality_converter() got multiple values for keyword argument '", to_utf8(key), "'"));
            call_kwargs[key] = value;
        }
    }
    return call_kw(builder, call_kwargs);
}

nb::list initialize_audio_to_text_converters(nb::handle self, nb::handle converter_configs) {
    nb::object logger = self.attr(names::logger);
    nb::object cache = self.attr(names::converter_cache);
    nb::list converters;
    for (nb::handle config : converter_configs) {
        nb::object key = cache_key_step.call(self, config);
        nb::object approach = get_item(config, names::approach_type.c_str());
        nb::object cached = item_if_present(cache, key);
        if (cached.is_valid()) {
            logger.attr("debug")("Reusing cached converter for approach '%s'", approach);
            converters.append(cached);
            continue;
        }
        logger.attr("info")("Initializing converter '%s'", approach);
        nb::object converter = build_converter(config);
        set_item(cache, key, converter);
        converters.append(converter);
    }
    return converters;
}

// ------------------------------------------------------------ transcribe --

nb::object transcribe_audio(nb::handle self, nb::handle source, nb::handle audio_to_text_converters) {
    nb::list converters = as_list(audio_to_text_converters);
    if (PyList_GET_SIZE(converters.ptr()) == 0)
        raise(PyExc_ValueError, cat("No audio to text converters provided for AudioLoader; cannot transcribe '",
                                    plain_text(source), "'. Provide at least one audio to text converter."));
    std::vector<std::string> secrets = load_secrets.empty() ? std::vector<std::string>() : load_secrets.back();
    add_instance_secrets(secrets, self);
    nb::object logger = self.attr(names::logger);
    std::string details;
    for (nb::handle converter : converters) {
        try {
            nb::object run = this_module.attr("syncify")(converter.attr(names::convert));
            return run(source);
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            const std::string detail = redact(cat("Audio to Text Converter: ", to_utf8(class_name(converter)),
                                                  " failed on ", plain_text(source), ": ", plain_text(e.value())),
                                              secrets);
            log::debug(logger, detail);
            if (!details.empty()) details += '\n';
            details += detail;
        }
    }
    raise(PyExc_ValueError, cat("All Audio to Text Converters failed to process audio file: ", plain_text(source),
                                "\nDetails:\n", details));
}

nb::list convert_transcripts_to_elements(nb::handle, nb::handle audio_transcripts, nb::handle source) {
    nb::object base = this_module.attr("create_base_element_metadata")(source, this_module.attr("AUDIO"));
    nb::object metadata_class = this_module.attr("ElementMetadata");
    nb::object element_class = this_module.attr("Element");
    nb::object structure = this_module.attr("UNCATEGORIZED_TEXT");
    nb::list elements;
    for (nb::handle segment : audio_transcripts) {
        nb::dict fields = model::base_metadata_fields(base);
        fields[names::start_time.c_str()] = segment.attr(names::start_time);
        fields[names::end_time.c_str()] = segment.attr(names::end_time);
        fields[names::lang_id.c_str()] = segment.attr(names::lang_id);
        elements.append(model::build_element(element_class, segment.attr(names::text), structure,
                                             model::make_metadata(metadata_class, fields)));
    }
    return elements;
}

nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::object metadata_name = metadata_source(source, kwargs);
    nb::object per_call_configs = kwarg(kwargs, names::converter_configs, nb::none());
    nb::object per_call_keys = kwarg(kwargs, names::converter_api_keys, nb::none());
    nb::object configs = resolve_configs_step.call(self, per_call_configs, per_call_keys);
    std::vector<std::string> secrets;
    add_config_secrets(secrets, configs);
    add_map_secrets(secrets, per_call_keys);
    LoadSecrets scope(std::move(secrets));
    nb::object converters = initialize_converters_step.call(self, configs);
    nb::object segments = transcribe_step.call(self, source, converters);
    nb::object elements = convert_transcripts_step.call(self, segments, metadata_name);
    return model::to_list_dict(elements);
}

void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    m.attr("os") = import("os");
    m.attr("copy") = import("copy");
    m.attr("json") = import("json");
    m.attr("hashlib") = import("hashlib");
    bind_names(m, "vorn_multimodal.builder.modality_converter_builder", {"build_modality_converter"});
    bind_names(m, "vorn_multimodal.constants", {"Modality", "ModalityConverterApproach", "ModalityConverterTask"});
    bind_names(m, "vorn_multimodal.modality_converter.audio_to_text.audio_to_text", {"BaseAudioToText"});
    bind_names(m, "vorn_multimodal.modality_converter.schema", {"AudioTranscript"});
    bind_names(m, "vorn_core.concurrency", {"syncify"});
    log::bind_logger_manager(m);
    m.attr("BaseLoader") = base;
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata"});
    m.attr("Element") = model::element_class();
    m.attr("UNCATEGORIZED_TEXT") = model::structure::UNCATEGORIZED_TEXT;
    m.attr("AUDIO") = model::source_type::AUDIO;
    m.attr("ElementMetadata") = model::element_metadata_class();

    m.def("_build_default_converter_configs", &build_default_converter_configs,
          nb::sig("def _build_default_converter_configs() -> list[dict[str, typing.Any]]"),
          "The default converter configs, new at each call: the YouTube converter, then the Whisper converter "
          "with the key of OPENAI_API_KEY when that variable is set and not empty.");

    static const std::string configs_type = "list[dict[str, typing.Any]]";
    static const std::string resolve_sig =
        cat("def _resolve_converter_configs(self, converter_configs: ", configs_type,
            " | None = None, converter_api_keys: dict[str, str] | None = None) -> ", configs_type);
    static const std::string initialize_sig =
        cat("def _initialize_audio_to_text_converters(self, converter_configs: ", configs_type,
            ") -> list[BaseAudioToText]");
    nb::object cls =
        ClassBuilder(m, "AudioLoader")
            .base(base)
            .doc(
                "Loads an audio file or a YouTube link into one transcript element per segment, through an "
                "ordered list of speech-to-text converters: the first that does not fail gives the transcript.")
            .def("__init__", &init_loader,
                 nb::sig("def __init__(self, converter_configs: list[dict[str, typing.Any]] | None = None, "
                         "converter_api_keys: dict[str, str] | None = None) -> None"),
                 nb::arg("converter_configs").none() = nb::none(), nb::arg("converter_api_keys").none() = nb::none(),
                 "``converter_configs``: the converter configs tried in order (the list itself is kept), or None "
                 "for the defaults (YouTube, then Whisper with OPENAI_API_KEY, read now). Each config holds "
                 "\"approach_type\" and optionally \"preset\" and \"kwargs\" (further builder arguments, "
                 "\"api_key\" among them). ``converter_api_keys``: fallback API keys by approach type, used for "
                 "a config whose kwargs hold no \"api_key\". No converter is built here.")
            .def("load", &load,
                 nb::sig("def load(self, source: str, loaded_elements: list[dict[str, typing.Any]] | None = None, "
                         "**kwargs: typing.Any) -> list[dict[str, typing.Any]]"),
                 nb::arg("source").none(), nb::arg("loaded_elements").none() = nb::none(), nb::arg("kwargs"),
                 "Transcribes the audio file or link into one element per transcript segment, with its "
                 "start_time, end_time and lang_id.\n\n"
                 "Options (keyword arguments): ``original_source`` (default None): the source recorded in the "
                 "metadata, when given and not empty; ``converter_configs`` (default None): the converter "
                 "configs for this call instead of the instance's (an empty list included); "
                 "``converter_api_keys`` (default None): API keys by approach type laid over the instance's for "
                 "this call.")
            .def("_resolve_converter_configs", &resolve_converter_configs, nb::sig(resolve_sig.c_str()),
                 nb::arg("converter_configs").none() = nb::none(), nb::arg("converter_api_keys").none() = nb::none(),
                 "Deep copies of the configs of this call, each with a \"kwargs\" mapping and the fallback API "
                 "key of its approach where it names none.")
            .def("_initialize_audio_to_text_converters", &initialize_audio_to_text_converters,
                 nb::sig(initialize_sig.c_str()), nb::arg("converter_configs").none(),
                 "One converter per resolved config, in order: cached ones reused, the others built and cached.")
            .def_static("_make_converter_cache_key", &make_converter_cache_key,
                        nb::sig("def _make_converter_cache_key(config: dict[str, typing.Any]) -> str"),
                        nb::arg("config").none(),
                        "The SHA-256 hex digest of the config written as JSON (sorted keys, no blanks, ASCII).")
            .def("_transcribe_audio", &transcribe_audio,
                 nb::sig("def _transcribe_audio(self, source: str, audio_to_text_converters: "
                         "list[BaseAudioToText]) -> list[AudioTranscript]"),
                 nb::arg("source").none(), nb::arg("audio_to_text_converters").none(),
                 "The transcript of the first converter that does not fail; a ValueError with every failure "
                 "when all fail.")
            .def("_convert_transcripts_to_elements", &convert_transcripts_to_elements,
                 nb::sig("def _convert_transcripts_to_elements(self, audio_transcripts: list[AudioTranscript], "
                         "source: str) -> list[Element]"),
                 nb::arg("audio_transcripts").none(), nb::arg("source").none(),
                 "One element per segment, in order, with the segment's times and language.")
            .build();
    for (const Step *s : {&resolve_configs_step, &initialize_converters_step, &cache_key_step, &transcribe_step,
                          &convert_transcripts_step})
        s->remember(cls);
}

}  // namespace
}  // namespace vt::loader::audio

VT_MODULE(vt::loader::audio::kModule, vt::loader::audio::init);
