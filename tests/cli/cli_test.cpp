/*
 * Drives the command-line front end in-process through run_cli, with string streams in place of
 * standard output and error. It covers help, version, usage errors, the health command, and the
 * analysing commands check, report and manual-checks. The fixtures give each test its own HOME
 * through ScopedEnv, so settings, the status cache and the check store do not carry over between
 * tests. HealthCommand also narrows PATH and clears the veraPDF variables, while AnalysingCommand
 * points the service at the test worker. The exit codes checked here are 0 for success, 1 when a
 * check finds the file non-conforming, and 2 for usage and input refusals, which leave standard
 * output empty.
 */
#include "cli.hpp"
#include "services/runtime_status.hpp"
#include "services/subprocess_worker.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

#include <gtest/gtest.h>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <unistd.h>

namespace zelvora::cli {
namespace {

namespace fs = std::filesystem;

// Keeps the exit code and both streams apart, so a test can check which stream got which message.
struct CliRun {
  int code;
  std::string out;
  std::string err;
};

// Runs the CLI in this process against two ostringstreams, with no subprocess, and returns the
// code with everything written.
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
  // --help must print exactly the same text as a call without arguments.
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
    // rfind at position 0 is a starts-with test: the usage text must open the error stream.
    EXPECT_EQ(r.err.rfind("usage: zelvora", 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  const CliRun help = run({"health", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--json"), std::string::npos);
}

// PATH points at dir/bin, which is empty until a test writes scripts there, so java and verapdf
// are found only when a test puts them in place.
class HealthCommand : public ::testing::Test {
protected:
  test::TempDir dir;
  // dir is declared before the ScopedEnv members, so its path exists when they are built. Members
  // are destroyed in reverse order, so the variables are restored before the folder goes.
  test::ScopedEnv home{"HOME", dir.path().string()};
  test::ScopedEnv path{"PATH", (dir.path() / "bin").string()};
  test::ScopedEnv bin{"VERAPDF_BIN", std::nullopt};
  test::ScopedEnv cli{"VERAPDF_CLI", std::nullopt};
  // The cache is reset on both sides of each test, so a status found under one test's PATH is
  // never reused by another.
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
  // The keys are compared as an ordered list, so the key order of the health payload is part of
  // what is checked.
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "tool_version", "verapdf_available",
                                            "verapdf_version", "java_available", "validator_engine",
                                            "validator_version"}));
  // With neither Java nor veraPDF the status stays ok, because the builtin engine is reported as
  // the validator.
  EXPECT_EQ(payload["status"], "ok");
  EXPECT_EQ(payload["verapdf_available"], false);
  EXPECT_EQ(payload["java_available"], false);
  EXPECT_EQ(payload["validator_engine"], "builtin");
  // The output opens with "{" and a newline, so the JSON is written indented rather than on one
  // line.
  EXPECT_EQ(r.out.substr(0, 2), "{\n");
}

TEST_F(HealthCommand, OkWhenBothAnswer) {
  test::write_script(dir.path() / "bin/java", "exit 0");
  test::write_script(dir.path() / "bin/verapdf", "echo 'veraPDF 1.26.2 (Größe)'");
  const CliRun r = run({"health"});
  EXPECT_EQ(r.code, 0);
  // The version line the script prints appears verbatim, non-ASCII characters included, in both
  // the veraPDF line and the engine line. This shows veraPDF is chosen as the engine once both
  // programs answer.
  EXPECT_EQ(r.out, "veraPDF       : verfügbar  (veraPDF 1.26.2 (Größe))\n"
                   "Java          : verfügbar\n"
                   "Prüf-Engine   : veraPDF  (veraPDF 1.26.2 (Größe))\n"
                   "Status        : ok\n"
                   "Tool-Version  : 2.1.3\n");
}

// The commands that analyse a file, in a HOME of their own with the test worker.
class AnalysingCommand : public ::testing::Test {
protected:
  test::TempDir dir;
  test::ScopedEnv home{"HOME", dir.path().string()};
  // The settings path variable is unset, so settings come from the temporary HOME only.
  test::ScopedEnv settings{"ZELVORA_SETTINGS_PATH", std::nullopt};
  void SetUp() override { services::set_worker_executable(test::test_worker_path()); }
  // Nothing of an analysis stays in the store.
  void expect_store_empty() {
    // Lists whatever remains in the uploads folder under HOME. When the folder does not exist, ec
    // is set, the loop runs zero times, and the store also counts as empty.
    const fs::path uploads = dir.path() / ".zelvora-pdf/output/uploads";
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(uploads, ec)) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
};

TEST_F(AnalysingCommand, InputAndUsageRefusals) {
  const std::string notes = (dir.path() / "notes.txt").string();
  test::write_text(notes, "kein PDF");
  const std::string missing = (dir.path() / "fehlt.pdf").string();
  const std::string pdf = test::fixture("tagged_report.pdf").string();
  struct Case {
    std::vector<std::string> args;
    std::string err; // exact, or the start of a usage message
  };
  for (const Case &c :
       std::vector<Case>{{{"check", missing}, "Fehler: Datei nicht gefunden: " + missing + "\n"},
                         {{"check", notes},
                          "Fehler: Nur PDF-Dateien werden akzeptiert (.pdf-Endung): notes.txt\n"},
                         {{"report", notes, "--format", "html"},
                          "Fehler: Nur PDF-Dateien werden akzeptiert: notes.txt\n"},
                         {{"report", missing, "--format", "json"},
                          "Fehler: Datei nicht gefunden: " + missing + "\n"},
                         {{"report", pdf}, "usage: zelvora"},
                         {{"report", pdf, "--format", "docx"}, "usage: zelvora"},
                         {{"check", pdf, "--format", "xml"}, "usage: zelvora"},
                         {{"check", pdf, "--json", "--format", "sarif"}, "usage: zelvora"},
                         {{"check", pdf, "--profile", "locker"}, "usage: zelvora"},
                         {{"manual-checks", "--profile", "alle"}, "usage: zelvora"}}) {
    const CliRun r = run(c.args);
    // Every case is a refusal: a missing file, a non-PDF file, a missing or unknown --format,
    // --json combined with --format, an unknown profile.
    EXPECT_EQ(r.code, 2) << c.args[0] << " " << c.args[1];
    // c.err is checked as a prefix. File errors give their whole line; option errors only need to
    // begin with the usage text.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST_F(AnalysingCommand, CheckExitCodesAndFormats) {
  const std::string conforming = test::fixture("conforming_report.pdf").string();
  const std::string tagged = test::fixture("tagged_report.pdf").string();
  const CliRun ok = run({"check", conforming});
  EXPECT_EQ(ok.code, 0) << ok.err;
  // The text summary must open with exactly these four header lines, checked as a prefix.
  EXPECT_EQ(ok.out.rfind("Datei         : conforming_report.pdf\nSeiten        : 1\n"
                         "Profil        : Basis\nStatus        : PDF/UA-1: erfüllt\n",
                         0),
            0u)
      << ok.out;
  EXPECT_NE(ok.out.find("\nBefunde       :\n  Fehler              : 0\n"), std::string::npos);

  const CliRun json = run({"check", tagged, "--json"});
  // Exit code 1 comes from the tagged fixture being non-conforming, not from an error, so the JSON
  // on standard output still parses.
  EXPECT_EQ(json.code, 1) << json.err;
  const Json summary = Json::parse(json.out);
  EXPECT_EQ(summary["overview"]["pdfua_status"], "non_conform");
  std::vector<std::string> keys;
  for (const auto &[key, value] : summary["findings_summary"].items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"errors", "hints", "open_unclassified",
                                            "total_finding_types", "total_instances"}));
  EXPECT_GT(summary["findings_summary"]["errors"].get<int>(), 0);

