/*
 * Tests the code that runs an external veraPDF executable, using shell scripts written into a
 * temporary bin directory that is the only entry on PATH. The fixture points HOME and TMPDIR into
 * a temporary directory, gives VERAPDF_BIN and VERAPDF_CLI no value, and writes a one-page PDF
 * before each test. run_verapdf is checked for the report file, its argument list, timeouts and
 * bad inputs. run_check is checked for how it looks up the executable and Java, and for the name
 * of its report file. _safe_run_verapdf is checked for its summary, the kept XML, an empty temp
 * folder afterwards, and falling back to the built-in engine.
 */
#include "verapdf/verapdf_result_summary.hpp"
#include "verapdf/verapdf_runner.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

// The minimal report has one failed rule, 7.1::3, with a single check.
const char *kReport =
    R"(<report><jobs><job><validationReport jobEndStatus="normal" profileName="PDF/UA-1 validation profile" isCompliant="false" statement="x"><details passedRules="1" failedRules="1" passedChecks="1" failedChecks="1"/><rule clause="7.1" testNumber="3" status="failed" failedChecks="1"><check status="failed"><context>root</context><errorMessage>m</errorMessage></check></rule></validationReport></job></jobs></report>)";

class RunnerTest : public ::testing::Test {
protected:
  // Members are initialised in declaration order, so dir exists before the paths and environment
  // values that are built from it.
  test::TempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::path pdf = dir.path() / "dok.pdf";
  fs::path args_log = dir.path() / "args.log";
  test::ScopedEnv home{"HOME", dir.path().string()};
  // With PATH set to bin alone, only scripts written by the tests can be found by name.
  test::ScopedEnv path{"PATH", bin.string()};
  test::ScopedEnv tmp{"TMPDIR", (dir.path() / "tmp").string()};
  test::ScopedEnv verapdf_bin{"VERAPDF_BIN", std::nullopt};
  test::ScopedEnv verapdf_cli{"VERAPDF_CLI", std::nullopt};

  void SetUp() override {
    fs::create_directories(bin);
    // tmp must exist because TMPDIR points at it, and a later test expects it to be empty after a
    // run.
    fs::create_directories(dir.path() / "tmp");
    test::write_text(pdf, test::make_pdf(1));
  }
  // A stand-in validator that logs its arguments and answers with `body`.
  fs::path stub(const std::string &body) {
    const fs::path p = bin / "verapdf";
    // The script's first line writes all its arguments to args_log, so a test can compare the
    // exact command line the runner used.
    test::write_script(p, "echo \"$@\" > '" + args_log.string() + "'\n" + body);
    return p;
  }
  // A stand-in that runs here: Java answers, and so does `--version`; a validation answers
  // with `body`.
  fs::path runnable_stub(const std::string &body) {
    // A java script that exits 0 lets the runner's Java check pass, and answering --version lets
    // the executable check pass too.
    test::write_script(bin / "java", "exit 0");
    return stub("if [ \"$1\" = --version ]; then echo 'veraPDF 1.26.2'; exit 0; fi\n" + body);
  }
};

TEST_F(RunnerTest, RunWritesTheReportWhateverTheExitCode) {
  // The script prints the report to standard output and then exits 1. The run still counts as ok,
  // returns code 1, and the report lands in out/r.xml, a folder that did not exist before the run.
  const fs::path exe = stub(std::string("/bin/cat <<'XML'\n") + kReport + "\nXML\nexit 1");
  const VeraPDFRunResult r =
      run_verapdf(pdf.string(), (dir.path() / "out/r.xml").string(), exe.string());
  EXPECT_TRUE(r.ok) << r.error_message.value_or("");
  EXPECT_EQ(r.returncode, 1);
  EXPECT_EQ(r.xml_report_path, (dir.path() / "out/r.xml").string());
  EXPECT_NE(read_file(dir.path() / "out/r.xml")->find("validationReport"), std::string::npos);
  // The expected arguments are XML format, flavour ua1 and up to 10000 failures shown, then the
  // PDF path.
  EXPECT_EQ(read_file(args_log),
            "--format xml -f ua1 --maxfailuresdisplayed 10000 " + pdf.string() + "\n");

  // A validator that prints nothing still gives an ok run and an empty report file.
  const fs::path silent = stub("exit 0");
  const VeraPDFRunResult empty =
      run_verapdf(pdf.string(), (dir.path() / "e.xml").string(), silent.string());
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(read_file(dir.path() / "e.xml"), "");
}

