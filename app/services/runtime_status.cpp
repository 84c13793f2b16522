/*
 * Answers whether veraPDF and a Java runtime can be used, and keeps one process-wide copy of that
 * answer behind a mutex. probe_runtime_status asks the veraPDF runner and picks the engine an
 * analysis would use. _resolve_verapdf_status hands out the cached copy while it is younger than
 * RUNTIME_STATUS_TTL_SECONDS and probes again otherwise. _reset_status_cache drops the copy, so
 * the next call probes.
 */
#include "runtime_status.hpp"

#include "verapdf/verapdf_runner.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "validator/engine.hpp"

#include <chrono>
#include <mutex>

namespace zelvora::services {

namespace {

std::mutex g_cache_mutex;
std::optional<RuntimeStatus> g_cached;
std::chrono::steady_clock::time_point g_cached_at;

} // namespace

RuntimeStatus probe_runtime_status() {
  RuntimeStatus status;
  try {
    const VeraPdfProbe probe = probe_verapdf();
    status.java_available = probe.java_available;
    status.java_path = probe.java_path;
    status.verapdf_path = probe.path;
    status.verapdf_available = probe.usable;
    status.verapdf_version = probe.version;
  } catch (const std::exception &e) {
    // A throwing probe still yields a status: the error text goes into the version field, and the
    // built-in engine is chosen below.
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
    // A cache that was never filled has no value, so the default time point of g_cached_at is
    // never trusted on its own.
    if (g_cached && age < std::chrono::duration<double>(RUNTIME_STATUS_TTL_SECONDS)) {
      return *g_cached;
    }
  }
  // Two callers that both find the copy stale may both probe; the result stored last wins.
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
