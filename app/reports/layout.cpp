/*
 * Lays out a list of report blocks on fixed-size PDF pages with cairo and Pango, and emits
 * structure tags while drawing. Each block is measured into a LoMeasured object that knows its
 * height and how to draw itself. LoFlow cuts the top-level blocks into atoms (paragraph lines,
 * table rows, list items, whole boxes, gaps) and produces them only when asked. LoPaginator places
 * atoms from the top until one no longer fits, then draws that page and drops it.
 * ReportDocument::render streams the cairo PDF into a string, runs the paginator inside a Document
 * element, and passes the bytes with the collected figure boxes, header scopes and link texts to
 * pdf::finish_tagged_report. Tags nest by begin/end order during drawing, so every draw path must
 * end what it begins.
 */
#include "layout.hpp"

#include "layout_text.hpp"
#include "pdf/report_finishing.hpp"
#include "util/files.hpp"
#include "util/bundle_paths.hpp"

#include <cairo-pdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

namespace zelvora::services {

namespace {

using namespace layout_internal;

// Tolerance in points used when comparing an atom's bottom with the page bottom, so rounding in
// summed heights does not push an atom that exactly fills the page onto the next one.
constexpr double LO_EPSILON = 0.01;

// --- measured blocks: a height and a way to draw --------------------------------------------

class LoMeasured {
public:
  virtual ~LoMeasured() = default;
  // Full vertical extent, including the block's own space before and after; parents stack children
  // by adding exactly this value to y.
  double height = 0;
  virtual void draw(LoPainter &p, double x, double y) = 0;
};
using LoMeasuredPtr = std::unique_ptr<LoMeasured>;

// Declared ahead of the classes because LoStack and LoBox recurse through it; the definition
// follows the last block type.
LoMeasuredPtr lo_measure(const Block &block, PangoContext *pango, double width);

class LoParagraph : public LoMeasured {
public:
  // The text is laid out once, at the given width; its spacing counts in height but not in the
  // text, so draw shifts the text down by space_before.
  LoParagraph(PangoContext *pango, const Paragraph &p, double width)
      : text_(pango, p.markup, p.style, width), tag_(lo_structure_tag(p.tag)),
        before_(p.style.space_before) {
    height = p.style.space_before + text_.height() + p.style.space_after;
  }
  void draw(LoPainter &p, double x, double y) override {
    // An empty paragraph still takes its spacing and text height, but it draws nothing and emits
    // no element.
    if (text_.empty()) {
      return;
    }
    // An empty structure tag leaves the text untagged within whatever element is currently open.
    if (!tag_.empty()) {
      p.tags.begin(tag_);
    }
    text_.draw(p.cr, x, y + before_);
    if (!tag_.empty()) {
      p.tags.end();
    }
  }

private:
  LoText text_;
  std::string tag_;
  double before_;
};

class LoGap : public LoMeasured {
public:
  // Negative heights are clamped to zero, so a gap can never pull later blocks upward.
  explicit LoGap(double h) { height = std::max(0.0, h); }
  void draw(LoPainter &, double, double) override {}
};

class LoRule : public LoMeasured {
public:
  LoRule(const HRule &rule, double width) : rule_(rule), width_(width) {
    // The line runs through the middle of the thickness band: with space_before 4 and thickness 1
    // it lies at y + 4.5.
    height = rule.space_before + rule.thickness + rule.space_after;
  }
  void draw(LoPainter &p, double x, double y) override {
    // A positive rule width is capped at the available width; zero or less means the full width.
    const double w = rule_.width > 0 ? std::min(rule_.width, width_) : width_;
    const double mid = y + rule_.space_before + rule_.thickness / 2;
    lo_line(p.cr, x, mid, x + w, mid, rule_.thickness, rule_.color);
  }

private:
  HRule rule_;
  double width_;
};

class LoImage : public LoMeasured {
public:
  // An explicit width is capped at the column, and a missing height keeps the aspect ratio; the
  // uniform scale is the smaller ratio, so the image fits both. Example: a 400x200 PNG in a
  // 300-wide column with no size gives a box of 300x150, scale min(0.75, 0.75) = 0.75, and a drawn
  // size of 300x150.
  LoImage(const Image &image, double width) : alt_(image.alt) {
    surface_ = lo_png_surface(image.png);
    // When the PNG cannot be decoded, height stays 0, so the block takes no space and draw does
    // nothing.
    if (!surface_) {
      return;
    }
    const double iw = cairo_image_surface_get_width(surface_.get());
    const double ih = cairo_image_surface_get_height(surface_.get());
    const double box_w = std::min(image.width > 0 ? image.width : iw, width);
    const double box_h = image.height > 0 ? image.height : ih * box_w / iw;
    scale_ = std::min(box_w / iw, box_h / ih);
    w_ = iw * scale_;
    height = ih * scale_;
    // Horizontal offset inside the column; for example, right-aligning a 300-wide image in a
    // 495-wide column gives an offset of 195.
    offset_ = image.align == Align::right    ? width - w_
              : image.align == Align::center ? (width - w_) / 2
                                             : 0;
  }
  void draw(LoPainter &p, double x, double y) override {
    if (!surface_) {
      return;
    }
    const double left = x + offset_;
    // Only images with alt text become Figure elements. The recorded box is in PDF user space,
    // where y grows upward, which is why the cairo y values are subtracted from page_height.
    if (!alt_.empty()) {
      p.tags.begin("Figure");
      // Nothing is recorded while tags are muted, as during repeated table header rows, so the
      // figures list matches the Figure elements actually opened.
      if (!p.tags.muted()) {
        p.figures.push_back({alt_, std::array<double, 4>{left, p.page_height - (y + height),
                                                         left + w_, p.page_height - y}});
      }
    }
    cairo_save(p.cr);
    cairo_translate(p.cr, left, y);
    cairo_scale(p.cr, scale_, scale_);
    cairo_set_source_surface(p.cr, surface_.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(p.cr), CAIRO_FILTER_GOOD);
    cairo_paint(p.cr);
    cairo_restore(p.cr);
    if (!alt_.empty()) {
      p.tags.end();
    }
  }

private:
  LoSurfacePtr surface_;
  std::string alt_;
  double scale_ = 1, w_ = 0, offset_ = 0;
};

// Drawing primitives on cairo; the page decoration and drawings share them.
class LoCanvas : public PageCanvas {
public:
  // Coordinates are relative to the current cairo transform; page is 0 when the canvas serves a
  // Drawing rather than a page decoration.
  LoCanvas(LoPainter &p, int page, double width, double height)
      : p_(p), page_(page), width_(width), height_(height) {}
  int page_number() const override { return page_; }
  double width() const override { return width_; }
  double height() const override { return height_; }
  void text(const std::string &markup, const TextStyle &style, double x, double baseline,
            Align align) override {
    // The markup is laid out without a width limit (-1). x is the left, right or centre anchor
    // according to align, and the text sits on the given baseline.
    LoText line(p_.pango, markup, style, -1);
    if (line.empty()) {
      return;
    }
    const double w = line.max_line_width();
    // Example: right-aligned text 80 wide anchored at x = 500 starts at 420; centred, it would
    // start at 460.
    const double left = align == Align::right ? x - w : align == Align::center ? x - w / 2 : x;
    line.draw_line_at_baseline(p_.cr, 0, left, baseline);
  }
  void line(double x1, double y1, double x2, double y2, double thickness, Color color) override {
    lo_line(p_.cr, x1, y1, x2, y2, thickness, color);
  }
  void fill_rect(double x, double y, double w, double h, Color color) override {
    lo_fill(p_.cr, x, y, w, h, color);
  }
  void stroke_rect(double x, double y, double w, double h, double thickness, Color color) override {
    // A frame with no fill, drawn only as a border of the given thickness.
    LoFrame{std::nullopt, thickness, color, 0, {}}.draw(p_.cr, x, y, w, h);
  }
  void fill_circle(double cx, double cy, double r, Color color) override {
    cairo_new_path(p_.cr);
    // A full circle from angle 0 to 2 pi, started as a new path so no earlier path is joined to
    // it.
    cairo_arc(p_.cr, cx, cy, r, 0, 2 * M_PI);
    cairo_set_source_rgb(p_.cr, color.r, color.g, color.b);
    cairo_fill(p_.cr);
  }
  void stroke_circle(double cx, double cy, double r, double thickness, Color color) override {
    cairo_new_path(p_.cr);
    cairo_arc(p_.cr, cx, cy, r, 0, 2 * M_PI);
    cairo_set_source_rgb(p_.cr, color.r, color.g, color.b);
    cairo_set_line_width(p_.cr, thickness);
    cairo_stroke(p_.cr);
  }
  void fill_polygon(const Points &points, Color color) override {
    // Fewer than two points draw nothing; path leaves an open path that the caller closes, fills
    // or strokes.
    if (!path(points)) {
      return;
    }
    cairo_close_path(p_.cr);
    cairo_set_source_rgb(p_.cr, color.r, color.g, color.b);
    cairo_fill(p_.cr);
  }
  void polyline(const Points &points, double thickness, Color color) override {
    if (!path(points)) {
      return;
    }
    cairo_save(p_.cr);
    // Round caps and joins are set only inside the save/restore pair, so later strokes are
    // unaffected.
    cairo_set_line_cap(p_.cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(p_.cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(p_.cr, thickness);
    cairo_set_source_rgb(p_.cr, color.r, color.g, color.b);
    cairo_stroke(p_.cr);
    cairo_restore(p_.cr);
  }
  void image(const std::string &png, double x, double y, double w, double h) override {
    const LoSurfacePtr surface = lo_png_surface(png);
    // The PNG is decoded on every call. A failed decode, or a box with no width or height, draws
    // nothing.
    if (!surface || w <= 0 || h <= 0) {
      return;
    }
    const double iw = cairo_image_surface_get_width(surface.get());
    const double ih = cairo_image_surface_get_height(surface.get());
    // Fit inside w x h, keeping the aspect ratio, and centre in the box: a 100x50 image in an
    // 80x80 box scales by min(0.8, 1.6) = 0.8 to 80x40 and is moved down by 20.
    const double scale = std::min(w / iw, h / ih);
    cairo_save(p_.cr);
    cairo_translate(p_.cr, x + (w - iw * scale) / 2, y + (h - ih * scale) / 2);
    cairo_scale(p_.cr, scale, scale);
    cairo_set_source_surface(p_.cr, surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(p_.cr), CAIRO_FILTER_GOOD);
    cairo_paint(p_.cr);
    cairo_restore(p_.cr);
  }

private:
  bool path(const Points &points) {
    if (points.size() < 2) {
      return false;
    }
    cairo_new_path(p_.cr);
    cairo_move_to(p_.cr, points[0].first, points[0].second);
    for (size_t i = 1; i < points.size(); ++i) {
      cairo_line_to(p_.cr, points[i].first, points[i].second);
    }
    return true;
  }

  LoPainter &p_;
  int page_;
  double width_, height_;
};

class LoDrawing : public LoMeasured {
public:
  // Height is the drawing's own height. Width is capped at the column only to compute the offset;
  // the canvas still receives drawing.width.
  LoDrawing(const Drawing &drawing, double width) : drawing_(drawing) {
    height = std::max(0.0, drawing.height);
    const double w = std::min(drawing.width, width);
    offset_ = drawing.align == Align::right    ? width - w
              : drawing.align == Align::center ? (width - w) / 2
                                               : 0;
  }
  void draw(LoPainter &p, double x, double y) override {
    // A drawing without a callback keeps its space but paints nothing.
    if (!drawing_.draw) {
      return;
    }
    const double left = x + offset_;
    if (!drawing_.alt.empty()) {
      p.tags.begin("Figure");
      if (!p.tags.muted()) {
        p.figures.push_back(
            {drawing_.alt, std::array<double, 4>{left, p.page_height - (y + height),
                                                 left + drawing_.width, p.page_height - y}});
      }
    }
    cairo_save(p.cr);
    cairo_translate(p.cr, left, y);
    // The canvas works in coordinates local to the drawing's top-left corner; cairo_restore undoes
    // the translation afterwards.
    LoCanvas canvas(p, 0, drawing_.width, drawing_.height);
    drawing_.draw(canvas);
    cairo_restore(p.cr);
    if (!drawing_.alt.empty()) {
      p.tags.end();
    }
  }

private:
  // Held by reference, so the Drawing block must outlive this object and any atom that draws it.
  const Drawing &drawing_;
  double offset_ = 0;
};

class LoLink : public LoMeasured {
public:
  LoLink(PangoContext *pango, const Link &link, double width)
      : text_(pango, link.markup, link.style, width), uri_(link.uri),
        description_(link.description), before_(link.style.space_before) {
    height = link.style.space_before + text_.height() + link.style.space_after;
  }
  void draw(LoPainter &p, double x, double y) override {
    if (text_.empty()) {
      return;
    }
    // The rect attribute gives the link area as left, top, width and height in cairo coordinates,
    // starting at the ink-left edge of the text. The width is at least 1, so a link always has
    // some area.
    const double top = y + before_;
    const double left = x + text_.ink_left();
    char rect[160];
    std::snprintf(rect, sizeof rect, " rect=[%.2f %.2f %.2f %.2f]", left, top,
                  std::max(1.0, text_.max_line_width()), text_.height());
    // A link is drawn as P > Link; the URI goes through lo_attribute_text before it is placed in
    // the quoted attribute value.
    p.tags.begin("P");
    p.tags.begin("Link", "uri='" + lo_attribute_text(uri_) + "'" + rect);
    text_.draw(p.cr, x, top);
    p.tags.end();
    p.tags.end();
    // One content text per Link drawn while tags are not muted, in drawing order; without a
    // description it is "Link: " followed by the URI.
    if (!p.tags.muted()) {
      p.link_contents.push_back(description_.empty() ? "Link: " + uri_ : description_);
    }
  }

private:
  LoText text_;
  std::string uri_, description_;
  double before_;
};

// One item of a bulleted list: LI > Lbl + LBody.
class LoListItem : public LoMeasured {
public:
  // Bullet and body are laid out without the list style's spacing, which the list adds between
  // items; the body is narrowed by text_indent and drawn from that indent.
  LoListItem(PangoContext *pango, const BulletList &list, const std::string &markup, double width)
      : bullet_(pango, list.bullet, lo_without_spacing(list.style), width),
        body_(pango, markup, lo_without_spacing(list.style), width - list.text_indent),
        bullet_x_(list.bullet_indent), body_x_(list.text_indent) {
    // An item is as tall as the taller of its bullet and its body.
    height = std::max(bullet_.height(), body_.height());
  }
  void draw(LoPainter &p, double x, double y) override {
    p.tags.begin("LI");
    // An empty bullet text emits no Lbl element; the item still gets LI and LBody.
    if (!bullet_.empty()) {
      p.tags.begin("Lbl");
      bullet_.draw(p.cr, x + bullet_x_, y);
      p.tags.end();
    }
    p.tags.begin("LBody");
    body_.draw(p.cr, x + body_x_, y);
    p.tags.end();
    p.tags.end();
  }

private:
  LoText bullet_, body_;
  double bullet_x_, body_x_;
};

class LoList : public LoMeasured {
public:
  // Height is the sum of the item heights plus space_after for each item, plus space_before once.
  // Example: two 12-point items with before 6 and after 3 give 12+3+12+3+6 = 36. An empty list is
  // 0 high.
  LoList(PangoContext *pango, const BulletList &list, double width) : after_(list.style) {
    for (const std::string &item : list.items) {
      items_.push_back(std::make_unique<LoListItem>(pango, list, item, width));
      height += items_.back()->height + list.style.space_after;
    }
    height += items_.empty() ? 0 : list.style.space_before;
    before_ = list.style.space_before;
  }
  void draw(LoPainter &p, double x, double y) override {
    if (items_.empty()) {
      return;
    }
    p.tags.begin("L");
    double cy = y + before_;
    for (const auto &item : items_) {
      item->draw(p, x, cy);
      cy += item->height + after_.space_after;
    }
    p.tags.end();
  }

private:
  std::vector<std::unique_ptr<LoListItem>> items_;
  // Only the space_after of this style is used, to step between items in draw.
  TextStyle after_;
  double before_ = 0;
};

// Blocks one below the other (the content of a box, a cell or a group).
class LoStack : public LoMeasured {
public:
  // Every child is measured at the same width, and the stack's height is the sum of the children's
  // heights.
  LoStack(PangoContext *pango, const Blocks &blocks, double width) {
    for (const Block &block : blocks) {
      parts_.push_back(lo_measure(block, pango, width));
      height += parts_.back()->height;
    }
  }
  void draw(LoPainter &p, double x, double y) override {
    for (const auto &part : parts_) {
      part->draw(p, x, y);
      y += part->height;
    }
  }

private:
  std::vector<LoMeasuredPtr> parts_;
};

class LoBox : public LoMeasured {
public:
  // The content width is width minus the left and right padding, at least 1, so a very narrow box
  // still lays out its content.
  LoBox(PangoContext *pango, const Box &box, double width)
      : box_{box.background, box.border_width, box.border_color, box.bar_width, box.bar_color},
        padding_(box.padding), width_(width),
        content_(pango, box.content, std::max(1.0, width - box.padding.left - box.padding.right)) {
    // Height covers padding and content; the frame is painted over the whole padded area first,
    // and the content is drawn on top of it.
    height = padding_.top + content_.height + padding_.bottom;
  }
  void draw(LoPainter &p, double x, double y) override {
    box_.draw(p.cr, x, y, width_, height);
    content_.draw(p, x + padding_.left, y + padding_.top);
  }

private:
  LoFrame box_;
  Edges padding_;
  double width_;
  LoStack content_;
};

// --- tables ------------------------------------------------------------------------------------

struct LoCell {
  // Cell content laid out at the column width minus the cell's horizontal padding.
  std::unique_ptr<LoStack> content;
  Edges padding;
  VAlign valign = VAlign::top;
  // The cell's own background, or the table's when the cell sets none.
  std::optional<Color> background;
};

struct LoRow {
  std::vector<LoCell> cells;
  // The tallest padded cell height; every cell of the row is filled and aligned to this height.
  double height = 0;
};

struct LoPlace {
  // Where a row lands on its page, which decides whether it draws the top or bottom edge of the
  // outer border.
  bool first_on_page = false;
  bool last_on_page = false;
};

// A table's definition with its column positions; rows are measured one at a time, so that a
// table of many thousand rows never holds more than a page of laid-out text.
class LoTableModel {
public:
  LoTableModel(const Table &table, double width) : table_(table) {
    // Column left edges are running sums of the widths: widths 100, 50 and 80 give xs 0, 100 and
    // 150 and a table width of 230. Without widths the table takes the whole width.
    double x = 0;
    for (const double w : table.widths) {
      xs_.push_back(x);
      x += w;
    }
    width_ = table.widths.empty() ? width : x;
  }

  size_t row_count() const { return table_.rows.size(); }
  bool tagged() const { return !table_.layout_only; }
  int header_rows() const {
    // Clamped into 0 to the row count, so a negative or oversized setting cannot index past the
    // rows.
    return std::clamp(table_.header_rows, 0, static_cast<int>(table_.rows.size()));
  }

  std::shared_ptr<LoRow> measure_row(PangoContext *pango, size_t r) const {
    auto row = std::make_shared<LoRow>();
    const std::vector<Cell> &cells = table_.rows[r];
    // Cells beyond the number of columns are ignored; a row with fewer cells leaves the remaining
    // columns empty.
    for (size_t c = 0; c < cells.size() && c < table_.widths.size(); ++c) {
      const Cell &cell = cells[c];
      LoCell out;
      out.padding = cell.padding.value_or(table_.padding);
      out.valign = cell.valign.value_or(table_.valign);
      out.background = cell.background ? cell.background : table_.background;
      const double inner = std::max(1.0, table_.widths[c] - out.padding.left - out.padding.right);
      if (tagged() && cell.content.size() == 1 && lo_is_plain_paragraph(cell.content[0])) {
        // One paragraph: its text is the cell's own content (TD without a P inside).
        Paragraph own = std::get<Paragraph>(cell.content[0].value);
        // With its tag cleared, LoParagraph draws the text without an element of its own, directly
        // inside TD.
        own.tag.clear();
        out.content = std::make_unique<LoStack>(pango, Blocks{own}, inner);
      } else {
        out.content = std::make_unique<LoStack>(pango, cell.content, inner);
      }
      // Row height is the maximum over its cells of top padding plus content plus bottom padding.
      row->height =
          std::max(row->height, out.padding.top + out.content->height + out.padding.bottom);
      row->cells.push_back(std::move(out));
    }
    return row;
  }

  // Backgrounds are filled for all cells first, then contents are drawn with their tags, then
  // lines, so the lines lie over this row's fills and over the edge of the row above.
  void draw_row(LoPainter &p, const LoRow &row, size_t r, double x, double y, LoPlace place,
                bool tag) const {
    const double h = row.height;
    for (size_t c = 0; c < row.cells.size(); ++c) {
      if (row.cells[c].background) {
        lo_fill(p.cr, x + xs_[c], y, table_.widths[c], h, *row.cells[c].background);
      }
    }
    if (tag) {
      p.tags.begin("TR");
    }
    for (size_t c = 0; c < row.cells.size(); ++c) {
      const LoCell &cell = row.cells[c];
      // Rows before header_rows are column headers; row_header_column marks one column as row
      // headers. A cell that is both is recorded with the scope Column.
      const bool column_header = static_cast<int>(r) < header_rows();
      const bool row_header = table_.row_header_column && *table_.row_header_column == (int)c;
      if (tag) {
        p.tags.begin(column_header || row_header ? "TH" : "TD");
        // One scope is recorded per TH drawn while tags are not muted, in drawing order.
        if ((column_header || row_header) && !p.tags.muted()) {
          p.header_scopes.push_back(column_header ? "Column" : "Row");
        }
      }
      // Vertical alignment example: with row height 40, padding 4 at top and bottom and content
      // 20, inner is 32, the middle offset is 6 and the bottom offset is 12.
      const double inner = h - cell.padding.top - cell.padding.bottom;
      double offset = 0;
      if (cell.valign == VAlign::middle) {
        offset = (inner - cell.content->height) / 2;
      } else if (cell.valign == VAlign::bottom) {
        offset = inner - cell.content->height;
      }
      cell.content->draw(p, x + xs_[c] + cell.padding.left, y + cell.padding.top + offset);
      if (tag) {
        p.tags.end();
      }
    }
    if (tag) {
      p.tags.end();
    }
    // The line between two rows is drawn by the lower one, over both backgrounds.
    const bool last_row = r + 1 == table_.rows.size();
    // A row that starts a page has no row or grid line above it, since nothing is drawn above it
    // there.
    const bool row_above = r > 0 && !place.first_on_page;
    const double bottom = y + h;
    if (table_.row_line_width > 0 && row_above) {
      lo_line(p.cr, x, y, x + width_, y, table_.row_line_width, table_.row_line_color);
    }
    if (table_.grid_width > 0) {
      for (size_t c = 1; c < xs_.size(); ++c) {
        lo_line(p.cr, x + xs_[c], y, x + xs_[c], bottom, table_.grid_width, table_.grid_color);
      }
      if (row_above) {
        lo_line(p.cr, x, y, x + width_, y, table_.grid_width, table_.grid_color);
      }
    }
    if (table_.border_width > 0) {
      const double bw = table_.border_width;
      lo_line(p.cr, x, y, x, bottom, bw, table_.border_color);
      lo_line(p.cr, x + width_, y, x + width_, bottom, bw, table_.border_color);
      // The top edge of the border is drawn by the first row and by every row that starts a page;
      // the bottom edge by the last row and by the last row on a page, so each page's piece of the
      // table is closed.
      if (r == 0 || place.first_on_page) {
        lo_line(p.cr, x, y, x + width_, y, bw, table_.border_color);
      }
      if (last_row || place.last_on_page) {
        lo_line(p.cr, x, bottom, x + width_, bottom, bw, table_.border_color);
      }
    }
  }

private:
  // Held by reference, so the Table must outlive the model and every atom that captures it.
  const Table &table_;
  std::vector<double> xs_;
  double width_ = 0;
};

// A table inside a box or a cell: drawn whole.
class LoTable : public LoMeasured {
public:
  // A nested table is measured whole at construction and is never split across pages.
  LoTable(PangoContext *pango, const Table &table, double width) : model_(table, width) {
    for (size_t r = 0; r < model_.row_count(); ++r) {
      rows_.push_back(model_.measure_row(pango, r));
      height += rows_.back()->height;
    }
  }
  void draw(LoPainter &p, double x, double y) override {
    if (rows_.empty()) {
      return;
    }
    if (model_.tagged()) {
      p.tags.begin("Table");
    }
    for (size_t r = 0; r < rows_.size(); ++r) {
      // Rows get a default LoPlace, so the border's top and bottom edges come only from the
      // table's first and last rows.
      model_.draw_row(p, *rows_[r], r, x, y, {}, model_.tagged());
      y += rows_[r]->height;
    }
    if (model_.tagged()) {
      p.tags.end();
    }
  }

private:
  LoTableModel model_;
  std::vector<std::shared_ptr<LoRow>> rows_;
};

LoMeasuredPtr lo_measure(const Block &block, PangoContext *pango, double width) {
  // Picks the measured class for the block's alternative. The final branch takes any other
  // alternative that has a content list, such as KeepTogether, and draws it as a plain stack.
  return std::visit(
      [&](const auto &b) -> LoMeasuredPtr {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, Paragraph>) {
          return std::make_unique<LoParagraph>(pango, b, width);
        } else if constexpr (std::is_same_v<T, Gap>) {
          return std::make_unique<LoGap>(b.height);
        } else if constexpr (std::is_same_v<T, HRule>) {
          return std::make_unique<LoRule>(b, width);
        } else if constexpr (std::is_same_v<T, Image>) {
          return std::make_unique<LoImage>(b, width);
        } else if constexpr (std::is_same_v<T, Link>) {
          return std::make_unique<LoLink>(pango, b, width);
        } else if constexpr (std::is_same_v<T, BulletList>) {
          return std::make_unique<LoList>(pango, b, width);
        } else if constexpr (std::is_same_v<T, Box>) {
          return std::make_unique<LoBox>(pango, b, width);
        } else if constexpr (std::is_same_v<T, Table>) {
          return std::make_unique<LoTable>(pango, b, width);
        } else if constexpr (std::is_same_v<T, Drawing>) {
          return std::make_unique<LoDrawing>(b, width);
        } else if constexpr (std::is_same_v<T, PageBreak>) {
          return std::make_unique<LoGap>(0); // only the flow of the page breaks
        } else {
          return std::make_unique<LoStack>(pango, b.content, width);
        }
      },
      block.value);
}

// --- the flow: blocks cut into atoms that go onto pages ----------------------------------------

// The smallest piece of the flow a page break may fall before: a line of a paragraph, a table
// row, a list item, a whole box or image, a gap.
struct LoAtom {
  // The atom's full height as placed, spacing included.
  double height = 0;
  bool discardable = false;    // a gap: dropped at the top and the bottom of a page
  bool page_break = false;     // the next atom starts a new page
  bool keep_with_next = false; // goes to the next page together with the following atom
  // -1 outside a KeepTogether. Consecutive atoms with the same group move to a new page together
  // when the group fits on one page.
  long group = -1;             // atoms of a KeepTogether
  // Structure elements that span several atoms (Table, L): begun before this atom, ended
  // after it.
  std::vector<std::string> opens;
  // Number of elements from opens (of this or earlier atoms) that end after this atom is drawn;
  // before each, any open paragraph element is closed first.
  int closes = 0;
  // A line of a paragraph: the paragraph's element; its lines share the id.
  std::string leaf_tag;
  // -1 when the lines carry no element of their own.
  long leaf_id = -1;
  // Draws the atom at its top-left corner; the LoPlace tells table rows whether they start or end
  // a page.
  std::function<void(LoPainter &, double x, double y, LoPlace)> draw;
  // Drawn above the atom when it is the first on a page (a table's repeated header rows).
  std::function<void(LoPainter &, double x, double y)> continuation;
  // Space reserved above the atom for the continuation when the atom starts a page.
  double continuation_height = 0;
};

class LoFlow {
public:
  // Atoms are produced into a queue on demand, so only as much lookahead as the paginator asks for
  // is ever measured. The blocks are held by reference and must outlive the flow.
  LoFlow(const Blocks &blocks, PangoContext *pango, double width, double page_content_height)
      : blocks_(blocks), pango_(pango), width_(width), page_height_(page_content_height) {}

