#pragma once
// Pixels: rendered pages, embedded images as PNG, previews.

#include "content.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zelvora::pdf {

inline constexpr int DEFAULT_DPI = 110;
inline constexpr int MIN_DPI = 40;
inline constexpr int MAX_DPI = 200;
inline constexpr int PREVIEW_SIZE = 320;
// Rendering a page to more pixels than this is refused (a 200-inch page at 200 dpi would
// need gigabytes).
inline constexpr double MAX_RENDER_PIXELS = 60.0e6;

// PNG of RGBA pixels; with `keep_alpha` false the alpha channel is dropped.
std::string encode_png(const RgbaImage &image, bool keep_alpha);

// Transparent pixels composited over opaque grey (128, 128, 128).
RgbaImage composite_on_grey(const RgbaImage &image);

// Scaled so that the longer side is at most `max_dimension` (box filter, proportions kept,
// sizes truncated to whole pixels); smaller images are returned unchanged.
RgbaImage scale_to_fit(const RgbaImage &image, int max_dimension);

// Nothing set (all clear, or all zero without alpha), or the set pixels cover less than 1 %
// of the image; with alpha also when more than 95 % are mostly clear and the set pixels cover
// less than 5 %.
bool looks_empty(const RgbaImage &image);

struct RenderResult {
  std::optional<std::string> png;
  std::string error;         // why there is no image
  bool out_of_range = false; // the page does not exist
  int last_index = -1;       // last valid 0-based page index
};

// The page rendered at `dpi` as PNG (pixel cap applied).
RenderResult render_page_png(const std::string &pdf_path, int page_1based, double dpi);

// A thumbnail whose longer side is `max_dimension` pixels.
std::optional<std::string> render_page_thumb(const std::string &pdf_path, int page_1based,
                                             int max_dimension = PREVIEW_SIZE);

// The pages of one document rendered one at a time (the document is opened once), each with
// what maps its default user space onto the image: the crop box and the page's /Rotate.
class PageRenderer {
public:
  struct Page {
    RgbaImage image;
    Box crop_box;
    int rotate = 0;     // 0, 90, 180 or 270, clockwise as shown
    double scale = 1.0; // pixels per point

    // The pixel at a point of the page's user space (may lie outside the image).
    std::pair<double, double> to_pixel(double x, double y) const;
  };

  ~PageRenderer();
  PageRenderer(const PageRenderer &) = delete;
  PageRenderer &operator=(const PageRenderer &) = delete;

  // Nothing when the renderer cannot open the file.
  static std::unique_ptr<PageRenderer> open(const std::string &pdf_path);
  int page_count() const;
  // The page at `dpi`; nothing when it cannot be rendered (or would exceed the pixel cap).
  std::optional<Page> render(int page_1based, double dpi);

private:
  PageRenderer();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace zelvora::pdf
