#pragma once
// The one-page status report for PDF/UA-1 or WCAG 2.2 AA: a passed/failed block, the document
// facts with a picture of the first page, three tiles, the areas marked passed or failed, a
// hint box and a footer.

#include "reports/status_report_data.hpp"

#include <string>

namespace zelvora::services {

// PDF bytes with the provenance stamp and the output intent; std::invalid_argument for a
// report type other than "pdfua" and "wcag".
std::string build_status_report_pdf(const StatusReportArgs &args,
                                    const std::string &tool_version = "");

// Small solid drawings of the reports as PNG bytes (`size` points square, drawn at four times
// that resolution): "check", "cross", "info", the meta icons "title", "document", "pages",
// "language", "size", "calendar", "profile", the tiles' "magnifier", "page", "tick", and one per
// area key.
std::string report_icon_png(const std::string &kind, double size, const std::string &color_hex,
                            const std::string &background_hex = "");

} // namespace zelvora::services
