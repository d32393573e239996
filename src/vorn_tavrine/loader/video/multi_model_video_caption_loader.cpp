// `MultiModelVideoCaptionLoader`: captions a video with a hybrid
// video-to-caption converter built anew for every call, from the preset and
// the captioner and transcriber configurations the call names (or, for a call
// that names none of them, the defaults given at construction, as one set),
// and hands the captioning to a `VideoCaptionLoader` built with it.
//
// API keys come from the configuration itself or, failing that, from the
// `model_api_keys` of the instance. Only key names of the configurations are
// ever logged, never their values.
#include <string>

#include "core/function.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"

namespace vt::loader::video {
namespace {

// A load call passes its three configuration options through `_resolve_config`, which settles on
// the per-call values or the stored defaults, checks them against `REQUIRED_KWARGS_BY_PRESET` and
// has the two build steps copy and reshape them; each of those asks `_resolve_api_key` for its
// key. The resulting triple feeds `from_preset`, and the converter goes into a fresh
// `VideoCaptionLoader` whose elements are then filtered down to those with text. Configuration
// errors are therefore raised before a converter exists. The load reads what the constructor
// stored on the instance and writes nothing back to it.
constexpr const char *kModule = "vorn_tavrine.loader.video.multi_model_video_caption_loader";
const ModuleHandle this_module{kModule};

// These two texts serve both as the keyword names of the load options and as the values of the
// preset table, so the comparison in `resolve_config` and the option names in its error texts stay
// in agreement.
constexpr const char *kCaptionerOption = "video_captioner_kwargs";
constexpr const char *kTranscriberOption = "video_transcriber_kwargs";

namespace names {
const Name logger{"logger"}, model_api_keys{"model_api_keys"}, default_preset_name{"default_preset_name"},
    default_video_captioner_kwargs{"default_video_captioner_kwargs"},
    default_video_transcriber_kwargs{"default_video_transcriber_kwargs"},
    required_kwargs_by_preset{"REQUIRED_KWARGS_BY_PRESET"}, preset_name{"preset_name"},
    video_captioner_kwargs{kCaptionerOption}, video_transcriber_kwargs{kTranscriberOption},
    transcriber_kwargs{"transcriber_kwargs"}, segment_level_elements{"segment_level_elements"},
    original_source{"original_source"}, model_id{"model_id"}, api_key{"api_key"},
    lm_invoker_kwargs{"lm_invoker_kwargs"}, credentials{"credentials"}, denormalize_time{"denormalize_time"},
    text{"text"}, value{"value"}, pop{"pop"};
}  // namespace names

// The text of each step must equal the method name registered on the class in `init`. The
// functions below reach one another through these steps with `self`, not by direct C++ calls.
const Step resolve_config_step{"_resolve_config"};
const Step build_captioner_step{"_build_captioner_kwargs"};
const Step build_transcriber_step{"_build_transcriber_kwargs"};
const Step resolve_api_key_step{"_resolve_api_key"};

// `dict(mapping)`: a new mapping with the same entries in the same order.
nb::dict shallow_copy(nb::handle mapping) { return nb::borrow<nb::dict>(builtin("dict")(mapping)); }

// The mapping itself when it holds something, else a new empty one.
nb::object or_empty(nb::handle mapping) {
    // A mapping that holds something is returned as the same object, not a copy, so whoever wants
    // to change it must copy it first. None and an empty mapping both give a new dict.
    if (!mapping.is_none() && truthy(mapping)) return nb::borrow(mapping);
    return nb::dict();
}

// `f"{value}"`.
std::string formatted(nb::handle value) { return to_utf8(builtin("format")(value)); }

// `key in mapping`; a key that cannot be hashed is in no mapping.
bool is_key(nb::handle mapping, nb::handle key) {
    // A TypeError here has two possible sources: the key has no hash, or something else in the
    // lookup failed. Hashing the key on its own tells them apart, so a preset given as a list ends
    // in the "Unsupported" message of `resolve_config` instead of a bare TypeError.
    try {
        return contains(mapping, key);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        try {
            nb::hash(key);
        } catch (nb::python_error &) {
            return false;
        }
        // Reached only when the key did hash, so the error sent on is the one from the lookup.
        throw;
    }
}

// Used for the log line of `load`, which must not see the values.
nb::list key_names(nb::handle mapping) { return to_list(mapping.attr("keys")()); }

// The order of precedence is the inline key, then the entry for the model in `model_api_keys`,
// then None. None tells the build steps to leave the key field of the configuration as it is.
nb::object resolve_api_key(nb::handle self, nb::handle model_id, nb::handle inline_key) {
    // The test is for None and not for emptiness: an inline "" is returned as it stands and keeps
    // the instance's key for that model from being used.
    if (!inline_key.is_none()) return nb::borrow(inline_key);
    nb::object keys = self.attr(names::model_api_keys);
    nb::object entry;
    try {
        entry = get_item(keys, model_id);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_TypeError)) throw;
        return nb::none();  // a model id that cannot be a key has no entry
    }
    // Unlike an inline key, an empty entry in the table counts as no key.
    if (!entry.is_none() && truthy(entry)) return entry;
    return nb::none();
}

