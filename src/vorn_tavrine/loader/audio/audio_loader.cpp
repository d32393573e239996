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
#include "vorn_tavrine/loader/speech_to_text.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::audio {
namespace {

namespace stt = vt::loader::speech_to_text;

// Runs a load as a chain of stages: resolve the configs, get the converters, transcribe, turn
// segments into elements, then dump those to mappings. Each stage in `load` goes through a `Step`
// called with `self`, and `init` must hand the built class to those steps. The instance holds
// default configs, default keys and the converter cache; values given to one call override the
// defaults without being written into them. The keys of a call reach `transcribe_audio` through a
// `stt::LoadScope` opened by `load`, not through an argument, so that scope must be open while the
// transcription runs.
constexpr const char *kModule = "vorn_tavrine.loader.audio.audio_loader";
// Names such as `copy`, `os`, `syncify` and `AUDIO` are looked up on the Python module when a
// function runs, so they have to be bound there by `init` before the first call.
const ModuleHandle this_module{kModule};

namespace names {
const Name logger{"logger"}, default_converter_configs{"default_converter_configs"},
    default_converter_api_keys{"default_converter_api_keys"}, converter_cache{"_converter_cache"},
    converter_configs{"converter_configs"}, converter_api_keys{"converter_api_keys"}, approach_type{"approach_type"},
    kwargs{"kwargs"}, api_key{"api_key"}, convert{"convert"};
}  // namespace names

// The first, second, fourth and fifth steps are called by `load` in this order. `cache_key_step`
// is instead passed down to `stt::initialize_converters`, which needs a key for a config.
const Step resolve_configs_step{"_resolve_converter_configs"};
const Step initialize_converters_step{"_initialize_audio_to_text_converters"};
const Step cache_key_step{"_make_converter_cache_key"};
const Step transcribe_step{"_transcribe_audio"};
const Step convert_transcripts_step{"_convert_transcripts_to_elements"};

// --------------------------------------------------------------- configs --

nb::list build_default_converter_configs() {
    nb::object approach = this_module.attr("ModalityConverterApproach");
    nb::list configs;
    nb::dict youtube;
    youtube[names::approach_type.c_str()] = approach.attr("YOUTUBE");
    configs.append(youtube);
    nb::dict whisper;
    whisper[names::approach_type.c_str()] = approach.attr("WHISPER");
    // The variable is read at each call, so a loader made after it changes gets the new value.
    // Unset and empty are treated alike: the Whisper config then has no `kwargs`, which leaves
    // room for `resolve_converter_configs` to fill in a key from the key map. With the variable
    // set, the config carries its own key and the map's entry for Whisper is not used.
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
    // The defaults stand in for None alone. An empty list is kept as given, and a load that uses
    // it ends in the ValueError of `transcribe_audio`. The list is not copied, so later edits by
    // the caller show up in later loads.
    nb::object configs = converter_configs.is_none() ? this_module.attr("_build_default_converter_configs")()
                                                     : nb::borrow(converter_configs);
    nb::setattr(self, names::default_converter_configs, configs);
    // Unlike the configs, the keys are copied into a new dict, so adding or replacing entries in
    // the caller's mapping afterwards does not reach this instance.
    nb::object keys =
        converter_api_keys.is_none() ? nb::object(nb::dict()) : nb::object(builtin("dict")(converter_api_keys));
    nb::setattr(self, names::default_converter_api_keys, keys);
    nb::setattr(self, names::converter_cache, nb::dict());
}

nb::list resolve_converter_configs(nb::handle self, nb::handle converter_configs, nb::handle converter_api_keys) {
    // Configs given for the call replace the instance's whole list; the two are not merged. The
    // keys below are merged instead.
    nb::object chosen =
        converter_configs.is_none() ? self.attr(names::default_converter_configs) : nb::borrow(converter_configs);
    nb::object deepcopy = this_module.attr("copy").attr("deepcopy");
    nb::list resolved;
    // The copies are needed because the loop below writes `kwargs` and keys into each config.
    // Without them a key given for one call would stay in the instance's configs and be used by
    // the next.
    for (nb::handle config : chosen) resolved.append(deepcopy(config));
    nb::object dict = builtin("dict");
    // Merging into a fresh dict keeps the instance's map unchanged. For one approach, an instance
    // key "a" and a call key "b" give "b"; if the config's own `kwargs` hold "c", "c" is used and
    // the map is not consulted.
    nb::object merged = dict(self.attr(names::default_converter_api_keys));
    if (!converter_api_keys.is_none() && truthy(converter_api_keys)) merged.attr("update")(converter_api_keys);
    for (nb::handle config : resolved) {
        // The approach is required: a config without `approach_type` raises here, before a
        // converter is built.
        nb::object approach = subscript(config, names::approach_type);
        nb::object given = item_if_present(config, names::kwargs);
        nb::object args = given.is_valid() ? dict(given) : nb::object(nb::dict());
        // Presence decides, not the value: an `api_key` entry that is None or empty still counts
        // as given and blocks the fallback.
        if (!contains(args, names::api_key)) {
            nb::object key = get_item(merged, approach);
            // With no usable key the entry is left out rather than set to an empty value. A
            // YouTube config without a key thus ends up with `kwargs` as an empty mapping.
            if (!key.is_none() && truthy(key)) set_item(args, names::api_key, key);
        }
        set_item(config, names::kwargs, args);
    }
    return resolved;
}

nb::str make_converter_cache_key(nb::handle config) { return stt::converter_cache_key(this_module.get(), config); }

nb::list initialize_audio_to_text_converters(nb::handle self, nb::handle converter_configs) {
    // `self` goes along because the cache lives on the instance, and the key step because cached
    // converters are found by the digest it gives.
    return stt::initialize_converters(this_module.get(), self, converter_configs, cache_key_step);
}

// ------------------------------------------------------------ transcribe --

nb::object transcribe_audio(nb::handle self, nb::handle source, nb::handle audio_to_text_converters) {
    nb::list converters = as_list(audio_to_text_converters);
    // Checked up front, since an empty list would otherwise skip the loop and report that all
    // converters failed, with no details.
    if (converters.size() == 0)
        raise(PyExc_ValueError, cat("No audio to text converters provided for AudioLoader; cannot transcribe '",
                                    plain_text(source), "'. Provide at least one audio to text converter."));
    // There is no current scope when this method is called outside `load`. The secrets then start
    // empty and hold just the instance's keys added below.
    const stt::LoadScope *scope = stt::LoadScope::current();
    stt::Secrets secrets = scope ? scope->secrets : stt::Secrets();
    // The keys the instance holds itself: its key map and its configs.
    secrets.add_map(attr_if_present(self, names::default_converter_api_keys.ptr()));
    secrets.add_configs(attr_if_present(self, names::default_converter_configs.ptr()));
    nb::object logger = self.attr(names::logger);
    std::string details;
    for (nb::handle converter : converters) {
        // The lookup of `convert` and its wrapping by `syncify` sit inside the try, so a converter
        // lacking that method counts as one failure and the next is tried.
        try {
            nb::object run = this_module.attr("syncify")(converter.attr(names::convert));
            // Whatever the converter returns is accepted, an empty transcript included; success
            // means that nothing was raised.
            return run(source);
        } catch (nb::python_error &e) {
            // An error that is not an ordinary one ends the load at once instead of moving on to
            // the next converter.
            if (!is_ordinary_error(e)) throw;
            // The whole line is redacted once, before its two uses: the debug log and the details
            // of the final error. Building either from the raw error text would let a key through.
            const std::string detail =
                secrets.redact(cat("Audio to Text Converter: ", to_utf8(class_name(converter)), " failed on ",
                                   plain_text(source), ": ", plain_text(e.value())));
            log::debug(logger, detail);
            if (!details.empty()) details += '\n';
            details += detail;
        }
    }
    raise(PyExc_ValueError, cat("All Audio to Text Converters failed to process audio file: ", plain_text(source),
                                "\nDetails:\n", details));
}

// The source here is the name for the metadata, which may differ from the one that was
// transcribed.
nb::list convert_transcripts_to_elements(nb::handle, nb::handle audio_transcripts, nb::handle source) {
    return stt::transcripts_to_elements(this_module.get(), audio_transcripts, source, this_module.attr("AUDIO"));
}

// The unnamed parameter is `loaded_elements`, accepted for the loader contract and ignored here.
nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    // This name goes into the elements alone; the converters below are given `source` itself.
    nb::object metadata_name = metadata_source(source, kwargs);
    nb::object per_call_configs = kwarg(kwargs, names::converter_configs, nb::none());
    nb::object per_call_keys = kwarg(kwargs, names::converter_api_keys, nb::none());
    nb::object configs = resolve_configs_step.call(self, per_call_configs, per_call_keys);
    stt::Secrets secrets;
    secrets.add_configs(configs);
    // The call's keys are added separately because one whose approach matches no config does not
    // appear in the resolved configs.
    secrets.add_map(per_call_keys);
    // The scope is opened before the converters are built and lasts until `load` returns or
    // throws. It takes over `secrets`, which must not be used after this line.
    stt::LoadScope scope(plain_text(source), std::move(secrets));
    nb::object converters = initialize_converters_step.call(self, configs);
    nb::object segments = transcribe_step.call(self, source, converters);
    nb::object elements = convert_transcripts_step.call(self, segments, metadata_name);
    return model::to_list_dict(elements);
}

