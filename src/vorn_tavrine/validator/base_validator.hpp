// What the validator modules share: the base class, the limit check of their
// constructors and the results they build.
#pragma once
#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::validator {

nb::object base_validator_class();

// Raises ValueError "<name> must be greater than 0" when `limit <= 0` (a
// limit that cannot be compared with 0 fails with that comparison's error).
void check_positive_limit(nb::handle limit, const char *name);

// `ValidatorResult(is_valid=..., source_validator=<class name of self>,
// [message=...,] params={measured_key: measured, limit_key: limit})`; the
// message is given only for a failed result.
nb::object limit_result(nb::handle self, bool is_valid, const char *message, const char *measured_key,
                        nb::handle measured, const char *limit_key, nb::handle limit);

// The constructor of a validator with one limit: `self._validate_input(limit)`,
// then `BaseValidator.__init__(self, stop_on_failure, applicable_extensions)`,
// then `self.<limit_name> = limit`.
void init_limited(nb::handle self, const char *limit_name, nb::handle limit, nb::handle stop_on_failure,
                  nb::handle applicable_extensions);

}  // namespace vt::validator
