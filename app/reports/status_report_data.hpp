#pragma once
// What the one-page status report (PDF/UA-1 or WCAG 2.2 AA) shows, taken from a cached check
// report: the file facts with the first-page picture, the areas and whether each passed, and
// the counts of the findings view.

#include "services/check_store.hpp"
#include "util/json.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zelvora::services {

// The areas of the PDF/UA report, in order; the WCAG report adds "contrast".
const std::vector<std::string> &status_area_keys(const std::string &report_type);

struct StatusFileFacts {
  std::string file_name;
  std::optional<std::string> title;
  long long pages = 0;
  std::string language;
  std::string size_label;
  std::string checked_at_label;
  std::optional<std::string> preview_png; // the first page at 80 dpi
};

struct StatusCounts {
  long long finding_types = 0;
  long long instances = 0;
  long long errors = 0;
  long long hints = 0;
};

struct StatusReportArgs {
  std::string report_type = "pdfua"; // "pdfua" or "wcag"
  bool passed = false;
  StatusFileFacts facts;
  std::optional<std::string> profile_label; // none for the WCAG report
  StatusCounts counts;
  std::vector<std::string> failed_keys;
  std::set<std::string> extra_failed_areas;
  std::string language = "de";
};

// "de", "en", "es", "fr", "it" or "nl"; any other language is German.
std::string status_report_language(const std::string &language);

// The area a failed validator key ("7.2::34" or a bare clause) marks; none for other keys.
std::optional<std::string> _areas_for_failed_key(const std::string &key);

// Each area with whether it passed: all pass when the report passes.
std::vector<std::pair<std::string, bool>>
_classify_areas(const std::string &report_type, bool passed,
                const std::vector<std::string> &failed_keys,
                const std::set<std::string> &extra_failed_areas);

// "1.5 MB", "900 KB", or the "not specified" text for 0.
std::string status_size_label(long long size_kb, const std::string &language);
// The stored check time in the report's date format; the raw text when it cannot be read.
std::string status_checked_at_label(const std::optional<std::string> &stored_at,
                                    const std::string &language);

// File facts; with a store and check id also the first-page picture (rendered by a worker,
// kept in the page-image cache).
StatusFileFacts _file_meta_for_report(const Json &cached, const CheckStore *store,
                                      const std::optional<std::string> &check_id,
                                      const std::string &language);

// Everything the report needs from the cached report, the findings view and the settings'
// language.
StatusReportArgs _resolve_report_args(const Json &cached, const CheckStore &store,
                                      const std::string &check_id, const std::string &report_type,
                                      const std::string &language);

} // namespace zelvora::services
