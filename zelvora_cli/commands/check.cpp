/*
 * Implements the `check` subcommand. configure_check binds the CLI11 options into a shared
 * CheckOptions and returns a runner. run_check resolves the output format, refuses input that is
 * not an existing .pdf file, runs the in-place analysis with the resolved profile, and writes
 * text, JSON, SARIF or JUnit. It exits 0 for a conform result, 1 for a non-conform result or a
 * failed analysis, and 2 for calling problems. refuse_pdf_input makes the same input check visible
 * outside this file.
 */
#include "commands.hpp"

#include "ci_formats.hpp"
#include "inplace.hpp"
#include "util/text.hpp"

#include <filesystem>
#include <iomanip>
#include <ostream>

namespace zelvora::cli {

namespace fs = std::filesystem;

namespace {

// An empty profile or format means the option was not given. An empty format is then decided by
// the json flag.
struct CheckOptions {
  std::string pdf_path;
  std::string profile;
  bool json = false;
  std::string format;
};

// "Fehler: …" and exit 2 when the input is not an existing file with the ".pdf" ending;
// nothing otherwise.
std::optional<int> refuse_input(const std::string &path, const std::string &not_pdf_message,
                                CommandContext &ctx) {
  std::error_code ec;
  // The error_code overload does not throw, so a missing path, a directory and an inaccessible
  // path all get "not found" with exit 2.
  if (!fs::is_regular_file(path, ec)) {
    ctx.err << "Fehler: Datei nicht gefunden: " << path << "\n";
    return EXIT_USAGE;
  }
  // The ending is compared case-insensitively, so "A.PDF" is accepted. The refusal message names
  // only the file name, not the full path.
  if (!ends_with_ci(path, ".pdf")) {
    ctx.err << not_pdf_message << fs::path(path).filename().string() << "\n";
    return EXIT_USAGE;
  }
  return std::nullopt;
}

// A label of the interface (which breaks it over two lines) on one line.
std::string one_line(std::string text) {
  for (char &c : text) {
    if (c == '\n') {
      c = ' ';
    }
  }
  return text;
}

void print_check_text(const InPlaceAnalysis &a, CommandContext &ctx) {
  const services::OverviewViewModel &o = a.overview;
  const services::FindingsViewModel &f = a.findings;
  ctx.out << "Datei         : " << o.file_meta.file_name << "\n"
          << "Seiten        : " << o.file_meta.pages << "\n"
          << "Profil        : " << o.active_profile_label << "\n"
          << "Status        : " << one_line(o.pdfua_status_label) << "\n";
  if (o.pdfua_status_caveat && !o.pdfua_status_caveat->empty()) {
    ctx.out << std::string(16, ' ') << *o.pdfua_status_caveat << "\n";
  }
  if (o.engine_unavailable_reason && !o.engine_unavailable_reason->empty()) {
    ctx.out << "Prüf-Engine   : nicht verfügbar – " << *o.engine_unavailable_reason << "\n";
  }
  ctx.out << "\n"
          << "Befunde       :\n"
          << "  Fehler              : " << f.error_count << "\n"
          << "  Hinweise            : " << f.hint_count << "\n"
          << "  Manuelle Sichtprüfungen: " << f.open_count << "\n"
          << "  Befund-Typen gesamt : " << f.total_finding_types << "\n"
          << "  Fundstellen gesamt  : " << f.total_instances << "\n";
}

int run_check(const CheckOptions &options, CommandContext &ctx) {
  // An explicit --format wins, otherwise --json chooses json, otherwise text. "--json --format
  // json" is allowed, while "--json --format sarif" exits 2.
  std::string format = options.format.empty() ? (options.json ? "json" : "text") : options.format;
  if (options.json && format != "json") {
    ctx.err << "usage: zelvora check [-h] [--profile {basic,strict}] [--json] "
               "[--format {text,json,sarif,junit}] pdf_path\n"
            << "zelvora: Fehler: --json und --format " << format << " schließen sich aus\n";
    return EXIT_USAGE;
  }
  if (const auto refused = refuse_input(
          options.pdf_path, "Fehler: Nur PDF-Dateien werden akzeptiert (.pdf-Endung): ", ctx)) {
    return *refused;
  }
  // The same resolved profile drives the analysis and is written into the SARIF and JUnit output.
  const std::string profile = resolve_check_profile(options.profile);
  try {
    return with_analysis_in_place(
        options.pdf_path, profile, ctx.err, stderr_is_terminal(), [&](InPlaceAnalysis &a) {
          if (format == "json") {
            const services::FindingsViewModel &f = a.findings;
            Json out = Json::object();
            out["overview"] = a.overview.to_json();
            out["findings_summary"] = {{"errors", f.error_count},
                                       {"hints", f.hint_count},
                                       {"open_unclassified", f.open_count},
                                       {"total_finding_types", f.total_finding_types},
                                       {"total_instances", f.total_instances}};
            ctx.out << dump_json(out, 2) << "\n";
          } else if (format == "sarif") {
            std::error_code ec;
            // A failed size lookup is passed on as -1 instead of stopping the output.
            const auto size = fs::file_size(options.pdf_path, ec);
            ctx.out << dump_json(sarif_log(a.overview, a.findings, options.pdf_path,
                                           ec ? -1 : static_cast<long long>(size), profile),
                                 2)
                    << "\n";
          } else if (format == "junit") {
            ctx.out << junit_xml(a.overview, options.pdf_path, profile);
          } else {
            print_check_text(a, ctx);
          }
          // The exit code depends only on whether pdfua_status is "conform", whatever the output
          // format.
          return a.overview.pdfua_status == "conform" ? EXIT_OK : EXIT_FAILURE_RESULT;
        });
  } catch (const InPlaceError &e) {
    // A missing file and any other analysis failure get different prefixes but both exit 1, unlike
    // the exit 2 that refuse_input returns before the analysis.
    ctx.err << (e.missing_file ? "Fehler: " : "Analyse fehlgeschlagen: ") << e.what() << "\n";
    return EXIT_FAILURE_RESULT;
  }
}

} // namespace

std::optional<int> refuse_pdf_input(const std::string &path, const std::string &not_pdf_message,
                                    CommandContext &ctx) {
  return refuse_input(path, not_pdf_message, ctx);
}

std::function<int(CommandContext &)> configure_check(CLI::App &sub) {
  // CLI11 writes into these fields during parsing, after configure_check has returned. The closure
  // shares ownership so the options stay alive until the runner uses them.
  auto options = std::make_shared<CheckOptions>();
  sub.add_option("pdf_path", options->pdf_path, "Pfad zur lokalen PDF-Datei.")->required();
  sub.add_option("--profile", options->profile,
                 "Prüfprofil. Default: aktives Profil aus den "
                 "User-Settings.")
      ->check(CLI::IsMember({"basic", "strict"}));
  sub.add_flag("--json", options->json, "Ausgabe als JSON statt Mensch-lesbar.");
  sub.add_option("--format", options->format,
                 "Ausgabeformat: text (Standard), json, sarif (SARIF 2.1.0) oder junit "
                 "(JUnit-XML, ein Testfall je Anforderung der Stufe 4).")
      ->check(CLI::IsMember({"text", "json", "sarif", "junit"}));
  return [options](CommandContext &ctx) { return run_check(*options, ctx); };
}

} // namespace zelvora::cli
