/*
 * Tests the contrast maths and the contrast check on a generated PDF. contrast_ratio and
 * wcag_level_for_ratio are checked against fixed colours and sizes first. contrast_pdf then writes
 * one page per content string, all sharing a Helvetica font and a Separation colour space. The
 * test compares which text runs check_pdf_contrast reports and what the JSON from wcag_record
 * holds.
 */
#include "checks/contrast_check.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

TEST(Contrast, RatiosAndLevels) {
  // Black against white gives the maximum of 21 in either argument order.
  EXPECT_DOUBLE_EQ(contrast_ratio({0, 0, 0}, {1, 1, 1}), 21.0);
  EXPECT_DOUBLE_EQ(contrast_ratio({1, 1, 1}, {0, 0, 0}), 21.0);
  // Grey #777777 on white is just under 4.5. It is expected to fail at 12 pt but to reach AA at 18
  // pt, where the text counts as large.
  const double grey = contrast_ratio({0x77 / 255.0, 0x77 / 255.0, 0x77 / 255.0}, {1, 1, 1});
  EXPECT_NEAR(grey, 4.48, 0.005);
  EXPECT_EQ(wcag_level_for_ratio(grey, 12), "fail");
  EXPECT_EQ(wcag_level_for_ratio(grey, 18), "AA");
  EXPECT_EQ(wcag_level_for_ratio(21, 12), "AAA");
  // The large-text limit is 18 pt, inclusive.
  EXPECT_TRUE(is_large_text(18));
  EXPECT_FALSE(is_large_text(17.9));
}

// One page per case: its content, drawn over the resources below.
fs::path contrast_pdf(const test::TempDir &dir, const std::vector<std::string> &pages) {
  test::PdfBuilder b;
  const int cat = b.add("");
  const int tree = b.add("");
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // A type 2 function mapping tint 0 to grey 1 and tint 1 to grey 0, so full ink is drawn black.
  const int black_tint = b.add("<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>");
  std::string kids;
  for (const std::string &content : pages) {
    const int stream = b.add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                             content + "\nendstream");
    const int page = b.add(
        "<< /Type /Page /Parent " + std::to_string(tree) +
        " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " + std::to_string(font) +
        " 0 R >> /ColorSpace << /CS0 [/Separation /Schwarz /DeviceGray " +
        std::to_string(black_tint) + " 0 R] >> >> /Contents " + std::to_string(stream) + " 0 R >>");
    kids += std::to_string(page) + " 0 R ";
  }
  b.set(tree,
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  b.set(cat, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  const fs::path path = dir.path() / "contrast.pdf";
  test::write_text(path, b.build(cat));
  return path;
}

TEST(Contrast, TextRunsAgainstTheirBackground) {
  test::TempDir dir;
  // A dark blue rectangle from (50, 680) to (450, 760); the line at y = 710 on page 3 falls inside
  // it.
  const std::string dark_box = "0 0 0.3 rg 50 680 400 80 re f ";
  const fs::path path =
      contrast_pdf(dir, {
                            // 1: #777777 at 12 pt fails, the same at 18 pt passes
                            "0.4667 g BT /F1 12 Tf 72 760 Td (Grauer Text) Tj ET "
                            "0.4667 g BT /F1 18 Tf 72 700 Td (Grosser Text) Tj ET",
                            // 2: full Separation ink is black, not white
                            "/CS0 cs 1 scn BT /F1 12 Tf 72 760 Td (Schmuckfarbe) Tj ET",
                            // 3: white text in a dark box; white text on white fails
                            dark_box + "1 g BT /F1 12 Tf 72 710 Td (Weiss im Kasten) Tj ET "
                                       "1 g BT /F1 12 Tf 72 400 Td (Weiss auf Weiss) Tj ET",
                            // 4: the same box on a page drawn upside down
                            "1 0 0 -1 0 842 cm 0 0 0.3 rg 50 82 400 80 re f "
                            "1 g BT /F1 12 Tf 1 0 0 -1 72 132 Tm (Weiss gespiegelt) Tj ET",
                            // 5: 10 pt under a text matrix scaled by 2 is large text; invisible
                            // text has no contrast
                            "0.5 g BT /F1 10 Tf 2 0 0 2 72 700 Tm (Doppelt) Tj ET "
                            "3 Tr 1 g BT /F1 12 Tf 72 600 Td (Unsichtbar) Tj ET",
                        });
  // Each tuple holds the page, snippet, ratio, size and large-text flag, compared exactly below.
  // The 4.48 can only match if the finding's ratio is rounded, unlike the raw ratio tested with
  // EXPECT_NEAR above.
  std::vector<std::tuple<int, std::string, double, double, bool>> found;
  for (const ContrastFinding &f : check_pdf_contrast(path.string())) {
    found.emplace_back(f.page_1based, f.text_snippet, f.ratio, f.font_size_pt, f.is_large);
  }
  using Row = std::tuple<int, std::string, double, double, bool>;
  // Only the 12 pt grey line and white on white are expected. The spot colour, the boxed and
  // mirrored white text, the doubled 10 pt line and the invisible text give nothing.
  EXPECT_EQ(found, (std::vector<Row>{{1, "Grauer Text", 4.48, 12.0, false},
                                     {3, "Weiss auf Weiss", 1.0, 12.0, false}}));
  const Json record = wcag_record(path.string());
  EXPECT_EQ(record["fail_count"], 2);
  EXPECT_EQ(record["findings"][0]["fg_hex"], "#777777");
  EXPECT_EQ(record["findings"][0]["bg_hex"], "#FFFFFF");
  // For 12 pt text the AA threshold is 4.5.
  EXPECT_EQ(record["findings"][0]["required_aa"], 4.5);
  // A missing file still gives a record: a zero fail count plus an error key.
  const Json broken = wcag_record((dir.path() / "fehlt.pdf").string());
  EXPECT_EQ(broken["fail_count"], 0);
  EXPECT_TRUE(broken.contains("error"));
}

} // namespace
} // namespace zelvora::services
