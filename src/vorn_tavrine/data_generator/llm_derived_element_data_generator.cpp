// `LLMDerivedElementDataGenerator`: for every eligible chunk of one complete
// chain, a language model writes the text of one new element, which is put
// directly after its target with an order between the target's and its
// successor's; the chain is relinked around it. Requests run concurrently
// under a per-call bound; a failed request costs only its target.
#include <cmath>
#include <string>
#include <vector>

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
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::data_generator {
namespace {

// Runs a pipeline over one list of chunks. `generate` resolves and validates the settings, fetches
// a request processor, turns the dicts into element objects and checks their metadata and links.
// It then selects targets, requests a text for each, builds the new elements and inserts them.
// Targets travel as (position, element) pairs, where the position refers to the full list, so
// later steps can find the successor and the insertion point. A target that fails on the way
// yields None and is dropped without moving the others. Calls on one instance share the processor
// cache; the input list itself comes back whenever there is nothing to insert.
constexpr const char *kModule = "vorn_tavrine.data_generator.llm_derived_element_data_generator";
constexpr const char *kClass = "LLMDerivedElementDataGenerator";

const ModuleHandle this_module{kModule};

namespace names {
const Name metadata{"metadata"}, text{"text"}, structure{"structure"}, chunk_id{"chunk_id"},
    previous_chunk{"previous_chunk"}, next_chunk{"next_chunk"}, order{"order"}, model_dump{"model_dump"};
const Name logger{"logger"}, lm_request_processors{"_lm_request_processors"},
    DERIVED_FROM_CHUNK_FIELD{"DERIVED_FROM_CHUNK_FIELD"}, DERIVATION_KIND_FIELD{"DERIVATION_KIND_FIELD"},
    strip{"strip"}, DERIVED_CHUNKS_FIELD{"DERIVED_CHUNKS_FIELD"}, Element{"Element"},
    UNCATEGORIZED_TEXT{"UNCATEGORIZED_TEXT"}, ElementMetadata{"ElementMetadata"}, syncify{"syncify"};
const Name from_list_dict{"from_list_dict"}, to_list_dict{"to_list_dict"};
}  // namespace names

// The steps that `generate` and the batch call through `self`.
const Step validate_settings_step{"_validate_settings"}, get_processor_step{"_get_lm_request_processor"},
    create_key_step{"_create_processor_key"}, metadata_present_step{"_required_metadata_present"},
    chain_complete_step{"_is_chain_complete"}, select_targets_step{"_select_target_elements"},
    derive_texts_step{"_derive_texts"}, build_derived_elements_step{"_build_derived_elements"},
    build_derived_element_step{"_build_derived_element"}, insert_step{"_insert_derived_elements"};

// A metadata key of an element, or null when the record does not hold it.
nb::object meta(nb::handle element, const Name &key) {
    // A key that is absent and a key that holds None look the same to the caller.
    // `required_metadata_present` has to tell them apart and therefore uses a `record::View`
    // instead.
    return record::get_or(element.attr(names::metadata), key, nb::none());
}

// A new mapping of every metadata key of an element (its full dump).
nb::dict dump_metadata(nb::handle element) {
    nb::object dumped = element.attr(names::metadata).attr(names::model_dump)();
    // Callers write to the result, so it has to be a plain dict; any other mapping type is
    // converted first.
    if (is_exact_dict(dumped)) return nb::borrow<nb::dict>(dumped);
    return nb::borrow<nb::dict>(builtin("dict")(dumped));
}

std::string count_text(Py_ssize_t n) { return std::to_string(n); }

// ------------------------------------------------------------ settings --

void validate_settings(nb::handle, nb::handle derivation_kind, nb::handle system_prompt, nb::handle user_prompt,
                       nb::handle max_concurrent_requests) {
    // All missing settings are gathered into one error. A null `derivation_kind` with an empty
    // `user_prompt` reports "derivation_kind, user_prompt must be set when enabled is True.",
    // because an empty string counts as missing too.
    std::string missing;
    const std::pair<const char *, nb::handle> named[] = {
        {"derivation_kind", derivation_kind}, {"system_prompt", system_prompt}, {"user_prompt", user_prompt}};
    for (auto &[name, value] : named) {
        if (truthy(value)) continue;
        if (!missing.empty()) missing += ", ";
        missing += name;
    }
    if (!missing.empty()) raise(PyExc_ValueError, cat(missing, " must be set when enabled is True."));

    nb::object placeholder = this_module.get().attr("TEXT_PLACEHOLDER");
    // Runs after the check above, so the prompt is known to be non-empty. The coroutine passes the
    // chunk's text under the keyword `text`, and without the placeholder the prompt would have no
    // slot for it.
    if (!contains(user_prompt, placeholder))
        raise(PyExc_ValueError, cat("user_prompt must contain {text}, got: ", quoted(user_prompt), "."));

    // The value becomes the initial count of an asyncio semaphore; with 0, each request would wait
    // for ever.
    if (compare(max_concurrent_requests, nb::int_(1), Py_LT))
        raise(PyExc_ValueError,
              cat("max_concurrent_requests must be >= 1, got ", plain_text(max_concurrent_requests), "."));
}

// ------------------------------------------------------ processor cache --

nb::object credentials_text(nb::handle credentials) {
    // Credentials may be a mapping or a single value, and either form has to become text for the
    // key. None becomes the text "None", so the credentials still fill their place in the list.
    if (is_instance(credentials, import_attr("collections.abc", "Mapping"))) return str(canonical_json(credentials));
    return nb::str(credentials);
}

nb::object config_text(nb::handle config) {
    // None and an empty config give the same text and so share one cached processor.
    if (config.is_none() || !truthy(config)) return str("{}");
    return str(canonical_json(config));
}

nb::str create_processor_key(nb::handle, nb::handle model_id, nb::handle credentials, nb::handle config,
                             nb::handle system_prompt, nb::handle user_prompt) {
    // The settings go in as separate list items so that their borders stay part of the digest:
    // ["ab", "c"] and ["a", "bc"] differ as JSON, while plain joining would give "abc" for both.
    // The model id passes through `str` because it may be a `ModelId` object.
    nb::list serialized;
    serialized.append(nb::str(model_id));
    serialized.append(credentials_text(credentials));
    serialized.append(config_text(config));
    serialized.append(system_prompt);
    serialized.append(user_prompt);
    return sha256_hex(compact_json(serialized));
}

// The key that log lines show: the same configuration without the
// credentials, so that no log line carries a value derived from them.
nb::str loggable_key(nb::handle model_id, nb::handle config, nb::handle system_prompt, nb::handle user_prompt) {
    // Processors that differ only in credentials show the same key in the log.
    nb::list serialized;
    serialized.append(nb::str(model_id));
    serialized.append(config_text(config));
    serialized.append(system_prompt);
    serialized.append(user_prompt);
    return sha256_hex(compact_json(serialized));
}

// Looks the configuration up by its digest and builds a processor only on a miss. The processor is
// stored at the very end, so a failed build leaves the cache as it was and the next call tries
// again.
nb::object get_lm_request_processor(nb::handle self, nb::handle model_id, nb::handle credentials, nb::handle config,
                                    nb::handle system_prompt, nb::handle user_prompt) {
    nb::handle mod = this_module.get();
    nb::object logger = self.attr(names::logger);
    nb::object key = create_key_step.call(self, model_id, credentials, config, system_prompt, user_prompt);
    nb::object cache = self.attr(names::lm_request_processors);
    if (contains(cache, key)) {
        log::debug(logger, cat("Reusing the LMRequestProcessor for key '",
                               to_utf8(loggable_key(model_id, config, system_prompt, user_prompt)), "'."));
        return cache[key];
    }
    log::info(logger, cat("Initializing the LMRequestProcessor for model '", plain_text(model_id), "'."));
    nb::object processor;
    try {
        // Credentials and config are passed even when they are None.
        nb::dict invoker_options;
        invoker_options["model_id"] = model_id;
        invoker_options["credentials"] = credentials;
        invoker_options["config"] = config;
        processor = build_request_processor(mod, invoker_options, system_prompt, user_prompt);
    } catch (nb::python_error &e) {
        // Errors that `is_ordinary_error` does not accept go on unchanged, without being wrapped
        // as a settings problem.
        if (!is_ordinary_error(e)) throw;
        // A provider's error text may quote the credential. Both the message and the chained cause
        // therefore go through helpers that are given the credentials; treating only the message
        // would leave the original text visible in the traceback.
        raise_from(PyExc_ValueError,
                   cat("Failed to build the LLM request processor for model '", plain_text(model_id),
                       "'. Please check model_id, the provider credential, the invoker config, and the prompt "
                       "placeholders. Error: ",
                       redact(plain_text(e.value()), credentials)),
                   shown_cause(e.value(), credentials));
    }
    // Must happen before the processor is handed out: when a request fails later, `request_failed`
    // has only the processor from which to redact the error text.
    remember_credentials(processor, credentials);
    cache[key] = processor;
    return processor;
}

// --------------------------------------------------------- preconditions --

bool required_metadata_present(nb::handle self, nb::handle elements) {
    // Stops at the first element with a gap, but lists every gap of that element. If the element
    // at index 2 has no `next_chunk` and a null `order`, the warning names index 2 and
    // "next_chunk, order", in the sequence of the field tuple.
    nb::object fields = this_module.get().attr("_REQUIRED_METADATA_FIELDS");
    Py_ssize_t index = 0;
    for (nb::handle element : elements) {
        const record::View metadata(element.attr(names::metadata));
        std::string missing;
        for (nb::handle field : fields) {
            nb::object value = metadata.get(field);
            const std::string name = to_utf8(field);
            // The link fields may be null, because the first chunk has no predecessor and the last
            // no successor, but they must be present. The id and the order need a real value,
            // since new ids and orders are computed from them.
            const bool nullable = name != "chunk_id" && name != "order";
            if (value.is_valid() && (nullable || !value.is_none())) continue;
            if (!missing.empty()) missing += ", ";
            missing += name;
        }
        if (!missing.empty()) {
            log::warning(self.attr(names::logger),
                         cat("Elements are missing required metadata, skipping LLM derivation: element at index ",
                             count_text(index), " with chunk_id '", plain_text(meta(element, names::chunk_id)),
                             "' missing ", missing, "."));
            return false;
        }
        ++index;
    }
    return true;
}

// Compares each element's links with the ids of its list neighbours. For a-1, a-2, a-3 the middle
// one must point to a-1 and a-3, and the outer links of the ends must be null, so a slice cut from
// a longer chain is refused. It relies on the metadata check having run: null ids would match null
// links here.
bool is_chain_complete(nb::handle self, nb::handle elements) {
    const Py_ssize_t n = nb::len(elements);
    // Returns false so that a failed comparison can log and leave the method in one statement.
    auto chain_warning = [&](const std::string &detail) {
        log::warning(self.attr(names::logger),
                     cat("Elements do not form one complete chain, skipping LLM derivation: ", detail, "."));
        return false;
    };
    for (Py_ssize_t index = 0; index < n; ++index) {
        nb::object element = item(elements, index);
        nb::object expected_previous = index > 0 ? meta(item(elements, index - 1), names::chunk_id) : nb::none();
        nb::object expected_next = index + 1 < n ? meta(item(elements, index + 1), names::chunk_id) : nb::none();
        nb::object chunk_id = meta(element, names::chunk_id);
        nb::object previous = meta(element, names::previous_chunk);
        if (!equal(previous, expected_previous))
            return chain_warning(cat("element '", plain_text(chunk_id), "' has previous_chunk '", plain_text(previous),
                                     "', expected '", plain_text(expected_previous), "'"));
        nb::object next = meta(element, names::next_chunk);
        if (!equal(next, expected_next))
            return chain_warning(cat("element '", plain_text(chunk_id), "' has next_chunk '", plain_text(next),
                                     "', expected '", plain_text(expected_next), "'"));
    }
    return true;
}

// ------------------------------------------------------------- selection --

nb::list select_target_elements(nb::handle self, nb::handle elements, nb::handle target_structures,
                                nb::handle derivation_kind) {
    nb::handle mod = this_module.get();
    nb::object from_field = mod.attr(names::DERIVED_FROM_CHUNK_FIELD),
               kind_field = mod.attr(names::DERIVATION_KIND_FIELD);
    // A first pass is needed because a derived element comes after its target: when the second
    // pass reaches a chunk, it must already know whether that chunk has one. Only elements of the
    // requested kind count, so a chunk can still receive a second kind.
    nb::set already_derived;
    for (nb::handle element : elements) {
        nb::object metadata = element.attr(names::metadata);
        nb::object derived_from = nb::getattr(metadata, from_field, nb::none());
        if (truthy(derived_from) && equal(nb::getattr(metadata, kind_field, nb::none()), derivation_kind))
            already_derived.add(derived_from);
    }
    nb::list targets;
    Py_ssize_t skipped = 0, index = -1;
    for (nb::handle element : elements) {
        ++index;
        nb::object metadata = element.attr(names::metadata);
        // Derived elements are not targets themselves, whatever their kind, so repeated runs do
        // not derive from derived text.
        if (truthy(nb::getattr(metadata, from_field, nb::none()))) continue;
        // None means no filter on structure, while an empty list matches nothing and leaves no
        // targets.
        if (!target_structures.is_none()) {
            if (!contains(target_structures, element.attr(names::structure))) continue;
        }
        if (is_blank(element.attr(names::text))) continue;
        // Comes after the other filters, so the logged count covers only chunks that would
        // otherwise have been eligible.
        if (contains(already_derived, meta(element, names::chunk_id))) {
            ++skipped;
            continue;
        }
        // The position counts all elements, not just targets: if only the third of three chunks
        // qualifies, its pair holds position 2. Building and insertion both depend on this.
        targets.append(nb::make_tuple(index, element));
    }
    if (skipped > 0)
        log::info(self.attr(names::logger),
                  cat("Skipping ", count_text(skipped), " element(s) that already have a derived element of kind '",
                      plain_text(derivation_kind), "'."));
    return targets;
}

// ---------------------------------------------------- one model request --

nb::object chunk_id_of(nb::handle element) { return meta(element, names::chunk_id); }

// Called from the `except` branch of the coroutine. The error text is redacted through the
// processor because the credentials themselves are not passed down this far.
void request_failed(nb::handle self, nb::handle chunk_id, nb::handle error, nb::handle processor) {
    log::warning(self.attr(names::logger),
                 cat("LLM request failed for chunk '", plain_text(chunk_id),
                     "'. Skipping this element. Error: ", redact_for_processor(plain_text(error), processor)));
}

// Turns a model response into usable text or None. A missing response, a response without `text`,
// and text such as " \n" all give None with a warning; " Hi \n" gives "Hi".
nb::object derived_text(nb::handle self, nb::handle chunk_id, nb::handle output) {
    nb::object text = output.is_none() ? nb::none() : nb::getattr(output, "text", nb::none());
    if (text.is_none() || !truthy(text) || is_blank(text)) {
        log::warning(self.attr(names::logger),
                     cat("LLM returned empty text for chunk '", plain_text(chunk_id), "'. Skipping this element."));
        return nb::none();
    }
    return text.attr(names::strip)();
}

// Python source for the two coroutine methods; `asyncio` comes from the module and the underscored
// functions from the helper dict in `init`. `gather` returns results in argument order, whichever
// request ends first, so text i belongs to target i. Errors are caught inside each coroutine
// because `gather` would otherwise raise the first one and lose the other texts. The semaphore is
// created per call: with 60 targets and a bound of 25, at most 25 requests are in progress while
// the others wait.
constexpr const char *kCoroutines = R"PY(
async def _derive_texts(self, target_elements, lm_request_processor, max_concurrent_requests):
    semaphore = asyncio.Semaphore(max_concurrent_requests)

    async def derive_with_semaphore(element):
        async with semaphore:
            return await self._derive_text_for_element(element, lm_request_processor)

    return list(await asyncio.gather(*[derive_with_semaphore(element) for element in target_elements]))


async def _derive_text_for_element(self, element, lm_request_processor):
    chunk_id = _chunk_id_of(element)
    try:
        output = await lm_request_processor.process(text=element.text)
    except Exception as error:
        _request_failed(self, chunk_id, error, lm_request_processor)
        return None
    return _derived_text(self, chunk_id, output)
)PY";

// ------------------------------------------------------- derived elements --

double as_order(nb::handle value) { return as_double(nb::float_(value)); }

// floor(order) + 1 for the element after the last one; an order that has no
// whole part fails as converting it to an integer does.
double order_after(double order) {
    // NaN and infinity are caught before `floor`, which would pass them through and produce an
    // unusable order.
    if (std::isnan(order)) raise(PyExc_ValueError, "cannot convert float NaN to integer");
    if (std::isinf(order)) raise(PyExc_OverflowError, "cannot convert float infinity to integer");
    // The result is the next whole number above the order: 4.0 and 4.5 both give 5.0.
    return std::floor(order) + 1.0;
}

// The order as an id suffix: a whole number without a decimal point, else
// the shortest text that reads back as the same number.
std::string order_suffix(double order) {
    // The finite check has to come first, because infinity equals its own floor and could not be
    // converted to an integer. An order of 5.0 gives "5" and 2.5 gives "2.5".
    if (std::isfinite(order) && order == std::floor(order)) {
        return plain_text(nb::int_(order));
    }
    return plain_text(nb::float_(order));
}

// Does the work for `build_derived_element` and reports problems by raising. The new metadata
// starts as a full copy of the target's, so any key not overwritten below is inherited from the
// target.
nb::object build_derived_element_guarded(nb::handle target, nb::handle next, nb::handle derivation_kind,
                                         nb::handle text, nb::handle target_chunk_id) {
    nb::handle mod = this_module.get();
    const double target_order = as_order(meta(target, names::order));
    // Halfway between the neighbours: orders 2 and 3 give 2.5. If another kind is derived from the
    // same target later, its successor is then the 2.5 element and the new order is 2.25. At the
    // end of the chain there is nothing to average with, so 3 is followed by 4.
    const double order =
        next.is_none() ? order_after(target_order) : (target_order + as_order(meta(next, names::order))) / 2;
    nb::dict metadata = dump_metadata(target);

    std::string base;
    bool has_base = false;
    if (is_str(target_chunk_id)) {
        const std::string id = to_utf8(target_chunk_id);
        // Cuts at the last hyphen, so "doc-7-2" has the base "doc-7". An id without a hyphen, or
        // with its only hyphen in front, leaves no base and is refused below, as is an id that is
        // not a string.
        const size_t hyphen = id.rfind('-');
        if (hyphen != std::string::npos && hyphen > 0) {
            base = id.substr(0, hyphen);
            has_base = true;
        }
    }
    if (!has_base)
        raise(PyExc_ValueError, cat("chunk_id must end with an order suffix, got: ", quoted(target_chunk_id)));

    // With the base "doc-7" and an order of 2.5, the new id is "doc-7-2.5".
    metadata["chunk_id"] = str(cat(base, "-", order_suffix(order)));
    // The new element points back to its target and forward to the target's old successor. The
    // matching links of those two neighbours are changed in `insert_derived_elements`.
    metadata["previous_chunk"] = target_chunk_id;
    metadata["next_chunk"] = meta(target, names::next_chunk);
    metadata["order"] = nb::float_(order);
    metadata[mod.attr(names::DERIVED_FROM_CHUNK_FIELD)] = target_chunk_id;
    metadata[mod.attr(names::DERIVATION_KIND_FIELD)] = derivation_kind;
    nb::object chunks_field = mod.attr(names::DERIVED_CHUNKS_FIELD);
    // The list of derived chunks describes the target. Left in the copied metadata, it would claim
    // the target's derived elements for the new one.
    if (metadata.contains(chunks_field)) nb::del(metadata[chunks_field]);
    return model::build_element(mod.attr(names::Element), text, mod.attr(names::UNCATEGORIZED_TEXT),
                                model::make_metadata(mod.attr(names::ElementMetadata), metadata));
}

// Turns a failure for one target into a warning and None, so the remaining targets still get their
// elements.
nb::object build_derived_element(nb::handle self, nb::handle target, nb::handle next, nb::handle derivation_kind,
                                 nb::handle text) {
    // Read outside the `try` because the handler needs the id for its message.
    nb::object target_chunk_id = target.attr(names::metadata).attr(names::chunk_id);
    try {
        return build_derived_element_guarded(target, next, derivation_kind, text, target_chunk_id);
    } catch (nb::python_error &e) {
        // Errors that `is_ordinary_error` does not accept end the whole call instead of costing
        // one target.
        if (!is_ordinary_error(e)) throw;
        log::warning(self.attr(names::logger),
                     cat("Could not build the derived element for chunk '", plain_text(target_chunk_id),
                         "'. Skipping this element. Error: ", plain_text(e.value())));
        return nb::none();
    }
}

nb::list build_derived_elements(nb::handle self, nb::handle target_elements, nb::handle derived_texts,
                                nb::handle elements_in_chain_order, nb::handle derivation_kind) {
    const Py_ssize_t count = nb::len(target_elements);
    // Texts and targets are matched by position alone, so a difference in length would attach
    // texts to the wrong chunks.
    if (nb::len(derived_texts) != static_cast<size_t>(count))
        raise(PyExc_ValueError, cat("Expected one derived text per target: ", count_text(count), " targets, ",
                                    count_text(nb::len(derived_texts)), " texts."));
    const Py_ssize_t n = nb::len(elements_in_chain_order);
    nb::list derived;
    for (Py_ssize_t i = 0; i < count; ++i) {
        nb::object text = item(derived_texts, i);
        // A failed request keeps its place in the list as None; it is skipped here, after the
        // pairing.
        if (text.is_none() || !truthy(text)) continue;
        nb::object pair = item(target_elements, i);
        nb::object index = item(pair, 0);
        const Py_ssize_t position = nb::cast<Py_ssize_t>(index);
        // The successor comes from the full list, not from the targets. The chain check has
        // established that the list neighbour is also the linked one. None marks the last element
        // and selects the whole-number order.
        nb::object next = position + 1 < n ? item(elements_in_chain_order, position + 1) : nb::none();
        nb::object element = build_derived_element_step.call(self, item(pair, 1), next, derivation_kind, text);
        // The target's position goes along with the new element, since insertion looks it up by
        // that number.
        if (!element.is_none()) derived.append(nb::make_tuple(index, element));
    }
    return derived;
}

// ---------------------------------------------------------------- insertion --

nb::object copy_with(nb::handle element, std::initializer_list<std::pair<const char *, nb::handle>> changes) {
    // Builds a new element from the dumped metadata with the changes applied on top, leaving the
    // one passed in untouched. Text and structure are carried over as they are.
    nb::handle mod = this_module.get();
    nb::dict metadata = dump_metadata(element);
    for (auto &[key, value] : changes) metadata[key] = value;
    return model::build_element(mod.attr(names::Element), element.attr(names::text), element.attr(names::structure),
                                model::make_metadata(mod.attr(names::ElementMetadata), metadata));
}

// Works in two passes. The first copies the list, replacing each target by an updated copy
// followed by its derived element; the second corrects the backward link of each old successor.
// For a-1, a-2 with a-1.5 derived from a-1, the first pass sets a-1's next link to a-1.5, and the
// second sets a-2's previous link to a-1.5.
nb::list insert_derived_elements(nb::handle self, nb::handle elements, nb::handle derived_elements) {
    nb::object chunks_field = this_module.get().attr("DERIVED_CHUNKS_FIELD");
    nb::dict derived_by_target_index;
    for (nb::handle pair : derived_elements) derived_by_target_index[item(pair, 0)] = item(pair, 1);

    nb::list output;
    // Positions of the target copies made here: new objects of this call, so
    // the relinking below may update them in place instead of copying again.
    std::vector<char> fresh;
    Py_ssize_t index = -1;
    for (nb::handle element : elements) {
        ++index;
        nb::object key = nb::int_(index);
        nb::handle found = dict_value(derived_by_target_index, key);
        if (!found.is_valid()) {
            // An element without a derived one goes in as the same object, not a copy. Its 0 in
            // `fresh` records that it must not be changed in place.
            output.append(element);
            fresh.push_back(0);
            continue;
        }
        nb::object derived = nb::borrow(found);
        nb::object derived_chunk_id = meta(derived, names::chunk_id);
        nb::object existing = nb::getattr(element.attr(names::metadata), chunks_field, nb::none());
        nb::object ids;
        // A missing, null or empty value starts a new list, and a value of another type is dropped
        // with a log line, so `ids` is a list from here on.
        if (existing.is_none() || !truthy(existing)) {
            ids = nb::list();
        } else if (is_list(existing)) {
            ids = existing;
        } else {
            log::info(self.attr(names::logger),
                      cat("derived_chunks on chunk '", plain_text(meta(element, names::chunk_id)), "' is a ",
                          to_utf8(class_name(existing)), ", not a list. Dropping it and starting a new list."));
            ids = nb::list();
        }
        // An id that is already listed is not added a second time.
        if (!contains(ids, derived_chunk_id)) {
            nb::list extended = to_list(ids);
            extended.append(derived_chunk_id);
            ids = extended;
        }
        nb::dict metadata = dump_metadata(element);
        // The derived element already holds the target's old forward link, so overwriting it here
        // does not break the chain.
        metadata["next_chunk"] = derived_chunk_id;
        metadata[chunks_field] = ids;
        nb::handle mod = this_module.get();
        output.append(model::build_element(mod.attr(names::Element), element.attr(names::text),
                                           element.attr(names::structure),
                                           model::make_metadata(mod.attr(names::ElementMetadata), metadata)));
        output.append(derived);
        // `fresh` runs parallel to `output`: the two appends above need exactly two entries here,
        // 1 for the target's copy and 0 for the derived element. A missing entry would shift the
        // flags of everything after it.
        fresh.push_back(1);
        fresh.push_back(0);
    }

    // Built from the finished output, because each insertion moves the elements behind it and
    // positions in the input no longer apply.
    nb::dict index_by_chunk_id;
    for (Py_ssize_t i = 0, n = nb::len(output); i < n; ++i)
        index_by_chunk_id[meta(item(output, i), names::chunk_id)] = nb::int_(i);
    // Has to wait until the first pass is complete, since the successor may be a target itself. If
    // a-1 and a-2 are both targets, the link must be set on the copy of a-2 that stands in the
    // output.
    for (nb::handle pair : derived_elements) {
        nb::object derived = item(pair, 1);
        nb::object next_chunk_id = meta(derived, names::next_chunk);
        // The element derived from the end of the chain has no successor to correct.
        if (next_chunk_id.is_none()) continue;
        nb::handle position = dict_value(index_by_chunk_id, next_chunk_id);
        if (!position.is_valid()) continue;
        const Py_ssize_t at = as_long_long(position);
        nb::object chunk_id = meta(derived, names::chunk_id);
        // A copy made in this call can be updated directly and keeps its new forward link and
        // derived list. An input element is replaced by a changed copy, so the objects passed in
        // keep their old links.
        if (fresh[static_cast<size_t>(at)])
            record::set(item(output, at).attr(names::metadata), names::previous_chunk, chunk_id);
        else
            output[at] = copy_with(item(output, at), {{"previous_chunk", chunk_id}});
    }
    return output;
}

// ------------------------------------------------------------------ generate --

nb::object generate(nb::handle self, nb::handle elements, nb::kwargs kwargs) {
    nb::handle mod = this_module.get();
    nb::object logger = self.attr(names::logger);
    // Tested before the other settings are read, so a generator that is switched off may have
    // incomplete settings.
    if (!truthy(setting(self, kwargs, "enabled"))) {
        log::info(logger, "LLM derived element data generator is disabled.");
        return nb::borrow(elements);
    }
    nb::object target_structures = setting(self, kwargs, "target_structures");
    nb::object derivation_kind = setting(self, kwargs, "derivation_kind");
    nb::object system_prompt = setting(self, kwargs, "system_prompt");
    nb::object user_prompt = setting(self, kwargs, "user_prompt");
    nb::object model_id = setting(self, kwargs, "model_id");
    nb::object credentials = setting(self, kwargs, "credentials");
    nb::object config = setting(self, kwargs, "config");
    nb::object max_concurrent_requests = setting(self, kwargs, "max_concurrent_requests");

    // Settings are validated and the processor is fetched before the list is looked at. An enabled
    // call with bad settings therefore raises even when the list is empty or None.
    validate_settings_step.call(self, derivation_kind, system_prompt, user_prompt, max_concurrent_requests);
    nb::object processor = get_processor_step.call(self, model_id, credentials, config, system_prompt, user_prompt);

    // The None test has to come first, because None has no length.
    if (elements.is_none() || nb::len(elements) == 0) {
        log::info(logger, "Input elements are empty. Skipping LLM derivation.");
        return nb::borrow(elements);
    }
    // The steps work on these objects, while `elements` stays as the caller's own list to be
    // returned by the early exits below.
    nb::object element_objects = mod.attr(names::Element).attr(names::from_list_dict)(elements);
    // Must come before the chain check, which compares ids and links on the assumption that they
    // are present.
    if (!truthy(metadata_present_step.call(self, element_objects))) return nb::borrow(elements);
    if (!truthy(chain_complete_step.call(self, element_objects))) return nb::borrow(elements);

    nb::object target_elements = select_targets_step.call(self, element_objects, target_structures, derivation_kind);
    if (nb::len(target_elements) == 0) {
        log::info(logger,
                  cat("No element is eligible for derivation kind '", plain_text(derivation_kind), "'. Skipping."));
        return nb::borrow(elements);
    }
    log::info(logger,
              cat("Starting LLM derivation of kind '", plain_text(derivation_kind), "' for ",
                  count_text(nb::len(target_elements)), " element(s) using model '", plain_text(model_id), "'."));

    // The coroutine takes bare elements, so the positions are taken off here. The sequence is
    // kept, which lets the texts be matched with `target_elements` again afterwards.
    nb::list targets_only;
    for (nb::handle pair : target_elements) targets_only.append(item(pair, 1));
    // Fetches the method from the instance by its step name, so an override in a subclass is used,
    // and runs it as a plain blocking call that returns the finished list.
    nb::object derived_texts =
        mod.attr(names::syncify)(self.attr(derive_texts_step.name()))(targets_only, processor, max_concurrent_requests);

    nb::object derived =
        build_derived_elements_step.call(self, target_elements, derived_texts, element_objects, derivation_kind);
    // Reached when every request failed, came back blank or could not be built into an element;
    // the input goes back as it came.
    if (nb::len(derived) == 0) {
        log::info(logger, "No derived element could be produced. Returning the input unchanged.");
        return nb::borrow(elements);
    }
    log::info(logger, cat("Produced ", count_text(nb::len(derived)), " derived element(s) of kind '",
                          plain_text(derivation_kind), "'."));
    // The new list is converted back to dicts, the form in which `elements` arrived.
    return mod.attr(names::Element).attr(names::to_list_dict)(insert_step.call(self, element_objects, derived));
}

// Each setting is stored under its option name with the prefix `default_`. `generate` asks for
// settings by the bare option name, so an option and its attribute have to be renamed together.
void init_instance(nb::handle self, nb::handle enabled, nb::handle target_structures, nb::handle derivation_kind,
                   nb::handle system_prompt, nb::handle user_prompt, nb::handle model_id, nb::handle credentials,
                   nb::handle config, nb::handle max_concurrent_requests) {
    nb::setattr(self, "logger", log::logger_for_instance(this_module.get(), self));
    nb::setattr(self, "default_enabled", enabled);
    nb::setattr(self, "default_target_structures", target_structures);
    nb::setattr(self, "default_derivation_kind", derivation_kind);
    nb::setattr(self, "default_system_prompt", system_prompt);
    nb::setattr(self, "default_user_prompt", user_prompt);
    nb::setattr(self, "default_model_id", model_id);
    nb::setattr(self, "default_credentials", credentials);
    nb::setattr(self, "default_config", config);
    nb::setattr(self, "default_max_concurrent_requests", max_concurrent_requests);
    // Each instance starts with its own empty cache, so processors are not shared between
    // instances.
    nb::setattr(self, "_lm_request_processors", nb::dict());
}

void init(nb::module_ &m) {
    // The coroutine source refers to `asyncio` as a module global, so it must be bound here.
    m.attr("asyncio") = vt::import("asyncio");
    vt::bind_names(m, "vorn_core.concurrency", {"syncify"});
    vt::log::bind_logger_manager(m);
    vt::bind_names(m, "vorn_inference", {"LMRequestProcessor", "ModelId", "PromptBuilder", "build_lm_invoker"});
    vt::bind_names(m, "vorn_tavrine.model.element", {"Element", "UNCATEGORIZED_TEXT"});
    vt::bind_names(m, "vorn_tavrine.model.element_metadata", {"ElementMetadata"});
    m.attr("BaseDataGenerator") = base_data_generator_class();

    // This default and the concurrency default must be set before the class is defined, because
    // the constructor's argument defaults are read from them at that moment. Rebinding them later
    // does not change the constructor.
    m.attr("DEFAULT_MODEL_ID") = "google/gemini-2.5-flash";
    m.attr("DEFAULT_MAX_CONCURRENT_REQUESTS") = 25;
    // The placeholder is tied to the keyword `text` in the coroutine and is also written out in
    // the error message of `validate_settings`, so the three have to change together.
    m.attr("TEXT_PLACEHOLDER") = "{text}";
    m.attr("DERIVED_FROM_CHUNK_FIELD") = "derived_from_chunk";
    m.attr("DERIVATION_KIND_FIELD") = "derivation_kind";
    m.attr("DERIVED_CHUNKS_FIELD") = "derived_chunks";
    // A name added here becomes required but may still be null, unless `required_metadata_present`
    // is also told to refuse null for it.
    m.attr("_REQUIRED_METADATA_FIELDS") = nb::make_tuple("chunk_id", "previous_chunk", "next_chunk", "order");

    // The keys must be the exact names that the Python source calls.
    nb::dict helpers;
    helpers["_chunk_id_of"] = nb::cpp_function(&chunk_id_of, nb::arg("element"));
    helpers["_request_failed"] = nb::cpp_function(&request_failed, nb::arg("self"), nb::arg("chunk_id").none(),
                                                  nb::arg("error"), nb::arg("processor"));
    helpers["_derived_text"] =
        nb::cpp_function(&derived_text, nb::arg("self"), nb::arg("chunk_id").none(), nb::arg("output").none());
    // Has to run before the class is defined, since two of its methods are taken from the
    // resulting dict.
    nb::dict coroutines = vt::define_python(m, kCoroutines, helpers);

    // The method names must match the strings of the Step constants above, through which
    // `generate` reaches them. Native and Python methods are registered side by side, so callers
    // and subclasses see no difference between them.
    nb::object cls =
        vt::ClassBuilder(m, kClass)
            .base(m.attr("BaseDataGenerator"))
            .doc(
                "Inserts, after every eligible chunk of one chain, an element whose text a language model derives "
                "from the chunk's text. Off by default; every constructor argument is a default that a call's "
                "option of the same name overrides.")
            .def("__init__", &init_instance,
                 nb::sig("def __init__(self, enabled: bool = False, target_structures: list[str] | None = None, "
                         "derivation_kind: str | None = None, system_prompt: str | None = None, "
                         "user_prompt: str | None = None, model_id: str | ModelId = DEFAULT_MODEL_ID, "
                         "credentials: str | dict[str, typing.Any] | None = None, "
                         "config: dict[str, typing.Any] | None = None, "
                         "max_concurrent_requests: int = DEFAULT_MAX_CONCURRENT_REQUESTS) -> None"),
                 nb::arg("enabled").none() = false, nb::arg("target_structures").none() = nb::none(),
                 nb::arg("derivation_kind").none() = nb::none(), nb::arg("system_prompt").none() = nb::none(),
                 nb::arg("user_prompt").none() = nb::none(), nb::arg("model_id").none() = m.attr("DEFAULT_MODEL_ID"),
                 nb::arg("credentials").none() = nb::none(), nb::arg("config").none() = nb::none(),
                 nb::arg("max_concurrent_requests").none() = m.attr("DEFAULT_MAX_CONCURRENT_REQUESTS"),
                 "Stores the defaults of the call options; validates nothing.")
            .def("generate", &generate,
                 nb::sig("def generate(self, elements: list[dict[str, typing.Any]] | None, **kwargs: typing.Any) -> "
                         "list[dict[str, typing.Any]] | None"),
                 nb::arg("elements").none(), nb::arg("kwargs"),
                 "Returns the elements with the derived elements inserted, or the given list when there is nothing "
                 "to do. Options: enabled, target_structures, derivation_kind, system_prompt, user_prompt, model_id, "
                 "credentials, config, max_concurrent_requests.")
            .def("_validate_settings", &validate_settings, nb::arg("derivation_kind").none(),
                 nb::arg("system_prompt").none(), nb::arg("user_prompt").none(),
                 nb::arg("max_concurrent_requests").none(),
                 "Raises ValueError for a setting an enabled call cannot run with.")
            .def("_get_lm_request_processor", &get_lm_request_processor, nb::arg("model_id").none(),
                 nb::arg("credentials").none(), nb::arg("config").none(), nb::arg("system_prompt").none(),
                 nb::arg("user_prompt").none(), "The request processor of the configuration, built once and cached.")
            .def("_create_processor_key", &create_processor_key, nb::arg("model_id").none(),
                 nb::arg("credentials").none(), nb::arg("config").none(), nb::arg("system_prompt").none(),
                 nb::arg("user_prompt").none(), "The SHA-256 hex digest of the settings that shape the processor.")
            .def("_required_metadata_present", &required_metadata_present, nb::arg("elements"),
                 "Whether every element carries chunk_id, previous_chunk, next_chunk and order.")
            .def("_is_chain_complete", &is_chain_complete, nb::arg("elements"),
                 "Whether the elements' links form one chain in list order.")
            .def("_select_target_elements", &select_target_elements, nb::arg("elements"),
                 nb::arg("target_structures").none(), nb::arg("derivation_kind").none(),
                 "The (position, element) pairs eligible for derivation.")
            .method("_derive_texts", vt::python_method(coroutines, kClass, "_derive_texts"))
            .method("_derive_text_for_element", vt::python_method(coroutines, kClass, "_derive_text_for_element"))
            .def("_build_derived_elements", &build_derived_elements, nb::arg("target_elements"),
                 nb::arg("derived_texts"), nb::arg("elements_in_chain_order"), nb::arg("derivation_kind").none(),
                 "The (target position, derived element) pairs for the targets that have a text.")
            .def("_build_derived_element", &build_derived_element, nb::arg("target_element"),
                 nb::arg("next_element").none(), nb::arg("derivation_kind").none(), nb::arg("derived_text").none(),
                 "The derived element of one target, or None when it cannot be built.")
            .def("_insert_derived_elements", &insert_derived_elements, nb::arg("elements"), nb::arg("derived_elements"),
                 "A new list with every derived element after its target and the chain relinked.")
            .build();
    // The request processors (and their invokers) are built again on first use on the other side.
    vt::travel_as_settings(
        cls, {{"_lm_request_processors", nullptr, [](nb::handle, nb::handle) -> nb::object { return nb::dict(); }}});
}

}  // namespace
}  // namespace vt::data_generator

VT_MODULE(vt::data_generator::kModule, vt::data_generator::init);
