#pragma once
// One interpretation pass over a page's content: text runs with Unicode text and positions,
// marked-content frames, form XObjects, image draws and painted paths, in drawing order.
// Positions are in the page's default user space (text matrix x current transformation
// matrix), independent of /Rotate and of the crop box.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::pdf {

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0; // x0 <= x1, y0 <= y1
};

struct ContentEvent {
  enum class Type { text, begin_marked, end_marked, begin_form, end_form, image, path };
  Type type = Type::text;

  // text: one string of a text-showing operator.
  std::string text;            // UTF-8; glyphs without Unicode mapping contribute nothing
  double x = 0, y = 0;         // origin of the first glyph
  double end_x = 0, end_y = 0; // pen position after the last glyph
  double font_size = 0;        // effective size (font size x text and transformation scale)
  int font = -1;               // index into PageContent::fonts (the font's name), -1 when unknown
  double r = 0, g = 0, b = 0;  // fill colour as RGB 0..1, through the current colour space
                               // (text, and filled paths)
  int render_mode = 0;
  size_t glyphs = 0; // glyphs drawn, mapped or not

  // begin_marked: the tag (without "/"), the MCID of its property list when it is an
  // integer, and for artifacts the /Type and /Subtype of the properties.
  std::string tag;
  std::optional<int> mcid;
  bool has_properties = false;
  std::string artifact_type;    // /Type of the properties (Pagination, Layout, Page, …)
  std::string artifact_subtype; // /Subtype of the properties (Header, Footer, Watermark, …)

  // begin_form / end_form / image: the XObject's object number and, where the page's
  // resources (or those of an enclosing form) name it, its resource name.
  int objnum = 0;
  std::string xobject_name;
  bool inline_image = false;

  // image / path: area covered, in page space. path: the painting kind.
  Box box;
  enum class Paint { none, stroke, fill, eofill };
  Paint paint = Paint::none;
};

struct PageContent {
  bool ok = false;
  std::string error;
  bool aborted = false; // the deadline passed during the pass
  // A stream of the page is past its decoding budget: the page was not read, `error` names
  // the stream.
  bool over_budget = false;
  int page = 0;        // 1-based
  int page_objnum = 0; // object number of the page as this pass sees it
  Box media_box;
  std::vector<ContentEvent> events;
  std::vector<std::string> fonts; // font names (/BaseFont as written), each once

  const std::string &font_name(const ContentEvent &e) const {
    static const std::string none;
    return e.font >= 0 && static_cast<size_t>(e.font) < fonts.size()
               ? fonts[static_cast<size_t>(e.font)]
               : none;
  }
  std::vector<std::string> warnings;
};

// Decoded pixels of an embedded image: 4 bytes per pixel (R, G, B, A), rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  bool has_alpha = false; // a soft mask, stencil mask or colour key made some pixels clear
  std::vector<unsigned char> pixels;
};

// Images larger than this are not decoded (a hostile /Width x /Height could ask for gigabytes).
inline constexpr long long MAX_DECODED_IMAGE_PIXELS = 40'000'000;

// A document opened for content interpretation. Pages are matched to the object model by
// object number: `page_objnum` of each result is the page's reference.
class ContentReader {
public:
  ~ContentReader();
  ContentReader(const ContentReader &) = delete;
  ContentReader &operator=(const ContentReader &) = delete;

  // Nothing when the file cannot be opened for interpretation; `error` says why.
  static std::unique_ptr<ContentReader> open(const std::string &path, std::string *error = nullptr);

  int page_count() const;
  int page_objnum(int page_1based) const;

  // Interprets one page (annotations excluded). With a deadline, the pass stops once it has
  // passed and the result is marked `aborted`.
  PageContent
  read_page(int page_1based,
            std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // Decodes the image XObject `objnum` as the page draws it (first draw, through its colour
  // space, with soft mask or colour key as alpha). Nothing when the page does not draw it or it
  // is larger than `max_pixels`.
  std::optional<RgbaImage> decode_image(int page_1based, int objnum,
                                        long long max_pixels = MAX_DECODED_IMAGE_PIXELS);

private:
  ContentReader();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace zelvora::pdf
