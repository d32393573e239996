// `LLMTextRewriteDataGenerator`: rewrites the text of chosen elements with a
// language model (cleaning, layout repair, Markdown tables), keeping every
// element's structure, metadata and position. One request per element, the
// element's images attached, at most `max_concurrent_requests` in flight; a
// failed request or an empty answer keeps the element's text.
#include <string>

#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/pysource.hpp"
#include "core/record.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "core/travel.hpp"
#include "vorn_tavrine/data_generator/base_data_generator.hpp"
#include "vorn_tavrine/data_generator/llm_support.hpp"

namespace vt::data_generator::text_rewrite_data_generator {
namespace {

// Splits the given elements into those to rewrite and those to pass through, sends the first group
// through a cached request processor and merges both groups back by input position. `generate`
// reaches its steps through `self`, so a subclass can replace them. The fan-out runs in Python
// coroutines defined from a string, which call back into the C++ functions here for attachments,
// failure logs and storing the answer. The processor cache on the instance is state that calls
// share, and the entry for a configuration must be there before its coroutines run.
constexpr const char *kModule =
    "vorn_tavrine.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator";
// Used both for the built class and for the coroutines attached to it, so the two stay in
// agreement.
constexpr const char *kClass = "LLMTextRewriteDataGenerator";

// `{text}` matches the `text` keyword that `_rewrite_element` passes to `process`; renaming one
// without the other breaks the pairing.
constexpr const char *kDefaultUserPrompt = "<ELEMENT_TEXT>\n{text}\n</ELEMENT_TEXT>";

// The raw string starts and ends with a line break, and both are part of the default. The system
// prompt is one of the inputs to the processor key, so an edit here is also a change of
// configuration for the cache.
constexpr const char *kDefaultSystemPrompt = R"PROMPT(
<ROLE>
You are a precise document text cleaning and layout normalization assistant.
</ROLE>

<INPUT>
1. Extracted text content from a document element.
   - The text may contain noise, OCR artifacts, or layout issues.
   - The text may be partial and does NOT necessarily represent the full document.

2. Optional reference image.
   - The image is provided only as additional context for layout or structure.
   - The image may be incomplete, low quality, or not perfectly aligned with the text.
</INPUT>

<SOURCE_OF_TRUTH_RULE>
- The provided text is the primary source of content.
- NEVER invent or infer missing information from the image.
- If the image conflicts with the text, prioritize the text.
</SOURCE_OF_TRUTH_RULE>

<LAYOUT_RULES>
- You may use the image to help determine:
  - Section boundaries
  - Heading vs paragraph
  - Reading order
  - Table locations
- Do NOT change wording unless fixing obvious OCR noise.
- Do NOT delete important content.
</LAYOUT_RULES>

<TABLE_RULES>
1. Table Format
   - Use ONLY Markdown pipe tables (`|`).
   - One visual table = one Markdown table.
   - Do NOT create a table unless table structure is evident in the text.

2. Completeness
   - All rows and columns present in the text MUST appear.
   - Missing or partial tables are forbidden.
</TABLE_RULES>

<CLEANING_PROTOCOL>
1. Alignment Fix
   - Reorder lines to improve readability if needed.

2. De-noising
   - Remove stray symbols outside tables.
   - Remove repeated headers/footers if clearly redundant.

3. Structural Preservation
   - Tables remain tables.
   - Paragraphs remain paragraphs.
</CLEANING_PROTOCOL>

<OUTPUT_RULES>
- Output only the cleaned text.
- Do NOT include explanations or analysis.
</OUTPUT_RULES>
)PROMPT";

// RetryConfig, Attachment, Element and the others are looked up on the module when a method runs,
// not captured at load time, so `init` must have bound them by then.
const ModuleHandle this_module{kModule};

namespace names {
// `metadata`, `text` and `structure` are attributes of an element; `chunk_id` and `media` are keys
// of its metadata, and the `media_` names are keys of one media item.
const Name metadata{"metadata"}, text{"text"}, structure{"structure"}, chunk_id{"chunk_id"}, media{"media"},
    media_type{"media_type"}, media_content{"media_content"}, media_content_type{"media_content_type"};
}  // namespace names

// The steps that `generate` calls through `self`.
const Step create_key_step{"_create_processor_key"}, ensure_processor_step{"_ensure_lm_request_processor_initialized"},
    rewrite_all_step{"_rewrite_all_elements"};

// The fallback covers an entry that the metadata lacks: callers pass None for missing media and a
// printable word for a missing chunk id.
nb::object meta_or(nb::handle element, const Name &key, nb::handle fallback) {
    return record::get_or(element.attr(names::metadata), key, fallback);
}

// Runs in the constructor and again in `generate`, since a call's option can override the stored
// default. With a limit of 0 no request could ever enter the semaphore, and asyncio refuses a
// negative one. The test is Python's `<` against 1, so 0 fails and 1 passes.
void check_concurrency(nb::handle max_concurrent_requests) {
    if (compare(max_concurrent_requests, nb::int_(1), Py_LT))
        raise(PyExc_ValueError, cat("max_concurrent_requests must be >= 1, got ", plain_text(max_concurrent_requests),
                                    ". This parameter controls the maximum number of concurrent LLM API requests."));
}

// ------------------------------------------------------ processor cache --

nb::str create_processor_key(nb::handle, nb::handle model_id, nb::handle system_prompt, nb::handle user_prompt,
                             nb::handle retry_config, nb::handle default_hyperparameters, nb::handle api_key) {
    // The API key takes part, so two calls that differ only in credentials get separate
    // processors.
    return configuration_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters, api_key);
}