// Worked example: {"model_id": "m", "api_key": "k", "x": 1} becomes {"x": 1, "lm_invoker_kwargs":
// {"model_id": "m", "credentials": "k"}}. Neither `model_id` nor `api_key` is left at the top
// level.
nb::dict build_captioner_kwargs(nb::handle self, nb::handle captioner_kwargs) {
    // The pops below work on this copy, so the caller's configuration, which may be used again for
    // another call, keeps its entries.
    nb::dict shaped = shallow_copy(captioner_kwargs);
    nb::object model_id = shaped.attr(names::pop)(names::model_id.handle(), nb::none());
    nb::object given = shaped.attr(names::pop)(names::lm_invoker_kwargs.handle(), nb::none());
    // The nested mapping needs its own copy, because the outer copy is shallow and still shares it
    // with the caller.
    nb::dict nested = (!given.is_none() && truthy(given)) ? shallow_copy(given) : nb::dict();
    // The top-level `model_id` replaces one already in the nested mapping, even when the top level
    // has none and the value is None.
    nested[names::model_id] = model_id;
    nb::object inline_key = shaped.attr(names::pop)(names::api_key.handle(), nb::none());
    nb::object key = resolve_api_key_step.call(self, model_id, inline_key);
    // Without a resolved key, `credentials` that the caller put in the nested mapping stay in
    // place; with one, they are overwritten.
    if (!key.is_none()) nested[names::credentials] = key;
    shaped[names::lm_invoker_kwargs] = nested;
    return shaped;
}

// The transcriber configuration stays flat: {"model_id": "m"} with "k" stored for "m" becomes
// {"model_id": "m", "api_key": "k"}. An inline key resolves to itself and is written back
// unchanged.
nb::dict build_transcriber_kwargs(nb::handle self, nb::handle transcriber_kwargs) {
    nb::dict shaped = shallow_copy(transcriber_kwargs);
    nb::object model_id = get_item(shaped, names::model_id);
    nb::object inline_key = get_item(shaped, names::api_key);
    nb::object key = resolve_api_key_step.call(self, model_id, inline_key);
    if (!key.is_none()) shaped[names::api_key] = key;
    return shaped;
}

