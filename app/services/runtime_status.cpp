#include "runtime_status.hpp"

#include "services/verapdf_runner.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "validator/engine.hpp"

#include <chrono>
#include <mutex>

namespace zelvora::services {

namespace {

std::string first_line(std::string_view text) {
  const std::string_view stripped = trim_ascii(text);
  const size_t end = stripped.find_first_of("\r\n");
  return sanitize_utf8(trim_ascii(stripped.substr(0, end)));
}

void probe_verapdf_version(RuntimeStatus &status) {
  ProcessSpec spec;
  spec.argv = {*status.verapdf_path, "--version"};
  spec.timeout =
      std::chrono::milliseconds(static_cast<long long>(VERAPDF_VERSION_TIMEOUT_SECONDS * 1000));
  const ProcessOutcome run = run_process(spec);
  if (!run.started) {
    status.verapdf_version = "Fehler: " + run.start_error;
    return;
  }
  if (run.timed_out) {
    status.verapdf_version = "Fehler: keine Antwort nach 8 Sekunden";
    return;
  }
  const std::string out = trim_ascii(run.out).empty() ? run.err : run.out;
  const std::string line = first_line(out);
  const int code = run.exited ? run.exit_code : -run.term_signal;
  if (code == 0 && !line.empty()) {
    status.verapdf_available = true;
    status.verapdf_version = first_n_chars(line, 80);
    return;
  }
  status.verapdf_version = "exit=" + std::to_string(code) +
                           (line.empty() ? std::string() : ": " + first_n_chars(line, 60));
}

std::mutex g_cache_mutex;
std::optional<RuntimeStatus> g_cached;
std::chrono::steady_clock::time_point g_cached_at;

} // namespace

RuntimeStatus probe_runtime_status() {
  RuntimeStatus status;
  try {
    status.java_available = _java_available();
    if (const auto java = find_on_path("java")) {
      status.java_path = java->string();
    }
    // The program the analysis would run, not merely one found on the search path.
    const std::string binary = get_default_verapdf_binary();
    if (is_verapdf_available(binary)) {
      status.verapdf_path = binary;
    }
    if (status.verapdf_path && status.java_available) {
      probe_verapdf_version(status);
    }
  } catch (const std::exception &e) {
    status.verapdf_available = false;
    status.verapdf_version = std::string("Fehler: ") + e.what();
  }
  if (status.verapdf_available) {
    status.validator_engine = "verapdf";
    status.validator_version = status.verapdf_version;
  } else {
    status.validator_engine = validator::ENGINE_NAME;
    status.validator_version = validator::engine_version();
  }
  return status;
}

RuntimeStatus _resolve_verapdf_status() {
  {
    std::lock_guard lock(g_cache_mutex);
    const auto age = std::chrono::steady_clock::now() - g_cached_at;
    if (g_cached && age < std::chrono::duration<double>(RUNTIME_STATUS_TTL_SECONDS)) {
      return *g_cached;
    }
  }
  RuntimeStatus fresh = probe_runtime_status(); // outside the lock: it takes seconds
  std::lock_guard lock(g_cache_mutex);
  g_cached = fresh;
  g_cached_at = std::chrono::steady_clock::now();
  return fresh;
}

void _reset_status_cache() {
  std::lock_guard lock(g_cache_mutex);
  g_cached.reset();
}

} // namespace zelvora::services
