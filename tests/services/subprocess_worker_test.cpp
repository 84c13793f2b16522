/*
 * Runs named jobs of a test worker executable in a separate process and checks the result
 * envelope: status "ok", "timeout" or "error", the job's JSON result, an error text, and the
 * elapsed seconds. Streamed calls also return the records the job sent before it ended. The cases
 * cover time limits that must kill the worker's whole process group, signals, exceptions, stderr
 * on failure, malformed answers, unknown jobs, a memory cap and a missing executable.
 */
#include "services/subprocess_worker.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/process.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

class WorkerTest : public ::testing::Test {
protected:
  // Set before every test because one test points the executable at a path that does not exist,
  // and that must not carry over.
  void SetUp() override { set_worker_executable(test::test_worker_path()); }
};

TEST_F(WorkerTest, ReturnsTheJobsValueAndIgnoresStdoutNoise) {
  const Json args = Json::array({"a", 1, true, nullptr, Json::array({1.5})});
  const Json kwargs = {{"with_text_context", true}, {"name", "Größe"}};
  // The arguments are module, job, positional arguments, time limit in seconds and keyword
  // arguments. The echo job must return args and kwargs unchanged, including null, a nested array
  // and a non-ASCII string.
  const SubprocessResult r = call_in_subprocess("test", "echo", args, 10, kwargs);
  ASSERT_EQ(r.status, "ok") << r.error.value_or("");
  EXPECT_EQ(r.result["args"], args);
  EXPECT_EQ(r.result["kwargs"], kwargs);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_GT(r.elapsed_s, 0.0);
}

TEST_F(WorkerTest, HangingJobTimesOutAndIsGone) {
  // A 60-second sleep with a 1-second limit. An elapsed time between 1 and 5 seconds shows the
  // kill came at the limit, and no live process group may remain.
  const SubprocessResult r = call_in_subprocess("test", "sleep", Json::array({60}), 1);
  EXPECT_EQ(r.status, "timeout");
  EXPECT_EQ(r.error, "Worker timed out after 1s");
  EXPECT_GE(r.elapsed_s, 1.0);
  EXPECT_LT(r.elapsed_s, 5.0);
  EXPECT_EQ(live_process_group_count(), 0u);
}

