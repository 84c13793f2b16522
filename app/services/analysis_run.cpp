#include "analysis_run.hpp"

#include "services/service_error.hpp"
#include "services/subprocess_worker.hpp"
#include "util/time.hpp"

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

Json run_analysis(CheckStore &store, const std::string &check_id,
                  const std::optional<std::string> &original_filename,
                  const std::optional<std::string> &profile_override) {
  ProgressStore &progress = store.progress();
  progress.start(check_id);
  const fs::path pdf_path = store._pdf_path(check_id);
  std::error_code ec;
  if (!fs::is_regular_file(pdf_path, ec)) {
    progress.fail(check_id, "check not found");
    throw ServiceError(404, "check not found");
  }

  // Render probe, in a worker: a hostile file may crash the renderer.
  const SubprocessResult probe = call_in_subprocess(
      "render_probe", "probe_pdf_health", Json::array({pdf_path.string()}), HEAVY_CHECK_TIMEOUT);
  RenderProbe health = render_probe_from_worker(probe.to_json());

  const std::string profile = normalise_profile(profile_override);

  progress.update(check_id, "aggregating");
  std::string pdf_name;
  if (original_filename && !original_filename->empty()) {
    pdf_name = *original_filename;
  } else if (auto stored = store._load_cached_raw(check_id); stored && stored->is_object() &&
                                                             stored->contains("pdf_name") &&
                                                             (*stored)["pdf_name"].is_string()) {
    pdf_name = (*stored)["pdf_name"].get<std::string>();
  } else {
    pdf_name = check_id + ".pdf";
  }

  progress.update(check_id, "persisting");
  Json mvp_report = Json::object();
  mvp_report["pdf_path"] = pdf_path.string();
  mvp_report["sections"] = Json::object();

  Json report = Json::object();
  report["check_id"] = check_id;
  report["pdf_name"] = pdf_name;
  report["page_count"] = health.page_count;
  report["stored_at"] = local_iso_now_no_zone();
  report["active_profile"] = profile;
  report["mvp_report"] = std::move(mvp_report);
  report["levels"] = Json::object();
  report["wcag"] = nullptr;
  report["extra_recommendations"] = disabled_extra_recommendations();
  report["pdf_health"] = std::move(health.pdf_health);
  store._write_report_atomic(check_id, report);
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
  return store._limit_concurrent_analyses(
      [&] { return run_analysis(store, check_id, original_filename, profile_override); });
}

} // namespace zelvora::services