  // SARIF: one result per place (a card without places gives one), rule ids = card ids.
  const CliRun sarif = run({"check", tagged, "--format", "sarif"});
  EXPECT_EQ(sarif.code, 1);
  const Json log = Json::parse(sarif.out);
  EXPECT_EQ(log["version"], "2.1.0");
  const Json &sarif_run = log["runs"][0];
  // The full JSON report of the same file gives the expected SARIF numbers. For example, cards
  // with 3, 0 and 2 locations give 3 + 1 + 2 = 6 results.
  const CliRun full = run({"report", tagged, "--format", "json"});
  const Json report = Json::parse(full.out);
  size_t expected_results = 0;
  // Card severities map to SARIF levels: error to error, hint to note, open_unclassified to none.
  std::map<std::string, std::string> levels = {
      {"error", "error"}, {"hint", "note"}, {"open_unclassified", "none"}};
  std::map<std::string, std::string> card_level;
  for (const Json &section : report["findings"]["sections"]) {
    for (const Json &card : section["items"]) {
      expected_results += std::max<size_t>(1, card["locations"].size());
      // card_level is keyed by card id, so repeated ids collapse into one entry, and the rule
      // count must equal the number of distinct ids.
      card_level[card["id"]] = levels[card["severity"]];
    }
  }
  EXPECT_EQ(sarif_run["results"].size(), expected_results);
  EXPECT_EQ(sarif_run["tool"]["driver"]["rules"].size(), card_level.size());
  for (const Json &result : sarif_run["results"]) {
    const std::string id = result["ruleId"];
    // ruleIndex must point at the driver rule whose id equals the result's ruleId.
    EXPECT_EQ(sarif_run["tool"]["driver"]["rules"][result["ruleIndex"].get<size_t>()]["id"], id);
    EXPECT_EQ(result["level"], card_level[id]) << id;
    // Results of level none have kind review; every other level gives fail.
    EXPECT_EQ(result["kind"], card_level[id] == "none" ? "review" : "fail") << id;
  }
  EXPECT_EQ(sarif_run["properties"]["pdfuaStatus"], "non_conform");