// A program the job starts through the process helper (a validator and its Java process)
// stays in the worker's group: the kill at the time limit takes the worker, the program and
// the program's own child.
TEST_F(WorkerTest, TimeOutKillsTheWorkersChildrenToo) {
  test::TempDir dir;
  const auto pid_file = dir.path() / "child.pid";
  // The job records the worker's pid in the ".worker" file and its started program's pids in
  // pid_file. Three pids in total are read from both files.
  const SubprocessResult r =
      call_in_subprocess("test", "spawn_and_hang", Json::array({pid_file.string()}), 1);
  EXPECT_EQ(r.status, "timeout");
  std::vector<int> pids;
  for (const auto &file : {fs::path(pid_file.string() + ".worker"), pid_file}) {
    std::istringstream text(read_file(file).value_or(""));
    for (int pid = 0; text >> pid;) {
      pids.push_back(pid);
    }
  }
  ASSERT_EQ(pids.size(), 3u) << "worker, shell and sleep";
  for (const int pid : pids) {
    // Gives each process up to 50 × 20 ms = 1 s to disappear after the kill.
    for (int i = 0; i < 50 && test::process_alive(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(test::process_alive(pid)) << "pid " << pid << " survived";
  }
}

// Each streamed check has the whole limit: three checks of 0.6 s finish under a limit of 1 s;
// a check that takes longer than the limit is stopped, the records before it are kept.
TEST_F(WorkerTest, EachStreamedCheckHasItsOwnLimit) {
  // Three checks of 0.6 s take 1.8 s, more than the 1-second limit, so "ok" shows the limit
  // restarts with each check. The six records are two per check.
  const StreamedSubprocessResult fast =
      call_streaming_in_subprocess("test", "stream_checks", Json::array({3, 0.6}), 1);
  EXPECT_EQ(fast.outcome.status, "ok") << fast.outcome.error.value_or("");
  EXPECT_EQ(fast.outcome.result, "fertig");
  EXPECT_EQ(fast.records.size(), 6u);
  // The first 1.5-second check overruns the 1-second limit. Only the record sent at its start is
  // kept.
  const StreamedSubprocessResult slow =
      call_streaming_in_subprocess("test", "stream_checks", Json::array({2, 1.5}), 1);
  EXPECT_EQ(slow.outcome.status, "timeout");
  EXPECT_EQ(slow.outcome.error, "Worker timed out after 1s");
  EXPECT_EQ(slow.records.size(), 1u); // the first check's start
}

// SIGSEGV gets a name and description, SIGABRT only its name, and any other signal "Signal N". All
// of them are wrapped in the same fixed German message.
TEST_F(WorkerTest, SignalsBecomeTheGermanCrashMessage) {
  const std::vector<std::pair<int, std::string>> cases = {
      {SIGSEGV, "SIGSEGV (Segmentation fault)"}, {SIGABRT, "SIGABRT"}, {SIGTERM, "Signal 15"}};
  for (const auto &[sig, name] : cases) {
    const SubprocessResult r = call_in_subprocess("test", "signal", Json::array({sig}), 10);
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(r.error, "Strukturbaum-Subprocess wurde vom Betriebssystem beendet (" + name +
                           "). Vermutlich eine pathologische PDF-Struktur, die eine native "
                           "Bibliothek (qpdf/poppler) zum Absturz bringt. Das Tool prüft "
                           "trotzdem alles, was ohne Strukturbaum geht (veraPDF, Stufe 4).");
  }
}

// A thrown job error must arrive as error text containing both a "Traceback" and the exception's
// own message.
TEST_F(WorkerTest, ExceptionCarriesItsMessageInTheTrace) {
  const SubprocessResult r =
      call_in_subprocess("test", "throw", Json::array({"Seitenbaum kaputt"}), 10);
  EXPECT_EQ(r.status, "error");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_NE(r.error->find("Traceback"), std::string::npos);
  EXPECT_NE(r.error->find("Seitenbaum kaputt"), std::string::npos);
}

// 5000 characters on stderr and exit code 3: only the last 1000 characters are kept. With exit 4
// and an empty stderr the error is "non-zero exit".
TEST_F(WorkerTest, PositiveExitCodeKeepsTheLast1000CharactersOfStderr) {
  const SubprocessResult r = call_in_subprocess("test", "stderr_exit", Json::array({5000, 3}), 10);
  EXPECT_EQ(r.status, "error");
  ASSERT_TRUE(r.error.has_value());
  ASSERT_EQ(r.error->size(), 1000u);
  EXPECT_EQ(r.error->substr(0, 10), "0123456789"); // characters 4000..4009
  const SubprocessResult quiet = call_in_subprocess("test", "stderr_exit", Json::array({0, 4}), 10);
  EXPECT_EQ(quiet.error, "non-zero exit");
}

// Output that is not JSON gives an error with a fixed prefix. Valid JSON of the wrong shape, such
// as [1, 2], gives "unexpected worker envelope", and an unknown module and job pair is reported by
// name.
TEST_F(WorkerTest, MalformedAnswersAreErrors) {
  const SubprocessResult not_json =
      call_in_subprocess("test", "raw_answer", Json::array({"kein json"}), 10);
  EXPECT_EQ(not_json.status, "error");
  EXPECT_EQ(not_json.error->rfind("Worker-Ergebnis konnte nicht dekodiert werden", 0), 0u);
  const SubprocessResult wrong_shape =
      call_in_subprocess("test", "raw_answer", Json::array({"[1, 2]"}), 10);
  EXPECT_EQ(wrong_shape.error, "unexpected worker envelope");
  const SubprocessResult unknown = call_in_subprocess("nirgends", "nichts", Json::array(), 10);
  EXPECT_EQ(unknown.status, "error");
  EXPECT_NE(unknown.error->find("unbekannter Worker-Job: nirgends.nichts"), std::string::npos);
}

#if !defined(__SANITIZE_ADDRESS__)
// The runaway allocation must end as an error mentioning bad_alloc rather than filling memory. The
// surrounding guard leaves this test out of AddressSanitizer builds.
TEST_F(WorkerTest, AddressSpaceLimitStopsRunawayAllocation) {
  const SubprocessResult r = call_in_subprocess("test", "allocate", Json::array({8192}), 30);
  EXPECT_EQ(r.status, "error");
  EXPECT_NE(r.error->find("bad_alloc"), std::string::npos) << *r.error;
}
#endif

TEST_F(WorkerTest, MissingWorkerExecutableIsAnError) {
  // A missing executable gives an error result with a start-failure prefix, not an exception.
  set_worker_executable("/nonexistent/zelvora-worker");
  const SubprocessResult r = call_in_subprocess("worker", "ping", Json::array(), 5);
  EXPECT_EQ(r.status, "error");
  EXPECT_EQ(r.error->rfind("Worker konnte nicht gestartet werden", 0), 0u);
}

// Runs the worker binary directly, without --worker: it must exit with code 2 and name the switch
// on stderr.
TEST(WorkerEntry, WithoutSwitchPrintsUsageAndExits2) {
  ProcessSpec spec;
  spec.argv = {test::test_worker_path().string()};
  const ProcessOutcome run = run_process(spec);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--worker"), std::string::npos);
}

} // namespace
} // namespace zelvora::services
