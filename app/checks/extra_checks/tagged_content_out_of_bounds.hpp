#pragma once
// Tagged text whose origin lies outside the page box (the crop box, else the media box), found
// on the core's content pass (positions in the page's default user space).

#include "page_geometry.hpp"
#include "util/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

inline constexpr double OUT_OF_BOUNDS_TOLERANCE = 0.01; // of the box's width or height

struct OutOfBoundsFinding {
  int page = 0;
  std::string text_preview; // at most 80 characters
  std::string side;         // "links", "rechts", "unten" or "oben"
  std::optional<double> x_frac, y_frac;
  Json to_json() const;
};

// "mcid": text in marked content with an MCID and in no artifact (the finding); "nonartifact":
// any text in marked content outside artifacts; "all": any text (the last two for diagnosis).
std::vector<OutOfBoundsFinding>
check_tagged_content_out_of_bounds(const std::string &pdf_path, const std::string &mode = "mcid");

} // namespace zelvora::services
