#pragma once
// Figures without a bounding box: a Figure element (nested ones too) whose /BBox is neither on
// the element, nor a layout attribute of its /A, nor an attribute of one of its /C classes.

#include "util/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

struct FigureBBoxFinding {
  std::optional<int> page;
  std::optional<std::string> alt_text;
};

// Throws when the structure tree holds an element that is its own ancestor.
std::vector<FigureBBoxFinding> check_figure_bounding_box(const std::string &pdf_path);

// The section `figure_bbox_findings` (unavailable with `error` when the check failed).
Json figure_bbox_section(const std::string &pdf_path);

} // namespace zelvora::services
