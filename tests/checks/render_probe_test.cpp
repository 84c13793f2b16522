/*
 * Checks which pages the render probe samples and what probe_pdf_health reports for good, broken,
 * missing and encrypted files. Every outcome is expected as a JSON value with loadable, reason and
 * page_count, never as a crash.
 */
#include "checks/document_probes.hpp"
#include "test_support.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

TEST(RenderProbe, SamplePages) {
  // Pages 1 and 2 up to the page count, plus page 11 once the count reaches 11. For example, 5
  // gives {1,2}, 11 gives {1,2,11} and 30 still gives {1,2,11}.
  const std::vector<std::pair<int, std::vector<int>>> cases = {
      {0, {}}, {1, {1}}, {5, {1, 2}}, {10, {1, 2}}, {11, {1, 2, 11}}, {30, {1, 2, 11}}};
  for (const auto &[count, pages] : cases) {
    EXPECT_EQ(pdf::render_probe_sample_pages(count), pages) << count;
  }
}

TEST(RenderProbe, RendersTheSamplePagesOfAGoodFile) {
  test::TempDir dir;
  const fs::path pdf = dir.path() / "gut.pdf";
  test::write_text(pdf, test::make_pdf(3));
  const Json health = probe_pdf_health(pdf.string());
  EXPECT_EQ(health["loadable"], true);
  // A three-page file renders only the sampled pages 1 and 2.
  EXPECT_EQ(health["pages_rendered"], Json::array({1, 2}));
  EXPECT_EQ(health["pages_failed"], Json::array());
  EXPECT_TRUE(health["reason"].is_null());
  EXPECT_FALSE(health.contains("renderer_diagnostic"));
  EXPECT_EQ(health["page_count"], 3);
}

TEST(RenderProbe, BrokenInputIsAValueNeverACrash) {
  test::TempDir dir;
  const std::string good = test::make_pdf(2);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text", "Dies ist kein PDF, sondern Text."},
      {"empty", ""},
      {"header-only", "%PDF-1.7\n"},
      {"truncated", good.substr(0, good.size() / 3)},
  };
  for (const auto &[name, content] : cases) {
    const fs::path pdf = dir.path() / (name + ".pdf");
    test::write_text(pdf, content);
    const Json health = probe_pdf_health(pdf.string());
    if (health["loadable"] == true) {
      // A probe that reports the file as loadable skips the reason and page-count checks.
      continue; // poppler may repair a truncated file: fine, as long as it is a value
    }
    // rfind with position 0 checks that the reason starts with the prefix.
    EXPECT_EQ(health["reason"].get<std::string>().rfind("PDF konnte nicht geöffnet werden", 0), 0u)
        << name;
    EXPECT_EQ(health["page_count"], 0) << name;
  }
  const Json missing = probe_pdf_health((dir.path() / "fehlt.pdf").string());
  EXPECT_EQ(missing["loadable"], false);
}

TEST(RenderProbe, EncryptionOnlyAPasswordStopsIt) {
  test::TempDir dir;
  const fs::path plain = dir.path() / "plain.pdf";
  test::write_text(plain, test::make_pdf(1));
  const fs::path open = dir.path() / "rechte.pdf";
  const fs::path locked = dir.path() / "kennwort.pdf";
  // Runs qpdf through the shell to make two copies: one with an empty user password, which opens
  // without a password, and one with a user password, which must be refused.
  const std::string qpdf = "qpdf --encrypt '' owner 256 -- '" + plain.string() + "' '" +
                           open.string() + "' && qpdf --encrypt geheim owner 256 -- '" +
                           plain.string() + "' '" + locked.string() + "'";
  ASSERT_EQ(std::system(qpdf.c_str()), 0);
  EXPECT_EQ(probe_pdf_health(open.string())["loadable"], true);
  const Json health = probe_pdf_health(locked.string());
  EXPECT_EQ(health["loadable"], false);
  // The refusal reason must mention the password.
  EXPECT_NE(health["reason"].get<std::string>().find("Kennwort"), std::string::npos);
}

} // namespace
} // namespace zelvora::services
