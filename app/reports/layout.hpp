#pragma once
// The layout layer of every report PDF: a document built in memory from blocks (paragraphs,
// headings, bulleted lists, tables, boxes, images, links, rules, gaps), flowed over pages with
// cairo and pango, and tagged for PDF/UA-1.
//
// Text is set in Liberation Sans (metrics of Helvetica), embedded as subsets, with DejaVu Sans,
// Droid Sans Fallback and NanumGothic for characters it lacks (marks such as ✓ ✗ ☐ ↳ → ─,
// Cyrillic, Chinese, Japanese, Korean), so every character is real text. Positions and sizes are in
// points, measured from the top left corner of the page (y grows downwards).
//
// Structure: the whole flow lies in a Document element; paragraphs become P or H1–H6, lists
// L > LI > Lbl + LBody, tables Table > TR > TH/TD (header cells with Scope), images and
// drawings with an alternative text Figure with Alt and BBox, links Link with an annotation and
// its /Contents. Everything else (backgrounds,
// lines, running heads, footers, repeated table headers, decorative images) is marked as
// artifact. A paragraph that continues on the next page stays one element, with a Span per page.
//
// Markup: paragraph texts use pango's small markup language (<b>, <i>, <span foreground=…>,
// line breaks as "\n" or "<br/>"). Text taken from a document, a file name or a user must pass
// markup_escape before it is put into markup.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zelvora::services {

inline constexpr double A4_WIDTH = 595.2756;  // 210 mm
inline constexpr double A4_HEIGHT = 841.8898; // 297 mm
// Family list handed to pango: the first font that has a character draws it.
inline constexpr const char *REPORT_FONT_FAMILIES =
    "Liberation Sans,DejaVu Sans,Droid Sans Fallback,NanumGothic";

constexpr double mm(double millimetres) { return millimetres * 72.0 / 25.4; }

struct Color {
  double r = 0, g = 0, b = 0;
};
// "#1a1a1a" or "1a1a1a"; black when the text is no colour.
Color hex_color(std::string_view hex);
// "#1A1A1A", for <span foreground="…"> in markup.
std::string color_hex(Color color);

enum class Align { left, center, right, justify };
enum class VAlign { top, middle, bottom };

struct Edges {
  double left = 0, right = 0, top = 0, bottom = 0;
};
constexpr Edges edges(double all) { return {all, all, all, all}; }
constexpr Edges edges(double horizontal, double vertical) {
  return {horizontal, horizontal, vertical, vertical};
}

struct TextStyle {
  double size = 10;
  double leading = 0; // distance of baselines; 0 gives 1.2 × size
  Color color;
  bool bold = false;
  bool italic = false;
  Align align = Align::left;
  double left_indent = 0;
  double right_indent = 0;
  double first_line_indent = 0;
  double space_before = 0; // dropped at the top of a page
  double space_after = 0;
  bool keep_with_next = false; // never the last thing on a page (headings)
};

// A style of the given size, leading, colour, weight and alignment.
TextStyle text_style(double size, double leading, Color color, bool bold = false,
                     Align align = Align::left);

// The product logo of the installation (zelvora_web/static/zelvora-logo.png); nothing when it
// is missing or unreadable.
std::optional<std::string> product_logo_png();

// Text for markup: valid UTF-8, control characters as blanks, &, < and > as entities.
std::string markup_escape(std::string_view text);
std::string markup_bold(std::string_view markup);
std::string markup_italic(std::string_view markup);
std::string markup_colored(std::string_view markup, Color color);
// Upper case by Unicode rules ("Prüfung" -> "PRÜFUNG").
std::string text_upper(std::string_view text);

// What drawings and the page decoration draw on, in points from their top left corner.
class Canvas {
public:
  using Points = std::vector<std::pair<double, double>>;
  virtual ~Canvas() = default;
  // One line of markup with its baseline at y; x is the left edge, the right edge (right) or
  // the middle (center).
  virtual void text(const std::string &markup, const TextStyle &style, double x, double baseline,
                    Align align = Align::left) = 0;
  virtual void line(double x1, double y1, double x2, double y2, double thickness, Color color) = 0;
  virtual void fill_rect(double x, double y, double w, double h, Color color) = 0;
  virtual void stroke_rect(double x, double y, double w, double h, double thickness,
                           Color color) = 0;
  virtual void fill_circle(double cx, double cy, double r, Color color) = 0;
  virtual void stroke_circle(double cx, double cy, double r, double thickness, Color color) = 0;
  virtual void fill_polygon(const Points &points, Color color) = 0;
  // An open line through the points, with round joins and ends (check marks, crosses).
  virtual void polyline(const Points &points, double thickness, Color color) = 0;
  // PNG bytes fitted into the box, proportions kept, centred in it; unreadable bytes draw
  // nothing.
  virtual void image(const std::string &png, double x, double y, double w, double h) = 0;
};

