/*
 * Tests the check-id rules, CheckStore's cached-report handling and the full analysis run.
 * StoreTest gives the store an analysis callback that counts its runs, can sleep or throw, and
 * writes its report through the store's atomic writer inside the concurrency limiter. Controlling
 * these lets tests time cache misses, concurrent readers, expired waits, failed background runs
 * and the cap on parallel runs. AnalysisRunTest wires in the real _analyze_pdf with the test
 * worker and checks the report's keys, sections, findings cards and error paths on fixtures and
 * hand-built PDFs.
 */
#include "services/analysis_run.hpp"
#include "services/check_store.hpp"
#include "views/check_views.hpp"
#include "services/runtime_status.hpp"
#include "services/service_error.hpp"
#include "services/subprocess_worker.hpp"
#include "test_support.hpp"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CheckId, Rule) {
  // Letters, digits and hyphens pass ("A-b-3"), while an empty id, an id of hyphens alone, path
  // separators, dots and spaces are rejected.
  const std::vector<std::pair<std::string, bool>> cases = {{"0123456789abcdef", true},
                                                           {"cli-0123456789ab", true},
                                                           {"A-b-3", true},
                                                           {"", false},
                                                           {"---", false},
                                                           {"../x", false},
                                                           {"a/b", false},
                                                           {"a.b", false},
                                                           {"a b", false}};
  for (const auto &[id, valid] : cases) {
    EXPECT_EQ(is_valid_check_id(id), valid) << id;
    if (!valid) {
      // For each invalid id _safe_check_id must throw a ServiceError with status 400; reaching
      // ADD_FAILURE means it returned normally.
      try {
        _safe_check_id(id);
        ADD_FAILURE() << id;
      } catch (const ServiceError &e) {
        EXPECT_EQ(e.status(), 400);
        EXPECT_EQ(e.detail(), "invalid check_id");
      }
    }
  }
  // A new id is 16 hex digits with a 4 in the 13th place; a CLI id is "cli-" followed by 12 hex
  // digits.
  EXPECT_TRUE(std::regex_match(new_check_id(), std::regex("[0-9a-f]{12}4[0-9a-f]{3}")));
  EXPECT_TRUE(std::regex_match(new_cli_check_id(), std::regex("cli-[0-9a-f]{12}")));
}

// A store in a temporary folder whose analysis is a counting stub.
class StoreTest : public ::testing::Test {
protected:
  test::TempDir dir;
  ProgressStore progress;
  BackgroundTasks tasks;
  std::atomic<int> runs{0};
  std::chrono::milliseconds run_time{0};
  bool fail_run = false;
  std::unique_ptr<CheckStore> store;

  void SetUp() override {
    CheckStore::Options options;
    options.dir = dir.path() / "uploads";
    // The short wait and poll keep the tests fast: a reader waits at most 0.2 s for a report that
    // another run is building.
    options.cache_wait_seconds = 0.2;
    options.cache_poll_seconds = 0.02;
    store = std::make_unique<CheckStore>(
        options, progress, tasks,
        [this](CheckStore &s, const std::string &id, const std::optional<std::string> &name,
               const std::optional<std::string> &) {
          // The stub runs inside the store's limiter like a real analysis, and marks progress as
          // started before the write and finished after it.
          return s._limit_concurrent_analyses([&] {
            progress.start(id);
            ++runs;
            std::this_thread::sleep_for(run_time);
            if (fail_run) {
              // This message is what the failed-run test expects to find as the progress record's
              // error.
              throw std::runtime_error("Analyse abgestürzt");
            }
            // Without a user file name the report falls back to "<id>.pdf", which the
            // concurrent-readers test expects.
            Json report = {{"check_id", id}, {"pdf_name", name.value_or(id + ".pdf")}};
            s._write_report_atomic(id, report);
            progress.finish(id);
            return report;
          });
        });
    // Creates the uploads folder before any test writes a PDF into it.
    store->_ensure_dir();
  }
  // Waits up to 10 s for background runs, since the stub captures this and must not outlive the
  // fixture's members.
  void TearDown() override { tasks.wait_idle(10s); }

  void store_pdf(const std::string &id) {
    test::write_text(store->_pdf_path(id), test::make_pdf(1));
  }
};