  // The atom `i` places ahead; nothing at the end of the flow.
  LoAtom *peek(size_t i) {
    // Keeps producing until index i exists; a block may add no atoms (an empty list, a zero gap),
    // so the loop may call produce several times.
    while (queue_.size() <= i) {
      if (!produce()) {
        return nullptr;
      }
    }
    // push_back on a deque keeps references to existing elements valid, so this pointer survives
    // further peeks, but not a pop of this atom.
    return &queue_[i];
  }
  LoAtom pop() {
    // Call only after peek(0) has returned an atom; the queue must not be empty.
    LoAtom a = std::move(queue_.front());
    queue_.pop_front();
    return a;
  }

  // Height of the group that starts at `i` (consecutive atoms of the same group).
  double group_height(size_t i) {
    // Requires that peek(i) exists. Heights are summed while the group matches, ending at the
    // first atom of another group or at the end of the flow.
    const long group = peek(i)->group;
    double h = 0;
    for (LoAtom *a = peek(i); a && a->group == group; a = peek(++i)) {
      h += a->height;
    }
    return h;
  }

  // Height from `i` through the first atom after it that is neither a gap nor kept with its
  // successor.
  double chain_height(size_t i) {
    // Example: a heading line kept with the next atom (12), a gap (6) and a body line (12) give
    // 30. The first atom always counts, even if it is not kept.
    double h = 0;
    bool first = true;
    for (LoAtom *a = peek(i); a; a = peek(++i)) {
      h += a->height;
      if (!first && !a->discardable && !a->keep_with_next) {
        break;
      }
      first = false;
    }
    return h;
  }

private:
  // Adds the atoms of the next block (or of the next rows of a long table).
  bool produce() {
    // A top-level table in progress feeds one row per call until its emitter reports no more rows;
    // only then is the next block taken.
    if (pending_) {
      if (pending_()) {
        return true;
      }
      pending_ = nullptr;
    }
    if (next_ >= blocks_.size()) {
      return false;
    }
    const Block &block = blocks_[next_++];
    // A top-level table outside any group is emitted lazily, a row at a time.
    if (const Table *table = std::get_if<Table>(&block.value)) {
      start_table(*table, -1, false);
      return true;
    }
    atoms_of(block, -1);
    return true;
  }

