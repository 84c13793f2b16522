#pragma once
// The one-page status report for PDF/UA-1 or WCAG 2.2 AA: a passed/failed block, the document
// facts with a picture of the first page, three tiles, the areas marked passed or failed, a
// hint box and a footer.

#include "reports/layout.hpp"
#include "reports/status_report_data.hpp"

#include <string>

namespace zelvora::services {

// PDF bytes with the provenance stamp and the output intent; std::invalid_argument for a
// report type other than "pdfua" and "wcag".
std::string build_status_report_pdf(const StatusReportArgs &args,
                                    const std::string &tool_version = "");

// The page building blocks, shared with the level reports. `title` defaults to the report
// title of the status report's texts.
PageSetup _status_page_setup();
Block _header(const std::string &report_label, const std::optional<std::string> &title,
              const std::string &language);
Block _meta_block(const StatusFileFacts &facts, const std::string &profile_line,
                  const std::string &language);
Block _status_block(bool passed, const std::string &headline, const std::string &body,
                    const std::string &note);
// `markup`: the product's own hint text (it may carry simple markup).
Block _hint_box(const std::string &markup, const std::string &language);
// The footer line, drawn on every page as decoration.
PageDecoration _footer(const std::string &tool_version, const std::string &language);

// Small solid drawings of the reports as PNG bytes (`size` points square, drawn at four times
// that resolution): "check", "cross", "info", the meta icons "title", "document", "pages",
// "language", "size", "calendar", "profile", the tiles' "magnifier", "page", "tick", and one per
// area key.
std::string report_icon_png(const std::string &kind, double size, const std::string &color_hex,
                            const std::string &background_hex = "");

} // namespace zelvora::services
