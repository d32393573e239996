/*
 * Prepares language model requests and keeps credentials out of the text they produce. Options are
 * resolved and passed to a Python module that assembles the processor, while a configuration is
 * reduced to a SHA-256 key through JSON. Redaction flattens nested credentials into a list of
 * strings, longest first, and replaces each occurrence in a message. That list comes either
 * straight from the credentials or from a process-wide weak table keyed by processor, which has to
 * be filled through remember_credentials before redact_for_processor can find anything.
 */
#include "vorn_tavrine/data_generator/llm_support.hpp"

#include <algorithm>
#include <vector>

#include "core/json.hpp"
#include "core/lazy.hpp"
#include "core/py.hpp"

namespace vt::data_generator {

// A valid keyword value wins; otherwise the attribute named prefix plus name is read from self, so
// prefix "default_" and name "x" read self.default_x. A missing attribute raises.
nb::object setting(nb::handle self, nb::handle kwargs, const char *name, const char *prefix) {
    nb::object value = kwarg(kwargs, name);
    if (value.is_valid()) return value;
    return self.attr(cat(prefix, name).c_str());
}

nb::object build_request_processor(nb::handle module, nb::handle invoker_options, nb::handle system_prompt,
                                   nb::handle user_prompt) {
    nb::object invoker = call_kw(module.attr("build_lm_invoker"), invoker_options);
    nb::object prompt_builder = module.attr("PromptBuilder")(nb::arg("system_template") = system_prompt,
                                                             nb::arg("user_template") = user_prompt);
    return module.attr("LMRequestProcessor")(nb::arg("prompt_builder") = prompt_builder,
                                             nb::arg("lm_invoker") = invoker);
}

std::string compact_json(nb::handle value) {
    return json::dumps(value, {.indent = -1, .ensure_ascii = true, .sort_keys = false, .compact = true});
}

// Sorting the keys makes dicts with equal content but different insertion order give the same
// text, which configuration_key relies on.
std::string canonical_json(nb::handle value) {
    return json::dumps(value, {.indent = -1, .ensure_ascii = true, .sort_keys = true, .compact = true});
}

nb::str sha256_hex(std::string_view text) {
    // The explicit size keeps embedded NUL bytes in the hashed data.
    nb::bytes data(text.data(), text.size());
    return nb::str(import("hashlib").attr("sha256")(data).attr("hexdigest")());
}

nb::str configuration_key(nb::handle model_id, nb::handle system_prompt, nb::handle user_prompt,
                          nb::handle retry_config, nb::handle default_hyperparameters, nb::handle api_key) {
    // Hashing a JSON list rather than joined text keeps field boundaries: "ab","c" and "a","bc"
    // give different keys. Element order is part of the key, so reordering the appends changes
    // every result.
    nb::list serialized;
    serialized.append(model_id);
    serialized.append(system_prompt);
    serialized.append(user_prompt);
    serialized.append(str(canonical_json(retry_config)));
    serialized.append(str(canonical_json(default_hyperparameters)));
    // Without a key the list has five elements, with one it has six, so the two cases serialize
    // differently.
    if (api_key.is_valid()) serialized.append(api_key);
    return sha256_hex(compact_json(serialized));
}

namespace {

void collect_secrets(nb::handle value, std::vector<std::string> &out, int depth) {
    // Bounds the recursion, so a container that holds itself still terminates; values at depth 32
    // are read, deeper ones are ignored.
    if (depth > 32) return;
    if (is_str(value)) {
        std::string text = to_utf8(value);
        // The length is in UTF-8 bytes, not characters. Shorter strings are skipped, since
        // replacing something like "a" would shred ordinary text.
        if (text.size() >= 4) out.push_back(std::move(text));
    } else if (is_dict(value)) {
        // Only dict values are collected; keys are treated as field names.
        for (auto [key, item] : nb::borrow<nb::dict>(value)) collect_secrets(item, out, depth + 1);
    } else if (is_list(value) || is_tuple(value)) {
        for (nb::handle item : value) collect_secrets(item, out, depth + 1);
    }
}

std::vector<std::string> secrets_of(nb::handle credentials) {
    std::vector<std::string> secrets;
    collect_secrets(credentials, secrets, 0);
    // Longest first matters when one secret contains another: with "abcd" replaced before
    // "abcdef", the text "abcdef" would become "[REDACTED]ef" and leave a tail exposed.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    return secrets;
}

std::string redact_with(std::string text, const std::vector<std::string> &secrets) {
    static constexpr std::string_view kMark = "[REDACTED]";
    for (const std::string &secret : secrets) {
        // The search resumes after the inserted mark, so a secret that occurs within the mark
        // cannot make this loop run forever.
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMark.size()))
            text.replace(at, secret.size(), kMark);
    }
    return text;
}

// processor -> tuple of its credential strings; entries go with their processors.
nb::handle credential_table() {
    static constinit const LazyObject table;  // kept for the process
    return table.get([] { return import_attr("weakref", "WeakKeyDictionary")(); });
}

}  // namespace

std::string redact(std::string text, nb::handle credentials) {
    return redact_with(std::move(text), secrets_of(credentials));
}

void remember_credentials(nb::handle processor, nb::handle credentials) {
    std::vector<std::string> secrets = secrets_of(credentials);
    if (secrets.empty()) return;
    nb::list values;
    for (const std::string &secret : secrets) values.append(str(secret));
    try {
        // The tuple holds only strings and no reference to the processor, so the entry does not
        // keep its own weak key alive.
        credential_table()[processor] = nb::tuple(values);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;  // a processor that takes no weak reference: nothing to remember
    }
}

std::string redact_for_processor(std::string text, nb::handle processor) {
    nb::object secrets;
    try {
        secrets = credential_table().attr("get")(processor);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        return text;
    }
    if (secrets.is_none()) return text;
    // The stored tuple preserves the longest-first order from secrets_of, so no new sort is
    // needed.
    std::vector<std::string> values;
    for (nb::handle secret : secrets) values.push_back(to_utf8(secret));
    return redact_with(std::move(text), values);
}

nb::object shown_cause(nb::handle cause, nb::handle credentials) {
    const std::string text = plain_text(cause);
    const std::string redacted = redact(text, credentials);
    // With nothing to hide, the original exception object is returned, keeping its identity and
    // attributes.
    if (redacted == text) return nb::borrow(cause);
    nb::object replacement;
    try {
        replacement = nb::handle(reinterpret_cast<PyObject *>(Py_TYPE(cause.ptr())))(str(redacted));
        // A constructor may accept the string yet display it differently, as KeyError does by
        // quoting it. Such a result is dropped in favour of a plain Exception, as is a type whose
        // constructor rejects a single string.
        if (plain_text(replacement) != redacted) replacement = nb::object();
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
    }
    if (!replacement.is_valid()) replacement = builtin("Exception")(str(redacted));
    // The new exception was never raised, so it takes over the traceback to keep pointing at the
    // original failure.
    nb::object traceback = nb::getattr(cause, "__traceback__", nb::none());
    if (!traceback.is_none()) nb::setattr(replacement, "__traceback__", traceback);
    return replacement;
}

}  // namespace vt::data_generator
