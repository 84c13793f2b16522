/*
 * Keeps export job progress in memory, keyed by a random export id. start creates a queued record,
 * update moves it through the named phases of export_phases, and finish or fail end it, storing
 * the payload or the error together with the steady time it ended. Ended jobs older than
 * EXPORT_RETENTION_SECONDS are swept at each start and get. The steady clock is supplied by the
 * caller or defaults to std::chrono::steady_clock.
 */
#include "export_progress_store.hpp"

#include "util/random.hpp"
#include "util/time.hpp"

#include <algorithm>

namespace zelvora::services {

namespace {

const ExportPhase *find_phase(std::string_view name) {
  const auto &phases = export_phases();
  const auto it = std::find_if(phases.begin(), phases.end(),
                               [&](const ExportPhase &p) { return p.name == name; });
  return it == phases.end() ? nullptr : &*it;
}

} // namespace

const std::vector<ExportPhase> &export_phases() {
  // A job's percent jumps between these values; "error" shares 100 with "done" since both end the
  // job.
  static const std::vector<ExportPhase> phases = {
      {"queued", 0, "Export wartet auf Start"},
      {"loading", 10, "Bericht-Cache wird geladen"},
      {"building", 35, "Befunde werden zusammengestellt"},
      {"serialising", 75, "Datei wird erzeugt"},
      {"done", 100, "Fertig"},
      {"error", 100, "Fehler"},
  };
  return phases;
}

ExportProgressStore::ExportProgressStore()
    : ExportProgressStore([] { return std::chrono::steady_clock::now(); }) {}

ExportProgressStore::ExportProgressStore(SteadyClock steady) : steady_(std::move(steady)) {}

void ExportProgressStore::set_phase_locked(Job &job, const ExportPhase &phase) {
  job.record["phase"] = phase.name;
  job.record["phase_label_de"] = phase.label_de;
  job.record["percent"] = phase.percent;
  job.record["updated_at"] = local_iso_now();
}

std::string ExportProgressStore::start(const std::string &check_id, const std::string &format) {
  const std::string export_id = random_hex(16); // 8 random bytes
  const std::string now = local_iso_now();
  Job job;
  job.record = Json::object();
  job.record["export_id"] = export_id;
  job.record["check_id"] = check_id;
  job.record["format"] = format;
  job.record["phase"] = "queued";
  // Label and percent repeat the "queued" entry of export_phases and must be changed together with
  // it.
  job.record["phase_label_de"] = "Export wartet auf Start";
  job.record["percent"] = 0;
  job.record["started_at"] = now;
  job.record["updated_at"] = now;
  job.record["error"] = nullptr;
  std::lock_guard lock(mutex_);
  // Expired jobs are removed whenever a new export starts, so no timer is needed.
  sweep_locked();
  jobs_[export_id] = std::move(job);
  return export_id;
}

void ExportProgressStore::update(const std::string &export_id, std::string_view phase_name) {
  const ExportPhase *phase = find_phase(phase_name);
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(export_id);
  // An unknown phase name or export id is ignored, so an update after clear does nothing.
  if (!phase || it == jobs_.end()) {
    return;
  }
  set_phase_locked(it->second, *phase);
}

void ExportProgressStore::finish(const std::string &export_id, const std::string &filename,
                                 const std::string &media_type, std::string payload) {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(export_id);
  if (it == jobs_.end()) {
    return;
  }
  Job &job = it->second;
  // The dereference holds as long as the fixed table keeps a "done" entry.
  set_phase_locked(job, *find_phase("done"));
  job.record["filename"] = filename;
  job.record["media_type"] = media_type;
  job.payload = std::move(payload);
  // Only finish and fail set ended_at, so a job that never ends is never swept, however old.
  job.ended_at = steady_();
}

void ExportProgressStore::fail(const std::string &export_id, const std::string &message) {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(export_id);
  if (it == jobs_.end()) {
    return;
  }
  set_phase_locked(it->second, *find_phase("error"));
  it->second.record["error"] = message;
  it->second.ended_at = steady_();
}

std::optional<Json> ExportProgressStore::get(const std::string &export_id) {
  std::lock_guard lock(mutex_);
  // An id that existed can read as nothing here, because the sweep runs just before the lookup.
  sweep_locked();
  const auto it = jobs_.find(export_id);
  if (it == jobs_.end()) {
    return std::nullopt;
  }
  return it->second.record;
}

std::optional<ExportPayload> ExportProgressStore::get_payload(const std::string &export_id) const {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(export_id);
  // No sweep happens here, so an expired job that has not yet been swept still yields its payload;
  // a failed job yields nothing.
  if (it == jobs_.end() || it->second.record["phase"] != "done") {
    return std::nullopt;
  }
  const Json &record = it->second.record;
  return ExportPayload{record["filename"].get<std::string>(),
                       record["media_type"].get<std::string>(), it->second.payload};
}

void ExportProgressStore::clear(const std::string &export_id) {
  std::lock_guard lock(mutex_);
  jobs_.erase(export_id);
}

void ExportProgressStore::sweep_locked() {
  const auto now = steady_();
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    // Example: with a job ended at t = 100, the first sweep after 100 + EXPORT_RETENTION_SECONDS
    // removes it; at exactly that time it stays, since the comparison is strict.
    const bool expired =
        it->second.ended_at && std::chrono::duration<double>(now - *it->second.ended_at).count() >
                                   EXPORT_RETENTION_SECONDS;
    it = expired ? jobs_.erase(it) : std::next(it);
  }
}

ExportProgressStore &export_progress_store() {
  static ExportProgressStore store;
  return store;
}

} // namespace zelvora::services
