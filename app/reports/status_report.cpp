/*
 * Renders the one-page PDF/UA or WCAG status report, along with the page pieces that the level
 * reports share with it. Icons are drawn with cairo on a 100 × 100 unit square, scaled to four
 * pixels per point, and gathered as PNG bytes through a string sink. Layout blocks are plain
 * Table, Paragraph and Image values from the layout module, and their texts come from the locale
 * table under "pdf_status." keys. build_status_report_pdf checks the report type and builds an
 * SrContext holding the language and the text-key prefix. It classifies the areas once and hands
 * that one list to both the tiles and the result table, then adds each block followed by a gap and
 * attaches the footer before rendering.
 */
#include "status_report.hpp"

#include "checks/locales.hpp"
#include "reports/export_names.hpp"
#include "reports/layout.hpp"
#include "util/branding.hpp"
#include "util/text.hpp"

#include <cairo.h>

#include <cmath>
#include <stdexcept>

namespace zelvora::services {

namespace {

// Colours of the status report.
const Color kSrNavy = hex_color("#011e3f");
const Color kSrTeal = hex_color("#008ca8");
const Color kSrDarkTeal = hex_color("#006478");
// The green and red triples (text, background, border) are chosen in _status_block by `passed`.
// The green, red, navy and dark-teal values also appear as hex strings in sr_icon calls, because
// report_icon_png takes a hex colour, so a change here must be repeated there.
const Color kSrGreen = hex_color("#1e5c27");
const Color kSrGreenBg = hex_color("#eaf4ec");
const Color kSrGreenBorder = hex_color("#4caf61");
const Color kSrRed = hex_color("#b91c1c");
const Color kSrRedBg = hex_color("#fdecea");
const Color kSrRedBorder = hex_color("#f5c0bc");
const Color kSrTealBg = hex_color("#eff8fb");
const Color kSrTealBorder = hex_color("#b0dce8");
const Color kSrText = hex_color("#1a2332");
const Color kSrSecondary = hex_color("#5a6476");
const Color kSrBorder = hex_color("#e5e7eb");
const Color kSrLightBg = hex_color("#f8f9fa");

// --- icons ---------------------------------------------------------------------------------

cairo_status_t sr_png_sink(void *closure, const unsigned char *data, unsigned int length) {
  // The closure must point to a std::string; each chunk cairo writes is appended to it. Returning
  // success every time means the PNG write never aborts from the sink side.
  static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Sets an opaque source colour; Color has no alpha here, so every fill and stroke covers what lies
// beneath it.
void sr_set(cairo_t *cr, Color c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Centred text in the toy font, for letters inside icons.
void sr_letters(cairo_t *cr, const char *text, double cx, double cy, double size, Color c) {
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text, &ext);
  sr_set(cr, c);
  // Subtracting half the ink extents and the bearings puts the centre of the drawn glyphs at (cx,
  // cy) whatever the glyph origin is. For example, with width 30 and x_bearing 2, the pen starts
  // at cx − 15 − 2.
  cairo_move_to(cr, cx - ext.width / 2 - ext.x_bearing, cy - ext.height / 2 - ext.y_bearing);
  cairo_show_text(cr, text);
}

void sr_rect(cairo_t *cr, double x, double y, double w, double h) {
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

// The drawing of an icon on a 100 × 100 square.
void sr_draw_icon(cairo_t *cr, const std::string &kind, Color c) {
  const Color white{1, 1, 1};
  sr_set(cr, c);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // The circle icons fill a full disc in the given colour, then draw a white mark on it.
  if (kind == "check" || kind == "cross" || kind == "info") {
    cairo_arc(cr, 50, 50, 50, 0, 2 * M_PI);
    cairo_fill(cr);
    sr_set(cr, white);
    cairo_set_line_width(cr, 11);
    if (kind == "check") {
      cairo_move_to(cr, 27, 52);
      cairo_line_to(cr, 43, 68);
      cairo_line_to(cr, 74, 34);
      cairo_stroke(cr);
    } else if (kind == "cross") {
      cairo_move_to(cr, 32, 32);
      cairo_line_to(cr, 68, 68);
      cairo_move_to(cr, 68, 32);
      cairo_line_to(cr, 32, 68);
      cairo_stroke(cr);
    } else {
      sr_letters(cr, "i", 50, 52, 62, white);
    }
  } else if (kind == "title" || kind == "document" || kind == "page") {
    cairo_move_to(cr, 18, 4);
    cairo_line_to(cr, 64, 4);
    cairo_line_to(cr, 84, 24);
    cairo_line_to(cr, 84, 96);
    cairo_line_to(cr, 18, 96);
    cairo_close_path(cr);
    cairo_fill(cr);
    sr_set(cr, white);
    // "title" draws one white bar 42 × 10. "document" and "page" draw four bars 6 high at y 40,
    // 54, 68 and 82, with widths alternating 40 and 30 through i % 2.
    for (int i = 0; i < (kind == "title" ? 1 : 4); ++i) {
      sr_rect(cr, 30, 40 + i * 14, kind == "title" ? 42 : 40 - (i % 2) * 10,
              kind == "title" ? 10 : 6);
    }
  } else if (kind == "pages") {
    // Order matters, since each fill paints over the one before: the back sheet is drawn in
    // colour, then a white rectangle, then the front sheet in colour. What remains visible of the
    // white rectangle shows as a gap between the two sheets.
    sr_rect(cr, 8, 18, 60, 78);
    sr_set(cr, white);
    sr_rect(cr, 20, 8, 64, 80);
    sr_set(cr, c);
    sr_rect(cr, 26, 4, 66, 80);
  } else if (kind == "language") {
    cairo_arc(cr, 50, 44, 40, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, 30, 70);
    cairo_line_to(cr, 22, 98);
    cairo_line_to(cr, 52, 80);
    cairo_fill(cr);
    sr_letters(cr, "A", 50, 44, 50, white);
  } else if (kind == "size") {
    for (int i = 0; i < 3; ++i) {
      cairo_save(cr);
      // The path is built under a vertical scale of 0.35 and the matrix is restored before
      // filling; the path keeps its squashed shape. The ellipse centres fall at y 17.5, 47.25 and
      // 77, each 40 wide and 14 high in radius.
      cairo_scale(cr, 1, 0.35);
      cairo_arc(cr, 50, 50 + i * 85, 40, 0, 2 * M_PI);
      cairo_restore(cr);
      cairo_fill(cr);
    }
    // This rectangle spans from the first ellipse to the last (y 18..82) and joins them into one
    // solid body.
    sr_rect(cr, 10, 18, 80, 64);
  } else if (kind == "calendar") {
    sr_rect(cr, 6, 14, 88, 82);
    sr_set(cr, white);
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 4; ++col) {
        sr_rect(cr, 16 + col * 19, 40 + row * 17, 11, 10);
      }
    }
    // The two rings are drawn in colour after the white grid and reach above the body's top edge
    // at y 14.
    sr_set(cr, c);
    sr_rect(cr, 24, 2, 10, 22);
    sr_rect(cr, 66, 2, 10, 22);
  } else if (kind == "profile") {
    cairo_move_to(cr, 50, 2);
    cairo_line_to(cr, 92, 18);
    // The two curves bend from the top corners down to a point at (50, 98), giving a shield
    // outline that the white tick is then drawn on.
    cairo_curve_to(cr, 92, 60, 76, 84, 50, 98);
    cairo_curve_to(cr, 24, 84, 8, 60, 8, 18);
    cairo_close_path(cr);
    cairo_fill(cr);
    sr_set(cr, white);
    cairo_set_line_width(cr, 10);
    cairo_move_to(cr, 30, 50);
    cairo_line_to(cr, 45, 64);
    cairo_line_to(cr, 71, 36);
    cairo_stroke(cr);
  } else if (kind == "magnifier") {
    cairo_set_line_width(cr, 12);
    cairo_arc(cr, 42, 42, 28, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 16);
    cairo_move_to(cr, 64, 64);
    cairo_line_to(cr, 90, 90);
    cairo_stroke(cr);
  } else if (kind == "tick") {
    cairo_set_line_width(cr, 10);
    cairo_arc(cr, 50, 50, 44, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 12);
    cairo_move_to(cr, 28, 52);
    cairo_line_to(cr, 44, 67);
    cairo_line_to(cr, 73, 35);
    cairo_stroke(cr);
  } else if (kind == "pdf_syntax") {
    cairo_set_line_width(cr, 12);
    cairo_move_to(cr, 38, 20);
    cairo_line_to(cr, 10, 50);
    cairo_line_to(cr, 38, 80);
    cairo_move_to(cr, 62, 20);
    cairo_line_to(cr, 90, 50);
    cairo_line_to(cr, 62, 80);
    cairo_stroke(cr);
  } else if (kind == "fonts") {
    sr_letters(cr, "Aa", 50, 52, 64, c);
  } else if (kind == "content_structure") {
    for (int i = 0; i < 3; ++i) {
      cairo_arc(cr, 14, 22 + i * 28, 9, 0, 2 * M_PI);
      cairo_fill(cr);
      sr_rect(cr, 32, 16 + i * 28, 62, 12);
    }
  } else if (kind == "metadata") {
    sr_rect(cr, 8, 8, 84, 84);
    sr_letters(cr, "i", 50, 52, 62, white);
  } else if (kind == "structure_elements") {
    sr_rect(cr, 34, 4, 32, 24);
    sr_rect(cr, 4, 72, 32, 24);
    sr_rect(cr, 64, 72, 32, 24);
    cairo_set_line_width(cr, 8);
    cairo_move_to(cr, 50, 28);
    cairo_line_to(cr, 50, 50);
    cairo_move_to(cr, 20, 72);
    cairo_line_to(cr, 20, 50);
    cairo_line_to(cr, 80, 50);
    cairo_line_to(cr, 80, 72);
    cairo_stroke(cr);
  } else if (kind == "alt_descriptions") {
    sr_rect(cr, 4, 14, 92, 72);
    sr_set(cr, white);
    cairo_arc(cr, 30, 38, 10, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, 14, 78);
    cairo_line_to(cr, 44, 50);
    cairo_line_to(cr, 60, 64);
    cairo_line_to(cr, 72, 54);
    cairo_line_to(cr, 86, 78);
    cairo_close_path(cr);
    cairo_fill(cr);
  } else if (kind == "tables") {
    sr_rect(cr, 4, 10, 92, 80);
    sr_set(cr, white);
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        sr_rect(cr, 10 + col * 29, 26 + row * 21, 25, 16);
      }
    }
  } else if (kind == "contrast") {
    cairo_set_line_width(cr, 8);
    cairo_arc(cr, 50, 50, 44, 0, 2 * M_PI);
    cairo_stroke(cr);
    // The arc from −π/2 to π/2 covers the right half; closing the path joins its ends along the
    // vertical diameter. The result is a filled right half inside the stroked ring.
    cairo_arc(cr, 50, 50, 44, -M_PI / 2, M_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
  } else {
    sr_rect(cr, 10, 10, 80, 80);
  }
}

} // namespace

