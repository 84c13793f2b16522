/*
 * Tests of page rendering, embedded-image extraction and the pixel helpers behind figure previews.
 * Results come back as PNG bytes, whose dimensions png_size reads from the header, or as failure
 * flags and messages. Small PDFs are built on the fly to test the page-size cap, the ordering of
 * image names and soft masks. The last tests call the RgbaImage helpers directly on solid images
 * made by solid().
 */
#include "pdf/figure_extractor.hpp"
#include "pdf/raster.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::pdf {
namespace {

namespace fs = std::filesystem;

// Checks the PNG signature, then reads width and height as big-endian 32-bit values at offsets 16
// and 20. The IHDR chunk stores them there, after the 8-byte signature and the chunk's length and
// type.
std::pair<int, int> png_size(const std::string &png) {
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return {be32(16), be32(20)};
}

// Builds a w by h RGBA image filled with red value r and alpha a, four bytes per pixel, so 2 by 2
// gives 16 bytes. has_alpha is set for any alpha other than 255.
RgbaImage solid(int w, int h, unsigned char r, unsigned char a) {
  RgbaImage img;
  img.width = w;
  img.height = h;
  img.has_alpha = a != 255;
  for (int i = 0; i < w * h; ++i) {
    img.pixels.insert(img.pixels.end(), {r, 0, 0, a});
  }
  return img;
}

TEST(Figures, RenderedPagesHaveCapsAndRanges) {
  const std::string pdf = test::fixture("rotated_pages.pdf").string();
  const RenderResult page = render_page_png(pdf, 1, 72);
  ASSERT_TRUE(page.png.has_value()) << page.error;
  const auto [w, h] = png_size(*page.png);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  // Page 999 becomes index 998, and the message names the valid 0-based range of this three-page
  // file.
  const RenderResult missing = render_page_png(pdf, 999, 110);
  EXPECT_TRUE(missing.out_of_range);
  EXPECT_EQ(missing.error, "page index 998 out of range (0..2)");
  // The thumbnail is scaled so that its longer side is 320 pixels.
  const auto thumb = render_page_thumb(pdf, 2);
  ASSERT_TRUE(thumb.has_value());
  const auto [tw, th] = png_size(*thumb);
  EXPECT_EQ(std::max(tw, th), 320);

  test::TempDir dir;
  test::PdfBuilder b;
  // The catalog and the page tree are added first, so that the hard-coded reference 2 0 R to the
  // page tree holds.
  const int cat = b.add("");
  const int pages = b.add("");
  // The MediaBox is 14400 points square, which at 200 dpi is 14400 / 72 × 200 = 40000 pixels a
  // side. The render is refused, while the thumbnail, scaled to 320, still comes back.
  const int page_obj = b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page_obj) + " 0 R] /Count 1 >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R >>");
  test::write_text(dir.path() / "huge.pdf", b.build(cat));
  const RenderResult huge = render_page_png((dir.path() / "huge.pdf").string(), 1, 200);
  EXPECT_FALSE(huge.png.has_value());
  // A refused size is not reported as out of range.
  EXPECT_FALSE(huge.out_of_range);
  EXPECT_TRUE(render_page_thumb((dir.path() / "huge.pdf").string(), 1).has_value());
}

TEST(Figures, EmbeddedImagesByNameAndPosition) {
  const std::string pdf = test::fixture("form_xobject.pdf").string();
  // Lists the image XObject names used on page 1; this fixture has exactly one.
  const auto names = page_image_names(pdf, 1);
  ASSERT_EQ(names.size(), 1u);
  // The lookup accepts the name with a trailing .png.
  const ImageResult image = extract_image_png_by_name(pdf, 1, names[0] + ".png");
  ASSERT_TRUE(image.png.has_value()) << image.error;
  EXPECT_EQ(png_size(*image.png), (std::pair<int, int>{2, 2}));
  EXPECT_EQ(extract_image_png_by_name(pdf, 1, "Fehlt").failure, ImageResult::Failure::not_on_page);
  // Page 9 does not exist, so the failure is page_out_of_range, not not_on_page.
  EXPECT_EQ(extract_image_png_by_name(pdf, 9, names[0]).failure,
            ImageResult::Failure::page_out_of_range);
  // Positional preview: the image itself (scaled) or the page thumbnail; a page without
  // images always gives the thumbnail.
  EXPECT_TRUE(extract_page_image(pdf, 1, 0).has_value());
  // Page 1 of rotated_pages has no images, so the preview is the page thumbnail with its longer
  // side at 320.
  const auto vector_only = extract_page_image(test::fixture("rotated_pages.pdf").string(), 1, 0);
  ASSERT_TRUE(vector_only.has_value());
  const auto [w, h] = png_size(*vector_only);
  EXPECT_EQ(std::max(w, h), 320);
}

