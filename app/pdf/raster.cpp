/*
 * Renders PDF pages with poppler into RGBA images and PNG. It also offers image helpers: PNG
 * encoding, compositing onto grey, box-filter downscaling and an emptiness test. Each poppler use
 * here holds poppler_lock. Before drawing, a page is refused when its pixel count exceeds
 * MAX_RENDER_PIXELS or when FileDecodeGuard reports it over its decode budget, annotations
 * included. render_page_png and render_page_thumb open the file anew on each call. PageRenderer
 * keeps one poppler document open, creates its decode guard on the first page drawn, and reports
 * the crop box, rotation and scale that map page coordinates onto image pixels.
 */
#include "raster.hpp"

#include "page_guard.hpp"
#include "poppler_setup.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <functional>
#include <memory>
#include <png.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

namespace zelvora::pdf {

namespace {

// libpng's write callback: appends each chunk to the std::string registered as the io pointer.
void write_to_string(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string *>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char *>(data), length);
}

// libpng takes a flush callback; an in-memory string has nothing to flush.
void flush_nothing(png_structp) {}

// Copies a poppler image row by row, stepping by bytes_per_row so any row padding is skipped. An
// invalid image gives an empty RgbaImage.
RgbaImage from_poppler(const poppler::image &image) {
  RgbaImage out;
  if (!image.is_valid()) {
    return out;
  }
  out.width = image.width();
  out.height = image.height();
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
  const char *data = image.const_data();
  for (int y = 0; y < out.height; ++y) {
    const auto *row = reinterpret_cast<const unsigned char *>(data + static_cast<size_t>(y) *
                                                                         image.bytes_per_row());
    unsigned char *dst = &out.pixels[static_cast<size_t>(y) * out.width * 4];
    for (int x = 0; x < out.width; ++x) {
      // ARGB32 in native (little-endian) order: B, G, R, A.
      dst[4 * x] = row[4 * x + 2];
      dst[4 * x + 1] = row[4 * x + 1];
      dst[4 * x + 2] = row[4 * x];
      // Alpha is set to 255, so every pixel of a rendered page is opaque.
      dst[4 * x + 3] = 255;
    }
  }
  return out;
}

// The outcome of one render: an image, or an error text. last_index is the page count minus one,
// or -1 when the file did not open. Together with out_of_range, it lets callers report a bad page
// number.
struct Rendered {
  std::optional<RgbaImage> image;
  std::string error;
  bool out_of_range = false;
  int last_index = -1;
};

Rendered render(const std::string &path, int page_1based,
                const std::function<double(double w_pt, double h_pt)> &dpi_for) {
  ensure_poppler_ready();
  std::lock_guard lock(poppler_lock());
  PopplerMessages messages;
  Rendered r;
  // A password-locked document is treated like one that cannot be loaded.
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc || doc->is_locked()) {
    r.error = "PDF konnte nicht geöffnet werden";
    return r;
  }
  r.last_index = doc->pages() - 1;
  if (page_1based < 1 || page_1based > doc->pages()) {
    r.out_of_range = true;
    r.error = "page index " + std::to_string(page_1based - 1) + " out of range (0.." +
              std::to_string(r.last_index) + ")";
    return r;
  }
  std::unique_ptr<poppler::page> page(doc->create_page(page_1based - 1));
  if (!page) {
    r.error = "Seite nicht lesbar";
    return r;
  }
  const poppler::rectf box = page->page_rect();
  // dpi_for receives the page size in points, and the pixel count is (w·dpi/72)·(h·dpi/72). For
  // example, an A4 page of 595×842 pt at 144 dpi gives 1190×1684, about 2.0 million pixels.
  const double dpi = dpi_for(box.width(), box.height());
  const double pixels = box.width() * dpi / 72.0 * box.height() * dpi / 72.0;
  // !(dpi > 0) also rejects a NaN dpi.
  if (!(dpi > 0) || box.width() <= 0 || box.height() <= 0) {
    r.error = "Seite ohne Fläche";
    return r;
  }
  if (pixels > MAX_RENDER_PIXELS) {
    r.error = "Seite zu groß zum Rendern";
    return r;
  }
  // A fresh guard measures the page as the renderer would draw it, annotations included; its
  // message becomes the error.
  if (const auto violation = FileDecodeGuard(path).check_page(page_1based, 0, true)) {
    r.error = violation->message;
    return r;
  }
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
  if (!image.is_valid()) {
    r.error = "Rendern fehlgeschlagen";
    return r;
  }
  r.image = from_poppler(image);
  return r;
}

} // namespace

