#pragma once
// In-memory progress of analysis runs, one record per check id, polled by the interface.

#include "util/json.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora::services {

struct AnalysisPhase {
  std::string_view name;
  int percent;
  std::string_view label_de;
  double min_total_seconds; // lower bound of the estimated total duration
};

// Phases in the order a run passes them.
const std::vector<AnalysisPhase> &analysis_phases();
// The phase of that name, else `loading`.
const AnalysisPhase &analysis_phase(std::string_view name);

// Estimates are made from this percentage on, and shown while at least this much remains.
inline constexpr int ETA_MIN_PERCENT = 15;
inline constexpr double ETA_MIN_SHOWN_SECONDS = 10.0;

class ProgressStore {
public:
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  ProgressStore();
  ProgressStore(SteadyClock steady, WallClock wall);

  void start(const std::string &check_id);
  void update(const std::string &check_id, std::string_view phase, int extra_pct = 0,
              const std::optional<std::string> &error = std::nullopt);
  // The step of the analysis that runs now (a worker job, e.g. "render_probe" with the label
  // "Seitenprobe"); the record shows it with its running time until the next step or the end.
  void step(const std::string &check_id, std::string_view step_id, std::string_view label_de);
  void finish(const std::string &check_id);
  void fail(const std::string &check_id, const std::string &message);
  // The user stopped the run: phase "error" with `message` and `cancelled` true. The run's
  // later updates are ignored until the next start.
  void cancel(const std::string &check_id, const std::string &message);
  // Public fields with elapsed time and countdown refreshed; nothing for an unknown id.
  std::optional<Json> get(const std::string &check_id) const;
  void clear(const std::string &check_id);

private:
  struct Record {
    std::string phase;
    std::string phase_label_de;
    int percent = 0;
    std::string started_at;
    std::string updated_at;
    long long elapsed_seconds = 0;
    std::optional<long long> eta_seconds;
    std::optional<long long> total_estimated_seconds;
    bool show_eta = false;
    std::optional<std::string> error;
    std::string step_id;
    std::string step_label_de;
    long long step_elapsed_seconds = 0;
    bool cancelled = false;
    // internal
    std::optional<std::chrono::steady_clock::time_point> step_started;
    std::optional<std::chrono::steady_clock::time_point> started_mono;
    std::optional<double> baseline_remaining;
    std::chrono::steady_clock::time_point baseline_at{};
  };

  void refresh(Record &record) const;
  static Json to_json(const Record &record);

  SteadyClock steady_;
  WallClock wall_;
  mutable std::mutex mutex_;
  std::map<std::string, Record> records_;
};

// The process-wide analysis progress store.
ProgressStore &progress_store();

} // namespace zelvora::services