std::string report_icon_png(const std::string &kind, double size, const std::string &color,
                            const std::string &background) {
  // The pixel count is four times the point size, rounded, and never below 4. For example, size 16
  // gives 64 pixels, while size 0.5 gives 2 and is raised to 4.
  const int pixels = std::max(4, static_cast<int>(std::lround(size * 4)));
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
  cairo_t *cr = cairo_create(surface);
  // With no background, the ARGB32 surface stays transparent. Painting happens before scaling, so
  // it covers the whole surface.
  if (!background.empty()) {
    const Color bg = hex_color(background);
    cairo_set_source_rgb(cr, bg.r, bg.g, bg.b);
    cairo_paint(cr);
  }
  // Maps the 100-unit drawing square onto the surface; at 64 pixels the factor is 0.64.
  cairo_scale(cr, pixels / 100.0, pixels / 100.0);
  sr_draw_icon(cr, kind, hex_color(color));
  // The context is released before writing so that all drawing has reached the surface; the
  // surface itself stays alive until after the PNG is written.
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(surface, sr_png_sink, &png);
  cairo_surface_destroy(surface);
  return png;
}

namespace {

// Holds `args` by reference, so the arguments must outlive the context. `prefix` picks the
// type-specific text: typed("hint") looks up "pdf_status.pdfua_hint" or "pdf_status.wcag_hint".
struct SrContext {
  const StatusReportArgs &args;
  std::string lang;
  std::string prefix; // "pdfua_" or "wcag_"

