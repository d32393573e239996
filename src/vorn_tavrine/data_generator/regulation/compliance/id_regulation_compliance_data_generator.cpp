// `IDRegulationComplianceDataGenerator`: enriches the per-article chunks of an
// Indonesian regulation with the legal concepts and the compliance
// obligations a language model finds in them. Every chunk worth a call gets
// up to two concurrent model requests (concepts, obligations), each holding a
// permit of one semaphore per batch; a failed request or an unusable answer
// degrades that extractor to "fallback" for that chunk. Every returned chunk
// is a shallow copy whose metadata carries the "extractions" block; chunks not
// worth a call carry an all-"skipped" block. One request processor per
// extractor configuration is built on first use and kept.
#include <string>

#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/pysource.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/data_generator/base_data_generator.hpp"
#include "vorn_tavrine/data_generator/llm_support.hpp"

namespace vt::data_generator::regulation::compliance {
namespace {

// The module handle, the module logger and the registration at the end of the file share this
// string, so a rename has to happen here and in whatever imports the module.
constexpr const char *kModule =
    "vorn_tavrine.data_generator.regulation.compliance.id_regulation_compliance_data_generator";
constexpr const char *kClass = "IDRegulationComplianceDataGenerator";
constexpr const char *kModelsModule = "vorn_tavrine.data_generator.regulation.compliance.models";
constexpr const char *kPromptsModule = "vorn_tavrine.data_generator.regulation.compliance.prompts";

// These strings end up in "extraction_meta". "success" says that a usable payload came back, even
// one with empty lists; "fallback" says that the request failed or gave no usable payload;
// "skipped" says that the extractor was not run for the chunk.
constexpr const char *kSuccess = "success";
constexpr const char *kFallback = "fallback";
constexpr const char *kSkipped = "skipped";

// The functions below fetch the schema classes, MODALITIES and the default section types through
// this handle when they run, not once at start-up. An attribute replaced on the module therefore
// takes effect at the next call.
const ModuleHandle this_module{kModule};

namespace names {
// The labels "concept" and "obligation" must match the strings that `_process_chunk` appends to
// `labels` in the Python text below. If they differ, build_extractions_section finds no result and
// reports the extractor as skipped.
const Name text{"text"}, metadata{"metadata"}, section_type{"section_type"}, article{"article"},
    regulation_id{"regulation_id"}, concepts{"concepts"}, concept_relationships{"concept_relationships"},
    obligations{"obligations"}, extraction_meta{"extraction_meta"}, concept_status{"concept_status"},
    obligation_status{"obligation_status"}, model_id{"model_id"}, extractions{"extractions"}, modality{"modality"},
    obligation_name{"obligation_name"}, structured_output{"structured_output"}, concept_label{"concept"},
    obligation_label{"obligation"}, logger{"logger"}, warning{"warning"}, exc_info{"exc_info"},
    credentials{"credentials"};
}  // namespace names

// ----------------------------------------------------------------- helpers --

// A mapping value that counts as absent when missing, null or empty.
nb::object value_or(nb::handle mapping, const Name &key, nb::handle fallback) {
    // Truthiness decides, so 0 and False count as absent too. With the key "text", {"text": ""},
    // {"text": None} and {} all yield the fallback.
    nb::object value = get_item(mapping, key, nb::none());
    return truthy(value) ? value : nb::borrow(fallback);
}

// For reading only: when the chunk has no metadata the result is a new dict that is not attached
// to the chunk, so a write to it would be lost.
nb::object chunk_metadata(nb::handle chunk) { return value_or(chunk, names::metadata, nb::dict()); }

// Logs `format` with its arguments at warning level, the error's traceback
// attached. An error whose text shows the generator's credentials is shown
// redacted.
template <class... Args>
void warn_with_error(nb::handle logger, nb::handle self, const char *format, nb::handle error, Args &&...args) {
    // `shown` serves both as the last format argument and as exc_info, so a redacted error
    // replaces the original in the message and in the traceback. The error's placeholder must come
    // last in `format`, although callers pass the error before the other arguments.
    nb::object shown = nb::borrow(error);
    nb::object credentials = attr_if_present(self, "credentials");
    if (credentials.is_valid() && !credentials.is_none()) shown = shown_cause(error, credentials);
    logger.attr(names::warning)(format, std::forward<Args>(args)..., shown, nb::arg("exc_info") = shown);
}

// The model can be built without arguments because both of its fields default to a new list. The
// dump is {"concepts": [], "concept_relationships": []}, made anew per call so that failed chunks
// do not share lists.
nb::object concept_fallback() { return this_module.attr("ConceptExtractionOutput")().attr("model_dump")(); }

// Yields {"obligations": []}. Dumping by alias follows obligation_answer, so both paths produce
// their payload under the same key convention.
nb::object obligation_fallback() {
    return this_module.attr("ObligationExtractionOutput")().attr("model_dump")(nb::arg("by_alias") = true);
}

// asyncio.Semaphore(0) would make every request wait forever, so the limit is checked before it
// can reach a semaphore. The lowest accepted value, 1, sends the requests of a batch one after the
// other.
void check_concurrency(nb::handle max_concurrent_requests) {
    if (compare(max_concurrent_requests, nb::int_(1), Py_LT))
        raise(PyExc_ValueError, cat("max_concurrent_requests must be >= 1, got ", plain_text(max_concurrent_requests),
                                    ". This parameter controls the maximum number of concurrent LLM API requests."));
}

// -------------------------------------------------------- the constructor --

void init_instance(nb::handle self, nb::handle model_id, nb::handle credentials, nb::handle concept_system_prompt,
                   nb::handle concept_user_prompt, nb::handle obligation_system_prompt,
                   nb::handle obligation_user_prompt, nb::handle concept_enabled, nb::handle obligation_enabled,
                   nb::handle skip_section_types, nb::handle min_text_length, nb::handle hyperparameters,
                   nb::handle retry_config, nb::handle max_concurrent_requests) {
    // Runs before any attribute is set, so a rejected limit does not leave a half-filled instance
    // behind.
    check_concurrency(max_concurrent_requests);
    nb::handle set_type(reinterpret_cast<PyObject *>(&PySet_Type));
    nb::setattr(self, "logger", log::logger_for_instance(this_module.get(), self));
    // The cache belongs to the instance. Its key leaves out the model id, credentials and
    // hyperparameters, which works because one instance keeps one set of them.
    nb::setattr(self, "_lm_request_processors", nb::dict());
    nb::setattr(self, "model_id", model_id);
    nb::setattr(self, "credentials", credentials);
    nb::setattr(self, "concept_system_prompt", concept_system_prompt);
    nb::setattr(self, "concept_user_prompt", concept_user_prompt);
    nb::setattr(self, "obligation_system_prompt", obligation_system_prompt);
    nb::setattr(self, "obligation_user_prompt", obligation_user_prompt);
    nb::setattr(self, "concept_extraction_enabled", concept_enabled);
    nb::setattr(self, "obligation_extraction_enabled", obligation_enabled);
    // None alone selects the defaults; an empty iterable gives an empty set and so turns the
    // section filter off. A given value replaces the defaults rather than adding to them: with
    // ["annex"], a "front_matter" chunk is no longer filtered out. The result is a new set, so
    // later changes to the caller's collection have no effect.
    nb::setattr(self, "skip_section_types",
                set_type(skip_section_types.is_none() ? this_module.attr("DEFAULT_SKIP_SECTION_TYPES")
                                                      : nb::borrow(skip_section_types)));
    nb::setattr(self, "min_text_length", min_text_length);
    nb::handle dict_type(reinterpret_cast<PyObject *>(&PyDict_Type));
    // None and an empty mapping both become {}, which build_processor treats as not given. A
    // filled mapping is copied one level deep, so the caller may add or remove keys afterwards
    // without changing this instance.
    nb::setattr(self, "hyperparameters", truthy(hyperparameters) ? dict_type(hyperparameters) : nb::dict());
    nb::setattr(self, "retry_config", truthy(retry_config) ? dict_type(retry_config) : nb::dict());
    nb::setattr(self, "max_concurrent_requests", max_concurrent_requests);
}

// --------------------------------------------------------- the processors --

nb::str make_processor_key(nb::handle extractor_type, nb::handle system_prompt, nb::handle user_prompt) {
    // A JSON array keeps the borders between the parts. Plain joining would give the prompts "a"
    // and "bc" the same key as "ab" and "c", whereas ["x","a","bc"] and ["x","ab","c"] hash
    // differently. The response schema is not part of the key, so an extractor type must stay tied
    // to one schema.
    nb::list parts;
    parts.append(extractor_type);
    parts.append(system_prompt);
    parts.append(user_prompt);
    return sha256_hex(compact_json(parts));
}

// Collects the settings in the nested form that build_request_processor takes: model id and
// credentials at the top, schema, retry and hyperparameters under "config". Credentials of None
// and empty retry or hyperparameter mappings are left out altogether, not passed on as empty
// values.
nb::object build_processor(nb::handle self, nb::handle system_prompt, nb::handle user_prompt,
                           nb::handle response_schema) {
    nb::handle mod = this_module.get();
    nb::dict options;
    options["model_id"] = self.attr(names::model_id);
    nb::object credentials = self.attr(names::credentials);
    if (!credentials.is_none()) options["credentials"] = credentials;
    nb::dict config;
    config["response_schema"] = response_schema;
    nb::object retry_config = self.attr("retry_config");
    // The mapping's keys become keyword arguments of RetryConfig, so they must be names it
    // accepts. The conversion happens here, not in the constructor, which means that a bad retry
    // setting shows up at the first `generate` that needs a processor.
    if (truthy(retry_config)) config["retry_config"] = call_kw(mod.attr("RetryConfig"), retry_config);
    nb::object hyperparameters = self.attr("hyperparameters");
    if (truthy(hyperparameters)) config["default_hyperparameters"] = hyperparameters;
    options["config"] = config;
    return build_request_processor(mod, options, system_prompt, user_prompt);
}

nb::object ensure_processor(nb::handle self, nb::handle extractor_type, nb::handle system_prompt,
                            nb::handle user_prompt, nb::handle response_schema) {
    // Called through `self`, as are the other steps of this class, so a subclass that overrides
    // the Python method is respected.
    nb::object key = self.attr("_make_processor_key")(extractor_type, system_prompt, user_prompt);
    nb::object cache = self.attr("_lm_request_processors");
    // A hit returns before anything is logged or built. A second `generate` on the same instance
    // with unchanged prompts therefore reuses the processors of the first.
    nb::object cached = item_if_present(cache, key);
    if (cached.is_valid()) return cached;
    // Twelve of the digest's 64 hex digits are enough to tell configurations apart in the log
    // without printing the prompts.
    self.attr(names::logger)
        .attr("info")("Initialising LMRequestProcessor for '%s' extractor (model=%s, key=%s)", extractor_type,
                      self.attr(names::model_id), slice(key, 0, 12));
    nb::object processor;
    // Read ahead of the try block because the handler needs the credentials to redact a failed
    // build's error.
    nb::object credentials = self.attr(names::credentials);
    try {
        processor = build_processor(self, system_prompt, user_prompt, response_schema);
    } catch (nb::python_error &e) {
        // The builder's error goes to the caller as it is, unless its text
        // shows the credentials: then an error of its kind, redacted.
        if (!is_ordinary_error(e) || credentials.is_none()) throw;
        nb::object shown = shown_cause(e.value(), credentials);
        // Getting the same object back means that nothing had to be redacted. The bare rethrow
        // then passes on the original exception with its traceback, while raise_instance below
        // raises the replacement.
        if (shown.is(e.value())) throw;
        raise_instance(shown);
    }
    if (!credentials.is_none()) remember_credentials(processor, credentials);
    // Reached only after a successful build, so a failed one leaves no entry and the next call
    // tries again.
    set_item(cache, key, processor);
    return processor;
}

// ------------------------------------------------------------ eligibility --

bool is_eligible(nb::handle self, nb::handle chunk) {
    // The section filter comes before the length test, so the text of a filtered section is not
    // looked at. Missing or null metadata is no reason to reject a chunk; it merely leaves the
    // section type as None.
    nb::object metadata = chunk_metadata(chunk);
    nb::object section_type = get_item(metadata, names::section_type, nb::none());
    // A missing section type is looked up as None, which the default set does not contain, so such
    // a chunk goes on to the length test. The lookup is in a set, so the value must be hashable.
    if (contains(self.attr("skip_section_types"), section_type)) return false;
    // Null or missing text counts as the empty string of length 0, which passes only when
    // min_text_length is 0 or less.
    nb::object text = value_or(chunk, names::text, nb::str(""));
    nb::object stripped = text.attr("strip")();
    // The limit is inclusive and counts characters after stripping. With the default of 50, a text
    // of 50 characters between blanks passes and one of 49 does not, however much whitespace
    // surrounds it.
    return compare(nb::int_(length(stripped)), self.attr("min_text_length"), Py_GE);
}

// ------------------------------------------------------ extractions block --

// The block: the three lists, then "extraction_meta" with both statuses and,
// when given, the model id.
nb::dict extractions_block(nb::handle concepts, nb::handle relationships, nb::handle obligations,
                           nb::handle concept_status, nb::handle obligation_status, nb::handle model_id) {
    nb::dict meta;
    meta[names::concept_status.handle()] = concept_status;
    meta[names::obligation_status.handle()] = obligation_status;
    // An invalid handle, not Python None, means "leave the key out". A model id of None is a valid
    // handle and would be stored as None.
    if (model_id.is_valid()) meta[names::model_id.handle()] = model_id;
    nb::dict block;
    block[names::concepts.handle()] = concepts;
    block[names::concept_relationships.handle()] = relationships;
    block[names::obligations.handle()] = obligations;
    block[names::extraction_meta.handle()] = meta;
    return block;
}

// Makes three separate lists and a new block for each call, so filling one list of a skipped chunk
// later changes neither its other lists nor another chunk. The invalid handle omits "model_id",
// since no model was asked.
nb::dict skipped_block() {
    nb::str skipped(kSkipped);
    return extractions_block(nb::list(), nb::list(), nb::list(), skipped, skipped, nb::handle());
}

// Copies two levels, the chunk and its metadata. Without the second copy, storing the block would
// write into the metadata dict that the caller's chunk still holds. Deeper values are shared with
// the input, and an "extractions" entry already present is replaced in the copy.
nb::object merge_extractions(nb::handle chunk, nb::handle extractions) {
    nb::handle dict_type(reinterpret_cast<PyObject *>(&PyDict_Type));
    nb::object copied = dict_type(chunk);
    nb::object metadata = get_item(chunk, names::metadata, nb::none());
    // Null, missing or empty metadata becomes a new dict, so the returned chunk has a metadata
    // mapping even where the input had none.
    nb::object new_metadata = truthy(metadata) ? dict_type(metadata) : nb::object(nb::dict());
    set_item(new_metadata, names::extractions, extractions);
    set_item(copied, names::metadata, new_metadata);
    return copied;
}

nb::object build_chunk_with_skipped(nb::handle chunk) { return merge_extractions(chunk, skipped_block()); }

nb::dict build_extractions_section(nb::handle self, nb::handle results_by_label, nb::handle concept_enabled,
                                   nb::handle obligation_enabled) {
    // Lists start empty and statuses start as "skipped"; they change only where an extractor is
    // enabled and has a result under its label. With concepts on and obligations off, a concept
    // result of ("success", payload) fills the first two lists, while "obligations" stays [] with
    // status "skipped".
    nb::object concepts = nb::list(), relationships = nb::list(), obligations = nb::list();
    nb::object concept_status = nb::str(kSkipped), obligation_status = nb::str(kSkipped);
    const bool concept_on = truthy(concept_enabled), obligation_on = truthy(obligation_enabled);
    // Writes through its reference parameters, and checks the length first so that a malformed
    // result raises before status or payload is touched.
    auto unpack = [](nb::handle pair, nb::object &status, nb::object &payload) {
        nb::object parts = as_list(pair);
        if (nb::len(parts) != 2)
            raise(PyExc_ValueError, cat("A sub-extractor result is a (status, payload) pair, got ",
                                        std::to_string(nb::len(parts)), " values."));
        status = item(parts, 0);
        payload = item(parts, 1);
    };
    if (concept_on && contains(results_by_label, names::concept_label.handle())) {
        nb::object payload;
        unpack(subscript(results_by_label, names::concept_label.handle()), concept_status, payload);
        // Keys missing from the payload become empty lists. The payload may be the dump of a
        // pydantic model other than the expected one, so its keys cannot be taken for granted.
        concepts = get_item(payload, names::concepts, nb::list());
        relationships = get_item(payload, names::concept_relationships, nb::list());
    }
    if (obligation_on && contains(results_by_label, names::obligation_label.handle())) {
        nb::object payload;
        unpack(subscript(results_by_label, names::obligation_label.handle()), obligation_status, payload);
        obligations = get_item(payload, names::obligations, nb::list());
    }
    // One enabled extractor is enough to record the model id, and a "fallback" status does not
    // remove it: it names the model that was asked, not one that answered.
    nb::object model_id = concept_on || obligation_on ? self.attr(names::model_id) : nb::object();
    return extractions_block(concepts, relationships, obligations, concept_status, obligation_status, model_id);
}

// ------------------------------------------------- answers of the model --

nb::object extract_structured_payload(nb::handle output, nb::handle model_cls, bool by_alias) {
    // Accepts two forms of answer. A pydantic instance is dumped as it is, and a mapping is
    // validated against `model_cls` first. A missing or None attribute, another type or a failed
    // validation gives None, which the callers turn into a fallback.
    nb::object structured = attr_if_present(output, "structured_output");
    if (!structured.is_valid() || structured.is_none()) return nb::none();
    nb::handle mod = this_module.get();
    // The test is for the pydantic base class, not for `model_cls`, so an instance of a different
    // model is dumped too and is not validated again.
    if (is_instance(structured, mod.attr("BaseModel")))
        return structured.attr("model_dump")(nb::arg("by_alias") = by_alias);
    if (!is_dict(structured) && !is_instance(structured, import_attr("collections.abc", "Mapping"))) return nb::none();
    try {
        // Going through the model fills in defaults, strips text and drops unknown keys.
        // `by_alias` picks the output key: an obligation's "object" value comes out under "object"
        // when true and under "target_object" when false.
        return model_cls.attr("model_validate")(structured).attr("model_dump")(nb::arg("by_alias") = by_alias);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        nb::object error = nb::borrow(e.value());
        // Uses the module's logger because this function is bound as a static method and has no
        // instance logger at hand.
        mod.attr("logger").attr(names::warning)("Structured payload validation failed for model=%s: %s",
                                                model_cls.attr("__name__"), error, nb::arg("exc_info") = error);
        return nb::none();
    }
}

// Called from the except clause of `_call_concept`. It returns a result pair instead of raising,
// so one failed request neither ends the gather over the batch nor discards the obligations found
// for the same chunk.
nb::object concept_failed(nb::handle self, nb::handle error) {
    warn_with_error(self.attr(names::logger), self, "Concept extractor LLM call failed: %s", error);
    return nb::make_tuple(kFallback, concept_fallback());
}

nb::object concept_answer(nb::handle self, nb::handle output) {
    // `by_alias` keeps its default of false here, as the concept models declare no aliases.
    nb::object payload = self.attr("_extract_structured_payload")(output, this_module.attr("ConceptExtractionOutput"));
    // None is the one sign of an unusable answer. A payload with empty lists is a valid finding of
    // "nothing here" and goes on to the success return.
    if (payload.is_none()) {
        log::warning(self.attr(names::logger), "Concept extractor returned no structured output; using fallback.");
        return nb::make_tuple(kFallback, concept_fallback());
    }
    return nb::make_tuple(kSuccess, payload);
}

// The obligation prompt receives a single JSON text, unlike the concept prompt, which gets the
// bare article text. Non-ASCII characters stay readable in it because ensure_ascii is off.
nb::str obligation_request(nb::handle regulation_id, nb::handle article_number, nb::handle article_text) {
    nb::dict request;
    request["regulation_id"] = regulation_id;
    // None becomes "" and other values are turned into text, so the number is a JSON string in
    // both cases: 5 is sent as "5", and a missing article as "".
    request["article_number"] = article_number.is_none() ? nb::str("") : nb::str(article_number);
    request["article_text"] = article_text;
    return str(json::dumps(request, {.indent = -1, .ensure_ascii = false}));
}

// The regulation id goes into the warning so that a failure within a large batch can be traced to
// its source document. As with concepts, the error ends here as a result pair.
nb::object obligation_failed(nb::handle self, nb::handle regulation_id, nb::handle error) {
    nb::object logger = self.attr(names::logger);
    warn_with_error(logger, self, "Obligation extractor LLM call failed (regulation_id=%s): %s", error, regulation_id);
    return nb::make_tuple(kFallback, obligation_fallback());
}

nb::object obligation_answer(nb::handle self, nb::handle output) {
    nb::object logger = self.attr(names::logger);
    // Dumping by alias puts the norm's object under "object", the external key, in the blocks that
    // callers receive.
    nb::object payload = self.attr("_extract_structured_payload")(
        output, this_module.attr("ObligationExtractionOutput"), nb::arg("by_alias") = true);
    if (payload.is_none()) {
        log::warning(logger, "Obligation extractor returned no structured output; using fallback.");
        return nb::make_tuple(kFallback, obligation_fallback());
    }
    nb::object modalities = this_module.attr("MODALITIES");
    nb::handle dict_type(reinterpret_cast<PyObject *>(&PyDict_Type));
    nb::list kept;
    for (nb::handle obligation : get_item(payload, names::obligations, nb::list())) {
        nb::object raw = get_item(obligation, names::modality, nb::none());
        // Case and surrounding blanks are forgiven: " prohibition " becomes "PROHIBITION" and is
        // kept. A null or empty modality becomes "", which is not in MODALITIES, so that
        // obligation is dropped below.
        nb::object normalised = truthy(raw) ? nb::object(raw.attr("strip")().attr("upper")()) : nb::object(nb::str(""));
        // The check is made per item, so one unknown modality costs that obligation and not the
        // whole answer. The warning prints the raw value, before stripping and upper-casing, to
        // show what the model really wrote.
        if (!contains(modalities, normalised)) {
            logger.attr(names::warning)("Dropping obligation with unrecognised modality %r (obligation_name=%r)", raw,
                                        get_item(obligation, names::obligation_name, nb::none()));
            continue;
        }
        // The normalised modality is written to a copy, leaving the item in the payload's original
        // list as it was.
        nb::object copy = dict_type(obligation);
        set_item(copy, names::modality, normalised);
        kept.append(copy);
    }
    // The filtered list replaces the original even when nothing was kept, and the status is still
    // "success". Of three items with the modalities "Sanction", "MUST" and "", one remains, stored
    // as "SANCTION".
    set_item(payload, names::obligations, kept);
    return nb::make_tuple(kSuccess, payload);
}

// The text, regulation id and article number a chunk sends.
nb::tuple read_chunk(nb::handle chunk) {
    // The text is handed over unstripped, though is_eligible measured it stripped. The article may
    // stay None, which obligation_request turns into an empty string.
    nb::object metadata = chunk_metadata(chunk);
    return nb::make_tuple(value_or(chunk, names::text, nb::str("")),
                          value_or(metadata, names::regulation_id, nb::str("")),
                          get_item(metadata, names::article, nb::none()));
}

// gather returns results in argument order, so output i belongs to elements[i] whichever request
// ends first. The semaphore is held per model call, not per chunk: eight eligible chunks with both
// extractors make 16 calls, and a limit of 10 lets 10 run at once. A processor of None means that
// its extractor is off. The try blocks cover the request alone, so an error raised while an answer
// is being handled leaves the coroutine. `except Exception` lets task cancellation pass. The
// underscored helpers are the C++ functions that init supplies.
constexpr const char *kCoroutines = R"PY(
async def _process_all_chunks(self, *, elements, eligibility, concept_processor, obligation_processor):
    semaphore = asyncio.Semaphore(self.max_concurrent_requests)

