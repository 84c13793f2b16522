#pragma once
// Text marked as an artifact that lies in the body of the page (outside the header and footer
// zones): what a reader of the tagged document never hears although it is not page furniture.
// Found on the core's content pass; hits on consecutive lines form one region.

#include "util/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr double ARTIFACT_TOP_MARGIN = 0.1;    // of the page axis
inline constexpr double ARTIFACT_BOTTOM_MARGIN = 0.1; // of the page axis
inline constexpr double ARTIFACT_REGION_GAP = 0.05;   // moving down further starts a region
inline constexpr double ARTIFACT_REGION_RISE = 0.005; // moving up further starts a region

struct ArtifactInBodyFinding {
  int page = 0;
  std::string text_preview;
  std::optional<std::string> subtype; // of the enclosing artifact
  std::optional<double> y_frac;       // 0 bottom, 1 top (the x axis on pages turned by 90/270)
  Json notes = Json::object();        // raw hits: fid, region; grouped: region, part_count
  Json to_json() const;
};

// One finding per region (grouped) or per text operator (not grouped).
std::vector<ArtifactInBodyFinding>
check_artifact_in_body(const std::string &pdf_path, double top_margin = ARTIFACT_TOP_MARGIN,
                       double bottom_margin = ARTIFACT_BOTTOM_MARGIN, bool group_regions = true);

} // namespace zelvora::services
