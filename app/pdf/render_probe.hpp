#pragma once
// Can the page renderer open and draw the file? The record stored as `pdf_health`.

#include "util/json.hpp"

#include <string>
#include <vector>

namespace zelvora::pdf {

// Sample pages (1-based) for a document of `page_count` pages: the first, the second when
// there is more than one page, page 11 when there are more than ten.
std::vector<int> render_probe_sample_pages(int page_count);

// `loadable`, `pages_rendered`, `pages_failed`, `reason`, and `renderer_diagnostic` when a
// sample page failed; plus `page_count` (0 when the file cannot be opened). Never throws for
// a document's faults.
Json probe_pdf_health(const std::string &pdf_path);

} // namespace zelvora::pdf
