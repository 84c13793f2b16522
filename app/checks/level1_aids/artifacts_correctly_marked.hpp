#pragma once
// Level-1 aid for the review step "artifacts are marked correctly": pages where text is marked
// as an artifact in the body (a screen reader skips it; is it real content?), and repeated
// header or footer text that is not an artifact (a screen reader reads it on every page).
// Hints for the reviewer, never a verdict.

#include "formula_tag_heuristic.hpp"
#include "util/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::services {

struct ArtifactFinding {
  std::string kind; // "content_as_artifact" or "running_content_not_artifact"
  std::optional<int> page;
  std::string text_excerpt;
  std::string reason_de;
  Json detail = Json::object();
};

// Artifact findings (one per page with artifact regions in the body, from the PDF) followed
// by running-content findings (from the report's `bmuv_repeated_running_content` section).
// The element records are not consulted: both halves read the PDF or the report. A PDF that
// cannot be read, or an empty path, gives no artifact findings; a report without the section
// gives no running-content findings.
std::vector<ArtifactFinding>
find_artifact_correctness_findings(const std::vector<ElementRecord> &elements,
                                   const Json &mvp_report, const std::string &pdf_path);

// The finding map of the section `s1_artifacts_correctness`.
Json finding_to_dict(const ArtifactFinding &finding);

// Page text shortened for an artifact finding: white space collapsed; up to 80 characters
// whole, longer texts as head " … " tail (48 characters cut back to a word end, 24 characters
// cut forward to a word start).
std::string shorten_artifact_excerpt(std::string_view text);

// The section `s1_artifacts_correctness`: `available`, `finding_count`, `findings`
// (unavailable with no findings when the aid failed).
Json s1_artifacts_correctness_section(const std::vector<ElementRecord> &elements,
                                      const Json &mvp_report, const std::string &pdf_path);

} // namespace zelvora::services