TEST_F(StoreTest, ReportWriteIsAtomicAndUnreadableReportsCountAsMissing) {
  // The report holds a byte that is not valid UTF-8, yet it must still be written and read back.
  store->_write_report_atomic("abc", {{"check_id", "abc"}, {"text", "\xFF"}});
  EXPECT_EQ((*store->_load_cached_raw("abc"))["check_id"], "abc");
  // Only abc.json may remain, so the atomic write leaves no temporary file behind.
  for (const auto &entry : fs::directory_iterator(store->dir())) {
    EXPECT_EQ(entry.path().filename(), "abc.json");
  }
  // A malformed report file reads as absent rather than throwing.
  test::write_text(store->_report_path("abc"), "{kaputt");
  EXPECT_FALSE(store->_load_cached_raw("abc").has_value());
}

TEST_F(StoreTest, MissingReportAndPdfIs404) {
  try {
    // Neither a report nor a PDF exists for this id, so there is nothing to rebuild from.
    store->_load_cached("0123456789abcdef");
    FAIL();
  } catch (const ServiceError &e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.detail(), "check not found");
  }
}

TEST_F(StoreTest, MissingReportIsRebuiltOnceForConcurrentReaders) {
  store_pdf("c1");
  // The 200 ms run keeps the first rebuild going while the second reader arrives; both readers
  // must get its report while runs stays at 1.
  run_time = 200ms;
  auto a = std::async(std::launch::async, [&] { return store->_load_cached("c1"); });
  auto b = std::async(std::launch::async, [&] { return store->_load_cached("c1"); });
  EXPECT_EQ(a.get()["pdf_name"], "c1.pdf");
  EXPECT_EQ(b.get()["pdf_name"], "c1.pdf");
  EXPECT_EQ(runs, 1);
}

TEST_F(StoreTest, ReaderWhoseWaitExpiresGetsTheBackgroundRunsReport) {
  store_pdf("c1");
  run_time = 600ms; // longer than the reader's 0.2 s wait
  progress.start("c1");
  store->start_background_analysis("c1", "Bericht.pdf");
  // The reader's wait runs out before the 600 ms background run ends, yet it still gets that run's
  // report with the user's file name and starts no second run.
  const Json report = store->_load_cached("c1");
  EXPECT_EQ(report["pdf_name"], "Bericht.pdf");
  EXPECT_EQ(runs, 1);
}

TEST_F(StoreTest, FailedBackgroundRunFailsProgressAndNextReadRebuilds) {
  store_pdf("c1");
  fail_run = true;
  progress.start("c1");
  store->start_background_analysis("c1", "a.pdf");
  // The failing run has to finish before its progress record can be read.
  ASSERT_TRUE(tasks.wait_idle(5s));
  const Json record = *progress.get("c1");
  EXPECT_EQ(record["phase"], "error");
  EXPECT_EQ(record["error"], "Analyse abgestürzt");
  fail_run = false;
  // After the failure the next read rebuilds the report, bringing the count to two runs.
  EXPECT_EQ(store->_load_cached("c1")["check_id"], "c1");
  EXPECT_EQ(runs, 2);
}

TEST_F(StoreTest, AtMostTwoAnalysesRunAtOnce) {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::vector<std::future<Json>> calls;
  for (int i = 0; i < 5; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      return store->_limit_concurrent_analyses([&] {
        // Each call raises running, then lifts peak to that value with a compare-exchange loop
        // that retries only while no larger value has been recorded.
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(100ms);
        --running;
        return Json(nullptr);
      });
    }));
  }
  for (auto &call : calls) {
    call.get();
  }
  // Five calls of 100 ms each must drive the peak to exactly the cap, so the limiter neither
  // exceeds it nor runs fewer at once.
  EXPECT_EQ(peak, MAX_CONCURRENT_ANALYSES);
}

// The real analysis run on real files, with its render probe in a worker.
class AnalysisRunTest : public ::testing::Test {
protected:
  test::TempDir dir;
  ProgressStore progress;
  BackgroundTasks tasks;
  std::unique_ptr<CheckStore> store;

  void SetUp() override {
    set_worker_executable(test::test_worker_path());
    CheckStore::Options options;
    options.dir = dir.path();
    // The real analysis function replaces the stub used by StoreTest.
    store = std::make_unique<CheckStore>(options, progress, tasks, _analyze_pdf);
  }
};