  std::string text(const std::string &key) const { return t("pdf_status." + key, lang); }
  std::string typed(const std::string &key) const { return text(prefix + key); }
};

// The default tag is "P". Callers pass "" for the logo and for the text inside table cells.
Paragraph sr_par(const std::string &markup, TextStyle style, std::string tag = "P") {
  return Paragraph{markup, style, std::move(tag)};
}

Image sr_icon(const std::string &kind, double size_mm, const std::string &color) {
  // The PNG is drawn for the same point size it is shown at, so its pixel density is always four
  // per point.
  return Image{report_icon_png(kind, mm(size_mm), color), mm(size_mm), mm(size_mm), Align::left,
               ""};
}

} // namespace

// The header is a two-column, layout-only row: the coloured logo text on the left, and on the
// right the title as H1 with the report label beneath it. Wrapping it in KeepTogether with the
// navy rule keeps the rule from being split off the header by a page break.
Block _header(const std::string &report_label, const std::optional<std::string> &title,
              const std::string &language) {
  const std::string lang = status_report_language(language);
  Table row;
  row.widths = {mm(60), mm(120)};
  row.layout_only = true;
  row.valign = VAlign::middle;
  row.padding = {0, 0, 0, 8};
  const std::string logo = markup_colored("Zelvora", kSrNavy) + markup_colored("PDF", kSrTeal);
  Cell left{{sr_par(markup_bold(logo), text_style(14, 16, kSrNavy, true), "")}};
  Cell right{
      {sr_par(markup_escape(title.value_or(t("pdf_status.report_title", lang))),
              text_style(12, 14, kSrNavy, true, Align::right), "H1"),
       sr_par(markup_escape(report_label), text_style(8, 10, kSrSecondary, false, Align::right))}};
  row.rows = {{left, right}};
  return KeepTogether{{row, HRule{1.5, kSrNavy, 0, 0, 0}}};
}

