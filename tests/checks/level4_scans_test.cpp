/*
 * Tests level4_scan_facts on one-page PDFs that vary three things: the fonts in the page
 * resources, the page annotations, and an AcroForm entry in the catalog. Each case writes its PDF
 * into a temporary directory and checks three things: the facts report the file as available, and
 * the two "only ..." flags take the expected values. A file that is not a PDF at all must come
 * back with "available" false.
 */
#include "checks/document_probes.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

// One page with the given font resources and annotations, and the given AcroForm entry.
std::string doc(const std::string &page_fonts, const std::string &annots,
                const std::string &acroform) {
  // The catalog and pages objects are reserved with empty bodies and filled in once the page's
  // number is known. The literal 2 0 R references have to match the number add returns for the
  // pages object.
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  const int page = b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << "
                         "/Font << " +
                         page_fonts + " >> >> /Annots [" + annots + "] >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R " + acroform + " >>");
  return b.build(cat);
}

// The font descriptor carries a /FontFile2 stream of length 0. The cases treat such a font as
// embedded, so the entry's presence counts, not the stream's bytes.
const std::string kEmbedded =
    "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FontDescriptor << /FontFile2 "
    "<< /Length 0 >> >> >>";
// Has no font descriptor at all, so it is the unembedded font in every case.
const std::string kBare = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
// The embedding sits in the descendant font's /FontFile3. The first case expects this font not to
// count as unembedded.
const std::string kType0 = "<< /Type /Font /Subtype /Type0 /DescendantFonts [<< /FontDescriptor "
                           "<< /FontFile3 << /Length 0 >> >> >>] >>";
// A bare Helvetica is placed in the form's default resources (/DR) under /Helv.
const std::string kForm = "/AcroForm << /DR << /Font << /Helv " + kBare + " >> >> >>";

TEST(Level4Scans, FormDefaultFontsAndUndescribedAnnotations) {
  struct Case {
    std::string label, fonts, annots, acroform;
    // These are the expected values of only_form_default_fonts_not_embedded and
    // only_annotations_without_description.
    bool fonts_only, annots_only;
  };
  // The font flag is true only when the form's font is the sole unembedded one; a bare page font
  // or a missing AcroForm makes it false. The annotation flag is true when every undescribed
  // annotation is a link or widget. A link whose /Contents holds only a NUL byte and a space
  // counts as undescribed. An undescribed text annotation, or annotations that all carry a
  // description, leave the flag false.
  const std::vector<Case> cases = {
      {"only the form font is bare", "/F1 " + kEmbedded + " /F2 " + kType0, "", kForm, true, false},
      {"a page font is bare too", "/F1 " + kBare, "", kForm, false, false},
      {"no form resources", "/F1 " + kEmbedded, "", "", false, false},
      {"undescribed link and widget", "",
       "<< /Subtype /Link /Rect [0 0 1 1] /Contents (\\000 ) >> << /Subtype /Widget >>", "", false,
       true},
      {"an undescribed text note spoils it", "", "<< /Subtype /Link >> << /Subtype /Text >>", "",
       false, false},
      {"every annotation described", "",
       "<< /Subtype /Link /Contents (Ziel) >> << /Subtype /Widget /TU (Name) >>", "", false, false},
  };
  test::TempDir dir;
  // The counter gives each case its own file, s0.pdf, s1.pdf and so on, so no case reads another's
  // output.
  int n = 0;
  for (const Case &c : cases) {
    const fs::path path = dir.path() / ("s" + std::to_string(n++) + ".pdf");
    test::write_text(path, doc(c.fonts, c.annots, c.acroform));
    const Json facts = level4_scan_facts(path.string());
    // Streaming the label into each expectation names the failing case in the test output.
    EXPECT_EQ(facts["available"], true) << c.label;
    EXPECT_EQ(facts["only_form_default_fonts_not_embedded"], c.fonts_only) << c.label;
    EXPECT_EQ(facts["only_annotations_without_description"], c.annots_only) << c.label;
  }
  // Plain text instead of PDF syntax checks the failure path, which must report unavailability
  // rather than throw.
  test::write_text(dir.path() / "kaputt.pdf", "kein PDF");
  EXPECT_EQ(level4_scan_facts((dir.path() / "kaputt.pdf").string())["available"], false);
}

} // namespace
} // namespace zelvora::services