// Writes 8-bit RGB or RGBA rows from the 4-byte-per-pixel buffer into a string. Failure to create
// the libpng structs gives an empty string, and so does any libpng error, which returns through
// the setjmp below.
std::string encode_png(const RgbaImage &image, bool keep_alpha) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return out;
  }
  std::vector<unsigned char> row(static_cast<size_t>(image.width) * (keep_alpha ? 4 : 3));
  // setjmp returns nonzero only when libpng jumps back after an error.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, write_to_string, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8,
               keep_alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    const unsigned char *src = &image.pixels[static_cast<size_t>(y) * image.width * 4];
    if (keep_alpha) {
      // With alpha kept, the source row already has the RGBA layout PNG expects and is written as
      // is.
      png_write_row(png, const_cast<png_bytep>(src));
      continue;
    }
    for (int x = 0; x < image.width; ++x) {
      // Drops the alpha byte of each pixel: 4 bytes of RGBA become 3 of RGB.
      std::copy_n(src + 4 * x, 3, &row[static_cast<size_t>(3 * x)]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Blends each pixel over mid-grey (128) by its alpha, rounding: (c·a + 128·(255−a) + 127)/255. For
// example, c=0 with a=0 gives 128, and c=0 with a=128 gives (16256+127)/255 = 64. Alpha is then
// set to 255.
RgbaImage composite_on_grey(const RgbaImage &image) {
  RgbaImage out = image;
  out.has_alpha = false;
  for (size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
    const unsigned a = out.pixels[i + 3];
    for (size_t c = 0; c < 3; ++c) {
      out.pixels[i + c] =
          static_cast<unsigned char>((out.pixels[i + c] * a + 128u * (255u - a) + 127u) / 255u);
    }
    out.pixels[i + 3] = 255;
  }
  return out;
}

// Box-filter downscale that keeps the aspect ratio; images already within the limit, or empty, are
// returned unchanged. Each target pixel averages the source block that maps onto it, at least one
// pixel in each direction. For example, 3000×2000 at 1200 gives f = 0.4 and an output of 1200×800.
// Each output pixel then averages 2 or 3 source pixels per axis.
RgbaImage scale_to_fit(const RgbaImage &image, int max_dimension) {
  const int longer = std::max(image.width, image.height);
  if (longer <= max_dimension || longer == 0) {
    return image;
  }
  const double f = static_cast<double>(max_dimension) / longer;
  RgbaImage out;
  out.width = std::max(1, static_cast<int>(image.width * f));
  out.height = std::max(1, static_cast<int>(image.height * f));
  out.has_alpha = image.has_alpha;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    // The products are taken in 64 bits so that large sources do not overflow int.
    const int y0 = static_cast<int>(static_cast<long long>(y) * image.height / out.height);
    const int y1 = std::max(
        y0 + 1, static_cast<int>(static_cast<long long>(y + 1) * image.height / out.height));
    for (int x = 0; x < out.width; ++x) {
      const int x0 = static_cast<int>(static_cast<long long>(x) * image.width / out.width);
      const int x1 = std::max(
          x0 + 1, static_cast<int>(static_cast<long long>(x + 1) * image.width / out.width));
      unsigned long sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const unsigned char *p = &image.pixels[(static_cast<size_t>(sy) * image.width + sx) * 4];
          for (int c = 0; c < 4; ++c) {
            sum[c] += p[c];
          }
        }
      }
      const unsigned long n = static_cast<unsigned long>((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 4; ++c) {
        out.pixels[(static_cast<size_t>(y) * out.width + x) * 4 + c] =
            static_cast<unsigned char>(sum[c] / n);
      }
    }
  }
  return out;
}

// An image counts as empty when it has no pixels or no set pixel. A pixel is set when its alpha is
// nonzero, or when its colour is nonzero if the image has no alpha, so an all-black opaque image
// is empty. It is also empty when the box around its set pixels covers under 1% of the area. For
// example, a 9×9 block in a 100×100 image covers 0.81%.
bool looks_empty(const RgbaImage &image) {
  if (image.pixels.empty() || image.width <= 0 || image.height <= 0) {
    return true;
  }
  int min_x = image.width, min_y = image.height, max_x = -1, max_y = -1;
  size_t mostly_clear = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const unsigned char *p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
      const bool set = image.has_alpha ? p[3] != 0 : (p[0] | p[1] | p[2]) != 0;
      mostly_clear += image.has_alpha && p[3] < 128 ? 1 : 0;
      if (set) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
      }
    }
  }
  if (max_x < 0) {
    return true;
  }
  const double total = static_cast<double>(image.width) * image.height;
  const double box = static_cast<double>(max_x - min_x + 1) * (max_y - min_y + 1) / total;
  if (box < 0.01) {
    return true;
  }
  // With alpha, an image over 95% below half opacity also counts as empty when its box covers
  // under 5%.
  return image.has_alpha && mostly_clear > 0.95 * total && box < 0.05;
}

