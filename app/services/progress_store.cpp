#include "progress_store.hpp"

#include "util/numbers.hpp"
#include "util/time.hpp"

#include <algorithm>

namespace zelvora::services {

const std::vector<AnalysisPhase> &analysis_phases() {
  static const std::vector<AnalysisPhase> phases = {
      {"loading", 0, "PDF wird geladen", 0},
      {"verapdf", 15, "Externe Prüf-Engine läuft", 30},
      {"structure_tree", 35, "Strukturbaum wird ausgewertet", 5},
      {"tag_nesting", 50, "Tag-Schachtelung wird validiert", 5},
      {"stufe1_auto_checks", 58, "Stufe-1-Automatik-Prüfungen laufen", 5},
      {"extras", 65, "Zusätzliche Prüfungen laufen", 5},
      {"url_check", 80, "Link-Struktur wird geprüft", 30},
      {"aggregating", 92, "Befunde werden aggregiert", 5},
      {"persisting", 97, "Bericht wird gespeichert", 5},
      {"done", 100, "Fertig", 0},
      {"error", 100, "Fehler – siehe Banner", 0},
  };
  return phases;
}

const AnalysisPhase &analysis_phase(std::string_view name) {
  const auto &phases = analysis_phases();
  const auto it = std::find_if(phases.begin(), phases.end(),
                               [&](const AnalysisPhase &p) { return p.name == name; });
  return it == phases.end() ? phases.front() : *it;
}

ProgressStore::ProgressStore()
    : ProgressStore([] { return std::chrono::steady_clock::now(); },
                    [] { return std::chrono::system_clock::now(); }) {}

ProgressStore::ProgressStore(SteadyClock steady, WallClock wall)
    : steady_(std::move(steady)), wall_(std::move(wall)) {}

void ProgressStore::start(const std::string &check_id) {
  const AnalysisPhase &loading = analysis_phase("loading");
  Record record;
  record.phase = std::string(loading.name);
  record.phase_label_de = std::string(loading.label_de);
  record.started_at = local_iso_timestamp(wall_());
  record.updated_at = record.started_at;
  record.started_mono = steady_();
  std::lock_guard lock(mutex_);
  records_[check_id] = std::move(record);
}

void ProgressStore::update(const std::string &check_id, std::string_view phase_name, int extra_pct,
                           const std::optional<std::string> &error) {
  const AnalysisPhase &phase = analysis_phase(phase_name);
  const int percent = std::min(100, phase.percent + std::max(0, extra_pct));
  std::lock_guard lock(mutex_);
  Record &record = records_[check_id];
  if (record.cancelled) {
    return; // what a stopped run still reports is not its state
  }
  record.phase = std::string(phase.name);
  record.phase_label_de = std::string(phase.label_de);
  record.percent = percent;
  record.updated_at = local_iso_timestamp(wall_());
  if (error) {
    record.error = *error;
  }

  // Re-extrapolate the estimate from the progress made so far.
  record.baseline_remaining.reset();
  if (record.started_mono) {
    const auto now = steady_();
    const double elapsed =
        std::max(0.0, std::chrono::duration<double>(now - *record.started_mono).count());
    if (percent >= 100) {
      record.baseline_remaining = 0.0;
      record.baseline_at = now;
      record.total_estimated_seconds = round_half_even_ll(elapsed);
    } else if (percent >= ETA_MIN_PERCENT) {
      const double total = std::max(elapsed * 100.0 / percent, phase.min_total_seconds);
      record.baseline_remaining = std::max(0.0, total - elapsed);
      record.baseline_at = now;
      record.total_estimated_seconds = round_half_even_ll(total);
    } else {
      record.total_estimated_seconds.reset();
    }
  }
  refresh(record);
}

void ProgressStore::step(const std::string &check_id, std::string_view step_id,
                         std::string_view label_de) {
  std::lock_guard lock(mutex_);
  Record &record = records_[check_id];
  if (record.cancelled) {
    return;
  }
  record.step_id = std::string(step_id);
  record.step_label_de = std::string(label_de);
  record.step_started = steady_();
  refresh(record);
}

void ProgressStore::finish(const std::string &check_id) { update(check_id, "done"); }

void ProgressStore::fail(const std::string &check_id, const std::string &message) {
  update(check_id, "error", 0, message);
}

void ProgressStore::cancel(const std::string &check_id, const std::string &message) {
  update(check_id, "error", 0, message);
  std::lock_guard lock(mutex_);
  Record &record = records_[check_id];
  record.cancelled = true;
  record.step_id.clear();
  record.step_label_de.clear();
  record.step_started.reset();
}

std::optional<Json> ProgressStore::get(const std::string &check_id) const {
  std::lock_guard lock(mutex_);
  const auto it = records_.find(check_id);
  if (it == records_.end()) {
    return std::nullopt;
  }
  Record copy = it->second;
  refresh(copy);
  return to_json(copy);
}

void ProgressStore::clear(const std::string &check_id) {
  std::lock_guard lock(mutex_);
  records_.erase(check_id);
}

void ProgressStore::refresh(Record &record) const {
  const auto now = steady_();
  if (record.phase == "done" || record.phase == "error") {
    record.step_id.clear();
    record.step_label_de.clear();
    record.step_started.reset();
  }
  record.step_elapsed_seconds =
      record.step_started
          ? round_half_even_ll(
                std::max(0.0, std::chrono::duration<double>(now - *record.step_started).count()))
          : 0;
  if (record.started_mono) {
    record.elapsed_seconds = round_half_even_ll(
        std::max(0.0, std::chrono::duration<double>(now - *record.started_mono).count()));
  }
  if (!record.baseline_remaining) {
    record.eta_seconds.reset();
    record.show_eta = false;
    return;
  }
  const double since = std::chrono::duration<double>(now - record.baseline_at).count();
  const double countdown = std::max(0.0, *record.baseline_remaining - since);
  record.eta_seconds = round_half_even_ll(countdown);
  record.show_eta = countdown >= ETA_MIN_SHOWN_SECONDS;
}

Json ProgressStore::to_json(const Record &record) {
  Json out = Json::object();
  out["phase"] = record.phase;
  out["phase_label_de"] = record.phase_label_de;
  out["percent"] = record.percent;
  out["started_at"] = record.started_at;
  out["updated_at"] = record.updated_at;
  out["elapsed_seconds"] = record.elapsed_seconds;
  out["eta_seconds"] = json_or_null(record.eta_seconds);
  out["total_estimated_seconds"] = json_or_null(record.total_estimated_seconds);
  out["show_eta"] = record.show_eta;
  out["error"] = json_or_null(record.error);
  // The running step, null when none runs: which worker job the analysis waits for, and since
  // when (the interface says so when it takes long).
  out["step"] = record.step_id.empty() ? Json(nullptr)
                                       : Json{{"id", record.step_id},
                                              {"label_de", record.step_label_de},
                                              {"elapsed_seconds", record.step_elapsed_seconds}};
  if (record.cancelled) {
    out["cancelled"] = true;
  }
  return out;
}

ProgressStore &progress_store() {
  static ProgressStore store;
  return store;
}

} // namespace zelvora::services
