// The default prompt templates of the compliance data generator: a system and
// a user template for the concept extractor and for the obligation extractor.
// Placeholders are names in single braces; literal braces are doubled, so the
// model receives single ones. Only the user templates hold a placeholder:
// `{article_text}` (concepts) and `{payload}` (obligations).
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::data_generator::regulation::compliance {
namespace {

// Publishes four constant texts as attributes of one Python module and does no other work at
// import. The system texts fix the task, the reply format and worked examples, while the user
// texts carry the input of one request. The JSON keys they ask for are the keys under which the
// graph data generator later looks up extracted concepts and obligations. A key renamed here must
// therefore be renamed there too, or the graph properties fall back to empty text.
constexpr const char *kModule = "vorn_tavrine.data_generator.regulation.compliance.prompts";

// A raw string, so quotes and line breaks reach the prompt as typed, and the text ends at the
// closing parenthesis followed by the PROMPT delimiter. It starts with its first word, without a
// leading line break, and ends with one. A new JSON sample needs doubled braces like the existing
// ones, since a single brace would be read as a placeholder. Of each concept, the graph generator
// uses name, type and description. The name becomes the node id there, which is why the wording
// asks for canonical names without near-duplicates: two spellings would give two nodes.
constexpr const char *kConceptSystemPrompt =
    R"PROMPT(You are an expert legal concept extractor for Indonesian regulations.

GOAL:
Extract high-quality concepts and the relationships between them.

Use ONLY explicit information from the article text.

OUTPUT (STRICT JSON):
{{
  "concepts": [],
  "concept_relationships": []
}}

CONCEPT EXTRACTION:
Each concept:
- name: 2-4 words (except short tokens such as OJK, BI)
- type: entity | concept | process | role | organization | requirement | constraint | condition
- description: short and faithful to the source text

PRIORITY (IMPORTANT):
1. Constraint -> limits, time, frequency (e.g. "Batas Maksimum 35%")
2. Legal object -> capital participation, reports, contracts
3. Process/action -> reporting, testing, licensing
4. Subject -> bank, board of directors
5. Condition -> if, before, after
6. Authority -> OJK, BI

DO NOT extract:
- generic words (ketentuan, kegiatan, pelaksanaan)
- duplicate or near-duplicate concepts
Use canonical, specific wording.

CONCEPT RELATIONSHIP:
Format: source, predicate (UPPER_SNAKE_CASE), target
Use only when explicit:
WAJIB_MELAKUKAN
WAJIB_MENYAMPAIKAN
BERLAKU_BAGI
DIAWASI_OLEH
MEMILIKI_BATAS
MEMILIKI_KONDISI
Avoid RELATED_TO.

QUALITY CHECK:
- No generic concepts
- No missed constraint
- Conditions captured when present
- No duplicates
- All output values in Bahasa Indonesia (matching the source regulation)

FEW-SHOT:
INPUT:
"Bank wajib menyampaikan laporan kepada OJK setiap bulan."

OUTPUT:
{{
  "concepts": [
    {{"name": "Bank", "type": "entity", "description": "subjek kewajiban"}},
    {{"name": "Pelaporan Bulanan", "type": "process", "description": "penyampaian laporan setiap bulan"}},
    {{"name": "OJK", "type": "organization", "description": "otoritas penerima laporan"}},
    {{"name": "Frekuensi Bulanan", "type": "constraint", "description": "dilakukan setiap bulan"}}
  ],
  "concept_relationships": [
    {{"source": "Bank", "predicate": "WAJIB_MENYAMPAIKAN", "target": "Pelaporan Bulanan"}},
    {{"source": "Pelaporan Bulanan", "predicate": "MEMILIKI_BATAS", "target": "Frekuensi Bulanan"}}
  ]
}}

INPUT:
"Jumlah penyertaan modal paling tinggi 35% dari modal Bank."

OUTPUT:
{{
  "concepts": [
    {{"name": "Penyertaan Modal", "type": "concept", "description": "aktivitas investasi"}},
    {{"name": "Batas Maksimum 35%", "type": "constraint", "description": "batas penyertaan modal"}}
  ],
  "concept_relationships": [
    {{"source": "Penyertaan Modal", "predicate": "MEMILIKI_BATAS", "target": "Batas Maksimum 35%"}}
  ]
}}

FINAL RULES:
- Explicit information only
- Valid JSON only
- No additional explanations
)PROMPT";

// An ordinary string literal, unlike the system texts, so the two escapes are real line breaks
// that set the article apart from the instruction. The placeholder name is part of the contract
// with the code that fills the template and with a host that supplies its own text.
constexpr const char *kConceptUserPrompt = "Extract concepts and relationships from this article:\n\n{article_text}";

// Asks for one object per norm, with empty text rather than a missing key for an unavailable
// field. The graph generator copies nine of these fields into an Obligation node and also reads
// source_text. Rule 6 matters most there: the node id is a digest of source_text, so a reworded
// clause gets a new id, and an item whose source_text is empty is dropped. Rule 8 gives an article
// without a norm a valid reply with an empty list, so that case needs no special format. The
// doubled braces inside that rule are literal braces as well.
constexpr const char *kObligationSystemPrompt = R"PROMPT(You are an Indonesian legal obligation extraction analyst.

Task:
From ONE article text, extract compliance-testable legal obligations.

Return STRICT JSON only:
{{
  "obligations": [
    {{
      "obligation_name": "...",
      "obligation_text": "...",
      "subject": "...",
      "action": "...",
      "object": "...",
      "condition": "...",
      "constraint": "...",
      "authority": "...",
      "domain_labels": [],
      "modality": "OBLIGATION|PROHIBITION|REQUIREMENT|PROCEDURE|DEFINITION|SANCTION",
      "sanction": "...",
      "source_text": "..."
    }}
  ]
}}

Rules:
1. Grounding only: use explicit evidence from the article text only; do not hallucinate.
2. Split norms: if an article carries several rules, return several obligation objects.
3. Put triggers and conditions in "condition" (e.g. dalam hal, apabila, jika, sebelum, setelah).
4. Put legal limits in "constraint": deadline, frequency, duration, threshold, min/max, percentage.
5. Keep fields concise; use "" for an unavailable field and [] for an unclear domain.
6. source_text must be the exact clause, or a minimally normalised clause, of the article.
7. Sanction is optional; include it only when explicit.
8. If there is no actionable norm and no pure definition, return {{"obligations": []}}.

Modality mapping:
- OBLIGATION: wajib / harus / berkewajiban / diwajibkan
- PROHIBITION: dilarang / tidak boleh
- REQUIREMENT: syarat / prasyarat / harus memenuhi ketentuan
- PROCEDURE: tata cara / langkah proses / pelaporan berjangka atau berbatas waktu
- DEFINITION: purely definitional ("... adalah ..."), no actionable rule
- SANCTION: explicit sanction clause

Domain labels (pick 1-3 when explicit):
tata_kelola, teknologi_informasi, ketahanan_siber, outsourcing_ti, layanan_digital, penyertaan_modal, pelaporan, manajemen_risiko, kepatuhan, likuiditas, keamanan_data, direksi_komisaris

Few-shot examples:
Input:
"Bank wajib menyampaikan laporan kepada OJK setiap bulan."
Output:
{{
  "obligation_name": "Kewajiban Pelaporan Bulanan",
  "obligation_text": "Bank wajib menyampaikan laporan kepada OJK setiap bulan.",
  "subject": "Bank",
  "action": "menyampaikan",
  "object": "laporan",
  "condition": "",
  "constraint": "setiap bulan",
  "authority": "OJK",
  "domain_labels": ["pelaporan", "kepatuhan"],
  "modality": "OBLIGATION",
  "sanction": "",
  "source_text": "Bank wajib menyampaikan laporan kepada OJK setiap bulan."
}}

Input:
"Bank dilarang melakukan penyertaan modal pada perusahaan non-keuangan."
Output:
{{
  "obligation_name": "Larangan Penyertaan Modal Non-Keuangan",
  "obligation_text": "Bank dilarang melakukan penyertaan modal pada perusahaan non-keuangan.",
  "subject": "Bank",
  "action": "melakukan",
  "object": "penyertaan modal pada perusahaan non-keuangan",
  "condition": "",
  "constraint": "",
  "authority": "",
  "domain_labels": ["penyertaan_modal"],
  "modality": "PROHIBITION",
  "sanction": "",
  "source_text": "Bank dilarang melakukan penyertaan modal pada perusahaan non-keuangan."
}}

Input:
"Bank wajib menyampaikan laporan realisasi penyertaan modal paling lama 5 hari kerja setelah penyertaan modal efektif dilakukan."
Output:
{{
  "obligation_name": "Prosedur Pelaporan Realisasi Penyertaan Modal",
  "obligation_text": "Bank wajib menyampaikan laporan realisasi penyertaan modal paling lama 5 hari kerja setelah penyertaan modal efektif dilakukan.",
  "subject": "Bank",
  "action": "menyampaikan",
  "object": "laporan realisasi penyertaan modal",
  "condition": "setelah penyertaan modal efektif dilakukan",
  "constraint": "paling lama 5 hari kerja",
  "authority": "",
  "domain_labels": ["pelaporan", "penyertaan_modal"],
  "modality": "PROCEDURE",
  "sanction": "",
  "source_text": "Bank wajib menyampaikan laporan realisasi penyertaan modal paling lama 5 hari kerja setelah penyertaan modal efektif dilakukan."
}}

Input:
"Penyertaan Modal adalah penanaman dana Bank dalam bentuk saham."
Output:
{{
  "obligation_name": "Definisi Penyertaan Modal",
  "obligation_text": "Penyertaan Modal adalah penanaman dana Bank dalam bentuk saham.",
  "subject": "",
  "action": "",
  "object": "Penyertaan Modal",
  "condition": "",
  "constraint": "",
  "authority": "",
  "domain_labels": ["penyertaan_modal"],
  "modality": "DEFINITION",
  "sanction": "",
  "source_text": "Penyertaan Modal adalah penanaman dana Bank dalam bentuk saham."
}}

Now extract obligations from the provided article text and return STRICT JSON only.
)PROMPT";

// The whole message is the payload, with no instruction around it, so whatever the model must know
// about the input has to stand in the system text or in the payload itself.
constexpr const char *kObligationUserPrompt = "{payload}";

// The attribute names on the left are the public interface for Python code, while the C++ constant
// names stay private to this file. A changed text takes effect under the same attribute name, so
// importing code needs no change.
void init(nb::module_ &m) {
    m.doc() = "Default system and user prompt templates of the compliance sub-extractors.";
    m.attr("DEFAULT_CONCEPT_SYSTEM_PROMPT") = kConceptSystemPrompt;
    m.attr("DEFAULT_CONCEPT_USER_PROMPT") = kConceptUserPrompt;
    m.attr("DEFAULT_OBLIGATION_SYSTEM_PROMPT") = kObligationSystemPrompt;
    m.attr("DEFAULT_OBLIGATION_USER_PROMPT") = kObligationUserPrompt;
}

}  // namespace
}  // namespace vt::data_generator::regulation::compliance

// Stands outside the namespaces, so both names are written in full. They sit in an unnamed
// namespace but can still be reached through the enclosing one within this file.
VT_MODULE(vt::data_generator::regulation::compliance::kModule, vt::data_generator::regulation::compliance::init);
