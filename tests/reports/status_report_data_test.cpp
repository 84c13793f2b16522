/*
 * Tests the data behind the status report: failed validator keys mapped to report areas, labels
 * for size and time, and _resolve_report_args. _resolve_report_args turns a cached check report
 * into StatusReportArgs. The fixture gives each test a CheckStore in a temporary folder whose
 * callback returns null. report() builds cached JSON from a pass flag, failed test keys, failed
 * level-4 requirements and a WCAG fail count. failed_areas lists every area that _classify_areas
 * marks as not ok.
 */
#include "reports/status_report_data.hpp"
#include "services/background_tasks.hpp"
#include "services/progress_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

TEST(StatusReportData, AreaOfAFailedKey) {
  // Keys have the form clause::test. Under 7.1 the test number decides: 9 and 10 map to metadata,
  // 3 and 8 to content structure. A bare clause such as 7.21 maps as well, and 7.9 maps to no
  // area.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"7.1::3", "content_structure"},
      {"7.1::9", "metadata"},
      {"7.1::10", "metadata"},
      {"7.1::8", "content_structure"},
      {"7.21.4.1::1", "fonts"},
      {"7.21", "fonts"},
      {"7.2::34", "language"},
      {"7.3::1", "alt_descriptions"},
      {"7.18.5::1", "content_structure"},
      {"6.2::1", "pdf_syntax"},
      {"5::1", "metadata"},
      {"7.5::1", "tables"},
      {"7.4.2::1", "structure_elements"},
      {"7.9::1", ""},
      {"", ""}};
  for (const auto &[key, area] : cases) {
    EXPECT_EQ(_areas_for_failed_key(key).value_or(""), area) << key;
  }
}

TEST(StatusReportData, LabelsOfSizeAndTime) {
  // The input is in KB: 1536 becomes 1.5 MB, 900 stays in KB, and zero reads as not given.
  EXPECT_EQ(status_size_label(1536, "de"), "1.5 MB");
  EXPECT_EQ(status_size_label(900, "de"), "900 KB");
  EXPECT_EQ(status_size_label(0, "de"), "nicht angegeben");
  // The clock time is shown as written in the string, not converted: both the +02:00 and the Z
  // form keep their own hour. Text that doesn't parse, an impossible day of the month included, is
  // returned unchanged.
  EXPECT_EQ(status_checked_at_label("2026-05-28T14:03:09+02:00", "de"), "28.05.2026, 14:03 Uhr");
  EXPECT_EQ(status_checked_at_label("2026-05-28T12:03:09Z", "de"), "28.05.2026, 12:03 Uhr");
  EXPECT_EQ(status_checked_at_label("gestern", "de"), "gestern");
  EXPECT_EQ(status_checked_at_label("2026-02-31T10:00:00", "de"), "2026-02-31T10:00:00");
  EXPECT_EQ(status_checked_at_label(std::nullopt, "de"), "nicht angegeben");
}

class StatusReportArgsTest : public ::testing::Test {
protected:
  test::TempDir dir;
  ProgressStore progress;
  BackgroundTasks tasks;
  std::unique_ptr<CheckStore> store;

  void SetUp() override {
    CheckStore::Options options;
    options.dir = dir.path();
    // The callback ignores all its arguments. These tests use only the cached report passed
    // straight to _resolve_report_args.
    store = std::make_unique<CheckStore>(
        options, progress, tasks,
        [](CheckStore &, const std::string &, const std::optional<std::string> &,
           const std::optional<std::string> &) -> Json { return nullptr; });
  }

  // Each failed level-4 key becomes one requirement with status failed. The nesting follows the
  // paths the resolver reads: mvp_report.sections.verapdf_external_validation.summary,
  // levels.levels and wcag.
  static Json report(bool pdfua_pass, Json failed_keys, Json level4_failed, long long wcag_fails) {
    Json requirements = Json::array();
    for (const Json &key : level4_failed) {
      requirements.push_back({{"key", key}, {"status", "failed"}});
    }
    return {{"check_id", "s1"},
            {"active_profile", "basic"},
            {"page_count", 3},
            {"mvp_report",
             {{"sections",
               {{"verapdf_external_validation",
                 {{"available", true},
                  {"summary",
                   {{"failed_test_numbers", failed_keys}, {"failed_clauses", Json::array()}}}}}}}}},
            {"levels",
             {{"overall_pdfua_pass", pdfua_pass},
              {"levels", {{{"level", 4}, {"requirements", requirements}}}}}},
            {"wcag", {{"enabled", true}, {"fail_count", wcag_fails}}}};
  }

  std::vector<std::string> failed_areas(const StatusReportArgs &args) {
    std::vector<std::string> out;
    for (const auto &[area, ok] : _classify_areas(args.report_type, args.passed, args.failed_keys,
                                                  args.extra_failed_areas)) {
      if (!ok) {
        out.push_back(area);
      }
    }
    return out;
  }
};

// Under "basic" font rules do not decide conformity and mark no area; a failed level-4
// requirement marks its area.
TEST_F(StatusReportArgsTest, FailingPdfuaReport) {
  // Of the two failed keys only 7.2::34 remains. It and the failed catalog_lang_present
  // requirement both point to language, which is listed once.
  const Json cached = report(false, {"7.21.4.1::1", "7.2::34"}, {"catalog_lang_present"}, 0);
  const StatusReportArgs args = _resolve_report_args(cached, *store, "s1", "pdfua", "de");
  EXPECT_FALSE(args.passed);
  EXPECT_EQ(args.profile_label, "Basis");
  EXPECT_EQ(args.failed_keys, std::vector<std::string>{"7.2::34"});
  EXPECT_EQ(failed_areas(args), std::vector<std::string>{"language"});
  // preview_png is empty because no PDF is stored for s1.
  EXPECT_FALSE(args.facts.preview_png); // no stored PDF: no picture
}

TEST_F(StatusReportArgsTest, PassingPdfuaAndContrastFailures) {
  // Three WCAG failures fail the WCAG report even though PDF/UA passes. They add 3 errors and one
  // finding type, and they mark only the contrast area.
  const Json cached = report(true, Json::array(), Json::array(), 3);
  const StatusReportArgs pdfua = _resolve_report_args(cached, *store, "s1", "pdfua", "de");
  EXPECT_TRUE(pdfua.passed);
  EXPECT_TRUE(failed_areas(pdfua).empty());
  const StatusReportArgs wcag = _resolve_report_args(cached, *store, "s1", "wcag", "de");
  EXPECT_FALSE(wcag.passed);
  // The WCAG report carries no profile label, and its area list has nine entries.
  EXPECT_FALSE(wcag.profile_label);
  EXPECT_EQ(wcag.counts.errors, pdfua.counts.errors + 3);
  EXPECT_EQ(wcag.counts.finding_types, pdfua.counts.finding_types + 1);
  EXPECT_EQ(failed_areas(wcag), std::vector<std::string>{"contrast"});
  EXPECT_EQ(status_area_keys("wcag").size(), 9u);
}

} // namespace
} // namespace zelvora::services
