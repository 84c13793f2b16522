/*
 * Tests reading a PDF's outline and embedded images through read_structure_pdf_extras, which uses
 * the worker executable set in SetUp, and the JSON-to-struct step parse_structure_pdf_extras on
 * its own. Two helpers flatten the result into (level, title) and (page, name) pairs so expected
 * values can be compared directly. The cases cover a stored fixture, a hand-built looping outline,
 * junk and truncated files and a missing path. A final check feeds the extras into
 * render_structure_tree_html.
 */
#include "reports/structure_pdf_extras.hpp"
#include "services/subprocess_worker.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

using SpeKeys = std::vector<std::pair<int, std::string>>;

SpeKeys spe_keys(const StructurePdfExtras &extras) {
  SpeKeys keys;
  for (const auto &[key, bytes] : extras.images) {
    // Every stored image must begin with the PNG signature, and a failure names the image by the
    // name half of its key.
    EXPECT_TRUE(bytes.starts_with("\x89PNG\r\n\x1a\n")) << key.second;
    keys.push_back(key);
  }
  return keys;
}

std::vector<std::pair<int, std::string>> spe_marks(const StructurePdfExtras &extras) {
  std::vector<std::pair<int, std::string>> marks;
  for (const StructureBookmark &bookmark : extras.bookmarks) {
    marks.emplace_back(bookmark.level, bookmark.title);
  }
  return marks;
}

// An outline whose first entry is its own child and whose second entry leads back to the
// first; below the second an entry without a title that has a child of its own.
std::string spe_looping_outline_pdf() {
  test::PdfBuilder pdf;
  pdf.add("<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>");
  pdf.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  pdf.add("<< /Type /Outlines /First 5 0 R /Last 6 0 R >>");
  // This entry names itself as /First, so walking children without cycle detection would never
  // end; its /Next leads to object 6.
  pdf.add("<< /Title (Eins) /Parent 4 0 R /Next 6 0 R /First 5 0 R >>");
  // The /Next of this entry points back to object 5, which closes a loop among siblings; its title
  // is written as a hex string rather than a literal.
  pdf.add("<< /Title <FEFF005A0077006500690020> /Parent 4 0 R /Next 5 0 R /First 7 0 R >>");
  // A title of spaces only: the expected result has no bookmark for this entry, yet its child
  // "Drei" appears at level 2, so the untitled entry still adds a level of depth.
  pdf.add("<< /Title (   ) /Parent 6 0 R /First 8 0 R >>");
  pdf.add("<< /Title (Drei) /Parent 7 0 R >>");
  return pdf.build(1);
}

class StructurePdfExtrasTest : public ::testing::Test {
protected:
  void SetUp() override { set_worker_executable(test::test_worker_path()); }
  test::TempDir dir;
};

