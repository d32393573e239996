// `VideoTranscriptLoader`: the speech of a local video file into one element
// per transcript segment. The audio track is taken out as 16 kHz mono WAV
// bytes (`convert_video_to_audio_bytes`), handed as base64 text to an ordered
// list of speech-to-text converters of the multimodal package, and the
// segments of the first converter that does not fail become the elements.
//
// Converters are described by configuration mappings and built on the first
// load that lists them, then cached on the instance under the SHA-256 digest
// of the configuration written as canonical JSON, so constructing a loader
// builds nothing and validates no API key. The API keys of a load's
// configurations are blotted out of the converters' error texts before those
// reach the log or the final error.
#include <algorithm>
#include <string>
#include <vector>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::video {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.video.video_transcript_loader";
const ModuleHandle this_module{kModule};

namespace names {
const Name logger{"logger"}, default_converter_configs{"default_converter_configs"},
    converter_cache{"_converter_cache"}, converter_configs{"converter_configs"}, approach_type{"approach_type"},
    kwargs{"kwargs"}, preset{"preset"}, api_key{"api_key"}, text{"text"}, start_time{"start_time"},
    end_time{"end_time"}, lang_id{"lang_id"}, convert{"convert"};
}  // namespace names

const Step transcribe_step{"_transcribe_audio"};
const Step resolve_step{"_resolve_converters"};
const Step cache_key_step{"_make_converter_cache_key"};
const Step initialize_step{"_initialize_audio_to_text_converters"};
const Step convert_transcripts_step{"_convert_audio_transcripts_to_elements"};

// The fixed arguments of the converter builder; a "kwargs" entry may not
// repeat one.
constexpr const char *kFixedBuilderArguments[] = {"source_modality", "target_modality", "task_type", "approach_type",
                                                  "preset"};

// ------------------------------------------------------------- one load --

// What `_transcribe_audio` knows of the load it serves: the video path (for
// the message about an empty converter list) and the API keys to blot out.
struct LoadScope {
    std::string video_path;
    std::vector<std::string> secrets;
};
thread_local std::vector<LoadScope> load_scopes;

class ScopeGuard {
  public:
    explicit ScopeGuard(LoadScope scope) { load_scopes.push_back(std::move(scope)); }
    ~ScopeGuard() { load_scopes.pop_back(); }
    ScopeGuard(const ScopeGuard &) = delete;
    ScopeGuard &operator=(const ScopeGuard &) = delete;
};

// Keys shorter than this are no real key and would garble the text.
constexpr size_t kMinSecretLength = 4;
constexpr const char *kRedacted = "[redacted]";

// The "api_key" texts of a list of configurations (mappings whose "kwargs"
// is a dict); anything of another shape holds none.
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
        if (!key) {
            if (PyErr_Occurred()) throw nb::python_error();
            continue;
        }
        if (!PyUnicode_Check(key)) continue;
        std::string text = to_utf8(nb::handle(key));
        if (text.size() >= kMinSecretLength && std::find(out.begin(), out.end(), text) == out.end())
            out.push_back(std::move(text));
    }
}

std::string redact(std::string text, std::vector<std::string> secrets) {
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    const size_t mark = std::char_traits<char>::length(kRedacted);
    for (const std::string &secret : secrets)
        for (size_t pos = 0; (pos = text.find(secret, pos)) != std::string::npos; pos += mark)
            text.replace(pos, secret.size(), kRedacted);
    return text;
}

// -------------------------------------------------------------- configs --

nb::list build_default_converter_configs() {
    nb::dict config;
    config[names::approach_type] = this_module.attr("ModalityConverterApproach").attr("WHISPER");
    nb::object key = this_module.attr("os").attr("environ").attr("get")("OPENAI_API_KEY");
    if (!key.is_none() && truthy(key)) {
        nb::dict args;
        args[names::api_key] = key;
        config[names::kwargs] = args;
    }
    nb::list configs;
    configs.append(config);
    return configs;
}

void init_loader(nb::handle self, nb::handle converter_configs) {
    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
    nb::object configs = converter_configs.is_none() ? this_module.attr("_build_default_converter_configs")()
                                                     : nb::borrow(converter_configs);
    nb::setattr(self, names::default_converter_configs, configs);
    nb::setattr(self, names::converter_cache, nb::dict());
}

