// What the two transcribing loaders (the audio loader and the video
// transcript loader) share: converters described by configuration mappings,
// built through the multimodal package's builder and cached on the loader
// instance under the digest of their configuration; the API keys of a load
// blotted out of converter error texts; transcript segments turned into
// elements.
//
// Every outside name (`build_modality_converter`, `Modality`, `json`, the
// element classes ...) is read from the calling loader's own module at call
// time, so a host's patch of that module's name takes effect;
// `bind_module_names` puts them on the module when it is initialised.
#pragma once
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "core/step.hpp"

namespace nb = nanobind;

namespace vt::loader::speech_to_text {

// Binds on a transcribing loader's module the outside names these helpers
// read from it: os, json, hashlib, the multimodal package's builder,
// constants and types, `syncify`, the logger manager, the base loader,
// `create_base_element_metadata` and the element model.
void bind_module_names(nb::module_ &m);

// The API keys of a load, longest first when blotting out; texts shorter
// than four characters are no real key and are not kept.
class Secrets {
  public:
    void add(nb::handle value);                  // a string key (anything else is ignored)
    void add_map(nb::handle keys);               // the values of an approach -> key dict
    void add_configs(nb::handle configs);        // the "kwargs" "api_key" of each config dict in a list
    std::string redact(std::string text) const;  // every key replaced by "[redacted]"
    const std::vector<std::string> &keys() const { return keys_; }

  private:
    std::vector<std::string> keys_;
};

// The secrets of the loads running on this thread, innermost last, so that
// the transcription step (an overridable method with a fixed signature) can
// blot them out of the error texts of the load that called it.
class LoadScope {
  public:
    LoadScope(std::string source, Secrets secrets);
    ~LoadScope();
    LoadScope(const LoadScope &) = delete;
    LoadScope &operator=(const LoadScope &) = delete;

    // The innermost load's scope on this thread, or null when the step was
    // called on its own.
    static const LoadScope *current();
    const std::string source;
    const Secrets secrets;
};

// The configuration written as JSON (sorted keys, "," and ":" with no blanks,
// ASCII with \u escapes, other values as their text), SHA-256, lowercase hex.
nb::str converter_cache_key(nb::handle module, nb::handle config);

// `build_modality_converter(source_modality=AUDIO, target_modality=TEXT,
// task_type=TRANSCRIPT, approach_type=..., preset=..., **config["kwargs"])`,
// failing as that Python call would for a "kwargs" that is not a mapping or
// that repeats one of the fixed arguments.
nb::object build_converter(nb::handle module, nb::handle config);

// One converter per configuration, in order: a configuration whose cache key
// (`cache_key_step` of `self`) is in `self._converter_cache` reuses the cached
// converter (a debug line), any other is built (an info line) and cached.
nb::list initialize_converters(nb::handle module, nb::handle self, nb::handle configs, const Step &cache_key_step);

// One element per segment, in order: its text, structure UNCATEGORIZED_TEXT,
// the base metadata of `source` and `source_type` followed by the segment's
// start_time, end_time and lang_id.
nb::list transcripts_to_elements(nb::handle module, nb::handle transcripts, nb::handle source, nb::handle source_type);

}  // namespace vt::loader::speech_to_text
