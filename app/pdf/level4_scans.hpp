#pragma once
// Two document scans that decide whether certain machine findings count as strict-only: fonts
// that are missing only from the form's default resources, and descriptions missing only on
// link, widget and popup annotations. Made in the analysis worker and stored with the report,
// so that the service never opens a PDF to judge a level.

#include <optional>
#include <string>

namespace zelvora::pdf {

struct Level4ScanFacts {
  bool available = false; // false when the file cannot be opened
  bool only_form_default_fonts_not_embedded = false;
  bool only_annotations_without_description = false;
};

// Never throws.
Level4ScanFacts scan_level4_facts(const std::string &pdf_path);

// The outline (bookmarks) of a document.
struct OutlineFacts {
  bool available = false;           // false: the file or its outline could not be read
  std::optional<bool> has_outlines; // none when not available
  std::optional<int> max_depth;
  std::string error; // why not available
};

// Cyclic outlines end. Never throws.
OutlineFacts scan_outlines(const std::string &pdf_path);

} // namespace zelvora::pdf
