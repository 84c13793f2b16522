#pragma once
// A copy of a PDF with notes written into it as closed text annotations: one overview note
// near the top-left corner of the first page, and per page its notes stacked from the
// top-right corner downwards, in further columns to the left when a column is full. Positions
// follow each page's visible area (crop box within the media box) and its /Rotate, so that
// no note lands outside what a viewer shows. The original file is only read.

#include "content.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace zelvora::pdf {

// Caps on what one call writes: a document with more notes gets the first ones.
inline constexpr size_t MAX_NOTES_PER_PAGE = 500;
inline constexpr size_t MAX_NOTES_TOTAL = 20000;
// Longer texts are cut (at a character boundary, marked with "…").
inline constexpr size_t MAX_NOTE_TEXT_BYTES = 64 * 1024;
inline constexpr size_t MAX_OVERVIEW_TEXT_BYTES = 1024 * 1024;

// Geometry of the notes, in points. A page note is NOTE_WIDTH x NOTE_HEIGHT, its right edge
// NOTE_RIGHT_MARGIN from the right edge of the visible area, the first one NOTE_TOP_MARGIN
// below its top; each further note NOTE_STEP lower, each further column NOTE_COLUMN_STEP to
// the left. On an A4 portrait page the first column stands at x 560 to 590 with its notes at
// y = 820, 798, 776, ...
inline constexpr double NOTE_WIDTH = 30;
inline constexpr double NOTE_HEIGHT = 18;
inline constexpr double NOTE_STEP = 22;
inline constexpr double NOTE_COLUMN_STEP = 36;
inline constexpr double NOTE_RIGHT_MARGIN = 5;
inline constexpr double NOTE_TOP_MARGIN = 4;
inline constexpr double NOTE_BOTTOM_MARGIN = 4;
inline constexpr double NOTE_LEFT_MARGIN = 4;
// The overview note: 40 x 30, 25 from the left and 12 from the top (25 800 65 830 on A4).
inline constexpr double OVERVIEW_LEFT = 25;
inline constexpr double OVERVIEW_TOP = 12;
inline constexpr double OVERVIEW_WIDTH = 40;
inline constexpr double OVERVIEW_HEIGHT = 30;

// The area a viewer shows of a page, in default user space, and how it is turned.
struct PageFrame {
  Box visible;    // crop box clipped to the media box (the media box without a crop box)
  int rotate = 0; // 0, 90, 180 or 270, clockwise as shown
};

// Rectangle of the overview note, and of the page note at `index` (0 for the first note of
// the page), in default user space; always inside `frame.visible`.
Box overview_note_rect(const PageFrame &frame);
Box page_note_rect(const PageFrame &frame, size_t index);

struct PageNote {
  int page = 0;     // 1-based
  std::string text; // UTF-8
};

struct AnnotateOutcome {
  enum class Failure { none, not_found, needs_password, unreadable, no_pages, write_failed };
  Failure failure = Failure::none;
  std::string error;         // the library's explanation when it failed
  size_t notes_written = 0;  // the overview note included
  size_t notes_left_out = 0; // page outside the document, or over a cap
  bool ok() const { return failure == Failure::none; }
};

// Writes a full copy of `pdf_path` to `out_path` with the overview note on page 1 and each
// note of `notes` on its page (notes of pages the document does not have are left out). The
// copy keeps the file's encryption; everything but the pages' /Annots stays as it was.
AnnotateOutcome write_annotated_copy(const std::string &pdf_path, const std::string &out_path,
                                     const std::string &overview_note,
                                     const std::vector<PageNote> &notes);

} // namespace zelvora::pdf