namespace {

// The stylised page shown when there is no picture of the first page.
std::string sr_sheet_png() {
  // The drawing is in points scaled by four per pixel. The 0.5 offsets keep the 0.8-wide outline
  // stroke inside the image bounds.
  const double w = mm(30), h = mm(42);
  const int scale = 4;
  cairo_surface_t *surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(w * scale), static_cast<int>(h * scale));
  cairo_t *cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  // The top-right corner is cut off at mm(4), and the cut-off triangle is filled light grey and
  // outlined as a folded corner.
  const double fold = mm(4);
  cairo_move_to(cr, 0.5, 0.5);
  cairo_line_to(cr, w - fold, 0.5);
  cairo_line_to(cr, w - 0.5, fold);
  cairo_line_to(cr, w - 0.5, h - 0.5);
  cairo_line_to(cr, 0.5, h - 0.5);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  sr_set(cr, kSrBorder);
  cairo_set_line_width(cr, 0.8);
  cairo_stroke(cr);
  cairo_move_to(cr, w - fold, 0.5);
  cairo_line_to(cr, w - fold, fold);
  cairo_line_to(cr, w - 0.5, fold);
  cairo_close_path(cr);
  sr_set(cr, kSrLightBg);
  cairo_fill_preserve(cr);
  sr_set(cr, kSrBorder);
  cairo_stroke(cr);
  sr_set(cr, hex_color("#cfd6df"));
  // Six grey bars begin mm(4) below the fold, spaced mm(2.6) apart; the first two stop mm(4)
  // shorter on the right.
  for (int i = 0; i < 6; ++i) {
    const double y = fold + mm(4) + i * mm(2.6);
    const double right = w - mm(3) - (i < 2 ? mm(4) : 0);
    cairo_rectangle(cr, mm(3), y, right - mm(3), mm(0.9));
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(surface, sr_png_sink, &png);
  cairo_surface_destroy(surface);
  return png;
}

} // namespace

