/*
 * Finds a veraPDF executable and a Java runtime, runs veraPDF as a child process, captures its XML
 * report from standard output and turns the result into JSON records for the analysis. Discovery
 * tries environment variables, then copies shipped with the application, then the search path,
 * then a fallback in the home folder. probe_verapdf combines that discovery with a Java check and
 * a `--version` call to decide whether veraPDF is usable. _safe_run_verapdf and _safe_run_pdfua2
 * use the probe to choose between veraPDF and the built-in validator engine, and record failures
 * as warnings in the returned record. While veraPDF runs, its report sits in a mkdtemp folder that
 * is removed afterwards.
 */
#include "verapdf_runner.hpp"

#include "util/bundle_paths.hpp"
#include "verapdf/verapdf_result_summary.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "validator/engine.hpp"

#include <chrono>
#include <pugixml.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelvora::services {
namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a missing or unreadable path from throwing. An empty path counts
// as absent without touching the filesystem.
bool is_existing_file(const fs::path &path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// An unset variable and an empty one are treated alike, so `VERAPDF_BIN=` falls through to the
// next discovery step.
std::optional<std::string> env_value(const char *name) {
  const char *value = std::getenv(name);
  if (!value || !*value) {
    return std::nullopt;
  }
  return std::string(value);
}

// Steps 3 and 4 of the discovery: copies shipped with the application, then the search path.
std::optional<std::string> search_shipped_and_path() {
  // Packaged copies come before the source tree, and the first candidate that is an existing
  // regular file wins. Only the packaged list includes `verapdf-gui`.
  std::vector<fs::path> candidates;
  if (is_packaged()) {
    const fs::path tools = repo_root() / "verapdf-tools";
    candidates.push_back(tools / "verapdf");
    candidates.push_back(tools / "verapdf.bat");
    candidates.push_back(tools / "verapdf-gui");
  }
  const fs::path source_tools = source_root() / "verapdf-tools";
  candidates.push_back(source_tools / "verapdf");
  candidates.push_back(source_tools / "verapdf.bat");
  for (const auto &candidate : candidates) {
    if (is_existing_file(candidate)) {
      return candidate.string();
    }
  }
  // This is reached only when no shipped copy exists. The names are tried in this order, and the
  // first one find_on_path reports is used.
  for (const char *name : {"verapdf", "verapdf.bat", "verapdf.sh"}) {
    if (auto found = find_on_path(name)) {
      return found->string();
    }
  }
  return std::nullopt;
}

// When HOME is unset, the result is the relative path `verapdf/verapdf`, which resolves against
// the current directory.
fs::path home_fallback() {
  const char *home = std::getenv("HOME");
  return fs::path(home ? home : "") / "verapdf" / "verapdf";
}

} // namespace

std::string get_default_verapdf_binary() {
  // VERAPDF_BIN is returned without any existence check, so it wins even when it names nothing.
  // Whether it can run is judged later by is_verapdf_available.
  if (auto bin = env_value("VERAPDF_BIN")) {
    return *bin;
  }
  // VERAPDF_CLI counts only when it names an existing regular file; otherwise discovery goes on to
  // the shipped copies.
  if (auto cli = env_value("VERAPDF_CLI"); cli && is_existing_file(*cli)) {
    return *cli;
  }
  if (auto found = search_shipped_and_path()) {
    return *found;
  }
  return home_fallback().string();
}

bool is_verapdf_available(const std::optional<std::string> &verapdf_bin) {
  // An explicitly passed empty string does not fall back to the default; it yields false.
  const std::string path = verapdf_bin ? *verapdf_bin : get_default_verapdf_binary();
  if (path.empty()) {
    return false;
  }
  // S_ISREG rejects directories, and access(X_OK) adds the execute-permission test that
  // is_existing_file lacks. stat follows symlinks, so a link to an executable file passes.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> _resolve_verapdf_path(const std::optional<std::string> &explicit_path) {
  if (explicit_path) {
    return is_existing_file(*explicit_path) ? explicit_path : std::nullopt;
  }
  return search_shipped_and_path();
}

