#pragma once
// Can veraPDF and a Java runtime be used on this machine? Probed at most once a minute.

#include "util/json.hpp"

#include <optional>
#include <string>

namespace zelvora::services {

struct RuntimeStatus {
  bool verapdf_available = false;
  std::optional<std::string> verapdf_version;
  std::optional<std::string> verapdf_path;
  bool java_available = false;
  std::optional<std::string> java_path;
  // The engine an analysis would validate with: "verapdf" when veraPDF answers, else the
  // built-in engine ("builtin"); nothing when neither can run.
  std::optional<std::string> validator_engine;
  std::optional<std::string> validator_version;
};

inline constexpr double RUNTIME_STATUS_TTL_SECONDS = 60.0;

// Probes now (starts a JVM: seconds). Never throws.
RuntimeStatus probe_runtime_status();

// The cached probe result, refreshed when older than 60 seconds.
RuntimeStatus _resolve_verapdf_status();
void _reset_status_cache();

} // namespace zelvora::services
