// `MultiModelImageCaptionDataGenerator`: captions image elements with a
// vision-language model chosen per call (model, prompts, retry and sampling
// settings, API key), keeping one `ImageCaptionDataGenerator` per distinct
// configuration, built on the first call that needs it. Log lines name the
// configuration by a digest that leaves the API key out.
#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/data_generator/base_data_generator.hpp"
#include "vorn_tavrine/data_generator/llm_support.hpp"

namespace vt::data_generator::image_data_generator {
namespace {

// Serves caption calls from a cache of generators held on the instance. A call first looks for an
// image element, then resolves each option against its default, digests the resolved configuration
// into a key, makes sure the cache holds a generator under that key, and passes the list on to it.
// Key creation and generator building are methods called through Step objects, which `init` ties
// to the class once it is built. The cache dict links the building step, which returns nothing, to
// `generate`, which reads the entry back by the same key.
constexpr const char *kModule =
    "vorn_tavrine.data_generator.image_data_generator.multi_model_image_caption_data_generator";
constexpr const char *kClass = "MultiModelImageCaptionDataGenerator";
// Constants and classes are read through this handle at call time, so a module attribute that is
// rebound later takes effect on the next call.
const ModuleHandle this_module{kModule};

namespace names {
const Name structure{"structure"}, model_id{"model_id"}, system_prompt{"system_prompt"}, user_prompt{"user_prompt"},
    default_hyperparameters{"default_hyperparameters"}, retry_config{"retry_config"}, api_key{"api_key"},
    generators{"_image_caption_data_generators"}, default_model_api_keys{"default_model_api_keys"}, logger{"logger"};
}  // namespace names

// These strings must match the method names that `init` registers on the class.
const Step create_key_step{"_create_generator_key"}, ensure_step{"_ensure_image_caption_generator_initialized"};

// `logger.<level>(message, *args)`: the arguments are filled in when the
// record is formatted.
template <typename... Args>
void log_deferred(nb::handle logger, const char *level, const char *message, Args &&...args) {
    // The message uses %-style placeholders, so the arguments must match them in number and order.
    logger.attr(level)(message, std::forward<Args>(args)...);
}

nb::str create_generator_key(nb::handle, nb::handle model_id, nb::handle system_prompt, nb::handle user_prompt,
                             nb::handle retry_config, nb::handle default_hyperparameters, nb::handle api_key) {
    // With the API key in the digest, two calls that differ only in that key get separate
    // generators and do not share credentials.
    return configuration_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters, api_key);
}

// The key that log lines show (`configuration_key` without the API key).
nb::str loggable_key(nb::handle model_id, nb::handle system_prompt, nb::handle user_prompt, nb::handle retry_config,
                     nb::handle default_hyperparameters) {
    // Configurations that differ only in their API key show the same digest here, so one logged
    // key can stand for several cache entries.
    return configuration_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters);
}

nb::object option(nb::handle kwargs, const Name &name, nb::handle fallback) { return kwarg(kwargs, name, fallback); }

// The list is walked once here and then handed on whole, so `elements` must be something that can
// be iterated more than once.
nb::object generate(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    nb::handle mod = this_module.get();
    nb::object image = mod.attr("IMAGE");
    bool has_image = false;
    // One image is enough to decide, so the scan stops at the first match.
    for (nb::handle mapping : elements) {
        if (equal(subscript(mapping, names::structure), image)) {
            has_image = true;
            break;
        }
    }
    // The caller gets the same object back, not a copy, and no option is resolved and no generator
    // is built.
    if (!has_image) return nb::borrow(elements);

    nb::object model_id = option(kwargs, names::model_id, mod.attr("DEFAULT_MODEL_ID"));
    nb::object system_prompt = option(kwargs, names::system_prompt, mod.attr("DEFAULT_SYSTEM_PROMPT"));
    nb::object user_prompt = option(kwargs, names::user_prompt, mod.attr("DEFAULT_USER_PROMPT"));
    nb::object hyperparameters = option(kwargs, names::default_hyperparameters, nb::dict());
    nb::object retry_config = option(kwargs, names::retry_config, nb::dict());
    nb::object api_key = option(kwargs, names::api_key, nb::none());
    // An `api_key` passed as None counts as not given. The lookup needs the resolved model id, and
    // it yields None when the constructor's mapping has no entry, in which case no credentials are
    // passed on.
    if (api_key.is_none()) api_key = self.attr(names::default_model_api_keys).attr("get")(model_id);

    // The key is made from resolved values, so a call that spells out a default gets the same
    // generator as a call that leaves the option out.
    nb::object key =
        create_key_step.call(self, model_id, system_prompt, user_prompt, retry_config, hyperparameters, api_key);
    log_deferred(self.attr(names::logger), "debug",
                 "Generator key for model '%s', system prompt '%s', user prompt '%s', retry config '%s': %s, "
                 "default hyperparameters '%s'",
                 model_id, system_prompt, user_prompt, retry_config,
                 loggable_key(model_id, system_prompt, user_prompt, retry_config, hyperparameters), hyperparameters);
    // This must run before the lookup below: it leaves its result in the cache under `key`, and an
    // override that stored it elsewhere would make the subscript fail.
    ensure_step.call(self, key, model_id, system_prompt, user_prompt, retry_config, hyperparameters, api_key);
    nb::object generator = self.attr(names::generators)[key];
    // The options go on exactly as the caller gave them; defaults filled in above are not added to
    // `kwargs`. The generator also receives the whole list, not just the images.
    return call(generator.attr("generate"), nb::make_tuple(elements), kwargs);
}