bool _java_available() {
  // A java that is found but is killed, times out or exits non-zero gives false, because only a
  // normal exit with code 0 counts.
  const auto java = find_on_path("java");
  if (!java) {
    return false;
  }
  ProcessSpec spec;
  spec.argv = {java->string(), "-version"};
  spec.timeout = std::chrono::seconds(10);
  spec.lift_address_space_limit = true; // inside a worker too: the same answer as in health
  const ProcessOutcome outcome = run_process(spec);
  return outcome.exited && outcome.exit_code == 0;
}

namespace {

// The whole text is trimmed first, so leading blank lines are skipped. For example, "\n openjdk
// 17\r\nmore" gives "openjdk 17". Without a line break, find_first_of returns npos and the whole
// trimmed text is kept.
std::string first_line(std::string_view text) {
  const std::string_view stripped = trim_ascii(text);
  const size_t end = stripped.find_first_of("\r\n");
  return sanitize_utf8(trim_ascii(stripped.substr(0, end)));
}

// `verapdf --version`: usable when it answers with exit 0 and a line of text.
void probe_verapdf_version(VeraPdfProbe &probe) {
  ProcessSpec spec;
  // Precondition: probe.path is set. probe_verapdf calls this only when both the path and Java are
  // present.
  spec.argv = {*probe.path, "--version"};
  // 8.0 seconds becomes 8000 ms, which matches the fixed "8 Sekunden" in the timeout message
  // below.
  spec.timeout =
      std::chrono::milliseconds(static_cast<long long>(VERAPDF_VERSION_TIMEOUT_SECONDS * 1000));
  spec.lift_address_space_limit = true; // a JVM reserves more than a worker may use
  const ProcessOutcome run = run_process(spec);
  // A start failure is checked before a timeout, and each leaves `usable` false with an
  // explanation in `version`.
  if (!run.started) {
    probe.version = "Fehler: " + run.start_error;
    return;
  }
  if (run.timed_out) {
    probe.version = "Fehler: keine Antwort nach 8 Sekunden";
    return;
  }
  // When stdout is blank after trimming, stderr is read instead, because some programs print their
  // version there.
  const std::string out = trim_ascii(run.out).empty() ? run.err : run.out;
  const std::string line = first_line(out);
  // Death by a signal is encoded as a negative code, so SIGKILL (9) becomes -9 and shows up as
  // "exit=-9".
  const int code = run.exited ? run.exit_code : -run.term_signal;
  if (code == 0 && !line.empty()) {
    probe.usable = true;
    // Only this branch sets `usable`. The version line is cut to 80 characters, while the failure
    // text below is cut to 60.
    probe.version = first_n_chars(line, 80);
    return;
  }
  // Exit 1 with the output line "Error" gives "exit=1: Error"; exit 1 with no output gives just
  // "exit=1".
  probe.version = "exit=" + std::to_string(code) +
                  (line.empty() ? std::string() : ": " + first_n_chars(line, 60));
}

} // namespace

VeraPdfProbe probe_verapdf() {
  VeraPdfProbe probe;
  // The Java check runs even when no veraPDF exists. java_path is filled by its own lookup,
  // independently of whether `java -version` succeeded.
  probe.java_available = _java_available();
  if (const auto java = find_on_path("java")) {
    probe.java_path = java->string();
  }
  // The program the analysis would run, not merely one found on the search path.
  const std::string binary = get_default_verapdf_binary();
  // When VERAPDF_BIN names a missing or non-executable file, `path` stays empty and no version
  // call is made.
  if (is_verapdf_available(binary)) {
    probe.path = binary;
  }
  // Without both a path and Java, `usable` stays false and `version` stays empty.
  if (probe.path && probe.java_available) {
    probe_verapdf_version(probe);
  }
  return probe;
}

