/*
 * Tests build_status_report_pdf for both report types: the PDF is one page, no validator rule
 * fails, and the expected texts are present. sr_args fills StatusReportArgs with non-ASCII letters
 * in the file name and markup in the title. A profile label is set only for pdfua, and failed keys
 * plus one extra area are set only when the report did not pass.
 */
#include "reports/status_report.hpp"
#include "report_pdf_checks.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

StatusReportArgs sr_args(const std::string &type, bool passed, bool with_picture) {
  StatusReportArgs args;
  args.report_type = type;
  args.passed = passed;
  args.facts.file_name = "Jahresbericht Łódź 東京.pdf";
  args.facts.title = "Jahresbericht <2025> & Ausblick";
  args.facts.pages = 12;
  args.facts.language = "de-DE";
  args.facts.size_label = "1.5 MB";
  args.facts.checked_at_label = "28.05.2026, 14:03 Uhr";
  // A preview image is added only on request. The first test ties the request to passed, so each
  // type is built once with an image and once without.
  if (with_picture) {
    args.facts.preview_png = report_icon_png("page", 100, "#cccccc", "#ffffff");
  }
  if (type == "pdfua") {
    args.profile_label = "Basis";
  }
  // The fields are filled in declaration order. The WCAG text reports the third value as "12
  // Fehler".
  args.counts = {4, 17, 12, 5};
  if (!passed) {
    args.failed_keys = {"7.2::34", "7.18.1::2"};
    args.extra_failed_areas = {"tables"};
  }
  return args;
}

// Both report types, passed and failed, with and without a first-page picture: one page,
// no failed rule of our own validator.
TEST(StatusReport, OwnValidatorFindsNoFailedRule) {
  for (const std::string type : {"pdfua", "wcag"}) {
    for (const bool passed : {true, false}) {
      const std::string pdf = build_status_report_pdf(sr_args(type, passed, passed));
      ASSERT_FALSE(pdf.empty());
      EXPECT_EQ(test::pdfua_failures(pdf), std::vector<std::string>{}) << type << passed;
      const std::string info = test::pdf_tool(pdf, "pdfinfo").out;
      const size_t pages = info.find("Pages:");
      ASSERT_NE(pages, std::string::npos);
      // This is the number after "Pages:" in pdfinfo's output; stoi skips the spaces that pad it.
      EXPECT_EQ(std::stoi(info.substr(pages + 6)), 1) << type << passed;
    }
  }
}

TEST(StatusReport, TextsOfAFailedPdfuaReport) {
  const std::string text =
      test::pdf_flat_text(build_status_report_pdf(sr_args("pdfua", false, false)));
  // "3 von 8" counts the areas marked failed by the two keys and the extra tables area, out of
  // eight PDF/UA areas.
  for (const char *expected :
       {"Prüfbericht Barrierefreiheit", "PDF/UA-1: nicht bestanden", "Jahresbericht Łódź 東京.pdf",
        "Jahresbericht <2025> & Ausblick", "1.5 MB", "28.05.2026, 14:03 Uhr",
        "PDF/UA-1 · Profil Basis", "3 von 8", "Nicht bestanden", "Bestanden"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // An unknown report type throws std::invalid_argument.
  EXPECT_THROW(build_status_report_pdf(sr_args("html", true, false)), std::invalid_argument);
}

TEST(StatusReport, WcagReportListsContrast) {
  StatusReportArgs args = sr_args("wcag", false, false);
  args.extra_failed_areas.insert("contrast");
  const std::string text = test::pdf_flat_text(build_status_report_pdf(args));
  // With contrast added, four of the nine WCAG areas are failed.
  EXPECT_NE(text.find("4 von 9"), std::string::npos) << text;
  EXPECT_NE(text.find("WCAG 2.2 AA: nicht bestanden"), std::string::npos);
  EXPECT_NE(text.find("Es wurden 12 Fehler festgestellt."), std::string::npos);
}

} // namespace
} // namespace zelvora::services
