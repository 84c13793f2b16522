#pragma once
// In-memory export jobs: progress while a file is built, the file until it is fetched.

#include "util/json.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::services {

struct ExportPhase {
  std::string_view name;
  int percent;
  std::string_view label_de;
};

const std::vector<ExportPhase> &export_phases();

// Finished or failed jobs are swept this long after they ended.
inline constexpr double EXPORT_RETENTION_SECONDS = 300.0;

struct ExportPayload {
  std::string filename;
  std::string media_type;
  std::string bytes;
};

class ExportProgressStore {
public:
  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

  ExportProgressStore();
  explicit ExportProgressStore(SteadyClock steady);

  std::string start(const std::string &check_id, const std::string &format);
  void update(const std::string &export_id, std::string_view phase);
  void finish(const std::string &export_id, const std::string &filename,
              const std::string &media_type, std::string payload);
  void fail(const std::string &export_id, const std::string &message);
  std::optional<Json> get(const std::string &export_id);
  std::optional<ExportPayload> get_payload(const std::string &export_id) const;
  void clear(const std::string &export_id);

private:
  struct Job {
    Json record; // public fields in their order
    std::string payload;
    std::optional<std::chrono::steady_clock::time_point> ended_at;
  };

  void sweep_locked();
  void set_phase_locked(Job &job, const ExportPhase &phase);

  SteadyClock steady_;
  mutable std::mutex mutex_;
  std::map<std::string, Job> jobs_;
};

ExportProgressStore &export_progress_store();

} // namespace zelvora::services
