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
#include <string>
#include <vector>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/loader/speech_to_text.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::video {
namespace {

namespace stt = vt::loader::speech_to_text;

// The same path names the module in `VT_MODULE` at the end and is what `this_module` looks up, so
// both refer to one Python module. Code below reads `os`, `syncify`, `Element` and the like
// through that handle at call time, so a name replaced on the module is used by the next call.
constexpr const char *kModule = "vorn_tavrine.loader.video.video_transcript_loader";
const ModuleHandle this_module{kModule};

namespace names {
// These mix two uses: `logger`, `default_converter_configs`, `_converter_cache` and `convert` are
// attribute names, while `approach_type`, `kwargs` and `api_key` are keys inside a configuration,
// and `converter_configs` is the keyword that `load` accepts.
const Name logger{"logger"}, default_converter_configs{"default_converter_configs"},
    converter_cache{"_converter_cache"}, converter_configs{"converter_configs"}, approach_type{"approach_type"},
    kwargs{"kwargs"}, api_key{"api_key"}, convert{"convert"};
}  // namespace names

// Each string has to equal the name given to `ClassBuilder` in `init`, because a step is called by
// that name on `self`, which lets a subclass override take part. `cache_key_step` is not called in
// this file but handed on to `stt::initialize_converters`.
const Step transcribe_step{"_transcribe_audio"};
const Step resolve_step{"_resolve_converters"};
const Step cache_key_step{"_make_converter_cache_key"};
const Step initialize_step{"_initialize_audio_to_text_converters"};
const Step convert_transcripts_step{"_convert_audio_transcripts_to_elements"};

// -------------------------------------------------------------- configs --

nb::list build_default_converter_configs() {
    nb::dict config;
    config[names::approach_type] = this_module.attr("ModalityConverterApproach").attr("WHISPER");
    // Read on each call of this function, not at import, so a loader sees the environment as it is
    // when constructed.
    nb::object key = this_module.attr("os").attr("environ").attr("get")("OPENAI_API_KEY");
    // An unset variable gives None and an empty one is falsy; both leave out `kwargs` altogether
    // instead of passing an empty key. With the variable set to "k" the result is one
    // configuration whose `kwargs` is {"api_key": "k"}.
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
    // The test is for None and not for emptiness, so an empty list stays empty and does not turn
    // into the default. The default builder is looked up on the module, so a replacement there is
    // honoured.
    nb::object configs = converter_configs.is_none() ? this_module.attr("_build_default_converter_configs")()
                                                     : nb::borrow(converter_configs);
    // The caller's own list is stored, not a copy: changing it after construction changes what
    // later loads use.
    nb::setattr(self, names::default_converter_configs, configs);
    // A fresh dict for each instance, so loaders do not share converters.
    nb::setattr(self, names::converter_cache, nb::dict());
}

nb::str make_converter_cache_key(nb::handle config) { return stt::converter_cache_key(this_module.get(), config); }

// The shared helper receives `self`, which carries `_converter_cache`, and the key step, so that
// an overridden `_make_converter_cache_key` can be reached from there.
nb::list initialize_audio_to_text_converters(nb::handle self, nb::handle converter_configs) {
    return stt::initialize_converters(this_module.get(), self, converter_configs, cache_key_step);
}

nb::object resolve_converters(nb::handle self, nb::handle converter_configs) {
    // Only None falls back to the instance's list. An empty list passes through as it is, and
    // `transcribe_audio` refuses an empty set of converters.
    nb::object chosen =
        converter_configs.is_none() ? self.attr(names::default_converter_configs) : nb::borrow(converter_configs);
    return initialize_step.call(self, chosen);
}

// ----------------------------------------------------------- transcribe --

nb::object transcribe_audio(nb::handle self, nb::handle source, nb::handle audio_to_text_converters) {
    // `load` opens a scope around this step; a direct call of `_transcribe_audio` has none, so the
    // pointer must be tested before use. Inside `load`, `source` is the base64 payload, and the
    // scope supplies the video path for the message.
    const stt::LoadScope *scope = stt::LoadScope::current();
    if (audio_to_text_converters.is_none() || length(audio_to_text_converters) == 0)
        raise(PyExc_ValueError,
              cat("No audio to text converters provided for VideoTranscriptLoader; cannot "
                  "transcribe '",
                  scope ? scope->source : plain_text(source), "'. Provide at least one audio to text converter."));
    // This counts the encoded text, not the WAV data: base64 writes 4 characters for every 3
    // bytes, so 30,000 bytes of audio are reported as 40,000.
    const std::string payload_length = std::to_string(length(source));
    const stt::Secrets secrets = scope ? scope->secrets : stt::Secrets();
    nb::object logger = self.attr(names::logger);
    std::vector<std::string> details;
    // List order is priority order: the first result returns at once and later converters are not
    // run. Each failure adds one entry to `details`.
    for (nb::handle converter : audio_to_text_converters) {
        const std::string name = to_utf8(class_name(converter));
        log::debug(logger, cat("Trying converter: ", name));
        try {
            // Looking up `convert`, wrapping it and calling it all happen inside the try, so a
            // converter without that attribute counts as one more failure and the next is tried.
            nb::object run = this_module.attr("syncify")(converter.attr(names::convert));
            nb::object result = run(source);
            log::info(logger, cat("Successfully transcribed audio using ", name));
            return result;
        } catch (nb::python_error &e) {
            // An error that `is_ordinary_error` does not accept leaves the loop and ends the load,
            // instead of being recorded and followed by the next converter.
            if (!is_ordinary_error(e)) throw;
            // The whole line is redacted once, and that one string goes both to the log and to the
            // final error. Any new text built from `e` has to pass through `secrets` too.
            std::string detail =
                secrets.redact(cat("Audio to Text Converter: ", name, " failed (payload length: ", payload_length,
                                   " bytes): ", plain_text(e.value())));
            // Logging comes before the push, since `detail` is moved from there and must not be
            // read afterwards.
            log::debug(logger, detail);
            details.push_back(std::move(detail));
        }
    }
    std::string message =
        cat("All Audio to Text Converters failed to process audio file (payload length: ", payload_length,
            " bytes).\nDetails:\n");
    for (size_t i = 0; i < details.size(); ++i) {
        // The newline goes between entries only: two failures A and B give "Details:", A and B on
        // three lines with nothing after B.
        if (i) message += '\n';
        message += details[i];
    }
    raise(PyExc_ValueError, message);
}

nb::list convert_audio_transcripts_to_elements(nb::handle, nb::handle audio_transcripts, nb::handle source) {
    return stt::transcripts_to_elements(this_module.get(), audio_transcripts, source, this_module.attr("VIDEO"));
}

// ----------------------------------------------------------------- load --

nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    const std::string video_path = plain_text(source);
    // Existence is checked before the format, so a missing file of an unsupported type gives
    // FileNotFoundError. Both checks come ahead of the audio conversion.
    if (!truthy(this_module.attr("os").attr("path").attr("exists")(source)))
        raise(PyExc_FileNotFoundError, cat("Video file not found: ", video_path));
    if (!truthy(this_module.attr("is_supported_video_file")(source)))
        raise(PyExc_ValueError,
              cat("VideoLoader only supports video files compatible with GStreamer. Got: ", video_path));
    nb::object logger = self.attr(names::logger);
    log::info(logger, cat("Starting video processing pipeline for: ", video_path));
    log::info(logger, "Converting video to audio...");
    nb::object audio = this_module.attr("convert_video_to_audio_bytes")(source);
    // `b64encode` returns bytes and the decode makes them a str, the type `_transcribe_audio`
    // declares for its source. The bytes "RIF", for example, become the text "UklG".
    nb::object payload = this_module.attr("base64").attr("b64encode")(audio).attr("decode")("ascii");
    log::info(logger, "Transcribing audio to text...");
    // Leaving the option out and passing None mean the same: use the instance's configurations.
    nb::object per_call = kwarg(kwargs, names::converter_configs, nb::none());
    // Converters are built only here, after the audio has been extracted, so a configuration that
    // cannot be built fails the load at this point and not earlier.
    nb::object converters = resolve_step.call(self, per_call);

