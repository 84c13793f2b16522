// Lookups from a location back into the PDF: element pages and texts, headings, fonts,
// annotations, content items.
#include "pdf/content_item_text_extractor.hpp"
#include "pdf/document_cache.hpp"
#include "pdf/figure_extractor.hpp"
#include "pdf/mcid_text_resolver.hpp"
#include "pdf/page_text_resolver.hpp"
#include "pdf/struct_element_resolver.hpp"
#include "pdf/struct_page_resolver.hpp"
#include "test_support.hpp"
#include "util/text.hpp"

#include <gtest/gtest.h>

namespace zelvora::pdf {
namespace {

namespace fs = std::filesystem;

// Shorthand for a fixture's path as a string.
std::string fixture(const std::string &name) { return test::fixture(name).string(); }

TEST(Lookup, ContextPatterns) {
  // The object id is taken from the last kid's parenthesized reference when that kid ends the
  // string. A trailing /annots[0] gives no value.
  EXPECT_EQ(extract_struct_object_id(
                "root/document[0]/StructTreeRoot[0]/K[0]/K[11](683 0 obj SEForm Form)"),
            (ObjectId{683, 0}));
  EXPECT_FALSE(extract_struct_object_id("…/K[11](683 0 obj SEForm Form)/annots[0]").has_value());
  const std::string heading =
      "root/document[0]/StructTreeRoot[0]/K[0](12 0 obj SEDocument Document)"
      "/K[6](5745 0 obj SEHn Marginalie-head_h4_)";
  // Both heading readers give 5745 here. One returns the full ObjectId, the other only the object
  // number.
  EXPECT_EQ(extract_heading_object_id(heading), (ObjectId{5745, 0}));
  EXPECT_EQ(extract_heading_obj_id(heading), 5745);
  EXPECT_FALSE(extract_heading_object_id("K[1](7 0 obj SEP P)").has_value());
  // parse_annots_index reads the number inside annots[...]. The MCID and the content-item index
  // come from the {mcid:N} hint, and a hint without an mcid gives no value.
  EXPECT_EQ(parse_annots_index("pages[3]/annots[11]"), 11);
  EXPECT_EQ(parse_mcid_from_hint("contentItem[0]{mcid:2}"), 2);
  EXPECT_EQ(parse_contentitem_index_from_hint("contentItem[0]{mcid:2}"), 0);
  EXPECT_FALSE(parse_mcid_from_hint("contentItem[0]").has_value());
}

// What each context reader finds, on the edges of its pattern: the kid that runs to the end
// (leftmost first, a ")" allowed only before the first blank after "SE"), the heading reference
// anywhere, the figure kid, the annotation index of one to nine digits.
TEST(Lookup, ContextReadersOnTheirEdges) {
  using Id = std::optional<ObjectId>;
  // One row per context; each optional field holds the value its reader must return, and empty
  // means no value.
  struct Case {
    std::string context;
    Id structure;              // extract_struct_object_id
    Id heading;                // extract_heading_object_id
    std::optional<int> last;   // extract_heading_obj_id
    std::optional<int> figure; // extract_object_id_from_context
    std::optional<int> annots; // parse_annots_index
  };
  // Example: in "K[1](5 0 obj SEP P) " the trailing blank means the kid no longer runs to the end,
  // so every reader gives no value. In the last annots row, only "[4]" holds one to nine digits
  // and nothing else.
  const std::vector<Case> cases = {
      {"K[0](12 0 obj SEDocument Document)/K[3](45 2 obj SEFigure Figure)",
       ObjectId{45, 2},
       {},
       45,
       45,
       {}},
      {"K[2](8\t1\nobj  SEP \f P)", ObjectId{8, 1}, {}, 8, {}, {}},
      {"K[1](5 0 obj SEa)b c)", ObjectId{5, 0}, {}, 5, {}, {}},
      {"K[1](5 0 obj SEa b)c)", {}, {}, {}, {}, {}},
      {"K[1](5 0 obj SEP)", ObjectId{5, 0}, {}, {}, {}, {}},
      {"K[1](5 0 obj SEP P) ", {}, {}, {}, {}, {}},
      {"K[1](5 0 obj SE)", ObjectId{5, 0}, {}, {}, {}, {}},
      {"K[1](99999999999 0 obj SEP P)", {}, {}, {}, {}, {}},
      {"x(7 3 obj SEHn)", {}, ObjectId{7, 3}, {}, {}, {}},
      {"(7 3 obj SEHnx)/(9 0 obj SEHn\tH)", {}, ObjectId{9, 0}, {}, {}, {}},
      {"K[3](77 0 obj SEFigure\tFigure)/y", {}, {}, {}, 77, {}},
      {"K[3](77 0 obj SEFigure Figures)", ObjectId{77, 0}, {}, 77, {}, {}},
      {"pages[2]/annots[123456789]", {}, {}, {}, {}, 123456789},
      {"annots[1234567890]/annots[]/annots[ 3]/annots[4]", {}, {}, {}, {}, 4},
      {"", {}, {}, {}, {}, {}},
  };
  // Every reader is checked on every row, so each row also pins where a reader must give no value.
  for (const Case &c : cases) {
    EXPECT_EQ(extract_struct_object_id(c.context), c.structure) << c.context;
    EXPECT_EQ(extract_heading_object_id(c.context), c.heading) << c.context;
    EXPECT_EQ(extract_heading_obj_id(c.context), c.last) << c.context;
    EXPECT_EQ(extract_object_id_from_context(c.context), c.figure) << c.context;
    EXPECT_EQ(parse_annots_index(c.context), c.annots) << c.context;
  }
}

TEST(Lookup, ElementPagesAndTexts) {
  const std::string roles = fixture("rolemap_cycle.pdf");
  // The context's reference, object 11, is resolved to its 1-based page and the text of its marked
  // content.
  const auto p = resolve_struct_page_and_text(roles, "x/K[2](11 0 obj SEP P)");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->page, 1);
  EXPECT_EQ(p->text, "Ein gewoehnlicher Absatz.");
  // resolve_struct_text gives the text of element 9 directly by object number.
  EXPECT_EQ(resolve_struct_text(roles, 9), "Kapitel Eins");

