/*
 * Implements the report command: after refusing non-PDF input it runs the analysis in place and
 * writes the result as JSON, as the PDF built by findings_report_file, or as a standalone HTML
 * page from report_html. JSON goes to standard output unless --out is given; PDF and HTML always
 * go to a file, by default in the current directory. Progress and status messages go to standard
 * error, so standard output carries only the JSON.
 */
#include "commands.hpp"

#include "inplace.hpp"
#include "reports/findings_downloads.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <filesystem>
#include <ostream>

namespace zelvora::cli {

namespace fs = std::filesystem;

namespace {

struct ReportOptions {
  std::string pdf_path;
  std::string format;
  std::string profile;
  std::string out;
};

// Inline stylesheet, so the HTML report needs no other file.
const char *kReportStyle =
    "body{font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif;max-width:920px;"
    "margin:24px auto;padding:0 16px;color:#1a1a1a;line-height:1.45}"
    "table{width:100%;border-collapse:collapse;margin:8px 0 24px;font-size:14px}"
    "th,td{border:1px solid #ccc;padding:6px 8px;text-align:left;vertical-align:top}"
    "th{background:#f4f4f4}h1{font-size:22px}h2{font-size:16px;margin-top:28px}"
    ".meta{color:#555;font-size:13px}"
    ".banner{padding:10px 12px;border-radius:6px;background:#f4f7fb;border:1px solid #cfd9e4}"
    ".foot{color:#888;font-size:12px}";

// Every text from the view models passes through html_escape; only counts are inserted as numbers.
std::string report_html(const InPlaceAnalysis &a, const std::string &checked_at) {
  const services::OverviewViewModel &o = a.overview;
  const services::FindingsViewModel &f = a.findings;
  const std::string name = o.file_meta.file_name;
  // The banner div is written even without a caveat, then left empty.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>" +
      html_escape("zelvora-pdf — " + name) + "</title>\n<style>" + kReportStyle +
      "</style>\n</head>\n<body>\n<h1>" + html_escape(name) + "</h1>\n" + "<p class=\"meta\">" +
      html_escape("Profil: " + o.active_profile_label + " · Status: " + o.pdfua_status_label +
                  " · Geprüft am " + checked_at) +
      "</p>\n<div class=\"banner\">" + html_escape(o.pdfua_status_caveat.value_or("")) + "</div>\n";
  // Sums from the findings view model, e.g. 2 errors, 1 hint and 0 open checks over 3 types read
  // "2 Fehler, 1 Hinweise, 0 Sichtprüfungen (3 Befund-Typen, …)".
  html += "<p><strong>Befunde:</strong> " + std::to_string(f.error_count) + " Fehler, " +
          std::to_string(f.hint_count) + " Hinweise, " + std::to_string(f.open_count) +
          " Sichtprüfungen (" + std::to_string(f.total_finding_types) + " Befund-Typen, " +
          std::to_string(f.total_instances) + " Fundstellen)</p>\n";
  for (const services::FindingsSection &section : f.sections) {
    html += "<h2>" + html_escape(section.section) +
            "</h2>\n<table>\n<thead><tr><th>Schweregrad</th><th>Befund</th><th>Anzahl</th>"
            "<th>Reparaturhinweis</th><th>Belege</th></tr></thead>\n<tbody>\n";
    // One row per card, in each section's card order; standards are joined as "standard ref" with
    // commas.
    for (const services::FindingItem &card : section.items) {
      std::string refs;
      for (const services::StandardRef &ref : card.standards) {
        refs += (refs.empty() ? "" : ", ") + ref.standard + " " + ref.ref;
      }
      html += "<tr><td>" + html_escape(card.severity_label) + "</td><td>" +
              html_escape(card.title) + "</td><td>" + std::to_string(card.count) + "</td><td>" +
              html_escape(card.repair_hint.value_or("")) + "</td><td>" + html_escape(refs) +
              "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n";
  }
  html += "<hr>\n<p class=\"foot\">Erstellt mit zelvora-pdf — lokal generiert, keine "
          "Datenübertragung. Bericht ersetzt nicht die manuelle Sichtprüfung der "
          "Stufe-1-Pflichtkriterien.</p>\n</body>\n</html>\n";
  return html;
}

// Writes the report and names it on standard error; exit 1 when it cannot be written.
int write_report(const fs::path &target, const std::string &bytes, const char *kind,
                 CommandContext &ctx) {
  try {
    // Any exception from writing, not only I/O errors, becomes the message and the failure exit
    // code.
    write_file_atomic(target, bytes);
  } catch (const std::exception &e) {
    ctx.err << "Fehler: Bericht konnte nicht geschrieben werden: " << target.string() << " ("
            << e.what() << ")\n";
    return EXIT_FAILURE_RESULT;
  }
  // The success message also goes to standard error, leaving standard output untouched.
  ctx.err << kind << "-Bericht gespeichert: " << target.string() << "\n";
  return EXIT_OK;
}

int run_report(const ReportOptions &options, CommandContext &ctx) {
  // A refusal has already printed its message; its exit code is returned as is.
  if (const auto refused =
          refuse_pdf_input(options.pdf_path, "Fehler: Nur PDF-Dateien werden akzeptiert: ", ctx)) {
    return *refused;
  }
  const std::string profile = resolve_check_profile(options.profile);
  try {
    // The progress line is shown only when standard error is a terminal, so redirected runs get no
    // control sequences.
    return with_analysis_in_place(
        options.pdf_path, profile, ctx.err, stderr_is_terminal(), [&](InPlaceAnalysis &a) {
          // Computed for every format but used only by the HTML branch.
          const std::string checked_at = local_day_time_now() + " Uhr";
          if (options.format == "json") {
            Json out = Json::object();
            out["overview"] = a.overview.to_json();
            out["findings"] = a.findings.to_json();
            const std::string text = dump_json(out, 2);
            if (options.out.empty()) {
              ctx.out << text << "\n";
              return EXIT_OK;
            }
            // The file gets a trailing newline, as standard output does.
            return write_report(options.out, text + "\n", "JSON", ctx);
          }
          if (options.format == "pdf") {
            // The PDF bytes come from the store's files for this check id, which still exist
            // inside this callback.
            const services::ReportFile file = services::findings_report_file(
                a.cached, a.store, a.check_id, "pdf", std::nullopt, "de");
            // The default name comes from the input path: "docs/a.pdf" gives "report-a.pdf" in the
            // current directory.
            const fs::path target =
                options.out.empty()
                    ? fs::path("report-" + fs::path(options.pdf_path).stem().string() + ".pdf")
                    : fs::path(options.out);
            return write_report(target, file.bytes, "PDF", ctx);
          }
          // Any format other than json and pdf ends here; the HTML default name uses the file name
          // from the overview, and "bericht" when its stem is empty, giving "report-bericht.html".
          const std::string stem = fs::path(a.overview.file_meta.file_name).stem().string();
          const fs::path target =
              options.out.empty()
                  ? fs::path("report-" + (stem.empty() ? "bericht" : stem) + ".html")
                  : fs::path(options.out);
          return write_report(target, report_html(a, checked_at), "HTML", ctx);
        });
  } catch (const InPlaceError &e) {
    // Analysis failures print their message and exit with the failure code; a missing file is not
    // reported differently here.
    ctx.err << "Analyse fehlgeschlagen: " << e.what() << "\n";
    return EXIT_FAILURE_RESULT;
  }
}

} // namespace

std::function<int(CommandContext &)> configure_report(CLI::App &sub) {
  auto options = std::make_shared<ReportOptions>();
  // Positional and required; the format option is required too, so CLI11 rejects a call without
  // either before run_report runs.
  sub.add_option("pdf_path", options->pdf_path, "Pfad zur lokalen PDF-Datei.")->required();
  sub.add_option("--format", options->format, "Ausgabeformat: json, html oder pdf.")
      ->required()
      ->check(CLI::IsMember({"json", "html", "pdf"}));
  // Empty when not given, which resolve_check_profile turns into the settings' profile.
  sub.add_option("--profile", options->profile,
                 "Prüfprofil. Default: aktives Profil aus den User-Settings.")
      ->check(CLI::IsMember({"basic", "strict"}));
  sub.add_option("--out", options->out,
                 "Zieldatei. Default: stdout für json, report-<dateiname>.<format> im aktuellen "
                 "Verzeichnis für html/pdf.");
  return [options](CommandContext &ctx) { return run_report(*options, ctx); };
}

} // namespace zelvora::cli