// The key that log lines show (`configuration_key` without the API key).
std::string loggable_key(nb::handle model_id, nb::handle system_prompt, nb::handle user_prompt, nb::handle retry_config,
                         nb::handle default_hyperparameters) {
    // Configurations that differ only in the API key show the same text here, so a log line cannot
    // tell such cache entries apart.
    return to_utf8(configuration_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters));
}

// Builds the invoker, the prompt builder and the processor of one configuration.
nb::object build_processor(nb::handle self, nb::handle model_id, nb::handle system_prompt, nb::handle user_prompt,
                           nb::handle retry_config, nb::handle default_hyperparameters, nb::handle api_key) {
    nb::handle mod = this_module.get();
    nb::object logger = self.attr("logger");
    const std::string model = plain_text(model_id);
    nb::dict options;
    options["model_id"] = model_id;
    // None leaves `credentials` out of the options altogether instead of passing None on to the
    // invoker.
    if (!api_key.is_none()) {
        log::debug(logger, cat("API key explicitly provided for model '", model, "'."));
        options["credentials"] = api_key;
    }
    // Collected apart and added to the options only when it holds something, so with neither retry
    // settings nor hyperparameters there is no `config` entry at all.
    nb::dict config;
    bool has_config = false;
    // An empty mapping counts as unset, the same as None, because the constructor stores {} when
    // no retry configuration is given.
    if (truthy(retry_config)) {
        // The entries become keyword arguments of RetryConfig, so each key has to be a name that
        // it accepts.
        nb::object settings = builtin("dict")(retry_config);
        config["retry_config"] = call_kw(mod.attr("RetryConfig"), settings);
        has_config = true;
    }
    // Unlike the retry settings, which are turned into an object, the hyperparameters are handed
    // on as the mapping itself.
    if (truthy(default_hyperparameters)) {
        config["default_hyperparameters"] = default_hyperparameters;
        has_config = true;
    }
    if (has_config) options["config"] = config;
    log::debug(logger,
               cat("Building LMInvoker with model_id: '", model, "', retry_config: ", plain_text(retry_config), "."));

    return build_request_processor(mod, options, system_prompt, user_prompt);
}