// Builds from the inside out: invoker, prompt builder, converter, generator. The cache is written
// last, so an error in any of these steps leaves no entry and the next call with this key tries
// again.
void ensure_generator(nb::handle self, nb::handle generator_key, nb::handle model_id, nb::handle system_prompt,
                      nb::handle user_prompt, nb::handle retry_config, nb::handle default_hyperparameters,
                      nb::handle api_key) {
    nb::handle mod = this_module.get();
    nb::object logger = self.attr(names::logger);
    nb::object cache = self.attr(names::generators);
    // Computed ahead of the cache check because both outcomes log it.
    nb::str shown_key = loggable_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters);
    if (contains(cache, generator_key)) {
        log_deferred(logger, "debug",
                     "Skipping initialization of image caption data generator for key '%s' as it already exists",
                     shown_key);
        return;
    }
    log_deferred(logger, "info", "Initializing image caption data generator for model '%s' with generator key '%s'",
                 model_id, shown_key);
    log_deferred(logger, "debug", "Using system prompt: %s", system_prompt);
    log_deferred(logger, "debug", "Using user prompt: %s", user_prompt);

    // Keyword arguments for `build_lm_invoker`. Credentials and config are added only when there
    // is something to pass; otherwise the keyword is left out altogether instead of being sent as
    // None.
    nb::dict arguments;
    arguments["model_id"] = model_id;
    // The key can come from the call's option or from the constructor's mapping, since `generate`
    // merges the two before this step.
    if (!api_key.is_none()) {
        log_deferred(logger, "debug", "API Key explicitly provided for model '%s'", model_id);
        arguments["credentials"] = api_key;
    }
    if (truthy(retry_config)) {
        nb::dict config;
        // The entries of the mapping become keyword arguments, so `{"a": 1}` calls
        // `RetryConfig(a=1)` and its keys must be parameter names of that class.
        config["retry_config"] = call_kw(mod.attr("RetryConfig"), retry_config);
        arguments["config"] = config;
    }
    if (truthy(default_hyperparameters)) {
        // The config dict exists already only if a retry config was given. With hyperparameters
        // alone, it is created here and ends up with one entry; with both, the entry joins
        // `retry_config` in the same dict.
        if (!contains(arguments, nb::str("config"))) arguments["config"] = nb::dict();
        set_item(arguments["config"], nb::str("default_hyperparameters"), default_hyperparameters);
    }
    log_deferred(logger, "debug", "Building LMInvoker with kwargs: model_id: %s, retry_config: %s", model_id,
                 retry_config);

    nb::object invoker = call_kw(mod.attr("build_lm_invoker"), arguments);
    nb::object prompt_builder =
        mod.attr("PromptBuilder")(nb::arg("system_template") = system_prompt, nb::arg("user_template") = user_prompt);
    nb::object converter =
        mod.attr("LMBasedImageToCaption")
            .attr("from_lm_components")(nb::arg("prompt_builder") = prompt_builder, nb::arg("lm_invoker") = invoker);
    nb::object generator = mod.attr("ImageCaptionDataGenerator")(nb::arg("image_to_caption") = converter);
    // From here on `generate` can find the generator, and later calls with this key return early
    // above.
    set_item(cache, generator_key, generator);
    log_deferred(logger, "info",
                 "Successfully initialized image caption data generator for model '%s' with generator key '%s'",
                 model_id, shown_key);
}

