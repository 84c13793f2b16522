#pragma once
// Text marked as an artifact that lies in the body of the page (outside the header and footer
// zones): what a reader of the tagged document never hears although it is not page furniture.
// Found on the core's content pass; hits on consecutive lines form one region.

#include "util/json.hpp"

#include <map>
#include <optional>
#include <set>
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

// The artifact text of each page (text shown inside /Artifact marked content, also when the
// artifact continues into a form), joined by spaces with white space collapsed; pages without
// artifact text are absent. Only the pages asked for, or every page.
std::map<int, std::string> artifact_text_by_page(const std::string &pdf_path,
                                                 const std::optional<std::set<int>> &pages = {});

// The untagged text regions of each page: text shown outside any marked content, one region
// per run that no marked-content text interrupts (parts joined by spaces, white space
// collapsed). Pages without untagged text are absent. Only the pages asked for, or every page.
std::map<int, std::vector<std::string>>
untagged_text_regions_by_page(const std::string &pdf_path,
                              const std::optional<std::set<int>> &pages = {});

} // namespace zelvora::services
