#pragma once
// Document-level metadata read as presence facts (information dictionary, catalog entries,
// XMP with the PDF/UA identifier), and the preview chain of two metadata candidates that
// models a possible rule without producing findings. Runs in a worker.

#include "util/json.hpp"

#include <string>

namespace zelvora::services {

inline constexpr size_t MAX_XMP_BYTES_DEFAULT = 1048576;
// Beyond the soft limit parsing is still tried (with a warning); beyond this hard limit the
// stream is not decoded at all.
inline constexpr size_t XMP_HARD_LIMIT_BYTES = 32u << 20;

Json build_document_metadata_diagnostics(const std::string &pdf_path,
                                         size_t max_xmp_bytes = MAX_XMP_BYTES_DEFAULT);
Json build_metadata_candidate_observations(const Json &diagnostics);
Json build_metadata_rule_candidate_results(const Json &observations);
Json build_metadata_disabled_rule_preview(const Json &rule_candidates);

// The three report sections built from the diagnostics result (Json() when none).
Json compact_metadata_section(const Json &diagnostics);
Json compact_candidate_observations_section(const Json &diagnostics);
Json compact_disabled_rule_preview_section(const Json &diagnostics);

} // namespace zelvora::services