    stt::Secrets secrets;
    // This repeats the None test of `resolve_converters`, so that the keys collected belong to the
    // configurations in use. A change to the fallback rule has to be made in both places.
    secrets.add_configs(per_call.is_none() ? self.attr(names::default_converter_configs) : per_call);
    nb::object segments;
    {
        // The block limits the scope to the transcription call; it is destroyed on leaving, also
        // when the step throws. `secrets` is moved in and must not be used after this line.
        stt::LoadScope scope(video_path, std::move(secrets));
        segments = transcribe_step.call(self, payload, converters);
    }
    // The level is tested first because turning all segments into text is work that would be
    // wasted with debug logging off.
    if (truthy(logger.attr("isEnabledFor")(import_attr("logging", "DEBUG"))))
        log::debug(logger, cat("Transcription completed. Results: ", plain_text(segments)));
    log::info(logger, "Converting audio transcripts to elements...");
    // `metadata_source` gets the keyword arguments because `original_source` may replace the path
    // recorded in the metadata.
    nb::object elements = convert_transcripts_step.call(self, segments, metadata_source(source, kwargs));
    nb::list mappings = nb::borrow<nb::list>(this_module.attr("Element").attr("to_list_dict")(elements));
    log::info(logger, cat("Video processing pipeline completed. Total elements: ", std::to_string(length(mappings))));
    return mappings;
}

