#pragma once
// The combined diagnostic report of one PDF: file facts, the validator section, the extracted
// structure tree, and the precomputed lookups the views need, each block on its own so that a
// failing block leaves one unavailable section, never a failed report. Runs in a worker.

#include "util/json.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr const char *REPORT_TYPE = "mvp_diagnostic_report";
inline constexpr const char *REPORT_VERSION = "0.1-diagnostic";
inline constexpr const char *LABEL_VERAPDF = "veraPDF external validation";
inline constexpr const char *LABEL_OWN = "own diagnostic observation";
inline constexpr const char *LABEL_NOT_CHECKED = "not checked";
inline constexpr const char *LABEL_MANUAL = "manual review required";
inline constexpr int DIAGNOSTIC_MAX_NODES = 50000;
inline constexpr double STRUCTURE_TEXT_BUDGET_S = 8.0;
inline constexpr size_t ANNOTATION_TEXT_CAP = 8000;

struct DiagnosticOptions {
  bool include_tables = true;
  bool run_verapdf = true;
  int max_depth = 20;
  int max_nodes = DIAGNOSTIC_MAX_NODES;
  std::optional<std::string> keep_verapdf_xml_at;
  std::filesystem::path rules_dir; // tag nesting rules; empty: the shipped ones
};

Json build_mvp_diagnostic_report(const std::string &pdf_path,
                                 const DiagnosticOptions &options = {});

// The report is made of checks that share one open document. Each check yields one record:
// {"kind": "record", "check", "status" ("ok" or "error"), "error", "elapsed_s", "sections",
// "warnings"} (the first also "file_summary"). Run in a worker, the records are streamed as
// they finish, each after a {"kind": "start", "check"} record, so that a crash loses only the
// running check and a fresh worker can run the rest.
const std::vector<std::string> &diagnostic_check_ids();

// True for the checks whose sections belong to the diagnostic report; the others fill
// sections of the analysis run (tag nesting, tables, figure boxes, parent tree, outlines).
bool diagnostic_check_in_report(const std::string &check);

using RecordSink = std::function<void(Json record)>;

// Runs every check not in `skip`, in order. `before_check` is called as each one starts.
void run_diagnostic_checks(const std::string &pdf_path, const DiagnosticOptions &options,
                           const std::set<std::string> &skip, const RecordSink &emit,
                           const std::function<void(const std::string &)> &before_check = nullptr);

// The record of a check that could not finish (crash, time-out, exception): its sections in
// their unavailable form, status "error".
// `worker_status` ("error" or "timeout") is what sections with a subprocess status show.
Json failed_check_record(const std::string &check, const std::string &pdf_path,
                         const std::string &message, const std::string &worker_status = "error");

// The report from the checks' records (moved out of `records`); a missing record counts as a
// failed check. `diagnostic_checks` lists every check's status.
Json assemble_diagnostic_report(const std::string &pdf_path, std::map<std::string, Json> &records,
                                Json verapdf_section);

// The `structure_tree_summary` section from an extraction record (its JSON form) or null.
// `tree_summary`, when given, is the tree's summary already made from the in-memory tree
// (saves converting the JSON form back).
Json compact_structure_tree_section(Json extraction, bool include_tree = false,
                                    const Json *tree_summary = nullptr);

// The compact tree section (tree included) of a fresh extraction with these limits and, when
// given, a text budget (none: every node gets its text). Throws when the file cannot be read.
Json extract_structure_section(const std::string &pdf_path, int max_depth, int max_nodes,
                               std::optional<double> text_budget_s = std::nullopt);

} // namespace zelvora::services