namespace {

// 1200 -> "1200", 0.5 -> "0.5": how the messages name a time limit.
std::string seconds_text(double seconds) {
  // The 1e15 bound keeps the cast to long long in range. Larger or fractional values go through
  // "%g", so 1e20 prints as "1e+20".
  if (std::floor(seconds) == seconds && std::abs(seconds) < 1e15) {
    return std::to_string(static_cast<long long>(seconds));
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

ProcessOutcome run_validator(const std::vector<std::string> &command, double timeout_seconds) {
  ProcessSpec spec;
  spec.argv = command;
  // Negative timeouts are clamped to 0 ms, and 1200 s becomes 1,200,000 ms.
  spec.timeout =
      std::chrono::milliseconds(static_cast<long long>(std::max(0.0, timeout_seconds) * 1000));
  spec.lift_address_space_limit = true;  // a JVM reserves far more than it uses
  // 1024 << 20 is 1 GiB for stdout, because the whole report arrives there. Stderr gets 1 MiB (1
  // << 20).
  spec.max_stdout_bytes = 1024ull << 20; // the report itself
  spec.max_stderr_bytes = 1u << 20;
  return run_process(spec);
}

// Writes text as UTF-8; the error text, or nothing on success.
std::optional<std::string> write_report(const std::filesystem::path &path,
                                        const std::string &text) {
  // Errors from create_directories are ignored. If the directory cannot be made, opening the
  // stream fails and the check after close reports it.
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  // Binary mode writes the bytes unchanged, with no newline translation.
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  // Checked after close, so that failures to open, to write or to flush all leave the stream
  // failed.
  if (!out) {
    return "cannot write " + path.string();
  }
  return std::nullopt;
}

} // namespace

// The report path parameter is unnamed and unused. The flavour is fixed to ua1 here, unlike
// run_check, which takes it as a parameter.
std::vector<std::string> build_verapdf_command(const std::string &pdf_path, const std::string &,
                                               const std::optional<std::string> &verapdf_bin) {
  return {verapdf_bin ? *verapdf_bin : get_default_verapdf_binary(),
          "--format",
          "xml",
          "-f",
          "ua1",
          "--maxfailuresdisplayed",
          std::to_string(ANALYSIS_MAX_FAILURES_DISPLAYED),
          pdf_path};
}

VeraPDFRunResult run_verapdf(const std::string &pdf_path, const std::string &xml_report_path,
                             const std::optional<std::string> &verapdf_bin,
                             double timeout_seconds) {
  VeraPDFRunResult r;
  r.pdf_path = pdf_path;
  std::error_code ec;
  // The order is: the PDF exists, the binary exists and is executable, then the run. Unlike
  // run_check, there is no Java check here.
  if (!std::filesystem::is_regular_file(pdf_path, ec)) {
    r.error_message = "PDF-Datei nicht gefunden: " + pdf_path;
    return r;
  }
  const std::string binary = verapdf_bin ? *verapdf_bin : get_default_verapdf_binary();
  if (!is_verapdf_available(binary)) {
    r.error_message = "veraPDF-Binary nicht gefunden oder nicht ausfuehrbar: " + binary;
    return r;
  }
  const ProcessOutcome run =
      run_validator(build_verapdf_command(pdf_path, xml_report_path, binary), timeout_seconds);
  // A timeout is checked before a start failure. On both paths, `returncode` keeps its default of
  // -1.
  if (run.timed_out) {
    r.error_message = "veraPDF nach " + seconds_text(timeout_seconds) + " Sekunden abgebrochen.";
    return r;
  }
  if (!run.started) {
    r.stderr_text = run.start_error;
    r.error_message = "veraPDF konnte nicht ausgefuehrt werden: " + run.start_error;
    return r;
  }
  // As in the version probe, a signal death becomes a negative code.
  r.returncode = run.exited ? run.exit_code : -run.term_signal;
  r.stdout_text = sanitize_utf8(run.out);
  r.stderr_text = sanitize_utf8(run.err);
  // The file receives the sanitized stdout, not the raw bytes. A non-zero exit code does not clear
  // `ok`; callers read `returncode` and the report themselves.
  if (auto error = write_report(xml_report_path, r.stdout_text)) {
    r.error_message = "XML-Bericht konnte nicht geschrieben werden: " + *error;
    return r;
  }
  r.ok = true;
  r.xml_report_path = xml_report_path;
  return r;
}

VeraPdfResult run_check(const std::string &pdf_path, const std::string &output_dir,
                        const std::optional<std::string> &verapdf_path, const std::string &flavour,
                        double timeout_seconds) {
  VeraPdfResult r;
  std::error_code ec;
  // The output directory is created before any check, even when the PDF is missing, and errors
  // from this step are ignored.
  std::filesystem::create_directories(output_dir, ec);
  if (!std::filesystem::is_regular_file(pdf_path, ec)) {
    r.error_message =
        "Die PDF-Datei wurde nicht gefunden: " + pdf_path + ". Bitte den Pfad pruefen.";
    return r;
  }
  // An explicit path only has to exist as a regular file. Execute permission is not tested here,
  // unlike in run_verapdf.
  const auto binary = _resolve_verapdf_path(verapdf_path);
  if (!binary) {
    r.error_message = "veraPDF wurde nicht gefunden. Bitte den Pfad zur veraPDF-CLI in der "
                      "Seitenleiste eintragen oder die Umgebungsvariable VERAPDF_CLI setzen. "
                      "Installationshinweise: docs/INSTALL.md";
    return r;
  }
  if (!_java_available()) {
    r.error_message = "Java scheint auf diesem System nicht installiert zu sein. veraPDF benoetigt "
                      "Java (JRE/JDK 11 oder neuer). Installationshinweise: docs/INSTALL.md";
    return r;
  }
  // This builds a report name such as `verapdf-<stem>-YYYYmmdd-HHMMSS.xml` in local time, where
  // <stem> is the PDF file name without its extension.
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::filesystem::path report =
      std::filesystem::path(output_dir) /
      ("verapdf-" + std::filesystem::path(pdf_path).stem().string() + "-" + stamp + ".xml");
  // The flavour is passed verbatim to `-f`, for example "ua2" from _safe_run_pdfua2.
  const ProcessOutcome run =
      run_validator({*binary, "--format", "xml", "-f", flavour, "--maxfailuresdisplayed",
                     std::to_string(ANALYSIS_MAX_FAILURES_DISPLAYED), pdf_path},
                    timeout_seconds);
  if (run.timed_out) {
    r.error_message = "veraPDF wurde nach " + seconds_text(timeout_seconds) +
                      " Sekunden abgebrochen. Bitte mit einer kleineren PDF-Datei testen oder das "
                      "Zeitlimit anpassen.";
    return r;
  }
  if (!run.started) {
    r.stderr_text = run.start_error;
    r.error_message =
        "veraPDF konnte nicht ausgefuehrt werden. Technische Meldung: " + run.start_error;
    return r;
  }
  r.return_code = run.exited ? run.exit_code : -run.term_signal;
  r.stdout_text = sanitize_utf8(run.out);
  r.stderr_text = sanitize_utf8(run.err);
  if (auto error = write_report(report, r.stdout_text)) {
    r.error_message = "Der veraPDF-Bericht konnte nicht gespeichert werden: " + *error;
    return r;
  }
  r.success = true;
  r.xml_report_path = report.string();
  return r;
}

Json _safe_run_verapdf(const std::string &pdf_path, const std::optional<std::string> &keep_xml_at) {
  // The defaults are set first, so every early return below carries all four keys.
  Json record = Json::object();
  record["verapdf_available"] = false;
  record["verapdf_exit_code"] = nullptr;
  record["verapdf_result_summary"] = empty_summary("veraPDF wurde nicht ausgefuehrt.");
  record["warnings"] = Json::array();
  // Only a veraPDF that runs here validates; otherwise the built-in engine does, in this same
  // worker, with the same display cap the veraPDF command line gets, so that every failure
  // of a rule up to that cap is counted and located.
  // (Java is probed only when a veraPDF program exists: a JVM start costs time.)
  const VeraPdfProbe probe =
      is_verapdf_available(get_default_verapdf_binary()) ? probe_verapdf() : VeraPdfProbe{};
  // A probe that is not usable sends the work to the built-in engine. This covers three cases: no
  // executable, no Java, or a failing `--version` call.
  if (!probe.usable) {
    validator::ValidateOptions options;
    options.max_failures_displayed = ANALYSIS_MAX_FAILURES_DISPLAYED;
    const validator::ValidationOutcome outcome = validator::validate_pdf(pdf_path, options);
    const std::string xml = validator::write_report_xml(outcome);
    record["verapdf_available"] = true; // a validator ran (which one: `engine`)
    record["verapdf_exit_code"] = outcome.exit_code();
    record["verapdf_result_summary"] = build_verapdf_result_summary(xml, true);
    // Pages the rules did not see make the validation incomplete, like a rule not built.
    record["engine"] = Json{{"name", validator::ENGINE_NAME},
                            {"version", validator::engine_version()},
                            {"complete", validator::engine_complete() && outcome.left_out.empty()}};
    // Each left-out note appears twice: as a warning, and in the `pages_left_out` list of
    // `engine`.
    for (const std::string &note : outcome.left_out) {
      record["warnings"].push_back(note);
    }
    if (!outcome.left_out.empty()) {
      record["engine"]["pages_left_out"] = outcome.left_out;
    }
    // Write errors become warnings, and the record is still returned.
    if (keep_xml_at) {
      try {
        write_file_atomic(*keep_xml_at, xml);
      } catch (const std::exception &e) {
        record["warnings"].push_back(std::string("veraPDF-XML konnte nicht persistiert werden: ") +
                                     e.what());
      }
    }
    return record;
  }
  record["engine"] = Json{{"name", "verapdf"}, {"version", nullptr}, {"complete", true}};
  // mkdtemp replaces the trailing XXXXXX in place, which is why the writable std::string buffer is
  // passed. If it fails, `verapdf_available` stays false.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "mvp_diag_verapdf_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    record["warnings"].push_back("veraPDF-Lauf fehlgeschlagen: kein temporaerer Ordner");
    return record;
  }
  const std::filesystem::path folder(pattern);
  const std::filesystem::path report = folder / "verapdf_report.xml";
  try {
    // The probed path is passed on so that run_verapdf does not repeat discovery. The timeout is
    // 1200 s instead of the 60 s default.
    const VeraPDFRunResult run =
        run_verapdf(pdf_path, report.string(), *probe.path, VERAPDF_TIMEOUT_SECONDS);
    // This is set as soon as a run was attempted, even a failed one. A run that never started
    // reports exit code -1.
    record["verapdf_available"] = true;
    record["verapdf_exit_code"] = run.returncode;
    std::error_code ec;
    // On failure only the error message is added, and the summary stays the empty one set at the
    // top.
    if (!run.ok || !std::filesystem::is_regular_file(report, ec)) {
      if (run.error_message) {
        record["warnings"].push_back(*run.error_message);
      }
    } else {
      try {
        // The summary is built from the file path, since the default is_xml_string is false.
        record["verapdf_result_summary"] = build_verapdf_result_summary(report.string());
      } catch (const std::exception &e) {
        record["warnings"].push_back(std::string("verapdf_result_summary fehlgeschlagen: ") +
                                     e.what());
      }
      if (keep_xml_at) {
        // The copy and the timestamp transfer share one error code, so a failure in either step
        // produces the single warning below.
        std::filesystem::copy_file(report, *keep_xml_at,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (!ec) {
          std::filesystem::last_write_time(*keep_xml_at,
                                           std::filesystem::last_write_time(report, ec), ec);
        }
        if (ec) {
          record["warnings"].push_back("veraPDF-XML konnte nicht persistiert werden: " +
                                       ec.message());
        }
      }
    }
  } catch (const std::exception &e) {
    record["warnings"].push_back(std::string("veraPDF-Lauf fehlgeschlagen: ") + e.what());
  }
  // Placed after the try block, so the temporary folder is removed after success and after a
  // caught exception alike. Errors during removal are ignored.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return record;
}

namespace {

// The failed rules of a PDF/UA-2 report with their first occurrences, in report order.
Json pdfua2_failed_rules(const std::string &xml) {
  // The XML is read twice: pugixml supplies the rule attributes, and parse_failed_checks_from_xml
  // supplies the single checks. A document that fails to load yields no rule nodes, so the result
  // is an empty array.
  const pugi::xml_document doc = [&] {
    pugi::xml_document d;
    d.load_buffer(xml.data(), xml.size());
    return d;
  }();
  Json rules = Json::array();
  const std::vector<FailedCheckRecord> records = parse_failed_checks_from_xml(xml);
  // This matches failed rules anywhere in the document, in document order.
  for (const pugi::xpath_node &hit : doc.select_nodes("//rule[@status='failed']")) {
    const pugi::xml_node rule = hit.node();
    Json entry = {{"clause", rule.attribute("clause").value()},
                  {"test_number", rule.attribute("testNumber").value()},
                  {"specification", rule.attribute("specification").value()},
                  {"description", rule.child("description").text().get()},
                  {"failed_checks", rule.attribute("failedChecks").as_llong()},
                  {"checks", Json::array()}};
    // The key is built the same way as FailedCheckRecord::key, so "7.1" and "3" give "7.1::3" and
    // match the records.
    entry["key"] =
        entry["clause"].get<std::string>() + "::" + entry["test_number"].get<std::string>();
    // All records are scanned for each rule. The checks kept are the first PDFUA2_OCCURRENCES_KEPT
    // (100) matches in record order.
    for (const FailedCheckRecord &r : records) {
      if (r.key() == entry["key"] && entry["checks"].size() < PDFUA2_OCCURRENCES_KEPT) {
        entry["checks"].push_back({{"context", r.context},
                                   {"message", r.error_message},
                                   {"page", r.page_1based() ? Json(*r.page_1based()) : Json()}});
      }
    }
    rules.push_back(std::move(entry));
  }
  return rules;
}

} // namespace

Json pdfua2_record(bool declared, const std::string &warning) {
  return {{"declared", declared},
          {"available", false},
          {"engine", nullptr},
          {"exit_code", nullptr},
          {"compliant", nullptr},
          {"summary", nullptr},
          {"failed_rules", Json::array()},
          {"warnings", warning.empty() ? Json::array() : Json::array({warning})}};
}

Json _safe_run_pdfua2(const std::string &pdf_path) {
  // Only a declared part "2" is validated. Every other document gets the undeclared record with no
  // warnings.
  if (validator::declared_pdfua_part(pdf_path) != "2") {
    return pdfua2_record(false);
  }
  Json record = pdfua2_record(true);
  std::string xml;
  // The same probe rule as _safe_run_verapdf decides whether veraPDF or the built-in engine runs.
  const VeraPdfProbe probe =
      is_verapdf_available(get_default_verapdf_binary()) ? probe_verapdf() : VeraPdfProbe{};
  if (probe.usable) {
    record["engine"] =
        Json{{"name", "verapdf"}, {"version", json_or_null(probe.version)}, {"complete", true}};
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zelvora_pdfua2_XXXXXX").string();
    // Returning here leaves `engine` set but `available` false.
    if (!::mkdtemp(pattern.data())) {
      record["warnings"].push_back("PDF/UA-2-Prüfung fehlgeschlagen: kein temporärer Ordner");
      return record;
    }
    // run_check checks Java again and writes a time-stamped report into the temporary folder.
    const VeraPdfResult run =
        run_check(pdf_path, pattern, *probe.path, "ua2", VERAPDF_TIMEOUT_SECONDS);
    // If the report cannot be read, `xml` stays empty and the record is returned below without a
    // summary or a warning.
    if (run.success && run.xml_report_path) {
      xml = read_file(*run.xml_report_path).value_or("");
    } else if (run.error_message) {
      record["warnings"].push_back(*run.error_message);
    }
    // This is set even when the run failed; a process that never started gives -1.
    record["exit_code"] = run.return_code;
    std::error_code ec;
    // The report is already held in memory, so the folder can be removed.
    std::filesystem::remove_all(pattern, ec);
  } else {
    validator::ValidateOptions options;
    options.profile = validator::Profile::ua2;
    // The built-in engine lists at most 100 failures per rule, the same cap pdfua2_failed_rules
    // keeps.
    options.max_failures_displayed = PDFUA2_OCCURRENCES_KEPT;
    const validator::ValidationOutcome outcome = validator::validate_pdf(pdf_path, options);
    xml = validator::write_report_xml(outcome);
    record["exit_code"] = outcome.exit_code();
    record["engine"] = Json{{"name", validator::ENGINE_NAME},
                            {"version", validator::engine_version(validator::Profile::ua2)},
                            {"complete", outcome.left_out.empty()}};
    for (const std::string &note : outcome.left_out) {
      record["warnings"].push_back(note);
    }
  }
  // Without a report, `available` stays false.
  if (xml.empty()) {
    return record;
  }
  try {
    // Both parser_ok and validation_node_present must be truthy before the result counts as
    // available.
    const Json summary = build_verapdf_result_summary(xml, true);
    if (json_truthy(json_member(summary, "parser_ok")) &&
        json_truthy(json_member(summary, "validation_node_present"))) {
      record["available"] = true;
      record["summary"] = summary;
      record["compliant"] = json_member(summary, "is_compliant");
      record["failed_rules"] = pdfua2_failed_rules(xml);
    } else {
      record["warnings"].push_back("Der PDF/UA-2-Bericht enthält kein Prüfergebnis.");
    }
  } catch (const std::exception &e) {
    record["warnings"].push_back(std::string("PDF/UA-2-Bericht nicht lesbar: ") + e.what());
  }
  return record;
}

} // namespace zelvora::services