  const auto heading = resolve_heading_text(roles, 9);
  ASSERT_TRUE(heading.has_value());
  // lookup_status is a string: ok on success, no_elem for an object that does not exist, error
  // when the file cannot be opened. A value is returned in all three cases.
  EXPECT_EQ(heading->lookup_status, "ok");
  EXPECT_EQ(heading->text, "Kapitel Eins");
  EXPECT_EQ(resolve_heading_text(roles, 9999)->lookup_status, "no_elem");
  EXPECT_EQ(resolve_heading_text("/nirgends.pdf", 9)->lookup_status, "error");

  // The first heading is reported with its raw tag, the tag the role map resolves it to, and a
  // 1-based page. An untagged file gives no value.
  const auto first = resolve_first_heading(roles);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->raw_tag, "Ueberschrift");
  EXPECT_EQ(first->resolved_tag, "H1");
  EXPECT_EQ(first->page_1based, 1);
  EXPECT_FALSE(resolve_first_heading(fixture("untagged.pdf")).has_value());

  // A form element whose /K holds an OBJR to a widget listed on page 1.
  EXPECT_EQ(resolve_struct_element_page(fixture("objr_link_widget.pdf"), 11), 1);
  // The same page is found when the element is named by a context string instead of an object
  // number.
  EXPECT_EQ(resolve_form_tag_page_from_context(fixture("objr_link_widget.pdf"),
                                               "x/K[2](11 0 obj SEForm Form)"),
            1);
}