nb::str make_converter_cache_key(nb::handle config) {
    nb::object text = this_module.attr("json").attr("dumps")(
        config, nb::arg("sort_keys") = true, nb::arg("separators") = nb::make_tuple(",", ":"),
        nb::arg("ensure_ascii") = true, nb::arg("default") = builtin("str"));
    nb::object digest = this_module.attr("hashlib").attr("sha256")(text.attr("encode")("utf-8"));
    return nb::str(digest.attr("hexdigest")());
}

// `build_modality_converter(source_modality=..., ..., preset=..., **kwargs)`,
// failing as that Python call would for a "kwargs" that is not a mapping or
// that repeats a fixed argument.
nb::object build_converter(nb::handle config) {
    nb::object builder = this_module.attr("build_modality_converter");
    nb::dict call_kwargs;
    call_kwargs["source_modality"] = this_module.attr("Modality").attr("AUDIO");
    call_kwargs["target_modality"] = this_module.attr("Modality").attr("TEXT");
    call_kwargs["task_type"] = this_module.attr("ModalityConverterTask").attr("TRANSCRIPT");
    call_kwargs["approach_type"] = subscript(config, names::approach_type);
    call_kwargs["preset"] = get_item(config, names::preset.handle());
    nb::object extra = item_if_present(config, names::kwargs);
    if (extra.is_valid()) {
        if (!PyDict_Check(extra.ptr()) && !attr_if_present(extra, "keys").is_valid())
            raise(PyExc_TypeError, cat("build_modality_converter() argument after ** must be a mapping, not ",
                                       to_utf8(class_name(extra))));
        nb::dict entries = nb::borrow<nb::dict>(builtin("dict")(extra));
        for (auto [key, value] : entries) {
            if (!PyUnicode_Check(key.ptr())) raise(PyExc_TypeError, "keywords must be strings");
            for (const char *fixed : kFixedBuilderArguments)
                if (to_utf8(key) == fixed)
                    raise(PyExc_TypeError,
                          cat("build_modality_converter() got multiple values for keyword argument '", fixed, "'"));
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
        nb::object cached = item_if_present(cache, key);
        if (cached.is_valid()) {
            logger.attr("debug")("Reusing cached converter for approach '%s'", subscript(config, names::approach_type));
            converters.append(cached);
            continue;
        }
        logger.attr("info")("Initializing converter '%s'", subscript(config, names::approach_type));
        nb::object converter = build_converter(config);
        converters.append(converter);
        set_item(cache, key, converter);
    }
    return converters;
}

nb::object resolve_converters(nb::handle self, nb::handle converter_configs) {
    nb::object chosen =
        converter_configs.is_none() ? self.attr(names::default_converter_configs) : nb::borrow(converter_configs);
    return initialize_step.call(self, chosen);
}

// ----------------------------------------------------------- transcribe --

nb::object transcribe_audio(nb::handle self, nb::handle source, nb::handle audio_to_text_converters) {
    const LoadScope *scope = load_scopes.empty() ? nullptr : &load_scopes.back();
    if (audio_to_text_converters.is_none() || length(audio_to_text_converters) == 0)
        raise(PyExc_ValueError,
              cat("No audio to text converters provided for VideoTranscriptLoader; cannot "
                  "transcribe '",
                  scope ? scope->video_path : plain_text(source), "'. Provide at least one audio to text converter."));
    const std::string payload_length = std::to_string(length(source));
    const std::vector<std::string> secrets = scope ? scope->secrets : std::vector<std::string>();
    nb::object logger = self.attr(names::logger);
    std::vector<std::string> details;
    for (nb::handle converter : audio_to_text_converters) {
        const std::string name = to_utf8(class_name(converter));
        log::debug(logger, cat("Trying converter: ", name));
        try {
            nb::object run = this_module.attr("syncify")(converter.attr(names::convert));
            nb::object result = run(source);
            log::info(logger, cat("Successfully transcribed audio using ", name));
            return result;
        } catch (nb::python_error &e) {
            if (!is_ordinary_error(e)) throw;
            std::string detail =
                redact(cat("Audio to Text Converter: ", name, " failed (payload length: ", payload_length,
                           " bytes): ", plain_text(e.value())),
                       secrets);
            log::debug(logger, detail);
            details.push_back(std::move(detail));
        }
    }
    std::string message =
        cat("All Audio to Text Converters failed to process audio file (payload length: ", payload_length,
            " bytes).\nDetails:\n");
    for (size_t i = 0; i < details.size(); ++i) {
        if (i) message += '\n';
        message += details[i];
    }
    raise(PyExc_ValueError, message);
}

nb::list convert_audio_transcripts_to_elements(nb::handle, nb::handle audio_transcripts, nb::handle source) {
    nb::object base = this_module.attr("create_base_element_metadata")(source, this_module.attr("VIDEO"));
    nb::object metadata_class = this_module.attr("ElementMetadata");
    nb::object element_class = this_module.attr("Element");
    nb::object structure = this_module.attr("UNCATEGORIZED_TEXT");
    nb::list elements;
    for (nb::handle segment : audio_transcripts) {
        nb::dict fields = model::base_metadata_fields(base);
        fields[names::start_time] = segment.attr(names::start_time);
        fields[names::end_time] = segment.attr(names::end_time);
        fields[names::lang_id] = segment.attr(names::lang_id);
        elements.append(model::build_element(element_class, segment.attr(names::text), structure,
                                             model::make_metadata(metadata_class, fields)));
    }
    return elements;
}

// ----------------------------------------------------------------- load --

nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    const std::string video_path = plain_text(source);
    if (!truthy(this_module.attr("os").attr("path").attr("exists")(source)))
        raise(PyExc_FileNotFoundError, cat("Video file not found: ", video_path));
    if (!truthy(this_module.attr("is_supported_video_file")(source)))
        raise(PyExc_ValueError,
              cat("VideoLoader only supports video files compatible with GStreamer. Got: ", video_path));
    nb::object logger = self.attr(names::logger);
    log::info(logger, cat("Starting video processing pipeline for: ", video_path));
    log::info(logger, "Converting video to audio...");
    nb::object audio = this_module.attr("convert_video_to_audio_bytes")(source);
    nb::object payload = this_module.attr("base64").attr("b64encode")(audio).attr("decode")("ascii");
    log::info(logger, "Transcribing audio to text...");
    nb::object per_call = kwarg(kwargs, names::converter_configs, nb::none());
    nb::object converters = resolve_step.call(self, per_call);

    LoadScope scope{video_path, {}};
    add_config_secrets(scope.secrets, per_call.is_none() ? self.attr(names::default_converter_configs) : per_call);
    nb::object segments;
    {
        ScopeGuard guard(std::move(scope));
        segments = transcribe_step.call(self, payload, converters);
    }
    if (truthy(logger.attr("isEnabledFor")(import_attr("logging", "DEBUG"))))
        log::debug(logger, cat("Transcription completed. Results: ", plain_text(segments)));
    log::info(logger, "Converting audio transcripts to elements...");
    nb::object elements = convert_transcripts_step.call(self, segments, metadata_source(source, kwargs));
    nb::list mappings = nb::borrow<nb::list>(this_module.attr("Element").attr("to_list_dict")(elements));
    log::info(logger, cat("Video processing pipeline completed. Total elements: ", std::to_string(length(mappings))));
    return mappings;
}

