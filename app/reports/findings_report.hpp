#pragma once
// The findings report ("Befundbericht"): a short A4 PDF with the finding cards of one check
// grouped by the sections of the findings view, under a header with the document facts and a
// coloured PDF/UA status box, optionally followed by the documentation of the manual visual
// check (level 1).

#include "util/json.hpp"
#include "views/view_models.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvora::services {

// One finding card as the report lists it.
struct ReportRow {
  std::string title;    // the card's short title ("Befund (kurz, DE)")
  std::string severity; // "fehler", "hinweis" or "noch_offen" ("_severity")
  long long count = 0;  // the card's count ("_count")
};

struct ManualSubAspect {
  std::string id;
  std::string title;
  std::string status; // "passed", "failed", "not_applicable" or empty
};

// A documented step of the manual visual check.
struct ManualCheckRecord {
  std::string id;
  std::string title;
  std::string status;
  std::string comment;
  std::vector<ManualSubAspect> sub_aspects;
};

struct FindingsReportInput {
  std::string file_name; // of the checked PDF
  std::vector<std::string> section_order;
  std::map<std::string, std::vector<ReportRow>> rows; // per section id
  std::optional<bool> compliance;                     // PDF/UA: passed, failed, unknown
  std::string check_date;                             // as shown; empty: today
  std::string profile_label;
  std::vector<ManualCheckRecord> manual_checks;
  std::string audit_notes;
  std::string language = "de";
  // The logo drawn in the header; nothing: the product logo of the installation
  // (zelvora_web/static/zelvora-logo.png), left out when it is missing or unreadable.
  std::optional<std::string> logo_png;
};

// The report's PDF, with the provenance stamp and the sRGB output intent.
std::string build_pdf_report(const FindingsReportInput &input);

// The severity class of a card's severity: "error" -> "fehler", "hint" -> "hinweis", anything
// else -> "noch_offen".
std::string report_severity_class(const std::string &severity);

struct FindingsReportRows {
  std::vector<std::string> section_order;
  std::map<std::string, std::vector<ReportRow>> rows;
};

// The report rows of a findings view: every section in its order (except `skip_sections`),
// one row per card with its title, severity class and count.
FindingsReportRows findings_report_rows(const FindingsViewModel &view,
                                        const std::set<std::string> &skip_sections = {});

// Documented manual checks from their JSON form ({id, title, status, comment, sub_aspects
// [{id, title, status}]}); entries that are no objects are skipped, missing texts are empty.
std::vector<ManualCheckRecord> manual_checks_from_json(const Json &list);

} // namespace zelvora::services