  void gap(double h, long group) {
    // Zero or negative spacing adds no atom.
    if (h > 0) {
      LoAtom a;
      a.height = h;
      a.discardable = true;
      a.group = group;
      queue_.push_back(std::move(a));
    }
  }

  void single(std::shared_ptr<LoMeasured> m, long group) {
    LoAtom a;
    a.height = m->height;
    a.group = group;
    // The measured block is shared with the draw closure, which keeps it alive until the atom has
    // been drawn and dropped.
    a.draw = [m](LoPainter &p, double x, double y, LoPlace) { m->draw(p, x, y); };
    queue_.push_back(std::move(a));
  }

  void atoms_of(const Block &block, long group) {
    if (const auto *para = std::get_if<Paragraph>(&block.value)) {
      paragraph(*para, group);
    } else if (const auto *g = std::get_if<Gap>(&block.value)) {
      gap(g->height, group);
    } else if (std::holds_alternative<PageBreak>(block.value)) {
      LoAtom a;
      a.page_break = true;
      queue_.push_back(std::move(a));
    } else if (const auto *rule = std::get_if<HRule>(&block.value)) {
      // The rule's spacing becomes separate discardable gaps that vanish at page edges; the rule
      // itself is measured without spacing.
      gap(rule->space_before, group);
      HRule bare = *rule;
      bare.space_before = bare.space_after = 0;
      single(std::make_shared<LoRule>(bare, width_), group);
      gap(rule->space_after, group);
    } else if (const auto *list = std::get_if<BulletList>(&block.value)) {
      bullet_list(*list, group);
    } else if (const auto *table = std::get_if<Table>(&block.value)) {
      start_table(*table, group, true);
    } else if (const auto *keep = std::get_if<KeepTogether>(&block.value)) {
      // A KeepTogether inside a group joins the enclosing group instead of starting its own, so
      // groups never nest.
      const long own = group >= 0 ? group : next_group_++;
      for (const Block &inner : keep->content) {
        atoms_of(inner, own);
      }
    } else if (const auto *box = std::get_if<Box>(&block.value)) {
      auto measured = std::make_shared<LoBox>(pango_, *box, width_);
      // A box that fits on a page becomes one indivisible atom, as does an empty box whatever its
      // padding.
      if (measured->height <= page_height_ || box->content.empty()) {
        single(measured, group);
      } else {
        // Taller than a page: its content flows on without the frame.
        for (const Block &inner : box->content) {
          atoms_of(inner, group);
        }
      }
    } else {
      // Images, links, drawings and the remaining alternatives become one atom each, measured by
      // lo_measure.
      single(std::shared_ptr<LoMeasured>(lo_measure(block, pango_, width_)), group);
    }
  }

