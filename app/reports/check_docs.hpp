#pragma once
// The documentation of the check steps: every step the system performs, grouped by level, with
// its profile, mechanism, norm references and a note on how the DACH standard program treats
// it, followed by the difference notes. Assembled on each request from the level catalogue, the
// validator's category registry and the fixed entries; downloadable as JSON, CSV and PDF.

#include "reports/findings_downloads.hpp"
#include "util/json.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvora::services {

struct TechnicalCheck {
  std::string id;
  int level = 0;                    // 4, 3, 2, 1, or 0 for the optional extra checks
  std::string profile = "both";     // "both", "basic", "strict", "optional" (also "pipeline")
  std::string mechanic = "machine"; // "machine", "manual", "heuristic_planned", "auto_precheck"
  std::string title_de;
  std::string description_de;
  std::vector<std::pair<std::string, std::string>> standards; // {standard, ref}
  std::optional<std::string> dach_practice_note_de;

  Json to_json() const;
};

// The catalogue in its order: the fixed level-4 entries, the strict-only validator rules, the
// items of levels 3, 2 and 1 each followed by its sub-aspects, and the optional extra checks.
// Strict rule titles come from the rule texts of `language`; everything else is German.
std::vector<TechnicalCheck> _all_checks_with_stufe1_from_catalog(const std::string &language);

struct CatalogTranslation {
  std::string title;
  std::string description;
  std::string note;
};
// Id -> texts of the locale rules of `language` (level items with their sub-aspects and the
// fixed entries; ids starting with "group_" skipped).
std::vector<std::pair<std::string, CatalogTranslation>>
_build_catalog_lookup(const std::string &language);

// The rows with translated texts and the labels `profile_label_de` and `mechanic_label_de`.
Json enriched_check_rows(const std::string &language);

// GET /api/docs/checks: {checks, pac_difference_notes}.
Json check_docs_payload(const std::string &language);

// The downloads: "json" (with `_meta` first), "csv" or "pdf"; std::invalid_argument for
// another format.
ReportFile check_docs_file(const std::string &format, const std::string &language,
                           const std::string &tool_version = "");

// The two text forms on their own (tests read them without a file name).
std::string check_docs_csv(const std::string &language, const std::string &tool_version = "");
std::string check_docs_pdf(const std::string &language, const std::string &tool_version = "",
                           const std::string &created = "");

} // namespace zelvora::services
