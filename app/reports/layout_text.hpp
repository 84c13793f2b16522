#pragma once
// Internal to the layout layer: text set with pango, cairo handles, structure tags and the
// small drawing helpers that the blocks share.

#include "layout.hpp"
#include "pdf/report_finishing.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>
#include <vector>

namespace zelvora::services::layout_internal {

struct LoGObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) {
      g_object_unref(object);
    }
  }
};
struct LoSurfaceDestroy {
  void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
struct LoCairoDestroy {
  void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};
using LoLayoutPtr = std::unique_ptr<PangoLayout, LoGObjectUnref>;
using LoPangoContextPtr = std::unique_ptr<PangoContext, LoGObjectUnref>;
using LoSurfacePtr = std::unique_ptr<cairo_surface_t, LoSurfaceDestroy>;
using LoCairoPtr = std::unique_ptr<cairo_t, LoCairoDestroy>;

// Structure tags through cairo's tag interface, ended in the order they were begun.
class LoTags {
public:
  explicit LoTags(cairo_t *cr) : cr_(cr) {}
  void begin(const std::string &name, const std::string &attributes = "");
  void end();
  void end_all();
  // While muted (pagination artifacts such as repeated header rows), nothing is tagged: begin
  // and end only keep count, and what is drawn becomes an artifact.
  void mute() { ++muted_; }
  void unmute() { muted_ = muted_ > 0 ? muted_ - 1 : 0; }
  bool muted() const { return muted_ > 0; }

private:
  cairo_t *cr_;
  std::vector<std::string> open_; // empty names: begun while muted
  int muted_ = 0;
};

// What drawing needs, and what the post-step learns from it (figures, header cells, links in
// the order they were drawn).
struct LoPainter {
  cairo_t *cr;
  PangoContext *pango;
  LoTags tags;
  double page_height;
  std::vector<pdf::FigureFacts> figures;
  std::vector<std::string> header_scopes;
  std::vector<std::string> link_contents;
};

// A paragraph laid out at a width: lines at a fixed distance of baselines (the leading), each
// centred in its line box.
class LoText {
public:
  // width < 0: one line per "\n", no wrapping.
  LoText(PangoContext *pango, const std::string &markup, const TextStyle &style, double width);

  bool empty() const { return empty_; }
  int line_count() const { return static_cast<int>(lines_.size()); }
  double leading() const { return leading_; }
  double height() const { return leading_ * static_cast<double>(lines_.size()); }
  double max_line_width() const;
  double ink_left() const; // left edge of the leftmost line, from the paragraph's left edge

  // The whole paragraph with its top at y; x is the left edge of the available width.
  void draw(cairo_t *cr, double x, double y) const;
  // Line `i` with the top of its line box at y.
  void draw_line(cairo_t *cr, int i, double x, double y) const;
  void draw_line_at_baseline(cairo_t *cr, int i, double x, double baseline) const;

private:
  struct Line {
    double x;        // from the paragraph's left edge (indent and alignment)
    double baseline; // from the top of the line box
    double width;
  };
  LoLayoutPtr layout_;
  std::vector<Line> lines_;
  double leading_ = 12;
  Color color_;
  bool empty_ = true;
};

// Background, left bar and frame of a box.
struct LoFrame {
  std::optional<Color> background;
  double border_width = 0;
  Color border_color;
  double bar_width = 0;
  Color bar_color;
  void draw(cairo_t *cr, double x, double y, double w, double h) const;
};

LoPangoContextPtr lo_pango_context(cairo_t *cr);
void lo_line(cairo_t *cr, double x1, double y1, double x2, double y2, double thickness,
             Color color);
void lo_fill(cairo_t *cr, double x, double y, double w, double h, Color color);
// The image of PNG bytes; nothing when they are no PNG or would decode to too many pixels.
LoSurfacePtr lo_png_surface(const std::string &png);
// A structure type cairo accepts: the tag itself, "P" for an unknown one, empty for none.
std::string lo_structure_tag(const std::string &tag);
// A text for a quoted string in cairo's tag attributes.
std::string lo_attribute_text(const std::string &text);
TextStyle lo_without_spacing(TextStyle style);
// A block that is one paragraph tagged P.
bool lo_is_plain_paragraph(const Block &block);

} // namespace zelvora::services::layout_internal
