#pragma once
// The records of the document probes as the report stores them: the renderer's health check
// (`pdf_health`), the two level-4 scans (`level4_scan_facts`) and the outline probe
// (`outlines_summary`).

#include "pdf/level4_scans.hpp"
#include "pdf/render_probe.hpp"
#include "util/json.hpp"

#include <string>

namespace zelvora::services {

// `loadable`, `pages_rendered`, `pages_failed` ({page, error}), `reason`, and
// `renderer_diagnostic` when a sample page failed; plus `page_count`. Never throws for a
// document's faults.
Json render_health_record(const pdf::RenderHealth &health);
Json probe_pdf_health(const std::string &pdf_path);

// {"available", "only_form_default_fonts_not_embedded", "only_annotations_without_description"}.
Json level4_scan_facts(const std::string &pdf_path);

// {"available", "has_outlines", "max_depth"}; an unreadable file gives available false, both
// values null and "error".
Json outlines_summary(const std::string &pdf_path);

} // namespace zelvora::services
