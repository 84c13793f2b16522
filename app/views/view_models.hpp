#pragma once
// The view models: the fixed records the service sends to the browser interface and hands to
// the report writers. Every field is sent (absent optional values as null, empty lists as
// []), in declaration order. Writing a record checks it: a value outside its allowed set, a
// number out of bounds or a missing required identifier throws ViewModelError, an internal
// error of the request (HTTP 500), never a client error.

#include "checks/extra_checks/extra_catalog.hpp"
#include "util/json.hpp"

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvora::services {

struct ViewModelError : std::logic_error {
  using std::logic_error::logic_error;
};

inline const std::vector<std::string> BELEGKLASSE = {"wortlaut", "funktion", "vermutet",
                                                     "marktstandard", "none"};
inline const std::vector<std::string> FINDING_SEVERITY = {"error", "hint", "open_unclassified"};
inline const std::vector<std::string> STUFE_STATUS = {"reached", "auto_achievable", "open",
                                                      "not_documented", "blocked"};
inline const std::vector<std::string> PDFUA_STATUS = {"conform", "non_conform", "not_evaluated"};
inline const std::vector<std::string> PROFILES = {"basic", "strict"};
inline const std::vector<std::string> STRUCTURE_PROFILES = {"de_admin", "international_17",
                                                            "international_20"};
inline const std::vector<std::string> NODE_MARKER_SEVERITY = {"error", "hint", "info"};
inline const std::vector<std::string> FINDINGS_SECTION_IDS = {
    "pdfua", "pdfua2", "wcag", "level_3", "level_2", "level_1", "strict", "extra"};

// --- findings view ---

struct StandardRef {
  std::string standard; // required
  std::string ref;      // required
  Json to_json() const;
};

struct FindingLocation {
  std::optional<int> page; // >= 1
  std::optional<std::string> font_sample;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
  std::optional<std::array<double, 4>> bbox;
  std::optional<std::string> preview_url;
  Json to_json() const;
};

// The verdict block of an extra-check card in the request language.
struct ExtraCheckVerdict : ExtraVerdictTexts {
  Json to_json() const;
};

struct FindingItem {
  std::string id;             // required
  std::string severity;       // FINDING_SEVERITY
  std::string severity_label; // required
  std::string section;
  std::optional<std::string> subsection;
  std::string title; // required
  std::optional<std::string> description;
  std::optional<std::string> repair_hint;
  long long count = 1; // >= 0
  std::string belegklasse = "vermutet";
  std::vector<StandardRef> standards;
  std::optional<ExtraCheckVerdict> extra_verdict;
  std::vector<std::string> profile_visibility = {"basic", "strict"};
  bool not_in_dach = false;
  bool strict_only = false;
  std::optional<std::string> category;
  std::optional<std::string> required_if_label; // at most 200 characters
  std::optional<std::string> no_elements_label; // at most 120 characters
  std::vector<FindingLocation> locations;
  std::string scope = "local"; // "local" or "document"
  std::optional<std::string> scope_note;
  std::optional<std::string> ignored_reason;
  std::optional<std::string> ignored_at;
  bool is_currently_automated = false;
  std::vector<Json> sub_aspects;            // maps
  std::optional<std::string> manual_status; // "passed", "failed", "not_applicable"
  std::optional<std::string> manual_comment;
  Json to_json() const;
};

struct FindingsSection {
  std::string section; // FINDINGS_SECTION_IDS
  std::vector<FindingItem> items;
  Json to_json() const;
};

struct PacDifferenceNote {
  std::string id;
  std::string title_de;
  std::string standard_program_de;
  std::string why_de;
  std::string source_de;
  Json to_json() const;
};

struct FindingsViewModel {
  std::string active_profile; // PROFILES
  std::string active_profile_label;
  std::optional<std::string> manual_profile_label;
  long long total_finding_types = 0;
  long long total_instances = 0;
  long long error_count = 0;
  long long hint_count = 0;
  long long open_count = 0;
  std::vector<FindingsSection> sections;
  std::vector<PacDifferenceNote> pac_difference_notes;
  std::vector<FindingItem> ignored_items;
  Json to_json() const;
};

// --- overview ---

// One requirement of a level as the interface lists it: key, label, status, status_label,
// severity ("error" or "hint"), rationale (may be null).
struct LevelRequirementRow {
  std::string key;
  std::string label;
  std::string status;
  std::string status_label;
  std::string severity = "error";
  std::optional<std::string> rationale;
  Json to_json() const;
};

struct QualityLevel {
  int level = 0; // 1 to 3 in quality_levels; 4 only in OverviewViewModel.level_4
  std::string title;
  std::string description;
  std::string status; // STUFE_STATUS
  std::optional<std::string> next_step_hint;
  std::vector<LevelRequirementRow> requirements; // in the evaluation's order
  Json to_json() const;
};

struct AlternativeProfileStatus {
  std::string profile; // PROFILES
  std::string profile_label;
  std::string status; // "conform" or "non_conform" (PDFUA_STATUS)
  std::string status_label;
  long long extra_findings_count = 0;
  Json to_json() const;
};

struct FileMeta {
  std::string file_name; // required
  std::optional<std::string> title;
  long long pages = 0;
  std::string language = "–";
  bool tagged = false;
  long long tag_count = 0;
  long long size_kb = 0;
  std::optional<std::string> checked_at;
  Json to_json() const;
};

struct PdfHealth {
  bool loadable = true;
  std::optional<std::string> reason;
  std::vector<int> sample_pages_rendered;
  std::vector<int> sample_pages_failed;
  std::optional<std::string> pdf_reader_status;
  std::optional<std::string> pdf_reader_reason;
  std::vector<std::string> decode_warnings; // pages past their decoding budget
  Json to_json() const;
};

struct WcagStatus {
  bool enabled = true;
  bool conform = true;
  long long fail_count = 0;
  std::string status_label;
  std::string caveat;
  Json to_json() const;
};

struct FindingsSummary {
  long long total_finding_types = 0;
  long long total_instances = 0;
  long long errors = 0;
  long long hints = 0;
  long long open_unclassified = 0;
  Json to_json() const;
};

struct OverviewViewModel {
  std::string pdfua_status; // PDFUA_STATUS
  std::string pdfua_status_label;
  std::optional<std::string> pdfua_status_caveat;
  std::string active_profile = "basic";
  std::string active_profile_label = "Basis";
  std::optional<AlternativeProfileStatus> alternative_profile_status;
  FileMeta file_meta;
  std::vector<QualityLevel> quality_levels;
  // The level-4 row (PDF/UA-1 basis) with its requirements; null without a levels record.
  std::optional<QualityLevel> level_4;
  FindingsSummary findings_summary;
  std::optional<WcagStatus> wcag_status;
  std::optional<PdfHealth> pdf_health;
  bool engine_available = true;
  std::optional<std::string> engine_unavailable_reason;
  // Which validator produced the PDF/UA-1 result: {name ("verapdf" or "builtin"), version,
  // complete}; null when none ran.
  Json validator_engine = nullptr;
  // Documents that declare PDF/UA-2: the result of that validation (status, status_label,
  // failed_rule_count, reason, engine); null otherwise.
  Json pdfua2_status = nullptr;
  Json to_json() const;
};

// --- structure view ---

struct NodeAttribute {
  std::string name; // required
  std::string value;
  Json to_json() const;
};

struct NodeMarker {
  std::string severity; // NODE_MARKER_SEVERITY
  std::string severity_label;
  std::string title;
  std::optional<std::string> finding_id;
  Json to_json() const;
};

struct StructureNode {
  std::string id;  // required
  std::string tag; // required
  std::optional<int> page;
  std::optional<std::string> text_preview;
  std::vector<NodeAttribute> attributes;
  std::optional<NodeMarker> marker;
  std::optional<std::string> image_xobject;
  bool misplaced_image = false;
  std::vector<StructureNode> children;
  std::optional<std::vector<Json>> content_seq; // maps {"t": text} or {"c": child index}
  Json to_json() const;                         // iterative: deep trees never exhaust the stack
};

struct StructureViewModel {
  std::string active_profile; // PROFILES
  std::string active_profile_label;
  std::string file_name; // required
  long long total_nodes = 0;
  long long nodes_with_findings = 0;
  StructureNode root;
  bool truncated = false;
  std::optional<long long> truncated_at;
  Json to_json() const;
};

} // namespace zelvora::services