Block _meta_block(const StatusFileFacts &f, const std::string &profile_line,
                  const std::string &language) {
  const std::string lang = status_report_language(language);
  const auto text = [&](const std::string &key) { return t("pdf_status." + key, lang); };
  const std::string none = text("not_specified");
  // Empty values read as the localised "not specified"; a missing title is treated like an empty
  // one. Pages not above zero are shown as "not specified" too.
  const auto or_none = [&](const std::string &v) { return v.empty() ? none : v; };
  Cell picture;
  picture.padding = edges(4);
  picture.valign = VAlign::middle;
  if (f.preview_png) {
    picture.content = {Image{*f.preview_png, mm(40), mm(56), Align::center,
                             text("meta_doc") + ": " + f.file_name}};
  } else {
    picture.content = {Image{sr_sheet_png(), mm(30), mm(42), Align::center, ""}};
  }
  Table card;
  // The card is 10 points narrower than the frame's left column it sits in.
  card.widths = {mm(50) - 10};
  card.layout_only = true;
  card.border_width = 0.6;
  card.border_color = kSrBorder;
  card.background = kSrLightBg;
  card.rows = {{picture}};

  const std::vector<std::tuple<const char *, const char *, std::string>> rows = {
      {"title", "meta_title", or_none(f.title.value_or(""))},
      {"document", "meta_doc", or_none(f.file_name)},
      {"pages", "meta_pages", f.pages > 0 ? std::to_string(f.pages) : none},
      {"language", "meta_language", or_none(f.language)},
      {"size", "meta_size", or_none(f.size_label)},
      {"calendar", "meta_checked_at", or_none(f.checked_at_label)},
      {"profile", "meta_profile", or_none(profile_line)}};
  Table facts;
  facts.widths = {mm(7), mm(33), mm(82)};
  // The label column is marked as the row headers; the icon column before it is not.
  facts.row_header_column = 1;
  facts.padding = {mm(1.5), mm(1.5), 4, 4};
  facts.valign = VAlign::middle;
  facts.row_line_width = 0.5;
  facts.row_line_color = kSrBorder;
  // Each tuple is an icon kind, a locale label key and the value. Values come from the file's
  // facts and are escaped before being used as markup.
  for (const auto &[icon, label, value] : rows) {
    facts.rows.push_back(
        {Cell{{sr_icon(icon, 4.5, "#011e3f")}},
         Cell{{sr_par(markup_escape(text(label)), text_style(8, 10, kSrSecondary), "")}},
         Cell{{sr_par(markup_escape(value), text_style(8, 10, kSrText), "")}}});
  }
  Table frame;
  frame.widths = {mm(50), mm(130)};
  frame.layout_only = true;
  frame.border_width = 0.75;
  frame.border_color = kSrBorder;
  frame.grid_width = 0.75;
  frame.grid_color = kSrBorder;
  frame.padding = {5, 0, 6, 6};
  Cell left{{card}, kSrLightBg};
  Cell right{{facts}};
  frame.rows = {{left, right}};
  return frame;
}

// Green with a check when passed, red with a cross otherwise. The headline is tagged H2. The note
// is added, after a wider gap and in italics, only when it is not blank after ASCII trimming.
Block _status_block(bool passed, const std::string &headline, const std::string &body,
                    const std::string &note) {
  const Color color = passed ? kSrGreen : kSrRed;
  Blocks text = {sr_par(markup_escape(headline), text_style(13, 15, color, true), "H2"), Gap{3},
                 sr_par(markup_escape(body), text_style(8, 10, kSrSecondary))};
  if (!trim_ascii(note).empty()) {
    TextStyle italic = text_style(7, 9, kSrSecondary);
    italic.italic = true;
    text.push_back(Gap{5});
    text.push_back(sr_par(markup_escape(note), italic));
  }
  Table row;
  row.widths = {mm(22), mm(158)};
  row.layout_only = true;
  row.background = passed ? kSrGreenBg : kSrRedBg;
  row.border_width = 1;
  row.border_color = passed ? kSrGreenBorder : kSrRedBorder;
  Cell icon{{sr_icon(passed ? "check" : "cross", 16, passed ? "#1e5c27" : "#b91c1c")}};
  icon.padding = Edges{4, 0, 10, 10};
  Cell words{std::move(text)};
  words.padding = Edges{2, 8, 10, 10};
  row.rows = {{icon, words}};
  return row;
}

