#include "services/check_store.hpp"
#include "services/deferred_work.hpp"
#include "services/extra_checks_runner.hpp"
#include "services/service_error.hpp"
#include "services/structure_text_fill.hpp"
#include "services/user_settings.hpp"
#include "services/worker_slots.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// At most `capacity` background workers at once, none while an analysis runs, and work that a
// user waits for goes first.
TEST(WorkerSlots, CapAnalysisHoldAndUrgentFirst) {
  WorkerSlots slots(2);
  std::atomic<int> running{0}, most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      const auto slot = slots.acquire();
      most = std::max(most.load(), ++running);
      std::this_thread::sleep_for(20ms);
      --running;
    });
  }
  for (auto &t : threads) {
    t.join();
  }
  EXPECT_EQ(most.load(), 2);

  slots.analysis_started();
  std::atomic<bool> got{false};
  std::thread waiting([&] {
    const auto slot = slots.acquire();
    got = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got.load());
  slots.analysis_finished();
  waiting.join();
  EXPECT_TRUE(got.load());

  slots.set_capacity(1);
  std::vector<std::string> order;
  std::mutex order_mutex;
  std::optional<WorkerSlots::Slot> held(slots.acquire());
  std::thread normal([&] {
    const auto slot = slots.acquire();
    std::lock_guard lock(order_mutex);
    order.push_back("extra");
  });
  std::this_thread::sleep_for(30ms);
  std::thread urgent([&] {
    const auto slot = slots.acquire(true);
    std::lock_guard lock(order_mutex);
    order.push_back("text");
  });
  std::this_thread::sleep_for(30ms);
  held.reset();
  normal.join();
  urgent.join();
  EXPECT_EQ(order, (std::vector<std::string>{"text", "extra"}));
}

Json all_flags(bool on, const std::vector<std::string> &except = {}) {
  Json settings = Json::object();
  for (const std::string &flag : extra_check_flags()) {
    settings[flag] = std::find(except.begin(), except.end(), flag) == except.end() ? on : !on;
  }
  return settings;
}

TEST(ExtraChecksRunner, NothingEnabledIsCompleteAtOnce) {
  ExtraChecksRunner runner(
      [](auto &&...) -> StreamedSubprocessResult { throw std::logic_error("no"); });
  EXPECT_EQ(runner.get_extras("a1")["started"], false);
  EXPECT_FALSE(runner.get_section_recommendations("a1"));
  runner.start_extras("a1", "/x.pdf", all_flags(false));
  const Json status = runner.get_extras("a1");
  EXPECT_EQ(status["started"], true);
  EXPECT_EQ(status["complete"], true);
  EXPECT_EQ(status["pending"], 0);
  EXPECT_EQ(status["checks"], Json::array());
  EXPECT_EQ(*runner.get_section_recommendations("a1"), Json::object());
  // Without settings every job runs; a missing flag counts as on.
  EXPECT_EQ(enabled_extra_jobs(std::nullopt).size(), extra_runner_table().size());
  EXPECT_EQ(enabled_extra_jobs(Json::object()).size(), extra_runner_table().size());
}