  void paragraph(const Paragraph &para, long group) {
    // The paragraph is laid out once without its spacing; the spacing becomes gaps around the
    // lines.
    auto text =
        std::make_shared<LoText>(pango_, para.markup, lo_without_spacing(para.style), width_);
    gap(para.style.space_before, group);
    // An empty paragraph keeps its text height only as a gap, which disappears at a page edge.
    if (text->empty()) {
      gap(text->height(), group);
    } else {
      const std::string tag = lo_structure_tag(para.tag);
      // The lines of a tagged paragraph share one leaf id, so the paginator can wrap them in a
      // single element even across a page break.
      const long id = tag.empty() ? -1 : next_leaf_++;
      for (int i = 0; i < text->line_count(); ++i) {
        LoAtom a;
        a.height = text->leading();
        a.group = group;
        // With keep_with_next, every line is kept with the atom after it, so the last line pulls
        // the next block along when the chain fits on a page.
        a.keep_with_next = para.style.keep_with_next;
        a.leaf_tag = tag;
        a.leaf_id = id;
        a.draw = [text, i](LoPainter &p, double x, double y, LoPlace) {
          text->draw_line(p.cr, i, x, y);
        };
        queue_.push_back(std::move(a));
      }
    }
    gap(para.style.space_after, group);
  }