// Fills the cache slot of `processor_key` or leaves it as it is; `generate` reads the slot right
// afterwards. The entry is stored only once the build has succeeded, so a failed build leaves
// nothing behind and the next call tries again. The key is taken as given and not compared with
// the other arguments, so the caller must derive it from the same settings.
void ensure_processor(nb::handle self, nb::handle processor_key, nb::handle model_id, nb::handle system_prompt,
                      nb::handle user_prompt, nb::handle retry_config, nb::handle default_hyperparameters,
                      nb::handle api_key) {
    nb::object logger = self.attr("logger");
    nb::object cache = self.attr("_lm_request_processors");
    const bool present = contains(cache, processor_key);
    // Worked out in both cases, since each branch logs it. The real cache key stays out of the log
    // because the API key is one of its inputs.
    const std::string shown_key =
        loggable_key(model_id, system_prompt, user_prompt, retry_config, default_hyperparameters);
    const std::string model = plain_text(model_id);
    if (present) {
        log::debug(logger, cat("Skipping initialization of LMRequestProcessor for key '", shown_key,
                               "' as it already exists."));
        return;
    }
    log::info(logger, cat("Initializing LMRequestProcessor for model '", model, "' with key '", shown_key, "'."));
    log::debug(logger, cat("Using system_prompt: ", plain_text(system_prompt)));
    log::debug(logger, cat("Using user_prompt: ", plain_text(user_prompt)));

    nb::object processor;
    try {
        processor =
            build_processor(self, model_id, system_prompt, user_prompt, retry_config, default_hyperparameters, api_key);
    } catch (nb::python_error &e) {
        // The error goes to the caller as it is, unless its text shows the
        // API key: then an error of the same kind with the key redacted.
        if (!is_ordinary_error(e) || api_key.is_none()) throw;
        nb::object shown = shown_cause(e.value(), api_key);
        // Identity, not equality, tells whether a replacement was made. The bare `throw` keeps the
        // original exception together with its traceback.
        if (shown.is(e.value())) throw;
        raise_instance(shown);
    }
    // Done before the processor enters the cache, so that it cannot be reached there without its
    // credentials on record: `request_failed` gets only the processor, not the key, when it
    // redacts an error text.
    remember_credentials(processor, api_key);
    cache[processor_key] = processor;
    log::info(logger,
              cat("Successfully initialized LMRequestProcessor for model '", model, "' with key '", shown_key, "'."));
}

// --------------------------------------------------------- image context --

nb::object build_media_image_context(nb::handle, nb::handle element) {
    nb::handle mod = this_module.get();
    // Missing, None and empty media all end in None, and the request then goes out without extra
    // contents.
    nb::object media = meta_or(element, names::media, nb::none());
    if (!truthy(media)) return nb::none();
    nb::object image = mod.attr("MediaType").attr("IMAGE");
    nb::object base64 = mod.attr("MediaContentType").attr("BASE64");
    nb::object url = mod.attr("MediaContentType").attr("URL");
    nb::object attachment = mod.attr("Attachment");
    nb::list attachments;
    for (nb::handle media_item : media) {
        // Media of another type is skipped before its content type is looked at, so an unsupported
        // content type raises only for an image.
        if (!equal(subscript(media_item, names::media_type), image)) continue;
        // An error from here on drops the attachments collected so far. `_rewrite_element` catches
        // it, logs it and returns the element unchanged, so an element is not sent with only some
        // of its images.
        nb::object content = subscript(media_item, names::media_content);
        nb::object content_type = subscript(media_item, names::media_content_type);
        if (equal(content_type, base64))
            attachments.append(attachment.attr("from_base64")(content));
        else if (equal(content_type, url))
            attachments.append(attachment.attr("from_url")(content));
        else
            raise(PyExc_ValueError,
                  cat("Building attachment from unsupported media content type: ", plain_text(content_type)));
    }
    // Media without a single image ends here. None gives the coroutine the same answer as no media
    // at all, so it has one case to handle instead of two.
    if (nb::len(attachments) == 0) return nb::none();
    return attachments;
}

// ------------------------------------------------------ one model request --

std::string chunk_id_text(nb::handle element) {
    // Goes through plain text so that an id that is not a string, such as a number, can be logged
    // too.
    return plain_text(meta_or(element, names::chunk_id, nb::str("unknown")));
}

// Called from the coroutine's `except` branch. It only logs; the coroutine itself then returns the
// untouched element. The error text is redacted first, since an error from a request can quote the
// credentials that the request carried.
void request_failed(nb::handle self, nb::handle element, nb::handle error, nb::handle processor) {
    log::warning(self.attr("logger"),
                 cat("LLM request failed for element with chunk id '", chunk_id_text(element),
                     "'. Preserving original text. Error: ", redact_for_processor(plain_text(error), processor)));
}

