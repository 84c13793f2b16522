#include "annotate.hpp"

#include "util/branding.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <sys/stat.h>

namespace zelvora::pdf {

namespace {

// Page attributes inherited through /Parent are looked up at most this many levels up.
constexpr int AN_MAX_PARENT_LEVELS = 64;
// When a page has more notes than places, each further round is moved by this much so that
// the icons do not hide each other completely.
constexpr double AN_ROUND_SHIFT = 4;
constexpr int AN_ROUND_SHIFTS = 4;
// /F: NoZoom (8) and NoRotate (16): the icon keeps its size and stays upright, as viewers
// show their own notes.
constexpr int AN_NOTE_FLAGS = 24;

const Box AN_A4 = {0, 0, 595, 842};

// A rectangle in the page as shown: from its top-left corner, y downwards.
struct AnShown {
  double left, top, right, bottom;
};

double an_shown_width(const PageFrame &f) {
  const Box &b = f.visible;
  return f.rotate == 90 || f.rotate == 270 ? b.y1 - b.y0 : b.x1 - b.x0;
}

double an_shown_height(const PageFrame &f) {
  const Box &b = f.visible;
  return f.rotate == 90 || f.rotate == 270 ? b.x1 - b.x0 : b.y1 - b.y0;
}

// Moves a rectangle into [0, extent] along one axis; one larger than the extent fills it.
void an_fit(double &lo, double &hi, double extent) {
  if (hi - lo >= extent) {
    lo = 0;
    hi = extent;
    return;
  }
  if (lo < 0) {
    hi -= lo;
    lo = 0;
  }
  if (hi > extent) {
    lo -= hi - extent;
    hi = extent;
  }
}

// A point of the page as shown, in default user space. /Rotate turns the page clockwise:
// with 90 the shown top-left corner is the user-space corner (x0, y0), user +y points right.
std::pair<double, double> an_user_point(const PageFrame &f, double dx, double dy) {
  const Box &b = f.visible;
  switch (f.rotate) {
  case 90:
    return {b.x0 + dy, b.y0 + dx};
  case 180:
    return {b.x1 - dx, b.y0 + dy};
  case 270:
    return {b.x1 - dy, b.y1 - dx};
  default:
    return {b.x0 + dx, b.y1 - dy};
  }
}

Box an_to_user(const PageFrame &f, AnShown r) {
  an_fit(r.left, r.right, an_shown_width(f));
  an_fit(r.top, r.bottom, an_shown_height(f));
  const auto [ax, ay] = an_user_point(f, r.left, r.top);
  const auto [bx, by] = an_user_point(f, r.right, r.bottom);
  return {std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
}

// How many steps of `step` fit into `room` after the first item of size `first` (at most
// AN_MAX_FITTING: a page box may be absurdly large).
constexpr double AN_MAX_FITTING = 100000;
size_t an_fitting(double room, double first, double step) {
  if (!(room >= first)) {
    return 1;
  }
  const double steps = std::floor((room - first) / step + 1e-9);
  return static_cast<size_t>(std::min(steps, AN_MAX_FITTING)) + 1;
}

// --- reading the page ---

QPDFObjectHandle an_inherited(QPDFObjectHandle page, const std::string &key) {
  std::set<QPDFObjGen> seen;
  for (int level = 0; level <= AN_MAX_PARENT_LEVELS && page.isDictionary(); ++level) {
    if (page.isIndirect() && !seen.insert(page.getObjGen()).second) {
      break; // a /Parent cycle
    }
    if (QPDFObjectHandle value = page.getKey(key); !value.isNull()) {
      return value;
    }
    page = page.getKey("/Parent");
  }
  return QPDFObjectHandle::newNull();
}

std::optional<Box> an_box(QPDFObjectHandle value) {
  if (!value.isArray() || value.getArrayNItems() != 4) {
    return std::nullopt;
  }
  double v[4];
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle item = value.getArrayItem(i);
    if (!item.isNumber()) {
      return std::nullopt;
    }
    v[i] = item.getNumericValue();
    if (!std::isfinite(v[i])) {
      return std::nullopt;
    }
  }
  const Box box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                std::max(v[1], v[3])};
  if (box.x1 - box.x0 <= 0 || box.y1 - box.y0 <= 0) {
    return std::nullopt;
  }
  return box;
}

PageFrame an_frame(QPDFObjectHandle page) {
  PageFrame frame;
  const Box media = an_box(an_inherited(page, "/MediaBox")).value_or(AN_A4);
  frame.visible = media;
  if (const auto crop = an_box(an_inherited(page, "/CropBox"))) {
    const Box cut{std::max(crop->x0, media.x0), std::max(crop->y0, media.y0),
                  std::min(crop->x1, media.x1), std::min(crop->y1, media.y1)};
    if (cut.x1 > cut.x0 && cut.y1 > cut.y0) {
      frame.visible = cut;
    }
  }
  QPDFObjectHandle rotate = an_inherited(page, "/Rotate");
  if (rotate.isNumber()) {
    const double value = rotate.getNumericValue();
    if (std::isfinite(value) && std::fabs(value) < 1e6 && value == std::floor(value)) {
      const int degrees = ((static_cast<int>(value) % 360) + 360) % 360;
      frame.rotate = degrees % 90 == 0 ? degrees : 0;
    }
  }
  return frame;
}

// --- writing ---

// At most `cap` bytes of valid UTF-8, cut at a character boundary and marked.
std::string an_capped(const std::string &text, size_t cap) {
  std::string clean = sanitize_utf8(text);
  if (clean.size() <= cap) {
    return clean;
  }
  size_t end = cap - 3; // room for "…"
  while (end > 0 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) {
    --end;
  }
  clean.resize(end);
  return clean + "…";
}

QPDFObjectHandle an_number(double value) {
  const double rounded = std::round(value * 100) / 100;
  if (rounded == std::floor(rounded) && std::fabs(rounded) < 1e9) {
    return QPDFObjectHandle::newInteger(static_cast<long long>(rounded));
  }
  return QPDFObjectHandle::newReal(rounded, 2);
}

// A closed text annotation; the text as a PDF text string (PDFDocEncoding where it can be
// written so, else UTF-16BE with byte order mark).
QPDFObjectHandle an_note(QPDF &q, QPDFObjectHandle page, const Box &rect, const std::string &text,
                         const char *icon, size_t number) {
  QPDFObjectHandle note = QPDFObjectHandle::newDictionary();
  note.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  note.replaceKey("/Subtype", QPDFObjectHandle::newName("/Text"));
  QPDFObjectHandle r = QPDFObjectHandle::newArray();
  for (const double v : {rect.x0, rect.y0, rect.x1, rect.y1}) {
    r.appendItem(an_number(v));
  }
  note.replaceKey("/Rect", r);
  note.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(text));
  note.replaceKey("/Open", QPDFObjectHandle::newBool(false));
  note.replaceKey("/Name", QPDFObjectHandle::newName(icon));
  note.replaceKey("/F", QPDFObjectHandle::newInteger(AN_NOTE_FLAGS));
  note.replaceKey("/T", QPDFObjectHandle::newUnicodeString(std::string(APP_DISPLAY_NAME)));
  note.replaceKey("/NM",
                  QPDFObjectHandle::newUnicodeString("zelvora-note-" + std::to_string(number)));
  if (page.isIndirect()) {
    note.replaceKey("/P", page);
  }
  return q.makeIndirectObject(note);
}