TEST_F(AnalysisRunTest, WritesTheMinimalReport) {
  test::write_text(store->_pdf_path("c1"), test::make_pdf(12));
  const Json report = store->analyze("c1", "Jahresbericht.pdf", "strict");
  std::vector<std::string> keys;
  for (const auto &item : report.items()) {
    keys.push_back(item.key());
  }
  // The report's top-level keys must appear in exactly this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"check_id", "pdf_name", "page_count", "stored_at",
                                            "active_profile", "mvp_report", "levels", "wcag",
                                            "extra_recommendations", "pdf_health", "diagnostics"}));
  EXPECT_EQ(report["pdf_name"], "Jahresbericht.pdf");
  EXPECT_EQ(report["page_count"], 12);
  EXPECT_EQ(report["active_profile"], "strict");
  // For a 12-page file the rendered pages are 1, 2 and 11.
  EXPECT_EQ(report["pdf_health"]["pages_rendered"], Json::array({1, 2, 11}));
  EXPECT_EQ(report["pdf_health"]["loadable"], true);
  EXPECT_EQ(report["extra_recommendations"].size(), 4u);
  // The detectors of levels 2 and 1 ran in the worker.
  const Json &sections = report["mvp_report"]["sections"];
  for (const char *key :
       {"bmuv_repeated_running_content", "bmuv_note_check", "bmuv_footnote_structure_check",
        "bmuv_title_h1_check", "bmuv_toc_link_check", "bmuv_figure_container_check",
        "bmuv_table_container_check", "reading_order_page_check", "bmuv_language_check",
        "s1_artifacts_correctness", "s1_formula_candidates", "url_text_link_findings"}) {
    EXPECT_EQ(sections[key]["available"], true) << key << sections[key].dump();
  }
  // The contrast check ran (its setting is on by default).
  EXPECT_EQ(report["wcag"]["enabled"], true);
  EXPECT_FALSE(report["wcag"].contains("error"));
  EXPECT_TRUE(report["wcag"]["fail_count"].is_number_integer());
  // analyze stores the same report it returns, and progress ends in phase done.
  EXPECT_EQ(*store->_load_cached_raw("c1"), report);
  EXPECT_EQ((*progress.get("c1"))["phase"], "done");

  // A rebuild without a user file name keeps the stored name.
  EXPECT_EQ(store->analyze("c1")["pdf_name"], "Jahresbericht.pdf");
}

// Health and the analysis make one decision: a veraPDF that cannot run leaves the validation
// to the built-in engine, and level 4 is judged on its result.
TEST_F(AnalysisRunTest, AVeraPdfThatCannotRunLeavesTheBuiltInEngine) {
  const fs::path stub = dir.path() / "verapdf";
  // A script that exits with status 1 makes VERAPDF_BIN point to a program that fails.
  test::write_script(stub, "exit 1");
  test::ScopedEnv bin("VERAPDF_BIN", stub.string());
  // The status is cached, so it is reset before resolving with the failing script and again
  // afterwards so the analysis and later tests resolve it afresh.
  _reset_status_cache();
  const RuntimeStatus health = _resolve_verapdf_status();
  _reset_status_cache();
  EXPECT_FALSE(health.verapdf_available);
  EXPECT_EQ(health.validator_engine, "builtin");

  fs::copy_file(test::fixture("conforming_report.pdf"), store->_pdf_path("c4"));
  const Json report = store->analyze("c4", "bericht.pdf", "basic");
  const Json &validation = report["mvp_report"]["sections"]["verapdf_external_validation"];
  EXPECT_EQ(validation["available"], true);
  EXPECT_EQ(validation["engine"]["name"], "builtin");
  // With validation left to the built-in engine, the first entry of the levels list is achieved
  // and the file passes PDF/UA overall.
  EXPECT_EQ(report["levels"]["levels"][0]["achieved"], true);
  EXPECT_EQ(report["levels"]["overall_pdfua_pass"], true);
}

// Every failure of a rule is counted and located, also beyond the validator's default
// display cap of 100.
TEST_F(AnalysisRunTest, CardsCountEveryFailure) {
  test::PdfBuilder b;
  // The catalog and page tree are added empty to reserve their object numbers and are filled in
  // once the page's number is known.
  const int catalog = b.add("");
  const int pages = b.add("");
  std::string annots;
  for (int i = 0; i < 150; ++i) {
    // Lays the 150 links out in columns of 70, 11 points apart: link 75 gets y = 10 + 5 * 11 = 65
    // and x = 10 + 1 * 60 = 70, so no two rectangles overlap.
    const int y = 10 + (i % 70) * 11;
    const int x = 10 + (i / 70) * 60;
    annots += std::to_string(b.add("<< /Type /Annot /Subtype /Link /Rect [" + std::to_string(x) +
                                   " " + std::to_string(y) + " " + std::to_string(x + 50) + " " +
                                   std::to_string(y + 8) + "] /Border [0 0 0] >>")) +
              " 0 R ";
  }
  const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages) +
                         " 0 R /MediaBox [0 0 595 842] /Tabs /S /Annots [" + annots + "] >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  test::write_text(store->_pdf_path("c5"), b.build(catalog));
  const Json report = store->analyze("c5", "links.pdf", "basic");
  const FindingsViewModel view = _build_findings(report, *store, ChecksText("de"));
  // The link rules' cards (merged where they name the same places) each count all 150.
  std::vector<long long> link_counts;
  for (const FindingsSection &section : view.sections) {
    for (const FindingItem &card : section.items) {
      // Cards whose id contains "7-18-" are taken to be the link rules' cards.
      if (card.id.find("7-18-") != std::string::npos) {
        link_counts.push_back(card.count);
      }
    }
  }
  ASSERT_FALSE(link_counts.empty());
  for (const long long count : link_counts) {
    EXPECT_EQ(count, 150);
  }
  EXPECT_GE(view.total_instances, 150);
}

