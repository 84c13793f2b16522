#pragma once
// Footnote structure as the BMUV handbook recommends it: footnotes in Note (FENote) elements
// with their marker as Lbl, and a Reference in the body text close to each note.

#include "util/json.hpp"

#include <cstddef>

namespace zelvora::services {

// Longest paragraph text still taken for a footnote.
inline constexpr size_t MAX_FOOTNOTE_TEXT_LEN = 400;
// A candidate set this much larger than the page's body text is a heading, not a footnote.
inline constexpr double FOOTNOTE_HEADING_SIZE_RATIO = 1.3;
// Open documents and pages of text runs kept for the size comparison.
inline constexpr size_t FOOTNOTE_READERS = 4;
inline constexpr size_t FOOTNOTE_RUN_PAGES = 64;

// Findings, the footnote candidates first, then those of the notes:
// - "footnote_without_note_tag" {kind, page, sample_text}: paragraphs outside notes and lists
//   that read like numbered footnotes ("3 Siehe Anhang") with a neighbouring number among the
//   others, unless they look like a numbered heading (upper case, or set larger than the body
//   text of their page in the PDF at `pdf_path`);
// - "note_without_any_reference" and "reference_far_from_note" {kind, page, marker_num,
//   parent_type, text, sample_text} for notes with a Lbl: no Reference in the body at all, or
//   none close to the note.
// No tree: no findings; an unreadable PDF only leaves out the size comparison.
Json detect_footnote_structure_issues(const Json &mvp_report);

} // namespace zelvora::services
