#pragma once
// Notes that hold several footnotes at once, and notes whose marker is not a Lbl: the BMUV
// handbook asks for one Note per footnote with its marker as Lbl.

#include "util/json.hpp"

namespace zelvora::services {

// For every Note and FENote (nested ones too), with the current page:
// - "aggregated" {kind, page, footnote_count, lbl_count, marker_count, sample_text} when its
//   Lbl elements or the footnote markers in its text (superscript digits, or rising numbers at
//   line starts) count two or more footnotes;
// - "no_lbl" {kind, page, sample_text} when it has no Lbl but its text begins with a marker.
// No tree: no findings.
Json detect_aggregated_notes(const Json &mvp_report);

} // namespace zelvora::services
