/*
 * Checks how the runtime status finds veraPDF and Java and what it reports about them. The fixture
 * builds a controlled machine: HOME is a temporary directory, PATH holds only its bin folder,
 * VERAPDF_BIN and VERAPDF_CLI are unset, and stub shell scripts stand in for the programs. Each
 * veraPDF stub appends a line to calls.log on every start, so tests can count how often it was
 * run. The status is cached, so the fixture resets that cache before and after each test to keep
 * one test's result from answering the next.
 */
#include "services/runtime_status.hpp"
#include "verapdf/verapdf_runner.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

// A machine of our own making: HOME, PATH (with or without java) and the veraPDF variables.
class RuntimeTest : public ::testing::Test {
protected:
  test::TempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::path calls = dir.path() / "calls.log";
  // The ScopedEnv members are built after dir and bin, whose paths they use, and they restore the
  // variables when the fixture is destroyed.
  test::ScopedEnv home{"HOME", dir.path().string()};
  test::ScopedEnv path{"PATH", bin.string()};
  test::ScopedEnv verapdf_bin{"VERAPDF_BIN", std::nullopt};
  test::ScopedEnv verapdf_cli{"VERAPDF_CLI", std::nullopt};

  void SetUp() override {
    fs::create_directories(bin);
    // Without this reset a status resolved in an earlier test would be returned unchanged.
    _reset_status_cache();
  }
  void TearDown() override { _reset_status_cache(); }

  // A Java stub that exits 0, which is what _java_available requires (tested below).
  void add_java() { test::write_script(bin / "java", "exit 0"); }
  // A veraPDF stub that logs each start and answers --version with `body`.
  fs::path add_verapdf(const fs::path &where, const std::string &body) {
    // The logging echo comes before the body, so every start is recorded even when the body fails
    // or exits early.
    test::write_script(where, "echo run >> '" + calls.string() + "'\n" + body);
    return where;
  }
  // One start per logged line. A missing log counts as zero.
  size_t starts() const {
    const std::string log = read_file(calls).value_or("");
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }
};

// VERAPDF_BIN points outside PATH. The status must report that path, the stub's version line, and
// the java found on PATH.
TEST_F(RuntimeTest, HealthProbesTheProgramTheAnalysisRuns) {
  add_java();
  const fs::path stub = add_verapdf(dir.path() / "stub/verapdf", "echo 'veraPDF 1.26.2'");
  test::ScopedEnv env("VERAPDF_BIN", stub.string());
  const RuntimeStatus s = _resolve_verapdf_status();
  EXPECT_TRUE(s.verapdf_available);
  EXPECT_EQ(s.verapdf_path, stub.string());
  EXPECT_EQ(s.verapdf_version, "veraPDF 1.26.2");
  EXPECT_TRUE(s.java_available);
  EXPECT_EQ(s.java_path, (bin / "java").string());
}

// veraPDF is found on PATH but never started without Java: the path is reported, the version is
// absent, and the log stays empty.
TEST_F(RuntimeTest, WithoutJavaVeraPdfIsNotStarted) {
  const fs::path stub = add_verapdf(bin / "verapdf", "echo 'veraPDF 1.26.2'");
  const RuntimeStatus s = _resolve_verapdf_status();
  EXPECT_FALSE(s.verapdf_available);
  EXPECT_FALSE(s.verapdf_version.has_value());
  EXPECT_EQ(s.verapdf_path, stub.string());
  EXPECT_FALSE(s.java_available);
  EXPECT_FALSE(s.java_path.has_value());
  EXPECT_EQ(starts(), 0u);
}

// Expected version rules: stderr counts as well, the first non-empty line is trimmed, and a long
// line is cut to 80 characters. A non-zero exit gives "exit=N: line", or just "exit=N" without
// output.
TEST_F(RuntimeTest, VersionAnswers) {
  add_java();
  const std::string long_line(100, 'v');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"echo 'veraPDF 1.26 (banner)' >&2", "veraPDF 1.26 (banner)"},
      {"echo " + long_line, std::string(80, 'v')},
      {"echo '\n\n  erste Zeile  \nzweite'", "erste Zeile"},
      {"echo 'kaputt'; exit 3", "exit=3: kaputt"},
      {"exit 4", "exit=4"},
  };
  for (const auto &[body, version] : cases) {
    // The stub is replaced on every case without a cache reset, so each probe_runtime_status call
    // must start it anew to see the new answer.
    add_verapdf(bin / "verapdf", body);
    const RuntimeStatus s = probe_runtime_status();
    EXPECT_EQ(s.verapdf_version, version) << body;
    // rfind with position 0 is a prefix test. The stub counts as available only when there is a
    // version that does not start with "exit=".
    EXPECT_EQ(s.verapdf_available, version && version->rfind("exit=", 0) != 0) << body;
  }
}

// Two resolves start the stub once, and only after the reset is it started a second time.
TEST_F(RuntimeTest, StatusIsCachedUntilReset) {
  add_java();
  add_verapdf(bin / "verapdf", "echo 'veraPDF 1.26.2'");
  _resolve_verapdf_status();
  _resolve_verapdf_status();
  EXPECT_EQ(starts(), 1u);
  _reset_status_cache();
  _resolve_verapdf_status();
  EXPECT_EQ(starts(), 2u);
}

TEST_F(RuntimeTest, DiscoveryOrder) {
  // VERAPDF_BIN is taken as it is, even when missing; nothing else is tried.
  add_verapdf(bin / "verapdf", "exit 0");
  {
    test::ScopedEnv env("VERAPDF_BIN", (dir.path() / "fehlt").string());
    EXPECT_EQ(get_default_verapdf_binary(), (dir.path() / "fehlt").string());
    EXPECT_FALSE(is_verapdf_available());
  }
  // A missing VERAPDF_CLI is skipped: the search path wins.
  {
    test::ScopedEnv env("VERAPDF_CLI", (dir.path() / "fehlt").string());
    EXPECT_EQ(get_default_verapdf_binary(), (bin / "verapdf").string());
    EXPECT_TRUE(is_verapdf_available());
  }
  // An explicit path must exist; no fallback to the search path.
  EXPECT_FALSE(_resolve_verapdf_path((dir.path() / "fehlt").string()).has_value());
  EXPECT_EQ(_resolve_verapdf_path(), (bin / "verapdf").string());
  fs::remove(bin / "verapdf");
  // With nothing on PATH the default falls back to HOME/verapdf/verapdf, while
  // _resolve_verapdf_path finds nothing there.
  EXPECT_EQ(get_default_verapdf_binary(), (dir.path() / "verapdf/verapdf").string());
  EXPECT_FALSE(_resolve_verapdf_path().has_value());
  // A file without execute permission is not available.
  test::write_text(dir.path() / "plain", "x");
  // The file exists but was written without execute permission.
  EXPECT_FALSE(is_verapdf_available((dir.path() / "plain").string()));
}

// Covers no java on PATH, a java that exits 1, and one that exits 0. Only the last counts as
// available.
TEST_F(RuntimeTest, JavaMustAnswerWithExitCodeZero) {
  EXPECT_FALSE(_java_available());
  test::write_script(bin / "java", "exit 1");
  EXPECT_FALSE(_java_available());
  add_java();
  EXPECT_TRUE(_java_available());
}

} // namespace
} // namespace zelvora::services
