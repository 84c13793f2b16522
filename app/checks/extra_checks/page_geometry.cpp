/*
 * Reads, for each page in order, the box that content measurements use and the page's rotation,
 * and reduces a text to its readable part. page_geometries asks usable_box for /CropBox first and
 * falls back to /MediaBox. readable_text drops unprintable characters, trims the rest, then
 * rejects results that are too short or have too few letters.
 */
#include "page_geometry.hpp"

#include "pdf/document_cache.hpp"
#include "pdf/text_decode.hpp"
#include "util/text.hpp"

namespace zelvora::services {

namespace {

// Corners may come in any order, and min/max turn them into lower-left and upper-right. A value
// that is not a number counts as 0, so [0 0 612 x] gets height 0 and gives no box.
std::optional<pdf::Box> usable_box(const pdf::Object &array) {
  if (array.size() != 4) {
    return std::nullopt;
  }
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    v[i] = array.at(i).as_number().value_or(0);
  }
  pdf::Box box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
               std::max(v[1], v[3])};
  if (box.x1 - box.x0 <= 0 || box.y1 - box.y0 <= 0) {
    return std::nullopt;
  }
  return box;
}

} // namespace

std::vector<PageGeometry> page_geometries(const std::string &pdf_path) {
  std::vector<PageGeometry> pages;
  pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
    for (int p = 1; p <= doc.page_count(); ++p) {
      const pdf::Object page = doc.page(p);
      PageGeometry g;
      g.box = usable_box(page.get("CropBox"));
      if (!g.box) {
        g.box = usable_box(page.get("MediaBox"));
      }
      const long long rotate = page.get("Rotate").as_int().value_or(0);
      // Maps any /Rotate into 0..359. For example, -90 % 360 is -90 in C++; adding 360 gives 270,
      // and % 360 keeps 270.
      g.rotate = static_cast<int>(((rotate % 360) + 360) % 360);
      pages.push_back(g);
    }
  });
  return pages;
}

std::optional<std::string> readable_text(std::string_view text, bool keep_line_breaks) {
  std::u32string kept;
  for (const char32_t c : utf8_to_u32(text)) {
    const bool line_break = c == '\n' || c == '\r';
    // Removes C0 and C1 controls, DEL, the line and paragraph separators and the byte order mark.
    const bool printable = c == '\t' || (keep_line_breaks && line_break) ||
                           (c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0) && c != 0x2028 &&
                            c != 0x2029 && c != 0xfeff);
    if (printable) {
      kept.push_back(c);
    }
  }
  const std::string trimmed(trim_ascii(u32_to_utf8(kept)));
  const size_t length = utf8_length(trimmed);
  // For example, "a1." has length 3 and 1 letter; 1 ≥ 0.45, so it is kept. "12." has no letters
  // and gives nothing.
  if (length < 3 || static_cast<double>(pdf::count_letters(trimmed)) < 0.15 * length) {
    return std::nullopt;
  }
  return trimmed;
}

} // namespace zelvora::services
