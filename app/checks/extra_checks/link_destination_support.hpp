#pragma once
// What the link checks share: the destination of a Link annotation and its resolution through
// the document's named destinations, bounded descents below a structure element, and the
// positioned text of a page (fragments, lines, MCID heights) from one content pass per page.

#include "pdf/content.hpp"
#include "pdf/document.hpp"
#include "pdf/role_map.hpp"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::services {

// Name trees of named destinations are read this many levels deep.
inline constexpr int DEST_NAME_TREE_MAX_DEPTH = 50;

// The in-document destination of a Link annotation.
struct LinkDestination {
  enum class Kind {
    none,       // no in-document destination (URI, remote or launch action, nothing)
    unresolved, // a name no named destination knows, or a value that is no destination array
    resolved,   // `array` holds the explicit destination
  };
  Kind kind = Kind::none;
  bool named = false;
  std::string name;      // a named destination's name as text
  pdf::Object array;     // the explicit destination array
  pdf::Object structure; // the structure destination (/SD) of a PDF 2.0 GoTo action, if any
};

// Resolves destinations of one document. Named destinations are looked up in the catalog's
// /Dests dictionary (key with or without a leading "/"), then in the /Dests name tree of the
// catalog's /Names (read once, each node once, DEST_NAME_TREE_MAX_DEPTH levels deep); an
// entry is the array itself or a dictionary whose /D is the array.
class DestinationResolver {
public:
  explicit DestinationResolver(const pdf::Document &doc) : doc_(doc) {}

  // The annotation's /Dest, else the /D of its /A action when that is a GoTo action.
  LinkDestination of_link(const pdf::Object &annotation) const;

  // A destination value (array, name or string) as its explicit array; null when a name is not
  // found or leads to something else than an array.
  pdf::Object resolve(const pdf::Object &destination) const;

private:
  pdf::Object lookup(const std::string &key) const;

  const pdf::Document &doc_;
  mutable std::unique_ptr<std::map<std::string, pdf::Object>> tree_; // filled on first lookup
};

// The fit type of an explicit destination as written ("/Fit", "/XYZ"); empty when absent.
std::string destination_fit_type(const pdf::Object &array);
// The page of the destination's target when that is a page of the document.
std::optional<int> destination_page(const pdf::Document &doc, const pdf::Object &array);
// The top of an /XYZ destination; nothing for other fit types or a null top.
std::optional<double> destination_top(const pdf::Object &array);

// The four numbers of an annotation's /Rect as written; nothing when it is not such an array.
std::optional<std::array<double, 4>> annotation_rect(const pdf::Object &annotation);

// Visits the dictionaries below `element` (kids, their kids, …; structure elements as well as
// marked-content and object references) in document order, each object once, down to
// `max_levels` levels below it (its kids are level 1). `visit` returns false to stop.
void for_each_struct_descendant(const pdf::Object &element, int max_levels,
                                const std::function<bool(const pdf::Object &, int level)> &visit);

// The role of a structure element: its /S through the whole role-map chain.
std::string struct_role(const pdf::Object &element, const pdf::RoleMap &roles);

// One text-showing operator of a page, in the page's user space.
struct TextFragment {
  std::string text;
  double x = 0, y = 0;         // origin of the first glyph
  double end_x = 0, end_y = 0; // pen position after the last glyph
  double size = 0;             // effective font size
};

// The fragments of one baseline (y rounded to 0.1), ordered by x and joined.
struct PageLine {
  double y = 0;
  std::string text; // white space collapsed, trimmed, never empty
};

struct PageTextFacts {
  std::vector<TextFragment> fragments; // drawing order, form XObjects included
  std::vector<PageLine> lines;         // in the order their first fragment was drawn
  // MCID -> the greatest y of a text origin inside it (innermost marked content with an MCID;
  // the page's and its form XObjects' content alike).
  std::map<int, double> mcid_top;
};

// Page text facts of one file, each page interpreted once and only when asked for. Pages are
// matched to the object model by object number; a page the content reader does not know, or
// cannot read, has no facts.
class PageTextCache {
public:
  // `page_objnums`: the object numbers of the object model's pages, in page order.
  PageTextCache(std::string pdf_path, std::vector<int> page_objnums);
  ~PageTextCache();
  PageTextCache(const PageTextCache &) = delete;
  PageTextCache &operator=(const PageTextCache &) = delete;

  const PageTextFacts &page(int page_1based);

private:
  std::string path_;
  std::vector<int> page_objnums_;
  std::unique_ptr<pdf::ContentReader> reader_;
  bool opened_ = false;
  std::map<int, PageTextFacts> pages_;
};

// The object numbers of the document's pages, in page order (0 for a page without one).
std::vector<int> page_objnums(const pdf::Document &doc);

// Fragments joined in the order given, with a blank where the pen jumps between them (a new
// line, a gap wider than a quarter of the font size, a move back); white space collapsed.
std::string join_fragments(const std::vector<const TextFragment *> &fragments);

// The line closest in y to `y` within `within` points (later lines win ties); null when none.
const PageLine *closest_line(const std::vector<PageLine> &lines, double y, double within);

// The code a line starts with: 1 to 3 letters, an optional blank, 2 to 5 digits ("E0009",
// "DIN 18040"); letters read as upper case.
struct LineCode {
  std::string letters;
  std::string digits;
  bool same_shape(const LineCode &other) const {
    return letters == other.letters && digits.size() == other.digits.size();
  }
  bool operator==(const LineCode &) const = default;
};
std::optional<LineCode> leading_code(std::string_view line);

} // namespace zelvora::services