  // JUnit: one case per level-4 requirement; the failures are the deciding failed ones.
  const CliRun junit = run({"check", tagged, "--format", "junit"});
  EXPECT_EQ(junit.code, 1);
  pugi::xml_document xml;
  ASSERT_TRUE(xml.load_string(junit.out.c_str())) << junit.out;
  const pugi::xml_node suite = xml.child("testsuites").child("testsuite");
  // The number of level-4 requirements in the JSON report must equal the suite's tests attribute.
  const Json &requirements = report["overview"]["level_4"]["requirements"];
  EXPECT_EQ(suite.attribute("tests").as_int(), static_cast<int>(requirements.size()));
  int failed = 0;
  for (const pugi::xml_node &testcase : suite.children("testcase")) {
    failed += testcase.child("failure") ? 1 : 0;
  }
  // The failures attribute must agree with the testcase elements that actually carry a failure
  // child, and the tagged fixture must have at least one.
  EXPECT_EQ(suite.attribute("failures").as_int(), failed);
  EXPECT_GE(failed, 1);
  // The conforming fixture yields JUnit output with no failure element anywhere.
  EXPECT_EQ(run({"check", conforming, "--format", "junit"}).out.find("<failure"),
            std::string::npos);
  // Several check and report runs took place, and none of them may leave a file in the uploads
  // folder.
  expect_store_empty();
}

TEST_F(AnalysingCommand, ReportWritesItsFiles) {
  const std::string tagged = test::fixture("tagged_report.pdf").string();
  const fs::path before = fs::current_path();
  // Without --out, report writes into the current directory. The test therefore moves into the
  // temporary folder and moves back straight after both runs.
  fs::current_path(dir.path());
  const CliRun html = run({"report", tagged, "--format", "html"});
  const CliRun pdf = run({"report", tagged, "--format", "pdf"});
  fs::current_path(before);
  EXPECT_EQ(html.code, 0) << html.err;
  // The saved-file message goes to the error stream and names the file as report-<input
  // stem>.html, relative to the current directory.
  EXPECT_EQ(html.err, "HTML-Bericht gespeichert: report-tagged_report.html\n");
  const std::string page = read_file(dir.path() / "report-tagged_report.html").value_or("");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"de\">", 0), 0u);
  EXPECT_NE(page.find("<title>zelvora-pdf — tagged_report.pdf</title>"), std::string::npos);
  EXPECT_NE(page.find("<th>Schweregrad</th><th>Befund</th><th>Anzahl</th>"), std::string::npos);
  // The page contains no "http" at all, so it loads nothing from outside.
  EXPECT_EQ(page.find("http"), std::string::npos); // nothing from outside
  EXPECT_EQ(pdf.code, 0) << pdf.err;
  // The PDF report must start with the "%PDF-" header.
  EXPECT_EQ(read_file(dir.path() / "report-tagged_report.pdf").value_or("").rfind("%PDF-", 0), 0u);

  const std::string target = (dir.path() / "ziel.json").string();
  // With --out, the report goes to the given path, standard output stays empty, and the message
  // names the path exactly as given.
  const CliRun json = run({"report", tagged, "--format", "json", "--out", target});
  EXPECT_EQ(json.code, 0);
  EXPECT_TRUE(json.out.empty());
  EXPECT_EQ(json.err, "JSON-Bericht gespeichert: " + target + "\n");
  const std::string written = read_file(target).value_or("");
  // The written JSON file ends with a newline.
  EXPECT_EQ(written.back(), '\n');
  EXPECT_TRUE(Json::parse(written).contains("findings"));
  expect_store_empty();
}

TEST(ManualChecksCommand, ListsTheCatalogueByProfile) {
  const CliRun basic = run({"manual-checks"});
  const CliRun strict = run({"manual-checks", "--profile", "strict", "--json"});
  EXPECT_EQ(basic.code, 0);
  EXPECT_EQ(strict.code, 0);
  const Json items = Json::parse(strict.out);
  ASSERT_TRUE(items.is_array());
  // The basic listing's header ends with its item count. stoul reads the leading digits after the
  // header, so "… — 12 Prüfungen" gives 12.
  const std::string header = "Manuelle Sichtprüfungen (Profil: Basis) — ";
  ASSERT_EQ(basic.out.rfind(header, 0), 0u) << basic.out;
  const size_t basic_count = std::stoul(basic.out.substr(header.size()));
  // The strict profile lists at least as many items as the basic one.
  EXPECT_GE(items.size(), basic_count);
  EXPECT_GT(basic_count, 0u);
  EXPECT_NE(basic.out.find(" 1. "), std::string::npos);
  EXPECT_NE(basic.out.find("\n    id: "), std::string::npos);
  EXPECT_TRUE(items[0].contains("severity"));
}

} // namespace
} // namespace zelvora::cli