// A malformed image item costs only its own element: it is passed on as it
// was, without a request.
void image_context_failed(nb::handle self, nb::handle element, nb::handle error) {
    log::warning(self.attr("logger"),
                 cat("Could not build the image context for element with chunk id '", chunk_id_text(element),
                     "'. Preserving original text. Error: ", plain_text(error)));
}

// Changes the element in place and returns the same object, so the list that `gather` builds holds
// the elements that were sent, not copies. Only `text` is ever set, which is how structure and
// metadata stay as they were.
nb::object apply_answer(nb::handle self, nb::handle element, nb::handle result) {
    // An `LMOutput` carries its answer in `text`; another kind of result goes through `str`, which
    // leaves a plain string as it is.
    nb::object text = is_instance(result, this_module.get().attr("LMOutput")) ? nb::getattr(result, "text")
                                                                              : nb::object(nb::str(result));
    // Storing an empty answer would wipe the element's content, so this case returns before the
    // assignment.
    if (text.is_none() || !truthy(text)) {
        log::warning(self.attr("logger"),
                     cat("LLM returned empty text for element with structure '",
                         plain_text(element.attr(names::structure)), "'. Preserving original text."));
        return nb::borrow(element);
    }
    nb::setattr(element, names::text, text);
    return nb::borrow(element);
}

// `_rewrite_all_elements` creates one coroutine per element and lets the semaphore hold back the
// surplus: with 60 elements and a limit of 25, 25 requests run and 35 wait. The semaphore is made
// inside the coroutine, so the limit holds per call of `generate`, not across calls. `gather`
// returns results in argument order, whichever request finishes first, and the merge by position
// depends on that. `_rewrite_element` catches each `Exception` itself, so one failed element does
// not end the batch; a cancellation is a `BaseException` and still gets through.
constexpr const char *kCoroutines = R"PY(
async def _rewrite_all_elements(self, elements, lm_request_processor, include_media_images_as_context,
                                max_concurrent_requests):
    semaphore = asyncio.Semaphore(max_concurrent_requests)

    async def rewrite_with_semaphore(element):
        async with semaphore:
            return await self._rewrite_element(element, lm_request_processor, include_media_images_as_context)

    return list(await asyncio.gather(*[rewrite_with_semaphore(element) for element in elements]))


async def _rewrite_element(self, element, lm_request_processor, include_media_images_as_context):
    attachments = None
    if include_media_images_as_context:
        try:
            attachments = self._build_media_image_context(element)
        except Exception as error:
            _image_context_failed(self, element, error)
            return element
    try:
        result = await lm_request_processor.process(text=element.text, extra_contents=attachments)
    except Exception as error:
        _request_failed(self, element, error, lm_request_processor)
        return element
    return _apply_answer(self, element, result)
)PY";

// ------------------------------------------------------------------ generate --