  void bullet_list(const BulletList &list, long group) {
    if (list.items.empty()) {
      return;
    }
    // The first item opens L and the last closes it, so the list may break between items and still
    // remain one element.
    gap(list.style.space_before, group);
    for (size_t i = 0; i < list.items.size(); ++i) {
      auto item = std::make_shared<LoListItem>(pango_, list, list.items[i], width_);
      LoAtom a;
      a.height = item->height;
      a.group = group;
      if (i == 0) {
        a.opens.push_back("L");
      }
      if (i + 1 == list.items.size()) {
        a.closes = 1;
      }
      a.draw = [item](LoPainter &p, double x, double y, LoPlace) { item->draw(p, x, y); };
      queue_.push_back(std::move(a));
      gap(list.style.space_after, group);
    }
  }

  // Rows of a table become atoms; a table outside a group is measured a few rows at a time.
  void start_table(const Table &table, long group, bool all_at_once) {
    // A table with no rows or no columns emits nothing, not even its Table element.
    if (table.rows.empty() || table.widths.empty()) {
      return;
    }
    auto model = std::make_shared<LoTableModel>(table, width_);
    // Header rows are measured once and shared by their own atoms and by every continuation.
    auto header = std::make_shared<std::vector<std::shared_ptr<LoRow>>>();
    double header_height = 0;
    for (int r = 0; r < model->header_rows(); ++r) {
      header->push_back(model->measure_row(pango_, r));
      header_height += header->back()->height;
    }
    // The row cursor lives in a shared_ptr, so the copy of the emitter stored in pending_
    // continues from the same position as the original.
    auto next_row = std::make_shared<size_t>(0);
    auto emit = [this, model, header, header_height, next_row, group]() {
      const size_t r = (*next_row)++;
      if (r >= model->row_count()) {
        return false;
      }
      const int header_rows = model->header_rows();
      auto row = static_cast<int>(r) < header_rows ? (*header)[r] : model->measure_row(pango_, r);
      LoAtom a;
      a.height = row->height;
      a.group = group;
      // Header rows are kept with the next atom, so when the chain fits they move to the next page
      // together with the first body row.
      a.keep_with_next = static_cast<int>(r) < header_rows;
      if (r == 0 && model->tagged()) {
        a.opens.push_back("Table");
      }
      if (r + 1 == model->row_count() && model->tagged()) {
        a.closes = 1;
      }
      a.draw = [model, row, r](LoPainter &p, double x, double y, LoPlace place) {
        model->draw_row(p, *row, r, x, y, place, model->tagged());
      };
      // Only body rows of a table with header rows get a continuation; it redraws all header rows
      // above a body row that starts a page.
      if (static_cast<int>(r) >= header_rows && header_rows > 0) {
        a.continuation_height = header_height;
        a.continuation = [model, header](LoPainter &p, double x, double y) {
          // Repeated header rows are pagination artifacts: drawn without structure, their
          // cells' paragraphs, figures and links included.
          p.tags.mute();
          for (size_t h = 0; h < header->size(); ++h) {
            // The first repeated header row counts as first on its page, so it draws the top edge
            // of the border; none counts as last.
            model->draw_row(p, *(*header)[h], h, x, y, {h == 0, false}, false);
            y += (*header)[h]->height;
          }
          p.tags.unmute();
        };
      }
      queue_.push_back(std::move(a));
      return true;
    };
    // Inside a group, all rows are queued at once, so group_height sees the whole table.
    if (all_at_once) {
      while (emit()) {
      }
      return;
    }
    // Row 0 is queued now, and the emitter waits in pending_ to supply the remaining rows one
    // produce call at a time.
    emit();
    pending_ = emit;
  }

