// What the two language-model generators share: reading a setting from the
// call's options or the instance default, the JSON texts and digests of
// their processor keys, and keeping credentials out of error texts.
#pragma once
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::data_generator {

// The call's option `name` when present (even when null), else the instance
// field `{prefix}{name}`.
nb::object setting(nb::handle self, nb::handle kwargs, const char *name, const char *prefix = "default_");

// Compact JSON (no blanks) with every non-ASCII character escaped; the
// canonical form also sorts object keys at every level.
std::string compact_json(nb::handle value);
std::string canonical_json(nb::handle value);

// The lower-case hexadecimal SHA-256 digest of UTF-8 text.
nb::str sha256_hex(std::string_view text);

// The key of a processor configuration: `sha256_hex` of the compact JSON list
// [model_id, system_prompt, user_prompt, the canonical JSON texts of
// retry_config and default_hyperparameters], with `api_key` appended when it
// is valid. Without it, the key that log lines show: no log line carries a
// value derived from the API key.
nb::str configuration_key(nb::handle model_id, nb::handle system_prompt, nb::handle user_prompt,
                          nb::handle retry_config, nb::handle default_hyperparameters,
                          nb::handle api_key = nb::handle());

// `LMRequestProcessor(prompt_builder=PromptBuilder(system_template=...,
// user_template=...), lm_invoker=build_lm_invoker(**invoker_options))`, the
// invoker built first; the three names are read from `module` at call time.
nb::object build_request_processor(nb::handle module, nb::handle invoker_options, nb::handle system_prompt,
                                   nb::handle user_prompt);

// `text` with every credential value of at least four characters (the
// string itself, or every string inside a mapping or list of credentials)
// replaced by "[REDACTED]".
std::string redact(std::string text, nb::handle credentials);

// Remembers the credentials a request processor was built with (for as long
// as the processor lives), so that the failure of one of its requests can be
// reported without them.
void remember_credentials(nb::handle processor, nb::handle credentials);

// `text` with the remembered credentials of `processor` redacted.
std::string redact_for_processor(std::string text, nb::handle processor);

// The error to chain as the cause of a reported failure: `cause` itself when
// its text holds none of the credentials, else an error of the same kind with
// the redacted text and the same traceback (a plain Exception when that kind
// cannot be built from a message).
nb::object shown_cause(nb::handle cause, nb::handle credentials);

}  // namespace vt::data_generator