namespace {

Block sr_tiles(const SrContext &c, const std::vector<std::pair<std::string, bool>> &areas) {
  // Counts the areas marked not ok; 2 failed areas out of 9 gives the tile value "2 von 9".
  long long failed = 0;
  for (const auto &[area, ok] : areas) {
    failed += !ok;
  }
  const long long errors = c.args.counts.errors;
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> tiles = {
      {"magnifier", "#011e3f", std::to_string(failed) + " von " + std::to_string(areas.size()),
       c.text("tile_affected_areas")},
      {"page", "#011e3f", std::to_string(std::max<long long>(0, c.args.facts.pages)),
       c.text("tile_pages_checked")},
      {"tick", errors == 0 ? "#1e5c27" : "#b91c1c", std::to_string(errors), c.text("tile_errors")}};
  Table row;
  // There are five columns: three 59 mm tiles separated by 1.5 mm spacers. An empty Cell is pushed
  // before every tile after the first, so the row ends up with as many cells as widths.
  row.widths = {mm(59), mm(1.5), mm(59), mm(1.5), mm(59)};
  row.layout_only = true;
  std::vector<Cell> cells;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const auto &[icon, colour, value, label] = tiles[i];
    Table inner;
    // The text column is the tile width minus the icon column, less 22 points to leave room for
    // the box's padding and border.
    inner.widths = {mm(10), mm(59) - mm(10) - 22};
    inner.layout_only = true;
    inner.valign = VAlign::middle;
    inner.rows = {{Cell{{sr_icon(icon, 7, colour)}},
                   Cell{{sr_par(markup_escape(value), text_style(12, 14, kSrText, true)),
                         sr_par(markup_escape(label), text_style(7, 9, kSrSecondary))}}}};
    Table box;
    box.widths = {mm(59)};
    box.layout_only = true;
    box.border_width = 0.6;
    box.border_color = kSrBorder;
    box.padding = edges(10);
    box.rows = {{Cell{{inner}}}};
    if (i > 0) {
      cells.push_back(Cell{});
    }
    cells.push_back(Cell{{box}});
  }
  row.rows = {cells};
  return row;
}

// The header row uses white bold text on navy. Each area row takes its icon from the area key, and
// its name and description from "pdf_status_areas.<area>_name" and "_desc". The status is centred
// in green or red. Column 0 is marked as row headers, so the area names label their rows.
Block sr_result_table(const SrContext &c, const std::vector<std::pair<std::string, bool>> &areas) {
  Table table;
  table.widths = {mm(55), mm(90), mm(35)};
  table.header_rows = 1;
  table.row_header_column = 0;
  table.padding = edges(8, 7);
  table.valign = VAlign::middle;
  table.border_width = 0.5;
  table.border_color = kSrBorder;
  table.row_line_width = 0.5;
  table.row_line_color = kSrBorder;
  const TextStyle head = text_style(8, 10, Color{1, 1, 1}, true);
  TextStyle head_center = head;
  head_center.align = Align::center;
  table.rows.push_back(
      {Cell{{sr_par(markup_escape(c.text("col_area")), head, "")}, kSrNavy},
       Cell{{sr_par(markup_escape(c.text("col_desc")), head, "")}, kSrNavy},
       Cell{{sr_par(markup_escape(c.text("col_status")), head_center, "")}, kSrNavy}});
  for (const auto &[area, ok] : areas) {
    Table name;
    // Subtracting 16 points leaves room for the outer cell's padding, so the nested name table
    // fits its 55 mm column.
    name.widths = {mm(7), mm(55) - mm(7) - 16};
    name.layout_only = true;
    name.valign = VAlign::middle;
    name.rows = {{Cell{{sr_icon(area, 5, "#011e3f")}},
                  Cell{{sr_par(markup_escape(t("pdf_status_areas." + area + "_name", c.lang)),
                               text_style(8, 10, kSrText, true), "")}}}};
    const std::string status = c.text(ok ? "status_passed" : "status_failed");
    table.rows.push_back(
        {Cell{{name}},
         Cell{{sr_par(markup_escape(t("pdf_status_areas." + area + "_desc", c.lang)),
                      text_style(7.5, 9.5, kSrSecondary), "")}},
         Cell{{sr_par(markup_escape(status),
                      text_style(8, 10, ok ? kSrGreen : kSrRed, true, Align::center), "")}}});
  }
  return table;
}

} // namespace