// The two TOC target jobs share one section whose findings say which of them found it. A job
// that hangs its worker leaves its section unavailable with the reason and a fresh worker takes
// the jobs after it; one that fails in the runner itself leaves no section; the others merge.
TEST(ExtraChecksRunner, SectionsFromTheJobsAndTheirFailures) {
  std::mutex mutex;
  std::vector<Json> asked; // the jobs of each worker
  ExtraChecksRunner runner([&](const Json &args, double timeout, const Json &kwargs) {
    {
      std::lock_guard lock(mutex);
      asked.push_back(kwargs["checks"]);
    }
    EXPECT_EQ(args, Json::array({"/x.pdf"}));
    EXPECT_EQ(timeout, 600.0);
    EXPECT_EQ(kwargs["with_text_context"], true);
    StreamedSubprocessResult run{{"ok", nullptr, std::nullopt, 0}, {}};
    const auto result = [&](const std::string &key, Json findings) {
      run.records.push_back({{"kind", "start"}, {"check", key}});
      run.records.push_back({{"kind", "record"}, {"check", key}, {"findings", findings}});
    };
    const Json &first = kwargs["checks"][0];
    if (first == "toci_link_target") {
      result("toci_link_target",
             Json::array({{{"page", 2}, {"dest_name", "kap1"}, {"fit_type", "/Fit"}}}));
      result("toci_destination_accuracy",
             Json::array({{{"page", 3}, {"offset", 40.5}, {"src_text", "A"}},
                          {{"page", 4}, {"offset", 0.0}},
                          {{"page", 5}}}));
    } else if (first == "duplicate_mcid") {
      run.records.push_back({{"kind", "start"}, {"check", "duplicate_mcid"}});
      run.outcome = {"timeout", nullptr, "Zeitlimit überschritten", 600};
    } else {
      throw std::runtime_error("kein Worker");
    }
    return run;
  });
  runner.start_extras(
      "b2", "/x.pdf",
      all_flags(false, {"extra_toci_link_target_enabled", "extra_duplicate_mcid_enabled",
                        "extra_form_color_without_cs_enabled"}));
  runner.start_extras("b2", "/x.pdf", std::nullopt); // once per check
  ASSERT_TRUE(runner.wait_complete("b2", 10s));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked,
            (std::vector<Json>{Json::array({"duplicate_mcid", "form_color_without_cs"}),
                               Json::array({"form_color_without_cs"}),
                               Json::array({"toci_link_target", "toci_destination_accuracy"})}));
  const Json status = runner.get_extras("b2");
  std::map<std::string, std::string> statuses;
  for (const Json &entry : status["checks"]) {
    statuses[entry["key"]] = entry["status"];
  }
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"toci_link_target", "done"},
                                                          {"toci_destination_accuracy", "done"},
                                                          {"duplicate_mcid", "error"},
                                                          {"form_color_without_cs", "error"}}));
  EXPECT_EQ(status["checks"][0]["findings"], Json::array({{{"page", 2}, {"detail", "kap1"}}}));
  EXPECT_EQ(status["checks"][1]["fail_count"], 3);

  const Json sections = *runner.get_section_recommendations("b2");
  EXPECT_EQ(sections.size(), 2u); // no section for the job that failed in the runner
  EXPECT_EQ(sections["duplicate_mcid"], Json({{"enabled", true},
                                              {"available", false},
                                              {"findings", Json::array()},
                                              {"error", "Zeitlimit überschritten"}}));
  const Json &toc = sections["toci_link_target"]["findings"];
  ASSERT_EQ(toc.size(), 4u);
  EXPECT_EQ(toc[0]["kind"], "whole_page");
  EXPECT_EQ(toc[1]["kind"], "wrong_position");
  EXPECT_EQ(toc[1]["offset"], 40); // ties to even
  EXPECT_EQ(toc[2]["offset"], nullptr);
  EXPECT_EQ(toc[3]["offset"], nullptr);
  EXPECT_EQ(sections.begin().key(), "duplicate_mcid"); // the joint TOC section comes last
}

TEST(ExtraChecksRunner, DisplayFinding) {
  const std::string long_text(300, 'x');
  const std::vector<std::pair<Json, Json>> cases = {
      {{{"page", 3}, {"structure_path", "/Document/P"}, {"problem_code", "l_in_p"}},
       {{"page", 3}, {"detail", "/Document/P"}}},
      {{{"page_1based", 5}, {"text_preview", ""}, {"alt_text_excerpt", "Logo"}},
       {{"page", 5}, {"detail", "Logo"}}},
      {{{"page", nullptr}, {"text_preview", long_text}},
       {{"page", nullptr}, {"detail", long_text.substr(0, 200)}}},
      {{{"mcid", 3}}, {{"page", nullptr}, {"detail", ""}}},
  };
  for (const auto &[record, shown] : cases) {
    EXPECT_EQ(extra_display_finding(record), shown) << record.dump();
  }
}

TEST(StructureTextFill, RunsOnceMergesAndCanRunAgainAfterANewReport) {
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
  StructureTextFill fill([&](const std::string &, int depth, int nodes, double timeout) {
    ++calls;
    EXPECT_EQ(depth, 20);
    EXPECT_EQ(nodes, 50000);
    EXPECT_EQ(timeout, 120.0);
    std::this_thread::sleep_for(50ms);
    return fail ? SubprocessResult{"timeout", nullptr, std::nullopt, 120}
                : SubprocessResult{"ok", {{"text_truncated", false}}, std::nullopt, 0.05};
  });
  std::vector<Json> merged;
  std::mutex merged_mutex;
  const auto merge = [&](const std::string &, const Json &section) {
    std::lock_guard lock(merged_mutex);
    merged.push_back(section);
  };
  EXPECT_EQ(fill.get_status("c3"),
            Json({{"started", false}, {"complete", false}, {"error", nullptr}}));
  EXPECT_EQ(fill.start_fill("c3", "/x.pdf", merge)["complete"], false);
  const Json done = fill.ensure_filled("c3", "/x.pdf", merge, 5s);
  EXPECT_EQ(done, Json({{"started", true}, {"complete", true}, {"error", nullptr}}));
  EXPECT_EQ(fill.start_fill("c3", "/x.pdf", merge)["complete"], true);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(merged.size(), 1u);

  fail = true;
  fill.forget_finished("c3");
  EXPECT_EQ(fill.ensure_filled("c3", "/x.pdf", merge, 5s)["error"], "subprocess status=timeout");
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(merged.size(), 1u);
  // A wait shorter than the fill returns the current status.
  fill.forget_finished("c3");
  EXPECT_EQ(fill.ensure_filled("c3", "/x.pdf", merge, 1ms)["complete"], false);
  EXPECT_EQ(fill.ensure_filled("c3", "/x.pdf", merge, 5s)["complete"],
            true); // before the locals go
}

