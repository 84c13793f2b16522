#pragma once
// The document title as the only H1 on page 1, and a table of contents whose entries link to
// their targets (BMUV handbook).

#include "util/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora::services {

// Files whose link-annotation count is kept.
inline constexpr size_t TOC_LINK_COUNT_FILES = 32;

// {h1_total, first_h1_page, first_h1_text} when the first H1 is on page 1 and the document has
// more H1 (the title is then likely one of several top-level headings); otherwise null.
Json detect_title_as_h1(const Json &mvp_report);

// {toc_present, toci_without_link}: whether a table of contents was found (a TOC element with
// entries, or a heading "Inhalt" / "Contents" followed by at least three entry-like blocks),
// and its entries {page, text} without a Link element. When the PDF has at least half as many
// link annotations with a destination (/Dest or a GoTo action) as there are such entries, the
// entries count as linked through the annotations and the list is empty.
Json detect_toc_without_links(const Json &mvp_report);

// Link annotations with /Dest or a GoTo action over all pages of the file; nothing when it
// cannot be read.
std::optional<long long> count_goto_link_annotations(const std::string &pdf_path);

// The text tests of the table-of-contents check.
bool is_toc_heading_text(std::string_view text);
bool is_toc_entry_text(std::string_view text);

} // namespace zelvora::services
