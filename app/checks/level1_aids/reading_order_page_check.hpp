#pragma once
// Level-1 aid for the review step "reading order follows the page order": places where the
// tag tree jumps back to an earlier page, so that a screen reader reads content of a later
// page before content that stands further ahead.

#include "util/json.hpp"

namespace zelvora::services {

// Finding maps (`kind` "page_order_deviation", `page`, `from_page`, `expected_page`,
// `gap_pages`, `tag`, `text`, `issues`) for every backward jump of more than `max_gap` pages
// between consecutive tree nodes with a page, in document order. Nothing without a tree.
Json detect_content_page_order_deviation(const Json &mvp_report, int max_gap = 1);

// The section `reading_order_page_check`: `available` (always true), `finding_count`,
// `findings` (empty when the detector failed).
Json reading_order_page_check_section(const Json &mvp_report, int max_gap = 1);

} // namespace zelvora::services