nb::object generate(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    nb::handle mod = this_module.get();
    nb::object logger = self.attr("logger");
    // Tested before the elements are parsed, so a disabled generator hands back the caller's own
    // object without looking into it.
    if (!truthy(setting(self, kwargs, "text_rewrite_enabled"))) {
        log::info(logger, "LLM text rewrite data generator is disabled.");
        return nb::borrow(elements);
    }
    nb::object structures = setting(self, kwargs, "structures_to_rewrite");
    // From here on the work is done on Element objects; `to_list_dict` turns them back into dicts
    // at the very end.
    nb::object element_objects = mod.attr("Element").attr("from_list_dict")(elements);

    // `rewrite` and `positions` run in parallel: positions[i] is the input index of rewrite[i].
    // `pass_through` keeps pairs of index and element. For a title, a paragraph and a title with
    // only paragraphs chosen, positions is [1] and pass_through holds the indices 0 and 2.
    nb::list rewrite, positions, pass_through;
    // Starts at -1 because the loop increments before use, which gives the first element index 0.
    Py_ssize_t index = -1;
    for (nb::handle element : element_objects) {
        ++index;
        // None selects every element. An empty list is not None and contains nothing, so it
        // selects no element and leads to the early return below.
        bool selected = structures.is_none();
        if (!selected) {
            selected = contains(structures, element.attr(names::structure));
        }
        if (selected) {
            rewrite.append(element);
            positions.append(nb::int_(index));
        } else {
            pass_through.append(nb::make_tuple(index, element));
        }
    }
    // Leaves before the model settings are read, so no processor is built when there is nothing to
    // send. The caller's list goes back, not the parsed elements.
    if (nb::len(rewrite) == 0) {
        log::info(logger, "No elements match structures_to_rewrite. Skipping LLM text rewrite.");
        return nb::borrow(elements);
    }

    nb::object model_id = setting(self, kwargs, "model_id");
    nb::object system_prompt = setting(self, kwargs, "system_prompt");
    nb::object user_prompt = setting(self, kwargs, "user_prompt");
    // Here the option and the attribute share one name, while the other settings are stored under
    // `default_` plus the option's name.
    nb::object hyperparameters = setting(self, kwargs, "default_hyperparameters", "");
    nb::object retry_config = setting(self, kwargs, "retry_config");
    nb::object include_images = setting(self, kwargs, "include_media_images_as_context");
    nb::object max_concurrent_requests = setting(self, kwargs, "max_concurrent_requests");

    // A key passed with the call wins over the one stored for the model. The stored keys are read
    // with `get`, so a model without one leaves None, and the processor is then built without
    // explicit credentials.
    nb::object api_key = get_item(kwargs, "api_key");
    if (api_key.is_none()) api_key = self.attr("default_model_api_keys").attr("get")(model_id);

    // The value may come from this call's options, which the constructor never saw. Checking it
    // now means that a bad limit fails before a client is built.
    check_concurrency(max_concurrent_requests);

    // The image switch and the concurrency limit stay out of the key, as they are passed along
    // with each run; calls that differ only there share one processor.
    nb::object key =
        create_key_step.call(self, model_id, system_prompt, user_prompt, retry_config, hyperparameters, api_key);
    log::debug(logger, cat("Processor key for model '", plain_text(model_id), "', system_prompt '",
                           plain_text(system_prompt), "', user_prompt '", plain_text(user_prompt), "', retry_config '",
                           plain_text(retry_config), "', default_hyperparameters '", plain_text(hyperparameters),
                           "': ", loggable_key(model_id, system_prompt, user_prompt, retry_config, hyperparameters)));
    // The lookup that follows has no fallback, so an override of this step must leave an entry
    // under `key`.
    ensure_processor_step.call(self, key, model_id, system_prompt, user_prompt, retry_config, hyperparameters, api_key);
    nb::object processor = self.attr("_lm_request_processors")[key];

    log::info(logger, cat("Starting LLM text rewrite for ", std::to_string(nb::len(rewrite)), " elements using model '",
                          plain_text(model_id), "'."));
    // The wrapped call gives the finished list, not a coroutine, so this line waits until the last
    // element is done. The method is fetched from `self`, which lets an override take part.
    nb::object results = mod.attr("syncify")(self.attr(rewrite_all_step.name()))(rewrite, processor, include_images,
                                                                                 max_concurrent_requests);
    const size_t count = nb::len(results);
    log::info(logger, cat("Completed LLM text rewrite for ", std::to_string(count), " elements."));
    // An overriding `_rewrite_all_elements` may return a list of another length. The merge indexes
    // `results` and `positions` with the same counter, so a short list would lose elements and a
    // long one would read past the end of `positions`.
    if (count != nb::len(positions))
        raise(PyExc_ValueError,
              cat("Expected one rewritten element per element sent: ", std::to_string(nb::len(positions)), " sent, ",
                  std::to_string(count), " returned."));

    // Both lists are in input order: merge them by position.
    nb::list ordered;
    const size_t passed = nb::len(pass_through);
    size_t r = 0, p = 0;
    while (r < count || p < passed) {
        // Testing `p == passed` first keeps the used-up list from being indexed; the loop
        // condition then guarantees `r < count`. Input indices are unique, so there is no tie to
        // settle. With positions [1] and passed indices 0 and 2, `1 < 0` is false and element 0
        // goes first, `1 < 2` takes the rewritten element, and then `r == count` leaves element 2.
        const bool take_rewritten =
            p == passed || (r < count && nb::cast<Py_ssize_t>(item(positions, static_cast<Py_ssize_t>(r))) <
                                             nb::cast<Py_ssize_t>(item(item(pass_through, p), 0)));
        if (take_rewritten)
            ordered.append(item(results, static_cast<Py_ssize_t>(r++)));
        else
            ordered.append(item(item(pass_through, static_cast<Py_ssize_t>(p++)), 1));
    }
    return mod.attr("Element").attr("to_list_dict")(ordered);
}

