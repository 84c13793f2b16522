#pragma once
// Text elements (P, H1, Span, TD, …) that carry an alternative text (/Alt) or a replacement
// text (/ActualText): review candidates, since an extra alternative text hides the visible
// text from screen readers.

#include "util/json.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

struct TextAltFinding {
  std::string role;
  std::optional<int> page;
  std::string kind; // "alt" or "actual_text"
  std::string text_preview;
  std::string visible_text;
};

// Throws when the structure tree holds an element that is its own ancestor.
std::vector<TextAltFinding> check_text_elements_with_alt(const std::string &pdf_path);

// The section `s1_text_extra_text` (unavailable, count 0, when the check failed).
Json text_alt_section(const std::string &pdf_path);

} // namespace zelvora::services