void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    m.attr("os") = import("os");
    m.attr("json") = import("json");
    m.attr("base64") = import("base64");
    m.attr("hashlib") = import("hashlib");
    bind_names(m, "vorn_multimodal.builder.modality_converter_builder", {"build_modality_converter"});
    bind_names(m, "vorn_multimodal.constants", {"Modality", "ModalityConverterApproach", "ModalityConverterTask"});
    bind_names(m, "vorn_multimodal.modality_converter.audio_to_text.audio_to_text", {"BaseAudioToText"});
    bind_names(m, "vorn_multimodal.modality_converter.schema", {"AudioTranscript"});
    bind_names(m, "vorn_core.concurrency", {"syncify"});
    log::bind_logger_manager(m);
    m.attr("BaseLoader") = base;
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata"});
    bind_names(m, "vorn_tavrine.loader.video.video_loader_utils",
               {"convert_video_to_audio_bytes", "is_supported_video_file"});
    m.attr("Element") = model::element_class();
    m.attr("ElementMetadata") = model::element_metadata_class();
    m.attr("UNCATEGORIZED_TEXT") = model::structure::UNCATEGORIZED_TEXT;
    m.attr("VIDEO") = model::source_type::VIDEO;

    m.def("_build_default_converter_configs", &build_default_converter_configs,
          nb::sig("def _build_default_converter_configs() -> list[dict[str, typing.Any]]"),
          "The default converter configurations, new at each call: the Whisper approach, with the key of "
          "OPENAI_API_KEY as \"kwargs\" {\"api_key\": ...} when that variable is set and not empty.");

    static const std::string configs_type = "list[dict[str, typing.Any]]";
    static const std::string resolve_sig =
        cat("def _resolve_converters(self, converter_configs: ", configs_type, " | None) -> list[BaseAudioToText]");
    static const std::string initialize_sig =
        cat("def _initialize_audio_to_text_converters(self, converter_configs: ", configs_type,
            ") -> list[BaseAudioToText]");
    nb::object cls =
        ClassBuilder(m, "VideoTranscriptLoader")
            .base(base)
            .doc(
                "Loads the speech of a video file into one element per transcript segment, through an ordered "
                "list of speech-to-text converters: the first that does not fail gives the transcript.")
            .def("__init__", &init_loader,
                 nb::sig("def __init__(self, converter_configs: list[dict[str, typing.Any]] | None = None) -> None"),
                 nb::arg("converter_configs").none() = nb::none(),
                 "``converter_configs``: the converter configurations tried in order (the list itself is kept, an "
                 "empty one included), or None for the default (Whisper, with OPENAI_API_KEY as its API key when "
                 "set, read now). Each configuration holds \"approach_type\" and optionally \"preset\" and "
                 "\"kwargs\" (further builder arguments). No converter is built here.")
            .def("load", &load,
                 nb::sig("def load(self, source: str, loaded_elements: list[dict[str, typing.Any]] | None = None, "
                         "**kwargs: typing.Any) -> list[dict[str, typing.Any]]"),
                 nb::arg("source").none(), nb::arg("loaded_elements").none() = nb::none(), nb::arg("kwargs"),
                 "Transcribes the video's audio track (16 kHz mono WAV, as base64 text) into one element per "
                 "segment, with its start_time, end_time and lang_id in the metadata.\n\n"
                 "Options (keyword arguments): ``converter_configs`` (default None): the converter "
                 "configurations for this call instead of the instance's (an empty list included); "
                 "``original_source`` (default None): the source recorded in the metadata, when given and not "
                 "empty.")
            .def("_transcribe_audio", &transcribe_audio,
                 nb::sig("def _transcribe_audio(self, source: str, audio_to_text_converters: "
                         "list[BaseAudioToText] | None) -> list[AudioTranscript]"),
                 nb::arg("source").none(), nb::arg("audio_to_text_converters").none(),
                 "The segments of the first converter that does not fail on the base64 payload; a ValueError "
                 "with one line per failed converter when all fail, or at once for no converters.")
            .def("_resolve_converters", &resolve_converters, nb::sig(resolve_sig.c_str()),
                 nb::arg("converter_configs").none(),
                 "The converters of one call: the given configurations, or the instance's for None.")
            .def_static("_make_converter_cache_key", &make_converter_cache_key,
                        nb::sig("def _make_converter_cache_key(config: dict[str, typing.Any]) -> str"),
                        nb::arg("config").none(),
                        "The SHA-256 hex digest of the configuration written as JSON (sorted keys, no blanks, "
                        "ASCII, other values as their text).")
            .def("_initialize_audio_to_text_converters", &initialize_audio_to_text_converters,
                 nb::sig(initialize_sig.c_str()), nb::arg("converter_configs").none(),
                 "One converter per configuration, in order: cached ones reused, the others built and cached.")
            .def("_convert_audio_transcripts_to_elements", &convert_audio_transcripts_to_elements,
                 nb::sig("def _convert_audio_transcripts_to_elements(self, audio_transcripts: "
                         "list[AudioTranscript], source: str) -> list[Element]"),
                 nb::arg("audio_transcripts").none(), nb::arg("source").none(),
                 "One element per segment, in order, with the segment's times and language.")
            .build();
    for (const Step *s :
         {&transcribe_step, &resolve_step, &cache_key_step, &initialize_step, &convert_transcripts_step})
        s->remember(cls);
}

}  // namespace
}  // namespace vt::loader::video

VT_MODULE(vt::loader::video::kModule, vt::loader::video::init);