// Checks the limit before anything is stored. `generate` reads these attributes back by name on
// each call, so renaming one breaks the default of its option, and changing one on a live instance
// takes effect with the next call.
void init_instance(nb::handle self, nb::handle model_api_keys, nb::handle model_id, nb::handle system_prompt,
                   nb::handle user_prompt, nb::handle enabled, nb::handle structures, nb::handle hyperparameters,
                   nb::handle retry_config, nb::handle include_images, nb::handle max_concurrent_requests) {
    check_concurrency(max_concurrent_requests);
    // Each instance starts with its own cache, so processors are not shared between generators.
    nb::setattr(self, "_lm_request_processors", nb::dict());
    // Without keys a new dict is stored, so that `generate` can call `get` on it unconditionally.
    // A filled mapping is kept by reference, so keys that the caller adds later are found.
    nb::setattr(self, "default_model_api_keys",
                truthy(model_api_keys) ? nb::borrow(model_api_keys) : nb::object(nb::dict()));
    nb::setattr(self, "logger", log::logger_for_instance(this_module.get(), self));
    nb::setattr(self, "default_model_id", model_id);
    nb::setattr(self, "default_system_prompt", system_prompt);
    nb::setattr(self, "default_user_prompt", user_prompt);
    nb::setattr(self, "default_text_rewrite_enabled", enabled);
    nb::setattr(self, "default_structures_to_rewrite", structures);
    // None becomes a new {}, which `build_processor` treats as unset; the retry configuration is
    // handled the same way.
    nb::setattr(self, "default_hyperparameters",
                truthy(hyperparameters) ? nb::borrow(hyperparameters) : nb::object(nb::dict()));
    nb::setattr(self, "default_retry_config", truthy(retry_config) ? nb::borrow(retry_config) : nb::object(nb::dict()));
    nb::setattr(self, "default_include_media_images_as_context", include_images);
    nb::setattr(self, "default_max_concurrent_requests", max_concurrent_requests);
}