  const Blocks &blocks_;
  PangoContext *pango_;
  double width_;
  double page_height_;
  // Index of the next top-level block to convert into atoms.
  size_t next_ = 0;
  std::deque<LoAtom> queue_;
  std::function<bool()> pending_;
  // Group ids are handed out in order, one per outermost KeepTogether.
  long next_group_ = 0;
  long next_leaf_ = 0;
};

// Pages: atoms are placed until the next does not fit, then the page is drawn and dropped.
class LoPaginator {
public:
  // top_ and bottom_ are the edges of the content area in page coordinates.
  LoPaginator(LoPainter &p, LoFlow &flow, const PageSetup &setup, const PageDecoration &decoration)
      : p_(p), flow_(flow), setup_(setup), decoration_(decoration), top_(setup.margins.top),
        bottom_(setup.height - setup.margins.bottom) {}

  // Each loop step drops an atom, places an atom or finishes a page; the result is the number of
  // pages drawn.
  int run() {
    const double avail = bottom_ - top_;
    double y = top_;
    long checked_group = -1;
    while (LoAtom *a = flow_.peek(0)) {
      const bool empty = placed_.empty();
      // A page break finishes the page only when something is on it, so a break at the top of a
      // page adds no blank page.
      if (a->page_break) {
        flow_.pop();
        if (!empty) {
          y = finish_page();
        }
        continue;
      }
      if (a->discardable && empty) {
        flow_.pop();
        continue;
      }
      // The group check runs once, at the group's first atom. If the whole group would overflow
      // but fits on a fresh page, the page ends first; a group taller than a page is placed atom
      // by atom. Example: y 700, bottom 800, group 150, avail 700 gives a new page.
      if (a->group >= 0 && a->group != checked_group) {
        checked_group = a->group;
        const double group = flow_.group_height(0);
        if (!empty && y + group > bottom_ + LO_EPSILON && group <= avail) {
          y = finish_page();
          continue;
        }
      }
      // If the kept chain fits on an empty page, after room for repeated headers, the atom needs
      // the whole chain height; otherwise only its own, so an overlong chain cannot stall
      // pagination.
      double need = a->height;
      if (a->keep_with_next) {
        const double chain = flow_.chain_height(0);
        if (chain <= avail - a->continuation_height) {
          need = chain;
        }
      }
      // A gap that does not fit is dropped along with the page break. On an empty page an atom is
      // placed even if it is too tall, so the loop always moves forward.
      if (!empty && y + need > bottom_ + LO_EPSILON) {
        if (a->discardable) {
          flow_.pop();
        }
        y = finish_page();
        continue;
      }
      // Atoms with a continuation that start a page are pushed down to leave room for the repeated
      // header rows.
      if (empty && a->continuation) {
        y += a->continuation_height;
      }
      placed_.push_back({flow_.pop(), y});
      y += placed_.back().atom.height;
    }
    // The final page is drawn even with nothing placed on it, so an empty document still has one
    // page.
    finish_page();
    // Closes a paragraph element still open after the last page.
    close_leaf();
    return page_;
  }

private:
  struct Placed {
    LoAtom atom;
    double y;
  };