// Every kind of card reaches its section from a real analysis: the per-table header cards
// replace the validator's table rules, and level 1 lists the visual-check steps.
TEST_F(AnalysisRunTest, FindingsOfEveryProducerFromARealReport) {
  std::filesystem::copy_file(test::fixture("table_th_without_scope.pdf"), store->_pdf_path("c6"));
  const Json report = store->analyze("c6", "tabelle.pdf", "basic");
  const FindingsViewModel view = _build_findings(report, *store, ChecksText("de"));
  std::map<std::string, std::vector<std::string>> ids;
  for (const FindingsSection &section : view.sections) {
    for (const FindingItem &card : section.items) {
      ids[section.section].push_back(card.id);
      // No card of the validator's 7-5 table rules may remain, since the per-table header cards
      // replace them.
      EXPECT_EQ(card.id.find("-7-5-"), std::string::npos) << card.id;
    }
  }
  EXPECT_EQ(ids["pdfua"],
            (std::vector<std::string>{"verapdf-1-7-21-4-1--1", "verapdf-tablehead-cells-0"}));
  EXPECT_EQ(ids["level_3"], std::vector<std::string>{"tagging-l3-has_heading_structure"});
  // Level 1 lists 15 visual-check steps, and each of them is counted as open.
  ASSERT_EQ(ids["level_1"].size(), 15u);
  EXPECT_EQ(ids["level_1"].front(), "S1-MAN-1");
  EXPECT_EQ(view.open_count, 15);
}

// Annotation texts are keyed by the position in /Annots, entries that are no dictionary
// included, as the validator's contexts count.
TEST_F(AnalysisRunTest, AnnotationTextsKeyedByArrayPosition) {
  test::PdfBuilder b;
  const int catalog = b.add("");
  const int pages = b.add("");
  const int link = b.add("<< /Type /Annot /Subtype /Link /Rect [10 10 60 20] "
                         "/A << /S /URI /URI (https://amt.example) >> >>");
  const int page =
      b.add("<< /Type /Page /Parent " + std::to_string(pages) +
            " 0 R /MediaBox [0 0 595 842] /Annots [null " + std::to_string(link) + " 0 R] >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
  test::write_text(store->_pdf_path("c7"), b.build(catalog));
  const Json report = store->analyze("c7", "links.pdf", "basic");
  EXPECT_EQ(report["mvp_report"]["sections"]["annotation_text_cache"]["index"],
            Json({{"1:1", "https://amt.example"}}));
}

TEST_F(AnalysisRunTest, NonPdfIsReportedNotRefused) {
  test::write_text(store->_pdf_path("c2"), "Dies ist kein PDF.");
  // Bytes that are not a PDF still give a report, with loadable false and the file name falling
  // back to "c2.pdf".
  const Json report = store->analyze("c2");
  EXPECT_EQ(report["pdf_name"], "c2.pdf");
  EXPECT_EQ(report["page_count"], 0);
  EXPECT_EQ(report["pdf_health"]["loadable"], false);
  EXPECT_EQ(report["pdf_health"]["reason"].get<std::string>().rfind(
                "PDF konnte nicht geöffnet werden: ", 0),
            0u);
}

TEST_F(AnalysisRunTest, MissingPdfIs404AndFailsProgress) {
  // With no stored PDF, analyze throws and also records "check not found" as the progress error.
  EXPECT_THROW(store->analyze("c3"), ServiceError);
  EXPECT_EQ((*progress.get("c3"))["error"], "check not found");
}

} // namespace
} // namespace zelvora::services