TEST(Lookup, PageByDescentAndHeadingWithoutPage) {
  test::TempDir dir;
  // Sect holds two P elements. The first has only MCID 0 and no /Pg; the second has an MCR
  // carrying /Pg and MCID 1.
  const std::string pdf = test::make_tagged_pdf(
      [](test::PdfBuilder &b, int page) {
        const std::string pg = std::to_string(page) + " 0 R";
        const int p1 = b.add("<< /Type /StructElem /S /P /K 0 >>");
        const int p2 =
            b.add("<< /Type /StructElem /S /P /K << /Type /MCR /Pg " + pg + " /MCID 1 >> >>");
        const int sect = b.add("<< /Type /StructElem /S /Sect /K [" + std::to_string(p1) + " 0 R " +
                               std::to_string(p2) + " 0 R] >>");
        return std::to_string(sect) + " 0 R";
      },
      "BT /F1 12 Tf 72 720 Td /P <</MCID 0>> BDC (Eins) Tj EMC /P <</MCID 1>> BDC ( Zwei) Tj EMC "
      "ET");
  const fs::path path = dir.path() / "sect.pdf";
  test::write_text(path, pdf);
  bool checked = false;
  // with_document runs the callback on the opened document; checked proves that the callback
  // actually ran.
  with_document(path.string(), [&](const Document &doc) {
    const Object sect = doc.catalog().get("StructTreeRoot").get("K");
    // The page is found by descending to the second P's MCR, since neither Sect nor the first P
    // carries /Pg.
    EXPECT_EQ(page_1based_deep(sect, doc), 1);
    EXPECT_EQ(node_mcids(sect), (std::vector<int>{0, 1}));
    // The texts of MCIDs 0 and 1, "Eins" and " Zwei", come back as "Eins Zwei".
    EXPECT_EQ(node_text_excerpt(sect, &doc), "Eins Zwei");
    checked = true;
  });
  EXPECT_TRUE(checked);
  // The first P has MCIDs but no /Pg on it or its direct kids.
  const auto first_p = resolve_heading_text(path.string(), 6);
  ASSERT_TRUE(first_p.has_value());
  EXPECT_EQ(first_p->lookup_status, "no_mcids");
  EXPECT_FALSE(first_p->page_1based.has_value());
  // Drops the cached documents before the temporary directory is removed.
  clear_document_cache();
}

TEST(Lookup, PagesTheTwoLibrariesDisagreeOnGiveNoText) {
  // The page tree lists one page object twice. The object model gives the second entry a page
  // object of its own, the content reader keeps the shared one: page 2 cannot be matched.
  test::TempDir dir;
  // Built by hand because the page tree must list the same page object twice, under /Count 2.
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const std::string content = "BT /F1 12 Tf 72 720 Td /P <</MCID 0>> BDC (Doppelt) Tj EMC ET";
  const int stream = b.add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                           content + "\nendstream");
  const int page =
      b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
            std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(stream) + " 0 R >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R " + std::to_string(page) +
                   " 0 R] /Count 2 >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R >>");
  const fs::path path = dir.path() / "doppelt.pdf";
  test::write_text(path, b.build(cat));
  // Page 1 matches and gives its MCID text. Page 2 gives an empty map, not page 1's text.
  EXPECT_EQ(collect_mcid_texts(path.string(), 1).at(0), "Doppelt");
  EXPECT_TRUE(collect_mcid_texts(path.string(), 2).empty());
  clear_document_cache();
}

TEST(Lookup, AnnotationTexts) {
  const std::string links = fixture("objr_link_widget.pdf");
  // Annotations are indexed from 0 on each page; an index or a page past the end gives no value.
  EXPECT_EQ(resolve_annotation_text(links, 1, 0), "Zur Startseite");
  EXPECT_EQ(resolve_annotation_text(links, 1, 1), "Ihr Nachname");
  EXPECT_FALSE(resolve_annotation_text(links, 1, 2).has_value());
  EXPECT_FALSE(resolve_annotation_text(links, 2, 0).has_value());
  // Under a flipped CTM the link rectangle still finds its word.
  EXPECT_EQ(resolve_annotation_text(fixture("cm_flipped.pdf"), 1, 0), "Kontakt");
}