// The polling endpoints' answers on a real store with real workers.
class DeferredWorkTest : public ::testing::Test {
protected:
  test::TempDir dir;
  test::ScopedEnv settings_env{"ZELVORA_SETTINGS_PATH", (dir.path() / "settings.json").string()};
  ProgressStore progress;
  BackgroundTasks tasks;
  std::unique_ptr<CheckStore> store;
  std::string id = new_check_id();

  void SetUp() override {
    set_worker_executable(test::test_worker_path());
    CheckStore::Options options;
    options.dir = dir.path() / "uploads";
    store = std::make_unique<CheckStore>(options, progress, tasks, nullptr);
    store->_ensure_dir();
  }

  Json report(bool text_truncated) {
    return {{"check_id", id},
            {"mvp_report",
             {{"sections", {{"structure_tree_summary", {{"text_truncated", text_truncated}}}}}}},
            {"extra_recommendations", {{"duplicate_mcid", {{"enabled", false}}}}}};
  }

  Json poll_until_merged() {
    Json answer;
    for (int i = 0; i < 600; ++i) {
      answer = extras_poll(*store, id);
      if (json_truthy(json_member(answer, "merged"))) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return answer;
  }
};

TEST_F(DeferredWorkTest, ExtrasMergeOnceAndAgainAfterANewReport) {
  Json settings = default_settings();
  settings.update(all_flags(false, {"extra_duplicate_mcid_enabled"}));
  save_settings(settings);
  test::write_text(store->_pdf_path(id), read_file(test::fixture("tagged_report.pdf")).value());
  store->_write_report_atomic(id, report(false));
  const Json answer = poll_until_merged();
  EXPECT_EQ(answer["deferred"], true);
  EXPECT_EQ(answer["complete"], true);
  ASSERT_EQ(answer["checks"].size(), 1u);
  EXPECT_EQ(answer["checks"][0]["status"], "done");
  const Json expected = {
      {"duplicate_mcid", {{"enabled", true}, {"available", true}, {"findings", Json::array()}}}};
  EXPECT_EQ((*store->_load_cached_raw(id))["extra_recommendations"], expected);

  // Merged once: a later poll leaves a changed report alone.
  store->_write_report_atomic(id, report(false));
  EXPECT_EQ(extras_poll(*store, id)["merged"], true);
  EXPECT_EQ((*store->_load_cached_raw(id))["extra_recommendations"],
            report(false)["extra_recommendations"]);
  // A new report of the check gets the sections back at the next poll.
  deferred_work_report_written(id);
  EXPECT_EQ(extras_poll(*store, id)["merged"], true);
  EXPECT_EQ((*store->_load_cached_raw(id))["extra_recommendations"], expected);

  for (const auto &[bad, status] :
       std::vector<std::pair<std::string, int>>{{"../x", 400}, {"0123456789abcdef", 404}}) {
    try {
      extras_poll(*store, bad);
      ADD_FAILURE() << bad;
    } catch (const ServiceError &e) {
      EXPECT_EQ(e.status(), status);
    }
  }
}

TEST_F(DeferredWorkTest, StructureTextPollStatesAndTheFill) {
  test::write_text(store->_pdf_path(id), read_file(test::fixture("tagged_report.pdf")).value());
  const auto poll = [&] {
    Json answer = structure_text_poll(*store, id);
    return std::tuple(answer["started"], answer["complete"], answer["needed"], answer["pending"]);
  };
  using Answer = std::tuple<Json, Json, Json, Json>;
  EXPECT_EQ(poll(), Answer(false, false, false, true)); // analysis still running
  store->_write_report_atomic(id, report(false));
  EXPECT_EQ(poll(), Answer(false, true, false, false)); // nothing to fill
  EXPECT_EQ(structure_text_fill().get_status(id)["started"], false);

  store->_write_report_atomic(id, report(true));
  EXPECT_EQ(std::get<2>(poll()), true);
  ensure_structure_text_filled(*store, id);
  EXPECT_EQ(structure_text_fill().get_status(id)["complete"], true);
  EXPECT_EQ(structure_text_fill().get_status(id)["error"], nullptr);
  const Json tree =
      (*store->_load_cached_raw(id))["mvp_report"]["sections"]["structure_tree_summary"];
  EXPECT_EQ(tree["text_truncated"], false);
  EXPECT_TRUE(tree.contains("tree"));
  EXPECT_EQ(poll(), Answer(false, true, false, false));
}

} // namespace
} // namespace zelvora::services