// --- blocks ----------------------------------------------------------------------------------

struct Block;
using Blocks = std::vector<Block>;

struct Paragraph {
  std::string markup;
  TextStyle style;
  // "P", "H1" … "H6" or another standard structure type; empty: no element of its own (the
  // text belongs to the enclosing element, or is an artifact where nothing encloses it).
  std::string tag = "P";
};

struct Gap {
  double height = 0; // dropped at the top of a page
};

struct HRule {
  double thickness = 0.5;
  Color color;
  double width = 0; // 0: the whole available width
  double space_before = 0;
  double space_after = 0;
};

struct Image {
  std::string png;              // PNG bytes; unreadable bytes draw nothing
  double width = 0, height = 0; // the box the image is fitted into, proportions kept
  Align align = Align::left;
  std::string alt; // empty: decoration, drawn as artifact
};

struct Link {
  std::string markup;
  std::string uri;
  std::string description; // the annotation's /Contents; empty: "Link: " + uri
  TextStyle style;
};

struct BulletList {
  std::vector<std::string> items; // markup
  TextStyle style;                // space_after applies to every item
  std::string bullet = "•";       // markup
  double bullet_indent = 0;       // from the left edge to the bullet
  double text_indent = 12;        // from the left edge to the text
};

struct Box {
  Blocks content;
  std::optional<Color> background;
  double border_width = 0;
  Color border_color;
  double bar_width = 0; // a bar on the left edge
  Color bar_color;
  Edges padding;
};

struct Cell {
  Blocks content; // a cell may hold several styled lines (one paragraph each)
  std::optional<Color> background;
  std::optional<VAlign> valign;
  std::optional<Edges> padding;
};

struct Table {
  std::vector<double> widths;
  std::vector<std::vector<Cell>> rows;
  // Leading rows of column headers (TH, Scope Column), repeated as artifacts on every page the
  // table continues on.
  int header_rows = 0;
  // A column of row headers (TH, Scope Row), e.g. the title of each row.
  std::optional<int> row_header_column;
  // A grid for placing things side by side: no Table element; the blocks of the cells are
  // tagged on their own.
  bool layout_only = false;
  Edges padding;
  VAlign valign = VAlign::top;
  std::optional<Color> background;
  double border_width = 0; // outer frame
  Color border_color;
  double grid_width = 0; // lines between all rows and columns
  Color grid_color;
  double row_line_width = 0; // lines between rows only
  Color row_line_color;
};

// Blocks that go on one page when they fit on one.
struct KeepTogether {
  Blocks content;
};

// Vector drawing (icons, marks, a stylised page) in a box of its own.
struct Drawing {
  double width = 0, height = 0;
  std::function<void(Canvas &)> draw; // origin at the box's top left
  std::string alt;                    // empty: decoration, drawn as artifact; else a Figure
  Align align = Align::left;
};

// The following blocks start on a new page.
struct PageBreak {};

struct Block {
  using Value = std::variant<Paragraph, Gap, HRule, Image, Link, BulletList, Box, Table,
                             KeepTogether, Drawing, PageBreak>;
  Value value;
  template <typename T>
  requires(!std::is_same_v<std::decay_t<T>, Block>) Block(T v) : value(std::move(v)) {}
};

// --- the document ----------------------------------------------------------------------------

struct PageSetup {
  double width = A4_WIDTH;
  double height = A4_HEIGHT;
  Edges margins{mm(20), mm(20), mm(18), mm(20)};
};

struct DocumentInfo {
  std::string title;
  std::string author;
  std::string subject;
  std::string language = "de";
  // The product's provenance stamp and the sRGB output intent (pdf::add_provenance_metadata,
  // pdf::add_srgb_output_intent), applied in the same pass as the rest of the post-step.
  bool provenance_stamp = false;
  bool srgb_output_intent = false;
};

// What the page decoration draws on (the whole page): everything here becomes an artifact.
class PageCanvas : public Canvas {
public:
  virtual int page_number() const = 0;
  virtual double width() const = 0;
  virtual double height() const = 0;
};
using PageDecoration = std::function<void(PageCanvas &)>;

class ReportDocument {
public:
  ReportDocument(PageSetup setup, DocumentInfo info);
  ~ReportDocument();
  ReportDocument(const ReportDocument &) = delete;
  ReportDocument &operator=(const ReportDocument &) = delete;

  void add(Block block);
  void add(Blocks blocks);
  void set_decoration(PageDecoration decoration);
  double content_width() const;

  // The finished PDF: drawn, tagged and completed (language, XMP with PDF/UA identification,
  // title, artifacts; see pdf::finish_tagged_report). Empty only when cairo fails.
  std::string render();
  // Pages of the last render.
  int page_count() const { return pages_; }

private:
  PageSetup setup_;
  DocumentInfo info_;
  Blocks blocks_;
  PageDecoration decoration_;
  int pages_ = 0;
};

} // namespace zelvora::services