    async def process_one(idx, chunk):
        if not eligibility[idx]:
            return self._build_chunk_with_skipped_extractions(chunk)
        return await self._process_chunk(chunk=chunk, concept_processor=concept_processor,
                                         obligation_processor=obligation_processor, semaphore=semaphore)

    return list(await asyncio.gather(*[process_one(idx, chunk) for idx, chunk in enumerate(elements)]))


async def _process_chunk(self, *, chunk, concept_processor, obligation_processor, semaphore):
    text, regulation_id, article = _read_chunk(chunk)
    calls, labels = [], []
    if concept_processor is not None:
        calls.append(self._run_with_semaphore(semaphore, self._call_concept, concept_processor, text))
        labels.append("concept")
    if obligation_processor is not None:
        calls.append(self._run_with_semaphore(semaphore, self._call_obligation, obligation_processor, text,
                                              regulation_id, article))
        labels.append("obligation")
    results = await asyncio.gather(*calls)
    extractions = self._build_extractions_section(results_by_label=dict(zip(labels, results)),
                                                  concept_enabled=concept_processor is not None,
                                                  obligation_enabled=obligation_processor is not None)
    return self._merge_extractions_into_chunk(chunk, extractions)


async def _run_with_semaphore(semaphore, func, *args):
    async with semaphore:
        return await func(*args)


async def _call_concept(self, processor, article_text):
    try:
        output = await processor.process(article_text=article_text)
    except Exception as error:
        return _concept_failed(self, error)
    return _concept_answer(self, output)


async def _call_obligation(self, processor, article_text, regulation_id, article_number):
    payload = _obligation_request(regulation_id, article_number, article_text)
    try:
        output = await processor.process(payload=payload)
    except Exception as error:
        return _obligation_failed(self, regulation_id, error)
    return _obligation_answer(self, output)
)PY";

// ------------------------------------------------------------------ generate --

nb::object generate(nb::handle self, nb::handle elements) {
    // `elements` must have a length and allow repeated iteration, since it is walked here for
    // eligibility and again in `_process_all_chunks`; a generator would not do.
    if (length(elements) == 0) return nb::borrow(elements);
    nb::object logger = self.attr(names::logger);
    const bool concept_on = truthy(self.attr("concept_extraction_enabled"));
    const bool obligation_on = truthy(self.attr("obligation_extraction_enabled"));
    // Here the chunks come back without any "extractions" block, unlike ineligible chunks of an
    // active run, which carry the skipped one. Code reading the output has to allow for both.
    if (!concept_on && !obligation_on) {
        log::warning(logger, "All compliance sub-extractors disabled. Returning input unchanged.");
        return nb::borrow(elements);
    }
    // None tells the coroutines that an extractor is off. The processors are made here, before any
    // task starts, so concurrent chunks share them and do not race to build them. A configuration
    // error thus surfaces even if no chunk turns out to be eligible.
    nb::object concept_processor = nb::none(), obligation_processor = nb::none();
    if (concept_on)
        concept_processor = self.attr("_ensure_processor")(
            nb::arg("extractor_type") = "concept", nb::arg("system_prompt") = self.attr("concept_system_prompt"),
            nb::arg("user_prompt") = self.attr("concept_user_prompt"),
            nb::arg("response_schema") = this_module.attr("ConceptExtractionOutput"));
    if (obligation_on)
        obligation_processor = self.attr("_ensure_processor")(
            nb::arg("extractor_type") = "obligation", nb::arg("system_prompt") = self.attr("obligation_system_prompt"),
            nb::arg("user_prompt") = self.attr("obligation_user_prompt"),
            nb::arg("response_schema") = this_module.attr("ObligationExtractionOutput"));

    nb::object is_eligible_step = self.attr("_is_eligible");
    // Runs parallel to `elements`: entry i is the verdict on chunk i, and `process_one` looks it
    // up by that index. Appending for ineligible chunks as well keeps the two aligned.
    nb::list eligibility;
    Py_ssize_t eligible = 0, total = 0;
    for (nb::handle chunk : elements) {
        const bool yes = truthy(is_eligible_step(chunk));
        eligibility.append(nb::bool_(yes));
        eligible += yes;
        ++total;
    }
    logger.attr("info")("Compliance extraction: %d eligible / %d total chunks (concept=%s, obligation=%s, model=%s)",
                        eligible, total, concept_on ? "enabled" : "disabled", obligation_on ? "enabled" : "disabled",
                        self.attr(names::model_id));
    // `generate` is synchronous, so syncify wraps the coroutine method into a call that hands back
    // the finished list. The arguments go by keyword because `_process_all_chunks` declares them
    // keyword-only.
    return this_module.attr("syncify")(self.attr("_process_all_chunks"))(
        nb::arg("elements") = elements, nb::arg("eligibility") = eligibility,
        nb::arg("concept_processor") = concept_processor, nb::arg("obligation_processor") = obligation_processor);
}

// Order matters: the base class, the imported prompts and the default values must be module
// attributes before the class is built, as the builder reads them through `m.attr`.
void init(nb::module_ &m) {
    m.doc() = "The regulation compliance data generator: concepts and obligations per article chunk.";
    // The Python text uses asyncio without importing it, so the name has to be present before
    // define_python runs.
    m.attr("asyncio") = import("asyncio");
    bind_names(m, "vorn_core.concurrency", {"syncify"});
    log::bind_logger_manager(m);
    bind_names(m, "vorn_core.utils.retry", {"RetryConfig"});
    bind_names(m, "vorn_inference", {"build_lm_invoker", "PromptBuilder", "LMRequestProcessor"});
    bind_names(m, "pydantic", {"BaseModel"});
    m.attr("BaseDataGenerator") = base_data_generator_class();
    bind_names(m, kModelsModule, {"MODALITIES", "ConceptExtractionOutput", "ObligationExtractionOutput"});
    bind_names(m, kPromptsModule,
               {"DEFAULT_CONCEPT_SYSTEM_PROMPT", "DEFAULT_CONCEPT_USER_PROMPT", "DEFAULT_OBLIGATION_SYSTEM_PROMPT",
                "DEFAULT_OBLIGATION_USER_PROMPT"});

    // This value and DEFAULT_MIN_TEXT_LENGTH are read when the constructor is bound, so changing
    // them on the module later does not alter its defaults. DEFAULT_SKIP_SECTION_TYPES, by
    // contrast, is looked up at each construction.
    m.attr("DEFAULT_MAX_CONCURRENT_REQUESTS") = 10;
    m.attr("DEFAULT_MIN_TEXT_LENGTH") = 50;
    // A frozenset cannot be altered in place, and init_instance copies it into a set, so instances
    // do not influence one another's filter.
    m.attr("DEFAULT_SKIP_SECTION_TYPES") = builtin("frozenset")(nb::make_tuple("front_matter", "closing"));
    m.attr("_STATUS_SUCCESS") = kSuccess;
    m.attr("_STATUS_FALLBACK") = kFallback;
    m.attr("_STATUS_SKIPPED") = kSkipped;
    m.attr("logger") = log::get_logger(m, kModule);

    // The keys must equal the names called in the Python text. Arguments marked none() accept
    // None, which nanobind otherwise rejects; `output` needs this so that a processor returning
    // None ends in the fallback and not in a TypeError.
    nb::dict helpers;
    helpers["_read_chunk"] = nb::cpp_function(&read_chunk, nb::arg("chunk"));
    helpers["_concept_failed"] = nb::cpp_function(&concept_failed, nb::arg("self"), nb::arg("error"));
    helpers["_concept_answer"] = nb::cpp_function(&concept_answer, nb::arg("self"), nb::arg("output").none());
    helpers["_obligation_request"] = nb::cpp_function(&obligation_request, nb::arg("regulation_id").none(),
                                                      nb::arg("article_number").none(), nb::arg("article_text").none());
    helpers["_obligation_failed"] =
        nb::cpp_function(&obligation_failed, nb::arg("self"), nb::arg("regulation_id").none(), nb::arg("error"));
    helpers["_obligation_answer"] = nb::cpp_function(&obligation_answer, nb::arg("self"), nb::arg("output").none());
    nb::dict coroutines = define_python(m, kCoroutines, helpers);

    // The names registered here are the ones that the C++ functions and the coroutines look up on
    // `self`, so renaming a method means changing those strings too. `_run_with_semaphore` is made
    // static because it takes the semaphore first and no instance; without that, `self` would land
    // in its first parameter.
    ClassBuilder(m, kClass)
        .base(m.attr("BaseDataGenerator"))
        .doc(
            "Adds the compliance concepts and obligations that a language model finds in each regulation article "
            "chunk to the chunk's metadata under \"extractions\". All settings are fixed at construction.")
        .def("__init__", &init_instance,
             nb::sig("def __init__(self, model_id: str, credentials: str | dict[str, typing.Any] | None = None, "
                     "concept_system_prompt: str = DEFAULT_CONCEPT_SYSTEM_PROMPT, "
                     "concept_user_prompt: str = DEFAULT_CONCEPT_USER_PROMPT, "
                     "obligation_system_prompt: str = DEFAULT_OBLIGATION_SYSTEM_PROMPT, "
                     "obligation_user_prompt: str = DEFAULT_OBLIGATION_USER_PROMPT, "
                     "concept_extraction_enabled: bool = True, obligation_extraction_enabled: bool = True, "
                     "skip_section_types: collections.abc.Iterable[str] | None = None, "
                     "min_text_length: int = DEFAULT_MIN_TEXT_LENGTH, "
                     "hyperparameters: dict[str, typing.Any] | None = None, "
                     "retry_config: dict[str, typing.Any] | None = None, "
                     "max_concurrent_requests: int = DEFAULT_MAX_CONCURRENT_REQUESTS) -> None"),
             nb::arg("model_id").none(), nb::arg("credentials").none() = nb::none(),
             nb::arg("concept_system_prompt").none() = m.attr("DEFAULT_CONCEPT_SYSTEM_PROMPT"),
             nb::arg("concept_user_prompt").none() = m.attr("DEFAULT_CONCEPT_USER_PROMPT"),
             nb::arg("obligation_system_prompt").none() = m.attr("DEFAULT_OBLIGATION_SYSTEM_PROMPT"),
             nb::arg("obligation_user_prompt").none() = m.attr("DEFAULT_OBLIGATION_USER_PROMPT"),
             nb::arg("concept_extraction_enabled").none() = true,
             nb::arg("obligation_extraction_enabled").none() = true, nb::arg("skip_section_types").none() = nb::none(),
             nb::arg("min_text_length").none() = m.attr("DEFAULT_MIN_TEXT_LENGTH"),
             nb::arg("hyperparameters").none() = nb::none(), nb::arg("retry_config").none() = nb::none(),
             nb::arg("max_concurrent_requests").none() = m.attr("DEFAULT_MAX_CONCURRENT_REQUESTS"),
             "Stores the settings; builds no model client. Raises ValueError when max_concurrent_requests < 1.")
        .def("generate", &generate,
             nb::sig("def generate(self, elements: list[dict[str, typing.Any]]) -> list[dict[str, typing.Any]]"),
             nb::arg("elements").none(),
             "Returns the chunks in input order, each a shallow copy whose metadata carries the extractions block; "
             "the given list itself when it is empty or both sub-extractors are disabled.")
        .method("_process_all_chunks", python_method(coroutines, kClass, "_process_all_chunks"))
        .method("_process_chunk", python_method(coroutines, kClass, "_process_chunk"))
        .method("_run_with_semaphore", static_method(python_method(coroutines, kClass, "_run_with_semaphore")))
        .method("_call_concept", python_method(coroutines, kClass, "_call_concept"))
        .method("_call_obligation", python_method(coroutines, kClass, "_call_obligation"))
        .def_static("_extract_structured_payload", &extract_structured_payload,
                    nb::sig("def _extract_structured_payload(output: typing.Any, model_cls: type[BaseModel], *, "
                            "by_alias: bool = False) -> dict[str, typing.Any] | None"),
                    nb::arg("output").none(), nb::arg("model_cls"), nb::kw_only(), nb::arg("by_alias") = false,
                    "The structured answer of a model output as a plain mapping, or None when it has none that "
                    "validates.")
        .def("_is_eligible", &is_eligible, nb::sig("def _is_eligible(self, chunk: dict[str, typing.Any]) -> bool"),
             nb::arg("chunk"), "Whether the chunk is sent to the model (section type and stripped text length).")
        .def_static("_build_chunk_with_skipped_extractions", &build_chunk_with_skipped,
                    nb::sig("def _build_chunk_with_skipped_extractions(chunk: dict[str, typing.Any]) -> "
                            "dict[str, typing.Any]"),
                    nb::arg("chunk"), "A copy of the chunk whose metadata carries the all-skipped block.")
        .def("_build_extractions_section", &build_extractions_section,
             nb::sig("def _build_extractions_section(self, *, results_by_label: dict[str, tuple[str, dict[str, "
                     "typing.Any]]], concept_enabled: bool, obligation_enabled: bool) -> dict[str, typing.Any]"),
             nb::kw_only(), nb::arg("results_by_label"), nb::arg("concept_enabled"), nb::arg("obligation_enabled"),
             "The extractions block built from the sub-extractor results.")
        .def_static("_merge_extractions_into_chunk", &merge_extractions,
                    nb::sig("def _merge_extractions_into_chunk(chunk: dict[str, typing.Any], extractions: "
                            "dict[str, typing.Any]) -> dict[str, typing.Any]"),
                    nb::arg("chunk"), nb::arg("extractions"),
                    "A copy of the chunk whose copied metadata carries the block under \"extractions\".")
        .def("_ensure_processor", &ensure_processor,
             nb::sig("def _ensure_processor(self, *, extractor_type: str, system_prompt: str, user_prompt: str, "
                     "response_schema: type[BaseModel]) -> LMRequestProcessor"),
             nb::kw_only(), nb::arg("extractor_type"), nb::arg("system_prompt"), nb::arg("user_prompt"),
             nb::arg("response_schema"), "The cached request processor of this configuration, built on first use.")
        .def_static("_make_processor_key", &make_processor_key,
                    nb::sig("def _make_processor_key(extractor_type: str, system_prompt: str, user_prompt: str) -> "
                            "str"),
                    nb::arg("extractor_type"), nb::arg("system_prompt"), nb::arg("user_prompt"),
                    "The SHA-256 hex digest of the compact JSON array of the extractor type and both templates.")
        .build();
}

}  // namespace
}  // namespace vt::data_generator::regulation::compliance

// Stands outside the namespaces, hence the qualified names. The anonymous namespace needs no
// mention, as its members can be reached through the enclosing one.
VT_MODULE(vt::data_generator::regulation::compliance::kModule, vt::data_generator::regulation::compliance::init);