void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    stt::bind_module_names(m);
    m.attr("copy") = import("copy");
    m.attr("AUDIO") = model::source_type::AUDIO;

    m.def("_build_default_converter_configs", &build_default_converter_configs,
          nb::sig("def _build_default_converter_configs() -> list[dict[str, typing.Any]]"),
          "The default converter configs, new at each call: the YouTube converter, then the Whisper converter "
          "with the key of OPENAI_API_KEY when that variable is set and not empty.");

    static const std::string configs_type = "list[dict[str, typing.Any]]";
    // These signatures are static so that the pointers from `c_str()` passed to `nb::sig` below
    // stay valid after `init` returns.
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
            .method("load",
                    load_method(
                        &load,
                        "Transcribes the audio file or link into one element per transcript segment, with its "
                        "start_time, end_time and lang_id.\n\n"
                        "Options (keyword arguments): ``original_source`` (default None): the source recorded in the "
                        "metadata, when given and not empty; ``converter_configs`` (default None): the converter "
                        "configs for this call instead of the instance's (an empty list included); "
                        "``converter_api_keys`` (default None): API keys by approach type laid over the instance's for "
                        "this call."))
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
    // This has to follow `build()`, which yields the class. A step added above must be listed here
    // too.
    for (const Step *s : {&resolve_configs_step, &initialize_converters_step, &cache_key_step, &transcribe_step,
                          &convert_transcripts_step})
        s->remember(cls);
}

}  // namespace
}  // namespace vt::loader::audio

VT_MODULE(vt::loader::audio::kModule, vt::loader::audio::init);
