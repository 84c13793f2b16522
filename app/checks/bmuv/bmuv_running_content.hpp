#pragma once
// Running heads and feet that are tagged as content: the same short text on many pages (page
// numbers "Seite 3 von 12" included) should be an artifact, not read out on every page.

#include "util/json.hpp"

#include <string_view>

namespace zelvora::services {

// A text repeated on at least this many distinct pages is running content.
inline constexpr int MIN_PAGE_REPEAT = 5;

// Findings {group, sample_text, page_count, first_page, last_page, is_pagination,
// coverage_ratio}, by page count (largest first), then sample text. Texts inside headings,
// tables, tables of contents, links, forms, captions and references, texts beside a figure and
// link-like texts ("Zurück zum Inhalt", web and mail addresses) do not count. No tree: none.
Json detect_repeated_running_content(const Json &mvp_report);

// The tests on a normalised text: whether it reads like the text of a link, and its group
// ("PAGINATION:seite_X_von_Y", "PAGINATION:page_X_of_Y", "PAGINATION:seite_X" or the text).
bool looks_like_link_text(std::string_view text);
std::string running_content_group(std::string_view text);

} // namespace zelvora::services
