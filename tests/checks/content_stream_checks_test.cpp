/*
 * Tests the content-stream checks against small PDFs written into a temporary directory, one page
 * per PageSpec. write_pages reserves the catalog and page tree, adds each page's streams and page
 * dictionary, and then fills in the tree and the catalog. The optional shared callback adds
 * objects once and injects its resource entries into every page. Each test then calls one check on
 * the file and compares the findings it returns. Missing files are expected to give empty results,
 * and the last test runs every check over every fixture without expecting an exception.
 */
#include "checks/extra_checks/artifact_in_body.hpp"
#include "checks/extra_checks/content_stream_checks.hpp"
#include "checks/extra_checks/tagged_content_out_of_bounds.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

// The /Length is the byte count of data alone; the newline before endstream is not counted in it.
std::string content_stream(const std::string &data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Pages, each with its content streams and resources (the inside of /Resources << >>).
struct PageSpec {
  // Each entry becomes its own stream object, and /Contents lists them in order, so a test can
  // split one operator sequence across several streams of the same page.
  std::vector<std::string> streams;
  // Pasted raw between /Resources << and >>, ahead of whatever the shared callback returns.
  std::string resources;
  // Pasted raw after /Contents, for example "/Rotate 90".
  std::string page_entries = ""; // further entries of the page dictionary
};

// Returns the path of the written file, named name inside dir, with one page per entry of pages in
// the same order.
fs::path write_pages(const test::TempDir &dir, const std::string &name,
                     const std::vector<PageSpec> &pages,
                     const std::function<std::string(test::PdfBuilder &)> &shared = {}) {
  test::PdfBuilder b;
  // The catalog and the tree get empty bodies first, so their object numbers are known before the
  // pages refer to /Parent; both are set after the loop.
  const int cat = b.add("");
  const int tree = b.add("");
  // Called exactly once, before any page is added, so the objects it creates are shared by all
  // pages, and its string lands in every page's /Resources.
  const std::string extra = shared ? shared(b) : "";
  std::string kids;
  for (const PageSpec &spec : pages) {
    std::string contents;
    for (const std::string &data : spec.streams) {
      // Stream objects are added before their page, so the page dictionary can refer to them by
      // number.
      contents += std::to_string(b.add(content_stream(data))) + " 0 R ";
    }
    // The 595 by 842 media box is the page size that the bounds and artifact tests divide by.
    const int page = b.add("<< /Type /Page /Parent " + std::to_string(tree) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << " + spec.resources + " " +
                           extra + " >> /Contents [" + contents + "] " + spec.page_entries + " >>");
    kids += std::to_string(page) + " 0 R ";
  }
  // /Count is the number of specs, which matches the number of kids because every spec adds
  // exactly one page.
  b.set(tree,
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  b.set(cat, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  const fs::path path = dir.path() / name;
  test::write_text(path, b.build(cat));
  return path;
}

TEST(ContentStreamChecks, OperatorBalancePerPage) {
  test::TempDir dir;
  // Pages 1 and 3 are expected to give findings; page 2 balances only when both of its streams are
  // counted together.
  const fs::path path =
      write_pages(dir, "syntax.pdf",
                  {{{"/P <</MCID 0>> BDC /P <</MCID 1>> BDC EMC"}, ""}, // page 1: emc 2 against 1
                   {{"q BT /F1 12 Tf (a) Tj", "ET Q"}, ""},             // page 2: split, balanced
                   {{"q q Q BT ET BT"}, ""},                            // page 3: bt_et and q_q
                   {{"/Span BMC (EMC is text, not an operator) Tj EMC"}, ""}}); // page 4: balanced
  // Findings come in page order; within page 3 the bt_et finding comes before the q_q finding.
  const auto found = check_content_stream_syntax(path.string());
  ASSERT_EQ(found.size(), 3u);
  // Page 1 has two BDC against one EMC, so open_count is 2 and close_count is 1.
  EXPECT_EQ(found[0].to_json(),
            Json({{"page", 1}, {"issue", "emc"}, {"open_count", 2}, {"close_count", 1}}));
  EXPECT_EQ(found[1].page, 3);
  EXPECT_EQ(found[1].issue, "bt_et");
  EXPECT_EQ(found[2].issue, "q_q");
  // Page 3 has "q q Q", which gives two saves against one restore.
  EXPECT_EQ(found[2].open_count, 2);
  EXPECT_EQ(found[2].close_count, 1);
  // A missing file gives no findings instead of an error.
  EXPECT_TRUE(check_content_stream_syntax((dir.path() / "fehlt.pdf").string()).empty());
}

TEST(ContentStreamChecks, WordCountForStreamsTheTokeniserRejects) {
  // The input holds words that only look like operators: a name (/EMC), a literal string (BT), a
  // hex string <ET>, and words that start with a digit, dot or minus. None of them are counted;
  // only the bare BDC, EMC, q and final Q are.
  const OperatorCounts n = count_operator_words("BDC /EMC (BT) 1q q EMC <ET> .Q -Q Q");
  EXPECT_EQ(n.bdc, 1);
  EXPECT_EQ(n.emc, 1);
  EXPECT_EQ(n.bt + n.et, 0);
  EXPECT_EQ(n.q, 1);
  EXPECT_EQ(n.Q, 1);
}

TEST(ContentStreamChecks, DuplicateMcidsPerPageInlineOrNamed) {
  test::TempDir dir;
  const fs::path path = write_pages(
      dir, "mcid.pdf",
      {{{"/P <</MCID 3>> BDC EMC /P <</MCID 3>> BDC EMC /P /MC0 BDC EMC /P <</MCID 1>> BDC EMC"},
        "/Properties << /MC0 << /MCID 1 >> >>"},
       {{"/P <</MCID 3>> BDC EMC"}, ""}, // the same MCID on another page is fine
       {{"/P <</MCID 4>> BDC EMC /P", "<</MCID 4>> BDC EMC /P <</MCID", "4 >> BDC EMC"},
        ""}}); // split between streams, even inside a property list
  // Findings are expected per page and MCID, sorted by page and then by MCID; the repeated MCID 3
  // on page 2 is not one of them.
  const auto found = check_duplicate_mcid(path.string());
  ASSERT_EQ(found.size(), 3u);
  // The named property /MC0 resolves through /Properties to MCID 1, which clashes with the inline
  // MCID 1 on the same page.
  EXPECT_EQ(found[0].to_json(), Json({{"page", 1}, {"mcid", 1}, {"count", 2}}));
  EXPECT_EQ(found[1].to_json(), Json({{"page", 1}, {"mcid", 3}, {"count", 2}}));
  // Page 3 gives three uses of MCID 4 even though one property list is split across two streams.
  EXPECT_EQ(found[2].to_json(), Json({{"page", 3}, {"mcid", 4}, {"count", 3}}));
}

TEST(ContentStreamChecks, FormColourWithoutColourSpaceOncePerForm) {
  test::TempDir dir;
  // Captured by the callback so the expected xobject_id can be compared with the form's real
  // object number.
  int plain = 0;
  const fs::path path = write_pages(
      dir, "forms.pdf", {{{"q Q"}, ""}, {{"/Fx0 Do /Fx1 Do /Fx2 Do"}, ""}, {{"/Fx0 Do"}, ""}},
      [&](test::PdfBuilder &b) {
        const auto form = [&](const std::string &data) {
          return b.add("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length " +
                       std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
        };
        // Only sc and SCN count here, giving op_count 2; "/P0 scn" names a pattern, and the
        // pattern-only form is expected to give no finding.
        plain = form("0 0 1 sc 0 0 10 10 re f /P0 scn 1 0 0 0 SCN");
        // Sets a colour space with cs before sc, so this form is expected to give no finding.
        const int managed = form("/CS0 cs 0 0 1 sc");
        const int pattern = form("/P0 scn");
        return "/XObject << /Fx0 " + std::to_string(plain) + " 0 R /Fx1 " +
               std::to_string(managed) + " 0 R /Fx2 " + std::to_string(pattern) + " 0 R >>";
      });
  // One finding is expected, although Fx0 is drawn on pages 2 and 3.
  const auto found = check_form_color_without_cs(path.string());
  ASSERT_EQ(found.size(), 1u);
  // Every page shares the resources: the form is first met on page 1.
  EXPECT_EQ(found[0].to_json(),
            Json({{"page", 1}, {"xobject_id", plain}, {"op_count", 2}, {"notes", Json::object()}}));
}

// The page is 595 by 842, so a line at x = -20 lies left of the box, and a line at y = 900 lies
// above it.
TEST(ContentStreamChecks, TaggedTextOutsideThePageBox) {
  test::TempDir dir;
  const std::string font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
  // Wraps one tagged line in BDC/EMC with the given property list, drawn at x, y with Td.
  const auto show = [](const std::string &props, int x, int y) {
    return "/P " + props + " BDC BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) +
           " Td (Hallo Welt) Tj ET EMC ";
  };
  const fs::path path = write_pages(
      dir, "bounds.pdf",
      {{{show("<</MCID 0>>", -20, 700) + show("<</MCID 1>>", -5, 600) + // inside the tolerance
         "BT /F1 12 Tf -20 500 Td (ohne Tag) Tj ET " +                  // untagged
         "/Artifact BMC " + show("<</MCID 2>>", -20, 400) + "EMC " +    // in an artifact
         show("<</MCID 3>>", 100, 900) + show("<</MCID 4>>", -20, 300)},
        font},
       {{"1 0 0 1 700 0 cm " + show("<</MCID 0>>", 0, 100)}, font}, // moved right by the CTM
       {{show("<</MCID 0>>", -20, 700)}, font, "/Rotate 90"}});     // turned: still left
  const auto found = check_tagged_content_out_of_bounds(path.string());
  // Expected: MCID 0, 3 and 4 on page 1, the shifted line on page 2 and the turned page 3. The x =
  // -5 line, the untagged line and the artifact line give nothing.
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].page, 1);
  EXPECT_EQ(found[0].side, "links");
  EXPECT_EQ(found[0].text_preview, "Hallo Welt");
  // x_frac is x over the media box width: -20 / 595.
  EXPECT_NEAR(*found[0].x_frac, -20.0 / 595, 1e-6);
  // MCID 3 at y = 900 comes second, following the stream order.
  EXPECT_EQ(found[1].side, "oben");
  EXPECT_EQ(found[2].side, "links");
  EXPECT_EQ(found[3].page, 2);
  // The cm shifts x = 0 by 700, past the 595 width, so the side is right.
  EXPECT_EQ(found[3].side, "rechts");
  // Positions are in the page's user space whatever its /Rotate.
  EXPECT_EQ(found[4].page, 3);
  EXPECT_EQ(found[4].side, "links");
  EXPECT_NEAR(*found[4].y_frac, 700.0 / 842, 1e-6);
  // With the scope argument "all", two more findings are expected than with the default.
  EXPECT_EQ(check_tagged_content_out_of_bounds(path.string(), "all").size(), 7u);
}

TEST(ContentStreamChecks, ArtifactTextInTheBody) {
  test::TempDir dir;
  const std::string font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
  // One text line at x, y in font F1 at 12 pt.
  const auto line = [](int x, int y, const std::string &text) {
    return "BT /F1 12 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text +
           ") Tj ET ";
  };
  // Wraps body in /Artifact with the given property list, closed by EMC.
  const auto artifact = [](const std::string &props, const std::string &body) {
    return "/Artifact " + props + " BDC " + body + "EMC ";
  };
  const fs::path path = write_pages(
      dir, "artifacts.pdf",
      {{{artifact("<< /Type /Layout >>", line(72, 600, "Erste Zeile") + line(72, 583, "zweite")) +
         artifact("<<>>", line(72, 500, "Weiter unten")) +      // 10 % lower: a region
         artifact("<<>>", line(72, 820, "Kopfzeile im Rand")) + // top margin
         artifact("<< /Subtype /Pagination >>", line(72, 400, "Seite 1 von 2")) +
         artifact("<<>>", line(72, 300, "12345678") + line(72, 290, "ab")) + // unreadable
         "/P <</MCID 0>> BDC " + line(72, 200, "Getaggter Text") + "EMC"},
        font},
       // Turned by 90: the margins lie along x, so x = 30 is in one and x = 300 is not.
       {{artifact("<<>>", line(30, 400, "Am Rand quer") + line(300, 400, "In der Mitte quer"))},
        font,
        "/Rotate 90"}});
  const auto found = check_artifact_in_body(path.string());
  // Expected: the two-line region and the lower region on page 1, and the middle line of page 2.
  // The margin line, the pagination artifact, the unreadable artifact and the tagged text give
  // nothing.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[2].page, 2);
  EXPECT_EQ(found[2].text_preview, "In der Mitte quer");
  // On the turned page, y_frac is measured across the 595 width: 300 / 595.
  EXPECT_NEAR(*found[2].y_frac, 300.0 / 595, 1e-6);
  EXPECT_EQ(found[0].page, 1);
  EXPECT_EQ(found[0].text_preview, "Erste Zeile zweite");
  EXPECT_EQ(found[0].notes, Json({{"region", 1}, {"part_count", 2}}));
  // A merged region reports the mean y of its lines: (600 + 583) / 2 / 842.
  EXPECT_NEAR(*found[0].y_frac, (600.0 + 583.0) / 2 / 842, 1e-6);
  EXPECT_EQ(found[1].text_preview, "Weiter unten");
  EXPECT_EQ(found[1].notes["region"], 2);
  // With false as the last argument, four findings come back instead of three, so the two lines of
  // region 1 are no longer merged. Each note then names fid and region.
  const auto raw = check_artifact_in_body(path.string(), 0.1, 0.1, false);
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[1].notes, Json({{"fid", 1}, {"region", 1}}));
  EXPECT_EQ(raw[2].notes, Json({{"fid", 2}, {"region", 2}}));
}

// Untagged regions: runs of text outside marked content, split where tagged text comes
// between; artifact text: everything inside /Artifact, also in a form drawn within it.
TEST(ContentStreamChecks, UntaggedRegionsAndArtifactTextPerPage) {
  // Page 1 is expected to give two untagged regions, split by the tagged "getaggt". Page 2 is
  // fully tagged and gets no entry.
  test::TempDir dir;
  const std::string font = "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >>";
  // One untagged line at x = 72 and the given y.
  const auto shown = [](const std::string &text, int y) {
    return "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (" + text + ") Tj ET ";
  };
  const fs::path path = write_pages(
      dir, "regions.pdf",
      {{{shown("Erster Block", 800) + shown("zweite Zeile", 780) + "/P <</MCID 0>> BDC " +
         shown("getaggt", 700) + "EMC " + shown("Zweiter Block", 600) + "/Artifact BMC " +
         shown("Seite 1", 40) + "/Span BMC " + shown("innen", 30) + "EMC EMC"},
        font},
       {{"/P <</MCID 0>> BDC " + shown("alles getaggt", 700) + "EMC"}, font},
       {{shown("Nur ungetaggt", 700)}, font}});
  using Regions = std::map<int, std::vector<std::string>>;
  EXPECT_EQ(untagged_text_regions_by_page(path.string()),
            (Regions{{1, {"Erster Block zweite Zeile", "Zweiter Block"}}, {3, {"Nur ungetaggt"}}}));
  // The page set limits which pages are scanned, so only page 3 remains.
  EXPECT_EQ(untagged_text_regions_by_page(path.string(), std::set<int>{2, 3}),
            (Regions{{3, {"Nur ungetaggt"}}}));
  // Artifact text includes the /Span nested inside the artifact and is joined with spaces.
  EXPECT_EQ(artifact_text_by_page(path.string()),
            (std::map<int, std::string>{{1, "Seite 1 innen"}}));
  EXPECT_TRUE(untagged_text_regions_by_page((dir.path() / "missing.pdf").string()).empty());
}

// Damaged, encrypted and hostile files (the fixtures and, when present, the corpus) give
// findings or none, never a failure.
TEST(ContentStreamChecks, EveryFixtureIsAValue) {
  // The list comes from test support; the loop asserts nothing about the findings, only that no
  // check throws.
  const std::vector<fs::path> files = test::fixture_and_corpus_pdfs();
  for (const fs::path &file : files) {
    const std::string path = file.string();
    // The path is streamed into the failure message to show which file threw.
    EXPECT_NO_THROW({
      check_content_stream_syntax(path);
      check_duplicate_mcid(path);
      check_form_color_without_cs(path);
      check_tagged_content_out_of_bounds(path);
      check_artifact_in_body(path);
      untagged_text_regions_by_page(path);
    }) << path;
  }
}

TEST(ContentStreamChecks, ReadableText) {
  // Each case pairs an input with the expected result: surrounding whitespace and control
  // characters are trimmed, "ab" is too short, and digits with punctuation are rejected. The
  // cut-off lies between "1234567 a" and "123456 ab", and Greek letters count as readable.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"  Hallo \x01", "Hallo"},   {"ab", std::nullopt},       {"12345678-,.", std::nullopt},
      {"1234567 a", std::nullopt}, {"123456 ab", "123456 ab"}, {"Ωμέγα", "Ωμέγα"}};
  for (const auto &[text, readable] : cases) {
    EXPECT_EQ(readable_text(text), readable) << text;
  }
}

} // namespace
} // namespace zelvora::services
