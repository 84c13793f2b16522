#include "services/export_progress_store.hpp"
#include "services/progress_store.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace zelvora::services {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{std::chrono::steady_clock::time_point{} + 1000s};
  void advance(std::chrono::duration<double> d) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }
};

class ProgressTest : public ::testing::Test {
protected:
  FakeClock clock;
  ProgressStore store{[this] { return clock.now; },
                      [] { return std::chrono::system_clock::now(); }};
};

TEST_F(ProgressTest, FreshRecordHasNoEstimate) {
  store.start("c1");
  const Json r = *store.get("c1");
  EXPECT_EQ(r["phase"], "loading");
  EXPECT_EQ(r["phase_label_de"], "PDF wird geladen");
  EXPECT_EQ(r["percent"], 0);
  EXPECT_TRUE(r["eta_seconds"].is_null());
  EXPECT_TRUE(r["total_estimated_seconds"].is_null());
  EXPECT_EQ(r["show_eta"], false);
  EXPECT_TRUE(r["error"].is_null());
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(r["started_at"].get<std::string>(), iso));
  std::vector<std::string> keys;
  for (const auto &item : r.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"phase", "phase_label_de", "percent", "started_at",
                                      "updated_at", "elapsed_seconds", "eta_seconds",
                                      "total_estimated_seconds", "show_eta", "error", "step"}));
  EXPECT_TRUE(r["step"].is_null());
  EXPECT_FALSE(store.get("unbekannt").has_value());
}

TEST_F(ProgressTest, EstimatesExtrapolateAndCountDown) {
  store.start("c1");
  clock.advance(40s);
  store.update("c1", "structure_tree");
  Json r = *store.get("c1");
  EXPECT_EQ(r["percent"], 35);
  EXPECT_EQ(r["total_estimated_seconds"], 114); // 40 * 100 / 35 = 114.3
  EXPECT_EQ(r["eta_seconds"], 74);
  EXPECT_EQ(r["show_eta"], true);
  clock.advance(10s);
  r = *store.get("c1");
  EXPECT_EQ(r["eta_seconds"], 64);
  EXPECT_EQ(r["elapsed_seconds"], 50);
  clock.advance(55s);
  r = *store.get("c1");
  EXPECT_EQ(r["eta_seconds"], 9);
  EXPECT_EQ(r["show_eta"], false);
  clock.advance(100s);
  EXPECT_EQ((*store.get("c1"))["eta_seconds"], 0);
}

TEST_F(ProgressTest, LowerBoundOfThePhaseApplies) {
  store.start("c1");
  clock.advance(3s);
  store.update("c1", "verapdf");
  const Json r = *store.get("c1");
  EXPECT_EQ(r["total_estimated_seconds"], 30); // 20 is below the bound
  EXPECT_EQ(r["eta_seconds"], 27);
}

TEST_F(ProgressTest, DoneAndError) {
  store.start("c1");
  clock.advance(12.4s);
  store.finish("c1");
  Json r = *store.get("c1");
  EXPECT_EQ(r["percent"], 100);
  EXPECT_EQ(r["eta_seconds"], 0);
  EXPECT_EQ(r["show_eta"], false);
  EXPECT_EQ(r["total_estimated_seconds"], 12);
  store.start("c2");
  store.fail("c2", "check not found");
  r = *store.get("c2");
  EXPECT_EQ(r["phase"], "error");
  EXPECT_EQ(r["phase_label_de"], "Fehler – siehe Banner");
  EXPECT_EQ(r["error"], "check not found");
}

TEST_F(ProgressTest, PhaseAndPercentEdges) {
  store.start("c1");
  const std::vector<std::tuple<std::string, int, int, std::string>> cases = {
      {"gibt-es-nicht", 0, 0, "loading"},
      {"persisting", 50, 100, "persisting"},
      {"stufe1_auto_checks", 2, 60, "stufe1_auto_checks"},
      {"stufe1_auto_checks", -5, 58, "stufe1_auto_checks"}};
  for (const auto &[phase, extra, percent, stored] : cases) {
    store.update("c1", phase, extra);
    const Json r = *store.get("c1");
    EXPECT_EQ(r["percent"], percent) << phase;
    EXPECT_EQ(r["phase"], stored) << phase;
  }
}

TEST(ExportProgress, LifecycleDownloadAndExpiry) {
  FakeClock clock;
  ExportProgressStore store([&] { return clock.now; });
  const std::string id = store.start("c1", "pdf");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}")));
  EXPECT_EQ((*store.get(id))["phase"], "queued");
  store.update(id, "building");
  EXPECT_EQ((*store.get(id))["percent"], 35);
  EXPECT_FALSE(store.get_payload(id).has_value()); // not finished: refused
  store.update(id, "keine-phase");
  EXPECT_EQ((*store.get(id))["phase"], "building");
  store.finish(id, "bericht.pdf", "application/pdf", "%PDF");
  const Json done = *store.get(id);
  EXPECT_EQ(done["phase"], "done");
  EXPECT_EQ(done["filename"], "bericht.pdf");
  EXPECT_FALSE(done.contains("payload"));
  clock.advance(301s);
  ASSERT_TRUE(store.get_payload(id).has_value()); // no sweep on download
  EXPECT_EQ(store.get_payload(id)->bytes, "%PDF");
  EXPECT_FALSE(store.get(id).has_value()); // swept now
  EXPECT_FALSE(store.get_payload(id).has_value());
}

TEST(ExportProgress, FailedJobKeepsItsErrorUntilExpiry) {
  FakeClock clock;
  ExportProgressStore store([&] { return clock.now; });
  const std::string id = store.start("c1", "csv");
  store.fail(id, "kaputt");
  clock.advance(299s);
  const Json r = *store.get(id);
  EXPECT_EQ(r["phase"], "error");
  EXPECT_EQ(r["error"], "kaputt");
  clock.advance(2s);
  store.start("c2", "json"); // a new export sweeps too
  EXPECT_FALSE(store.get(id).has_value());
}

// The running step and its time; gone when the analysis ends.
TEST(Progress, StepShowsWhatRunsAndForHowLong) {
  FakeClock clock;
  ProgressStore store([&] { return clock.now; }, [] { return std::chrono::system_clock::now(); });
  store.start("c1");
  store.step("c1", "render_probe", "Seitenprobe");
  clock.advance(125s);
  EXPECT_EQ((*store.get("c1"))["step"],
            (Json{{"id", "render_probe"}, {"label_de", "Seitenprobe"}, {"elapsed_seconds", 125}}));
  store.step("c1", "validator", "Prüf-Engine");
  clock.advance(3s);
  EXPECT_EQ((*store.get("c1"))["step"]["elapsed_seconds"], 3);
  store.finish("c1");
  EXPECT_TRUE((*store.get("c1"))["step"].is_null());
}

} // namespace
} // namespace zelvora::services