// The page's annotations as a new array of its own (an /Annots array may be shared between
// pages); an /Annots that is no array is dropped.
QPDFObjectHandle an_annots_of(QPDFObjectHandle page) {
  QPDFObjectHandle out = QPDFObjectHandle::newArray();
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (annots.isArray()) {
    for (const QPDFObjectHandle &item : annots.getArrayAsVector()) {
      out.appendItem(item);
    }
  }
  return out;
}

AnnotateOutcome an_failed(AnnotateOutcome::Failure failure, std::string error) {
  AnnotateOutcome out;
  out.failure = failure;
  out.error = std::move(error);
  return out;
}

} // namespace

Box overview_note_rect(const PageFrame &frame) {
  return an_to_user(frame, {OVERVIEW_LEFT, OVERVIEW_TOP, OVERVIEW_LEFT + OVERVIEW_WIDTH,
                            OVERVIEW_TOP + OVERVIEW_HEIGHT});
}

Box page_note_rect(const PageFrame &frame, size_t index) {
  const double width = an_shown_width(frame);
  const double height = an_shown_height(frame);
  const size_t rows =
      an_fitting(height - NOTE_TOP_MARGIN - NOTE_BOTTOM_MARGIN, NOTE_HEIGHT, NOTE_STEP);
  const size_t columns =
      an_fitting(width - NOTE_RIGHT_MARGIN - NOTE_LEFT_MARGIN, NOTE_WIDTH, NOTE_COLUMN_STEP);
  const size_t places = rows * columns;
  const size_t slot = index % places;
  const double shift = AN_ROUND_SHIFT * static_cast<double>((index / places) % AN_ROUND_SHIFTS);
  const double right =
      width - NOTE_RIGHT_MARGIN - NOTE_COLUMN_STEP * static_cast<double>(slot / rows) - shift;
  const double top = NOTE_TOP_MARGIN + NOTE_STEP * static_cast<double>(slot % rows) + shift;
  return an_to_user(frame, {right - NOTE_WIDTH, top, right, top + NOTE_HEIGHT});
}

