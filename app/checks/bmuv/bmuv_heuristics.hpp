#pragma once
// The BMUV structure heuristics over the tag tree of a diagnostic report, as the report
// sections the level-2 evaluation reads.

#include "bmuv_containers.hpp"
#include "bmuv_footnotes.hpp"
#include "bmuv_language.hpp"
#include "bmuv_notes.hpp"
#include "bmuv_running_content.hpp"
#include "bmuv_title_toc.hpp"
#include "util/json.hpp"

namespace zelvora::services {

// The sections of all heuristics for `mvp_report` (tree, pdf_path, file_summary.page_count and
// the catalog language of the metadata diagnostics), in this order:
// bmuv_repeated_running_content, bmuv_title_h1_check, bmuv_note_check,
// bmuv_footnote_structure_check, bmuv_toc_link_check, bmuv_figure_container_check,
// bmuv_table_container_check, bmuv_language_check. A section is {available, finding_count,
// findings}; the title section {available, finding} (one finding or null); the table-of-contents
// section {available, toc_present, toci_without_link, finding_count}. The figure section holds
// the figure container findings followed by the far figure captions, the table section the same
// for tables.
// Each detector runs inside its own guard: one that fails gives its section without findings
// (toc_present false); the four container and caption detectors share one guard, so that a
// failure empties both the figure and the table section. `available` is always true.
Json bmuv_sections(const Json &mvp_report);

} // namespace zelvora::services