TEST(Lookup, FontSamplesAndPageText) {
  const std::string report = fixture("tagged_report.pdf");
  // Maps each font name to a sample of its text; only the first entry is checked.
  const auto samples = page_font_samples(report, 1);
  ASSERT_FALSE(samples.empty());
  const auto &[font, sample] = *samples.begin();
  // The sample, counted in UTF-8 characters, may run up to two characters past SAMPLE_MAX_CHARS.
  EXPECT_LE(utf8_length(sample), SAMPLE_MAX_CHARS + 2);
  const size_t plus = font.find('+');
  // Swaps the subset prefix (the text up to '+') for another one, or adds one if there is none.
  // The lookup must then still find the font, as it must with a leading slash.
  const std::string other_prefix =
      "QQQQQQ+" + (plus == std::string::npos ? font : font.substr(plus + 1));
  EXPECT_EQ(find_font_sample(report, 1, "/" + font), sample);
  EXPECT_EQ(find_font_sample(report, 1, other_prefix), sample);
  EXPECT_FALSE(find_font_sample(report, 1, "GibtEsNicht").has_value());

  // A short page gives its whole text; a long page gives an excerpt whose parts are joined by "  …
  // ".
  EXPECT_EQ(find_any_page_text(fixture("rotated_pages.pdf"), 2), "Seite 2");
  const auto long_page = find_any_page_text(report, 1);
  ASSERT_TRUE(long_page.has_value());
  EXPECT_NE(long_page->find("  …  "), std::string::npos);
  // A string made only of bullets and spaces does not count as readable text.
  EXPECT_TRUE(is_readable_text("Abc"));
  EXPECT_FALSE(is_readable_text("• • •"));
}

TEST(Lookup, ContentItemKindsAndSnippets) {
  test::TempDir dir;
  // MCID 0 holds a path, an image and another path. MCID 1 has two text shows in one BT block.
  // MCID 4 is empty, and MCID 6 shows Kapitel.
  const std::string pdf = test::make_tagged_pdf(
      [](test::PdfBuilder &, int) { return std::string("[]"); },
      "/Figure <</MCID 0>> BDC 0 0 10 10 re f q 10 0 0 10 20 20 cm /Im0 Do Q 30 30 5 5 re f EMC "
      "/P <</MCID 1>> BDC BT /F1 12 Tf 72 700 Td (a) Tj (b) Tj ET EMC "
      "/P <</MCID 4>> BDC EMC /P <</MCID 6>> BDC BT /F1 12 Tf 72 650 Td (Kapitel) Tj ET EMC",
      [](test::PdfBuilder &b) {
        const int image =
            b.add("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                  "/DeviceGray /BitsPerComponent 8 /Length 1 >>\nstream\n\x80\nendstream");
        return "/XObject << /Im0 " + std::to_string(image) + " 0 R >>";
      });
  const fs::path path = dir.path() / "items.pdf";
  test::write_text(path, pdf);
  const std::string p = path.string();
  // The content items of MCID 0 are numbered in stream order: path, image, path. Index 3 is past
  // the end.
  EXPECT_EQ(extract_contentitem_type(p, 1, 0, 0), "path");
  EXPECT_EQ(extract_contentitem_type(p, 1, 0, 1), "image");
  EXPECT_EQ(extract_contentitem_type(p, 1, 0, 2), "path");
  EXPECT_FALSE(extract_contentitem_type(p, 1, 0, 3).has_value());
  EXPECT_EQ(extract_contentitem_type(p, 1, 1, 0), "text");
  EXPECT_FALSE(extract_contentitem_type(p, 1, 1, 1).has_value()); // two shows, one item
  // For a whole MCID, MCID 0 counts as image, although two of its three items are paths.
  EXPECT_EQ(extract_content_type_for_mcid(p, 1, 0), "image");
  EXPECT_EQ(extract_content_type_for_mcid(p, 1, 1), "text");
  // MCID 4 shows nothing, and the text returned is that of MCID 6, further down the page.
  EXPECT_EQ(extract_context_text_for_mcid(p, 1, 4), "Kapitel");
  // With a limit of 5, the dots count toward the limit: "Ka" plus "..." makes five characters.
  EXPECT_EQ(extract_context_text_for_mcid(p, 1, 6, 5), "Ka...");
}

} // namespace
} // namespace zelvora::pdf