  // If the last atom placed and the next atom are lines of the same paragraph, the paragraph is
  // split: its element stays open into the next page, with one Span for each page's part.
  double finish_page() {
    LoAtom *next = flow_.peek(0);
    long split_leaf = -1;
    if (!placed_.empty() && next) {
      const LoAtom &last = placed_.back().atom;
      if (last.leaf_id >= 0 && next->leaf_id == last.leaf_id) {
        split_leaf = last.leaf_id;
      }
    }
    draw_page(split_leaf);
    placed_.clear();
    return top_;
  }

  void draw_page(long split_leaf) {
    // From the second page on, cairo_show_page first emits the previous page. The decoration is
    // drawn before the content, in full-page coordinates.
    ++page_;
    if (page_ > 1) {
      cairo_show_page(p_.cr);
    }
    if (decoration_) {
      LoCanvas canvas(p_, page_, setup_.width, setup_.height);
      decoration_(canvas);
    }
    const double x = setup_.margins.left;
    // The last atom that is not a gap is treated as last on the page, so a trailing gap does not
    // suppress a table's bottom border.
    size_t last_solid = placed_.size();
    for (size_t i = placed_.size(); i-- > 0;) {
      if (!placed_[i].atom.discardable) {
        last_solid = i;
        break;
      }
    }
    for (size_t i = 0; i < placed_.size(); ++i) {
      LoAtom &a = placed_[i].atom;
      if (a.discardable) {
        continue;
      }
      // A new leaf id closes the previous paragraph's element before this atom's opens begin,
      // keeping elements properly nested.
      if (a.leaf_id != leaf_id_) {
        close_leaf();
      }
      for (const std::string &tag : a.opens) {
        p_.tags.begin(tag);
      }
      // The first line of a paragraph on this page opens its element, plus a Span when the
      // paragraph continues on the next page.
      if (a.leaf_id >= 0 && a.leaf_id != leaf_id_) {
        leaf_id_ = a.leaf_id;
        leaf_split_ = a.leaf_id == split_leaf;
        p_.tags.begin(a.leaf_tag);
        if (leaf_split_) {
          p_.tags.begin("Span");
          span_open_ = true;
        }
      } else if (a.leaf_id >= 0 && leaf_split_ && !span_open_) {
        p_.tags.begin("Span"); // the paragraph goes on from the previous page
        span_open_ = true;
      }
      // Only the first atom on a page draws its continuation, directly above its own position.
      if (i == 0 && a.continuation) {
        a.continuation(p_, x, placed_[i].y - a.continuation_height);
      }
      if (a.draw) {
        // Below repeated header rows a row is not the first thing on its page.
        a.draw(p_, x, placed_[i].y, {i == 0 && !a.continuation, i == last_solid});
      }
      // Each close first ends any open paragraph element, then the Table or L element.
      for (int c = 0; c < a.closes; ++c) {
        close_leaf();
        p_.tags.end();
      }
    }
    // A paragraph that goes on: only its Span for this page ends here.
    if (leaf_id_ >= 0 && leaf_id_ == split_leaf) {
      if (span_open_) {
        p_.tags.end();
        span_open_ = false;
      }
    } else {
      close_leaf();
    }
  }

