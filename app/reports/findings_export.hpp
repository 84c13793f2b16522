#pragma once
// The findings of a check as machine-readable files: a JSON envelope (schema
// "zelvora-findings", version 1) with the whole findings view and the document and tool facts,
// and a CSV with one row per finding place for spreadsheet programs with German defaults. Both
// can carry the reviewer's level-1 documentation (statuses, comments, audit notes) that the
// interface sends along. Repair hints never leave the system through these files.

#include "util/json.hpp"
#include "views/view_models.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

// The level-1 documentation as the interface submits it, normalised: every text present
// (empty when it was missing), every status "passed", "failed", "not_applicable" or empty.
struct Level1SubAspectRecord {
  std::string id;
  std::string title;
  std::string status;
};

struct Level1CheckRecord {
  std::string id;
  std::string title;
  std::string status;
  std::string comment;
  std::vector<Level1SubAspectRecord> sub_aspects;
};

struct Level1Documentation {
  std::string audit_notes; // trimmed
  std::vector<Level1CheckRecord> manual_checks;
  // {audit_notes, manual_checks: [{id, title, status, comment, sub_aspects: [{id, title,
  // status}]}]}
  Json to_json() const;
};

// A submitted body {audit_notes, manual_checks: [...]} in normalised form. Missing or
// mistyped fields count as empty, entries that are no map are skipped, a status outside the
// three known values (after trimming) becomes empty: "not yet checked".
Level1Documentation normalise_level1_documentation(const Json &body);

// Writes the submitted statuses into the cards of `view` (sections and hidden cards): a card
// whose id equals a submitted check's id gets its status (none when empty) and its comment;
// when both have sub-aspects, each sub-aspect map of the card whose id was submitted with a
// status gets the key `status`. Submitted checks that match no card change nothing.
void write_submitted_statuses(FindingsViewModel &view, const Level1Documentation &documentation);

// The JSON envelope: schema, schema_version, exported_at, tool, document, settings, findings,
// stufe1_dokumentation, in this order. `findings` is empty without a view (or when the view
// cannot be written), `settings.active_profile_label` present only with an overview, and
// `document.sha256` null when the stored PDF cannot be read. An empty `tool_version` gives the
// product's version.
Json build_findings_json_envelope(const Json &cached, const std::filesystem::path &pdf_path,
                                  const std::string &tool_version,
                                  const FindingsViewModel *findings,
                                  const OverviewViewModel *overview,
                                  const std::optional<Level1Documentation> &documentation,
                                  const std::string &language = "de");

// UTF-8, indented by 2, non-ASCII as it is.
std::string envelope_to_json_bytes(const Json &envelope);

// The CSV: byte-order mark, the "# " comment header (lines ended by LF), then the title row
// and the rows (records ended by CR LF), ";" as separator, quoted only where needed. Cells
// that a spreadsheet would run as a formula are prefixed with a single quote.
std::string build_findings_csv_bytes(const Json &cached, const std::filesystem::path &pdf_path,
                                     const FindingsViewModel *findings,
                                     const OverviewViewModel *overview,
                                     const std::string &tool_version,
                                     const std::optional<Level1Documentation> &documentation,
                                     const std::string &language = "de");

} // namespace zelvora::services
