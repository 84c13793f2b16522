#pragma once
// The analysis run: one stored PDF -> its cached check report.

#include "services/check_store.hpp"
#include "util/json.hpp"

#include <optional>
#include <string>

namespace zelvora::services {

// The render probe's limit: three pictures at a fifth of their size take a second.
inline constexpr double RENDER_PROBE_TIMEOUT_SECONDS = 60.0;

// Runs the analysis of a stored check under the store's concurrency bound and writes the
// cached report atomically; returns the report. ServiceError 404 "check not found" when the
// PDF is missing (the progress record is failed with the same text).
Json _analyze_pdf(CheckStore &store, const std::string &check_id,
                  const std::optional<std::string> &original_filename = std::nullopt,
                  const std::optional<std::string> &profile_override = std::nullopt);

// The four entries `extra_recommendations` holds in a fresh report, all disabled.
Json disabled_extra_recommendations();

// The render probe's record split into `page_count` and `pdf_health`, from a worker result.
struct RenderProbe {
  int page_count = 0;
  Json pdf_health;
};
RenderProbe render_probe_from_worker(const Json &worker_result_json);

} // namespace zelvora::services