// The page's images are numbered in the order of their numbers, so the position of a figure
// finds Im2 before Im10 (a plain text sort would put Im10 first).
TEST(Figures, ImageNamesInNumericOrder) {
  test::TempDir dir;
  // Builds a square gray image of side by side pixels, one byte per pixel, all bytes equal.
  const auto image = [](int side) {
    const std::string data(static_cast<size_t>(side * side), '\xff');
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
           std::to_string(side) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
           std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  // The content draws Im10 and then Im2; the resources also define Im1, which is never drawn.
  const std::string pdf =
      test::make_tagged_pdf([](test::PdfBuilder &, int) { return std::string("[]"); },
                            "q 10 0 0 10 0 0 cm /Im10 Do Q q 10 0 0 10 20 0 cm /Im2 Do Q",
                            [&](test::PdfBuilder &b) {
                              const int ten = b.add(image(5));
                              const int two = b.add(image(3));
                              const int one = b.add(image(4));
                              return "/XObject << /Im10 " + std::to_string(ten) + " 0 R /Im2 " +
                                     std::to_string(two) + " 0 R /Im1 " + std::to_string(one) +
                                     " 0 R >>";
                            });
  const fs::path file = dir.path() / "bilder.pdf";
  test::write_text(file, pdf);
  // The list includes Im1, though the content never draws it.
  EXPECT_EQ(page_image_names(file.string(), 1), (std::vector<std::string>{"Im1", "Im2", "Im10"}));
  // Position 1 in that order is Im2, whose side is 3, so the PNG is 3 by 3.
  const auto second = extract_page_image(file.string(), 1, 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(png_size(*second), (std::pair<int, int>{3, 3}));
}

TEST(Figures, TransparentImagesComeBackOnGrey) {
  test::TempDir dir;
  const std::string pdf = test::make_tagged_pdf(
      [](test::PdfBuilder &, int) { return std::string("[]"); },
      "q 50 0 0 50 100 100 cm /Logo Do Q",
      [](test::PdfBuilder &b) {
        // A two-pixel gray soft mask, which the RGB image refers to through /SMask.
        const int mask = b.add("<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                               "/DeviceGray /BitsPerComponent 8 /Length 2 >>\nstream\n" +
                               std::string("\x00\xff", 2) + "\nendstream");
        const int image = b.add("<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace "
                                "/DeviceRGB /BitsPerComponent 8 /SMask " +
                                std::to_string(mask) + " 0 R /Length 6 >>\nstream\n" +
                                std::string("\xff\x00\x00\xff\x00\x00", 6) + "\nendstream");
        return "/XObject << /Logo " + std::to_string(image) + " 0 R >>";
      });
  test::write_text(dir.path() / "logo.pdf", pdf);
  // Asking for "logo" finds the resource named Logo despite the different case.
  const ImageResult png = extract_image_png_by_name((dir.path() / "logo.pdf").string(), 1, "logo");
  ASSERT_TRUE(png.png.has_value()) << png.error;
  // A fully transparent red pixel composited on gray gives mid-gray 128 in each channel with full
  // alpha.
  const RgbaImage grey = composite_on_grey(solid(1, 1, 255, 0));
  EXPECT_EQ(std::vector<unsigned char>(grey.pixels.begin(), grey.pixels.end()),
            (std::vector<unsigned char>{128, 128, 128, 255}));
}

TEST(Figures, LooksEmpty) {
  // An image with no pixels counts as empty.
  EXPECT_TRUE(looks_empty(RgbaImage{}));
  EXPECT_TRUE(looks_empty(solid(10, 10, 0, 255)));
  // Red with alpha 0 is fully transparent and so counts as empty; the same red fully opaque does
  // not.
  EXPECT_TRUE(looks_empty(solid(10, 10, 255, 0)));
  EXPECT_FALSE(looks_empty(solid(10, 10, 255, 255)));
  // 200 by 200 is 40000 pixels, so 1 % is 400 pixels, and a single set pixel stays far below that.
  RgbaImage dot = solid(200, 200, 0, 255);
  dot.pixels[0] = 255; // one pixel set: far below 1 % of the area
  EXPECT_TRUE(looks_empty(dot));
  // The longer side is bounded by 320 and the aspect ratio is kept, so 640 by 320 becomes 320 by
  // 160; a solid color keeps its red value of 200.
  const RgbaImage scaled = scale_to_fit(solid(640, 320, 200, 255), 320);
  EXPECT_EQ(scaled.width, 320);
  EXPECT_EQ(scaled.height, 160);
  EXPECT_EQ(scaled.pixels[0], 200);
}

} // namespace
} // namespace zelvora::pdf
