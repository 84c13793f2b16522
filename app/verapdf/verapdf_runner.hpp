#pragma once
// Finding veraPDF and a Java runtime on this machine.

#include "util/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::services {

// The executable the analysis runs, first hit wins: VERAPDF_BIN (as it is, untested),
// VERAPDF_CLI (if it exists), copies shipped with the application, the search path, and
// finally ~/verapdf/verapdf. Never fails; may name a file that does not exist.
std::string get_default_verapdf_binary();

// True when the path (default: get_default_verapdf_binary()) names an existing regular file
// that the current user may execute.
bool is_verapdf_available(const std::optional<std::string> &verapdf_bin = std::nullopt);

// With an explicit path: that path when it names an existing file, else nothing (no fallback,
// so a wrong explicit path is reported). Without: the shipped copies, then the search path.
std::optional<std::string>
_resolve_verapdf_path(const std::optional<std::string> &explicit_path = std::nullopt);

// True when `java` is on the search path and `java -version` exits with 0 within 10 seconds.
bool _java_available();

inline constexpr double VERAPDF_VERSION_TIMEOUT_SECONDS = 8.0;

// Can veraPDF run here? One answer for health, the command line and the analysis: the program
// the analysis would start exists, Java runs, and `verapdf --version` answers with exit 0.
// Anything less leaves the validation to the built-in engine.
struct VeraPdfProbe {
  std::optional<std::string> path; // the program the analysis would start, when it exists
  bool java_available = false;
  std::optional<std::string> java_path;
  bool usable = false;
  std::optional<std::string> version; // the first line of --version, or why it failed
};
VeraPdfProbe probe_verapdf();

inline constexpr double VERAPDF_TIMEOUT_SECONDS = 1200.0;
// Failures listed per rule in an analysis (veraPDF's --maxfailuresdisplayed, and the same for
// the built-in engine): the finding cards count and locate each of them.
inline constexpr int ANALYSIS_MAX_FAILURES_DISPLAYED = 10000;
inline constexpr double RUN_VERAPDF_DEFAULT_TIMEOUT = 60.0;
inline constexpr double RUN_CHECK_DEFAULT_TIMEOUT = 180.0;
inline constexpr double JAVA_PROBE_TIMEOUT = 10.0;

struct VeraPDFRunResult {
  std::string pdf_path;
  std::optional<std::string> xml_report_path;
  int returncode = -1;
  std::string stdout_text;
  std::string stderr_text;
  bool ok = false; // the process ran to its end and the report file was written
  std::optional<std::string> error_message;
};

struct VeraPdfResult {
  bool success = false;
  std::optional<std::string> xml_report_path;
  int return_code = -1;
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::string> error_message;
};

// executable, "--format", "xml", "-f", "ua1", "--maxfailuresdisplayed", "10000", pdf. The
// report path is not on the command line: the report comes on standard output.
std::vector<std::string>
build_verapdf_command(const std::string &pdf_path, const std::string &xml_report_path,
                      const std::optional<std::string> &verapdf_bin = std::nullopt);

VeraPDFRunResult run_verapdf(const std::string &pdf_path, const std::string &xml_report_path,
                             const std::optional<std::string> &verapdf_bin = std::nullopt,
                             double timeout_seconds = RUN_VERAPDF_DEFAULT_TIMEOUT);

// The older entry: checks Java first and names a time-stamped report in `output_dir`.
VeraPdfResult run_check(const std::string &pdf_path, const std::string &output_dir,
                        const std::optional<std::string> &verapdf_path = std::nullopt,
                        const std::string &flavour = "ua1",
                        double timeout_seconds = RUN_CHECK_DEFAULT_TIMEOUT);

// Worker-safe wrapper: runs the validator into a private temporary folder, builds the compact
// summary, optionally keeps a copy of the XML; always returns the record
// {verapdf_available, verapdf_exit_code, verapdf_result_summary, warnings}.
Json _safe_run_verapdf(const std::string &pdf_path,
                       const std::optional<std::string> &keep_xml_at = std::nullopt);

// Most occurrences kept per rule in the PDF/UA-2 record.
inline constexpr int PDFUA2_OCCURRENCES_KEPT = 100;

// Worker-safe PDF/UA-2 validation of a document whose XMP declares pdfuaid:part 2 (veraPDF's
// -f ua2 when it runs here, else the built-in engine). Always returns a record:
// {declared, available, engine, exit_code, compliant, summary, failed_rules, warnings};
// `declared` false (and nothing validated) for any other document. Each failed rule:
// {key, clause, test_number, specification, description, failed_checks, checks[{context,
// message, page}]} with at most PDFUA2_OCCURRENCES_KEPT checks.
Json _safe_run_pdfua2(const std::string &pdf_path);

// That record before any validation: `declared` as given, nothing available; `warning`, when
// not empty, as its only warning.
Json pdfua2_record(bool declared, const std::string &warning = "");

} // namespace zelvora::services