void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    // Names read through `this_module` but not bound in this function, such as `os`, `syncify` and
    // `ModalityConverterApproach`, have to be on the module before a loader is used.
    stt::bind_module_names(m);
    m.attr("base64") = import("base64");
    bind_names(m, "vorn_tavrine.loader.video.video_loader_utils",
               {"convert_video_to_audio_bytes", "is_supported_video_file"});
    m.attr("VIDEO") = model::source_type::VIDEO;

    // Bound on the module because `init_loader` looks it up there by name.
    m.def("_build_default_converter_configs", &build_default_converter_configs,
          nb::sig("def _build_default_converter_configs() -> list[dict[str, typing.Any]]"),
          "The default converter configurations, new at each call: the Whisper approach, with the key of "
          "OPENAI_API_KEY as \"kwargs\" {\"api_key\": ...} when that variable is set and not empty.");

    // `nb::sig` takes a plain character pointer, and static storage keeps the text behind
    // `c_str()` alive after `init` returns.
    static const std::string configs_type = "list[dict[str, typing.Any]]";
    static const std::string resolve_sig =
        cat("def _resolve_converters(self, converter_configs: ", configs_type, " | None) -> list[BaseAudioToText]");
    static const std::string initialize_sig =
        cat("def _initialize_audio_to_text_converters(self, converter_configs: ", configs_type,
            ") -> list[BaseAudioToText]");
    // The names given to `def` must stay equal to those of the steps above.
    // `_make_converter_cache_key` is static, which is why its function takes no `self`.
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
            .method("load",
                    load_method(
                        &load,
                        "Transcribes the video's audio track (16 kHz mono WAV, as base64 text) into one element per "
                        "segment, with its start_time, end_time and lang_id in the metadata.\n\n"
                        "Options (keyword arguments): ``converter_configs`` (default None): the converter "
                        "configurations for this call instead of the instance's (an empty list included); "
                        "``original_source`` (default None): the source recorded in the metadata, when given and not "
                        "empty."))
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
    // This has to follow `build()`, since each step is remembered from the finished class. A newly
    // added step needs an entry in this list as well.
    for (const Step *s :
         {&transcribe_step, &resolve_step, &cache_key_step, &initialize_step, &convert_transcripts_step})
        s->remember(cls);
}

}  // namespace
}  // namespace vt::loader::video

VT_MODULE(vt::loader::video::kModule, vt::loader::video::init);
