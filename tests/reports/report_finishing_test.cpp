/*
 * Tests the finishing steps applied to report PDFs: the provenance stamp in the document
 * information, the sRGB output intent with its ICC profile, and finish_tagged_report.
 * finish_tagged_report wraps untagged painting as artifacts and sets the catalog language. The
 * input PDFs are assembled by hand with test::PdfBuilder and read back through test::open_pdf.
 */
#include "pdf/report_finishing.hpp"
#include "report_pdf_checks.hpp"
#include "util/branding.hpp"

#include <gtest/gtest.h>

namespace zelvora::pdf {
namespace {

// A one-page PDF with the given catalog entries and document information.
std::string rf_pdf(const std::string &catalog_extra, const std::string &info) {
  // Objects are numbered in the order they are added, so the catalog is object 1 and the page tree
  // object 2, which the literal "2 0 R" references rely on. Both start empty and are filled with
  // set once the page's number is known.
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  const int page = b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
  const int information = b.add(info);
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  return b.build(cat, "/Info " + std::to_string(information) + " 0 R");
}

TEST(ReportFinishing, NothingToDoOrNothingReadable) {
  // Empty input and input that is not a PDF must come back unchanged from all three steps.
  for (const std::string input : {std::string(), std::string("kein PDF")}) {
    EXPECT_EQ(add_provenance_metadata(input), input);
    EXPECT_EQ(add_srgb_output_intent(input), input);
    EXPECT_EQ(finish_tagged_report(input, {}), input);
  }
  // A document that already has an output intent keeps it, byte for byte.
  const std::string with_intent =
      rf_pdf("/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 >>]", "<< /Title (T) >>");
  EXPECT_EQ(add_srgb_output_intent(with_intent), with_intent);
  // An empty /OutputIntents array gets the sRGB intent.
  const auto opened = test::open_pdf(add_srgb_output_intent(rf_pdf("/OutputIntents []", "<< >>")));
  ASSERT_TRUE(opened->doc);
  EXPECT_EQ(opened->doc->catalog().get("OutputIntents").size(), 1u);
}

TEST(ReportFinishing, ProvenanceKeepsOtherEntries) {
  const std::string stamped = add_provenance_metadata(
      rf_pdf("", "<< /Title (Mein Titel) /Author (A) /Producer (cairo) /Keywords (alt) >>"));
  const auto opened = test::open_pdf(stamped);
  ASSERT_TRUE(opened->doc);
  // Title and Author are kept. Producer and Creator are replaced by the tool label, and Keywords
  // is overwritten with the origin text.
  const Object info = opened->doc->trailer().get("Info");
  EXPECT_EQ(info.get("Title").text(), "Mein Titel");
  EXPECT_EQ(info.get("Author").text(), "A");
  EXPECT_EQ(info.get("Producer").text(), std::string(APP_TOOL_LABEL));
  EXPECT_EQ(info.get("Creator").text(), std::string(APP_TOOL_LABEL));
  EXPECT_EQ(info.get("Keywords").text(), provenance_origin_text());
  EXPECT_EQ(info.get("ZelvoraOrigin").text(), provenance_origin_text());
  // The origin text starts with the tool label and " · " and holds exactly two separators, which
  // makes three parts.
  EXPECT_EQ(provenance_origin_text().rfind(std::string(APP_TOOL_LABEL) + " · ", 0), 0u);
  EXPECT_EQ(test::count_of(provenance_origin_text(), " · "), 2u);
}

TEST(ReportFinishing, SrgbProfileIsMadeOnce) {
  const std::string &profile = srgb_icc_profile();
  ASSERT_GT(profile.size(), 128u);
  // These are ICC header fields: the file signature at byte 36, the colour space at byte 16 and
  // the major version at byte 8.
  EXPECT_EQ(profile.substr(36, 4), "acsp");
  EXPECT_EQ(profile.substr(16, 4), "RGB ");
  EXPECT_EQ(static_cast<unsigned char>(profile[8]), 2); // ICC version 2
  // A second call returns the same object, so the profile is built once and then reused.
  EXPECT_EQ(&srgb_icc_profile(), &profile);
}

// Untagged painting becomes an artifact, without breaking a path or a text object apart.
TEST(ReportFinishing, UntaggedContentBecomesArtifact) {
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  // Inside one q/Q pair, the stream holds untagged path painting, a text object marked with MCID
  // 0, and an untagged text object.
  const std::string content = "q 1 0 0 rg 10 10 m 20 20 l S 0 0 5 5 re f\n"
                              "/P <</MCID 0>> BDC BT /F1 12 Tf 72 720 Td (x) Tj ET EMC\n"
                              "BT /F1 12 Tf 72 700 Td (y) Tj ET Q";
  const int stream = b.add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                           content + "\nendstream");
  const int page = b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                         std::to_string(stream) + " 0 R >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R >>");
  const std::string finished = finish_tagged_report(b.build(cat), {"de", "T", "", "", {}, {}, {}});
  const auto opened = test::open_pdf(finished);
  ASSERT_TRUE(opened->doc);
  const std::string data = opened->doc->page(1).get("Contents").stream_data().value_or("");
  // The path's artifact section starts after the colour operator and covers the whole path. In the
  // untagged text object it covers only the text-showing operator, so BT/ET and q/Q are never
  // split by BMC/EMC.
  EXPECT_EQ(data, "q 1 0 0 rg \n/Artifact BMC\n10 10 m 20 20 l S 0 0 5 5 re f\n\nEMC\n"
                  "/P <</MCID 0>> BDC BT /F1 12 Tf 72 720 Td (x) Tj ET EMC\n"
                  "BT /F1 12 Tf 72 700 Td \n/Artifact BMC\n(y) Tj \nEMC\nET Q");
  EXPECT_EQ(opened->doc->catalog().get("Lang").text(), "de");
}

} // namespace
} // namespace zelvora::pdf