// Defaults are never mixed into a call that names a preset. With `E2E_LM_ONLY` and no captioner
// configuration, the result is the "is required" error, even if a default captioner configuration
// was stored. The order of the checks matters: the preset must be known before the table can say
// which configuration has to be filled.
nb::tuple resolve_config(nb::handle self, nb::handle preset_name, nb::handle video_captioner_kwargs,
                         nb::handle video_transcriber_kwargs) {
    nb::object captioner = or_empty(video_captioner_kwargs);
    nb::object transcriber = or_empty(video_transcriber_kwargs);
    nb::object preset = nb::borrow(preset_name);
    if (preset.is_none()) {
        // Emptiness decides, not presence: a call with {} for both configurations still gets the
        // defaults, while one filled configuration without a preset is refused.
        if (truthy(captioner) || truthy(transcriber))
            raise(PyExc_ValueError,
                  "Partial configuration is not allowed: `preset_name` is required when providing per-request "
                  "model kwargs (`video_captioner_kwargs` or `video_transcriber_kwargs`).");
        preset = self.attr(names::default_preset_name);
        if (preset.is_none())
            raise(PyExc_ValueError,
                  "`preset_name` is required but was not provided, and no `default_preset_name` was set at "
                  "initialization.");
        // The copies keep the stored defaults from being altered by a build step that changes the
        // mapping it receives. They are shallow, so nested mappings are still shared with the
        // instance.
        captioner = shallow_copy(self.attr(names::default_video_captioner_kwargs));
        transcriber = shallow_copy(self.attr(names::default_video_transcriber_kwargs));
    }
    nb::object required_by_preset = self.attr(names::required_kwargs_by_preset);
    // The table is read from `self`, so a subclass with its own `REQUIRED_KWARGS_BY_PRESET`
    // changes both the accepted presets and the list in the error text.
    if (!is_key(required_by_preset, preset)) {
        std::string supported;
        // Each key of the table must have a `value` attribute, as an enum member does, or building
        // the message fails.
        for (nb::handle key : required_by_preset) {
            if (!supported.empty()) supported += ", ";
            supported += plain_text(key.attr(names::value));
        }
        raise(PyExc_ValueError,
              cat("Unsupported `preset_name`: ", formatted(preset), ". Supported presets: ", supported, "."));
    }
    nb::object required = subscript(required_by_preset, preset);
    // Only the exact captioner option name selects the captioner; any other table value selects
    // the transcriber. A preset added to the table needs one of the two option names as its value.
    nb::object active = equal(required, nb::str(kCaptionerOption)) ? captioner : transcriber;
    if (!truthy(active))
        raise(PyExc_ValueError,
              cat("`", formatted(required), "` is required for preset `", formatted(preset), "` but was empty."));
    // Only the configuration the preset requires is checked for a model id; the other one may lack
    // it.
    nb::object model_id = get_item(active, names::model_id);
    if (model_id.is_none() || !truthy(model_id))
        raise(PyExc_ValueError, cat("`model_id` is required in `", formatted(required), "` but was not provided."));
    // Both configurations are shaped, not just the required one. An empty one skips its build step
    // and stays {}; otherwise an empty captioner would gain an `lm_invoker_kwargs` holding a
    // `model_id` of None.
    nb::object shaped_captioner = truthy(captioner) ? build_captioner_step.call(self, captioner) : nb::dict();
    nb::object shaped_transcriber = truthy(transcriber) ? build_transcriber_step.call(self, transcriber) : nb::dict();
    return nb::make_tuple(preset, shaped_captioner, shaped_transcriber);
}

