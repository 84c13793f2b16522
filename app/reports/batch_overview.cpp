/*
 * Renders a batch's per-file results as JSON, CSV, HTML or a landscape A4 PDF, chosen by
 * build_batch_overview from the format name. The four formats share the column order: file, PDF/UA
 * verdict, highest level, PDF/UA report file and level report file. Labels come from the
 * batch_export locale texts in the batch language, or German when it is empty. Absent values show
 * as null in JSON, "-" in CSV and HTML, and an en dash in the PDF.
 */
#include "batch_overview.hpp"

#include "checks/locales.hpp"
#include "reports/csv_writer.hpp"
#include "reports/export_names.hpp"
#include "reports/layout.hpp"
#include "util/branding.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <cctype>
#include <ctime>
#include <stdexcept>

namespace zelvora::services {

namespace {

// A text of the overview namespace in the batch language; a missing one shows as its key.
std::string bo_text(const BatchOverview &overview, const std::string &key) {
  return t("batch_export." + key, overview.language.empty() ? "de" : overview.language);
}

std::string bo_format_time(std::chrono::system_clock::time_point when, const std::string &format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[256];
  // Yields an empty string when the format produces nothing or its output does not fit 256 bytes.
  const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
  return std::string(buffer, n);
}

std::string bo_tool_line(const BatchOverview &overview) {
  return std::string(APP_DISPLAY_NAME) + " " + display_version(overview.tool_version);
}

std::string bo_yes_no(const BatchOverview &overview, const BatchResultRow &row) {
  return bo_text(overview, row.pdfua_conform ? "yes" : "no");
}

std::string bo_level(const BatchResultRow &row, const std::string &missing) {
  return row.highest_level ? std::to_string(*row.highest_level) : missing;
}

Json bo_optional(const std::optional<std::string> &value) {
  return value ? Json(*value) : Json(nullptr);
}

// The meta line's three parts, as plain text.
std::vector<std::string> bo_meta_parts(const BatchOverview &overview) {
  return {bo_tool_line(overview),
          bo_text(overview, "label_created") + ": " +
              bo_format_time(overview.created, bo_text(overview, "date_fmt")),
          bo_text(overview, "label_batch_id") + ": " + overview.batch_id};
}

} // namespace

std::string batch_overview_filename(const BatchOverview &overview, const std::string &extension) {
  std::string suffix;
  // German adds no suffix; other languages add "_" and the upper-cased code. Example: "en" gives
  // stem__zelvora-batch-YYYY-MM-DD_EN.csv.
  if (!overview.language.empty() && overview.language != "de") {
    suffix = "_";
    for (const char c : overview.language) {
      suffix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return bo_text(overview, "overview_stem") + "__zelvora-batch-" +
         bo_format_time(overview.created, "%Y-%m-%d") + suffix + "." + extension;
}

const std::vector<std::string> &batch_overview_formats() {
  // The same four names that build_batch_overview dispatches on.
  static const std::vector<std::string> formats = {"json", "csv", "html", "pdf"};
  return formats;
}

std::string build_batch_overview(const BatchOverview &overview, const std::string &format) {
  if (format == "json") {
    return build_batch_overview_json(overview);
  }
  if (format == "csv") {
    return build_batch_overview_csv(overview);
  }
  if (format == "html") {
    return build_batch_overview_html(overview);
  }
  if (format == "pdf") {
    return build_batch_overview_pdf(overview);
  }
  // Any other format name is rejected with std::invalid_argument.
  throw std::invalid_argument("unknown overview format: " + format);
}

std::string build_batch_overview_json(const BatchOverview &overview) {
  Json meta = Json::object();
  meta["tool"] = std::string(APP_DISPLAY_NAME);
  meta["tool_version"] = display_version(overview.tool_version);
  meta["export_type"] = "batch-overview";
  meta["export_label"] = bo_text(overview, "title");
  meta["generated_at"] = local_iso_timestamp_no_zone(overview.created);
  meta["batch_id"] = overview.batch_id;
  meta["data_origin"] = bo_text(overview, "csv_local");
  Json files = Json::array();
  for (const BatchResultRow &row : overview.rows) {
    Json entry = Json::object();
    entry["name"] = row.name;
    // A row without a level is written as JSON null, not as a placeholder string.
    entry["highest_level"] = row.highest_level ? Json(*row.highest_level) : Json(nullptr);
    entry["pdfua_conform"] = row.pdfua_conform;
    entry["pdfua_bericht_file"] = bo_optional(row.pdfua_bericht_file);
    entry["stufe_file"] = bo_optional(row.stufe_file);
    files.push_back(std::move(entry));
  }
  Json document = Json::object();
  document["_meta"] = std::move(meta);
  document["files"] = std::move(files);
  // Pretty-printed with an indent of 2.
  return dump_json(document, 2);
}

std::string build_batch_overview_csv(const BatchOverview &overview) {
  // Two lines starting with "#" come before the header record: the tool line with the description,
  // then the creation time in the CSV date format, marked as local.
  std::string out = "# " + bo_tool_line(overview) + " – " +
                    csv_single_line(bo_text(overview, "csv_comment")) + "\n";
  out += "# " + csv_single_line(bo_text(overview, "label_created")) + ": " +
         bo_format_time(overview.created, bo_text(overview, "date_fmt_csv")) + " (" +
         csv_single_line(bo_text(overview, "csv_local")) + ")\n";
  // Comma-separated records ending in "\n"; csv_append_record writes each field list as one
  // record.
  csv_append_record(out,
                    {bo_text(overview, "col_file"), bo_text(overview, "col_pdfua"),
                     bo_text(overview, "col_level"), bo_text(overview, "col_pdfua_report"),
                     bo_text(overview, "col_level_report")},
                    ',', "\n");
  for (const BatchResultRow &row : overview.rows) {
    csv_append_record(out,
                      {row.name, bo_yes_no(overview, row), bo_level(row, "-"),
                       row.pdfua_bericht_file.value_or("-"), row.stufe_file.value_or("-")},
                      ',', "\n");
  }
  return out;
}

std::string build_batch_overview_html(const BatchOverview &overview) {
  const std::string title = html_escape(bo_text(overview, "title"));
  std::string meta;
  for (const std::string &part : bo_meta_parts(overview)) {
    // The meta parts are joined with non-breaking spaces around "|" so each separator stays on the
    // line with its neighbours.
    meta += (meta.empty() ? "" : "&nbsp;|&nbsp;") + html_escape(part);
  }
  // Every locale text and row value is HTML-escaped, including the language placed in the lang
  // attribute.
  std::string html = "<!DOCTYPE html>\n<html lang=\"" + html_escape(overview.language) +
                     "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                     "</title>\n<style>\n"
                     "body{font-family:Arial,sans-serif;font-size:13px;margin:2em}\n"
                     "h1{font-size:1.2em}\n"
                     ".meta{color:#666;font-size:0.85em}\n"
                     "table{width:100%;border-collapse:collapse}\n"
                     "th,td{border:1px solid #ccc;padding:0.4em 0.7em;text-align:left}\n"
                     "th{background:#f0f0f0}\n"
                     ".ok{color:green;font-weight:bold}\n"
                     ".fail{color:#c00;font-weight:bold}\n"
                     "</style>\n</head>\n<body>\n<h1>" +
                     title + "</h1>\n<p class=\"meta\">" + meta + "</p>\n<table>\n<thead><tr>";
  for (const char *column :
       {"col_file", "col_pdfua", "col_level", "col_pdfua_report", "col_level_report"}) {
    html += "<th scope=\"col\">" + html_escape(bo_text(overview, column)) + "</th>";
  }
  html += "</tr></thead>\n<tbody>\n";
  for (const BatchResultRow &row : overview.rows) {
    // The verdict cell gets class ok or fail for its colour. The level needs no escaping because
    // it is digits or "-".
    html += "<tr><td>" + html_escape(row.name) + "</td><td class=\"" +
            (row.pdfua_conform ? "ok" : "fail") + "\">" + html_escape(bo_yes_no(overview, row)) +
            "</td><td>" + bo_level(row, "-") + "</td><td>" +
            html_escape(row.pdfua_bericht_file.value_or("-")) + "</td><td>" +
            html_escape(row.stufe_file.value_or("-")) + "</td></tr>\n";
  }
  html += "</tbody>\n</table>\n</body>\n</html>\n";
  return html;
}

std::string build_batch_overview_pdf(const BatchOverview &overview) {
  const std::string title = bo_text(overview, "title");
  PageSetup setup;
  // Swapping the A4 width and height gives landscape.
  setup.width = A4_HEIGHT; // landscape
  setup.height = A4_WIDTH;
  setup.margins = {mm(20), mm(20), mm(15), mm(15)};
  ReportDocument doc(setup, DocumentInfo{title, std::string(APP_DISPLAY_NAME), "",
                                         overview.language.empty() ? "de" : overview.language});

  TextStyle heading = text_style(13, 0, Color{}, true);
  heading.space_after = mm(3);
  // Paragraph text is markup, so every text is escaped with markup_escape first.
  doc.add(Paragraph{markup_escape(title), heading, "H1"});

  TextStyle meta = text_style(8, 0, hex_color("#666666"));
  meta.space_after = mm(5);
  std::string meta_markup;
  for (const std::string &part : bo_meta_parts(overview)) {
    meta_markup += (meta_markup.empty() ? "" : "\u00a0|\u00a0") + markup_escape(part);
  }
  doc.add(Paragraph{meta_markup, meta});

  const Color grid = hex_color("#cccccc");
  Table table;
  // One width per column, in the header order below.
  table.widths = {mm(80), mm(18), mm(16), mm(80), mm(83)};
  table.header_rows = 1;
  table.padding = {4, 4, 4, 4};
  table.valign = VAlign::top;
  table.grid_width = 0.4;
  table.grid_color = grid;
  table.border_width = 0.4;
  table.border_color = grid;

  const TextStyle head_style = text_style(8, 10, Color{}, true);
  const Color head_background = hex_color("#e8e8e8");
  std::vector<Cell> head;
  // The PDF uses the short labels for the verdict and level columns, which are only 18 and 16 mm
  // wide.
  for (const char *column :
       {"col_file", "col_pdfua_short", "col_level_short", "col_pdfua_report", "col_level_report"}) {
    head.push_back(
        Cell{{Paragraph{markup_escape(bo_text(overview, column)), head_style}}, head_background});
  }
  table.rows.push_back(std::move(head));

  const TextStyle body = text_style(8, 10, Color{});
  const std::string missing = "\u2013";
  for (size_t i = 0; i < overview.rows.size(); ++i) {
    const BatchResultRow &row = overview.rows[i];
    // Backgrounds alternate by row index, starting white at the first data row.
    const Color background = hex_color(i % 2 == 0 ? "#ffffff" : "#f8f8f8");
    // The verdict text is green for conform rows and red for the others.
    const TextStyle verdict =
        text_style(8, 10, hex_color(row.pdfua_conform ? "#006600" : "#cc0000"));
    // Each cell of a row shares that row's background.
    const auto cell = [&](const std::string &text, const TextStyle &style) {
      return Cell{{Paragraph{markup_escape(text), style}}, background};
    };
    table.rows.push_back({cell(row.name, body), cell(bo_yes_no(overview, row), verdict),
                          cell(bo_level(row, missing), body),
                          cell(row.pdfua_bericht_file.value_or(missing), body),
                          cell(row.stufe_file.value_or(missing), body)});
  }
  doc.add(table);
  return doc.render();
}

} // namespace zelvora::services
