#pragma once
// The verdict on the four conformance levels ("Stufe 4" to "Stufe 1") from the combined
// diagnostic report of one check.

#include "util/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr const char *PROFILE_BASIC = "basic";
inline constexpr const char *PROFILE_STRICT = "strict";
inline constexpr const char *PROFILE_DEFAULT = PROFILE_BASIC;

inline constexpr const char *REQ_PASS = "passed";
inline constexpr const char *REQ_FAIL = "failed";
inline constexpr const char *REQ_NEEDS_MANUAL = "needs_manual_confirmation";
inline constexpr const char *REQ_NOT_EVALUATED = "not_evaluated";

inline constexpr const char *REQ_SEVERITY_ERROR = "error";
inline constexpr const char *REQ_SEVERITY_HINT = "hint";

inline constexpr const char *LEVELS_DRAFT_STATUS = "in_arbeit";
inline constexpr const char *LEVELS_VERSION = "0.3-profile";
extern const char *const LEVELS_DISCLAIMER;

const std::vector<std::string> &profiles_valid();           // ("basic", "strict")
std::string profile_label_de(const std::string &profile);   // the profile itself when unknown
std::string req_status_label_de(const std::string &status); // the status itself when unknown

struct LevelRequirement {
  std::string key;
  std::string label_de;
  bool is_automatable = true;
  std::string status;
  std::string source_check;
  std::optional<std::string> rationale = std::string();
  std::string severity = REQ_SEVERITY_ERROR;

  Json to_dict() const;
};

struct LevelEvaluation {
  int level = 0;
  std::string name_de;
  std::string short_label_de;
  std::vector<LevelRequirement> requirements;
  bool achieved = false;
  bool achievable_automatically = true;
  std::string next_step_hint_de;
  std::vector<LevelRequirement> stage1_hint_candidates; // never in the record form

  Json to_dict() const;
};

struct AccessibilityLevelsReport {
  std::vector<LevelEvaluation> levels; // 4, 3, 2, 1
  bool overall_pdfua_pass = false;
  std::optional<int> highest_level_achieved;
  std::string active_profile;
  std::optional<LevelEvaluation> level_4_alternative_profile;

  Json to_dict() const;
  // The record form read back (a stored report's "levels"), leniently: missing or mistyped
  // fields keep their defaults, empty texts fall back as the views show them.
  static AccessibilityLevelsReport from_dict(const Json &record);
};

// Fails (std::invalid_argument) on a profile other than "basic" or "strict".
AccessibilityLevelsReport build_accessibility_levels(const Json &mvp_report,
                                                     const Json &manual_confirmations = Json(),
                                                     const std::string &profile = PROFILE_DEFAULT,
                                                     bool include_alternative_profile = false);

LevelEvaluation evaluate_level_4(const Json &mvp_report, const std::string &profile);
// Whether a level-4 requirement decides the level under the profile (the others inform).
bool level4_requirement_decisive(const std::string &key, const std::string &profile);
LevelEvaluation evaluate_level_3(const Json &mvp_report, const std::string &profile);
// The same, each on the level below it already evaluated (one evaluation per level).
LevelEvaluation evaluate_level_3(const Json &mvp_report, const LevelEvaluation &level4);
LevelEvaluation evaluate_level_2(const Json &mvp_report, const LevelEvaluation &level3);
LevelEvaluation evaluate_level_1(const LevelEvaluation &level2, const Json &manual_confirmations);
// Level 2: error rows decide, hint rows become `stage1_hint_candidates`. A row whose section
// could not be made is "not_evaluated" with the reason, so level 2 is not claimed on it.
LevelEvaluation evaluate_level_2(const Json &mvp_report, const std::string &profile);
// Level 1: level 2, the level-1 catalogue's manual steps and the reviewer's confirmations
// (a map from confirmation key to boolean).
LevelEvaluation evaluate_level_1(const Json &mvp_report, const Json &manual_confirmations,
                                 const std::string &profile);

// The detectors of level 2 over the tag tree (the finding cards use them too).
// The biggest run of 3 or more sibling headings of one level, with `all_clusters`; null if none.
Json _heading_sibling_cluster_finding(const Json &mvp_report, int min_streak = 3);
// Tables of one row with one cell: page (when known), cell_type, cell_text, is_empty.
Json _single_cell_tables(const Json &mvp_report);
// Cells without text in themselves or below (not judged while the tree's text is cut short and
// the cell has content): page, cell_type, row, col; at most `max_cells`.
Json _empty_table_cells(const Json &mvp_report, size_t max_cells = 50);
// Headings without any Part/Art/Sect/Div container: count, headings, headings_total; null if
// there are containers or fewer than `min_headings` headings.
Json _heading_flat_finding(const Json &mvp_report, size_t min_headings = 5,
                           size_t max_locations = 50);

// The marker a text starts with, as a list item would: "bullet", "dash", "star",
// "numbered_dot", "numbered_paren"; nothing otherwise.
std::optional<std::string> list_marker(const std::string &text);

// A run of 4 or more sibling P tags (outside tables) that start with the same list marker.
struct ListLikeRun {
  long long length = 0;
  std::string marker; // as list_marker names it
  std::optional<int> first_page;
  std::string sample_text; // the first paragraph's text, at most 80 characters
};
// The runs of the tag tree (`structure_tree_summary.tree`) in pre-order.
std::vector<ListLikeRun> list_like_runs(const Json &tree);

// A table of 2 or more rows whose rows span different numbers of columns (ColSpan and RowSpan
// counted).
struct SkewedTable {
  long long tr_count = 0;
  std::vector<long long> widths; // sorted, distinct
  std::optional<int> page;
};
std::vector<SkewedTable> skewed_tables(const Json &tree);

} // namespace zelvora::services