// An option that is absent reaches `_resolve_config` as None, the same as one passed as None.
nb::list load(nb::handle self, nb::handle source, nb::handle loaded_elements, nb::kwargs kwargs) {
    nb::object resolved = resolve_config_step.call(self, kwarg(kwargs, names::preset_name, nb::none()),
                                                   kwarg(kwargs, names::video_captioner_kwargs, nb::none()),
                                                   kwarg(kwargs, names::video_transcriber_kwargs, nb::none()));
    nb::list parts = to_list(resolved);
    // The step goes through `self` and may return something other than the tuple built above, so
    // the count is checked before the three parts are indexed.
    if (Py_ssize_t(parts.size()) != 3)
        raise(PyExc_ValueError, cat("_resolve_config must give the preset and two configurations, not ",
                                    std::to_string(Py_ssize_t(parts.size())), " values."));
    nb::object preset = parts[0], captioner = parts[1], transcriber = parts[2];
    nb::object logger = self.attr(names::logger);
    // Key names only: the values may hold API keys.
    logger.attr("info")(
        "Building video captioner \xE2\x80\x94 preset: %s, video_captioner_kwargs: %s, video_transcriber_kwargs: %s",
        preset, key_names(captioner), key_names(transcriber));
    // Read from the module on each call, like `HybridPreset` and `VideoCaptionLoader` below, so a
    // name replaced on the module is picked up by the next load.
    nb::object hybrid = this_module.attr("HybridVideoToCaption");
    // The keyword for the transcriber differs here: the option is `video_transcriber_kwargs`, but
    // `from_preset` is given `transcriber_kwargs`.
    nb::object converter =
        hybrid.attr("from_preset")(nb::arg("preset_name") = preset, nb::arg("video_captioner_kwargs") = captioner,
                                   nb::arg("transcriber_kwargs") = transcriber);
    // The flag is true for `E2E_LM_ONLY` alone and false for the audio-driven presets. It is set
    // on the finished converter and has to be in place before the caption loader runs it.
    const bool lm_only = equal(preset, this_module.attr("HybridPreset").attr("E2E_LM_ONLY"));
    nb::setattr(converter, names::denormalize_time, nb::bool_(lm_only));
    nb::object caption_loader = this_module.attr("VideoCaptionLoader")(converter);
    // Both options are always passed on, so the `segment_level_elements` setting of the new
    // loader's constructor plays no part; a call that leaves the option out gets one element for
    // the whole video.
    nb::object elements = caption_loader.attr("load")(
        source, loaded_elements, nb::arg("original_source") = kwarg(kwargs, names::original_source, source),
        nb::arg("segment_level_elements") = kwarg(kwargs, names::segment_level_elements, nb::bool_(false)));
    // In segment mode, a segment whose captions join to "" is dropped here together with its
    // keyframe images, so there may be fewer elements than segments.
    nb::list kept;
    for (nb::handle element : elements) {
        nb::object text = get_item(element, names::text);
        if (!text.is_none() && truthy(text)) kept.append(element);
    }
    // A load never returns an empty list: having nothing with text is an error for the caller to
    // handle.
    if (kept.size() == 0) {
        logger.attr("warning")("Video captioner returned no elements with text for %s", source);
        raise(PyExc_ValueError, cat("Video captioner returned no elements with text for ", formatted(source)));
    }
    return kept;
}

