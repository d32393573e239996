// The walk state of the standard (BAB/Pasal) regulation walk in its one form,
// the C++ structs the classifier decides on, and its copies to and from the
// Python records hosts see (states' HierarchyContext, AmendmentState,
// ExplanationState, AnnexState).
//
// A step a host may call with the records copies them in (`load`), runs on the
// structs and copies back what changed (`store`: each field whose value is no
// longer the one read, by identity for objects). The fast walk keeps no
// records; it makes them only when it meets a host's step. Each record's
// fields (names, types, defaults, where the struct holds them) are named once,
// in one table per state (states.cpp), which builds the record class and both
// copies. A field a host's record lacks is read as its default and written
// only when a step changes it; a field of ours beyond the records a host may
// have written (`previous_text`) is then never written.
#pragma once
#include <cstdint>
#include <functional>

#include <nanobind/nanobind.h>

namespace nb = nanobind;

namespace vt::parser::id_regulation {

// HierarchyContext: per level (chapter, part, paragraph, subparagraph) the
// number, the title, its gathered lines and whether it is being gathered; the
// article reached and the text of the element classified last.
struct Hierarchy {
    nb::object number[4], title[4], parts[4];
    bool collecting[4] = {false, false, false, false};
    nb::object article = nb::none(), previous_text = nb::none();
    uint32_t missing = 0;  // the fields the record lacked (bits by their place in the state's table)

    Hierarchy() {
        for (int l = 0; l < 4; ++l) number[l] = nb::none(), title[l] = nb::none(), parts[l] = nb::list();
    }
    // `reset_subparagraph` for level 3, the paragraph's own fields for 2.
    void reset(int level) {
        number[level] = nb::none();
        title[level] = nb::none();
        parts[level] = nb::list();
    }
    // `stop_title_collection`.
    void stop_titles() {
        for (bool &c : collecting) c = false;
    }
    // `is_collecting_title`.
    bool collecting_title() const { return collecting[0] || collecting[1] || collecting[2] || collecting[3]; }
};

// AmendmentState; `group` holds the level, number, title and the parent
// chapter, part and paragraph numbers of the item's group.
struct Amendment {
    bool in_article_i = false, reached_first_roman = false, skipping_tetap = false, collecting_group_title = false;
    nb::object item_number = nb::none(), operation = nb::none(), target = nb::none();
    nb::object group[6];
    nb::object group_title_parts = nb::list();
    uint32_t missing = 0;

    Amendment() { clear_group(); }
    void clear_group() {
        for (nb::object &g : group) g = nb::none();
    }
    // `clear_amendment_item_context`.
    void clear_item_context() {
        operation = nb::none();
        target = nb::none();
        clear_group();
        group_title_parts = nb::list();
        collecting_group_title = false;
    }
};

// ExplanationState.
struct Explanation {
    bool reached = false, in_pasal_demi_pasal = false, inline_body = false;
    nb::object article = nb::none(), roman = nb::none(), item_number = nb::none(), target = nb::none();
    uint32_t missing = 0;
};

// AnnexState.
struct Annex {
    bool reached = false, is_header = false;
    nb::object number = nb::none();
    uint32_t missing = 0;
};

// The fields of a record into the struct.
void load(Hierarchy &state, nb::handle record);
void load(Amendment &state, nb::handle record);
void load(Explanation &state, nb::handle record);
void load(Annex &state, nb::handle record);

// The fields of `state` that differ from `read` (what `load` read) into the
// record.
void store(const Hierarchy &state, const Hierarchy &read, nb::handle record);
void store(const Amendment &state, const Amendment &read, nb::handle record);
void store(const Explanation &state, const Explanation &read, nb::handle record);
void store(const Annex &state, const Annex &read, nb::handle record);

// states' `reset_paragraph` on the walk state: the paragraph's number, title
// and title lines, then the subparagraph under it by the module's
// `reset_subparagraph` as it stands (called by name): in place while it is the
// module's own, else through `on_records(reset)`, which hands the host's
// function the records brought up to date and reads them back.
void reset_paragraph(Hierarchy &state, const std::function<void(nb::handle reset)> &on_records);

}  // namespace vt::parser::id_regulation
