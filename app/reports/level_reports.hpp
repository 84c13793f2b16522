#pragma once
// The level reports: the automatic evaluation of level 2 or 3 as a one-level report, and the
// documentation of the level-1 visual review with the reviewer's name, logo and the ticks of
// the manual checks.

#include "reports/findings_export.hpp"
#include "reports/status_report_data.hpp"
#include "services/check_store.hpp"
#include "util/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

// A finished report file.
struct LevelReportFile {
  std::string filename;
  std::string bytes;
};

// PDF bytes of the level-2 or level-3 report for one entry of the stored levels record.
std::string build_level_report_pdf(const Json &level_entry, int level, const StatusFileFacts &facts,
                                   const std::string &reviewer_name, const std::string &language,
                                   const std::string &tool_version = "");

// Sub-aspect counts of the submitted checks: N sub-aspects, D of them with a status, F failed
// ones; a submitted check whose own status is "failed" counts into F as well, so that a failed
// step never reads as documented without issues.
struct Level1Counts {
  long long total = 0;
  long long documented = 0;
  long long failed = 0;
  bool complete() const { return total > 0 && documented >= total; }
};
Level1Counts level1_counts(const Level1Documentation &documentation);

struct Level1ReportArgs {
  Level1Documentation documentation;
  std::vector<std::string> custom_checks;
  StatusFileFacts facts;
  std::string reviewer_name; // "–" when unknown
  std::string reviewer_organization;
  std::string reviewer_email;
  std::optional<std::string> logo_png;
  // {pdfua_pass, level3, level2, level1}: booleans, a level null when its entry is missing.
  std::optional<Json> stage_summary;
  std::string language = "de";
};

std::string build_level1_report_pdf(const Level1ReportArgs &args,
                                    const std::string &tool_version = "");

// The settings' logo as PNG bytes: a ".png" file as it is, a ".jpg"/".jpeg" file decoded and
// written again as PNG; another ending, a missing or unreadable file gives none.
std::optional<std::string> level_logo_png(const std::string &logo_filename);

// GET .../report/level{2,3}.pdf: ServiceError 400/404 for an invalid or unknown check, 404
// when the cached report has no entry for the level.
LevelReportFile level_report_for_check(CheckStore &store, const std::string &raw_check_id,
                                       int level, const std::string &language);

// POST /api/report/level1.pdf with an already validated body: ServiceError 400 for an invalid
// `check_id`, 422 `mandatory_checks_missing` when mandatory steps are not documented.
LevelReportFile level1_report_for_request(CheckStore &store, const Json &body,
                                          const std::string &language);

} // namespace zelvora::services