// A teal box with an info icon, a localised, escaped title and the hint text below it.
Block _hint_box(const std::string &markup, const std::string &language) {
  const std::string lang = status_report_language(language);
  Table row;
  row.widths = {mm(12), mm(168)};
  row.layout_only = true;
  row.background = kSrTealBg;
  row.border_width = 0.5;
  row.border_color = kSrTealBorder;
  row.padding = edges(8);
  // The hint is the product's own text and may carry simple markup.
  row.rows = {{Cell{{sr_icon("info", 9, "#006478")}},
               Cell{{sr_par(markup_escape(t("pdf_status.hint_title", lang)),
                            text_style(8, 10, kSrDarkTeal, true)),
                     Gap{3}, sr_par(markup, text_style(7.5, 10, kSrSecondary))}}}};
  return row;
}

PageSetup _status_page_setup() {
  PageSetup setup;
  // The last margin, mm(10) + 22, keeps the body clear of the footer, which _footer draws mm(10) +
  // 14 points above the page bottom with its text 12 points below the line.
  setup.margins = {mm(14), mm(14), mm(12), mm(10) + 22};
  return setup;
}

PageDecoration _footer(const std::string &tool_version, const std::string &language) {
  const std::string lang = status_report_language(language);
  const std::string left = std::string(APP_DISPLAY_NAME) + " " + display_version(tool_version) +
                           " · " + t("pdf_status.footer_local", lang);
  const std::string right = t("pdf_status.footer_page", lang);
  // The strings are captured by value, so the decoration stays valid after this function returns;
  // it is called once for each page drawn. The line runs between the 14 mm side margins, with the
  // left text at its start and the page text right-aligned at its end.
  return [left, right](PageCanvas &page) {
    const double x1 = mm(14), x2 = page.width() - mm(14);
    const double line_y = page.height() - mm(10) - 14;
    page.line(x1, line_y, x2, line_y, 0.5, kSrBorder);
    const TextStyle style = text_style(7, 9, kSrSecondary);
    page.text(markup_escape(left), style, x1, line_y + 5 + 7);
    page.text(markup_escape(right), style, x2, line_y + 5 + 7, Align::right);
  };
}

std::string build_status_report_pdf(const StatusReportArgs &args, const std::string &tool_version) {
  // The type is checked before any text lookup, because it also forms the text-key prefix and the
  // document title.
  if (args.report_type != "pdfua" && args.report_type != "wcag") {
    throw std::invalid_argument("unknown status report type: " + args.report_type);
  }
  const SrContext c{args, status_report_language(args.language), args.report_type + "_"};
  DocumentInfo info;
  info.title = c.text("doc_title") + " " + (args.report_type == "pdfua" ? "PDFUA" : "WCAG");
  info.author = std::string(APP_DISPLAY_NAME);
  info.subject = c.typed("report_label");
  info.language = c.lang;
  info.provenance_stamp = true;
  info.srgb_output_intent = true;
  ReportDocument doc(_status_page_setup(), info);
  // The areas are classified once, and the same list feeds the tiles and the result table, so the
  // "N von M" count always matches the rows marked failed.
  const auto areas =
      _classify_areas(args.report_type, args.passed, args.failed_keys, args.extra_failed_areas);
  std::string profile_line = c.typed("profile_line");
  // "{profile}" falls back to "Basis" when no profile label is given. The body also gets
  // "{n_fail}", the error count, which is the same number the errors tile shows.
  replace_all(profile_line, "{profile}", args.profile_label.value_or("Basis"));
  const bool passed = args.passed;
  std::string body = c.typed(passed ? "pass_body" : "fail_body");
  replace_all(body, "{profile}", args.profile_label.value_or("Basis"));
  replace_all(body, "{n_fail}", std::to_string(args.counts.errors));
  // Blocks are added in a fixed order: header, facts, status, tiles, result table, hint. Each is
  // followed by a 5-point gap, including the last.
  for (Block block :
       {_header(c.typed("report_label"), std::nullopt, c.lang),
        _meta_block(args.facts, profile_line, c.lang),
        _status_block(passed, c.typed(passed ? "pass_headline" : "fail_headline"), body,
                      c.typed(passed ? "pass_note" : "fail_note")),
        sr_tiles(c, areas), sr_result_table(c, areas), _hint_box(c.typed("hint"), c.lang)}) {
    doc.add(std::move(block));
    doc.add(Gap{5});
  }
  // The footer is set before render so that it is drawn on every page the render produces.
  doc.set_decoration(_footer(tool_version, c.lang));
  return doc.render();
}

} // namespace zelvora::services