// Both dicts must exist before the first `generate`, which reads them without checking.
void init_instance(nb::handle self, nb::handle model_api_keys) {
    nb::setattr(self, names::generators, nb::dict());
    // A non-empty mapping is kept by reference, so keys the caller adds to it later are seen. None
    // or an empty mapping is replaced by a new dict, which keeps the `.get` in `generate` valid.
    nb::setattr(self, names::default_model_api_keys,
                truthy(model_api_keys) ? nb::borrow(model_api_keys) : nb::object(nb::dict()));
    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
}

// The names are bound first because the code above looks them up on the module, and the class
// definition below reads `BaseDataGenerator` from it at once.
void init(nb::module_ &m) {
    bind_names(m, "vorn_core.utils.retry", {"RetryConfig"});
    log::bind_logger_manager(m);
    bind_names(m, "vorn_inference", {"build_lm_invoker", "PromptBuilder"});
    bind_names(m, "vorn_multimodal.modality_converter.image_to_text.image_to_caption.lm_based_image_to_caption",
               {"LMBasedImageToCaption"});
    bind_names(m, "vorn_multimodal.modality_converter.image_to_text.image_to_caption.prompts",
               {"DEFAULT_SYSTEM_PROMPT", "DEFAULT_USER_PROMPT"});
    bind_names(m, "vorn_tavrine.data_generator.image_data_generator.image_caption_data_generator",
               {"ImageCaptionDataGenerator"});
    bind_names(m, "vorn_tavrine.model.element_metadata", {"IMAGE"});
    m.attr("BaseDataGenerator") = base_data_generator_class();
    m.attr("DEFAULT_MODEL_ID") = "google/gemini-2.5-flash";

    nb::object cls =
        ClassBuilder(m, kClass)
            .base(m.attr("BaseDataGenerator"))
            .doc(
                "Captions image elements with a vision-language model chosen per call, keeping one caption "
                "generator per configuration.")
            .def("__init__", &init_instance,
                 nb::sig("def __init__(self, model_api_keys: dict[str, str] | None = None) -> None"),
                 nb::arg("model_api_keys").none() = nb::none(), "Stores the API keys by model id; builds nothing.")
            .def("generate", &generate,
                 nb::sig("def generate(self, elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                         "list[dict[str, typing.Any]]"),
                 nb::arg("elements").none(), nb::arg("kwargs"),
                 "Captions the image elements with the configuration of the call's options; returns the given "
                 "list when it holds no image element.\n\nOptions (keyword arguments): ``model_id`` (default "
                 "DEFAULT_MODEL_ID), ``system_prompt`` (default DEFAULT_SYSTEM_PROMPT), ``user_prompt`` (default "
                 "DEFAULT_USER_PROMPT), ``default_hyperparameters`` (default {}), ``retry_config`` (default {}), "
                 "``api_key`` (default: the constructor's key for the model); every option also goes to "
                 "ImageCaptionDataGenerator.generate.")
            .def("_create_generator_key", &create_generator_key,
                 nb::sig("def _create_generator_key(self, model_id: str, system_prompt: str, user_prompt: str, "
                         "retry_config: dict[str, typing.Any], default_hyperparameters: dict[str, typing.Any], "
                         "api_key: str | None) -> str"),
                 nb::arg("model_id").none(), nb::arg("system_prompt").none(), nb::arg("user_prompt").none(),
                 nb::arg("retry_config").none(), nb::arg("default_hyperparameters").none(), nb::arg("api_key").none(),
                 "The SHA-256 hex digest of the configuration, API key included.")
            .def("_ensure_image_caption_generator_initialized", &ensure_generator,
                 nb::sig("def _ensure_image_caption_generator_initialized(self, generator_key: str, model_id: str, "
                         "system_prompt: str, user_prompt: str, retry_config: dict[str, typing.Any], "
                         "default_hyperparameters: dict[str, typing.Any], api_key: str | None) -> None"),
                 nb::arg("generator_key"), nb::arg("model_id").none(), nb::arg("system_prompt").none(),
                 nb::arg("user_prompt").none(), nb::arg("retry_config").none(),
                 nb::arg("default_hyperparameters").none(), nb::arg("api_key").none(),
                 "Builds and keeps the caption generator of the key unless it is kept already.")
            .build();
    // The steps can be tied to the class only after `build` has returned it.
    create_key_step.remember(cls);
    ensure_step.remember(cls);
}

}  // namespace
}  // namespace vt::data_generator::image_data_generator

VT_MODULE(vt::data_generator::image_data_generator::kModule, vt::data_generator::image_data_generator::init);