// The order counts: the default constants must be on the module before the class is built, since
// its argument defaults are read back from there, and the coroutines must be defined before
// `python_method` picks them out.
void init(nb::module_ &m) {
    // The Python source above uses `asyncio` without importing it.
    m.attr("asyncio") = vt::import("asyncio");
    vt::bind_names(m, "vorn_core.concurrency", {"syncify"});
    vt::bind_names(m, "vorn_core.schema.multimodal", {"MediaContentType", "MediaType"});
    vt::log::bind_logger_manager(m);
    vt::bind_names(m, "vorn_core.utils.retry", {"RetryConfig"});
    vt::bind_names(m, "vorn_inference",
                   {"build_lm_invoker", "PromptBuilder", "LMRequestProcessor", "LMOutput", "Attachment"});
    vt::bind_names(m, "vorn_tavrine.model.element", {"Element"});
    m.attr("BaseDataGenerator") = base_data_generator_class();

    // Read once, while the class is built; assigning another value on the module later does not
    // change the constructor's defaults.
    m.attr("DEFAULT_MODEL_ID") = "google/gemini-2.5-flash";
    m.attr("DEFAULT_MAX_CONCURRENT_REQUESTS") = 25;
    m.attr("DEFAULT_USER_PROMPT") = kDefaultUserPrompt;
    m.attr("DEFAULT_SYSTEM_PROMPT") = kDefaultSystemPrompt;

    // The coroutines call these functions by exactly these names and pass `self` by hand. They are
    // not methods of the class, so a subclass does not override them.
    nb::dict helpers;
    helpers["_request_failed"] =
        nb::cpp_function(&request_failed, nb::arg("self"), nb::arg("element"), nb::arg("error"), nb::arg("processor"));
    helpers["_image_context_failed"] =
        nb::cpp_function(&image_context_failed, nb::arg("self"), nb::arg("element"), nb::arg("error"));
    helpers["_apply_answer"] =
        nb::cpp_function(&apply_answer, nb::arg("self"), nb::arg("element"), nb::arg("result").none());
    nb::dict coroutines = vt::define_python(m, kCoroutines, helpers);

    // The underscored names registered below are the ones that `generate` and the coroutines look
    // up through `self`, so a rename has to be made in both places.
    nb::object cls =
        vt::ClassBuilder(m, kClass)
            .base(m.attr("BaseDataGenerator"))
            .doc(
                "Rewrites the text of chosen elements with a language model, keeping their structure, metadata and "
                "order. Constructor settings are defaults that a call's options override.")
            .def(
                "__init__", &init_instance,
                nb::sig("def __init__(self, model_api_keys: dict[str, str] | None = None, "
                        "default_model_id: str = DEFAULT_MODEL_ID, default_system_prompt: str = DEFAULT_SYSTEM_PROMPT, "
                        "default_user_prompt: str = DEFAULT_USER_PROMPT, default_text_rewrite_enabled: bool = True, "
                        "default_structures_to_rewrite: list[str] | None = None, "
                        "default_hyperparameters: dict[str, typing.Any] | None = None, "
                        "default_retry_config: dict[str, typing.Any] | None = None, "
                        "default_include_media_images_as_context: bool = True, "
                        "max_concurrent_requests: int = DEFAULT_MAX_CONCURRENT_REQUESTS) -> None"),
                nb::arg("model_api_keys").none() = nb::none(),
                nb::arg("default_model_id").none() = m.attr("DEFAULT_MODEL_ID"),
                nb::arg("default_system_prompt").none() = m.attr("DEFAULT_SYSTEM_PROMPT"),
                nb::arg("default_user_prompt").none() = m.attr("DEFAULT_USER_PROMPT"),
                nb::arg("default_text_rewrite_enabled").none() = true,
                nb::arg("default_structures_to_rewrite").none() = nb::none(),
                nb::arg("default_hyperparameters").none() = nb::none(),
                nb::arg("default_retry_config").none() = nb::none(),
                nb::arg("default_include_media_images_as_context").none() = true,
                nb::arg("max_concurrent_requests").none() = m.attr("DEFAULT_MAX_CONCURRENT_REQUESTS"),
                "Stores the settings; builds no model client. Raises ValueError when max_concurrent_requests < 1.")
            .def("generate", &generate,
                 nb::sig("def generate(self, elements: list[dict[str, typing.Any]], **kwargs: typing.Any) -> "
                         "list[dict[str, typing.Any]]"),
                 nb::arg("elements").none(), nb::arg("kwargs"),
                 "Returns the elements in input order with the chosen ones' text rewritten, or the given list when "
                 "disabled or nothing matches. Options: text_rewrite_enabled, structures_to_rewrite, model_id, "
                 "system_prompt, user_prompt, default_hyperparameters, retry_config, include_media_images_as_context, "
                 "max_concurrent_requests, api_key.")
            .def("_create_processor_key", &create_processor_key, nb::arg("model_id").none(),
                 nb::arg("system_prompt").none(), nb::arg("user_prompt").none(), nb::arg("retry_config").none(),
                 nb::arg("default_hyperparameters").none(), nb::arg("api_key").none(),
                 "The SHA-256 hex digest of the effective configuration.")
            .def("_ensure_lm_request_processor_initialized", &ensure_processor, nb::arg("processor_key"),
                 nb::arg("model_id").none(), nb::arg("system_prompt").none(), nb::arg("user_prompt").none(),
                 nb::arg("retry_config").none(), nb::arg("default_hyperparameters").none(), nb::arg("api_key").none(),
                 "Builds and caches the request processor of the key unless it is cached already.")
            .method("_rewrite_all_elements", vt::python_method(coroutines, kClass, "_rewrite_all_elements"))
            .method("_rewrite_element", vt::python_method(coroutines, kClass, "_rewrite_element"))
            .def("_build_media_image_context", &build_media_image_context, nb::arg("element"),
                 "The attachments of the element's image media, in media order, or None when it has none.")
            .build();
    // The request processors (and their invokers) are built again on first use on the other side.
    vt::travel_as_settings(
        cls, {{"_lm_request_processors", nullptr, [](nb::handle, nb::handle) -> nb::object { return nb::dict(); }}});
}

}  // namespace
}  // namespace vt::data_generator::text_rewrite_data_generator

VT_MODULE(vt::data_generator::text_rewrite_data_generator::kModule,
          vt::data_generator::text_rewrite_data_generator::init);