AnnotateOutcome write_annotated_copy(const std::string &pdf_path, const std::string &out_path,
                                     const std::string &overview_note,
                                     const std::vector<PageNote> &notes) {
  using Failure = AnnotateOutcome::Failure;
  struct stat st {};
  if (::stat(pdf_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return an_failed(Failure::not_found, "Datei nicht gefunden: " + pdf_path);
  }
  QPDF q;
  q.setSuppressWarnings(true);
  try {
    q.processFile(pdf_path.c_str()); // tries the empty user password itself
  } catch (const QPDFExc &e) {
    if (e.getErrorCode() == qpdf_e_password) {
      return an_failed(Failure::needs_password, e.getMessageDetail());
    }
    return an_failed(Failure::unreadable,
                     e.getMessageDetail().empty() ? e.what() : e.getMessageDetail());
  } catch (const std::exception &e) {
    return an_failed(Failure::unreadable, e.what());
  }

  AnnotateOutcome out;
  try {
    std::vector<QPDFObjectHandle> pages = q.getAllPages();
    if (pages.empty()) {
      return an_failed(Failure::no_pages, "");
    }
    std::vector<std::vector<const std::string *>> per_page(pages.size());
    size_t kept = 0;
    for (const PageNote &note : notes) {
      const bool on_a_page = note.page >= 1 && static_cast<size_t>(note.page) <= pages.size();
      if (!on_a_page || kept >= MAX_NOTES_TOTAL ||
          per_page[static_cast<size_t>(note.page) - 1].size() >= MAX_NOTES_PER_PAGE) {
        ++out.notes_left_out;
        continue;
      }
      per_page[static_cast<size_t>(note.page) - 1].push_back(&note.text);
      ++kept;
    }
    size_t number = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      if (i > 0 && per_page[i].empty()) {
        continue;
      }
      QPDFObjectHandle page = pages[i];
      const PageFrame frame = an_frame(page);
      QPDFObjectHandle annots = an_annots_of(page);
      if (i == 0) {
        annots.appendItem(an_note(q, page, overview_note_rect(frame),
                                  an_capped(overview_note, MAX_OVERVIEW_TEXT_BYTES), "/Note",
                                  ++number));
      }
      for (size_t k = 0; k < per_page[i].size(); ++k) {
        annots.appendItem(an_note(q, page, page_note_rect(frame, k),
                                  an_capped(*per_page[i][k], MAX_NOTE_TEXT_BYTES), "/Comment",
                                  ++number));
      }
      page.replaceKey("/Annots", annots);
    }
    out.notes_written = number;
  } catch (const std::exception &e) {
    return an_failed(Failure::unreadable, e.what());
  }

  try {
    QPDFWriter writer(q, out_path.c_str());
    writer.write();
  } catch (const std::exception &e) {
    return an_failed(Failure::write_failed, e.what());
  }
  return out;
}

} // namespace zelvora::pdf
