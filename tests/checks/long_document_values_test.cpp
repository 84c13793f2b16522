// Values of a mebibyte from the document (a font name, an XMP attribute) through the whole
// analysis and the findings built from its report. Every reader of such text scans it once and
// never recurses per character; a recursive regular-expression matcher overflowed the stack
// here, in the worker and in the service.
#include "services/analysis_run.hpp"
#include "services/check_store.hpp"
#include "views/check_views.hpp"
#include "checks/metadata_diagnostics.hpp"
#include "services/subprocess_worker.hpp"
#include "test_support.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

TEST(LongDocumentValues, GiveANormalReportAndFindings) {
  test::TempDir dir;
  // The built-in engine, whose glyph contexts carry the font name twice.
  test::ScopedEnv no_verapdf("VERAPDF_BIN", (dir.path() / "kein-verapdf").string());
  ProgressStore progress;
  BackgroundTasks tasks;
  set_worker_executable(test::test_worker_path());
  CheckStore::Options options;
  options.dir = dir.path();
  CheckStore store(options, progress, tasks, _analyze_pdf);

  const std::string font = "ABCDEF+" + std::string(1u << 20, 'Z');
  const std::string uri = "urn:" + std::string(1u << 20, 'a');
  const std::string xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:lang=\"" +
      uri + "\"><dc:format>application/pdf</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>";
  // Code 1 has no glyph name in the standard encoding: the Unicode rule fails on that glyph
  // and its context names the font.
  const std::string content = "BT /F1 12 Tf 72 720 Td (\\001A) Tj ET";
  test::PdfBuilder b;
  const int catalog = b.add("");
  const int pages = b.add("");
  const int font_dict = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /" + font + " >>");
  const int stream = b.add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                           content + "\nendstream");
  const int metadata = b.add("<< /Type /Metadata /Subtype /XML /Length " +
                             std::to_string(xmp.size()) + " >>\nstream\n" + xmp + "\nendstream");
  const int page =
      b.add("<< /Type /Page /Parent " + std::to_string(pages) +
            " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " + std::to_string(font_dict) +
            " 0 R >> >> /Contents " + std::to_string(stream) + " 0 R >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /Metadata " +
                     std::to_string(metadata) + " 0 R >>");
  test::write_text(store._pdf_path("lang"), b.build(catalog));

  const Json diagnostics = build_document_metadata_diagnostics(store._pdf_path("lang").string());
  const Json &seen = diagnostics["xmp_metadata_summary"]["namespaces_seen"];
  EXPECT_NE(std::find(seen.begin(), seen.end(), Json(uri)), seen.end());

  // Copies: a section missing after a crashed worker reads as null and fails the expectation.
  Json report = store.analyze("lang", "lang.pdf", "strict");
  EXPECT_EQ(report["pdf_health"]["loadable"], true);
  Json sections = report["mvp_report"]["sections"];
  EXPECT_EQ(sections["metadata_diagnostics"]["available"], true);
  EXPECT_EQ(sections["metadata_diagnostics"]["summary"]["metadata_summary"]["has_xmp_metadata"],
            true);
  EXPECT_EQ(sections["verapdf_external_validation"]["available"], true);
  ASSERT_TRUE(store._load_cached_raw("lang").has_value());

  const FindingsViewModel view =
      _build_findings(*store._load_cached_raw("lang"), store, ChecksText("de"));
  bool glyph_named = false;
  for (const FindingsSection &section : view.sections) {
    for (const FindingItem &card : section.items) {
      for (const FindingLocation &location : card.locations) {
        glyph_named = glyph_named || location.hint == "Schrift " + font + ", Glyph 1";
      }
    }
  }
  EXPECT_TRUE(glyph_named);
}

} // namespace
} // namespace zelvora::services