TEST_F(StructurePdfExtrasTest, OutlineAndImagesFromTheStoredPdf) {
  const fs::path report = test::fixture("tagged_report.pdf");
  const std::string bytes = read_file(report).value_or("");
  ASSERT_GT(bytes.size(), 1000u);
  test::write_text(dir.path() / "loop.pdf", spe_looping_outline_pdf());
  // Keeping only the first third of the fixture leaves a file that breaks off partway through.
  test::write_text(dir.path() / "cut.pdf", bytes.substr(0, bytes.size() / 3));
  // Has a header and an end marker but no well-formed objects.
  test::write_text(dir.path() / "junk.pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog >> junk\n%%EOF");
  const std::vector<std::pair<int, std::string>> outline = {
      {0, "Jahresbericht 2026"}, {1, "Überblick"}, {2, "Schwerpunkte"}, {1, "Zahlen"}};
  struct Case {
    const char *name;
    fs::path pdf;
    bool with_images;
    std::vector<std::pair<int, std::string>> bookmarks;
    SpeKeys images;
  };
  // With with_images false the same fixture yields the outline but no images, and each entry of
  // the looping outline is listed once.
  const std::vector<Case> cases = {
      {"outline and image", report, true, outline, {{1, "im5"}}},
      {"outline only", report, false, outline, {}},
      {"looping outline",
       dir.path() / "loop.pdf",
       true,
       {{0, "Eins"}, {0, "Zwei"}, {2, "Drei"}},
       {}},
      {"not a PDF", dir.path() / "junk.pdf", true, {}, {}},
      {"missing file", dir.path() / "none.pdf", true, {}, {}},
  };
  for (const Case &c : cases) {
    const StructurePdfExtras extras = read_structure_pdf_extras(c.pdf, dir.path(), c.with_images);
    EXPECT_EQ(spe_marks(extras), c.bookmarks) << c.name;
    EXPECT_EQ(spe_keys(extras), c.images) << c.name;
  }
  // A file cut short gives no images and leaves nothing behind in the scratch folder.
  EXPECT_EQ(spe_keys(read_structure_pdf_extras(dir.path() / "cut.pdf", dir.path(), true)),
            SpeKeys{});
  // Counts leftover .bin files in the scratch folder passed as the second argument of
  // read_structure_pdf_extras.
  size_t scratch = 0;
  for (const auto &entry : fs::directory_iterator(dir.path())) {
    scratch += entry.path().extension() == ".bin" ? 1 : 0;
  }
  EXPECT_EQ(scratch, 0u);

  // The page embeds the image of its figure.
  const StructurePdfExtras extras = read_structure_pdf_extras(report, dir.path(), true);
  StructureNode figure;
  figure.id = "f";
  figure.tag = "Figure";
  figure.page = 1;
  // The images map keys this image as (1, "im5") while the node names "Im5.png"; the img assertion
  // below expects the renderer to match the two anyway.
  figure.image_xobject = "Im5.png";
  StructureViewModel view;
  view.file_name = "x.pdf";
  view.root.id = "doc";
  view.root.tag = "Document";
  view.root.children = {figure};
  StructureHtmlInputs inputs;
  inputs.images = extras.images;
  inputs.bookmarks = extras.bookmarks;
  const std::string html = render_structure_tree_html(view, {}, inputs);
  EXPECT_NE(html.find("<img alt=\"\" src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  // The level-2 bookmark "Schwerpunkte" is shown with badge H3, one above its level.
  EXPECT_NE(html.find("<span class=\"zt-bm-badge\">H3</span>Schwerpunkte</li>"), std::string::npos);
}

TEST(StructurePdfExtras, SkipsEntriesOfAnotherShape) {
  const Json answer = {{"bookmarks",
                        {{{"level", 0}, {"title", " A "}},
                         {{"level", -1}, {"title", "negativ"}},
                         {{"level", "1"}, {"title", "Text"}},
                         {{"level", 3}, {"title", "  "}},
                         "kein Eintrag",
                         {{"level", 1}, {"title", "B"}}}},
                       {"images",
                        {{{"page", 1}, {"name", "Im1"}, {"offset", 0}, {"length", 2}},
                         {{"page", 2}, {"name", "im2"}, {"offset", 2}, {"length", 9}},
                         {{"page", 0}, {"name", "im3"}, {"offset", 0}, {"length", 1}},
                         {{"page", 3}, {"name", 7}, {"offset", 0}, {"length", 1}},
                         {{"page", 4}, {"name", "im4"}, {"offset", 3}, {"length", 1}}}}};
  // Traced: " A " is trimmed to "A"; level -1, the string level "1", the blank title and the bare
  // string are dropped; "B" is kept. Of the images, Im1 takes bytes 0..2 of "abcd" ("ab") with its
  // name lowercased, im2 asks for 9 bytes from offset 2 past the end and is dropped, page 0 and
  // the numeric name are dropped, and im4 takes offset 3 ("d").
  const StructurePdfExtras extras = parse_structure_pdf_extras(answer, "abcd");
  EXPECT_EQ(spe_marks(extras), (std::vector<std::pair<int, std::string>>{{0, "A"}, {1, "B"}}));
  EXPECT_EQ(extras.images, (std::map<std::pair<int, std::string>, std::string>{{{1, "im1"}, "ab"},
                                                                               {{4, "im4"}, "d"}}));
  // An answer that is not an object gives empty extras instead of throwing.
  EXPECT_TRUE(parse_structure_pdf_extras(Json("Fehler"), "").bookmarks.empty());
}

} // namespace
} // namespace zelvora::services