TEST_F(RunnerTest, FailuresAreValuesWithGermanMessages) {
  const fs::path exe = stub("/bin/sleep 5");
  // With a one-second timeout against a five-second sleep, the run is not ok, gets return code -1,
  // and has no report path.
  const VeraPDFRunResult slow =
      run_verapdf(pdf.string(), (dir.path() / "r.xml").string(), exe.string(), 1);
  EXPECT_FALSE(slow.ok);
  EXPECT_EQ(slow.returncode, -1);
  EXPECT_EQ(slow.error_message, "veraPDF nach 1 Sekunden abgebrochen.");
  EXPECT_FALSE(slow.xml_report_path.has_value());

  // A missing PDF and a missing executable each give a German message that names the path.
  EXPECT_EQ(run_verapdf((dir.path() / "fehlt.pdf").string(), "x", exe.string()).error_message,
            "PDF-Datei nicht gefunden: " + (dir.path() / "fehlt.pdf").string());
  EXPECT_EQ(run_verapdf(pdf.string(), "x", (dir.path() / "kein").string()).error_message,
            "veraPDF-Binary nicht gefunden oder nicht ausfuehrbar: " +
                (dir.path() / "kein").string());

  // run_check: an explicit path must exist, even with veraPDF on the search path.
  EXPECT_EQ(run_check(pdf.string(), (dir.path() / "o").string(), (dir.path() / "kein").string())
                .error_message->rfind("veraPDF wurde nicht gefunden.", 0),
            0u);
  // With no explicit path and no java script in bin yet, the error starts with the Java message.
  EXPECT_EQ(
      run_check(pdf.string(), (dir.path() / "o").string()).error_message->rfind("Java scheint", 0),
      0u);
  test::write_script(bin / "java", "exit 0");
  stub(std::string("/bin/cat <<'XML'\n") + kReport + "\nXML");
  const VeraPdfResult checked = run_check(pdf.string(), (dir.path() / "o").string());
  ASSERT_TRUE(checked.success) << checked.error_message.value_or("");
  // The report file name is "verapdf-", the PDF stem, then eight and six digits, with an .xml
  // suffix.
  EXPECT_TRUE(std::regex_match(fs::path(*checked.xml_report_path).filename().string(),
                               std::regex(R"(verapdf-dok-\d{8}-\d{6}\.xml)")));
}

TEST_F(RunnerTest, SafeRunSummarisesKeepsTheXmlAndCleansUp) {
  // The script exits 1 after printing the report, and VERAPDF_BIN is set to it.
  const fs::path exe = runnable_stub(std::string("/bin/cat <<'XML'\n") + kReport + "\nXML\nexit 1");
  test::ScopedEnv env("VERAPDF_BIN", exe.string());
  const fs::path keep = dir.path() / "abc.verapdf.xml";
  const Json r = _safe_run_verapdf(pdf.string(), keep.string());
  EXPECT_EQ(r["verapdf_available"], true);
  EXPECT_EQ(r["verapdf_exit_code"], 1);
  // The exit code is passed on, and the summary is built from the printed report.
  EXPECT_EQ(r["verapdf_result_summary"]["failed_test_numbers"], Json::array({"7.1::3"}));
  EXPECT_TRUE(r["warnings"].empty());
  // The XML is copied to the requested path, while the private working folder under TMPDIR is
  // removed.
  EXPECT_TRUE(fs::is_regular_file(keep));
  EXPECT_TRUE(fs::is_empty(dir.path() / "tmp")); // the private folder is gone

  EXPECT_EQ(r["engine"]["name"], "verapdf");
}

TEST_F(RunnerTest, WithoutVeraPdfTheBuiltInEngineValidates) {
  // VERAPDF_BIN points at a file that does not exist, so the built-in engine runs instead. It
  // still counts as available and gives a parsable PDF/UA-1 summary.
  test::ScopedEnv missing("VERAPDF_BIN", (dir.path() / "fehlt").string());
  const fs::path keep = dir.path() / "abc.verapdf.xml";
  const Json r = _safe_run_verapdf(pdf.string(), keep.string());
  EXPECT_EQ(r["verapdf_available"], true);
  EXPECT_EQ(r["engine"]["name"], "builtin");
  EXPECT_EQ(r["engine"]["complete"], true); // every rule of the profile is built in
  EXPECT_EQ(r["verapdf_result_summary"]["parser_ok"], true);
  EXPECT_EQ(r["verapdf_result_summary"]["flavour"], "PDF/UA-1");
  EXPECT_TRUE(fs::is_regular_file(keep));
  // The compact section carries the engine record through beside the 16-field summary.
  const Json section = compact_verapdf_section(r);
  EXPECT_EQ(section["available"], true);
  EXPECT_EQ(section["engine"]["name"], "builtin");
  EXPECT_EQ(section["summary"].size(), 16u);
}

TEST_F(RunnerTest, SafeRunWithoutOutputGivesAnUnparsableSummary) {
  // A validator that ends without writing a report leaves an empty file: the run happened,
  // the summary says it could not be read.
  const fs::path exe = runnable_stub("exit 7");
  test::ScopedEnv env("VERAPDF_BIN", exe.string());
  // No keep path is given here; the test checks only the run fields and the summary.
  const Json r = _safe_run_verapdf(pdf.string());
  EXPECT_EQ(r["verapdf_available"], true);
  EXPECT_EQ(r["verapdf_exit_code"], 7);
  EXPECT_EQ(r["verapdf_result_summary"]["parser_ok"], false);
}

} // namespace
} // namespace zelvora::services
