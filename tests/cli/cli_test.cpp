#include "cli.hpp"
#include "services/runtime_status.hpp"
#include "test_support.hpp"
#include "util/json.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace zelvora::cli {
namespace {

namespace fs = std::filesystem;

struct CliRun {
  int code;
  std::string out;
  std::string err;
};

CliRun run(const std::vector<std::string> &args) {
  std::ostringstream out;
  std::ostringstream err;
  const int code = run_cli(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(Cli, WithoutArgumentsPrintsHelp) {
  const CliRun r = run({});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("<command>"), std::string::npos);
  EXPECT_NE(r.out.find("health"), std::string::npos);
  EXPECT_NE(r.out.find("Verfügbarkeit von veraPDF + Java prüfen"), std::string::npos);
  EXPECT_NE(r.out.find(PROGRAM_DESCRIPTION), std::string::npos);
  EXPECT_EQ(run({"--help"}).out, r.out);
}

TEST(Cli, Version) {
  const CliRun r = run({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "zelvora 2.1.3\n");
}

TEST(Cli, UsageErrorsExitWith2) {
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"gibt-es-nicht"}, {"--unbekannt"}, {"health", "--xml"}}) {
    const CliRun r = run(args);
    EXPECT_EQ(r.code, 2) << args.back();
    EXPECT_EQ(r.err.rfind("usage: zelvora", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  const CliRun help = run({"health", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--json"), std::string::npos);
}

class HealthCommand : public ::testing::Test {
protected:
  test::TempDir dir;
  test::ScopedEnv home{"HOME", dir.path().string()};
  test::ScopedEnv path{"PATH", (dir.path() / "bin").string()};
  test::ScopedEnv bin{"VERAPDF_BIN", std::nullopt};
  test::ScopedEnv cli{"VERAPDF_CLI", std::nullopt};
  void SetUp() override { services::_reset_status_cache(); }
  void TearDown() override { services::_reset_status_cache(); }
};

TEST_F(HealthCommand, WithoutJavaTheBuiltInEngineKeepsItOk) {
  const CliRun r = run({"health", "--json"});
  EXPECT_EQ(r.code, 0);
  const Json payload = Json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto &item : payload.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "tool_version", "verapdf_available",
                                            "verapdf_version", "java_available", "validator_engine",
                                            "validator_version"}));
  EXPECT_EQ(payload["status"], "ok");
  EXPECT_EQ(payload["verapdf_available"], false);
  EXPECT_EQ(payload["java_available"], false);
  EXPECT_EQ(payload["validator_engine"], "builtin");
  EXPECT_EQ(r.out.substr(0, 2), "{\n");
}

TEST_F(HealthCommand, OkWhenBothAnswer) {
  test::write_script(dir.path() / "bin/java", "exit 0");
  test::write_script(dir.path() / "bin/verapdf", "echo 'veraPDF 1.26.2 (Größe)'");
  const CliRun r = run({"health"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "veraPDF       : verfügbar  (veraPDF 1.26.2 (Größe))\n"
                   "Java          : verfügbar\n"
                   "Prüf-Engine   : veraPDF  (veraPDF 1.26.2 (Größe))\n"
                   "Status        : ok\n"
                   "Tool-Version  : 2.1.3\n");
}

} // namespace
} // namespace zelvora::cli