// The outside names are bound first because the preset table below takes its keys from
// `HybridPreset`.
void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    log::bind_logger_manager(m);
    bind_names(m, "vorn_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption",
               {"HybridPreset", "HybridVideoToCaption"});
    m.attr("BaseLoader") = base;
    bind_names(m, "vorn_tavrine.loader.video.video_caption_loader", {"VideoCaptionLoader"});

    nb::object preset = m.attr("HybridPreset");
    nb::dict required_by_preset;
    // The keys are the enum members as they are at import; replacing `HybridPreset` on the module
    // later does not rebuild this table.
    required_by_preset[preset.attr("E2E_LM_ONLY")] = kCaptionerOption;
    required_by_preset[preset.attr("E2E_AUDIO_DRIVEN")] = kTranscriberOption;
    required_by_preset[preset.attr("KALMIR_E2E_AUDIO_DRIVEN")] = kTranscriberOption;

    nb::object cls =
        ClassBuilder(m, "MultiModelVideoCaptionLoader")
            .base(base)
            .doc(
                "Captions a video with a hybrid video-to-caption converter built for each call from a preset "
                "and the captioner and transcriber configurations, through a VideoCaptionLoader.")
            .attr("REQUIRED_KWARGS_BY_PRESET", required_by_preset)
            .def(
                "__init__",
                [](nb::handle self, nb::handle model_api_keys, nb::handle default_preset_name,
                   nb::handle default_video_captioner_kwargs, nb::handle default_video_transcriber_kwargs) {
                    // A filled mapping is kept by reference, so a key the caller adds to it
                    // afterwards is found by later loads. If None or an empty mapping was passed,
                    // the instance has its own dict and such additions are not seen.
                    nb::setattr(self, names::model_api_keys, or_empty(model_api_keys));
                    nb::setattr(self, names::default_preset_name, default_preset_name);
                    nb::setattr(self, names::default_video_captioner_kwargs, or_empty(default_video_captioner_kwargs));
                    nb::setattr(self, names::default_video_transcriber_kwargs,
                                or_empty(default_video_transcriber_kwargs));
                    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
                },
                nb::sig("def __init__(self, model_api_keys: dict[str, str] | None = None, default_preset_name: "
                        "HybridPreset | None = None, default_video_captioner_kwargs: dict[str, typing.Any] | None = "
                        "None, default_video_transcriber_kwargs: dict[str, typing.Any] | None = None) -> None"),
                nb::arg("model_api_keys").none() = nb::none(), nb::arg("default_preset_name").none() = nb::none(),
                nb::arg("default_video_captioner_kwargs").none() = nb::none(),
                nb::arg("default_video_transcriber_kwargs").none() = nb::none(),
                "Keeps the API keys by model id and the default preset and configurations (used, as one set, "
                "only by a call that names no preset and no configuration), and sets the logger, named after "
                "the concrete class.")
            .method(
                "load",
                load_method(
                    &load,
                    "Builds the converter for this call, captions the video with a VideoCaptionLoader and gives its "
                    "elements that have text.\n\n"
                    "Options (keyword arguments): ``preset_name`` (default None): the HybridPreset of this call; "
                    "``video_captioner_kwargs`` (default None): the captioner configuration (``model_id``, "
                    "optionally ``api_key`` and ``lm_invoker_kwargs``, and the captioner's own options); "
                    "``video_transcriber_kwargs`` (default None): the transcriber configuration (``model_id``, "
                    "optionally ``api_key``, and the transcriber's own options); ``segment_level_elements`` "
                    "(default False): one element per segment when true; ``original_source`` (default: "
                    "``source``): the source recorded in the metadata."))
            .def("_resolve_config", &resolve_config,
                 nb::sig("def _resolve_config(self, preset_name: HybridPreset | None, video_captioner_kwargs: "
                         "dict[str, typing.Any] | None, video_transcriber_kwargs: dict[str, typing.Any] | None) -> "
                         "tuple[HybridPreset, dict[str, typing.Any], dict[str, typing.Any]]"),
                 nb::arg("preset_name").none(), nb::arg("video_captioner_kwargs").none(),
                 nb::arg("video_transcriber_kwargs").none(),
                 "The preset and the two shaped configurations of a call; a ValueError when they do not make "
                 "a complete configuration.")
            .def("_build_captioner_kwargs", &build_captioner_kwargs,
                 nb::sig("def _build_captioner_kwargs(self, captioner_kwargs: dict[str, typing.Any]) -> "
                         "dict[str, typing.Any]"),
                 nb::arg("captioner_kwargs").none(),
                 "A new captioner configuration: ``model_id`` and the resolved key (as ``credentials``) moved "
                 "into a new ``lm_invoker_kwargs``, its last key.")
            .def("_build_transcriber_kwargs", &build_transcriber_kwargs,
                 nb::sig("def _build_transcriber_kwargs(self, transcriber_kwargs: dict[str, typing.Any]) -> "
                         "dict[str, typing.Any]"),
                 nb::arg("transcriber_kwargs").none(),
                 "A new transcriber configuration, with ``api_key`` set to the resolved key when there is one.")
            .def("_resolve_api_key", &resolve_api_key,
                 nb::sig("def _resolve_api_key(self, model_id: str | None, inline_key: str | None) -> str | None"),
                 nb::arg("model_id").none(), nb::arg("inline_key").none(),
                 "The inline key when given (even empty), else the model's non-empty entry in ``model_api_keys``, "
                 "else None.")
            .build();
    // This has to follow `build()`, which yields the class that each step is given.
    for (const Step *s : {&resolve_config_step, &build_captioner_step, &build_transcriber_step, &resolve_api_key_step})
        s->remember(cls);
}

}  // namespace
}  // namespace vt::loader::video

// Registers `init` under the same module name that `this_module` uses for its lookups.
VT_MODULE(vt::loader::video::kModule, vt::loader::video::init);
