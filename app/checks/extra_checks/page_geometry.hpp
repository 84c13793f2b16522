#pragma once
// The page box the content checks measure against: the crop box, else the media box (usable
// only with a width and height above 0), and the page's /Rotate.

#include "pdf/content.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

struct PageGeometry {
  std::optional<pdf::Box> box;
  int rotate = 0; // 0, 90, 180 or 270
};

// One entry per page, in page order; empty when the file cannot be opened.
std::vector<PageGeometry> page_geometries(const std::string &pdf_path);

// The readable part of a text: printable characters (with space and tab, and line breaks
// when asked), trimmed; readable with at least 3 characters of which at least 15 % are letters
// of any script. Nothing when not readable.
std::optional<std::string> readable_text(std::string_view text, bool keep_line_breaks = false);

} // namespace zelvora::services