// Renders at a fixed dpi and encodes without alpha. The error text, the out-of-range flag and
// last_index are passed through unchanged.
RenderResult render_page_png(const std::string &pdf_path, int page_1based, double dpi) {
  RenderResult result;
  Rendered r = render(pdf_path, page_1based, [dpi](double, double) { return dpi; });
  result.error = r.error;
  result.out_of_range = r.out_of_range;
  result.last_index = r.last_index;
  if (r.image) {
    result.png = encode_png(*r.image, false);
  }
  return result;
}

std::optional<std::string> render_page_thumb(const std::string &pdf_path, int page_1based,
                                             int max_dimension) {
  // The dpi is chosen so that the longer side is max_dimension pixels. For example, an A4 portrait
  // page of 842 pt at 300 gives about 25.65 dpi and a width of about 212 pixels. Every error
  // collapses to nullopt.
  Rendered r = render(pdf_path, page_1based, [max_dimension](double w, double h) {
    return 72.0 * max_dimension / std::max(w, h);
  });
  if (!r.image) {
    return std::nullopt;
  }
  return encode_png(*r.image, false);
}

// Maps a page-space point to image pixels for the page's rotation. Page y grows upward while image
// y grows downward, hence b.y1 − y at 0°. For example, with a crop box of 0 0 612 792 and scale 2,
// the point (100, 700) at rotation 0 maps to (200, 184).
std::pair<double, double> PageRenderer::Page::to_pixel(double x, double y) const {
  const Box &b = crop_box;
  switch (rotate) {
  case 90:
    return {(y - b.y0) * scale, (x - b.x0) * scale};
  case 180:
    return {(b.x1 - x) * scale, (y - b.y0) * scale};
  case 270:
    return {(b.y1 - y) * scale, (b.x1 - x) * scale};
  default:
    return {(x - b.x0) * scale, (b.y1 - y) * scale};
  }
}

struct PageRenderer::Impl {
  std::unique_ptr<poppler::document> doc;
  std::string path;
  // A renderer that never draws a page never opens the guard's file.
  std::unique_ptr<FileDecodeGuard> guard; // opened on the first page drawn
};

PageRenderer::PageRenderer() : impl_(std::make_unique<Impl>()) {}
// The poppler document is released under the lock, because poppler's caches are shared.
PageRenderer::~PageRenderer() {
  std::lock_guard lock(poppler_lock());
  impl_->doc.reset();
}

// Returns null when poppler cannot load the file or it is password-locked.
std::unique_ptr<PageRenderer> PageRenderer::open(const std::string &pdf_path) {
  ensure_poppler_ready();
  std::lock_guard lock(poppler_lock());
  PopplerMessages messages;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf_path));
  if (!doc || doc->is_locked()) {
    return nullptr;
  }
  std::unique_ptr<PageRenderer> renderer(new PageRenderer());
  renderer->impl_->doc = std::move(doc);
  renderer->impl_->path = pdf_path;
  return renderer;
}

int PageRenderer::page_count() const {
  std::lock_guard lock(poppler_lock());
  return impl_->doc->pages();
}

// Returns nothing for a page out of range, a non-positive or NaN dpi, an empty or too large crop
// box, a page over its decode budget, or a failed render.
std::optional<PageRenderer::Page> PageRenderer::render(int page_1based, double dpi) {
  std::lock_guard lock(poppler_lock());
  PopplerMessages messages;
  if (page_1based < 1 || page_1based > impl_->doc->pages() || !(dpi > 0)) {
    return std::nullopt;
  }
  std::unique_ptr<poppler::page> page(impl_->doc->create_page(page_1based - 1));
  if (!page) {
    return std::nullopt;
  }
  const poppler::rectf box = page->page_rect(poppler::crop_box);
  if (box.width() <= 0 || box.height() <= 0 ||
      box.width() * dpi / 72.0 * box.height() * dpi / 72.0 > MAX_RENDER_PIXELS) {
    return std::nullopt;
  }
  if (!impl_->guard) {
    impl_->guard = std::make_unique<FileDecodeGuard>(impl_->path);
  }
  if (impl_->guard->check_page(page_1based, 0, true)) {
    return std::nullopt;
  }
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
  if (!image.is_valid()) {
    return std::nullopt;
  }
  Page out;
  out.image = from_poppler(image);
  // The crop box is normalised so that x0 ≤ x1 and y0 ≤ y1, whatever corner order poppler reports.
  out.crop_box = {std::min(box.left(), box.right()), std::min(box.top(), box.bottom()),
                  std::max(box.left(), box.right()), std::max(box.top(), box.bottom())};
  // Turns poppler's orientation into the degrees that to_pixel handles; any other value counts as
  // 0.
  switch (page->orientation()) {
  case poppler::page::landscape:
    out.rotate = 90;
    break;
  case poppler::page::upside_down:
    out.rotate = 180;
    break;
  case poppler::page::seascape:
    out.rotate = 270;
    break;
  default:
    out.rotate = 0;
  }
  // At 72 points per inch, scale is the number of pixels per point.
  out.scale = dpi / 72.0;
  return out;
}

} // namespace zelvora::pdf
