#include "analysis_run.hpp"

#include "levels/accessibility_levels.hpp"
#include "checks/mvp_diagnostic_report.hpp"
#include "services/check_store.hpp"
#include "services/deferred_work.hpp"
#include "services/service_error.hpp"
#include "services/subprocess_worker.hpp"
#include "services/user_settings.hpp"
#include "services/worker_slots.hpp"
#include "verapdf/verapdf_result_summary.hpp"
#include "verapdf/verapdf_runner.hpp"
#include "util/process.hpp"
#include "checks/view_lookup_cache.hpp"
#include "util/time.hpp"

#include <cmath>
#include <future>
#include <map>

namespace zelvora::services {
namespace fs = std::filesystem;

namespace {

Json disabled_entry(const char *title, const char *evidence, const char *severity,
                    std::initializer_list<const char *> refs) {
  Json entry = Json::object();
  entry["enabled"] = false;
  entry["title_de"] = title;
  entry["evidence_class"] = evidence;
  entry["severity"] = severity;
  entry["norm_refs"] = Json::array();
  for (const char *ref : refs) {
    entry["norm_refs"].push_back(ref);
  }
  entry["fail_count"] = 0;
  entry["findings"] = Json::array();
  return entry;
}

std::string normalise_profile(const std::optional<std::string> &profile) {
  return profile && (*profile == "basic" || *profile == "strict") ? *profile : "basic";
}

// Sections of checks whose worker gave no record.
constexpr const char *kNotRun = "Diese Prüfung konnte nicht ausgeführt werden.";

Json not_run_findings_section() {
  return {
      {"available", false}, {"finding_count", 0}, {"findings", Json::array()}, {"error", kNotRun}};
}

Json unavailable_findings_section() {
  return {{"available", false}, {"finding_count", 0}, {"findings", Json::array()}};
}

// The run's sections in their order: those of the checks that ran in the worker, the others in
// their unavailable form with the reason.
void add_run_sections(Json &sections, Json &run_sections) {
  const auto take = [&](const char *key, Json fallback) {
    sections[key] = run_sections.contains(key) ? std::move(run_sections[key]) : std::move(fallback);
  };
  take("tag_nesting_validation", {{"available", false},
                                  {"violation_count", 0},
                                  {"subprocess_status", "error"},
                                  {"violations", Json::array()}});
  // The detectors of levels 2 and 1; a worker that could not run them leaves them unavailable
  // with its reason (never "ran, nothing found").
  for (const char *key :
       {"bmuv_repeated_running_content", "bmuv_note_check", "bmuv_footnote_structure_check",
        "bmuv_figure_container_check", "bmuv_table_container_check", "reading_order_page_check",
        "bmuv_language_check", "s1_artifacts_correctness", "s1_formula_candidates"}) {
    take(key, not_run_findings_section());
  }
  take("bmuv_title_h1_check", {{"available", false}, {"finding", nullptr}, {"error", kNotRun}});
  take("bmuv_toc_link_check", {{"available", false},
                               {"toc_present", false},
                               {"toci_without_link", Json::array()},
                               {"finding_count", 0},
                               {"error", kNotRun}});
  take("url_text_link_findings", {{"available", false},
                                  {"findings", Json::array()},
                                  {"error", kNotRun},
                                  {"subprocess_status", "error"}});
  take("s1_text_extra_text", unavailable_findings_section());
  if (run_sections.contains("tables_without_th_header")) {
    sections["tables_without_th_header"] = std::move(run_sections["tables_without_th_header"]);
  }
  for (const char *key :
       {"table_header_findings", "figure_bbox_findings", "parent_tree_findings"}) {
    take(key, {{"available", false}, {"findings", Json::array()}, {"error", kNotRun}});
  }
}

struct DiagnosticRun {
  Json report = nullptr;                   // null: no check could finish in any worker
  std::optional<SubprocessResult> failure; // the first worker that ended without finishing
  Json run_sections = Json::object();      // the sections of the run's own checks
  Json jobs = Json::array();               // each worker's status and time
};

// One worker job's outcome for the report's diagnostics.
Json job_timing(const char *job, const SubprocessResult &outcome) {
  return {{"job", job},
          {"status", outcome.status},
          {"elapsed_s", std::round(outcome.elapsed_s * 1000.0) / 1000.0}};
}

// The diagnostic report's checks in workers. A check that crashes its worker or runs out of
// time gets status "error" and the unavailable forms of its sections; a fresh worker runs the
// checks after it.
DiagnosticRun run_diagnostic_checks_isolated(const fs::path &pdf_path) {
  const auto &ids = diagnostic_check_ids();
  const std::string path = pdf_path.string();
  std::map<std::string, Json> records;
  Json skip = Json::array();
  DiagnosticRun run;
  bool any_finished = false;
  for (size_t attempt = 0; attempt < ids.size() && records.size() < ids.size(); ++attempt) {
    StreamedSubprocessResult streamed = call_streaming_in_subprocess(
        "mvp_diagnostic_report", "run_diagnostic_checks", Json::array({path}), HEAVY_CHECK_TIMEOUT,
        {{"skip", skip}, {"max_nodes", DIAGNOSTIC_MAX_NODES}});
    run.jobs.push_back(job_timing("mvp_diagnostic_report.run_diagnostic_checks", streamed.outcome));
    std::optional<std::string> running;
    for (Json &record : streamed.records) {
      const Json &check = json_member(record, "check");
      if (!check.is_string()) {
        continue;
      }
      const std::string id = check.get<std::string>();
      if (json_member(record, "kind") == "start") {
        running = id;
      } else if (json_member(record, "kind") == "record") {
        skip.push_back(id);
        records[id] = std::move(record);
        running.reset();
        any_finished = true;
      }
    }
    if (streamed.outcome.ok()) {
      break;
    }
    if (!run.failure) {
      run.failure = streamed.outcome;
    }
    if (!running) {
      break; // ended outside any check: a fresh worker would fare no better
    }
    Json failed = failed_check_record(*running, path,
                                      streamed.outcome.error.value_or(streamed.outcome.status),
                                      streamed.outcome.status == "timeout" ? "timeout" : "error");
    failed["elapsed_s"] = streamed.outcome.elapsed_s;
    records[*running] = std::move(failed);
    skip.push_back(*running);
  }
  if (!any_finished && !run.failure) {
    run.failure = SubprocessResult{"error", nullptr, "Worker ohne Ergebnis", 0.0};
  }
  const std::string failure_text = run.failure ? run.failure->error.value_or("") : "";
  for (const std::string &id : ids) {
    if (diagnostic_check_in_report(id)) {
      continue;
    }
    auto it = records.find(id);
    if (it == records.end()) {
      it = records.emplace(id, failed_check_record(id, path, failure_text)).first;
    }
    for (auto &[key, value] : it->second["sections"].items()) {
      run.run_sections[key] = std::move(value);
    }
  }
  if (any_finished) {
    run.report = assemble_diagnostic_report(path, records, compact_verapdf_section(nullptr));
  }
  return run;
}

// The validator's run (keeping its XML) followed by the lookups the finding views need and,
// when the user turned it on, the contrast check.
struct ValidatorBranch {
  SubprocessResult validation;
  SubprocessResult view_lookup;
  std::optional<SubprocessResult> contrast;
};

ValidatorBranch run_validator_branch(const fs::path &pdf_path, const fs::path &xml_path,
                                     bool contrast) {
  ValidatorBranch branch;
  branch.validation = call_in_subprocess("mvp_diagnostic_report", "_safe_run_verapdf",
                                         Json::array({pdf_path.string()}), VERAPDF_TIMEOUT_SECONDS,
                                         {{"keep_xml_at", xml_path.string()}});
  branch.view_lookup =
      call_in_subprocess("mvp_diagnostic_report", "build_view_lookup_cache",
                         Json::array({pdf_path.string(), xml_path.string()}), HEAVY_CHECK_TIMEOUT);
  if (contrast) {
    branch.contrast = call_in_subprocess("contrast_check", "check_pdf_contrast",
                                         Json::array({pdf_path.string()}), HEAVY_CHECK_TIMEOUT);
  }
  return branch;
}

// The diagnostic report, or when no check finished a report that names the failed worker
// (and the file's health says the reader failed).
Json diagnostic_report_of(DiagnosticRun &diagnostic, const fs::path &pdf_path,
                          RenderProbe &health) {
  Json mvp_report;
  if (diagnostic.report.is_object()) {
    mvp_report = std::move(diagnostic.report); // large (the tree): moved, never copied
  } else {
    const SubprocessResult &failure = *diagnostic.failure;
    mvp_report = {{"pdf_path", pdf_path.string()},
                  {"sections", Json::object()},
                  {"_worker_status", failure.status},
                  {"_worker_error", failure.error.value_or("")},
                  {"_worker_elapsed_s", failure.elapsed_s}};
    health.pdf_health["pdf_reader_status"] = failure.status;
    health.pdf_health["pdf_reader_reason"] = failure.error.value_or("");
  }
  if (!mvp_report["sections"].is_object()) {
    mvp_report["sections"] = Json::object();
  }
  return mvp_report;
}

Json view_lookup_section(const SubprocessResult &view_lookup) {
  if (view_lookup.ok() && view_lookup.result.is_object()) {
    return view_lookup.result;
  }
  return unavailable_view_lookup_cache(view_lookup.error.value_or(view_lookup.status));
}

// The validator section: from the job's record, else from the kept XML.
std::optional<Json> validator_section(const SubprocessResult &validation,
                                      const fs::path &xml_path) {
  std::optional<Json> vera;
  try {
    if (validation.ok() && validation.result.is_object()) {
      vera = compact_verapdf_section(validation.result);
    }
  } catch (const std::exception &) {
    vera.reset();
  }
  std::error_code ec;
  if (!vera && fs::is_regular_file(xml_path, ec)) {
    try {
      const Json summary = build_verapdf_result_summary(xml_path.string());
      if (json_truthy(json_member(summary, "parser_ok"))) {
        vera = compact_verapdf_section(
            {{"verapdf_result_summary", summary}, {"verapdf_available", true}});
      }
    } catch (const std::exception &) {
      vera.reset();
    }
  }
  return vera;
}

// The metadata section of the diagnostic checks (null when they did not finish).
const Json &metadata_section_of(const Json &sections) {
  return json_member(sections, "metadata_diagnostics");
}

// The part of PDF/UA the document's XMP declares, as the diagnostic checks read it.
const Json &declared_pdfua_part(const Json &sections) {
  return json_member(json_member(json_member(json_member(metadata_section_of(sections), "summary"),
                                             "metadata_summary"),
                                 "pdfua_identifier"),
                     "part");
}

// The PDF/UA-2 validation of a document that may declare part 2; nullopt when the diagnostic
// checks read the metadata and found no part 2 there (or no XMP at all). Where they could not
// read the metadata, the worker reads them itself.
std::optional<SubprocessResult> run_pdfua2(const fs::path &pdf_path, const Json &sections) {
  if (json_member(metadata_section_of(sections), "available") == true &&
      declared_pdfua_part(sections) != "2") {
    return std::nullopt;
  }
  return call_in_subprocess("mvp_diagnostic_report", "_safe_run_pdfua2",
                            Json::array({pdf_path.string()}), VERAPDF_TIMEOUT_SECONDS);
}

// The PDF/UA-2 section of a document that declares PDF/UA-2; null for any other. A worker that
// failed leaves the validation "not checkable" with its reason when the metadata declare part 2.
Json pdfua2_section(const SubprocessResult &run, const Json &sections) {
  if (run.ok() && run.result.is_object()) {
    return json_member(run.result, "declared") == true ? run.result : Json();
  }
  if (declared_pdfua_part(sections) != "2") {
    return nullptr;
  }
  return pdfua2_record(true, "Die PDF/UA-2-Prüfung ist nicht zu Ende gekommen (" +
                                 run.error.value_or(run.status) + ").");
}

// The contrast check's record when the user turned it on; null otherwise. A worker that failed
// gives the record with its error and no findings (never "nothing found").
Json contrast_record(const std::optional<SubprocessResult> &contrast) {
  if (!contrast) {
    return nullptr;
  }
  if (contrast->ok() && contrast->result.is_object()) {
    return contrast->result;
  }
  return {{"enabled", true},
          {"background_assumption", "page_render_sample"},
          {"fail_count", 0},
          {"findings", Json::array()},
          {"error", contrast->error.value_or("subprocess status=" + contrast->status)}};
}

// The name the user knows the file by: given with the upload, else the stored one.
std::string user_file_name(const CheckStore &store, const std::string &check_id,
                           const std::optional<std::string> &original_filename) {
  if (original_filename && !original_filename->empty()) {
    return *original_filename;
  }
  if (auto stored = store._load_cached_raw(check_id); stored && stored->is_object() &&
                                                      stored->contains("pdf_name") &&
                                                      (*stored)["pdf_name"].is_string()) {
    return (*stored)["pdf_name"].get<std::string>();
  }
  return check_id + ".pdf";
}

Json run_analysis(CheckStore &store, const std::string &check_id,
                  const std::optional<std::string> &original_filename,
                  const std::optional<std::string> &profile_override) {
  ProgressStore &progress = store.progress();
  // Stopped while it waited for its turn: it does not start.
  if (process_tag_stopped(analysis_process_tag(check_id))) {
    throw ServiceError(409, ANALYSIS_CANCELLED_TEXT);
  }
  progress.start(check_id);
  const fs::path pdf_path = store._pdf_path(check_id);
  std::error_code ec;
  if (!fs::is_regular_file(pdf_path, ec)) {
    progress.fail(check_id, "check not found");
    throw ServiceError(404, "check not found");
  }

  // The render probe runs in a worker: a hostile file may crash the renderer. Three small
  // pictures need a second; a file that takes a minute decodes absurd data, and the probe
  // gives up so that the other steps can run.
  progress.step(check_id, "render_probe", "Seitenprobe");
  const SubprocessResult probe =
      call_in_subprocess("render_probe", "probe_pdf_health", Json::array({pdf_path.string()}),
                         RENDER_PROBE_TIMEOUT_SECONDS);
  RenderProbe health = render_probe_from_worker(probe.to_json());
  Json jobs = Json::array({job_timing("render_probe.probe_pdf_health", probe)});

  // The validator branch and the diagnostic checks run in their own workers, one core each.
  progress.update(check_id, "verapdf");
  progress.step(check_id, "checks", "Prüf-Engine und Strukturprüfungen");
  const fs::path xml_path = store._verapdf_xml_path(check_id);
  const bool contrast = json_truthy(load_settings()["wcag_check_enabled"]);
  // The branches' workers belong to this run, like its own (a cancel kills them too).
  const std::string tag = current_process_tag();
  auto validator_branch = std::async(std::launch::async, [&] {
    const ProcessTagScope scope(tag);
    return run_validator_branch(pdf_path, xml_path, contrast);
  });
  auto diagnostic_branch = std::async(std::launch::async, [&] {
    const ProcessTagScope scope(tag);
    return run_diagnostic_checks_isolated(pdf_path);
  });
  const ValidatorBranch validator = validator_branch.get();
  progress.update(check_id, "structure_tree");
  DiagnosticRun diagnostic = diagnostic_branch.get();

  progress.step(check_id, "evaluation", "Auswertung");
  for (const Json &job : diagnostic.jobs) {
    jobs.push_back(job);
  }
  jobs.push_back(job_timing("mvp_diagnostic_report._safe_run_verapdf", validator.validation));
  jobs.push_back(
      job_timing("mvp_diagnostic_report.build_view_lookup_cache", validator.view_lookup));
  if (validator.contrast) {
    jobs.push_back(job_timing("contrast_check.check_pdf_contrast", *validator.contrast));
  }
  Json mvp_report = diagnostic_report_of(diagnostic, pdf_path, health);
  Json &sections = mvp_report["sections"];
  sections["view_lookup_cache"] = view_lookup_section(validator.view_lookup);
  if (auto vera = validator_section(validator.validation, xml_path)) {
    sections["verapdf_external_validation"] = std::move(*vera);
  }
  if (const std::optional<SubprocessResult> pdfua2 = run_pdfua2(pdf_path, sections)) {
    jobs.push_back(job_timing("mvp_diagnostic_report._safe_run_pdfua2", *pdfua2));
    if (Json section = pdfua2_section(*pdfua2, sections); !section.is_null()) {
      sections["pdfua2_validation"] = std::move(section);
    }
  }

  const UserSettings settings = load_settings();
  const std::string profile = normalise_profile(
      profile_override ? profile_override
                       : std::optional(settings["active_profile"].get<std::string>()));

  // Checks of later stages, in their unavailable or empty form.
  progress.update(check_id, "tag_nesting");
  add_run_sections(sections, diagnostic.run_sections);
  progress.update(check_id, "stufe1_auto_checks");    // artifacts
  progress.update(check_id, "stufe1_auto_checks", 2); // formula candidates
  progress.update(check_id, "stufe1_auto_checks", 4); // alternative texts
  progress.update(check_id, "extras");
  Json wcag = contrast_record(validator.contrast);
  sections["outlines_summary"] = std::move(diagnostic.run_sections["outlines_summary"]);
  progress.update(check_id, "url_check");

  // The levels are not guarded: an error there ends the run.
  progress.update(check_id, "aggregating");
  const Json levels = build_accessibility_levels(mvp_report, Json(), profile, true).to_dict();
  const std::string pdf_name = user_file_name(store, check_id, original_filename);

  progress.update(check_id, "persisting");
  Json report = Json::object();
  report["check_id"] = check_id;
  report["pdf_name"] = pdf_name;
  report["page_count"] = health.page_count;
  if (health.page_count == 0) { // the probe gave up: the object reader's count
    const Json &pages =
        json_member(json_member(json_member(mvp_report, "sections"), "file_summary"), "page_count");
    if (pages.is_number_integer()) {
      report["page_count"] = pages;
    }
  }
  report["stored_at"] = local_iso_now_no_zone();
  report["active_profile"] = profile;
  report["mvp_report"] = std::move(mvp_report);
  report["levels"] = levels;
  report["wcag"] = std::move(wcag);
  report["extra_recommendations"] = disabled_extra_recommendations();
  report["pdf_health"] = std::move(health.pdf_health);
  report["diagnostics"] = {{"worker_jobs", std::move(jobs)}};
  store._write_report_atomic(check_id, report);
  deferred_work_report_written(check_id);
  progress.finish(check_id);
  return report;
}

} // namespace

Json disabled_extra_recommendations() {
  Json extras = Json::object();
  extras["duplicate_mcid"] = disabled_entry("Doppelte MCID (Marked-Content-ID)", "marktstandard",
                                            "hint", {"ISO 32000-2 §14.6 (Marked Content)"});
  extras["content_stream_syntax"] =
      disabled_entry("Content-Stream-Syntax (BMC/BDC↔EMC, BT↔ET, q↔Q)", "wortlaut", "error",
                     {"ISO 32000-2 §14.6 (Marked Content)", "ISO 32000-2 §9.4 (Text-Objekte)",
                      "ISO 32000-2 §8.4.2 (Grafik-Zustand)"});
  extras["form_color_without_cs"] =
      disabled_entry("Form-XObject setzt Farbe ohne Farbraum", "funktion", "hint",
                     {"ISO 32000-2 §8.6.8 (Farbraum-Operatoren)",
                      "ISO 32000-2 §11.6.6 (Form-XObject, geerbter Zustand)"});
  extras["mcid_reference_without_content"] =
      disabled_entry("Strukturverweis ohne Inhalt (MCID nicht im Content-Stream)", "marktstandard",
                     "error", {"ISO 32000-2 §14.7 (Logische Struktur, Marked-Content-Zuordnung)"});
  return extras;
}

RenderProbe render_probe_from_worker(const Json &worker) {
  RenderProbe probe;
  const bool ok = worker.value("status", "") == "ok" && worker.contains("result") &&
                  worker["result"].is_object();
  if (worker.value("status", "") == "timeout") {
    // Not a damaged file as such: its pages take too long to draw. The other readers go on.
    Json health = Json::object();
    health["loadable"] = true;
    health["pages_rendered"] = Json::array();
    health["pages_failed"] = Json::array();
    health["reason"] = "Seitenprobe nach " + std::to_string(int(RENDER_PROBE_TIMEOUT_SECONDS)) +
                       " s abgebrochen: Die Seiten lassen sich nur sehr langsam darstellen "
                       "(etwa wegen übergroßer Bilddaten). Seitenvorschauen fehlen; die übrigen "
                       "Prüfungen liefen weiter.";
    health["render_probe_status"] = "timeout";
    probe.pdf_health = std::move(health);
    return probe;
  }
  if (!ok) {
    // The renderer crashed or hung on this file: it cannot be opened by the renderer.
    const std::string error = worker.contains("error") && worker["error"].is_string()
                                  ? worker["error"].get<std::string>()
                                  : "Worker ohne Ergebnis";
    Json health = Json::object();
    health["loadable"] = false;
    health["pages_rendered"] = Json::array();
    health["pages_failed"] = Json::array();
    health["reason"] = "PDF konnte nicht geöffnet werden: " + error;
    probe.pdf_health = std::move(health);
    return probe;
  }
  Json health = worker["result"];
  if (health.contains("page_count") && health["page_count"].is_number_integer()) {
    probe.page_count = health["page_count"].get<int>();
  }
  health.erase("page_count");
  probe.pdf_health = std::move(health);
  return probe;
}

Json _analyze_pdf(CheckStore &store, const std::string &check_id,
                  const std::optional<std::string> &original_filename,
                  const std::optional<std::string> &profile_override) {
  Json report = store._limit_concurrent_analyses([&] {
    const AnalysisRunning running; // background workers wait meanwhile
    return run_analysis(store, check_id, original_filename, profile_override);
  });
  // The follow-up work in the background: the extra checks with the settings as they are now,
  // and the full tree text when the analysis had to cut it short.
  start_deferred_extras(store, check_id);
  start_structure_text_fill_bg(store, check_id, &report);
  return report;
}

} // namespace zelvora::services