  // Ends the page Span, if open, and the paragraph element, then resets the leaf state; does
  // nothing when no paragraph is open.
  void close_leaf() {
    if (leaf_id_ < 0) {
      return;
    }
    if (span_open_) {
      p_.tags.end();
      span_open_ = false;
    }
    p_.tags.end();
    leaf_id_ = -1;
    leaf_split_ = false;
  }

  LoPainter &p_;
  LoFlow &flow_;
  const PageSetup &setup_;
  const PageDecoration &decoration_;
  double top_, bottom_;
  std::vector<Placed> placed_;
  int page_ = 0;
  // Id of the paragraph whose element is open, or -1. leaf_split_ marks that element as continuing
  // across pages, and span_open_ records whether its Span for the current page is open.
  long leaf_id_ = -1;
  bool leaf_split_ = false;
  bool span_open_ = false;
};

// cairo write callback: appends each chunk to the std::string passed as the closure and always
// reports success.
cairo_status_t lo_append(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

} // namespace

ReportDocument::ReportDocument(PageSetup setup, DocumentInfo info)
    : setup_(setup), info_(std::move(info)) {}
ReportDocument::~ReportDocument() = default;

void ReportDocument::add(Block block) { blocks_.push_back(std::move(block)); }
// Blocks are moved in one by one, keeping their order after any blocks already added.
void ReportDocument::add(Blocks blocks) {
  for (Block &block : blocks) {
    blocks_.push_back(std::move(block));
  }
}
void ReportDocument::set_decoration(PageDecoration decoration) {
  decoration_ = std::move(decoration);
}
// Example: a page 595 wide with left and right margins of 50 gives a content width of 495.
double ReportDocument::content_width() const {
  return setup_.width - setup_.margins.left - setup_.margins.right;
}

// Lays out the whole document again on every call; pages_ holds the page count of the latest run.
std::string ReportDocument::render() {
  std::string bytes;
  pages_ = 0;
  LoSurfacePtr surface(
      cairo_pdf_surface_create_for_stream(lo_append, &bytes, setup_.width, setup_.height));
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, info_.title.c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_AUTHOR, info_.author.c_str());
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_SUBJECT, info_.subject.c_str());
  {
    // The cairo and Pango contexts, the painter and the flow all live in this scope; the painter
    // collects figures, header scopes and link texts while drawing.
    LoCairoPtr cr(cairo_create(surface.get()));
    LoPangoContextPtr pango = lo_pango_context(cr.get());
    LoPainter painter{cr.get(), pango.get(), LoTags(cr.get()), setup_.height, {}, {}, {}};
    LoFlow flow(blocks_, pango.get(), content_width(),
                setup_.height - setup_.margins.top - setup_.margins.bottom);
    // Document is the root element; end_all closes whatever is still open after pagination.
    painter.tags.begin("Document");
    LoPaginator paginator(painter, flow, setup_, decoration_);
    pages_ = paginator.run();
    painter.tags.end_all();

    // Finishing the surface flushes every page into bytes; on a cairo error the result is an empty
    // string.
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
      return {};
    }
    pdf::ReportFinishOptions options;
    options.language = info_.language;
    options.title = info_.title;
    options.author = info_.author;
    options.subject = info_.subject;
    options.figures = std::move(painter.figures);
    options.header_scopes = std::move(painter.header_scopes);
    options.link_contents = std::move(painter.link_contents);
    options.provenance_stamp = info_.provenance_stamp;
    options.srgb_output_intent = info_.srgb_output_intent;
    // The context and surface are released before the bytes go to the finishing step, since
    // cairo_surface_finish has already completed the byte string.
    cr.reset();
    surface.reset();
    return pdf::finish_tagged_report(bytes, options);
  }
}

// Fills only size, leading, colour, weight and alignment; every other field keeps its TextStyle
// default.
TextStyle text_style(double size, double leading, Color color, bool bold, Align align) {
  TextStyle s;
  s.size = size;
  s.leading = leading;
  s.color = color;
  s.bold = bold;
  s.align = align;
  return s;
}

std::optional<std::string> product_logo_png() {
  // Reads the logo from the installation root and returns read_file's result unchanged.
  return read_file(repo_root() / "zelvora_web" / "static" / "zelvora-logo.png");
}

} // namespace zelvora::services
