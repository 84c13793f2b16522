/*
 * Turns report text and images into things cairo can draw: colour and markup helpers prepare pango
 * markup, LoText parses it once and records where each line's ink starts and where its baseline
 * sits, and the draw calls then place single lines anywhere on a page. LoTags keeps a stack of
 * open structure tags so that each end() closes what the matching begin() opened, even while
 * tagging is muted. The lo_ helpers share one convention: points, origin top left, colours as
 * cairo RGB in 0..1. LoText needs a context from lo_pango_context so that its measurements match
 * what is later drawn on the same cairo context.
 */
#include "layout_text.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

namespace zelvora::services {

namespace {

// Images of more pixels than this are not decoded (a few bytes of PNG can claim gigapixels).
constexpr double LT_MAX_IMAGE_PIXELS = 40.0e6;

// Value of one hexadecimal digit in either case; -1 marks any other character, so hex_color can
// reject the whole text.
int lt_hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// "<br/>" (and "<br>", "<br />") as line feeds: the line break of the markup callers know.
std::string lt_line_breaks(std::string markup) {
  for (const char *tag : {"<br/>", "<br />", "<br>"}) {
    replace_all(markup, tag, "\n");
  }
  return markup;
}

// The text of markup that pango refuses: tags dropped, the five entities decoded.
std::string lt_plain(const std::string &markup) {
  // Fallback used when pango_parse_markup fails: "<b>x &amp; y</b>" gives "x & y". An unknown
  // entity such as "&nbsp;" keeps its '&' and the rest as text, and a '<' without a closing '>'
  // drops everything after it.
  std::string out;
  bool in_tag = false;
  for (size_t i = 0; i < markup.size(); ++i) {
    const char c = markup[i];
    if (in_tag) {
      in_tag = c != '>';
      continue;
    }
    if (c == '<') {
      in_tag = true;
      continue;
    }
    if (c == '&') {
      static const std::pair<const char *, char> entities[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool decoded = false;
      for (const auto &[entity, ch] : entities) {
        if (markup.compare(i, std::strlen(entity), entity) == 0) {
          out += ch;
          // Skips the rest of the entity; the loop's ++i steps past its ';'.
          i += std::strlen(entity) - 1;
          decoded = true;
          break;
        }
      }
      if (decoded) {
        continue;
      }
    }
    out += c;
  }
  return out;
}

PangoFontDescription *lt_font(const TextStyle &style) {
  // The comma-separated family list lets pango take each character from the first listed font that
  // has it.
  PangoFontDescription *font = pango_font_description_from_string(REPORT_FONT_FAMILIES);
  pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(font, style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // Absolute size in device units, which equal points at the 72 dpi set by lo_pango_context; sizes
  // below 1 are raised to 1.
  pango_font_description_set_absolute_size(font, std::max(1.0, style.size) * PANGO_SCALE);
  return font;
}

// Holds a reference to the PNG bytes, so the string must outlive the decoding call in
// lo_png_surface.
struct LtPngReader {
  const std::string &bytes;
  size_t pos = 0;
};

cairo_status_t lt_read_png(void *closure, unsigned char *data, unsigned int length) {
  auto *reader = static_cast<LtPngReader *>(closure);
  // Fails rather than copying short, so a truncated PNG ends in a cairo error status instead of a
  // read past the end.
  if (reader->bytes.size() - reader->pos < length) {
    return CAIRO_STATUS_READ_ERROR;
  }
  std::memcpy(data, reader->bytes.data() + reader->pos, length);
  reader->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// Reads four bytes as an unsigned big-endian number; the caller ensures at + 4 <= size.
unsigned long lt_big_endian(const std::string &bytes, size_t at) {
  unsigned long v = 0;
  for (size_t i = 0; i < 4; ++i) {
    v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return v;
}

} // namespace

Color hex_color(std::string_view hex) {
  if (!hex.empty() && hex.front() == '#') {
    hex.remove_prefix(1);
  }
  if (hex.size() != 6) {
    return {};
  }
  int v[6];
  for (size_t i = 0; i < 6; ++i) {
    v[i] = lt_hex_digit(hex[i]);
    if (v[i] < 0) {
      return {};
    }
  }
  // Each pair of digits is divided by 255: "#1a1a1a" gives 26 / 255 ≈ 0.102 for every channel.
  return {(v[0] * 16 + v[1]) / 255.0, (v[2] * 16 + v[3]) / 255.0, (v[4] * 16 + v[5]) / 255.0};
}

std::string color_hex(Color color) {
  auto channel = [](double v) {
    // Out-of-range channels are clamped first, so 1.3 writes FF; 0.5 gives 127.5, which rounds to
    // 128, "80".
    return static_cast<int>(std::nearbyint(std::clamp(v, 0.0, 1.0) * 255.0));
  };
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", channel(color.r), channel(color.g),
                channel(color.b));
  return buffer;
}

std::string markup_escape(std::string_view text) {
  // Bytes are examined one at a time after sanitising, so multibyte characters pass through
  // unchanged except for the sequence tested below.
  const std::string clean = sanitize_utf8(text);
  std::string out;
  out.reserve(clean.size() + 16);
  for (size_t i = 0; i < clean.size(); ++i) {
    const char c = clean[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (u < 0x20 && c != '\n' && c != '\t') {
      out += ' '; // no XML character: the markup parser would refuse the whole text
    } else if (u == 0xEF && i + 2 < clean.size() && clean[i + 1] == '\xBF' &&
               (clean[i + 2] == '\xBE' || clean[i + 2] == '\xBF')) {
      out += "\xEF\xBF\xBD"; // U+FFFE, U+FFFF
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string markup_bold(std::string_view markup) { return "<b>" + std::string(markup) + "</b>"; }

std::string markup_italic(std::string_view markup) { return "<i>" + std::string(markup) + "</i>"; }

std::string markup_colored(std::string_view markup, Color color) {
  return "<span foreground=\"" + color_hex(color) + "\">" + std::string(markup) + "</span>";
}

std::string text_upper(std::string_view text) {
  const std::string clean = sanitize_utf8(text);
  // Length is passed explicitly; if glib returns null, the sanitised text is returned unchanged
  // rather than empty.
  gchar *upper = g_utf8_strup(clean.c_str(), static_cast<gssize>(clean.size()));
  std::string out = upper != nullptr ? upper : clean;
  g_free(upper);
  return out;
}

namespace layout_internal {

// While muted, an empty name is pushed in place of a real tag, so every later end() still pops
// exactly one entry and the stack stays balanced.
void LoTags::begin(const std::string &name, const std::string &attributes) {
  if (muted()) {
    open_.emplace_back();
    return;
  }
  cairo_tag_begin(cr_, name.c_str(), attributes.c_str());
  open_.push_back(name);
}

void LoTags::end() {
  if (open_.empty()) {
    return;
  }
  // Empty entries came from muted begins and have no cairo tag to close.
  if (!open_.back().empty()) {
    cairo_tag_end(cr_, open_.back().c_str());
  }
  open_.pop_back();
}

void LoTags::end_all() {
  while (!open_.empty()) {
    end();
  }
}

// Lines are measured here once; each Line records x (indent plus pango's offset for alignment),
// baseline offset from the top of its slot, and width.
LoText::LoText(PangoContext *pango, const std::string &markup, const TextStyle &style, double width)
    : layout_(pango_layout_new(pango)),
      leading_(style.leading > 0 ? style.leading : 1.2 * style.size), color_(style.color) {
  PangoLayout *layout = layout_.get();
  PangoFontDescription *font = lt_font(style);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  // A negative width means no wrapping: the text stays one line per break, and indents and
  // alignment are ignored.
  const double left = width < 0 ? 0 : style.left_indent;
  if (width >= 0) {
    // Never narrower than 1 point, so indents wider than the column still leave a positive wrap
    // width.
    const double inner = std::max(1.0, width - style.left_indent - style.right_indent);
    pango_layout_set_width(layout, static_cast<int>(inner * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_indent(layout, static_cast<int>(style.first_line_indent * PANGO_SCALE));
    pango_layout_set_alignment(layout, style.align == Align::right    ? PANGO_ALIGN_RIGHT
                                       : style.align == Align::center ? PANGO_ALIGN_CENTER
                                                                      : PANGO_ALIGN_LEFT);
    pango_layout_set_justify(layout, style.align == Align::justify);
  }
  // Line-break tags become '\n' before parsing, because pango's markup has no <br/> element.
  const std::string prepared = lt_line_breaks(sanitize_utf8(markup));
  PangoAttrList *attributes = nullptr;
  char *text = nullptr;
  if (pango_parse_markup(prepared.c_str(), static_cast<int>(prepared.size()), 0, &attributes, &text,
                         nullptr, nullptr)) {
    pango_layout_set_text(layout, text, -1);
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    g_free(text);
  } else {
    // Markup pango refuses is still shown as plain text rather than dropped.
    const std::string plain = sanitize_utf8(lt_plain(prepared));
    pango_layout_set_text(layout, plain.c_str(), static_cast<int>(plain.size()));
  }
  const char *shown = pango_layout_get_text(layout);
  // Any character other than space, tab, newline or carriage return marks the text as not empty.
  for (const char *c = shown; *c != '\0'; ++c) {
    if (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r') {
      empty_ = false;
      break;
    }
  }
  PangoLayoutIter *iter = pango_layout_get_iter(layout);
  // The first line is read before advancing, so the loop records one entry per line the iterator
  // visits.
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    // Ascent of the line: its baseline measured from the top of its logical box.
    const double ascent =
        static_cast<double>(pango_layout_iter_get_baseline(iter) - logical.y) / PANGO_SCALE;
    const double line_height = static_cast<double>(logical.height) / PANGO_SCALE;
    // The line's box is centred in a slot one leading high: with leading 12, line height 11.5 and
    // ascent 9.1 the baseline lies at 0.25 + 9.1 = 9.35 from the slot top.
    lines_.push_back({left + static_cast<double>(logical.x) / PANGO_SCALE,
                      (leading_ - line_height) / 2 + ascent,
                      static_cast<double>(logical.width) / PANGO_SCALE});
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
}

double LoText::max_line_width() const {
  double w = 0;
  for (const Line &line : lines_) {
    w = std::max(w, line.width);
  }
  return w;
}

double LoText::ink_left() const {
  // Starts from the first line so that the result is a real line position; an empty list gives 0.
  double x = lines_.empty() ? 0 : lines_.front().x;
  for (const Line &line : lines_) {
    x = std::min(x, line.x);
  }
  return x;
}

void LoText::draw(cairo_t *cr, double x, double y) const {
  for (int i = 0; i < line_count(); ++i) {
    // Line i's slot starts i leadings below y; draw_line adds that line's own offsets.
    draw_line(cr, i, x, y + leading_ * i);
  }
}

void LoText::draw_line(cairo_t *cr, int i, double x, double y) const {
  if (i < 0 || i >= line_count()) {
    return;
  }
  // Out-of-range indices were rejected above, so lines_[i] is valid here.
  draw_line_at_baseline(cr, i, x + lines_[i].x, y + lines_[i].baseline);
}

void LoText::draw_line_at_baseline(cairo_t *cr, int i, double x, double baseline) const {
  PangoLayoutLine *line = pango_layout_get_line_readonly(layout_.get(), i);
  if (line == nullptr) {
    return;
  }
  cairo_set_source_rgb(cr, color_.r, color_.g, color_.b);
  cairo_move_to(cr, x, baseline);
  pango_cairo_show_layout_line(cr, line);
  // Clears the current point left by showing the line, so the next path drawn on cr does not start
  // from it.
  cairo_new_path(cr);
}

void LoFrame::draw(cairo_t *cr, double x, double y, double w, double h) const {
  // Layers are painted in order: background, then the left bar over it, then the border stroked on
  // the outer edge, half of its width falling outside the box.
  if (background) {
    lo_fill(cr, x, y, w, h, *background);
  }
  if (bar_width > 0) {
    lo_fill(cr, x, y, bar_width, h, bar_color);
  }
  if (border_width > 0) {
    cairo_set_source_rgb(cr, border_color.r, border_color.g, border_color.b);
    cairo_set_line_width(cr, border_width);
    cairo_rectangle(cr, x, y, w, h);
    cairo_stroke(cr);
  }
}

LoPangoContextPtr lo_pango_context(cairo_t *cr) {
  LoPangoContextPtr context(pango_cairo_create_context(cr));
  // Outlines as designed: no hinting, no rounding of glyph positions to pixels.
  cairo_font_options_t *options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context.get(), options);
  cairo_font_options_destroy(options);
  // At 72 dpi one pango point equals one cairo unit, which keeps font sizes and page coordinates
  // in the same points.
  pango_cairo_context_set_resolution(context.get(), 72.0);
  pango_context_set_round_glyph_positions(context.get(), FALSE);
  return context;
}

void lo_line(cairo_t *cr, double x1, double y1, double x2, double y2, double thickness,
             Color color) {
  // A zero or negative thickness draws nothing instead of a hairline.
  if (thickness <= 0) {
    return;
  }
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  cairo_set_line_width(cr, thickness);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
}

void lo_fill(cairo_t *cr, double x, double y, double w, double h, Color color) {
  cairo_set_source_rgb(cr, color.r, color.g, color.b);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

LoSurfacePtr lo_png_surface(const std::string &png) {
  static const std::string signature = "\x89PNG\r\n\x1a\n";
  // 33 bytes cover the PNG signature, the IHDR chunk's length and type, its 13 data bytes and its
  // CRC; width and height sit at offsets 16 and 20.
  if (png.size() < 33 || png.compare(0, signature.size(), signature) != 0 ||
      png.compare(12, 4, "IHDR") != 0) {
    return nullptr;
  }
  // Size is checked from the header before decoding, so oversized claims cost no memory; a zero
  // dimension gives 0 pixels and is rejected.
  const double pixels =
      static_cast<double>(lt_big_endian(png, 16)) * static_cast<double>(lt_big_endian(png, 20));
  if (pixels <= 0 || pixels > LT_MAX_IMAGE_PIXELS) {
    return nullptr;
  }
  LtPngReader reader{png};
  LoSurfacePtr surface(cairo_image_surface_create_from_png_stream(lt_read_png, &reader));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_width(surface.get()) <= 0 ||
      cairo_image_surface_get_height(surface.get()) <= 0) {
    return nullptr;
  }
  return surface;
}

std::string lo_structure_tag(const std::string &tag) {
  // The standard structure types cairo's tag interface accepts.
  static const std::set<std::string> known = {
      "Document", "Part",  "Art",       "Sect",     "Div",   "BlockQuote", "Caption", "TOC",
      "TOCI",     "Index", "NonStruct", "Private",  "P",     "H",          "H1",      "H2",
      "H3",       "H4",    "H5",        "H6",       "L",     "LI",         "Lbl",     "LBody",
      "Table",    "TR",    "TH",        "TD",       "THead", "TBody",      "TFoot",   "Span",
      "Quote",    "Note",  "Reference", "BibEntry", "Code",  "Figure",     "Formula", "Form"};
  if (tag.empty()) {
    return tag;
  }
  // An unknown tag falls back to "P" so that the text is still tagged; an empty tag stays empty
  // and means no element of its own.
  return known.count(tag) ? tag : std::string("P");
}

std::string lo_attribute_text(const std::string &text) {
  std::string out;
  for (const char c : sanitize_utf8(text)) {
    // Quote and backslash get a backslash, the escaping cairo uses for quoted string values in tag
    // attributes.
    if (c == '\'' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

TextStyle lo_without_spacing(TextStyle style) {
  style.space_before = 0;
  style.space_after = 0;
  return style;
}

bool lo_is_plain_paragraph(const Block &block) {
  const auto *paragraph = std::get_if<Paragraph>(&block.value);
  // Only a paragraph tagged exactly "P" counts: headings, other tags and paragraphs with an empty
  // tag return false.
  return paragraph != nullptr && paragraph->tag == "P";
}

} // namespace layout_internal

} // namespace zelvora::services
