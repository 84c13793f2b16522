/*
 * Turns a check's cached result into a findings file, as PDF, JSON envelope or CSV.
 * findings_report_file builds the overview and findings views and hands them to the format's
 * builder. start_findings_export checks the request, registers a job in the export progress store,
 * and runs findings_report_file on the store's task queue. The job is moved through the stages
 * "loading", "building" and "serialising" and then finished with the file, or failed with the
 * error message.
 */
#include "findings_downloads.hpp"

#include "reports/export_names.hpp"
#include "reports/findings_report.hpp"
#include "services/background_tasks.hpp"
#include "services/export_progress_store.hpp"
#include "services/service_error.hpp"
#include "util/branding.hpp"
#include "views/check_views.hpp"

namespace zelvora::services {

namespace {

std::vector<ManualCheckRecord> fd_manual_records(const Level1Documentation &documentation) {
  // The manual checks are read back from the documentation's JSON form rather than from its
  // fields.
  return manual_checks_from_json(documentation.to_json()["manual_checks"]);
}

} // namespace

ReportFile findings_report_file(const Json &cached, const CheckStore &store,
                                const std::string &check_id, const std::string &format,
                                const std::optional<Level1Documentation> &documentation,
                                const std::string &language) {
  // Both views are built once and shared by all three formats.
  const ChecksText texts(language);
  const OverviewViewModel overview = _build_overview(cached, store, texts);
  FindingsViewModel findings = _build_findings(cached, store, texts);
  if (documentation) {
    // The submitted statuses are written into the findings before any format reads them, so JSON,
    // CSV and PDF all show them.
    write_submitted_statuses(findings, *documentation);
  }
  const std::string source =
      overview.file_meta.file_name.empty() ? "dokument.pdf" : overview.file_meta.file_name;
  const auto name = [&](const char *extension) {
    return zelvora_export_filename(source, "befunde", extension, std::nullopt, language);
  };
  const std::filesystem::path pdf_path = store._pdf_path(check_id);
  const std::string version(APP_DISPLAY_VERSION);
  // Only "json" and "csv" are matched here; any other format falls through to the PDF.
  if (format == "json") {
    return {name("json"), "application/json; charset=utf-8",
            envelope_to_json_bytes(build_findings_json_envelope(
                cached, pdf_path, version, &findings, &overview, documentation, language))};
  }
  if (format == "csv") {
    return {name("csv"), "text/csv; charset=utf-8",
            build_findings_csv_bytes(cached, pdf_path, &findings, &overview, version, documentation,
                                     language)};
  }
  FindingsReportInput input;
  input.file_name = source;
  const FindingsReportRows rows = documentation
                                      ? findings_report_rows(findings, {"level_1", "strict"})
                                      : findings_report_rows(findings);
  input.section_order = rows.section_order;
  input.rows = rows.rows;
  // A check whose PDF/UA-1 result could not be had is shown as unknown, never as failed.
  if (overview.pdfua_status != "not_evaluated") {
    input.compliance = overview.pdfua_status == "conform";
  }
  input.profile_label = overview.active_profile_label;
  input.language = language;
  if (documentation) {
    // Manual checks and audit notes are only set when there is documentation, which replaces the
    // left-out "level_1" and "strict" sections.
    input.manual_checks = fd_manual_records(*documentation);
    input.audit_notes = documentation->audit_notes;
  }
  return {name("pdf"), "application/pdf", build_pdf_report(input)};
}

std::string start_findings_export(CheckStore &store, const std::string &check_id,
                                  const std::string &format, const Json &body,
                                  const std::string &language) {
  // An unsupported format is rejected before the check is loaded or a job is created.
  if (format != "csv" && format != "pdf" && format != "json") {
    throw ServiceError(400, "Format '" + format + "' nicht unterstützt.");
  }
  store._load_cached(check_id); // a missing check fails now, not in the job
  // The documentation is normalised on the caller's thread and captured by value, so the task does
  // not depend on `body`.
  const Level1Documentation documentation = normalise_level1_documentation(body);
  ExportProgressStore &jobs = export_progress_store();
  const std::string export_id = jobs.start(check_id, format);
  // `store` and `jobs` are captured by reference, so both must outlive the queued task; the
  // strings are copied.
  store.tasks().submit([&store, &jobs, export_id, check_id, format, documentation, language] {
    try {
      jobs.update(export_id, "loading");
      // The check is loaded again inside the task; the earlier load only served to fail early.
      const Json cached = store._load_cached(check_id);
      jobs.update(export_id, "building");
      ReportFile file =
          findings_report_file(cached, store, check_id, format, documentation, language);
      jobs.update(export_id, "serialising");
      jobs.finish(export_id, file.filename, file.media_type, std::move(file.bytes));
    } catch (const std::exception &e) {
      jobs.fail(export_id, e.what());
    }
  });
  // The id is returned without waiting for the task, and the interface polls the job by it.
  return export_id;
}

} // namespace zelvora::services
