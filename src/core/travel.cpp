/*
 * Gives a Python class pickling methods that work from a list of attributes which must not travel
 * as they are. On the way out, a copy of the instance dictionary loses those attributes and gains
 * one nested dictionary with whatever stands in for them. On the way in, the ordinary attributes
 * are restored first and the listed ones are rebuilt from that nested dictionary. Separate helpers
 * test whether a value defines its own pickling and give a class a shallow copy that bypasses all
 * of this.
 */
#include "core/travel.hpp"

#include <memory>
#include <utility>

#include "core/function.hpp"
#include "core/py.hpp"

namespace vt {

namespace {

// Shares the state dictionary with real attribute names, so `set_state` must take it out before
// the rest goes into the instance.
const char *const kTravelled = "__travelled__";

nb::object get_state(const std::vector<Transient> &transients, nb::handle self) {
    nb::dict state = dict_copy(self.attr("__dict__"));
    nb::dict travelled;
    for (const Transient &t : transients) {
        nb::handle value = dict_value(state, nb::str(t.name));
        if (!value.is_valid()) continue;
        // The popped entry may have been the dictionary's own reference, so one is held here for
        // `settings` to read the value.
        nb::object held = nb::borrow(value);
        state.attr("pop")(t.name);
        // None is recorded even when nothing travels, because `set_state` calls `rebuild` only for
        // names it finds here. An attribute the instance never had gets no entry and is not
        // rebuilt.
        travelled[t.name] = t.settings ? t.settings(self, held) : nb::none();
    }
    state[kTravelled] = travelled;
    return state;
}

void set_state(const std::vector<Transient> &transients, nb::handle self, nb::handle state) {
    nb::dict own = dict_copy(state);
    nb::object travelled = own.attr("pop")(kTravelled, nb::dict());
    // Has to precede the loop, since `rebuild` may read any of the restored attributes from
    // `self`.
    self.attr("__dict__").attr("update")(own);
    for (const Transient &t : transients) {
        nb::handle settings = dict_value(travelled, nb::str(t.name));
        if (!settings.is_valid() || !t.rebuild) continue;
        nb::setattr(self, t.name, t.rebuild(self, settings));
    }
}

}  // namespace

bool pickles_its_own_way(nb::handle value) {
    nb::handle cls = value.type();
    nb::object object = builtin("object");
    for (const char *method : {"__reduce_ex__", "__reduce__", "__getstate__"}) {
        // The lookup on the class also finds inherited methods, so one that is merely `object`'s
        // compares identical and does not count, while one from any other base does.
        nb::object own = attr_if_present(cls, method);
        if (own.is_valid() && !own.is(attr_if_present(object, method))) return true;
    }
    return contains(import_attr("copyreg", "dispatch_table"), cls);
}

void copy_shares_everything(nb::handle cls) {
    nb::object module = cls.attr("__module__");
    std::string qualname = to_utf8(cls.attr("__qualname__"));
    nb::setattr(cls, "__copy__",
                member_function(nb::cpp_function(
                                    [](nb::handle self) {
                                        nb::handle type = self.type();
                                        // `__new__` alone makes the instance, so `__init__` does
                                        // not run and nothing is set up a second time.
                                        nb::object copy = type.attr("__new__")(type);
                                        copy.attr("__dict__").attr("update")(self.attr("__dict__"));
                                        return copy;
                                    },
                                    nb::is_method(), nb::name("__copy__"), nb::sig("def __copy__(self) -> typing.Self"),
                                    "A new instance sharing every attribute of this one."),
                                module, qualname));
}

void travel_as_settings(nb::handle cls, std::vector<Transient> transients) {
    // Both methods outlive this call, so they share ownership of one constant list.
    auto shared = std::make_shared<const std::vector<Transient>>(std::move(transients));
    nb::object module = cls.attr("__module__");
    std::string qualname = to_utf8(cls.attr("__qualname__"));
    nb::setattr(cls, "__getstate__",
                member_function(nb::cpp_function([shared](nb::handle self) { return get_state(*shared, self); },
                                                 nb::is_method(), nb::name("__getstate__"),
                                                 nb::sig("def __getstate__(self) -> dict[str, typing.Any]"),
                                                 "The instance's settings: its attributes without what it "
                                                 "opened or cached."),
                                module, qualname));
    nb::setattr(
        cls, "__setstate__",
        member_function(
            nb::cpp_function([shared](nb::handle self, nb::handle state) { set_state(*shared, self, state); },
                             nb::is_method(), nb::name("__setstate__"),
                             nb::sig("def __setstate__(self, state: dict[str, typing.Any]) -> None"), nb::arg("state"),
                             "Restores the settings; what was left out is rebuilt before "
                             "first use."),
            module, qualname));
}

}  // namespace vt
