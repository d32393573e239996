// The shared vocabulary of the Indonesian-regulation vertical, for the C++
// code of the modules that use it: the pattern constants compiled on the
// PCRE2 helper (the module itself also holds each one as a Python re.Pattern
// with the same source and flags), the fragments other patterns are built
// from, and the word tables.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/regex.hpp"

namespace vt::utils {

inline constexpr std::string_view ARTICLE_HEADER_CORE = R"re(Pasal\s*(\d+[A-Z]?))re";
inline constexpr std::string_view ARTICLE_ROMAN_CORE = R"re(Pasal\s+([IVXLCDM]+))re";
// The explanation's heading; a gazette supplement spaces its letters out
// ("P E N J E L A S A N").
inline constexpr std::string_view EXPLANATION_HEADING =
    R"re((?:PENJELASAN|P[ \t]+E[ \t]+N[ \t]+J[ \t]+E[ \t]+L[ \t]+A[ \t]+S[ \t]+A[ \t]+N)\b)re";
// The closing formula that opens a regulation's closing block; some laws
// write "Agar setiap orang dapat mengetahuinya", older ones "Agar supaya
// setiap orang ...", some set its words apart with runs of blanks.
inline constexpr std::string_view CLOSING_FORMULA =
    R"re(Agar\s+(?:supaya\s+)?setiap\s+orang\s+(?:dapat\s+)?mengetahuinya)re";
// The phrases that end a regulation's heading and its subject: the enacting
// formula (also in the old spellings "RACHMAT" and "RAKHMAT") and the enacting authority,
// "PRESIDEN REPUBLIK INDONESIA" with a comma or a full stop.
inline constexpr std::string_view HEADING_STOPS =
    "DENGAN RAHMAT|DENGAN RACHMAT|DENGAN RAKHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN|PRESIDEN REPUBLIK INDONESIA[,.]";
// The word that opens the decision and ends the legal bases; some decrees
// space its letters out ("M E M U T U S K A N").
inline constexpr std::string_view DECISION_WORD =
    R"re((?:MEMUTUSKAN|M[ \t]+E[ \t]+M[ \t]+U[ \t]+T[ \t]+U[ \t]+S[ \t]+K[ \t]+A[ \t]+N))re";

// One public pattern constant: its name, source text and Python flags.
struct PatternDef {
    std::string name;
    std::string source;
    uint32_t flags;
};

// Every public pattern constant of the vocabulary, in source order
// (`INSERT_SECTION_HEADER_RES` contributes three entries named
// "INSERT_SECTION_HEADER_RES[0]" to "[2]").
const std::vector<PatternDef> &regulation_pattern_definitions();

// The compiled helper pattern of a constant, by the name above; built once.
const re::Pattern &regulation_pattern(std::string_view name);

// The amendment item number a line holds alone ("23."), or -1: the parser
// reads the line after it as that item, the chunker keeps it with the item.
long bare_item_number(std::string_view line);

// Lower-case number words and their values, in table order.
const std::vector<std::pair<std::string, int>> &indonesian_number_map();
inline constexpr std::string_view FIRST_ORDINAL_WORD = "pertama";

// Lower-case month names, January first.
inline constexpr std::array<std::string_view, 12> MONTH_NAMES = {"januari",   "februari", "maret",    "april",
                                                                 "mei",       "juni",     "juli",     "agustus",
                                                                 "september", "oktober",  "november", "desember"};

inline constexpr size_t EFFECTIVE_DATE_ESTABLISHED_INDEX = 4;

}  // namespace vt::utils
